/*
 * These tests plant hand-made hypotheses in slices of a small tile on the GPU runtime, run a
 * filtering pass over them and compare the cells read back with values worked out by hand or by a
 * second kernel. A hypothesis holds depth in x, cost in y and two angles in z and w. The fixture
 * builds the tile, the uploaded images and the parameters that the passes share through the
 * context. Kernels are launched on a stream, so a test writes a slice, launches, synchronizes and
 * then reads.
 */
#include "applications/mvs/depthmaps/hypothesis_filtering.h"

#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "applications/mvs/depthmaps/hypothesis_propagation.h"
#include "applications/mvs/depthmaps/tests/depth_test_scene.h"
#include "applications/mvs/depthmaps/tests/hypothesis_test_support.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/kernel_launch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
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
    // The last argument equals the fourth, so the curve sits halfway between its end values 1 and
    // 0.
    EXPECT_FLOAT_EQ(0.5f, MVSCudaGeometry::sigmoid2(1, 0, 0.6f, 0.4f, 0.4f));
    EXPECT_NEAR(0.5f, CU_PROP2_computeSimDistWeight_device(4000.0f, 0.0f), 1e-3);
    // The distance curve levels off at 0.01 rather than 0, so its midpoint is (1 + 0.01) / 2 =
    // 0.505, whereas the cost curve above passes through 0.5.
    EXPECT_NEAR(0.505f, CU_PROP2_computeSimDistWeight_device(0.0f, 8.0f), 2e-3);
    EXPECT_GT(CU_PROP2_computeSimDistWeight_device(0.0f, 0.0f), 0.99f);
    EXPECT_LT(CU_PROP2_computeSimDistWeight_device(9000.0f, 0.0f), 0.01f);
    EXPECT_NEAR(0.01f, CU_PROP2_computeSimDistWeight_device(0.0f, 100.0f), 1e-3);
}

// Owns a 24 x 20 tile with two neighbours at baselines 1 and -1 and focal length 60. Tests may
// change the context's origin and scale, since every test gets a fresh fixture.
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
        // The tile and the images go before the live count is read, so anything still counted on
        // device 0 is a leak.
        EXPECT_EQ(S_OK, releaseHypothesisTile(&context));
        EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&upload));
        EXPECT_EQ(0, liveCount(0));
        GpuTest::TearDown();
    }
    // A failed ASSERT returns from this helper alone; the calling test records the failure and
    // goes on.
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
    // The ramp here would give depth 10.12 and first angle 10, so smoothing must pull 10.5 down
    // and 5 up.
    cells[10 * kW + 12] = {10.5f, 200.0f, 5.0f, 5.0f}; // a small bump smoothed towards its neighbours
    // A lone valid cell among invalid ones keeps its depth and angles.
    for (int y = 12; y < 19; ++y)
        for (int x = 2; x < 9; ++x)
            cells[y * kW + x] = kInvalidHypothesis;
    // The 7 x 7 hole leaves three invalid cells on each side of this one, more than a window of
    // radius 2 reaches.
    cells[15 * kW + 5] = {12.0f, 300.0f, 4.0f, -6.0f};
    writeSlice(context, 0, cells);
    prepareSmoothingWeights(0, context);
    smoothHypotheses(0, context);
    sync();
    const std::vector<Float4> out = readSlice(context, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const Float4 a = cells[y * kW + x], b = out[y * kW + x];
            ASSERT_EQ(a.y, b.y) << "cost kept at " << x << ' ' << y;
            // Cells within two of an edge lack a full window and must keep depth and angles
            // exactly.
            if (x < 2 || y < 2 || x >= kW - 2 || y >= kH - 2) {
                ASSERT_EQ(a.x, b.x);
                ASSERT_EQ(a.z, b.z);
                ASSERT_EQ(a.w, b.w);
            }
        }
    const Float4 lone = out[15 * kW + 5];
    // With no valid neighbour the averages reduce to the cell's own values, but multiplying by a
    // weight and dividing by it again may round, hence the float tolerance.
    EXPECT_FLOAT_EQ(12.0f, lone.x);
    EXPECT_FLOAT_EQ(4.0f, lone.z);
    EXPECT_FLOAT_EQ(-6.0f, lone.w);
    // The hole cell next to the lone one stays invalid: smoothing does not fill gaps.
    EXPECT_EQ(-1.0f, out[14 * kW + 5].x);
    const Float4 bump = out[10 * kW + 12];
    // Depths in the 5 x 5 window run from 10.10 to 10.14 apart from the bump, so a weighted mean
    // lies between 10.1 and 10.5.
    EXPECT_LT(bump.x, 10.5f);
    EXPECT_GT(bump.x, 10.1f);
    EXPECT_LT(bump.z, 10.0f);
    EXPECT_GT(bump.z, 5.0f);
}

