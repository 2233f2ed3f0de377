// The shell's small tasks over a context: the whole-store change and the
// service context record.
#include "applications/app/context/entity_kinds.h"
#include "applications/app/context/service_context.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/context/tests/context_fixture.h"

namespace vm {
namespace {

using namespace context_testing;

using StoreChangedTaskTest = ContextFixture;

// Everyone hears the store with no key; without a main frame that is the
// whole announcement and no failure.
TEST_F(StoreChangedTaskTest, WithoutAWindowEveryListenerHearsItAndItIsNoFailure)
{
    WindowedUi ui(&journal);
    ui.window = false;
    start(&ui);
    auto store = newStore();
    Holder<RecordingListener> listener(new RecordingListener(&journal, "l"));
    // The lists keep one entry per event, so the comparisons below check the number of
    // announcements as well as their content.
    std::vector<IPropertySet*> stores;
    std::vector<bool> keyless;
    listener->onEvent = [&](std::uint32_t code, void* data) {
        // The type behind data depends on the code, so the cast is made only after the code has
        // matched.
        if (code == kAppEventSettingChanged) {
            stores.push_back(static_cast<SettingChange*>(data)->store);
            keyless.push_back(static_cast<SettingChange*>(data)->key == nullptr);
        }
    };
    ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);
    Holder<ITask> task;
    ASSERT_EQ(createStoreChangedTask(task.put(), context, store.get()), S_OK);
    // S_FALSE still counts as success; it only tells that no window was reached.
    EXPECT_EQ(task->Invoke(0, nullptr), S_FALSE);
    EXPECT_EQ(stores, std::vector<IPropertySet*>{store.get()});
    EXPECT_EQ(keyless, std::vector<bool>{true});
    // The context's services are told too, exactly once, besides the listeners.
    EXPECT_EQ(services.reactions, std::vector<std::u16string>{u"(store)"});
    EXPECT_EQ(journal, std::vector<std::string>{"l:" + std::to_string(kAppEventSettingChanged)});

    // With a window it reaches the window too.
    journal.clear();
    // The same task is run again. It looks for the window on each run, so the change takes effect
    // without a new task, and the listener hears the event before the window does.
    ui.window = true;
    EXPECT_EQ(task->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(journal, (std::vector<std::string>{"l:" + std::to_string(kAppEventSettingChanged),
                                                 "window:" + std::to_string(kAppEventSettingChanged)}));
    // The window and what the listener writes to end with this test.
    EXPECT_EQ(context->removeAppEventListener(listener.get()), S_OK);
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
}

TEST_F(StoreChangedTaskTest, WithoutAStoreNobodyHearsAnything)
{
    start();
    Holder<RecordingListener> listener(new RecordingListener(&journal, "l"));
    ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);
    Holder<ITask> task;
    // A null store is accepted when the task is made and refused only when it runs, before any
    // listener or service is told.
    ASSERT_EQ(createStoreChangedTask(task.put(), context, nullptr), S_OK);
    EXPECT_EQ(task->Invoke(0, nullptr), E_FAIL);
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(services.reactions.empty());
    // A missing output pointer gives E_POINTER, while posting without a context gives
    // E_INVALIDARG.
    EXPECT_EQ(createStoreChangedTask(nullptr, context, nullptr), E_POINTER);
    EXPECT_EQ(postSettingsStoreChanged(nullptr, nullptr), E_INVALIDARG);
}

// Posted from any thread, it runs when the main queue is pumped.
TEST_F(StoreChangedTaskTest, PostedItRunsOnTheMainQueue)
{
    start();
    auto store = newStore();
    Holder<RecordingListener> listener(new RecordingListener(&journal, "l"));
    ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);
    // Joining first means the post is complete when the journal is read, so the empty journal
    // proves that posting only queues the task. It also keeps the two threads from using the
    // journal at once.
    std::thread poster([&] { EXPECT_EQ(postSettingsStoreChanged(context, store.get()), S_OK); });
    poster.join();
    EXPECT_TRUE(journal.empty());
    // Pumping more than once allows for other queued work, and the single journal entry shows that
    // further pumps do not repeat the announcement.
    for (int i = 0; i < 3; ++i)
        (void)context->pumpApplication();
    EXPECT_EQ(journal, std::vector<std::string>{"l:" + std::to_string(kAppEventSettingChanged)});
}

using ServiceContextTest = ContextFixture;

// Only the identity of this object matters, so it offers nothing beyond IUnknown.
class Blob final : public ComObject<Blob, IUnknown> {};

// A sink that accepts every report and is not cancelled. It offers no child sinks, and clears the
// output before saying so.
class Sink final : public ComObject<Sink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
};

// What the caller gives is used as given: no current component is needed.
TEST_F(ServiceContextTest, GivenComponentDataAndSinkAreUsedAsGiven)
{
    start();
    Holder<Blob> data(new Blob);
    Holder<Sink> sink(new Sink);
    // Just the address is used, as an opaque owner that must come back unchanged.
    int owner = 0;
    ServiceContext record;
    // Set beforehand so that the clearing can be seen; a fresh null would prove nothing.
    record.activeItemData = data.get();
    ASSERT_EQ(fillServiceContext(&record, context, &owner, data.get(), sink.get()), S_OK);
    EXPECT_EQ(record.owner, &owner);
    EXPECT_EQ(record.frontEnd, context->sfmPipeline());
    EXPECT_EQ(record.controlPoints, context->controlPointStore());
    EXPECT_EQ(record.componentData, data.get());
    EXPECT_EQ(record.activeItemData, nullptr) << "cleared first; no active item";
    EXPECT_EQ(record.progress, sink.get());
}

TEST_F(ServiceContextTest, WithoutACurrentComponentItFailsKeepingWhatWasFilled)
{
    start();
    int owner = 0;
    ServiceContext record;
    // With no component data given, the current component is needed, and this context has none.
    // The owner and the control points are filled before that is found out, so after E_FAIL the
    // record is partly filled and not restored.
    EXPECT_EQ(fillServiceContext(&record, context, &owner, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(record.owner, &owner);
    EXPECT_EQ(record.controlPoints, context->controlPointStore());
    EXPECT_EQ(record.componentData, nullptr);
    EXPECT_EQ(record.progress, nullptr);
    EXPECT_EQ(fillServiceContext(nullptr, context, &owner, nullptr, nullptr), E_POINTER);
}

} // namespace
} // namespace vm
