/*
 * Runs one inner task once for each selected component of the latest alignment run. The selection
 * walks the component list from its end and filters by mode; the job then makes each chosen
 * component current and invokes the inner task on it. Selecting happens through the main queue, so
 * the job waits for that queue before and after the inner task. It must therefore run off the main
 * thread, or it would wait for work that its own thread has to do.
 */
#include "applications/app/context/per_component_job.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/tasks/job_command.h"
#include "applications/core/tasks/task_posting.h"
#include "applications/document/component/component.h"

#include <utility>

namespace vm {

namespace {

// Turns a success without a component into E_FAIL, so callers may use `out` whenever this
// succeeds.
HRESULT componentOf(IComponentEntry* entry, Holder<IComponent>& out)
{
    VM_RETURN_IF_FAILED(entry->getComponent(out.put()));
    return out ? S_OK : E_FAIL;
}

class PerComponentJob final : public UndoableCommandObject<PerComponentJob> {
public:
    HRESULT init(ITask* inner, std::uint32_t mode, const AppServices& services)
    {
        if (!inner || mode > kJobSingleComponent)
            return E_INVALIDARG;
        if (!services.queues || !services.stores || !services.project || !services.components || !services.views)
            return E_UNEXPECTED;
        inner_ = Holder<ITask>(inner);
        mode_ = mode;
        services_ = services;
        // Made last, so a rejected init leaves signal_ null, which the destructor allows for.
        return CompletionSignal::create(&signal_);
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return run(); }
    // There is no undo of its own here: Undo and Redo change nothing and say so with S_FALSE.
    HRESULT Undo() override { return S_FALSE; }
    HRESULT Redo() override { return S_FALSE; }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"PerComponentJob"); }

protected:
    friend class ComObject<PerComponentJob, IUndoableCommand>;
    ~PerComponentJob() override
    {
        if (signal_)
            signal_->Release();
    }

private:
    // Posts the signal behind everything on the main queue and waits.
    HRESULT drainMainQueue(ITaskQueues* queues)
    {
        VM_RETURN_IF_FAILED(postSignalTask(signal_, kQueueMain));
        const HRESULT waited = queues->waitForSignal(signal_);
        // E_ABORT is kept apart so that an aborted wait can be told from other failures, which all
        // become E_FAIL.
        return waited == E_ABORT ? E_ABORT : (FAILED(waited) ? E_FAIL : S_OK);
    }

    HRESULT run()
    {
        std::vector<Holder<IComponentEntry>> selected;
        const HRESULT selection = selectJobComponents(services_, mode_, selected);
        // With nothing selected the inner task does not run and the selection's own code is the
        // result: S_OK, or S_FALSE when single mode met several components.
        if (FAILED(selection) || selected.empty())
            return selection;
        signal_->reset();
        Holder<ITaskQueues> queues;
        VM_RETURN_IF_FAILED(getTaskQueues(queues.put()));
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        std::uint64_t total = 0;
        std::vector<std::uint32_t> cameras;
        // Reserving here means the push_back calls below never allocate, so memory can run out
        // only inside this guarded call.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            cameras.reserve(selected.size());
            return S_OK;
        }));
        // Counts are gathered before any stage begins because each stage's share needs the total.
        for (const Holder<IComponentEntry>& entry : selected) {
            Holder<IComponent> component;
            VM_RETURN_IF_FAILED(componentOf(entry.get(), component));
            cameras.push_back(component->getCameraCount());
            total += cameras.back();
        }
        HRESULT result = S_OK;
        for (std::size_t i = 0; i < selected.size(); ++i) {
            // The share of progress follows the camera count: components with 30 and 10 cameras
            // get 0.75 and 0.25. When no component has cameras the share is 0, which avoids
            // dividing by zero.
            if (sink)
                sink->BeginStage(kJobStepStage,
                                 total ? static_cast<float>(cameras[i]) / static_cast<float>(total) : 0.0f);
            result = services_.views->postSelectScene(selected[i].get());
            // The selection is only posted, so the inner task must not start until the main queue
            // has carried it out.
            if (SUCCEEDED(result))
                result = drainMainQueue(queues.get());
            // The main queue made it the application's current component;
            // a run's own list learns it here, so the inner task finds it.
            if (SUCCEEDED(result))
                result = services_.components->setCurrentComponent(selected[i].get());
            if (SUCCEEDED(result))
                result = inner_->Invoke(0, nullptr);
            // Lets main queue work posted by the inner task finish before the next component is
            // selected.
            if (SUCCEEDED(result))
                result = drainMainQueue(queues.get());
            // Reached on failure too, so each begun stage is ended before the loop breaks.
            if (sink)
                sink->EndStage(result, nullptr);
            if (FAILED(result))
                break;
        }
        return result;
    }

    Holder<ITask> inner_;
    std::uint32_t mode_ = 0;
    AppServices services_;
    CompletionSignal* signal_ = nullptr;
};

} // namespace

