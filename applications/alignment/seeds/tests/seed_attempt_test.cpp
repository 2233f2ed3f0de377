/*
 * Checks seed attempts, the choice of focal lengths and the pair bookkeeping of a cycle against
 * synthetic scenes whose true answer is known. The attempt fixture builds two cameras with matched
 * features and resets their poses, so that a test can compare the recovered geometry with the
 * truth or show that nothing changed. The bookkeeping fixture extends it with single-camera
 * components and pairs made by the engine's pair graph, and follows reference counts and flags
 * from list to list. The focal tests need no engine and work on a bare pair with two cameras.
 * Tests that check for untouched blocks have to record them after building the pair and before the
 * attempt.
 */
#include "applications/alignment/seeds/seed_attempt.h"
#include "applications/alignment/seeds/seed_pairs.h"

#include "applications/alignment/adjustment/adjustment_problem.h"
#include "applications/alignment/guided/tests/posed_scene.h"
#include "applications/alignment/pairs/pair_geometry.h"
#include "platform/runtime_random.h"

#include <cstring>
#include <deque>
#include <memory>

namespace vm::testing {
namespace {

constexpr double kFocal = 0.8;

// The pair under test lives in the fixture and not in the engine's pair graph, so tests may set
// its counts, flags and ratios freely before an attempt.
struct SeedAttempt : PosedScene {
    void SetUp() override
    {
        PosedScene::SetUp();
        // A fixed seed makes the random draws of the estimators repeat from run to run.
        seedRuntimeRand(11);
        // An attempt picks its context and workspace by thread number, so there is one for each
        // engine thread, although the direct attempts below use thread 0.
        contexts = std::make_unique<PairGeometryContext[]>(engine->threadCount);
        for (std::uint32_t t = 0; t < engine->threadCount; ++t)
            ASSERT_EQ(S_OK, setUpPairGeometryContext(contexts[t], engine->settings, kMaxFeatures));
        // The engine only borrows this array; the fixture owns it.
        engine->pairContexts = contexts.get();
        for (std::uint32_t t = 0; t < engine->threadCount; ++t)
            ASSERT_EQ(S_OK, initBundleAdjustmentWorkspace(engine->threadStates[t].workspace, engine));
    }

    // The array is a member of the derived fixture and is destroyed before the base fixture's
    // members, so the engine must not keep pointing at it.
    void TearDown() override { engine->pairContexts = nullptr; }

    // Two cameras that see `n` points of a volume (or of a plane), their
    // features matched one to one; both blocks start at the origin with
    // the known focal length.
    void makePair(std::uint32_t n, bool planar = false, double baseline = 3.0)
    {
        // With the default baseline the centres lie about 3.06 apart and some 10 units from the
        // points, which gives plenty of parallax.
        const double ca[3] = {-1.5, 0.2, -10.0}, cb[3] = {-1.5 + baseline, -0.1, -9.5};
        addCamera(ca);
        addCamera(cb);
        std::uniform_real_distribution<double> u(-2.0, 2.0);
        for (std::uint32_t i = 0; i < n; ++i) {
            const double w[3] = {u(rng), u(rng) * 0.6, planar ? 0.0 : u(rng)};
            // Both cameras see the point under the same descriptor and in the same order, so
            // feature i of one matches feature i of the other.
            const Descriptor d = randomDescriptor();
            see(0, w, d);
            see(1, w, d);
        }
        for (std::uint32_t c = 0; c < 2; ++c) {
            SfmCamera& camera = engine->inputs.cameras[c];
            // The true pose has to be copied before the block is reset to the origin.
            truth[c] = *camera.workingBlock;
            // With both poses reset, an attempt cannot succeed by leaving the blocks as they are;
            // the relative pose must come from the matches.
            camera.workingBlock->rotation = Matrix3::identity();
            camera.workingBlock->translation = Vector3{0.0, 0.0, 0.0};
            *camera.savedBlock = *camera.workingBlock;
            camera.calibration = camera.workingBlock->intrinsics;
            camera.calibrationFlags = 0x33;
            camera.intrinsicsGroup = -1;
            // No queries are left for either camera, so these pairs would be pended and not made
            // to wait if they were requeued.
            camera.queryPosition = camera.featureCount;
        }
        pair.cameras[0] = &engine->inputs.cameras[0];
        pair.cameras[1] = &engine->inputs.cameras[1];
        pair.origin = &pair;
        pair.expectedFraction = 0.95f;
        pair.keptFraction = 0.95f;
        pair.weight = 1.0f;
        pair.inlierRatio = kNeverEstimatedRatio;
        pair.requiredInliers = engine->settings.requiredInliers;
        // Each correspondence is entered in both directions, since the forward and the reverse
        // list are separate and have their own counts.
        for (std::uint32_t i = 0; i < n; ++i) {
            add(0, i, i);
            add(1, i, i);
        }
        pair.inlierCount = n;
    }

