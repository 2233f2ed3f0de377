#include "applications/numerics/quadric_minimum.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(QuadricMinimum, SolvesTheMinimumAndRejectsASinglePlane)
{
    // (x-1)² + (y-2)² + (z-3)²: the minimum is (1, 2, 3).
    const double sphere[10] = {1, 0, 0, 1, 0, 1, -2, -4, -6, 14};
    float p[4] = {};
    ASSERT_TRUE(solveQuadricMinimum(sphere, p));
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    EXPECT_FLOAT_EQ(p[1], 2.0f);
    EXPECT_FLOAT_EQ(p[2], 3.0f);
    EXPECT_FLOAT_EQ(p[3], 1.0f);

    // The plane z = 0 alone fixes only z.
    const double plane[10] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_FALSE(solveQuadricMinimum(plane, p));
    const double zero[10] = {};
    EXPECT_FALSE(solveQuadricMinimum(zero, p));
}

TEST(QuadricMinimum, PivotsByWholeRowsWithTheThresholdInclusive)
{
    // First column (0, 0, 5): rows 0 and 2 are swapped before elimination,
    // the right-hand sides with them.
    double m[12] = {0, 1, 0, 2, 0, 0, 3, 9, 5, 0, 0, 10};
    double x[3] = {};
    ASSERT_TRUE(solveLinear3x3(x, m));
    EXPECT_DOUBLE_EQ(x[0], 2.0);
    EXPECT_DOUBLE_EQ(x[1], 2.0);
    EXPECT_DOUBLE_EQ(x[2], 3.0);

    // The diagonal's largest entry is 1000, so the threshold is 1: a last
    // pivot of exactly 1 is accepted, one just below is refused.
    struct Case {
        double last;
        bool solved;
    };
    for (const Case c : {Case{1.0, true}, Case{0.999999, false}, Case{-1.0, true}}) {
        double n[12] = {1000, 0, 0, 1000, 0, 1000, 0, 2000, 0, 0, c.last, 3 * c.last};
        double y[3] = {};
        EXPECT_EQ(solveLinear3x3(y, n), c.solved) << c.last;
        if (c.solved) {
            EXPECT_DOUBLE_EQ(y[0], 1.0);
            EXPECT_DOUBLE_EQ(y[1], 2.0);
            EXPECT_DOUBLE_EQ(y[2], 3.0);
        }
    }
}

} // namespace
} // namespace vm
