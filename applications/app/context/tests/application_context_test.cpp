#include "applications/app/context/application_context.h"

#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/processing_notifications.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Bounded only so that a broken build fails instead of hanging.
constexpr std::uint32_t kGenerousWaitMs = 60000;

class LambdaTask final : public ComObject<LambdaTask, ITask> {
public:
    explicit LambdaTask(std::function<void()> body) : body_(std::move(body)) {}
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ++runs;
        body_();
        return S_OK;
    }
    std::int32_t references() { return referenceCount(); }
    std::atomic<int> runs{0};

private:
    std::function<void()> body_;
};

Holder<LambdaTask> makeTask(std::function<void()> body = [] {})
{
    return Holder<LambdaTask>(new LambdaTask(std::move(body)));
}

class RecordingListener final : public ComObject<RecordingListener, IAppEventListener> {
public:
    RecordingListener(std::vector<std::string>* journal, std::string name) : journal_(journal), name_(std::move(name)) {}
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventPumpTick)
            return S_OK;
        journal_->push_back(name_ + ":" + std::to_string(code));
        if (onEvent)
            onEvent(code, data);
        return E_FAIL; // ignored by the broadcast
    }
    std::function<void(std::uint32_t, void*)> onEvent;
    std::int32_t references() { return referenceCount(); }

private:
    std::vector<std::string>* journal_;
    std::string name_;
};

class WindowedUi final : public UiServices {
public:
    explicit WindowedUi(std::vector<std::string>* journal) : journal_(journal) {}
    bool hasMainWindow() override { return window; }
    void deliverToMainWindow(std::uint32_t code, void*) override
    {
        if (code != kAppEventPumpTick)
            journal_->push_back("window:" + std::to_string(code));
    }
    std::int32_t showMessage(const char16_t*, const char16_t*, std::uint32_t) override { return 1; }
    void setWaitCursor(bool) override {}
    bool window = true;

private:
    std::vector<std::string>* journal_;
};

// Stand-in services that record what start-up and the setters ask of them.
class RecordingServices final : public SettingsService,
                                public DataStoreService,
                                public SceneService,
                                public ShellService,
                                public ProjectService,
                                public ProgressService {
public:
    bool resetRequested() override { return reset; }
    HRESULT loadUserSettings(IPropertySet** out) override
    {
        ++loads;
        return loadStore(storedUser, out);
    }
    HRESULT loadSharedSettings(IPropertySet** out) override
    {
        ++loads;
        return loadStore(storedShared, out);
    }
    HRESULT migrateSettings(IPropertySet*) override
    {
        ++migrations;
        return S_OK;
    }
    HRESULT lookupDefault(IPropertySet*, const char16_t* key, PropertyValue* value) override
    {
        if (std::u16string(key) != u"known")
            return E_FAIL;
        return value->setInt32(7);
    }
    HRESULT openDiskCache(IPropertySet* settings, IDiskCache** out) override
    {
        if (FAILED(diskCacheResult))
            return diskCacheResult;
        return DataStoreService::openDiskCache(settings, out);
    }
    HRESULT closeDiskCache(IDiskCache*, bool clear) override
    {
        closedWithClear = clear ? 1 : 0;
        return S_OK;
    }
    HRESULT onSettingChanged(const SettingChange& change) override
    {
        reactions.emplace_back(change.key);
        return S_OK;
    }

    static HRESULT loadStore(IPropertySet* stored, IPropertySet** out)
    {
        *out = nullptr;
        if (!stored)
            return E_FAIL;
        stored->AddRef();
        *out = stored;
        return S_OK;
    }

    std::uint32_t currentRenderMode() override { return renderMode; }
    HRESULT submitRenderMode(std::uint32_t mode) override
    {
        submittedModes.push_back(mode);
        renderMode = mode;
        return S_OK;
    }
    HRESULT notifyUser(const char16_t*, const char16_t* text) override
    {
        notices.emplace_back(text);
        return S_OK;
    }
    void processingBegins() override { ++processingPrepared; }
    bool gpuHeavySectionOpen() override { return sectionStillOpen; }

    bool reset = false;
    std::uint32_t renderMode = 1;
    std::vector<std::uint32_t> submittedModes;
    std::vector<std::u16string> notices;
    int processingPrepared = 0;
    bool sectionStillOpen = false;
    IPropertySet* storedUser = nullptr;
    IPropertySet* storedShared = nullptr;
    HRESULT diskCacheResult = S_OK;
    int loads = 0;
    int migrations = 0;
    int closedWithClear = -1;
    std::vector<std::u16string> reactions;
};

Holder<IPropertySet> newStore()
{
    Holder<IPropertySet> store;
    EXPECT_EQ(createPropertySet(store.put()), S_OK);
    return store;
}

struct ContextFixture : ::testing::Test {
    void start(UiServices* ui = nullptr)
    {
        ApplicationContext::Options options;
        options.ui = ui;
        options.log = &log;
        options.services = ContextServices::of(services);
        ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
        context = static_cast<ApplicationContext*>(holder.get());
    }
    void TearDown() override
    {
        if (context)
            context->shutdownApplicationContext();
    }
    bool logHas(const std::u16string& line)
    {
        for (const auto& l : log.lines())
            if (l == line)
                return true;
        return false;
    }

    MemoryContextLog log;
    RecordingServices services;
    // What listeners heard; it outlives them, as the shutdown in TearDown
    // still reaches them.
    std::vector<std::string> journal;
    Holder<IApplicationContext> holder;
    ApplicationContext* context = nullptr;
};

// ---------------------------------------------------------------------------
// The object and its lifecycle.

using ContextLifecycleTest = ContextFixture;

