/*
 * Tests the tiled depth estimator from tile planning to write-back, on small synthetic views. The
 * fixture builds a scene, uploads it and points the estimator at the params, samples and sink it
 * owns; a test then prepares tiles, either through setupTiledEstimation or with a hand-made tile
 * of the view's size, and calls runTiledEstimation. Replacing routines.estimateTile with a stub
 * isolates the driver's input filling, write-back and error paths from the real algorithm, which
 * the last two tests run. Samples act as both input priors and output, so what they hold before a
 * run matters.
 */
#include "applications/mvs/depthmaps/tiled_depth_estimator.h"

#include "applications/core/math/colour_ramp.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "applications/mvs/depthmaps/propagation_schedule.h"
#include "applications/mvs/depthmaps/tests/depth_test_scene.h"
#include "applications/mvs/depthmaps/tests/hypothesis_test_support.h"
#include "applications/mvs/depthmaps/tests/recording_sink.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using cuda::Float4;
using testing::GpuTest;
using testing::kSceneDepth;

constexpr double kFocal = 60.0;

// The tile count is the view size divided by 2048, rounded up, and the tile size is the view size
// divided by that count, again rounded up. A width of 4097 gives 3 tiles of 1366, not two of 2048
// and a sliver of 1; a width of 2049 gives 2 tiles of 1025.
TEST(TileTiling, ViewsAreCutIntoTilesOfAtMost2048PixelsWithAnApron)
{
    const struct {
        std::uint32_t width, height;
        std::uint64_t tilesX, tilesY, tileWidth, tileHeight;
    } cases[] = {
        {2048, 2048, 1, 1, 2048, 2048}, {2049, 5, 2, 1, 1025, 5}, {4097, 2, 3, 1, 1366, 2}, {1, 1, 1, 1, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        TiledDepthEstimator e;
        e.estimatedWidth = c.width;
        e.estimatedHeight = c.height;
        planTiles(e);
        EXPECT_EQ(c.tilesX, e.tilesX);
        EXPECT_EQ(c.tilesY, e.tilesY);
        EXPECT_EQ(c.tileWidth, e.tileWidth);
        EXPECT_EQ(c.tileHeight, e.tileHeight);
        // The apron adds 64 cells to each dimension in total, whatever the tile size, so even a 1
        // x 1 view gets a padded tile of 65 x 65 = 4225 cells.
        EXPECT_EQ(c.tileWidth + 64, e.paddedTileWidth);
        EXPECT_EQ(c.tilesX * c.tilesY, e.tileCount);
        EXPECT_EQ((c.tileWidth + 64) * (c.tileHeight + 64), e.paddedTileArea);
    }
}

// A view of the test scene estimated by a routine under the test's
// control, or by the standard one.
class TiledEstimation : public GpuTest {
protected:
    // The 1 GiB of device memory is the limit that the test for work that does not fit exceeds.
    void SetUp() override { useDevices({{"Device", 7, 5, 1ull << 30}}); }
    void TearDown() override
    {
        // Runs after each test, including those whose setup or run failed, so releasing has to
        // cope with a partly prepared estimator. The estimator and the upload both go before the
        // counts are read, since either would otherwise show up as live memory.
        EXPECT_EQ(S_OK, releaseTiledEstimation(estimator, S_OK));
        EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&upload));
        EXPECT_EQ(0, liveCount(0));
        EXPECT_EQ(0, liveStreams(0));
        GpuTest::TearDown();
    }

    // Leaves the estimator ready for setupTiledEstimation or setUpViewSizedTile but allocates no
    // tiles itself. What it uploads stays on the device until TearDown, so a test that counts
    // allocations has to take its baseline after this call.
    void build(int width, int height, std::vector<double> baselines)
    {
        scene = testing::makeDepthTestScene(width, height, kFocal, baselines);
        ASSERT_EQ(S_OK, testing::uploadDepthTestScene(scene, upload));
        params = testing::sceneEstimationParams(1);
        params.similarity.fullScale = 1;
        // Depth -1 with cost code 255 marks an empty sample. Starting from it means that a run
        // begins without priors unless the test writes some, and that an unwritten sample can be
        // told from a result.
        samples.assign(std::size_t(width) * height, DepthSample{-1.0f, 255, 0, 0, 0});
        estimator.routines = standardTileRoutines();
        estimator.params = &params;
        estimator.upload = &upload;
        // The estimator holds raw pointers to the fixture's members. Tests may change sample
        // values and params in place, but resizing the vector after this would leave the pointer
        // dangling.
        estimator.samples = samples.data();
        estimator.progress = sink.get();
        estimator.estimatedWidth = estimator.fullWidth = std::uint32_t(width);
        estimator.estimatedHeight = estimator.fullHeight = std::uint32_t(height);
    }

    // A tile of the view's own size (no apron) instead of the driver's
    // tiling, which keeps a run of the standard routine short; the driver's
    // own tiling is tested above and by the outside check.
    void setUpViewSizedTile()
    {
        // Takes the place of setupTiledEstimation: it fills the tiling, volume and context fields
        // by hand and then allocates in steps. Call it after build, which provides the view size,
        // the depth range and the uploaded images.
        const std::uint32_t w = estimator.fullWidth, h = estimator.fullHeight;
        estimator.tilesX = estimator.tilesY = estimator.tileCount = 1;
        // Padded and plain sizes are equal, so a cell of the tile has the same index as its pixel
        // in the view: y * width + x.
        estimator.tileWidth = estimator.paddedTileWidth = w;
        estimator.tileHeight = estimator.paddedTileHeight = h;
        estimator.paddedTileArea = std::uint64_t(w) * h;
        estimator.volumes.tilesPerRow = estimator.volumes.tileCount = 1;
        estimator.volumes.paddedWidth = std::int32_t(w);
        estimator.volumes.paddedHeight = std::int32_t(h);
        ASSERT_EQ(S_OK, allocTileVolumeSet(&estimator.volumes));
        // Each of the three flags is set only once its own allocation has succeeded, so a failure
        // halfway leaves the flags matching what really exists.
        estimator.volumesAllocated = true;
        estimator.context.width = std::int32_t(w);
        estimator.context.height = std::int32_t(h);
        estimator.context.depthMin = params.depthMin;
        estimator.context.depthMax = params.depthMax;
        ASSERT_EQ(S_OK, allocHypothesisTile(upload, &estimator.context));
        estimator.contextAllocated = true;
        ASSERT_EQ(S_OK, createCudaStream(&estimator.stream));
        estimator.streamCreated = true;
    }

    testing::DepthTestScene scene;
    GpuUploadContext upload;
    DepthEstimationParams params;
    std::vector<DepthSample> samples;
    TiledDepthEstimator estimator;
    Holder<testing::RecordingSink> sink{new testing::RecordingSink};
};

