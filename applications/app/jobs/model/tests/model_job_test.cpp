// The model job's records and checks: the presets, the region of a box
// node, the GPU verdict of the model commands, the region box reaching the
// scene before its step returns, and the GPS footprint.
#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/model/model_job.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/app/jobs/model/reset_ground_command.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/members/testing/tracker_progress_service.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/render/tools/transform_commands.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing_support::makeEntry;

// Both values feed the rejection cases below: NaN compares false with everything, so a check such
// as "length <= 0" alone would let it through.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ModelJobRecords, PresetsReadTheirOwnKeysAndHighDetailNeverDownscales)
{
    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    // With no keys stored, the three commands fall back to built-in values. The array order
    // matches levels and downscales below, so index 1 is the normal command with level 1 and
    // downscale 2. The remaining fields are the same for all three commands.
    const DepthMapSettings defaults[3] = {readDepthMapPreset(ModelCommand::Preview, settings.get()),
                                          readDepthMapPreset(ModelCommand::NormalDetail, settings.get()),
                                          readDepthMapPreset(ModelCommand::HighDetail, settings.get())};
    const std::uint32_t levels[3] = {0, 1, 2}, downscales[3] = {4, 2, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(levels[i], defaults[i].qualityLevel) << i;
        EXPECT_EQ(downscales[i], defaults[i].downscaleFactor) << i;
        EXPECT_EQ(2u, defaults[i].depthMapQuality) << i;
        EXPECT_EQ(3800u, defaults[i].maxWindowSide) << i;
        EXPECT_EQ(512u, defaults[i].callerValue) << i;
        EXPECT_EQ(GUID{}, defaults[i].componentId) << i;
    }
    // Each key must move only its own command. The normal factor goes from 2 to 4 and the preview
    // factor from 4 to 8, two different values, so a preset that read the other command's key
    // would show up.
    settings->SetInt32(u"MvsNormalDownscaleFactor", 4);
    settings->SetInt32(u"MvsPreviewDownscaleFactor", 8);
    settings->SetInt32(u"MvsHighQualityLevel", 5);
    EXPECT_EQ(4u, readDepthMapPreset(ModelCommand::NormalDetail, settings.get()).downscaleFactor);
    EXPECT_EQ(8u, readDepthMapPreset(ModelCommand::Preview, settings.get()).downscaleFactor);
    const DepthMapSettings high = readDepthMapPreset(ModelCommand::HighDetail, settings.get());
    // The high command keeps a factor of 1 while the other two presets have been changed, yet it
    // still takes its quality level from its own key, here 5 instead of the default 2.
    EXPECT_EQ(1u, high.downscaleFactor);
    EXPECT_EQ(5u, high.qualityLevel);

    // The strength is read as a whole number and stored just below it; the
    // command's limits land in the geometry record.
    settings->SetInt32(u"MvsGeometryFilteringStrength", 3);
    settings->SetBool(u"MvsNormalDoPreviewMode", 1);
    const MvsGeometryParams g = readGeometrySettings(ModelCommand::NormalDetail, settings.get());
    EXPECT_FLOAT_EQ(2.99f, g.filteringStrength);
    EXPECT_EQ(10000000u, g.maxVertexCount);
    EXPECT_EQ(1.0f, g.decimationFactor);
    // The decimation factor depends on the command: the same settings give 1 for the normal
    // command and 2 for the preview.
    EXPECT_EQ(2.0f, readGeometrySettings(ModelCommand::Preview, settings.get()).decimationFactor);
}

// The zero vector has no direction, and dividing by its length would give NaN, so it has to come
// back as zero. A vector with an infinite component has to become NaN throughout, which lets later
// checks recognise it.
TEST(ModelJobRecords, NormalisingKeepsZeroAndTurnsInfinityIntoNaN)
{
    float out[3];
    const float zero[3] = {0, 0, 0};
    normalizeVector3f(zero, out);
    EXPECT_EQ(0.0f, out[0]);
    EXPECT_EQ(0.0f, out[2]);
    // Plain division by an infinite length would turn the finite components 1 and 0 into 0 and
    // only the first into NaN. The test asks for NaN in all three, so a caller may look at any one
    // of them.
    const float infinite[3] = {kInf, 1, 0};
    normalizeVector3f(infinite, out);
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]) && std::isnan(out[2]));
    // The length is 5, so 3 becomes 0.6 and -4 becomes -0.8; the sign survives.
    const float v[3] = {3, 0, -4};
    normalizeVector3f(v, out);
    EXPECT_FLOAT_EQ(0.6f, out[0]);
    EXPECT_FLOAT_EQ(-0.8f, out[2]);
}

