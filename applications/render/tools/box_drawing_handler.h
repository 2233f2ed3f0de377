// The box-drawing handler: three clicks in a 3-D view draw an oriented box
// (the first corner on the ground plane through the pivot, the opposite
// corner of the base, then the height). It is bound to a tool's
// background; what the box is for is its listener's business, told about
// every change and about commit or cancel. While a box is drawn every
// event answers only 999, so that a navigation drag (3000 and above) takes
// over; the corners survive it and drawing goes on at the next event
// nobody else claims. Exact left and right clicks answer 3001.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"
#include "applications/render/renderer_interfaces.h"
#include "applications/render/scene/view_input.h"
#include "platform/guid.h"

#include <cstdint>
#include <memory>

namespace vm {

struct IViewCamera;

// What a box-drawing handler tells about the box it draws. `renderer` is
// the view's renderer, `view` the event's view (null when a detach
// cancels).
struct IBoxListener : IUnknown {
    static constexpr IID IID_ = makeGuid("E3FEB0A4-B82F-46B1-847F-8B782FB1647E");
    // The handler's tool became active or inactive.
    virtual HRESULT attachListener(IUnknown* owner) = 0;
    virtual HRESULT detachListener(IUnknown* owner) = 0;
    // `box` maps the cube from (-1, -1, -1) to (1, 1, 1) onto the drawn box
    // (world space); `size` is the second corner minus the first, so that
    // its signs tell the drawing's direction.
    virtual HRESULT boxChanged(IRenderer* renderer, const float box[16], const float size[4]) = 0;
    virtual HRESULT drawingBegan(IRenderer* renderer, IUnknown* view) = 0;
    virtual HRESULT commitBox(IRenderer* renderer, IUnknown* view) = 0;
    virtual HRESULT cancelBox(IRenderer* renderer, IUnknown* view) = 0;
};

// The pivot query mode of a plain box-drawing handler.
inline constexpr std::uint32_t kBoxDrawingPivotMode = 0x100004;

// A handler telling `listener` (held; may be null). E_POINTER for a null
// out.
HRESULT createBoxDrawingHandler(IViewInputHandler** out, IBoxListener* listener);

// Where a drawing stands.
enum class BoxDrawingPhase : std::uint32_t {
    NoCorner = 0,
    Base = 1,
    Height = 2,
    Done = 3,
    Cancelled = 4,
};

// One drawing, from the first event that begins it until commit, cancel or
// detach.
struct BoxDrawingState {
    // The pivot frame at the first corner: the box is axis-aligned in it.
    Matrix4f frame = Matrix4f::identity();
    // World points (w = 1).
    Vector4f firstCorner{0.0f, 0.0f, 0.0f, 1.0f};
    Vector4f secondCorner{0.0f, 0.0f, 0.0f, 1.0f};
    // The camera's up direction at the first corner: the base plane's normal
    // and the direction the height is drawn along.
    Vector4f baseNormal{0.0f, 0.0f, 1.0f, 0.0f};
    // The view's renderer, handed to every listener call (null for a
    // target that has none).
    Holder<IRenderer> renderer;
    // What a derived handler keeps for one drawing; let go with the state.
    Holder<IUnknown> derivedNode;
    Holder<IUnknown> derivedCommand;
    Matrix4f derivedMatrix = Matrix4f::identity();
    BoxDrawingPhase phase = BoxDrawingPhase::NoCorner;
};

// The handler's class, open to handlers that show the box themselves (the
// reconstruction box): they override the box operations below, which here
// forward to the listener (nothing without one), and attach and detach.
class BoxDrawingHandler : public ComObject<BoxDrawingHandler, IViewInputHandler> {
public:
    BoxDrawingHandler() = default;

    HRESULT init(IBoxListener* listener);

    // IViewInputHandler
    HRESULT process(const ViewInputEvent* event) override;
    HRESULT begin(const ViewInputEvent* event) override;
    HRESULT end(IUnknown* view) override;
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT attach(IUnknown* owner) override;
    HRESULT detach(IUnknown* owner) override;
    bool wantsCapture() override { return false; }

    // The drawing under way, or null (for tests and derived handlers).
    const BoxDrawingState* drawingState() const { return state_.get(); }

protected:
    friend class ComObject<BoxDrawingHandler, IViewInputHandler>;
    ~BoxDrawingHandler() override;

    // After every box update: `box` maps the cube from (-1, -1, -1) to
    // (1, 1, 1) onto the box (world space), `size` is the second corner
    // minus the first.
    virtual HRESULT onBoxChanged(const float box[16], const float size[4]);
    // A new drawing state exists (`begin`); a failure refuses the event and
    // drops the state.
    virtual HRESULT onDrawingBegan(IUnknown* view);
    // The box is complete (`end` in phase Done).
    virtual HRESULT onCommit(IUnknown* view);
    // A right click in the base phase (`end` in phase Cancelled), or a
    // detach during a drawing (no view).
    virtual HRESULT onCancel(IUnknown* view);

    std::unique_ptr<BoxDrawingState> state_;
    Holder<IBoxListener> listener_;
    std::uint32_t pivotMode_ = kBoxDrawingPivotMode;
    // Left button: advance; right button: step back or cancel.
    std::uint32_t maskA_ = ViewInputModifier::LeftButton;
    std::uint32_t maskB_ = ViewInputModifier::RightButton;

private:
    HRESULT placeFirstCorner(const float origin[4], const float direction[4], IViewCamera* camera);
    HRESULT moveBaseCorner(const ViewInputEvent& event, const float origin[4], const float direction[4]);
    HRESULT moveHeight(const ViewInputEvent& event, const float origin[4], const float direction[4]);
    HRESULT updateBox();
};

} // namespace vm