// The 12 x 10 view is one tile of 76 x 74 padded cells. View pixel (x, y) lands in cell (x, y), so
// the apron lies to the right of column 11 and below row 9.
TEST_F(TiledEstimation, ApronCellsBeyondTheViewEnterAsInvalidHypotheses)
{
    build(12, 10, {1.0});
    ASSERT_EQ(S_OK, setupTiledEstimation(estimator));
    // Page-locked memory comes with whatever it held before.
    Float4* input = estimator.volumes.buffers[estimator.volumes.inputIndex];
    // The pattern reads as about 48.56 in each float, a value that none of the checks accept, so a
    // cell the fill skips is caught.
    std::memset(static_cast<void*>(input), 0x42, estimator.paddedTileArea * sizeof(Float4));
    samples[3 * 12 + 4] = {float(kSceneDepth), 0, 0, 0, 0};
    samples[3 * 12 + 5] = {25.0f, 0, 0, 0, 0}; // at or above the maximum: no prior
    samples[3 * 12 + 6] = {9.0f, 51, 0, 0, 0};
    fillTileInputs(estimator);
    const std::uint64_t pw = estimator.paddedTileWidth;
    for (std::uint64_t j = 0; j < estimator.paddedTileHeight; ++j)
        for (std::uint64_t k = 0; k < pw; ++k) {
            const Float4 c = input[j * pw + k];
            if (j < 10 && k < 12)
                continue;
            ASSERT_EQ(-1.0f, c.x) << k << ' ' << j;
            // Cells beyond the view get the cost 10000, while an empty sample inside the view gets
            // the cost of code 255. The two kinds of invalid cell therefore stay distinct, though
            // both have depth -1.
            ASSERT_EQ(10000.0f, c.y);
            ASSERT_EQ(0.0f, c.z);
            ASSERT_EQ(0.0f, c.w);
        }
    EXPECT_EQ(float(kSceneDepth), input[3 * pw + 4].x);
    EXPECT_EQ(0.0f, input[3 * pw + 4].y);
    EXPECT_EQ(-1.0f, input[3 * pw + 5].x);
    // The sample was given cost code 0, yet its cell carries the cost of code 255: dropping a
    // depth that is out of range also drops the cost that came with it.
    EXPECT_EQ(255.0f * kCostCodeToCost, input[3 * pw + 5].y);
    EXPECT_EQ(51.0f * kCostCodeToCost, input[3 * pw + 6].y);
    EXPECT_EQ(-1.0f, input[0].x);
}

