#include "platform/threading.h"

#include "platform/crash_dump.h"

#include <cerrno>
#include <chrono>
#include <new>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vm {

namespace {

thread_local int tFailEventAfter = -1;
thread_local int tFailThreadAfter = -1;

bool injectedFailure(int& counter)
{
    if (counter < 0)
        return false;
    if (counter == 0) {
        counter = -1;
        return true;
    }
    --counter;
    return false;
}

// pthread_create answers a lack of resources with EAGAIN; the result code
// for that is ERROR_NOT_ENOUGH_MEMORY, like any other allocation failure.
HRESULT threadCreationResult(int err)
{
    if (err == EAGAIN || err == ENOMEM)
        return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    return hresultFromErrno(err);
}

} // namespace

// ---------------------------------------------------------------------------

void Event::set()
{
    // Notified under the lock: a waiter cannot return before set() lets go
    // of the mutex, so the owner may destroy the event as soon as its wait
    // returns (an event on the waiter's stack, set by another thread).
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    if (manualReset_)
        changed_.notify_all();
    else
        changed_.notify_one();
}

void Event::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

WaitResult Event::wait(std::uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto isSignalled = [this] { return signalled_; };
    if (milliseconds == kInfiniteWait) {
        changed_.wait(lock, isSignalled);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), isSignalled)) {
        return WaitResult::Timeout;
    }
    if (!manualReset_)
        signalled_ = false;
    return WaitResult::Signalled;
}

HRESULT createEvent(bool manualReset, bool initiallySignalled, Event** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (injectedFailure(tFailEventAfter))
        return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    Event* event = new (std::nothrow) Event(manualReset, initiallySignalled);
    if (!event)
        return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    *out = event;
    return S_OK;
}

void destroyEvent(Event* event) { delete event; }

WaitResult waitForEvent(Event* event, std::uint32_t milliseconds)
{
    if (!event)
        return WaitResult::Failed;
    return event->wait(milliseconds);
}

// ---------------------------------------------------------------------------

struct Thread::Start {
    ThreadProc proc;
    void* argument;
};

void* Thread::trampoline(void* start)
{
    const Start copy = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    const ThreadSignalStack signalStack;
    const std::uint32_t code = copy.proc(copy.argument);
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(code));
}

Thread::~Thread()
{
    if (started_)
        join();
}

HRESULT Thread::start(ThreadProc proc, void* argument, std::size_t stackBytes)
{
    if (!proc)
        return E_INVALIDARG;
    if (started_)
        return E_UNEXPECTED;
    if (injectedFailure(tFailThreadAfter))
        return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);

    Start* start = new (std::nothrow) Start{proc, argument};
    if (!start)
        return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);

    pthread_attr_t attributes;
    int err = pthread_attr_init(&attributes);
    if (err != 0) {
        delete start;
        return threadCreationResult(err);
    }
    std::size_t stack = stackBytes < kMinimumThreadStack ? kMinimumThreadStack : stackBytes;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize > 0) {
        const std::size_t page = static_cast<std::size_t>(pageSize);
        if (stack <= SIZE_MAX - page)
            stack = (stack + page - 1) / page * page;
    }
    err = pthread_attr_setstacksize(&attributes, stack);
    if (err == 0)
        err = pthread_create(&handle_, &attributes, &Thread::trampoline, start);
    pthread_attr_destroy(&attributes);
    if (err != 0) {
        delete start;
        return threadCreationResult(err);
    }
    started_ = true;
    return S_OK;
}

HRESULT Thread::join(std::uint32_t* exitCode)
{
    if (!started_)
        return E_UNEXPECTED;
    void* result = nullptr;
    const int err = pthread_join(handle_, &result);
    if (err != 0)
        return hresultFromErrno(err);
    started_ = false;
    if (exitCode)
        *exitCode = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(result));
    return S_OK;
}

HRESULT Thread::detach()
{
    if (!started_)
        return E_UNEXPECTED;
    const int err = pthread_detach(handle_);
    if (err != 0)
        return hresultFromErrno(err);
    started_ = false;
    return S_OK;
}

std::uint64_t currentThreadId() { return static_cast<std::uint64_t>(::gettid()); }

int lowerThreadPriority(int level)
{
    const id_t thread = static_cast<id_t>(::gettid());
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, thread);
    if (nice == -1 && errno != 0)
        nice = 0;
    if (level < 0) {
        const int step = level <= -2 ? 10 : 5;
        const int target = nice + step > 19 ? 19 : nice + step;
        (void)::setpriority(PRIO_PROCESS, thread, target);
    }
    return nice;
}

void restoreThreadNice(int nice)
{
    const id_t thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && now == nice)
        return;
    (void)::setpriority(PRIO_PROCESS, thread, nice);
}

std::uint32_t processorCount()
{
    // The fixed cpu_set_t covers 1024 processors; larger machines need a
    // bigger mask, which the kernel asks for with EINVAL.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* mask = CPU_ALLOC(cpus);
        if (!mask)
            break;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, mask);
        if (sched_getaffinity(0, bytes, mask) == 0) {
            const int count = CPU_COUNT_S(bytes, mask);
            CPU_FREE(mask);
            return count > 0 ? static_cast<std::uint32_t>(count) : 1u;
        }
        const int err = errno;
        CPU_FREE(mask);
        if (err != EINVAL)
            break;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint32_t>(online) : 1u;
}

namespace testing {
void failEventCreationAfter(int after) { tFailEventAfter = after; }
void failThreadStartAfter(int after) { tFailThreadAfter = after; }
} // namespace testing

} // namespace vm
