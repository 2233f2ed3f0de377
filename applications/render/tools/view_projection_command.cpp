/*
 * Switches a view's camera to another projection type and works out the position from which the
 * pivot looks unmoved. The path through execute is: read the camera and its pose, project the
 * pivot with the old matrices, set the new type, then solve for a position with the new matrices.
 * Both types and both poses are stored in the command, and undo and redo only replay them through
 * apply. The order is essential, because the matrices are read for the type in force at that
 * moment.
 */
#include "applications/render/tools/view_projection_command.h"

#include "applications/core/base/string_object.h"
#include "applications/core/math/matrix.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/view_camera_node.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

// The position in this list is the item index, so index 2 means Top; reordering the entries
// changes what the indices select.
constexpr std::uint32_t kPresetProjections[] = {
    ViewProjection::Perspective, ViewProjection::Parallel, ViewProjection::Top,   ViewProjection::Bottom,
    ViewProjection::Left,        ViewProjection::Right,    ViewProjection::Front, ViewProjection::Back,
};

// Row vector times matrix, with translation in row 3, so in nested calls the inner matrix applies
// first. Writing through the address of x relies on the four components lying next to each other
// as floats.
Vector4f pointTimes(const Vector4f& p, const Matrix4f& m)
{
    Vector4f out;
    float* o = &out.x;
    for (int c = 0; c < 4; ++c)
        o[c] = ((p.x * m(0, c) + p.y * m(1, c)) + p.z * m(2, c)) + p.w * m(3, c);
    return out;
}

Vector4f scaled(const Vector4f& v, float s) { return {v.x * s, v.y * s, v.z * s, v.w * s}; }
Vector4f sum(const Vector4f& a, const Vector4f& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }

