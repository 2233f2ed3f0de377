/*
 * Checks the volumes that hold one tile's depth hypotheses on the device: their sizes, memory
 * estimate, staging, and the steps that rewrite the cells. Most tests fill a slice from the host
 * with writeSlice, run one step on stream 0, and compare readSlice with values worked out on the
 * CPU. A cell is a Float4 of depth, cost and two angles; a negative depth marks it invalid, and
 * 10000 is the cost left after a depth or angle changes. The random steps advance shared generator
 * states, so expected numbers depend on how many launches went before.
 */
#include "applications/mvs/depthmaps/hypothesis_volumes.h"

#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "applications/mvs/depthmaps/tests/depth_test_scene.h"
#include "applications/mvs/depthmaps/tests/hypothesis_test_support.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/xorwow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vm {
namespace {

using cuda::Float4;
using testing::GpuTest;
using testing::readSlice;
using testing::writeSlice;

// The cameras and the expected values share this focal length, so a pixel's footprint at depth d
// is d / 50.
constexpr float kFocal = 50.0f;

// Provides an upload context with camera tables but no uploaded images, plus a tile context that a
// test fills through allocate(). After each test nothing may stay allocated on device 0.
class HypothesisVolumes : public GpuTest {
protected:
    void SetUp() override
    {
        useDevices({{"Device", 7, 5, 1ull << 30}});
        // Set by hand because no images are uploaded here. allocHypothesisTile takes its slot
        // count from this entry and needs at least two.
        upload.imageInfo[0].slotCount = 2;
        const MvsCamera reference = testing::sceneCamera(0, 40, 30, kFocal, 0.0);
        const MvsCamera neighbour = testing::sceneCamera(1, 40, 30, kFocal, 1.0);
        ASSERT_EQ(S_OK, uploadCameraTables(reference, &neighbour, 1));
    }
    void TearDown() override
    {
        // Tests that release the tile themselves leave this flag at zero, so the tile is not
        // released a second time.
        if (context.hypothesisVolume.allocated) {
            EXPECT_EQ(S_OK, releaseHypothesisTile(&context));
        }
        EXPECT_EQ(0, liveCount(0));
        GpuTest::TearDown();
    }
    // The size, slice count and depth range have to be in the context before the call. The range 1
    // to 100 also bounds the perturbation tests.
    void allocate(int width, int height)
    {
        context.width = width;
        context.height = height;
        context.sliceCount = 5;
        context.depthMin = 1.0f;
        context.depthMax = 100.0f;
        ASSERT_EQ(S_OK, allocHypothesisTile(upload, &context));
    }