    // The list number also picks the count to raise: 0 forward, 1 reverse, 2 control matches.
    FeatureMatch* add(int l, std::uint32_t first, std::uint32_t second)
    {
        // A deque does not move its elements when it grows at the end, so the links between
        // earlier nodes stay valid.
        FeatureMatch& node = nodes.emplace_back(FeatureMatch{nullptr, first, second, 0, 10});
        // Walking the links instead of the nodes lets an empty list and a filled one be extended
        // by the same assignment, and it keeps the order of insertion.
        FeatureMatch** link = &pair.matches[l];
        while (*link)
            link = &(*link)->next;
        *link = &node;
        std::uint32_t* counts[3] = {&pair.forwardCount, &pair.reverseCount, &pair.controlCount};
        ++*counts[l];
        return &node;
    }

    std::int32_t attempt(HRESULT expected = S_OK)
    {
        // No outcome has the value -1, so an attempt that never set its result would show.
        std::int32_t outcome = -1;
        // An EXPECT is needed here because the fatal assertions cannot be used in a function that
        // returns a value.
        EXPECT_EQ(expected, attemptSeedPair(*engine, 0, pair, engine->settings.seedRatio, &outcome));
        return outcome;
    }

    // Compares the bytes in front of the carried member and ignores the rest. The match must be
    // exact, which is right for blocks that were copied and not computed again.
    static bool sameParameters(const AdjustedCamera& x, const AdjustedCamera& y)
    {
        return std::memcmp(&x, &y, offsetof(AdjustedCamera, carried)) == 0;
    }

    // Every block as it was before the attempt.
    void expectUntouched()
    {
        // The saved block shows that nothing was stored, the working block that the attempt put
        // the old parameters back.
        for (std::uint32_t c = 0; c < 2; ++c) {
            const SfmCamera& camera = engine->inputs.cameras[c];
            EXPECT_TRUE(sameParameters(*camera.savedBlock, start[c])) << c;
            EXPECT_TRUE(sameParameters(*camera.workingBlock, start[c])) << c;
        }
    }

    // Recording the saved blocks is enough, because building the pair made the working blocks
    // equal to them.
    void remember()
    {
        for (std::uint32_t c = 0; c < 2; ++c)
            start[c] = *engine->inputs.cameras[c].savedBlock;
    }

