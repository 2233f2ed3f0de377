/*
 * Tests the application context from start-up to shutdown: interface lookup, settings, logging,
 * the three task queues and the timers. Tests content with the fixture's set-up call start() and
 * then work through context and holder; those that need their own services, log or clock pass them
 * as options to createApplicationContext. Reference counts serve as the leak check, since an
 * object should be back at the test's own single reference once the context has shut down. Worker
 * tasks report through events and atomics, and the test waits for these before it reads results.
 */
#include "applications/app/context/tests/context_fixture.h"

namespace vm {
namespace {

using namespace context_testing;

// ---------------------------------------------------------------------------
// The object and its lifecycle.

using ContextLifecycleTest = ContextFixture;

// Holds the object to the COM identity rule: whichever interface a caller starts from, asking for
// IUnknown must give the same pointer, while each of the ten interfaces has a distinct address.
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
        {IApplicationContext::IID_, S_OK},
        {IRendererProvider::IID_, S_OK},
        {ISceneProvider::IID_, S_OK},
        {ISelectionProvider::IID_, S_OK},
        {IHighlightChangeSink::IID_, S_OK},
        {IPivotProvider::IID_, S_OK},
        {ISelectionChangeSink::IID_, S_OK},
        {IComponentList::IID_, S_OK},
        {IChangeListener::IID_, S_OK},
        {IAppEventListener::IID_, S_OK},
        {IID_IUnknown, S_OK},
        {ITimerQueue::IID_, E_NOINTERFACE},
        {ITask::IID_, E_NOINTERFACE},
        {IRenderScene::IID_, E_NOINTERFACE},
    };
    // This raw pointer owns a reference, which the last line of the test gives back.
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
            // IUnknown has no table of its own: its address is that of an interface already in the
            // list, so recording it would make the uniqueness check below fail.
            if (c.iid != IID_IUnknown)
                seen.push_back(itf);
            // The address stays in seen after this release. That is fine because it is only
            // compared, never called through, and holder keeps the object alive.
            itf->Release();
        }
    }
    // Each interface has a table of its own.
    std::sort(seen.begin(), seen.end());
    // adjacent_find notices only neighbouring duplicates, which is why the addresses are sorted
    // first.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen.size(), 10u);
    identity->Release();
}

// Both sinks have an OnChanged method on the same object, so the interface pointer used for the
// call has to decide which set changes and which event is sent.
TEST_F(ContextLifecycleTest, TheTwoSinksReportTheirOwnChanges)
{
    start();
    // The listener writes its name and the event number into the shared journal, which lets one
    // comparison check the events and their order.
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
    // Clearing the selection through its holder, not through the sink, shows that the two are
    // connected. It accounts for the third journal entry, a second selection change.
    holderOfSelection->Set(nullptr);
    EXPECT_EQ(context->selectedSet(), nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"L:" + std::to_string(kAppEventSelectionChanged),
                                                 "L:" + std::to_string(kAppEventHighlightChanged),
                                                 "L:" + std::to_string(kAppEventSelectionChanged)}));
    // Shutdown lets go of the sets and of the holders that hold the context.
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    // One reference is the test's own. A higher count would mean that the context or one of the
    // holders still keeps the set.
    EXPECT_EQ(setA->references(), 1);
    EXPECT_EQ(setB->references(), 1);
}

