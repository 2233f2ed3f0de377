#include "applications/texturing/passes/texturing_pass_launchers.h"

#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/texturing/atlas/camera_view_set.h"
#include "applications/texturing/charts/tests/textured_model.h"
#include "applications/texturing/inputs/texture_page_set.h"
#include "applications/texturing/records/part_camera_scores.h"
#include "applications/texturing/records/texturing_part.h"
#include "applications/texturing/records/work_record.h"
#include "applications/texturing/tilecache/pattern_tile_source.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vm {
namespace {

// Five cameras of 40 x 30 pixels whose colour weight is 0.5 + i; the
// description of camera `failing` fails.
class FiveCameras final : public ComObject<FiveCameras, IImageDepthRanges> {
public:
    std::int32_t failing = -1;
    std::uint32_t GetCount() override { return 5; }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3*, std::uint32_t scale,
                                 CameraDescription* out) override
    {
        if (index == failing)
            return E_ACCESSDENIED;
        *out = CameraDescription{};
        out->width = 40 / scale;
        out->height = 30 / scale;
        out->translation.x = index;
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t index, CameraUsage* out) override
    {
        *out = CameraUsage{};
        out->colorsWeight = 0.5f + float(index);
        return S_OK;
    }
    CameraModelCode GetPixelModelCode() override { return 0x100; }
    HRESULT getDepthRange(std::uint32_t, float* n, float* f) override
    {
        *n = 0.1f;
        *f = 10.0f;
        return S_OK;
    }
};

// No camera at all: the block split of the launcher test's meshed part
// plans blocks without footprints.
class NoCameras final : public ComObject<NoCameras, IImageDepthRanges> {
public:
    std::uint32_t GetCount() override { return 0; }
    HRESULT GetCameraDescription(std::int32_t, const Vector3*, std::uint32_t, CameraDescription*) override
    {
        return E_INVALIDARG;
    }
    HRESULT GetCameraUsage(std::int32_t, CameraUsage*) override { return E_INVALIDARG; }
    CameraModelCode GetPixelModelCode() override { return 0x100; }
    HRESULT getDepthRange(std::uint32_t, float*, float*) override { return E_INVALIDARG; }
};

