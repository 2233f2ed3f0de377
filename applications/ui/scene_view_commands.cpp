#include "applications/ui/scene_view_commands.h"

namespace vm {

CommandState sceneViewCommandState(std::uint32_t id, const SceneCommandScene& scene)
{
    namespace C = SceneViewCommand;
    const bool clippable = scene.somethingToClip && scene.hasCurrentComponent;
    switch (id) {
    case C::HidePivot:
        return {scene.pivotPlaced, -1};
    case C::ClippingBox:
        return {clippable, scene.clippingBoxActive ? 1 : 0};
    case C::ClipToRegion:
        return {clippable && scene.regionBoxExists, -1};
    case C::EditClippingBox:
        return {scene.hasClipBox, scene.clippingBoxActive ? 1 : 0};
    case C::ClearClippingBox:
        return {scene.hasClipBox, -1};
    // Each is offered while it would change the switch, and its mark
    // shows the same: the mark is on the one to choose.
    case C::AccommodateSuggestions:
        return {!scene.accommodateSuggestions, scene.accommodateSuggestions ? 0 : 1};
    case C::DontAccommodateSuggestions:
        return {scene.accommodateSuggestions, scene.accommodateSuggestions ? 1 : 0};
    default:
        return {};
    }
}

HRESULT runEditClippingBox(SceneViewActions& actions, const SceneCommandScene& scene)
{
    if (!scene.hasClipBox)
        return actions.setClippingBox();
    if (scene.clippingBoxActive)
        return actions.deactivateToolLevel(1);
    return actions.editClippingBox();
}

} // namespace vm
