/*
 * Drives the colour accumulator through a one-camera scene small enough to predict by hand. A
 * Scene owns the points, a single row of 8 pixels and the accumulator; a test paints columns,
 * calls add once per imagined photograph, and reduces at the end to read k cluster records per
 * point. Pixel colours are searched for from their YCbCr bytes, so the distances between samples
 * are known exactly. The last two tests call the cluster selection and the depth interpolation
 * directly, without a scene.
 */
#include "applications/texturing/records/texel_colour_accumulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace vm {
namespace {

constexpr std::uint32_t kFacingCamera = (127u << 16) | (127u << 8) | 0u; // about (0, 0, -1)

// One camera at the origin looking along +z: K = [10 0 0; 0 10 0; 0 0 1],
// focal 10 and no principal point, so a point (x, 0, 10) projects to
// pixel x' = x, row 0, and to depth cell x (downscale 1).
TexturingCamera cameraAtOrigin()
{
    // The zero fill leaves the translation at 0, which together with the identity rotation puts
    // the camera at the origin.
    TexturingCamera c{};
    const double k[9] = {10, 0, 0, 0, 10, 0, 0, 0, 1};
    const double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(c.projection, k, sizeof k);
    std::memcpy(c.rotation, r, sizeof r);
    c.intrinsics.focal = 10;
    c.intrinsics.aspect = 1;
    c.width = 8;
    c.height = 1;
    return c;
}

// The YCbCr bytes of an RGB colour when no component lies within 0.02 of
// a whole number (so single and double precision truncate alike).
bool clearYcc(int r, int g, int b, std::array<int, 3>& out)
{
    const double v[3] = {0.299 * r + 0.587 * g + 0.114 * b, 128 - 0.169 * r - 0.331 * g + 0.5 * b,
                         0.5 * r + 128 - 0.419 * g - 0.081 * b};
    for (int i = 0; i < 3; ++i) {
        // Greys are refused: (100, 100, 100) comes to about 100, 128 and 128, where one rounding
        // error decides between 99 and 100. (10, 20, 30) gives 18.15, 134.69 and 122.19, and so
        // the bytes 18, 134, 122.
        const double f = v[i] - std::floor(v[i]);
        if (f < 0.02 || f > 0.98)
            return false;
        // No component falls below 0 for byte inputs, so the cast rounds down like floor. A later
        // component can still fail, so `out` is complete only when the result is true.
        out[i] = int(v[i]);
    }
    return true;
}

// An opaque BGRA pixel whose YCbCr is `target`.
std::array<std::uint8_t, 4> pixelOf(std::array<int, 3> target)
{
    // Tries up to 2^24 colours and takes the first match in r, g, b order. clearYcc stands first
    // in the condition because `ycc` is complete only once it returns true. No match is a
    // non-fatal failure and yields opaque black.
    std::array<int, 3> ycc;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b)
                if (clearYcc(r, g, b, ycc) && ycc == target)
                    return {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 255};
    ADD_FAILURE() << "no colour for " << target[0] << " " << target[1] << " " << target[2];
    return {0, 0, 0, 255};
}

// The records of point p start at index p * k of what reduce returns. Members are destroyed in
// reverse order, so the accumulator is released before the points and cameras it was created from.
struct Scene {
    std::vector<TexelPoint> points;
    std::vector<TexturingCamera> cameras{cameraAtOrigin()};
    Holder<ITexelColourAccumulator> accumulator;
    PixelRect colourRect{0, 0, 7, 0};
    PixelRect depthRect{0, 0, 7, 0};
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(8 * 4, 255);
    const double origin[3] = {0, 0, 0};

