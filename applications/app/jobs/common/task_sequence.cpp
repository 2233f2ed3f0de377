/*
 * Runs weighted steps as one task and filters triangle lists in chunks, with progress reported for
 * both. A sequence owns a reference to each step and runs them in the order added, closing each
 * stage it opens. The two filters check the whole list before they write, then share one chunk
 * loop that visits triangles in ascending order, which the in-place compaction relies on.
 */
#include "applications/app/jobs/common/task_sequence.h"

#include "applications/app/context/app_services.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/tasks/application_context_registry.h"

#include <algorithm>

namespace vm {

namespace {

class TaskSequence final : public ComObject<TaskSequence, ITaskSequence> {
public:
    HRESULT init(std::uint32_t stageCode, IProgressReportCallback* sink)
    {
        stageCode_ = stageCode;
        sink_.retain(sink);
        return S_OK;
    }
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<ITaskSequence, ITask>(this, iid, out);
    }
    HRESULT addStep(ITask* task, double weight) override
    {
        if (!task)
            return E_INVALIDARG;
        // Both arrays grow before either takes the step.
        VM_RETURN_IF_FAILED(steps_.reserve(steps_.size() + 1));
        VM_RETURN_IF_FAILED(weights_.reserve(weights_.size() + 1));
        // With room in both, neither push can fail now.
        VM_RETURN_IF_FAILED(weights_.push(weight));
        // The array holds plain pointers and counts nothing, so the sequence takes its reference
        // by hand; the destructor gives it back.
        task->AddRef();
        const HRESULT hr = steps_.push(task);
        // Invoke reads both arrays with the same index, so the weight must go again when its step
        // was not stored.
        if (FAILED(hr)) {
            task->Release();
            (void)weights_.setSize(weights_.size() - 1);
        }
        return hr;
    }
    std::uint32_t stepCount() override { return static_cast<std::uint32_t>(steps_.size()); }
    HRESULT Invoke(std::uint32_t flags, IProgressReportCallback*) override
    {
        // The callback passed to Invoke is not used. The sink found for this run stays in a local,
        // so a sequence created without one asks the application again on its next run.
        Holder<IProgressReportCallback> sink = sink_;
        if (!sink) {
            Holder<IApplicationContext> application;
            if (SUCCEEDED(getApplicationContext(application.put())) && application)
                if (IAppQueues* queues = borrowInterface<IAppQueues>(application.get()))
                    (void)queues->getProgressSink(sink.put());
        }
        if (stageCode_ != 0 && sink)
            sink->BeginStage(stageCode_, 1.0f);
        HRESULT last = S_OK;
        for (std::uint64_t i = 0; i < steps_.size(); ++i) {
            if (sink)
                sink->BeginStage(kSequenceStepStage, static_cast<float>(weights_[i]));
            // Only a failure code stops the run. The answer is that of the last step run, so
            // S_FALSE followed by S_OK gives S_OK.
            last = steps_[i]->Invoke(flags, sink.get());
            // The stage is closed before the result is tested, so a failing step leaves no stage
            // open; the outer stage then ends with the same result.
            if (sink)
                sink->EndStage(last, nullptr);
            if (FAILED(last))
                break;
        }
        if (stageCode_ != 0 && sink)
            sink->EndStage(last, nullptr);
        return last;
    }

private:
    friend class ComObject<TaskSequence, ITaskSequence>;
    ~TaskSequence() override
    {
        for (std::uint64_t i = 0; i < steps_.size(); ++i)
            steps_[i]->Release();
    }