TEST_F(ContextLifecycleTest, AnswersItsInterfacesAsOneObject)
{
    start();
    struct Case {
        IID iid;
        HRESULT expected;
    };
    // The ten interfaces in the order the object lays them out, then some
    // it does not answer.
    const Case cases[] = {
        {IApplicationContext::IID_, S_OK},  {IRendererProvider::IID_, S_OK},    {ISceneProvider::IID_, S_OK},
        {ISelectionProvider::IID_, S_OK},   {IHighlightChangeSink::IID_, S_OK}, {IPivotProvider::IID_, S_OK},
        {ISelectionChangeSink::IID_, S_OK}, {IComponentList::IID_, S_OK},      {IChangeListener::IID_, S_OK},
        {IAppEventListener::IID_, S_OK},    {IID_IUnknown, S_OK},              {ITimerQueue::IID_, E_NOINTERFACE},
        {ITask::IID_, E_NOINTERFACE},       {IRenderScene::IID_, E_NOINTERFACE},
    };
    IUnknown* identity = nullptr;
    ASSERT_EQ(holder->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(holder.get()));
    std::vector<void*> seen;
    for (const Case& c : cases) {
        IUnknown* itf = nullptr;
        EXPECT_EQ(holder->QueryInterface(c.iid, reinterpret_cast<void**>(&itf)), c.expected);
        if (itf) {
            IUnknown* again = nullptr;
            ASSERT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
            EXPECT_EQ(again, identity);
            again->Release();
            if (c.iid != IID_IUnknown)
                seen.push_back(itf);
            itf->Release();
        }
    }
    // Each interface has a table of its own.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen.size(), 10u);
    identity->Release();
}

TEST_F(ContextLifecycleTest, TheTwoSinksReportTheirOwnChanges)
{
    start();
    auto listener = Holder<RecordingListener>(new RecordingListener(&journal, "L"));
    ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);
    Holder<ISelectionChangeSink> selection;
    Holder<IHighlightChangeSink> highlight;
    ASSERT_EQ(holder->QueryInterface(ISelectionChangeSink::IID_, reinterpret_cast<void**>(selection.put())), S_OK);
    ASSERT_EQ(holder->QueryInterface(IHighlightChangeSink::IID_, reinterpret_cast<void**>(highlight.put())), S_OK);
    auto setA = makeTask();
    auto setB = makeTask();
    // Headless the sinks answer S_FALSE (heard by no window) and keep the set.
    EXPECT_EQ(selection->OnChanged(setA.get()), S_FALSE);
    EXPECT_EQ(highlight->OnChanged(setB.get()), S_FALSE);
    EXPECT_EQ(context->selectedSet(), static_cast<IUnknown*>(setA.get()));
    EXPECT_EQ(context->highlightedSet(), static_cast<IUnknown*>(setB.get()));
    // The holders were given the sinks at start-up.
    Holder<ISelectionHolder> holderOfSelection;
    ASSERT_EQ(context->GetSelectionHolder(holderOfSelection.put()), S_OK);
    holderOfSelection->Set(nullptr);
    EXPECT_EQ(context->selectedSet(), nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"L:" + std::to_string(kAppEventSelectionChanged),
                                                 "L:" + std::to_string(kAppEventHighlightChanged),
                                                 "L:" + std::to_string(kAppEventSelectionChanged)}));
    // Shutdown lets go of the sets and of the holders that hold the context.
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    EXPECT_EQ(setA->references(), 1);
    EXPECT_EQ(setB->references(), 1);
}

TEST_F(ContextLifecycleTest, GettersHandOutMembersUntilShutdown)
{
    start();
    using Getter = std::function<HRESULT(bool nullOut, IUnknown** out)>;
    const std::vector<std::pair<const char*, Getter>> getters = {
        {"task executor", [&](bool n, IUnknown** o) { return context->getTaskExecutor(n ? nullptr : reinterpret_cast<ITaskExecutor**>(o)); }},
        {"object cache", [&](bool n, IUnknown** o) { return context->getObjectCache(n ? nullptr : reinterpret_cast<IObjectCache**>(o)); }},
        {"entity types", [&](bool n, IUnknown** o) { return context->getEntityTypeRegistry(n ? nullptr : reinterpret_cast<IEntityTypeRegistry**>(o)); }},
        {"selection", [&](bool n, IUnknown** o) { return context->GetSelectionHolder(n ? nullptr : reinterpret_cast<ISelectionHolder**>(o)); }},
        {"highlight", [&](bool n, IUnknown** o) { return context->GetHighlightHolder(n ? nullptr : reinterpret_cast<IHighlightHolder**>(o)); }},
        {"scene", [&](bool n, IUnknown** o) { return context->getScene(n ? nullptr : reinterpret_cast<IRenderScene**>(o)); }},
    };
    for (const auto& [name, get] : getters) {
        EXPECT_EQ(get(true, nullptr), E_POINTER) << name;
        IUnknown* out = nullptr;
        EXPECT_EQ(get(false, &out), S_OK) << name;
        ASSERT_NE(out, nullptr) << name;
        out->Release();
    }
    // Without the 3-D code there is no renderer and no pivot.
    IUnknown* absent = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(context->getRenderer(&absent), E_FAIL);
    EXPECT_EQ(absent, nullptr);
    EXPECT_EQ(context->getPivot(nullptr), E_POINTER);
    EXPECT_EQ(context->getPivot(&absent), E_FAIL);
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    for (const auto& [name, get] : getters) {
        EXPECT_EQ(get(true, nullptr), E_POINTER) << name;
        IUnknown* out = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(get(false, &out), E_FAIL) << name;
        EXPECT_EQ(out, nullptr) << name;
    }
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
}

// Once the context has started, an image opened anywhere may be a laser-scan
// file (its colour image); before, such a file has no reader.
TEST_F(ContextLifecycleTest, StartUpLetsImagesBeOpenedFromLaserScanFiles)
{
    setLaserScanImageOpener(nullptr);
    ImagingHelper imaging;
    Holder<IWICBitmapSource> frame;
    EXPECT_EQ(imaging.openImageFrame(u"/nonexistent/scan.lsp", frame.put()), E_NOTIMPL);
    start();
    const HRESULT opened = imaging.openImageFrame(u"/nonexistent/scan.lsp", frame.put());
    EXPECT_TRUE(FAILED(opened));
    EXPECT_NE(opened, E_NOTIMPL);
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
}