    explicit Scene(std::vector<TexelPoint> p, std::uint32_t k = 2) : points(std::move(p))
    {
        // Passes the member `points`, since `p` has been moved from by now. A constructor cannot
        // use gtest's fatal ASSERT, hence EXPECT.
        EXPECT_EQ(S_OK, createTexelColourAccumulator(accumulator.put(), 0x100, k, 1, cameras.data(),
                                                     std::uint32_t(points.size()), points.data()));
    }
    // The colour stays for every later add until the column is painted again. `column` must be 0
    // to 7, as nothing checks it.
    void paint(int column, std::array<std::uint8_t, 4> bgra) { std::memcpy(&pixels[4 * column], bgra.data(), 4); }
    // Null `cells` leaves out the depth comparison; otherwise the list needs 8 cells, one per
    // column of depthRect.
    HRESULT add(const DepthGridCell* cells = nullptr, std::uint32_t camera = 0)
    {
        return accumulator->addCameraSamples(origin, 0, camera, &colourRect, pixels.data(), 1, &depthRect, cells);
    }
    std::vector<ColourCluster> reduce()
    {
        EXPECT_EQ(S_OK, accumulator->reduceColourClusters());
        std::uint32_t n = 0;
        const ColourCluster* records = nullptr;
        EXPECT_EQ(S_OK, accumulator->getClusterColours(&n, &records));
        return std::vector<ColourCluster>(records, records + n);
    }
};

TexelPoint pointAt(float x, float z = 10, std::uint32_t normal = kFacingCamera) { return {x, 0, z, normal}; }

TEST(TexelColourAccumulatorTest, CreationChecksItsArguments)
{
    const TexelPoint point = pointAt(1);
    const TexturingCamera camera = cameraAtOrigin();
    Holder<ITexelColourAccumulator> a;
    EXPECT_EQ(E_NOTIMPL, createTexelColourAccumulator(a.put(), 0x100, 11, 1, &camera, 1, &point));
    EXPECT_EQ(E_INVALIDARG, createTexelColourAccumulator(a.put(), 0x100, 2, 1, &camera, 1, nullptr));
    EXPECT_EQ(E_INVALIDARG, createTexelColourAccumulator(a.put(), 0x106, 2, 1, &camera, 1, &point));
    EXPECT_EQ(E_POINTER, createTexelColourAccumulator(nullptr, 0x100, 2, 1, &camera, 1, &point));
    EXPECT_FALSE(a);
    ASSERT_EQ(S_OK, createTexelColourAccumulator(a.put(), 0x100, 10, 1, &camera, 0, nullptr));
    EXPECT_EQ(0u, a->getDataSize());
    const std::vector<TexelPoint> five(5, point);
    ASSERT_EQ(S_OK, createTexelColourAccumulator(a.put(), 0x100, 3, 1, &camera, 5, five.data()));
    EXPECT_EQ(5u * 402u, a->getDataSize());
    ASSERT_EQ(S_OK, a->reduceColourClusters());
    // Reduction adds 5 * 3 = 15 records of 16 bytes, so 2010 bytes grow to 2250.
    EXPECT_EQ(5u * 402u + 15u * 16u, a->getDataSize());
}

// Which columns a point samples from, by the colour pixel rule and the
// facing, opacity and window tests.
TEST(TexelColourAccumulatorTest, SamplingRulesPickTheTruncatedPixelAndRejectHiddenSamples)
{
    // The limit is cos 75 degrees = 0.259. Seen from the origin, the slanted direction to (2, 0,
    // 10) lowers the cosine a little further, to 0.24 * 10 / 10.2 = 0.235.
    const std::uint32_t grazing = encodeTexelNormal(0.0f, 0.97f, -0.24f); // cosine about 0.24
    // The columns fit x' + 0.5 cut toward zero: 6.4 gives 6.9 and column 6, 7.5 gives 8, and -0.9
    // gives -0.4 and column 0, where rounding down would give -1.
    Scene s({
        pointAt(6.4f), // column 6
        pointAt(7.4f), // column 7, the window's last
        pointAt(7.5f), // column 8: outside
        pointAt(-0.9f), // column 0 by truncation toward zero
        pointAt(2, 10, grazing), // facing away more than 75 degrees
        pointAt(3), // alpha 254
        pointAt(-4, -10, encodeTexelNormal(0, 0, 1)), // behind the camera: mirrors onto column 4
        pointAt(5, 10, 0xFF000000u | kFacingCamera), // the top byte is not read
    });
    s.paint(3, {10, 20, 30, 254});
    ASSERT_EQ(S_OK, s.add());
    const auto out = s.reduce();
    const float expected[] = {1, 1, 0, 1, 0, 0, 0, 1};
    for (std::size_t p = 0; p < std::size(expected); ++p)
        EXPECT_EQ(expected[p], out[2 * p].count) << "point " << p;
    // White: Y 255 (or just under), Cb and Cr 128.
    EXPECT_NEAR(255.0f, out[0].y, 1.0f);
    EXPECT_NEAR(128.0f, out[0].cb, 1.0f);

    // The depth rectangle bounds the points without depth cells too.
    Scene narrow({pointAt(1), pointAt(5)});
    narrow.depthRect = {0, 0, 3, 0};
    ASSERT_EQ(S_OK, narrow.add());
    const auto bounded = narrow.reduce();
    EXPECT_EQ(1.0f, bounded[0].count);
    EXPECT_EQ(0.0f, bounded[2].count);
}

