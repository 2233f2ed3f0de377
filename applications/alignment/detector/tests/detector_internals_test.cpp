/*
 * Checks the detector's numerical building blocks one at a time, against formulas worked out again
 * here, without running a whole image. The kernel tests go from the stored coefficients to the row
 * passes that apply them, and the octave tests cover octave counts and buffer sizes. The later
 * tests probe the fixed-point tables for derivatives, orientation and descriptor pooling, and then
 * the descriptor computed from a patch. Random inputs come from fixed seeds and no test leaves
 * data for another, so their order does not matter.
 */
#include "applications/alignment/detector/detector_internals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vm::detector {
namespace {

std::vector<const Kernel*> allKernels()
{
    return {&kPreFilter, &kStage[0], &kStage[1], &kStage[2], &kStage[3], &kStage[4]};
}

// The stored constants follow their rule: a sampled Gaussian of the stated
// variance, normalised except for the pre-filter.
TEST(DetectorKernels, ConstantsFollowTheirGaussians)
{
    const double r2 = std::sqrt(2.0);
    // These are the differences between neighbouring terms of 1.44 * 2^(s/2), because variances
    // add when blurs follow one another. The first two sum to 1.44, which takes a variance of 1.44
    // to 2.88.
    const double variances[5] = {1.44 * (r2 - 1), 1.44 * (2 - r2), 1.44 * (2 * r2 - 2), 1.44 * (4 - 2 * r2),
                                 1.44 * (4 * r2 - 4)};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(kPreFilter.c[i], std::exp(-i * i / 2.8) / std::sqrt(2.8 * M_PI), 1e-7) << i;
    double preSum = kPreFilter.c[0];
    for (int i = 1; i <= 3; ++i)
        preSum += 2.0 * kPreFilter.c[i];
    // The tail beyond three samples is cut off and not made up for, which leaves the gain slightly
    // below 1.
    EXPECT_NEAR(preSum, 0.99768, 1e-5);
    for (int s = 0; s < 5; ++s) {
        const Kernel& k = kStage[s];
        // Starts at 1 for the centre sample, exp(0); the others count twice because only one side
        // is stored. Dividing by this sum makes the full kernel add up to 1.
        double sum = 1.0;
        for (int i = 1; i <= k.radius; ++i)
            sum += 2.0 * std::exp(-i * i / (2 * variances[s]));
        for (int i = 0; i <= k.radius; ++i)
            EXPECT_NEAR(k.c[i], std::exp(-i * i / (2 * variances[s])) / sum, 1e-7) << s << " " << i;
    }
}

// Vector and scalar passes agree bit for bit, and wide rows match a plain
// reference in the interior with copied margins.
TEST(DetectorKernels, VectorAndScalarPassesAgreeExactly)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(0.0f, 32640.0f);
    for (const Kernel* k : allKernels()) {
        for (std::uint32_t columns : {8u, 16u, 24u, 32u, 64u, 200u}) {
            std::vector<float> in(columns), a(columns), b(columns);
            for (float& v : in)
                v = value(rng);
            horizontalPass(*k, in.data(), a.data(), columns);
            horizontalPassScalar(*k, in.data(), b.data(), columns);
            // The comparison is exact, so adding the terms in another order in just one of the
            // passes can already fail it.
            for (std::uint32_t x = 0; x < columns; ++x)
                ASSERT_EQ(a[x], b[x]) << k->radius << " " << columns << " " << x;

            std::vector<std::vector<float>> rows(2 * k->radius + 1, std::vector<float>(columns));
            std::vector<const float*> pointers;
            for (auto& row : rows) {
                for (float& v : row)
                    v = value(rng);
                pointers.push_back(row.data());
            }
            verticalPass(*k, pointers.data(), a.data(), columns);
            verticalPassScalar(*k, pointers.data(), b.data(), columns);
            for (std::uint32_t x = 0; x < columns; ++x)
                ASSERT_EQ(a[x], b[x]) << k->radius << " " << columns << " " << x;
        }
    }
}

