/*
 * Runs the matching pass, query collection, pair linking and feature ordering on an engine whose
 * cameras are filled in by hand. PassFixture::make builds the engine, points its camera slots into
 * vectors owned by the fixture and gives feature i of every camera a noisy copy of scene
 * descriptor i, so a correct match joins equal indexes. The tests then call a single stage or the
 * whole pass and check the lists, flags, counters and progress left behind. make has to run before
 * a test touches engine, which is null until then.
 */
#include "applications/alignment/matching/matching_pass.h"
#include "applications/alignment/matching/descriptor_matcher.h"
#include "applications/alignment/matching/match_collection.h"

#include "applications/core/tasks/parallel.h"
#include "applications/alignment/engine/testing/recording_progress.h"
#include "applications/alignment/pairs/pair_geometry.h"
#include "applications/core/properties/property_set.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

// Keeps the done / total pairs of every progress report.
class CountingProgress final : public ComObject<CountingProgress, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override { }
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        reports.emplace_back(done, total);
        return S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override { }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        // The comma expression clears the caller's pointer before E_NOTIMPL is returned, so no
        // stale child sink is left in it.
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
};

// A hand-made engine: every camera sees the same scene points, each with
// the point's descriptor plus a little noise, at scattered positions.
struct PassFixture : ::testing::Test {
    // One thread keeps the results in a known place: the linking test reads its first
    // correspondence straight from threadStates[0].
    void SetUp() override { setParallelMaxThreads(1); }
    void TearDown() override { setParallelMaxThreads(0); }

    // The ASSERT macros return from make only, so a failed one does not stop the test body that
    // called it.
    void make(std::uint32_t cameraCount, std::uint32_t featureCount, IProgressReportCallback* progress = nullptr)
    {
        ASSERT_EQ(S_OK, (createObject<ISfmPipeline, testing::FakeSfmPipeline>(frontEnd.put())));
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
        ASSERT_EQ(S_OK,
                  createSfmEngine(engineHolder.put(), cameraCount, frontEnd.get(), settings.get(), progress));
        engine = static_cast<SfmEngine*>(engineHolder.get());
        // The count is written directly into the engine below, so the capacity has to be checked
        // before the loop indexes cameras[c].
        ASSERT_GE(engine->inputs.cameraCapacity, cameraCount);
        engine->inputs.cameraCount = cameraCount;
        // Both vectors get their final size before pointers into them are stored in cameras and
        // features. Resizing either one later would leave those pointers dangling.
        features.assign(cameraCount, std::vector<SfmFeature>(featureCount));
        descriptors.assign(cameraCount, std::vector<std::uint8_t>(std::size_t(featureCount) * 48));
        // The fixed seed and the plain % arithmetic give the same scene on each platform; the
        // standard distributions may differ between library implementations.
        std::mt19937 random(7);
        std::vector<std::uint8_t> scene(std::size_t(featureCount) * 48);
        for (auto& b : scene)
            b = std::uint8_t(random() & 0xFF);
        for (std::uint32_t c = 0; c < cameraCount; ++c) {
            SfmCamera& camera = engine->inputs.cameras[c];
            camera.cameraIndex = c;
            // The group value differs for each camera: camera 2 gets 0x80000002.
            camera.matchGroup = c | 0x80000000u;
            camera.width = 640;
            camera.height = 480;
            camera.features = features[c].data();
            camera.featureCount = featureCount;
            // With no features there is no element 0 to point at, so first, last and the query
            // cursor are null. The batching test builds its cameras this way.
            camera.firstFeature = featureCount ? &features[c][0] : nullptr;
            camera.lastFeature = featureCount ? &features[c][featureCount - 1] : nullptr;
            camera.nextQuery = camera.firstFeature;
            for (std::uint32_t i = 0; i < featureCount; ++i) {
                for (int k = 0; k < 48; ++k) {
                    // The noise lies in -4..4. A scene byte of 253 with +4 gives 257, which the
                    // clamp holds at 255 where a plain cast would wrap it to 1.
                    const int v = scene[std::size_t(i) * 48 + k] + int(random() % 9) - 4;
                    descriptors[c][std::size_t(i) * 48 + k] = std::uint8_t(std::clamp(v, 0, 255));
                }
                SfmFeature& f = features[c][i];
                f = SfmFeature{};
                f.descriptor = &descriptors[c][std::size_t(i) * 48];
                f.camera = &camera;
                f.cameraIndex = c;
                f.index = i;
                const float scale = 1.0f + float(i % 13);
                // minDistance is an integer field that holds the bits of a float scale until
                // ordering resets it. Feature 5 has scale 6.0, stored as 0x40C00000.
                std::memcpy(&f.minDistance, &scale, 4);
                f.x = float(random() % 1000) / 1000.0f - 0.5f;
                // The factor 0.75 is 480 / 640, so y spans about -0.375..0.375 while x spans
                // -0.5..0.5.
                f.y = (float(random() % 1000) / 1000.0f - 0.5f) * 0.75f;
                // The list follows the vector's order and ends in null within its own camera.
                f.next = i + 1 < featureCount ? &f + 1 : nullptr;
            }
        }
    }