// A registry still held elsewhere after shutdown holds no factory any more.
TEST_F(ContextLifecycleTest, ShutdownEmptiesTheEntityTypeRegistryItHandedOut)
{
    class Factory final : public ComObject<Factory, IEntityFactory> {
    public:
        HRESULT Create(const GUID&, IEntity** out) override { return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER; }
        std::int32_t references() { return referenceCount(); }
    };
    start();
    Holder<IEntityTypeRegistry> registry;
    ASSERT_EQ(context->getEntityTypeRegistry(registry.put()), S_OK);
    Holder<Factory> factory(new Factory);
    ASSERT_EQ(registry->RegisterFactory(makeGuid("0F3B2A10-5C4D-4E6F-8A9B-1C2D3E4F5A6B"), factory.get()), S_OK);
    EXPECT_EQ(factory->references(), 2);
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    EXPECT_EQ(factory->references(), 1);
}

TEST_F(ContextLifecycleTest, RegistersItselfWhileRunningAndInitialisesOnce)
{
    start();
    Holder<IApplicationContext> registered;
    ASSERT_EQ(getApplicationContext(registered.put()), S_OK);
    EXPECT_EQ(registered.get(), holder.get());
    registered.reset();

    EXPECT_EQ(context->initApplicationContext(), E_UNEXPECTED);
    // The first start-up is intact: work still runs.
    Event ran(true);
    auto task = makeTask([&] { ran.set(); });
    ASSERT_EQ(context->postBackgroundTask(task.get()), S_OK);
    EXPECT_EQ(ran.wait(kGenerousWaitMs), WaitResult::Signalled);

    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    EXPECT_EQ(getApplicationContext(registered.put()), E_FAIL);

    // Without a place to put it, no context starts (none is left running
    // and registered behind the caller's back).
    EXPECT_EQ(createApplicationContext(nullptr), E_POINTER);
    EXPECT_EQ(getApplicationContext(registered.put()), E_FAIL);
}