// Writes fixed hypotheses and statistics into every tile's blocks.
HRESULT fixedTile(TiledDepthEstimator& e, int tileX, int tileY, CudaStream&, HypothesisTileContext&)
{
    // Tiles lie one after another in row order, each taking paddedTileArea cells. In a set two
    // tiles wide, tile (1, 1) would start at 3 * paddedTileArea.
    const std::uint64_t block = (std::uint64_t(tileY) * e.tilesX + std::uint64_t(tileX)) * e.paddedTileArea;
    for (std::uint64_t i = 0; i < e.paddedTileArea; ++i) {
        // The values are picked to hit the limits of the write-back: a cost far above the range,
        // then a support of 0.5 and a spread of 0, which both fall below their smallest codes.
        // Nothing is queued on the stream, so the run tests the driver alone.
        e.volumes.buffers[1][block + i] = {7.5f, 5000.0f, 12.0f, -3.0f};
        e.volumes.buffers[2][block + i] = {7.5f, 0.1f, 0.0f, 0.5f};
    }
    return S_OK;
}

TEST_F(TiledEstimation, WriteBackDropsThreeCellsAndEncodesCostSupportAndSpread)
{
    build(9, 8, {1.0});
    estimator.routines.estimateTile = fixedTile;
    ASSERT_EQ(S_OK, setupTiledEstimation(estimator));
    ASSERT_EQ(S_OK, runTiledEstimation(estimator));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
            SCOPED_TRACE(::testing::Message() << x << ' ' << y);
            const DepthSample s = samples[y * 9 + x];
            const Float4 h = estimator.hypothesisMap[y * 9 + x];
            // Three cells are dropped at each edge of the 9 x 8 view, which leaves columns 3 to 5
            // and rows 3 to 4: six samples.
            if (x >= 3 && x < 6 && y >= 3 && y < 5) {
                EXPECT_EQ(7.5f, s.depth);
                // The cost 5000 is limited to 127.5, which the map keeps as it is and the 8-bit
                // code truncates to 127. Code 255 thus stays free for samples without a depth.
                EXPECT_EQ(127, s.costCode);
                EXPECT_EQ(16, s.supportCode); // 0.5 x 16 clamped
                EXPECT_EQ(1, s.spreadCode);   // 0 x 6 clamped
                EXPECT_EQ(255, s.textureCode);
                EXPECT_FLOAT_EQ(127.5f, h.y);
                EXPECT_EQ(12.0f, h.z);
            } else {
                EXPECT_EQ(-1.0f, s.depth);
                EXPECT_EQ(255, s.costCode);
                EXPECT_EQ(0, s.supportCode);
                EXPECT_EQ(0, s.spreadCode);
                EXPECT_EQ(-1.0f, h.x);
                EXPECT_EQ(255.0f, h.y);
            }
        }
}

TEST_F(TiledEstimation, HypothesisImagesColourTheMapBetweenPlainBoundsForFewSamples)
{
    build(9, 8, {1.0});
    estimator.routines.estimateTile = fixedTile;
    ASSERT_EQ(S_OK, setupTiledEstimation(estimator));
    ASSERT_EQ(S_OK, runTiledEstimation(estimator));
    HypothesisImages images{0, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(S_OK, makeHypothesisImages(estimator, &images));
    // Treats rows as packed, 9 pixels of 32 bits each, so it fits only images of this view's
    // width.
    const auto pixel = [](IRasterImage* image, int x, int y) {
        return static_cast<const std::uint32_t*>(image->getPixels())[y * 9 + x];
    };
    // Six valid samples: the bounds are the plain minimum (-1, of the empty
    // samples) and maximum (7.5) of all depths.
    EXPECT_EQ(0xFF7F0000u, pixel(images.depth, 4, 4));
    EXPECT_EQ(0xFFFFFFFFu, pixel(images.depth, 0, 0)) << "no depth: white";
    EXPECT_EQ(0xFF7FFF7Fu, pixel(images.cost, 4, 4)); // 127.5 of 255
    EXPECT_EQ(valueToColour(12.0f, -90.0f, 90.0f), pixel(images.angle1, 4, 4));
    EXPECT_EQ(valueToColour(-3.0f, -90.0f, 90.0f), pixel(images.angle2, 4, 4));
    EXPECT_EQ(valueToColour(0.0f, -90.0f, 90.0f), pixel(images.angle2, 0, 0));
    for (IRasterImage* image : {images.depth, images.cost, images.angle1, images.angle2})
        image->Release();
}

// With three cells dropped at each side, a width of 6 leaves 6 - 3 - 3 = 0 columns. The height of
// 9 would leave three rows, so the narrow side alone decides.
TEST_F(TiledEstimation, ViewsUnderSevenPixelsGetNothingBack)
{
    build(6, 9, {1.0});
    estimator.routines.estimateTile = fixedTile;
    ASSERT_EQ(S_OK, setupTiledEstimation(estimator));
    ASSERT_EQ(S_OK, runTiledEstimation(estimator));
    for (const DepthSample& s : samples)
        ASSERT_EQ(-1.0f, s.depth);
}

HRESULT failingTile(TiledDepthEstimator&, int, int, CudaStream&, HypothesisTileContext&) { return kGpuError; }

// Asks for cancellation at the first progress report and records the reports, so a test can tell
// how far the run got.
class CancellingSink final : public ComObject<CancellingSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        reports.push_back({done, total});
        return E_ABORT;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return true; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
};