    Holder<ISfmPipeline> frontEnd;
    Holder<IPropertySet> settings;
    Holder<ISfmEngine> engineHolder;
    // Borrowed from engineHolder, whose reference keeps the engine alive.
    SfmEngine* engine = nullptr;
    std::vector<std::vector<SfmFeature>> features;
    std::vector<std::vector<std::uint8_t>> descriptors;
};

TEST_F(PassFixture, PassMatchesEveryPairAndLeavesCamerasWithoutDescriptorsAlone)
{
    Holder<testing::RecordingProgress> progress;
    ASSERT_EQ(S_OK, (createObject<testing::RecordingProgress, testing::RecordingProgress>(progress.put())));
    make(4, 120, progress.get());
    SfmCamera& bare = engine->inputs.cameras[3];
    bare.flags |= kCameraNoDescriptors;
    for (SfmFeature& f : features[3])
        f.descriptor = nullptr;
    // Taken before the pass, so that the check further down can tell whether ordering rewrote the
    // scale of a camera it should leave alone.
    const std::uint32_t scaleOfBare = features[3][5].minDistance;

    ASSERT_EQ(S_OK, engine->runMatchingPass(false));

    ASSERT_NE(nullptr, engine->matching.matcher());
    for (std::uint32_t a = 0; a < 3; ++a) {
        for (std::uint32_t b = a + 1; b < 3; ++b) {
            SfmCameraPair* pair = engine->pairGraph.findPair(a, b);
            ASSERT_NE(nullptr, pair) << a << " " << b;
            EXPECT_GE(pair->forwardCount, 60u);
            EXPECT_GE(pair->reverseCount, 60u);
            std::uint32_t right = 0, all = 0;
            // Index equality is the test for a correct match, because feature i shows scene point
            // i in each camera.
            for (const FeatureMatch* m = pair->matches[0]; m; m = m->next, ++all)
                right += m->first == m->second;
            // This is right / all >= 0.9 without division: of 120 matches at least 108 have to be
            // correct.
            EXPECT_GE(right * 10, all * 9) << "matches join the same scene point";
        }
        EXPECT_EQ(nullptr, engine->pairGraph.findPair(a, 3));
        // Every feature was ordered (bound reset) and queried once.
        for (const SfmFeature& f : features[a]) {
            EXPECT_LE(f.minDistance, kUnmatchedDistance);
            EXPECT_EQ(kFeatureQueued, f.flags & kFeatureQueued);
        }
        // A null cursor means that the camera's whole list was handed out as queries.
        EXPECT_EQ(nullptr, engine->inputs.cameras[a].nextQuery);
    }
    EXPECT_EQ(&features[3][0], bare.nextQuery);
    EXPECT_EQ(scaleOfBare, features[3][5].minDistance);
    for (const SfmFeature& f : features[3])
        EXPECT_EQ(0u, f.flags);
    // The per-camera lists are separate again after the index was built.
    for (std::uint32_t c = 0; c < 4; ++c)
        EXPECT_EQ(nullptr, engine->inputs.cameras[c].lastFeature->next);

    std::string stages;
    // Sixteen characters hold "begin " and the ten-character stage code; the shorter "end" lines
    // are taken whole.
    for (const std::string& line : progress->lines)
        stages += line.substr(0, 16) + ";";
    // The first two steps each open a stage inside one of the same code, while 0x00013005 encloses
    // two different stages in turn. An additional or reordered line fails the comparison.
    EXPECT_EQ("begin 0x00013001;begin 0x00013001;end 0x00000000;end 0x00000000;"
              "begin 0x00013002;begin 0x00013002;end 0x00000000;end 0x00000000;"
              "begin 0x00013005;begin 0x00013006;end 0x00000000;begin 0x00013007;end 0x00000000;"
              "end 0x00000000;",
              stages);
}

