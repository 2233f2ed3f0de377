/*
 * Builds the scene nodes that draw the masked part of a mesh or point source. For a mesh, a data
 * request becomes a task that copies the source's buffers, filters the copies by the mask and then
 * asks again, so that the finished buffer reaches the sink. These tasks run on a thread that
 * belongs to the overlay, or inside the request when that thread could not be started. For points,
 * the filtering happens inside the read that finds the node dirty. The thread, its event and its
 * queue live in a state shared between overlay and thread, and tearing that down depends on which
 * thread drops the last reference.
 */
#include "applications/render/scene/selection_overlay_nodes.h"

#include "applications/core/pools/event_handle.h"
#include "applications/core/tasks/main_queue.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/mask_filters.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/spatial_index.h"
#include "platform/threading.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace vm {

namespace {

// Whole load tasks run on this stack, including the mask filtering and the sink callbacks they end
// with.
constexpr std::size_t kLoaderStackBytes = 256 * 1024;
// Below the user-interface thread, so loading never slows the drawing.
constexpr int kLoaderPriority = -1;
// The lock covers only pointer checks, swaps and reference counts, so a short spin will usually
// get it without putting the thread to sleep.
constexpr std::uint32_t kLockSpinCount = 4000;

// What the loader thread shares with its overlay. The thread keeps its own
// share while it runs, so an overlay that is freed by a task on that thread
// leaves the queue and the event alive until the loop has returned.
struct LoaderState {
    ~LoaderState()
    {
        // Only reached on the loader thread itself when the teardown could
        // not be handed to the main queue; a thread cannot wait for itself.
        if (thread.isStarted() && currentThreadId() != threadId.load())
            (void)thread.join();
        (void)dropPendingTasks(queue.get());
        queue.reset();
        closeHandleIfSet(event);
    }

    EventHandle event = nullptr;
    std::atomic<bool> stop{false};
    // Stays 0 until the loop has started. The thread stores it before it runs its first task, so a
    // teardown inside a task finds its own id here.
    std::atomic<std::uint64_t> threadId{0};
    Holder<ITaskExecutor> queue;
    Thread thread;
};

// Thread entry. The argument is a heap-allocated shared_ptr that startLoader gives away once the
// thread has started; it is moved to the stack and its box deleted at once, so the state is
// released when the function returns, whichever way the loop ends.
std::uint32_t loaderMain(void* argument)
{
    std::shared_ptr<LoaderState> state = std::move(*static_cast<std::shared_ptr<LoaderState>*>(argument));
    delete static_cast<std::shared_ptr<LoaderState>*>(argument);
    state->threadId.store(currentThreadId());
    (void)lowerThreadPriority(kLoaderPriority);
    // The event resets itself on each wake and does not count how often it was set. Two requests
    // queued before the thread wakes may give a single wake, so the loop relies on RunPending to
    // work through everything that is queued.
    while (!state->stop.load()) {
        if (waitForEvent(state->event, kInfiniteWait) == WaitResult::Failed)
            break;
        // The destructor wakes the thread with the same event as a request does, so the flag has
        // to be read again after the wait; without this check the loop would go back to waiting
        // after the last signal.
        if (state->stop.load())
            break;
        (void)state->queue->RunPending();
    }
    return 0;
}

// Joins a loader thread on the main queue, for an overlay whose last
// reference went on that thread.
class LoaderJoinTask final : public ComObject<LoaderJoinTask, ITask> {
public:
    HRESULT init(std::shared_ptr<LoaderState> state)
    {
        state_ = std::move(state);
        return S_OK;
    }
    // Waits only for a thread that is already leaving: the overlay sets the stop flag before it
    // creates this task. The task's share keeps the state alive through the join.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (state_->thread.isStarted())
            (void)state_->thread.join();
        return S_OK;
    }

private:
    std::shared_ptr<LoaderState> state_;
};

