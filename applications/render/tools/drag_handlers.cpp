/*
 * Applies pointer drags to the target's nodes as translations or rotations, in steps measured from
 * one event to the next. Both handlers take their calls in the order begin, setWidgetPart,
 * process, end: begin opens the view, setWidgetPart reads the frame, starts the command and sets
 * ready, process turns a pixel into a ray and the ray into a step, and end hands the command on.
 * The steps are in world space and are converted for each node's parent on the way.
 * translateTargetNodes also serves the box-scale drag.
 */
#include "applications/render/tools/drag_handlers.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/tasks/main_queue.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/render/tools/navigation_math.h"
#include "applications/render/tools/pivot_manager.h"

#include <cmath>
#include <cstring>
#include <new>

namespace vm {

namespace {

// Priorities of the rotate drag: the buttons equal the mask, or hold it
// among others.
constexpr std::uint32_t kExactButtons = 3000;
constexpr std::uint32_t kContainedButtons = 1000;

// Screen mode: radians per pixel of pointer travel across the axis, and
// the step along the axis whose projection gives its screen direction.
constexpr float kScreenRadiansPerPixel = 0.01f;
// May be this short because only the direction between the two projected points is used;
// processScreen divides their distance out.
constexpr float kAxisProbeStep = 1.0e-4f;

// Trackball: the parameter of a ray that misses the sphere, and the
// smallest cosine between the ray and the view axis that still meets the
// front plane.
constexpr float kMissedSphere = 1.0e38f;
constexpr float kFrontPlaneMinimumCosine = 1.0e-4f;
// The front plane cuts the sphere of radius N in a circle of radius
// N sqrt(3) / 2.
constexpr float kSilhouetteRadius = 0.8660254f;

// Further buttons do not matter, and a mask of 0 is contained in whatever is held.
bool containsAll(std::uint32_t buttons, std::uint32_t mask) { return (buttons & mask) == mask; }

Vector4f rowOf(const float m[16], int r) { return {m[4 * r], m[4 * r + 1], m[4 * r + 2], m[4 * r + 3]}; }
// Points get w = 1 and differences w = 0, whatever the inputs carry there.
Vector4f pointOf(const float p[4]) { return {p[0], p[1], p[2], 1.0f}; }
Vector4f minus(const Vector4f& a, const Vector4f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
Vector4f scaled(const Vector4f& a, float s) { return {a.x * s, a.y * s, a.z * s, 0.0f}; }
float length3(const Vector4f& a) { return std::sqrt(dot3f(a, a)); }

// The new local is local x P x M x P^-1, P being the parent's world transform, so that local x P
// gains M on its right. Under a parent that scales by 2, an M that shifts by 3 becomes a shift of
// 1.5 in the node's own transform.
HRESULT transformNode(ISceneNode* node, const Matrix4f& m)
{
    Matrix4f parentWorld = Matrix4f::identity();
    Holder<ISceneNode> parent;
    if (SUCCEEDED(node->getParent(parent.put())) && parent) {
        (void)parent->updateWorldTransform();
        std::memcpy(parentWorld.m, parent->getWorldTransform(), sizeof parentWorld.m);
    }
    Matrix4f parentInverse;
    invertMatrix4f(parentInverse, nullptr, parentWorld);
    Matrix4f turned;
    multiplyMatrix4f(turned, parentWorld, m);
    Matrix4f inParent;
    multiplyMatrix4f(inParent, turned, parentInverse);
    inParent(3, 3) = 1.0f;
    Matrix4f local;
    std::memcpy(local.m, node->getLocalTransform(), sizeof local.m);
    Matrix4f result;
    multiplyMatrix4f(result, local, inParent);
    // The last gate before the node: with NaN or infinity in the result it keeps the transform it
    // has.
    if (!isFiniteMatrix(result.m))
        return E_FAIL;
    return node->setLocalTransform(result.m);
}

// What both drags keep: the view, the objects and the command that makes
// the drag one undo step.
struct DragCommon {
    NavigationView view;
    Holder<IUnknown> target;
    Holder<ITransformRecorder> recorder;
};

// The command over the target's nodes as they are now, before they move.
HRESULT startRecording(DragCommon& drag) { return createTransformCommand(drag.recorder.put(), drag.target.get()); }

// The nodes are where the drag left them: the command only remembers that.
HRESULT finishDrag(DragCommon& drag)
{
    // Without a recorder the drag never got past setWidgetPart, so there is no undo step to hand
    // on.
    if (!drag.recorder)
        return S_OK;
    VM_RETURN_IF_FAILED(drag.recorder->recordFinalTransforms());
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(drag.recorder.queryTo(task));
    return submitTask(task.get());
}

// A new drag in the event's view, kept in `out` only when the view opens.
template <class Drag>
HRESULT openDrag(const ViewInputEvent* event, std::unique_ptr<Drag>& out)
{
    auto drag = std::unique_ptr<Drag>(new (std::nothrow) Drag);
    if (!drag)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(openNavigationView(event, &drag->common.view));
    out = std::move(drag);
    return S_OK;
}

// Ends the drag in `current`, if any: it goes, and its command is handed
// on.
template <class Drag>
HRESULT closeDrag(std::unique_ptr<Drag>& current)
{
    // Moved out before the command is finished, so the handler is free for a new drag even when
    // that fails.
    std::unique_ptr<Drag> drag = std::move(current);
    return drag ? finishDrag(drag->common) : S_OK;
}

HRESULT rayAt(const NavigationView& view, const ViewInputEvent& event, float origin[4], float direction[4])
{
    return rayFromPixel(view.camera.get(), view.width, view.height, static_cast<float>(event.x),
                        static_cast<float>(event.y), origin, direction);
}

// Where the world point lands on the screen (x, y after the division by w).
bool projectPoint(const float viewProjection[16], const Vector4f& p, float out[2])
{
    float clip[4];
    for (int j = 0; j < 4; ++j)
        clip[j] = p.x * viewProjection[j] + p.y * viewProjection[4 + j] + p.z * viewProjection[8 + j] +
                  viewProjection[12 + j];
    // There is no division for a w of 0, which in a perspective view is a point in the eye's own
    // plane. The caller then has no screen position to work with.
    if (clip[3] == 0.0f)
        return false;
    out[0] = clip[0] / clip[3];
    out[1] = clip[1] / clip[3];
    return true;
}

} // namespace

HRESULT translateTargetNodes(IUnknown* target, const float delta[3])
{
    if (!delta)
        return E_POINTER;
    return forEachTargetNode(target, [delta](ISceneNode* node) { return moveNodeByWorldOffset(node, delta); });
}

HRESULT transformTargetNodes(IUnknown* target, const Matrix4f& m)
{
    return forEachTargetNode(target, [&m](ISceneNode* node) { return transformNode(node, m); });
}

// ---------------------------------------------------------------------------
// Translate

struct TranslateHandler::Drag {
    DragCommon common;
    // The tool's frame: axis rows and origin row.
    float frame[16] = {};
    // The point chosen at the last usable event; it has a meaning only once mode is not 0.
    float previous[4] = {};
    // The buttons of the last event; 0 before the first.
    std::uint32_t mode = 0;
    std::uint32_t axis = 0;
    // Set as the last step of setWidgetPart. Until then process refuses events.
    bool ready = false;
};

// Constructor and destructor are defined here because the unique_ptr member needs the complete
// Drag type to destroy it.
TranslateHandler::TranslateHandler() = default;
TranslateHandler::~TranslateHandler() = default;

HRESULT TranslateHandler::init(std::uint32_t planeMask, std::uint32_t axisMask)
{
    planeMask_ = planeMask;
    axisMask_ = axisMask;
    return S_OK;
}

HRESULT TranslateHandler::begin(const ViewInputEvent* event) { return openDrag(event, drag_); }

HRESULT TranslateHandler::setWidgetPart(IWidget* widget, std::int32_t part)
{
    if (!drag_)
        return E_UNEXPECTED;
    if (!widget)
        return E_INVALIDARG;
    Drag& d = *drag_;
    // Cleared before anything can fail: a change of part that stops half-way leaves a drag that
    // process refuses, and with the old recorder gone its command is not submitted for the new
    // part.
    d.ready = false;
    d.common.recorder.reset();
    d.axis = widget->getHandlerParameter(part, this);
    if (d.axis > 2)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(widget->getTransform(d.frame));
    // Mode 0 matches no earlier event, so the first point becomes a reference, and it makes
    // pointOnAxis start from the frame's origin instead of previous.
    d.mode = 0;
    std::memset(d.previous, 0, sizeof d.previous);
    VM_RETURN_IF_FAILED(widget->getTarget(d.common.target.put()));
    VM_RETURN_IF_FAILED(startRecording(d.common));
    d.ready = true;
    return S_OK;
}

// The point the event's ray chooses in the mode its buttons choose:
// S_FALSE when the ray runs along the line or the plane, E_UNEXPECTED
// without the plane's buttons.
HRESULT TranslateHandler::pointOnAxis(std::uint32_t buttons, const float origin[4], const float direction[4],
                                      float point[4]) const
{
    const Drag& d = *drag_;
    // The line or plane goes through the tool's origin at first and through the last point
    // afterwards, so a switch between the two modes carries on from where the drag has got to.
    float e[4];
    std::memcpy(e, d.mode ? d.previous : d.frame + 12, sizeof e);
    e[3] = 1.0f;
    const float* l = d.frame + 4 * d.axis;
    point[3] = 1.0f;
    // Buttons outside both masks are ignored. With a plane mask of 3 and an axis mask of 1,
    // buttons 1 choose the line, 3 the plane and 2 neither. The line has to be tested first: with
    // the masks the other way round, buttons 3 would pass both tests.
    if ((buttons & (planeMask_ | axisMask_)) == axisMask_)
        return SUCCEEDED(closestPointOnLine(e, l, origin, direction, point)) ? S_OK : S_FALSE;
    if (!containsAll(buttons, planeMask_))
        return E_UNEXPECTED;
    // The axis is the plane's normal, so this mode moves across the axis. The fourth value makes
    // the plane pass through e.
    const float plane[4] = {l[0], l[1], l[2], -(l[0] * e[0] + l[1] * e[1] + l[2] * e[2])};
    return SUCCEEDED(rayPlanePoint(origin, direction, plane, point)) ? S_OK : S_FALSE;
}

HRESULT TranslateHandler::process(const ViewInputEvent* event)
{
    if (!drag_ || !event || !drag_->ready)
        return E_FAIL;
    Drag& d = *drag_;
    float origin[4];
    float direction[4];
    VM_RETURN_IF_FAILED(rayAt(d.common.view, *event, origin, direction));
    float point[4];
    const HRESULT found = pointOnAxis(event->modifiers, origin, direction, point);
    // A ray without a usable point is no error for the caller. The event is skipped with mode and
    // previous untouched, so the next one in the same mode makes up the distance.
    if (found != S_OK)
        return FAILED(found) ? found : S_OK;
    const std::uint32_t f = event->modifiers & (planeMask_ | axisMask_);
    HRESULT hr = S_OK;
    if (f == d.mode) {
        // Only the travel since the last event counts: from x = 2 to x = 2.5 the nodes move by
        // 0.5, wherever they are.
        const float delta[3] = {point[0] - d.previous[0], point[1] - d.previous[1], point[2] - d.previous[2]};
        hr = apply(delta);
    } else {
        // A new mode: its first point is only the reference.
        d.mode = f;
    }
    // Taken over even when apply failed: the next step starts here and does not repeat the lost
    // one.
    std::memcpy(d.previous, point, sizeof d.previous);
    d.previous[3] = 1.0f;
    return hr;
}

HRESULT TranslateHandler::end(IUnknown*) { return closeDrag(drag_); }

HRESULT TranslateHandler::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!event || !priority)
        return E_POINTER;
    *priority = navigationPriority(*event, kDragEventKinds, planeMask_, axisMask_, drag_ != nullptr);
    return S_OK;
}

