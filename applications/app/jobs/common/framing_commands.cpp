/*
 * Fits the camera or a 2-D view to a box of things, and moves the pivot to the middle of the
 * selection, through commands submitted to a task executor. The camera command measures a 3-D box
 * and backs the camera away from its centre by a distance derived from the diagonal. The
 * control-point command gathers the selected points into a 2-D box and derives a scale and offsets
 * from it. Both save the former transform when they run and swap it on Undo and Redo.
 * makeFramingContext gathers the scene, executor, pivot and widget manager for the camera and
 * pivot calls.
 */
#include "applications/app/jobs/common/framing_commands.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/string_object.h"
#include "applications/core/math/matrix.h"
#include "applications/core/selection/selection_lookups.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/render/tools/pivot_manager.h"
#include "applications/render/tools/set_pivot_position_command.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace vm {

namespace {

constexpr char16_t kReconstruction[] = u"reconstruction";
constexpr char16_t kPlacedPivot[] = u"reconstruction\\Pivot";
// The empty minimum lies above the empty maximum, so the first grow replaces both with real
// bounds.
constexpr float kEmptyBoxMin = 1e38f;
constexpr float kEmptyBoxMax = -1e38f;
// The distance a box of no size is seen from.
constexpr float kEmptyBoxDistance = 2.0f;

// Copies the sixteen floats, so the result stays as it was when the node behind the pointer is
// moved later.
Matrix4f matrixOf(const float* values)
{
    Matrix4f m;
    std::memcpy(m.m, values, sizeof m.m);
    return m;
}

// The point (x, y, z, 1) times m.
Vector4f pointTimes(const Vector4f& p, const Matrix4f& m)
{
    // Points are row vectors here, so the translation sits in row 3 of the matrix. The w of p is
    // not read but taken as 1: with a pure translation of (5, 0, 0), the point (1, 2, 3) becomes
    // (6, 2, 3).
    Vector4f out;
    float* o = &out.x;
    for (int c = 0; c < 4; ++c)
        o[c] = ((p.x * m(0, c) + p.y * m(1, c)) + p.z * m(2, c)) + m(3, c);
    return out;
}

// An axis-aligned box that starts inverted and becomes meaningful with the first grow or
// collapseTo. Before that the diagonal is useless, as the square of its huge negative extent
// overflows a float, so callers fill the box first.
struct Box {
    Vector4f min{kEmptyBoxMin, kEmptyBoxMin, kEmptyBoxMin, kEmptyBoxMin};
    Vector4f max{kEmptyBoxMax, kEmptyBoxMax, kEmptyBoxMax, kEmptyBoxMax};

