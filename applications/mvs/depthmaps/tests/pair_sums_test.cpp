// The scoring of a cell over its pairs: the angle tests taken on cosines
// and the pairs' viewing geometry taken side by side must give what the
// pair-by-pair scoring gives, bit for bit.
#include "applications/mvs/depthmaps/hypothesis_propagation.h"

#include "applications/mvs/depthmaps/tests/depth_test_scene.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace vm {
namespace {

using cuda::Float2;
using cuda::Float4;
using propagation_detail::clampedAcosDeg;
using testing::GpuTest;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The thresholds the settings produce (one degree through the radians of
// the work list, and the tests' values), the tilt limit, and ends where
// every cosine or none passes.
const float kThresholds[] = {kMaxViewingTiltDeg,
                             0.017453292f * kRadiansToDegrees,
                             float(1.0 * 0.017453292519943295) * kRadiansToDegrees,
                             1.0f,
                             2.0f,
                             30.0f,
                             90.0f,
                             179.99f,
                             0.0f,
                             180.0f,
                             -3.0f,
                             200.0f,
                             kInf,
                             -kInf,
                             kNaN};

// The floats from -1 to 1 in order, split among a few threads: every
// one's angle is at most its predecessor's. With this, a bound that is
// right on its two neighbours is right on every float.
TEST(AngleTestCosines, ClampedAcosNeverRisesOverEveryFloatInTheRange)
{
    // Keys of the floats in order: -1 .. -0 as the negative bit patterns
    // downwards, then +0 .. 1.
    const std::uint32_t negatives = std::bit_cast<std::uint32_t>(1.0f) + 1; // -0 .. -1
    const std::uint32_t positives = std::bit_cast<std::uint32_t>(1.0f) + 1; // +0 .. 1
    const std::uint64_t total = std::uint64_t(negatives) + positives;
    const auto floatAt = [&](std::uint64_t i) {
        return i < negatives ? std::bit_cast<float>(0x80000000u | std::uint32_t(negatives - 1 - i))
                             : std::bit_cast<float>(std::uint32_t(i - negatives));
    };
    constexpr int kThreads = 4;
    std::vector<std::uint64_t> rises(kThreads, 0), firstRise(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::uint64_t begin = total * t / kThreads, end = total * (t + 1) / kThreads;
            float previous = clampedAcosDeg(floatAt(begin));
            for (std::uint64_t i = begin + 1; i < end + (t + 1 < kThreads ? 1 : 0); ++i) {
                const float angle = clampedAcosDeg(floatAt(i));
                if (!(angle <= previous) && rises[t]++ == 0)
                    firstRise[t] = i;
                previous = angle;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0u, rises[t]) << "first at " << floatAt(firstRise[t]);
    EXPECT_EQ(0.0f, clampedAcosDeg(1.0f));
    EXPECT_EQ(180.0f, clampedAcosDeg(-1.0f));
}

// Each bound against the angle test itself on a table of cosines: beyond
// the clamp, infinite, not a number, the bound and its 64 neighbours each
// side, and random floats of the range.
TEST(AngleTestCosines, BoundsGiveTheAngleTestsAnswerForEveryThreshold)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const float t : kThresholds) {
        const float below = leastCosineBelowAngle(t);
        const float above = greatestCosineAboveAngle(t);
        std::vector<float> cosines = {kNaN,
                                      -kNaN,
                                      kInf,
                                      -kInf,
                                      2.0f,
                                      -2.0f,
                                      1.0f,
                                      -1.0f,
                                      0.0f,
                                      -0.0f,
                                      std::nextafter(1.0f, 2.0f),
                                      std::nextafter(-1.0f, -2.0f)};
        for (const float bound : {below, above}) {
            float up = bound, down = bound;
            for (int k = 0; k < 64 && std::isfinite(bound); ++k) {
                cosines.push_back(up);
                cosines.push_back(down);
                up = std::nextafter(up, kInf);
                down = std::nextafter(down, -kInf);
            }
        }
        for (int k = 0; k < 20000; ++k)
            cosines.push_back(unit(random));
        for (const float c : cosines) {
            EXPECT_EQ(clampedAcosDeg(c) < t, c >= below) << "cosine " << c << ", threshold " << t;
            EXPECT_EQ(clampedAcosDeg(c) > t, c <= above) << "cosine " << c << ", threshold " << t;
        }
        EXPECT_TRUE(cosineBoundHolds(below, t, true, 4096)) << t;
        EXPECT_TRUE(cosineBoundHolds(above, t, false, 4096)) << t;
    }
    // The tilt limit and an apical threshold inside the range have bounds
    // that are numbers, where the answer turns.
    EXPECT_TRUE(std::isfinite(leastCosineBelowAngle(kMaxViewingTiltDeg)));
    EXPECT_TRUE(std::isfinite(greatestCosineAboveAngle(1.0f)));
    EXPECT_TRUE(std::isnan(leastCosineBelowAngle(kNaN)));
    EXPECT_TRUE(std::isnan(greatestCosineAboveAngle(180.0f)));
    EXPECT_EQ(kInf, greatestCosineAboveAngle(-3.0f));
}

// A bound off by one float fails its check; the cached bounds follow the
// threshold asked for.
TEST(AngleTestCosines, CheckCatchesAShiftedBoundAndTheCacheFollowsTheThreshold)
{
    const float tilt = leastCosineBelowAngle(kMaxViewingTiltDeg);
    EXPECT_FALSE(cosineBoundHolds(std::nextafter(tilt, kInf), kMaxViewingTiltDeg, true, 4));
    EXPECT_FALSE(cosineBoundHolds(std::nextafter(tilt, -kInf), kMaxViewingTiltDeg, true, 4));
    for (const float t : {1.0f, 30.0f, 1.0f, 2.0f}) {
        const AngleTestCosines& bounds = angleTestCosines(t);
        EXPECT_TRUE(bounds.exact);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(greatestCosineAboveAngle(t)),
                  std::bit_cast<std::uint32_t>(bounds.minApicalAtMost));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(tilt), std::bit_cast<std::uint32_t>(bounds.tiltAtLeast));
    }
}