class TexturingPassLaunchersTest : public testing::ModelStoreTest {
protected:
    void SetUp() override
    {
        ModelStoreTest::SetUp();
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        ASSERT_EQ(S_OK, (createObject<IImageDepthRanges, FiveCameras>(cameras_.put())));
        inputs_.budget = &budget_;
        inputs_.params = &params_;
        inputs_.model = model_.get();
        inputs_.cameraSet = cameras_.get();
        inputs_.depthDownscale = 4;
        budget_.depthCacheBytes = 77;
    }
    void addPart()
    {
        const double origin[3] = {0, 0, 0};
        const PartBox box{{0, 0, 0, 1}, {1, 1, 1, 1}};
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, createModelObject(0, box, origin, cache_.get(), part.put()));
        ASSERT_EQ(S_OK, queryModelData(model_.get())->addModel(part.get()));
        ASSERT_EQ(1u, model_->getModelCount());
    }
    // A textured plane of 8 x 8 squares as the model's only part, with
    // the page writer, part loader and block split a pass needs.
    void addMeshedPart()
    {
        constexpr std::uint32_t n = 8, v = (n + 1) * (n + 1), t = 2 * n * n;
        const double origin[3] = {0, 0, 0};
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK,
                  allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, v, 0), makeTriangleLayout(t, t), 0, 0));
        Float4* p = nullptr;
        VertexRecord* r = nullptr;
        VertexLayout vl{};
        MeshTriangle* tris = nullptr;
        TriangleLayout tl{};
        ASSERT_EQ(S_OK, mesh->getVertexArrays(&p, &r, &vl));
        ASSERT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
        std::vector<TextureUv> uvs(v);
        std::vector<TextureTriangle> uvTriangles(t);
        for (std::uint32_t i = 0; i <= n; ++i)
            for (std::uint32_t j = 0; j <= n; ++j) {
                const std::uint32_t k = i * (n + 1) + j;
                p[k] = {float(i) * 0.1f, float(j) * 0.1f, 0, 1};
                r[k] = {100, k, 0};
                uvs[k] = {0.05f + 0.9f * float(i) / n, 0.05f + 0.9f * float(j) / n};
            }
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t j = 0; j < n; ++j) {
                const std::uint32_t a = i * (n + 1) + j, b = a + n + 1, f = 2 * (i * n + j);
                tris[f] = {{a, b, b + 1}};
                tris[f + 1] = {{a, b + 1, a + 1}};
                uvTriangles[f] = {0, {a, b, b + 1}};
                uvTriangles[f + 1] = {0, {a, b + 1, a + 1}};
            }
        IModelData* data = queryModelData(model_.get());
        PartBox bounds{};
        ASSERT_EQ(S_OK, data->computeRotatedBounds(mesh.get(), &bounds));
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, createModelObject(0, bounds, origin, cache_.get(), part.put()));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
        Holder<IPartTextureMap> map;
        ASSERT_EQ(S_OK, createTextureMapFrom(map.put(), v, uvs.data(), t, uvTriangles.data(), 64, 0, 1));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeTextureMap(map.get()));
        ASSERT_EQ(S_OK, data->addModel(part.get()));
        ASSERT_EQ(S_OK, data->recountModels());
        ASSERT_EQ(S_OK, testing::addTexturePages(model_.get(), 1, 64));
        ASSERT_EQ(S_OK, createTexturePageSet(pages_.put(), 1, model_.get()));
        ASSERT_EQ(1u, pages_->textureCount());
        ASSERT_EQ(S_OK, createModelLabelMapLoader(loader_.put(), model_.get(), pages_->textureCount()));
        Holder<IImageDepthRanges> none;
        ASSERT_EQ(S_OK, (createObject<IImageDepthRanges, NoCameras>(none.put())));
        BlockSplitJob job{importTextureBlockParams(), model_, none};
        job.params.maxBlockTriangles = 40;
        ASSERT_EQ(S_OK, createBlockSplitJobObject(job_.put(), job));
        inputs_.atlas = pages_.get();
        inputs_.partLoader = loader_.get();
        inputs_.blockJob = job_.get();
        budget_.reservedBytes = std::uint64_t{1} << 30;
        budget_.totalBytes = std::uint64_t{1} << 30;
        budget_.passLimit = 5;
    }
    // An observation table of `cameraCount` cameras, none observing a
    // point.
    Holder<ICameraObservationSource> observations(std::uint32_t cameraCount)
    {
        std::vector<CameraObservationEntry> table(cameraCount);
        for (std::uint32_t c = 0; c < cameraCount; ++c)
            table[c] = {0, c, 0, 0};
        const Float4 point{0, 0, 0, 1};
        Holder<ICameraObservationSource> source;
        EXPECT_EQ(S_OK, createCameraObservationSource(source.put(), table.data(), cameraCount, &point, 1, nullptr, 0));
        return source;
    }
    void TearDown() override
    {
        releasePassContextReferences(context_);
        context_.cameras.free();
        job_.reset();
        loader_.reset();
        pages_.reset();
        cameras_.reset();
        model_.reset();
        ModelStoreTest::TearDown();
    }

    // An 8 MB block cache over a pattern tile source of one image.
    static HRESULT makePatternImageCache(PatternImageSize size, Holder<IBlockCache>& out)
    {
        Holder<ITileImageSource> tiles;
        VM_RETURN_IF_FAILED(createPatternTileSource(tiles.put(), &size, 1, 4, nullptr));
        return createBlockCache(out.put(), 0, tiles.get(), nullptr, std::uint64_t{8} << 20, 1);
    }

    Holder<IReconstruction> model_;
    Holder<IImageDepthRanges> cameras_;
    Holder<ITexturePageSet> pages_;
    Holder<IPartLabelMapLoader> loader_;
    Holder<IBlockSplitJobObject> job_;
    TexturingBudget budget_{};
    TexturingParams params_{};
    TexturingPassInputs inputs_;
    TexturingPassContext context_{};
};