    // Reads four floats from each pointer, w included, although centre and diagonal use only x, y
    // and z.
    void grow(const float* lo, const float* hi)
    {
        float* mn = &min.x;
        float* mx = &max.x;
        for (int i = 0; i < 4; ++i) {
            mn[i] = std::min(mn[i], lo[i]);
            mx[i] = std::max(mx[i], hi[i]);
        }
    }
    // Gives a box without size: its centre is the point and its diagonal is 0, which fit answers
    // with a fixed distance.
    void collapseTo(const Vector4f& point)
    {
        min = point;
        max = point;
    }
    Vector4f centre() const { return {(min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f, (min.z + max.z) / 2.0f, 1.0f}; }
    // The length of the diagonal (x, y and z).
    float diagonal() const
    {
        const float dx = max.x - min.x;
        const float dy = max.y - min.y;
        const float dz = max.z - min.z;
        // A box of 3 by 4 by 12 gives the square root of 169, which is 13.
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
};

// The union of the bounds of every node below `top`, depth first; false
// when no node has any.
bool boundsBelow(ISceneGroup* top, Box& box)
{
    // An explicit stack replaces recursion, so deep scenes do not use up the call stack. The top
    // group's own bounds are not asked for, only those of the nodes below it.
    bool found = false;
    std::vector<Holder<ISceneGroup>> pending;
    pending.emplace_back(top);
    while (!pending.empty()) {
        // This copy keeps its own reference to the group, which is needed because pop_back
        // destroys the stack's entry before the children are read.
        const Holder<ISceneGroup> group = pending.back();
        pending.pop_back();
        const std::uint32_t count = group->getChildCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<ISceneNode> child;
            // A child that cannot be fetched is passed over, so one bad entry does not stop the
            // measuring of the others.
            if (FAILED(group->getChild(i, child.put())) || !child)
                continue;
            (void)child->updateWorldTransform();
            float lo[4];
            float hi[4];
            // The bounds are asked for with the world transform that was brought up to date just
            // before; a stale one would put the box where the node used to be.
            if (child->getBounds(child->getWorldTransform(), lo, hi)) {
                box.grow(lo, hi);
                found = true;
            }
            // A group counts twice over: its own bounds were added above, and its children follow
            // when it is taken from the stack.
            Holder<ISceneGroup> inner;
            if (SUCCEEDED(child.queryTo(inner)) && inner)
                pending.push_back(inner);
        }
    }
    return found;
}

// The world position of the placed pivot, when there is one.
bool placedPivot(IRenderScene* scene, Vector4f& position)
{
    // On false the position is left untouched, so a caller can preset the value it falls back on.
    Holder<ISceneNode> pivot;
    if (FAILED(scene->findNodeByPath(kPlacedPivot, pivot.put())) || !pivot)
        return false;
    (void)pivot->updateWorldTransform();
    const Matrix4f world = matrixOf(pivot->getWorldTransform());
    // Row 3 of a world matrix is its translation, here the place of the pivot's origin in the
    // world.
    position = world.row(3);
    return true;
}

// The box "Frame all" fits: S_OK for the union of the bounds under
// "reconstruction", S_FALSE for the placed pivot (else the origin) when no
// node there has any, E_FAIL without that group.
HRESULT measureFrameAllBox(IRenderScene* scene, Box& box)
{
    Holder<ISceneGroup> reconstruction;
    VM_RETURN_IF_FAILED(scene->getNodeByPath(kReconstruction, reconstruction.put()));
    if (!reconstruction)
        return E_FAIL;
    if (boundsBelow(reconstruction.get(), box))
        return S_OK;
    // The origin stands unless placedPivot overwrites it, which is why that call's result can be
    // ignored.
    Vector4f pivot{0.0f, 0.0f, 0.0f, 1.0f};
    (void)placedPivot(scene, pivot);
    box.collapseTo(pivot);
    // S_FALSE is a success code and passes the macros that test for failure. Callers that must
    // tell real bounds from the fallback point compare with S_OK.
    return S_FALSE;
}

// The context's parts without references: a command keeps its own, and
// none on the queue that holds it.
struct FramingTargets {
    // These pointers are borrowed, so the struct must not outlive the context or command it was
    // filled from. It is filled by position, which makes the order of the fields matter to
    // targetsOf and targets.
    IRenderScene* scene = nullptr;
    IUnknown* pivot = nullptr;
    ITaskExecutor* executor = nullptr;
    IInputHandlerSet* widgetManager = nullptr;
};

FramingTargets targetsOf(const FramingContext& context)
{
    return {context.scene.get(), context.pivot.get(), context.executor.get(), context.widgetManager.get()};
}

// Moves the pivot by a command of its own, separate from the camera's. The w of the point is
// replaced by 1 whatever the caller passed.
HRESULT submitPivotPosition(const FramingTargets& context, const Vector4f& point)
{
    const float position[4] = {point.x, point.y, point.z, 1.0f};
    Holder<IUndoableCommand> command;
    const PivotCommandScene where{context.scene, context.pivot};
    VM_RETURN_IF_FAILED(
        createSetPivotPositionCommand(command.put(), where, position, kReconstruction, context.widgetManager));
    return context.executor->Submit(command.get());
}

// The current selection's box (S_FALSE: nothing selected); E_FAIL for a
// pivot without the manager's queries.
HRESULT selectionBounds(const FramingTargets& context, IViewCamera* camera, BoundsInFrame& bounds)
{
    auto* queries = borrowInterface<IPivotQueries>(context.pivot);
    if (!queries)
        return E_FAIL;
    return queries->computeSelectionBounds(nullptr, 0, camera, &bounds);
}

Vector4f boundsCentre(const BoundsInFrame& bounds)
{
    // The box is given in its own frame, so the midpoint is found there first and then carried
    // over by the frame matrix. On one axis, 2 to 6 gives 2 + 4 / 2 = 4.
    const Vector4f middle = {bounds.min[0] + (bounds.max[0] - bounds.min[0]) / 2.0f,
                             bounds.min[1] + (bounds.max[1] - bounds.min[1]) / 2.0f,
                             bounds.min[2] + (bounds.max[2] - bounds.min[2]) / 2.0f, 1.0f};
    return pointTimes(middle, matrixOf(bounds.frame));
}

HRESULT centrePivot(const FramingTargets& context, IViewCamera* camera)
{
    BoundsInFrame bounds;
    // Only a failure stops the move; S_FALSE, for an empty selection, goes on to the submit with
    // the bounds as the query left them.
    const HRESULT hr = selectionBounds(context, camera, bounds);
    if (FAILED(hr))
        return hr;
    return submitPivotPosition(context, boundsCentre(bounds));
}

// The executor records a command before it runs it; one that changed
// nothing must not be there to undo.
void leaveHistory(ITaskExecutor* executor, ITask* command)
{
    // The history is an optional interface: with no executor, or with one that does not offer it,
    // nothing happens and no error is raised.
    Holder<ITaskExecutorHistory> history;
    if (executor &&
        SUCCEEDED(executor->QueryInterface(ITaskExecutorHistory::IID_, reinterpret_cast<void**>(history.put()))))
        (void)history->ForgetTask(command);
}

// Gives the factor by which a viewport taller than wide pushes the camera back. At 800 by 1200 it
// is 1.5; at 1600 by 900 the ratio of 0.5625 is raised to 1, so a wide viewport never brings the
// camera closer. A width of 0 gives 1 and avoids the division.
float aspectFactorOf(std::uint32_t width, std::uint32_t height)
{
    if (width == 0)
        return 1.0f;
    return std::max(1.0f, static_cast<float>(height) / static_cast<float>(width));
}

// Moves the camera node for either kind of framing, chosen by all_. The box is measured when the
// command runs, not when it is created, so it reflects the scene or selection of that moment.
class FrameCameraCommand final : public UndoableCommandObject<FrameCameraCommand> {
public:
    // Relies on createFrameCamera having refused a null camera, scene or executor, and so tests
    // none of them.
    HRESULT init(IViewCamera* camera, std::uint32_t width, std::uint32_t height, const FramingContext& context,
                 bool all)
    {
        camera_.retain(camera);
        aspectFactor_ = aspectFactorOf(width, height);
        scene_ = context.scene;
        pivot_ = context.pivot;
        widgetManager_ = context.widgetManager;
        executor_ = context.executor.get();
        all_ = all;
        return S_OK;
    }

