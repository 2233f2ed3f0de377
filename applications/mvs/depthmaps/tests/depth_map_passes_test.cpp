#include "applications/mvs/depthmaps/depth_map_filtering.h"
#include "applications/mvs/depthmaps/depth_map_merging.h"

#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/tests/neighbour_map_test_support.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using cuda::Float2;
using testing::SlantedPlane;

constexpr int kW = 40, kH = 30;   // reference
constexpr int kNW = 48, kNH = 36; // neighbour, larger both ways
constexpr double kBaseline = 1.0;

// The reference and one neighbour on device 0 with their camera pair, the
// maps staged and uploaded by the pass operations.
class NeighbourMapKernels : public testing::GpuTest {
protected:
    void SetUp() override
    {
        useDevices({{"Device", 7, 5, 1ull << 30}});
        ASSERT_EQ(S_OK, applyTextureDefaults());
        reference = testing::sceneCamera(0, kW, kH, plane.focal, 0.0);
        neighbour = testing::sceneCamera(1, kNW, kNH, plane.focal, kBaseline);
        ASSERT_EQ(S_OK, uploadCameraPairTables(reference, neighbour));
        refMap = plane.map(0.0, kW, kH, 0.2f);
        neighbourMap = plane.map(kBaseline, kNW, kNH, 0.2f);
    }
    void TearDown() override
    {
        EXPECT_EQ(0, liveCount(0));
        testing::GpuTest::TearDown();
    }

    template <class Context>
    void setSizes(Context& c)
    {
        c.refWidth = kW;
        c.refHeight = kH;
        c.maxWidth = kNW;
        c.maxHeight = kNH;
    }

    // Stages and uploads the reference (map 2) and the neighbour (map 0)
    // and binds both.
    void uploadMaps(const DeviceArray* maps, MapStaging& staging)
    {
        testing::stageMap(staging, 0, refMap, kW, kH);
        ASSERT_EQ(S_OK, uploadStagedMap(0, 2, cuda::kDefaultStream, maps, staging));
        testing::stageMap(staging, 1, neighbourMap, kNW, kNH);
        ASSERT_EQ(S_OK, uploadStagedMap(1, 0, cuda::kDefaultStream, maps, staging));
        ASSERT_EQ(cuda::kSuccess, cuda::streamSynchronize(cuda::kDefaultStream));
        ASSERT_EQ(S_OK, bindReferenceMap(maps));
        ASSERT_EQ(S_OK, bindNeighbourMap(0, maps));
    }

    std::vector<AgreementCount> filter(Float2 range)
    {
        FilterPassContext context;
        setSizes(context);
        EXPECT_EQ(S_OK, createFilterPassContext(&context));
        MapStaging staging{{}, kNW, kNH};
        EXPECT_EQ(S_OK, allocPortableStaging(&staging));
        uploadMaps(context.maps, staging);
        (void)launchAgreementCount(range, kNW, kNH, cuda::kDefaultStream, context);
        EXPECT_EQ(S_OK, runAgreementFilter(context));
        std::vector<AgreementCount> counts(std::size_t(kW) * kH);
        EXPECT_EQ(S_OK, readAgreementCounts(context, counts.data()));
        EXPECT_EQ(S_OK, unbindReferenceMap());
        EXPECT_EQ(S_OK, unbindNeighbourMap());
        EXPECT_EQ(S_OK, freeStaging(&staging));
        EXPECT_EQ(S_OK, releaseFilterPassContext(&context));
        return counts;
    }

    std::vector<float> merge(const Float2* range = nullptr)
    {
        MergeAvgContext context;
        setSizes(context);
        EXPECT_EQ(S_OK, createMergeAvgContext(&context));
        MapStaging staging{{}, kNW, kNH};
        EXPECT_EQ(S_OK, allocStaging(&staging));
        uploadMaps(context.maps, staging);
        (void)launchMergeAccumulate(range ? *range : testing::mapRange(neighbourMap), kNW, kNH, cuda::kDefaultStream, context);
        std::vector<float> merged(std::size_t(kW) * kH);
        EXPECT_EQ(S_OK, finishMergeAvg(context, merged.data()));
        EXPECT_EQ(S_OK, unbindReferenceMap());
        EXPECT_EQ(S_OK, unbindNeighbourMap());
        EXPECT_EQ(S_OK, freeStaging(&staging));
        EXPECT_EQ(S_OK, releaseMergeAvgContext(&context));
        return merged;
    }

