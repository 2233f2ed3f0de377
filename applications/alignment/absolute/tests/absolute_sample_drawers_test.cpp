/*
 * Exercises the random sample drawers and the predicates that decide whether a record may join the
 * records already in a sample. Builders supply lists of mutually distinct records, and the tests
 * then make chosen fields equal to provoke a particular rejection. Drawer tests seed the runtime
 * generator first so that their draws repeat from run to run, while predicate tests pass the list
 * and the count of accepted records directly.
 */
#include "applications/alignment/absolute/absolute_sample_drawers.h"

#include "platform/runtime_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vm {
namespace {

// Record i carries its own list position in callerData, which lets a test trace a drawn record
// back to its index. Neighbours lie well apart in both scene and image: record 3 has point x = 3,
// y = 6 and image x = 0.03.
std::vector<PoseCorrespondence> distinctPoseRecords(std::uint32_t n)
{
    std::vector<PoseCorrespondence> r(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        r[i] = PoseCorrespondence{};
        r[i].callerData = i;
        r[i].point[0] = i;
        r[i].point[1] = 2.0 * i;
        r[i].point[3] = 1.0;
        r[i].image[0] = 0.01f * float(i);
        r[i].image[2] = 1.0f;
    }
    return r;
}

// Origin, scene point and camera all vary with i, but the direction is the same for all records.
// Giving two of them one origin therefore makes their whole rays equal, which the similarity and
// scale tests rely on.
std::vector<RayPointCorrespondence> distinctRayRecords(std::uint32_t n)
{
    std::vector<RayPointCorrespondence> r(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        r[i] = RayPointCorrespondence{};
        r[i].callerWord = i;
        r[i].origin = {double(i), 0, 0};
        r[i].direction = {0, 0, 1};
        r[i].point[0] = i;
        r[i].point[2] = 5.0;
        r[i].point[3] = 1.0;
        r[i].camera = i;
    }
    return r;
}

using PoseDrawer = HRESULT (*)(PoseCorrespondence*, std::uint32_t*, const PoseCorrespondence*, std::uint32_t);
using RayDrawer = HRESULT (*)(RayPointCorrespondence*, std::uint32_t*, const RayPointCorrespondence*, std::uint32_t);

// Pairs a drawer with the number of records it fills, so one loop can derive list lengths and
// checked slots for samplers of different sizes.
struct RayDrawerCase {
    const char* name;
    RayDrawer draw;
    std::uint32_t size;
};

const RayDrawerCase kRayDrawers[] = {
    {"rigid", drawRigidRaySample, 4},
    {"similarity", drawSimilarityRaySample, 4},
    {"scale", drawScaleRaySample, 1},
};

// A list shorter than the sample can never complete it: the drawers refuse
// at once instead of drawing for ever.
TEST(AbsoluteSampleDrawers, ShortListsFailAtOnce)
{
    seedRuntimeRand(3);
    const auto pose = distinctPoseRecords(6);
    PoseCorrespondence poseSample[6];
    std::uint32_t indices[6];
    // The list really holds six records and only the length passed in is short, so n = 5 is the
    // longest list that must still be refused.
    for (std::uint32_t n = 0; n < 6; ++n)
        EXPECT_EQ(drawPoseSample(poseSample, indices, pose.data(), n), E_FAIL) << n;
    const auto rays = distinctRayRecords(4);
    RayPointCorrespondence raySample[4];
    for (const RayDrawerCase& c : kRayDrawers)
        for (std::uint32_t n = 0; n < c.size; ++n)
            EXPECT_EQ(c.draw(raySample, indices, rays.data(), n), E_FAIL) << c.name << " " << n;
}

// Draws never repeat an index within a sample, and each sample slot holds
// the record its index names; a list exactly as long as the sample gives a
// permutation of it.
TEST(AbsoluteSampleDrawers, IndicesAreDistinctAndMatchTheRecords)
{
    seedRuntimeRand(11);
    // With n = 6 there is no spare record, so the last slot can be filled only by the one index
    // still unused.
    for (std::uint32_t n : {6u, 7u, 9u, 40u}) {
        const auto pose = distinctPoseRecords(n);
        for (int round = 0; round < 200; ++round) {
            PoseCorrespondence sample[6];
            std::uint32_t indices[6];
            ASSERT_EQ(drawPoseSample(sample, indices, pose.data(), n), S_OK);
            // Sorting a copy puts equal indices side by side for adjacent_find and leaves the
            // original order intact for the slot-by-slot comparison.
            std::vector<std::uint32_t> sorted(indices, indices + 6);
            std::sort(sorted.begin(), sorted.end());
            EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
            for (int i = 0; i < 6; ++i) {
                ASSERT_LT(indices[i], n);
                EXPECT_EQ(sample[i].callerData, indices[i]);
            }
        }
    }
    for (const RayDrawerCase& c : kRayDrawers) {
        for (std::uint32_t n : {c.size, c.size + 1, 30u}) {
            const auto rays = distinctRayRecords(n);
            for (int round = 0; round < 200; ++round) {
                // Four slots fit the largest ray sample; the checks below read just the first
                // c.size of them.
                RayPointCorrespondence sample[4];
                std::uint32_t indices[4];
                ASSERT_EQ(c.draw(sample, indices, rays.data(), n), S_OK) << c.name;
                std::vector<std::uint32_t> sorted(indices, indices + c.size);
                std::sort(sorted.begin(), sorted.end());
                EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << c.name;
                for (std::uint32_t i = 0; i < c.size; ++i)
                    EXPECT_EQ(sample[i].callerWord, indices[i]) << c.name;
            }
        }
    }
}

TEST(AbsoluteSampleDrawers, RepeatedRecordsFailAfterAsManyRejectionsAsRecords)
{
    seedRuntimeRand(5);
    // The list is long enough to pass as a sample source, so the failure has to come from the
    // records coinciding: after one is accepted, every other is its copy.
    std::vector<PoseCorrespondence> same(20, distinctPoseRecords(1)[0]);
    PoseCorrespondence sample[6];
    std::uint32_t indices[6];
    EXPECT_EQ(drawPoseSample(sample, indices, same.data(), 20), E_FAIL);
    // Five distinct records and copies of the first: never six distinct.
    auto five = distinctPoseRecords(5);
    five.resize(12, five[0]);
    EXPECT_EQ(drawPoseSample(sample, indices, five.data(), 12), E_FAIL);

    // These copies share camera and image point as well as scene point, so the one equal-point
    // pair a rigid sample may hold does not rescue them.
    std::vector<RayPointCorrespondence> rays(10, distinctRayRecords(1)[0]);
    RayPointCorrespondence raySample[4];
    EXPECT_EQ(drawRigidRaySample(raySample, indices, rays.data(), 10), E_FAIL);
    EXPECT_EQ(drawSimilarityRaySample(raySample, indices, rays.data(), 10), E_FAIL);
    // A single record always suffices for the scale sampler.
    EXPECT_EQ(drawScaleRaySample(raySample, indices, rays.data(), 10), S_OK);
}

TEST(AbsoluteSampleDrawers, PoseRecordsCoincideByImagePointOrByScenePoint)
{
    const auto r = distinctPoseRecords(2);
    // Each twin starts from r[1] and approaches r[0] in one respect only, so a rejection shows
    // that either coincidence is enough. Unmodified, the two images are 0.01 apart, squared 1e-4,
    // and count as distinct.
    PoseCorrespondence imageTwin = r[1];
    imageTwin.image[0] = r[0].image[0] + 5e-5f; // squared 2.5e-9
    PoseCorrespondence pointTwin = r[1];
    pointTwin.point[0] = r[0].point[0] + 2e-7;
    pointTwin.point[1] = r[0].point[1];
    pointTwin.point[2] = r[0].point[2];
    EXPECT_TRUE(isDistinctPoseCorrespondence(r[1], r.data(), 1));
    EXPECT_FALSE(isDistinctPoseCorrespondence(imageTwin, r.data(), 1));
    EXPECT_FALSE(isDistinctPoseCorrespondence(pointTwin, r.data(), 1));
}

// The rigid sampler tolerates one pair of equal scene points per sample
// (two axis records of one position prior), never a second.
TEST(AbsoluteSampleDrawers, RigidSamplesHoldOnePairOfEqualPoints)
{
    auto r = distinctRayRecords(3);
    for (auto& x : r) {
        x.point[0] = 7.0;
        x.point[1] = 0.0;
    }
    // The flag carries state from call to call: the second record uses up the allowed pair and
    // sets it, and the third is refused because it is already set. The calls must stay in this
    // order.
    bool flag = false;
    EXPECT_TRUE(isDistinctRigidSampleRecord(r[0], r.data(), 0, flag));
    EXPECT_TRUE(isDistinctRigidSampleRecord(r[1], r.data(), 1, flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(isDistinctRigidSampleRecord(r[2], r.data(), 2, flag));
    // Same camera and image point: rejected whatever the flag.
    auto s = distinctRayRecords(2);
    s[1].camera = s[0].camera;
    bool clear = false;
    EXPECT_FALSE(isDistinctRigidSampleRecord(s[1], s.data(), 1, clear));
    // Moving the image point alone makes the record acceptable, so sharing a camera is not a
    // reason for rejection by itself.
    s[1].imagePoint[0] = 0.5f;
    EXPECT_TRUE(isDistinctRigidSampleRecord(s[1], s.data(), 1, clear));
}

TEST(AbsoluteSampleDrawers, SimilaritySamplesHoldAtMostThreeRecordsPerOrigin)
{
    // Scene points stay different here, leaving the shared origin as the only thing to count. The
    // third argument is how many records are already held, so the last call tries to add a fourth.
    auto r = distinctRayRecords(4);
    for (auto& x : r)
        x.origin = {1, 2, 3};
    bool flag = false;
    EXPECT_TRUE(isDistinctSimilaritySampleRecord(r[1], r.data(), 1, flag));
    EXPECT_TRUE(isDistinctSimilaritySampleRecord(r[2], r.data(), 2, flag));
    EXPECT_FALSE(isDistinctSimilaritySampleRecord(r[3], r.data(), 3, flag));
    // A shared origin with a shared point is one observation twice.
    auto s = distinctRayRecords(2);
    s[1].origin = s[0].origin;
    std::copy(s[0].point, s[0].point + 4, s[1].point);
    flag = false;
    EXPECT_FALSE(isDistinctSimilaritySampleRecord(s[1], s.data(), 1, flag));
    // Equal points from different origins: once.
    auto t = distinctRayRecords(3);
    for (auto& x : t)
        std::copy(t[0].point, t[0].point + 4, x.point);
    // Cleared again because this block stands for a new sample; the next call then spends its
    // single equal-point allowance.
    flag = false;
    EXPECT_TRUE(isDistinctSimilaritySampleRecord(t[1], t.data(), 1, flag));
    EXPECT_FALSE(isDistinctSimilaritySampleRecord(t[2], t.data(), 2, flag));
}

TEST(AbsoluteSampleDrawers, ScaleRecordsCoincideByPointOrByWholeRay)
{
    auto r = distinctRayRecords(2);
    EXPECT_TRUE(isDistinctScaleSampleRecord(r[1], r.data(), 1));
    RayPointCorrespondence samePoint = r[1];
    std::copy(r[0].point, r[0].point + 4, samePoint.point);
    EXPECT_FALSE(isDistinctScaleSampleRecord(samePoint, r.data(), 1));
    // The direction already matches, so copying the origin completes an equal ray although the
    // scene points differ. Turning the direction afterwards shows that a shared origin alone is
    // accepted.
    RayPointCorrespondence sameRay = r[1];
    sameRay.origin = r[0].origin;
    EXPECT_FALSE(isDistinctScaleSampleRecord(sameRay, r.data(), 1));
    sameRay.direction = {0, 1, 0};
    EXPECT_TRUE(isDistinctScaleSampleRecord(sameRay, r.data(), 1));
}

} // namespace
} // namespace vm