    std::uint32_t stageCode_ = 0;
    Holder<IProgressReportCallback> sink_;
    GrowableArray<ITask*> steps_;
    GrowableArray<double> weights_;
};

// The shape and the indices of a list, checked before anything changes.
HRESULT checkTriangleList(const TriangleIndexList& mesh)
{
    if (mesh.indexCount % 3 != 0 || (mesh.indexCount && !mesh.indices))
        return E_INVALIDARG;
    // With 4 vertices the indices 0 to 3 pass and 4 is refused. The filters use these values as
    // array positions without a further check.
    for (std::uint64_t i = 0; i < mesh.indexCount; ++i)
        if (mesh.indices[i] >= mesh.vertexCount)
            return E_INVALIDARG;
    return S_OK;
}

template <class Body>
HRESULT forTriangleChunks(std::uint64_t triangles, IProgressReportCallback* progress, Body body)
{
    // Rounds up: 4194305 triangles give 8388608 / 4194304 = 2 chunks, the second with a single
    // triangle. An empty list runs one chunk without calling `body`, so progress still hears (1,
    // 1).
    const std::uint64_t chunks = triangles == 0 ? 1 : (triangles + kTriangleFilterChunk - 1) / kTriangleFilterChunk;
    for (std::uint64_t chunk = 0; chunk < chunks; ++chunk) {
        const std::uint64_t end = std::min(triangles, (chunk + 1) * kTriangleFilterChunk);
        for (std::uint64_t t = chunk * kTriangleFilterChunk; t < end; ++t)
            body(t);
        // A failing answer from the progress ends the run between chunks; what `body` has written
        // so far stays.
        if (progress)
            VM_RETURN_IF_FAILED(
                progress->ReportProgress(static_cast<std::uint32_t>(chunk + 1), static_cast<std::uint32_t>(chunks)));
    }
    return S_OK;
}

} // namespace

HRESULT postFunctionTask(TaskFunction function)
{
    Holder<IApplicationContext> application;
    if (FAILED(getApplicationContext(application.put())) || !application)
        return E_UNEXPECTED;
    IAppQueues* queues = borrowInterface<IAppQueues>(application.get());
    if (!queues)
        return E_UNEXPECTED;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createFunctionTask(task.put(), function));
    return queues->postMainTask(task.get());
}

HRESULT createTaskSequence(ITaskSequence** out, std::uint32_t stageCode, IProgressReportCallback* sink)
{
    return createObject<ITaskSequence, TaskSequence>(out, stageCode, sink);
}

HRESULT markVerticesOfTouchedTriangles(const std::uint8_t* keep, std::uint8_t* marks, const TriangleIndexList& mesh,
                                       IProgressReportCallback* progress)
{
    VM_RETURN_IF_FAILED(checkTriangleList(mesh));
    // Null arrays pass only with no vertices, and then the check above has let through only an
    // empty list.
    if (mesh.vertexCount && (!keep || !marks))
        return E_INVALIDARG;
    const std::uint32_t* v = mesh.indices;
    return forTriangleChunks(mesh.indexCount / 3, progress, [&](std::uint64_t t) {
        const std::uint32_t a = v[3 * t], b = v[3 * t + 1], c = v[3 * t + 2];
        // With only vertex 1 kept, triangle (0, 1, 2) marks all three. Marks are set but not
        // cleared here, so the caller clears them first. `keep` and `marks` must be separate
        // arrays, or one triangle's marks would count as kept vertices for the next.
        if (keep[a] || keep[b] || keep[c])
            marks[a] = marks[b] = marks[c] = 1;
    });
}

HRESULT compactTriangles(TriangleIndexList& mesh, const std::uint32_t* newIndex, const std::uint8_t* keep,
                         IProgressReportCallback* progress)
{
    VM_RETURN_IF_FAILED(checkTriangleList(mesh));
    if (mesh.vertexCount && (!keep || !newIndex))
        return E_INVALIDARG;
    std::uint32_t* v = mesh.indices;
    std::uint64_t written = 0;
    VM_RETURN_IF_FAILED(forTriangleChunks(mesh.indexCount / 3, progress, [&](std::uint64_t t) {
        // All three indices are read before any is written, because the output may land on this
        // same triangle. `written` never passes 3 * t, so triangles still to be read are not
        // overwritten. With vertex 0 dropped and 1, 2, 3 renumbered 0, 1, 2, the list (0,1,2),
        // (1,2,3) becomes (0,1,2) and the count goes from 6 to 3.
        const std::uint32_t a = v[3 * t], b = v[3 * t + 1], c = v[3 * t + 2];
        if (keep[a] && keep[b] && keep[c]) {
            v[written++] = newIndex[a];
            v[written++] = newIndex[b];
            v[written++] = newIndex[c];
        }
    }));
    // Only the index count shrinks; vertexCount keeps its old value although the indices now
    // follow `newIndex`.
    mesh.indexCount = written;
    return S_OK;
}

} // namespace vm
