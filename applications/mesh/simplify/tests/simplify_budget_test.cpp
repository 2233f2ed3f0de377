/*
 * Checks the arithmetic that turns a simplification request into triangle targets and a memory
 * verdict, on plain numbers without a model. Expected values are written out or recomputed step by
 * step in the test, so a changed constant or rounding in the budget code shows up here.
 */
#include "applications/mesh/simplify/simplify_budget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vm {
namespace {

TEST(SimplifyBudget, TargetsFromFactorsNeverWrapANegativeOrHugeFactor)
{
    struct Case {
        std::uint64_t total;
        double relative;
        std::uint64_t absolute;
        std::uint64_t target;
        std::uint64_t partsFirst;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The parts-first figure is the largest of a tenth of the total and four times each target.
    // For 5120 and 0.25 these are 512 and 5120; with an absolute target of 3000 the result is
    // 12000, which is not cut back to the model's total. The 1e30 row must saturate at the 64-bit
    // maximum.
    const Case cases[] = {
        {5120, 0.25, 0, 1280, 5120},
        {5120, 0.0, 3000, 3000, 12000},
        {5120, -0.5, 0, 0, 512}, // a negative factor counts as 0
        {5120, nan, 7, 7, 512},
        {1000, 1e30, 0, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
        {0, 0.5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(simplifyTargetCount(c.total, c.relative, c.absolute), c.target) << c.total << " " << c.relative;
        EXPECT_EQ(partsFirstTarget(c.total, c.relative, c.absolute), c.partsFirst) << c.total << " " << c.relative;
    }
}

TEST(SimplifyBudget, PartSharesFollowTriangleCountsAndAreZeroForAnEmptyModel)
{
    // Shares are rounded down: 300 x 200 / 900 is 66.7 and gives 66, so the three shares add up to
    // 299. A total of 0 gives zero shares instead of a division, and a share beyond 32 bits is
    // held at the largest 32-bit value.
    EXPECT_EQ(sharePartTargets(300, 900, {200, 400, 300}), (std::vector<std::uint32_t>{66, 133, 100}));
    EXPECT_EQ(sharePartTargets(300, 0, {0, 0}), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(sharePartTargets(1ull << 40, 1, {1}), (std::vector<std::uint32_t>{0xFFFFFFFFu}));

    struct Case {
        std::uint32_t seam, own;
        double ratio;
        std::uint32_t target;
    };
    // Only the triangles outside the seam scale with the ratio: 100 + 0.5 x (1000 - 100) = 550.
    // The result of 1.2 for the second case is raised to 10, ratios outside 0 to 1 act as the
    // nearer bound, and a seam count above the part's own count yields the own count, 20.
    for (const Case c : {Case{100, 1000, 0.5, 550}, Case{0, 12, 0.1, 10}, Case{100, 1000, -2.0, 100},
                         Case{100, 1000, 5.0, 1000}, Case{50, 20, 0.5, 20}}) {
        EXPECT_EQ(partTarget(c.seam, c.own, c.ratio), c.target) << c.seam << " " << c.own << " " << c.ratio;
    }
}

TEST(SimplifyBudget, MemoryEstimateMatchesTheFormulaAndSurvivesEmptyInputs)
{
    const std::vector<PartFigures> parts = {{2000, 1100, 60000, 4400}, {3120, 1500, 90000, 6000}};
    EXPECT_EQ(partMemoryEstimate(parts[1]), 3120u * 185 + 1500u * 94 + 90000 + 6000);

    // The formula evaluated by hand for T = 1280.
    const double n = 5120, v = 2600, s = 160400, t = 1280;
    const double e = std::floor(1.2f * 1280.0f);
    // The larger part costs 814200 bytes and exceeds the 357480 of the working term, so it decides
    // the maximum below.
    const double b = 3120.0 * 185 + 1500.0 * 94 + 96000;
    const double working = 185 * e + 94 * std::floor(v * e / n);
    const double need = std::floor(1.2 * (std::floor(t / n * s) + std::floor(e / n * s) + std::max(b, working)));
    const std::uint64_t physical = 1ull << 30;
    // About 760000 here, far above the model's 5120 triangles: the answer is not limited to the
    // model's size.
    const double largest = std::floor(0.6 * physical / (need / t));

    SimplifyMemoryEstimate fits = estimateSimplifyMemoryFromParts(parts, 1280, 1ull << 29, physical);
    EXPECT_EQ(fits.fits, 1);
    EXPECT_EQ(fits.largest, static_cast<std::uint32_t>(largest));
    SimplifyMemoryEstimate tight = estimateSimplifyMemoryFromParts(parts, 1280, static_cast<std::uint64_t>(need),
                                                                   1 << 20);
    EXPECT_EQ(tight.fits, 0); // the need must be strictly below the budget

    // No parts, no triangles: fits, largest 0.
    for (const auto& empty : {std::vector<PartFigures>{}, std::vector<PartFigures>{{0, 0, 100, 0}}}) {
        SimplifyMemoryEstimate none = estimateSimplifyMemoryFromParts(empty, 1000, 1 << 20, 1 << 20);
        EXPECT_EQ(none.fits, 1);
        EXPECT_EQ(none.largest, 0u);
    }
    // A target of 0 has no need per triangle: min(N, 2^32 - 1).
    EXPECT_EQ(estimateSimplifyMemoryFromParts(parts, 0, 1 << 20, 1 << 20).largest, 5120u);
    // A huge memory overflows 32 bits.
    EXPECT_EQ(estimateSimplifyMemoryFromParts(parts, 1280, 1 << 20, 1ull << 62).largest, 5120u);
}

} // namespace
} // namespace vm
