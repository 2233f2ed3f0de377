// The one table from Qt's keys to the virtual-key codes the views' input
// handlers and their tools are written against, and the button and key
// bits of their pointer events.
#pragma once

#include <QMouseEvent>
#include <Qt>

#include <cstdint>

namespace vm {

class IInputState;

// Virtual-key codes the window's own logic names.
namespace VirtualKey {
inline constexpr std::uint32_t Return = 0x0D;
inline constexpr std::uint32_t Escape = 0x1B;
inline constexpr std::uint32_t Space = 0x20;
inline constexpr std::uint32_t Numpad0 = 0x60;
} // namespace VirtualKey

// The virtual-key code of a Qt key; the keypad's digits (with
// Qt::KeypadModifier) give the numeric-pad codes. 0 for a key without one.
std::uint32_t virtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers);

// The ViewInputModifier bits of the buttons and keys held.
std::uint32_t viewInputModifiers(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

// The ViewInputModifier bits of the Shift and Control keys `input` reads
// held now, outside an event (what the 3-D tools ask when a drag ends);
// none for a null input.
std::uint32_t heldViewModifiers(const IInputState* input);

} // namespace vm
