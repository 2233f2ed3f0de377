// Settings saves asked for in bursts: the last request served writes the
// per-user store.
#include "applications/app/settings/settings_save_task.h"

#include "applications/app/settings/settings_context_services.h"
#include "applications/app/settings/tests/temporary_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vm {
namespace {

class SettingsSaveTaskTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        testing::TemporaryRegistryContext::SetUp();
        context_ = startContext(ContextServices::of(services_));
        ASSERT_NE(nullptr, context_);
        services = AppServices(context_);
        ASSERT_EQ(S_OK, context_->userSettings()->SetInt32(u"SaveTaskProbe", 41));
    }

    std::int32_t pending() { return context_->runState().pendingSettingsSaves.load(); }

    // The probe as the registry holds it; 0 when the store was never written.
    std::int32_t storedProbe()
    {
        Holder<IPropertySet> stored;
        if (FAILED(loadUserSettingsStore(stored.put())))
            return 0;
        return stored->GetInt32(u"SaveTaskProbe", 0);
    }

    Holder<ITask> saveTask()
    {
        Holder<ITask> task;
        EXPECT_EQ(S_OK, createSettingsSaveTask(task.put(), services));
        return task;
    }

    SettingsContextServices services_;
    ApplicationContext* context_ = nullptr;
    AppServices services;
};

TEST_F(SettingsSaveTaskTest, OnlyTheLastPendingRequestWritesTheStore)
{
    Holder<ITask> first = saveTask();
    Holder<ITask> second = saveTask();
    Holder<ITask> dropped = saveTask();
    EXPECT_EQ(3, pending());

    EXPECT_EQ(S_FALSE, first->Invoke(0, nullptr));
    EXPECT_EQ(0, storedProbe()) << "two requests are still pending";
    EXPECT_EQ(S_FALSE, first->Invoke(0, nullptr)) << "a task serves its request once";
    EXPECT_EQ(2, pending());

    dropped.reset(); // never run: its request is taken back
    EXPECT_EQ(1, pending());
    ASSERT_EQ(S_OK, context_->userSettings()->SetInt32(u"SaveTaskProbe", 42));
    EXPECT_EQ(S_OK, second->Invoke(0, nullptr));
    EXPECT_EQ(42, storedProbe());
    EXPECT_EQ(0, pending());

    // A request served with nothing pending writes as well, and the count
    // stays at 0.
    ASSERT_EQ(S_OK, context_->userSettings()->SetInt32(u"SaveTaskProbe", 43));
    EXPECT_EQ(S_OK, saveUserSettingsWhenIdle(services.settings.get(), context_->runState()));
    EXPECT_EQ(43, storedProbe());
    EXPECT_EQ(0, pending());
}

TEST_F(SettingsSaveTaskTest, RefusedFactoriesCountNothing)
{
    Holder<ITask> task;
    EXPECT_EQ(E_POINTER, createSettingsSaveTask(nullptr, services));
    EXPECT_EQ(E_UNEXPECTED, createSettingsSaveTask(task.put(), AppServices{}));
    AppServices withoutProject = services;
    withoutProject.project.reset();
    EXPECT_EQ(E_UNEXPECTED, createSettingsSaveTask(task.put(), withoutProject));
    EXPECT_EQ(nullptr, task.get());
    EXPECT_EQ(0, pending());
}

// Requests are made on worker threads while the main thread serves them
// from its queue: every request is counted and served, and the store ends
// written.
TEST_F(SettingsSaveTaskTest, RequestsFromOtherThreadsAreServedOnTheMainQueue)
{
    constexpr int kThreads = 4;
    constexpr int kRequests = 100;
    std::atomic<int> posted{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRequests; ++i) {
                Holder<ITask> task;
                if (FAILED(createSettingsSaveTask(task.put(), services)) ||
                    FAILED(services.queues->postMainTask(task.get())))
                    ++failures;
                ++posted;
            }
        });
    }
    // Bounded only so that a broken build fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool served = false;
    while (!served && std::chrono::steady_clock::now() < deadline) {
        const bool allPosted = posted.load() == kThreads * kRequests;
        EXPECT_EQ(S_OK, context_->pumpApplication());
        served = allPosted && pending() == 0;
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(served);
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, pending());
    EXPECT_EQ(41, storedProbe());
}

// Announced changes of the two application stores reach the registry once
// the main queue has run; a change of another store posts nothing.
TEST_F(SettingsSaveTaskTest, ListenerSavesAnnouncedChangesOfTheApplicationStores)
{
    Holder<IAppEventListener> listener;
    EXPECT_EQ(E_POINTER, createSettingsSaveListener(nullptr, services));
    EXPECT_EQ(E_UNEXPECTED, createSettingsSaveListener(listener.put(), AppServices{}));
    ASSERT_EQ(S_OK, createSettingsSaveListener(listener.put(), services));

    Holder<IPropertySet> other;
    ASSERT_EQ(S_OK, createPropertySet(other.put()));
    SettingChange elsewhere{other.get(), u"SaveTaskProbe"};
    EXPECT_EQ(S_OK, listener->onAppEvent(kAppEventSettingChanged, &elsewhere));
    EXPECT_EQ(S_OK, listener->onAppEvent(kAppEventSettingChanged, nullptr));
    EXPECT_EQ(0, pending());

    SettingChange shared{context_->sharedSettings(), u"SharedProbe"};
    EXPECT_EQ(S_OK, listener->onAppEvent(kAppEventSettingChanged, &shared));
    SettingChange user{context_->userSettings(), u"SaveTaskProbe"};
    EXPECT_EQ(S_OK, listener->onAppEvent(kAppEventSettingChanged, &user));
    EXPECT_EQ(2, pending());
    EXPECT_EQ(0, storedProbe()) << "nothing is written before the queue runs";
    EXPECT_EQ(S_OK, context_->pumpApplication());
    EXPECT_EQ(0, pending());
    EXPECT_EQ(41, storedProbe());
}

} // namespace
} // namespace vm
