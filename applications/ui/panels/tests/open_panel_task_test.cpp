// The open-panel task: what its factories refuse and hold, what it hands
// the main window in each mode, and tasks made on other threads served on
// the main queue.
#include "applications/ui/panels/open_panel_task.h"

#include "applications/app/settings/tests/panel_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Three factories make open-panel tasks, and Invoke passes what a task holds to the registered
// PanelHost, here a recorder whose calls the tests compare. The fixture and its TestSource share
// one store and one sink, so each has two references at rest; a higher count means that a task or
// a failed factory still holds one. The host has to be registered before a task runs, and is taken
// away again before the fixture goes. The last test makes its tasks on a worker thread while the
// test thread pumps the queue.
constexpr GUID kIdentity = makeGuid("6E1F3A52-94C7-4B0D-8E25-1D7C9B3F0A64");
SettingsRow probeRow()
{
    SettingsRow row;
    row.label = u"Probe";
    row.key = u"probeKey";
    row.rowId = 1;
    return row;
}
const SettingsRow kRows[1] = {probeRow()};
const SettingsRowTable kTable{kIdentity, 1, kRows};
// Has the same rows as kTable. The tests compare table addresses, so a mix-up of the two still
// shows.
const SettingsRowTable kOtherTable{GUID{}, 1, kRows};

// Release returns the count that is left, so the pair reads the count without changing it. The
// caller must already hold a reference, or the Release would free the object.
std::uint32_t references(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// The recorder stores the sink without calling it, so only this object's address and reference
// count matter and the answers can stay neutral.
class NullListener final : public ComObject<NullListener, IPanelListener> {
public:
    HRESULT onRowChanged(const char16_t*, std::uint32_t) override { return S_OK; }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t, void*, bool*) override { return S_OK; }
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT*) override { return false; }
};

// A settings source over a store and a sink; its answers can be spoiled.
class TestSource final : public ComObject<TestSource, IPanelContentSource> {
public:
    // A spoiled answer returns before the store is touched, so nothing is written to out in that
    // case.
    HRESULT getPanelSettings(IPropertySet** out) override
    {
        return settingsFailure != S_OK ? settingsFailure : store.copyTo(out);
    }
    // The sink goes out with a reference of its own: a temporary holder takes it and detach passes
    // it to the caller, who must release it. An empty sink gives null with S_OK.
    HRESULT getPanelSink(IPanelListener** out) override
    {
        if (!out)
            return E_POINTER;
        if (sinkFailure != S_OK)
            return sinkFailure;
        *out = Holder<IPanelListener>(sink).detach();
        return S_OK;
    }
    // A bare pointer with no reference count; the tables are namespace constants and outlive every
    // task that carries one.
    const SettingsRowTable* getPanelRowTable() override { return table; }

    Holder<IPropertySet> store;
    Holder<IPanelListener> sink;
    const SettingsRowTable* table = &kTable;
    HRESULT settingsFailure = S_OK;
    HRESULT sinkFailure = S_OK;
};

// The main window's side: every call with its arguments.
class RecordingHost final : public PanelHost {
public:
    struct Call {
        bool open = false;
        // Keeps a null name (nullopt) apart from an empty one, and copies the text, so it can be
        // read after the task is freed.
        std::optional<std::u16string> name;
        std::int32_t typeId = 0;
        GUID identity{};
        std::uint32_t flags = 0;
        const SettingsRowTable* table = nullptr;
        // Store and sink are kept as bare pointers so that recording does not disturb the
        // reference counts under test. Use them for comparison only.
        IPropertySet* store = nullptr;
        IPanelListener* sink = nullptr;
        bool bringToFront = false;
    };

    HRESULT openPanel(const char16_t* name, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                      const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink,
                      bool bringToFront) override
    {
        return record(true, name, typeId, identity, flags, table, store, sink, bringToFront);
    }
    HRESULT createPanel(const char16_t* name, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                        const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink,
                        bool bringToFront) override
    {
        return record(false, name, typeId, identity, flags, table, store, sink, bringToFront);
    }

