#include "platform/tick.h"

#include <gtest/gtest.h>

namespace {

std::uint32_t fixedTick() { return 0xFFFFFFF0u; }

TEST(Tick, SteadyClockNeverRunsBackwardAndSourceCanBeSwapped)
{
    const std::uint32_t first = vm::tickCount();
    const std::uint32_t second = vm::tickCount();
    // Unsigned difference: correct even if the real tick wrapped between.
    EXPECT_LT(std::uint32_t(second - first), 1000u);

    EXPECT_EQ(vm::setTickFunction(fixedTick), nullptr);
    EXPECT_EQ(vm::tickCount(), 0xFFFFFFF0u);
    EXPECT_EQ(vm::setTickFunction(nullptr), &fixedTick);
}

} // namespace