HRESULT TranslateHandler::apply(const float delta[3]) { return translateTargetNodes(dragTarget(), delta); }

IUnknown* TranslateHandler::dragTarget() const { return drag_ ? drag_->common.target.get() : nullptr; }

// ---------------------------------------------------------------------------
// Rotate

struct RotateHandler::Drag {
    DragCommon common;
    // The pivot's frame for the target: axis rows and the centre row.
    float frame[16] = {};
    // The tool's frame.
    float geometry[16] = {};
    // The fixed point of the turns. For a single axis setWidgetPart shifts it along that axis;
    // after that it stays put for the whole drag.
    Vector4f centre{0.0f, 0.0f, 0.0f, 1.0f};
    // A world point; in screen mode the axis' screen direction.
    Vector4f reference{0.0f, 0.0f, 0.0f, 0.0f};
    // The last event's pixel, used in screen mode about one axis; the other modes keep a world
    // point in reference.
    std::int32_t previousX = 0;
    std::int32_t previousY = 0;
    std::uint32_t axis = 0;
    bool screenMode = false;
    bool started = false;
    bool ready = false;
};

RotateHandler::RotateHandler() = default;
RotateHandler::~RotateHandler() = default;

HRESULT RotateHandler::init(std::uint32_t buttonMask, std::uint32_t queryValue)
{
    buttonMask_ = buttonMask;
    queryValue_ = queryValue;
    return S_OK;
}

