/*
 * Tests the standard and the simple worker pool: which submissions start at once, which wait, and
 * how failure, cancellation and teardown end. Tasks are lambdas that usually stop at a gate, so a
 * test can hold workers busy and look at the budget and active count while nothing moves. Polls of
 * the fake sink serve as the sign that a call is waiting, which avoids sleeping for a guessed
 * time. Budget and workers come back when tasks end, and WaitAll is the point after which the
 * counters can be compared.
 */
#include "applications/core/pools/worker_pool.h"
#include "applications/core/base/memory.h"
#include "applications/core/pools/tests/pool_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>


namespace {

using namespace vm;
using vm::testing::FakeSink;
using vm::testing::Gate;
using vm::testing::makeSink;
using vm::testing::makeTask;
using vm::testing::waitUntil;

// The sink may be null, which leaves the pool without a way to be cancelled through it. The
// returned holder owns the reference from creation, so dropping it tears the pool down.
Holder<IWorkerPool> makePool(std::uint64_t budget, std::uint32_t threads, IProgressReportCallback* sink,
                             bool simple = false)
{
    IWorkerPool* pool = nullptr;
    const HRESULT hr = simple ? createSimpleWorkerPool(&pool, budget, threads, sink)
                              : createWorkerPool(&pool, budget, threads, sink);
    EXPECT_EQ(S_OK, hr);
    return Holder<IWorkerPool>::adopt(pool);
}

// A task that reports its start and then waits for its gate.
Holder<ITask> gatedTask(Gate& gate, std::atomic<int>& started, std::atomic<int>& finished)
{
    // The gate and counters are captured by reference, so they must live until the task has run.
    // The tests call WaitAll before those locals go out of scope. The start is counted before the
    // gate, so a count of 1 means that a worker is inside the task.
    return makeTask([&](std::uint32_t, IProgressReportCallback*) {
        ++started;
        gate.pass();
        ++finished;
        return S_OK;
    });
}

struct AdmissionCase {
    const char* name;
    std::uint64_t budget;
    std::uint32_t threads;
    std::uint64_t firstCost;
    std::uint64_t secondCost;
    // What is left after the first task is charged, with the charge capped at the whole budget.
    std::uint64_t budgetWhileFirstRuns;
    // Whether the second submission has to block until the first task ends.
    bool secondWaits;
};

TEST(WorkerPoolTest, AdmitsBySlotsAndBudget)
{
    // A cost of 500 is charged as 100 and leaves 0, so even a cost of 1 waits. 60 leaves 40, too
    // little for another 60, while 30 leaves 70, which a cost of 70 may use up exactly. In the
    // last row 99 is free, but the only worker is busy.
    const AdmissionCase cases[] = {
        {"oversized task takes everything", 100, 2, 500, 1, 0, true},
        {"two that do not fit together", 100, 2, 60, 60, 40, true},
        {"two that fit exactly", 100, 2, 30, 70, 70, false},
        {"no free worker", 100, 1, 1, 1, 99, true},
    };
    for (const AdmissionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<FakeSink> sink = makeSink();
        Holder<IWorkerPool> pool = makePool(c.budget, c.threads, sink.get());
        Gate gate;
        std::atomic<int> started{0}, finished{0}, secondRan{0};
        // The temporary holder is gone after this statement, so the pool needs its own reference
        // to the task.
        ASSERT_EQ(S_OK, pool->Submit(c.firstCost, gatedTask(gate, started, finished).get()));
        EXPECT_EQ(c.budgetWhileFirstRuns, pool->GetAvailableBudget());
        Holder<ITask> second = makeTask([&](std::uint32_t, IProgressReportCallback*) {
            // The first task raises its finished count only after passing the gate, so 0 here
            // means it is still running.
            secondRan = finished.load() == 0 ? 2 : 1; // 2: ran beside the first
            gate.pass();
            return S_OK;
        });
        if (c.secondWaits) {
            // Submit blocks its caller until there is room, and this thread is needed to open the
            // gate.
            std::thread submitter([&] { EXPECT_EQ(S_OK, pool->Submit(c.secondCost, second.get())); });
            // A poll of the sink means the submission was refused and waits.
            waitUntil([&] { return sink->polls.load() > 0; });
            EXPECT_EQ(0, secondRan.load());
            gate.release();
            submitter.join();
            EXPECT_EQ(S_OK, pool->WaitAll());
            EXPECT_EQ(1, secondRan.load()) << "ran only after the first ended";
        } else {
            EXPECT_EQ(S_OK, pool->Submit(c.secondCost, second.get()));
            // No poll means that the submission was admitted without waiting.
            EXPECT_EQ(0, sink->polls.load());
            waitUntil([&] { return secondRan.load() != 0; });
            // Both tasks are held at the gate, so the count cannot drop between the wait and this
            // check.
            EXPECT_EQ(2u, pool->GetActiveCount());
            gate.release();
            EXPECT_EQ(S_OK, pool->WaitAll());
            EXPECT_EQ(2, secondRan.load());
        }
        // The oversized task must give back the 100 it was charged, not its nominal 500.
        EXPECT_EQ(c.budget, pool->GetAvailableBudget());
        EXPECT_EQ(0u, pool->GetActiveCount());
    }
}

TEST(WorkerPoolTest, ThreadCountZeroUsesTheProcessorsAvailable)
{
    const std::uint32_t processors = processorCount();
    Holder<FakeSink> sink = makeSink();
    // The budget is far above the number of tasks of cost 1, so worker slots are meant to be the
    // only limit.
    Holder<IWorkerPool> pool = makePool(1000000, 0, sink.get());
    Gate gate;
    std::atomic<int> started{0}, finished{0};
    for (std::uint32_t i = 0; i < processors; ++i)
        ASSERT_EQ(S_OK, pool->Submit(1, gatedTask(gate, started, finished).get()));
    EXPECT_EQ(0, sink->polls.load()) << "one worker per processor";
    EXPECT_EQ(processors, pool->GetActiveCount());
    // One task more than there are workers, so this submission has to wait for the gate to open.
    std::thread extra([&] { EXPECT_EQ(S_OK, pool->Submit(1, gatedTask(gate, started, finished).get())); });
    waitUntil([&] { return sink->polls.load() > 0; });
    gate.release();
    extra.join();
    EXPECT_EQ(S_OK, pool->WaitAll());
    EXPECT_EQ(static_cast<int>(processors) + 1, finished.load());
}

TEST(WorkerPoolTest, WorkersSeeTheirIndexAndThePoolSink)
{
    Holder<FakeSink> sink = makeSink();
    Holder<IWorkerPool> pool = makePool(10, 3, sink.get());
    Gate gate;
    // 99 is no index of a pool of three, so a slot that no task wrote stands out.
    std::atomic<std::uint32_t> indices[3] = {99, 99, 99};
    std::atomic<int> started{0}, wrongSink{0};
    for (int i = 0; i < 3; ++i) {
        // The loop variable is captured by value because the task may run after it has changed;
        // the rest is shared by reference.
        Holder<ITask> task = makeTask([&, i](std::uint32_t index, IProgressReportCallback* given) {
            if (given != sink.get())
                ++wrongSink;
            indices[i] = index;
            ++started;
            // Holding the workers here forces three different ones to be used; a task that
            // returned at once could free its worker for the next.
            gate.pass();
            return S_OK;
        });
        ASSERT_EQ(S_OK, pool->Submit(1, task.get()));
    }
    waitUntil([&] { return started.load() == 3; });
    gate.release();
    EXPECT_EQ(S_OK, pool->WaitAll());
    EXPECT_EQ(0, wrongSink.load());
    // The last worker is handed out first.
    EXPECT_EQ(2u, indices[0].load());
    EXPECT_EQ(1u, indices[1].load());
    EXPECT_EQ(0u, indices[2].load());
}

TEST(WorkerPoolTest, FailedTaskFailsThePoolAfterRunningTasksEnd)
{
    Holder<IWorkerPool> pool = makePool(100, 2, nullptr);
    Gate gate;
    std::atomic<int> started{0}, finished{0}, laterRan{0};
    ASSERT_EQ(S_OK, pool->Submit(10, gatedTask(gate, started, finished).get()));
    // Once the pool has failed a dispatched task is skipped, so let it start first.
    waitUntil([&] { return started.load() == 1; });
    Holder<ITask> failing = makeTask([&](std::uint32_t, IProgressReportCallback*) {
        gate.release(); // the other task ends only now, so WaitAll has to wait for it
        return E_ACCESSDENIED;
    });
    // Submit answers the pool's status after dispatching, so it may already
    // see the failure of the task it has just handed to a worker.
    const HRESULT submitted = pool->Submit(10, failing.get());
    EXPECT_TRUE(submitted == S_OK || submitted == E_ACCESSDENIED) << std::hex << submitted;
    EXPECT_EQ(E_ACCESSDENIED, pool->WaitAll());
    EXPECT_EQ(1, finished.load());
    // Both charges of 10 are back, that of the failed task included.
    EXPECT_EQ(100u, pool->GetAvailableBudget());

    Holder<ITask> later = makeTask([&](std::uint32_t, IProgressReportCallback*) {
        ++laterRan;
        return S_OK;
    });
    // The first failure sticks: later calls return it, and new tasks are not run even though
    // workers and budget are free.
    EXPECT_EQ(E_ACCESSDENIED, pool->Submit(1, later.get()));
    EXPECT_EQ(E_ACCESSDENIED, pool->WaitForBudget(1));
    EXPECT_EQ(E_ACCESSDENIED, pool->WaitAll());
    // The null check comes before the pool's status, so the answer differs from the E_ACCESSDENIED
    // above.
    EXPECT_EQ(E_INVALIDARG, pool->Submit(1, nullptr));
    EXPECT_EQ(0, laterRan.load());
}

TEST(WorkerPoolTest, CancellationWhileWaitingAbortsThePool)
{
    for (const bool simple : {false, true}) {
        SCOPED_TRACE(simple ? "simple" : "standard");
        Holder<FakeSink> sink = makeSink();
        Holder<IWorkerPool> pool = makePool(100, 1, sink.get(), simple);
        Gate gate;
        std::atomic<int> started{0}, finished{0};
        ASSERT_EQ(S_OK, pool->Submit(1, gatedTask(gate, started, finished).get()));
        // Once the pool has failed a dispatched task is skipped, so let it start first.
        waitUntil([&] { return started.load() == 1; });
        // The only worker is busy, so the next Submit has to wait, and it meets the cancellation
        // when it polls the sink.
        sink->cancel = true;
        EXPECT_EQ(E_ABORT, pool->Submit(1, gatedTask(gate, started, finished).get()));
        gate.release();
        EXPECT_EQ(E_ABORT, pool->WaitAll());
        EXPECT_EQ(1, finished.load()) << "the running task ends normally; the refused one never runs";
        EXPECT_EQ(100u, pool->GetAvailableBudget());
    }
    // The simple pool looks at the sink before anything else, even when idle.
    Holder<FakeSink> sink = makeSink();
    sink->cancel = true;
    Holder<IWorkerPool> simple = makePool(100, 1, sink.get(), true);
    std::atomic<int> ran{0};
    // A worker and the whole budget are free, so only the sink can be the reason for this refusal.
    EXPECT_EQ(E_ABORT, simple->Submit(1, makeTask([&](std::uint32_t, IProgressReportCallback*) {
                                              ++ran;
                                              return S_OK;
                                          }).get()));
    EXPECT_EQ(0, ran.load());
}

TEST(WorkerPoolTest, WaitForBudgetWaitsForRoom)
{
    Holder<FakeSink> sink = makeSink();
    Holder<IWorkerPool> pool = makePool(100, 2, sink.get());
    Gate gate;
    std::atomic<int> started{0}, finished{0};
    ASSERT_EQ(S_OK, pool->Submit(60, gatedTask(gate, started, finished).get()));
    // 60 of 100 are in use, so 40 just fits and returns without a poll, while 41 below has to wait
    // for the task to end.
    EXPECT_EQ(S_OK, pool->WaitForBudget(40));
    EXPECT_EQ(0, sink->polls.load());
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        EXPECT_EQ(S_OK, pool->WaitForBudget(41));
        returned = true;
    });
    waitUntil([&] { return sink->polls.load() > 0; });
    EXPECT_FALSE(returned.load());
    gate.release();
    waiter.join();
    EXPECT_EQ(S_OK, pool->WaitAll());

    // The simple pool does not offer this wait at all.
    Holder<IWorkerPool> simple = makePool(100, 2, nullptr, true);
    EXPECT_EQ(E_NOTIMPL, simple->WaitForBudget(1));
}