// The smoothing with every colour weight worked out from the image, and
// every neighbour's cost factor from its cost, inside the neighbour loop
// after the neighbour's depth was found valid: what the kept weights and
// factors must reproduce bit for bit.
void smoothingWithWeightsInTheLoop(int radius, int width, int height, int originX, int originY, int scaleX,
                                   int scaleY, cuda::PitchedPtr volume, int sliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    // Blocks of 16 x 16 that cover 24 x 20 cells reach past the tile, so this test also stops the
    // threads outside it.
    if (x < radius || y < radius || x >= width - radius || y >= height - radius)
        return;
    Float4 h;
    Kernel082(h, volume, {x, y, 0}, sliceHeight);
    if (h.x <= 0.0f)
        return;
    // The size of one pixel at this depth, the unit for depth differences below. At depth 10 and
    // focal length 60 it is 0.167, so a neighbour at depth 11 is 6 units away.
    const float fp = h.x * cuda::constantTable(cuda::ConstantTable::InverseFocal)[0];
    const cuda::Float2 pc = cellPixelCentre(x, y, originX, originY, scaleX, scaleY);
    const Float4 c = cuda::tex2DLayered(cuda::TextureRef::Stor01, pc.x, pc.y, 0);
    const float cr = c.x * 255.0f, cg = c.y * 255.0f, cb = c.z * 255.0f, scale = c.w * 255.0f;
    const float w0 = CU_PROP2_computeSimDistWeight_device(h.y, 0.0f);
    // The sums start with the centre, so a cell without valid neighbours still has something to
    // divide by.
    float sw = w0, sd = w0 * h.x, sz = w0 * h.z, sa = w0 * h.w;
    // The window includes (0, 0), where both the colour and the spatial term are 0 and the weight
    // is w0 again. A centre with a positive depth therefore counts twice, which the kept weights
    // have to match.
    for (int j = -radius; j <= radius; ++j)
        for (int i = -radius; i <= radius; ++i) {
            // Neighbours come from the snapshot because this kernel overwrites the volume in
            // place. The x coordinate is in bytes, 16 to a Float4.
            const Float4 n = cuda::surf2DRead<Float4>(cuda::SurfaceRef::Stor11, 16 * (x + i), y + j);
            // Written as a negated comparison so that a NaN depth is skipped too; the centre's
            // test above lets NaN through.
            if (!(n.x > 0.0f))
                continue;
            const cuda::Float2 pe = cellPixelCentre(x + i, y + j, originX, originY, scaleX, scaleY);
            const Float4 e = cuda::tex2DLayered(cuda::TextureRef::Stor01, pe.x, pe.y, 0);
            const float dr = cr - e.x * 255.0f, dg = cg - e.y * 255.0f, db = cb - e.z * 255.0f;
            const float distance = std::sqrt(dr * dr + dg * dg + db * db);
            const int ai = i < 0 ? -i : i, aj = j < 0 ? -j : j;
            // Distance by square rings: at radius 2 the first ring gives 1 / 2.5 = 0.4 and the
            // second 0.8.
            const float spatial = float(ai > aj ? ai : aj) / (float(radius) + 0.5f);
            // With a colour scale of 0 the division is avoided and a neighbour counts just when
            // its colour matches exactly. With scale 30, colours 2 apart on the first ring give
            // exp(-(0.067 + 0.4)), about 0.63.
            float cw = 0.0f;
            if (scale > 0.0f)
                cw = std::exp(-(distance / scale + spatial));
            else if (distance == 0.0f)
                cw = std::exp(-spatial);
            const float dw = CU_PROP2_computeSimDistWeight_device(n.y, std::fabs(n.x - h.x) / fp);
            // The colour weight enters squared. The order of these products and of the sums
            // affects rounding, so reordering either could break the bitwise comparison.
            const float w = dw * cw * cw;
            sw += w;
            sd += w * n.x;
            sz += w * n.z;
            sa += w * n.w;
        }
    // The centre's cost is written back unchanged although depth and angles have moved.
    Kernel083(Float4{sd / sw, h.y, sz / sw, sa / sw}, volume, {x, y, 0}, sliceHeight);
}

