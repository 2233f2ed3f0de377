/*
 * Drives a part-group scheduler with a fixed list of groups and fake jobs, and checks which groups
 * get a job, run and finish. The fake jobs are made through a plain function, so they find the
 * current test's log through one global pointer, which the fixture sets before a test and clears
 * after it. Some tests let runGroups work through the whole list on the real queue. Others step by
 * hand through scheduleReadyGroups, claimNext and finishGroup, so that the state between two steps
 * can be looked at.
 */
#include "applications/mesh/groups/part_task_scheduler.h"

#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/seams/seam_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace vm {
namespace {

class FixedGroupList final : public ComObject<FixedGroupList, IPartGroupList> {
public:
    std::vector<std::vector<std::uint32_t>> groups;
    // Must have one entry per group: the methods below check an index against groups and then use
    // it here.
    std::vector<std::uint8_t> taken;

    std::uint32_t groupCount() override { return static_cast<std::uint32_t>(groups.size()); }
    HRESULT isGroupTaken(std::uint32_t index, std::uint8_t* out) override
    {
        if (index >= groups.size())
            return E_INVALIDARG;
        *out = taken[index];
        return S_OK;
    }
    // The pointer handed out leads into the list's own storage, so it holds as long as groups is
    // left unchanged.
    HRESULT groupParts(std::uint32_t index, std::uint32_t* count, const std::uint32_t** parts) override
    {
        if (index >= groups.size())
            return E_INVALIDARG;
        *count = static_cast<std::uint32_t>(groups[index].size());
        *parts = groups[index].data();
        return S_OK;
    }
    HRESULT markGroupTaken(std::uint32_t index) override
    {
        if (index >= groups.size())
            return E_INVALIDARG;
        taken[index] = 1;
        return S_OK;
    }
};

// What the fake jobs saw while they ran.
struct RunLog {
    // Guards order; the part counters are atomic and are changed without it.
    std::mutex lock;
    std::vector<std::uint32_t> order;
    std::vector<std::uint64_t> costs;
    std::vector<std::vector<std::uint32_t>> runningAtStart;
    // One counter per part, so a test that runs jobs must keep its part numbers below 16.
    std::atomic<int> heldParts[16]{};
    std::atomic<int> overlaps{0};
};

RunLog* g_log = nullptr;

class FakeGroupJob final : public ComObject<FakeGroupJob, ITask, IPartGroupJob> {
public:
    HRESULT init(PartTaskScheduler* scheduler, std::uint32_t group, std::uint32_t n, const std::uint32_t* parts)
    {
        scheduler_ = scheduler;
        group_ = group;
        parts_.assign(parts, parts + n);
        return S_OK;
    }
    const std::uint32_t* parts() override { return parts_.data(); }
    std::uint32_t partCount() override { return static_cast<std::uint32_t>(parts_.size()); }
    // Group 0 asks for 1000 and group 1 for 2000, which lets a test place its budget above or
    // below known figures.
    std::uint64_t memoryEstimate() override { return 1000u * (group_ + 1); }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Starting another group before this one touches its parts gives two jobs the chance to
        // run at once, and without that an overlap could hardly show.
        VM_RETURN_IF_FAILED(scheduler_->startNext());
        for (std::uint32_t p : parts_)
            if (g_log->heldParts[p].fetch_add(1) != 0)
                ++g_log->overlaps;
        {
            std::lock_guard<std::mutex> guard(g_log->lock);
            g_log->order.push_back(group_);
        }
        // The counters go down before finishGroup, because that call can make a group on the same
        // parts ready. Another worker could then start it and report an overlap that never was.
        for (std::uint32_t p : parts_)
            g_log->heldParts[p].fetch_sub(1);
        VM_RETURN_IF_FAILED(scheduler_->finishGroup(group_));
        // Finishing may have freed parts for a group that could not start earlier, so the queue is
        // asked once more.
        return scheduler_->startNext();
    }

private:
    PartTaskScheduler* scheduler_ = nullptr;
    std::uint32_t group_ = 0;
    std::vector<std::uint32_t> parts_;
};

HRESULT makeFakeJob(PartTaskScheduler& scheduler, std::uint32_t group, std::uint32_t n, const std::uint32_t* parts,
                    ITask** out)
{
    return createObject<ITask, FakeGroupJob>(out, &scheduler, group, n, parts);
}

class PartTaskSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { g_log = &log_; }
    void TearDown() override { g_log = nullptr; }

    Holder<FixedGroupList> listOf(std::vector<std::vector<std::uint32_t>> groups)
    {
        Holder<FixedGroupList> list;
        FixedGroupList* raw = nullptr;
        EXPECT_EQ(S_OK, (createObject<FixedGroupList, FixedGroupList>(&raw)));
        list.attach(raw);
        // The size has to be read before the next line, which moves the groups out of the
        // argument.
        list->taken.assign(groups.size(), 0);
        list->groups = static_cast<std::vector<std::vector<std::uint32_t>>&&>(groups);
        return list;
    }

    // A failed ASSERT here leaves this helper only; the test is marked as failed, but its body
    // goes on.
    void initWith(PartTaskScheduler& scheduler, FixedGroupList* list, std::uint32_t parts)
    {
        processor_.partItems.resize(parts);
        ASSERT_EQ(S_OK, scheduler.init(&processor_, list, makeFakeJob, nullptr, &registry_, nullptr, nullptr));
    }

    RunLog log_;
    // The schedulers are locals of the test bodies and get pointers to the processor and the
    // registry, so both live in the fixture and outlast them.
    ModelProcessor processor_;
    SeamVertexRegistry registry_;
};