TEST(TexelColourAccumulatorTest, BadCallsChangeNothing)
{
    Scene s({pointAt(1)});
    EXPECT_EQ(E_INVALIDARG, s.add(nullptr, 1)); // past the one-camera table
    EXPECT_EQ(E_INVALIDARG, s.accumulator->addCameraSamples(s.origin, 1, 0, &s.colourRect, s.pixels.data(), 1,
                                                            &s.depthRect, nullptr));
    EXPECT_EQ(E_INVALIDARG, s.accumulator->addCameraSamples(s.origin, 0, 0, &s.colourRect, s.pixels.data(), 0,
                                                            &s.depthRect, nullptr));
    EXPECT_EQ(E_POINTER,
              s.accumulator->addCameraSamples(s.origin, 0, 0, nullptr, s.pixels.data(), 1, &s.depthRect, nullptr));
    EXPECT_EQ(0.0f, s.reduce()[0].count);
}

TEST(TexelColourAccumulatorTest, DepthTestAcceptsStrictlyWithinTenFootprints)
{
    // w = 10, K[0][0] = 10, e = 1: accepted while |w - d| < 10.
    const struct {
        // One footprint is w / K[0][0] * e = 1, so ten make 10. Depth 0.5 is 9.5 away and passes;
        // 0 and 20 are exactly 10 away and fail; a NaN makes the comparison false and fails as
        // well.
        float depth;
        float count;
    } cases[] = {{10.0f, 1}, {0.5f, 1}, {0.0f, 0}, {20.0f, 0}, {std::nanf(""), 0}};
    for (const auto& c : cases) {
        Scene s({pointAt(2)});
        std::vector<DepthGridCell> cells(8, DepthGridCell{c.depth, 0});
        ASSERT_EQ(S_OK, s.add(cells.data()));
        EXPECT_EQ(c.count, s.reduce()[0].count) << "depth " << c.depth;
    }
}

