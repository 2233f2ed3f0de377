/*
 * Runs the model calculation's entry points against fake device calls and checks what they leave
 * behind: phases reported, results cached, colours, bounds and the model handed out. The fixture
 * fills one ModelCalculationInputs with raw pointers into its own members, so a test changes a
 * member or a copy of the struct and then calls an entry point. Evidence comes back by two side
 * channels, the phase sink's shared record and the state of a FakeGeometryScope, which has to be
 * alive before the sparse preview runs. The device calls and the device table are set globally, so
 * TearDown has to put them back. The last two tests need no fixture: they check how a command and
 * its settings choose a mode and its limits.
 */
#include "applications/mvs/model/model_calculation.h"

#include "applications/core/properties/property_set.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/document/component/input_record_table.h"
#include "applications/mvs/depthmaps/tests/fake_image_provider.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/model/depth_map_stage.h"
#include "applications/mvs/model/gpu_worker_groups.h"
#include "applications/mvs/model/sparse_preview.h"
#include "applications/mvs/model/tests/meshing_test_support.h"
#include "applications/mvs/model/tests/plane_scene.h"
#include "applications/mvs/records/testing/model_test_support.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using testing::FakeCameraTable;
using testing::FakeGeometryScope;

// Device calls that make a tiny result at once.
HRESULT makeResults(IDepthMapWorkList* workList, std::uint32_t entry, IRasterGrid** map, IPointGrid** result)
{
    // An entry without an item is refused before either output is created.
    if (!workList->getItem(entry))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(createRasterGrid(map, 4, 4, 4.0f, 4.0f, RangeDescriptor{}));
    const GridPoint points[1] = {{1, 1, 1}};
    PointGridDescription d{};
    d.matrix = Matrix4f::identity();
    // One cell of 4 x 4 pixels covers the whole 4 x 4 raster made above, so the two results agree
    // in size.
    d.cellWidth = d.cellHeight = 4;
    d.width = d.height = 1;
    d.sourceIndex = static_cast<std::int32_t>(entry);
    d.points = points;
    return createPointGrid(result, d);
}
HRESULT fakeCompute(IDepthMapWorkList* workList, std::int32_t, std::int32_t, std::uint32_t entry, IImagePriorPipeline*,
                    IPointCameraLists*, IProgressReportCallback*, IRasterGrid** map, IPointGrid** result,
                    UploadedImageCache*)
{
    return makeResults(workList, entry, map, result);
}
HRESULT fakeFilter(IDepthMapWorkList* workList, int, std::uint32_t entry, const std::uint32_t*, std::uint32_t,
                   IStoredResultPipeline*, IProgressReportCallback*, IRasterGrid** map, IPointGrid** result)
{
    return makeResults(workList, entry, map, result);
}
HRESULT fakeDevice(IDepthMapWorkList*, int) { return S_OK; }
// Unlike the other fakes this one passes on to the CUDA layer, so its code is that layer's and not
// a fixed success.
HRESULT fakeSelect(int device) { return setCudaDevice(device); }
HRESULT fakeMasks(IDepthMapWorkList*, std::uint8_t, int, std::uint32_t, IDepthMapPipeline*, IProgressReportCallback*,
                  DepthSample*)
{
    return S_OK;
}
// Both filter slots share one fake. The table has static storage because its address is handed
// over in SetUp and stays in use until TearDown.
const DepthMapDeviceCalls kFakeDevices = {
    &fakeCompute, {&fakeFilter, &fakeFilter}, &fakeDevice, &fakeDevice, &fakeSelect, &fakeMasks};

// Gives neighbouring points different colours, with the three low bytes stepping by 1, 2 and 3.
// For i = 5 the result is 0x00153A5F, that is 21, 58 and 95. The lowest byte starts at 80, so
// nothing carries into the next one up to i = 58, and a test can work out each byte by itself.
std::uint32_t packed(std::uint32_t i) { return 0x00103050u + i * 0x00010203u; }

// A clean-up that answers `result` and leaves the model as it is, counting
// its calls.
class FixedCleanup final : public ModelCleanup {
public:
    explicit FixedCleanup(HRESULT result) : result_(result) {}
    HRESULT cleanInPlace(IReconstruction* model, IProgressReportCallback*) override
    {
        // Counted before the null check, so a call without a model shows up in the count as well.
        ++calls;
        return model ? result_ : E_INVALIDARG;
    }
    int calls = 0;

private:
    HRESULT result_;
};