// Copies the source's positions into {x, y, z, mode} records.
HRESULT copyVertices(IElementBuffer* source, std::uint32_t mode, IElementBuffer** out)
{
    std::uint32_t count = 0;
    std::uint32_t stride = 0;
    void* data = nullptr;
    VM_RETURN_IF_FAILED(source->getInfo(&count, &stride, &data));
    // Twelve bytes a vertex are read below, so a smaller stride would run past the last one. An
    // empty source may have a null pointer and any stride.
    if (count && (!data || stride < 3 * sizeof(float)))
        return E_INVALIDARG;
    Holder<IElementBuffer> buffer;
    VM_RETURN_IF_FAILED(createPixelBuffer(buffer.put(), ElementFormat::Vertices));
    void* target = nullptr;
    VM_RETURN_IF_FAILED(buffer->lock(count, kOverlayElementBytes, &target));
    const auto* from = static_cast<const std::uint8_t*>(data);
    auto* to = static_cast<std::uint8_t*>(target);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Source and target step differently. With a source stride of 24, vertex 2 is read from
        // byte 48 and written to byte 32, and its mode goes to byte 44; whatever follows the
        // position in the source is left out.
        std::memcpy(to + std::size_t(i) * kOverlayElementBytes, from + std::size_t(i) * stride, 3 * sizeof(float));
        std::memcpy(to + std::size_t(i) * kOverlayElementBytes + 12, &mode, sizeof mode);
    }
    (void)buffer->unlock();
    *out = buffer.detach();
    return S_OK;
}

HRESULT copyIndices(IElementBuffer* source, IElementBuffer** out)
{
    std::uint32_t count = 0;
    std::uint32_t size = 0;
    void* data = nullptr;
    VM_RETURN_IF_FAILED(source->getInfo(&count, &size, &data));
    // Multiplied in 64 bits, because 2^30 elements of 4 bytes would wrap to 0 in 32 bits, and both
    // the null check and the copy would then be skipped.
    const std::uint64_t bytes = std::uint64_t(count) * size;
    if (bytes && !data)
        return E_INVALIDARG;
    Holder<IElementBuffer> buffer;
    VM_RETURN_IF_FAILED(createPixelBuffer(buffer.put(), ElementFormat::TriangleIndices));
    void* target = nullptr;
    VM_RETURN_IF_FAILED(buffer->lock(count, size, &target));
    if (bytes)
        std::memcpy(target, data, static_cast<std::size_t>(bytes));
    (void)buffer->unlock();
    *out = buffer.detach();
    return S_OK;
}

// A source without IPartIndex counts as part 0, so the filters get a valid number for it too.
std::uint32_t partIndexOf(IUnknown* source)
{
    IPartIndex* part = borrowInterface<IPartIndex>(source);
    return part ? part->getPartIndex() : 0;
}

// The source is brought up to date first, since the matrix is copied and not referenced; copying
// before the update would leave the overlay one change behind its part. Without a source the
// matrix keeps its values.
void followSource(ISceneNode* source, float world[16])
{
    if (!source)
        return;
    (void)source->updateWorldTransform();
    std::memcpy(world, source->getWorldTransform(), 16 * sizeof(float));
}

class StreamedOverlay;

// One request of the renderer, run on the loader thread.
class OverlayLoadTask final : public ComObject<OverlayLoadTask, ITask> {
public:
    void setup(StreamedOverlay* overlay, std::uint32_t index, IDataRequestSink* sink, IUnknown* maskSource,
               std::uint32_t mode);
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override;

private:
    // Keeps the overlay alive while the task is queued or running, which is what makes the plain
    // pointer `self_` valid. When this is the last reference, releasing the task runs the
    // overlay's destructor on the loader thread.
    Holder<IMeshGeometry> overlay_;
    StreamedOverlay* self_ = nullptr;
    std::uint32_t index_ = 0;
    Holder<IDataRequestSink> sink_;
    Holder<IUnknown> maskSource_;
    std::uint32_t mode_ = 0;
};

