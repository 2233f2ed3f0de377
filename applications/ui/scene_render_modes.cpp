/*
 * Decides from the scene's state which render mode buttons are checked and enabled, and which mode
 * the scene has to change to, where 0 means keep the present one.
 */
#include "applications/ui/scene_render_modes.h"

namespace vm {

RenderModeButtonState renderModeButtonState(std::uint32_t buttonMode, const RenderModeScene& scene)
{
    if (scene.gpuHeavyProcessing) {
        const bool vertices = buttonMode == SceneRenderModes::Vertices;
        return {vertices, vertices};
    }
    RenderModeButtonState state;
    state.checked = buttonMode == scene.currentMode;
    state.enabled = scene.hasActiveModel && (buttonMode != SceneRenderModes::Sweet || scene.activeModelPainted);
    return state;
}

std::uint32_t chooseSceneRenderMode(const RenderModeScene& scene)
{
    const std::uint32_t mode = scene.currentMode;
    if (scene.gpuHeavyProcessing || !scene.hasActiveModel)
        return mode == SceneRenderModes::Vertices ? 0 : SceneRenderModes::Vertices;
    if (!scene.activeModelPainted && (mode == SceneRenderModes::Sweet || mode == SceneRenderModes::Automatic))
        return SceneRenderModes::Solid;
    return 0;
}

std::uint32_t renderModeOfCommand(std::uint32_t commandId)
{
    // Unsigned subtraction wraps for ids below FirstCommand, so one comparison rejects both sides;
    // FirstCommand gives mode 1 and FirstCommand + 2 gives mode 3.
    const std::uint32_t offset = commandId - SceneRenderModes::FirstCommand;
    return offset < 3 ? offset + 1 : 0;
}

} // namespace vm