// Four cameras around a plane of tie points, a cache, the settings and a
// component whose tie points the sparse preview reads.
class ModelCalculationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cuda::setDeviceTable(std::vector<cuda::DeviceDescription>(1, cuda::DeviceDescription{"CPU", 7, 5, 2ull << 30}));
        // The fakes go in before any test body can start a calculation; from here on no depth map
        // work reaches a real device.
        testing::setCalculationDeviceCalls(&kFakeDevices);
        table = Holder<FakeCameraTable>(new FakeCameraTable);
        testing::addPlaneSceneCameras(*table.get());
        tiePoints = testing::planeSceneTiePoints(40);
        // A fatal failure here skips the test body, but TearDown still runs and undoes the two
        // global settings above.
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, folder.wide().c_str(), cache.put()));
        depthSettings = defaultDepthMapSettings(makeGuid("00000000-0000-0000-0000-000000000074"));
        parameters = defaultMvsParameters();
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
        // The shared record starts as a null pointer and is filled by this call, so nothing may
        // read it earlier.
        sink = testing::phaseSink(shared);
        // Comes last because it takes the raw pointers the holders have at this moment. A test
        // that replaces a holder must update the matching field too, whereas a change inside
        // depthSettings or parameters is seen through the pointer.
        inputs = {images.get(), table.get(),    tiePoints.get(), cache.get(),
                  sink.get(),   &depthSettings, &parameters,     testing::asColouring(lights),
                  &cleanup};
    }
    // Without this the fake calls and the one-device table would stay in force for later tests in
    // the same process.
    void TearDown() override
    {
        testing::setCalculationDeviceCalls(nullptr);
        cuda::setDeviceTable({});
    }

    // Points on the plane z = 10, observed by the cameras listed; flagged
    // points are left out of the preview.
    Holder<IComponent> component(const std::vector<std::vector<std::uint32_t>>& observers,
                                 const std::vector<std::uint32_t>& flags)
    {
        // The component is created with its final counts and filled in place afterwards, so the
        // total number of observations has to be known first.
        std::uint64_t observations = 0;
        for (const auto& o : observers)
            observations += o.size();
        Holder<IInputRecordTable> inputTable;
        EXPECT_EQ(S_OK, createInputRecordTable(inputTable.put()));
        Holder<IComponent> c;
        // EXPECT is used throughout this helper because ASSERT returns without a value, which a
        // function returning a holder cannot do.
        EXPECT_EQ(S_OK,
                  createComponent(GUID{}, 0x102, 4, observers.size(), 0, observations, inputTable.get(), c.put()));
        TrackPoint* points = nullptr;
        PointObservation* obs = nullptr;
        std::int32_t n = 0;
        // Both calls give pointers into the component's own arrays, so the loop below writes
        // straight into the component. The counts in n are not used.
        EXPECT_EQ(S_OK, c->getPoints(&points, &n));
        EXPECT_EQ(S_OK, c->getObservations(&obs, &n));
        for (std::size_t k = 0; k < observers.size(); ++k) {
            points[k] = TrackPoint{};
            // Points run along x in rows of five. For k = 6 this gives x = 2 * 1 - 4 = -2 and y =
            // 1.5 * 1 - 3 = -1.5; after the doubling below the point is stored as (-4, -3, 20, 2),
            // which is (-2, -1.5, 10) once divided by its fourth value. A reader that skips the
            // division gets bounds twice too large.
            points[k].position[0] = 2.0 * double(k % 5) - 4;
            points[k].position[1] = 1.5 * double(k / 5) - 3;
            points[k].position[2] = 20;
            points[k].position[3] = 2; // (x, y, 10) / 2 in w
            points[k].position[0] *= 2;
            points[k].position[1] *= 2;
            points[k].colour = packed(std::uint32_t(k));
            // Indexed alongside observers, so flags needs at least as many entries.
            points[k].pointFlags = flags[k];
            points[k].observationCount = std::uint32_t(observers[k].size());
            // Points share one observation array, and obs moves on as it is filled, so each
            // point's run starts where the one before ended. A point without observers gets a
            // count of 0 and a pointer that must not be read.
            points[k].observations = obs;
            for (std::uint32_t camera : observers[k])
                *obs++ = PointObservation{camera, 0, 0.0f, 0.0f};
        }
        return c;
    }

    // Returns a copy made under the lock, so the caller can go through it without holding the
    // lock.
    std::vector<std::uint32_t> begun()
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        return shared->begun;
    }
    bool began(std::uint32_t code)
    {
        // Kept in a local because begun() returns a new vector on every call, and the two
        // iterators below must come from the same one.
        const std::vector<std::uint32_t> b = begun();
        return std::find(b.begin(), b.end(), code) != b.end();
    }

    // Declared before the cache: members are destroyed in reverse order, so the cache holder lets
    // go before the folder object is destroyed.
    testing::TemporaryFolder folder;
    Holder<IFileDiskCache> cache;
    Holder<FakeCameraTable> table;
    Holder<ICameraImageProvider> images{new testing::FakeImageProvider};
    Holder<IPointCameraLists> tiePoints;
    DepthMapSettings depthSettings{};
    MvsParameters parameters{};
    ColouringLightSet lights = testing::oneLight();
    Holder<IPropertySet> settings;
    // What the sink records: codes begun, results ended, phases still open and ends that did not
    // match. It also carries cancelAt, the code at which a test asks for a cancel.
    std::shared_ptr<testing::PhaseSink::Shared> shared;
    Holder<testing::PhaseSink> sink;
    FixedCleanup cleanup{S_OK};
    // Borrows from the members above and owns nothing.
    ModelCalculationInputs inputs{};
};