TEST(TexelColourAccumulatorTest, SamplesJoinTheNearestReferenceWithinThirtyFiveUnits)
{
    const std::array<int, 3> base{100, 110, 140};
    const auto basePixel = pixelOf(base);
    const auto near1224 = pixelOf({130, 128, 140}); // 30^2 + 18^2
    const auto at1225 = pixelOf({135, 110, 140}); // 35^2
    const auto near1156 = pixelOf({134, 110, 140}); // 34^2: moves the reference by 1
    // Point 0: base, then 1224 away; point 1: base, then 1225 away;
    // point 2: base, 34 away (reference to 101), then 35 from base.
    Scene s({pointAt(0), pointAt(1), pointAt(2)});
    for (int c = 0; c < 3; ++c)
        s.paint(c, basePixel);
    ASSERT_EQ(S_OK, s.add());
    // The squared distances of this round are 1224, 1225 and 1156. The limit of 1225 is itself too
    // far, so points 0 and 2 extend their cluster while point 1 opens a second one.
    s.paint(0, near1224);
    s.paint(1, at1225);
    s.paint(2, near1156);
    ASSERT_EQ(S_OK, s.add());
    // Alpha 0 keeps points 0 and 1 out of the third round.
    s.paint(0, {0, 0, 0, 0});
    s.paint(1, {0, 0, 0, 0});
    // Y 135 is 35 from the base but only 34 from the reference moved to 101, so it still joins.
    s.paint(2, at1225);
    ASSERT_EQ(S_OK, s.add());
    const auto out = s.reduce();
    EXPECT_EQ(2.0f, out[0].count);
    EXPECT_EQ(0.0f, out[1].count);
    EXPECT_EQ(1.0f, out[2].count);
    EXPECT_EQ(1.0f, out[3].count);
    EXPECT_EQ(3.0f, out[4].count);
    EXPECT_EQ(0.0f, out[5].count);
    // A cluster reports the mean of its samples, here 123, and not its moving reference.
    EXPECT_FLOAT_EQ((100.0f + 134.0f + 135.0f) / 3.0f, out[4].y);
    EXPECT_FLOAT_EQ(115.0f, out[0].y);
    EXPECT_FLOAT_EQ(119.0f, out[0].cb);
}

TEST(TexelColourAccumulatorTest, AStoreHoldsAHundredSamplesAndTheRestMakeNoCluster)
{
    const auto a = pixelOf({100, 110, 140});
    const auto b = pixelOf({200, 110, 140});
    Scene s({pointAt(0), pointAt(1)}, 5);
    s.paint(0, a);
    s.paint(1, a);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(S_OK, s.add());
    // Point 0's store is full, so this new colour is dropped and opens no cluster. Point 1 is
    // offered 102 equal samples in all and keeps 100.
    s.paint(0, b);
    ASSERT_EQ(S_OK, s.add());
    s.paint(1, a);
    ASSERT_EQ(S_OK, s.add());
    const auto out = s.reduce();
    EXPECT_EQ(100.0f, out[0].count);
    for (int j = 1; j < 5; ++j)
        EXPECT_EQ(0.0f, out[j].count + out[j].y + out[j].cb + out[j].cr);
    EXPECT_EQ(100.0f, out[5].count);
}

TEST(TexelColourAccumulatorTest, ReductionKeepsTheLargestClustersInEitherSelection)
{
    // The Y values lie 60 apart, beyond the joining distance of 35, so each colour opens its own
    // cluster and the labels follow first appearance.
    const std::array<std::uint8_t, 4> colours[] = {pixelOf({60, 120, 132}), pixelOf({120, 120, 132}),
                                                   pixelOf({180, 120, 132}), pixelOf({240, 120, 132})};
    // Labels 0..3 get 2, 3, 3 and 1 samples.
    const int sequence[] = {0, 1, 2, 3, 0, 1, 2, 1, 2};
    for (std::uint32_t k : {0u, 1u, 2u, 3u, 5u}) {
        Scene s({pointAt(0)}, k);
        for (int label : sequence) {
            s.paint(0, colours[label]);
            ASSERT_EQ(S_OK, s.add());
        }
        const auto out = s.reduce();
        ASSERT_EQ(k, out.size());
        std::vector<float> counts;
        for (const auto& r : out)
            counts.push_back(r.count);
        // For k of 1 and 2 the order of the records is checked as well. For 3 and 5 the counts are
        // sorted before comparing, so the test fixes no order among them.
        if (k == 2) {
            // Equal counts: the lower label first.
            EXPECT_EQ((std::vector<float>{3, 3}), counts);
            EXPECT_FLOAT_EQ(120.0f, out[0].y);
            EXPECT_FLOAT_EQ(180.0f, out[1].y);
        } else if (k == 5) {
            std::vector<float> top(counts.begin(), counts.begin() + 4);
            std::sort(top.begin(), top.end());
            EXPECT_EQ((std::vector<float>{1, 2, 3, 3}), top);
            EXPECT_EQ(0.0f, counts[4]);
        } else if (k == 3) {
            std::sort(counts.begin(), counts.end());
            EXPECT_EQ((std::vector<float>{2, 3, 3}), counts);
        } else if (k == 1) {
            EXPECT_EQ(3.0f, counts[0]);
            EXPECT_FLOAT_EQ(120.0f, out[0].y);
        }
    }
}

