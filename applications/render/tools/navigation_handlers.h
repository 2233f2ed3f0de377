// The input handlers that navigate a 3-D view: pan by grabbing the picked
// point, orbit about the pivot (or roll about the viewing axis), zoom with
// the wheel towards the point under the pointer, and a double click that
// moves the pivot to the picked point. They move the camera of the event's
// view (its host's render target's camera node); only the pivot change is
// undoable, through the command the pivot placement submits.
//
// Buttons and keys are the ViewInputModifier bits. Pan and orbit take two
// masks, A and B: the modifiers select the handler when they equal or
// contain either (navigationPriority); while a drag runs, b = (A | B) &
// modifiers picks the mode, and a change of b starts a new segment from the
// current pose. A mask of kNavigationNoMask never matches, which switches
// that mode off.
//
// Every handler keeps a small state only between begin and end; a pose
// that would not be finite is refused and the camera keeps its pose.
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/renderer_interfaces.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/scene/view_input.h"
#include "applications/render/tools/selection_frame_source.h"

#include <cstdint>

namespace vm {

// The event kinds a drag handler accepts: moves and presses.
inline constexpr std::uint32_t kDragEventKinds = ViewInputKind::Move | ViewInputKind::Press;

// The node path the double click places the pivot under.
inline constexpr char16_t kPivotParentPath[] = u"reconstruction";

// The wheel zoom's speed the standard navigation uses: a notch of 120 zooms
// by 12 %.
inline constexpr float kWheelZoomSpeed = 0.001f;

// What moves the pivot: the undoable pivot-position command of the widget
// code, submitted for a world point under a node path with the view's
// widget manager (which may be null).
struct IPivotPlacement : IUnknown {
    static constexpr IID IID_ = makeGuid("03F23781-273C-4BC4-B841-62A5436E3CC9");
    virtual HRESULT placePivot(const float point[4], const char16_t* nodePath, IInputHandlerSet* widgetManager) = 0;
};

// The parts of an event's view that the handlers use: the render target,
// its camera (as camera and as scene node), the scene it draws (null when
// the target has none) and the size the target draws at.
struct NavigationView {
    Holder<IRenderTarget> target;
    Holder<IViewCamera> camera;
    Holder<ISceneNode> node;
    Holder<IRenderScene> scene;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// E_INVALIDARG without an event or a host that answers IViewHost; the
// host's failure without a render target; E_FAIL for a target without a
// camera, E_NOINTERFACE for a camera that is not a view camera node.
HRESULT openNavigationView(const ViewInputEvent* event, NavigationView* out);

// Picks the scene at the pixel (falling back to the camera's pick plane):
// pickRay's answer.
HRESULT pickNavigationPoint(const NavigationView& view, std::int32_t x, std::int32_t y, PickRecord* record);

// Places the pivot where the event's pixel picks the scene (as
// pickNavigationPoint), under `parentPath`, through `placement` (null:
// nothing is placed, S_OK); `widgetManager` (may be null) gets the pivot's
// gizmo. The view's or the pick's failure otherwise.
HRESULT placePivotAtEvent(IPivotPlacement* placement, const ViewInputEvent* event, const char16_t* parentPath,
                          IInputHandlerSet* widgetManager);

// Keeps `point` under pixel (x, y) after the projection changed: the ray
// through the pixel meets the plane through the point facing the view, and
// the camera moves by what lies between. E_FAIL, the camera unmoved, for a
// ray grazing that plane or a pose that would not be finite.
HRESULT keepPointUnderPixel(const NavigationView& view, const float point[4], std::int32_t x, std::int32_t y);

// The pan handler: the point picked at the press stays under the pointer.
// With modifiers b equal to B the camera moves in the plane through that
// point facing the view; with A contained in b, in the plane through it
// perpendicular to the camera's up direction (level with the ground).
// `pivot` (held; may be null) is asked for its frame of type
// SelectionFrameType::PivotWorldAxes with the camera whenever b changes,
// and its failure ends the pan. E_POINTER for a null out.
HRESULT createPanHandler(IViewInputHandler** out, std::uint32_t maskA, std::uint32_t maskB,
                         ISelectionFrameSource* pivot = nullptr);

// The orbit handler: with A contained in b the camera turns about the
// world's z axis by (start x - x) x 0.005 and then about its right axis at
// the start by (y - start y) x 0.005, through the pivot's frame origin
// taken at begin (the world origin without a pivot; a pivot that fails
// refuses the drag); with B contained in b it rolls about its viewing axis
// through its own position. Each event turns from the segment's start pose
// by the whole offset. Cameras of a fixed view (type bit 0x1000) do not
// orbit: the handler then answers priority 0. E_POINTER for a null out.
HRESULT createOrbitHandler(IViewInputHandler** out, std::uint32_t maskA, std::uint32_t maskB, std::uint32_t pivotMode,
                           ISelectionFrameSource* pivot = nullptr);

// The wheel zoom: f = -(wheel delta) x speed. A perspective camera without
// Shift moves by -f of the way to the picked point (never more than 95 %
// of it in one event); otherwise the focal is scaled by 1 - f, kept at 0.05
// or more, and the camera moves so that the picked point stays under the
// pointer. It wants wheel events with no modifiers or Shift alone most and
// loses interest once the pointer is more than 10 pixels from where it
// began. E_POINTER for a null out.
HRESULT createWheelZoomHandler(IViewInputHandler** out, float speed = kWheelZoomSpeed);

// A left double click picks the scene and hands the point to `placement`
// (held; may be null, when the pick is all that happens) under the node
// path "reconstruction", with the view's widget manager. E_POINTER for a
// null out.
HRESULT createPivotPickHandler(IViewInputHandler** out, IPivotPlacement* placement = nullptr);

} // namespace vm
