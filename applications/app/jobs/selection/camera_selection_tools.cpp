/*
 * Runs the camera lasso and rectangle as tool operations that highlight cameras during a drag and
 * post a selection when it ends. Activation caches the camera centres and beginDrag fixes the
 * projection; later input is stored and the operation queues itself as a background task, whose
 * Invoke repeats until no newer input is waiting. finishDrag cancels that work, computes the final
 * ids itself and posts a command to the main queue. Lock B guards the cache and the passes over
 * it, lock A the input and the dirty and pending flags. Where both are held, B is taken first.
 */
#include "applications/app/jobs/selection/camera_selection_tools.h"

#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/app/jobs/selection/camera_selection_passes.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/matrix.h"
#include "applications/core/selection/command_tasks.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_combine.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/document/component/component.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/tools/interaction_tool.h"
#include "platform/threading.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace vm {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr std::uint32_t kLockSpinCount = 4000;
// The rectangle a drag starts with when the press point is unknown: it
// holds no point.
constexpr float kEmptyRectMin = std::numeric_limits<float>::infinity();
// With the minimum above the maximum no coordinate can satisfy both closed bounds, not even an
// infinite one.
constexpr float kEmptyRectMax = -std::numeric_limits<float>::infinity();

using Guard = std::lock_guard<CriticalSection>;

// The wait cursor while a release is turned into a selection.
class WaitCursor {
public:
    // Without a shell the pointer stays null and the object does nothing, so callers need no check
    // of their own.
    explicit WaitCursor(const AppServices& services) : ui_(services.shell ? services.shell->uiServices() : nullptr)
    {
        if (ui_)
            ui_->setWaitCursor(true);
    }
    // Runs on early returns too, so a finishDrag that fails still resets the cursor.
    ~WaitCursor()
    {
        if (ui_)
            ui_->setWaitCursor(false);
    }
    // A copy would reset the cursor when it is destroyed, while the original is still in scope.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    UiServices* ui_;
};

HRESULT submitMain(const AppServices& services, ITask* task)
{
    return services.queues ? services.queues->postMainTask(task) : E_UNEXPECTED;
}

// A camera set of the ids without an owner, stamped with the current
// component's id (zero when there is none).
HRESULT makeSelectedCameras(const AppServices& services, const std::vector<std::uint32_t>& ids, ICameraSet** out)
{
    VM_RETURN_IF_FAILED(createIdSetFrom(out, static_cast<std::uint32_t>(ids.size()), ids.data()));
    GUID component{};
    if (!services.components || FAILED(services.components->getCurrentComponentId(&component)))
        component = GUID{};
    (*out)->setStamp(component);
    return S_OK;
}

// The ids combined with the current selection by `mode` and set through
// the SetSelection command on the main queue.
HRESULT postCameraSelection(const AppServices& services, const std::vector<std::uint32_t>& ids, std::uint32_t mode)
{
    Holder<ICameraSet> cameras;
    VM_RETURN_IF_FAILED(makeSelectedCameras(services, ids, cameras.put()));
    Holder<IObjectSelection> selection;
    VM_RETURN_IF_FAILED(buildSelectionByMode(cameras.get(), mode, selection.put()));
    // A build can succeed and still yield no selection; that is reported here instead of posting a
    // command without one.
    if (!selection)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetSelectionCommand(command.put(), selection.get()));
    return submitMain(services, command.get());
}

// The highlight of the rectangle: a camera set of the ids, or nothing.
HRESULT postRectHighlight(const AppServices& services, const std::vector<std::uint32_t>* ids)
{
    Holder<ICameraSet> cameras;
    // A null pointer and an empty vector differ: null leaves the kind empty and so clears the
    // highlight, while an empty vector still makes a set, with no ids in it.
    if (ids)
        VM_RETURN_IF_FAILED(createIdSet(cameras.put(), static_cast<std::uint32_t>(ids->size()), ids->data(), GUID{}));
    Holder<ISelectionKind> kind;
    if (cameras)
        VM_RETURN_IF_FAILED(cameras.queryTo(kind));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createSetHighlightTask(task.put(), kind.get()));
    return submitMain(services, task.get());
}

