/*
 * Checks guided epipolar matching on small synthetic scenes whose right answers are known in
 * advance. The fixture connects a GuidedMatchState to the engine's settings; slab fills two images
 * with the same points in opposite order, and match runs one pair and returns the matched indexes.
 * Some tests go below that level, to the epipolar frame, the intervals of single features and the
 * event sort. Others go above it, to linking into tracks, cancelling, failing allocations and
 * batch sizes. Tests with a scene add their cameras before the features seen by them.
 */
#include "applications/alignment/engine/testing/recording_progress.h"
#include "applications/alignment/guided/guided_matching.h"
#include "applications/alignment/guided/tests/posed_scene.h"

#include <algorithm>
#include <bit>
#include <map>

namespace vm::testing {
namespace {

struct GuidedMatching : PosedScene {
    void SetUp() override
    {
        // The base has to run first, because the next statement takes the address of the engine's
        // settings.
        PosedScene::SetUp();
        state.settings = &engine->settings;
    }

    // `n` points on a slab around the origin seen by cameras a and b; the
    // features of b are stored in reverse order. Returns the world points.
    std::vector<std::array<double, 3>> slab(std::uint32_t a, std::uint32_t b, std::uint32_t n)
    {
        std::uniform_real_distribution<double> u(-2.0, 2.0);
        std::vector<std::array<double, 3>> world(n);
        std::vector<Descriptor> d(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            // The slab measures 4 x 2.4 x 2 around the origin. The tests put their cameras near z
            // = -10, so all points lie in front of them.
            world[i] = {u(rng), u(rng) * 0.6, u(rng) * 0.5};
            d[i] = randomDescriptor();
            see(a, world[i].data(), d[i]);
        }
        // Counting down gives point i the index n - 1 - i in b. A matcher that merely paired equal
        // indexes would therefore fail. The test before the decrement lets the unsigned counter
        // stop at zero.
        for (std::uint32_t i = n; i-- > 0;)
            see(b, world[i].data(), d[i]);
        return world;
    }

    // Matches of a against b as (feature of a, feature of b) indexes.
    std::map<std::uint32_t, std::uint32_t> match(std::uint32_t a, std::uint32_t b)
    {
        CorrespondenceList list;
        EXPECT_EQ(S_OK, guidedEpipolarMatch(state, engine->inputs.cameras[a], engine->inputs.cameras[b], list));
        // Keyed by the feature of a, so two matches of one feature would collapse into one entry.
        std::map<std::uint32_t, std::uint32_t> out;
        for (std::uint64_t i = 0; i < list.handedOut(); ++i) {
            EXPECT_EQ(kCorrespondenceGuided, list[i].flags);
            EXPECT_EQ(&engine->inputs.cameras[a], list[i].a->camera);
            EXPECT_EQ(&engine->inputs.cameras[b], list[i].b->camera);
            // The reported distance has to be the one between the two descriptors, not a scaled or
            // stale value.
            EXPECT_EQ(descriptorDistance(list[i].a->descriptor, list[i].b->descriptor), list[i].distance);
            out[list[i].a->index] = list[i].b->index;
        }
        return out;
    }