TEST(WorkerPoolTest, PlatformFailuresFailThePoolAndGiveTheBudgetBack)
{
    struct Case {
        const char* name;
        void (*inject)(int);
    };
    const Case cases[] = {
        {"thread start", &vm::testing::failThreadStartAfter},
        {"wake event", &vm::testing::failEventCreationAfter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<IWorkerPool> pool = makePool(100, 2, nullptr);
        std::atomic<int> ran{0};
        Holder<ITask> task = makeTask([&](std::uint32_t, IProgressReportCallback*) {
            ++ran;
            return S_OK;
        });
        // The pool already exists at this point, so the failure hits what Submit itself creates.
        // -1 switches the injection off again before the results are compared.
        c.inject(0);
        const HRESULT hr = pool->Submit(40, task.get());
        c.inject(-1);
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), hr);
        // The failed submission must leave none of its 40 charged and no worker marked as active.
        EXPECT_EQ(100u, pool->GetAvailableBudget());
        EXPECT_EQ(0u, pool->GetActiveCount());
        // The injection is off now, so the same error can only come from the status the pool has
        // kept.
        EXPECT_EQ(hr, pool->Submit(40, task.get()));
        EXPECT_EQ(hr, pool->WaitAll());
        EXPECT_EQ(0, ran.load());
    }

    IWorkerPool* pool = nullptr;
    {
        vm::testing::FailAllocations failing(0);
        EXPECT_EQ(E_OUTOFMEMORY, createWorkerPool(&pool, 100, 4, nullptr));
    }
    EXPECT_EQ(nullptr, pool);
    EXPECT_EQ(E_POINTER, createWorkerPool(nullptr, 100, 4, nullptr));
}