    Float2& ref(int x, int y) { return refMap[std::size_t(y) * kW + x]; }

    SlantedPlane plane;
    MvsCamera reference;
    MvsCamera neighbour;
    std::vector<Float2> refMap;
    std::vector<Float2> neighbourMap;
};

// The spread 0.2 tolerates a fifth of a footprint; reading the neighbour
// half a texel off on this slope would miss by about half a footprint.
TEST_F(NeighbourMapKernels, FilterKeepsConfirmedDepthsOfASlantedPlane)
{
    const std::vector<AgreementCount> counts = filter(testing::mapRange(neighbourMap));
    int confirmed = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const AgreementCount& c = counts[std::size_t(y) * kW + x];
            EXPECT_EQ(-1.0f, c.y);
            EXPECT_EQ(0.0f, c.z);
            // Where the pixel lands in the neighbour image.
            const double z = plane.depthAt(0.0, kW, x + 0.5);
            const double u = x + 0.5 - 0.5 * kW - plane.focal * kBaseline / z + 0.5 * kNW;
            if (u >= 1.0 && u < kNW - 1.0) {
                EXPECT_EQ(1.0f, c.x) << x << "," << y;
                confirmed += c.x == 1.0f;
            } else if (u < -1.0) {
                EXPECT_EQ(0.0f, c.x) << x << "," << y;
            }
        }
    EXPECT_GT(confirmed, kW * kH / 2);
}

TEST_F(NeighbourMapKernels, FilterRejectsOutliersAndAsksMoreNearJumps)
{
    ref(20, 15).x *= 1.3f;         // an outlier in the middle
    ref(kW - 1, 5).x *= 1.3f;      // one in the last column
    ref(8, kH - 1).x *= 1.3f;      // one in the last row
    ref(30, 8) = {-1.0f, 0.0f};    // no depth
    const std::vector<AgreementCount> counts = filter(testing::mapRange(neighbourMap));
    const auto kept = [&](int x, int y) { return counts[std::size_t(y) * kW + x].x > 0.0f; };
    EXPECT_FALSE(kept(20, 15));
    EXPECT_FALSE(kept(kW - 1, 5));
    EXPECT_FALSE(kept(8, kH - 1));
    EXPECT_FALSE(kept(30, 8)) << "a pixel without depth stays (0, -1, 0)";
    EXPECT_EQ(-1.0f, counts[std::size_t(8) * kW + 30].y);
    // Within three pixels of the outlier the jump asks for three neighbours.
    EXPECT_FALSE(kept(17, 12));
    EXPECT_FALSE(kept(23, 18));
    EXPECT_TRUE(kept(16, 15));
    EXPECT_TRUE(kept(20, 19));
    // The window ends at width - 4 and height - 4: jumps in the last three
    // columns and rows are never seen.
    EXPECT_TRUE(kept(kW - 2, 5));
    EXPECT_TRUE(kept(kW - 4, 6));
    EXPECT_TRUE(kept(8, kH - 2));
    // A pixel without depth next to one counts as a jump too.
    EXPECT_FALSE(kept(28, 8));
}

TEST_F(NeighbourMapKernels, FilterConfirmsNothingOutsideTheNeighbourRange)
{
    const std::vector<AgreementCount> counts = filter(kEmptyDepthRange);
    for (const AgreementCount& c : counts)
        EXPECT_EQ(0.0f, c.x);
}

// On a fronto-parallel plane every depth agrees, so only the bounds decide:
// column x lands at u = x - 1.5 in the neighbour, and u in (-1, 0) is
// truncated to column 0 and still tested.
TEST_F(NeighbourMapKernels, ProjectionsJustLeftOfTheNeighbourAreTruncatedIntoIt)
{
    plane.slope = 0.0;
    refMap = plane.map(0.0, kW, kH, 1.0f);
    neighbourMap = plane.map(kBaseline, kNW, kNH, 1.0f);
    const std::vector<AgreementCount> counts = filter(Float2{1.0f, 100.0f});
    for (int y = 0; y < kH; ++y) {
        EXPECT_EQ(0.0f, counts[std::size_t(y) * kW + 0].x) << "u = -1.5 is outside";
        EXPECT_EQ(1.0f, counts[std::size_t(y) * kW + 1].x) << "u = -0.5 tests column 0";
        EXPECT_EQ(1.0f, counts[std::size_t(y) * kW + 2].x);
    }
}