TEST(ModelJobRegion, AScaledNodeGivesUnitAxesAndRowLengths)
{
    // Rows: half-axes 2 along y, 3 along -x, 0.5 along z; centre (1, 2, 3).
    const float node[16] = {0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 0.5f, 0, 1, 2, 3, 1};
    // The first three rows are half-axes: a row's length becomes the half-extent and the row
    // divided by that length becomes the axis, so (-3, 0, 0) gives 3 and (-1, 0, 0). The centre
    // comes from elements 12 to 14 and is compared exactly, since small whole numbers survive the
    // step from float to double.
    MvsRegionBox box{};
    ASSERT_EQ(S_OK, regionBoxFromMatrix(node, box));
    const float axes[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(axes[i], box.axes[i]) << i;
    EXPECT_FLOAT_EQ(2.0f, box.halfExtents[0]);
    EXPECT_FLOAT_EQ(3.0f, box.halfExtents[1]);
    EXPECT_FLOAT_EQ(0.5f, box.halfExtents[2]);
    EXPECT_EQ(1.0, box.centre[0]);
    EXPECT_EQ(3.0, box.centre[2]);
}

// A box needs three finite, non-zero half-axes that span a volume, and a finite centre. The
// parallel rows (1, 1, 0) and (2, 2, 0) both have a usable length, so checking lengths alone would
// accept them although the box is flat.
TEST(ModelJobRegion, ADegenerateNodeIsRefusedAndLeavesTheBoxAlone)
{
    struct Case {
        const char* name;
        float rows[16];
    };
    const Case cases[] = {
        {"zero first row", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"zero third row", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"infinite row", {kInf, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"NaN row", {1, 0, 0, 0, 0, kNaN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"parallel first rows", {1, 1, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"infinite centre", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, kInf, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        MvsRegionBox box{};
        // The 7 is a marker that none of the matrices would produce. If it is still there after
        // the refusal, the function checked its input before writing, and a caller may keep using
        // the box it had.
        box.halfExtents[0] = 7.0f;
        EXPECT_EQ(E_INVALIDARG, regionBoxFromMatrix(c.rows, box)) << c.name;
        EXPECT_EQ(7.0f, box.halfExtents[0]) << c.name;
    }
}

TEST(ModelJobRegion, TheWorldMatrixIsTheBoxTimesItsParent)
{
    // The parent doubles and moves by (10, 0, 0); the box is the unit cube.
    const float parent[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1};
    const float local[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1};
    float world[16];
    // Points are row vectors here, so the child stands on the left and the parent on the right.
    // The child's offset is scaled before the parent's is added: 1 * 2 + 10 = 12 along x and 1 * 2
    // + 0 = 2 along y. Swapping the operands would give 11 along x.
    multiplyNodeMatrices(local, parent, world);
    EXPECT_EQ(2.0f, world[0]);
    EXPECT_EQ(12.0f, world[12]);
    EXPECT_EQ(2.0f, world[13]);
    float inverse[16];
    // Multiplying the world matrix by the parent's inverse on the right must return the local
    // matrix. This is the step that turns a world box into one relative to its parent node.
    ASSERT_EQ(S_OK, invertNodeMatrix(parent, inverse));
    float back[16];
    multiplyNodeMatrices(world, inverse, back);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(local[i], back[i], 1e-6) << i;
    const float flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The third row is zero, so the matrix has no inverse, and the failure is reported instead of
    // a result full of infinities.
    EXPECT_EQ(E_FAIL, invertNodeMatrix(flat, inverse));
}

TEST(GpsRegion, TheFootprintIsZeroWithoutAUsableFocalOrHeight)
{
    struct Case {
        double height, focal, footprint;
    };
    // Zero, negative, NaN and infinite inputs give a footprint of 0 and not an error. The last row
    // has two finite, positive inputs, but their quotient of 1e608 exceeds the range of a double,
    // so the result needs a check as well as the inputs.
    const Case cases[] = {
        {100.0, 30.0, 5.0},
        {100.0, 0.0, 0.0},
        {100.0, -30.0, 0.0},
        {-5.0, 30.0, 0.0},
        {100.0, std::numeric_limits<double>::quiet_NaN(), 0.0},
        {std::numeric_limits<double>::infinity(), 30.0, 0.0},
        {1e308, 1e-300, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.footprint, gpsPositionFootprint(c.height, c.focal)) << c.height << " / " << c.focal;
}

class StubFrontEnd final : public testing::SfmPipelineStub<StubFrontEnd> {};

// One object stands in for four services, so the fixture can hand the same instance to the context
// for progress, shell, alignment and data store requests.
class ModelJobServices final : public testing::TrackerProgressService,
                               public ShellService,
                               public AlignmentService,
                               public DataStoreService {
public:
    HRESULT createNotificationCenter(INotificationCenter** out) override { return vm::createNotificationCenter(out); }
    HRESULT createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                              ISensorDatabase*, IMetadataCache*, ISfmPipeline** out) override
    {
        *out = Holder<ISfmPipeline>(frontEnd.get()).detach();
        return S_OK;
    }

    Holder<StubFrontEnd> frontEnd{new StubFrontEnd};
};

TEST(GpsRegion, TheBoxHoldsThePositionsAcrossTheMeridianAndFollowsALine)
{
    // Turns degrees into radians, the unit in which the positions below are stored.
    constexpr double kDeg = 3.14159265358979323846 / 180.0;
    struct Case {
        const char* name;
        std::vector<GpsPosition> positions;
        bool orient;
        double centreLongitude; // degrees, of the box centre
    };
    // The first case straddles the meridian at 180 degrees, where the plain mean of the four
    // longitudes is 0, on the opposite side of the earth. The second climbs from 50 to 80 while
    // moving along a diagonal, which gives the box a clear direction to follow.
    const Case cases[] = {
        {"across the meridian",
         {{179.995 * kDeg, 10.0 * kDeg, 100, 5},
          {179.998 * kDeg, 10.001 * kDeg, 100, 5},
          {-179.995 * kDeg, 10.0 * kDeg, 100, 5},
          {-179.998 * kDeg, 10.001 * kDeg, 100, 5}},
         false,
         180.0},
        {"a diagonal line",
         {{20.000 * kDeg, 10.000 * kDeg, 50, 0},
          {20.001 * kDeg, 10.001 * kDeg, 60, 0},
          {20.002 * kDeg, 10.002 * kDeg, 70, 0},
          {20.003 * kDeg, 10.003 * kDeg, 80, 0}},
         true,
         20.0015},
    };
    for (const Case& c : cases) {
        double origin[3];
        float box[16];
        ASSERT_EQ(S_OK, fitGpsRegion(c.positions.data(), c.positions.size(), c.orient, origin, box)) << c.name;
        // The box centre is in earth-centred coordinates, so its longitude is the angle of y over
        // x. The absolute values are compared because -180 and 180 degrees name the same meridian
        // and rounding may land on either side.
        const double longitude = std::atan2(double(box[13]), double(box[12])) / kDeg;
        EXPECT_NEAR(std::fabs(c.centreLongitude), std::fabs(longitude), 1e-3) << c.name;
        for (const GpsPosition& p : c.positions) {
            const Vector3 at = wgs84ToEarthCentred(p.longitude, p.latitude, p.height);
            // The offset from the centre is projected on each half-axis. A position is inside when
            // the projection is no longer than the half-axis itself.
            const double d[3] = {at.x - box[12], at.y - box[13], at.z - box[14]};
            for (int a = 0; a < 3; ++a) {
                const double h[3] = {box[4 * a], box[4 * a + 1], box[4 * a + 2]};
                const double length = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
                const double along = std::fabs(d[0] * h[0] + d[1] * h[1] + d[2] * h[2]) / length;
                // The extra metre absorbs rounding: the centre is stored as float, and at about
                // six million metres from the earth's centre neighbouring floats lie 0.5 apart.
                EXPECT_LE(along, length + 1.0) << c.name << " axis " << a;
            }
        }
        if (c.orient) {
            // Both ends are taken at height 50, so the reference line ignores the climb of 30
            // along the positions and tests the horizontal direction.
            const Vector3 a = wgs84ToEarthCentred(c.positions.front().longitude, c.positions.front().latitude, 50);
            const Vector3 b = wgs84ToEarthCentred(c.positions.back().longitude, c.positions.back().latitude, 50);
            const double line[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
            const double dot = line[0] * box[0] + line[1] * box[1] + line[2] * box[2];
            const double norms = std::sqrt(line[0] * line[0] + line[1] * line[1] + line[2] * line[2]) *
                                 std::sqrt(double(box[0]) * box[0] + double(box[1]) * box[1] + double(box[2]) * box[2]);
            // A cosine of 0.99 allows about 8 degrees between axis and line. The absolute value is
            // used because a half-axis pointing backwards describes the same box.
            EXPECT_GE(std::fabs(dot) / norms, 0.99) << "the first axis follows the line";
        }
    }
    double origin[3];
    float box[16];
    // Without positions there is nothing to fit, so the call fails before it needs the null
    // pointer.
    EXPECT_EQ(E_FAIL, fitGpsRegion(nullptr, 0, false, origin, box));
}

// A headless shell that counts its message boxes.
class CountingUi final : public UiServices {
public:
    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t*, const char16_t* text, std::uint32_t) override
    {
        // A null text is stored as an empty one, so the count of messages stays right and
        // constructing the string from null is avoided.
        texts.emplace_back(text ? text : u"");
        return 1;
    }
    void setWaitCursor(bool) override {}
    void closeMainWindow() override {}
    std::vector<std::u16string> texts;
};

class ModelJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion inside the helper only returns from the helper. This wrapper also ends
        // the set-up, so no test body runs on a half-started context.
        ASSERT_NO_FATAL_FAILURE(testing_support::startProjectContext(&ui_, &log_, services_, holder_, context_));
    }
    void TearDown() override
    {
        // The device table outlives a single test, and tests replace it. Restoring it here, before
        // anything that may fail, keeps a fake device from deciding the GPU checks of later tests.
        cuda::restoreDefaultDeviceTable();
        // The pointer is still null if the start failed before setting it, and then there is
        // nothing to shut down.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }
    bool logHas(const std::u16string& text)
    {
        for (const auto& line : log_.lines())
            if (line.find(text) != std::u16string::npos)
                return true;
        return false;
    }

    // The order matters: members are destroyed in reverse, so the holder lets go of the context
    // while the UI, log and services it was started with still exist.
    CountingUi ui_;
    MemoryContextLog log_;
    ModelJobServices services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

TEST_F(ModelJobTest, AFailedGpuCheckIsTheCommandsResult)
{
    struct Case {
        const char* name;
        std::vector<cuda::DeviceDescription> devices;
        ModelCommand command;
        bool useSfm;
        HRESULT result;
        std::size_t messages;
    };
    const std::vector<cuda::DeviceDescription> none;
    // The table describes 500 MB here and 4 GB in the next line, on either side of the 1000 MB
    // named in the message. The other numbers are equal, so memory alone separates weak from good.
    const std::vector<cuda::DeviceDescription> weak(1, cuda::DeviceDescription{"weak", 7, 5, std::size_t(500) << 20});
    const std::vector<cuda::DeviceDescription> good(1, cuda::DeviceDescription{"good", 7, 5, std::size_t(4) << 30});
    // Only a preview built from tie points passes without a device. The normal command fails on
    // the same empty table with the same setting, so the setting must not excuse the other
    // commands.
    const Case cases[] = {
        {"normal, no device", none, ModelCommand::NormalDetail, true, kGpuNoDevice, 1},
        {"high, weak device", weak, ModelCommand::HighDetail, true, kGpuNoSufficientDevice, 1},
        {"normal, good device", good, ModelCommand::NormalDetail, true, S_OK, 0},
        {"preview from tie points", none, ModelCommand::Preview, true, S_OK, 0},
        {"preview meshing", none, ModelCommand::Preview, false, kGpuNoDevice, 1},
    };
    for (const Case& c : cases) {
        // The box count is per case, so texts left by the previous one must go first.
        ui_.texts.clear();
        cuda::setDeviceTable(c.devices);
        context_->userSettings()->SetBool(u"MvsPreviewUseSfm", c.useSfm ? 1 : 0);
        EXPECT_EQ(c.result, checkModelCommandGpu(c.command, context_)) << c.name;
        EXPECT_EQ(c.messages, ui_.texts.size()) << c.name;
        // The count above is a non-fatal check, so the list may still be empty here; the guard
        // keeps the index valid.
        if (c.result == kGpuNoDevice && !ui_.texts.empty()) {
            EXPECT_NE(std::u16string::npos, ui_.texts[0].find(u"at least 1000 MB")) << c.name;
        }
        // The commands start nothing and say why.
        if (FAILED(c.result) && c.command == ModelCommand::NormalDetail) {
            EXPECT_EQ(c.result, startNormalModel(context_)) << c.name;
        }
    }
}

TEST_F(ModelJobTest, ADegenerateRegionEndsTheJobWithAReport)
{
    ASSERT_EQ(S_OK, context_->addComponent(makeEntry(u"a", 3).get(), -1));
    Holder<IComponentEntry> entry;
    ASSERT_EQ(S_OK, context_->getComponent(0, entry.put()));
    ASSERT_EQ(S_OK, context_->setCurrentComponent(entry.get()));
    IRenderScene* scene = context_->renderScene();
    ASSERT_NE(nullptr, scene);
    ASSERT_EQ(S_OK, addSceneNode(scene, kReconstructionNode, u"reconstructionBox", SceneNodeKind::Group, nullptr));
    // The third row is zero, which leaves the box without thickness. The node exists and can be
    // found, so the failure comes from its matrix and not from a missing region.
    const float flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(S_OK, setSceneTransform(scene, u"reconstruction\\reconstructionBox", flat));
    Holder<ITask> job;
    ASSERT_EQ(S_OK, createModelCalculationTask(job.put(), ModelCommand::Preview, context_, nullptr));
    EXPECT_EQ(E_INVALIDARG, runModelCalculationTask(job.get()));
    // Gives queued main-thread work a few passes before the log and the model count are read.
    for (int i = 0; i < 4; ++i)
        (void)context_->pumpApplication();
    EXPECT_TRUE(logHas(u"reconstruction region is not a valid box"));
    EXPECT_EQ(0u, entry->getModelCount());
}

TEST_F(ModelJobTest, WithoutAComponentTheJobAddsNothing)
{
    Holder<ITask> job;
    ASSERT_EQ(S_OK, createModelCalculationTask(job.put(), ModelCommand::Preview, context_, nullptr));
    // Making the job needs only a context. The missing component is found when the job runs and
    // has its own result code, while a null context is refused at creation.
    EXPECT_EQ(kNoCalculationComponent, runModelCalculationTask(job.get()));
    EXPECT_EQ(E_INVALIDARG, createModelCalculationTask(job.put(), ModelCommand::Preview, nullptr, nullptr));
}

TEST_F(ModelJobTest, AStoredDepthMapSettingOutsideItsRangeStopsTheJobBeforeItIsMade)
{
    Holder<ITask> job;
    for (const char16_t* key : {u"MvsDepthMapQuality", u"MvsPreviewDownscaleFactor"}) {
        // Zero is below the allowed range for both keys. The values are checked while the job is
        // being made, and the refusal leaves the holder empty.
        context_->userSettings()->SetInt32(key, 0);
        EXPECT_EQ(E_INVALIDARG, createModelCalculationTask(job.put(), ModelCommand::Preview, context_, nullptr));
        EXPECT_FALSE(job);
        // Puts the key back in range, so the next round fails because of its own key alone and the
        // final creation succeeds.
        context_->userSettings()->SetInt32(key, 4);
    }
    EXPECT_EQ(S_OK, createModelCalculationTask(job.put(), ModelCommand::Preview, context_, nullptr));
}

TEST_F(ModelJobTest, TheRegionIsInTheSceneWhenItsStepReturns)
{
    IRenderScene* scene = context_->renderScene();
    ASSERT_NE(nullptr, scene);
    // The parent node is moved by 5 along x, so that a box written without regard for its parent
    // can be told from a correct one.
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
    ASSERT_EQ(S_OK, setSceneTransform(scene, kReconstructionNode, moved));
    const float box[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 6, 1, 1, 1};
    std::atomic<bool> done{false};
    std::atomic<bool> present{false};
    HRESULT result = E_FAIL;
    // The step blocks until the main queue has run its change, so it needs a thread of its own
    // while this one pumps. The node is looked up on that thread directly after the return, which
    // is the moment a caller would rely on it.
    std::thread step([&] {
        result = setReconstructionBox(context_, box);
        present = hasSceneNode(scene, u"reconstruction\\reconstructionBox");
        done = true;
    });
    // The main queue runs here; the step waits for it.
    for (int i = 0; i < 10000000 && !done.load(); ++i)
        (void)context_->pumpApplication();
    // The result is a plain variable written by the other thread; joining first makes it valid to
    // read here.
    step.join();
    EXPECT_EQ(S_OK, result);
    EXPECT_TRUE(present.load()) << "the step returned before the main queue ran its change";
    MvsRegionBox region{};
    ASSERT_EQ(S_OK, readSceneRegionBox(scene, region));
    // The centre reads back as the 6 that was passed in. Adding the parent's 5 on top would give
    // 11.
    EXPECT_FLOAT_EQ(6.0f, static_cast<float>(region.centre[0]));
    EXPECT_FLOAT_EQ(3.0f, region.halfExtents[1]);
}

TEST_F(ModelJobTest, TheRegionCommandUndoesToTheSceneBefore)
{
    IRenderScene* scene = context_->renderScene();
    ASSERT_NE(nullptr, scene);
    const float first[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 1, 1, 1};
    const float second[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 9, 9, 9, 1};
    Holder<IUndoableCommand> make, change;
    ASSERT_EQ(S_OK, createReconstructionBoxCommand(make.put(), context_, first));
    ASSERT_EQ(S_OK, make->Invoke(0, nullptr));
    Holder<ISceneNode> made;
    ASSERT_EQ(S_OK, findSceneNode(scene, u"reconstruction\\reconstructionBox", made.put()));
    EXPECT_EQ(kMarkerNodeViewMask, made->getViewMask()) << "the region box is drawn as a marker";
    StringHolder name;
    ASSERT_EQ(S_OK, make->GetName(name.put()));
    // The command names itself after what it did: the first one had to create the node, while the
    // second found it and only changes its matrix.
    EXPECT_EQ(std::u16string(u"ReplaceObject"), stringText(name));
    ASSERT_EQ(S_OK, createReconstructionBoxCommand(change.put(), context_, second));
    ASSERT_EQ(S_OK, change->Invoke(0, nullptr));
    ASSERT_EQ(S_OK, change->GetName(name.put()));
    EXPECT_EQ(std::u16string(u"Set Transform"), stringText(name));
    MvsRegionBox region{};
    ASSERT_EQ(S_OK, readSceneRegionBox(scene, region));
    EXPECT_EQ(9.0, region.centre[0]);

    // The commands are undone in reverse order. Undoing the change restores the first matrix, with
    // centre 1 and third half-extent 4, and undoing the creation then removes the node.
    ASSERT_EQ(S_OK, change->Undo());
    ASSERT_EQ(S_OK, readSceneRegionBox(scene, region));
    EXPECT_EQ(1.0, region.centre[0]);
    EXPECT_FLOAT_EQ(4.0f, region.halfExtents[2]);
    ASSERT_EQ(S_OK, make->Undo());
    EXPECT_FALSE(hasSceneNode(scene, u"reconstruction\\reconstructionBox"));
    // A scene without a box is not an error. S_FALSE counts as success for FAILED(), so callers
    // have to compare with S_OK before they use the region.
    EXPECT_EQ(S_FALSE, readSceneRegionBox(scene, region));
    ASSERT_EQ(S_OK, make->Redo());
    ASSERT_EQ(S_OK, readSceneRegionBox(scene, region));
    EXPECT_EQ(1.0, region.centre[0]);
}

// Hears the region step's 0x5403 events in order.
class RegionEventListener final : public ComObject<RegionEventListener, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventRegionChanging)
            data_.push_back(reinterpret_cast<std::uintptr_t>(data));
        return S_OK;
    }
    std::vector<std::uintptr_t> data_;
};

TEST_F(ModelJobTest, TheRegionStepBracketsEveryFailureWithItsTwoBroadcasts)
{
    Holder<RegionEventListener> listener(new RegionEventListener);
    ASSERT_EQ(S_OK, context_->addAppEventListener(listener.get()));
    IRenderScene* scene = context_->renderScene();
    ASSERT_NE(nullptr, scene);
    // First without a current component, then without the node as well:
    // the node is looked up first, and both paths end with data 1.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            ASSERT_EQ(S_OK, removeSceneChild(scene, u"", kReconstructionNode));
        }
        // The list has to hold this round's events alone, because the comparison below also fails
        // on extra or repeated ones.
        listener->data_.clear();
        std::atomic<bool> done{false};
        // Starts as success, so a step that never delivered a result would fail the check below.
        HRESULT result = S_OK;
        std::thread step([&] {
            result = runReconstructionRegionStep(context_);
            done = true;
        });
        for (int i = 0; i < 10000000 && !done.load(); ++i)
            (void)context_->pumpApplication();
        step.join();
        (void)context_->pumpApplication();
        EXPECT_TRUE(FAILED(result)) << round;
        if (round == 1) {
            EXPECT_EQ(E_FAIL, result) << "the node lookup's failure";
        }
        // Exactly one 0 followed by one 1: listeners that react to the opening broadcast can count
        // on the closing one even when the step fails.
        EXPECT_EQ((std::vector<std::uintptr_t>{0, 1}), listener->data_) << round;
    }
    EXPECT_FALSE(hasSceneNode(scene, u"reconstruction\\reconstructionBox"));
    EXPECT_EQ(S_OK, context_->removeAppEventListener(listener.get()));
}

