/*
 * Runs the merge and filter passes on stored depth maps of one slanted plane seen by three
 * cameras, where the true depth of each pixel has a closed form. The fixture keeps the maps as
 * plain vectors, StoredMaps turns them into raster grids, and run() sends an item and its
 * neighbours through a pass into the shared result. The grids are copies, so a test that edits a
 * map must store it again before running. Tests damage, resize or remove maps, compare the samples
 * with the plane, and cover the entry functions and failing GPU calls. Teardown checks that device
 * 0 has no live allocations or streams left.
 */
#include "applications/mvs/depthmaps/neighbour_depth_passes.h"

#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/tests/neighbour_map_test_support.h"
#include "applications/mvs/depthmaps/tests/scene_work_list.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace vm {
namespace {

using cuda::Float2;

// Stored results by item.
class StoredMaps final : public ComObject<StoredMaps, IDepthResultSource> {
public:
    // A view without a grid gives E_INVALIDARG and leaves the output untouched. The passes treat
    // that as a missing map, which the tests use by erasing entries.
    HRESULT getResult(std::uint32_t view, IRasterGrid** out) override
    {
        const auto it = grids.find(view);
        if (it == grids.end())
            return E_INVALIDARG;
        // The caller gets a reference of its own to release; the one in the map stays, so the same
        // grid can be handed out again.
        it->second->AddRef();
        *out = it->second.get();
        return S_OK;
    }
    // A grid of the map's depths and spread codes; the other codes are
    // cost 1, texture 2, support 3.
    void store(std::uint32_t view, const std::vector<Float2>& map, int width, int height)
    {
        Holder<IRasterGrid> grid;
        ASSERT_EQ(S_OK, createRasterGrid(grid.put(), std::uint32_t(width), std::uint32_t(height), 16.0f, 16.0f,
                                         RangeDescriptor{}));
        std::uint32_t w = 0, h = 0;
        RasterSample* cells = nullptr;
        ASSERT_EQ(S_OK, grid->getSamples(&w, &h, &cells));
        // The loop runs over the map, not the grid, so the map must hold no more than width x
        // height texels.
        for (std::size_t i = 0; i < map.size(); ++i) {
            // The cast cuts the fraction of the spread: 1.0 is stored as code 1, but 0.2 as code
            // 0.
            const DepthSample s{map[i].x, 1, 2, 3, std::uint8_t(map[i].y)};
            std::memcpy(&cells[i], &s, sizeof s);
        }
        // Storing a view again replaces its earlier grid.
        grids[view] = grid;
    }
    // Open to the tests, which erase entries to make maps go missing.
    std::map<std::uint32_t, Holder<IRasterGrid>> grids;
};

constexpr int kW = 40, kH = 30;   // items 0 and 2
// The different size makes a mix-up of reference and neighbour dimensions show: 1728 texels
// against 1200.
constexpr int kNW = 48, kNH = 36; // item 1: wider and taller

class NeighbourPasses : public testing::GpuTest {
protected:
    // Builds the three cameras, their work list and undamaged maps with spread 1. The sideways
    // positions 0, 1 and -1 must agree with centre(), or the stored maps would not belong to the
    // cameras.
    void SetUp() override
    {
        useDevices({{"Device", 7, 5, 1ull << 30}});
        ASSERT_EQ(S_OK, applyTextureDefaults());
        cameras = {testing::sceneCamera(0, kW, kH, plane.focal, 0.0),
                   testing::sceneCamera(1, kNW, kNH, plane.focal, 1.0),
                   testing::sceneCamera(2, kW, kH, plane.focal, -1.0)};
        list = testing::makeSceneWorkList(cameras);
        for (std::uint32_t i = 0; i < 3; ++i)
            storeTruth(i, 1.0f);
    }
    // The counts are read while result still exists as a member, so keeping a result must not keep
    // device memory alive.
    void TearDown() override
    {
        EXPECT_EQ(0, liveCount(0));
        EXPECT_EQ(0, liveStreams(0));
        testing::GpuTest::TearDown();
    }
    int width(std::uint32_t i) const { return i == 1 ? kNW : kW; }
    int height(std::uint32_t i) const { return i == 1 ? kNH : kH; }
    double centre(std::uint32_t i) const { return i == 0 ? 0.0 : (i == 1 ? 1.0 : -1.0); }
    // Rebuilds the map and its stored grid together, which also discards earlier edits to that
    // map.
    void storeTruth(std::uint32_t i, float spread)
    {
        maps[i] = plane.map(centre(i), width(i), height(i), spread);
        stored->store(i, maps[i], width(i), height(i));
    }
    // Goes to the pass directly on device 0, without the entry functions. The result is reused
    // between calls, so a test must read it before the next run.
    HRESULT run(NeighbourDepthPass pass, std::uint32_t item, std::vector<std::uint32_t> neighbours)
    {
        return runNeighbourDepthPass(pass, list.get(), 0, item, neighbours.data(), std::uint32_t(neighbours.size()),
                                     stored.get(), nullptr, &result);
    }