    // A framing that failed moved nothing and leaves the history it was
    // recorded in.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const HRESULT hr = all_ ? frameAll() : frameSelection();
        // Once one run has succeeded the flag stays set, so a later failing run does not remove
        // the command from the history.
        executed_ = executed_ || SUCCEEDED(hr);
        if (!executed_)
            leaveHistory(executor_, this);
        return hr;
    }

    // Both swap the saved transform with the present one.
    HRESULT Undo() override
    {
        // Without a successful run there is no saved pose to return to; S_FALSE reports that
        // nothing was done without counting as a failure.
        if (!executed_ || !node_)
            return S_FALSE;
        // If framing moved the camera from A to B, A is saved; Undo sets A and keeps B, and Redo
        // sets B and keeps A. The present pose is copied before the write and stored only after
        // the write succeeded, so a failure leaves the saved one intact.
        const Matrix4f present = matrixOf(node_->getLocalTransform());
        VM_RETURN_IF_FAILED(node_->setLocalTransform(savedTransform_.m));
        savedTransform_ = present;
        return S_OK;
    }
    HRESULT Redo() override { return Undo(); }

    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return createStaticString(out, all_ ? kFrameAllName : kFrameSelectionName);
    }

private:
    friend class ComObject<FrameCameraCommand, IUndoableCommand>;
    ~FrameCameraCommand() override = default;

    FramingTargets targets() const { return {scene_.get(), pivot_.get(), executor_, widgetManager_.get()}; }