constexpr double kFocal = 60.0;
constexpr int kWidth = 56;
constexpr int kHeight = 40;

// A camera of the scene's intrinsics with centre c, turned by the given
// angles (radians).
MvsCamera poseCamera(std::uint32_t index, Vector3 c, double ax, double ay, double az)
{
    CameraDescription d;
    std::memset(&d, 0, sizeof d);
    d.undistortedMatrix = {{kFocal, 0, 0.5 * kWidth, 0, kFocal, 0.5 * kHeight, 0, 0, 1}};
    eulerToRotation(d.rotation, ax, ay, az);
    const double* r = d.rotation.m;
    d.translation = {-(r[0] * c.x + r[1] * c.y + r[2] * c.z), -(r[3] * c.x + r[4] * c.y + r[5] * c.z),
                     -(r[6] * c.x + r[7] * c.y + r[8] * c.z)};
    d.intrinsics.focal = kFocal;
    d.width = kWidth;
    d.height = kHeight;
    MvsCamera record;
    const ImageSelectionRecord selection{1, 1, 0, 1.0f, 1.0f, 1};
    EXPECT_EQ(S_OK, setupDepthCamera(&record, index, d, selection, 1));
    return record;
}

// The old scoring, pair after pair, every pair's viewing geometry, angles
// and homography of its own (CU_PROP2_computePatchSimilarity01AndWeight).
Float2 pairByPair(const Patch& patch, const DeviceImageInfo& info, SimilarityParamsData params, float* similarities)
{
    SimilarityReferenceSamples reference;
    const PairReferenceView view = pairReferenceView(patch, 0);
    float s = 0.0f;
    float w = kWeightSumStart;
    for (int j = 1; j < info.slotCount; ++j) {
        const Float2 score = CU_PROP2_computePatchSimilarity01AndWeight(patch, cameraPairOfSlot(info, j), params,
                                                                        &reference, view);
        similarities[j - 1] = score.x;
        s += (1.0f - score.x) * score.y;
        w += score.y;
    }
    return {s, w};
}

