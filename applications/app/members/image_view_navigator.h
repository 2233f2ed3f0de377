// Pan and zoom of the 2-D image views: the navigator of the views' handler
// set, and the render-view zoom handler, a navigator that afterwards keeps
// the view camera of an item that renders itself in step with the view.
//
// The wheel zooms by a tenth per notch about the pointer; dragging with the
// pan button moves the image; dragging vertically with the right button
// zooms about the press point (the cursor hides meanwhile and comes back
// where the drag began). Holding Space lifts every claim to 10000, so the
// navigator wins over every other handler of the set.
//
// The view is reached through the event's host, which answers
// IViewNavigation2D; the cursor and the window's screen corner through a
// ViewPointerControl, Space through IInputState (both borrowed, both may be
// null: no cursor changes, Space never held).
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/scene/view_input.h"
#include "platform/guid.h"
#include "platform/ui/input_state.h"

#include <cstdint>

namespace vm {

// A 2-D view's position: the on-screen size of the image's larger side in
// pixels and the image centre in view pixels.
struct NavigatorViewState {
    double scale = 0.0;
    double centreX = 0.0;
    double centreY = 0.0;
    // The client area's size in pixels, for the render views that project
    // onto it (0 when the caller does not know it).
    std::int32_t clientWidth = 0;
    std::int32_t clientHeight = 0;
};

// What a 2-D view offers its navigators.
struct IViewNavigation2D : IUnknown {
    static constexpr IID IID_ = makeGuid("261A1444-F356-4E31-B12D-2F4392636F78");
    // 0 for the image views; the map view's kinds are its own.
    virtual std::int32_t getViewKind() = 0;
    virtual HRESULT getViewState(NavigatorViewState* state) = 0;
    // `transitionMs` is a hint the views may ignore: the state applies at
    // once.
    virtual HRESULT setViewState(const NavigatorViewState& state, std::int32_t transitionMs) = 0;
    // The shown image's size in pixels.
    virtual HRESULT getImageSize(std::int32_t* width, std::int32_t* height) = 0;
    // The client rectangle's size in pixels.
    virtual HRESULT getClientSize(std::int32_t* width, std::int32_t* height) = 0;
    // The item the view shows, with a reference; S_FALSE and null when none.
    virtual HRESULT getCurrentItem(IUnknown** item) = 0;
};

// The render interface of an item that draws itself through the 3-D
// renderer (an ortho view's content, say), never of a photograph: it
// prepares for the view's state, gives the 4 x 4 matrix the view camera
// projects with, the zoom value the camera takes as its focal, and the
// render flags the view's target draws with.
struct IItemRenderView : IUnknown {
    static constexpr IID IID_ = makeGuid("2F7AED66-2F01-49FE-9A55-34BE724CE9A8");
    virtual HRESULT prepareForState(const NavigatorViewState& state) = 0;
    // Row-major 4 x 4 matrix for `state` that the view camera takes: the
    // inverse of the world-to-clip matrix the scene is to be drawn with
    // (the camera's transform becomes its projection times this matrix).
    virtual HRESULT getViewMatrix(const NavigatorViewState& state, double matrix[16]) = 0;
    // World units per 50 view pixels.
    virtual double getZoomValue() = 0;
    virtual std::uint32_t getRenderFlags() = 0;
};

// The camera of a view's render target, answered by the event's host and
// held by the navigators from `begin` to `end`.
struct IViewProjectionCamera : IUnknown {
    static constexpr IID IID_ = makeGuid("0B3E7C52-5E1A-4C8B-9F64-2D7A3E91C4B8");
    virtual HRESULT computeViewProjection(const double matrix[16], std::int32_t width, std::int32_t height) = 0;
};

// The mouse cursor as the navigators move it.
class ViewPointerControl {
public:
    virtual ~ViewPointerControl() = default;
    // The screen position of the top-left corner of `host`'s window.
    virtual CursorPosition windowOrigin(IUnknown* host) = 0;
    virtual void hideCursor() = 0;
    virtual void showCursor() = 0;
    virtual void moveCursorTo(CursorPosition screen) = 0;
};

// What a navigator claims.
inline constexpr std::uint32_t kNavigatorWheelPriority = 10;
inline constexpr std::uint32_t kNavigatorDragPriority = 1;
inline constexpr std::uint32_t kNavigatorSpacePriority = 10000;
// The zoom drag's button, and the smallest scale.
inline constexpr std::uint32_t kNavigatorZoomButton = ViewInputModifier::RightButton;
inline constexpr double kNavigatorMinimumScale = 32.0;
// The transition the navigators ask for.
inline constexpr std::int32_t kNavigatorTransitionMs = 100;

// One wheel step: a notch of 120 zooms by a tenth.
double wheelZoomStep(std::int32_t delta, double scale);
// One zoom-drag step: a pixel of `dy` zooms by a hundredth of `reference`.
double dragZoomStep(std::int32_t dy, double reference, double scale);
// The scale kept within [32, 100 x the image's larger side].
double clampViewScale(double scale, std::int32_t width, std::int32_t height);

class ImageViewNavigator : public ComObject<ImageViewNavigator, IViewInputHandler> {
public:
    HRESULT init(std::uint32_t panButtons, const IInputState* input, ViewPointerControl* pointer)
    {
        panButtons_ = panButtons;
        input_ = input;
        pointer_ = pointer;
        return S_OK;
    }