TEST_F(ModelCalculationTest, DepthMapsOnlyLeavesTheMapsInTheCache)
{
    ASSERT_EQ(S_OK, precomputeDepthMaps(inputs, settings.get()));
    EXPECT_TRUE(began(0x2010));
    EXPECT_FALSE(began(kCalculationPhaseCode));
    EXPECT_FALSE(began(kModelJobPhaseCode));
    // Nothing left open and nothing unbalanced means that every phase begun was also ended.
    EXPECT_EQ(0, shared->open);
    EXPECT_EQ(0, shared->unbalanced);

    // A fresh context shares nothing with the finished run but the inputs, so a camera set
    // reported as loaded has to come from the cache.
    CalculationContext context;
    ASSERT_EQ(S_OK, fillCalculationContext(context, inputs));
    bool loaded = false;
    ASSERT_EQ(S_OK, prepareCameraSet(context, depthSettings, &loaded));
    EXPECT_TRUE(loaded);
    GrowableArray<std::uint32_t> computed;
    ASSERT_EQ(S_OK, listImagesComputed(context, computed));
    // Rules out an empty camera set, for which the equality below would hold as 0 == 0.
    EXPECT_GT(computed.size(), 0u);
    EXPECT_EQ(context.cameraSet->getItemCount(), computed.size());
    destroyCalculationContext(context);
}

TEST_F(ModelCalculationTest, MissingInputsAreRefusedBeforeAnyPhase)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*spoil)(ModelCalculationInputs&);
    };
    const Case cases[] = {
        {"camera table", [](ModelCalculationInputs& in) { in.cameraTable = nullptr; }},
        {"colouring settings", [](ModelCalculationInputs& in) { in.colouringSettings = nullptr; }},
        {"tie points", [](ModelCalculationInputs& in) { in.tiePoints = nullptr; }},
        {"image provider", [](ModelCalculationInputs& in) { in.imageProvider = nullptr; }},
    };
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, createReconstructionForCalculation(1, inputs, model.put()));
    for (const Case& c : cases) {
        // Spoils a copy, so each case lacks exactly one input and the next one starts from
        // complete inputs.
        ModelCalculationInputs spoilt = inputs;
        c.spoil(spoilt);
        CalculationContext context;
        // 7 is a marker: a refused call must leave it alone, since no phase was reached that could
        // have failed.
        std::uint32_t failed = 7;
        EXPECT_EQ(E_INVALIDARG, calculateModel(context, CalculationType::Full, spoilt, cache.get(), settings.get(),
                                               nullptr, nullptr, model.get(), &failed))
            << c.name;
        EXPECT_TRUE(begun().empty()) << c.name;
        EXPECT_EQ(7u, failed) << c.name;
    }
    // The inputs still hold the cache here; the null is the separate cache argument, which is
    // needed in its own right.
    CalculationContext context;
    std::uint32_t failed = 0;
    EXPECT_EQ(E_INVALIDARG, calculateModel(context, CalculationType::Full, inputs, nullptr, settings.get(), nullptr,
                                           nullptr, model.get(), &failed));
}