// Runs the same getters before and after shutdown. A null out pointer gives E_POINTER in both
// states; a valid one gives a referenced object first, and E_FAIL with a cleared pointer
// afterwards.
TEST_F(ContextLifecycleTest, GettersHandOutMembersUntilShutdown)
{
    start();
    using Getter = std::function<HRESULT(bool nullOut, IUnknown** out)>;
    // Each lambda hides the getter's own interface type so that one loop can drive them all. The
    // cast is workable because the result is used only for Release, which sits at the same place
    // in every COM interface.
    const std::vector<std::pair<const char*, Getter>> getters = {
        {"task executor",
         [&](bool n, IUnknown** o) {
             return context->getTaskExecutor(n ? nullptr : reinterpret_cast<ITaskExecutor**>(o));
         }},
        {"object cache",
         [&](bool n, IUnknown** o) {
             return context->getObjectCache(n ? nullptr : reinterpret_cast<IObjectCache**>(o));
         }},
        {"entity types",
         [&](bool n, IUnknown** o) {
             return context->getEntityTypeRegistry(n ? nullptr : reinterpret_cast<IEntityTypeRegistry**>(o));
         }},
        {"selection",
         [&](bool n, IUnknown** o) {
             return context->GetSelectionHolder(n ? nullptr : reinterpret_cast<ISelectionHolder**>(o));
         }},
        {"highlight",
         [&](bool n, IUnknown** o) {
             return context->GetHighlightHolder(n ? nullptr : reinterpret_cast<IHighlightHolder**>(o));
         }},
        {"scene",
         [&](bool n, IUnknown** o) { return context->getScene(n ? nullptr : reinterpret_cast<IRenderScene**>(o)); }},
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
    // The pointer starts as 1, an address that is never followed, so that the getter's clearing it
    // to null can be observed.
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
    // A repeated shutdown is not an error and answers S_OK again.
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
}

// A registry still held elsewhere after shutdown holds no factory any more.
TEST_F(ContextLifecycleTest, ShutdownEmptiesTheEntityTypeRegistryItHandedOut)
{
    // A factory that makes nothing. It exists to expose its reference count, which shows whether
    // the registry still holds it.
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
    // Two references: the test's holder and the registry's entry.
    EXPECT_EQ(factory->references(), 2);
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    // The registry itself is still alive here through the local holder, so a count of 1 means that
    // shutdown emptied it and not merely that it was destroyed.
    EXPECT_EQ(factory->references(), 1);
}

// The running context can be found through getApplicationContext until it shuts down. A second
// initialisation is refused and must not disturb the queues or threads that the first one set up.
TEST_F(ContextLifecycleTest, RegistersItselfWhileRunningAndInitialisesOnce)
{
    start();
    Holder<IApplicationContext> registered;
    ASSERT_EQ(getApplicationContext(registered.put()), S_OK);
    EXPECT_EQ(registered.get(), holder.get());
    // Drops the extra reference now; the same holder is filled again by the lookups after
    // shutdown.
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

// A stored settings store is used as the very same object. When it is missing, or when a reset is
// requested, the context must still offer a non-null store, but an empty one.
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
    // Both loads are attempted even if one store is missing, hence 2 in the first three rows,
    // while a reset skips loading altogether. The migration count follows the user store alone: 1
    // when it was loaded, 0 when it was missing or reset.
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
        // The entry "stored" marks a store that came from storage, so a replacement can be
        // recognised by its absence.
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
        // For "user store missing" this gives userUsed false and sharedUsed true: the context has
        // a user store of its own without the marker, next to the shared store that was loaded.
        const bool userUsed = !c.reset && c.storedUser;
        const bool sharedUsed = !c.reset && c.storedShared;
        EXPECT_EQ(ctx->userSettings() == user.get(), userUsed);
        EXPECT_EQ(ctx->sharedSettings() == shared.get(), sharedUsed);
        ASSERT_NE(ctx->userSettings(), nullptr);
        ASSERT_NE(ctx->sharedSettings(), nullptr);
        EXPECT_EQ(ctx->userSettings()->Contains(u"stored"), userUsed);
        EXPECT_EQ(ctx->sharedSettings()->Contains(u"stored"), sharedUsed);
        // Read is false both for a missing store and for a reset; only the second flag tells these
        // two cases apart.
        EXPECT_EQ(ctx->userSettingsWereRead(), userUsed);
        EXPECT_EQ(ctx->userSettingsWereReset(), c.reset);
        EXPECT_EQ(ctx->shutdownApplicationContext(), S_OK);
    }
}

// A failed start must return the code of the step that failed, write exactly one log line with
// that code in hexadecimal, and leave no context registered. The two rows fail with E_ACCESSDENIED
// (0x80070005) and E_FAIL (0x80004005).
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
        // The thread failure is a setting outside the context, so it is undone straight after the
        // attempt, before it can affect a later start.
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
    EXPECT_EQ(context->writeLogMessage(4519, 0, nullptr), S_OK);
    // An identifier without a string fails and logs nothing, which is why two lines are expected
    // below after three calls.
    EXPECT_EQ(context->writeLogMessage(0xFFFF, 0, nullptr), E_FAIL);
    EXPECT_EQ(context->writeLogLine(u"%s %d", u"line", 7), S_OK);
    const std::vector<std::u16string> expected{u"High", u"line 7"};
    EXPECT_EQ(log.lines(), expected);
}