TEST(TexelColourAccumulatorTest, SelectTopClustersLeavesTheLargestCountsFirst)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 500; ++trial) {
        const std::uint32_t n = 1 + random() % 40;
        // k runs from 0 to n inclusive to reach both ends, and counts of only 0 to 5 over as many
        // as 40 pairs make ties common.
        const std::uint32_t k = random() % (n + 1);
        std::vector<ClusterCount> pairs(n);
        for (std::uint32_t i = 0; i < n; ++i)
            pairs[i] = {std::uint8_t(i), std::uint8_t(random() % 6)};
        std::vector<int> sorted;
        for (const auto& p : pairs)
            sorted.push_back(p.count);
        std::sort(sorted.rbegin(), sorted.rend());
        selectTopClusters(k, pairs.data(), n);
        std::vector<int> first, labels;
        for (std::uint32_t i = 0; i < n; ++i)
            labels.push_back(pairs[i].label);
        for (std::uint32_t i = 0; i < k; ++i)
            first.push_back(pairs[i].count);
        std::sort(first.rbegin(), first.rend());
        // Ties leave open which labels come first, so only the counts are compared.
        EXPECT_EQ(std::vector<int>(sorted.begin(), sorted.begin() + k), first) << "n " << n << " k " << k;
        std::sort(labels.begin(), labels.end());
        for (std::uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(int(i), labels[i]); // a permutation
    }
}

TEST(SampleDepthGridBilinearTest, InterpolatesExtrapolatesAndStaysInsideThinGrids)
{
    // 3 x 2 grid: depth = 10 x + 100 y.
    std::vector<DepthGridCell> grid;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            grid.push_back({float(10 * x + 100 * y), std::uint32_t(x + 3 * y)});
    DepthGridCell r{};
    // The base column is held at 1 so that it has a right neighbour: x = 2 reads 10 + 1 * (20 -
    // 10) = 20.
    sampleDepthGridBilinear(2.0f, 0.0f, 3, 2, grid.data(), &r);
    EXPECT_EQ(20.0f, r.depth);
    EXPECT_EQ(1u, r.word); // the word of the clamped cell (1, 0)
    // Past the grid the weights exceed 1 and the result is extrapolated: 3 * 10 + 1.5 * 100 = 180.
    sampleDepthGridBilinear(3.0f, 1.5f, 3, 2, grid.data(), &r);
    EXPECT_FLOAT_EQ(180.0f, r.depth);
    sampleDepthGridBilinear(0.5f, 0.5f, 3, 2, grid.data(), &r);
    EXPECT_FLOAT_EQ(55.0f, r.depth);
    sampleDepthGridBilinear(std::nanf(""), 0.5f, 3, 2, grid.data(), &r);
    EXPECT_TRUE(std::isnan(r.depth));

    // One column, one row, one cell: only the grid's own cells are read.
    const struct {
        std::int32_t w, h;
        float x, y, depth;
    } thin[] = {{1, 3, 0.7f, 1.5f, 25.0f}, {3, 1, 1.5f, 0.7f, 25.0f}, {1, 1, 0.3f, 0.6f, 10.0f}};
    for (const auto& c : thin) {
        // Holds exactly w * h cells, so reading a neighbour in a missing row or column would leave
        // the buffer. The 1 x 3 grid holds 10, 20, 30 and gives 25 at y = 1.5, whatever x is.
        std::vector<DepthGridCell> cells(std::size_t(c.w) * c.h);
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i].depth = 10.0f * float(i + 1);
        sampleDepthGridBilinear(c.x, c.y, c.w, c.h, cells.data(), &r);
        EXPECT_FLOAT_EQ(c.depth, r.depth) << c.w << " x " << c.h;
    }
}

} // namespace
} // namespace vm
