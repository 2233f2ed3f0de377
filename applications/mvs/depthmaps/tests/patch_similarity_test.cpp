// The similarity's arithmetic against a plain double-precision version of
// the same formula: the weights as two exponentials, the sums entry after
// entry. The float version adds in lanes and takes one power of two per
// pair, so it differs by rounding; the bound below is tight enough that a
// lost sample or a wrong weight exceeds it many times over.
#include "applications/mvs/depthmaps/patch_similarity.h"

#include "applications/mvs/depthmaps/camera_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vm {
namespace {

constexpr int kEntries = static_cast<int>(kPatternEntries);
// The largest difference of the float dissimilarity from the
// double-precision one over windows like those of real images.
constexpr double kDissimilarityTolerance = 1e-5;

// One window's samples as the similarity hands them to its arithmetic.
struct Window {
    float d1[kEntries], d2[kEntries], f1[kEntries], f2[kEntries], spatial[kEntries];
    float g;
};

// What can go wrong in the arithmetic, for the reference to show the
// tolerance catches it.
enum class Fault { None, LostSample, SpatialTermOnce, OneImageWeight };

double referenceDissimilarity(const Window& w, Fault fault = Fault::None, int lost = -1)
{
    double sw = 0, s1 = 0, s2 = 0, s11 = 0, s22 = 0, s12 = 0;
    for (int e = 0; e < kEntries; ++e) {
        if (fault == Fault::LostSample && e == lost)
            continue;
        const double g = w.g, t = w.spatial[e];
        const double first = std::exp(-(w.d1[e] / g + t));
        double second = std::exp(-(w.d2[e] / g + t));
        if (fault == Fault::SpatialTermOnce)
            second = std::exp(-(w.d2[e] / g));
        if (fault == Fault::OneImageWeight)
            second = 1.0;
        const double weight = first * second;
        const double a = w.f1[e], b = w.f2[e];
        sw += weight;
        s1 += weight * a;
        s2 += weight * b;
        s11 += weight * a * a;
        s22 += weight * b * b;
        s12 += weight * a * b;
    }
    const double v1 = sw * s11 - s1 * s1, v2 = sw * s22 - s2 * s2;
    if (!(v1 > 0) || !(v2 > 0))
        return 1.0;
    const double x = ((sw * s12 - s1 * s2) / std::sqrt(v1 * v2) + 1.0) / 2.0;
    return 1.0 - std::clamp(x, 0.0, 1.0);
}

double dissimilarity(const Window& w)
{
    return similarity_detail::weightedDissimilarity<kEntries>(w.d1, w.d2, w.f1, w.f2, w.spatial, w.g);
}

// Windows as the images give them: 8-bit first channels, the target's a
// mix of the reference's and noise (from equal to unrelated), colour
// distances that make weights from 1 down to about 1e-7, the pattern's
// spatial terms with the outer ring at full, three-quarter or half radius.
std::vector<Window> imageLikeWindows(int count)
{
    float pattern[kPatternEntries][4];
    buildSamplingPattern(pattern);
    std::mt19937 random(86);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float scales[] = {1.0f, 0.75f, 0.5f};
    const float colourScales[] = {0.02f, 0.08f, 0.19f};
    std::vector<Window> windows(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Window& w = windows[static_cast<std::size_t>(i)];
        const float mix = unit(random);
        const float scale = scales[i % 3];
        w.g = colourScales[(i / 3) % 3];
        for (int e = 0; e < kEntries; ++e) {
            const int a = byte(random);
            const int b = std::clamp(static_cast<int>(std::lround((1.0f - mix) * float(a) + mix * float(byte(random)))),
                                     0, 255);
            w.f1[e] = float(a) / 255.0f;
            w.f2[e] = float(b) / 255.0f;
            w.d1[e] = 0.3f * unit(random);
            w.d2[e] = 0.3f * unit(random);
            w.spatial[e] = (e < kPatternInnerEntries ? 1.0f : scale) * pattern[e][2];
        }
    }
    return windows;
}

TEST(SimilarityArithmetic, AgreesWithTheDoublePrecisionFormulaWhereFaultsWouldNot)
{
    const std::vector<Window> windows = imageLikeWindows(600);
    double largest = 0.0;
    int caught[4] = {};
    for (const Window& w : windows) {
        const double reference = referenceDissimilarity(w);
        const double difference = std::fabs(dissimilarity(w) - reference);
        largest = std::max(largest, difference);
        EXPECT_LE(difference, kDissimilarityTolerance) << "window with colour scale " << w.g;
        // The sample of largest weight lost, the spatial term taken once, the
        // target's colour term left out: each moves the reference by more
        // than twice the tolerance in at least nine windows of ten.
        int heaviest = 0;
        const auto exponent = [&](int e) { return (w.d1[e] + w.d2[e]) / w.g + 2 * w.spatial[e]; };
        for (int e = 1; e < kEntries; ++e)
            if (exponent(e) < exponent(heaviest))
                heaviest = e;
        const Fault faults[] = {Fault::LostSample, Fault::SpatialTermOnce, Fault::OneImageWeight};
        for (int k = 0; k < 3; ++k)
            if (std::fabs(referenceDissimilarity(w, faults[k], heaviest) - reference) > 2 * kDissimilarityTolerance)
                ++caught[k];
    }
    RecordProperty("largest_difference", std::to_string(largest));
    for (int k = 0; k < 3; ++k)
        RecordProperty("caught" + std::to_string(k), caught[k]);
    for (int k = 0; k < 3; ++k)
        EXPECT_GE(caught[k], 0.9 * double(windows.size())) << "fault " << k + 1;
}

TEST(SimilarityArithmetic, FlatAndWeightlessWindowsScoreOneAndCorrelationSetsTheEnds)
{
    Window w = imageLikeWindows(1)[0];
    std::copy(w.f1, w.f1 + kEntries, w.f2);
    EXPECT_LT(dissimilarity(w), 1e-6) << "equal windows";
    for (int e = 0; e < kEntries; ++e)
        w.f2[e] = 1.0f - w.f1[e];
    EXPECT_GT(dissimilarity(w), 1.0 - 1e-6) << "inverted windows";
    // Flat at a value whose multiples round: the lanes' rounding must not
    // make a variance out of nothing.
    for (const float value : {90.0f / 255.0f, 1.0f / 3.0f, 0.7f}) {
        Window flat = w;
        std::fill(flat.f1, flat.f1 + kEntries, value);
        EXPECT_EQ(1.0f, dissimilarity(flat)) << value;
        std::fill(flat.f2, flat.f2 + kEntries, value);
        std::copy(w.f1, w.f1 + kEntries, flat.f1);
        EXPECT_EQ(1.0f, dissimilarity(flat)) << "target flat at " << value;
    }
    Window weightless = w;
    weightless.g = 0.0f; // every distance over 0 weighs nothing, 0 / 0 is not a number
    std::fill(weightless.d1, weightless.d1 + kEntries, 0.0f);
    EXPECT_EQ(1.0f, dissimilarity(weightless));
    weightless = w;
    weightless.g = 1e-30f;
    EXPECT_EQ(1.0f, dissimilarity(weightless)) << "every weight 0";
}

TEST(SimilarityArithmetic, PowerOfTwoOfNonPositiveArgumentsIsWithinTwoUnitsOfTheTrueValue)
{
    using similarity_detail::exp2NonPositive;
    std::vector<float> arguments = {0.0f,  -0.0f, -1e-9f, -0.25f, -0.5f,    -0.49999997f, -0.50000006f,
                                    -1.0f, -1.5f, -7.3f,  -64.0f, -100.25f, -125.5f,      -126.0f};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> range(-126.0f, 0.0f);
    for (int i = 0; i < 20000; ++i)
        arguments.push_back(range(random));
    for (const float z : arguments) {
        const double truth = std::exp2(double(z));
        EXPECT_LE(std::fabs(exp2NonPositive(z) - truth), 2.5e-7 * truth) << z;
    }
    // Where 2^z is subnormal or less, 0; not a number stays one.
    for (const float z : {-127.0f, -130.0f, -1e9f, -std::numeric_limits<float>::infinity()})
        EXPECT_EQ(0.0f, exp2NonPositive(z)) << z;
    EXPECT_TRUE(std::isnan(exp2NonPositive(std::numeric_limits<float>::quiet_NaN())));
}

} // namespace
} // namespace vm
