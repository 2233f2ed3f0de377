#include "tools/vmwin/script_tick.h"

#include "platform/tick.h"

#include <chrono>
#include <mutex>

namespace vm::vmwin {

namespace {

struct ScriptTickState {
    std::mutex lock;
    bool still = false;
    // The tick while still; otherwise the difference from the steady clock.
    std::uint32_t stillAt = 0;
    std::uint32_t offset = 0;
    TickFunction replaced = nullptr;
};

// One per process, like the tick it stands in for (a function-local
// object, made on first use by the script's thread before any other).
ScriptTickState& state()
{
    static ScriptTickState tick;
    return tick;
}

std::uint32_t steadyMs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::uint32_t currentLocked(const ScriptTickState& tick)
{
    return tick.still ? tick.stillAt : steadyMs() + tick.offset;
}

std::uint32_t scriptTick()
{
    ScriptTickState& tick = state();
    std::lock_guard<std::mutex> hold(tick.lock);
    return currentLocked(tick);
}

} // namespace

void installScriptTick()
{
    ScriptTickState& tick = state();
    {
        std::lock_guard<std::mutex> hold(tick.lock);
        tick.still = false;
        tick.offset = 0;
    }
    tick.replaced = setTickFunction(scriptTick);
}

void restoreScriptTick() { (void)setTickFunction(state().replaced); }

ScriptTickStep::ScriptTickStep()
{
    ScriptTickState& tick = state();
    std::lock_guard<std::mutex> hold(tick.lock);
    tick.stillAt = currentLocked(tick);
    tick.still = true;
}

ScriptTickStep::~ScriptTickStep()
{
    ScriptTickState& tick = state();
    std::lock_guard<std::mutex> hold(tick.lock);
    tick.offset = tick.stillAt - steadyMs();
    tick.still = false;
}

void ScriptTickStep::advance(std::uint32_t ms)
{
    ScriptTickState& tick = state();
    std::lock_guard<std::mutex> hold(tick.lock);
    tick.stillAt += ms;
}

} // namespace vm::vmwin
