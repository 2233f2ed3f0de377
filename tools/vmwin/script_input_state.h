// The pointer as the script moves it: every pointer step leaves the cursor
// where its last event went, in screen coordinates, and the controls that
// ask IInputState where the cursor is (a tree's hover, say) read it here.
// The modifiers and held keys are what the window system reports, with
// those of a drag or path step while it runs.
#pragma once

#include "platform/ui/input_state.h"

namespace vm::vmwin {

class ScriptInputState final : public IInputState {
public:
    std::uint32_t modifiers() const override;
    // Only the digit a step holds.
    bool isKeyDown(HeldKey key) const override { return digit_ != 0 && static_cast<std::uint32_t>(key) + 1 == digit_; }
    CursorPosition cursorPosition() const override { return cursor_; }
    void nudge() override {}

    void moveCursor(CursorPosition at) { cursor_ = at; }
    // The kModifier bits a pointer step's button word holds, read as held
    // (beside the window system's) until the step has settled.
    void holdForStep(std::uint32_t bits) { step_ = bits; }
    // The digit key (1 to 4; 0 none) a step holds until it has settled.
    void holdDigit(std::uint32_t digit) { digit_ = digit; }
    // SHIFT read as held (--hold-shift, while the context starts).
    void holdShift(bool held) { shift_ = held; }
    // The kModifier bits a `hold` step leaves held until the next `hold`.
    void holdForScript(std::uint32_t bits) { script_ = bits; }
    std::uint32_t scriptHeld() const { return script_; }

private:
    // Far from every window until the first pointer step.
    CursorPosition cursor_{-100000, -100000};
    std::uint32_t step_ = 0;
    std::uint32_t digit_ = 0;
    std::uint32_t script_ = 0;
    bool shift_ = false;
};

// The run's one pointer.
ScriptInputState& scriptInputState();

} // namespace vm::vmwin
