// Sounds played through the context's main queue.
#include "applications/app/context/application_context.h"
#include "applications/app/context/sound_task.h"
#include "platform/ui/testing/fake_ui_seams.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vm {
namespace {

class SoundTaskTest : public ::testing::Test {
protected:
    // The context is built around the recording player, so whatever a sound task plays ends up in
    // a list the test can read.
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.sound = &player;
        ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
        context = static_cast<ApplicationContext*>(holder.get());
    }
    void TearDown() override
    {
        // A test that shuts the context down itself sets the pointer to null, which skips a second
        // shutdown here.
        if (context)
            context->shutdownApplicationContext();
    }
    // Declared before holder, so it is destroyed after the context that was given its address. The
    // raw context pointer below is borrowed from holder.
    testing::RecordingSoundPlayer player;
    Holder<IApplicationContext> holder;
    ApplicationContext* context = nullptr;
};

TEST_F(SoundTaskTest, SoundsStartWhenTheMainQueueRunsAndANewOneReplacesTheLast)
{
    EXPECT_EQ(context->soundPlayer(), &player);
    ASSERT_EQ(playSoundTask(*context, context->soundPlayer(), kSoundJobSucceeded), S_OK);
    // Asked from a worker thread, it still plays on the main one.
    std::thread worker([&] { EXPECT_EQ(playSoundTask(*context, &player, kSoundJobFailed), S_OK); });
    // Joining before the pump fixes the order of the two submissions. The empty list checked next
    // shows that submitting alone plays nothing.
    worker.join();
    EXPECT_TRUE(player.played().empty());
    context->pumpApplication();
    EXPECT_EQ(player.played(), (std::vector<std::uint32_t>{kSoundJobSucceeded, kSoundJobFailed}));
    EXPECT_EQ(player.current(), kSoundJobFailed);
}

TEST_F(SoundTaskTest, RefusesWithoutAPlayerOrAQueue)
{
    EXPECT_EQ(playSoundTask(*context, nullptr, 1), E_INVALIDARG);
    // Starts as a non-null value, so the null check below passes only if createSoundTask clears
    // the output on refusal.
    ITask* task = reinterpret_cast<ITask*>(1);
    EXPECT_EQ(createSoundTask(&task, nullptr, 1), E_INVALIDARG);
    EXPECT_EQ(task, nullptr);
    EXPECT_EQ(createSoundTask(nullptr, &player, 1), E_POINTER);
    // After shutdown the queue is gone and says so.
    context->shutdownApplicationContext();
    EXPECT_EQ(playSoundTask(*context, &player, 1), E_UNEXPECTED);
    context = nullptr;
    EXPECT_TRUE(player.played().empty());
}

TEST(SoundTask, AContextWithoutAPlayerPlaysSilently)
{
    Holder<IApplicationContext> holder;
    ASSERT_EQ(createApplicationContext(holder.put(), {}), S_OK);
    auto* context = static_cast<ApplicationContext*>(holder.get());
    // Empty options still yield a player object, so its result can be handed straight to
    // playSoundTask, which refuses null with E_INVALIDARG.
    ASSERT_NE(context->soundPlayer(), nullptr);
    EXPECT_EQ(playSoundTask(*context, context->soundPlayer(), kSoundJobSucceeded), S_OK);
    EXPECT_EQ(context->pumpApplication(), S_OK);
    context->shutdownApplicationContext();
}

} // namespace
} // namespace vm
