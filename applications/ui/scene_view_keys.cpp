/*
 * Turns key presses in the 3-D view into camera actions. onSceneCameraKey picks the action, which
 * settles the camera to start from, asks SceneCameraKeyHost for what it needs and ends in a
 * flight, a change of an editor cursor's slot or a change of the selection. AppSceneCameraKeyHost
 * answers from the application's services. Camera keys travel as signed numbers in which a
 * negative value means none, so the actions test them before casting to unsigned.
 * stepInputByCameraIndex is a plain list walk that takes all its data as arguments.
 */
#include "applications/ui/scene_view_keys.h"

#include "applications/app/context/shell_utilities.h"
#include "applications/app/jobs/common/editor_cursor_command.h"
#include "applications/core/selection/selection_combine.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/main_queue.h"
#include "applications/document/component/component.h"
#include "applications/imaging/lens/camera_record.h"
#include "applications/ui/image_index_step.h"

#include <algorithm>
#include <limits>

namespace vm {

namespace {

// Holds an index to 0 .. size - 1. The size must be at least 1, since std::clamp needs a lower
// bound not above the upper one; the caller returns on an empty walk before it gets here. The
// position is 64-bit so that an index plus a large step cannot overflow.
std::int32_t clampedStep(std::size_t size, std::int64_t position)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(position, 0, static_cast<std::int64_t>(size) - 1));
}

// The camera to act on: the followed one, else the single selected one.
std::int32_t currentCamera(const SceneCameraFollow& follow, SceneCameraKeyHost& host)
{
    const std::int32_t followed = follow.followedCamera();
    return followed >= 0 ? followed : host.singleSelectedCamera();
}

} // namespace

std::int32_t stepInputByCameraIndex(std::int32_t key, std::int32_t step, std::uint32_t inputCount,
                                    const std::vector<std::uint32_t>& cameraInputs, bool cameraOrder,
                                    bool registeredOnly)
{
    std::vector<std::uint32_t> walk;
    if (cameraOrder) {
        // Keeps the list's own order: with camera inputs {4, 1, 7} and 8 inputs, a step of 1 from
        // key 1 gives 7, and a step of 20 stops at 7 too.
        for (std::uint32_t input : cameraInputs)
            if (input < inputCount)
                walk.push_back(input);
    } else {
        // Stays empty when inputs without a camera count too: the marking loop then does nothing,
        // and the walk takes every input without reading it.
        std::vector<bool> registered(registeredOnly ? inputCount : 0, false);
        for (std::uint32_t input : cameraInputs)
            if (input < registered.size())
                registered[input] = true;
        for (std::uint32_t input = 0; input < inputCount; ++input)
            if (!registeredOnly || registered[input])
                walk.push_back(input);
    }
    if (walk.empty())
        return key;
    if (cameraOrder) {
        const auto at = std::find(walk.begin(), walk.end(), static_cast<std::uint32_t>(key));
        if (key < 0 || at == walk.end())
            return key;
        return static_cast<std::int32_t>(walk[clampedStep(walk.size(), (at - walk.begin()) + std::int64_t{step})]);
    }
    // Input order is sorted: a key off the list sits between its
    // neighbours, and a step forward lands on the next one first.
    const std::int64_t first = std::lower_bound(walk.begin(), walk.end(),
                                                static_cast<std::uint32_t>(std::max<std::int32_t>(key, 0))) -
                               walk.begin();
    // With the walk {2, 5, 9} and key 6, first is 2, the place of 9. A step of 1 gives position 2
    // + 1 - 1, which is 9; a step of -1 gives position 1, which is 5. A negative key is searched
    // as 0 but never counts as on the list, so a step of 1 from it gives the first entry.
    const bool on = key >= 0 && first < static_cast<std::int64_t>(walk.size()) &&
                    walk[first] == static_cast<std::uint32_t>(key);
    const std::int64_t position = (on || step <= 0) ? first + step : first + step - 1;
    return static_cast<std::int32_t>(walk[clampedStep(walk.size(), position)]);
}

HRESULT flyToSceneCamera(SceneCameraFollow& follow, SceneCameraKeyHost& host)
{
    const std::int32_t key = currentCamera(follow, host);
    if (key < 0)
        return S_FALSE;
    return follow.flyTo(key);
}

HRESULT stepSceneCamera(SceneCameraFollow& follow, SceneCameraKeyHost& host, std::int32_t step, bool shift)
{
    const std::int32_t key = currentCamera(follow, host);
    if (key < 0)
        return S_FALSE;
    const std::int32_t next = host.stepImageIndex(key, step, !shift, true);
    if (next < 0)
        return S_FALSE;
    const std::int32_t cursor = host.linkedCursor();
    // Without a cursor the flight is asked for even when the walk stopped at an end and next
    // equals key; with one, an unchanged key returns before the slot is touched.
    if (cursor < 0)
        return follow.flyTo(next);
    if (next == key)
        return S_FALSE;
    return host.putCameraIntoCursor(static_cast<std::uint32_t>(next), static_cast<std::uint32_t>(cursor));
}

