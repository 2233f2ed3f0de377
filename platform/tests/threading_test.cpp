/*
 * Exercises the lock, event and thread wrappers with real threads, along with the processor count
 * and thread priority calls. Where a result is produced on a second thread, the test joins that
 * thread before reading it, so plain variables suffice. Several waits have no time limit, so a
 * lost wake-up shows as a hang and not as a failed comparison. Two hooks in vm::testing make an
 * event creation or a thread start fail on demand.
 */
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using vm::Event;
using vm::WaitResult;

TEST(ThreadingTest, CriticalSectionIsRecursiveAndExcludesOthers)
{
    vm::CriticalSection section(4000);
    section.enter();
    section.enter();
    // The attempt has to come from another thread, because the section is recursive and would let
    // its holder in again. A successful attempt is undone at once, so probing does not change the
    // state.
    auto otherCanEnter = [&] {
        bool entered = false;
        std::thread other([&] {
            entered = section.tryEnter();
            if (entered)
                section.leave();
        });
        other.join();
        return entered;
    };
    EXPECT_FALSE(otherCanEnter());
    section.leave();
    EXPECT_FALSE(otherCanEnter()) << "still held once";
    section.leave();
    EXPECT_TRUE(otherCanEnter());
}

TEST(ThreadingTest, AutoResetEventDoesNotCountSignals)
{
    Event event(false);
    EXPECT_EQ(WaitResult::Timeout, event.wait(0));
    event.set();
    // The event is already signalled, so this second set adds nothing: the signal is a flag, not a
    // count.
    event.set();
    EXPECT_EQ(WaitResult::Signalled, event.wait(0));
    EXPECT_EQ(WaitResult::Timeout, event.wait(0)) << "two sets release one wait, not two";
    EXPECT_EQ(WaitResult::Timeout, event.wait(1));

    Event initially(false, true);
    EXPECT_EQ(WaitResult::Signalled, initially.wait(0));
    // Resetting withdraws a signal that no wait has consumed yet.
    initially.set();
    initially.reset();
    EXPECT_EQ(WaitResult::Timeout, initially.wait(0));
}

TEST(ThreadingTest, ManualResetEventStaysSignalledAndReleasesAllWaiters)
{
    Event event(true);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    // A waiter may reach its wait before or after set(). A manual-reset event releases it either
    // way, so the test needs no sleep to line the threads up.
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (event.wait(vm::kInfiniteWait) == WaitResult::Signalled)
                ++woken;
        });
    event.set();
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(4, woken.load());
    EXPECT_EQ(WaitResult::Signalled, event.wait(0));
    event.reset();
    EXPECT_EQ(WaitResult::Timeout, event.wait(0));
}

TEST(ThreadingTest, AutoResetEventWakesWaiterOnAnotherThread)
{
    Event ping(false);
    Event pong(false);
    std::thread other([&] {
        // The two events enforce strict turns: ping wakes this thread, pong wakes the other, and
        // only then is ping set again. No signal can therefore merge with the one before it.
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(WaitResult::Signalled, ping.wait(vm::kInfiniteWait));
            pong.set();
        }
    });
    for (int i = 0; i < 100; ++i) {
        ping.set();
        ASSERT_EQ(WaitResult::Signalled, pong.wait(vm::kInfiniteWait));
    }
    other.join();
}

// The waiter owns the event and destroys it as soon as its wait returns,
// while the setting thread may still be inside set(): set() must not touch
// the event once a waiter can have returned (ASan and ThreadSanitizer see
// the late notify on the freed event).
TEST(ThreadingTest, AnEventMayBeDestroyedAsSoonAsItsWaitReturns)
{
    // Both kinds of event are tried 300 times, since whether set() overlaps the destruction
    // depends on timing.
    for (const bool manualReset : {true, false}) {
        for (int i = 0; i < 300; ++i) {
            // The thread object lives outside the inner block, so the event dies at the end of
            // that block while the setter may still be running. It is joined afterwards.
            std::thread setter;
            {
                auto event = std::make_unique<Event>(manualReset);
                // Captures the event itself, not the unique_ptr that the waiting thread goes on to
                // destroy.
                setter = std::thread([&e = *event] { e.set(); });
                ASSERT_EQ(WaitResult::Signalled, event->wait(vm::kInfiniteWait)) << i;
            }
            setter.join();
        }
    }
}