    HRESULT frameAll()
    {
        Box box;
        const HRESULT measured = measureFrameAllBox(scene_.get(), box);
        VM_RETURN_IF_FAILED(measured);
        // Only real bounds move the pivot. For the fallback point the camera alone moves, since
        // that point is the pivot's own position or the origin.
        const bool found = measured == S_OK;
        // Must come before the first use of node_, which is null until the first run.
        VM_RETURN_IF_FAILED(queryCameraNode());
        const Vector4f centre = box.centre();
        // A pivot that cannot move does not stop the framing.
        if (found)
            (void)submitPivotPosition(targets(), centre);
        (void)node_->updateWorldTransform();
        return fit(matrixOf(node_->getWorldTransform()), centre, box.diagonal());
    }

    HRESULT frameSelection()
    {
        BoundsInFrame bounds;
        const HRESULT hr = selectionBounds(targets(), camera_.get(), bounds);
        if (FAILED(hr))
            return hr;
        bool fromPivotNode = false;
        Vector4f pivot{};
        // With nothing selected, a placed pivot takes the place of the box as a single point. Its
        // position is already in world coordinates, hence the identity frame; without a placed
        // pivot the query's own bounds are used.
        if (hr == S_FALSE && placedPivot(scene_.get(), pivot)) {
            std::memcpy(bounds.min, &pivot.x, sizeof bounds.min);
            std::memcpy(bounds.max, &pivot.x, sizeof bounds.max);
            std::memcpy(bounds.frame, Matrix4f::identity().m, sizeof bounds.frame);
            fromPivotNode = true;
        }
        VM_RETURN_IF_FAILED(queryCameraNode());
        (void)node_->updateWorldTransform();
        // The axes come from the camera's matrix here, whereas frameAll takes them from the node's
        // world transform.
        Matrix4f viewFrame;
        VM_RETURN_IF_FAILED(camera_->getCameraMatrix(viewFrame.m));
        Box box;
        box.grow(bounds.min, bounds.max);
        // The centre is carried out of the bounds' frame by its matrix, while the diagonal passed
        // to fit is measured inside that frame.
        const Vector4f centre = pointTimes(box.centre(), matrixOf(bounds.frame));
        VM_RETURN_IF_FAILED(fit(viewFrame, centre, box.diagonal()));
        // Runs after the camera has moved and queries the selection anew. It is skipped when the
        // pivot itself was framed, and its failure does not undo or fail the framing.
        if (!fromPivotNode)
            (void)centrePivot(targets(), camera_.get());
        return S_OK;
    }

    HRESULT queryCameraNode()
    {
        // The node is looked up once and kept, as Undo and Redo need it after the run. A camera
        // that is not also a scene node makes the framing fail before anything has moved.
        if (node_)
            return S_OK;
        return camera_->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node_.put()));
    }

    // Moves the camera back from `centre` along row 2 of `frame`, keeping
    // the frame's axes.
    HRESULT fit(const Matrix4f& frame, const Vector4f& centre, float diagonal)
    {
        // With a focal value of 1.5, a diagonal of 4 and a factor of 1 the distance is 1.5 * 8 * 1
        // = 12. A result of 0, as for a single point, would put the camera on the point itself, so
        // the fixed distance replaces it.
        float distance = camera_->getFocal() * (2.0f * diagonal) * aspectFactor_;
        if (distance == 0.0f)
            distance = kEmptyBoxDistance;
        const Vector4f axis = frame.row(2);
        // Only the position row changes. For a centre at the origin, a row 2 of (0, 0, 1) and a
        // distance of 12 the camera lands at (0, 0, -12), so the centre lies ahead along the
        // positive axis.
        Matrix4f pose = frame;
        pose.setRow(3,
                    {centre.x - distance * axis.x, centre.y - distance * axis.y, centre.z - distance * axis.z, 1.0f});
        Holder<ISceneNode> parent;
        if (SUCCEEDED(node_->getParent(parent.put())) && parent) {
            (void)parent->updateWorldTransform();
            Matrix4f inverse;
            // The pose is in world space but the node stores a local one, so it is multiplied by
            // the inverse of the parent's world transform. A node without a parent takes the world
            // pose as it is.
            invertMatrix4f(inverse, nullptr, matrixOf(parent->getWorldTransform()));
            // The multiplication writes into pose, so its input is a separate copy.
            const Matrix4f world = pose;
            multiplyMatrix4f(pose, world, inverse);
        }
        // Saved right before the write, once the new pose is complete, so that Undo returns to the
        // pose the camera really had.
        savedTransform_ = matrixOf(node_->getLocalTransform());
        return node_->setLocalTransform(pose.m);
    }

    Holder<IViewCamera> camera_;
    Holder<ISceneNode> node_;
    Holder<IRenderScene> scene_;
    Holder<IUnknown> pivot_;
    Holder<IInputHandlerSet> widgetManager_;
    // The queue holds the command, not the other way round.
    ITaskExecutor* executor_ = nullptr;
    Matrix4f savedTransform_ = Matrix4f::identity();
    float aspectFactor_ = 1.0f;
    bool all_ = true;
    bool executed_ = false;
};

