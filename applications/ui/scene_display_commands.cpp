/*
 * Turns the ribbon's 3-D view display elements into state and action. A snapshot of the view
 * switches feeds the enable and check rules, and the same kind of snapshot tells the command
 * runner which way a check box must flip. Check boxes and two of the sliders end in posted tasks,
 * while thumbnails and camera scale are written straight to the renderer. Slider and box values
 * are not part of the snapshot; they are read from the ribbon when the command runs.
 */
#include "applications/ui/scene_display_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/select_scene_command.h"
#include "applications/render/renderer_interfaces.h"

#include <algorithm>

namespace vm {

namespace {

// A disabled element never shows a check mark, even when its switch is on: (false, true) gives
// state 0.
CommandState checkedWhen(bool enabled, bool checked) { return CommandState{enabled, enabled && checked ? 1 : 0}; }

HRESULT toggleThumbnails(IRenderer* renderer)
{
    if (!renderer)
        return S_FALSE;
    float current = 0.0f;
    // A failed read returns here, before anything is written, so the parameter is not flipped from
    // a guessed value.
    VM_RETURN_IF_FAILED(renderer->getViewParameter(kCameraThumbnailParameter, &current));
    // 1 becomes 0 and 0 becomes 1. The current value comes from the renderer, not from the
    // snapshot.
    return renderer->setViewParameter(kCameraThumbnailParameter, 1.0f - current);
}

// The slider's position, or false when the ribbon has no such slider.
bool readSlider(const SceneDisplayCommandTarget& target, std::uint32_t id, std::int32_t& position)
{
    return target.ribbon && target.ribbon->sliderPosition(id, position);
}

HRESULT applyCameraScale(const SceneDisplayCommandTarget& target)
{
    std::int32_t position = 0;
    if (!target.renderer || !readSlider(target, SceneDisplayCommand::CameraScale, position))
        return S_FALSE;
    return target.renderer->setViewParameter(kCameraScaleParameter, cameraScaleAt(position));
}

HRESULT postSliderTask(const SceneDisplayCommandTarget& target, std::uint32_t id, SceneDisplayTaskKind kind)
{
    std::int32_t position = 0;
    // A negative position must stop here, because the cast below would turn -1 into 4294967295.
    if (!readSlider(target, id, position) || position < 0)
        return S_FALSE;
    return postSceneDisplayTask(target.services, target.host, kind, static_cast<std::uint32_t>(position));
}

HRESULT chooseComponent(const SceneDisplayCommandTarget& target)
{
    // Starts at -1 so that an index the ribbon leaves unset is refused like any other negative
    // one.
    std::int32_t index = -1;
    if (!target.ribbon || !target.ribbon->comboSelection(SceneDisplayCommand::ComponentChoice, index) || index < 0 ||
        !target.services.components)
        return S_FALSE;
    Holder<IComponentEntry> entry;
    // The call may succeed and still hand back no entry, so both the result and the holder are
    // tested.
    if (FAILED(target.services.components->getComponent(index, entry.put())) || !entry)
        return S_FALSE;
    return postSelectSceneCommand(entry.get(), target.services, 1, 0, nullptr, nullptr);
}

} // namespace

SceneDisplayScene takeSceneDisplayScene(ISceneViews& views, bool positionPriors, bool controlPointsPossible,
                                        IRenderer* renderer)
{
    SceneDisplayScene scene;
    scene.tiePoints = views.getSceneSwitch(SceneSwitch::TiePoints);
    scene.controlPoints = views.getSceneSwitch(SceneSwitch::ControlPoints);
    scene.controlPointNames = views.getSceneSwitch(SceneSwitch::ControlPointNames);
    scene.gpsResidualLines = views.getSceneSwitch(SceneSwitch::CameraResiduals);
    scene.cameras = views.getSceneSwitch(SceneSwitch::Cameras);
    scene.positionPriors = positionPriors;
    scene.controlPointsPossible = controlPointsPossible;
    // Without a renderer the field keeps its default of 0. After a failed read it is set back to
    // 0, whatever the call left in it, so the box shows unchecked.
    if (renderer && FAILED(renderer->getViewParameter(kCameraThumbnailParameter, &scene.thumbnails)))
        scene.thumbnails = 0.0f;
    return scene;
}

CommandState sceneDisplayCommandState(std::uint32_t id, const SceneDisplayScene& scene)
{
    namespace C = SceneDisplayCommand;
    switch (id) {
    case C::Cameras:
        return checkedWhen(true, scene.cameras);
    case C::Thumbnails:
        return checkedWhen(scene.cameras, scene.thumbnails == 1.0f);
    case C::TiePoints:
        return checkedWhen(true, scene.tiePoints);
    case C::ControlPoints:
        return checkedWhen(scene.controlPointsPossible, scene.controlPoints);
    case C::ControlPointNames:
        // Names depend on the points being shown: with the control points switched off this box is
        // disabled and unchecked, though its own switch keeps its value.
        return checkedWhen(scene.controlPoints && scene.controlPointsPossible, scene.controlPointNames);
    case C::GpsResiduals:
        return checkedWhen(scene.cameras && scene.positionPriors, scene.gpsResidualLines);
    default:
        return CommandState{};
    }
}

// Does not test whether the command is enabled; callers that want this must ask
// sceneDisplayCommandState first. S_FALSE counts as success for SUCCEEDED, so compare with S_OK to
// learn whether something was done.
HRESULT runSceneDisplayCommand(std::uint32_t id, const SceneDisplayScene& scene,
                               const SceneDisplayCommandTarget& target)
{
    namespace C = SceneDisplayCommand;
    const AppServices& services = target.services;
    switch (id) {
    case C::Cameras:
        return postDisplayCameras(services, target.host, !scene.cameras);
    case C::Thumbnails:
        return toggleThumbnails(target.renderer);
    case C::CameraScale:
        return applyCameraScale(target);
    case C::TrackLength:
        return postSliderTask(target, id, SceneDisplayTaskKind::TrackLength);
    case C::RelationLines:
        return postSliderTask(target, id, SceneDisplayTaskKind::RelationLines);
    case C::TiePoints:
        return postShowHidePointCloud(services, target.host, !scene.tiePoints);
    case C::ControlPoints:
        return postDisplayControlPoints(services, target.host, !scene.controlPoints);
    case C::ControlPointNames:
        return postDisplayControlPointNames(services, target.host, !scene.controlPointNames);
    case C::GpsResiduals:
        // Lines count as shown only together with position priors, so with the switch on but no
        // priors the task still asks for on.
        return postDisplayGpsResiduals(services, target.host, !(scene.gpsResidualLines && scene.positionPriors));
    case C::ComponentChoice:
        return chooseComponent(target);
    default:
        return E_INVALIDARG;
    }
}

std::int32_t sceneDisplaySliderPosition(std::uint32_t id, ISceneViews& views, IRenderer* renderer, std::int32_t minimum,
                                        std::int32_t maximum)
{
    // std::clamp is undefined when the lower bound exceeds the upper, so an inverted range leaves
    // before it is used.
    if (maximum < minimum)
        return minimum;
    const auto inRange = [&](std::uint32_t value) {
        // Compares in 64 bits so that large unsigned values stay positive: 4000000000 in a range
        // of 2 to 50 gives 50, where a direct cast to 32 bits would be negative and give 2.
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, minimum, maximum));
    };
    switch (id) {
    case SceneDisplayCommand::CameraScale: {
        float scale = 0.0f;
        if (!renderer || FAILED(renderer->getViewParameter(kCameraScaleParameter, &scale)))
            return minimum;
        return cameraScalePosition(scale, minimum, maximum);
    }
    case SceneDisplayCommand::TrackLength:
        return inRange(views.getSceneDisplayValue(SceneDisplayValue::MinimumTrackLength));
    case SceneDisplayCommand::RelationLines:
        return inRange(views.getSceneDisplayValue(SceneDisplayValue::RelationLineOpacity));
    default:
        return minimum;
    }
}

} // namespace vm