    testing::SlantedPlane plane;
    std::vector<MvsCamera> cameras;
    Holder<IDepthMapWorkList> list;
    Holder<StoredMaps> stored{new StoredMaps};
    // The reference values the tests edit and compare with; changes here reach a pass only through
    // store().
    std::map<std::uint32_t, std::vector<Float2>> maps;
    NeighbourPassResult result;
};

TEST_F(NeighbourPasses, MergeKeepsTrueDepthsAndTheCodes)
{
    // Pixel (7, 3) loses its reference depth. The merge must not fill it from the neighbours, and
    // it clears the texture code to 0 although 2 was stored.
    maps[0][3 * kW + 7] = {-1.0f, 0.0f};
    stored->store(0, maps[0], kW, kH);
    ASSERT_EQ(S_OK, run(NeighbourDepthPass::Merge, 0, {1, 2}));
    ASSERT_TRUE(result.produced);
    EXPECT_EQ(2u, result.neighboursUsed);
    ASSERT_EQ(std::uint64_t(kW * kH), result.samples.size());
    const DepthSample empty = result.samples[3 * kW + 7];
    EXPECT_EQ(-1.0f, empty.depth);
    EXPECT_EQ(255, empty.costCode);
    EXPECT_EQ(0, empty.textureCode);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (x == 7 && y == 3)
                continue;
            const DepthSample& s = result.samples[std::size_t(y) * kW + x];
            // Depths are compared at pixel centres. Across the 40 columns the plane runs from
            // about 8.37 to 12.42, so the tolerance is a small fraction of the depth.
            EXPECT_NEAR(plane.depthAt(0.0, kW, x + 0.5), s.depth, 2e-3) << x << "," << y;
            EXPECT_EQ(1, s.costCode);
            EXPECT_EQ(2, s.textureCode);
        }
}

TEST_F(NeighbourPasses, FilterRemovesUnconfirmedDepths)
{
    // Spread 0.2 becomes code 0, stricter input than the code 1 from set-up.
    storeTruth(0, 0.2f);
    // At pixel (20, 15) the plane is about 10.05 deep, and the factor moves the reference to about
    // 13.07, which neither neighbour supports.
    maps[0][15 * kW + 20].x *= 1.3f;
    stored->store(0, maps[0], kW, kH);
    ASSERT_EQ(S_OK, run(NeighbourDepthPass::Filter, 0, {1, 2}));
    ASSERT_TRUE(result.produced);
    const DepthSample& outlier = result.samples[15 * kW + 20];
    EXPECT_EQ(-1.0f, outlier.depth);
    EXPECT_EQ(255, outlier.costCode);
    EXPECT_EQ(2, outlier.textureCode) << "only depth and cost change";
    const DepthSample& kept = result.samples[5 * kW + 20];
    // Exact equality is intended: the filter keeps or drops a depth but does not average it as the
    // merge does.
    EXPECT_EQ(maps[0][5 * kW + 20].x, kept.depth);
    EXPECT_EQ(1, kept.costCode);
}