// Mesh overlay whose two buffers are either both there or both missing: load sets them together
// and setMaskSource drops them together, each under the lock. Buffers that are there always belong
// to the current mask source.
class StreamedOverlay final : public SceneNodeObject<StreamedOverlay, IMeshGeometry, IOverlayBinding> {
public:
    HRESULT init(const char16_t* name, std::uint32_t mode, IMeshGeometry* source, IUnknown* maskSource)
    {
        if (!source || !name)
            return E_INVALIDARG;
        mode_ = mode;
        source_.retain(source);
        maskSource_.retain(maskSource);
        VM_RETURN_IF_FAILED(source->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(sourceNode_.put())));
        VM_RETURN_IF_FAILED(setName(name));
        // Comes last, so an init that fails earlier has no thread to stop. Its own failure is not
        // reported, as requests can be served without a thread.
        startLoader();
        return S_OK;
    }

    ~StreamedOverlay() override
    {
        if (!loader_)
            return;
        // The flag must be set before the event. In the other order the loop could wake, still
        // read false and wait again, and the join below would never end.
        loader_->stop.store(true);
        if (loader_->event)
            loader_->event->set();
        // Joining is possible only from another thread. After the join the loop's share is gone,
        // so the state is freed together with this overlay's members.
        if (currentThreadId() != loader_->threadId.load()) {
            if (loader_->thread.isStarted())
                (void)loader_->thread.join();
            return;
        }
        // Freed by a task on the loader thread: the join waits on the main
        // queue for the loop to return. Without a main queue to take it,
        // the ending thread is let go so that the system frees it.
        Holder<ITask> join;
        if (FAILED(createObject<ITask, LoaderJoinTask>(join.put(), loader_)) || FAILED(submitToMainQueue(join.get())))
            (void)loader_->thread.detach();
    }

    // IMeshGeometry
    HRESULT setUserValue(std::uint32_t) override { return S_OK; }
    std::uint32_t getUserValue() override { return 0; }
    // The setters of this interface accept a value and drop it. The transform reported is always
    // the source's, so the overlay cannot be moved away from its part.
    HRESULT setMeshTransform(const float[16]) override { return S_OK; }
    HRESULT getMeshTransform(float out[16]) override { return source_->getMeshTransform(out); }
    HRESULT setTextureId(const GUID&) override { return S_OK; }
    HRESULT getTextureId(GUID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = GUID{};
        return S_OK;
    }
    HRESULT setShadingMode(std::uint32_t) override { return S_OK; }
    std::uint32_t getShadingMode() override { return kOverlayShadingMode; }

    // Answers only from finished buffers and never starts a load; E_FAIL for a known slot means
    // that requestData has to be used. The reference is taken under the lock, so a mask change on
    // another thread cannot free the buffer before the caller owns it.
    HRESULT getData(std::uint32_t index, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::lock_guard guard(lock_);
        IElementBuffer* buffer = index == MeshDataSlot::Vertices          ? vertices_.get()
                                 : index == MeshDataSlot::TriangleIndices ? indices_.get()
                                                                          : nullptr;
        if (!buffer)
            return E_FAIL;
        buffer->AddRef();
        *out = buffer;
        return S_OK;
    }
    HRESULT setData(std::uint32_t, IUnknown*) override { return E_FAIL; }
    HRESULT clearData(std::uint32_t) override { return E_FAIL; }

    // Serves both the renderer and the end of a load task. A finished buffer goes to the sink at
    // once, on the calling thread; otherwise a task is queued, and S_OK then means only that the
    // request was accepted, with the outcome left to the sink.
    HRESULT requestData(std::uint32_t index, IDataRequestSink* sink) override
    {
        if (!sink || (index != MeshDataSlot::Vertices && index != MeshDataSlot::TriangleIndices))
            return E_INVALIDARG;
        Holder<IUnknown> ready;
        if (SUCCEEDED(getData(index, ready.put())))
            return sink->onDataReady(index, ready.get());
        Holder<IUnknown> mask;
        {
            std::lock_guard guard(lock_);
            // The task gets the mask source as it is now, with a reference of its own. load later
            // compares this pointer with the overlay's to find out whether the mask was changed in
            // between.
            mask.retain(maskSource_.get());
        }
        Holder<ITask> task;
        OverlayLoadTask* load = nullptr;
        VM_RETURN_IF_FAILED((createObject<ITask, OverlayLoadTask>(task.put())));
        load = static_cast<OverlayLoadTask*>(task.get());
        load->setup(this, index, sink, mask.get(), mode_);
        if (!loaderRunning())
            return task->Invoke(0, nullptr);
        // The task has to be in the queue before the event is set; otherwise the thread could
        // wake, find nothing and go back to sleep with the request still waiting.
        VM_RETURN_IF_FAILED(loader_->queue->Enqueue(task.get()));
        loader_->event->set();
        return S_OK;
    }

    // IOverlayBinding
    HRESULT getSourceNode(ISceneNode** out) override { return sourceNode_.copyTo(out); }
    HRESULT setMaskSource(IUnknown* maskSource) override
    {
        {
            std::lock_guard guard(lock_);
            if (maskSource == maskSource_.get())
                return S_OK;
            maskSource_.retain(maskSource);
            vertices_.reset();
            indices_.reset();
        }
        // Sent after the lock is released, so that a listener reading the overlay from another
        // thread is not held up by it, and after the buffers are dropped, so that it cannot get
        // those of the old mask.
        return notifyChange(NodeChangeFlags::ChangeGeometry);
    }
    HRESULT getMaskSource(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        std::lock_guard guard(lock_);
        *out = nullptr;
        if (!maskSource_)
            return E_FAIL;
        return maskSource_.copyTo(out);
    }

    // Node
    HRESULT updateWorldTransform() override
    {
        followSource(sourceNode_.get(), world_);
        return S_OK;
    }
    std::uint32_t getDisplayFlags() override
    {
        return SceneNodeBase::getDisplayFlags() | NodeDisplayFlags::RendererRead;
    }
    HRESULT hitTest(PickRecord*) override { return S_OK; }

    // Builds both buffers for `maskSource` unless they are there. The result
    // is kept only while that mask source is still the overlay's, so a load
    // overtaken by a change never shows the old selection.
    HRESULT load(IUnknown* maskSource, std::uint32_t mode)
    {
        {
            std::lock_guard guard(lock_);
            // Vertices and indices are requested separately, so two tasks may be queued for one
            // mask. The first builds both buffers and the second ends here. The mask need not be
            // compared, as buffers of an older one have been dropped.
            if (vertices_ && indices_)
                return S_OK;
        }
        Holder<IUnknown> positions;
        Holder<IUnknown> triangles;
        Holder<IUnknown> values;
        VM_RETURN_IF_FAILED(source_->getData(MeshDataSlot::Vertices, positions.put()));
        VM_RETURN_IF_FAILED(source_->getData(MeshDataSlot::TriangleIndices, triangles.put()));
        (void)source_->getData(MeshDataSlot::VertexValues, values.put());
        IElementBuffer* positionBuffer = borrowInterface<IElementBuffer>(positions.get());
        IElementBuffer* triangleBuffer = borrowInterface<IElementBuffer>(triangles.get());
        if (!positionBuffer || !triangleBuffer)
            return E_NOINTERFACE;
        Holder<IElementBuffer> vertices;
        Holder<IElementBuffer> indices;
        // The filter is given these copies, so the source part's own buffers stay as they are.
        // Copying and filtering run without the lock, which keeps getData and setMaskSource from
        // waiting for a long load.
        VM_RETURN_IF_FAILED(copyVertices(positionBuffer, mode, vertices.put()));
        VM_RETURN_IF_FAILED(copyIndices(triangleBuffer, indices.put()));
        MaskFilter filter;
        VM_RETURN_IF_FAILED(filter.init(maskSource, mode));
        VM_RETURN_IF_FAILED(
            filterMeshByMask(filter, partIndexOf(source_.get()), values.get(), vertices.get(), indices.get()));
        std::lock_guard guard(lock_);
        // Comparing addresses is enough, because the task still holds its mask source and the
        // address cannot be reused. A result that came too late is dropped with S_OK; the task's
        // requestData then finds no buffers and queues a new load with the current mask.
        if (maskSource_.get() == maskSource) {
            vertices_ = std::move(vertices);
            indices_ = std::move(indices);
        }
        return S_OK;
    }