// What both camera operations share: the services, the locks, the cache
// and its transforms, the flags and the cursor mode.
class CameraToolState {
public:
    CameraToolState() : lockA_(kLockSpinCount), lockB_(kLockSpinCount)
    {
        // The two matrix arrays have no initialisers of their own, so they are given defined
        // values here.
        std::memcpy(cloud_, kIdentity, sizeof(cloud_));
        std::memcpy(projection_, kIdentity, sizeof(projection_));
    }

    // The cursor table is kept by pointer and indexed from 0 to 3, so it must have at least four
    // entries and outlive the operation.
    void initState(const CameraSelectionSetup& setup, const std::uint32_t* cursors)
    {
        setup_ = setup;
        cursors_ = cursors;
    }

    // Without a key callback the mode is the one for no keys held.
    std::uint32_t modeFromKeys() const { return selectionModeFromKeys(setup_.heldKeys ? setup_.heldKeys() : 0); }

    HRESULT readCurrentEntry(IComponentEntry** out)
    {
        *out = nullptr;
        if (!setup_.services.components)
            return E_UNEXPECTED;
        return setup_.services.components->getComponent(-1, out);
    }

    HRESULT cacheCameraCentres(IComponentEntry* entry);
    void setProjection(const float* worldToPixel);

    HRESULT cursorFor(std::uint32_t* cursor, std::uint32_t* priority) const
    {
        const std::uint32_t mode = modeFromKeys();
        // Modes 0 to 3 pick their own cursor; a larger value such as 5 falls back to entry 0.
        // Either output may be null when the caller does not want it.
        if (cursor)
            *cursor = cursors_[mode < 4 ? mode : 0];
        if (priority)
            *priority = kSelectionToolCursorPriority;
        return S_OK;
    }
    // A changed mode asks the views for the cursor again with a fresh
    // pointer move at the pointer's position.
    void refreshCursor()
    {
        const std::uint32_t mode = modeFromKeys();
        // Key events that leave the mode unchanged, repeats included, end here without disturbing
        // the views.
        if (mode == mode_)
            return;
        mode_ = mode;
        Holder<IWidgetManager> manager;
        if (SUCCEEDED(getSceneWidgetManager(setup_.services.views.get(), manager.put())))
            manager->nudgePointer();
    }

    // Schedules the worker unless a pass is pending (lock A held). A failed
    // submit leaves nothing pending, so later input schedules again.
    HRESULT scheduleWorker(ITask* worker)
    {
        // Set even when a pass is already pending: the running worker checks it at the end of its
        // round and goes round again, so the new input is picked up without a second task.
        dirty_ = true;
        if (pending_)
            return S_OK;
        pending_ = true;
        const HRESULT hr = setup_.services.queues ? setup_.services.queues->postBackgroundTask(worker) : E_UNEXPECTED;
        if (FAILED(hr))
            pending_ = false;
        return hr;
    }

    HRESULT startListening(IAppEventListener* listener)
    {
        if (!setup_.services.events)
            return E_UNEXPECTED;
        // A second activation without a deactivation in between must not register the listener
        // twice.
        if (listening_)
            return S_OK;
        VM_RETURN_IF_FAILED(setup_.services.events->addAppEventListener(listener));
        listening_ = true;
        return S_OK;
    }
    void stopListening(IAppEventListener* listener)
    {
        if (listening_ && setup_.services.events)
            (void)setup_.services.events->removeAppEventListener(listener);
        listening_ = false;
    }

    HRESULT recacheOnEvent(std::uint32_t code, void* data)
    {
        // This event carries the new entry in its data, and a null entry takes the path that
        // closes the tool. The inputs event below ignores its data and looks up the current entry
        // instead.
        if (code == kCameraToolComponentChanged)
            (void)cacheCameraCentres(static_cast<IComponentEntry*>(data));
        if (code == kCameraToolInputsChanged) {
            Holder<IComponentEntry> entry;
            if (SUCCEEDED(readCurrentEntry(entry.put())))
                (void)cacheCameraCentres(entry.get());
        }
        return S_OK;
    }

    // Test view of the flags (lock A).
    bool isPending()
    {
        // The worker loops call this with B held, which fits the order of B before A; do not call
        // it from code that would then go on to take B under A.
        Guard a(lockA_);
        return pending_;
    }

protected:
    HRESULT copyCloudTransform();