HRESULT createFrameCamera(IUndoableCommand** out, IViewCamera* camera, std::uint32_t width, std::uint32_t height,
                          const FramingContext& context, bool all)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The pivot and the widget manager are not required here, because framing everything goes on
    // even if the pivot cannot be moved.
    if (!camera || !context.scene || !context.executor)
        return E_INVALIDARG;
    return createObject<IUndoableCommand, FrameCameraCommand>(out, camera, width, height, context, all);
}

HRESULT postFrameCamera(const FramingContext& context, IViewCamera* camera, std::uint32_t width, std::uint32_t height,
                        bool all)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createFrameCamera(command.put(), camera, width, height, context, all));
    // The executor needs no test of its own: createFrameCamera has already failed for a context
    // without one.
    return context.executor->Submit(command.get());
}

// The control-point framing.

constexpr float kFloatMax = 3.4028235e38f;
// Single-precision pi, as the map's projection takes it.
constexpr double kMapPi = static_cast<double>(3.1415927f);
// The box takes up nine tenths of the side that limits the scale, and the rest stays free around
// it.
constexpr double kFrameMargin = 0.9;

// Starts inverted like Box, but with a flag of its own: a single point gives a box of zero width
// and height that is nevertheless not empty.
struct Box2 {
    float minX = kFloatMax;
    float minY = kFloatMax;
    float maxX = -kFloatMax;
    float maxY = -kFloatMax;
    bool empty = true;

    void grow(float x, float y)
    {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
        empty = false;
    }
};

bool selected(IControlPointSet* selection, std::int32_t point)
{
    // The sign is tested first because the cast would turn -1 into 4294967295 and ask the set for
    // an id that no measurement meant.
    return point >= 0 && selection->containsId(static_cast<std::uint32_t>(point));
}

HRESULT boxInImage(IControlPointStore* store, std::uint32_t image, IControlPointSet* selection, Box2& box)
{
    std::uint32_t count = 0;
    const ImageMeasurement* records = store->getImageMeasurements(image, &count, false);
    // An image without records is no error at this level: the box stays empty, and
    // frameControlPoints turns that into E_FAIL.
    if (!records)
        return S_OK;
    for (std::uint32_t i = 0; i < count; ++i)
        if (selected(selection, records[i].controlPoint))
            box.grow(records[i].x, records[i].y);
    return S_OK;
}

HRESULT boxOnMap(const ControlPointFramingSources& sources, IControlPointSet* selection, Box2& box)
{
    std::vector<ControlPointMapPosition> positions;
    // Positions are computed for the store's ground points and filtered by selection afterwards,
    // so a point that cannot be mapped fails the call even when it is not selected.
    VM_RETURN_IF_FAILED(computeControlPointMapPositions(sources, positions));
    for (const ControlPointMapPosition& p : positions)
        if (selection->containsId(p.controlPoint))
            box.grow(p.x, p.y);
    return S_OK;
}

// The scale that fits the box into the viewport with a margin.
double fittedScale(const Box2& box, const ViewFramingInfo& info)
{
    const double bw = std::fabs(static_cast<double>(box.maxX) - box.minX);
    const double bh = std::fabs(static_cast<double>(box.maxY) - box.minY);
    const double vw = std::fabs(static_cast<double>(info.right) - info.left);
    const double vh = std::fabs(static_cast<double>(info.bottom) - info.top);
    if (bw > 0.0 && vw > 0.0) {
        // The side that fills up first sets the scale. In a viewport of 800 by 600 a box of 200 by
        // 100 is limited by its width (0.75 > 0.5) and gives 0.9 * 800 / 200 = 3.6; a box of 100
        // by 200 is limited by its height and gives 0.9 * 600 / 200 = 2.7.
        if (vh / vw > bh / bw)
            return kFrameMargin * vw / bw;
        return kFrameMargin * (bh > 0.0 ? vh / bh : info.scale);
    }
    // Reached when the box or the viewport has no width, as for points in a vertical line; the
    // height alone then sets the scale.
    if (bh > 0.0 && vh > 0.0)
        return kFrameMargin * vh / bh;
    // A single point has no size to fit, so the scale stays and the view is only shifted.
    return info.scale;
}