TEST_F(ModelCalculationTest, SparsePreviewColoursTheModelFromTheTiePoints)
{
    FakeGeometryScope geometry;
    // Eight points, the third left out; every point seen by two cameras.
    std::vector<std::vector<std::uint32_t>> observers(8, {0, 1});
    std::vector<std::uint32_t> flags(8, 0);
    flags[2] = kTiePointLeftOut;
    Holder<IComponent> c = component(observers, flags);
    // Vertex v came from sample 4 + v: samples 4, 5, 6 exist, 7 is past the
    // seven kept points' colours.
    geometry.state.sampleTag = 4;
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, calculatePreviewFromSparsePoints(c.get(), inputs, settings.get(), model.put()));
    ASSERT_TRUE(model);
    ASSERT_EQ(1u, model->getModelCount());
    // The order matters as well as the codes. The job phase is begun twice, before the calculation
    // and again after the geometry, which leaves room for the clean-up behind the meshing.
    const std::vector<std::uint32_t> expected{
        kModelJobPhaseCode, kCalculationPhaseCode, kMeshingPhaseCode, 0x1030, 0x1040, kModelJobPhaseCode};
    EXPECT_EQ(expected, begun());
    EXPECT_FALSE(began(0x2010));
    EXPECT_FALSE(began(0x2015));
    EXPECT_EQ(0, shared->open);
    EXPECT_GE(model->getCalculationRecord()->durations[kMeshingStageSeconds], 0.0);

    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, model->getModel(0, part.put()));
    Holder<IPartVertexColours> colours;
    ASSERT_EQ(S_OK, part->loadColours(colours.put()));
    Float4* values = nullptr;
    std::uint32_t n = 0;
    ASSERT_EQ(S_OK, colours->getColours(&values, &n));
    ASSERT_EQ(4u, n);
    // Kept samples 4, 5, 6 are tie points 5, 6, 7 (point 2 left out).
    for (std::uint32_t v = 0; v < 3; ++v) {
        // Vertex 0 came from kept sample 4, which is tie point 5: packed(5) gives 21, 58 and 95.
        // The channels stay on the 0 to 255 scale, and these whole numbers are exact as floats, so
        // they can be compared for equality.
        const std::uint32_t colour = packed(5 + v);
        EXPECT_EQ(float((colour >> 16) & 0xFF), values[v].x) << v;
        EXPECT_EQ(float((colour >> 8) & 0xFF), values[v].y) << v;
        EXPECT_EQ(float(colour & 0xFF), values[v].z) << v;
        EXPECT_EQ(1.0f, values[v].w) << v;
    }
    // Vertex 3 points at sample 7, past the kept colours. It must get zeros, and its fourth value
    // of 0 sets it apart from the coloured vertices, which carry 1.
    EXPECT_EQ(0.0f, values[3].x);
    EXPECT_EQ(0.0f, values[3].w);
    const PartTreeNode* nodes = nullptr;
    // Both start at values other than the expected ones, so the checks below fail if the call
    // leaves them unwritten.
    std::uint32_t count = 9;
    std::int32_t root = 0;
    ASSERT_EQ(S_OK, model->getPartTree(&nodes, &count, &root));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(-1, root);
    // The camera source got the kept points' bounds.
    ASSERT_EQ(2u, geometry.state.sparseBounds.size());
    EXPECT_FLOAT_EQ(-4.0f, geometry.state.sparseBounds[0].x);
    // The stored z is 20 with a fourth value of 2, so a bound of 10 shows that the division took
    // place.
    EXPECT_FLOAT_EQ(10.0f, geometry.state.sparseBounds[1].z);
}

