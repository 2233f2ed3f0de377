/*
 * Checks that a RoundDownScope switches the floating-point environment to rounding down and puts
 * the caller's state back when it ends, and that the two range-checked conversions behave as
 * floors. The first two tests change the thread's own rounding mode or exception flags, so each
 * resets them at its end to keep the tests independent of each other.
 */
#include "applications/core/math/round_down_scope.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <limits>

namespace vm {
namespace {

// Runtime division the compiler cannot fold.
double divide(double a, double b)
{
    volatile double x = a;
    volatile double y = b;
    return x / y;
}

TEST(RoundDownScope, SetsRoundDownAndPutsEveryCallerModeBack)
{
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_TOWARDZERO, FE_DOWNWARD}) {
        ASSERT_EQ(0, std::fesetround(mode));
        {
            RoundDownScope scope;
            ASSERT_TRUE(scope.active());
            EXPECT_EQ(FE_DOWNWARD, std::fegetround());
            // -1/3 rounded down lies below the value rounded toward zero.
            const double down = divide(-1.0, 3.0);
            {
                RoundDownScope inner;
                EXPECT_EQ(FE_DOWNWARD, std::fegetround());
            }
            EXPECT_EQ(FE_DOWNWARD, std::fegetround());
            // The mode is changed by hand inside the outer scope, so its end must restore the mode
            // saved at the start, whatever is set by then.
            std::fesetround(FE_TOWARDZERO);
            const double towardZero = divide(-1.0, 3.0);
            EXPECT_LT(down, towardZero);
        }
        EXPECT_EQ(mode, std::fegetround()) << mode;
    }
    std::fesetround(FE_TONEAREST);
}

TEST(RoundDownScope, MasksExceptionsAndKeepsTheCallersFlags)
{
    std::feclearexcept(FE_ALL_EXCEPT);
    // This flag stands for the caller's state: after the scope it must be the sole one set,
    // without the division by zero raised inside.
    std::feraiseexcept(FE_INEXACT);
    {
        RoundDownScope scope;
        // Inside, the flags start clear and a division by zero only raises
        // its flag.
        EXPECT_EQ(0, std::fetestexcept(FE_ALL_EXCEPT));
        const double inf = divide(1.0, 0.0);
        EXPECT_EQ(std::numeric_limits<double>::infinity(), inf);
        EXPECT_NE(0, std::fetestexcept(FE_DIVBYZERO));
    }
    EXPECT_EQ(FE_INEXACT, std::fetestexcept(FE_ALL_EXCEPT));
    std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(RoundDownScope, ConversionsAreFloorsAndRangeChecked)
{
    RoundDownScope scope;
    std::int32_t i = 7;
    // -0.5 floors to -1, where a plain cast would give 0.
    EXPECT_TRUE(floorToInt32(-0.5, -10, 10, &i));
    EXPECT_EQ(-1, i);
    EXPECT_TRUE(floorToInt32(2.999, -10, 10, &i));
    EXPECT_EQ(2, i);
    i = 7;
    // -10.5 lies outside because its floor is -11, below the bound of -10. A refused value leaves
    // the output at 7.
    for (double bad : {11.0, -10.5, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(), 1e300}) {
        EXPECT_FALSE(floorToInt32(bad, -10, 10, &i)) << bad;
        EXPECT_EQ(7, i);
    }
    std::uint32_t u = 9;
    EXPECT_TRUE(truncToUInt32(4.99, 100, &u));
    EXPECT_EQ(4u, u);
    EXPECT_FALSE(truncToUInt32(-1.0, 100, &u));
    EXPECT_FALSE(truncToUInt32(101.0, 100, &u));
    EXPECT_EQ(4u, u);
}

} // namespace
} // namespace vm