    std::unique_ptr<PairGeometryContext[]> contexts;
    SfmCameraPair pair{};
    // Owns the matches that the pair's lists link together, so it must not be cleared while a pair
    // still uses them.
    std::deque<FeatureMatch> nodes;
    // The true poses, taken before the reset, as opposed to the blocks an attempt starts from.
    AdjustedCamera truth[2]{};
    AdjustedCamera start[2]{};
};

TEST_F(SeedAttempt, AGoodPairIsAcceptedAndSaved)
{
    makePair(150);
    remember();
    ASSERT_EQ(kSeedAccepted, attempt());
    for (std::uint32_t c = 0; c < 2; ++c)
        EXPECT_TRUE(sameParameters(*engine->inputs.cameras[c].savedBlock, *engine->inputs.cameras[c].workingBlock)) << c;
    // The second camera's rotation relative to the first one.
    const Matrix3 want = productWithTransposed(truth[1].rotation, truth[0].rotation);
    const Matrix3& got = engine->inputs.cameras[1].savedBlock->rotation;
    // The truth is the second rotation times the transposed first one, as the first camera is the
    // origin of the new component. Each of the nine entries may be off by a thousandth.
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(want.m[k], got.m[k], 1e-3) << k;
    // Exact equality: the first camera's rotation must come out of the refinement without the
    // slightest change.
    EXPECT_EQ(Matrix3::identity().m[0], engine->inputs.cameras[0].savedBlock->rotation.m[0]);
    // The links of the new component: the inliers, first camera first.
    const CorrespondenceList& links = engine->threadStates[0].correspondences;
    // More than 140 of the 150 matches must survive, which leaves room for a few that the
    // estimators drop.
    EXPECT_GT(links.handedOut(), 140u);
    for (std::uint64_t i = 0; i < links.handedOut(); ++i) {
        // The plain inlier flag alone: none of the links comes from a control match or carries the
        // 0x200000 bit.
        EXPECT_EQ(kSeedLinkFlags, links[i].flags);
        EXPECT_EQ(&engine->inputs.cameras[0], links[i].a->camera);
        EXPECT_EQ(links[i].a->index, links[i].b->index);
    }
}

TEST_F(SeedAttempt, AWeakPairIsRequeuedWithoutAnEstimate)
{
    makePair(60);
    // One inlier short of the controlBonus setting, although the match lists themselves hold 60
    // entries.
    pair.inlierCount = static_cast<std::uint32_t>(engine->settings.controlBonus) - 1;
    remember();
    EXPECT_EQ(kSeedRequeue, attempt());
    // Neither flag may be set, which shows that the attempt ended before the geometry estimate and
    // the seed test.
    EXPECT_EQ(0u, pair.flags & (kPairGeometryDone | kPairSeedRatioValid));
    expectUntouched();
}

// A pair whose geometry estimator stopped early carries ratio 1.0: pended
// without an estimate. A ratio exactly at the limit is no seed either.
TEST_F(SeedAttempt, SeedTestRatiosAtOrAboveTheLimitAreNoSeeds)
{
    makePair(80);
    remember();
    const float limit = engine->settings.seedRatio;
    const struct {
        float ratio;
        std::int32_t outcome;
    } cases[] = {{1.0f, kSeedPend}, {limit, kSeedRequeueOrPend}, {engine->settings.seedRatioCap, kSeedPend}};
    for (const auto& c : cases) {
        // With the flag set, the ratio written by hand is the one that gets judged, so the limits
        // can be tested without a scene that hits them exactly.
        pair.flags |= kPairSeedRatioValid;
        pair.seedRatio = c.ratio;
        // The limit itself gives 10, while the cap and 1.0 give 8. The same pair serves for the
        // three cases because a refused attempt leaves the blocks alone.
        EXPECT_EQ(c.outcome, attempt()) << c.ratio;
        expectUntouched();
    }
}

// The seed test: one plane explains a planar scene, not a volume.
TEST_F(SeedAttempt, TheSeedTestRatioOfAPlaneAndOfAVolume)
{
    for (const bool planar : {true, false}) {
        SCOPED_TRACE(planar ? "plane" : "volume");
        // The second pass needs an empty scene: cameras, component list, matches and pair start
        // over, or the volume would be added to the planar scene.
        cameraCount = 0;
        component->firstCamera = nullptr;
        nodes.clear();
        pair = SfmCameraPair{};
        makePair(120, planar);
        // Both cameras at their true poses, as the correspondences need no
        // pose; the lenses are what the test reads.
        std::vector<PointCorrespondence> c(120);
        for (std::uint32_t i = 0; i < 120; ++i) {
            const SfmFeature& a = features[0][i];
            const SfmFeature& b = features[1][i];
            // The features are used as homogeneous image points with a third coordinate of 1.
            c[i] = PointCorrespondence{i, a.x, a.y, 1.0f, b.x, b.y, 1.0f};
        }
        float ratio = -1.0f;
        ASSERT_EQ(S_OK, fitSeedTestModel(engine->threadStates[0].seedEstimators, pair, 0, 120, c.data(), &ratio));
        EXPECT_EQ(kPairSeedRatioValid, pair.flags & kPairSeedRatioValid);
        EXPECT_EQ(ratio, pair.seedRatio);
        // The ratio is inliers over count, so the plane must explain more than 108 of its 120
        // points, and in the volume fewer than 60.
        if (planar)
            EXPECT_GT(ratio, 0.9f);
        else
            EXPECT_LT(ratio, 0.5f);
    }
}

// The pose estimate writes the current blocks before the refinement runs;
// a refinement that refuses the pair (too little parallax over a short
// baseline) or fails must leave the saved blocks as they were and put them
// back into the current ones.
TEST_F(SeedAttempt, ARefusedRefinementRestoresTheCurrentBlocks)
{
    // A sideways offset of 0.2 leaves the centres about 0.62 apart instead of 3.06, with the
    // points still some 10 units away.
    makePair(150, false, 0.2);
    remember();
    EXPECT_EQ(kSeedPend, attempt());
    // A ratio below the limit shows that the seed test let the pair through, so the refusal came
    // from a later step.
    EXPECT_LT(pair.seedRatio, engine->settings.seedRatio);
    expectUntouched();
    // A refused pair must leave no links behind, as they would otherwise look like the start of a
    // new component.
    EXPECT_EQ(0u, engine->threadStates[0].correspondences.handedOut());
}

TEST_F(SeedAttempt, AFailedRefinementRestoresTheCurrentBlocks)
{
    makePair(150);
    remember();
    // Without its adjuster the workspace cannot refine, so the attempt gets through the pose
    // estimate and then fails.
    engine->threadStates[0].workspace.adjuster.reset();
    // The helper checks the error code; the outcome is ignored because it has no meaning after a
    // failure.
    attempt(E_UNEXPECTED);
    expectUntouched();
    EXPECT_EQ(0u, engine->threadStates[0].correspondences.handedOut());
}

// The function under test reads nothing but the pair and its two cameras. By default no
// calibration flag is set and neither camera has a group, so the focal lengths of 1.0 count as
// unknown.
struct SeedFocals : ::testing::Test {
    void SetUp() override
    {
        for (std::uint32_t c = 0; c < 2; ++c) {
            cameras[c] = SfmCamera{};
            cameras[c].calibration.focal = 1.0;
            cameras[c].calibration.aspect = 1.0;
            cameras[c].intrinsicsGroup = -1;
            pair.cameras[c] = &cameras[c];
        }
        pair.pose.intrinsicsA.focal = pair.pose.intrinsicsB.focal = 1.0;
    }

