#include "tools/vmwin/script_input_state.h"

#include <QGuiApplication>

namespace vm::vmwin {

std::uint32_t ScriptInputState::modifiers() const
{
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    std::uint32_t bits = 0;
    if (held & Qt::ShiftModifier)
        bits |= kModifierShift;
    if (held & Qt::ControlModifier)
        bits |= kModifierControl;
    if (held & Qt::AltModifier)
        bits |= kModifierAlt;
    return bits;
}

ScriptInputState& scriptInputState()
{
    static ScriptInputState state;
    return state;
}

} // namespace vm::vmwin