// Noisy true depths everywhere: the weighted mean with two neighbours
// brings the reference closer to the surface.
TEST_F(NeighbourPasses, MergeReducesDepthNoise)
{
    // A fixed seed repeats the same noise on each run with a given standard library. The noise is
    // relative, with a standard deviation of 0.2 percent of the depth.
    std::mt19937 random(63);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    for (std::uint32_t i = 0; i < 3; ++i) {
        for (Float2& t : maps[i])
            t.x *= 1.0f + noise(random);
        stored->store(i, maps[i], width(i), height(i));
    }
    ASSERT_EQ(S_OK, run(NeighbourDepthPass::Merge, 0, {1, 2}));
    std::vector<double> before, after;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double truth = plane.depthAt(0.0, kW, x + 0.5);
            before.push_back(std::fabs(maps[0][std::size_t(y) * kW + x].x / truth - 1.0));
            after.push_back(std::fabs(result.samples[std::size_t(y) * kW + x].depth / truth - 1.0));
        }
    // Takes a copy because nth_element reorders its input. For these 1200 values it returns the
    // element at index 600, the upper of the two middle ones.
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    // The equal mean of three independent errors would shrink them to about 1 / sqrt(3) = 0.58, so
    // 0.8 leaves room for unequal weights and pixels with fewer contributions.
    EXPECT_LT(median(after), 0.8 * median(before));
}

// A few depths made 15 to 60 % too far are removed; the depths away from
// them stay.
TEST_F(NeighbourPasses, FilterRemovesCorruptedDepths)
{
    std::mt19937 random(64);
    std::uniform_int_distribution<int> pick(0, kW * kH - 1);
    std::uniform_real_distribution<float> factor(1.15f, 1.6f);
    std::vector<int> corrupted;
    for (int k = 0; k < 12; ++k) {
        // The same pixel may be picked twice; its factors then multiply, which only moves it
        // further from the plane.
        const int i = pick(random);
        maps[0][std::size_t(i)].x *= factor(random);
        corrupted.push_back(i);
    }
    stored->store(0, maps[0], kW, kH);
    ASSERT_EQ(S_OK, run(NeighbourDepthPass::Filter, 0, {1, 2}));
    for (const int i : corrupted)
        EXPECT_EQ(-1.0f, result.samples[std::size_t(i)].depth) << i % kW << "," << i / kW;
    int far = 0, kept = 0;
    // Leaves out a border of 4, so 32 x 22 = 704 pixels remain. Twelve corrupted pixels exclude at
    // most 12 x 49 = 588 of them, so there are always some left to count.
    for (int y = 4; y < kH - 4; ++y)
        for (int x = 4; x < kW - 4; ++x) {
            bool near = false;
            // Excludes the 7 x 7 block around a corrupted depth, since good depths that close may
            // be removed with it.
            for (const int i : corrupted)
                near = near || (std::abs(i % kW - x) <= 3 && std::abs(i / kW - y) <= 3);
            if (near)
                continue;
            ++far;
            kept += result.samples[std::size_t(y) * kW + x].depth > 0.0f;
        }
    EXPECT_GT(far, 0);
    // Not every good depth has to survive; four fifths is enough, rounded down by the integer
    // division.
    EXPECT_GE(kept, far * 8 / 10);
}

TEST_F(NeighbourPasses, NoNeighboursMeansNoOutput)
{
    // An empty list is a success without output, so callers must look at produced and not just at
    // the result code.
    ASSERT_EQ(S_OK, run(NeighbourDepthPass::Filter, 0, {}));
    EXPECT_FALSE(result.produced);
    EXPECT_EQ(0u, result.neighboursUsed);
}