// Zooms a 2-D view to control points and keeps the former scale and offsets for Undo. It holds
// references to the view, selection and sources, but only a bare pointer to the executor, as the
// camera command does.
class FrameControlPointsCommand final : public UndoableCommandObject<FrameControlPointsCommand> {
public:
    HRESULT init(IFramedView2D* view, IControlPointSet* selection, const ControlPointFramingSources& sources,
                 ITaskExecutor* executor)
    {
        executor_ = executor;
        view_.retain(view);
        selection_.retain(selection);
        store_.retain(sources.store);
        systems_.retain(sources.systems);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const HRESULT hr = frameControlPoints();
        executed_ = executed_ || SUCCEEDED(hr);
        if (!executed_)
            leaveHistory(executor_, this);
        return hr;
    }

    // Both swap the saved view transform with the present one.
    HRESULT Undo() override
    {
        if (!executed_)
            return S_FALSE;
        // The present scale and offsets are read before the write and stored only after it
        // succeeded. The three values belong together, since offsets computed for one scale would
        // misplace the view at another.
        ViewFramingInfo present;
        VM_RETURN_IF_FAILED(view_->getViewInfo(&present));
        VM_RETURN_IF_FAILED(view_->setViewTransform(savedScale_, savedOffsetX_, savedOffsetY_));
        savedScale_ = present.scale;
        savedOffsetX_ = present.offsetX;
        savedOffsetY_ = present.offsetY;
        return S_OK;
    }
    HRESULT Redo() override { return Undo(); }

    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return createStaticString(out, kFrameControlPointsName);
    }

private:
    friend class ComObject<FrameControlPointsCommand, IUndoableCommand>;
    ~FrameControlPointsCommand() override = default;

    HRESULT frameControlPoints()
    {
        // A selection given at creation is used as it is; otherwise the current one is fetched at
        // each run. It stays in a local holder, so a later run does not reuse an old selection.
        Holder<IControlPointSet> selection = selection_;
        if (!selection)
            VM_RETURN_IF_FAILED(getSelectedControlPoints(selection.put()));
        if (!selection || selection->count() == 0)
            return E_FAIL;
        ViewFramingInfo info;
        VM_RETURN_IF_FAILED(view_->getViewInfo(&info));
        if (info.kind < 0)
            return E_FAIL;
        Box2 box;
        // Image kinds read measurements in image coordinates and the map kind reads projected
        // positions; other kinds are refused, since there is no box to build for them.
        if (info.kind == 0 || info.kind == 1)
            VM_RETURN_IF_FAILED(boxInImage(store_.get(), info.imageIndex, selection.get(), box));
        else if (info.kind == 3)
            VM_RETURN_IF_FAILED(boxOnMap({store_.get(), systems_.get()}, selection.get(), box));
        else
            return E_FAIL;
        // None of the selected points is shown here: nothing to zoom to.
        if (box.empty)
            return E_FAIL;
        const double scale = fittedScale(box, info);
        // The centre is scaled first because the base transform and the offsets apply to scaled
        // coordinates.
        const double cx = (static_cast<double>(box.minX) + box.maxX) / 2.0 * scale;
        const double cy = (static_cast<double>(box.minY) + box.maxY) / 2.0 * scale;
        const double* a = info.base;
        // The base holds a 2-D affine transform by columns: a[0], a[1] for x, a[2], a[3] for y and
        // a[4], a[5] for the shift.
        const double mappedX = a[0] * cx + a[2] * cy + a[4];
        const double mappedY = a[1] * cx + a[3] * cy + a[5];
        const double centreX = (info.left + info.right) / 2;
        const double centreY = (info.top + info.bottom) / 2;
        savedScale_ = info.scale;
        savedOffsetX_ = info.offsetX;
        savedOffsetY_ = info.offsetY;
        // The offsets bring the mapped centre to the middle of the viewport. With an identity
        // base, a box centre of (50, 20) and a scale of 2 it maps to (100, 40); for a viewport
        // centre of (400, 300) the offsets are 300 and 260.
        return view_->setViewTransform(scale, centreX - mappedX, centreY - mappedY);
    }

    Holder<IFramedView2D> view_;
    Holder<IControlPointSet> selection_;
    Holder<IControlPointStore> store_;
    Holder<ICoordinateSystemTable> systems_;
    ITaskExecutor* executor_ = nullptr;
    double savedScale_ = 1.0;
    double savedOffsetX_ = 0.0;
    double savedOffsetY_ = 0.0;
    bool executed_ = false;
};

} // namespace