// A neighbour at angle `degrees` about the plane point in front of the
// reference, looking at it from `distance`.
MvsCamera orbitCamera(double degrees, double distance, const SlantedPlane& plane)
{
    const double a = degrees * 3.14159265358979323846 / 180.0;
    const double sa = std::sin(a), ca = std::cos(a);
    CameraDescription d;
    std::memset(&d, 0, sizeof d);
    d.undistortedMatrix = {{plane.focal, 0, 0.5 * kNW, 0, plane.focal, 0.5 * kNH, 0, 0, 1}};
    d.rotation = {{ca, 0, sa, 0, 1, 0, -sa, 0, ca}};
    const double c[3] = {distance * sa, 0.0, plane.z0 - distance * ca};
    double t[3];
    for (int r = 0; r < 3; ++r)
        t[r] = -(d.rotation(r, 0) * c[0] + d.rotation(r, 1) * c[1] + d.rotation(r, 2) * c[2]);
    d.translation = {t[0], t[1], t[2]};
    d.intrinsics.focal = plane.focal;
    d.width = kNW;
    d.height = kNH;
    MvsCamera record;
    const ImageSelectionRecord selection{1, 1, 0, 1.0f, 1.0f, 1};
    EXPECT_EQ(S_OK, setupDepthCamera(&record, 1, d, selection, 1));
    return record;
}

// The true map of the plane in that camera: the ray of each pixel centre
// meets Z = z0 + slope X at the camera depth lambda.
std::vector<Float2> orbitMap(double degrees, double distance, const SlantedPlane& plane)
{
    const double a = degrees * 3.14159265358979323846 / 180.0;
    const double sa = std::sin(a), ca = std::cos(a);
    const double c[3] = {distance * sa, 0.0, plane.z0 - distance * ca};
    std::vector<Float2> map(std::size_t(kNW) * kNH);
    for (int j = 0; j < kNH; ++j)
        for (int i = 0; i < kNW; ++i) {
            const double cx = (i + 0.5 - 0.5 * kNW) / plane.focal, cy = (j + 0.5 - 0.5 * kNH) / plane.focal;
            // World direction R^T (cx, cy, 1).
            const double dx = ca * cx - sa, dz = sa * cx + ca;
            (void)cy; // the plane does not vary along y
            const double lambda = (plane.z0 + plane.slope * c[0] - c[2]) / (dz - plane.slope * dx);
            map[std::size_t(j) * kNW + i] = {float(lambda), 1.0f};
        }
    return map;
}

TEST_F(NeighbourMapKernels, NeighboursSeeingThePointAtSixtyDegreesOrMoreNeverConfirm)
{
    struct Case {
        double degrees;
        bool confirms;
    };
    refMap = plane.map(0.0, kW, kH, 1.0f);
    for (const Case c : {Case{45.0, true}, Case{62.0, false}}) {
        neighbour = orbitCamera(c.degrees, 12.0, plane);
        ASSERT_EQ(S_OK, uploadCameraPairTables(reference, neighbour));
        neighbourMap = orbitMap(c.degrees, 12.0, plane);
        const std::vector<AgreementCount> counts = filter(Float2{1.0f, 100.0f});
        int confirmed = 0;
        for (int y = 10; y < 20; ++y)
            for (int x = 15; x < 25; ++x)
                confirmed += counts[std::size_t(y) * kW + x].x > 0.0f;
        if (c.confirms)
            EXPECT_GT(confirmed, 90) << c.degrees;
        else
            EXPECT_EQ(0, confirmed) << c.degrees;
    }
}

// With true depths on both sides the merge keeps the surface: the
// neighbour's point lies on it, so it adds no offset along the ray.
TEST_F(NeighbourMapKernels, MergeOfTrueDepthsStaysOnASlantedPlane)
{
    ref(5, 5) = {-1.0f, 0.0f};
    const std::vector<float> merged = merge();
    EXPECT_EQ(-1.0f, merged[std::size_t(5) * kW + 5]);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (x == 5 && y == 5)
                continue;
            const float truth = float(plane.depthAt(0.0, kW, x + 0.5));
            EXPECT_NEAR(truth, merged[std::size_t(y) * kW + x], 2e-3f) << x << "," << y;
        }
}