TEST_F(TiledEstimation, ATileFailureOrACancelledProgressEndsTheRun)
{
    build(9, 8, {1.0});
    estimator.routines.estimateTile = failingTile;
    ASSERT_EQ(S_OK, setupTiledEstimation(estimator));
    EXPECT_EQ(kGpuError, runTiledEstimation(estimator));
    // The samples still hold what build put there, because the run ended before its write-back.
    EXPECT_EQ(-1.0f, samples[4 * 9 + 4].depth) << "nothing written back";

    Holder<CancellingSink> cancelling(new CancellingSink);
    estimator.progress = cancelling.get();
    estimator.routines.estimateTile = fixedTile;
    // The same estimator runs again without a new setup: a failed tile leaves the allocated
    // volumes usable.
    EXPECT_EQ(E_ABORT, runTiledEstimation(estimator));
    // A single report of 1 out of 1 shows that progress is reported after a tile is done, and that
    // nothing more is reported once the sink has refused.
    ASSERT_EQ(1u, cancelling->reports.size());
    EXPECT_EQ(1u, cancelling->reports[0].first);
    EXPECT_EQ(1u, cancelling->reports[0].second);
}

TEST_F(TiledEstimation, WorkThatDoesNotFitIsReportedAndAllocatesNothing)
{
    build(9, 8, {1.0});
    // The full-size view is counted in the estimate: 60000^2 floats exceed 1 GiB.
    estimator.fullWidth = estimator.fullHeight = 60000;
    // The scene's images are already on the device, so the check compares with this count and not
    // with zero.
    const std::int32_t before = liveCount(0);
    EXPECT_EQ(kGpuNotEnoughMemory, setupTiledEstimation(estimator));
    EXPECT_EQ(before, liveCount(0));
    EXPECT_EQ(nullptr, estimator.volumes.buffers[0]);
    ASSERT_EQ(1u, sink->codes.size());
    EXPECT_EQ(kGpuNotEnoughMemory, sink->codes[0]);
    EXPECT_EQ(u"CUDA error: Not enough device memory.", sink->texts[0]);
    // A run after a failed setup is refused and does not touch the missing buffers.
    EXPECT_EQ(E_UNEXPECTED, runTiledEstimation(estimator));
}

TEST_F(TiledEstimation, ScheduleStepsThatDoNothing)
{
    build(9, 8, {1.0});
    ASSERT_EQ(S_OK, setupTiledEstimation(estimator));
    HypothesisTileContext& c = estimator.context;
    // The x values 1, 5 and 9 differ between the slices, so a copy from one slice to another shows
    // up as well as an overwrite.
    const std::vector<Float4> marks[3] = {testing::filledSlice(c, {1.0f, 2.0f, 3.0f, 4.0f}),
                                          testing::filledSlice(c, {5.0f, 6.0f, 7.0f, 8.0f}),
                                          testing::filledSlice(c, {9.0f, 1.0f, 2.0f, 3.0f})};
    for (int slice = 0; slice < 3; ++slice)
        testing::writeSlice(c, slice, marks[slice]);
    // No random steps: not even the copies of the refinement.
    refineRandomDepths(estimator, false, kPerturbationRanges, 0, 0, 0, 1, 2, estimator.stream, c, params);
    // A tile outside the set: the routine ends before queueing anything.
    params.similarity.fullScale = 0;
    // The 9 x 8 view has only tile (0, 0). Full scale was cleared just before, so finding it set
    // again afterwards shows that the routine switches it on before it rejects the tile.
    EXPECT_EQ(E_INVALIDARG, estimateTileStandard(estimator, 1, 0, estimator.stream, c));
    EXPECT_EQ(1, params.similarity.fullScale);
    // Waits for the stream before reading back; otherwise work queued by mistake might not have
    // reached the slices yet.
    ASSERT_EQ(S_OK, synchronizeCudaStream(estimator.stream));
    for (int slice = 0; slice < 3; ++slice) {
        const std::vector<Float4> cells = testing::readSlice(c, slice);
        for (std::size_t i = 0; i < cells.size(); ++i)
            ASSERT_EQ(marks[slice][i].x, cells[i].x) << slice << ' ' << i;
    }
}

