// Commands and tasks that write what happens to them into a shared log, for
// the executor, group and closure tests.
#pragma once

#include "applications/core/tasks/coalescing_task.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/undoable_command.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vm::testing {

// Shared by pointer between the objects under test. The mutex lets commands and tasks on several
// threads add lines while another thread takes them.
class EventLog {
public:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
    }
    // Swaps the lines out under the lock, so a line lands either in this result or in the next one
    // and is not lost between them.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> lines;
        lines.swap(lines_);
        return lines;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Logs "x:name", "u:name", "r:name"; each step may be given a result and
// an action that runs before it answers.
class LoggingCommand final : public UndoableCommandObject<LoggingCommand> {
public:
    // The name is copied, so a temporary string will do. The log is kept as a plain pointer and
    // must outlive the object.
    HRESULT init(EventLog* log, const char* name)
    {
        log_ = log;
        name_ = name;
        return S_OK;
    }

    // The result is handed to step by value before the action runs, so an action that changes
    // executeResult affects the next call, not this one.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return step("x:", onExecute, executeResult); }
    HRESULT Undo() override { return step("u:", onUndo, undoResult); }
    HRESULT Redo() override { return step("r:", onRedo, redoResult); }
    HRESULT GetName(IString**) override { return E_NOTIMPL; }

    std::function<void()> onExecute;
    std::function<void()> onUndo;
    std::function<void()> onRedo;
    HRESULT executeResult = S_OK;
    HRESULT undoResult = S_OK;
    HRESULT redoResult = S_OK;

private:
    // Logs before running the action, so lines from nested commands follow their parent's:
    // "x:outer", then "x:a".
    HRESULT step(const char* prefix, const std::function<void()>& action, HRESULT result)
    {
        log_->add(prefix + name_);
        if (action)
            action();
        return result;
    }

    EventLog* log_ = nullptr;
    std::string name_;
};

// A plain task that logs "t:name".
class LoggingTask final : public ComObject<LoggingTask, ITask> {
public:
    HRESULT init(EventLog* log, const char* name)
    {
        log_ = log;
        name_ = name;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        log_->add("t:" + name_);
        if (onRun)
            onRun();
        // Read after the callback, so onRun can still decide the result of its own run, unlike in
        // LoggingCommand.
        return result;
    }

    std::function<void()> onRun;
    HRESULT result = S_OK;

private:
    EventLog* log_ = nullptr;
    std::string name_;
};

// A queued request that a newer one may replace.
class CoalescingTask final : public ComObject<CoalescingTask, ITask, ICoalescingTask> {
public:
    HRESULT init(EventLog* log, const char* name)
    {
        log_ = log;
        name_ = name;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        log_->add("t:" + name_);
        if (onRun)
            onRun();
        return S_OK;
    }
    // Only a newer request of the same kind supersedes this one.
    bool IsSupersededBy(ITask* newTask) override
    {
        // A plain LoggingTask does not offer ICoalescingTask, so it supersedes nothing. Clearing
        // the flag keeps this task queued whatever comes after it.
        return supersedable && borrowInterface<ICoalescingTask>(newTask) != nullptr;
    }
    HRESULT OnDropped() override
    {
        ++dropped;
        if (onDropped)
            onDropped();
        return S_OK;
    }
    HRESULT CancelRunning() override
    {
        // Just counts and calls back; a run in progress is not stopped.
        ++cancelled;
        if (onCancel)
            onCancel();
        return S_OK;
    }

    bool supersedable = true;
    std::atomic<int> dropped{0};
    std::atomic<int> cancelled{0};
    std::function<void()> onRun;
    std::function<void()> onDropped;
    std::function<void()> onCancel;

private:
    EventLog* log_ = nullptr;
    std::string name_;
};

template <class T>
Holder<T> make(EventLog& log, const char* name)
{
    T* raw = nullptr;
    // The extra parentheses keep the macro from splitting its argument at the comma in the
    // template list. On failure the caller gets an empty holder; otherwise the holder takes over
    // the reference that came with the new object, without adding one.
    if (FAILED((createObject<T, T>(&raw, &log, name))))
        return Holder<T>();
    return Holder<T>::adopt(raw);
}

// Wraps the list in a call because a bare braced list inside EXPECT_EQ would be split at its
// commas.
inline std::vector<std::string> lines(std::initializer_list<const char*> items)
{
    return std::vector<std::string>(items.begin(), items.end());
}

} // namespace vm::testing
