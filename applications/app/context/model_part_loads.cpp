/*
 * Runs part-loading steps one after another as a task that gives way to newer tasks without losing
 * its work. The queue first asks IsSupersededBy, which notes whether the newcomer is itself a load
 * list; OnDropped and CancelRunning rely on that note. A newer list replaces this one, while after
 * another task the unfinished steps are queued again through a RequeueTask. Steps have to be
 * appended before the list is submitted, because the vector has no lock; the position and the
 * cancel flag are atomic.
 */
#include "applications/app/context/model_part_loads.h"

#include "applications/core/base/out_of_memory.h"

#include <utility>

namespace vm {
namespace {

// Requeues a list behind the task that displaced it.
class RequeueTask final : public ComObject<RequeueTask, ITask> {
public:
    HRESULT init(Holder<ITask> list, PartLoadSubmit submit)
    {
        list_ = std::move(list);
        submit_ = std::move(submit);
        return S_OK;
    }
    // The list enters the queue when this task runs, not when it was displaced, and so lands
    // behind what was queued by then.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return submit_ ? submit_(list_.get()) : S_OK; }

private:
    Holder<ITask> list_;
    PartLoadSubmit submit_;
};

class PartLoadList final : public ComObject<PartLoadList, ITask, ICoalescingTask, IPartLoadList> {
public:
    HRESULT init(PartLoadSubmit submit, PartLoadStopping stopping)
    {
        submit_ = std::move(submit);
        stopping_ = std::move(stopping);
        return S_OK;
    }

    HRESULT appendStep(PartLoadStep step) override
    {
        return answerOutOfMemory([&]() -> HRESULT {
            steps_.push_back(std::move(step));
            return S_OK;
        });
    }
    std::uint32_t nextStep() override { return next_.load(); }
    std::uint32_t stepCount() override { return static_cast<std::uint32_t>(steps_.size()); }
    bool isCancelled() override { return cancelled_.load(); }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        HRESULT first = S_OK;
        while (next_.load() < steps_.size()) {
            if (cancelled_.load() || (stopping_ && stopping_()))
                return E_ABORT;
            // The step gets the live flag and can stop partway. The position moves on after the
            // step returns, so during a step it still names that step.
            const HRESULT hr = steps_[next_.load()](cancelled_);
            next_.fetch_add(1);
            if (hr == E_ABORT)
                return E_ABORT;
            // A failed part took its node out; the later parts still load.
            if (FAILED(hr) && SUCCEEDED(first))
                first = hr;
        }
        return first;
    }

    bool IsSupersededBy(ITask* newTask) override
    {
        lastWasList_ = isList(newTask);
        if (lastWasList_)
            supersedingLists_.fetch_add(1);
        // Gives way to whatever comes; the note above decides later whether the work is queued
        // again.
        return true;
    }

    HRESULT OnDropped() override
    {
        if (lastWasList_)
            return S_OK;
        // Supplies the reference that the holder takes over. The list has not run, so the same
        // object can be queued again.
        AddRef();
        Holder<ITask> self;
        self.attach(static_cast<ITask*>(this));
        return requeue(std::move(self));
    }

    HRESULT CancelRunning() override
    {
        // The exchange lets just the first call go on, so the rest is not queued twice.
        if (cancelled_.exchange(true))
            return S_OK;
        if (lastWasList_)
            return S_OK;
        // This object's flag stays set, so the remaining steps need a new list. With five steps
        // and the third running, the position is 2 and the copy gets the last three.
        Holder<IPartLoadList> rest;
        VM_RETURN_IF_FAILED(createPartLoadList(submit_, stopping_, rest.put()));
        // The running step ends cancelled, so the copy runs it again.
        for (std::size_t i = next_.load(); i < steps_.size(); ++i)
            VM_RETURN_IF_FAILED(rest->appendStep(steps_[i]));
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(rest->QueryInterface(ITask::IID_, reinterpret_cast<void**>(task.put())));
        return requeue(std::move(task));
    }

private:
    static bool isList(ITask* task)
    {
        Holder<IPartLoadList> list;
        return task && SUCCEEDED(task->QueryInterface(IPartLoadList::IID_, reinterpret_cast<void**>(list.put())));
    }

    HRESULT requeue(Holder<ITask> list)
    {
        // Without a submit function the work is dropped and this counts as success.
        if (!submit_ || !list)
            return S_OK;
        Holder<ITask> dispatch;
        VM_RETURN_IF_FAILED((createObject<ITask, RequeueTask>(dispatch.put(), std::move(list), submit_)));
        return submit_(dispatch.get());
    }

    std::vector<PartLoadStep> steps_;
    std::atomic<std::uint32_t> next_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<std::uint32_t> supersedingLists_{0};
    bool lastWasList_ = false;
    PartLoadSubmit submit_;
    PartLoadStopping stopping_;
};

} // namespace

HRESULT createPartLoadList(PartLoadSubmit submit, PartLoadStopping stopping, IPartLoadList** out)
{
    return createObject<IPartLoadList, PartLoadList>(out, std::move(submit), std::move(stopping));
}

} // namespace vm
