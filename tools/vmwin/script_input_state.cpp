/*
 * Combines the window system's modifier bits with those the script holds, in one pointer state
 * shared by the process.
 */
#include "tools/vmwin/script_input_state.h"

#include "applications/ui/qt/qt_input_state.h"

namespace vm::vmwin {

std::uint32_t ScriptInputState::modifiers() const
{
    return heldModifierBits() | step_ | script_ | (shift_ ? kModifierShift : 0u);
}

ScriptInputState& scriptInputState()
{
    static ScriptInputState state;
    return state;
}

} // namespace vm::vmwin