// Counts the threads that ran a task and those that have ended: a
// thread-local object is destroyed as its thread exits, before a join of
// that thread returns.
std::atomic<int> threadsMarked{0};
std::atomic<int> threadsEnded{0};

// One object per marked thread ties construction to the first task and destruction to the end of
// the thread.
struct ThreadEndMarker {
    ThreadEndMarker() { ++threadsMarked; }
    ~ThreadEndMarker() { ++threadsEnded; }
};

void markThread()
{
    // Constructed the first time each thread gets here, so a worker that runs several tasks is
    // counted once.
    static thread_local ThreadEndMarker marker;
    (void)marker;
}

TEST(WorkerPoolTest, TeardownJoinsEveryThreadAlsoAfterAFailedTask)
{
    for (int round = 0; round < 20; ++round) {
        {
            Holder<IWorkerPool> pool = makePool(100, 3, nullptr);
            for (int i = 0; i < 3; ++i) {
                // The middle task fails, so later tasks may be skipped. Their threads are then not
                // marked, and the two totals can still be compared.
                const HRESULT result = i == 1 ? E_FAIL : S_OK;
                Holder<ITask> task = makeTask([result](std::uint32_t, IProgressReportCallback*) {
                    markThread();
                    return result;
                });
                // The result is left unchecked because it depends on timing: the failure may or
                // may not have been recorded by then.
                pool->Submit(1, task.get());
            }
            // Released without WaitAll: teardown waits and joins on its own.
        }
        // The totals run on over the rounds, so they match only if each pool so far has joined its
        // marked threads.
        EXPECT_EQ(threadsMarked.load(), threadsEnded.load()) << "a worker thread outlived its pool";
    }
}

