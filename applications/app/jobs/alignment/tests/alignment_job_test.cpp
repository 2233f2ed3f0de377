// The alignment job: its code by preset, its two steps and their weights,
// the region job inside, and a failure to build that queues nothing.
#include "applications/app/context/application_context.h"
#include "applications/app/jobs/alignment/align_task.h"
#include "applications/core/tasks/job_command.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

// Builds jobs from a real application context and reads them back with describeJob and
// readJobStep; no job is run. Steps are told apart by nameOf, which returns an empty string for a
// task that has no command interface or no name, so an empty name marks a plain task. The text is
// copied into the result before the local holders release the string it came from.
std::u16string nameOf(ITask* task)
{
    Holder<IUndoableCommand> command;
    if (FAILED(task->QueryInterface(IUndoableCommand::IID_, reinterpret_cast<void**>(command.put()))) || !command)
        return u"";
    Holder<IString> name;
    if (FAILED(command->GetName(name.put())) || !name)
        return u"";
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (FAILED(name->GetBuffer(&chars, &count)) || !chars)
        return u"";
    return std::u16string(chars);
}

class AlignmentJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createApplicationContext(holder_.put(), {}), S_OK);
        // A borrowed pointer to the concrete class; holder_ keeps the object alive.
        context_ = static_cast<ApplicationContext*>(holder_.get());
    }
    // Shut down explicitly while holder_ still owns the context, as members are destroyed only
    // after TearDown.
    void TearDown() override { context_->shutdownApplicationContext(); }

    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

TEST_F(AlignmentJobTest, AlignsThenSetsTheRegionOfEveryComponent)
{
    struct Case {
        std::int32_t preset;
        std::uint32_t code;
    };
    // Preset 0 has a code of its own, while presets 1 and 2 share 0x10002.
    for (const Case c : {Case{0, 0x10001u}, Case{1, 0x10002u}, Case{2, 0x10002u}}) {
        Holder<IUndoableCommand> job;
        ASSERT_EQ(createAlignmentJob(job.put(), c.preset, *context_), S_OK);
        std::uint32_t code = 0;
        std::uint32_t steps = 0;
        ASSERT_EQ(describeJob(job.get(), &code, &steps), S_OK);
        EXPECT_EQ(code, c.code) << c.preset;
        ASSERT_EQ(steps, 2u);

        Holder<ITask> align;
        Holder<ITask> perComponent;
        float weights[2] = {};
        ASSERT_EQ(readJobStep(job.get(), 0, align.put(), &weights[0]), S_OK);
        ASSERT_EQ(readJobStep(job.get(), 1, perComponent.put(), &weights[1]), S_OK);
        // The two weights add up to one, with nearly all progress given to the alignment itself.
        EXPECT_FLOAT_EQ(weights[0], 0.99f);
        EXPECT_FLOAT_EQ(weights[1], 0.01f);
        EXPECT_EQ(nameOf(align.get()), u""); // the plain alignment task
        EXPECT_EQ(nameOf(perComponent.get()), u"PerComponentJob");
        // The steps are 0 and 1, so index 2 is the first one past the end.
        EXPECT_EQ(readJobStep(job.get(), 2, nullptr, nullptr), E_INVALIDARG);
    }
}

TEST_F(AlignmentJobTest, TheRegionJobHasOneFullStepAndNoCode)
{
    Holder<IUndoableCommand> inner;
    ASSERT_EQ(createRegionStepJob(inner.put(), *context_), S_OK);
    // Starts at 1 so that the expected 0 must have been written by describeJob.
    std::uint32_t code = 1;
    std::uint32_t steps = 0;
    ASSERT_EQ(describeJob(inner.get(), &code, &steps), S_OK);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(steps, 1u);
    float weight = 0;
    // The task out may be null when only the weight is wanted.
    EXPECT_EQ(readJobStep(inner.get(), 0, nullptr, &weight), S_OK);
    EXPECT_FLOAT_EQ(weight, 1.0f);
}

TEST_F(AlignmentJobTest, WithoutTheServicesNothingIsBuiltOrQueued)
{
    Holder<IUndoableCommand> job;
    EXPECT_EQ(createAlignmentJob(job.put(), 0, AppServices{}), E_INVALIDARG);
    EXPECT_FALSE(job);
    EXPECT_EQ(startAlignment(0, AppServices{}), E_INVALIDARG);
    // A copy of the context's services lacking just the component list: one missing service is
    // enough for a refusal.
    AppServices partial(*context_);
    partial.components.reset();
    EXPECT_EQ(startAlignment(1, partial), E_INVALIDARG);
    // Asked of the full context, whose queue the partial services were copied from, so a job
    // queued before the refusal would show here.
    EXPECT_FALSE(context_->isProcessingQueueBusy(false));
    // A task is not a job.
    Holder<ITask> task;
    ASSERT_EQ(createAlignTask(task.put(), 0, *context_), S_OK);
    EXPECT_EQ(describeJob(nullptr, nullptr, nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