TEST_F(TexturingPassLaunchersTest, AModelWithoutPartsStoresNothing)
{
    for (const TexturingPassKind kind :
         {TexturingPassKind::First, TexturingPassKind::Second, TexturingPassKind::Single}) {
        const TexturingPassLauncher launch = texturingPassLauncher(kind, 0x101);
        ASSERT_NE(nullptr, launch);
        inputs_.observations = cameras_.get();
        EXPECT_EQ(S_OK, launch(context_, inputs_));
        EXPECT_FALSE(context_.model);
        EXPECT_FALSE(context_.observations);
        EXPECT_EQ(0u, context_.cameras.size());
        EXPECT_EQ(0, context_.depthDownscale);
        EXPECT_EQ(0u, context_.budget.depthCacheBytes);
    }
    EXPECT_EQ(nullptr, texturingPassLauncher(TexturingPassKind::Single, 0x106));
    EXPECT_NE(texturingPassLauncher(TexturingPassKind::Single, 0x100),
              texturingPassLauncher(TexturingPassKind::First, 0x100));
    // Codes of one instance share its launcher.
    EXPECT_EQ(texturingPassLauncher(TexturingPassKind::Second, 0x200),
              texturingPassLauncher(TexturingPassKind::Second, 0x400));
}

// A failing description ends the launch before any task: the records
// before it are filled, the references stored stay for the driver, and the
// second pass never stores a depth cache.
TEST_F(TexturingPassLaunchersTest, AFailingCameraEndsTheLaunchWithTheRecordsSoFar)
{
    addPart();
    static_cast<FiveCameras*>(cameras_.get())->failing = 3;
    Holder<IBlockCache> cache;
    ASSERT_EQ(S_OK, makePatternImageCache({64, 64}, cache));
    inputs_.imageCache = cache.get();
    inputs_.depthCache = cache.get();
    const Holder<ICameraObservationSource> observed = observations(5);
    inputs_.observations = observed.get();
    for (const TexturingPassKind kind : {TexturingPassKind::Second, TexturingPassKind::Single}) {
        releasePassContextReferences(context_);
        EXPECT_EQ(E_ACCESSDENIED, texturingPassLauncher(kind, 0x100)(context_, inputs_));
        ASSERT_EQ(5u, context_.cameras.size());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(40u, context_.cameras.data()[i].width);
            EXPECT_EQ(double(i), context_.cameras.data()[i].translation[0]);
            EXPECT_EQ(0.5f + float(i), context_.cameras.data()[i].weight);
        }
        EXPECT_EQ(model_.get(), context_.model.get());
        EXPECT_EQ(static_cast<IUnknown*>(observed.get()), context_.observations.get());
        EXPECT_EQ(cache.get(), context_.imageCache.get());
        EXPECT_EQ(kind == TexturingPassKind::Second ? nullptr : cache.get(), context_.depthCache.get());
        EXPECT_EQ(4, context_.depthDownscale);
        EXPECT_EQ(77u, context_.budget.depthCacheBytes);
        for (std::int64_t s : context_.statistics)
            EXPECT_EQ(0, s);
    }
}

// Records every stage begun and ended.
class StageSink final : public ComObject<StageSink, IProgressReportCallback> {
public:
    std::vector<std::pair<std::uint32_t, float>> begun;
    std::vector<HRESULT> ended;
    void BeginStage(std::uint32_t code, float weight) override { begun.push_back({code, weight}); }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT outcome, std::int32_t*) override { ended.push_back(outcome); }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return out ? E_NOTIMPL : E_POINTER; }
};

// A task over a model without parts opens no part and runs one empty pass
// stage; the ranges' schedule needs no platform event, so a task is made
// even when none can be, and its destruction closes what was made.
TEST_F(TexturingPassLaunchersTest, ATaskWithoutPartsRunsAnEmptyStageAndADestroyedTaskLeavesNothingOpen)
{
    Holder<IBlockCache> cache;
    ASSERT_EQ(S_OK, makePatternImageCache({64, 64}, cache));
    Holder<ITexturePageSet> pages;
    ASSERT_EQ(S_OK, createTexturePageSet(pages.put(), 1, model_.get()));
    Holder<StageSink> sink(new StageSink);
    context_.model = model_;
    context_.imageCache = cache;
    context_.atlas = Holder<IUnknown>(pages.get());
    context_.progress = Holder<IProgressReportCallback>(sink.get());
    {
        TexturingPassTask task;
        ASSERT_EQ(S_OK, initTexturingPassTask(task, &context_, TexturingPassKind::Single, 0x100));
        EXPECT_FALSE(task.iterator.pending);
        EXPECT_EQ(S_OK, runTexturingPass(task));
        destroyTexturingPassTask(task);
        EXPECT_EQ((std::vector<std::pair<std::uint32_t, float>>{{0x4002, 1.0f}}), sink->begun);
        EXPECT_EQ((std::vector<HRESULT>{S_OK}), sink->ended);
        for (const auto& s : task.statistics)
            EXPECT_EQ(0, s.load());
    }
    {
        TexturingPassTask task;
        testing::failEventCreationAfter(0);
        const HRESULT hr = initTexturingPassTask(task, &context_, TexturingPassKind::First, 0x100);
        testing::failEventCreationAfter(-1);
        EXPECT_EQ(S_OK, hr);
        EXPECT_TRUE(task.imageCache);
        destroyTexturingPassTask(task);
        EXPECT_FALSE(task.imageCache);
        EXPECT_FALSE(task.shared.imageSource);
    }
    {
        TexturingPassTask task;
        EXPECT_EQ(E_INVALIDARG, initTexturingPassTask(task, &context_, TexturingPassKind::Single, 0x106));
        destroyTexturingPassTask(task);
    }
}