// Eleven neighbours (a group of eight lanes and a part group): beside the
// reference, nearer and farther along its axis (footprints on either side
// of the reference's), turned, at the reference's centre (no apical
// angle), behind the plane, and far off to the side (steep tilts).
class PairSumsScene : public GpuTest {
protected:
    void SetUp() override
    {
        useDevices({{"Device", 7, 5, 1ull << 30}});
        scene = testing::makeDepthTestScene(kWidth, kHeight, kFocal,
                                            {1.0, -1.0, 2.5, 0.5, -0.7, 1.5, 0.8, 0.0, 0.3, -2.0, 12.0});
        scene.neighbours[3] = poseCamera(4, {0.5, 0.2, -3.0}, 0.0, 0.0, 0.0);
        scene.neighbours[4] = poseCamera(5, {-0.7, 0.1, 2.5}, 0.0, 0.0, 0.0);
        scene.neighbours[5] = poseCamera(6, {1.5, -0.4, 0.5}, 0.05, -0.08, 0.02);
        scene.neighbours[6] = poseCamera(7, {0.8, 0.6, -1.0}, -0.03, 0.1, -0.05);
        scene.neighbours[8] = poseCamera(9, {0.3, 0.0, 20.0}, 0.0, 3.14159, 0.0);
        scene.neighbours[10] = poseCamera(11, {12.0, 0.0, 9.0}, 0.0, -1.2, 0.0);
        ASSERT_EQ(S_OK, testing::uploadDepthTestScene(scene, upload));
        info = upload.imageInfo[0];
        ASSERT_EQ(12, info.slotCount);
    }
    void TearDown() override
    {
        EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&upload));
        GpuTest::TearDown();
    }

    struct Scores {
        std::vector<Float2> sums;
        std::vector<float> similarities; // slotCount - 1 per patch
    };

    Scores score(const std::vector<Patch>& patches, SimilarityParamsData params, bool old,
                 ScoringInstructions instructions)
    {
        Scores out{std::vector<Float2>(patches.size(), Float2{-5.0f, -5.0f}),
                   std::vector<float>(patches.size() * std::size_t(info.slotCount - 1), -5.0f)};
        cuda::launchKernel(
            cuda::Dim3{1, 1, 1}, cuda::Dim3{1, 1, 1}, 0,
            [](Scores* o, const Patch* p, int count, DeviceImageInfo i, SimilarityParamsData s, bool old,
               ScoringInstructions instructions) {
                for (int k = 0; k < count; ++k) {
                    float* sims = o->similarities.data() + std::size_t(k) * (i.slotCount - 1);
                    o->sums[k] = old ? pairByPair(p[k], i, s, sims)
                                     : scorePatchOverPairs(p[k], i, s, instructions, sims);
                }
            },
            &out, patches.data(), int(patches.size()), info, params, old, instructions);
        EXPECT_EQ(cuda::kSuccess, cuda::deviceSynchronize());
        return out;
    }

    // The patches of hypotheses over the image, and hand-made ones.
    std::vector<Patch> patchTable()
    {
        std::vector<Float4> hypotheses;
        const float depths[] = {10.0f, 9.7f, 10.5f, 6.0f, 14.0f, 3.0f, 40.0f};
        const Float2 angles[] = {{0, 0}, {25, 0}, {0, -40}, {55, 30}, {-65, 10}, {69.9f, 0}, {0, 69.95f}, {-72, 5}};
        for (const float depth : depths)
            for (const Float2 angle : angles)
                hypotheses.push_back({depth, 10000.0f, angle.x, angle.y});
        // Tilts in steps of about 1e-5 degrees across the limit.
        for (int k = -40; k <= 40; ++k)
            hypotheses.push_back({10.0f, 10000.0f, 70.0f + 2.5e-5f * k, 0.0f});
        hypotheses.push_back({kNaN, 10000.0f, 0.0f, 0.0f});
        hypotheses.push_back({10.0f, 10000.0f, kNaN, 0.0f});
        const int positions[][2] = {{28, 20}, {3, 5}, {52, 37}, {0, 20}, {55, 39}, {40, 2}};
        std::vector<Patch> patches;
        std::vector<Float4> hs;
        std::vector<Float2> centres;
        for (const auto& position : positions)
            for (const Float4& h : hypotheses) {
                hs.push_back(h);
                centres.push_back(cellPixelCentre(position[0], position[1], 0, 0, 1, 1));
            }
        patches.resize(hs.size());
        cuda::launchKernel(
            cuda::Dim3{1, 1, 1}, cuda::Dim3{1, 1, 1}, 0,
            [](Patch* o, const Float4* h, const Float2* c, int count) {
                for (int k = 0; k < count; ++k)
                    o[k] = hypothesisPatch(0, h[k], c[k]);
            },
            patches.data(), hs.data(), centres.data(), int(hs.size()));
        EXPECT_EQ(cuda::kSuccess, cuda::deviceSynchronize());
        Patch flat = patches[0];
        flat.n = {0.0f, 0.0f, 0.0f}; // no normal
        patches.push_back(flat);
        Patch atCentre = patches[0];
        atCentre.p = {0.0f, 0.0f, 0.0f}; // at slot 0's centre: no direction to it
        patches.push_back(atCentre);
        Patch infinite = patches[0];
        infinite.p.z = kInf;
        patches.push_back(infinite);
        return patches;
    }

    void expectSame(const std::vector<Patch>& patches, SimilarityParamsData params, const char* what)
    {
        const Scores old = score(patches, params, true, ScoringInstructions::Baseline);
        for (const ScoringInstructions instructions : {ScoringInstructions::Baseline, ScoringInstructions::Avx2}) {
            if (!scoringInstructionsAvailable(instructions))
                continue;
            const Scores lanes = score(patches, params, false, instructions);
            for (std::size_t k = 0; k < patches.size(); ++k)
                ASSERT_EQ(std::bit_cast<std::uint64_t>(old.sums[k]), std::bit_cast<std::uint64_t>(lanes.sums[k]))
                    << what << ", patch " << k << ", instructions " << int(instructions) << ": " << old.sums[k].x << " "
                    << old.sums[k].y << " against " << lanes.sums[k].x << " " << lanes.sums[k].y;
            for (std::size_t e = 0; e < old.similarities.size(); ++e)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(old.similarities[e]),
                          std::bit_cast<std::uint32_t>(lanes.similarities[e]))
                    << what << ", patch " << e / (info.slotCount - 1) << ", slot " << e % (info.slotCount - 1) + 1;
        }
    }

    testing::DepthTestScene scene;
    GpuUploadContext upload;
    DeviceImageInfo info{};
};

