#include "applications/mvs/depthmaps/hypothesis_filtering.h"

#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "applications/mvs/depthmaps/hypothesis_propagation.h"
#include "applications/mvs/depthmaps/tests/depth_test_scene.h"
#include "applications/mvs/depthmaps/tests/hypothesis_test_support.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

using cuda::Float4;
using testing::GpuTest;
using testing::kSceneDepth;
using testing::readSlice;
using testing::writeSlice;

constexpr int kW = 24;
constexpr int kH = 20;

TEST(SimilarityDistanceWeight, FallsWithCostAndDepthDistance)
{
    EXPECT_FLOAT_EQ(0.5f, MVSCudaGeometry::sigmoid2(1, 0, 0.6f, 0.4f, 0.4f));
    EXPECT_NEAR(0.5f, CU_PROP2_computeSimDistWeight_device(4000.0f, 0.0f), 1e-3);
    EXPECT_NEAR(0.505f, CU_PROP2_computeSimDistWeight_device(0.0f, 8.0f), 2e-3);
    EXPECT_GT(CU_PROP2_computeSimDistWeight_device(0.0f, 0.0f), 0.99f);
    EXPECT_LT(CU_PROP2_computeSimDistWeight_device(9000.0f, 0.0f), 0.01f);
    EXPECT_NEAR(0.01f, CU_PROP2_computeSimDistWeight_device(0.0f, 100.0f), 1e-3);
}

class FilteringScene : public GpuTest {
protected:
    void SetUp() override
    {
        useDevices({{"Device", 7, 5, 1ull << 30}});
        scene = testing::makeDepthTestScene(kW, kH, 60.0, {1.0, -1.0});
        testing::uploadSceneTile(scene, upload, context, params);
    }
    void TearDown() override
    {
        EXPECT_EQ(S_OK, releaseHypothesisTile(&context));
        EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&upload));
        EXPECT_EQ(0, liveCount(0));
        GpuTest::TearDown();
    }
    void sync() { ASSERT_EQ(cuda::kSuccess, cuda::streamSynchronize(0)); }
    std::vector<Float4> invalid() const { return testing::filledSlice(context, kInvalidHypothesis); }

    testing::DepthTestScene scene;
    GpuUploadContext upload;
    HypothesisTileContext context;
    SimilarityParamsData params{};
};