    GpuUploadContext upload;
    HypothesisTileContext context;
};

TEST_F(HypothesisVolumes, AllocationGivesTheTextureMapASliceOfItsOwnAndRefusesALoneSlot)
{
    // One slot and no slot are both refused, and the live count shows that a refusal leaves no
    // allocation behind.
    upload.imageInfo[0].slotCount = 1;
    context.width = 20;
    context.height = 10;
    EXPECT_EQ(E_INVALIDARG, allocHypothesisTile(upload, &context));
    EXPECT_EQ(0, liveCount(0));
    upload.imageInfo[0].slotCount = 0;
    EXPECT_EQ(E_INVALIDARG, allocHypothesisTile(upload, &context));

    // The tile is much higher than wide, so swapped sides would show: the sweep sums are 100 wide,
    // while the per-cell buffers follow the width of 20.
    upload.imageInfo[0].slotCount = 2;
    allocate(20, 100);
    EXPECT_EQ(2, context.slotCount);
    // The score slices count from zero, so with sums in slices 0 and 1 the texture map is slice 2
    // and the volume is 3 deep.
    EXPECT_EQ(2, context.textureSlice);
    EXPECT_EQ(3u, context.scoreVolume.depth) << "two sum slices and the texture map";
    EXPECT_EQ(5u, context.hypothesisVolume.depth);
    // Sums of both sweep directions: 100 positions, ceil(100 / 48) pass rows.
    EXPECT_EQ(100u, context.sweepSimilaritySums.width);
    EXPECT_EQ(3u, context.sweepSimilaritySums.height);
    EXPECT_EQ(100u, context.sweepWeightSums.width);
    EXPECT_EQ(3u, context.sweepWeightSums.height);
    // A 32-byte score memo per cell of every slice.
    EXPECT_EQ(40u, context.scoreMemo.width);
    EXPECT_EQ(100u, context.scoreMemo.height);
    EXPECT_EQ(5u, context.scoreMemo.depth);
    // The colour weights of a 5 x 5 window per cell.
    EXPECT_EQ(500u, context.smoothingWeights.width);
    EXPECT_EQ(100u, context.smoothingWeights.height);
    // One 4-byte weight per window position: 20 cells of 25 weights make the 500 elements of a
    // row.
    EXPECT_EQ(4u, context.smoothingWeights.elementSize);
    EXPECT_EQ(20u, context.smoothingCostFactors.width);
    EXPECT_EQ(100u, context.smoothingCostFactors.height);
    EXPECT_EQ(10, liveCount(0)) << "the spare array stays empty";
    ASSERT_EQ(S_OK, releaseHypothesisTile(&context));
    EXPECT_EQ(0, liveCount(0));
    EXPECT_EQ(0, context.hypothesisVolume.allocated);
}

TEST_F(HypothesisVolumes, AFailingStepLeavesNothingAllocated)
{
    context.width = 20;
    context.height = 10;
    // The runtime error must come back through gpuRuntimeResult, and whatever was allocated before
    // it must be given back. The zeroed flags also keep TearDown from releasing the tile again.
    cuda::testing::failNext(cuda::testing::FailPoint::Synchronisation, cuda::kErrorInvalidValue);
    EXPECT_EQ(gpuRuntimeResult(cuda::kErrorInvalidValue), allocHypothesisTile(upload, &context));
    EXPECT_EQ(0, liveCount(0));
    EXPECT_EQ(0, context.scoreVolume.allocated);
    EXPECT_EQ(0, context.randomStates.allocated);
    // The same context is used again, so a failed call has to leave it fit for another try.
    cuda::testing::failNext(cuda::testing::FailPoint::Allocation, cuda::kErrorMemoryAllocation);
    EXPECT_TRUE(FAILED(allocHypothesisTile(upload, &context)));
    EXPECT_EQ(0, liveCount(0));
}

TEST_F(HypothesisVolumes, MemoryEstimateCountsWhatIsAllocatedInSixtyFourBits)
{
    // 64 x 48, 3 slots, 5 slices: 4 (3072 (20 + 40 + 3 + 1 + 8 + 25 + 1) + 100 + 2 64 2) + 20,983,808.
    const std::uint64_t needed = 4 * (3072ull * 98 + 100 + 256) + kTileMemoryReserve;
    // The formula gives 4 * 301,412 + 20,983,808 = 22,189,456 bytes. The comparison is strict: a
    // device of exactly this size does not fit the tile, one more byte does.
    useDevices({{"Exact", 7, 5, needed}});
    EXPECT_FALSE(fitsDeviceMemory(64, 48, 10, 10, 3, 5));
    useDevices({{"Larger", 7, 5, needed + 1}});
    EXPECT_TRUE(fitsDeviceMemory(64, 48, 10, 10, 3, 5));
    // 70000 x 70000 overflows 32 bits many times over.
    useDevices({{"Large", 7, 5, 1ull << 38}});
    // One plane has 4.9 billion cells, already more than 32 bits can count. The true need is over
    // 2 TB against 2^38 bytes, but a wrapped product could look small enough to fit.
    EXPECT_FALSE(fitsDeviceMemory(70000, 70000, 70000, 70000, 20, 5));
    // When the free memory cannot be asked for, the answer is "does not fit", even for an 8 x 8
    // tile.
    cuda::testing::failNext(cuda::testing::FailPoint::MemoryQuery, cuda::kErrorInvalidValue);
    EXPECT_FALSE(fitsDeviceMemory(8, 8, 8, 8, 2, 5));
}

TEST_F(HypothesisVolumes, VolumeSetCarriesTilesThroughTheStagingPlane)
{
    allocate(20, 12);
    TileVolumeSet set;
    set.tilesPerRow = 2;
    set.tileCount = 4;
    set.paddedWidth = 20;
    set.paddedHeight = 12;
    ASSERT_EQ(S_OK, allocTileVolumeSet(&set));
    EXPECT_EQ(240, set.paddedArea);
    // The first buffer gets its running index as depth, so a texel from a wrong tile or row is
    // recognised. The second gets -5 to show which texels the download writes.
    for (std::int64_t i = 0; i < 4 * set.paddedArea; ++i) {
        set.buffers[0][i] = {float(i), float(i % 7), 1.0f, -1.0f};
        set.buffers[1][i] = {-5.0f, 0.0f, 0.0f, 0.0f};
    }
    // The tile goes up into slice 0, is copied to slice 3 on the device, and comes back from there
    // into the second host buffer.
    ASSERT_EQ(S_OK, uploadTileHypotheses(1, 1, 0, context, set));
    copyHypothesisSlice(0, 3, 0, context);
    ASSERT_EQ(S_OK, downloadTileSlice(set.hypothesisIndex, 1, 1, 3, 0, context, set));
    // The host buffers may be read only once the work queued on stream 0 is done.
    ASSERT_EQ(cuda::kSuccess, cuda::streamSynchronize(0));
    // Tile (1, 1) with two tiles per row is number 1 * 2 + 1 = 3, so its texels run from 720 to
    // 959. Texel 719, checked below, is the last one of tile 2.
    const std::int64_t start = 3 * set.paddedArea;
    for (std::int64_t i = 0; i < set.paddedArea; ++i)
        ASSERT_EQ(set.buffers[0][start + i].x, set.buffers[1][start + i].x) << i;
    EXPECT_EQ(-5.0f, set.buffers[1][0].x) << "other tiles untouched";
    EXPECT_EQ(-5.0f, set.buffers[1][start - 1].x);
    // Position (0, 2) lies outside the 2 x 2 grid of tiles.
    EXPECT_EQ(E_INVALIDARG, uploadTileHypotheses(0, 2, 0, context, set));
    EXPECT_EQ(S_OK, releaseTileVolumeSet(&set));
    for (auto* b : set.buffers)
        EXPECT_EQ(nullptr, b);

    // The released set keeps its dimensions and has null buffers, so the copy can be allocated
    // afresh. A null host pointer has a result code of its own, a runtime error is translated, and
    // neither may leave a buffer behind.
    TileVolumeSet failing = set;
    cuda::testing::nextHostAllocationGivesNull();
    EXPECT_EQ(kGpuHostAllocationFailed, allocTileVolumeSet(&failing));
    cuda::testing::failNext(cuda::testing::FailPoint::Allocation, cuda::kErrorMemoryAllocation);
    EXPECT_EQ(gpuRuntimeResult(cuda::kErrorMemoryAllocation), allocTileVolumeSet(&failing));
    for (auto* b : failing.buffers)
        EXPECT_EQ(nullptr, b);
}

TEST_F(HypothesisVolumes, KeepBetterTakesCheaperValidOrFillsInvalidAndKeepsTies)
{
    allocate(8, 1);
    // Each value is depth, cost, angle, angle. The destination is replaced when its depth is
    // negative, or when the source has a valid depth and a strictly lower cost.
    struct Case {
        Float4 src, dst, expected;
    } cases[] = {
        {{2, 100, 1, 1}, {3, 200, 0, 0}, {2, 100, 1, 1}},  // cheaper
        {{2, 300, 1, 1}, {3, 200, 0, 0}, {3, 200, 0, 0}},  // dearer
        {{2, 200, 1, 1}, {3, 200, 0, 0}, {3, 200, 0, 0}},  // tie keeps dst
        {{-1, 0, 1, 1}, {3, 200, 0, 0}, {3, 200, 0, 0}},   // invalid source
        {{-1, 10000, 5, 5}, {-1, 10000, 0, 0}, {-1, 10000, 5, 5}}, // invalid dst takes even invalid
        {{2, 9000, 1, 1}, {0, 10, 0, 0}, {0, 10, 0, 0}},   // depth 0 is not < 0: kept
    };
    std::vector<Float4> src, dst;
    for (const Case& c : cases) {
        src.push_back(c.src);
        dst.push_back(c.dst);
    }
    // The slice is 8 cells wide and there are 6 cases, so the rest of the row is filled up with
    // invalid cells.
    src.resize(8, kInvalidHypothesis);
    dst.resize(8, kInvalidHypothesis);
    writeSlice(context, 1, src);
    writeSlice(context, 2, dst);
    keepBetterHypotheses(1, 2, 0, context);
    const std::vector<Float4> out = readSlice(context, 2);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].expected.x, out[i].x);
        EXPECT_EQ(cases[i].expected.y, out[i].y);
        // The angle tells the two sides apart where depth and cost agree, as in the fifth case: 5
        // means the source was taken, 0 that the destination stayed.
        EXPECT_EQ(cases[i].expected.z, out[i].z);
    }
}