    HRESULT process(const ViewInputEvent* event) override;
    HRESULT begin(const ViewInputEvent* event) override;
    HRESULT end(IUnknown* view) override;
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return true; }

    // 0 pan, 1 zoom: chosen by the last claim.
    std::int32_t mode() const { return mode_; }
    std::uint32_t panButtons() const { return panButtons_; }

protected:
    IUnknown* camera() const { return camera_.get(); }
    // Where the drag began, in view pixels.
    CursorPosition pressPoint() const { return press_; }

private:
    HRESULT processWheel(IViewNavigation2D* view, const ViewInputEvent& event);
    HRESULT processMove(IViewNavigation2D* view, const ViewInputEvent& event);

    Holder<IUnknown> camera_;
    std::uint32_t panButtons_ = 0;
    std::uint32_t zoomButtons_ = kNavigatorZoomButton;
    std::int32_t mode_ = 0;
    CursorPosition screenPress_;
    CursorPosition press_;
    CursorPosition last_;
    const IInputState* input_ = nullptr;
    ViewPointerControl* pointer_ = nullptr;
};

// The navigator's handling, then the camera of an item that renders itself
// follows the view's new state.
class RenderViewZoomHandler final : public ImageViewNavigator {
public:
    HRESULT process(const ViewInputEvent* event) override;

private:
    HRESULT updateCamera(const ViewInputEvent& event);
};

// The navigators' kinds of view beside the image views' 0: a view whose
// wheel zooms by notches of √2, and the map view, whose scales stay powers
// of two.
inline constexpr std::int32_t kNotchZoomViewKind = 1;
inline constexpr std::int32_t kMapViewNavigatorKind = 3;
// The summed wheel rotation beyond which the map view's scale doubles or
// halves (a tenth of a notch: every notch counts, small touch-pad steps
// gather first).
inline constexpr std::int32_t kMapWheelThreshold = 10;

// One notch step: the scale times √2 for a positive delta, √0.5 for a
// negative one, unchanged for none.
double notchZoomStep(std::int32_t delta, double scale);
// c' = p − (p − c) / s · s': the centre that keeps the view point under the
// pointer in place when the scale goes from `from` to `to` (`centre`
// unchanged for a `from` that is not a positive finite number).
double zoomAboutPointer(double pointer, double centre, double from, double to);

// The navigator of the views of one kind: it claims one more than the
// plain navigator for the events of a view of its kind (so it wins there
// and loses everywhere else, where the plain one comes first) and handles
// the wheel in its own way; pans, and zoom drags unless the kind says
// otherwise, are the plain navigator's.
class KindZoomNavigator : public ImageViewNavigator {
public:
    explicit KindZoomNavigator(std::int32_t viewKind) : viewKind_(viewKind) {}

    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT process(const ViewInputEvent* event) override;
    std::int32_t viewKind() const { return viewKind_; }

protected:
    virtual HRESULT processKindWheel(IViewNavigation2D* view, const ViewInputEvent& event) = 0;
    // A move of the zoom drag; by default the plain navigator's.
    virtual HRESULT processKindZoomDrag(const ViewInputEvent& event) { return ImageViewNavigator::process(&event); }

private:
    std::int32_t viewKind_;
};

// Views of kind 1: each notch multiplies the scale by √2 (or √0.5) about
// the pointer, held within the scale bounds of the image views.
class NotchZoomNavigator final : public KindZoomNavigator {
public:
    NotchZoomNavigator() : KindZoomNavigator(kNotchZoomViewKind) {}

protected:
    HRESULT processKindWheel(IViewNavigation2D* view, const ViewInputEvent& event) override;
};

// The map view (kind 3): wheel deltas are summed; a sum above 10 doubles
// the scale about the pointer, one below -10 halves it, and the sum starts
// again at 0. The zoom drag sums its vertical pixels the same way (down
// zooms in, as the plain drag does) and steps about the press point. A
// step that would leave [32, 100 × the image's larger side] is not taken,
// so the scale stays a power of two.
class MapWheelNavigator final : public KindZoomNavigator {
public:
    MapWheelNavigator() : KindZoomNavigator(kMapViewNavigatorKind) {}
    HRESULT begin(const ViewInputEvent* event) override;
    std::int32_t wheelSum() const { return sum_; }
    std::int32_t dragSum() const { return dragSum_; }

protected:
    HRESULT processKindWheel(IViewNavigation2D* view, const ViewInputEvent& event) override;
    HRESULT processKindZoomDrag(const ViewInputEvent& event) override;

private:
    std::int32_t sum_ = 0;
    std::int32_t dragSum_ = 0;
    std::int32_t dragLastY_ = 0;
};

// Each E_POINTER, E_OUTOFMEMORY. `input` and `pointer` are borrowed.
HRESULT createNotchZoomNavigator(IViewInputHandler** out, std::uint32_t panButtons, const IInputState* input = nullptr,
                                 ViewPointerControl* pointer = nullptr);
HRESULT createMapWheelNavigator(IViewInputHandler** out, std::uint32_t panButtons, const IInputState* input = nullptr,
                                ViewPointerControl* pointer = nullptr);
HRESULT createImageViewNavigator(IViewInputHandler** out, std::uint32_t panButtons, const IInputState* input = nullptr,
                                 ViewPointerControl* pointer = nullptr);
HRESULT createRenderViewZoomHandler(IViewInputHandler** out, std::uint32_t mode, const IInputState* input = nullptr,
                                    ViewPointerControl* pointer = nullptr);

} // namespace vm