    CameraSelectionSetup setup_;
    const std::uint32_t* cursors_ = kCameraLassoCursors;
    CriticalSection lockA_;
    CriticalSection lockB_;
    // World transform of the camera cloud node, copied when the centres are cached.
    float cloud_[16];
    // Takes cached centres straight to pixels. It is computed in setProjection, so it stays fixed
    // for the length of a drag.
    float projection_[16];
    CameraLassoCache cache_;
    // Input has arrived since the worker last took a copy of it.
    bool dirty_ = false;
    // A worker is queued or running. Clearing this is how finishDrag and deactivate cancel it,
    // since the worker tests it before each pass.
    bool pending_ = false;
    // The last mode seen, used to notice a change. The mode applied to a selection is read from
    // the keys again in finishDrag.
    std::uint32_t mode_ = 0;
    bool listening_ = false;
};

HRESULT CameraToolState::copyCloudTransform()
{
    IRenderScene* scene = setup_.services.views ? setup_.services.views->renderScene() : nullptr;
    if (!scene)
        return E_UNEXPECTED;
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(scene->findNodeByPath(kCameraCloudNodePath, node.put()));
    if (!node)
        return E_FAIL;
    // Brought up to date first, so that the matrix read next reflects the node's present place in
    // the scene.
    VM_RETURN_IF_FAILED(node->updateWorldTransform());
    const float* world = node->getWorldTransform();
    if (!world)
        return E_FAIL;
    // Copied so that later passes do not depend on a pointer into the node.
    std::memcpy(cloud_, world, sizeof(cloud_));
    return S_OK;
}

// Rebuilt holding B and then A, so that no pass reads a half-made cache.
HRESULT CameraToolState::cacheCameraCentres(IComponentEntry* entry)
{
    // Callers must hold neither lock: entering with A held would take the two in reverse order.
    Guard b(lockB_);
    Guard a(lockA_);
    // The links index the old records, so the list has to be emptied before the vector is
    // refilled; a leftover head would point into unrelated cameras.
    clearInsideList(cache_);
    cache_.ids.clear();
    if (!entry) {
        // Without a component there is nothing to select, so the records are dropped, their memory
        // is offered back and the tool level is closed.
        cache_.cameras.clear();
        cache_.cameras.shrink_to_fit();
        std::memcpy(cloud_, kIdentity, sizeof(cloud_));
        return deactivateSceneTools(setup_.services.views.get(), kToolWidgetLevel);
    }
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
    // Without stores the front end is null, and collectCameraCentres answers that with
    // E_INVALIDARG.
    ISfmPipeline* frontEnd = setup_.services.stores ? setup_.services.stores->sfmPipeline() : nullptr;
    VM_RETURN_IF_FAILED(collectCameraCentres(component.get(), frontEnd, cache_.cameras));
    return copyCloudTransform();
}

// Called with both locks held, because passes read the projection under B alone. A null matrix
// counts as identity.
void CameraToolState::setProjection(const float* worldToPixel)
{
    Matrix4f cloud, view, product;
    std::memcpy(cloud.m, cloud_, sizeof(cloud_));
    std::memcpy(view.m, worldToPixel ? worldToPixel : kIdentity, sizeof(view.m));
    // Centres are multiplied as row vectors, so the cloud's transform stands on the left and
    // applies before the view's.
    multiplyMatrix4f(product, cloud, view);
    std::memcpy(projection_, product.m, sizeof(projection_));
}

// What both operations answer alike: the pick query, the cursor by the
// keys held and its refresh when they change, the tool's attach and detach
// (nothing to do) and the recaching on the application's events.
template <class Derived, class Shape>
class CameraToolOperation : public ComObject<Derived, Shape, IToolOperation, IAppEventListener, ITask>,
                            public CameraToolState {
public:
    HRESULT pickQuery(IUnknown* selection) override { return answerSelectionOffer(selection); }

    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override
    {
        return cursorFor(cursor, priority);
    }
    HRESULT onKey(const ViewKeyEvent*) override
    {
        refreshCursor();
        return S_OK;
    }
    HRESULT attachTool(IUnknown*) override { return S_OK; }
    HRESULT detachTool(IUnknown*) override { return S_OK; }

    HRESULT onAppEvent(std::uint32_t code, void* data) override { return recacheOnEvent(code, data); }

protected:
    using ComBase = ComObject<Derived, Shape, IToolOperation, IAppEventListener, ITask>;
    ~CameraToolOperation() override = default;
};