TEST(ThreadingTest, EventHandlesReportFailures)
{
    EXPECT_EQ(WaitResult::Failed, vm::waitForEvent(nullptr, 0));
    EXPECT_EQ(E_POINTER, vm::createEvent(false, false, nullptr));

    // A non-null junk pointer makes it visible that a failed creation clears the slot. It is never
    // dereferenced.
    Event* event = reinterpret_cast<Event*>(1);
    vm::testing::failEventCreationAfter(0);
    const HRESULT hr = vm::createEvent(true, false, &event);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(nullptr, event) << "the slot is cleared so the owner can always close it";

    ASSERT_EQ(S_OK, vm::createEvent(true, true, &event));
    ASSERT_NE(nullptr, event);
    EXPECT_TRUE(event->isManualReset());
    EXPECT_EQ(WaitResult::Signalled, vm::waitForEvent(event, 0));
    // A second successful wait shows that the manual-reset argument took effect; an auto-reset
    // event would have been used up by the first.
    EXPECT_EQ(WaitResult::Signalled, vm::waitForEvent(event, 0));
    vm::destroyEvent(event);
    vm::destroyEvent(nullptr);
}

struct StackProbe {
    std::size_t stackBytes = 0;
    std::uint64_t threadId = 0;
};

std::uint32_t probeStack(void* argument)
{
    auto* probe = static_cast<StackProbe*>(argument);
    pthread_attr_t attributes;
    // Reads the real attributes of the running thread. If this fails, stackBytes stays 0 and the
    // size checks in the test fail.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &probe->stackBytes);
        pthread_attr_destroy(&attributes);
    }
    probe->threadId = vm::currentThreadId();
    return 42;
}

TEST(ThreadingTest, ThreadGetsAtLeastTheMinimumStackAndIsJoinedOnce)
{
    StackProbe probe;
    vm::Thread thread;
    EXPECT_EQ(E_UNEXPECTED, thread.join()) << "nothing started";
    ASSERT_EQ(S_OK, thread.start(&probeStack, &probe, 65536));
    EXPECT_TRUE(thread.isStarted());
    // The object counts as started until it is joined, even if the function has already returned,
    // so the result does not depend on timing.
    EXPECT_EQ(E_UNEXPECTED, thread.start(&probeStack, &probe, 65536)) << "still running or unjoined";
    std::uint32_t code = 0;
    ASSERT_EQ(S_OK, thread.join(&code));
    EXPECT_EQ(42u, code);
    EXPECT_FALSE(thread.isStarted());
    EXPECT_EQ(E_UNEXPECTED, thread.join());
    EXPECT_GE(probe.stackBytes, vm::kMinimumThreadStack);
    EXPECT_NE(0u, probe.threadId);
    EXPECT_NE(vm::currentThreadId(), probe.threadId);

    // Joining frees the object for another start. A request of 8 << 20, or 8388608 bytes, must be
    // honoured and not cut to the minimum.
    StackProbe big;
    ASSERT_EQ(S_OK, thread.start(&probeStack, &big, 8u << 20));
    ASSERT_EQ(S_OK, thread.join());
    EXPECT_GE(big.stackBytes, std::size_t{8} << 20);

    // A detached thread is no longer the object's to join or detach; the
    // test waits for it to end, since nobody joins it.
    static std::atomic<bool> ended{false};
    // The flag is static because nobody joins the detached thread and a local could vanish under
    // it. It is reset here in case the test is repeated in one process.
    ended = false;
    // Being static, the flag needs no capture, which lets the lambda convert to a plain function
    // pointer.
    ASSERT_EQ(S_OK, thread.start([](void*) -> std::uint32_t { return ended = true, 0u; }, nullptr, 0));
    EXPECT_EQ(S_OK, thread.detach());
    EXPECT_FALSE(thread.isStarted());
    EXPECT_EQ(E_UNEXPECTED, thread.join());
    EXPECT_EQ(E_UNEXPECTED, thread.detach());
    while (!ended)
        std::this_thread::yield();
}