HRESULT makeFramingContext(const AppServices& services, IPivotProvider* pivots, FramingContext* out)
{
    if (!out)
        return E_POINTER;
    *out = {};
    // Both parts are required, while a missing pivot or widget manager leaves its field null and
    // the call still succeeds.
    if (!services.views || !services.queues)
        return E_INVALIDARG;
    out->scene.retain(services.views->renderScene());
    VM_RETURN_IF_FAILED(services.queues->getTaskExecutor(out->executor.put()));
    if (pivots)
        (void)pivots->getPivot(out->pivot.put());
    // The tool host's widget manager, once it has one.
    if (IToolHost* host = services.views->toolHost())
        (void)host->QueryInterface(IInputHandlerSet::IID_, reinterpret_cast<void**>(out->widgetManager.put()));
    return S_OK;
}

HRESULT createFrameAllCommand(IUndoableCommand** out, IViewCamera* camera, std::uint32_t width, std::uint32_t height,
                              const FramingContext& context)
{
    return createFrameCamera(out, camera, width, height, context, true);
}

HRESULT createFrameSelectionCommand(IUndoableCommand** out, IViewCamera* camera, std::uint32_t width,
                                    std::uint32_t height, const FramingContext& context)
{
    return createFrameCamera(out, camera, width, height, context, false);
}

HRESULT postFrameAll(const FramingContext& context, IViewCamera* camera, std::uint32_t width, std::uint32_t height)
{
    return postFrameCamera(context, camera, width, height, true);
}

HRESULT postFrameSelection(const FramingContext& context, IViewCamera* camera, std::uint32_t width,
                           std::uint32_t height)
{
    return postFrameCamera(context, camera, width, height, false);
}

// Moves only the pivot and leaves the camera where it is. The borrowed targets are valid for the
// call because the context outlives it.
HRESULT centrePivotOnSelection(const FramingContext& context, IViewCamera* camera)
{
    if (!context.scene || !context.executor)
        return E_INVALIDARG;
    return centrePivot(targetsOf(context), camera);
}

HRESULT frameScene(const FramingContext& context, IViewCamera* camera, std::uint32_t width, std::uint32_t height,
                   bool all)
{
    return postFrameCamera(context, camera, width, height, all);
}

HRESULT centerPivot(const FramingContext& context, IViewCamera* camera)
{
    return centrePivotOnSelection(context, camera);
}

namespace {

// Keeps no state: the application context is looked up at each placement, so the object can be
// created before that context exists.
class ContextPivotPlacement final : public ComObject<ContextPivotPlacement, IPivotPlacement> {
public:
    HRESULT init() { return S_OK; }

    HRESULT placePivot(const float point[4], const char16_t* nodePath, IInputHandlerSet* widgetManager) override
    {
        Holder<IApplicationContext> application;
        if (FAILED(getApplicationContext(application.put())) || !application)
            return E_UNEXPECTED;
        AppServices services;
        services.views.retain(borrowInterface<ISceneViews>(application.get()));
        services.queues.retain(borrowInterface<IAppQueues>(application.get()));
        FramingContext context;
        // Views or queues that the application does not offer show up here as E_INVALIDARG, before
        // a placement is created.
        VM_RETURN_IF_FAILED(makeFramingContext(services, borrowInterface<IPivotProvider>(application.get()), &context));
        Holder<IPivotPlacement> placement;
        VM_RETURN_IF_FAILED(createPivotPlacement(placement.put(), context.executor.get(),
                                                 PivotCommandScene{context.scene.get(), context.pivot.get()}));
        // A widget manager passed by the caller takes precedence; the context's own is used only
        // in place of null.
        return placement->placePivot(point, nodePath, widgetManager ? widgetManager : context.widgetManager.get());
    }

private:
    friend class ComObject<ContextPivotPlacement, IPivotPlacement>;
    ~ContextPivotPlacement() override = default;
};

} // namespace