private:
    void startLoader()
    {
        auto state = std::shared_ptr<LoaderState>(new (std::nothrow) LoaderState());
        if (!state || FAILED(createAutoResetEvent(&state->event)) || FAILED(createTaskExecutor(state->queue.put())))
            return;
        // The thread takes a single untyped pointer, so its share travels in a heap box. The box
        // belongs to the thread once start succeeds and is deleted here if it does not.
        auto* share = new (std::nothrow) std::shared_ptr<LoaderState>(state);
        if (!share)
            return;
        if (FAILED(state->thread.start(&loaderMain, share, kLoaderStackBytes))) {
            delete share;
            return;
        }
        // Set only once the thread runs, so a null `loader_` covers every failure above and sends
        // requests down the direct path.
        loader_ = std::move(state);
    }

    // The thread's id is learnt from the thread itself; until then a task
    // is queued all the same and runs once the loop waits.
    bool loaderRunning() const { return loader_ && loader_->thread.isStarted(); }

    Holder<IMeshGeometry> source_;
    Holder<ISceneNode> sourceNode_;
    std::shared_ptr<LoaderState> loader_;
    // Guards the mask source and the two loaded buffers.
    CriticalSection lock_{kLockSpinCount};
    Holder<IUnknown> maskSource_;
    Holder<IElementBuffer> vertices_;
    Holder<IElementBuffer> indices_;
    std::uint32_t mode_ = 0;
};