// Rows too narrow for the margins (8 columns under the radius-5 kernel, for
// instance) once read outside the row or copied never-computed outputs;
// every output must be the clamped weighted sum, and wide rows keep the
// margin copies.
TEST(DetectorKernels, HorizontalPassOnNarrowAndWideRows)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(0.0f, 1000.0f);
    for (const Kernel* k : allKernels()) {
        const int margin = k->radius <= 4 ? 4 : 8;
        for (std::uint32_t columns : {8u, 16u, 24u, 48u}) {
            // Guard cells around the row: a read outside would pick up NaN.
            std::vector<float> buffer(columns + 32, std::nanf(""));
            // Leaves 16 NaN cells on both sides of the row, more than the larger margin of 8.
            float* in = buffer.data() + 16;
            for (std::uint32_t x = 0; x < columns; ++x)
                in[x] = value(rng);
            // The inputs and the kernel weights are not negative, so -1 marks an output that was
            // never written.
            std::vector<float> out(columns, -1.0f);
            horizontalPass(*k, in, out.data(), columns);
            // A wide row needs at least one computed column between its margins: 9 columns at
            // margin 4, 17 at margin 8. A row of 16 is therefore wide for one kernel and narrow
            // for another.
            const bool narrow = columns < std::uint32_t(2 * margin + 1);
            for (std::uint32_t x = 0; x < columns; ++x) {
                std::int64_t source = x;
                // With 24 columns and margin 4, columns 0 to 3 expect the result of column 4, and
                // columns 20 to 23 that of column 19.
                if (!narrow)
                    source = x < std::uint32_t(margin) ? margin : (x >= columns - margin ? columns - margin - 1 : x);
                double expected = 0.0;
                for (int i = -k->radius; i <= k->radius; ++i) {
                    std::int64_t c = source + i;
                    c = c < 0 ? 0 : (c >= columns ? columns - 1 : c);
                    expected += double(k->c[i < 0 ? -i : i]) * in[c];
                }
                // One NaN guard cell in the sum makes the whole output NaN, whatever the other
                // terms are.
                ASSERT_TRUE(std::isfinite(out[x])) << k->radius << " " << columns << " " << x;
                EXPECT_NEAR(out[x], expected, 1e-3) << k->radius << " " << columns << " " << x;
            }
        }
    }
}

struct OctaveCase {
    std::uint32_t width, height, minimumSide, maximumCount, expected;
};

TEST(DetectorOctaves, CountFollowsTheSmallerSideAndStopsAtNarrowOctaves)
{
    // The halved smaller side must exceed the minimum: 322 >> 1 is 161 and earns a second octave,
    // 321 >> 1 is 160 and does not. For 100000, 100000 >> 9 is 195, so ten octaves qualify unless
    // the maximum count is lower.
    const OctaveCase cases[] = {
        {400, 321, 160, 6, 1},
        {400, 322, 160, 6, 2},
        {322, 5000, 160, 6, 2},
        {100000, 100000, 160, 6, 6},
        {100000, 100000, 160, 3, 3},
        {100000, 100000, 160, 1024, 10},
        {7, 300, 0, 6, 1},
        {16, 300, 0, 6, 2},
        {5, 5, 0, 1024, 1},
        {4000, 3000, 0, 1024, 9},
        {1, 1, 0, 6, 1},
    };
    for (const OctaveCase& c : cases) {
        const std::uint32_t n = octaveCount(c.width, c.height, c.minimumSide, c.maximumCount);
        EXPECT_EQ(n, c.expected) << c.width << "x" << c.height << " min " << c.minimumSide;
        // No octave narrower than one group of 8 columns.
        const std::uint64_t e = (std::uint64_t(c.width) + 7) & ~std::uint64_t{7};
        // For 4000 columns and 9 octaves, 4000 >> 8 is 15, which still holds a full group; a tenth
        // octave would have only 7 columns.
        EXPECT_GE((e >> (n - 1)) >> 3, 1u);
    }
}

// Buffer sizes of very wide images once wrapped in 32 bits.
TEST(DetectorOctaves, BufferSizesDoNotWrap)
{
    for (std::uint32_t width : {1u, 1536u, 55063688u, 2236976u, 0xFFFFFFF9u, 0xFFFFFFFFu}) {
        // The width is widened before the addition, since 0xFFFFFFF9 + 7 is 2^32 and would become
        // 0 in 32 bits.
        const std::uint64_t e = (std::uint64_t(width) + 7) & ~std::uint64_t{7};
        // At 55063688 columns the product is 4294967664, which is 2^32 + 368, so 32-bit arithmetic
        // would yield just 368 bytes.
        EXPECT_EQ(rowBufferBytes(width), 78 * e) << width;
        for (std::uint32_t o : {0u, 1u, 5u}) {
            const std::uint64_t stride = ((e >> o) + 15) & ~std::uint64_t{15};
            EXPECT_EQ(octaveBytes(width, o, false), stride * (1856 + 64 * 6 + (o > 0 ? 128 : 0))) << width;
            EXPECT_EQ(octaveBytes(width, o, true), stride * (1856 + 64 * 5 + (o > 0 ? 128 : 0))) << width;
        }
    }
}