enum class Colours { Palette, Uniform, NoScale };

// Layer 0 of the uploaded images replaced: colours from a small palette (so
// that neighbours often match exactly), one colour everywhere, or either
// with colour scales among 0, small and large; NoScale sets every scale 0.
void writeReferenceImage(const GpuUploadContext& upload, Colours colours, std::mt19937& random)
{
    const DeviceLayeredArray& layers = *upload.images[0];
    std::vector<cuda::Uchar4> texels(layers.width * layers.height);
    // The first two colours differ by 2 in one channel, a near match; the others are far apart.
    const std::uint8_t palette[4][3] = {{10, 200, 30}, {12, 200, 30}, {250, 0, 128}, {90, 90, 90}};
    // Zero is listed twice so that about two texels in five take the branch without a division.
    const std::uint8_t scales[5] = {0, 0, 1, 30, 255};
    for (cuda::Uchar4& t : texels) {
        // Uniform draws no random number here and NoScale none for the scale, so the order of the
        // cases affects the data of later ones.
        const std::uint8_t* rgb = palette[colours == Colours::Uniform ? 3 : random() % 4];
        t = {rgb[0], rgb[1], rgb[2], colours == Colours::NoScale ? std::uint8_t(0) : scales[random() % 5]};
    }
    cuda::Copy3DParams copy;
    copy.dstArray = layers.array;
    copy.srcPtr = {texels.data(), layers.width * 4, layers.width * 4, layers.height};
    // One layer deep, so the neighbours' layers stay as uploaded.
    copy.extent = {layers.width, layers.height, 1};
    copy.kind = cuda::CopyKind::HostToDevice;
    ASSERT_EQ(cuda::kSuccess, cuda::memcpy3D(copy));
}