    // The epipolar matrix of two cameras with focal lengths fa and fb, the
    // second turned 10 degrees about y and moved sideways.
    void epipolar(double fa, double fb)
    {
        const double a = 10.0 * M_PI / 180.0;
        const Matrix3 r{{std::cos(a), 0.0, std::sin(a), 0.0, 1.0, 0.0, -std::sin(a), 0.0, std::cos(a)}};
        const double t[3] = {-1.0, 0.1, 0.2};
        // The cross-product matrix of the translation: multiplied by a vector v it gives t x v.
        const Matrix3 tx{{0.0, -t[2], t[1], t[2], 0.0, -t[0], -t[1], t[0], 0.0}};
        const Matrix3 e = product(tx, r);
        // These are the inverse calibration matrices: a focal length of 0.8 puts 1.25 on the
        // diagonal.
        const Matrix3 ka{{1.0 / fa, 0.0, 0.0, 0.0, 1.0 / fa, 0.0, 0.0, 0.0, 1.0}};
        const Matrix3 kb{{1.0 / fb, 0.0, 0.0, 0.0, 1.0 / fb, 0.0, 0.0, 0.0, 1.0}};
        // The matrix takes a point of the first camera on the right and one of the second on the
        // left, so swapping the two focal lengths would give a different matrix.
        pair.pose.model = product(transposed(kb), product(e, ka));
    }

