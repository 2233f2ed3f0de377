// The 3-D view's keyboard: the letters that run a command of the view or
// of the scene (the same action as the ribbon's element of that id), and
// the named keys the view keeps for itself. Every key the table names is
// consumed; the rest go on to the 3-D router's tools.
#pragma once

#include <cstdint>

namespace vm {

// Esc leaves the 3-D tool host's current tool level; the camera keys are
// SceneCameraKey's (ui/scene_view_keys).
inline constexpr std::uint32_t kSceneEscapeKey = 0x1B;

// The command a letter key runs with the Shift and Ctrl it is pressed
// with, or 0 when the letter names none.
std::uint32_t sceneKeyCommand(std::uint32_t virtualKey, bool shift, bool control);

// Whether the view consumes the key: a letter of the table or one of its
// named keys (the keypad's digits are not among them: the router's tools
// see them too).
bool isSceneViewKey(std::uint32_t virtualKey);

} // namespace vm