// A region box turns the tie points by its axes (rows) before the bounds
// are taken, and its record in the camera source's frame bounds the
// meshing; without one the points stay as they are and nothing bounds it.
TEST_F(ModelCalculationTest, SparsePreviewRegionBoxTurnsThePointsAndBoundsTheMeshing)
{
    // Points (x, y, 10) with x in {-4, -2, 0, 2, 4}, y in {-3, -1.5}.
    std::vector<std::vector<std::uint32_t>> observers(8, {0, 1});
    const std::vector<std::uint32_t> flags(8, 0);
    struct Case {
        const char* name;
        bool box;
        Vector4f low, high; // bounds handed to the camera source
    };
    const Case cases[] = {
        {"no box", false, {-4, -3, 10, 1}, {4, -1.5f, 10, 1}},
        // Rows (0, 1, 0), (-1, 0, 0), (0, 0, 1): (x, y, z) becomes (y, -x, z).
        {"quarter turn about z", true, {-3, -4, 10, 1}, {-1.5f, 4, 10, 1}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the bounds and the count of preview calls start from
        // nothing.
        FakeGeometryScope geometry;
        // Reaches the calculation through the pointer in inputs. The box itself is filled in for
        // both cases, so the flag alone decides whether it is used.
        parameters.hasRegionBox = c.box ? 1 : 0;
        parameters.regionBox = MvsRegionBox{{1, 2, 10}, {0, 1, 0, -1, 0, 0, 0, 0, 1}, {3, 4, 5}};
        Holder<IComponent> comp = component(observers, flags);
        Holder<IReconstruction> model;
        ASSERT_EQ(S_OK, calculatePreviewFromSparsePoints(comp.get(), inputs, settings.get(), model.put())) << c.name;
        ASSERT_EQ(2u, geometry.state.sparseBounds.size()) << c.name;
        // With the quarter turn (4, -3, 10) becomes (-3, -4, 10). The old y range of -3 to -1.5
        // therefore turns up in x, and the x range of -4 to 4, negated, in y.
        const Vector4f* got = geometry.state.sparseBounds.data();
        EXPECT_FLOAT_EQ(c.low.x, got[0].x) << c.name;
        EXPECT_FLOAT_EQ(c.low.y, got[0].y) << c.name;
        EXPECT_FLOAT_EQ(c.low.z, got[0].z) << c.name;
        EXPECT_FLOAT_EQ(c.high.x, got[1].x) << c.name;
        EXPECT_FLOAT_EQ(c.high.y, got[1].y) << c.name;
        EXPECT_FLOAT_EQ(c.high.z, got[1].z) << c.name;
        ASSERT_EQ(1, geometry.state.previewCalls) << c.name;
        EXPECT_EQ(c.box, geometry.state.previewHadRegion) << c.name;
        if (c.box) {
            // The stand-in source's record: centre -/+ half extents.
            const RegionInFrame& r = geometry.state.previewRegion;
            EXPECT_FLOAT_EQ(-2.0f, r.min.x);
            EXPECT_FLOAT_EQ(-2.0f, r.min.y);
            EXPECT_FLOAT_EQ(5.0f, r.min.z);
            EXPECT_FLOAT_EQ(4.0f, r.max.x);
            EXPECT_FLOAT_EQ(6.0f, r.max.y);
            EXPECT_FLOAT_EQ(15.0f, r.max.z);
        }
    }
}

// With every tie point left out the bounds stay empty: no lattice of an
// undefined size is meshed, and the calculation succeeds without a model.
TEST_F(ModelCalculationTest, SparsePreviewWithoutKeptPointsMakesNoModel)
{
    FakeGeometryScope geometry;
    Holder<IComponent> c = component({{0}, {1}, {0, 1}}, {kTiePointLeftOut, kTiePointLeftOut, kTiePointLeftOut});
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, calculatePreviewFromSparsePoints(c.get(), inputs, settings.get(), model.put()));
    // The reconstruction is still handed out; it just holds no models. Callers therefore have to
    // look at the count and not at the pointer.
    ASSERT_TRUE(model);
    EXPECT_EQ(0u, model->getModelCount());
    EXPECT_EQ(0, geometry.state.previewCalls);
    EXPECT_TRUE(geometry.state.sparseBounds.empty());
    EXPECT_EQ(0, shared->open);
}

