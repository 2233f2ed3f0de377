// The render-mode buttons of the 3-D view ('Vertices', 'Solid', 'Sweet':
// commands 33073 to 33075 set modes 1 to 3) and the choice of a mode that
// fits what the scene shows. While GPU-heavy processing runs the scene is
// held at 'Vertices', so that button alone is enabled and checked.
//
// Plain rules over a snapshot: the view fills RenderModeScene from the
// context and submits the render-mode task with what chooseSceneRenderMode
// answers. User-interface thread only.
#pragma once

#include <cstdint>

namespace vm {

namespace SceneRenderModes {
inline constexpr std::uint32_t Vertices = 1;
inline constexpr std::uint32_t Solid = 2;
inline constexpr std::uint32_t Sweet = 3;
inline constexpr std::uint32_t Automatic = 4;
inline constexpr std::uint32_t FirstCommand = 33073;
} // namespace SceneRenderModes

struct RenderModeScene {
    std::uint32_t currentMode = SceneRenderModes::Vertices;
    bool gpuHeavyProcessing = false;
    // The component list's active item, a model.
    bool hasActiveModel = false;
    // The active model carries a texture or vertex colours.
    bool activeModelPainted = false;
};

struct RenderModeButtonState {
    bool enabled = false;
    bool checked = false;
};

// The state of the button of `buttonMode` (1 to 3).
RenderModeButtonState renderModeButtonState(std::uint32_t buttonMode, const RenderModeScene& scene);

// The mode to switch to, or 0 to stay: 'Vertices' while GPU-heavy
// processing runs or without an active model; 'Solid' for an unpainted
// model shown as 'Sweet' or automatic.
std::uint32_t chooseSceneRenderMode(const RenderModeScene& scene);

// The mode a render-mode command sets: 1 to 3 for 33073 to 33075, 0 for
// any other command.
std::uint32_t renderModeOfCommand(std::uint32_t commandId);

} // namespace vm