HRESULT RotateHandler::begin(const ViewInputEvent* event) { return openDrag(event, drag_); }

HRESULT RotateHandler::setWidgetPart(IWidget* widget, std::int32_t part)
{
    if (!drag_)
        return E_UNEXPECTED;
    if (!widget)
        return E_INVALIDARG;
    Drag& d = *drag_;
    d.ready = false;
    d.common.recorder.reset();
    VM_RETURN_IF_FAILED(widget->getTarget(d.common.target.put()));
    Holder<IPivotQueries> pivot = contextPivotQueries();
    if (!pivot)
        return E_FAIL;
    Holder<ITransformHandlerList> handles;
    VM_RETURN_IF_FAILED(pivot->getHandlers(d.common.target.get(), handles.put()));
    VM_RETURN_IF_FAILED(pivot->computeSelectionFrame(handles.get(), queryValue_, d.common.view.camera.get(), d.frame));
    VM_RETURN_IF_FAILED(startRecording(d.common));
    const std::uint32_t parameter = widget->getHandlerParameter(part, this);
    // One parameter carries both the axis number and the screen-mode bit. The axis is not checked
    // here: process answers E_FAIL for a value that fits no mode.
    d.axis = parameter & kRotateAxisBits;
    d.screenMode = (parameter & kRotateScreenMode) != 0;
    d.started = false;
    d.reference = {0.0f, 0.0f, 0.0f, 0.0f};
    VM_RETURN_IF_FAILED(widget->getTransform(d.geometry));
    d.centre = pointOf(d.frame + 12);
    if (d.axis < 3) {
        // Along the axis to the point nearest the tool geometry, so that
        // the plane the pointer is read in goes through the grabbed ring.
        const Vector4f n = normalize3f(rowOf(d.frame, static_cast<int>(d.axis)));
        // The shift runs along the axis, so the line turned about is the same. With n = (0, 1, 0),
        // the centre at 0 and the tool at (3, 5, 0), the centre moves to (0, 5, 0).
        const Vector4f along = scaled(n, dot3f(minus(pointOf(d.geometry + 12), d.centre), n));
        d.centre = {d.centre.x + along.x, d.centre.y + along.y, d.centre.z + along.z, 1.0f};
    }
    d.ready = true;
    return S_OK;
}

