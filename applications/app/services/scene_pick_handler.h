// The default mouse handler of the 3-D views: it lights up what lies under
// the pointer, changes the selection on a left click (the keys decide how),
// makes a clicked camera the current image of an editor slot (the digit
// keys 1 to 4 choose the slot) and, with Ctrl held at the press, starts
// dragging a camera's image or a control point out of the view.
//
// A test (getPriority) picks the scene at the pointer and arms an action;
// begin performs the armed action; end closes the press. Every armed action
// answers kScenePickArmedPriority; while pressed the handler answers 1
// (S_FALSE) and keeps a drag only for moves with exactly the left button
// and Ctrl. A host in an exclusive mode (or a 2-D view) gets priority 0.
// The cursor follows Ctrl and Shift; when they change, a fresh pointer move
// makes the view ask for it again.
//
// A double click is handed to the handler given at creation (the pivot
// placement), so the view keeps its double-click navigation.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/view_input.h"
#include "platform/ui/input_state.h"

#include <cstdint>
#include <functional>

namespace vm {

// The action codes a test arms.
namespace ScenePickAction {
inline constexpr std::uint32_t None = 0;
inline constexpr std::uint32_t SelectCamera = 2;
inline constexpr std::uint32_t SelectHovered = 4;
inline constexpr std::uint32_t SelectControlPoint = 5;
inline constexpr std::uint32_t SelectConstraint = 6;
inline constexpr std::uint32_t ClearSelection = 7;
inline constexpr std::uint32_t DragImage = 0x100001;
inline constexpr std::uint32_t DragControlPoint = 0x100002;
} // namespace ScenePickAction

inline constexpr std::uint32_t kScenePickArmedPriority = 10000;
// The names of the control-point and distance-constraint nodes.
inline constexpr char16_t kControlPointNodeName[] = u"gcpPointCloud";
inline constexpr char16_t kConstraintNodeName[] = u"distanceConstraints";
// The group the camera click's commands are bundled in.
inline constexpr char16_t kSetObjectGroupName[] = u"Set object";
// The cursors by index (none, Ctrl, Ctrl+Shift, Shift) and their priority.
inline constexpr std::uint32_t kScenePickCursors[4] = {367, 368, 369, 370};
inline constexpr std::uint32_t kScenePickCursorPriority = 50;

// A host in an exclusive mode answers this with a state other than 1.
struct IExclusiveModeState : IUnknown {
    static constexpr IID IID_ = makeGuid("FDCD65D9-F650-48FC-9DA8-20D0F3565132");
    virtual std::uint32_t getModeState() = 0;
};
// The state a view reports while no other interaction runs.
inline constexpr std::uint32_t kNoExclusiveMode = 1;

// What a pick at the event's pixel found: the node hit (no reference; null
// when nothing was hit), its kind and the element within it.
struct ScenePickHit {
    ISceneNode* node = nullptr;
    GUID kind{};
    std::uint32_t element = 0;
};

// What the handler reaches outside itself. Unset members use the 3-D views:
// `pick` the scene under the pixel, `captureActive` whether the scene's
// router runs another handler now, `nudgePointer` a fresh pointer move
// through the scene's widget manager. `hostTakes` (asked by the deferring
// variant only; unset: no host takes an event) whether the event's host
// handles the event itself. `input` (borrowed, may be null: nothing held)
// gives the digit keys and the modifiers.
struct ScenePickSeams {
    std::function<HRESULT(const ViewInputEvent* event, ScenePickHit* hit)> pick;
    std::function<bool(IViewInputHandler* self)> captureActive;
    std::function<bool(const ViewInputEvent* event)> hostTakes;
    std::function<void()> nudgePointer;
    const IInputState* input = nullptr;
};

// The editor slot of the held digit keys: '1' -1 (slot 0, the selection
// stays), '2' 1, '3' 2, '4' 3, none 0. A click with a digit key held
// toggles the camera in the slot (a second click empties it); without one
// it puts the camera there.
std::int32_t scenePickEditorSlot(const IInputState* input);
// The cursor index of the held modifiers (kModifier bits): none 0, Ctrl 1,
// Ctrl+Shift 2, Shift 3.
std::uint32_t scenePickCursorIndex(std::uint32_t modifiers);

// Dragging a camera's image or a control point from a view's window to
// another pane. The drag protocol is the main frame's; until it has one
// these answer E_NOTIMPL.
HRESULT beginImageDrag(IUnknown* window, std::uint32_t imageId);
HRESULT beginControlPointDrag(IUnknown* window, std::uint32_t pointId);

// The handler over `services` (empty: those of the application context
// registered at each use); `doubleClick` (held, may be null) takes
// double clicks. The deferring variant raises a non-zero priority by 1 so
// that it wins over the plain handler. E_POINTER for a null out.
HRESULT createScenePickHandler(IViewInputHandler** out, const AppServices& services, ScenePickSeams seams,
                               IViewInputHandler* doubleClick = nullptr);
HRESULT createDeferringScenePickHandler(IViewInputHandler** out, const AppServices& services, ScenePickSeams seams,
                                        IViewInputHandler* doubleClick = nullptr);

} // namespace vm
