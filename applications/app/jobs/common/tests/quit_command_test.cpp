// The quit with a main window: the question about running work shows the
// processing window before waiting behind the cancelled job, and the save
// question lets the quit go on only once the project may go.
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/jobs/testing/jobs_test_fixture.h"

namespace vm {
namespace jobs_testing {
namespace {

constexpr std::uint32_t kShowProcessing = 32981;

// Queues that keep what is posted for the test to run, with a scripted
// busy processing queue.
class RecordingQueues final : public testing::AppQueuesStub<RecordingQueues> {
public:
    struct Post {
        bool processing = false;
        Holder<ITask> task;
        std::size_t commandsBefore = 0;
    };
    explicit RecordingQueues(ClosingUi& ui) : ui_(ui) {}
    HRESULT postMainTask(ITask* task) override { return record(false, task); }
    HRESULT postProcessingTask(ITask* task) override { return record(true, task); }
    bool isProcessingQueueBusy(bool) override { return busy; }
    bool requestProcessingCancel() override
    {
        ++cancels;
        return true;
    }
    // Runs the oldest post; false when there is none.
    bool runNext()
    {
        if (posts.empty())
            return false;
        Holder<ITask> task = posts.front().task;
        posts.erase(posts.begin());
        (void)task->Invoke(0, nullptr);
        return true;
    }

    bool busy = false;
    int cancels = 0;
    std::vector<Post> posts;

private:
    HRESULT record(bool processing, ITask* task)
    {
        posts.push_back({processing, Holder<ITask>(task), ui_.commands.size()});
        return S_OK;
    }
    ClosingUi& ui_;
};

class QuitWithWindowTest : public JobsTest {
protected:
    void SetUp() override
    {
        JobsTest::SetUp();
        ui_.mainWindow = true;
        queues_ = Holder<RecordingQueues>(new RecordingQueues(ui_));
        services = AppServices(context_);
        services.queues = Holder<IAppQueues>(queues_.get());
    }
    void TearDown() override
    {
        // A question never answered holds the quit and its services.
        ui_.saveQuestions.clear();
        queues_->posts.clear();
        services = AppServices();
        resetQuit(context_);
        JobsTest::TearDown();
    }

    Holder<RecordingQueues> queues_;
    AppServices services;
};

TEST_F(QuitWithWindowTest, YesToAbortingShowsTheProcessingWindowThenWaitsBehindTheJob)
{
    queues_->busy = true;
    ui_.answer = 6;
    ASSERT_EQ(S_OK, requestQuit(services, 1));
    ASSERT_TRUE(queues_->runNext());
    EXPECT_EQ(1, ui_.questions);
    EXPECT_EQ((std::vector<std::uint32_t>{kShowProcessing}), ui_.commands);
    EXPECT_GE(queues_->cancels, 1);
    EXPECT_EQ(3, quitState(context_));
    // The command went to the frame before the wait was queued.
    ASSERT_EQ(1u, queues_->posts.size());
    EXPECT_TRUE(queues_->posts[0].processing);
    EXPECT_EQ(1u, queues_->posts[0].commandsBefore);

    // Once the job has returned the quit comes back to ask about saving.
    queues_->busy = false;
    ASSERT_TRUE(queues_->runNext());
    EXPECT_EQ(2, quitState(context_));
    ASSERT_TRUE(queues_->runNext());
    EXPECT_EQ(1u, ui_.saveQuestions.size());
    EXPECT_EQ(0, ui_.closes);
}

TEST_F(QuitWithWindowTest, NoToAbortingLeavesTheWindowWithoutShowingAnything)
{
    queues_->busy = true;
    ui_.answer = 7;
    ASSERT_EQ(S_OK, requestQuit(services, 1));
    ASSERT_TRUE(queues_->runNext());
    EXPECT_TRUE(ui_.commands.empty());
    EXPECT_TRUE(queues_->posts.empty());
    EXPECT_EQ(0, quitState(context_));
    EXPECT_TRUE(ui_.saveQuestions.empty());
}

// The save question's outcome decides: a quit goes on only once the project
// may go; a cancelled question, a cancelled Save dialog or a failed save
// end the quit, the window stays and a later quit may start.
TEST_F(QuitWithWindowTest, OnlyAnAnswerThatLetsTheProjectGoCloses)
{
    struct Case {
        const char* name;
        bool goOn;
        std::int32_t stateAfter;
        int closes;
    };
    const Case cases[] = {
        {"saved or discarded", true, 1, 1},
        {"cancelled or failed", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetQuit(context_);
        ui_.closes = 0;
        ui_.saveQuestions.clear();
        ASSERT_EQ(S_OK, requestQuit(services, 1));
        ASSERT_TRUE(queues_->runNext());
        ASSERT_EQ(1u, ui_.saveQuestions.size());
        // While the question (or its save) is pending the quit is under way.
        EXPECT_EQ(4, quitState(context_));
        EXPECT_EQ(S_FALSE, requestQuit(services, 1));
        EXPECT_TRUE(queues_->posts.empty());

        ui_.saveQuestions.front()(c.goOn);
        EXPECT_EQ(c.stateAfter, quitState(context_));
        while (queues_->runNext()) {
        }
        EXPECT_EQ(c.closes, ui_.closes);
        EXPECT_EQ(c.closes == 1, quitClosing(context_));
        EXPECT_EQ(0, quitState(context_));
    }
    // After the failed save the next quit asks again.
    ASSERT_EQ(S_OK, requestQuit(services, 1));
    ASSERT_TRUE(queues_->runNext());
    EXPECT_EQ(2u, ui_.saveQuestions.size());
}

} // namespace
} // namespace jobs_testing
} // namespace vm
