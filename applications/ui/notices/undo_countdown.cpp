/*
 * Counts down from 3 on a repeating timer and lets an undo cut the count short. Starting sets the
 * count and the timer; ticks come back through onAppEvent, which lowers the count and broadcasts,
 * until the last one stops the timer and posts the end to the main queue. The command wrapper
 * shares the countdown by reference and stops it before passing Undo on. Both are made by the
 * factory functions at the end.
 */
#include "applications/ui/notices/undo_countdown.h"

#include "applications/app/context/context_tasks.h"
#include "applications/ui/notices/window_timer.h"
#include "applications/ui/tree/tree_item.h"

namespace vm {
namespace {

class UndoCountdown final : public ComObject<UndoCountdown, IUndoCountdown, IAppEventListener> {
public:
    // The timer holds no reference to this object, so it must be stopped before the object goes,
    // or a tick would reach a dead listener.
    ~UndoCountdown() override { timer_.stopAllTimers(); }

    HRESULT init(ITreeItem* owner, const CountdownServices& services)
    {
        if (!services.timers || !services.events || !services.queues)
            return E_INVALIDARG;
        // The owner may be null; each use checks it first.
        owner_ = owner;
        services_ = services;
        // The timer borrows the listener: the countdown owns the timer.
        return timer_.create(services.timers, static_cast<IAppEventListener*>(this), false, kCountdownTimerEvent);
    }

    bool isCountingDown() override { return count_ != 0; }

    std::uint32_t getCountdownLabelId() override
    {
        // A count of 2 gives 61192 and an idle 0 gives 61190; the cap keeps larger counts on the
        // last label.
        return count_ >= kCountdownStart ? kCountdownLabelMax : kCountdownLabelBase + std::uint32_t(count_);
    }

    HRESULT startCountdown(ITask* action) override
    {
        // A null action leaves a task kept by an earlier start in place.
        if (action)
            action_.retain(action);
        if (owner_ && !detached_)
            owner_->setHot(true);
        count_ = kCountdownStart;
        std::uint64_t id = kCountdownTimerId;
        const HRESULT hr = timer_.startTimer(&id, kCountdownIntervalMs);
        if (FAILED(hr))
            count_ = 0;
        return hr;
    }

    HRESULT stopCountdown() override
    {
        // A second stop ends here, so it does not touch the owner's flag again.
        if (count_ == 0)
            return S_FALSE;
        timer_.stopTimer(kCountdownTimerId);
        count_ = 0;
        if (owner_ && !detached_)
            owner_->setHot(false);
        return S_OK;
    }

    HRESULT runCountdownAction(IUnknown* object) override
    {
        (void)stopCountdown();
        if (!object)
            return E_INVALIDARG;
        Holder<ITask> task;
        // The query hands over its own reference, which the holder releases on return. The count
        // has already been stopped, even if the object is refused.
        if (FAILED(object->QueryInterface(ITask::IID_, reinterpret_cast<void**>(task.put()))) || !task)
            return E_NOINTERFACE;
        return services_.queues->postMainTask(task.get());
    }

    HRESULT stopAndRunCountdownAction() override
    {
        (void)stopCountdown();
        if (!action_)
            return S_FALSE;
        return runCountdownAction(action_.get());
    }

    // Nothing resets detached_, so a later start does not mark the owner hot either. A running
    // count goes on.
    HRESULT detachCountdownOwner() override
    {
        if (owner_ && !detached_)
            owner_->setFlags(owner_->getFlags() & ~kTreeItemHot);
        detached_ = true;
        return S_OK;
    }

    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // The data is the address of the timer id, so it is checked for null before being read.
        if (code != kCountdownTimerEvent || !data || *static_cast<std::uint64_t*>(data) != kCountdownTimerId)
            return S_FALSE;
        // From 3, the first two ticks leave 2 and 1; the third arrives with 1 and ends the count.
        if (count_ <= 1) {
            timer_.stopTimer(kCountdownTimerId);
            count_ = 0;
            IAppEvents* events = services_.events;
            // The posted call may run after this countdown is gone, so it captures a counted
            // reference to the events and not this.
            Holder<IAppEvents> held(events);
            return postMainCall(services_.queues,
                                [held] { return held->dispatchAppEvent(kAppEventCountdownFinished, nullptr); });
        }
        // Lowered before the broadcast, so a listener that asks for the label gets the new one:
        // 61192 on the first tick.
        --count_;
        services_.events->broadcastAppEvent(kAppEventCountdownTick, nullptr);
        return S_OK;
    }

private:
    WindowTimer timer_;
    std::int32_t count_ = 0;
    ITreeItem* owner_ = nullptr;
    bool detached_ = false;
    CountdownServices services_;
    Holder<ITask> action_;
};

// Holds references to both the wrapped command and the countdown, so either may be released by its
// creator first.
class CountdownCommand final : public UndoableCommandObject<CountdownCommand, ICountdownCommand> {
public:
    HRESULT init(IUndoableCommand* command, IUndoCountdown* countdown)
    {
        if (!command || !countdown)
            return E_INVALIDARG;
        command_.retain(command);
        countdown_.retain(countdown);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return command_->Execute(); }
    // The stop's result is dropped because S_FALSE, no count running, is an ordinary case; the
    // caller gets the wrapped command's result.
    HRESULT Undo() override
    {
        (void)countdown_->stopCountdown();
        return command_->Undo();
    }
    HRESULT Redo() override { return command_->Redo(); }
    HRESULT GetName(IString** out) override { return command_->GetName(out); }
    IUndoCountdown* countdown() override { return countdown_.get(); }

private:
    Holder<IUndoableCommand> command_;
    Holder<IUndoCountdown> countdown_;
};

} // namespace

HRESULT createWindowTimer(IUndoCountdown** out, ITreeItem* owner, const CountdownServices& services)
{
    if (!out)
        return E_POINTER;
    return createObject<IUndoCountdown, UndoCountdown>(out, owner, services);
}

HRESULT createCountdownCommand(IUndoableCommand** out, IUndoableCommand* command, IUndoCountdown* countdown)
{
    if (!out)
        return E_POINTER;
    return createObject<IUndoableCommand, CountdownCommand>(out, command, countdown);
}

} // namespace vm
