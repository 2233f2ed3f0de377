/*
 * Turns a foreign selection into a vertex selection of one model, and runs the triangle
 * selection's growth behind a plain task. The first factory moves the caller's model and source
 * into a builder; its run rejects a source scoped elsewhere, converts the rest to rows and keeps
 * the set for getVertexSelection. That result is the state shared between threads, so it is
 * written and read under the builder's lock. The second factory wraps an object that is asked for
 * its services when the task runs.
 */
#include "applications/app/jobs/model/model_selection_builders.h"

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/model/model_small_tasks.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/selection/selection_jobs.h"

#include <mutex>

namespace vm {

namespace {

// The part rows are converted within half the physical memory, as the
// other selection steps of the model tools do.
constexpr double kConversionMemoryFraction = 0.5;

template <class I>
Holder<I> takeOver(I** slot)
{
    // A null slot yields an empty holder, so the factory can still empty the other slot before it
    // reports the error.
    if (!slot)
        return {};
    I* taken = *slot;
    *slot = nullptr;
    // The reference moves from the slot to the holder, so from here on an early return releases
    // it.
    return Holder<I>::adopt(taken);
}

// A source that is no ISelectionSet answers false here and is left for the conversion to accept or
// refuse.
bool scopedToAnotherModel(IUnknown* source, IReconstruction* model)
{
    Holder<ISelectionSet> set;
    if (FAILED(source->QueryInterface(iidOf<ISelectionSet>(), reinterpret_cast<void**>(set.put()))) || !set)
        return false;
    // A set bound to no container (a null scope) may be of any model.
    const GUID& scope = set->scope();
    return scope != GUID{} && scope != model->getReconstructionId();
}

class VertexSelectionBuilder final : public ComObject<VertexSelectionBuilder, ITask, IVertexSelectionResult> {
public:
    // The holders are moved out only after both have passed the test; on failure they stay with
    // the factory, which releases them as it returns.
    HRESULT init(Holder<IReconstruction>& model, Holder<IUnknown>& source)
    {
        if (!model || !source)
            return E_INVALIDARG;
        model_ = std::move(model);
        source_ = std::move(source);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback* sink) override
    {
        if (scopedToAnotherModel(source_.get(), model_.get()))
            return E_UNEXPECTED;
        Holder<ISelectionRows> rows;
        {
            // The scope is declared after the processor and so closes before it. The block ends
            // both before the result is published.
            ModelProcessor processor;
            ModelProcessorScope scope;
            VM_RETURN_IF_FAILED(scope.open(processor, 0, memoryBudget(kConversionMemoryFraction), model_.get(), sink));
            VM_RETURN_IF_FAILED(toVertexSelectionRows(processor, source_.get(), sink, rows.put()));
        }
        Holder<ISelectionSet> built;
        VM_RETURN_IF_FAILED(rows.queryTo(built));
        // The lock covers just the store, not the long conversion. A failed run returns earlier
        // and leaves the previous result readable.
        std::lock_guard<std::mutex> guard(lock_);
        result_ = std::move(built);
        return S_OK;
    }
    HRESULT getVertexSelection(ISelectionSet** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::lock_guard<std::mutex> guard(lock_);
        return result_.copyTo(out);
    }

private:
    friend class ComObject<VertexSelectionBuilder, ITask, IVertexSelectionResult>;
    ~VertexSelectionBuilder() override = default;

    Holder<IReconstruction> model_;
    Holder<IUnknown> source_;
    std::mutex lock_;
    Holder<ISelectionSet> result_;
};

class SelectionExpandTask final : public ComObject<SelectionExpandTask, ITask> {
public:
    HRESULT init(IUnknown* object)
    {
        if (!object)
            return E_INVALIDARG;
        object_ = Holder<IUnknown>(object);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink) override
    {
        // Just the queues and the component store are filled in; the other services stay as
        // default-constructed.
        AppServices services;
        if (FAILED(object_->QueryInterface(iidOf<IAppQueues>(), reinterpret_cast<void**>(services.queues.put()))) ||
            FAILED(
                object_->QueryInterface(iidOf<IComponentStore>(), reinterpret_cast<void**>(services.components.put()))))
            return E_NOINTERFACE;
        Holder<ITask> expand;
        VM_RETURN_IF_FAILED(createExpandTriangleSelectionTask(expand.put(), services));
        // The inner task runs inline on the same worker and sink, so its result is this task's
        // result.
        return expand->Invoke(workerIndex, sink);
    }

private:
    friend class ComObject<SelectionExpandTask, ITask>;
    ~SelectionExpandTask() override = default;

    Holder<IUnknown> object_;
};

} // namespace

HRESULT createVertexSelectionBuilder(ITask** out, IReconstruction** model, IUnknown** source)
{
    // Both slots are emptied before anything can fail.
    Holder<IReconstruction> takenModel = takeOver(model);
    Holder<IUnknown> takenSource = takeOver(source);
    // Tested after both calls above, so a null in one argument does not leave a reference behind
    // in the other.
    if (!model || !source)
        return E_INVALIDARG;
    return createObject<ITask, VertexSelectionBuilder>(out, takenModel, takenSource);
}

HRESULT createSelectionExpandTask(ITask** out, IUnknown* object)
{
    return createObject<ITask, SelectionExpandTask>(out, object);
}

} // namespace vm