// The parts a pass opens score their blocks' cameras with the launcher's
// observations against the camera records it made from the camera set:
// something that is not an observation source stops the opening of the
// first part, and a table of another camera count than the five records
// fails the preparation of the first batch. Without observations, or with
// a table of the five cameras, the pass runs through.
TEST_F(TexturingPassLaunchersTest, ThePartsOfThePassScoreWithTheLaunchersObservationsAndCameraRecords)
{
    addMeshedPart();
    Holder<IBlockCache> cache;
    ASSERT_EQ(S_OK, makePatternImageCache({40, 30}, cache));
    inputs_.imageCache = cache.get();
    const Holder<ICameraObservationSource> five = observations(5), six = observations(6);
    struct Case {
        const char* name;
        IUnknown* observations;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no observations", nullptr, S_OK},
        {"observations of the five cameras", five.get(), S_OK},
        {"observations of six cameras", six.get(), E_FAIL},
        {"not an observation source", cameras_.get(), E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        releasePassContextReferences(context_);
        context_.cameras.free();
        inputs_.observations = c.observations;
        EXPECT_EQ(c.expected, texturingPassLauncher(TexturingPassKind::Second, 0x100)(context_, inputs_)) << c.name;
        EXPECT_EQ(5u, context_.cameras.size()) << c.name;
        EXPECT_EQ(c.observations, context_.observations.get()) << c.name;
    }
}

// A pass runs on the team it is handed: its part batches (two sections),
// the parts' block loops and the wave preparation open regions of that
// team at most, whatever the whole team is, and a team of one opens none.
// The pass's outcome does not depend on the team: its counts (steps,
// window pixels, samples, texels) are the same; the step times in front
// of them are wall-clock and are not compared.
TEST_F(TexturingPassLaunchersTest, APassStartsNoMoreThreadsThanTheTeamItWasHanded)
{
    addMeshedPart();
    Holder<IBlockCache> cache;
    ASSERT_EQ(S_OK, makePatternImageCache({40, 30}, cache));
    inputs_.imageCache = cache.get();
    const Holder<ICameraObservationSource> five = observations(5);
    inputs_.observations = five.get();
    struct Case {
        int whole;
        int team;
        int largest; // the largest region the pass opens
    };
    const Case cases[] = {{8, 1, 0}, {8, 2, 2}, {8, 3, 3}, {2, 3, 3}, {1, 2, 2}};
    std::vector<std::int64_t> firstStatistics;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "whole " << c.whole << ", team " << c.team);
        releasePassContextReferences(context_);
        context_.cameras.free();
        setParallelMaxThreads(c.whole);
        vm::testing::resetLargestParallelTeam();
        inputs_.team = ParallelTeam(c.team);
        const std::uint64_t started = parallelCounters().teamsStarted;
        const HRESULT hr = texturingPassLauncher(TexturingPassKind::Second, 0x100)(context_, inputs_);
        const ParallelCounters counters = parallelCounters();
        setParallelMaxThreads(0);
        ASSERT_EQ(S_OK, hr);
        EXPECT_EQ(c.largest, counters.largestTeam);
        EXPECT_EQ(c.team == 1, counters.teamsStarted == started);
        const std::vector<std::int64_t> statistics(std::begin(context_.statistics) + kStatCameraSteps,
                                                   std::end(context_.statistics));
        if (firstStatistics.empty())
            firstStatistics = statistics;
        EXPECT_EQ(firstStatistics, statistics);
    }
}

} // namespace
} // namespace vm
