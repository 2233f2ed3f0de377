// The small tasks of the model tools and the statistics: display options
// kept by the context, the main frame's mode, the overlay message item and
// the reprojection statistics whose newest request wins.
#include "applications/app/jobs/model/model_display_tasks.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/app_event_listener.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

// A user interface that claims a main window and records the modes sent to its frame, so a test
// can check both the value and the number of calls.
class FramedUi final : public UiServices {
public:
    bool hasMainWindow() override { return true; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t*, const char16_t*, std::uint32_t) override { return 1; }
    void setWaitCursor(bool) override {}
    HRESULT setMainFrameMode(std::int32_t mode) override
    {
        modes.push_back(mode);
        return S_OK;
    }
    std::vector<std::int32_t> modes;
};

class ModelDisplayTasksTest : public ::testing::Test {
protected:
    // Called by the tests instead of a SetUp, because they need different interfaces: a null one
    // gives a headless context, the framed one a main frame.
    void start(UiServices* ui)
    {
        ApplicationContext::Options options;
        options.ui = ui;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
    }
    void TearDown() override
    {
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }
    // Outlives the context, which uses it until its shutdown.
    FramedUi framedUi_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

// Counts the announcements of one whole store (no key).
class StoreListener final : public ComObject<StoreListener, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        const auto* change = static_cast<const SettingChange*>(data);
        // The code is tested before the data is read, since the data is a SettingChange just for
        // this event. A change that names a key is left out, so single text writes do not add to
        // the count.
        if (code == kAppEventSettingChanged && change && change->store == store && !change->key)
            ++heard;
        return S_OK;
    }
    // Compared by address and never dereferenced, so no reference is held.
    IPropertySet* store = nullptr;
    int heard = 0;
};

// Stops every request but the newest, as the reports' computation does.
HRESULT newestOnly(IComponent*, std::uint32_t request, ReprojectionErrorStats* out)
{
    // A request is current as long as its number equals the process-wide latest one. The abort
    // returned here is what the task has to turn into a quiet end.
    if (request != latestReprojectionStatsRequest())
        return E_ABORT;
    *out = ReprojectionErrorStats{0.5, 2.25, 0.75, 1.0, 1234};
    return S_OK;
}

TEST_F(ModelDisplayTasksTest, OnlyTheNewestStatisticsRequestWritesItsTexts)
{
    start(nullptr);
    ReprojectionStatsOwner owner;
    // The entry made here is a temporary that ends with the statement, so the owner has to keep a
    // reference of its own.
    owner.entry.retain(testing_support::makeEntry(u"stats", 3).get());
    ASSERT_EQ(S_OK, createPropertySet(owner.texts.put()));

    Holder<ITask> alone;
    // The missing computation is refused at creation, which leaves the holder empty and the owner
    // untouched.
    EXPECT_EQ(E_INVALIDARG, createReprojectionStatsTask(alone.put(), context_, &owner, nullptr))
        << "nothing computes the statistics";
    EXPECT_FALSE(alone);
    EXPECT_FALSE(owner.computed);

    Holder<StoreListener> listener(new StoreListener);
    listener->store = owner.texts.get();
    ASSERT_EQ(S_OK, context_->addAppEventListener(listener.get()));
    Holder<ITask> first, second;
    // Making a task already takes its request number. Once the second exists the first is stale,
    // although neither has run.
    ASSERT_EQ(S_OK, createReprojectionStatsTask(first.put(), context_, &owner, &newestOnly));
    ASSERT_EQ(S_OK, createReprojectionStatsTask(second.put(), context_, &owner, &newestOnly));
    EXPECT_EQ(S_OK, first->Invoke(0, nullptr)) << "a stale request ends quietly";
    EXPECT_FALSE(owner.computed);
    // Getting the fallback back shows that the key was never written, not that it was written
    // empty.
    EXPECT_EQ(std::u16string(u"none"), owner.texts->GetString(u"inpMaxErr", u"none"));
    EXPECT_EQ(S_OK, second->Invoke(0, nullptr));
    EXPECT_TRUE(owner.computed);
    // The maximum 2.25 is written with three decimals, while the count below stays a plain integer
    // without grouping.
    EXPECT_EQ(std::u16string(u"2.250"), owner.texts->GetString(u"inpMaxErr", u""));
    EXPECT_EQ(std::u16string(u"1234"), owner.texts->GetString(u"inpMeasCnt", u""));
    (void)context_->pumpApplication();
    // Read after the pump, so that an announcement still waiting in the queue would be counted
    // too.
    EXPECT_EQ(1, listener->heard) << "only the newest request announces its texts";

    // The counter is the process's: a task made elsewhere makes these stale.
    Holder<ITask> third;
    ReprojectionStatsOwner other;
    other.entry.retain(testing_support::makeEntry(u"other", 2).get());
    ASSERT_EQ(S_OK, createPropertySet(other.texts.put()));
    // The third task is never run; its creation alone outdates the second, even though it belongs
    // to another owner.
    ASSERT_EQ(S_OK, createReprojectionStatsTask(third.put(), context_, &other, &newestOnly));
    // Cleared by hand so that a second write by the stale task would show.
    owner.computed = false;
    EXPECT_EQ(S_OK, second->Invoke(0, nullptr));
    EXPECT_FALSE(owner.computed);
    EXPECT_EQ(S_OK, context_->removeAppEventListener(listener.get()));
}

