// The one-click reconstruction run end to end on the processing thread:
// the entries' own messages (here the graphics-processor requirement of
// the model calculation and of the colouring) are asked from the
// processing thread, answered on the user-interface thread while the step
// waits, and the job goes on with the next step.
#include "applications/app/jobs/start_job.h"

#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/jobs/testing/jobs_test_fixture.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vm {
namespace {

// A window shell whose boxes, asked from another thread, wait in a queue
// until the user-interface thread (the test's) answers them, as the
// window's own services hand them over.
class QueuedUi final : public UiServices {
public:
    struct Box {
        std::u16string text;
        std::uint64_t askedOn = 0;
        std::uint64_t answeredOn = 0;
    };

    explicit QueuedUi(std::uint64_t uiThread) : uiThread_(uiThread) {}

    bool hasMainWindow() override { return true; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    void setWaitCursor(bool) override {}
    std::int32_t showMessage(const char16_t*, const char16_t* text, std::uint32_t) override
    {
        return ask(text ? text : u"");
    }
    std::int32_t showChoiceBox(const ChoiceBox& box) override { return ask(box.text ? box.text : u""); }

    // Answers every box that waits; on the user-interface thread.
    void answerWaiting()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!waiting_.empty()) {
            boxes_[waiting_.front()].answeredOn = currentThreadId();
            waiting_.pop_front();
        }
        answered_.notify_all();
    }
    std::vector<Box> boxes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes_;
    }

private:
    std::int32_t ask(const char16_t* text)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::size_t index = boxes_.size();
        boxes_.push_back(Box{text, currentThreadId(), 0});
        if (currentThreadId() == uiThread_) {
            boxes_[index].answeredOn = uiThread_;
            return 1;
        }
        waiting_.push_back(index);
        answered_.wait(lock, [&] { return boxes_[index].answeredOn != 0; });
        return 1;
    }

    const std::uint64_t uiThread_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::vector<Box> boxes_;
    std::deque<std::size_t> waiting_;
};

class StartMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(testing_support::startProjectContext(&ui_, &log_, services_, holder_, context_));
        // No graphics processor: the model and colouring entries refuse.
        cuda::setDeviceTable({});
    }
    void TearDown() override
    {
        cuda::restoreDefaultDeviceTable();
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }

    QueuedUi ui_{currentThreadId()};
    MemoryContextLog log_;
    jobs_testing::JobServices services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

TEST_F(StartMessagesTest, ARefusedEntryAsksOnTheUiThreadAndTheJobGoesOn)
{
    GUID run{};
    run.Data1 = 11;
    Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(testing_support::idOf(1), 3));
    component->runId = run;
    services_.frontEnd->results = {Holder<IComponent>(component.get())};
    IPropertySet* settings = context_->userSettings();
    ASSERT_NE(nullptr, settings);
    // No region step; the normal model, then the vertex colouring.
    ASSERT_EQ(S_OK, settings->SetUInt32(u"StartRecBoxStyle", 1));
    ASSERT_EQ(S_OK, settings->SetUInt32(u"StartColoringMode", 1));

    ASSERT_EQ(S_OK, startReconstruction(AppServices(context_)));
    // Queued behind the job on the processing queue: runs once it is over.
    std::atomic<bool> over{false};
    Holder<context_testing::LambdaTask> marker = context_testing::makeTask([&] { over.store(true); });
    ASSERT_EQ(S_OK, context_->postProcessingTask(marker.get()));
    const bool finished = testing_support::waitUntil([&] {
        (void)context_->pumpApplication();
        ui_.answerWaiting();
        return over.load();
    });
    ASSERT_TRUE(finished);

    // The model's message, then (the job went on) the colouring's; each
    // asked on the processing thread and answered on this one.
    const std::vector<QueuedUi::Box> boxes = ui_.boxes();
    ASSERT_EQ(2u, boxes.size());
    for (const QueuedUi::Box& box : boxes) {
        EXPECT_NE(std::u16string::npos, box.text.find(u"1000 MB"));
        EXPECT_NE(currentThreadId(), box.askedOn);
        EXPECT_EQ(currentThreadId(), box.answeredOn);
    }
    // The run made the alignment's component the application's current
    // one.
    EXPECT_EQ(1, context_->getComponentCount());
    EXPECT_EQ(0, context_->currentComponentIndex());
}

} // namespace
} // namespace vm