HRESULT RotateHandler::process(const ViewInputEvent* event)
{
    if (!drag_ || !event || !drag_->ready)
        return E_FAIL;
    if (!containsAll(event->modifiers, buttonMask_))
        return E_FAIL;
    const Drag& d = *drag_;
    // The trackball value works only together with the screen bit; without it, only axes 0 to 2
    // are accepted.
    if (!d.screenMode)
        return d.axis < 3 ? processPlane(*event) : E_FAIL;
    if (d.axis == kRotateTrackball)
        return processTrackball(*event);
    return d.axis < 3 ? processScreen(*event) : E_FAIL;
}

HRESULT RotateHandler::processPlane(const ViewInputEvent& event)
{
    Drag& d = *drag_;
    float origin[4];
    float direction[4];
    VM_RETURN_IF_FAILED(rayAt(d.common.view, event, origin, direction));
    const Vector4f a = rowOf(d.frame, static_cast<int>(d.axis));
    // The row may have any length but zero: the fourth value scales with it, and the plane stays
    // the same.
    const float plane[4] = {a.x, a.y, a.z, -dot3f(a, d.centre)};
    float hit[4];
    VM_RETURN_IF_FAILED(rayPlanePoint(origin, direction, plane, hit));
    const Vector4f p = pointOf(hit);
    if (!d.started) {
        d.reference = p;
        d.started = true;
        return S_OK;
    }
    const Vector4f n = normalize3f(a);
    const Vector4f r = minus(d.reference, d.centre);
    const Vector4f s = minus(p, d.centre);
    // A signed angle: r = (1, 0, 0), s = (0, 1, 0) and n = (0, 0, 1) give atan2(1, 0), a quarter
    // turn, and r and s swapped give its negative. Both arguments carry the lengths of r and s as
    // a factor, so neither needs normalising.
    const float angle = std::atan2(dot3f(cross3f(r, s), n), dot3f(r, s));
    // Measuring from the last point lets a drag go round more than once, although a single step
    // stays within half a turn.
    d.reference = p;
    return turn(n, angle);
}