    GuidedMatchState state;
};

TEST_F(GuidedMatching, MatchesEveryPointOfAPosedPairAndOnlyTrueOnes)
{
    const double ca[3] = {-1.5, 0.2, -10.0}, cb[3] = {1.5, -0.1, -9.5};
    addCamera(ca);
    addCamera(cb);
    const std::uint32_t n = 600;
    slab(0, 1, n);
    const auto found = match(0, 1);
    // With 600 points at least 571 pairs are needed. A few may be missed, but the loop below
    // tolerates no wrong pair.
    EXPECT_GT(found.size(), n * 95 / 100);
    for (const auto& [i, j] : found)
        EXPECT_EQ(n - 1 - i, j);

    // The other order gives the same pairs.
    const auto back = match(1, 0);
    // Equal sizes, together with the index rule below, make the two directions agree pair by pair.
    EXPECT_EQ(found.size(), back.size());
    for (const auto& [j, i] : back)
        EXPECT_EQ(n - 1 - j, i);
}

TEST_F(GuidedMatching, FeaturesAwayFromTheirEpipolarLineAreNeverCompared)
{
    // Equal y and z of the centres make the baseline horizontal, so a vertical shift moves a
    // feature straight off its line.
    const double ca[3] = {-1.5, 0.0, -10.0}, cb[3] = {1.5, 0.0, -10.0};
    addCamera(ca);
    addCamera(cb);
    // The same descriptor in both images, but the second feature sits 20
    // pixels across its epipolar line (the baseline is horizontal).
    const double w[3] = {0.3, 0.2, 0.1};
    const Descriptor d = randomDescriptor();
    see(0, w, d);
    const ImageObservation o = observe(*engine->inputs.cameras[1].workingBlock, 1, w);
    // 3072 is the number of pixels per image unit here, so the shift is 20 pixels along y only.
    addFeature(1, o.x, o.y + 20.0f / 3072.0f, d);
    EXPECT_TRUE(match(0, 1).empty());
    // Another point of the same ray of the first camera lies on the line.
    const double far[3] = {ca[0] + 1.3 * (w[0] - ca[0]), ca[1] + 1.3 * (w[1] - ca[1]), ca[2] + 1.3 * (w[2] - ca[2])};
    // Going 1.3 times as far along the ray of the first camera takes the point from z = 0.1 to z =
    // 3.13. The first image sees it at the same place, the second one further along the epipolar
    // line.
    const ImageObservation along = observe(*engine->inputs.cameras[1].workingBlock, 1, far);
    // The new feature lies further from the original place than the refused one did, so it is the
    // direction of the shift and not its size that decides.
    ASSERT_GT(std::fabs(along.x - o.x), 20.0f / 3072.0f);
    // Drops the feature off the line, so that only the one on it is left to match.
    engine->inputs.cameras[1].featureCount = 0;
    addFeature(1, along.x, along.y, d);
    EXPECT_EQ(1u, match(0, 1).size());
}

TEST_F(GuidedMatching, FeaturesOfOnePointGiveNoNewCorrespondence)
{
    const double ca[3] = {-1.5, 0.2, -10.0}, cb[3] = {1.5, -0.1, -9.5};
    addCamera(ca);
    addCamera(cb);
    const std::uint32_t n = 50;
    slab(0, 1, n);
    const auto all = match(0, 1);
    // The pair of feature 0 is used below, so the test stops here if it was not found.
    ASSERT_TRUE(all.count(0));
    const double w[3] = {0.0, 0.0, 0.0};
    // Puts both features of one found pair on a common point. There is then nothing left to link
    // between them, and exactly this pair must vanish while the others stay.
    makePoint(w, {&features[0][0], &features[1][all.at(0)]});
    const auto again = match(0, 1);
    EXPECT_EQ(all.size() - 1, again.size());
    EXPECT_FALSE(again.count(0));
}

// Cameras at one position: the frame is the first camera's own axes.
TEST_F(GuidedMatching, FrameOfCoincidentCamerasAndOfABaselineAlongTheAxis)
{
    const double c0[3] = {0.0, 0.0, -10.0}, target[3] = {1.0, 2.0, 0.0};
    addCamera(c0);
    // Same centre but another viewing direction: the baseline is zero while the rotations differ,
    // so the result shows whose axes are used.
    addCamera(c0, target);
    const AdjustedCamera& a = *engine->inputs.cameras[0].workingBlock;
    const Matrix3 same = epipolarFrame(a, *engine->inputs.cameras[1].workingBlock);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(a.rotation.m[k], same.m[k], 1e-12) << k;

    // The second camera straight ahead on the first one's axis.
    const double c2[3] = {0.0, 0.0, -4.0};
    addCamera(c2);
    const Matrix3 axial = epipolarFrame(a, *engine->inputs.cameras[2].workingBlock);
    // The baseline from the first camera to the third, from z = -10 to z = -4.
    const double d[3] = {0.0, 0.0, 6.0};
    for (int r = 0; r < 3; ++r) {
        const double length = std::sqrt(axial(r, 0) * axial(r, 0) + axial(r, 1) * axial(r, 1) +
                                        axial(r, 2) * axial(r, 2));
        EXPECT_NEAR(1.0, length, 1e-12) << r;
    }
    // Row 1 must be perpendicular to the baseline, and row 2 must lie along the z axis with either
    // sign.
    EXPECT_NEAR(0.0, axial(1, 0) * d[0] + axial(1, 1) * d[1] + axial(1, 2) * d[2], 1e-12);
    EXPECT_NEAR(1.0, std::fabs(axial(2, 2)), 1e-12);
}

// The intervals of single features: camera at the origin with the identity
// rotation, focal 1 and a pixel scale of 25, so that the ray of (x, y) is
// (x, y, 1) and the tolerance is 2 / 25 = 0.08.
TEST_F(GuidedMatching, IntervalsOfSingleFeatures)
{
    AdjustedCamera camera{};
    camera.rotation = Matrix3::identity();
    camera.intrinsics.focal = 1.0;
    camera.residualScale = 25.0;
    const Matrix3 frame = Matrix3::identity();
    const Descriptor d = randomDescriptor();
    const auto key = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    // The same product as in the comment above, computed in float so that the expected keys can
    // agree bit for bit.
    const float tau = 2.0f * 1.0f / 25.0f;
    // The smallest and largest direction codes of the four corners.
    const auto range = [&](float x, float y) {
        // The corners of the square of half-width tau around the feature; the interval has to span
        // the directions to all four.
        const float psi[4] = {epipolarDirectionCode(x - tau, y - tau), epipolarDirectionCode(x - tau, y + tau),
                              epipolarDirectionCode(x + tau, y + tau), epipolarDirectionCode(x + tau, y - tau)};
        return std::pair{*std::min_element(psi, psi + 4), *std::max_element(psi, psi + 4)};
    };
    struct Case {
        float x, y;
        std::vector<std::pair<float, std::uint32_t>> events; // key, kind (in sorted order)
    };
    const auto [L0, K0] = range(0.0f, 4.0f);
    const auto [L1, K1] = range(-0.4f, 0.07f);
    const auto [L2, K2] = range(-0.4f, 0.03f);
    // These checks make sure that the chosen coordinates really reach the intended branches. If
    // the direction code changed, the test would stop here instead of quietly testing another
    // case.
    ASSERT_LE(L1, -0.999f);
    ASSERT_GT(L2, -0.999f);
    ASSERT_LT(K2, 2.999f);
    // Keys are direction codes plus 1. The squares of the second and third case cross the negative
    // x axis, with y from -0.01 to 0.15 and from -0.05 to 0.11, and there the interval is cut at
    // the ends 0 and 4. The square of the last case contains the origin itself.
    const Case cases[] = {
        // A plain feature: one interval from L + 1 to K + 1.000001.
        {0.0f, 4.0f, {{L0 + 1.0f, kEventStartFirst}, {K0 + 1.000001f, kEventEnd}}},
        // Wrapping with L <= -0.999: only the part from K + 1 to 4.
        {-0.4f, 0.07f, {{K1 + 1.0f, kEventStartFirst}, {4.0f, kEventEnd}}},
        // Wrapping on both sides: two intervals.
        {-0.4f,
         0.03f,
         {{0.0f, kEventStartFirst}, {L2 + 1.0f, kEventEnd}, {K2 + 1.0f, kEventStartFirst}, {4.0f, kEventEnd}}},
        // Near the epipole the directions are too wide.
        {0.01f, 0.02f, {}},
    };
    for (const Case& c : cases) {
        SfmFeature f{};
        f.x = c.x;
        f.y = c.y;
        f.descriptor = d.data();
        GuidedMatchRecord record{};
        // Four events are enough, as a wrapped feature yields two intervals with a start and an
        // end each.
        EpipolarEvent events[4];
        std::uint64_t used = 0;
        EpipolarEvent* head = buildEpipolarIntervals(state, frame, camera, 1, kEventStartFirst, &f, &record, nullptr,
                                                     events, used);
        // The record is reset in every case, including the last one, which yields no events.
        EXPECT_EQ(-1, record.partner);
        EXPECT_EQ(engine->settings.guidedLimit, record.best);
        EXPECT_EQ(engine->settings.guidedLimit, record.second);
        head = sortEpipolarEvents(head);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
        for (EpipolarEvent* e = head; e; e = e->next)
            got.push_back({e->key, e->kind});
        // Keys are compared as bit patterns, so the expected floats must be met exactly and not
        // just nearly.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
        for (const auto& [k, kind] : c.events)
            want.push_back({key(k), kind});
        EXPECT_EQ(want, got) << c.x << " " << c.y;
    }
}

// Two features whose intervals both wrap overlap twice: the second
// comparison makes their second-best distance equal to the best, and the
// ratio test refuses them. A plain pair at another place is accepted.
TEST_F(GuidedMatching, FeaturesComparedTwiceFailTheRatioTest)
{
    const double c0[3] = {0.0, 0.0, 0.0}, ahead[3] = {0.0, 0.0, 1.0};
    for (int k = 0; k < 2; ++k) {
        SfmCamera& c = addCamera(c0, ahead);
        // Focal length and pixel scale are those of the interval test, so the feature at (-0.4,
        // 0.03) wraps on both sides here too.
        c.workingBlock->intrinsics.focal = 1.0;
        c.workingBlock->residualScale = 25.0;
    }
    const Descriptor twice = randomDescriptor(), once = randomDescriptor();
    addFeature(0, -0.4f, 0.03f, twice);
    addFeature(1, -0.4f, 0.03f, perturbed(twice));
    addFeature(0, 0.0f, 4.0f, once);
    addFeature(1, 0.0f, 4.0f, perturbed(once));
    const auto found = match(0, 1);
    // Only the plain pair, index 1 in both images, may remain.
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(1u, found.begin()->first);
    EXPECT_EQ(1u, found.begin()->second);
}

TEST_F(GuidedMatching, EventSortIsStableAndNumeric)
{
    // 300 events share at most 41 different keys, so ties are certain to occur.
    std::vector<EpipolarEvent> events(300);
    std::mt19937 r(7);
    std::uniform_int_distribution<int> pick(0, 40);
    EpipolarEvent* head = nullptr;
    for (std::uint32_t i = 0; i < events.size(); ++i) {
        const float v = static_cast<float>(pick(r)) * 0.1f;
        // The kind carries the creation number, and each event goes to the front. The list thus
        // starts in descending order of kind, and a stable sort has to keep that order among equal
        // keys.
        events[i] = EpipolarEvent{std::bit_cast<std::uint32_t>(v), i, nullptr, head};
        head = &events[i];
    }
    head = sortEpipolarEvents(head);
    std::uint32_t n = 0;
    for (EpipolarEvent* e = head; e && e->next; e = e->next, ++n) {
        const float a = std::bit_cast<float>(e->key), b = std::bit_cast<float>(e->next->key);
        ASSERT_LE(a, b);
        if (a == b) {
            EXPECT_GT(e->kind, e->next->kind); // the list was in reverse creation order
        }
    }
    // 300 events have 299 links between them; a smaller count would mean that the sort lost some.
    EXPECT_EQ(events.size() - 1, n);
}

TEST_F(GuidedMatching, PosedPairsAreLinkedIntoTracksBatchByBatch)
{
    const double c[3][3] = {{-2.0, 0.1, -10.0}, {0.0, -0.2, -10.5}, {2.0, 0.0, -9.8}};
    for (const auto& centre : c)
        addCamera(centre);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    const std::uint32_t n = 200;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double w[3] = {u(rng), u(rng) * 0.6, u(rng) * 0.5};
        const Descriptor d = randomDescriptor();
        for (std::uint32_t k = 0; k < 3; ++k)
            see(k, w, d);
    }
    SfmCameraPair pairs[2]{};
    // Cameras 0 and 2 are not paired directly, so a track of three can arise only by joining both
    // pairs through camera 1.
    pairs[0].cameras[0] = &engine->inputs.cameras[0];
    pairs[0].cameras[1] = &engine->inputs.cameras[1];
    pairs[1].cameras[0] = &engine->inputs.cameras[1];
    pairs[1].cameras[1] = &engine->inputs.cameras[2];
    SfmCameraPair* list[2] = {&pairs[0], &pairs[1]};
    // The list is counted at the end, so it must not hold entries from before.
    engine->tracks.changedPoints.rewind();
    ASSERT_EQ(S_OK, matchPosedPairs(*engine, list, 2, engine->passStamp.fetch_add(1)));
    std::uint32_t three = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        SfmPoint* p = features[0][i].point;
        // A feature may have stayed unmatched or carry the marker of a rejected point; neither
        // says anything about linking.
        if (!p || p == &engine->tracks.rejectedPointMarker)
            continue;
        EXPECT_EQ(p, features[1][i].point);
        if (p->observationCount == 3) {
            EXPECT_EQ(p, features[2][i].point);
            ++three;
        }
    }
    // More than 180 of the 200 points must be seen by all three cameras.
    EXPECT_GT(three, n * 9 / 10);
    EXPECT_GE(engine->tracks.changedPoints.handedOut(), three);
    // The per-thread lists have to be empty afterwards, or a later pass would link their entries
    // again.
    for (std::uint32_t t = 0; t < engine->threadCount; ++t)
        EXPECT_EQ(0u, engine->threadStates[t].correspondences.handedOut());
}