TEST_F(PairSumsScene, LanesEqualThePairByPairScoringBitForBit)
{
    const std::vector<Patch> patches = patchTable();
    SimilarityParamsData params{};
    params.minApicalAngleDeg = 1.0f;
    for (const std::uint8_t fullScale : {std::uint8_t(0), std::uint8_t(1)}) {
        params.fullScale = fullScale;
        expectSame(patches, params, "one degree");
    }
    // The table must hold pairs of every kind: compared, rejected, and
    // compared with the target as reference.
    const Scores old = score(patches, params, true, ScoringInstructions::Baseline);
    int compared = 0, rejected = 0;
    for (const float s : old.similarities) {
        compared += s < 1.0f;
        rejected += s == 1.0f;
    }
    EXPECT_GT(compared, 200);
    EXPECT_GT(rejected, 200);
}

// Apical thresholds at each pair's own apical angle and one float either
// side of it: the pair turns from compared to rejected there in both.
TEST_F(PairSumsScene, ApicalThresholdsAtThePairsOwnAnglesGiveTheSameSums)
{
    const std::vector<Patch> patches = patchTable();
    std::vector<float> apical(std::size_t(info.slotCount - 1));
    cuda::launchKernel(
        cuda::Dim3{1, 1, 1}, cuda::Dim3{1, 1, 1}, 0,
        [](float* o, Patch p, int slots) {
            for (int j = 1; j < slots; ++j)
                o[j - 1] = computeApicalAngleDeg(p, 0, j);
        },
        apical.data(), patches[0], info.slotCount);
    ASSERT_EQ(cuda::kSuccess, cuda::deviceSynchronize());
    const std::vector<Patch> first(patches.begin(), patches.begin() + 8);
    SimilarityParamsData params{};
    params.fullScale = 1;
    for (const float angle : apical)
        for (const float t : {angle, std::nextafter(angle, kInf), std::nextafter(angle, -kInf)}) {
            params.minApicalAngleDeg = t;
            expectSame(first, params, "threshold at an apical angle");
        }
    for (const float t : {0.0f, -1.0f, 180.0f, kNaN, 30.0f}) {
        params.minApicalAngleDeg = t;
        expectSame(patches, params, "threshold");
    }
}