// A stored map of another size than its item's window counts as missing:
// as a neighbour it is skipped, as the reference it leaves an empty map.
TEST_F(NeighbourPasses, StoredMapsOfTheWrongSizeCountAsMissing)
{
    stored->store(1, maps[0], kW, kH); // a 40 x 30 map under the 48 x 36 item
    ASSERT_EQ(S_OK, run(NeighbourDepthPass::Filter, 0, {1, 2}));
    EXPECT_TRUE(result.produced);
    EXPECT_EQ(1u, result.neighboursUsed);

    for (const NeighbourDepthPass pass : {NeighbourDepthPass::Merge, NeighbourDepthPass::Filter}) {
        // Now item 1 is the reference. Both neighbours still count as used, and the samples take
        // the item's 48 x 36 size rather than the 40 x 30 of the stored map.
        ASSERT_EQ(S_OK, run(pass, 1, {0, 2}));
        EXPECT_TRUE(result.produced);
        EXPECT_EQ(2u, result.neighboursUsed);
        ASSERT_EQ(std::uint64_t(kNW * kNH), result.samples.size());
        for (const DepthSample& s : result.samples) {
            ASSERT_EQ(-1.0f, s.depth);
            ASSERT_EQ(255, s.costCode);
        }
    }
}

TEST_F(NeighbourPasses, MissingNeighbourMapsAreSkipped)
{
    // The neighbour stays in the list while its map is gone. That differs from an empty list: even
    // with both maps missing the pass still delivers samples.
    stored->grids.erase(2);
    ASSERT_EQ(S_OK, run(NeighbourDepthPass::Merge, 0, {1, 2}));
    EXPECT_TRUE(result.produced);
    EXPECT_EQ(1u, result.neighboursUsed);
    stored->grids.erase(1);
    ASSERT_EQ(S_OK, run(NeighbourDepthPass::Merge, 0, {1, 2}));
    EXPECT_EQ(0u, result.neighboursUsed);
    // Without contributions the merge gives the reference depth back.
    for (std::size_t i = 0; i < maps[0].size(); ++i)
        EXPECT_FLOAT_EQ(maps[0][i].x, result.samples[i].depth);
}

// A stored-result pipeline over the test's stored maps.
class MapsPipeline final : public ComObject<MapsPipeline, IStoredResultPipeline> {
public:
    explicit MapsPipeline(StoredMaps* maps) : maps_(maps) {}
    HRESULT nextView(std::uint32_t*) override { return E_FAIL; }
    HRESULT runLoader(IProgressReportCallback*) override { return S_OK; }
    HRESULT releaseView(std::uint32_t) override { return S_OK; }
    // Uses the same lookup as run(), so the entries and the direct call work on identical maps.
    // The other methods carry no data, and nextView fails if it is called.
    HRESULT getEntryData(std::uint32_t view, IRasterGrid** out) override { return maps_->getResult(view, out); }
    HRESULT cancel() override { return S_OK; }

private:
    Holder<StoredMaps> maps_;
};