void OverlayLoadTask::setup(StreamedOverlay* overlay, std::uint32_t index, IDataRequestSink* sink, IUnknown* maskSource,
                            std::uint32_t mode)
{
    overlay_.retain(overlay->kind());
    self_ = overlay;
    index_ = index;
    sink_.retain(sink);
    maskSource_.retain(maskSource);
    mode_ = mode;
}

HRESULT OverlayLoadTask::Invoke(std::uint32_t, IProgressReportCallback*)
{
    // load reports only whether the work succeeded; the buffer itself is delivered by asking
    // again, which also covers a mask changed during the load. On failure the sink hears the error
    // code and no retry is made.
    const HRESULT hr = self_->load(maskSource_.get(), mode_);
    if (FAILED(hr)) {
        (void)sink_->onDataFailed(index_, hr);
        return hr;
    }
    return self_->requestData(index_, sink_.get());
}

// Unlike the mesh overlay it has no lock and no thread: reads and mask changes touch the same
// fields, so calls on one node must not overlap.
class PointOverlay final : public SceneNodeObject<PointOverlay, IScenePointSet, IOverlayBinding> {
public:
    HRESULT init(const char16_t* name, std::uint32_t mode, IScenePointSet* source, IUnknown* maskSource)
    {
        if (!source || !name)
            return E_INVALIDARG;
        mode_ = mode;
        source_.retain(source);
        maskSource_.retain(maskSource);
        dirty_ = true;
        VM_RETURN_IF_FAILED(setName(name));
        return source->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(sourceNode_.put()));
    }

    // IScenePointSet: only the points can be read.
    HRESULT resizePoints(std::uint32_t, ScenePoint**) override { return E_FAIL; }
    HRESULT commitPoints() override { return E_FAIL; }
    HRESULT resizePointValues(std::uint32_t, std::uint32_t**) override { return E_FAIL; }
    HRESULT reservedPointOperation() override { return E_FAIL; }
    HRESULT getPointValues(std::uint32_t*, const std::uint32_t**) override { return E_FAIL; }

    // The array stays the overlay's property and holds until a later read computes again, which
    // may overwrite or replace it. The cast relies on IndexedPoint and ScenePoint having the same
    // layout.
    HRESULT getPoints(std::uint32_t* count, const ScenePoint** out) override
    {
        if (!count || !out)
            return E_POINTER;
        if (dirty_) {
            VM_RETURN_IF_FAILED(compute());
            dirty_ = false;
        }
        *count = producedCount_;
        *out = producedCount_ ? reinterpret_cast<const ScenePoint*>(produced_.get()) : nullptr;
        return S_OK;
    }

    // IOverlayBinding
    HRESULT getSourceNode(ISceneNode** out) override
    {
        if (!out)
            return E_POINTER;
        return source_->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(out));
    }
    HRESULT setMaskSource(IUnknown* maskSource) override
    {
        if (maskSource == maskSource_.get())
            return S_OK;
        dirty_ = true;
        const HRESULT hr = notifyChange(NodeChangeFlags::ChangeGeometry);
        maskSource_.retain(maskSource);
        return hr;
    }
    HRESULT getMaskSource(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!maskSource_)
            return E_FAIL;
        return maskSource_.copyTo(out);
    }

    // Node
    HRESULT updateWorldTransform() override
    {
        followSource(sourceNode_.get(), world_);
        return S_OK;
    }
    std::uint32_t getDisplayFlags() override
    {
        return SceneNodeBase::getDisplayFlags() | NodeDisplayFlags::RendererRead;
    }
    HRESULT hitTest(PickRecord*) override { return S_OK; }

