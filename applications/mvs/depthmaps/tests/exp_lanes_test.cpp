// expLanesFma against std::exp, bit for bit: a sweep over the float bit
// patterns and the arguments at the ends of the library's paths, alone and
// in groups of four with ordinary lanes. Where the processor lacks AVX2 or
// FMA the lanes are not used, and the tests skip.
#include "applications/mvs/depthmaps/exp_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vm {
namespace {

std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }

// The lanes' values against std::exp; the count of lanes that differ.
int mismatches(const std::vector<float>& in)
{
#if defined(VM_EXP_LANES_FMA)
    std::vector<float> padded(in);
    padded.resize((in.size() + 3) / 4 * 4, 0.0f);
    std::vector<float> out(padded.size(), -1.0f);
    expLanesFma(padded.data(), out.data(), int(padded.size()));
    int wrong = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (bitsOf(out[i]) != bitsOf(std::exp(in[i]))) {
            ADD_FAILURE() << "exp(" << in[i] << " = 0x" << std::hex << bitsOf(in[i]) << "): 0x" << bitsOf(out[i])
                          << " where the library gives 0x" << bitsOf(std::exp(in[i])) << std::dec;
            if (++wrong > 8)
                break;
        }
    }
    return wrong;
#else
    (void)in;
    return 0;
#endif
}

// A wrong last bit in the table changes few floats, too few for a sweep to
// meet: the entries are checked against 2^(i / 32) themselves.
TEST(ExpLanes, TableHoldsThePowersOfTwoRoundedToDouble)
{
    for (int i = 0; i < 32; ++i) {
        const double power = static_cast<double>(std::exp2l(static_cast<long double>(i) / 32.0L));
        EXPECT_EQ(exp_lanes_detail::kPowers[i] + (std::uint64_t(i) << 47), std::bit_cast<std::uint64_t>(power))
            << "entry " << i;
    }
}

TEST(ExpLanes, GiveTheLibrarysValuesOverASweepOfAllFloats)
{
    if (!expLanesAvailable())
        GTEST_SKIP() << "no AVX2 and FMA here";
    // Every 4099th bit pattern: both signs, every binade, the not-a-numbers.
    std::vector<float> in;
    in.reserve((std::uint64_t(1) << 32) / 4099 + 1);
    for (std::uint64_t b = 0; b <= 0xFFFFFFFFull; b += 4099)
        in.push_back(std::bit_cast<float>(std::uint32_t(b)));
    EXPECT_EQ(mismatches(in), 0);
}

TEST(ExpLanes, GiveTheLibrarysValuesAtTheEndsOfItsPaths)
{
    if (!expLanesAvailable())
        GTEST_SKIP() << "no AVX2 and FMA here";
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float ends[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 0x1p-149f, -0x1p-149f, -inf, inf,
                          std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                          // The largest argument without overflow and the next; the first
                          // that reaches the large path (88) and the float below it.
                          0x1.62e42ep6f, std::nextafter(0x1.62e42ep6f, inf), 88.0f, std::nextafter(88.0f, 0.0f),
                          // Results below the normal range, and the underflow to 0.
                          -87.5f, -100.0f, -0x1.9d1d9ep6f, -0x1.9fe368p6f, std::nextafter(-0x1.9fe368p6f, -inf), -88.0f,
                          // Arguments at the whole and half steps of ln 2 / 32.
                          0.021660849f, -0.021660849f, 0.0108304247f, -0.0108304247f, 0.6931472f, -0.6931472f,
                          // What the mask weights are: minus a colour distance over the
                          // colour scale and a spatial term.
                          -14.5f, -3.25f, -0.28f,
                          // The one float in [-104, 0] whose value changes when the remainder
                          // is taken from the rounded product instead of the fused one.
                          -0x1.f8cbb2p+5f};
    std::vector<float> in(std::begin(ends), std::end(ends));
    EXPECT_EQ(mismatches(in), 0);
    // Each alone in a group of ordinary lanes, at each position: a group
    // that goes to the library one by one keeps its other lanes right.
    for (float e : ends)
        for (int at = 0; at < 4; ++at) {
            std::vector<float> group = {-1.5f, -2.5f, -0.5f, -7.0f};
            group[std::size_t(at)] = e;
            EXPECT_EQ(mismatches(group), 0) << "lane " << at;
        }
}

} // namespace
} // namespace vm
