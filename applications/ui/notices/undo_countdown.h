// The "UNDO 3, 2, 1" countdown of panel items that delete something: the
// delete action runs wrapped in a countdown command, the countdown ticks
// once a second with its owner item shown hot, and pressing the item
// during the count undoes the action (the command's Undo stops the count
// first).
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/undoable_command.h"
#include "platform/ui/timer_host.h"

#include <cstdint>

namespace vm {

struct ITreeItem;

// Events of the countdown: one per tick (no data), and its end, passed to
// the application context's dispatchAppEvent from the main queue.
inline constexpr std::uint32_t kAppEventCountdownTick = 0x5203;
inline constexpr std::uint32_t kAppEventCountdownFinished = 0x5204;

// The labels "UNDO 1" to "UNDO 3": 61190 + count, 61193 from 3 on.
inline constexpr std::uint32_t kCountdownLabelBase = 61190;
inline constexpr std::uint32_t kCountdownLabelMax = 61193;
inline constexpr std::int32_t kCountdownStart = 3;
inline constexpr std::uint32_t kCountdownIntervalMs = 1000;
// The event code the countdown's window timer delivers, and its timer id.
inline constexpr std::uint32_t kCountdownTimerEvent = 4096;
inline constexpr std::uint64_t kCountdownTimerId = 1;

struct IUndoCountdown : IUnknown {
    static constexpr IID IID_ = makeGuid("29DC12B6-9971-4431-A594-B8B75E110067");

    virtual bool isCountingDown() = 0;
    // The string id of the label for the current count.
    virtual std::uint32_t getCountdownLabelId() = 0;
    // Marks the owner hot, sets the count to 3 and ticks every second.
    // `action` (may be null) is kept as the task stopAndRunCountdownAction
    // runs. E_UNEXPECTED when the timer cannot start.
    virtual HRESULT startCountdown(ITask* action) = 0;
    // When counting: stops, count 0, and unless detached the owner is no
    // longer hot. S_FALSE when it was not counting.
    virtual HRESULT stopCountdown() = 0;
    // Stops, then submits `object` as a task to the main queue
    // (E_NOINTERFACE when it is not a task).
    virtual HRESULT runCountdownAction(IUnknown* object) = 0;
    // stopCountdown, then runCountdownAction with the kept task (S_FALSE
    // without one).
    virtual HRESULT stopAndRunCountdownAction() = 0;
    // Clears the owner's hot flag and lets go of it: stopping no longer
    // touches the owner.
    virtual HRESULT detachCountdownOwner() = 0;
};

// What the countdown reaches: the timer host (ticks), the event broadcast
// (0x5203, and 0x5204 from the main queue) and the queues. All borrowed;
// they outlive the countdown.
struct CountdownServices {
    ITimerHost* timers = nullptr;
    IAppEvents* events = nullptr;
    IAppQueues* queues = nullptr;
};

// A countdown owned by `owner` (borrowed, not referenced: the item owns
// the countdown). E_POINTER for a null out, E_INVALIDARG without a timer
// host, events or queues, E_OUTOFMEMORY.
HRESULT createWindowTimer(IUndoCountdown** out, ITreeItem* owner, const CountdownServices& services);

// The countdown command's own interface: the countdown it stops on Undo.
struct ICountdownCommand : IUnknown {
    static constexpr IID IID_ = makeGuid("71475C0F-5316-40F6-A7B3-65EEBA2D69FE");
    // Borrowed.
    virtual IUndoCountdown* countdown() = 0;
};

// Wraps `command` (Execute, Redo and GetName pass through; Undo first
// stops the countdown). Answers IUndoableCommand, ITask and
// ICountdownCommand. E_POINTER for a null out, E_INVALIDARG without a
// command or a countdown, E_OUTOFMEMORY.
HRESULT createCountdownCommand(IUndoableCommand** out, IUndoableCommand* command, IUndoCountdown* countdown);

} // namespace vm