HRESULT RotateHandler::processScreen(const ViewInputEvent& event)
{
    Drag& d = *drag_;
    const Vector4f n = normalize3f(rowOf(d.frame, static_cast<int>(d.axis)));
    if (!d.started) {
        d.previousX = event.x;
        d.previousY = event.y;
        const float* viewProjection = d.common.view.target->getViewBlock()->viewProjection;
        const Vector4f g = pointOf(d.geometry + 12);
        const Vector4f probe = {g.x + kAxisProbeStep * n.x, g.y + kAxisProbeStep * n.y, g.z + kAxisProbeStep * n.z,
                                1.0f};
        float a[2];
        float b[2];
        d.reference = {0.0f, 0.0f, 0.0f, 0.0f};
        if (projectPoint(viewProjection, g, a) && projectPoint(viewProjection, probe, b)) {
            // From the probe back to the tool, so reference points against the axis on screen. It
            // is found at the first event and kept while the target turns.
            const float dx = a[0] - b[0];
            const float dy = a[1] - b[1];
            const float length = std::sqrt(dx * dx + dy * dy);
            // An axis pointing straight at the viewer projects to a single point. reference then
            // stays zero, and the later angles of this drag are 0.
            if (length > 0.0f && std::isfinite(length))
                d.reference = {dx / length, dy / length, 0.0f, 0.0f};
        }
        d.started = true;
        return S_OK;
    }
    const auto dx = static_cast<float>(d.previousX - event.x);
    const auto dy = static_cast<float>(d.previousY - event.y);
    // The components are crossed, so travel across the axis counts and travel along it does not.
    // For an axis pointing right, reference is (-1, 0): y going from 100 to 110 gives dy = -10 and
    // an angle of 0.1 radians, while a change in x adds nothing.
    const float angle = (dy * d.reference.x + dx * d.reference.y) * kScreenRadiansPerPixel;
    d.previousX = event.x;
    d.previousY = event.y;
    return turn(n, angle);
}