// ---------------------------------------------------------------------------
// The lasso.

class CameraLassoSelection final : public CameraToolOperation<CameraLassoSelection, IFreeformSelectionOperation> {
public:
    HRESULT init(const CameraSelectionSetup& setup)
    {
        initState(setup, kCameraLassoCursors);
        return S_OK;
    }

    HRESULT activate(IUnknown* owner) override;
    HRESULT deactivate(IUnknown* owner) override;
    HRESULT beginDrag(IUnknown* viewHost, const float worldToPixel[16]) override;
    HRESULT finishDrag() override;
    HRESULT addPoints(std::uint32_t count, const SelectionPoint* points) override;

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override;

private:
    friend ComBase;
    ~CameraLassoSelection() override = default;

    HRESULT processLassoPolygon(std::uint32_t count);
    std::uint32_t polygonCount()
    {
        Guard a(lockA_);
        return static_cast<std::uint32_t>(polygon_.size());
    }

    // The lasso's points so far, guarded by A. addPoints only appends, so a point keeps its index
    // throughout the drag.
    std::vector<SelectionPoint> polygon_;
    SelectionPoint anchor_{};
    // Index of the first point whose triangle has not been folded. It starts at 2 because the
    // first triangle needs points 0, 1 and 2.
    std::uint32_t processed_ = 2;
};

HRESULT CameraLassoSelection::activate(IUnknown*)
{
    {
        Guard a(lockA_);
        dirty_ = true;
    }
    // Taken now so that the first key event is compared with the keys already held at activation.
    mode_ = modeFromKeys();
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(readCurrentEntry(entry.put()));
    // Listening begins before the cache is filled, so a component change that comes in between
    // still reaches onAppEvent.
    VM_RETURN_IF_FAILED(startListening(this));
    return cacheCameraCentres(entry.get());
}

HRESULT CameraLassoSelection::deactivate(IUnknown*)
{
    // Taking B waits for a pass that is running; clearing the pending flag then makes a worker
    // still in the queue return without touching the cache.
    Guard b(lockB_);
    Guard a(lockA_);
    pending_ = false;
    stopListening(this);
    (void)clearSelection();
    clearInsideList(cache_);
    // Records, head and ids are replaced together, so no link outlives the records it refers to.
    cache_ = CameraLassoCache{};
    polygon_.clear();
    return S_OK;
}

HRESULT CameraLassoSelection::beginDrag(IUnknown*, const float worldToPixel[16])
{
    Guard b(lockB_);
    Guard a(lockA_);
    setProjection(worldToPixel);
    polygon_.clear();
    // The counter and the inside flags belong together: a flag left from an earlier drag would
    // turn this drag's first toggle of that camera into a removal.
    processed_ = 2;
    clearInsideList(cache_);
    cache_.ids.clear();
    return S_OK;
}

HRESULT CameraLassoSelection::addPoints(std::uint32_t count, const SelectionPoint* points)
{
    if (count != 0 && !points)
        return E_INVALIDARG;
    Guard a(lockA_);
    // The caller passes the whole lasso each time, not just the new part. With 5 points stored and
    // a count of 8, points[5] to points[7] are appended; with a count of 5 nothing is.
    const auto stored = static_cast<std::uint32_t>(polygon_.size());
    if (count > stored)
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            polygon_.insert(polygon_.end(), points + stored, points + count);
            return S_OK;
        }));
    // Two points span no triangle, so no worker is needed yet.
    if (polygon_.size() < 3)
        return S_OK;
    // Left alone while a pass is pending, because that pass reads the anchor again for each
    // triangle.
    if (!pending_)
        anchor_ = polygon_[0];
    return scheduleWorker(this);
}