    std::vector<Call> calls;
    HRESULT answer = S_OK;

private:
    HRESULT record(bool open, const char16_t* name, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                   const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink, bool bringToFront)
    {
        // Filled by position, so the order here must match the order of the fields in Call.
        Call call{open, std::nullopt, typeId, identity, flags, table, store, sink, bringToFront};
        if (name)
            call.name = name;
        calls.push_back(call);
        return answer;
    }
};

class OpenPanelTaskTest : public testing::PanelContextTest {
protected:
    void SetUp() override
    {
        testing::PanelContextTest::SetUp();
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        sink = Holder<NullListener>(new NullListener);
        source = Holder<TestSource>(new TestSource);
        source->store = store;
        // Source and fixture now each hold the sink, as they do the store: this is the baseline of
        // two that the tests count from.
        source->sink = Holder<IPanelListener>(sink.get());
        setPanelHost(&host);
    }
    void TearDown() override
    {
        // Done while the host member still exists, so that nothing can reach it through the
        // registration once the fixture is destroyed.
        setPanelHost(nullptr);
        testing::PanelContextTest::TearDown();
    }

    Holder<IPropertySet> store;
    Holder<NullListener> sink;
    Holder<TestSource> source;
    RecordingHost host;
};

TEST_F(OpenPanelTaskTest, FactoriesRefuseBadArgumentsAndKeepNothing)
{
    Holder<ITask> task;
    EXPECT_EQ(E_INVALIDARG, createOpenPanelTask(task.put(), 5, kIdentity, 0, nullptr, store.get(), sink.get()));
    EXPECT_EQ(E_INVALIDARG, createOpenPanelTask(task.put(), 5, kIdentity, 0, &kTable, nullptr, sink.get()));
    EXPECT_EQ(E_POINTER, createOpenPanelTask(nullptr, 5, kIdentity, 0, &kTable, store.get(), sink.get()));
    EXPECT_EQ(E_INVALIDARG, createOpenPanelTaskForObject(task.put(), 5, kIdentity, 0, nullptr, true, 1));
    // The last argument selects the mode: 0 creates a panel, 1 opens one, and 2 is the first value
    // refused.
    EXPECT_EQ(E_INVALIDARG, createOpenPanelTaskForObject(task.put(), 5, kIdentity, 0, source.get(), true, 2));
    EXPECT_EQ(E_INVALIDARG, createOpenPanelTaskByName(task.put(), u"Name", kIdentity, nullptr));
    EXPECT_EQ(E_POINTER, createOpenPanelTaskByName(nullptr, u"Name", kIdentity, source.get()));

    // The source's failures come back as they are; a missing table is
    // unexpected.
    source->settingsFailure = E_FAIL;
    EXPECT_EQ(E_FAIL, createOpenPanelTaskByName(task.put(), u"Name", kIdentity, source.get()));
    source->settingsFailure = S_OK;
    // The source can still give its store here but not its sink. The count of two further down
    // shows that a store reference taken on the way was given back.
    source->sinkFailure = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, createOpenPanelTaskForObject(task.put(), 5, kIdentity, 0, source.get(), true, 0));
    source->sinkFailure = S_OK;
    source->table = nullptr;
    EXPECT_EQ(E_UNEXPECTED, createOpenPanelTaskByName(task.put(), u"Name", kIdentity, source.get()));

    EXPECT_EQ(nullptr, task.get());
    EXPECT_EQ(2u, references(store.get())) << "the fixture and the source only";
    EXPECT_EQ(2u, references(sink.get()));
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(OpenPanelTaskTest, SourceAnswersHandOutOneReferenceAndRefuseWhatIsMissing)
{
    // Starts out non-null, so that the clearing on failure can be seen.
    IPropertySet* values = store.get();
    EXPECT_EQ(E_FAIL, copyPanelSettings(nullptr, &values));
    EXPECT_EQ(nullptr, values) << "cleared on failure";
    EXPECT_EQ(E_POINTER, copyPanelSettings(store.get(), nullptr));
    ASSERT_EQ(S_OK, copyPanelSettings(store.get(), &values));
    EXPECT_EQ(store.get(), values);
    // Fixture, source and the copy just made. The copy is a bare pointer, so it has to be released
    // by hand.
    EXPECT_EQ(3u, references(store.get()));
    values->Release();

    IPanelListener* listener = sink.get();
    EXPECT_EQ(E_POINTER, copyPanelSink(sink.get(), nullptr));
    ASSERT_EQ(S_OK, copyPanelSink(sink.get(), &listener));
    EXPECT_EQ(static_cast<IPanelListener*>(sink.get()), listener);
    EXPECT_EQ(3u, references(sink.get()));
    listener->Release();
    // A missing sink is a valid answer, S_OK with null, whereas a missing store above is E_FAIL.
    EXPECT_EQ(S_OK, copyPanelSink(nullptr, &listener));
    EXPECT_EQ(nullptr, listener) << "no sink";
}