TEST_F(TiledEstimation, WithoutIterationsTheTileIsStillPolishedCleanedAndDescribed)
{
    build(16, 12, {1.0});
    params.iterationCount = 0;
    // With no iterations to spread depths, the result has to come from these priors, which all lie
    // on the true plane.
    for (DepthSample& s : samples)
        s = {float(kSceneDepth), 0, 0, 0, 0};
    samples[6 * 16 + 10] = {-1.0f, 255, 0, 0, 0}; // a hole the smoothing does not fill
    setUpViewSizedTile();
    ASSERT_EQ(S_OK, runTiledEstimation(estimator));
    const Float4* statistics = estimator.volumes.buffers[estimator.volumes.statisticsIndex];
    int described = 0;
    // Rows 3 to 8 and columns 8 to 12 lie inside the three-cell border of the 16 x 12 view. That
    // makes 30 cells, 29 without the hole, of which at least 10 must keep a depth.
    for (int y = 3; y < 9; ++y)
        for (int x = 8; x < 13; ++x) {
            const DepthSample s = samples[y * 16 + x];
            // This index works only because the hand-made tile has no apron; with one, the row
            // step would be the padded width.
            const Float4 st = statistics[y * 16 + x];
            if (x == 10 && y == 6) {
                EXPECT_EQ(-1.0f, s.depth) << "no sweep carried a depth into the hole";
                continue;
            }
            if (s.depth <= 0.0f)
                continue;
            ++described;
            EXPECT_NEAR(kSceneDepth, s.depth, 0.1 * kSceneDepth);
            EXPECT_EQ(s.depth, st.x);
            EXPECT_GT(st.w, 0.0f) << "the neighbour agrees";
            EXPECT_LE(s.costCode, 127);
        }
    EXPECT_GE(described, 10);
}

TEST_F(TiledEstimation, SparsePriorsGrowIntoTheTruePlane)
{
    build(16, 12, {1.0});
    params.iterationCount = 2;
    params.randomStepCount = 2;
    setUpViewSizedTile();
    for (int y = 0; y < 12; y += 3)
        for (int x = 0; x < 16; x += 3)
            samples[y * 16 + x] = {float(kSceneDepth * (1.0 + 0.01 * ((x + y) % 3 - 1))), 0, 0, 0, 0};
    ASSERT_EQ(S_OK, runTiledEstimation(estimator));
    EXPECT_EQ(0, params.similarity.fullScale) << "the routine leaves full scale off";
    int valid = 0, close = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            const DepthSample s = samples[y * 16 + x];
            if (x < 3 || y < 3 || x >= 13 || y >= 9) {
                ASSERT_EQ(-1.0f, s.depth);
                continue;
            }
            if (s.depth <= 0.0f) {
                EXPECT_EQ(255, s.costCode);
                continue;
            }
            ++valid;
            // Counts depths within 3% of the plane; the priors' own error of 1% already falls
            // inside that.
            close += std::fabs(s.depth - kSceneDepth) < 0.03 * kSceneDepth;
            EXPECT_LE(s.costCode, 127);
            // 16 and 1 are the lower limits of the two codes for a sample with a depth, which sets
            // it apart from an empty sample, where both are 0.
            EXPECT_GE(s.supportCode, 16);
            EXPECT_GE(s.spreadCode, 1);
        }
    // The border leaves 10 x 6 = 60 samples, and more than half must end with a depth. The share
    // of close ones is taken from the valid samples, not from all 60.
    EXPECT_GT(valid, 10 * 6 / 2);
    EXPECT_GT(close, valid / 2) << "a narrow view: the neighbour sees part of it only";
}

} // namespace
} // namespace vm