TEST_F(ModelCalculationTest, CancelAndFailedCleanUpDecideWhatIsHandedOut)
{
    struct Case {
        const char* name;
        std::uint32_t cancelAt;
        bool failCleanUp;
        HRESULT result;
        bool model;
    };
    const Case cases[] = {
        {"cancel in the geometry", 0x1040, false, E_ABORT, false},
        {"plain run", 0, false, S_OK, true},
        {"failed clean-up", 0, true, kModelTopologyDefective, true},
    };
    // Lives outside the loop so that its count covers all the cases; the single call expected at
    // the end belongs to the third one.
    FixedCleanup failing(E_FAIL);
    for (const Case& c : cases) {
        FakeGeometryScope geometry;
        // A new sink and a new record for each case. The old sink is replaced, so inputs.progress
        // has to be set again, and cancelAt has to be set on the new record.
        sink = testing::phaseSink(shared);
        inputs.progress = sink.get();
        shared->cancelAt = c.cancelAt;
        inputs.cleanup = c.failCleanUp ? static_cast<ModelCleanup*>(&failing) : &cleanup;
        Holder<IComponent> comp = component({{0, 1}, {1, 2}, {2, 3}}, {0, 0, 0});
        Holder<IReconstruction> model;
        EXPECT_EQ(c.result, calculatePreviewFromSparsePoints(comp.get(), inputs, settings.get(), model.put()))
            << c.name;
        EXPECT_EQ(c.model, bool(model)) << c.name;
        EXPECT_EQ(0, shared->open) << c.name;
        EXPECT_EQ(0, shared->unbalanced) << c.name;
        if (c.result == E_ABORT) {
            std::lock_guard<std::mutex> guard(shared->lock);
            ASSERT_GE(shared->ended.size(), 3u);
            // The phase that ends last must carry the abort too, so the cancel has travelled
            // outwards through the enclosing phases.
            EXPECT_EQ(E_ABORT, shared->ended.back()) << c.name;
        }
    }
    EXPECT_EQ(1, failing.calls);
    // A null output: E_POINTER.
    FakeGeometryScope geometry;
    // The last case left the failing clean-up in place; with the good one back, the null output is
    // what remains to be refused.
    inputs.cleanup = &cleanup;
    Holder<IComponent> comp = component({{0, 1}}, {0});
    EXPECT_EQ(E_POINTER, calculatePreviewFromSparsePoints(comp.get(), inputs, settings.get(), nullptr));
}