// The first draw of every generator position after `skipped` draws.
std::vector<float> expectedDraws(std::uint64_t skipped, int count)
{
    // Laid out row by row over a 16 x 16 block with `count` numbers per position: number k of (x,
    // y) is at (y * 16 + x) * count + k.
    std::vector<float> draws;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            (void)x;
            cuda::XorwowState state;
            // The generators are 32 states to a row: seed = y 32 + x.
            cuda::xorwowInit(std::uint64_t(y * 32 + x), 0, 0, &state);
            // The state is seeded afresh for each position, so `skipped` counts from the seed and
            // not from an earlier call.
            cuda::xorwowSkipAhead(skipped, &state);
            for (int k = 0; k < count; ++k)
                draws.push_back(cuda::xorwowUniform(&state));
        }
    return draws;
}

TEST_F(HypothesisVolumes, PerturbationDrawsOneNumberPerBlockPositionAndSkipsTheGeneratorsAhead)
{
    allocate(40, 20); // 3 x 2 blocks
    // expectedDraws seeds with y * 32 + x, which holds only while a row of states is 32 elements
    // long, although a block uses 16 of them.
    ASSERT_EQ(32u, context.randomStates.pitchElements);
    std::vector<Float4> cells(40 * 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            cells[y * 40 + x] = {20.0f, 5.0f, float(x), float(y)};
    cells[0] = {-1.0f, 5.0f, 0, 0};        // invalid, kept
    cells[16] = {99.99f, 5.0f, 0, 0};       // leaves the range upward at most draws
    writeSlice(context, 0, cells);

    // Both launches read slice 0, so the second starts from the original depths and differs from
    // the first in its draws and in the handling of invalid cells.
    perturbDepths(false, 10.0f, 0, 1, 0, context);
    perturbDepths(true, 10.0f, 0, 2, 0, context);
    const std::vector<Float4> first = readSlice(context, 1);
    const std::vector<Float4> second = readSlice(context, 2);
    const std::vector<float> draws0 = expectedDraws(0, 1);
    // With 3 x 2 = 6 blocks, the first launch moves the generators on by 6 + 1 = 7 numbers.
    const std::vector<float> draws1 = expectedDraws(6 + 1, 1);
    // 20 / 50 = 0.4, so a strength of 10 moves the depth by at most 4 either way, well inside 1 to
    // 100. A draw of 0.25 gives 20 + 0.5 * 4 = 22.
    const float footprint = 20.0f * (1.0f / kFocal);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const float u = draws0[(y % 16) * 16 + x % 16];
            const Float4 c = first[y * 40 + x];
            if ((x == 0 && y == 0) || (x == 16 && y == 0))
                continue;
            ASSERT_NEAR(20.0f + (1.0f - 2.0f * u) * 10.0f * footprint, c.x, 1e-4f) << x << ' ' << y;
            // The old cost of 5 belongs to the old depth, so it is reset along with the move.
            ASSERT_EQ(10000.0f, c.y);
            ASSERT_EQ(float(x), c.z);
        }
    // The same position of another block draws the same number.
    EXPECT_EQ(first[1 * 40 + 2].x, first[17 * 40 + 34].x);
    // Columns 5 and 21 are both position 5 of their block, because 21 % 16 = 5.
    EXPECT_EQ(first[3 * 40 + 5].x, first[3 * 40 + 21].x);
    EXPECT_EQ(-1.0f, first[0].x) << "an invalid cell stays invalid without initInvalid";
    EXPECT_EQ(10000.0f, first[0].y);
    // Column 16 is position 0 of the second block and so uses draw 0. Its step is up to about 20:
    // a draw of 0.25 would give about 110, beyond 100, and the old depth stays.
    const float up = 99.99f + (1.0f - 2.0f * draws0[0]) * 10.0f * 99.99f / kFocal;
    EXPECT_EQ(up > 100.0f || up < 1.0f ? 99.99f : up, first[16].x) << "outside the range the depth is kept";
    // The second launch draws after blocks + 1 skipped numbers; invalid
    // cells then draw from the whole range.
    EXPECT_NEAR(1.0f + 99.0f * draws1[0], second[0].x, 1e-4f);
    // Cell 41 of a 40-wide tile is (1, 1), which is position 1 * 16 + 1 = 17 in the block.
    EXPECT_NEAR(20.0f + (1.0f - 2.0f * draws1[17]) * 10.0f * footprint, second[41].x, 1e-4f);
}

