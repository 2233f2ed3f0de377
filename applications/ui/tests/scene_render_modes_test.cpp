/*
 * Checks the rules for the render mode buttons: which are enabled, which is checked, and which
 * mode the scene should switch to. The answers depend on the current mode, on whether heavy GPU
 * processing runs, and on whether there is an active model and it is painted. Processing comes
 * first and overrides the rest.
 */
#include "applications/ui/scene_render_modes.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using M = RenderModeScene;

TEST(SceneRenderModesTest, WhileGpuHeavyProcessingRunsOnlyVerticesIsEnabledAndChecked)
{
    // Whatever the scene shows and whatever mode it last had.
    const M scenes[] = {
        {SceneRenderModes::Vertices, true, true, true},
        {SceneRenderModes::Sweet, true, true, true},
        {SceneRenderModes::Solid, true, false, false},
        {SceneRenderModes::Automatic, true, true, false},
    };
    for (const M& scene : scenes) {
        SCOPED_TRACE(scene.currentMode);
        // Covers the three modes that have a button; a scene can also be in mode 4, which has
        // none.
        for (std::uint32_t button = 1; button <= 3; ++button) {
            const RenderModeButtonState state = renderModeButtonState(button, scene);
            EXPECT_EQ(state.enabled, button == SceneRenderModes::Vertices) << button;
            EXPECT_EQ(state.checked, button == SceneRenderModes::Vertices) << button;
        }
    }
}

TEST(SceneRenderModesTest, OtherwiseTheCurrentModeIsCheckedAndAModelEnablesTheButtons)
{
    struct Case {
        M scene;
        std::uint32_t button;
        bool enabled, checked;
    };
    // Enabled and checked are independent. Without a model button 1 is disabled yet still checked,
    // and in mode 4 button 1 is enabled but not checked.
    const Case cases[] = {
        {{2, false, true, false}, 2, true, true},   {{2, false, true, false}, 1, true, false},
        {{2, false, true, false}, 3, false, false}, // 'Sweet' needs a painted model
        {{2, false, true, true}, 3, true, false},   {{3, false, true, true}, 3, true, true},
        {{1, false, false, false}, 1, false, true}, // no model: nothing to switch
        {{4, false, true, true}, 1, true, false},
    };
    for (const Case& c : cases) {
        const RenderModeButtonState state = renderModeButtonState(c.button, c.scene);
        EXPECT_EQ(state.enabled, c.enabled) << c.scene.currentMode << "/" << c.button;
        EXPECT_EQ(state.checked, c.checked) << c.scene.currentMode << "/" << c.button;
    }
}

TEST(SceneRenderModesTest, TheChosenModeFitsTheProcessingAndTheModel)
{
    struct Case {
        M scene;
        std::uint32_t chosen;
    };
    // A result of 0 means the current mode may stay. Otherwise it is the mode to switch to: 1
    // during processing or without a model, and 2 when modes 3 or 4 meet an unpainted model.
    const Case cases[] = {
        {{3, true, true, true}, 1},    {{1, true, true, true}, 0},   {{2, false, false, false}, 1},
        {{1, false, false, false}, 0}, {{3, false, true, false}, 2}, {{4, false, true, false}, 2},
        {{3, false, true, true}, 0},   {{4, false, true, true}, 0},  {{1, false, true, false}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseSceneRenderMode(c.scene), c.chosen) << c.scene.currentMode << c.scene.gpuHeavyProcessing
                                                            << c.scene.hasActiveModel << c.scene.activeModelPainted;
    // Commands 33073 to 33075 map to modes 1 to 3, so the neighbours on both sides must give 0.
    EXPECT_EQ(renderModeOfCommand(33073), 1u);
    EXPECT_EQ(renderModeOfCommand(33075), 3u);
    EXPECT_EQ(renderModeOfCommand(33076), 0u);
    EXPECT_EQ(renderModeOfCommand(33072), 0u);
}

} // namespace
} // namespace vm