TEST_F(NeighbourMapKernels, MergeTakesNeighboursWithinSevenFootprints)
{
    // A fronto-parallel plane; the reference depths d' lifted so that
    // d' - d is k footprints of d'; the neighbour keeps the truth.
    plane.slope = 0.0;
    neighbourMap = plane.map(kBaseline, kNW, kNH, 0.0f);
    const Float2 range{1.0f, 100.0f};
    struct Case {
        float footprints;
        bool contributes;
    };
    for (const Case c : {Case{7.5f, true}, Case{8.5f, false}}) {
        refMap = plane.map(0.0, kW, kH, 0.0f);
        for (Float2& t : refMap)
            t.x = float(t.x / (1.0 - c.footprints / plane.focal));
        const std::vector<float> merged = merge(&range);
        const int x = 20, y = 15;
        const float own = ref(x, y).x;
        if (c.contributes)
            EXPECT_LT(merged[std::size_t(y) * kW + x], own - 0.5f * own / float(plane.focal)) << c.footprints;
        else
            EXPECT_EQ(own, merged[std::size_t(y) * kW + x]) << c.footprints;
    }
}

TEST_F(NeighbourMapKernels, MergeIgnoresNeighboursWithoutDepth)
{
    for (Float2& t : neighbourMap)
        t = {-1.0f, 0.0f};
    neighbourMap[0] = {float(plane.z0), 0.0f}; // a range that holds the reference depths
    neighbourMap[1] = {float(plane.z0 * 2), 0.0f};
    ref(20, 15).x += 0.05f;
    const std::vector<float> merged = merge();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            EXPECT_FLOAT_EQ(ref(x, y).x, merged[std::size_t(y) * kW + x]) << x << "," << y;
}

TEST(DepthMergeWeight, FallsQuadraticallyWithTheSpread)
{
    EXPECT_EQ(1.0f, depthMergeWeight(10.0f, 0.0f, 0.1f));
    EXPECT_FLOAT_EQ(0.25f, depthMergeWeight(10.0f, 1.0f, 0.1f));
    EXPECT_FLOAT_EQ(1.0f / 9.0f, depthMergeWeight(10.0f, 2.0f, 0.1f));
}

TEST_F(NeighbourMapKernels, StagingFailuresFreeEveryBuffer)
{
    MapStaging staging{{}, 8, 8};
    cuda::testing::nextHostAllocationGivesNull();
    EXPECT_EQ(kGpuHostAllocationFailed, allocPortableStaging(&staging));
    for (auto* b : staging.buffers)
        EXPECT_EQ(nullptr, b);
    cuda::testing::failNext(cuda::testing::FailPoint::Allocation, cuda::kErrorMemoryAllocation);
    EXPECT_EQ(gpuRuntimeResult(cuda::kErrorMemoryAllocation), allocStaging(&staging));
    for (auto* b : staging.buffers)
        EXPECT_EQ(nullptr, b);
}

TEST_F(NeighbourMapKernels, FailedContextCreationLeavesNothing)
{
    FilterPassContext filterContext;
    setSizes(filterContext);
    cuda::testing::failNext(cuda::testing::FailPoint::Launch, cuda::kErrorIllegalAddress);
    EXPECT_EQ(gpuRuntimeResult(cuda::kErrorIllegalAddress), createFilterPassContext(&filterContext));
    EXPECT_EQ(0, filterContext.maps[0].allocated);
    EXPECT_EQ(0, filterContext.counts.allocated);
    EXPECT_EQ(0, liveCount(0));
    MergeAvgContext mergeContext;
    setSizes(mergeContext);
    cuda::testing::failNext(cuda::testing::FailPoint::Launch, cuda::kErrorIllegalAddress);
    EXPECT_EQ(gpuRuntimeResult(cuda::kErrorIllegalAddress), createMergeAvgContext(&mergeContext));
    EXPECT_EQ(0, mergeContext.sums.allocated);
    EXPECT_EQ(0, liveCount(0));
}

} // namespace
} // namespace vm