TEST_F(FilteringScene, SmoothingKeepsCostsBordersAndLoneCells)
{
    std::vector<Float4> cells(std::size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            cells[y * kW + x] = {10.0f + 0.01f * float(x), 100.0f + float(x + y), float(y), -float(x)};
    cells[10 * kW + 12] = {10.5f, 200.0f, 5.0f, 5.0f}; // a small bump smoothed towards its neighbours
    // A lone valid cell among invalid ones keeps its depth and angles.
    for (int y = 12; y < 19; ++y)
        for (int x = 2; x < 9; ++x)
            cells[y * kW + x] = kInvalidHypothesis;
    cells[15 * kW + 5] = {12.0f, 300.0f, 4.0f, -6.0f};
    writeSlice(context, 0, cells);
    smoothHypotheses(0, context);
    sync();
    const std::vector<Float4> out = readSlice(context, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const Float4 a = cells[y * kW + x], b = out[y * kW + x];
            ASSERT_EQ(a.y, b.y) << "cost kept at " << x << ' ' << y;
            if (x < 2 || y < 2 || x >= kW - 2 || y >= kH - 2) {
                ASSERT_EQ(a.x, b.x);
                ASSERT_EQ(a.z, b.z);
                ASSERT_EQ(a.w, b.w);
            }
        }
    const Float4 lone = out[15 * kW + 5];
    EXPECT_FLOAT_EQ(12.0f, lone.x);
    EXPECT_FLOAT_EQ(4.0f, lone.z);
    EXPECT_FLOAT_EQ(-6.0f, lone.w);
    EXPECT_EQ(-1.0f, out[14 * kW + 5].x);
    const Float4 bump = out[10 * kW + 12];
    EXPECT_LT(bump.x, 10.5f);
    EXPECT_GT(bump.x, 10.1f);
    EXPECT_LT(bump.z, 10.0f);
    EXPECT_GT(bump.z, 5.0f);
}

TEST_F(FilteringScene, CleaningRemovesCostlyAndIsolatedCellsAndRestoresEroded)
{
    std::vector<Float4> cells = invalid();
    const Float4 good{10.0f, 100.0f, 0.0f, 0.0f};
    const auto at = [](int x, int y) { return std::size_t(y) * kW + x; };
    for (int y = 2; y < 16; ++y) // an 18 x 14 region
        for (int x = 2; x < 20; ++x)
            cells[at(x, y)] = good;
    cells[at(10, 8)] = {10.0f, 6000.0f, 0.0f, 0.0f}; // above the threshold inside the region
    cells[at(22, 18)] = good;                         // isolated
    cells[at(0, 0)] = {10.0f, 9000.0f, 0.0f, 0.0f};   // border: never changed
    cells[at(0, 19)] = good;
    writeSlice(context, 0, cells);
    cleanHypotheses(0.5f, 1, 0, context);
    sync();
    const std::vector<Float4> out = readSlice(context, 0);
    for (int y = 2; y < 16; ++y)
        for (int x = 2; x < 20; ++x) {
            if (x == 10 && y == 8)
                continue;
            ASSERT_EQ(10.0f, out[at(x, y)].x) << "eroded and restored: " << x << ' ' << y;
        }
    EXPECT_EQ(-1.0f, out[at(10, 8)].x) << "removed by the cost test, not restored";
    EXPECT_EQ(-1.0f, out[at(22, 18)].x);
    EXPECT_EQ(10000.0f, out[at(22, 18)].y);
    EXPECT_EQ(9000.0f, out[at(0, 0)].y);
    EXPECT_EQ(10.0f, out[at(0, 19)].x);
    EXPECT_EQ(-1.0f, out[at(1, 1)].x) << "no growth beyond the region";
}

TEST_F(FilteringScene, TextureShiftMovesValidDepthsByTheTextureMap)
{
    std::vector<Float4> cells = invalid();
    cells[5 * kW + 5] = {10.0f, 100.0f, 3.0f, 4.0f};
    writeSlice(context, 2, cells);
    // An upload of a prior fills the texture map.
    TileVolumeSet set;
    set.tilesPerRow = set.tileCount = 1;
    set.paddedWidth = kW;
    set.paddedHeight = kH;
    ASSERT_EQ(S_OK, allocTileVolumeSet(&set));
    for (std::int64_t i = 0; i < set.paddedArea; ++i)
        set.buffers[0][i] = kInvalidHypothesis;
    ASSERT_EQ(S_OK, uploadTileHypotheses(0, 0, 0, context, set));
    shiftDepthsByTexture(0.5f, -1.0f, 2, 0, context);
    sync();
    const float t = testing::readScoreSlice(context, context.textureSlice)[5 * kW + 5];
    const std::vector<Float4> out = readSlice(context, 2);
    EXPECT_FLOAT_EQ(10.0f + 0.5f - t * 10.0f / 60.0f, out[5 * kW + 5].x);
    EXPECT_EQ(10000.0f, out[5 * kW + 5].y);
    EXPECT_EQ(3.0f, out[5 * kW + 5].z);
    EXPECT_EQ(-1.0f, out[0].x);
    EXPECT_EQ(S_OK, releaseTileVolumeSet(&set));
}

TEST_F(FilteringScene, StatisticsDescribeADistinctMinimumAndAgreeingNeighbours)
{
    std::vector<Float4> cells = invalid();
    for (int y = 6; y < 14; ++y)
        for (int x = 8; x < 16; ++x)
            cells[y * kW + x] = {float(kSceneDepth), 0.0f, 0.0f, 0.0f};
    writeSlice(context, 0, cells);
    evaluateHypotheses(1.0f, 0, 0, context, upload.imageInfo[0], params);
    computeHypothesisStatistics(1, 2, 0, context, upload.imageInfo[0], params);
    sync();
    const std::vector<Float4> statistics = readSlice(context, 2);
    const std::vector<Float4> work = readSlice(context, 1);
    const Float4 s = statistics[10 * kW + 12];
    EXPECT_EQ(float(kSceneDepth), s.x);
    EXPECT_LT(s.y, 0.05f) << "q0 of the true plane";
    EXPECT_LT(s.z, 0.8f) << "shifted depths match worse";
    EXPECT_GT(s.z, 0.0f);
    EXPECT_NEAR(1.0f, s.w, 1e-3) << "equal focal lengths at equal depths";
    EXPECT_EQ(float(kSceneDepth), work[10 * kW + 12].x) << "the work slice ends with slice 0 itself";
    EXPECT_EQ(-1.0f, statistics[0].x);
    EXPECT_EQ(10000.0f, statistics[0].y);
    EXPECT_EQ(0.0f, statistics[0].w);
}

} // namespace
} // namespace vm
