// The model tool jobs and checks without a model, and the texts of the
// model check reports.
#include "applications/app/jobs/testing/jobs_test_fixture.h"

namespace vm {
namespace jobs_testing {

TEST_F(JobsTest, CloseHolesWithoutAModelReportsItThroughTheSink)
{
    Holder<ITask> job;
    // An unknown tool number and a null context are refused at creation. A missing model is not:
    // the job is made and fails when it runs, with a line in the log.
    EXPECT_EQ(E_INVALIDARG, createModelToolJob(job.put(), 25, context_, nullptr, 12));
    EXPECT_EQ(E_INVALIDARG, createModelToolJob(job.put(), kModelToolCloseHoles, nullptr, nullptr, 12));
    ASSERT_EQ(S_OK, createModelToolJob(job.put(), kModelToolCloseHoles, context_, nullptr, 12));
    const HRESULT hr = runModelToolJob(job.get());
    EXPECT_TRUE(FAILED(hr));
    pump();
    EXPECT_TRUE(logHas(u"Model not selected.")) << "no report";
    EXPECT_EQ(E_INVALIDARG, runModelToolJob(nullptr));
}

TEST_F(JobsTest, ModelChecksWithoutAModelReportItThroughTheSink)
{
    Holder<ITask> task;
    EXPECT_EQ(E_INVALIDARG, createTopologyCheckTask(task.put(), nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, createIntegrityCheckTask(task.put(), nullptr, nullptr));
    for (int integrity = 0; integrity < 2; ++integrity) {
        // Both checks log the same text, so the search starts at the lines added in this round;
        // otherwise the first round's report would satisfy the second.
        const std::size_t before = log_.lines().size();
        ASSERT_EQ(S_OK, integrity ? createIntegrityCheckTask(task.put(), context_, nullptr)
                                  : createTopologyCheckTask(task.put(), context_, nullptr));
        EXPECT_TRUE(FAILED(task->Invoke(0, nullptr)));
        pump();
        bool reported = false;
        for (std::size_t k = before; k < log_.lines().size(); ++k)
            reported = reported || log_.lines()[k].find(u"Model not selected.") != std::u16string::npos;
        EXPECT_TRUE(reported) << "integrity " << integrity;
        // Nothing was handed on: a second run starts over and fails alike.
        EXPECT_TRUE(FAILED(task->Invoke(0, nullptr)));
    }
}

TEST(ModelCheckReports, TextsFollowTheFindings)
{
    struct Case {
        const char* name;
        TopologyCheckResult result;
        TopologyReportChoice choice;
    };
    // A single non-zero finding is enough to leave the all-clear text. The first and last rows
    // differ only in the fifth value: with 0 there, an otherwise empty result gets text 6244 and
    // not the all-clear 6242.
    const Case cases[] = {
        {"all clear", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {6242, 240, 0}},
        {"a hole", {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3}, {6243, 300, 10}},
        {"a joined defect only", {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0}, {6243, 300, 10}},
        {"a part count only", {0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0}, {6243, 300, 10}},
        {"too large to join", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {6244, 300, 6}},
    };
    for (const Case& c : cases) {
        const TopologyReportChoice got = chooseTopologyReport(c.result);
        EXPECT_EQ(c.choice.textId, got.textId) << c.name;
        EXPECT_EQ(c.choice.height, got.height) << c.name;
        EXPECT_EQ(c.choice.argumentCount, got.argumentCount) << c.name;
    }
    struct Items {
        std::uint32_t geometry, colouring, texturing;
        IntegrityReportItems items;
    };
    // The three findings choose their items independently, and a finding of 0 gives item 0. Within
    // one finding the value picks the text: geometry 1 gives 6235 and geometry 2 gives 6236.
    const Items items[] = {
        {2, 0, 8, {6236, 0, 6234}},
        {0, 1, 0, {0, 6237, 0}},
        {1, 3, 0, {6235, 6238, 0}},
    };
    for (const Items& i : items) {
        const IntegrityReportItems got = chooseIntegrityItems(i.geometry, i.colouring, i.texturing);
        EXPECT_EQ(i.items.geometry, got.geometry);
        EXPECT_EQ(i.items.colouring, got.colouring);
        EXPECT_EQ(i.items.texturing, got.texturing);
    }
}

TEST_F(JobsTest, UndercutAndSimplifyWithoutAModelReportItThroughTheSink)
{
    const ModelSimplifyParams params{0.0, 3000, 0.0, 1};
    Holder<ITask> job;
    EXPECT_EQ(E_INVALIDARG, createModelToolJob(job.put(), kModelToolUndercut, nullptr, nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, createSimplifyJob(job.put(), nullptr, nullptr, params));
    // Each job adds its own report.
    auto reports = [this] {
        int n = 0;
        for (const auto& line : log_.lines())
            n += line.find(u"Model not selected.") != std::u16string::npos;
        return n;
    };
    for (int simplify = 0; simplify < 2; ++simplify) {
        const int before = reports();
        ASSERT_EQ(S_OK, simplify ? createSimplifyJob(job.put(), context_, nullptr, params)
                                 : createModelToolJob(job.put(), kModelToolUndercut, context_, nullptr, 0));
        EXPECT_TRUE(FAILED(runModelToolJob(job.get())));
        pump();
        // The log keeps growing and both jobs write the same text, so the count is compared with
        // the one taken before the run. Exactly one more is wanted, which also catches a report
        // written twice.
        EXPECT_EQ(reports(), before + 1) << "no report, simplify " << simplify;
    }
}

TEST_F(JobsTest, SimplifyTargetsOutsideTheirRangesAreRefusedWhenTheJobIsMade)
{
    Holder<ITask> job;
    // Each row breaks one limit: the first value must lie between 0 and 1, the third must not be
    // negative, and the fourth may be 0 or 1. A refusal also leaves the holder empty, so there is
    // no job to run by mistake.
    const ModelSimplifyParams bad[] = {
        {1.5, 0, 0.0, 1},
        {-0.1, 3000, 0.0, 1},
        {0.0, 3000, -1.0, 1},
        {0.0, 3000, 0.0, 2},
    };
    for (const ModelSimplifyParams& params : bad) {
        EXPECT_EQ(E_INVALIDARG, createSimplifyJob(job.put(), context_, nullptr, params));
        EXPECT_FALSE(job);
    }
    // The limits themselves are allowed: 1.0 is accepted as the first value and 0 as the fourth.
    EXPECT_EQ(S_OK, createSimplifyJob(job.put(), context_, nullptr, {1.0, 0, 0.5, 0}));
}

TEST_F(JobsTest, TheCleanJobTakesItsTwoModesAndReportsAMissingModel)
{
    Holder<ITask> job;
    EXPECT_EQ(S_OK, createModelToolJob(job.put(), kModelToolClean, context_, nullptr, 0));
    // The accepted modes are 0 and 1, and these are their nearest neighbours on both sides. The
    // mode is checked when the job is made, before any model is looked for.
    for (std::int32_t mode : {-1, 2})
        EXPECT_EQ(E_INVALIDARG, createModelToolJob(job.put(), kModelToolClean, context_, nullptr, mode)) << mode;
    EXPECT_EQ(E_INVALIDARG, createModelToolJob(job.put(), kModelToolClean, nullptr, nullptr, 1));
    EXPECT_EQ(E_INVALIDARG, createModelToolJob(job.put(), 24, context_, nullptr, 1));
    // The job is made anew, because the holder has since been passed to creations that were
    // refused.
    ASSERT_EQ(S_OK, createModelToolJob(job.put(), kModelToolClean, context_, nullptr, 1));
    EXPECT_TRUE(FAILED(runModelToolJob(job.get())));
    pump();
    EXPECT_TRUE(logHas(u"Model not selected."));
}

} // namespace jobs_testing
} // namespace vm