TEST_F(PassFixture, CollectionSkipsQueuedFeaturesWithinTheBudget)
{
    make(1, 2000);
    engine->settings.secondBatch = 1228;
    SfmCamera& camera = engine->inputs.cameras[0];
    for (std::uint32_t i = 0; i < 100; ++i)
        features[0][i].flags |= kFeatureQueued;
    EngineThreadState& thread = engine->threadStates[0];
    ASSERT_EQ(S_OK, collectCameraQueries(*engine, camera, thread));
    // Queued features are skipped but still use up the budget: 1228 features are visited, 100 of
    // them are queued, and 1128 are collected.
    ASSERT_EQ(1128u, thread.queries.handedOut());
    EXPECT_EQ(&features[0][100], thread.queries[0]);
    EXPECT_EQ(&features[0][1228], camera.nextQuery);
    // The feature under the cursor is the first one beyond the budget and must not have been
    // marked.
    EXPECT_EQ(0u, features[0][1228].flags);
    // Emptied here so that the zero expected below cannot be mixed up with the 1128 queries of the
    // first call.
    thread.queries.free();

    // A camera without descriptors contributes nothing.
    camera.flags |= kCameraNoDescriptors;
    // There are still 772 features behind the cursor, so it is the flag and not an exhausted list
    // that stops the second call.
    SfmFeature* before = camera.nextQuery;
    ASSERT_EQ(S_OK, collectCameraQueries(*engine, camera, thread));
    EXPECT_EQ(0u, thread.queries.handedOut());
    EXPECT_EQ(before, camera.nextQuery);
}

TEST_F(PassFixture, CamerasAreQueriedInBatchesWithProgress)
{
    Holder<CountingProgress> progress;
    ASSERT_EQ(S_OK, (createObject<CountingProgress, CountingProgress>(progress.put())));
    make(40, 0, progress.get());
    engine->settings.cameraBatch = 16;
    ASSERT_EQ(S_OK, queryCameraFeatures(*engine));
    // Done counts are cumulative, and the last batch holds the remaining 8 cameras.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{16, 40}, {32, 40}, {40, 40}};
    EXPECT_EQ(expected, progress->reports);
}