private:
    HRESULT compute()
    {
        // Cleared first, so a failure further down leaves no points of the earlier mask counted.
        // Having no mask source is a success with zero points.
        producedCount_ = 0;
        if (!maskSource_)
            return S_OK;
        MaskFilter filter;
        VM_RETURN_IF_FAILED(filter.init(maskSource_.get(), mode_));
        std::uint32_t count = 0;
        const ScenePoint* points = nullptr;
        VM_RETURN_IF_FAILED(source_->getPoints(&count, &points));
        // The array only grows. Sources of 100, 40 and 120 points allocate 100, reuse it, then
        // allocate 120. The filter cannot keep more points than the source has, so `count` entries
        // are enough.
        if (count > room_) {
            produced_.reset(new (std::nothrow) IndexedPoint[count]);
            if (!produced_) {
                room_ = 0;
                return E_OUTOFMEMORY;
            }
            room_ = count;
        }
        const std::uint32_t partIndex = partIndexOf(source_.get());
        std::uint32_t filtered = 0;
        // A region mask selects by position and uses the source's octree; an element mask selects
        // by identifier and needs one for each point. A filter offering neither is refused.
        if (filter.region()) {
            Holder<IPointOctree> octree;
            VM_RETURN_IF_FAILED(getPointOctree(sourceNode_.get(), octree.put()));
            VM_RETURN_IF_FAILED(
                filterPointsByRegion(filter, partIndex, count, points, octree.get(), produced_.get(), &filtered));
        } else if (filter.elements()) {
            const std::uint32_t* ids = nullptr;
            VM_RETURN_IF_FAILED(pointIds(filter, count, &ids));
            VM_RETURN_IF_FAILED(
                filterPointsByElements(filter, partIndex, ids, count, points, produced_.get(), &filtered));
        } else {
            return E_NOTIMPL;
        }
        if (filtered <= room_)
            producedCount_ = filtered;
        return S_OK;
    }

    // The identifiers the element mask knows the points by: the source's
    // values when there is one a point, else the points' positions.
    HRESULT pointIds(MaskFilter& filter, std::uint32_t count, const std::uint32_t** out)
    {
        std::uint32_t valueCount = 0;
        const std::uint32_t* values = nullptr;
        // Values count only when there is exactly one for each point. Three points with values 7,
        // 9, 12 are known by these; with only two values they are known as 0, 1, 2.
        if (SUCCEEDED(source_->getPointValues(&valueCount, &values)) && values && valueCount == count) {
            *out = values;
            return S_OK;
        }
        std::uint32_t* positions = nullptr;
        // The list comes from the filter, which compute keeps alive until the filtering is over.
        VM_RETURN_IF_FAILED(filter.scratchIndices(count, &positions));
        for (std::uint32_t i = 0; i < count; ++i)
            positions[i] = i;
        *out = positions;
        return S_OK;
    }

    Holder<IUnknown> maskSource_;
    Holder<IScenePointSet> source_;
    Holder<ISceneNode> sourceNode_;
    std::unique_ptr<IndexedPoint[]> produced_;
    std::uint32_t room_ = 0;
    std::uint32_t producedCount_ = 0;
    std::uint32_t mode_ = 0;
    bool dirty_ = true;
};

} // namespace

HRESULT createStreamedGeometryNode(IOverlayBinding** out, const char16_t* name, std::uint32_t mode,
                                   IMeshGeometry* source, IUnknown* maskSource)
{
    return createSceneNode<IOverlayBinding, StreamedOverlay>(out, name, mode, source, maskSource);
}

// The source must also answer to ISceneNode, since the overlay takes its world transform from
// there; init passes on the error if it does not.
HRESULT createPointOverlayNode(IOverlayBinding** out, const char16_t* name, std::uint32_t mode, IScenePointSet* source,
                               IUnknown* maskSource)
{
    return createSceneNode<IOverlayBinding, PointOverlay>(out, name, mode, source, maskSource);
}

} // namespace vm