    SfmCamera cameras[2];
    SfmCameraPair pair{};
};

TEST_F(SeedFocals, FocalsFromThePairTheCamerasOrTheEpipolarMatrix)
{
    SeedFocalRecord r{};
    // Both estimated by the pair's geometry.
    pair.pose.flagsA = pair.pose.flagsB = 0x33;
    pair.pose.intrinsicsA.focal = 1.3;
    pair.pose.intrinsicsB.focal = 1.4;
    pair.pose.intrinsicsA.k1 = 0.1;
    EXPECT_EQ(kSeedAccepted, estimateSeedFocals(pair, r));
    EXPECT_EQ(1.3, r.first.focal);
    EXPECT_EQ(1.4, r.second.focal);
    // The pair's distortion value is rescaled by the squared focal length: 0.1 at focal 1.3
    // becomes 0.169.
    EXPECT_NEAR(0.1 * 1.3 * 1.3, r.first.k1, 1e-12);

    // Both known to the cameras.
    pair.pose.flagsA = pair.pose.flagsB = 0;
    // The pair's own estimate is withdrawn, or it would be taken before the cameras' values.
    pair.pose.intrinsicsA.focal = pair.pose.intrinsicsB.focal = 1.0;
    cameras[0].calibrationFlags = cameras[1].calibrationFlags = 0x3;
    cameras[0].calibration.focal = 0.9;
    cameras[1].calibration.focal = 1.1;
    cameras[1].calibration.k1 = -0.2;
    EXPECT_EQ(kSeedAccepted, estimateSeedFocals(pair, r));
    EXPECT_EQ(0.9, r.first.focal);
    EXPECT_EQ(1.1, r.second.focal);
    // A camera's own distortion value is taken over as it stands, without the scaling by the focal
    // length used for the pair's estimate.
    EXPECT_EQ(-0.2, r.second.k1);
    EXPECT_EQ(1.0, r.first.aspect);

    // Unknown: two focals from the matrix, then one known.
    cameras[0].calibrationFlags = cameras[1].calibrationFlags = 0;
    epipolar(0.7, 1.2);
    EXPECT_EQ(kSeedAccepted, estimateSeedFocals(pair, r));
    EXPECT_NEAR(0.7, r.first.focal, 1e-6);
    EXPECT_NEAR(1.2, r.second.focal, 1e-6);
    // With one focal length known, that one must come back exactly, and just the other is solved
    // from the matrix.
    cameras[0].calibrationFlags = 0x3;
    cameras[0].calibration.focal = 0.7;
    EXPECT_EQ(kSeedAccepted, estimateSeedFocals(pair, r));
    EXPECT_EQ(0.7, r.first.focal);
    EXPECT_NEAR(1.2, r.second.focal, 1e-6);
}

TEST_F(SeedFocals, OneCalibrationGroupSharesItsFocalWithinLimits)
{
    // A common group means that both cameras share one focal length, so a single unknown is
    // solved.
    cameras[0].intrinsicsGroup = cameras[1].intrinsicsGroup = 3;
    SeedFocalRecord r{};
    epipolar(0.8, 0.8);
    EXPECT_EQ(kSeedAccepted, estimateSeedFocals(pair, r));
    EXPECT_NEAR(0.8, r.first.focal, 1e-6);
    EXPECT_NEAR(0.8, r.second.focal, 1e-6);
    // The matrix is just as consistent as before, but a focal length of 0.29 is too short to be
    // accepted, and the result is 9 instead of a record to use.
    epipolar(0.29, 0.29);
    EXPECT_EQ(kSeedPendFocal, estimateSeedFocals(pair, r));
}


// ---------------------------------------------------------------------------
// Seed pairs of a cycle and the pair bookkeeping.

struct SeedPairs : SeedAttempt {
    // n cameras, each a single-camera component of its own, with features
    // left to query.
    void singles(std::uint32_t n)
    {
        // Fresh slots replace those of the base fixture, so that each camera can get a component
        // of its own.
        ASSERT_EQ(S_OK, engine->componentSlots.createComponentSlots(kMaxCameras));
        component = &engine->componentSlots[0];
        for (std::uint32_t i = 0; i < n; ++i) {
            SfmComponent* k = nullptr;
            ASSERT_EQ(S_OK, engine->componentSlots.takeFreeComponent(&k));
            const double centre[3] = {-3.0 + i, 0.0, -10.0};
            // The base fixture puts a new camera into its current component, so this has to be set
            // before the camera is added.
            component = k;
            SfmCamera& c = addCamera(centre);
            k->state = kSlotSingleCamera;
            k->cameraCountInComponent = 1;
            c.intrinsicsGroup = c.distortionGroup = -1;
            // Ten features and position 0 leave queries open, so a requeued pair waits instead of
            // being pended.
            c.featureCount = 10;
            c.queryPosition = 0;
        }
        // As many components as cameras is the state in which outcome 10 requeues a pair.
        engine->componentCount = static_cast<std::int32_t>(n);
    }

    // A pair of cameras a and b of cycle `cycle` (in the map, linked to
    // both cameras).
    SfmCameraPair* link(std::uint32_t a, std::uint32_t b, std::int32_t cycle = 1)
    {
        SfmCameraPair* p = nullptr;
        EXPECT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[a], &engine->inputs.cameras[b], &p));
        engine->pairGraph.linkPairToCameras(p);
        // The isolation search follows a pair only when its cycle is the one searched for.
        p->cycle = cycle;
        return p;
    }

    void select(SfmCameraPair* p)
    {
        // List entry, reference and queued flag belong together, because releasing the pair later
        // takes back both the reference and the flag.
        SfmCameraPair** slot = nullptr;
        ASSERT_EQ(S_OK, engine->schedule.selectedPairs.takeNextSlot(&slot));
        *slot = p;
        ++p->refCount;
        p->flags |= kPairQueued;
    }

    std::vector<SfmCameraPair*> listed(ChunkedArray<SfmCameraPair*, 4096>& list)
    {
        std::vector<SfmCameraPair*> out;
        for (std::uint64_t i = 0; i < list.handedOut(); ++i)
            out.push_back(list[i]);
        return out;
    }
};