HRESULT selectJobComponents(const AppServices& services, std::uint32_t mode, std::vector<Holder<IComponentEntry>>& out)
{
    if (!services.stores || !services.project || !services.components)
        return E_UNEXPECTED;
    return answerOutOfMemory([&] {
        out.clear();
        // Whole-number division, compared with "greater than" below: 10 inputs give 2, so a
        // component needs at least 3 cameras.
        const std::uint32_t quarter = services.stores->alignmentInputCount() / 4;
        const GUID latest = services.project->runState().lastAlignmentRunId;
        std::uint32_t best = 0;
        // Walks from the last component to the first, so `out` lists later components first.
        for (std::int32_t index = services.components->getComponentCount(); index-- > 0;) {
            Holder<IComponentEntry> entry;
            VM_RETURN_IF_FAILED(services.components->getComponent(index, entry.put()));
            if (!entry)
                return E_FAIL;
            Holder<IComponent> component;
            VM_RETURN_IF_FAILED(componentOf(entry.get(), component));
            GUID run{};
            VM_RETURN_IF_FAILED(component->getRunId(&run));
            // The first component of another run ends the walk with what was found so far. This
            // relies on the latest run's components standing together at the end of the list; ones
            // further forward are not seen.
            if (run != latest)
                return S_OK;
            const std::uint32_t cameras = component->getCameraCount();
            switch (mode) {
            case kJobEveryComponent:
                out.push_back(entry);
                break;
            case kJobLargestComponent:
                // Only a larger count replaces the choice, so on a tie the later component stays:
                // with counts 40, 25, 40 the last one is kept.
                if (out.empty() || cameras > best) {
                    out.clear();
                    out.push_back(entry);
                    best = cameras;
                }
                break;
            case kJobComponentsAboveQuarter:
                if (cameras > quarter)
                    out.push_back(entry);
                break;
            case kJobSingleComponent:
                // A second component of the run makes the choice ambiguous, so the selection is
                // emptied and answered with S_FALSE, which is not a failure.
                if (!out.empty()) {
                    out.clear();
                    return S_FALSE;
                }
                out.push_back(entry);
                break;
            default:
                return E_INVALIDARG;
            }
        }
        return S_OK;
    });
}

HRESULT createPerComponentJob(IUndoableCommand** out, ITask* inner, std::uint32_t mode, const AppServices& services)
{
    return createObject<IUndoableCommand, PerComponentJob>(out, inner, mode, services);
}

HRESULT createPerComponentJobWithMode(IUndoableCommand** out, ITask* inner, std::uint32_t mode,
                                      IComponentStore** componentList, const AppServices& services)
{
    AppServices withList = services;
    // Takes the list out of the caller's slot and leaves null there, even if making the job then
    // fails. The list replaces the one in the copied services; a null one makes init answer
    // E_UNEXPECTED.
    withList.components.attach(componentList ? std::exchange(*componentList, nullptr) : nullptr);
    return createObject<IUndoableCommand, PerComponentJob>(out, inner, mode, withList);
}

} // namespace vm