TEST_F(OpenPanelTaskTest, TaskHoldsTheStoreAndTheSinkUntilItIsFreed)
{
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createOpenPanelTaskForObject(task.put(), 5, kIdentity, 0, source.get(), false, 1));
    // With the source gone its references go too, so the two left belong to the fixture and the
    // task. A task that kept the source alive instead would bring the count to three.
    source.reset();
    EXPECT_EQ(2u, references(store.get()));
    EXPECT_EQ(2u, references(sink.get()));
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr)) << "a task may run again";
    task.reset();
    EXPECT_EQ(1u, references(store.get()));
    EXPECT_EQ(1u, references(sink.get()));

    // Without a sink only the store is held.
    ASSERT_EQ(S_OK, createOpenPanelTask(task.put(), 5, kIdentity, 0, &kTable, store.get(), nullptr));
    EXPECT_EQ(2u, references(store.get()));
    ASSERT_EQ(S_OK, task->Invoke(0, nullptr));
    // Two runs of the first task and one of the second, so index 2 is the task without a sink.
    ASSERT_EQ(3u, host.calls.size());
    EXPECT_EQ(nullptr, host.calls[2].sink);
}

TEST_F(OpenPanelTaskTest, InvokeHandsEveryFieldToTheMainWindowByMode)
{
    std::u16string name = u"Panel title";
    Holder<ITask> created;
    Holder<ITask> opened;
    Holder<ITask> createdForObject;
    Holder<ITask> byName;
    ASSERT_EQ(S_OK, createOpenPanelTask(created.put(), 4721, kIdentity, 0x100, &kTable, store.get(), sink.get()));
    ASSERT_EQ(S_OK, createOpenPanelTaskForObject(opened.put(), 77, GUID{}, 0x800, source.get(), false, 1));
    // Switched after the second task was made. That task must still report kTable, which shows
    // that the table is read when a task is made and not when it runs.
    source->table = &kOtherTable;
    ASSERT_EQ(S_OK, createOpenPanelTaskForObject(createdForObject.put(), -1, kIdentity, 3, source.get(), true, 0));
    ASSERT_EQ(S_OK, createOpenPanelTaskByName(byName.put(), name.c_str(), GUID{}, source.get()));
    // The by-name task must still report "Panel title", so it has to own a copy of the text rather
    // than the pointer it was given.
    name = u"changed afterwards";

    host.answer = S_FALSE;
    EXPECT_EQ(S_FALSE, created->Invoke(0, nullptr)) << "the window's answer is the task's";
    host.answer = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, opened->Invoke(0, nullptr));
    host.answer = S_OK;
    EXPECT_EQ(S_OK, createdForObject->Invoke(0, nullptr));
    EXPECT_EQ(S_OK, byName->Invoke(0, nullptr));

    struct Expected {
        bool open;
        std::optional<std::u16string> name;
        std::int32_t typeId;
        GUID identity;
        std::uint32_t flags;
        const SettingsRowTable* table;
        bool bringToFront;
    };
    // Rows follow the order of the Invoke calls. The plain factory takes neither a mode nor a
    // front flag and gives create and true; the by-name one takes no type id or flags either and
    // fills in its own constants. Identities come from the factory's argument, not from the table:
    // row two passes an identity that differs from kTable's.
    const Expected expected[] = {
        {false, std::nullopt, 4721, kIdentity, 0x100, &kTable, true},
        {true, std::nullopt, 77, GUID{}, 0x800, &kTable, false},
        {false, std::nullopt, -1, kIdentity, 3, &kOtherTable, true},
        {true, u"Panel title", kPanelNoTypeId, GUID{}, kPanelByNameFlags, &kOtherTable, true},
    };
    // Has to stop the test on a mismatch, since the loop indexes host.calls by the expected count.
    ASSERT_EQ(std::size(expected), host.calls.size());
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const RecordingHost::Call& call = host.calls[i];
        EXPECT_EQ(expected[i].open, call.open);
        EXPECT_EQ(expected[i].name, call.name);
        EXPECT_EQ(expected[i].typeId, call.typeId);
        EXPECT_EQ(expected[i].identity, call.identity);
        EXPECT_EQ(expected[i].flags, call.flags);
        EXPECT_EQ(expected[i].table, call.table);
        EXPECT_EQ(store.get(), call.store);
        EXPECT_EQ(static_cast<IPanelListener*>(sink.get()), call.sink);
        EXPECT_EQ(expected[i].bringToFront, call.bringToFront);
    }
}