HRESULT selectFollowedSceneCamera(SceneCameraFollow& follow, SceneCameraKeyHost& host, std::uint32_t mode)
{
    // Unlike Enter and the steps, this does not fall back to the single selected camera.
    const std::int32_t key = follow.followedCamera();
    if (key < 0 || static_cast<std::uint32_t>(key) >= host.inputCount())
        return S_FALSE;
    return host.changeCameraSelection(static_cast<std::uint32_t>(key), mode);
}

bool onSceneCameraKey(SceneCameraFollow& follow, SceneCameraKeyHost& host, std::uint32_t virtualKey, bool shift)
{
    // The actions' results are dropped, so a key whose flight or command failed is still consumed.
    switch (virtualKey) {
    case SceneCameraKey::Return:
        (void)flyToSceneCamera(follow, host);
        return true;
    case SceneCameraKey::Left:
        (void)stepSceneCamera(follow, host, -1, shift);
        return true;
    case SceneCameraKey::Right:
        (void)stepSceneCamera(follow, host, 1, shift);
        return true;
    case SceneCameraKey::PageUp:
        (void)stepSceneCamera(follow, host, -kSceneCameraPageStep, shift);
        return true;
    case SceneCameraKey::PageDown:
        (void)stepSceneCamera(follow, host, kSceneCameraPageStep, shift);
        return true;
    case SceneCameraKey::Insert:
        (void)selectFollowedSceneCamera(follow, host, kSelectUnion);
        return true;
    case SceneCameraKey::Delete:
        (void)selectFollowedSceneCamera(follow, host, kSelectDifference);
        return true;
    default:
        return false;
    }
}

AppSceneCameraKeyHost::AppSceneCameraKeyHost(AppServices services, std::function<std::int32_t()> linkedCursor)
    : services_(std::move(services)), linkedCursor_(std::move(linkedCursor))
{
}

std::int32_t AppSceneCameraKeyHost::singleSelectedCamera()
{
    Holder<ICameraSet> cameras;
    if (FAILED(getServiceIdSet(services_.selection.get(), cameras.put())) || !cameras || cameras->count() != 1)
        return -1;
    IdSetIterator it;
    // A key above the signed maximum would turn negative in the cast and read as no camera, so it
    // is answered as -1 outright.
    if (!cameras->begin(it).node || it.node->key > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return -1;
    return static_cast<std::int32_t>(it.node->key);
}

std::int32_t AppSceneCameraKeyHost::stepImageIndex(std::int32_t key, std::int32_t step, bool cameraOrder,
                                                   bool registeredOnly)
{
    // The vm:: is needed: inside this class the plain name finds this member, not the free
    // function.
    return vm::stepImageIndex(gatherImageStepInputs(services_), key, step, cameraOrder, registeredOnly);
}

std::uint32_t AppSceneCameraKeyHost::inputCount()
{
    // Without stores the count is 0, which makes selectFollowedSceneCamera turn down every key.
    return services_.stores ? services_.stores->alignmentInputCount() : 0;
}

// Calling an empty std::function throws, hence the test first.
std::int32_t AppSceneCameraKeyHost::linkedCursor() { return linkedCursor_ ? linkedCursor_() : -1; }

HRESULT AppSceneCameraKeyHost::putCameraIntoCursor(std::uint32_t key, std::uint32_t cursor)
{
    return toggleEditorTool(services_, key, cursor, false);
}

HRESULT AppSceneCameraKeyHost::changeCameraSelection(std::uint32_t key, std::uint32_t mode)
{
    // The set takes the scope of the camera set the selection holds, so
    // that it combines with that set instead of standing beside it.
    GUID scope{};
    Holder<ICameraSet> current;
    if (SUCCEEDED(getServiceIdSet(services_.selection.get(), current.put())) && current)
        scope = current->scope();
    Holder<ICameraSet> set;
    // Each step feeds the next: the set of one key is combined by mode into a selection, and that
    // selection becomes an undoable command. A failure on the way returns before anything is
    // submitted.
    VM_RETURN_IF_FAILED(createIdSet(set.put(), 1, &key, scope));
    Holder<IObjectSelection> selection;
    VM_RETURN_IF_FAILED(buildSelectionByMode(set.get(), mode, selection.put()));
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetSelectionCommand(command.put(), selection.get()));
    return submitTask(command.get());
}

} // namespace vm
