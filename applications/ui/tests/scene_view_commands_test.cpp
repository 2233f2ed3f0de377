/*
 * Checks the rules that enable and check the scene view's commands, and the three-way choice
 * behind the clipping box edit command. The state rules are a function of a command id and a plain
 * scene description, so a table covers them. The edit command is run against a recorder that notes
 * which action it picked.
 */
#include "applications/ui/scene_view_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

namespace C = SceneViewCommand;

TEST(SceneViewCommands, EnableAndCheckRulesFollowTheScene)
{
    SceneCommandScene none;
    none.accommodateSuggestions = true;
    SceneCommandScene full;
    full.somethingToClip = full.hasCurrentComponent = full.pivotPlaced = full.regionBoxExists = full.hasClipBox =
        full.clippingBoxActive = true;
    full.accommodateSuggestions = false;
    SceneCommandScene noComponent = full;
    noComponent.hasCurrentComponent = false;
    // The scene is held by reference, so the rows point at the three locals above. A checked value
    // of -1 marks a command without a check mark, while 0 and 1 are its off and on states.
    struct Case {
        std::uint32_t id;
        const SceneCommandScene& scene;
        bool enabled;
        std::int32_t checked;
    } cases[] = {
        {C::FrameSelection, none, true, -1},
        {C::FrameAll, none, true, -1},
        {C::CenterPivot, none, true, -1},
        {C::Suggestions, none, true, -1},
        {C::HidePivot, none, false, -1},
        {C::HidePivot, full, true, -1},
        {C::ClippingBox, none, false, 0},
        {C::ClippingBox, full, true, 1},
        {C::ClippingBox, noComponent, false, 1},
        {C::ClipToRegion, full, true, -1},
        {C::ClipToRegion, noComponent, false, -1},
        {C::EditClippingBox, none, false, 0},
        {C::EditClippingBox, noComponent, true, 1},
        {C::ClearClippingBox, none, false, -1},
        {C::ClearClippingBox, full, true, -1},
        {C::AccommodateSuggestions, none, false, 0},
        {C::DontAccommodateSuggestions, none, true, 1},
        {C::AccommodateSuggestions, full, true, 1},
        {C::DontAccommodateSuggestions, full, false, 0},
    };
    // Enabled and checked are compared separately because they are independent: without a
    // component the clipping box command is disabled but still reports 1, as its box stays active.
    for (const Case& c : cases) {
        const CommandState state = sceneViewCommandState(c.id, c.scene);
        EXPECT_EQ(c.enabled, state.enabled) << c.id;
        EXPECT_EQ(c.checked, state.checked) << c.id;
    }
}

// Each action succeeds and leaves one line, so the log shows which branch was taken and that no
// second action followed.
class RecordingActions final : public SceneViewActions {
public:
    HRESULT frameScene(IViewCamera*, bool all) override { return note(all ? "frame all" : "frame selection"); }
    HRESULT centerPivot(IViewCamera*) override { return note("centre pivot"); }
    HRESULT removePivot(const char16_t*) override { return note("remove pivot"); }
    HRESULT setClippingBox() override { return note("set"); }
    HRESULT updateClippingBox(const float*) override { return note("update"); }
    HRESULT editClippingBox() override { return note("edit"); }
    HRESULT deactivateToolLevel(std::int32_t level) override { return note("deactivate " + std::to_string(level)); }
    HRESULT note(std::string call)
    {
        calls.push_back(std::move(call));
        return S_OK;
    }
    std::vector<std::string> calls;
};

TEST(SceneViewCommands, EditClippingBoxCreatesEditsOrEndsTheTool)
{
    RecordingActions actions;
    SceneCommandScene scene;
    // The scene's flags pick the action: no box sets one, an inactive box is edited, and an active
    // box ends tool level 1. The recorder does not change the scene, so the test sets the flags
    // itself between runs.
    ASSERT_EQ(S_OK, runEditClippingBox(actions, scene));
    scene.hasClipBox = true;
    ASSERT_EQ(S_OK, runEditClippingBox(actions, scene));
    scene.clippingBoxActive = true;
    ASSERT_EQ(S_OK, runEditClippingBox(actions, scene));
    EXPECT_EQ((std::vector<std::string>{"set", "edit", "deactivate 1"}), actions.calls);
    // The scene is still in its active state here, and the E_NOTIMPL of these actions must come
    // back unchanged instead of being taken for success.
    PendingSceneViewActions pending;
    EXPECT_EQ(E_NOTIMPL, runEditClippingBox(pending, scene));
}

} // namespace
} // namespace vm