// The derivative filters measure what they claim on polynomials: slope,
// curvature and twist, each times the gain 2^(k/2), within truncation.
TEST(DetectorFilters, DerivativeFiltersMeasurePolynomials)
{
    for (int k = 0; k < 5; ++k) {
        const DerivativeFilters& bank = derivativeFilters(k);
        const int n = bank.radius;
        EXPECT_EQ(n, k <= 1 ? 2 : 3);
        const double gain = std::pow(2.0, k / 2.0);
        // Correlates filter f with fn sampled on the pixel grid, with entry [n][3] as the origin.
        // Dividing by 32768 turns the fixed-point coefficients back into real weights.
        auto apply = [&](int f, auto fn) {
            double sum = 0.0;
            for (int y = -n; y <= n; ++y)
                for (int x = -3; x <= 4; ++x)
                    sum += bank.f[f][y + n][x + 3] * fn(double(x), double(y));
            return sum / 32768.0;
        };
        const double tolerance = 0.01 * gain;
        // Slopes come out with the sign reversed: at k = 2 the gain is 2, so a ramp rising by 1
        // per pixel must give about -2.
        EXPECT_NEAR(apply(0, [](double x, double) { return x; }), -gain, tolerance) << k;
        EXPECT_NEAR(apply(1, [](double, double y) { return y; }), -gain, tolerance) << k;
        // The second derivative of x * x is 2, hence twice the gain and twice the tolerance.
        EXPECT_NEAR(apply(2, [](double x, double) { return x * x; }), 2 * gain, 2 * tolerance) << k;
        EXPECT_NEAR(apply(3, [](double x, double y) { return x * y; }), gain, tolerance) << k;
        EXPECT_NEAR(apply(4, [](double, double y) { return y * y; }), 2 * gain, 2 * tolerance) << k;
        // Constants and the other axis give nothing.
        EXPECT_NEAR(apply(0, [](double, double) { return 1000.0; }), 0.0, 1e-9) << k;
        EXPECT_NEAR(apply(2, [](double, double y) { return y; }), 0.0, 1e-9) << k;
        for (int f = 0; f < 5; ++f)
            for (int y = 0; y < 7; ++y) {
                EXPECT_EQ(bank.f[f][y][7], 0) << "column 4 is zero";
                // Rows are filled from the top, so at radius 2 rows 0 to 4 are in use and rows 5
                // and 6 must stay zero.
                if (y > 2 * n) {
                    for (int x = 0; x < 8; ++x)
                        EXPECT_EQ(bank.f[f][y][x], 0);
                }
            }
    }
}

TEST(DetectorOrientation, WeightsAreFlatInsideRadiusThree)
{
    const auto& w = orientationWeights();
    EXPECT_EQ(w[7][7], 8192);
    // Three cells from the centre [7][7] the weight is still full, and at four it has dropped. The
    // two entries at distance 7 must match, and the corner, about 9.9 away, must be lower still.
    EXPECT_EQ(w[7][10], 8192);
    EXPECT_EQ(w[0][7], 13);
    EXPECT_EQ(w[7][14], 13);
    EXPECT_LT(w[0][0], 13);
    EXPECT_LT(w[7][11], 8192);
}