bool allFinite(const Matrix4f& m)
{
    for (float v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

// The camera and its node, as the view hands them out.
struct ViewCameraParts {
    Holder<IViewCamera> camera;
    Holder<ISceneNode> node;
};

HRESULT cameraOf(IRenderTarget* view, ViewCameraParts& parts)
{
    Holder<IUnknown> object;
    VM_RETURN_IF_FAILED(view->getCamera(object.put()));
    if (!object)
        return E_FAIL;
    VM_RETURN_IF_FAILED(object.queryTo(parts.camera));
    // A camera that is no node cannot be moved: the transform steps answer
    // the query's failure.
    (void)object.queryTo(parts.node);
    return S_OK;
}

// Where the pivot sits: row 3 of its frame, or the origin.
Vector4f pivotPoint(ISelectionFrameSource* pivot, IViewCamera* camera)
{
    Matrix4f frame;
    if (pivot && SUCCEEDED(pivot->computeSelectionFrame(SelectionFrameType::PivotWorldAxes, camera, frame.m)))
        return frame.row(3);
    return {0.0f, 0.0f, 0.0f, 1.0f};
}

// The pivot in the camera's clip space, and its distance to the camera.
struct PivotOnScreen {
    // Homogeneous and not yet divided by w, since placeCamera needs w itself.
    Vector4f clip;
    float distance;
};

HRESULT projectPivot(IViewCamera* camera, const Vector4f& pivot, std::uint32_t width, std::uint32_t height,
                     PivotOnScreen& out)
{
    Matrix4f worldFromCamera;
    Matrix4f projection;
    VM_RETURN_IF_FAILED(camera->getCameraMatrix(worldFromCamera.m));
    VM_RETURN_IF_FAILED(camera->getProjectionMatrix(projection.m, width, height));
    Matrix4f cameraFromWorld;
    invertMatrix4f(cameraFromWorld, nullptr, worldFromCamera);
    // w is forced to 1 so that the camera's translation applies in full, whatever w the pivot's
    // frame carried.
    const Vector4f point = {pivot.x, pivot.y, pivot.z, 1.0f};
    out.clip = pointTimes(pointTimes(point, cameraFromWorld), projection);
    const Vector4f position = worldFromCamera.row(3);
    const float dx = position.x - pivot.x;
    const float dy = position.y - pivot.y;
    const float dz = position.z - pivot.z;
    out.distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    return S_OK;
}

// The position from which the camera, with its new type, sees the pivot
// where `seen` says and at its distance.
HRESULT placeCamera(IViewCamera* camera, const Vector4f& pivot, const PivotOnScreen& seen, std::uint32_t width,
                    std::uint32_t height, Vector4f& position)
{
    // Read again rather than passed in: the type has changed since projectPivot ran, and both
    // matrices may differ with it.
    Matrix4f worldFromCamera;
    Matrix4f projection;
    VM_RETURN_IF_FAILED(camera->getCameraMatrix(worldFromCamera.m));
    VM_RETURN_IF_FAILED(camera->getProjectionMatrix(projection.m, width, height));
    // Dividing by the new projection's scales turns the old clip offsets into camera-space ones,
    // still multiplied by the old w. With clip x 2, w 4 and a new scale of 2, x becomes 1; on
    // screen the pivot was at 2 / 4 = 0.5.
    const float x = seen.clip.x / projection(0, 0);
    const float y = seen.clip.y / projection(1, 1);
    const Vector4f right = worldFromCamera.row(0);
    const Vector4f up = worldFromCamera.row(1);
    const Vector4f forward = worldFromCamera.row(2);
    const Vector4f across = sum(scaled(right, x), scaled(up, y));
    Vector4f direction;
    Vector4f offset = {0.0f, 0.0f, 0.0f, 0.0f};
    // A zero here means depth does not enter w, a parallel projection. Only a sideways shift moves
    // a point on screen then, so the camera looks along forward and slides by across / w: 1 / 4 =
    // 0.25 in the example, and 0.25 * 2 gives 0.5 again.
    if (projection(2, 3) == 0.0f) {
        direction = forward;
        offset = scaled(across, 1.0f / seen.clip.w);
    } else {
        // In perspective the direction to the pivot decides its pixel. Taking w as the depth, the
        // example goes 4 forward and 1 right, and 1 / 4 * 2 is 0.5 as before.
        direction = sum(scaled(forward, seen.clip.w), across);
    }
    // Unit length is needed because the stored distance is multiplied on below.
    direction = normalize3f(direction);
    position.x = pivot.x - (direction.x * seen.distance + offset.x);
    position.y = pivot.y - (direction.y * seen.distance + offset.y);
    position.z = pivot.z - (direction.z * seen.distance + offset.z);
    position.w = pivot.w - offset.w;
    return S_OK;
}

class SetViewCameraProjectionCommand final : public UndoableCommandObject<SetViewCameraProjectionCommand> {
public:
    HRESULT init(IRenderTarget* view, ISelectionFrameSource* pivot, std::uint32_t projection, ITaskExecutor* executor)
    {
        if (!view)
            return E_INVALIDARG;
        view_.retain(view);
        executor_ = executor;
        pivot_.retain(pivot);
        newProjection_ = projection;
        return S_OK;
    }

    // A command that failed changed nothing and has nothing to undo or
    // redo: it leaves the history it was recorded in.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const HRESULT hr = execute();
        if (FAILED(hr))
            leaveHistory();
        executed_ = SUCCEEDED(hr);
        return hr;
    }

    HRESULT Undo() override { return apply(oldProjection_, oldTransform_); }
    HRESULT Redo() override { return apply(newProjection_, newTransform_); }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return createStaticString(out, kSetViewCameraProjectionName);
    }

private:
    friend class ComObject<SetViewCameraProjectionCommand, IUndoableCommand>;
    ~SetViewCameraProjectionCommand() override = default;

    HRESULT execute()
    {
        ViewCameraParts parts;
        VM_RETURN_IF_FAILED(cameraOf(view_.get(), parts));
        if (!parts.node)
            return E_NOINTERFACE;
        // Copied before anything is set, as this is the pose Undo must bring back.
        std::memcpy(oldTransform_.m, parts.node->getLocalTransform(), sizeof oldTransform_.m);
        oldProjection_ = parts.camera->getProjectionType();
        const RenderViewBlock* block = view_->getViewBlock();
        const Vector4f pivot = pivotPoint(pivot_.get(), parts.camera.get());
        PivotOnScreen seen{};
        // Must run before the type is switched, while the matrices still show the pivot where the
        // user sees it.
        VM_RETURN_IF_FAILED(projectPivot(parts.camera.get(), pivot, block->width, block->height, seen));
        // Once this has succeeded, later steps collect their failure in hr instead of returning,
        // so that the old type can be put back below.
        VM_RETURN_IF_FAILED(parts.camera->setProjectionType(newProjection_));
        Vector4f position{};
        HRESULT hr = placeCamera(parts.camera.get(), pivot, seen, block->width, block->height, position);
        // Only row 3 is replaced, so the node's own axes are kept bit for bit. After a failed
        // placeCamera the row means nothing, but hr then keeps it from reaching the node.
        newTransform_ = oldTransform_;
        newTransform_.setRow(3, position);
        // A pose that is not finite would stay lost for good.
        if (SUCCEEDED(hr) && !allFinite(newTransform_))
            hr = E_FAIL;
        if (SUCCEEDED(hr))
            hr = parts.node->setLocalTransform(newTransform_.m);
        if (FAILED(hr))
            (void)parts.camera->setProjectionType(oldProjection_);
        return hr;
    }

    // The executor records a command before it runs it, failed or not; a
    // refused switch must not be there to undo.
    void leaveHistory()
    {
        Holder<ITaskExecutorHistory> history;
        if (executor_ &&
            SUCCEEDED(executor_->QueryInterface(ITaskExecutorHistory::IID_, reinterpret_cast<void**>(history.put()))))
            (void)history->ForgetTask(this);
    }

    HRESULT apply(std::uint32_t projection, const Matrix4f& transform)
    {
        // The camera is looked up anew on each call. This comes before the executed_ test, so a
        // view without a camera reports its error even when there is nothing to replay.
        ViewCameraParts parts;
        VM_RETURN_IF_FAILED(cameraOf(view_.get(), parts));
        if (!executed_)
            return S_FALSE;
        VM_RETURN_IF_FAILED(parts.camera->setProjectionType(projection));
        if (!parts.node)
            return E_NOINTERFACE;
        return parts.node->setLocalTransform(transform.m);
    }

    Matrix4f oldTransform_ = Matrix4f::identity();
    Matrix4f newTransform_ = Matrix4f::identity();
    Holder<IRenderTarget> view_;
    Holder<ISelectionFrameSource> pivot_;
    // The executor holds the command, not the other way round.
    ITaskExecutor* executor_ = nullptr;
    std::uint32_t oldProjection_ = ViewProjection::Perspective;
    std::uint32_t newProjection_ = ViewProjection::Perspective;
    // Set by a successful Invoke; until then the stored poses are not a pair to replay and apply
    // answers S_FALSE.
    bool executed_ = false;
};

} // namespace

HRESULT createSetViewCameraProjectionCommand(IUndoableCommand** out, IRenderTarget* view, ISelectionFrameSource* pivot,
                                             std::uint32_t projection, ITaskExecutor* executor)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!view)
        return E_INVALIDARG;
    return createObject<IUndoableCommand, SetViewCameraProjectionCommand>(out, view, pivot, projection, executor);
}

HRESULT postSetViewCameraProjectionCommand(ITaskExecutor* executor, IRenderTarget* view, ISelectionFrameSource* pivot,
                                           std::uint32_t projection)
{
    if (!executor)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetViewCameraProjectionCommand(command.put(), view, pivot, projection, executor));
    return executor->Submit(command.get());
}

std::uint32_t presetProjection(std::uint32_t itemIndex)
{
    return itemIndex < std::size(kPresetProjections) ? kPresetProjections[itemIndex] : 0;
}

} // namespace vm
