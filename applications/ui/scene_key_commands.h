// The 3-D view's keyboard: the letters that run a command of the view or
// of the scene (the same action as the ribbon's element of that id), and
// the named keys the view keeps for itself. Every key the table names is
// consumed; the rest go on to the 3-D router's tools.
#pragma once

#include <cstdint>

namespace vm {

// Virtual-key codes of the view's own keys.
namespace SceneKey {
inline constexpr std::uint32_t Return = 0x0D;
inline constexpr std::uint32_t Escape = 0x1B;
inline constexpr std::uint32_t PageUp = 0x21;
inline constexpr std::uint32_t PageDown = 0x22;
inline constexpr std::uint32_t Left = 0x25;
inline constexpr std::uint32_t Right = 0x27;
inline constexpr std::uint32_t Insert = 0x2D;
inline constexpr std::uint32_t Delete = 0x2E;
} // namespace SceneKey

// The command a letter key runs with the Shift and Ctrl it is pressed
// with, or 0 when the letter names none.
std::uint32_t sceneKeyCommand(std::uint32_t virtualKey, bool shift, bool control);

// The camera step of Left, Right, Page Up and Page Down (-1, +1, -20,
// +20), 0 for any other key.
std::int32_t sceneKeyCameraStep(std::uint32_t virtualKey);

// Whether the view consumes the key: a letter of the table or one of its
// named keys (the keypad's digits are not among them: the router's tools
// see them too).
bool isSceneViewKey(std::uint32_t virtualKey);

} // namespace vm