// A patch whose tilt cosine against slot `slot` (0: the reference) is
// `target` to the bit: the normal 70 degrees off the direction to the
// slot, its x walked float by float until the product lands on target.
// false when the walk does not land.
bool tiltedOnto(Patch& patch, int slot, float target)
{
    using namespace patch_detail;
    const Vec3f c = tableVector(cuda::ConstantTable::Centre, slot);
    const Vec3f b = normalized({c.x - patch.p.x, c.y - patch.p.y, c.z - patch.p.z});
    // A unit vector across b, then the normal at 70 degrees from b.
    const double ax = -double(b.z), az = double(b.x), across = std::sqrt(ax * ax + az * az);
    const double cosine = std::cos(70.0 * 0.017453292519943295), sine = std::sin(70.0 * 0.017453292519943295);
    const Vec3f start{float(cosine * b.x + sine * ax / across), float(cosine * b.y),
                      float(cosine * b.z + sine * az / across)};
    for (const float towards : {kInf, -kInf}) {
        Vec3f n = start;
        for (int k = 0; k < 200000; ++k) {
            if (std::bit_cast<std::uint32_t>(dot(n, b)) == std::bit_cast<std::uint32_t>(target)) {
                patch.n = n;
                return true;
            }
            n.x = std::nextafter(n.x, towards);
        }
    }
    return false;
}

// Patches tilted exactly onto the tilt bound and one float short of it,
// against the reference and against each target: the bound itself passes
// (a pair on it compares), the float below does not.
TEST_F(PairSumsScene, TiltsOnTheBoundAndOneFloatShortGiveTheSameSums)
{
    const std::vector<Patch> table = patchTable();
    const float bound = leastCosineBelowAngle(kMaxViewingTiltDeg);
    std::vector<Patch> patches;
    int found = 0;
    for (const int cell : {0, 1}) {
        const Patch base = table[std::size_t(cell) * 8];
        for (int slot = 0; slot < info.slotCount; ++slot)
            for (const float target : {bound, std::nextafter(bound, -kInf)}) {
                Patch patch = base;
                int landed = 0;
                cuda::launchKernel(
                    cuda::Dim3{1, 1, 1}, cuda::Dim3{1, 1, 1}, 0,
                    [](Patch* p, int s, float t, int* ok) { *ok = tiltedOnto(*p, s, t); }, &patch, slot, target,
                    &landed);
                ASSERT_EQ(cuda::kSuccess, cuda::deviceSynchronize());
                if (landed)
                    patches.push_back(patch);
                found += landed;
            }
    }
    EXPECT_GT(found, 2 * info.slotCount) << "the walk must land on most bounds";
    SimilarityParamsData params{};
    params.minApicalAngleDeg = 1.0f;
    params.fullScale = 1;
    expectSame(patches, params, "tilt on the bound");
}

} // namespace
} // namespace vm
