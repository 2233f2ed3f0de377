// The operations behind the tie-point lasso and rectangle: what the
// trackers hand them, the background preview passes and the selection
// made on release.
#include "applications/app/context/context_interfaces.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/selection/point_selection_passes.h"
#include "applications/app/jobs/selection/point_selection_tools.h"
#include "applications/app/jobs/selection/selection_operation_face.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_combine.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/task.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/spatial_index.h"
#include "applications/render/tools/interaction_tool.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace vm {

namespace {

// The cloud's indexed points, kept alive by the index that holds them.
struct CloudPoints {
    PointCloudData data;
    Holder<IPointOctree> index;
};

// Fills the index holder first, because the root and the point array are borrowed from it. A cloud
// without an index is a failure, while a null root is passed on and later yields no points.
HRESULT readCloudPoints(ISceneNode* cloud, CloudPoints& out)
{
    VM_RETURN_IF_FAILED(getPointOctree(cloud, out.index.put()));
    if (!out.index)
        return E_FAIL;
    out.data.root = out.index->getRoot();
    return out.index->getIndexedPoints(&out.data.count, &out.data.points);
}

// Hands out the node only after checking that it is a point set, so callers can rely on that; on
// failure nothing is written to out.
HRESULT findCloudNode(ISceneViews* views, ISceneNode** out)
{
    IRenderScene* scene = views ? views->renderScene() : nullptr;
    if (!scene)
        return E_FAIL;
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(findSceneNode(scene, kSparsePointCloudPath, node.put()));
    if (!borrowInterface<IScenePointSet>(node.get()))
        return E_NOINTERFACE;
    *out = node.detach();
    return S_OK;
}

// The renderer given in the setup wins; otherwise the queues object is asked whether it can
// provide one. The result may be empty, in which case passes still run but swapPreviewLocked has
// nothing to register the preview with.
Holder<IRenderer> resolveRenderer(const PointSelectionSetup& setup)
{
    if (setup.renderer)
        return setup.renderer;
    Holder<IRenderer> renderer;
    auto* provider = borrowInterface<IRendererProvider>(setup.services.queues.get());
    Holder<IUnknown> object;
    if (provider && SUCCEEDED(provider->getRenderer(object.put())) && object)
        (void)object.queryTo(renderer);
    return renderer;
}

// The component a cloud belongs to: the first bytes of its content key.
GUID cloudScope(ISceneNode* cloud)
{
    // Copied byte by byte because the key is a plain byte pointer with no promise of GUID
    // alignment. A key that is present must hold at least the 16 bytes of a GUID.
    GUID scope{};
    if (const std::uint8_t* key = cloud ? cloud->getContentKey() : nullptr)
        std::memcpy(&scope, key, sizeof scope);
    return scope;
}

// What both operations share: the cloud node and transforms of the drag,
// the two locks, the flags, the preview node and the release.
template <class Derived, class Main>
class PointOperationBase : public SelectionOperationFace<Derived, Main, PointSelectionSetup> {
    using Face = SelectionOperationFace<Derived, Main, PointSelectionSetup>;

public:
    HRESULT init(const PointSelectionSetup& setup, const std::uint32_t* cursors)
    {
        this->initFace(setup, cursors, kSelectionCursorPriority);
        renderer_ = resolveRenderer(setup);
        return S_OK;
    }

    // Input never waits for a pass: the pass state is freed here only when
    // no pass holds it, else by the next drag.
    HRESULT deactivate(IUnknown*) override
    {
        std::unique_lock work(workLock_, std::try_to_lock);
        if (work.owns_lock())
            self().releasePassState();
        std::lock_guard state(stateLock_);
        geometry_.reset();
        // Clearing this flag is how a running worker is called off: Invoke tests it before and
        // after each pass and returns without showing its result.
        pending_ = false;
        dropPreviewLocked();
        return S_OK;
    }
    HRESULT beginDrag(IUnknown* viewHost, const float worldToPixel[16]) override;
    HRESULT finishDrag() override;

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override;

protected:
    ~PointOperationBase() override = default;

    using Face::dirty_;
    using Face::liveMode;
    using Face::pending_;
    using Face::self;
    using Face::setup_;
    using Face::stateLock_;