HRESULT createContextPivotPlacement(IPivotPlacement** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IPivotPlacement, ContextPivotPlacement>(out);
}

HRESULT createFrameControlPointsCommand(IUndoableCommand** out, IFramedView2D* view, IControlPointSet* selection,
                                        const ControlPointFramingSources& sources, ITaskExecutor* executor)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The coordinate systems may be missing, since only the map kind needs them, and a null
    // selection means the current one at run time.
    if (!view || !sources.store)
        return E_INVALIDARG;
    return createObject<IUndoableCommand, FrameControlPointsCommand>(out, view, selection, sources, executor);
}

HRESULT postFrameControlPoints(ITaskExecutor* executor, IFramedView2D* view, IControlPointSet* selection,
                               const ControlPointFramingSources& sources)
{
    // Tested before creation because the submit needs it; the command itself can be created
    // without an executor.
    if (!executor)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createFrameControlPointsCommand(command.put(), view, selection, sources, executor));
    return executor->Submit(command.get());
}

// Projects the ground control points onto a square map whose centre is (0, 0). Each point goes
// from its own coordinate system to the common one and from there to longitude and latitude in
// radians. A failure ends the loop at once, and the list then holds only the points done so far.
HRESULT computeControlPointMapPositions(const ControlPointFramingSources& sources,
                                        std::vector<ControlPointMapPosition>& out)
{
    out.clear();
    if (!sources.store || !sources.systems)
        return E_INVALIDARG;
    Holder<ICoordinateSystem> map;
    VM_RETURN_IF_FAILED(sources.systems->getFirstBuiltInSystem(map.put()));
    if (!map)
        return E_FAIL;
    const std::uint32_t count = sources.store->getControlPointCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        const ControlPoint* point = sources.store->controlPointAt(i);
        // Skipped points leave no gap in the list, so an entry is identified by its stored index
        // and not by its place: with ground points 0 and 2, the second entry carries 2.
        if (!point || point->type != kControlPointGround)
            continue;
        Holder<ICoordinateSystem> own;
        VM_RETURN_IF_FAILED(sources.store->getControlPointCoordinateSystem(i, own.put()));
        if (!own)
            return E_FAIL;
        // Both transforms work in place, so they get a copy and the store's point stays unchanged.
        double p[3] = {point->position[0], point->position[1], point->position[2]};
        VM_RETURN_IF_FAILED(own->transformPoints(1, p));
        VM_RETURN_IF_FAILED(map->transformPointsFromCommon(1, p));
        const double longitude = p[0];
        const double latitude = p[1];
        if (!std::isfinite(longitude) || !std::isfinite(latitude))
            return E_FAIL;
        // This is the Mercator formula, halved and negated so that north is negative. Latitude 0
        // gives 0 and a latitude of pi / 4 gives about -0.14; on the other axis, a longitude of pi
        // / 2 gives 0.25.
        const double y = -0.5 * std::log(std::tan(latitude) + 1.0 / std::cos(latitude)) / kMapPi;
        const float mapX = static_cast<float>(longitude / kMapPi * 0.5);
        const float mapY = static_cast<float>(y);
        // Catches a latitude whose logarithm has no finite value, as well as a result too large
        // for a float, before it can spoil a box.
        if (!std::isfinite(mapX) || !std::isfinite(mapY))
            return E_FAIL;
        // Growing the list can throw; the exception is turned into a result code here, like the
        // other failures of this function.
        try {
            out.push_back({mapX, mapY, i, 0xFFFFFFFFu, 0});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

HRESULT frameAllBounds(IRenderScene* scene, float min[3], float max[3])
{
    if (!scene || !min || !max)
        return E_INVALIDARG;
    Box box;
    // The outputs are written only on success, and S_FALSE is passed on so that the caller can
    // tell a fallback point, where min equals max, from measured bounds.
    const HRESULT hr = measureFrameAllBox(scene, box);
    if (FAILED(hr))
        return hr;
    std::memcpy(min, &box.min.x, 3 * sizeof(float));
    std::memcpy(max, &box.max.x, 3 * sizeof(float));
    return hr;
}

} // namespace vm
