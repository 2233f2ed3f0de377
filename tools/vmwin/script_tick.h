// The platform tick under a script: the steady clock, except while a
// `tick MS` step runs, when it stands still and moves only by the
// milliseconds the step advances the timer host. So the due times that
// code reads from the tick (the window recorder's frames) follow the
// script's clock exactly, and the real time a step spends working is not
// counted; between steps the tick follows the steady clock again, from
// where the step left it, so it never goes back.
#pragma once

#include <cstdint>

namespace vm::vmwin {

// Installs the script's tick as the platform tick; restoreScriptTick puts
// back the one it replaced.
void installScriptTick();
void restoreScriptTick();

// Holds the tick still for its life, moving it by `advance`.
class ScriptTickStep {
public:
    ScriptTickStep();
    ~ScriptTickStep();
    ScriptTickStep(const ScriptTickStep&) = delete;
    ScriptTickStep& operator=(const ScriptTickStep&) = delete;
    void advance(std::uint32_t ms);
};

} // namespace vm::vmwin