// The entries hand out the stage's two result objects: the item's window
// as a raster grid holding the pass's samples, and its block grid.
TEST_F(NeighbourPasses, EntriesBuildTheRasterAndBlockGrids)
{
    storeTruth(0, 0.2f);
    maps[0][15 * kW + 20].x *= 1.3f;
    stored->store(0, maps[0], kW, kH);
    Holder<MapsPipeline> pipeline(new MapsPipeline(stored.get()));
    const std::uint32_t neighbours[] = {1, 2};
    // This direct run is the baseline; the entries below write to their own grids and leave result
    // alone.
    ASSERT_EQ(S_OK, run(NeighbourDepthPass::Filter, 0, {1, 2}));
    ASSERT_TRUE(result.produced);

    using Entry = HRESULT (*)(IDepthMapWorkList*, int, std::uint32_t, const std::uint32_t*, std::uint32_t,
                              IStoredResultPipeline*, IProgressReportCallback*, IRasterGrid**, IPointGrid**);
    for (const Entry entry : {Entry(&runDepthMapFilterPass), Entry(&runDepthMapMergePass)}) {
        Holder<IRasterGrid> grid;
        Holder<IPointGrid> blocks;
        ASSERT_EQ(S_OK, entry(list.get(), 0, 0, neighbours, 2, pipeline.get(), nullptr, grid.put(), blocks.put()));
        ASSERT_TRUE(grid && blocks);
        std::uint32_t w = 0, h = 0;
        RasterSample* cells = nullptr;
        ASSERT_EQ(S_OK, grid->getSamples(&w, &h, &cells));
        ASSERT_EQ(std::uint32_t(kW), w);
        ASSERT_EQ(std::uint32_t(kH), h);
        EXPECT_GT(blocks->getWidth(), 0u);
        EXPECT_GT(blocks->getHeight(), 0u);
        // The block grid carries the index of the item it was built for, here 0.
        EXPECT_EQ(0, blocks->getSourceIndex());
        // The baseline came from the filter pass, so only the filter entry can be compared sample
        // by sample.
        if (entry == Entry(&runDepthMapFilterPass)) {
            for (std::size_t i = 0; i < std::size_t(kW * kH); ++i) {
                DepthSample s;
                std::memcpy(&s, &cells[i], sizeof s);
                ASSERT_EQ(result.samples[i].depth, s.depth) << i;
                ASSERT_EQ(result.samples[i].costCode, s.costCode) << i;
            }
            DepthSample outlier;
            std::memcpy(&outlier, &cells[15 * kW + 20], sizeof outlier);
            EXPECT_EQ(-1.0f, outlier.depth);
        }
    }

    // No neighbours: success without outputs; missing outputs or pipeline.
    Holder<IRasterGrid> grid;
    // Fresh holders, so the check after the call with zero neighbours shows that neither output
    // was set.
    Holder<IPointGrid> blocks;
    EXPECT_EQ(S_OK,
              runDepthMapMergePass(list.get(), 0, 0, neighbours, 0, pipeline.get(), nullptr, grid.put(), blocks.put()));
    EXPECT_FALSE(grid || blocks);
    // A null output pointer and a null pipeline are told apart: E_POINTER for the first,
    // E_INVALIDARG for the second.
    EXPECT_EQ(E_POINTER,
              runDepthMapFilterPass(list.get(), 0, 0, neighbours, 2, pipeline.get(), nullptr, nullptr, blocks.put()));
    EXPECT_EQ(E_INVALIDARG,
              runDepthMapFilterPass(list.get(), 0, 0, neighbours, 2, nullptr, nullptr, grid.put(), blocks.put()));
}

TEST_F(NeighbourPasses, FailuresReleaseEverything)
{
    using cuda::testing::FailPoint;
    struct Case {
        FailPoint point;
        HRESULT expected;
    };
    // The same runtime error is injected at three different stages, and each must come back as the
    // same translated code.
    for (const Case c : {Case{FailPoint::Synchronisation, gpuRuntimeResult(cuda::kErrorIllegalAddress)},
                         Case{FailPoint::Launch, gpuRuntimeResult(cuda::kErrorIllegalAddress)},
                         Case{FailPoint::Copy, gpuRuntimeResult(cuda::kErrorIllegalAddress)}}) {
        for (const NeighbourDepthPass pass : {NeighbourDepthPass::Merge, NeighbourDepthPass::Filter}) {
            // The failure has to be armed right before the run it is meant for.
            cuda::testing::failNext(c.point, cuda::kErrorIllegalAddress);
            EXPECT_EQ(c.expected, run(pass, 0, {1, 2})) << int(c.point);
            EXPECT_FALSE(result.produced);
            // Counted straight after each failure, so a leak is tied to its pass and stage instead
            // of appearing only at teardown.
            EXPECT_EQ(0, liveCount(0));
            EXPECT_EQ(0, liveStreams(0));
            // Drops an injected failure that was not used up, and the call below takes the pending
            // runtime error, so neither reaches the next case.
            cuda::testing::clearFailures();
            (void)cuda::getLastError();
        }
    }
    // A null host allocation has its own result code, separate from the translated runtime errors.
    cuda::testing::nextHostAllocationGivesNull();
    EXPECT_EQ(kGpuHostAllocationFailed, run(NeighbourDepthPass::Filter, 0, {1, 2}));
    // The work list holds items 0 to 2. An index outside it is an error, unlike a valid neighbour
    // without a map, which is skipped.
    EXPECT_EQ(E_INVALIDARG, run(NeighbourDepthPass::Filter, 0, {1, 9})) << "a neighbour item out of range";
}

} // namespace
} // namespace vm