TEST(ThreadingTest, ThreadStartFailuresAreReported)
{
    vm::Thread thread;
    EXPECT_EQ(E_INVALIDARG, thread.start(nullptr, nullptr, 0));
    vm::testing::failThreadStartAfter(0);
    StackProbe probe;
    const HRESULT hr = thread.start(&probeStack, &probe, 0);
    EXPECT_TRUE(FAILED(hr));
    // A failed start leaves the object unstarted, so the next start is not refused with
    // E_UNEXPECTED.
    EXPECT_FALSE(thread.isStarted());
    EXPECT_EQ(S_OK, thread.start(&probeStack, &probe, 0)) << "the injection is one-shot";
    // The destructor joins what is still unjoined.
}

TEST(ThreadingTest, ProcessorCountFollowsAffinity)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // The mask holds the processors this thread may run on, which can be fewer than the machine
    // has.
    ASSERT_EQ(0, sched_getaffinity(0, sizeof(mask), &mask));
    EXPECT_EQ(static_cast<std::uint32_t>(CPU_COUNT(&mask)), vm::processorCount());
    EXPECT_GE(vm::processorCount(), 1u);
}

TEST(ThreadingTest, SlimReaderWriterLockSharesReadersOnly)
{
    vm::SlimReaderWriterLock lock;
    vm::SharedLock reader(lock);
    // The starting values are the opposite of the expected ones, so the checks cannot pass unless
    // the thread really ran.
    bool secondReader = false;
    bool writer = true;
    std::thread other([&] {
        secondReader = lock.try_lock_shared();
        // Its own share is released first, so the writer is refused because of the main thread's
        // share alone.
        if (secondReader)
            lock.unlock_shared();
        writer = lock.try_lock();
        if (writer)
            lock.unlock();
    });
    other.join();
    EXPECT_TRUE(secondReader);
    EXPECT_FALSE(writer);
}

TEST(ThreadingTest, LoweredPriorityTouchesOnlyTheCallingThread)
{
    // Levels: -1 adds 5 to the nice value, -2 adds 10 (at most 19), 0 and
    // positive levels change nothing. Each case runs on its own thread, whose
    // lowered value the other threads never see.
    struct Case {
        int level, step;
    };
    // Level -7 lowers by 10 just like -2, so the step does not grow further.
    const Case cases[] = {{-1, 5}, {-2, 10}, {-7, 10}, {0, 0}, {2, 0}};
    // Linux keeps a nice value per thread, and PRIO_PROCESS with a thread id addresses that one
    // thread.
    const int mine = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    for (const Case& c : cases) {
        int before = 0, lowered = 0, returned = 0;
        std::thread worker([&] {
            const id_t self = static_cast<id_t>(gettid());
            before = getpriority(PRIO_PROCESS, self);
            returned = vm::lowerThreadPriority(c.level);
            lowered = getpriority(PRIO_PROCESS, self);
            vm::restoreThreadNice(returned);
        });
        worker.join();
        EXPECT_EQ(before, returned) << c.level;
        // With a starting value of 12, for instance, level -2 would give 22, which is capped at
        // 19.
        EXPECT_EQ(std::min(19, before + c.step), lowered) << c.level;
        EXPECT_EQ(mine, getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
    }
}

} // namespace
