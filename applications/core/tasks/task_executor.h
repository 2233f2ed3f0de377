// The task queue of one thread with the undo and redo history of the
// commands that ran on it.
//
// Tasks are run first in, first out by `RunPending` on the thread that
// created the executor (its owner). A command that runs there may submit
// further commands: they run at once and become children of the running
// command's history entry, so one undo reverts them all. `BeginGroup` and
// `EndGroup` bundle the commands submitted in between into one entry.
// Queued tasks that answer `ICoalescingTask` collapse into the newest one.
//
// Threads: `Enqueue`, `Submit` (which is `Enqueue` off the owner thread),
// `ClearHistory`, `ForgetTask`, `IsBusy`, `HasPending` and the read-only
// queries may be called from any thread; `RunPending`, `Undo`, `Redo`,
// `UndoAndDiscard`, `BeginGroup` and `EndGroup` belong to the owner thread.
// No task, command or coalescing callback runs under the executor's lock,
// apart from a group's `Add` and the short `IsSupersededBy` queries.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task.h"

#include <cstdint>

namespace vm {

// Values of `GetState`.
enum TaskExecutorState : std::uint32_t {
    kExecutorIdle = 0,
    kExecutorExecuting = 1,
    kExecutorUndoing = 2,
    kExecutorRedoing = 4,
};

// The history keeps at most this many entries; the oldest goes first.
inline constexpr std::uint32_t kUndoLimit = 128;

struct ITaskExecutor : IUnknown {
    static constexpr IID IID_ = makeGuid("66863411-72B8-451E-9037-4A55229CE0DF");

    // On the owner thread while a command executes: runs the task at once
    // (or adds it to the open group) and records a command as a child of the
    // running entry; while undoing or redoing: runs it unrecorded. Anywhere
    // else: `Enqueue`. E_INVALIDARG for a null task.
    virtual HRESULT Submit(ITask* task) = 0;
    // Adds the task to the innermost open group, or queues it at the tail
    // after dropping the queued tasks it supersedes. E_OUTOFMEMORY leaves
    // the queue as it was.
    virtual HRESULT Enqueue(ITask* task) = 0;
    // E_UNEXPECTED unless idle; S_FALSE with nothing to undo / redo; else
    // the result of reverting / repeating the entry.
    virtual HRESULT Undo() = 0;
    virtual HRESULT Redo() = 0;
    // Runs queued tasks until the queue is empty; always S_OK (tasks report
    // their own failures). Called from inside a running task (a modal
    // dialog's pump), it runs the other queued tasks only: a task that an
    // enclosing run is still running stays queued for after that run, and
    // the enclosing run gets its state and history entry back.
    virtual HRESULT RunPending() = 0;
    // Queues the clearing of both histories behind the tasks already queued.
    virtual HRESULT ClearHistory() = 0;
    virtual std::uint32_t GetState() = 0;
    // False when no run is in progress, even with tasks queued. With the
    // flag set, true unless everything running and queued is coalescing;
    // that answer is kept until a run starts or ends.
    virtual bool IsBusy(bool ignoreCoalescing) = 0;
    virtual bool CanUndo() = 0;
    virtual bool CanRedo() = 0;
    virtual HRESULT BeginGroup(const char16_t* name) = 0;
    // E_INVALIDARG without an open group; otherwise queues the group (or
    // adds it to the enclosing group).
    virtual HRESULT EndGroup() = 0;
    // True while tasks are queued, whether or not one is running: what a
    // shutdown waits on, where `IsBusy` only tells whether a run is on.
    virtual bool HasPending() = 0;
    // How many runs of `RunPending` are in progress: 0 outside any, 1 in a
    // run, 2 and more in runs nested inside a task (a modal dialog's pump).
    virtual std::uint32_t GetRunDepth() = 0;
};

struct ITaskExecutorHistory : IUnknown {
    static constexpr IID IID_ = makeGuid("DD7F380B-A7FE-46A1-8FE8-E814F6860CAE");

    // Reverts the history entry of `command` (same object) and removes it
    // from both histories. E_UNEXPECTED unless idle, E_INVALIDARG when the
    // command is not in the undo history.
    virtual HRESULT UndoAndDiscard(ITask* command) = 0;
    // Removes the queued task or history entry of `task` without running or
    // reverting it. E_INVALIDARG when found nowhere.
    virtual HRESULT ForgetTask(ITask* task) = 0;
};

// How many tasks wait in the queue (not counting one that is running).
struct ITaskExecutorStatistics : IUnknown {
    static constexpr IID IID_ = makeGuid("651C5FCE-B61F-43C9-A3D0-F09CA81F1106");
    virtual std::uint32_t GetPendingCount() = 0;
};

// Lets go of every queued task without running it (a run in progress goes
// on to its end). Answers how many were dropped. For queues that stop.
struct ITaskExecutorDrain : IUnknown {
    static constexpr IID IID_ = makeGuid("3E0B8C51-7A2D-4F6B-9C1E-5D8A2F4B7E10");
    virtual std::uint32_t DropPending() = 0;
};

using TaskExecutorHolder = Holder<ITaskExecutor>;

// The owner thread is the calling thread.
HRESULT createTaskExecutor(ITaskExecutor** out);

// The undo test that also looks at the state: E_UNEXPECTED while not idle,
// S_FALSE with an empty history, else S_OK.
HRESULT CanUndoNow(ITaskExecutor* executor);

// The executor's pending count; 0 for null or an executor that does not
// count.
std::uint32_t pendingTaskCount(ITaskExecutor* executor);

// Drops the executor's queued tasks unrun; 0 for null or an executor that
// cannot drop them.
std::uint32_t dropPendingTasks(ITaskExecutor* executor);

} // namespace vm