TEST_F(OpenPanelTaskTest, WithoutAMainWindowTheTaskEndsQuietly)
{
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createOpenPanelTaskByName(task.put(), u"Name", kIdentity, source.get()));
    // The task was made while a host was registered, so S_FALSE shows that the host is looked up
    // at each Invoke and not kept in the task.
    setPanelHost(nullptr);
    EXPECT_EQ(S_FALSE, task->Invoke(0, nullptr));
    EXPECT_TRUE(host.calls.empty());
}

// Tasks are made and posted on another thread; the main queue runs them,
// so the window only ever hears the main thread.
TEST_F(OpenPanelTaskTest, TasksMadeOnAnotherThreadRunOnTheMainQueue)
{
    constexpr int kTasks = 50;
    // Written by the worker and read by the pumping loop, hence atomic. The recorded calls need no
    // lock because only the pumping thread adds to them.
    std::atomic<int> failures{0};
    std::atomic<bool> posted{false};
    IAppQueues* queues = appServices.queues.get();
    IPanelContentSource* shared = source.get();
    std::thread poster([&] {
        for (int i = 0; i < kTasks; ++i) {
            Holder<ITask> task;
            // A task that cannot be made is not posted, so each pass adds either one failure or
            // one later call. The local holder lets go at the end of the pass, which leaves the
            // queue to keep the task alive until it runs.
            if (FAILED(createOpenPanelTaskByName(task.put(), u"From a worker", kIdentity, shared)) ||
                FAILED(queues->postMainTask(task.get())))
                ++failures;
        }
        // Set after the last pass, so a reader that sees true also sees the final failure count.
        posted = true;
    });
    // Bounded only so that a broken build fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool served = false;
    while (!served && std::chrono::steady_clock::now() < deadline) {
        // Read before pumping: once it is true, every post came before this pump began.
        const bool allPosted = posted.load();
        EXPECT_EQ(S_OK, context->pumpApplication());
        // Failures count towards the total, so 48 calls and 2 failures also end the loop, and the
        // check below reports them instead of a timeout.
        served = allPosted && host.calls.size() + failures.load() == kTasks;
    }
    // Must come before the ASSERT, which returns on failure: destroying a thread that was not
    // joined ends the whole program, and the worker uses locals of this function.
    poster.join();
    ASSERT_TRUE(served);
    EXPECT_EQ(0, failures.load());
    for (const RecordingHost::Call& call : host.calls)
        EXPECT_EQ(u"From a worker", call.name.value_or(u""));
    EXPECT_EQ(2u, references(store.get())) << "every task freed";
}

} // namespace
} // namespace vm
