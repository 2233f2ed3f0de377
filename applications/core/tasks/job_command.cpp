#include "applications/core/tasks/job_command.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/tasks/task_posting.h"
#include "applications/core/tasks/task_queues.h"

namespace vm {

namespace {

struct IJobSteps : IUnknown {
    static constexpr IID IID_ = makeGuid("E3A4C1D2-5B6F-4A70-8C91-0D2E3F4A5B6C");
    virtual HRESULT appendStep(ITask* task, float weight, std::int32_t mode) = 0;
    virtual std::uint32_t processCode() = 0;
    virtual std::uint32_t stepCount() = 0;
    virtual HRESULT readStep(std::uint32_t index, ITask** task, float* weight) = 0;
};

struct JobStep {
    float weight;
    ITask* task; // one reference
    std::int32_t queueMode;
};

class JobCommand final : public UndoableCommandObject<JobCommand, IJobSteps> {
public:
    HRESULT init(std::uint32_t processCode)
    {
        processCode_ = processCode;
        return CompletionSignal::create(&signal_);
    }

    HRESULT appendStep(ITask* task, float weight, std::int32_t mode) override
    {
        if (!task)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(steps_.push(JobStep{weight, task, mode}));
        task->AddRef();
        return S_OK;
    }

    std::uint32_t processCode() override { return processCode_; }
    std::uint32_t stepCount() override { return static_cast<std::uint32_t>(steps_.size()); }
    HRESULT readStep(std::uint32_t index, ITask** task, float* weight) override
    {
        if (index >= steps_.size())
            return E_INVALIDARG;
        if (task) {
            *task = steps_[index].task;
            (*task)->AddRef();
        }
        if (weight)
            *weight = steps_[index].weight;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return run(); }
    HRESULT Undo() override { return S_FALSE; }
    HRESULT Redo() override { return S_FALSE; }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"JobCommand"); }

protected:
    friend class ComObject<JobCommand, IUndoableCommand, IJobSteps>;
    ~JobCommand() override
    {
        for (std::uint64_t i = 0; i < steps_.size(); ++i)
            steps_[i].task->Release();
        steps_.free();
        if (signal_)
            signal_->Release();
    }

private:
    HRESULT runStep(ITaskQueues* queues, const JobStep& step, HRESULT previous)
    {
        switch (step.queueMode) {
        case kJobStepOnMainQueue:
            return queues->submitToQueue(kQueueMain, step.task);
        case kJobStepInline:
            return step.task->Invoke(0, nullptr);
        case kJobStepOnBackgroundQueue:
            return queues->submitToQueue(kQueueBackground, step.task);
        default:
            return previous;
        }
    }

    HRESULT run()
    {
        Holder<ITaskQueues> queues;
        VM_RETURN_IF_FAILED(getTaskQueues(queues.put()));
        Holder<IProgressReportCallback> sink;
        (void)queues->getProgressSink(sink.put());
        HRESULT result = S_FALSE;
        if (processCode_ && sink)
            sink->BeginStage(processCode_, 1.0f);
        signal_->reset();
        for (std::uint64_t i = 0; i < steps_.size(); ++i) {
            const JobStep& step = steps_[i];
            if (sink)
                sink->BeginStage(kJobStepStage, step.weight);
            result = runStep(queues.get(), step, result);
            if (SUCCEEDED(result)) {
                const std::uint32_t drained = step.queueMode == kJobStepOnBackgroundQueue ? kQueueBackground
                                                                                          : kQueueMain;
                result = postSignalTask(signal_, drained);
                if (SUCCEEDED(result)) {
                    const HRESULT waited = queues->waitForSignal(signal_);
                    result = waited == E_ABORT ? E_ABORT : (FAILED(waited) ? E_FAIL : S_OK);
                }
            }
            if (sink)
                sink->EndStage(result, nullptr);
            if (FAILED(result))
                break;
        }
        if (processCode_ && sink)
            sink->EndStage(result, nullptr);
        return result;
    }

    std::uint32_t processCode_ = 0;
    GrowableArray<JobStep> steps_;
    CompletionSignal* signal_ = nullptr;
};

} // namespace

HRESULT createJobCommand(IUndoableCommand** out, std::uint32_t processCode)
{
    return createObject<IUndoableCommand, JobCommand>(out, processCode);
}

HRESULT addJobStepWithMode(IUndoableCommand* job, ITask* task, float weight, std::int32_t queueMode)
{
    IJobSteps* steps = borrowInterface<IJobSteps>(job);
    if (!steps || !task)
        return E_INVALIDARG;
    return steps->appendStep(task, weight, queueMode);
}

HRESULT addJobStep(IUndoableCommand* job, ITask* task, float weight)
{
    return addJobStepWithMode(job, task, weight, kJobStepInline);
}

HRESULT describeJob(IUndoableCommand* job, std::uint32_t* processCode, std::uint32_t* stepCount)
{
    IJobSteps* steps = borrowInterface<IJobSteps>(job);
    if (!steps)
        return E_INVALIDARG;
    if (processCode)
        *processCode = steps->processCode();
    if (stepCount)
        *stepCount = steps->stepCount();
    return S_OK;
}

HRESULT readJobStep(IUndoableCommand* job, std::uint32_t index, ITask** task, float* weight)
{
    if (task)
        *task = nullptr;
    IJobSteps* steps = borrowInterface<IJobSteps>(job);
    return steps ? steps->readStep(index, task, weight) : E_INVALIDARG;
}

} // namespace vm