TEST_F(ModelJobTest, TheBoxSelectionIsAnsweredUntilSelectionsOfNodesExist)
{
    Holder<ITask> select;
    ASSERT_EQ(S_OK, createSelectReconstructionBoxTask(select.put(), context_));
    // No box has been made in this test, and the task still answers with success.
    EXPECT_EQ(S_OK, select->Invoke(0, nullptr));
    EXPECT_EQ(E_INVALIDARG, createSelectReconstructionBoxTask(select.put(), nullptr));
}

TEST_F(ModelJobTest, TheBoxSelectionSelectsTheBoxNode)
{
    const float box[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 1, 1, 1};
    Holder<IUndoableCommand> make;
    ASSERT_EQ(S_OK, createReconstructionBoxCommand(make.put(), context_, box));
    ASSERT_EQ(S_OK, make->Invoke(0, nullptr));
    Holder<ISceneNode> node;
    ASSERT_EQ(S_OK, findSceneNode(context_->renderScene(), u"reconstruction\\reconstructionBox", node.put()));
    Holder<ITask> select;
    ASSERT_EQ(S_OK, createSelectReconstructionBoxTask(select.put(), context_));
    EXPECT_EQ(S_OK, select->Invoke(0, nullptr));
    // The selection is read only after the main queue has had a few passes.
    for (int i = 0; i < 4; ++i)
        (void)context_->pumpApplication();
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(S_OK, context_->GetSelectionHolder(holder.put()));
    Holder<IUnknown> current;
    ASSERT_EQ(S_OK, holder->Get(current.put()));
    Holder<IObjectSelection> selection;
    ASSERT_EQ(S_OK, current->QueryInterface(IObjectSelection::IID_, reinterpret_cast<void**>(selection.put())));
    ASSERT_EQ(1u, selection->Count());
    Holder<IUnknown> member;
    ASSERT_EQ(S_OK, selection->Item(0, member.put()));
    Holder<IUnknown> nodeIdentity;
    // Pointers to different interfaces of one object may differ. COM guarantees a single IUnknown
    // pointer per object, so both sides are brought to that before they are compared.
    ASSERT_EQ(S_OK, node->QueryInterface(iidOf<IUnknown>(), reinterpret_cast<void**>(nodeIdentity.put())));
    Holder<IUnknown> memberIdentity;
    ASSERT_EQ(S_OK, member->QueryInterface(iidOf<IUnknown>(), reinterpret_cast<void**>(memberIdentity.put())));
    EXPECT_EQ(nodeIdentity.get(), memberIdentity.get());
}

} // namespace
} // namespace vm