// Depths about 10 with about a quarter of the cells without one (-1, 0 or
// NaN), costs over the whole range, angles within +-80 degrees; one NaN
// depth that is valid by the centre's test (it is not <= 0).
std::vector<Float4> mixedHypotheses(std::mt19937& random)
{
    std::vector<Float4> cells(std::size_t(kW) * kH);
    const auto unit = [&random] { return float(random() % 100000) / 100000.0f; };
    const float invalidDepths[3] = {-1.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
    for (Float4& c : cells) {
        // Braced initialisers are evaluated left to right, so the draws reach the fields in a
        // fixed order.
        c = {9.0f + 2.0f * unit(), 10000.0f * unit(), 160.0f * unit() - 80.0f, 160.0f * unit() - 80.0f};
        if (random() % 4 == 0)
            c.x = invalidDepths[random() % 3];
    }
    return cells;
}

// Compares bytes because NaN is unequal to itself under ==, and because 0 and -0 should count as
// different.
bool sameBits(const Float4& a, const Float4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(FilteringScene, KeptWeightsSmoothBitForBitAsWeightsWorkedOutInTheLoop)
{
    const struct Case {
        int radius, originX, originY, scale;
        Colours colours;
    } cases[] = {
        {2, 0, 0, 1, Colours::Palette},
        {1, 0, 0, 1, Colours::Palette},
        // Windows reaching past the image's right and bottom edges.
        {2, 10, 8, 1, Colours::Palette},
        {1, 10, 8, 1, Colours::Palette},
        {2, 0, 0, 2, Colours::Palette},
        {2, 3, 1, 1, Colours::Uniform},
        {1, 0, 0, 1, Colours::NoScale},
        {2, 0, 0, 1, Colours::NoScale},
    };
    // A fixed seed makes a failing cell reproducible.
    std::mt19937 random(60);
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "radius " << k.radius << " origin " << k.originX << ' ' << k.originY
                                          << " scale " << k.scale << " colours " << int(k.colours));
        // The image has to be in place before the weights are prepared, as they derive from its
        // colours.
        writeReferenceImage(upload, k.colours, random);
        context.originX = k.originX;
        context.originY = k.originY;
        context.scaleX = context.scaleY = k.scale;
        const std::vector<Float4> cells = mixedHypotheses(random);

        // Two passes each way: the weights prepared once serve both.
        writeSlice(context, 0, cells);
        for (int pass = 0; pass < 2; ++pass) {
            // Taken anew before each pass; otherwise the second pass would average neighbours from
            // before the first.
            snapshotSlice(0, 0, context);
            cuda::launchKernel(cuda::gridFor(kW, kH), cuda::kBlock16x16, 0, smoothingWithWeightsInTheLoop, k.radius,
                               kW, kH, k.originX, k.originY, k.scale, k.scale, context.hypothesisVolume.pointer, kH);
        }
        sync();
        const std::vector<Float4> expected = readSlice(context, 0);

        // The reference passes changed slice 0, so the same starting cells are written again.
        writeSlice(context, 0, cells);
        filtering_detail::prepareSmoothingWeights(k.radius, 0, context);
        for (int pass = 0; pass < 2; ++pass)
            filtering_detail::smoothHypotheses(k.radius, 0, context);
        sync();
        const std::vector<Float4> out = readSlice(context, 0);

        int changed = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const std::size_t i = std::size_t(y) * kW + x;
                ASSERT_TRUE(sameBits(expected[i], out[i]))
                    << "cell " << x << ' ' << y << ": " << expected[i].x << " != " << out[i].x;
                changed += !sameBits(cells[i], out[i]);
            }
        // Guards against both ways agreeing because neither did anything. For radius 2 the bound
        // is 20 x 16 / 2 = 160, while about 240 of those 320 inner cells start valid.
        EXPECT_GT(changed, (kW - 2 * k.radius) * (kH - 2 * k.radius) / 2) << "most valid cells move";
    }
}