TEST_F(SeedPairs, SeedsStandApartFromEachOtherAndFromComponents)
{
    singles(7);
    // 0-1 and 1-2 share camera 1: only the first becomes a seed. 3-4 is
    // reached through a pair of this cycle from camera 5, which belongs to
    // a component. 5-6 lie in one component; the pair leaves the list.
    SfmCameraPair* p01 = link(0, 1);
    SfmCameraPair* p12 = link(1, 2);
    SfmCameraPair* p34 = link(3, 4);
    link(4, 5);
    // Camera 6 moves into camera 5's component, and its former slot no longer counts as a single
    // camera.
    engine->inputs.cameras[6].component->state = kSlotFree;
    engine->inputs.cameras[6].component = engine->inputs.cameras[5].component;
    engine->inputs.cameras[5].component->state = kSlotComponent;
    SfmCameraPair* p56 = link(5, 6);
    for (SfmCameraPair* p : {p01, p12, p34, p56})
        select(p);
    // Searches cycle 1 with stamp 9. The pairs that stay selected keep their order.
    ASSERT_EQ(S_OK, selectSeedPairs(*engine, 1, 9));
    EXPECT_EQ(std::vector<SfmCameraPair*>{p01}, listed(engine->schedule.seedPairs));
    EXPECT_EQ((std::vector<SfmCameraPair*>{p12, p34}), listed(engine->schedule.selectedPairs));
    EXPECT_EQ(9u, engine->inputs.cameras[0].cycleMark);
    EXPECT_EQ(9u, engine->inputs.cameras[1].cycleMark);
    EXPECT_EQ(1, p56->refCount); // the map's
    EXPECT_EQ(0u, p56->flags & kPairQueued);

    // Pairs of another cycle are not followed.
    engine->schedule.seedPairs.rewind();
    // Stamp 10 makes the old mark 9 on camera 1 meaningless, so the pair 1-2 can now become a
    // seed. The links all belong to cycle 1, so no search leaves its own two cameras.
    ASSERT_EQ(S_OK, selectSeedPairs(*engine, 2, 10));
    EXPECT_EQ((std::vector<SfmCameraPair*>{p12, p34}), listed(engine->schedule.seedPairs));
}

TEST_F(SeedPairs, PendingPairsReturnWhenTheirComponentChanges)
{
    singles(4);
    SfmCameraPair* good = link(0, 2);
    SfmCameraPair* weak = link(1, 3);
    SfmCameraPair* waiting = link(0, 3);
    SfmCameraPair* retired = link(2, 3);
    // The good pair clears both floors with 50 inliers and ratio 0.8. The weak one has no
    // evaluated geometry and must go to the candidate queue.
    engine->schedule.lastInlierFloor = 40;
    engine->schedule.lastRatioFloor = 0.5f;
    good->flags |= kPairGeometryEvaluated;
    good->inlierCount = 50;
    good->inlierRatio = 0.8f;
    weak->inlierCount = 10;
    waiting->flags |= kPairWaiting;
    SfmComponent* k = engine->inputs.cameras[0].component;
    for (SfmCameraPair* p : {good, weak, waiting, retired})
        ASSERT_EQ(S_OK, addPendingPair(*engine, p, k));
    EXPECT_EQ(1, waiting->refCount); // a waiting pair is not pended
    // One reference is the map's and one the list node's.
    EXPECT_EQ(2, good->refCount);
    EXPECT_EQ(kPairPending, good->flags & kPairPending);
    // Set after pending, so the release meets a pair that was retired while it lay on the list.
    retired->flags |= kPairRetired;
    const std::uint64_t queued = engine->pairGraph.pairQueueCount();
    ASSERT_EQ(S_OK, releasePendingPairs(*engine, k));
    EXPECT_EQ(nullptr, k->pendingPairs);
    EXPECT_EQ(std::vector<SfmCameraPair*>{good}, listed(engine->schedule.selectedPairs));
    EXPECT_EQ(kPairQueued, good->flags & (kPairQueued | kPairPending));
    // Exactly one pair joins the queue, and the next check finds the weak one in the new place.
    ASSERT_EQ(queued + 1, engine->pairGraph.pairQueueCount());
    EXPECT_EQ(weak, engine->pairGraph.pairQueueAt(queued));
    EXPECT_EQ(1, retired->refCount);
    // The nodes are reused.
    const std::uint64_t nodesMade = engine->schedule.linkNodePool.handedOut();
    ASSERT_NE(nullptr, engine->schedule.freeLinkNodes);
    ASSERT_EQ(S_OK, addPendingPair(*engine, weak, k));
    // An unchanged pool count shows that the node came from the free list and was not newly made.
    EXPECT_EQ(nodesMade, engine->schedule.linkNodePool.handedOut());
}