TEST_F(ContextLifecycleTest, SettingsStoresComeFromStorageUnlessMissingOrReset)
{
    struct Case {
        const char* name;
        bool reset;
        bool storedUser;
        bool storedShared;
        int loads;
        int migrations;
    };
    const Case cases[] = {
        {"both stored", false, true, true, 2, 1},
        {"user store missing", false, false, true, 2, 0},
        {"shared store missing", false, true, false, 2, 1},
        {"reset at start-up", true, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto user = newStore();
        auto shared = newStore();
        user->SetInt32(u"stored", 1);
        shared->SetInt32(u"stored", 2);
        RecordingServices services;
        services.reset = c.reset;
        services.storedUser = c.storedUser ? user.get() : nullptr;
        services.storedShared = c.storedShared ? shared.get() : nullptr;
        ApplicationContext::Options options;
        options.services = ContextServices::of(services);
        Holder<IApplicationContext> h;
        ASSERT_EQ(createApplicationContext(h.put(), options), S_OK);
        auto* ctx = static_cast<ApplicationContext*>(h.get());
        EXPECT_EQ(services.loads, c.loads);
        EXPECT_EQ(services.migrations, c.migrations);
        const bool userUsed = !c.reset && c.storedUser;
        const bool sharedUsed = !c.reset && c.storedShared;
        EXPECT_EQ(ctx->userSettings() == user.get(), userUsed);
        EXPECT_EQ(ctx->sharedSettings() == shared.get(), sharedUsed);
        ASSERT_NE(ctx->userSettings(), nullptr);
        ASSERT_NE(ctx->sharedSettings(), nullptr);
        EXPECT_EQ(ctx->userSettings()->Contains(u"stored"), userUsed);
        EXPECT_EQ(ctx->sharedSettings()->Contains(u"stored"), sharedUsed);
        EXPECT_EQ(ctx->shutdownApplicationContext(), S_OK);
    }
}

TEST_F(ContextLifecycleTest, FailedStartUpIsLoggedAndLeavesNothingRegistered)
{
    struct Case {
        const char* name;
        HRESULT diskCache;
        bool failThread;
        HRESULT expected;
        const char16_t* line;
    };
    const Case cases[] = {
        {"disk cache cannot open", E_ACCESSDENIED, false, E_ACCESSDENIED,
         u"The application initialization failed with code 0x80070005"},
        {"worker thread cannot start", S_OK, true, E_FAIL,
         u"The application initialization failed with code 0x80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryContextLog log;
        RecordingServices services;
        services.diskCacheResult = c.diskCache;
        ApplicationContext::Options options;
        options.services = ContextServices::of(services);
        options.log = &log;
        if (c.failThread)
            testing::failThreadStartAfter(1); // the background thread
        IApplicationContext* out = reinterpret_cast<IApplicationContext*>(1);
        EXPECT_EQ(createApplicationContext(&out, options), c.expected);
        testing::failThreadStartAfter(-1);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
        Holder<IApplicationContext> registered;
        EXPECT_EQ(getApplicationContext(registered.put()), E_FAIL);
    }
}

TEST_F(ContextLifecycleTest, LogMessagesComeFromTheStringResources)
{
    start();
    EXPECT_EQ(context->writeLogMessage(101, 0, nullptr), S_OK);
    EXPECT_EQ(context->writeLogMessage(0xFFFF, 0, nullptr), E_FAIL);
    EXPECT_EQ(context->writeLogLine(u"%s %d", u"line", 7), S_OK);
    const std::vector<std::u16string> expected{u"Open", u"line 7"};
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(ContextLifecycleTest, ShutdownClosesTheDiskCacheClearingItOnlyWhenAsked)
{
    for (const bool autoClear : {false, true}) {
        auto user = newStore();
        user->SetBool(u"appAutoClearCache", autoClear ? 1 : 0);
        RecordingServices services;
        services.storedUser = user.get();
        ApplicationContext::Options options;
        options.services = ContextServices::of(services);
        Holder<IApplicationContext> h;
        ASSERT_EQ(createApplicationContext(h.put(), options), S_OK);
        EXPECT_EQ(services.closedWithClear, -1);
        ASSERT_EQ(h->shutdownApplicationContext(), S_OK);
        EXPECT_EQ(services.closedWithClear, autoClear ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------
// Queues, threads and timers.

using ContextQueueTest = ContextFixture;

TEST_F(ContextQueueTest, EachWorkerQueueRunsInOrderOnOneThreadOfItsOwn)
{
    start();
    constexpr int kTasks = 200;
    struct Seen {
        std::vector<int> order;
        std::vector<std::uint64_t> threads;
    };
    Seen seen[2];
    Event done[2] = {Event(true), Event(true)};
    std::vector<Holder<LambdaTask>> tasks;
    for (int i = 0; i < kTasks; ++i) {
        for (int q = 0; q < 2; ++q) {
            auto task = makeTask([&, i, q] {
                seen[q].order.push_back(i);
                seen[q].threads.push_back(currentThreadId());
                if (i == kTasks - 1)
                    done[q].set();
            });
            ASSERT_EQ(q == 0 ? context->postProcessingTask(task.get()) : context->postBackgroundTask(task.get()),
                      S_OK);
            tasks.push_back(task);
        }
    }
    for (Event& e : done)
        ASSERT_EQ(e.wait(kGenerousWaitMs), WaitResult::Signalled);
    const std::uint64_t mainThread = currentThreadId();
    EXPECT_EQ(static_cast<std::uint32_t>(mainThread), context->getMainThreadId());
    EXPECT_TRUE(context->isMainThread());
    for (int q = 0; q < 2; ++q) {
        ASSERT_EQ(seen[q].order.size(), std::size_t(kTasks));
        for (int i = 0; i < kTasks; ++i) {
            EXPECT_EQ(seen[q].order[i], i);
            EXPECT_EQ(seen[q].threads[i], seen[q].threads[0]);
        }
        EXPECT_NE(seen[q].threads[0], mainThread);
    }
    EXPECT_NE(seen[0].threads[0], seen[1].threads[0]);
    // The workers may still be inside the events' set(): join them before
    // the events go.
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
}

TEST_F(ContextQueueTest, PumpAndShutdownBelongToTheMainThreadAndSuspensionHoldsTheMainQueue)
{
    start();
    std::vector<std::uint64_t> threads;
    auto task = makeTask([&] { threads.push_back(currentThreadId()); });
    ASSERT_EQ(context->postMainTask(task.get()), S_OK);
    EXPECT_TRUE(threads.empty());

    HRESULT fromOtherThread = S_OK;
    std::thread other([&] { fromOtherThread = context->pumpApplication(); });
    other.join();
    EXPECT_EQ(fromOtherThread, E_UNEXPECTED);
    EXPECT_TRUE(threads.empty());
    std::thread stopper([&] { fromOtherThread = context->shutdownApplicationContext(); });
    stopper.join();
    EXPECT_EQ(fromOtherThread, E_UNEXPECTED);
    EXPECT_FALSE(context->isShutDown());

    context->suspendMainQueue();
    // Timers still post while the main queue waits.
    Event timerRan(true);
    auto timerTask = makeTask([&] { timerRan.set(); });
    ASSERT_EQ(context->scheduleTimer(0, kProcessingQueue, timerTask.get()), S_FALSE);
    while (timerRan.wait(0) != WaitResult::Signalled) {
        ASSERT_TRUE(SUCCEEDED(context->pumpApplication()));
        std::this_thread::yield();
    }
    EXPECT_TRUE(threads.empty());

    context->resumeMainQueue();
    ASSERT_EQ(context->pumpApplication(), S_OK);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0], currentThreadId());
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
}

TEST_F(ContextQueueTest, PostingIsRefusedForNullTasksUnknownQueuesAndAfterShutdown)
{
    start();
    auto task = makeTask();
    EXPECT_EQ(context->postProcessingTask(nullptr), E_INVALIDARG);
    EXPECT_EQ(context->postMainTask(nullptr), E_INVALIDARG);
    EXPECT_EQ(context->postTask(3, task.get()), E_UNEXPECTED);
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    for (std::uint32_t queue : {0u, 1u, 2u})
        EXPECT_EQ(context->postTask(queue, task.get()), E_UNEXPECTED) << queue;
    EXPECT_EQ(context->scheduleTimer(0, kMainQueue, task.get()), E_UNEXPECTED);
    EXPECT_FALSE(context->isProcessingQueueBusy(false));
    EXPECT_EQ(task->runs.load(), 0);
    EXPECT_EQ(task->references(), 1);
}

class SteppingClock final : public TimerClock {
public:
    HRESULT calendarSeconds(std::int64_t* seconds) override
    {
        *seconds = 1000;
        return S_OK;
    }
    HRESULT counter(std::int64_t* ticks) override
    {
        *ticks = ticksNow.load();
        return S_OK;
    }
    std::int64_t frequency() override { return 1000; }
    std::atomic<std::int64_t> ticksNow{0};
};

TEST_F(ContextQueueTest, TimerDelaysAreCutToWholeSecondsTowardZero)
{
    struct Case {
        double delay;
        std::int64_t wholeSeconds;
    };
    const Case cases[] = {{0.0, 0}, {0.5, 0}, {0.999, 0}, {-3.0, 0}, {NAN, 0}, {1.0, 1}, {2.7, 2}};
    SteppingClock clock;
    ApplicationContext::Options options;
    options.clock = &clock;
    Holder<IApplicationContext> h;
    ASSERT_EQ(createApplicationContext(h.put(), options), S_OK);
    auto* ctx = static_cast<ApplicationContext*>(h.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        clock.ticksNow = 0;
        auto task = makeTask();
        ASSERT_EQ(ctx->scheduleTimer(c.delay, kMainQueue, task.get()), S_FALSE);
        clock.ticksNow = 1000 * c.wholeSeconds; // the due moment itself
        ASSERT_EQ(ctx->pumpApplication(), S_OK);
        EXPECT_EQ(task->runs.load(), 0);
        clock.ticksNow = 1000 * c.wholeSeconds + 1;
        ASSERT_EQ(ctx->pumpApplication(), S_OK);
        EXPECT_EQ(task->runs.load(), 1);
    }
    EXPECT_EQ(ctx->shutdownApplicationContext(), S_OK);
}

// Timers scheduled from several threads at once while the main thread
// pumps: each fires exactly once, on the queue it names.
TEST_F(ContextQueueTest, TimersScheduledFromManyThreadsEachFireOnce)
{
    start();
    constexpr int kThreads = 3;
    constexpr int kPerThread = 40;
    std::atomic<int> ran[3] = {0, 0, 0};
    std::vector<Holder<LambdaTask>> tasks;
    for (std::uint32_t q = 0; q < 3; ++q)
        tasks.push_back(makeTask([&ran, q] { ++ran[q]; }));
    std::atomic<int> scheduled{0};
    std::vector<std::thread> schedulers;
    for (int t = 0; t < kThreads; ++t) {
        schedulers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const auto q = static_cast<std::uint32_t>((t + i) % 3);
                if (context->scheduleTimer(0, q, tasks[q].get()) == S_FALSE)
                    ++scheduled;
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousWaitMs);
    const auto total = [&] { return ran[0].load() + ran[1].load() + ran[2].load(); };
    while (total() < kThreads * kPerThread && std::chrono::steady_clock::now() < deadline) {
        context->pumpApplication();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& thread : schedulers)
        thread.join();
    EXPECT_EQ(scheduled.load(), kThreads * kPerThread);
    EXPECT_EQ(total(), kThreads * kPerThread);
    for (std::uint32_t q = 0; q < 3; ++q)
        EXPECT_EQ(ran[q].load(), kPerThread) << q;
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    for (const auto& task : tasks)
        EXPECT_EQ(task->references(), 1);
}

TEST_F(ContextQueueTest, ShutdownDropsPendingWorkAndReleasesIt)
{
    start();
    auto mainTask = makeTask();
    auto timerTask = makeTask();
    ASSERT_EQ(context->postMainTask(mainTask.get()), S_OK);
    ASSERT_EQ(context->postMainTask(mainTask.get()), S_OK);
    ASSERT_EQ(context->scheduleTimer(3600, kBackgroundQueue, timerTask.get()), S_FALSE);
    EXPECT_EQ(mainTask->references(), 3);
    EXPECT_EQ(timerTask->references(), 2);
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    EXPECT_EQ(mainTask->runs.load(), 0);
    EXPECT_EQ(timerTask->runs.load(), 0);
    EXPECT_EQ(mainTask->references(), 1);
    EXPECT_EQ(timerTask->references(), 1);
    EXPECT_TRUE(logHas(u"Shutdown dropped 2 pending tasks of the main queue"));
    EXPECT_TRUE(logHas(u"Shutdown dropped 1 scheduled timers"));
}

TEST_F(ContextQueueTest, ShutdownFromInsideAMainQueueTaskDoesNotDeadlock)
{
    start();
    HRESULT shutdownResult = E_FAIL;
    auto task = makeTask([&] { shutdownResult = context->shutdownApplicationContext(); });
    ASSERT_EQ(context->postMainTask(task.get()), S_OK);
    EXPECT_EQ(context->pumpApplication(), S_OK);
    EXPECT_EQ(shutdownResult, S_OK);
    EXPECT_TRUE(context->isShutDown());
    EXPECT_EQ(context->pumpApplication(), E_UNEXPECTED);
}

TEST_F(ContextQueueTest, ShutdownWaitsForTheRunningProcessingTask)
{
    start();
    Event started(true);
    Event gate(true);
    std::atomic<bool> finished{false};
    auto longTask = makeTask([&] {
        started.set();
        gate.wait(kGenerousWaitMs);
        finished = true;
    });
    ASSERT_EQ(context->postProcessingTask(longTask.get()), S_OK);
    ASSERT_EQ(started.wait(kGenerousWaitMs), WaitResult::Signalled);
    EXPECT_TRUE(context->isProcessingQueueBusy(false));
    std::thread opener([&] {
        while (!context->isShutDown())
            std::this_thread::yield();
        gate.set();
    });
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
    opener.join();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(longTask->references(), 1);
}

// A worker that is busy when the program quits finishes its running task,
// but what waits behind it on either worker queue is let go unrun.
TEST_F(ContextQueueTest, ShutdownDropsWorkQueuedBehindARunningWorkerTask)
{
    start();
    Event started(true);
    Event gate(true);
    auto longTask = makeTask([&] {
        started.set();
        gate.wait(kGenerousWaitMs);
    });
    Event backgroundStarted(true);
    Event backgroundGate(true);
    auto backgroundLong = makeTask([&] {
        backgroundStarted.set();
        backgroundGate.wait(kGenerousWaitMs);
    });
    auto queued = makeTask();
    ASSERT_EQ(context->postProcessingTask(longTask.get()), S_OK);
    ASSERT_EQ(context->postBackgroundTask(backgroundLong.get()), S_OK);
    ASSERT_EQ(started.wait(kGenerousWaitMs), WaitResult::Signalled);
    ASSERT_EQ(backgroundStarted.wait(kGenerousWaitMs), WaitResult::Signalled);
    ASSERT_EQ(context->postProcessingTask(queued.get()), S_OK);
    ASSERT_EQ(context->postProcessingTask(queued.get()), S_OK);
    ASSERT_EQ(context->postBackgroundTask(queued.get()), S_OK);
    EXPECT_EQ(queued->references(), 4);
    // The running tasks are let go only once nothing waits behind them.
    std::thread opener([&] {
        while (pendingTaskCount(context->processingQueue()) != 0 ||
               pendingTaskCount(context->backgroundQueue()) != 0)
            std::this_thread::yield();
        gate.set();
        backgroundGate.set();
    });
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
    opener.join();
    EXPECT_EQ(longTask->runs.load(), 1);
    EXPECT_EQ(backgroundLong->runs.load(), 1);
    EXPECT_EQ(queued->runs.load(), 0);
    EXPECT_EQ(queued->references(), 1);
    EXPECT_TRUE(logHas(u"Shutdown dropped 2 pending tasks of the processing queue"));
    EXPECT_TRUE(logHas(u"Shutdown dropped 1 pending tasks of the background queue"));
}

// ---------------------------------------------------------------------------
// Application events and settings.

using ContextEventTest = ContextFixture;

TEST_F(ContextEventTest, ListenersHearEventsNewestFirstThenTheMainWindow)
{
    WindowedUi ui(&journal);
    start(&ui);
    Holder<RecordingListener> a(new RecordingListener(&journal, "a"));
    Holder<RecordingListener> b(new RecordingListener(&journal, "b"));
    Holder<RecordingListener> c(new RecordingListener(&journal, "c"));
    for (auto* l : {a.get(), b.get(), c.get()})
        ASSERT_EQ(context->addAppEventListener(l), S_OK);
    // The newest removes the oldest while it is called; this broadcast
    // still reaches it.
    c->onEvent = [&](std::uint32_t code, void*) {
        if (code == 1)
            context->removeAppEventListener(a.get());
    };

    EXPECT_EQ(context->dispatchAppEvent(1, nullptr), S_OK);
    ui.window = false;
    EXPECT_EQ(context->dispatchAppEvent(2, nullptr), S_FALSE);
    EXPECT_EQ(context->removeAppEventListener(a.get()), E_FAIL);
    const std::vector<std::string> expected{"c:1", "b:1", "a:1", "window:1", "c:2", "b:2"};
    EXPECT_EQ(journal, expected);

    journal.clear();
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    EXPECT_EQ(journal, (std::vector<std::string>{"c:" + std::to_string(kAppEventShuttingDown),
                                                 "b:" + std::to_string(kAppEventShuttingDown)}));
    EXPECT_EQ(b->references(), 1);
}

TEST_F(ContextEventTest, SettersStoreUnderTheJoinedKeyAndAnnounceIt)
{
    start();
    auto store = newStore();
    Holder<RecordingListener> listener(new RecordingListener(&journal, "l"));
    std::vector<std::u16string> announced;
    listener->onEvent = [&](std::uint32_t code, void* data) {
        if (code == kAppEventSettingChanged) {
            auto* change = static_cast<SettingChange*>(data);
            EXPECT_EQ(change->store, store.get());
            announced.emplace_back(change->key);
        }
    };
    ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);

    const std::u16string longPrefix(70, u'p');
    struct Case {
        std::function<HRESULT()> set;
        std::u16string key;
        std::u16string text; // empty: the integer 42
    };
    const Case cases[] = {
        {[&] { return context->setSettingText(store.get(), u"cs", u"Name", u"WGS 84"); }, u"csName", u"WGS 84"},
        {[&] { return context->setSettingInt(store.get(), u"cs", u"Code", 42); }, u"csCode", u""},
        {[&] { return context->setSettingTypeText(store.get(), u"cs", u"geographic"); }, u"csType", u"geographic"},
        {[&] { return context->setSettingNarrowText(store.get(), u"csWkt", "GEOGCS"); }, u"csWkt", u"GEOGCS"},
        // Long keys are kept whole rather than cut into another key.
        {[&] { return context->setSettingText(store.get(), longPrefix.c_str(), u"Tail", u"x"); }, longPrefix + u"Tail",
         u"x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.set(), S_FALSE); // headless: heard by no window
        if (c.text.empty()) {
            EXPECT_EQ(store->GetInt32(c.key.c_str(), 0), 42);
        } else {
            const char16_t* stored = store->GetString(c.key.c_str(), nullptr);
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(std::u16string(stored), c.text);
        }
    }
    std::vector<std::u16string> keys;
    for (const Case& c : cases)
        keys.push_back(c.key);
    EXPECT_EQ(announced, keys);
    EXPECT_EQ(services.reactions, keys); // each change reacted to once
    EXPECT_FALSE(store->Contains((std::u16string(longPrefix.substr(0, 63))).c_str()));
}

class RefusingStore final : public PropertySet {
public:
    HRESULT SetValue(const char16_t*, const PropertyValue&) override { return E_ACCESSDENIED; }
};

TEST_F(ContextEventTest, FailingStoreAnnouncesNothing)
{
    start();
    Holder<IPropertySet> store(new RefusingStore);
    Holder<RecordingListener> listener(new RecordingListener(&journal, "l"));
    ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);
    EXPECT_EQ(context->setSettingText(store.get(), u"a", u"b", u"c"), E_ACCESSDENIED);
    EXPECT_EQ(context->setSettingInt(store.get(), u"a", u"b", 1), E_ACCESSDENIED);
    EXPECT_EQ(context->setSettingTypeText(store.get(), u"a", u"c"), E_ACCESSDENIED);
    EXPECT_EQ(context->setSettingNarrowText(store.get(), u"a", "c"), E_ACCESSDENIED);
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(services.reactions.empty());
}

// A text longer than a stored settings store can be read back with would
// make the whole store unreadable at the next start.
TEST_F(ContextEventTest, OverlongSettingTextsAreRefusedBeforeTheyAreStored)
{
    start();
    auto store = newStore();
    Holder<RecordingListener> listener(new RecordingListener(&journal, "l"));
    ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);
    const std::u16string longText(kPropertySetMaxTextUnits + 1, u'x');
    const std::string longNarrow(kPropertySetMaxTextUnits + 1, 'x');
    EXPECT_EQ(context->setSettingText(store.get(), u"cs", u"Name", longText.c_str()), E_INVALIDARG);
    EXPECT_EQ(context->setSettingTypeText(store.get(), u"cs", longText.c_str()), E_INVALIDARG);
    EXPECT_EQ(context->setSettingNarrowText(store.get(), u"csWkt", longNarrow.c_str()), E_INVALIDARG);
    EXPECT_EQ(context->setSettingInt(store.get(), longText.c_str(), u"Code", 1), E_INVALIDARG);
    EXPECT_FALSE(store->Contains(u"csName"));
    EXPECT_FALSE(store->Contains(u"csType"));
    EXPECT_FALSE(store->Contains(u"csWkt"));
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(services.reactions.empty());
    // The longest text a store can hold still goes in.
    const std::u16string longest(kPropertySetMaxTextUnits, u'y');
    EXPECT_EQ(context->setSettingText(store.get(), u"cs", u"Name", longest.c_str()), S_FALSE); // headless
    EXPECT_TRUE(store->Contains(u"csName"));
}

TEST_F(ContextEventTest, DefaultValueQueryIsAnsweredFromTheDefaults)
{
    start();
    for (const auto& [key, found] : std::vector<std::pair<std::u16string, std::uint8_t>>{{u"known", 1}, {u"other", 0}}) {
        PropertyValue value;
        DefaultValueQuery query{key.c_str(), &value, 0xFF};
        context->dispatchAppEvent(kAppEventDefaultValueAsked, &query);
        EXPECT_EQ(query.found, found);
        if (found) {
            EXPECT_EQ(value.int32(), 7);
        }
    }
}

TEST_F(ContextEventTest, ReplacingUserSettingsHeadlessAnnouncesEachChangedKey)
{
    auto user = newStore();
    user->SetInt32(u"same", 1);
    user->SetInt32(u"number", 1);
    user->SetString(u"text", u"abc");
    user->SetInt32(u"onlyOld", 5);
    user->SetInt32(u"typed", 1);
    services.storedUser = user.get();
    start();
    Holder<RecordingListener> listener(new RecordingListener(&journal, "l"));
    std::vector<std::u16string> changed;
    bool replacedBeforeAnnounced = false;
    IPropertySet* incoming = nullptr;
    IPropertySet* outgoing = user.get();
    listener->onEvent = [&](std::uint32_t code, void* data) {
        if (code == kAppEventUserSettingsReplaced) {
            auto* record = static_cast<SettingsReplacement*>(data);
            replacedBeforeAnnounced = record->current == outgoing && record->replacement == incoming &&
                                      context->userSettings() == incoming;
        } else if (code == kAppEventSettingChanged) {
            auto* change = static_cast<SettingChange*>(data);
            EXPECT_EQ(change->store, incoming);
            changed.emplace_back(change->key);
        }
    };
    ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);

    // An identical store: announced, but no key changed.
    Holder<IPropertySet> copy;
    ASSERT_EQ(clonePropertySet(user.get(), copy.put()), S_OK);
    incoming = copy.get();
    ASSERT_EQ(context->replaceUserSettings(copy.get()), S_OK);
    EXPECT_TRUE(replacedBeforeAnnounced);
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_TRUE(changed.empty());

    outgoing = copy.get();
    auto next = newStore();
    next->SetInt32(u"same", 1);
    next->SetInt32(u"number", 2);
    next->SetString(u"text", u"abd");
    next->SetUInt32(u"typed", 1); // another type differs
    next->SetInt32(u"onlyNew", 3);
    incoming = next.get();
    ASSERT_EQ(context->replaceUserSettings(next.get()), S_OK);
    EXPECT_TRUE(replacedBeforeAnnounced);
    EXPECT_EQ(context->userSettings(), next.get());
    ASSERT_EQ(context->pumpApplication(), S_OK);
    std::sort(changed.begin(), changed.end() - 1); // keys of the new store come in table order
    const std::vector<std::u16string> expected{u"number", u"onlyNew", u"text", u"typed", u"onlyOld"};
    EXPECT_EQ(changed, expected);
}

// A worker keeps reading the per-user store while the main thread imports
// new ones: every store it was given stays alive and readable.
TEST_F(ContextEventTest, StoresReplacedByAnImportStayReadableOnWorkerThreads)
{
    start();
    IPropertySet* first = context->userSettings();
    ASSERT_NE(first, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // A flag rather than an event: the task still touches its signal after
    // the waiter wakes.
    std::atomic<bool> finished{false};
    auto reader = makeTask([&] {
        while (!stop.load()) {
            IPropertySet* store = context->userSettings();
            (void)store->GetInt32(u"round", 0);
            Holder<IPropertySet> held;
            if (SUCCEEDED(context->getApplicationSettings(held.put())))
                (void)held->GetInt32(u"round", 0);
            ++reads;
        }
        finished = true;
    });
    ASSERT_EQ(context->postProcessingTask(reader.get()), S_OK);
    while (reads.load() == 0)
        std::this_thread::yield();
    for (int round = 1; round <= 20; ++round) {
        auto store = newStore();
        store->SetInt32(u"round", round);
        ASSERT_EQ(context->replaceUserSettings(store.get()), S_OK);
        context->pumpApplication();
    }
    stop = true;
    while (!finished.load())
        std::this_thread::yield();
    EXPECT_EQ(first->GetInt32(u"round", -1), -1);
    EXPECT_EQ(context->userSettings()->GetInt32(u"round", -1), 20);
}

TEST_F(ContextEventTest, GpuHeavyProcessesSwitchToVerticesOnceAndRestoreAtTheLastEnd)
{
    // Steps: a positive number begins a process of that kind, -1 ends one
    // while the tracker still has a GPU-heavy section open, 0 ends one
    // with none open.
    struct Case {
        const char* name;
        std::uint32_t startMode;
        std::vector<std::int64_t> steps;
        std::vector<std::uint32_t> submitted;
        std::size_t notices;
        int prepared;
    };
    const Case cases[] = {
        {"nested processes", 3, {5, 10, -1, 0}, {1, 3}, 1, 1},
        {"already vertices", 1, {5, 0}, {}, 0, 1},
        {"already vertices, kind restoring mode 4", 1, {7, 0}, {4}, 0, 1},
        {"kind restoring mode 4 from another mode", 2, {0x5106, 0}, {1, 4}, 1, 1},
        {"not GPU-heavy", 3, {3, 0, 0}, {}, 0, 0},
        {"end without a begin", 3, {0}, {}, 0, 0},
        {"second run after the first ended", 3, {5, 0, 12, 0}, {1, 3, 1, 3}, 2, 2},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.renderMode = c.startMode;
        services.submittedModes.clear();
        services.notices.clear();
        services.processingPrepared = 0;
        for (std::int64_t step : c.steps) {
            if (step > 0) {
                ProcessingBeginRecord record{};
                record.values[0] = static_cast<std::uint32_t>(step);
                context->dispatchAppEvent(kAppEventProcessingBegins, &record);
            } else {
                services.sectionStillOpen = step < 0;
                std::uint32_t outcome[2] = {0, 0};
                context->dispatchAppEvent(kAppEventProcessingEnds, outcome);
            }
        }
        EXPECT_EQ(services.submittedModes, c.submitted);
        EXPECT_EQ(services.notices.size(), c.notices);
        EXPECT_EQ(services.processingPrepared, c.prepared);
    }
    ASSERT_FALSE(services.notices.empty());
    EXPECT_EQ(services.notices[0], u"Render mode has been switched to 'Vertices', to release GPU resources and to "
                                   u"speed up calculations.");
}

// Which process kinds need the graphics card, and after which the scene
// goes back to the automatic render mode: every listed kind and the kinds
// on either side of each listed range.
TEST_F(ContextEventTest, GpuHeavyKindsAndTheModeEachRestores)
{
    constexpr std::uint32_t kStartMode = 2;
    constexpr std::uint32_t kAutomatic = 4;
    struct Case {
        std::uint32_t kind;
        bool heavy;
        bool restoresAutomatic;
    };
    const Case cases[] = {
        {0, false, false},      {4, false, false},      {5, true, false},       {6, false, false},
        {7, true, true},        {8, true, true},        {9, false, false},      {10, true, false},
        {11, true, false},      {12, true, false},      {13, false, false},     {14, false, false},
        {15, true, false},      {16, true, false},      {17, false, false},     {20, false, false},
        {21, true, false},      {22, true, false},      {23, false, false},     {24, true, false},
        {25, false, false},     {0x504F, false, false}, {0x5050, true, true},   {0x5051, true, true},
        {0x5052, true, true},   {0x5053, true, false},  {0x5055, true, false},  {0x5056, false, false},
        {0x50FE, false, false}, {0x50FF, true, true},   {0x5100, false, false}, {0x5101, true, false},
        {0x5105, true, false},  {0x5106, true, true},   {0x5107, false, false}, {0x10000, false, false},
        {0x10001, true, false}, {0x10002, true, false}, {0x10003, false, false}, {0x10005, false, false},
        {0x10006, true, false}, {0x10007, false, false},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(isGpuHeavyProcess(c.kind), c.heavy);
        services.renderMode = kStartMode;
        services.submittedModes.clear();
        ProcessingBeginRecord record{};
        record.values[0] = c.kind;
        context->dispatchAppEvent(kAppEventProcessingBegins, &record);
        std::uint32_t outcome[2] = {0, 0};
        context->dispatchAppEvent(kAppEventProcessingEnds, outcome);
        const std::vector<std::uint32_t> expected =
            !c.heavy ? std::vector<std::uint32_t>{}
                     : std::vector<std::uint32_t>{1, c.restoresAutomatic ? kAutomatic : kStartMode};
        EXPECT_EQ(services.submittedModes, expected);
    }
}

// Processing tasks announce their start and end from the worker threads
// while the main thread registers and removes listeners.
TEST_F(ContextEventTest, WorkerThreadsBroadcastWhileTheMainThreadChangesListeners)
{
    class CountingListener final : public ComObject<CountingListener, IAppEventListener> {
    public:
        HRESULT onAppEvent(std::uint32_t code, void*) override
        {
            if (code == kAppEventProcessingBegins || code == kAppEventProcessingEnds)
                ++heard;
            return S_OK;
        }
        std::atomic<int> heard{0};
    };
    start();
    Holder<CountingListener> steady(new CountingListener);
    ASSERT_EQ(context->addAppEventListener(steady.get()), S_OK);
    constexpr int kRounds = 200;
    std::atomic<int> finished{0};
    const auto announcer = [&] {
        for (int i = 0; i < kRounds; ++i) {
            ProcessingBeginRecord record{};
            record.values[0] = 5; // GPU-heavy
            context->dispatchAppEvent(kAppEventProcessingBegins, &record);
            std::uint32_t outcome[2] = {0, 5};
            context->dispatchAppEvent(kAppEventProcessingEnds, outcome);
        }
        ++finished;
    };
    auto processing = makeTask(announcer);
    auto background = makeTask(announcer);
    ASSERT_EQ(context->postProcessingTask(processing.get()), S_OK);
    ASSERT_EQ(context->postBackgroundTask(background.get()), S_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousWaitMs);
    while (finished.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        Holder<CountingListener> passing(new CountingListener);
        ASSERT_EQ(context->addAppEventListener(passing.get()), S_OK);
        ASSERT_EQ(context->removeAppEventListener(passing.get()), S_OK);
    }
    ASSERT_EQ(finished.load(), 2);
    EXPECT_EQ(steady->heard.load(), 2 * 2 * kRounds);
}

TEST_F(ContextEventTest, RestartMessagesGoToTheUserInterface)
{
    HeadlessUiServices ui;
    start(&ui);
    for (std::uint32_t kind = 0; kind <= 5; ++kind)
        EXPECT_EQ(context->showRestartMessage(kind), S_OK) << kind;
    EXPECT_EQ(context->showRestartMessage(6), E_INVALIDARG);
    const auto shown = ui.messages();
    ASSERT_EQ(shown.size(), 5u); // kind 3 shows nothing
    const std::u16string titles[] = {u"Application Restart Required", u"New Scene Start Required",
                                     u"Settings\u2018 Change", u"Critical Error", u"Critical Error"};
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i].title, titles[i]) << i;
    EXPECT_EQ(shown[1].text, u"You need to start a new scene to apply the settings\u2018 change.");
    EXPECT_EQ(shown[4].text, u"Failed to initialize the alignment module. Please restart the application.");
    // The three notices are the application's own boxes with a Close
    // button; the two errors are standard error boxes.
    const std::uint32_t widths[] = {240, 200, 200, 0, 0};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].width, widths[i]) << i;
        EXPECT_EQ(shown[i].flags, widths[i] ? 0x8286u : 0x10u) << i;
        EXPECT_EQ(shown[i].colour, widths[i] ? 0xFFFFFFu : 0u) << i;
        EXPECT_EQ(shown[i].button, widths[i] ? u"Close" : u"") << i;
    }
    context->shutdownApplicationContext();
}

} // namespace
} // namespace vm