    // Called with the state lock held: schedules a pass unless one is
    // pending. The caller submits when `submit` comes back true.
    bool markDirtyLocked()
    {
        // With a pass pending the flag alone is enough, because the worker looks at it after each
        // pass and goes round again. This keeps a fast drag from queueing one task per mouse move.
        dirty_ = true;
        if (pending_)
            return false;
        pending_ = true;
        return true;
    }
    HRESULT submitPass()
    {
        // The operation is its own task. Callers submit after leaving their locked block, since
        // the failure path below takes the state lock itself.
        const HRESULT hr = setup_.services.queues ? setup_.services.queues->postBackgroundTask(this) : E_FAIL;
        if (FAILED(hr)) {
            // No pass runs: a later change must be able to schedule one.
            std::lock_guard state(stateLock_);
            pending_ = false;
        }
        return hr;
    }

    HRESULT buildPreview(const CloudPoints& cloud, Holder<IScenePointSet>& out);
    void swapPreviewLocked(IScenePointSet* preview);
    void dropPreviewLocked() { swapPreviewLocked(nullptr); }
    HRESULT postSelection(ISceneNode* cloud, const CloudPoints& points);

    Holder<IRenderer> renderer_;
    // Work lock first, then the state lock.
    std::mutex workLock_;
    // Under the work lock.
    float combined_[16] = {};
    // The cloud's world transform as it was at the press. The preview node gets the same one, so
    // points copied in the cloud's own coordinates land exactly on the originals.
    float nodeTransform_[16] = {};
    // Result of the latest pass, as indices into the cloud's point array and not as point ids;
    // postSelection translates them.
    std::vector<std::uint32_t> candidates_;
    // Under the state lock.
    Holder<ISceneNode> geometry_;
    // The node now registered with the renderer, kept so that the next swap can release it.
    Holder<IScenePointSet> preview_;
};

template <class Derived, class Main>
HRESULT PointOperationBase<Derived, Main>::beginDrag(IUnknown* viewHost, const float worldToPixel[16])
{
    if (!worldToPixel)
        return E_INVALIDARG;
    Holder<ISceneNode> cloud;
    VM_RETURN_IF_FAILED(findCloudNode(setup_.services.views.get(), cloud.put()));
    (void)cloud->updateWorldTransform();
    const float* world = cloud->getWorldTransform();
    if (!world)
        return E_FAIL;
    SelectionPoint press{};
    // When the press position is unknown the shape gets a null press and picks its own start.
    const bool pressKnown = pointerInPixelFrame(viewHost, press);
    // Held while the matrices change, so that a pass in progress finishes with the projection it
    // began with.
    std::lock_guard work(workLock_);
    std::memcpy(nodeTransform_, world, sizeof nodeTransform_);
    // Points are row vectors, so the node's transform comes first: cloud coordinates to world,
    // then world to pixels. The product is fixed for the whole drag.
    multiplyRowMatrices(nodeTransform_, worldToPixel, combined_);
    std::lock_guard state(stateLock_);
    geometry_ = std::move(cloud);
    // Runs with both locks held, because the lasso resets its polygon, guarded by the state lock,
    // and its fold, guarded by the work lock.
    self().restartShapeLocked(pressKnown ? &press : nullptr);
    return S_OK;
}

template <class Derived, class Main>
HRESULT PointOperationBase<Derived, Main>::buildPreview(const CloudPoints& cloud, Holder<IScenePointSet>& out)
{
    // The node is filled completely before it is handed out, so the renderer does not see a
    // half-built preview and a failure leaves the old highlight in place.
    Holder<IScenePointSet> preview;
    VM_RETURN_IF_FAILED(createPointSetNode(preview.put(), kPointPreviewNodeName));
    auto* node = borrowInterface<ISceneNode>(preview.get());
    if (!node)
        return E_NOINTERFACE;
    // Held from the pass to the end of the copy, since candidates_ is shared with the release and
    // with deactivate.
    std::lock_guard work(workLock_);
    VM_RETURN_IF_FAILED(node->setLocalTransform(nodeTransform_));
    VM_RETURN_IF_FAILED(node->setDisplayFlags(kPointPreviewLayer));
    VM_RETURN_IF_FAILED(self().runPassLocked(cloud.data, false));
    // With nothing inside, the node stays without points but is still returned; swapping it in is
    // what clears an earlier highlight.
    if (!candidates_.empty()) {
        ScenePoint* points = nullptr;
        VM_RETURN_IF_FAILED(preview->resizePoints(std::uint32_t(candidates_.size()), &points));
        for (std::size_t k = 0; k < candidates_.size(); ++k) {
            const IndexedPoint& p = cloud.data.points[candidates_[k]];
            points[k] = {p.x, p.y, p.z, kPointPreviewColour};
        }
        VM_RETURN_IF_FAILED(preview->commitPoints());
    }
    out = std::move(preview);
    return S_OK;
}

// The renderer takes the registration under its lock and uploads on the
// user-interface thread.
template <class Derived, class Main>
void PointOperationBase<Derived, Main>::swapPreviewLocked(IScenePointSet* preview)
{
    if (renderer_ && (preview_ || preview)) {
        (void)renderer_->lock();
        // The old node is released while preview_ still holds it; the retain below gives up that
        // reference.
        if (auto* old = borrowInterface<ISceneNode>(preview_.get()))
            (void)renderer_->releaseGpuResource(old);
        if (auto* now = borrowInterface<ISceneNode>(preview))
            (void)renderer_->createGpuResourceForGeometry(now);
        (void)renderer_->markChanged();
        (void)renderer_->unlock();
    }
    // Done even without a renderer. A null preview leaves the holder empty, which is how
    // dropPreviewLocked works.
    preview_.retain(preview);
}

// Runs passes until the shape stops changing. For example, setRect A posts the task; B and C
// arrive during the first pass and just set dirty_; after that pass the worker takes C and goes
// round once more, so B is skipped. With no further change it clears pending_ and ends.
template <class Derived, class Main>
HRESULT PointOperationBase<Derived, Main>::Invoke(std::uint32_t, IProgressReportCallback*)
{
    Holder<ISceneNode> cloud;
    {
        std::lock_guard state(stateLock_);
        // The worker's own reference keeps the node alive if deactivate or finishDrag resets
        // geometry_ meanwhile.
        cloud = geometry_;
    }
    CloudPoints points;
    // A failure is carried into the loop instead of returned, because pending_ has to be cleared
    // first; left set, it would stop markDirtyLocked from ever asking for another pass.
    HRESULT hr = cloud ? readCloudPoints(cloud.get(), points) : E_FAIL;
    if (SUCCEEDED(hr))
        hr = self().prepareWorker(points.data);
    for (;;) {
        Holder<IScenePointSet> preview;
        {
            std::lock_guard state(stateLock_);
            if (!pending_)
                return S_OK;
        }
        if (SUCCEEDED(hr))
            hr = buildPreview(points, preview);
        std::lock_guard state(stateLock_);
        // Asked again because the drag may have ended during the pass. Showing the result then
        // would bring back a highlight that finishDrag or deactivate has just dropped.
        if (!pending_)
            return S_OK;
        if (FAILED(hr)) {
            pending_ = false;
            return S_OK;
        }
        swapPreviewLocked(preview.get());
        // The snapshot and the dirty_ test share one locked section, so a change is either in this
        // snapshot or sets dirty_ afterwards.
        self().takeShapeLocked();
        if (!dirty_) {
            // Cleared in the same locked section as the test above: a change that comes later
            // finds no pass pending and submits a new task, so none is lost.
            pending_ = false;
            return S_OK;
        }
        dirty_ = false;
    }
}

template <class Derived, class Main>
HRESULT PointOperationBase<Derived, Main>::finishDrag()
{
    Holder<ISceneNode> cloud;
    {
        std::lock_guard state(stateLock_);
        // No drag is open: beginDrag failed or was not called, or the drag has already been
        // finished or deactivated.
        if (!geometry_)
            return E_FAIL;
        cloud = geometry_;
        // Calls off the worker and takes the highlight away before the final pass, which may have
        // to wait for the work lock.
        pending_ = false;
        dropPreviewLocked();
    }
    CloudPoints points;
    HRESULT hr = readCloudPoints(cloud.get(), points);
    if (SUCCEEDED(hr))
        hr = postSelection(cloud.get(), points);
    {
        // Reached after a failure too, so the buffers and the node do not outlive the drag. Work
        // lock before state lock, as everywhere both are held.
        std::lock_guard work(workLock_);
        self().releasePassState();
        std::lock_guard state(stateLock_);
        geometry_.reset();
    }
    return hr;
}

template <class Derived, class Main>
HRESULT PointOperationBase<Derived, Main>::postSelection(ISceneNode* cloud, const CloudPoints& points)
{
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard work(workLock_);
        // Asks for the whole shape as it stands at release, not the worker's snapshot, so the last
        // mouse moves count even if no preview pass got to them.
        VM_RETURN_IF_FAILED(self().runPassLocked(points.data, true));
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            ids.reserve(candidates_.size());
            // Indices become ids while the work lock still guards candidates_; the steps after
            // this block use the local list and need no lock.
            for (std::uint32_t index : candidates_)
                ids.push_back(points.data.points[index].id);
            return S_OK;
        }));
    }
    const GUID scope = cloudScope(cloud);
    Holder<IPointSet> set;
    VM_RETURN_IF_FAILED(createEmptyLike(set.put(), scope));
    VM_RETURN_IF_FAILED(fillIdSet(set.get(), std::uint32_t(ids.size()), ids.data(), scope));
    Holder<IObjectSelection> selection;
    // The mode is asked for here, at release, so a change of keys during the drag still counts. An
    // empty id list goes through as well and is combined like any other.
    VM_RETURN_IF_FAILED(buildSelectionByMode(set.get(), liveMode(), selection.put()));
    if (!selection)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    // The selection is not changed here; the command does that when the main queue runs it, which
    // also makes the step undoable.
    VM_RETURN_IF_FAILED(createSetSelectionCommand(command.put(), selection.get()));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(command.queryTo(task));
    return setup_.services.queues ? setup_.services.queues->postMainTask(task.get()) : E_FAIL;
}

