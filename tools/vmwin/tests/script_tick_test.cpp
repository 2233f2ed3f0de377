#include "tools/vmwin/script_tick.h"

#include "platform/tick.h"

#include <gtest/gtest.h>

namespace vm::vmwin {
namespace {

TEST(ScriptTick, StandsStillDuringAStepAndMovesOnlyByItsMilliseconds)
{
    installScriptTick();
    const std::uint32_t before = tickCount();
    std::uint32_t afterStep = 0;
    {
        ScriptTickStep step;
        const std::uint32_t held = tickCount();
        EXPECT_GE(static_cast<std::int32_t>(held - before), 0);
        // However long the work between, the tick does not move by itself.
        for (int i = 0; i < 1000; ++i)
            EXPECT_EQ(held, tickCount());
        step.advance(1);
        EXPECT_EQ(held + 1, tickCount());
        step.advance(2000);
        EXPECT_EQ(held + 2001, tickCount());
        afterStep = tickCount();
    }
    // After the step the steady clock carries on from there, never back.
    EXPECT_GE(static_cast<std::int32_t>(tickCount() - afterStep), 0);
    restoreScriptTick();
}

} // namespace
} // namespace vm::vmwin