TEST_F(PassFixture, LinkingFiltersPairsAndSkipsMatchesOfOnePoint)
{
    make(3, 120);
    ASSERT_EQ(S_OK, engine->runMatchingPass(false));
    // The engine's filter contexts, as loading would make them.
    std::vector<PairGeometryContext> contexts(engine->threadCount);
    for (PairGeometryContext& context : contexts)
        ASSERT_EQ(S_OK, setUpPairGeometryContext(context, engine->settings, 120));
    engine->pairContexts = contexts.data();
    // The contexts live in a local vector while the engine belongs to the fixture. This guard is
    // declared after the vector, so it clears the pointer before the vector is freed, also when an
    // ASSERT leaves the test early.
    struct Reset {
        SfmEngine* engine;
        ~Reset() { engine->pairContexts = nullptr; }
    } reset{engine};

    SfmCameraPair* shared = engine->pairGraph.findPair(0, 1);
    SfmCameraPair* open = engine->pairGraph.findPair(0, 2);
    SfmCameraPair* unverified = engine->pairGraph.findPair(1, 2);
    ASSERT_TRUE(shared && open && unverified);
    // Every feature of cameras 0 and 1 already belongs to one point.
    SfmPoint point{};
    // Camera 2 keeps null points, so the features of pair (0, 2) still differ in their point while
    // those of pair (0, 1) do not.
    for (std::uint32_t c = 0; c < 2; ++c)
        for (SfmFeature& f : features[c])
            f.point = &point;
    for (SfmCameraPair* pair : {shared, open, unverified})
        pair->flags |= kPairRefilter;
    open->flags |= kPairVerified;

    SfmCameraPair* const refiltered[] = {unverified, open};
    ASSERT_EQ(S_OK, linkRefilteredPairs(*engine, 2, refiltered));
    EXPECT_NE(0u, unverified->flags & kPairRefilter) << "an unverified pair is left for later";
    EXPECT_EQ(0u, unverified->keptCount);
    EXPECT_EQ(0u, open->flags & kPairRefilter);
    // An ASSERT, because the first correspondence is read by index below.
    ASSERT_GT(open->keptCount, 60u);
    std::uint64_t made = 0;
    for (std::uint32_t t = 0; t < engine->threadCount; ++t)
        made += engine->threadStates[t].correspondences.handedOut();
    EXPECT_EQ(open->keptCount, made);
    const FeatureCorrespondence& c = engine->threadStates[0].correspondences[0];
    EXPECT_EQ(kCorrespondenceFromMatching, c.flags);
    EXPECT_EQ(0u, c.a->cameraIndex);
    EXPECT_EQ(2u, c.b->cameraIndex);
    // Emptied so that the final check counts only what linkMatchedPairs adds.
    for (std::uint32_t t = 0; t < engine->threadCount; ++t)
        engine->threadStates[t].correspondences.free();

    SfmCameraPair* const matched[] = {shared};
    // The matches are still filtered and counted in keptCount; only the correspondences are left
    // out.
    ASSERT_EQ(S_OK, linkMatchedPairs(*engine, 1, matched));
    EXPECT_EQ(0u, shared->flags & kPairRefilter);
    EXPECT_GT(shared->keptCount, 60u);
    EXPECT_EQ(0u, engine->threadStates[0].correspondences.handedOut()) << "both features share the point";
}

TEST_F(PassFixture, EmptyRefilterListLinksNothing)
{
    make(2, 10);
    // An unchanged stamp shows that the call returned without starting any stamped work.
    const std::uint32_t stamp = engine->firstStamp;
    EXPECT_EQ(S_OK, linkComponentPairMatches(*engine, false));
    EXPECT_EQ(stamp, engine->firstStamp);
}

TEST_F(PassFixture, BalancedOrderCutsToTheBudgetAndKeepsTheCameraConsistent)
{
    make(1, 3000);
    engine->settings.preselectorFeatures = 1000;
    FeatureOrderScratch scratch;
    SfmCamera& camera = engine->inputs.cameras[0];
    ASSERT_EQ(S_OK, orderCameraFeaturesTask(*engine, camera, scratch));
    std::uint64_t n = 0;
    SfmFeature* last = nullptr;
    for (SfmFeature* f = camera.firstFeature; f; f = f->next, ++n)
        last = f;
    // A budget of 1000 leaves 1001 of the 3000 features in the list.
    EXPECT_EQ(1001u, n);
    // The tail has to match the shortened chain, and the cursor its new head, or later steps would
    // append to or start from a feature that was cut.
    EXPECT_EQ(last, camera.lastFeature);
    EXPECT_EQ(camera.firstFeature, camera.nextQuery);
}

} // namespace
} // namespace vm