// Observations listed per camera from each point's last to its first, the
// fourth value the last camera's footprint, the size their mean.
TEST_F(ModelCalculationTest, SparseSampleSetListsPairsAndSizes)
{
    // Point 2 lists its cameras as 0, 3, 1 on purpose: the last one listed is 1 but the highest is
    // 3, which tells the two readings of "last camera" apart further down. Point 3 has no observer
    // at all.
    Holder<IComponent> c = component({{1, 0}, {2}, {0, 3, 1}, {}}, {0, 0, 0, 0});
    Holder<SparseSampleSet> set;
    ASSERT_EQ(S_OK, createSparseSampleSet(set.put(), c.get(), table.get(), nullptr, nullptr));
    const SampleSetData& d = set->data();
    ASSERT_EQ(4u, d.points.size());
    ASSERT_EQ(4u, d.lists.size());
    // Camera 0: point 0 then point 2; camera 1: point 0, then point 2.
    const ImageList& c0 = d.lists.data()[0];
    const ImageList& c1 = d.lists.data()[1];
    EXPECT_EQ(0u, c0.firstPair);
    EXPECT_EQ(2u, c0.pairCount);
    // The lists lie end to end in one pair array, so camera 1 starts at 0 + 2, right behind camera
    // 0's two pairs.
    EXPECT_EQ(2u, c1.firstPair);
    EXPECT_EQ(0u, d.pairs.data()[c0.firstPair].pointIndex);
    EXPECT_EQ(2u, d.pairs.data()[c0.firstPair + 1].pointIndex);
    // Equals the number of cameras that observe point 2.
    EXPECT_EQ(3.0f, d.pairs.data()[c0.firstPair + 1].weight);
    EXPECT_EQ(2u, d.pairs.data()[c1.firstPair + 1].pointIndex);

    // Footprints by hand: depth along the camera's axis over its focal length.
    auto footprint = [&](std::uint32_t camera, const Vector4f& q) {
        CameraDescription description{};
        EXPECT_EQ(S_OK, table->GetCameraDescription(std::int32_t(camera), nullptr, 1, &description));
        MvsCamera record{};
        EXPECT_EQ(S_OK, setupDepthCamera(&record, camera, description, CameraUsage{}, 1));
        const float* p = record.derived.projection;
        // Elements 3, 7, 11 and 15 give the fourth coordinate of the projected point, which is its
        // depth. A depth of 10 over a focal length of 500 would make a footprint of 0.02.
        return (q.x * p[3] + q.y * p[7] + q.z * p[11] + p[15]) / record.derived.intrinsic[0];
    };
    const Vector4f& q2 = d.points.data()[2];
    EXPECT_FLOAT_EQ(footprint(3, q2), q2.w); // the last camera in camera order
    const float mean = (footprint(0, q2) + footprint(1, q2) + footprint(3, q2)) / 3;
    // The tolerance is relative to the mean, as adding the three footprints in another order may
    // round differently.
    EXPECT_NEAR(mean, d.radii.data()[2], 1e-5f * mean);
    // A point no camera observes: the cell size, and 1 as its fourth value.
    EXPECT_EQ(1.0f, d.points.data()[3].w);
    EXPECT_EQ(d.cellSize.x, d.radii.data()[3]);
    EXPECT_TRUE(std::isfinite(d.cellSize.x) && d.cellSize.x > 0);

    // The stored block: tag, version, part index and the grid.
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    ASSERT_EQ(S_OK, set->writeSampleSet(stream.get()));
    // Writing leaves the position behind the block, so it goes back to the start before reading.
    ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
    // Takes in the 64 bytes ahead of the grid and the 16 bytes of the cell size that follow them.
    std::uint8_t header[80];
    ASSERT_EQ(S_OK, stream->Read(header, 80, nullptr));
    EXPECT_EQ(0, std::memcmp(header, "SMFS", 4));
    std::uint32_t words[3];
    std::memcpy(words, header + 4, 12);
    EXPECT_EQ(1u, words[0]);
    EXPECT_EQ(0x80000000u, words[1]);
    EXPECT_EQ(0u, words[2]);
    EXPECT_EQ(0, std::memcmp(header + 64, &d.cellSize, 16));
    EXPECT_EQ(E_INVALIDARG, set->writeSampleSet(nullptr));

    // An observation naming a camera the component does not have.
    Holder<IComponent> bad = component({{0, 4}}, {0});
    // The data referred to by d belongs to the set held so far, so d is not read from here on.
    EXPECT_EQ(E_INVALIDARG, createSparseSampleSet(set.put(), bad.get(), table.get(), nullptr, nullptr));
}

// The entries that clean refuse to start without a clean-up: no phase is
// begun and no model handed out. The one handed in is the one that runs.
TEST_F(ModelCalculationTest, CleaningEntriesNeedTheCleanUpHandedIn)
{
    FakeGeometryScope geometry;
    Holder<IComponent> comp = component({{0, 1}, {1, 2}, {2, 3}}, {0, 0, 0});
    // Differs from inputs in the clean-up alone, so the refusals below can have no other cause.
    ModelCalculationInputs without = inputs;
    without.cleanup = nullptr;
    Holder<IReconstruction> model;
    EXPECT_EQ(E_INVALIDARG, calculatePreviewFromSparsePoints(comp.get(), without, settings.get(), model.put()));
    EXPECT_FALSE(model);
    std::uint32_t failed = 7;
    EXPECT_EQ(E_INVALIDARG, calculateModelNormal(without, settings.get(), model.put(), &failed));
    EXPECT_FALSE(model);
    EXPECT_TRUE(begun().empty());
    EXPECT_EQ(0, cleanup.calls);

    // The same arguments with the clean-up in place succeed, and it runs exactly once.
    ASSERT_EQ(S_OK, calculatePreviewFromSparsePoints(comp.get(), inputs, settings.get(), model.put()));
    EXPECT_TRUE(model);
    EXPECT_EQ(1, cleanup.calls);
}