// Folds the triangles of polygon points processed_ to count - 1 into the
// inside flags (lock B held) and lists the cameras inside.
HRESULT CameraLassoSelection::processLassoPolygon(std::uint32_t count)
{
    // With processed_ at 2 and a count of 5 this folds (p0, p1, p2), (p0, p2, p3) and (p0, p3,
    // p4), after which processed_ becomes 5 and the next pass starts at p5.
    for (std::uint32_t i = processed_; i < count; ++i) {
        SelectionPoint a{}, b{}, anchor{};
        {
            // A is held just long enough to copy three points, so addPoints can continue while the
            // cameras are tested under B.
            Guard lock(lockA_);
            // Invoke reads the count before it takes B, and a new drag or a deactivation may have
            // emptied the polygon in between.
            if (i >= polygon_.size())
                break;
            a = polygon_[i - 1];
            b = polygon_[i];
            anchor = anchor_;
        }
        FanTriangle triangle;
        // A degenerate triangle holds no camera, so skipping it leaves the flags correct, and its
        // point still counts as processed.
        if (makeFanTriangle(anchor, a, b, triangle))
            foldFanTriangle(cache_, projection_, triangle);
    }
    VM_RETURN_IF_FAILED(collectInsideIds(cache_));
    // Points counted here are not folded again; a second toggle would cancel the first.
    if (count > processed_)
        processed_ = count;
    return S_OK;
}

HRESULT CameraLassoSelection::Invoke(std::uint32_t, IProgressReportCallback*)
{
    std::uint32_t count = 0;
    {
        Guard a(lockA_);
        // Cleared in the same hold of A that reads the count, so points added later set it again
        // and lead to another round.
        dirty_ = false;
        count = static_cast<std::uint32_t>(polygon_.size());
        // The drag ended or the tool was deactivated while the task was waiting in the queue.
        if (!pending_)
            return S_OK;
    }
    for (;;) {
        {
            Guard b(lockB_);
            // Tested again now that B is held, since finishDrag may have cancelled the pass while
            // this thread waited. The highlight is posted before B is released, so it cannot
            // follow the one finishDrag clears.
            if (isPending() && SUCCEEDED(processLassoPolygon(count)))
                (void)selectIds(static_cast<std::uint32_t>(cache_.ids.size()), cache_.ids.data());
        }
        Guard a(lockA_);
        count = static_cast<std::uint32_t>(polygon_.size());
        // Testing for new input and giving up the pending state must happen in one hold of A.
        // Otherwise addPoints could see a worker still pending, schedule none, and leave its
        // points without a pass.
        if (!dirty_) {
            pending_ = false;
            return S_OK;
        }
        dirty_ = false;
    }
}

HRESULT CameraLassoSelection::finishDrag()
{
    WaitCursor wait(setup_.services);
    // Waits for a running pass to end; from here on the flags, the counter and the ids belong to
    // this call.
    Guard b(lockB_);
    {
        Guard a(lockA_);
        pending_ = false;
    }
    // Posted under B: a pass that is running has posted its highlight.
    (void)clearSelection();
    // Folds just the points the worker had not reached, so a long lasso is not computed afresh on
    // release.
    HRESULT hr = processLassoPolygon(polygonCount());
    if (SUCCEEDED(hr))
        hr = postCameraSelection(setup_.services, cache_.ids, modeFromKeys());
    // Done after a failure as well. The ids have been handed on by now, and the flags are not
    // needed until the next drag toggles them.
    clearInsideList(cache_);
    return hr;
}

// ---------------------------------------------------------------------------
// The rectangle.

class CameraRectSelection final : public CameraToolOperation<CameraRectSelection, IRectSelectionOperation> {
public:
    HRESULT init(const CameraSelectionSetup& setup)
    {
        initState(setup, kCameraRectCursors);
        return S_OK;
    }

    HRESULT activate(IUnknown* owner) override;
    HRESULT deactivate(IUnknown* owner) override;
    HRESULT beginDrag(IUnknown* viewHost, const float worldToPixel[16]) override;
    HRESULT finishDrag() override;
    HRESULT setRect(float x0, float y0, float x1, float y1) override;

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override;

private:
    friend ComBase;
    ~CameraRectSelection() override = default;

    void copyRect(float out[4])
    {
        Guard a(lockA_);
        std::memcpy(out, rect_, sizeof(rect_));
    }