// ---------------------------------------------------------------------------
// The lasso.

class PointLassoSelection final : public PointOperationBase<PointLassoSelection, IFreeformSelectionOperation> {
public:
    // Takes the whole polygon so far, not just the new vertices. With 5 stored and a count of 8,
    // points[5] to points[7] are appended; a count of 5 or less adds nothing.
    HRESULT addPoints(std::uint32_t count, const SelectionPoint* points) override
    {
        if (count && !points)
            return E_INVALIDARG;
        bool submit = false;
        {
            std::lock_guard state(stateLock_);
            if (count > polygon_.size())
                VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                    polygon_.insert(polygon_.end(), points + polygon_.size(), points + count);
                    return S_OK;
                }));
            // Two vertices enclose no area, so the first pass waits for the third.
            if (polygon_.size() > 2)
                submit = markDirtyLocked();
        }
        return submit ? submitPass() : S_OK;
    }

    void restartShapeLocked(const SelectionPoint*)
    {
        polygon_.clear();
        fold_.candidates.clear();
        // Emptying the marks makes their size differ from that of a non-empty cloud, so the next
        // resetLassoMarksFor allocates them afresh.
        fold_.marks.clear();
        // The first two vertices form no triangle; the fan starts with the third.
        fold_.processed = 2;
    }
    HRESULT prepareWorker(const PointCloudData& cloud)
    {
        {
            std::lock_guard work(workLock_);
            // Marks that already fit the cloud are kept, so a later task of the same drag carries
            // on from the triangles folded before.
            VM_RETURN_IF_FAILED(resetLassoMarksFor(fold_, cloud.count));
        }
        std::lock_guard state(stateLock_);
        dirty_ = false;
        target_ = std::uint32_t(polygon_.size());
        return S_OK;
    }
    void takeShapeLocked() { target_ = std::uint32_t(polygon_.size()); }
    // With the work lock held; vertices are read under the state lock.
    HRESULT runPassLocked(const PointCloudData& cloud, bool whole)
    {
        // Does nothing when the worker has already sized the marks, so the release builds on the
        // preview's fold instead of starting over.
        if (whole)
            VM_RETURN_IF_FAILED(resetLassoMarksFor(fold_, cloud.count));
        std::uint32_t count = 0;
        {
            std::lock_guard state(stateLock_);
            count = whole ? std::uint32_t(polygon_.size()) : target_;
        }
        auto readVertex = [this](std::uint32_t i, SelectionPoint& out) {
            // Locked per vertex rather than for the whole pass, so addPoints can go on meanwhile.
            // The vertex is copied out because growing the vector may move its storage.
            std::lock_guard state(stateLock_);
            // A restart clears the polygon but not target_, so the count may exceed what is
            // stored.
            if (i >= polygon_.size())
                return false;
            out = polygon_[i];
            return true;
        };
        VM_RETURN_IF_FAILED(foldLassoPolygon(fold_, cloud, combined_, count, readVertex));
        // Copied, not moved: the next pass needs the fold's own list, in step with its marks.
        candidates_ = fold_.candidates;
        return S_OK;
    }
    void releasePassState()
    {
        // Assigning a fresh state gives back the marks, which take one byte per cloud point.
        fold_ = LassoFoldState{};
        candidates_.clear();
    }