TEST_F(SeedPairs, RequeueWaitsForMatchesOrPends)
{
    singles(3);
    SfmCameraPair* p = link(0, 1);
    ASSERT_EQ(S_OK, requeuePair(*engine, p));
    EXPECT_EQ(std::vector<SfmCameraPair*>{p}, listed(engine->schedule.waitingPairs));
    EXPECT_EQ(kPairWaiting | kPairPending, p->flags & (kPairWaiting | kPairPending));
    // The map's reference and the waiting list's; the second call below must add neither a
    // reference nor an entry.
    EXPECT_EQ(2, p->refCount);
    ASSERT_EQ(S_OK, requeuePair(*engine, p)); // already waiting
    EXPECT_EQ(1u, engine->schedule.waitingPairs.handedOut());

    // Camera 2 has nothing left to query: pended in both components.
    SfmCameraPair* q = link(1, 2);
    engine->inputs.cameras[2].queryPosition = engine->inputs.cameras[2].featureCount;
    ASSERT_EQ(S_OK, requeuePair(*engine, q));
    // The map's reference and one for each of the two pending lists.
    EXPECT_EQ(3, q->refCount);
    EXPECT_EQ(q, engine->inputs.cameras[1].component->pendingPairs->pair);
    EXPECT_EQ(q, engine->inputs.cameras[2].component->pendingPairs->pair);
}

TEST_F(SeedPairs, TwoSingleCamerasBecomeOneComponent)
{
    singles(2);
    SfmCameraPair* p = link(0, 1);
    select(p);
    SfmComponent* ka = engine->inputs.cameras[0].component;
    SfmComponent* kb = engine->inputs.cameras[1].component;
    ka->givenFlags = 0x300;
    kb->givenFlags = 0x100;
    ASSERT_EQ(S_OK, createTwoCameraComponent(*engine, p));
    EXPECT_EQ(kSlotComponent, ka->state);
    EXPECT_EQ(0x100u, ka->givenFlags); // the prior words both cameras carry
    EXPECT_EQ(2, ka->cameraCountInComponent);
    EXPECT_EQ(1, ka->windowCounter);
    EXPECT_EQ(0, ka->intrinsicsGroupCount); // both cameras without groups
    EXPECT_EQ(0, ka->distortionGroupCount);
    // The second camera stands at the head of the list and the first follows it.
    EXPECT_EQ(&engine->inputs.cameras[1], ka->firstCamera);
    EXPECT_EQ(&engine->inputs.cameras[0], engine->inputs.cameras[1].nextInComponent);
    EXPECT_EQ(ka, engine->inputs.cameras[1].component);
    EXPECT_EQ(kSlotFree, kb->state);
    EXPECT_EQ(kb, engine->componentSlots.freeComponents());
    EXPECT_EQ(1, engine->componentCount);
    ASSERT_NE(nullptr, ka->linkPairs);
    EXPECT_EQ(p, ka->linkPairs->pair);
    // The queued bit is part of the mask but not of the expected value, so this also checks that
    // it was cleared.
    EXPECT_EQ(kPairAccepted | kPairLinkedFromComponent, p->flags & (kPairAccepted | kPairLinkedFromComponent | kPairQueued));
    EXPECT_EQ(kCameraInPairGraph, engine->inputs.cameras[0].flags & kCameraInPairGraph);
    // The references are the map's, the one taken when the pair was selected, and the link node's.
    EXPECT_EQ(3, p->refCount);
}

TEST_F(SeedPairs, CalibrationGroupCountsAndSlotsOfTheNewComponent)
{
    const struct {
        std::int32_t a, b, count, slotA, slotB;
    } cases[] = {{-1, -1, 0, -1, -1}, {2, 2, 1, 0, 0}, {-1, 4, 1, -1, 0}, {4, -1, 1, 0, -1}, {3, 4, 2, 0, 1}};
    for (const auto& c : cases) {
        // The camera count starts again so that each case works on cameras 0 and 1 with new
        // components.
        cameraCount = 0;
        singles(2);
        engine->inputs.cameras[0].intrinsicsGroup = engine->inputs.cameras[0].distortionGroup = c.a;
        engine->inputs.cameras[1].intrinsicsGroup = engine->inputs.cameras[1].distortionGroup = c.b;
        SfmCameraPair pair{};
        pair.cameras[0] = &engine->inputs.cameras[0];
        pair.cameras[1] = &engine->inputs.cameras[1];
        pair.refCount = 1;
        ASSERT_EQ(S_OK, createTwoCameraComponent(*engine, &pair));
        // The same values serve for the intrinsics and the distortion groups, as both were set
        // alike and are numbered in the same way.
        EXPECT_EQ(c.count, engine->inputs.cameras[0].component->intrinsicsGroupCount) << c.a << " " << c.b;
        EXPECT_EQ(c.count, engine->inputs.cameras[0].component->distortionGroupCount) << c.a << " " << c.b;
        EXPECT_EQ(c.slotA, engine->inputs.cameras[0].focalGroupSlot) << c.a << " " << c.b;
        EXPECT_EQ(c.slotB, engine->inputs.cameras[1].focalGroupSlot) << c.a << " " << c.b;
        EXPECT_EQ(c.slotA, engine->inputs.cameras[0].distortionGroupSlot) << c.a << " " << c.b;
        EXPECT_EQ(c.slotB, engine->inputs.cameras[1].distortionGroupSlot) << c.a << " " << c.b;
    }
}