    // Stored as x0, y0, x1, y1 and guarded by A; passes work on a copy.
    float rect_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

HRESULT CameraRectSelection::activate(IUnknown*)
{
    {
        Guard a(lockA_);
        dirty_ = true;
    }
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(readCurrentEntry(entry.put()));
    VM_RETURN_IF_FAILED(startListening(this));
    const HRESULT hr = cacheCameraCentres(entry.get());
    mode_ = modeFromKeys();
    return hr;
}

HRESULT CameraRectSelection::deactivate(IUnknown*)
{
    Guard b(lockB_);
    Guard a(lockA_);
    pending_ = false;
    stopListening(this);
    // The result is kept until the cache has been dropped, so a failed post does not prevent the
    // cleanup.
    const HRESULT hr = postRectHighlight(setup_.services, nullptr);
    cache_ = CameraLassoCache{};
    return hr;
}

// A press held still begins a drag before any rectangle comes: the drag
// starts with the press point as its rectangle, never with the last
// drag's. A view that cannot tell where the pointer is starts it empty.
HRESULT CameraRectSelection::beginDrag(IUnknown* viewHost, const float worldToPixel[16])
{
    SelectionPoint press{};
    // The view is asked for the pointer before either lock is taken, so that call does not run
    // under them.
    const bool pressKnown = pointerInPixelFrame(viewHost, press);
    Guard b(lockB_);
    Guard a(lockA_);
    setProjection(worldToPixel);
    if (pressKnown) {
        // A rectangle of zero size: as the bounds are inclusive, it holds just the centres that
        // project exactly onto the press point.
        rect_[0] = rect_[2] = press.x;
        rect_[1] = rect_[3] = press.y;
    } else {
        rect_[0] = rect_[1] = kEmptyRectMin;
        rect_[2] = rect_[3] = kEmptyRectMax;
    }
    return S_OK;
}

HRESULT CameraRectSelection::setRect(float x0, float y0, float x1, float y1)
{
    Guard a(lockA_);
    // An unchanged rectangle starts no pass: after a press at (10, 20), a call with (10, 20, 10,
    // 20) returns here.
    if (rect_[0] == x0 && rect_[1] == y0 && rect_[2] == x1 && rect_[3] == y1)
        return S_OK;
    rect_[0] = x0;
    rect_[1] = y0;
    rect_[2] = x1;
    rect_[3] = y1;
    return scheduleWorker(this);
}

HRESULT CameraRectSelection::Invoke(std::uint32_t, IProgressReportCallback*)
{
    float rect[4];
    {
        Guard a(lockA_);
        // The pass works on this copy, so setRect can store newer corners while cameras are being
        // tested.
        std::memcpy(rect, rect_, sizeof(rect));
        dirty_ = false;
        if (!pending_)
            return S_OK;
    }
    for (;;) {
        {
            Guard b(lockB_);
            // Each pass tests all cached cameras afresh, unlike the lasso's running toggles.
            // Rectangles that were replaced before the worker looked can therefore be skipped
            // without affecting the result.
            if (isPending() && SUCCEEDED(selectCamerasInRect(cache_.cameras, projection_, rect, cache_.ids)))
                (void)postRectHighlight(setup_.services, &cache_.ids);
        }
        Guard a(lockA_);
        // Read in the same hold of A that tests the dirty flag, so another round uses the
        // rectangle that caused it.
        std::memcpy(rect, rect_, sizeof(rect));
        if (!dirty_) {
            pending_ = false;
            return S_OK;
        }
        dirty_ = false;
    }
}

HRESULT CameraRectSelection::finishDrag()
{
    WaitCursor wait(setup_.services);
    Guard b(lockB_);
    float rect[4];
    {
        Guard a(lockA_);
        // A queued worker will now do nothing. The final rectangle is copied under the same lock,
        // so the result does not depend on how far the highlight had got.
        pending_ = false;
        std::memcpy(rect, rect_, sizeof(rect));
    }
    (void)postRectHighlight(setup_.services, nullptr);
    // Recomputed from the final rectangle, because the ids left in the cache may belong to an
    // earlier one.
    VM_RETURN_IF_FAILED(selectCamerasInRect(cache_.cameras, projection_, rect, cache_.ids));
    return postCameraSelection(setup_.services, cache_.ids, modeFromKeys());
}

} // namespace

HRESULT createCameraLassoSelection(IFreeformSelectionOperation** out, const CameraSelectionSetup& setup)
{
    return createObject<IFreeformSelectionOperation, CameraLassoSelection>(out, setup);
}

HRESULT createCameraRectSelection(IRectSelectionOperation** out, const CameraSelectionSetup& setup)
{
    return createObject<IRectSelectionOperation, CameraRectSelection>(out, setup);
}

} // namespace vm
