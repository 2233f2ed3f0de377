#include "applications/core/tasks/task_executor.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/owned_critical_section.h"
#include "applications/core/tasks/coalescing_task.h"
#include "applications/core/tasks/command_group.h"
#include "applications/core/tasks/undoable_command.h"
#include "platform/threading.h"

#include <atomic>
#include <cstring>

namespace vm {

namespace {

// One queued task, history entry or open group. `child` chains the commands
// submitted while a history entry executed.
struct Entry {
    ITask* task;
    Entry* child;
    Entry* prev;
    Entry* next;
};

struct EntryList {
    Entry* head = nullptr;
    Entry* tail = nullptr;

    bool empty() const { return head == nullptr; }

    void pushFront(Entry* e)
    {
        e->prev = nullptr;
        e->next = head;
        if (head)
            head->prev = e;
        else
            tail = e;
        head = e;
    }
    void pushBack(Entry* e)
    {
        e->next = nullptr;
        e->prev = tail;
        if (tail)
            tail->next = e;
        else
            head = e;
        tail = e;
    }
    void unlink(Entry* e)
    {
        if (e->prev)
            e->prev->next = e->next;
        else
            head = e->next;
        if (e->next)
            e->next->prev = e->prev;
        else
            tail = e->prev;
        e->prev = nullptr;
        e->next = nullptr;
    }
    Entry* popFront()
    {
        Entry* e = head;
        if (e)
            unlink(e);
        return e;
    }
    Entry* find(ITask* task) const
    {
        for (Entry* e = head; e; e = e->next)
            if (e->task == task)
                return e;
        return nullptr;
    }
};

// Entries taken out of the lists under the lock whose tasks are released
// only after the lock is left, so no task's teardown runs under it.
struct Discarded {
    Entry* head = nullptr;
};

constexpr std::uint32_t kEntriesPerBlock = 256;

// Bits of the busy word.
constexpr std::uint32_t kBusyRunning = 1;
constexpr std::uint32_t kBusyAllCoalescing = 2;
constexpr std::uint32_t kBusyComputed = 4;

bool isCoalescing(ITask* task) { return borrowInterface<ICoalescingTask>(task) != nullptr; }

class TaskExecutor;

// What a run of `RunPending` hands back to the run it is nested in: a task
// that opens a modal dialog pumps its own queue from inside its Invoke.
struct RunLevel {
    RunLevel* outer;
    ITask* running; // the outer run's task (its reference stays held)
    Entry* executing; // that task's history entry, when it is a command
    std::uint32_t state;
};

// Clears the executor's histories when its turn in the queue comes. Holds
// the executor without a reference: the executor's queue holds the task.
class ClearHistoryTask final : public ComObject<ClearHistoryTask, ITask> {
public:
    HRESULT init(TaskExecutor* executor)
    {
        executor_ = executor;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink) override;

private:
    TaskExecutor* executor_ = nullptr;
};

class TaskExecutor final
    : public ComObject<TaskExecutor, ITaskExecutor, ITaskExecutorHistory, ITaskExecutorStatistics, ITaskExecutorDrain> {
public:
    HRESULT init()
    {
        owner_ = currentThreadId();
        return initOwnedCriticalSection(lock_);
    }

    ~TaskExecutor() override
    {
        releaseInterface(current_);
        for (std::uint32_t b = 0; b < blockCount_; ++b) {
            Entry* block = blocks_[b];
            for (std::uint32_t i = 0; i < kEntriesPerBlock; ++i)
                releaseInterface(block[i].task);
            freeBlock(block);
        }
        freeBlock(blocks_);
        deleteOwnedCriticalSection(lock_);
    }

    // ITaskExecutor
    HRESULT Submit(ITask* task) override;
    HRESULT Enqueue(ITask* task) override { return enqueue(task, true); }
    HRESULT Undo() override;
    HRESULT Redo() override;
    HRESULT RunPending() override;
    HRESULT ClearHistory() override;
    std::uint32_t GetState() override { return state_.load(); }
    std::uint32_t GetRunDepth() override { return runDepth_.load(); }
    bool IsBusy(bool ignoreCoalescing) override;
    bool CanUndo() override { return undoCount_.load() != 0; }
    bool CanRedo() override { return redoCount_.load() != 0; }
    HRESULT BeginGroup(const char16_t* name) override;
    HRESULT EndGroup() override;
    bool HasPending() override { return queuedCount_.load() != 0; }

    // ITaskExecutorHistory
    HRESULT UndoAndDiscard(ITask* command) override;
    HRESULT ForgetTask(ITask* task) override;

    // ITaskExecutorStatistics
    std::uint32_t GetPendingCount() override { return queuedCount_.load(); }

    // ITaskExecutorDrain
    std::uint32_t DropPending() override;

    void clearHistories();

private:
    HRESULT enqueue(ITask* task, bool intoOpenGroup);

    // Entry pool; under the lock.
    HRESULT takeEntry(Entry** out);
    HRESULT growPool();
    void discardEntry(Entry* e, Discarded& discarded);
    void discardList(EntryList& list, Discarded& discarded);
    // Without the lock: releases the tasks of the discarded entries and
    // their chains, then returns the entries to the pool.
    void finishDiscard(Discarded& discarded);

    void pushUndo(Entry* e, Discarded& discarded);
    // Under the lock: the first queued entry whose task no enclosing run is
    // running; such a task waits for its own run to end.
    Entry* takeRunnable();
    bool runningOutside(ITask* task) const;
    bool executingOutside(Entry* e) const;
    enum class Replay { Undo, Redo };
    // Takes the newest entry of one history onto the front of the other and
    // replays it in that direction.
    HRESULT stepHistory(Replay direction);
    // Undoes or redoes a pinned entry and its chain of children, outside the
    // lock; a failing child and those after it are dropped from the entry.
    HRESULT replayEntry(Entry* e, Replay direction, bool discardAfter);
    // Under the lock: puts a chain back on the pinned entry and lets go of
    // it, freeing it when it was forgotten meanwhile or is to be dropped.
    void unpin(Entry* e, Entry* chain, Entry* failedRest, bool discardAfter, Discarded& discarded);

    static ICommandGroup* groupOf(Entry* e) { return static_cast<ICommandGroup*>(e->task); }

    OwnedCriticalSection lock_;
    std::uint64_t owner_ = 0;

    EntryList queue_;
    EntryList undo_;
    EntryList redo_;
    EntryList groups_;
    ITask* current_ = nullptr;
    // The history entry of the command executing on the owner thread, the
    // parent of the commands it submits.
    Entry* executing_ = nullptr;
    RunLevel* innermost_ = nullptr;

    std::atomic<std::uint32_t> state_{kExecutorIdle};
    std::atomic<std::uint32_t> busy_{0};
    std::atomic<std::uint32_t> undoCount_{0};
    std::atomic<std::uint32_t> redoCount_{0};
    std::atomic<std::uint32_t> queuedCount_{0};
    std::atomic<std::uint32_t> runDepth_{0};

    // The entry being undone or redone. Other threads may forget it
    // (`ForgetTask`) while its commands run without the lock; it is then
    // only marked, and freed when the revert or redo is over.
    Entry* pinned_ = nullptr;
    bool pinnedForgotten_ = false;

    Entry** blocks_ = nullptr;
    std::uint32_t blockCount_ = 0;
    std::uint64_t handedOut_ = 0;
    Entry* freeList_ = nullptr;
};

HRESULT ClearHistoryTask::Invoke(std::uint32_t, IProgressReportCallback*)
{
    executor_->clearHistories();
    return S_OK;
}

// ---------------------------------------------------------------------------
// Entry pool.

HRESULT TaskExecutor::takeEntry(Entry** out)
{
    if (!freeList_ && handedOut_ == std::uint64_t(blockCount_) * kEntriesPerBlock)
        VM_RETURN_IF_FAILED(growPool());
    Entry* e = freeList_;
    if (e) {
        freeList_ = e->next;
    } else {
        e = &blocks_[handedOut_ / kEntriesPerBlock][handedOut_ % kEntriesPerBlock];
        ++handedOut_;
    }
    std::memset(static_cast<void*>(e), 0, sizeof(Entry));
    *out = e;
    return S_OK;
}

HRESULT TaskExecutor::growPool()
{
    if (blockCount_ == 0xFFFFFFFFu)
        return E_OUTOFMEMORY;
    auto* block = static_cast<Entry*>(allocateBlock(sizeof(Entry) * kEntriesPerBlock));
    if (!block)
        return E_OUTOFMEMORY;
    auto* blocks = static_cast<Entry**>(allocateBlock(saturatingBytes(std::uint64_t(blockCount_) + 1, sizeof(Entry*))));
    if (!blocks) {
        freeBlock(block);
        return E_OUTOFMEMORY;
    }
    std::memset(static_cast<void*>(block), 0, sizeof(Entry) * kEntriesPerBlock);
    if (blockCount_)
        std::memcpy(blocks, blocks_, sizeof(Entry*) * blockCount_);
    blocks[blockCount_] = block;
    freeBlock(blocks_);
    blocks_ = blocks;
    ++blockCount_;
    return S_OK;
}

void TaskExecutor::discardEntry(Entry* e, Discarded& discarded)
{
    if (e == executing_)
        executing_ = nullptr;
    for (RunLevel* level = innermost_; level; level = level->outer)
        if (level->executing == e)
            level->executing = nullptr;
    if (e == pinned_) {
        pinnedForgotten_ = true;
        return;
    }
    e->prev = nullptr;
    e->next = discarded.head;
    discarded.head = e;
}

void TaskExecutor::discardList(EntryList& list, Discarded& discarded)
{
    while (Entry* e = list.popFront())
        discardEntry(e, discarded);
}

void TaskExecutor::finishDiscard(Discarded& discarded)
{
    if (!discarded.head)
        return;
    // The entries are ours alone now: nothing links to them any more.
    for (Entry* e = discarded.head; e; e = e->next)
        for (Entry* c = e; c; c = c->child)
            releaseInterface(c->task);
    LockGuard guard(lock_);
    while (Entry* e = discarded.head) {
        discarded.head = e->next;
        Entry* c = e;
        while (c) {
            Entry* nextChild = c->child;
            c->child = nullptr;
            c->prev = nullptr;
            c->next = freeList_;
            freeList_ = c;
            c = nextChild;
        }
    }
}

// ---------------------------------------------------------------------------
// Queueing.

HRESULT TaskExecutor::Submit(ITask* task)
{
    if (!task)
        return E_INVALIDARG;
    if (currentThreadId() != owner_)
        return enqueue(task, true);

    const std::uint32_t state = state_.load();
    if (state == kExecutorExecuting) {
        {
            LockGuard guard(lock_);
            if (!groups_.empty())
                return groupOf(groups_.head)->Add(task);
        }
        HRESULT hr = task->Invoke(0, nullptr);
        if (FAILED(hr))
            return hr;
        {
            Holder<IUndoableCommand> command;
            hr = Holder<ITask>(task).queryTo(command);
            if (hr == E_NOINTERFACE)
                return S_OK;
            if (FAILED(hr))
                return hr;
        }
        LockGuard guard(lock_);
        if (!executing_)
            return S_OK;
        Entry* e = nullptr;
        VM_RETURN_IF_FAILED(takeEntry(&e));
        e->task = task;
        task->AddRef();
        e->child = executing_->child;
        executing_->child = e;
        return S_OK;
    }
    if (state == kExecutorUndoing || state == kExecutorRedoing)
        return task->Invoke(0, nullptr);
    return enqueue(task, true);
}

HRESULT TaskExecutor::enqueue(ITask* task, bool intoOpenGroup)
{
    if (!task)
        return E_INVALIDARG;
    Discarded dropped;
    Holder<ICoalescingTask> cancelRunning;
    {
        LockGuard guard(lock_);
        if (intoOpenGroup && !groups_.empty())
            return groupOf(groups_.head)->Add(task);

        // The entry is taken first so that running out of memory leaves the
        // queue as it was, superseded tasks included.
        Entry* e = nullptr;
        VM_RETURN_IF_FAILED(takeEntry(&e));

        while (Entry* last = queue_.tail) {
            ICoalescingTask* coalescing = borrowInterface<ICoalescingTask>(last->task);
            if (!coalescing || !coalescing->IsSupersededBy(task))
                break;
            queue_.unlink(last);
            queuedCount_.fetch_sub(1);
            discardEntry(last, dropped);
        }
        if (queue_.empty() && current_) {
            Holder<ICoalescingTask> running;
            if (SUCCEEDED(Holder<ITask>(current_).queryTo(running)) && running->IsSupersededBy(task))
                cancelRunning = running;
        }

        e->task = task;
        task->AddRef();
        queue_.pushBack(e);
        queuedCount_.fetch_add(1);
    }
    // A dropped task may post its work to another queue: with the lock held
    // that would take two executors' locks in opposite orders.
    for (Entry* e = dropped.head; e; e = e->next)
        if (ICoalescingTask* coalescing = borrowInterface<ICoalescingTask>(e->task))
            coalescing->OnDropped();
    finishDiscard(dropped);
    if (cancelRunning)
        cancelRunning->CancelRunning();
    return S_OK;
}

HRESULT TaskExecutor::ClearHistory()
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED((createObject<ITask, ClearHistoryTask>(task.put(), this)));
    // Straight into the queue even while a group is open: a clear inside a
    // group would run as part of a command and wipe that command's own entry.
    return enqueue(task.get(), false);
}

void TaskExecutor::clearHistories()
{
    Discarded discarded;
    {
        LockGuard guard(lock_);
        discardList(undo_, discarded);
        discardList(redo_, discarded);
        undoCount_.store(0);
        redoCount_.store(0);
    }
    finishDiscard(discarded);
}

HRESULT TaskExecutor::ForgetTask(ITask* task)
{
    if (!task)
        return E_INVALIDARG;
    Discarded discarded;
    {
        LockGuard guard(lock_);
        if (Entry* e = queue_.find(task)) {
            queue_.unlink(e);
            queuedCount_.fetch_sub(1);
            discardEntry(e, discarded);
        } else if (Entry* e = undo_.find(task)) {
            undo_.unlink(e);
            undoCount_.fetch_sub(1);
            discardEntry(e, discarded);
        } else if (Entry* e = redo_.find(task)) {
            redo_.unlink(e);
            redoCount_.fetch_sub(1);
            discardEntry(e, discarded);
        } else {
            return E_INVALIDARG;
        }
    }
    finishDiscard(discarded);
    return S_OK;
}

std::uint32_t TaskExecutor::DropPending()
{
    Discarded discarded;
    std::uint32_t dropped = 0;
    {
        LockGuard guard(lock_);
        while (Entry* e = queue_.popFront()) {
            queuedCount_.fetch_sub(1);
            discardEntry(e, discarded);
            ++dropped;
        }
    }
    // The tasks are released outside the lock: a last release may post.
    finishDiscard(discarded);
    return dropped;
}

// ---------------------------------------------------------------------------
// Running.

void TaskExecutor::pushUndo(Entry* e, Discarded& discarded)
{
    undo_.pushFront(e);
    std::uint32_t count = undoCount_.load() + 1;
    while (count > kUndoLimit) {
        Entry* oldest = undo_.tail;
        // A command still executing in an enclosing run keeps its entry.
        if (executingOutside(oldest))
            break;
        undo_.unlink(oldest);
        --count;
        discardEntry(oldest, discarded);
    }
    undoCount_.store(count);
}

bool TaskExecutor::runningOutside(ITask* task) const
{
    for (const RunLevel* level = innermost_; level; level = level->outer)
        if (level->running == task)
            return true;
    return false;
}

bool TaskExecutor::executingOutside(Entry* e) const
{
    for (const RunLevel* level = innermost_; level; level = level->outer)
        if (level->executing == e)
            return true;
    return false;
}

Entry* TaskExecutor::takeRunnable()
{
    Entry* e = queue_.head;
    if (innermost_)
        while (e && runningOutside(e->task))
            e = e->next;
    if (e) {
        queue_.unlink(e);
        queuedCount_.fetch_sub(1);
    }
    return e;
}

HRESULT TaskExecutor::RunPending()
{
    // A nested run (a modal dialog's pump inside a task) puts the enclosing
    // run's task and state aside and gives them back when it ends; the lock
    // is never held across a task, so the dialog holds nothing.
    RunLevel level{};
    runDepth_.fetch_add(1);
    {
        LockGuard guard(lock_);
        const bool nested = (busy_.load() & kBusyRunning) != 0;
        if (nested) {
            level.outer = innermost_;
            level.running = current_;
            level.executing = executing_;
            level.state = state_.load();
            current_ = nullptr;
            executing_ = nullptr;
            innermost_ = &level;
        }
        busy_.store(kBusyRunning);
    }
    for (;;) {
        Holder<ITask> task;
        Holder<ITask> previous;
        Discarded discarded;
        {
            LockGuard guard(lock_);
            Entry* e = takeRunnable();
            if (!e)
                break;
            previous.attach(current_);
            current_ = e->task;
            current_->AddRef();
            task.retain(current_);
            if (borrowInterface<IUndoableCommand>(current_)) {
                discardList(redo_, discarded);
                redoCount_.store(0);
                state_.store(kExecutorExecuting);
                pushUndo(e, discarded);
                executing_ = e;
            } else {
                state_.store(kExecutorIdle);
                executing_ = nullptr;
                discardEntry(e, discarded);
            }
        }
        finishDiscard(discarded);
        previous.reset();

        // A failure is the task's to report; a failed command stays in the
        // history like any other.
        task->Invoke(0, nullptr);

        // Once the busy answer says "not all coalescing", a plain task that
        // has finished must not keep it so: let the next query look again.
        if (!isCoalescing(task.get())) {
            LockGuard guard(lock_);
            if ((busy_.load() & (kBusyComputed | kBusyAllCoalescing)) == kBusyComputed && current_ == task.get()) {
                previous.attach(current_);
                current_ = nullptr;
                busy_.fetch_and(~kBusyComputed);
            }
        }
        {
            LockGuard guard(lock_);
            executing_ = nullptr;
        }
        state_.store(kExecutorIdle);
        previous.reset();
    }
    Holder<ITask> last;
    {
        LockGuard guard(lock_);
        last.attach(current_);
        current_ = nullptr;
        if (innermost_ == &level) {
            current_ = level.running;
            executing_ = level.executing;
            state_.store(level.state);
            innermost_ = level.outer;
            busy_.store(kBusyRunning);
        } else {
            busy_.store(0);
        }
    }
    runDepth_.fetch_sub(1);
    return S_OK;
}

bool TaskExecutor::IsBusy(bool ignoreCoalescing)
{
    std::uint32_t busy = busy_.load();
    if (!(busy & kBusyRunning))
        return false;
    if (!ignoreCoalescing)
        return true;
    if (!(busy & kBusyComputed)) {
        LockGuard guard(lock_);
        busy = busy_.load();
        if (!(busy & kBusyRunning))
            return false;
        if (!(busy & kBusyComputed)) {
            bool allCoalescing = !current_ || isCoalescing(current_);
            for (Entry* e = queue_.head; allCoalescing && e; e = e->next)
                allCoalescing = isCoalescing(e->task);
            busy_.fetch_or(allCoalescing ? (kBusyComputed | kBusyAllCoalescing) : kBusyComputed);
            busy = busy_.load();
        }
    }
    return !(busy & kBusyAllCoalescing);
}

// ---------------------------------------------------------------------------
// Undo and redo.

void TaskExecutor::unpin(Entry* e, Entry* chain, Entry* failedRest, bool discardAfter, Discarded& discarded)
{
    e->child = chain;
    if (failedRest)
        discardEntry(failedRest, discarded);
    const bool forgotten = pinnedForgotten_;
    pinned_ = nullptr;
    pinnedForgotten_ = false;
    if (forgotten || discardAfter)
        discardEntry(e, discarded);
}

HRESULT TaskExecutor::replayEntry(Entry* e, Replay direction, bool discardAfter)
{
    const bool undoing = direction == Replay::Undo;
    state_.store(undoing ? kExecutorUndoing : kExecutorRedoing);
    Holder<ITask> task;
    Entry* chain = nullptr;
    {
        LockGuard guard(lock_);
        task.retain(e->task);
        chain = e->child;
        e->child = nullptr;
    }
    auto replay = [undoing](IUndoableCommand* command) { return undoing ? command->Undo() : command->Redo(); };
    HRESULT hr = S_OK;
    Holder<IUndoableCommand> command;
    if (SUCCEEDED(task.queryTo(command)))
        hr = replay(command.get());

    Entry* replayed = nullptr;
    Entry* rest = nullptr;
    if (FAILED(hr)) {
        replayed = chain; // the children stay as they were
    } else {
        // Each replayed child goes to the front, so the chain ends in the
        // opposite order, ready for the opposite step (undo walks newest
        // first, redo oldest first).
        Entry* c = chain;
        while (c) {
            Entry* next = c->child;
            if (IUndoableCommand* child = borrowInterface<IUndoableCommand>(c->task)) {
                hr = replay(child);
                if (FAILED(hr)) {
                    // The failing child and those after it leave the entry:
                    // they are in no state that a later step could repeat.
                    rest = c;
                    break;
                }
            }
            c->child = replayed;
            replayed = c;
            c = next;
        }
    }
    Discarded discarded;
    {
        LockGuard guard(lock_);
        unpin(e, replayed, rest, discardAfter, discarded);
    }
    finishDiscard(discarded);
    state_.store(kExecutorIdle);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT TaskExecutor::stepHistory(Replay direction)
{
    if (state_.load() != kExecutorIdle)
        return E_UNEXPECTED;
    const bool undoing = direction == Replay::Undo;
    EntryList& from = undoing ? undo_ : redo_;
    EntryList& to = undoing ? redo_ : undo_;
    std::atomic<std::uint32_t>& fromCount = undoing ? undoCount_ : redoCount_;
    std::atomic<std::uint32_t>& toCount = undoing ? redoCount_ : undoCount_;
    Entry* e = nullptr;
    {
        LockGuard guard(lock_);
        e = from.popFront();
        if (!e)
            return S_FALSE;
        fromCount.fetch_sub(1);
        to.pushFront(e);
        toCount.fetch_add(1);
        pinned_ = e;
        pinnedForgotten_ = false;
    }
    return replayEntry(e, direction, false);
}

HRESULT TaskExecutor::Undo() { return stepHistory(Replay::Undo); }

HRESULT TaskExecutor::Redo() { return stepHistory(Replay::Redo); }

HRESULT TaskExecutor::UndoAndDiscard(ITask* command)
{
    if (state_.load() != kExecutorIdle)
        return E_UNEXPECTED;
    Entry* e = nullptr;
    {
        LockGuard guard(lock_);
        e = command ? undo_.find(command) : nullptr;
        if (!e)
            return E_INVALIDARG;
        undo_.unlink(e);
        undoCount_.fetch_sub(1);
        pinned_ = e;
        pinnedForgotten_ = false;
    }
    return replayEntry(e, Replay::Undo, true);
}

// ---------------------------------------------------------------------------
// Groups.

HRESULT TaskExecutor::BeginGroup(const char16_t* name)
{
    LockGuard guard(lock_);
    Entry* e = nullptr;
    VM_RETURN_IF_FAILED(takeEntry(&e));
    Holder<ICommandGroup> group;
    const HRESULT hr = createCommandGroup(group.put(), name);
    if (FAILED(hr)) {
        e->next = freeList_;
        freeList_ = e;
        return hr;
    }
    e->task = group.detach();
    groups_.pushFront(e);
    return S_OK;
}

HRESULT TaskExecutor::EndGroup()
{
    Holder<ITask> group;
    Discarded discarded;
    {
        LockGuard guard(lock_);
        Entry* e = groups_.popFront();
        if (!e)
            return E_INVALIDARG;
        group.retain(e->task);
        discardEntry(e, discarded);
    }
    finishDiscard(discarded);
    return enqueue(group.get(), true);
}

} // namespace

HRESULT createTaskExecutor(ITaskExecutor** out) { return createObject<ITaskExecutor, TaskExecutor>(out); }

HRESULT CanUndoNow(ITaskExecutor* executor)
{
    if (!executor)
        return E_POINTER;
    if (executor->GetState() != kExecutorIdle)
        return E_UNEXPECTED;
    return executor->CanUndo() ? S_OK : S_FALSE;
}

std::uint32_t pendingTaskCount(ITaskExecutor* executor)
{
    ITaskExecutorStatistics* statistics = borrowInterface<ITaskExecutorStatistics>(executor);
    return statistics ? statistics->GetPendingCount() : 0;
}

std::uint32_t dropPendingTasks(ITaskExecutor* executor)
{
    ITaskExecutorDrain* drain = borrowInterface<ITaskExecutorDrain>(executor);
    return drain ? drain->DropPending() : 0;
}

} // namespace vm