TEST_F(SeedPairs, AFailedSeedIsRequeuedAndAKilledOneIsNeverMadeAgain)
{
    singles(3);
    SfmCameraPair* weak = link(0, 1);
    select(weak);
    // Three inliers are too few for an attempt, so the pair is requeued, and it waits because both
    // cameras still have features to query.
    weak->inlierCount = 3;
    ASSERT_EQ(S_OK, tryInitialPair(*engine, 0, weak, engine->settings.seedRatio));
    EXPECT_EQ(std::vector<SfmCameraPair*>{weak}, listed(engine->schedule.waitingPairs));
    EXPECT_EQ(2, weak->refCount); // the map's and the waiting list's
    EXPECT_EQ(0u, weak->flags & kPairQueued);

    SfmCameraPair* doomed = link(1, 2);
    // Stands for another holder of the pair, so that it can still be inspected after the kill.
    ++doomed->refCount;
    killSeedPair(engine->pairGraph, doomed);
    // The marker stays in the map in place of the pair, which is how a later lookup learns that
    // the two cameras were ruled out.
    EXPECT_EQ(&engine->pairGraph.deadPairMarker, engine->pairGraph.findPair(1, 2));
    EXPECT_EQ(2, doomed->refCount);
    EXPECT_EQ(kPairRetired, doomed->flags & kPairRetired);
}

TEST_F(SeedPairs, ACycleStartsAComponentFromItsSeed)
{
    ASSERT_EQ(S_OK, engine->componentSlots.createComponentSlots(kMaxCameras));
    // The cameras are first built in the last slot and then each moved to a component of its own,
    // since building the pair knows nothing of components.
    component = &engine->componentSlots[kMaxCameras - 1];
    makePair(150);
    for (std::uint32_t c = 0; c < 2; ++c) {
        SfmComponent* k = nullptr;
        ASSERT_EQ(S_OK, engine->componentSlots.takeFreeComponent(&k));
        SfmCamera& camera = engine->inputs.cameras[c];
        camera.component = k;
        camera.nextInComponent = nullptr;
        k->firstCamera = &camera;
        k->state = kSlotSingleCamera;
        k->cameraCountInComponent = 1;
    }
    engine->componentCount = 2;
    SfmCameraPair* p = nullptr;
    ASSERT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[0], &engine->inputs.cameras[1], &p));
    engine->pairGraph.linkPairToCameras(p);
    // The lists are lent to the pair made by the graph, while the nodes stay in the fixture's
    // deque.
    std::swap(p->matches, pair.matches);
    p->forwardCount = pair.forwardCount;
    p->reverseCount = pair.reverseCount;
    p->inlierCount = pair.inlierCount;
    p->inlierRatio = kNeverEstimatedRatio;
    p->requiredInliers = pair.requiredInliers;
    p->expectedFraction = p->keptFraction = 0.95f;
    p->weight = 1.0f;
    p->origin = p;
    // The pair belongs to the cycle that is searched, but it leads just to its own two cameras and
    // so does not stop itself from becoming a seed.
    p->cycle = 1;
    select(p);
    ASSERT_EQ(S_OK, runSeedPairs(*engine, 1, 5, engine->settings.seedRatio));
    EXPECT_EQ(1, engine->componentCount);
    SfmComponent* k = engine->inputs.cameras[0].component;
    EXPECT_EQ(k, engine->inputs.cameras[1].component);
    EXPECT_EQ(kSlotComponent, k->state);
    std::uint32_t points = 0;
    // The points form a ring closed by the sentinel; the null test covers a ring that was never
    // linked.
    for (SfmPoint* q = k->pointSentinel.next; q && q != &k->pointSentinel; q = q->next)
        ++points;
    EXPECT_GT(points, 140u);
    // The lists go back before the engine is torn down, so its pair no longer refers to nodes it
    // does not own.
    std::swap(p->matches, pair.matches);
}

} // namespace
} // namespace vm::testing