HRESULT RotateHandler::processTrackball(const ViewInputEvent& event)
{
    Drag& d = *drag_;
    float origin[4];
    float direction[4];
    VM_RETURN_IF_FAILED(rayAt(d.common.view, event, origin, direction));
    const float radius = length3(rowOf(d.geometry, 0));
    const float centre[3] = {d.centre.x, d.centre.y, d.centre.z};
    float sphereT = kMissedSphere;
    // A miss keeps a parameter so large that the front plane is chosen below.
    if (FAILED(raySphere(origin, direction, centre, radius, &sphereT)))
        sphereT = kMissedSphere;
    const Vector4f forward = rowOf(d.common.view.target->getViewBlock()->cameraToWorld, 2);
    const Vector4f o = pointOf(origin);
    const Vector4f v = {direction[0], direction[1], direction[2], 0.0f};
    const float cosine = dot3f(forward, v);
    // A ray almost at right angles to the view axis would meet the plane extremely far off or not
    // at all. The event is skipped and reference kept.
    if (std::fabs(cosine) < kFrontPlaneMinimumCosine)
        return S_OK;
    // A point of the front plane, half a radius before the centre. For a radius of 2 the plane
    // lies 1 before the centre and cuts the sphere in a circle of radius 1.732.
    const Vector4f q = minus(d.centre, scaled(forward, radius / 2.0f));
    const float planeT = -(dot3f(forward, o) - dot3f(forward, q)) / cosine;
    // The nearer of the two surfaces. Inside the circle that is the sphere's cap, outside it the
    // plane, so a pointer beside the ball still gets a point.
    const float t = sphereT < planeT ? sphereT : planeT;
    const Vector4f p = {o.x + t * v.x, o.y + t * v.y, o.z + t * v.z, 1.0f};
    if (!d.started) {
        d.reference = p;
        d.started = true;
        return S_OK;
    }
    const Vector4f r = minus(d.reference, d.centre);
    const Vector4f s = minus(p, d.centre);
    const Vector4f axis = cross3f(r, s);
    const float axisLength = length3(axis);
    // Parallel r and s, as when the pointer has not moved, define no axis, and the division below
    // would be by zero.
    if (axisLength == 0.0f || !std::isfinite(axisLength))
        return S_OK;
    // Outside the circle the angle is the distance travelled over the radius: 0.5 units on a ball
    // of radius 2 give 0.25 radians. Inside it is the true angle between r and s.
    const float angle = length3(minus(p, q)) > radius * kSilhouetteRadius ? length3(minus(p, d.reference)) / radius
                                                                          : std::atan2(axisLength, dot3f(r, s));
    d.reference = p;
    return turn(scaled(axis, 1.0f / axisLength), angle);
}

HRESULT RotateHandler::turn(const Vector4f& axis, float angle)
{
    const Vector4f& c = drag_->centre;
    Matrix4f rotation = rotationAboutAxis(axis, angle);
    Vector4f shift{};
    // Row 3 becomes c - c x R, which keeps the centre in place. For c = (1, 0, 0) and a quarter
    // turn taking x to y, c x R = (0, 1, 0) and the shift is (1, -1, 0), which brings it back to
    // (1, 0, 0).
    shift.x = c.x - (c.x * rotation(0, 0) + c.y * rotation(1, 0) + c.z * rotation(2, 0));
    shift.y = c.y - (c.x * rotation(0, 1) + c.y * rotation(1, 1) + c.z * rotation(2, 1));
    shift.z = c.z - (c.x * rotation(0, 2) + c.y * rotation(1, 2) + c.z * rotation(2, 2));
    shift.w = 1.0f;
    rotation.setRow(3, shift);
    return apply(rotation);
}

HRESULT RotateHandler::end(IUnknown*) { return closeDrag(drag_); }

HRESULT RotateHandler::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!event || !priority)
        return E_POINTER;
    *priority = ViewInputPriority::NotInterested;
    // A running drag also answers for events of other kinds, as long as its buttons are held.
    if (!drag_ && !(event->kind & kDragEventKinds))
        return S_OK;
    if (event->modifiers == buttonMask_)
        *priority = kExactButtons;
    else if (containsAll(event->modifiers, buttonMask_))
        *priority = kContainedButtons;
    return S_OK;
}

HRESULT RotateHandler::apply(const Matrix4f& rotation) { return transformTargetNodes(dragTarget(), rotation); }

// Null when no drag is running. The pointer is lent: the drag holds the reference, so it must not
// be kept past the drag's end.
IUnknown* RotateHandler::dragTarget() const { return drag_ ? drag_->common.target.get() : nullptr; }

// ---------------------------------------------------------------------------

HRESULT createTranslateHandler(IViewInputHandler** out, std::uint32_t planeMask, std::uint32_t axisMask)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The order is the one init takes, plane mask first. Both are plain 32-bit values, so the
    // compiler would not notice a swap.
    return createObject<IViewInputHandler, TranslateHandler>(out, planeMask, axisMask);
}

HRESULT createRotateHandler(IViewInputHandler** out, std::uint32_t buttonMask, std::uint32_t queryValue)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, RotateHandler>(out, buttonMask, queryValue);
}

} // namespace vm