TEST_F(FilteringScene, CleaningRemovesCostlyAndIsolatedCellsAndRestoresEroded)
{
    std::vector<Float4> cells = invalid();
    const Float4 good{10.0f, 100.0f, 0.0f, 0.0f};
    const auto at = [](int x, int y) { return std::size_t(y) * kW + x; };
    for (int y = 2; y < 16; ++y) // an 18 x 14 region
        for (int x = 2; x < 20; ++x)
            cells[at(x, y)] = good;
    // Cost 6000 exceeds half of the full cost 10000; the region's 100 is far below it.
    cells[at(10, 8)] = {10.0f, 6000.0f, 0.0f, 0.0f}; // above the threshold inside the region
    // The region ends at column 19 and row 15, so all eight cells around this one are invalid.
    cells[at(22, 18)] = good;                         // isolated
    cells[at(0, 0)] = {10.0f, 9000.0f, 0.0f, 0.0f};   // border: never changed
    cells[at(0, 19)] = good;
    writeSlice(context, 0, cells);
    cleanHypotheses(0.5f, 1, 0, context);
    sync();
    const std::vector<Float4> out = readSlice(context, 0);
    for (int y = 2; y < 16; ++y)
        for (int x = 2; x < 20; ++x) {
            // The costly cell is checked on its own below, since it must stay removed.
            if (x == 10 && y == 8)
                continue;
            ASSERT_EQ(10.0f, out[at(x, y)].x) << "eroded and restored: " << x << ' ' << y;
        }
    EXPECT_EQ(-1.0f, out[at(10, 8)].x) << "removed by the cost test, not restored";
    EXPECT_EQ(-1.0f, out[at(22, 18)].x);
    // The cost went from 100 to 10000, so the whole invalid hypothesis was written, not just its
    // depth.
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
    // The sizes are set first; the area used below is available after the allocation.
    ASSERT_EQ(S_OK, allocTileVolumeSet(&set));
    for (std::int64_t i = 0; i < set.paddedArea; ++i)
        set.buffers[0][i] = kInvalidHypothesis;
    ASSERT_EQ(S_OK, uploadTileHypotheses(0, 0, 0, context, set));
    shiftDepthsByTexture(0.5f, -1.0f, 2, 0, context);
    sync();
    const float t = testing::readScoreSlice(context, context.textureSlice)[5 * kW + 5];
    const std::vector<Float4> out = readSlice(context, 2);
    // A shift of 0.5 pixel-sized steps would add 0.083, but here 0.5 is added as a plain depth,
    // and the texture value t is scaled by -1 and by the pixel size 10 / 60. With t = 0.6 the
    // result would be 10.4.
    EXPECT_FLOAT_EQ(10.0f + 0.5f - t * 10.0f / 60.0f, out[5 * kW + 5].x);
    // The old cost belonged to the unshifted depth, so it is reset to 10000.
    EXPECT_EQ(10000.0f, out[5 * kW + 5].y);
    EXPECT_EQ(3.0f, out[5 * kW + 5].z);
    EXPECT_EQ(-1.0f, out[0].x);
    // The fixture's teardown does not cover this set, so the test releases it itself.
    EXPECT_EQ(S_OK, releaseTileVolumeSet(&set));
}

TEST_F(FilteringScene, StatisticsDescribeADistinctMinimumAndAgreeingNeighbours)
{
    std::vector<Float4> cells = invalid();
    for (int y = 6; y < 14; ++y)
        for (int x = 8; x < 16; ++x)
            cells[y * kW + x] = {float(kSceneDepth), 0.0f, 0.0f, 0.0f};
    writeSlice(context, 0, cells);
    // Slice 0 is scored first, replacing the planted cost of 0 before the statistics are taken.
    evaluateHypotheses(1.0f, 0, 0, context, upload.imageInfo[0], params);
    computeHypothesisStatistics(1, 2, 0, context, upload.imageInfo[0], params);
    sync();
    const std::vector<Float4> statistics = readSlice(context, 2);
    const std::vector<Float4> work = readSlice(context, 1);
    // Cell (12, 10) has at least three cells of the true plane on every side.
    const Float4 s = statistics[10 * kW + 12];
    EXPECT_EQ(float(kSceneDepth), s.x);
    EXPECT_LT(s.y, 0.05f) << "q0 of the true plane";
    EXPECT_LT(s.z, 0.8f) << "shifted depths match worse";
    EXPECT_GT(s.z, 0.0f);
    EXPECT_NEAR(1.0f, s.w, 1e-3) << "equal focal lengths at equal depths";
    EXPECT_EQ(float(kSceneDepth), work[10 * kW + 12].x) << "the work slice ends with slice 0 itself";
    // A cell without a depth yields the invalid hypothesis, with 0 in the last field.
    EXPECT_EQ(-1.0f, statistics[0].x);
    EXPECT_EQ(10000.0f, statistics[0].y);
    EXPECT_EQ(0.0f, statistics[0].w);
}

} // namespace
} // namespace vm
