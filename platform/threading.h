// Threads and synchronisation: the small set the system was written
// against (recursive critical sections, auto- and manual-reset events with
// bounded waits, threads with a chosen stack size, slim reader/writer
// locks), built on the standard library and pthreads. Nothing here throws;
// creation reports failure as an HRESULT in the Win32 facility.
#pragma once

#include "platform/hresult.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include <pthread.h>

namespace vm {

// ---------------------------------------------------------------------------
// Critical sections.

// Recursive: the holding thread may enter again and must leave as often.
// The spin count callers pass is accepted and ignored; the mutex already
// spins briefly before sleeping.
class CriticalSection {
public:
    explicit CriticalSection(std::uint32_t spinCount = 0) { (void)spinCount; }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { mutex_.lock(); }
    bool tryEnter() { return mutex_.try_lock(); }
    void leave() { mutex_.unlock(); }

    // BasicLockable, so std::lock_guard / std::unique_lock work as well.
    void lock() { enter(); }
    bool try_lock() { return tryEnter(); }
    void unlock() { leave(); }

private:
    std::recursive_mutex mutex_;
};

// ---------------------------------------------------------------------------
// Events.

inline constexpr std::uint32_t kInfiniteWait = 0xFFFFFFFFu;

enum class WaitResult { Signalled, Timeout, Failed };

// A manual-reset event stays signalled until reset and releases every
// waiter; an auto-reset event releases one waiter and clears itself. Setting
// an auto-reset event that is already signalled changes nothing: signals do
// not accumulate as in a semaphore.
class Event {
public:
    explicit Event(bool manualReset, bool initiallySignalled = false)
        : manualReset_(manualReset), signalled_(initiallySignalled)
    {
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Waits up to `milliseconds` (kInfiniteWait: no limit).
    WaitResult wait(std::uint32_t milliseconds);

    bool isManualReset() const { return manualReset_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const bool manualReset_;
    bool signalled_;
};

// Heap-allocated events for owners that keep a handle which may be null.
// On failure *out is null and the result is a Win32-facility failure.
HRESULT createEvent(bool manualReset, bool initiallySignalled, Event** out);
void destroyEvent(Event* event);
// A null event is a failed wait, as waiting on an invalid handle is.
WaitResult waitForEvent(Event* event, std::uint32_t milliseconds);

// ---------------------------------------------------------------------------
// Threads.

using ThreadProc = std::uint32_t (*)(void* argument);

// The smallest stack a thread gets: glibc, the sanitizers and OpenMP
// regions need far more than the 64 KiB some callers ask for.
inline constexpr std::size_t kMinimumThreadStack = std::size_t{1} << 20;

// One joinable thread. `start` runs `proc(argument)` at once on a stack of
// at least `stackBytes` (never below kMinimumThreadStack). The object must
// be joined before it is destroyed or started again; destroying a started,
// unjoined thread joins it, so a thread is never left running detached.
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    HRESULT start(ThreadProc proc, void* argument, std::size_t stackBytes);
    // Waits for the thread to end (no limit); S_OK and the exit code, or
    // E_UNEXPECTED when no thread was started / it was already joined.
    HRESULT join(std::uint32_t* exitCode = nullptr);
    // For a thread that is ending with nobody left to join it (its owner
    // went on the thread itself): the system frees it when it returns.
    // E_UNEXPECTED when no thread was started / it was already joined.
    HRESULT detach();
    bool isStarted() const { return started_; }

private:
    struct Start;
    static void* trampoline(void* start);

    pthread_t handle_{};
    bool started_ = false;
};

// Kernel id of the calling thread; unique among live threads of the system.
std::uint64_t currentThreadId();

// Processors this process may run on (its affinity mask), at least 1.
std::uint32_t processorCount();

// The calling thread's scheduling priority as the system's levels -2 … 2
// (values beyond are taken as the nearest level). Negative levels raise the
// thread's nice value (-1 by 5, -2 by 10 over the value it had); 0 and
// positive levels leave the thread as it is. Returns the nice value the
// thread had, for restoreThreadNice. A refusal of the system is ignored.
int lowerThreadPriority(int level);
// Sets the calling thread's nice value back; a refusal (unprivileged users
// may not lower it again) is ignored.
void restoreThreadNice(int nice);

// ---------------------------------------------------------------------------
// Slim reader/writer locks: many readers or one writer, not recursive.

using SlimReaderWriterLock = std::shared_mutex;
using SharedLock = std::shared_lock<std::shared_mutex>;
using ExclusiveLock = std::unique_lock<std::shared_mutex>;

namespace testing {
// The `after`-th following event or thread creation on this thread fails
// (0 = the next one); -1 turns the injection off.
void failEventCreationAfter(int after);
void failThreadStartAfter(int after);
} // namespace testing

} // namespace vm
