/*
 * Pushes jobs into a queue and checks, once Run comes back, which of them ran and what it
 * returned. Run returns when no job is left, including those pushed by running jobs, or when a job
 * has failed, and the queue can be filled and run again. The jobs report through counters and
 * vectors captured by reference, which therefore have to outlive the run.
 */
#include "applications/core/pools/pool_job_queue.h"
#include "applications/core/base/memory.h"
#include "applications/core/pools/job_list.h"
#include "applications/core/pools/tests/pool_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using namespace vm;
using vm::testing::makeTask;

Holder<IPoolJobQueue> makeQueue(std::uint64_t budget, std::uint32_t threads)
{
    Holder<IPoolJobQueue> queue;
    EXPECT_EQ(S_OK, createPoolJobQueue(queue.put(), budget, threads, nullptr));
    return queue;
}

TEST(JobQueueTest, EmptyQueueWithIdlePoolReturnsAtOnce)
{
    Holder<IPoolJobQueue> queue = makeQueue(100, 2);
    EXPECT_EQ(S_OK, queue->Run());
    EXPECT_EQ(S_OK, queue->Run()) << "runs again";
    EXPECT_EQ(E_INVALIDARG, queue->Push(1, nullptr));
}

TEST(JobQueueTest, SingleWorkerRunsJobsInPushOrder)
{
    Holder<IPoolJobQueue> queue = makeQueue(100, 1);
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 6; ++i) {
        // The job's holder ends with this statement, so the queue has to keep the job alive until
        // Run. Six pushes of 10 stay below the budget of 100.
        ASSERT_EQ(S_OK, queue->Push(10, makeTask([&, i](std::uint32_t, IProgressReportCallback*) {
                                        std::lock_guard<std::mutex> lock(mutex);
                                        order.push_back(i);
                                        return S_OK;
                                    }).get()));
    }
    EXPECT_EQ(S_OK, queue->Run());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), order);
}

// Each job pushes two children until the tree is `depth` deep; the jobs
// pushed last, while the pool drains, are the ones a careless emptiness
// check leaves behind.
struct TreeJobs {
    IPoolJobQueue* queue = nullptr;
    std::atomic<int> ran{0};
    std::atomic<int> pushFailures{0};

    Holder<ITask> job(int depth)
    {
        // `this` is captured as a plain pointer, so the struct has to outlive the run. Children
        // are pushed from inside a running job, while Run has yet to return.
        return makeTask([this, depth](std::uint32_t, IProgressReportCallback*) {
            ++ran;
            if (depth > 1) {
                for (int child = 0; child < 2; ++child) {
                    if (FAILED(queue->Push(1, job(depth - 1).get())))
                        ++pushFailures;
                }
            }
            return S_OK;
        });
    }
};

TEST(JobQueueTest, JobsPushedByRunningJobsRunBeforeRunReturns)
{
    for (int round = 0; round < 30; ++round) {
        Holder<IPoolJobQueue> queue = makeQueue(1000, 4);
        TreeJobs tree;
        tree.queue = queue.get();
        ASSERT_EQ(S_OK, queue->Push(1, tree.job(6).get()));
        ASSERT_EQ(S_OK, queue->Run());
        // A tree 6 deep has 1 + 2 + 4 + 8 + 16 + 32 = 63 jobs.
        EXPECT_EQ(63, tree.ran.load()) << "round " << round;
        EXPECT_EQ(0, tree.pushFailures.load());
    }
}

TEST(JobQueueTest, FailedJobStopsTheRun)
{
    // One worker makes the outcome certain: with more, job 2 could already be running when job 1
    // fails.
    Holder<IPoolJobQueue> queue = makeQueue(100, 1);
    Holder<IJobList> jobs;
    ASSERT_EQ(S_OK, createJobList(jobs.put()));
    std::atomic<int> ran[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        Holder<ITask> job = makeTask([&, i](std::uint32_t, IProgressReportCallback*) {
            ++ran[i];
            return i == 1 ? E_ACCESSDENIED : S_OK;
        });
        ASSERT_EQ(S_OK, jobs->Add(static_cast<std::uint32_t>(i), 10, job.get()));
    }
    for (std::uint32_t i = 0; i < jobs->GetCount(); ++i) {
        Holder<ITask> job;
        ASSERT_EQ(S_OK, jobs->GetItem(i, job.put()));
        // The data stored with each job, 10, is the amount handed to Push.
        ASSERT_EQ(S_OK, queue->Push(jobs->GetItemData(i), job.get()));
    }
    EXPECT_EQ(E_ACCESSDENIED, queue->Run());
    EXPECT_EQ(1, ran[0].load());
    EXPECT_EQ(1, ran[1].load());
    EXPECT_EQ(0, ran[2].load()) << "nothing is dispatched after the failure";
}

TEST(JobQueueTest, PushWithoutMemoryQueuesNothing)
{
    Holder<IPoolJobQueue> queue = makeQueue(100, 1);
    std::atomic<int> ran{0};
    Holder<ITask> job = makeTask([&](std::uint32_t, IProgressReportCallback*) {
        ++ran;
        return S_OK;
    });
    {
        vm::testing::FailAllocations failing(0);
        EXPECT_EQ(E_OUTOFMEMORY, queue->Push(1, job.get()));
    }
    // Run finds nothing to do, so the failed Push left no entry behind.
    EXPECT_EQ(S_OK, queue->Run());
    EXPECT_EQ(0, ran.load());
    // Entries come back to a free list and are used again.
    for (int round = 0; round < 3; ++round) {
        // The same job is pushed 300 times and each push is a run of its own: 3 rounds make 900.
        // The amounts add up to 300, above the budget of 100, yet no Push is refused.
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(S_OK, queue->Push(1, job.get()));
        ASSERT_EQ(S_OK, queue->Run());
    }
    EXPECT_EQ(900, ran.load());
}

TEST(JobQueueTest, QueueReleasesJobsLeftUnrun)
{
    // Declared outside the queue's scope, because the job destructors write to it while the queue
    // is torn down.
    std::atomic<int> destroyed{0};
    struct Counted final : ComObject<Counted, ITask> {
        std::atomic<int>* destroyed = nullptr;
        HRESULT init(std::atomic<int>* counter)
        {
            destroyed = counter;
            return S_OK;
        }
        HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
        ~Counted() override { ++*destroyed; }
    };
    {
        Holder<IPoolJobQueue> queue = makeQueue(100, 1);
        for (int i = 0; i < 3; ++i) {
            Holder<ITask> job;
            ASSERT_EQ(S_OK, (createObject<ITask, Counted>(job.put(), &destroyed)));
            // The local holder goes at the end of each pass, which leaves the queue as the last
            // owner; destroying it without a Run must release all three jobs.
            ASSERT_EQ(S_OK, queue->Push(1, job.get()));
        }
        EXPECT_EQ(0, destroyed.load());
    }
    EXPECT_EQ(3, destroyed.load());
}

} // namespace