TEST(DetectorDescriptor, RegionWeightsSumJustBelowTheUnitAndStaySmall)
{
    const auto& regions = poolingRegions();
    const auto& weights = poolingWeights();
    // Channel and first angle of each group, in byte order.
    const struct {
        int first, count, channel;
        float theta0, r0;
    } groups[] = {{4, 6, 0, -3.141592f, 2.3f},
                  {10, 6, 2, -3.141592f + 3.141592f / 6, 2.3f},
                  {16, 8, 0, -3.141592f + 3.141592f / 16, 3.0f},
                  {24, 8, 2, -3.141592f + 3 * 3.141592f / 16, 3.0f},
                  {32, 8, 1, -3.141592f, 3.8f},
                  {40, 8, 3, -3.141592f + 3.141592f / 8, 3.8f}};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(regions[k].channel, k);
    // Groups that share a radius r0 are offset by half an angular step, so their regions
    // interleave: with 6 regions the step is pi/3 and the offset pi/6.
    for (const auto& g : groups)
        for (int m = 0; m < g.count; ++m) {
            EXPECT_EQ(regions[g.first + m].channel, g.channel) << g.first + m;
            EXPECT_FLOAT_EQ(regions[g.first + m].r0, g.r0);
            EXPECT_NEAR(regions[g.first + m].theta0, g.theta0 + m * 2 * 3.141592f / g.count, 1e-5);
        }
    for (int r = 0; r < kDescriptorBytes; ++r) {
        std::int64_t sum = 0;
        int largest = 0;
        for (int i = 0; i < 15; ++i) {
            EXPECT_EQ(weights[r][i][15], 0);
            for (int j = 0; j < 16; ++j) {
                EXPECT_GE(weights[r][i][j], 0);
                sum += weights[r][i][j];
                largest = std::max<int>(largest, weights[r][i][j]);
            }
        }
        EXPECT_LE(sum, 65536) << r;
        // The grid has 15 * 16 = 240 cells, so this bound allows a loss of less than one unit per
        // cell, as when weights are cut to whole numbers.
        EXPECT_GT(sum, 65536 - 240) << r;
        EXPECT_LT(largest, 20000) << r;
    }
    EXPECT_NEAR(weights[0][7][7], 12350, 100);
}

TEST(DetectorDescriptor, FlatPatchGivesZeroBytesAndGradientsAreScaleFree)
{
    std::int16_t patch[16][16];
    std::uint8_t bytes[kDescriptorBytes];
    for (auto& row : patch)
        for (auto& v : row)
            v = 1234;
    // Without differences between pixels the vector to normalise has length zero, and the bytes
    // must still come out as zeros.
    describePatch(patch, bytes);
    for (std::uint8_t b : bytes)
        EXPECT_EQ(b, 0);

    std::mt19937 rng(3);
    // The upper bound of 4000 keeps the doubled patch within 16 bits.
    std::uniform_int_distribution<int> value(0, 4000);
    std::int16_t doubled[16][16];
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            patch[i][j] = std::int16_t(value(rng));
            doubled[i][j] = std::int16_t(2 * patch[i][j]);
        }
    std::uint8_t other[kDescriptorBytes];
    describePatch(patch, bytes);
    describePatch(doubled, other);
    // Sum of squared bytes. A length of 768 spread evenly over 48 bytes is about 111 per byte, so
    // few reach 255 and the length survives within 5 percent.
    int total = 0;
    for (int r = 0; r < kDescriptorBytes; ++r) {
        EXPECT_NEAR(bytes[r], other[r], 1) << r;
        total += bytes[r] * bytes[r];
    }
    // Normalised to a length of 768 before saturation.
    EXPECT_NEAR(std::sqrt(double(total)), 768.0, 768.0 * 0.05);
}

// One strong region saturates at 255; the weaker ones keep their share.
TEST(DetectorDescriptor, StrongRegionSaturates)
{
    std::int16_t patch[16][16];
    // A single bright pixel at the centre: d1 and d2 are nonzero only around
    // it, so the centre regions dominate.
    for (auto& row : patch)
        for (auto& v : row)
            v = 0;
    patch[7][7] = 30000;
    std::uint8_t bytes[kDescriptorBytes];
    describePatch(patch, bytes);
    int saturated = 0;
    for (std::uint8_t b : bytes)
        saturated += b == 255;
    EXPECT_GE(saturated, 1);
    EXPECT_LT(saturated, kDescriptorBytes);
}

TEST(DetectorIntegers, RoundingAndSaturation)
{
    // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(roundTo16(2.5f), 2);
    EXPECT_EQ(roundTo16(3.5f), 4);
    EXPECT_EQ(roundTo16(-2.5f), -2);
    EXPECT_EQ(roundTo16(40000.0f), 32767);
    EXPECT_EQ(roundTo16(-40000.0f), -32768);
    EXPECT_EQ(roundTo16(std::nanf("")), 0);
    EXPECT_EQ(roundToInt(INFINITY), 2147483647);
    EXPECT_EQ(roundToInt(-INFINITY), -2147483647 - 1);
    // Unlike roundTo16, wrap16 keeps the low 16 bits instead of saturating.
    EXPECT_EQ(wrap16(32767 + 1), -32768);
}

} // namespace
} // namespace vm::detector
