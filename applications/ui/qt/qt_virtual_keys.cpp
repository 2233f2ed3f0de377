/*
 * Translates Qt's keys into virtual-key codes, and buttons and modifier keys into
 * ViewInputModifier bits. virtualKeyOf tries digits, letters and function keys by range, then the
 * keypad's table if the keypad modifier is set, and last the named keys. The modifier bits come
 * either from an event's Qt flags or, outside an event, from the input state.
 */
#include "applications/ui/qt/qt_virtual_keys.h"

#include "applications/render/scene/view_input.h"
#include "platform/ui/input_state.h"

#include <iterator>

namespace vm {
namespace {

// One table row. The code must not be 0, because lookUp returns 0 for a key it does not find.
struct KeyCode {
    int qt;
    std::uint32_t code;
};

// The named keys; letters, digits and function keys follow by range.
constexpr KeyCode kNamedKeys[] = {
    {Qt::Key_Backspace, 0x08},
    {Qt::Key_Tab, 0x09},
    {Qt::Key_Return, VirtualKey::Return},
    {Qt::Key_Enter, VirtualKey::Return},
    {Qt::Key_Shift, 0x10},
    {Qt::Key_Control, 0x11},
    {Qt::Key_Alt, 0x12},
    {Qt::Key_Pause, 0x13},
    {Qt::Key_Escape, VirtualKey::Escape},
    {Qt::Key_Space, VirtualKey::Space},
    {Qt::Key_PageUp, 0x21},
    {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},
    {Qt::Key_Home, 0x24},
    {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27},
    {Qt::Key_Down, 0x28},
    {Qt::Key_Insert, 0x2D},
    {Qt::Key_Delete, 0x2E},
    {Qt::Key_Plus, 0xBB},
    {Qt::Key_Minus, 0xBD},
    {Qt::Key_Comma, 0xBC},
    {Qt::Key_Period, 0xBE},
};

// The keypad's own codes for the keys it shares with the main block.
constexpr KeyCode kKeypadKeys[] = {
    {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B},  {Qt::Key_Minus, 0x6D},
    {Qt::Key_Period, 0x6E},   {Qt::Key_Slash, 0x6F},
};

std::uint32_t lookUp(const KeyCode* table, std::size_t count, int key)
{
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].qt == key)
            return table[i].code;
    return 0;
}

} // namespace

std::uint32_t virtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers)
{
    const bool keypad = (modifiers & Qt::KeypadModifier) != 0;
    // Key_5 gives 0x35 from the main block and 0x65 from the keypad.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return static_cast<std::uint32_t>(qtKey - Qt::Key_0) + (keypad ? VirtualKey::Numpad0 : 0x30u);
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return static_cast<std::uint32_t>(qtKey - Qt::Key_A) + 0x41u;
    // The codes run without a gap, so F5 is 0x70 + 4 = 0x74.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return static_cast<std::uint32_t>(qtKey - Qt::Key_F1) + 0x70u;
    // Plus, Minus and Period stand in both tables, so the keypad's goes first: Plus is 0x6B there
    // and 0xBB otherwise. A keypad key missing from it, such as Enter, falls through to the named
    // keys.
    if (keypad)
        if (const std::uint32_t code = lookUp(kKeypadKeys, std::size(kKeypadKeys), qtKey))
            return code;
    return lookUp(kNamedKeys, std::size(kNamedKeys), qtKey);
}

// Alt and the extra mouse buttons set no bit.
std::uint32_t viewInputModifiers(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    std::uint32_t bits = 0;
    if (buttons & Qt::LeftButton)
        bits |= ViewInputModifier::LeftButton;
    if (buttons & Qt::RightButton)
        bits |= ViewInputModifier::RightButton;
    if (buttons & Qt::MiddleButton)
        bits |= ViewInputModifier::MiddleButton;
    if (modifiers & Qt::ShiftModifier)
        bits |= ViewInputModifier::Shift;
    if (modifiers & Qt::ControlModifier)
        bits |= ViewInputModifier::Control;
    return bits;
}

std::uint32_t heldViewModifiers(const IInputState* input)
{
    // The input state has its own bit constants, so they are translated, not passed on. Mouse
    // buttons are not read here.
    const std::uint32_t held = input ? input->modifiers() : 0;
    std::uint32_t bits = 0;
    if (held & kModifierShift)
        bits |= ViewInputModifier::Shift;
    if (held & kModifierControl)
        bits |= ViewInputModifier::Control;
    return bits;
}

} // namespace vm