TEST_F(HypothesisVolumes, RandomAnglesAndDepthShiftsFollowTheirDraws)
{
    allocate(20, 20); // 2 x 2 blocks
    std::vector<Float4> cells(400, Float4{30.0f, 7.0f, 1.0f, 2.0f});
    cells[5] = {-1.0f, 7.0f, 1.0f, 2.0f};
    writeSlice(context, 0, cells);
    randomizeAngles(0, 0, context);
    // The second launch overwrites the angles of the first, so the check below also covers how far
    // the first moved the generators.
    randomizeAngles(0, 0, context);
    const std::vector<Float4> angles = readSlice(context, 0);
    // Each position takes two numbers, so one launch over 4 blocks skips 2 * 4 + 1 = 9.
    const std::vector<float> draws = expectedDraws(2 * 4 + 1, 2);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const int p = (y % 16) * 16 + x % 16;
            const Float4 c = angles[y * 20 + x];
            ASSERT_FLOAT_EQ((1.0f - 2.0f * draws[2 * p]) * 80.0f, c.z);
            ASSERT_FLOAT_EQ((1.0f - 2.0f * draws[2 * p + 1]) * 80.0f, c.w);
            ASSERT_EQ(10000.0f, c.y);
            // Depths stay as they were, also in the invalid cell 5, which still gets new angles
            // and a reset cost.
            ASSERT_EQ(cells[y * 20 + x].x, c.x);
            // A draw of 1 gives -80 and a draw of 0 would give 80, so the half-open range requires
            // draws above 0.
            ASSERT_TRUE(c.z >= -80.0f && c.z < 80.0f);
        }
    // The shift is counted in footprints: 30 / 50 = 0.6, so -3 takes depth 30 to 28.2. The result
    // goes to slice 4 with the angles of slice 0, and an invalid depth is not shifted.
    shiftDepths(-3.0f, 4, 0, context);
    const std::vector<Float4> shifted = readSlice(context, 4);
    EXPECT_FLOAT_EQ(30.0f - 3.0f * 30.0f / kFocal, shifted[0].x);
    EXPECT_EQ(10000.0f, shifted[0].y);
    EXPECT_EQ(angles[0].z, shifted[0].z);
    EXPECT_EQ(-1.0f, shifted[5].x);
}