TEST_F(ModelDisplayTasksTest, TheModeGoesToTheMainFrameAndFailsWithoutOne)
{
    start(&framedUi_);
    Holder<ITask> mode;
    ASSERT_EQ(S_OK, createMainFrameModeTask(mode.put(), context_));
    EXPECT_EQ(S_OK, mode->Invoke(0, nullptr));
    EXPECT_EQ(std::vector<std::int32_t>{kMainFrameModelToolMode}, framedUi_.modes);
}

TEST_F(ModelDisplayTasksTest, HeadlessTheModeFailsAndDisplayOptionsAreKept)
{
    start(nullptr);
    Holder<ITask> mode;
    ASSERT_EQ(S_OK, createMainFrameModeTask(mode.put(), context_));
    // The task can be made without a main frame; the lack of one appears when it runs.
    EXPECT_EQ(E_FAIL, mode->Invoke(0, nullptr));

    Holder<ITask> option;
    ASSERT_EQ(S_OK, createDisplayOptionTask(option.put(), context_, 2, 7));
    EXPECT_EQ(S_OK, option->Invoke(0, nullptr));
    EXPECT_EQ(7, context_->getModelDisplayOption(2));
    // The neighbouring option keeps its zero, so the value went to slot 2 alone.
    EXPECT_EQ(0, context_->getModelDisplayOption(1));
    // Index 4 is out of range and is refused when the task is made, not when it runs.
    EXPECT_EQ(E_INVALIDARG, createDisplayOptionTask(option.put(), context_, 4, 1));
}

class OwnerListener final : public ComObject<OwnerListener, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void*) override
    {
        heard = code;
        return S_OK;
    }
    std::uint32_t heard = 0;
};

TEST(OverlayMessageItem, ItKeepsItsTextsAndBoxAndForwardsToItsOwner)
{
    Holder<OwnerListener> owner(new OwnerListener);
    Holder<IOverlayMessageItem> item;
    ASSERT_EQ(S_OK, createOverlayMessageItem(item.put(), u"Title", u"Message", owner.get()));
    // The record belongs to the item, so it is read while the item is held.
    const OverlayMessageRecord* record = item->getRecord();
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(std::u16string(u"Title"), record->title);
    EXPECT_EQ(std::u16string(u"Message"), record->text);
    EXPECT_EQ(220, record->width);
    EXPECT_EQ(50, record->height);
    EXPECT_EQ(-1, record->x);
    EXPECT_EQ(0x55A1FFu, record->colour);
    EXPECT_EQ(404u, record->code);
    EXPECT_EQ(1u, item->isShown());
    EXPECT_EQ(0u, item->takesInput());
    // The owner is reached through its event listener interface, and the code arrives unchanged.
    EXPECT_EQ(S_OK, item->forwardToOwner(0x6101, nullptr));
    EXPECT_EQ(0x6101u, owner->heard);

    Holder<IOverlayMessageItem> orphan;
    ASSERT_EQ(S_OK, createOverlayMessageItem(orphan.put(), u"T", u"M", nullptr));
    // An item without an owner is valid and fails just when it has to forward, whereas a null
    // title is refused at creation.
    EXPECT_EQ(E_NOINTERFACE, orphan->forwardToOwner(1, nullptr));
    EXPECT_EQ(E_INVALIDARG, createOverlayMessageItem(orphan.put(), nullptr, u"M", nullptr));
}

} // namespace
} // namespace vm