// closedWithClear has three states: -1 until the disk cache is closed, then 0 or 1 for whether the
// close also cleared it. Checking for -1 before shutdown shows that the cache is not closed early.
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

// Posts 200 numbered tasks to each worker queue, alternating between the two, then checks that
// each queue kept its order, stayed on one thread, and shared that thread neither with the other
// queue nor with the main thread.
TEST_F(ContextQueueTest, EachWorkerQueueRunsInOrderOnOneThreadOfItsOwn)
{
    start();
    constexpr int kTasks = 200;
    struct Seen {
        std::vector<int> order;
        std::vector<std::uint64_t> threads;
    };
    // These vectors need no lock as long as a queue runs on one thread: only that thread appends
    // to its entry, and the test reads it after the done event.
    Seen seen[2];
    Event done[2] = {Event(true), Event(true)};
    std::vector<Holder<LambdaTask>> tasks;
    for (int i = 0; i < kTasks; ++i) {
        for (int q = 0; q < 2; ++q) {
            auto task = makeTask([&, i, q] {
                seen[q].order.push_back(i);
                seen[q].threads.push_back(currentThreadId());
                // Tasks run in posting order, so when number 199 signals, the 199 before it have
                // finished too.
                if (i == kTasks - 1)
                    done[q].set();
            });
            ASSERT_EQ(q == 0 ? context->postProcessingTask(task.get()) : context->postBackgroundTask(task.get()), S_OK);
            tasks.push_back(task);
        }
    }
    for (Event& e : done)
        ASSERT_EQ(e.wait(kGenerousWaitMs), WaitResult::Signalled);
    const std::uint64_t mainThread = currentThreadId();
    // getMainThreadId gives 32 bits while currentThreadId gives 64, so the comparison is made on
    // the truncated value.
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

// Pumping and shutting down from another thread must fail without side effects. Suspending the
// main queue holds back its tasks, but the pump goes on serving timers for the other queues.
TEST_F(ContextQueueTest, PumpAndShutdownBelongToTheMainThreadAndSuspensionHoldsTheMainQueue)
{
    start();
    std::vector<std::uint64_t> threads;
    auto task = makeTask([&] { threads.push_back(currentThreadId()); });
    ASSERT_EQ(context->postMainTask(task.get()), S_OK);
    // Posting to the main queue only stores the task; it runs when the main thread pumps.
    EXPECT_TRUE(threads.empty());

    HRESULT fromOtherThread = S_OK;
    std::thread other([&] { fromOtherThread = context->pumpApplication(); });
    // Joining before the result is read lets fromOtherThread be a plain variable.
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
    // S_FALSE is the success answer of scheduleTimer here, so a SUCCEEDED check alone would not
    // pin it down.
    ASSERT_EQ(context->scheduleTimer(0, kProcessingQueue, timerTask.get()), S_FALSE);
    // wait(0) only polls, which leaves this thread free to pump. The pump has to keep running
    // because it is what notices due timers.
    while (timerRan.wait(0) != WaitResult::Signalled) {
        ASSERT_TRUE(SUCCEEDED(context->pumpApplication()));
        std::this_thread::yield();
    }
    EXPECT_TRUE(threads.empty());

    // The task held since the start of the test runs on the first pump after this, exactly once
    // and on the main thread.
    context->resumeMainQueue();
    ASSERT_EQ(context->pumpApplication(), S_OK);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0], currentThreadId());
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
}

// Null tasks give E_INVALIDARG. An unknown queue number such as 3, and any queue after shutdown,
// give E_UNEXPECTED.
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
    // A refused post must not keep a reference, otherwise the task would leak with each failed
    // attempt.
    EXPECT_EQ(task->references(), 1);
}

// A clock that moves only when the test sets ticksNow. With 1000 ticks to the second, due times
// can be checked to a single tick without sleeping. The counter is atomic so that it can be moved
// while another thread reads it.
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