TEST_F(HypothesisVolumes, GeneratorsRepeatFromRunToRun)
{
    std::vector<float> runs[2];
    for (auto& run : runs) {
        allocate(24, 24);
        // With the whole slice invalid and the third draw-range case switched on, each depth is a
        // plain draw from 1 to 100, so the comparison covers the generators directly.
        writeSlice(context, 0, testing::filledSlice(context, {-1.0f, 0, 0, 0}));
        perturbDepths(true, 1.0f, 0, 0, 0, context);
        randomizeAngles(0, 0, context);
        for (const Float4& c : readSlice(context, 0)) {
            run.push_back(c.x);
            run.push_back(c.z);
        }
        // Releasing here makes the next run allocate again, which has to bring the generators back
        // to their starting states.
        ASSERT_EQ(S_OK, releaseHypothesisTile(&context));
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(HypothesisVolumes, SnapshotFillsTheBoundSurface)
{
    allocate(18, 5);
    std::vector<Float4> cells(90);
    for (int i = 0; i < 90; ++i)
        cells[i] = {float(i), 1, 2, 3};
    writeSlice(context, 3, cells);
    snapshotSlice(3, 0, context);
    ASSERT_EQ(cuda::kSuccess, cuda::streamSynchronize(0));
    std::vector<Float4> read(90);
    // Reads the array itself and not a slice of the volume. A row is 18 cells of 16 bytes.
    ASSERT_EQ(cuda::kSuccess, cuda::memcpy2DFromArray(read.data(), 18 * 16, context.snapshotArray.array, 0, 0, 18 * 16,
                                                      5, cuda::CopyKind::DeviceToHost));
    for (int i = 0; i < 90; ++i)
        ASSERT_EQ(float(i), read[i].x);
}

// Has no shared contexts, so the test releases what it allocates before it checks the live count.
class TextureMap : public GpuTest {
protected:
    void SetUp() override { useDevices({{"Device", 7, 5, 1ull << 30}}); }
};

TEST_F(TextureMap, ContrastAgainstTheWeightedMeanOfTheUploadedReference)
{
    const testing::DepthTestScene scene = testing::makeDepthTestScene(24, 20, 30.0, {1.0});
    GpuUploadContext upload;
    ASSERT_EQ(S_OK, testing::uploadDepthTestScene(scene, upload));
    HypothesisTileContext context;
    context.width = 20;
    context.height = 20;
    // The tile starts at column 2 of a 24-wide image, so cell x belongs to pixel x + 2 and an
    // ignored origin would shift the map.
    context.originX = 2;
    ASSERT_EQ(S_OK, allocHypothesisTile(upload, &context));
    TileVolumeSet set;
    set.tilesPerRow = set.tileCount = 1;
    set.paddedWidth = 20;
    set.paddedHeight = 20;
    ASSERT_EQ(S_OK, allocTileVolumeSet(&set));
    // No call here asks for the texture map by name; it has to be filled by the time this upload
    // is finished.
    ASSERT_EQ(S_OK, uploadTileHypotheses(0, 0, 0, context, set));
    ASSERT_EQ(cuda::kSuccess, cuda::streamSynchronize(0));
    const std::vector<float> map = testing::readScoreSlice(context, context.textureSlice);

    // The expected values come from the texels read back from the device, so any change the upload
    // makes to the image is in both sides. An extent one layer deep reads just the reference.
    const DeviceLayeredArray& layers = *upload.images[0];
    std::vector<cuda::Uchar4> texels(layers.width * layers.height);
    cuda::Copy3DParams copy;
    copy.srcArray = layers.array;
    copy.dstPtr = {texels.data(), layers.width * 4, layers.width * 4, layers.height};
    copy.extent = {layers.width, layers.height, 1};
    copy.kind = cuda::CopyKind::DeviceToHost;
    ASSERT_EQ(cuda::kSuccess, cuda::memcpy3D(copy));
    // Windows reach up to 5 pixels past the image, where the nearest edge texel counts.
    const auto texel = [&](int x, int y) {
        x = x < 0 ? 0 : (x >= int(layers.width) ? int(layers.width) - 1 : x);
        y = y < 0 ? 0 : (y >= int(layers.height) ? int(layers.height) - 1 : y);
        return texels[std::size_t(y) * layers.width + x];
    };
    int textured = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const int px = x + 2;
            double expected = 0.0;
            // Pixels whose fourth channel is 50 or more get contrast 0.
            if (texel(px, y).w < 50) {
                double sum = 0, weights = 0;
                for (int j = -5; j <= 5; ++j)
                    for (int i = -5; i <= 5; ++i) {
                        const double w = std::exp(-0.00125 * (i * i + j * j));
                        sum += w * texel(px + i, y + j).x;
                        weights += w;
                    }
                // Ten grey levels from the weighted mean saturate the value: 120 against a mean of
                // 115 gives 0.5, 130 gives 1.
                expected = std::clamp((texel(px, y).x - sum / weights) / 10.0, -1.0, 1.0);
                ++textured;
            }
            ASSERT_NEAR(expected, map[y * 20 + x], 1e-4) << x << ' ' << y;
        }
    // More than 300 of the 400 cells must take the computed branch, or a map of zeros could pass.
    EXPECT_GT(textured, 300);
    EXPECT_EQ(S_OK, releaseTileVolumeSet(&set));
    EXPECT_EQ(S_OK, releaseHypothesisTile(&context));
    EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&upload));
    EXPECT_EQ(0, liveCount(0));
}

} // namespace
} // namespace vm