TEST_F(GuidedMatching, ACancelEndsThePassWithoutLinking)
{
    const double ca[3] = {-1.5, 0.2, -10.0}, cb[3] = {1.5, -0.1, -9.5};
    addCamera(ca);
    addCamera(cb);
    slab(0, 1, 40);
    Holder<RecordingProgress> progress;
    ASSERT_EQ(S_OK, (createObject<RecordingProgress, RecordingProgress>(progress.put())));
    // Set before the pass starts, so a report of progress meets the cancel while no batch has been
    // linked yet.
    progress->cancelled = true;
    engine->progress = Holder<IProgressReportCallback>(progress.get());
    SfmCameraPair pair{};
    pair.cameras[0] = &engine->inputs.cameras[0];
    pair.cameras[1] = &engine->inputs.cameras[1];
    SfmCameraPair* list[1] = {&pair};
    EXPECT_EQ(E_ABORT, matchPosedPairs(*engine, list, 1, engine->passStamp.fetch_add(1)));
    // Without linking no feature may have received a point.
    for (std::uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(nullptr, features[0][i].point);
    engine->progress.reset();
}

TEST_F(GuidedMatching, AScratchThatCannotGrowEndsThePair)
{
    const double ca[3] = {-1.5, 0.2, -10.0}, cb[3] = {1.5, -0.1, -9.5};
    addCamera(ca);
    addCamera(cb);
    slab(0, 1, 20);
    CorrespondenceList list;
    {
        // The failure holds only within this block, so the later call can allocate again.
        vm::testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY,
                  guidedEpipolarMatch(state, engine->inputs.cameras[0], engine->inputs.cameras[1], list));
    }
    EXPECT_EQ(0u, list.handedOut());
    // The same state is used once more: a growth that failed must leave it fit for the next pair.
    EXPECT_EQ(S_OK, guidedEpipolarMatch(state, engine->inputs.cameras[0], engine->inputs.cameras[1], list));
    EXPECT_GT(list.handedOut(), 0u);
}

TEST(GuidedBatches, BatchSizesAreTheSameOnEveryTeam)
{
    // 300 pairs go as 64, 64, 64 and 108; fewer than 128 go at once.
    std::vector<std::uint64_t> sizes;
    for (std::uint64_t left = 300; left > 0;) {
        sizes.push_back(nextBatchSize(left));
        left -= sizes.back();
    }
    EXPECT_EQ((std::vector<std::uint64_t>{64, 64, 64, 108}), sizes);
    // The boundary case: 128 is still split into two batches of 64, while 127 goes in one piece.
    EXPECT_EQ(64u, nextBatchSize(128));
    EXPECT_EQ(127u, nextBatchSize(127));
    EXPECT_EQ(5u, nextBatchSize(5));
    EXPECT_EQ(0u, nextBatchSize(0));
}

} // namespace
} // namespace vm::testing