TEST(WorkerPoolTest, ConcurrentSubmittersNeverExceedTheBudget)
{
    constexpr std::uint64_t kBudget = 1000;
    Holder<IWorkerPool> pool = makePool(kBudget, 4, nullptr);
    std::mutex mutex;
    // Plain integers, read and written by the tasks only under the mutex.
    std::uint64_t running = 0, runningCount = 0, maxShared = 0;
    std::atomic<int> ran{0};
    auto submitMany = [&](unsigned seed) {
        std::mt19937 random(seed);
        // The upper bound equals the budget, so no cost is oversized and no charge is capped.
        std::uniform_int_distribution<std::uint64_t> costs(1, kBudget);
        for (int i = 0; i < 150; ++i) {
            const std::uint64_t cost = costs(random);
            Holder<ITask> task = makeTask([&, cost](std::uint32_t, IProgressReportCallback*) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    running += cost;
                    // Only overlapping tasks are recorded, so the maximum is a sum of at least two
                    // costs.
                    if (++runningCount > 1 && running > maxShared)
                        maxShared = running;
                }
                // Gives other workers a chance to overlap while this cost is still counted.
                std::this_thread::yield();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // Subtracted before the task returns, and so before the pool can hand the
                    // budget on. Otherwise the sum could pass the limit although the pool kept to
                    // it.
                    running -= cost;
                    --runningCount;
                }
                ++ran;
                return S_OK;
            });
            EXPECT_EQ(S_OK, pool->Submit(cost, task.get()));
        }
    };
    std::thread a(submitMany, 1u), b(submitMany, 2u);
    a.join();
    b.join();
    EXPECT_EQ(S_OK, pool->WaitAll());
    // Two submitters with 150 tasks each.
    EXPECT_EQ(300, ran.load());
    EXPECT_LE(maxShared, kBudget);
    EXPECT_EQ(kBudget, pool->GetAvailableBudget());
}

} // namespace