private:
    friend class ComObject<PointLassoSelection, IFreeformSelectionOperation, IToolOperation, ITask>;
    ~PointLassoSelection() override = default;

    // Under the state lock.
    std::vector<SelectionPoint> polygon_;
    std::uint32_t target_ = 0;
    // Under the work lock.
    LassoFoldState fold_;
};

// ---------------------------------------------------------------------------
// The rectangle.

class PointRectSelection final : public PointOperationBase<PointRectSelection, IRectSelectionOperation> {
public:
    HRESULT setRect(float x0, float y0, float x1, float y1) override
    {
        bool submit = false;
        {
            std::lock_guard state(stateLock_);
            // An unchanged rectangle costs no pass. After a press at (40, 60) the stored value is
            // {40, 60, 40, 60}, so a first call with the same corners returns here.
            if (rect_[0] == x0 && rect_[1] == y0 && rect_[2] == x1 && rect_[3] == y1)
                return S_OK;
            rect_[0] = x0;
            rect_[1] = y0;
            rect_[2] = x1;
            rect_[3] = y1;
            submit = markDirtyLocked();
        }
        return submit ? submitPass() : S_OK;
    }

    // A press held still begins a drag before any setRect: the rectangle
    // starts as the press point, never as the previous drag's.
    void restartShapeLocked(const SelectionPoint* press)
    {
        const SelectionPoint at = press ? *press : SelectionPoint{0.0f, 0.0f};
        rect_[0] = rect_[2] = at.x;
        rect_[1] = rect_[3] = at.y;
    }
    HRESULT prepareWorker(const PointCloudData&)
    {
        std::lock_guard state(stateLock_);
        dirty_ = false;
        // Taken under the same lock as the flag is cleared, so the first pass matches the latest
        // setRect.
        takeShapeLocked();
        return S_OK;
    }
    void takeShapeLocked() { std::memcpy(copy_, rect_, sizeof copy_); }
    HRESULT runPassLocked(const PointCloudData& cloud, bool whole)
    {
        float rect[4];
        {
            std::lock_guard state(stateLock_);
            // Copied out so that the pass runs without the state lock and sees four values that
            // belong together.
            std::memcpy(rect, whole ? rect_ : copy_, sizeof rect);
        }
        // Collected from scratch each time, because a rectangle can shrink as well as grow.
        return collectRectPoints(candidates_, cloud, combined_, rect);
    }
    void releasePassState() { candidates_.clear(); }

private:
    friend class ComObject<PointRectSelection, IRectSelectionOperation, IToolOperation, ITask>;
    ~PointRectSelection() override = default;

    // Under the state lock: the stored rectangle and the worker's copy.
    float rect_[4] = {};
    // Changed by the worker between passes, so setRect can overwrite rect_ while a pass is
    // running.
    float copy_[4] = {};
};

} // namespace

HRESULT createPointLassoOperation(const PointSelectionSetup& setup, IFreeformSelectionOperation** out)
{
    return createObject<IFreeformSelectionOperation, PointLassoSelection>(out, setup, kPointsLassoCursors);
}

HRESULT createPointRectOperation(const PointSelectionSetup& setup, IRectSelectionOperation** out)
{
    return createObject<IRectSelectionOperation, PointRectSelection>(out, setup, kPointsRectCursors);
}

} // namespace vm