TEST(ModelCalculationMode, CommandsAndSettingsChooseTheMode)
{
    struct Case {
        ModelCommand command;
        int useSfm, precompute, previewMode; // -1: not set
        std::uint32_t mode;
    };
    // Preview gives 2 by default, 1 once MvsPreviewUseSfm is turned off, and 3 if
    // PrecomputeDepthmaps is on as well. NormalDetail gives 0, or 1 in its preview mode.
    // HighDetail ignores that preview setting and stays at 0. In the NormalDetail and HighDetail
    // rows, precomputing also gives 3.
    const Case cases[] = {
        {ModelCommand::Preview, -1, -1, -1, 2},    {ModelCommand::Preview, 0, 1, -1, 3},
        {ModelCommand::Preview, 0, -1, -1, 1},     {ModelCommand::NormalDetail, -1, -1, -1, 0},
        {ModelCommand::NormalDetail, -1, 1, 1, 3}, {ModelCommand::NormalDetail, -1, -1, 1, 1},
        {ModelCommand::HighDetail, -1, -1, 1, 0},  {ModelCommand::HighDetail, -1, 1, -1, 3},
    };
    for (const Case& c : cases) {
        Holder<IPropertySet> settings;
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
        // An unset key is not the same as false: Preview without MvsPreviewUseSfm gives 2, with it
        // set to 0 it gives 1.
        if (c.useSfm >= 0)
            settings->SetBool(u"MvsPreviewUseSfm", std::uint8_t(c.useSfm));
        if (c.precompute >= 0)
            settings->SetBool(u"PrecomputeDepthmaps", std::uint8_t(c.precompute));
        if (c.previewMode >= 0)
            settings->SetBool(u"MvsNormalDoPreviewMode", std::uint8_t(c.previewMode));
        EXPECT_EQ(c.mode, chooseCalculationMode(c.command, settings.get())) << int(c.command);
    }
    // No settings at all must act like an empty set.
    EXPECT_EQ(2u, chooseCalculationMode(ModelCommand::Preview, nullptr));
}

TEST(ModelCalculationMode, LimitsFollowTheModeAndCommand)
{
    struct Case {
        ModelCommand command;
        int previewMode; // -1: not set
        bool customised; // the settings carry their own limits
        std::uint32_t vertices;
        float decimation;
    };
    // NormalDetail reads its limit per part (333) normally and per model (222) in preview mode.
    // HighDetail keeps 5000000 vertices even with customised settings and takes just its
    // decimation factor from them.
    const Case cases[] = {
        {ModelCommand::Preview, -1, false, 10000000, 2.0f},     {ModelCommand::Preview, -1, true, 111, 3.5f},
        {ModelCommand::NormalDetail, -1, false, 5000000, 1.0f}, {ModelCommand::NormalDetail, 0, true, 333, 4.5f},
        {ModelCommand::NormalDetail, 1, false, 10000000, 1.0f}, {ModelCommand::NormalDetail, 1, true, 222, 4.5f},
        {ModelCommand::HighDetail, -1, false, 5000000, 1.0f},   {ModelCommand::HighDetail, -1, true, 5000000, 5.5f},
    };
    for (const Case& c : cases) {
        Holder<IPropertySet> settings;
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
        if (c.previewMode >= 0)
            settings->SetBool(u"MvsNormalDoPreviewMode", std::uint8_t(c.previewMode));
        if (c.customised) {
            // Keys are matched by their text, so the spelling has to stay the one
            // chooseCalculationMode looks up. The values all differ, so a wrong result shows which
            // key was read.
            settings->SetUInt32(u"MvsPreviewMaxVetrexCountInModel", 111);
            settings->SetUInt32(u"MvsNormalMaxVetrexCountInModel", 222);
            settings->SetUInt32(u"MvsNormalMaxVetrexCountInPart", 333);
            settings->SetFloat(u"MvsPreviewDecimationFactor", 3.5f);
            settings->SetFloat(u"MvsNormalDecimationFactor", 4.5f);
            settings->SetFloat(u"MvsHighDecimationFactor", 5.5f);
        }
        // Starts at zeros, which no case expects, so limits left unwritten fail the checks.
        CalculationLimits limits{0, 0.0f};
        (void)chooseCalculationMode(c.command, settings.get(), &limits);
        EXPECT_EQ(c.vertices, limits.maxVertexCount) << int(c.command) << " " << c.previewMode;
        EXPECT_EQ(c.decimation, limits.decimationFactor) << int(c.command) << " " << c.previewMode;
    }
}

} // namespace
} // namespace vm