TEST_F(PartTaskSchedulerTest, GroupsSharingAPartNeverRunTogetherAndEveryGroupRunsOnce)
{
    // A chain of overlapping groups and some disjoint ones, run on the
    // real queue with several workers.
    std::vector<std::vector<std::uint32_t>> groups;
    // Group 2 becomes {2, 3, 1} and group 3 becomes {3, 4, 6}, so neighbours share a part. Groups
    // 0, 16 and 32 are all {0, 1, 7} and have to run one after another.
    for (std::uint32_t i = 0; i < 40; ++i)
        groups.push_back(
            {i % 16, (i + 1) % 16,
             (i * 5 + 7) % 16 == i % 16 || (i * 5 + 7) % 16 == (i + 1) % 16 ? (i + 8) % 16 : (i * 5 + 7) % 16});
    auto list = listOf(groups);
    PartTaskScheduler scheduler;
    initWith(scheduler, list.get(), 16);
    // 40 groups give 4000, that is 100 progress steps for each group.
    EXPECT_EQ(4000u, processor_.progressTotal);
    // The estimates add up to 820000, less than the budget of 1048576, so memory holds no group
    // back and shared parts decide.
    ASSERT_EQ(S_OK, scheduler.runGroups(1u << 20));
    EXPECT_EQ(0, log_.overlaps.load());
    std::vector<int> runs(groups.size(), 0);
    for (std::uint32_t g : log_.order)
        ++runs[g];
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(1, runs[g]) << "group " << g;
        EXPECT_EQ(GroupState::Done, scheduler.state(g));
    }
    EXPECT_EQ(40u, scheduler.countIn(GroupState::Done));
    EXPECT_EQ(0u, scheduler.countIn(GroupState::NotCreated) + scheduler.countIn(GroupState::Waiting) +
                      scheduler.countIn(GroupState::Running));
}

TEST_F(PartTaskSchedulerTest, SecondGroupOnASharedPartIsMadeOnlyWhenTheFirstFinishes)
{
    // Groups 0 and 1 share part 1, while group 2 stands alone.
    auto list = listOf({{0, 1}, {1, 2}, {3}});
    PartTaskScheduler scheduler;
    initWith(scheduler, list.get(), 4);
    ASSERT_EQ(S_OK, scheduler.scheduleReadyGroups());
    EXPECT_EQ(GroupState::Waiting, scheduler.state(0));
    EXPECT_EQ(GroupState::NotCreated, scheduler.state(1));
    EXPECT_EQ(GroupState::Waiting, scheduler.state(2));
    // A waiting group's job is in its slot.
    EXPECT_NE(nullptr, scheduler.job(0));
    EXPECT_EQ(nullptr, scheduler.job(1));

    // Nothing loaded: the last waiting group is picked.
    EXPECT_EQ(2u, scheduler.claimNext());
    EXPECT_EQ(0u, scheduler.claimNext());
    // Both groups that had a job are claimed, and group 1 has none yet.
    EXPECT_EQ(kNoGroup, scheduler.claimNext());
    EXPECT_EQ(S_OK, scheduler.finishGroup(0));
    // No scheduling call stands in between: finishGroup itself makes the job once parts 0 and 1
    // are free.
    EXPECT_EQ(GroupState::Waiting, scheduler.state(1));
    EXPECT_NE(nullptr, scheduler.job(1));
    EXPECT_EQ(E_UNEXPECTED, scheduler.finishGroup(0));
    EXPECT_EQ(kGroupJobExists, scheduler.createGroupJob(1, 2, list->groups[1].data()));
}

TEST_F(PartTaskSchedulerTest, FailuresOfPartsAndQueue)
{
    {
        // Part 0 is named twice, so the group finds its own part already taken.
        auto list = listOf({{0, 2, 0}});
        PartTaskScheduler scheduler;
        initWith(scheduler, list.get(), 3);
        EXPECT_EQ(kGroupPartNotFree, scheduler.runGroups(100));
    }
    {
        auto list = listOf({{0}});
        PartTaskScheduler scheduler;
        initWith(scheduler, list.get(), 2);
        EXPECT_EQ(E_UNEXPECTED, scheduler.startNext()); // no queue yet
        const std::uint32_t freePart = 1;
        // Part 1 is in range but no group holds it, so there is nothing to release.
        EXPECT_EQ(kGroupPartNotFree, scheduler.releaseGroupParts(1, &freePart));
        EXPECT_EQ(E_UNEXPECTED,
                  scheduler.init(&processor_, list.get(), makeFakeJob, nullptr, &registry_, nullptr, nullptr));
    }
    PartTaskScheduler scheduler;
    auto list = listOf({});
    EXPECT_EQ(E_INVALIDARG, scheduler.init(&processor_, list.get(), makeFakeJob, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, scheduler.init(nullptr, list.get(), makeFakeJob, nullptr, &registry_, nullptr, nullptr));
}

TEST_F(PartTaskSchedulerTest, EmptyListAndABudgetBelowTheEstimate)
{
    {
        auto list = listOf({});
        PartTaskScheduler scheduler;
        initWith(scheduler, list.get(), 2);
        // With no groups the run has to end at once with S_OK instead of waiting for a job.
        EXPECT_EQ(S_OK, scheduler.runGroups(10));
        EXPECT_TRUE(log_.order.empty());
    }
    // Estimates 1000 and 2000 with a budget of 500: both still run.
    auto list = listOf({{0}, {1}});
    PartTaskScheduler scheduler;
    initWith(scheduler, list.get(), 2);
    ASSERT_EQ(S_OK, scheduler.runGroups(500));
    EXPECT_EQ(2u, log_.order.size());
}

} // namespace
} // namespace vm
