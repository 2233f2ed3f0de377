#include "platform/cuda/xorwow.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm::cuda {
namespace {

std::vector<std::uint32_t> draws(XorwowState s, int n)
{
    std::vector<std::uint32_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(xorwowNext(&s));
    return out;
}

TEST(Xorwow, SkipAheadEqualsDiscardedDrawsForShortAndLongSkips)
{
    XorwowState plain;
    xorwowInit(1234, 0, 0, &plain);
    for (std::uint64_t n : {0ull, 1ull, 63ull, 64ull, 65ull, 1000ull, 100003ull}) {
        SCOPED_TRACE(n);
        XorwowState drawn = plain;
        for (std::uint64_t i = 0; i < n; ++i)
            (void)xorwowNext(&drawn);
        XorwowState jumped = plain;
        xorwowSkipAhead(n, &jumped);
        EXPECT_EQ(draws(jumped, 8), draws(drawn, 8));
        XorwowState offset;
        xorwowInit(1234, 0, n, &offset);
        EXPECT_EQ(draws(offset, 8), draws(drawn, 8)) << "an offset is a skip from the start";
    }
}

TEST(Xorwow, SeedsAndSubsequencesGiveDistinctReproducibleSequences)
{
    XorwowState a, b;
    xorwowInit(0, 0, 0, &a);
    xorwowInit(0, 0, 0, &b);
    EXPECT_EQ(draws(a, 16), draws(b, 16));
    xorwowInit(1, 0, 0, &b);
    EXPECT_NE(draws(a, 16), draws(b, 16));
    xorwowInit(std::uint64_t(1) << 32, 0, 0, &b);
    EXPECT_NE(draws(a, 16), draws(b, 16)) << "the seed's upper half counts";

    // Subsequences compose: two jumps of one equal one jump of two.
    XorwowState one, two;
    xorwowInit(77, 1, 0, &one);
    xorwowSkipAheadSequence(1, &one);
    xorwowInit(77, 2, 0, &two);
    EXPECT_EQ(draws(one, 8), draws(two, 8));
    xorwowInit(77, 0, 0, &a);
    EXPECT_NE(draws(a, 8), draws(two, 8));
}

TEST(Xorwow, UniformDrawsLieInTheHalfOpenUnitIntervalUpToOne)
{
    // With the xorshift words at zero the draw is the Weyl counter alone.
    XorwowState s{};
    s.d = 0u - 362437u; // the next draw is 0
    EXPECT_EQ(xorwowUniform(&s), 1.1641532182693481e-10f);
    s = XorwowState{};
    s.d = 0xFFFFFFFFu - 362437u; // the next draw is 2^32 - 1
    EXPECT_EQ(xorwowUniform(&s), 1.0f);

    xorwowInit(5, 0, 0, &s);
    double sum = 0;
    for (int i = 0; i < 20000; ++i) {
        const float u = xorwowUniform(&s);
        ASSERT_GT(u, 0.0f);
        ASSERT_LE(u, 1.0f);
        sum += u;
    }
    EXPECT_NEAR(sum / 20000, 0.5, 0.01);
}

} // namespace
} // namespace vm::cuda