// Fractions of a second are dropped, and negative or NaN delays count as 0. A timer fires only
// once the clock is past its due moment, not on it.
TEST_F(ContextQueueTest, TimerDelaysAreCutToWholeSecondsTowardZero)
{
    struct Case {
        double delay;
        std::int64_t wholeSeconds;
    };
    const Case cases[] = {{0.0, 0}, {0.5, 0}, {0.999, 0}, {-3.0, 0}, {NAN, 0}, {1.0, 1}, {2.7, 2}};
    // Declared before the context's holder so that it is destroyed after it; the context is given
    // only the clock's address.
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
        // For a delay of 2.7 the whole seconds are 2: at tick 2000 the pump must leave the task
        // alone, and at tick 2001 it must run it.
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
    // One task per queue is shared by all the timers for that queue, so its counter is atomic and
    // must not depend on which thread runs it.
    for (std::uint32_t q = 0; q < 3; ++q)
        tasks.push_back(makeTask([&ran, q] { ++ran[q]; }));
    std::atomic<int> scheduled{0};
    std::vector<std::thread> schedulers;
    for (int t = 0; t < kThreads; ++t) {
        schedulers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // For any i the three threads pick three different queues: with i = 4, threads 0,
                // 1 and 2 pick queues 1, 2 and 0. Over 40 rounds each queue therefore gets exactly
                // 40 timers.
                const auto q = static_cast<std::uint32_t>((t + i) % 3);
                if (context->scheduleTimer(0, q, tasks[q].get()) == S_FALSE)
                    ++scheduled;
            }
        });
    }
    // The deadline turns a lost timer into failed counts below instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousWaitMs);
    const auto total = [&] { return ran[0].load() + ran[1].load() + ran[2].load(); };
    while (total() < kThreads * kPerThread && std::chrono::steady_clock::now() < deadline) {
        context->pumpApplication();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The schedulers use context, tasks and scheduled by reference, so they must end before the
    // counts are checked and the context is shut down.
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
    // An hour's delay keeps this timer from coming due during the test, so shutdown is sure to
    // find it pending.
    ASSERT_EQ(context->scheduleTimer(3600, kBackgroundQueue, timerTask.get()), S_FALSE);
    // The queue takes a reference per post, not per task: the test's own plus two posts make 3.
    // The timer adds one to the test's own, making 2.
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

// The shutdown call arrives while the pump is still on the stack, so it must not wait for the main
// queue to finish the very task that made it. The outer pump then still ends with S_OK, and later
// pumps are refused.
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

// Shutdown must not return while a processing task is running, because that task may still use
// what its caller is about to destroy.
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
    // Shutdown blocks this thread, so another one has to open the gate. It waits for isShutDown
    // first, which relies on the context marking itself shut down before it waits for the worker;
    // otherwise the task would sit until its own wait runs out.
    std::thread opener([&] {
        while (!context->isShutDown())
            std::this_thread::yield();
        gate.set();
    });
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
    opener.join();
    // The flag is set after the gate, so seeing it true shows that the task ran to its end and was
    // not abandoned.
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
    // Both workers must be inside their long tasks before anything is queued behind them; a worker
    // that was still free could run the queued task and spoil the counts.
    ASSERT_EQ(started.wait(kGenerousWaitMs), WaitResult::Signalled);
    ASSERT_EQ(backgroundStarted.wait(kGenerousWaitMs), WaitResult::Signalled);
    ASSERT_EQ(context->postProcessingTask(queued.get()), S_OK);
    ASSERT_EQ(context->postProcessingTask(queued.get()), S_OK);
    ASSERT_EQ(context->postBackgroundTask(queued.get()), S_OK);
    // The test's own reference, two processing posts and one background post make 4.
    EXPECT_EQ(queued->references(), 4);
    // The running tasks are let go only once nothing waits behind them.
    std::thread opener([&] {
        // Neither worker can take a task while it is held at its gate, so the counts can reach 0
        // only because shutdown removes the waiting work. Were shutdown to wait for the workers
        // first, the gates would stay closed until the tasks' own waits ran out.
        while (pendingTaskCount(context->processingQueue()) != 0 || pendingTaskCount(context->backgroundQueue()) != 0)
            std::this_thread::yield();
        gate.set();
        backgroundGate.set();
    });
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
    opener.join();
    // The tasks already running complete once each, while the one queued three times never runs
    // and returns to a single reference.
    EXPECT_EQ(longTask->runs.load(), 1);
    EXPECT_EQ(backgroundLong->runs.load(), 1);
    EXPECT_EQ(queued->runs.load(), 0);
    EXPECT_EQ(queued->references(), 1);
    // Each queue reports its own number of dropped posts, so the same task posted twice counts as
    // 2.
    EXPECT_TRUE(logHas(u"Shutdown dropped 2 pending tasks of the processing queue"));
    EXPECT_TRUE(logHas(u"Shutdown dropped 1 pending tasks of the background queue"));
}

} // namespace
} // namespace vm
