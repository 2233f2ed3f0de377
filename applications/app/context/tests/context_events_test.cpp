/*
 * Starts an application context over recording services and checks how it passes events on and
 * handles settings. A typical test calls start(), registers listeners, triggers a broadcast
 * through dispatchAppEvent or a settings call, then compares the shared journal or the lists kept
 * by the services with the expected order. Without a main window a successful broadcast or setter
 * returns S_FALSE, so the headless tests expect that value as success. Callbacks set on a listener
 * capture locals of the test, and the shutdown in TearDown can still call them after those locals
 * are gone; they therefore look at the event code before touching anything else.
 */
#include "applications/app/context/tests/context_fixture.h"

namespace vm {
namespace {

using namespace context_testing;

// ---------------------------------------------------------------------------
// Application events and settings.

using ContextEventTest = ContextFixture;

// A widener that answers a fixed set, or fails while it has none.
class FixedWidener final : public ComObject<FixedWidener, ICameraSelectionWidener> {
public:
    // Counts the question before answering, so a widener that fails still shows that it was
    // consulted.
    HRESULT widenCameraSelection(ICameraSet*, ICameraSet** out) override
    {
        ++asked;
        return answer ? answer.copyTo(out) : E_FAIL;
    }
    // Lets a test see that the widening list has dropped its reference: 1 means that the test's
    // own Holder is the last owner.
    std::int32_t references() { return referenceCount(); }
    Holder<ICameraSet> answer;
    int asked = 0;
};

// The newest widener that can answer does; one without groups yet is
// passed over; the list holds each once and lets it go at shutdown.
TEST_F(ContextEventTest, SelectionWideningAsksTheNewestWidenerThatCanAnswer)
{
    start();
    Holder<ISelectionWidening> widening = AppServices(context).widening;
    ASSERT_TRUE(widening);
    Holder<ICameraSet> selected, groups;
    ASSERT_EQ(createCameraSet(selected.put()), S_OK);
    ASSERT_EQ(createCameraSet(groups.put()), S_OK);
    Holder<ICameraSet> out;
    EXPECT_EQ(widening->widenCameraSelection(selected.get(), out.put()), S_FALSE) << "no widener";
    EXPECT_EQ(out.get(), nullptr);

    // The newer widener keeps an empty answer and so fails with E_FAIL, which makes the question
    // fall through to the older one.
    Holder<FixedWidener> older(new FixedWidener), newer(new FixedWidener);
    older->answer = groups;
    EXPECT_EQ(widening->addSelectionWidener(nullptr), E_INVALIDARG);
    ASSERT_EQ(widening->addSelectionWidener(older.get()), S_OK);
    // A second add of the same widener is reported with S_FALSE, a success code, and must not take
    // another reference; the removals below rely on that.
    EXPECT_EQ(widening->addSelectionWidener(older.get()), S_FALSE);
    ASSERT_EQ(widening->addSelectionWidener(newer.get()), S_OK);
    ASSERT_EQ(widening->widenCameraSelection(selected.get(), out.put()), S_OK);
    EXPECT_EQ(out.get(), groups.get());
    EXPECT_EQ(newer->asked, 1) << "the newest is asked first and has nothing yet";
    EXPECT_EQ(older->asked, 1);

    // One removal has to undo both adds: the second finds nothing, and the count is back to the
    // test's own reference.
    EXPECT_EQ(widening->removeSelectionWidener(older.get()), S_OK);
    EXPECT_EQ(widening->removeSelectionWidener(older.get()), S_FALSE);
    EXPECT_EQ(older->references(), 1);
    // The newer widener is still registered here, so its count can fall to 1 only if shutdown
    // empties the list.
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    EXPECT_EQ(newer->references(), 1) << "let go at shutdown";
}

// Registration order is a, b, c, so a broadcast runs c, b, a and then reaches the window. The test
// also fixes what happens when a listener is removed in the middle of a broadcast.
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
        // Reacting to event 1 alone keeps event 2 and the shutdown event from trying the removal
        // again.
        if (code == 1)
            context->removeAppEventListener(a.get());
    };

    EXPECT_EQ(context->dispatchAppEvent(1, nullptr), S_OK);
    // Closing the window changes just the result, from S_OK to S_FALSE; the listeners still hear
    // event 2.
    ui.window = false;
    EXPECT_EQ(context->dispatchAppEvent(2, nullptr), S_FALSE);
    // The callback has already removed this listener. Unlike the widening list, which answers
    // S_FALSE, removing an unknown listener gives a failure code.
    EXPECT_EQ(context->removeAppEventListener(a.get()), E_FAIL);
    // Event 1 still includes a:1 although c removed that listener first, because the removal
    // counts from the next broadcast on. Event 2 therefore yields c:2 and b:2, with no window
    // entry.
    const std::vector<std::string> expected{"c:1", "b:1", "a:1", "window:1", "c:2", "b:2"};
    EXPECT_EQ(journal, expected);

    journal.clear();
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    // Shutdown is itself broadcast, newest first, to the two listeners still registered, before
    // their references are released.
    EXPECT_EQ(journal, (std::vector<std::string>{"c:" + std::to_string(kAppEventShuttingDown),
                                                 "b:" + std::to_string(kAppEventShuttingDown)}));
    EXPECT_EQ(b->references(), 1);
}

// The search runs in registration order, oldest first, which is the opposite of the broadcast
// order. A listener that does not answer the wanted interface is skipped.
TEST_F(ContextEventTest, FindsTheFirstListenerAnsweringAnInterface)
{
    // Answers two interfaces from one object, so it can be found both as a listener and as a task.
    class TaskListener final : public ComObject<TaskListener, IAppEventListener, ITask> {
    public:
        HRESULT onAppEvent(std::uint32_t, void*) override { return S_OK; }
        HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
    };
    start();
    Holder<RecordingListener> plain(new RecordingListener(&journal, "plain"));
    Holder<TaskListener> first(new TaskListener);
    Holder<TaskListener> second(new TaskListener);
    Holder<ITask> found;
    EXPECT_EQ(context->findAppEventListener(ITask::IID_, reinterpret_cast<void**>(found.put())), S_FALSE);
    // The element type is spelled out because the pointers have different classes, from which a
    // braced list could not deduce a common type.
    for (IAppEventListener* l : std::initializer_list<IAppEventListener*>{plain.get(), first.get(), second.get()})
        ASSERT_EQ(context->addAppEventListener(l), S_OK);

    ASSERT_EQ(context->findAppEventListener(ITask::IID_, reinterpret_cast<void**>(found.put())), S_OK);
    // The cast selects the ITask base. With two interface bases, the address of that part can
    // differ from the address of the listener part, so the pointers must be compared as the same
    // interface.
    EXPECT_EQ(found.get(), static_cast<ITask*>(first.get()));
    Holder<IAppEventListener> any;
    // Every registered listener answers this interface, so the oldest one, plain, is the result.
    ASSERT_EQ(context->findAppEventListener(IAppEventListener::IID_, reinterpret_cast<void**>(any.put())), S_OK);
    EXPECT_EQ(any.get(), static_cast<IAppEventListener*>(plain.get()));
    ASSERT_EQ(context->removeAppEventListener(first.get()), S_OK);
    // With the first task listener removed, the same query moves on to the second.
    ASSERT_EQ(context->findAppEventListener(ITask::IID_, reinterpret_cast<void**>(found.put())), S_OK);
    EXPECT_EQ(found.get(), static_cast<ITask*>(second.get()));
    Holder<IAppQueues> none;
    // No match is S_FALSE and leaves the holder empty. Since S_FALSE passes a SUCCEEDED check, a
    // caller has to test for S_OK or look at the pointer.
    EXPECT_EQ(context->findAppEventListener(IAppQueues::IID_, reinterpret_cast<void**>(none.put())), S_FALSE);
    EXPECT_FALSE(none);
    EXPECT_EQ(context->findAppEventListener(ITask::IID_, nullptr), E_POINTER);
    found.reset();
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
}

// Writes the events the 2-D views hear into the journal.
class JournalOverlay final : public ComObject<JournalOverlay, IImageViewOverlayDrawer> {
public:
    // Keeps a plain pointer, so the journal must outlive the overlay's registration.
    explicit JournalOverlay(std::vector<std::string>* journal) : journal_(journal) {}
    HRESULT drawImageOverlay(const ImageViewContext&, ImageDrawContext*) override { return S_OK; }
    HRESULT drawPairOverlay(const ImageViewContext&, const ImageViewContext&, std::int32_t, ImageDrawContext*) override
    {
        return S_OK;
    }
    // Records the event under the "views" name and answers through the out flag that no repaint is
    // wanted.
    HRESULT onEvent(std::uint32_t code, void*, bool* repaint) override
    {
        journal_->push_back("views:" + std::to_string(code));
        *repaint = false;
        return S_OK;
    }

private:
    std::vector<std::string>* journal_;
};

// The overlay is registered with the image view registry and not as an application listener, so
// its journal entries show when the broadcast reaches the views.
TEST_F(ContextEventTest, TheImageViewsHearEveryEventLastWithOrWithoutAWindow)
{
    WindowedUi ui(&journal);
    start(&ui);
    IImageViewRegistry* views = context->imageViewRegistry();
    ASSERT_NE(nullptr, views);
    Holder<JournalOverlay> overlay(new JournalOverlay(&journal));
    ASSERT_EQ(S_OK, views->addRegistryListener(overlay.get()));
    Holder<RecordingListener> a(new RecordingListener(&journal, "a"));
    ASSERT_EQ(context->addAppEventListener(a.get()), S_OK);

    EXPECT_EQ(context->dispatchAppEvent(1, nullptr), S_OK);
    ui.window = false;
    EXPECT_EQ(context->dispatchAppEvent(2, nullptr), S_FALSE);
    // Event 1 goes to the listener, the window and then the views. Event 2 skips the window but
    // still reaches the views, and its S_FALSE above shows that views hearing an event do not
    // stand in for a window.
    EXPECT_EQ(journal, (std::vector<std::string>{"a:1", "window:1", "views:1", "a:2", "views:2"}));
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    // The registry accessor gives null once the context is shut down, so its result needs a check.
    EXPECT_EQ(nullptr, context->imageViewRegistry());
}

// Runs the four setters and checks one change from three sides: the value in the store, the key
// given to listeners and the key given to the settings service.
TEST_F(ContextEventTest, SettersStoreUnderTheJoinedKeyAndAnnounceIt)
{
    start();
    auto store = newStore();
    Holder<RecordingListener> listener(new RecordingListener(&journal, "l"));
    std::vector<std::u16string> announced;
    listener->onEvent = [&](std::uint32_t code, void* data) {
        if (code == kAppEventSettingChanged) {
            // The event code decides what data points to, so the cast is valid only inside this
            // branch.
            auto* change = static_cast<SettingChange*>(data);
            EXPECT_EQ(change->store, store.get());
            announced.emplace_back(change->key);
        }
    };
    ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);

    // Together with "Tail" this makes a key of 74 units, long enough to show a cut at 63.
    const std::u16string longPrefix(70, u'p');
    struct Case {
        std::function<HRESULT()> set;
        std::u16string key;
        std::u16string text; // empty: the integer 42
    };
    // The first two setters join prefix and name, the type setter appends "Type" to its prefix,
    // and the narrow setter takes the whole key and widens its text. So u"cs" with u"Name" becomes
    // u"csName".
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
            // The default of 0 differs from the expected 42, so a missing key cannot pass for a
            // stored one.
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
    // Both lists are compared in order and in full, so a doubled, missing or swapped announcement
    // fails here.
    EXPECT_EQ(announced, keys);
    EXPECT_EQ(services.reactions, keys); // each change reacted to once
    // A key cut to its first 63 units would be found under this name.
    EXPECT_FALSE(store->Contains((std::u16string(longPrefix.substr(0, 63))).c_str()));
}

// Overrides the one write call and inherits the rest, so any setter that writes through SetValue
// meets the refusal.
class RefusingStore final : public PropertySet {
public:
    HRESULT SetValue(const char16_t*, const PropertyValue&) override { return E_ACCESSDENIED; }
};

// The store's own error code has to come back unchanged from each setter, and neither the
// listeners nor the settings service may hear of a change that was not stored.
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
    // The recording listener writes down any event but the pump tick, so an empty journal rules
    // out every other broadcast as well.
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
    // One unit over the limit is the smallest text that must be refused; the same limit is tried
    // on wide text, narrow text and a key.
    const std::u16string longText(kPropertySetMaxTextUnits + 1, u'x');
    const std::string longNarrow(kPropertySetMaxTextUnits + 1, 'x');
    EXPECT_EQ(context->setSettingText(store.get(), u"cs", u"Name", longText.c_str()), E_INVALIDARG);
    EXPECT_EQ(context->setSettingTypeText(store.get(), u"cs", longText.c_str()), E_INVALIDARG);
    EXPECT_EQ(context->setSettingNarrowText(store.get(), u"csWkt", longNarrow.c_str()), E_INVALIDARG);
    // Here the value is a plain integer and the key prefix alone is too long, so the limit covers
    // keys as well as values.
    EXPECT_EQ(context->setSettingInt(store.get(), longText.c_str(), u"Code", 1), E_INVALIDARG);
    EXPECT_FALSE(store->Contains(u"csName"));
    EXPECT_FALSE(store->Contains(u"csType"));
    EXPECT_FALSE(store->Contains(u"csWkt"));
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(services.reactions.empty());
    // The longest text a store can hold still goes in.
    const std::u16string longest(kPropertySetMaxTextUnits, u'y');
    // The limit is inclusive: exactly kPropertySetMaxTextUnits units are accepted.
    EXPECT_EQ(context->setSettingText(store.get(), u"cs", u"Name", longest.c_str()), S_FALSE); // headless
    EXPECT_TRUE(store->Contains(u"csName"));
}

// The query travels as an ordinary event whose record is filled in by the context. The recording
// service's lookupDefault supplies 7 for u"known" and fails for other keys, which becomes found 1
// or 0.
TEST_F(ContextEventTest, DefaultValueQueryIsAnsweredFromTheDefaults)
{
    start();
    for (const auto& [key, found] :
         std::vector<std::pair<std::u16string, std::uint8_t>>{{u"known", 1}, {u"other", 0}}) {
        PropertyValue value;
        // The flag starts at 0xFF, which is neither answer, so a query that nobody handles cannot
        // look like "not found".
        DefaultValueQuery query{key.c_str(), &value, 0xFF};
        context->dispatchAppEvent(kAppEventDefaultValueAsked, &query);
        EXPECT_EQ(query.found, found);
        if (found) {
            EXPECT_EQ(value.int32(), 7);
        }
    }
}

// Replaces the user store twice, first with an identical copy and then with a changed one. The
// replacement is announced as a whole, and the keys that differ are announced one by one.
TEST_F(ContextEventTest, ReplacingUserSettingsHeadlessAnnouncesEachChangedKey)
{
    auto user = newStore();
    user->SetInt32(u"same", 1);
    user->SetInt32(u"number", 1);
    user->SetString(u"text", u"abc");
    user->SetInt32(u"onlyOld", 5);
    user->SetInt32(u"typed", 1);
    // Must be set before start(), which loads the user settings through the recording service. The
    // service keeps a plain pointer while the local holder keeps the store alive.
    services.storedUser = user.get();
    start();
    Holder<RecordingListener> listener(new RecordingListener(&journal, "l"));
    std::vector<std::u16string> changed;
    bool replacedBeforeAnnounced = false;
    IPropertySet* incoming = nullptr;
    IPropertySet* outgoing = user.get();
    // The expected stores are captured by reference, so this one callback serves both replacements
    // once incoming and outgoing are updated.
    listener->onEvent = [&](std::uint32_t code, void* data) {
        if (code == kAppEventUserSettingsReplaced) {
            auto* record = static_cast<SettingsReplacement*>(data);
            // By the time the replacement is announced the context must already return the new
            // store, so a listener that asks for settings then reads the new values.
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
    // The keys are looked at after a pump, so announcements made during the pump are counted too.
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_TRUE(changed.empty());

    // After the first replacement the copy is the current store, so the next announcement must
    // name it as the one being replaced.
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
    // The last entry stays out of the sort because a key found just in the old store must come
    // after those of the new one. Here number, onlyNew, text and typed are sorted, onlyOld stays
    // at the end, and same is absent because its type and value match.
    std::sort(changed.begin(), changed.end() - 1); // keys of the new store come in table order
    const std::vector<std::u16string> expected{u"number", u"onlyNew", u"text", u"typed", u"onlyOld"};
    EXPECT_EQ(changed, expected);
}

// A worker keeps reading the per-user store while the main thread imports
// new ones: every store it was given stays alive and readable.
TEST_F(ContextEventTest, StoresReplacedByAnImportStayReadableOnWorkerThreads)
{
    start();
    // A plain pointer taken before the imports, with no reference of its own; it is read again
    // after twenty replacements.
    IPropertySet* first = context->userSettings();
    ASSERT_NE(first, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // A flag rather than an event: the task still touches its signal after
    // the waiter wakes.
    std::atomic<bool> finished{false};
    // Reads through both routes, the plain pointer from userSettings and the counted one from
    // getApplicationSettings, while the main thread swaps stores.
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
    // Waits for one complete read, so the imports below start while the reader is already running.
    while (reads.load() == 0)
        std::this_thread::yield();
    for (int round = 1; round <= 20; ++round) {
        auto store = newStore();
        store->SetInt32(u"round", round);
        ASSERT_EQ(context->replaceUserSettings(store.get()), S_OK);
        context->pumpApplication();
    }
    // The task body uses locals of this test by reference, so the test must wait until the body
    // has finished with them before it returns.
    stop = true;
    while (!finished.load())
        std::this_thread::yield();
    // The first store never had this key, so getting the default of -1 shows that it is still
    // readable and was not filled with imported values.
    EXPECT_EQ(first->GetInt32(u"round", -1), -1);
    EXPECT_EQ(context->userSettings()->GetInt32(u"round", -1), 20);
}

// Plays begin and end events against a recorded render mode. Mode 1 is the vertices mode; the
// first GPU-heavy begin switches to it, and the end that leaves no section open restores a mode.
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
    // In the nested case, kind 5 submits mode 1 and kind 10 changes nothing, the -1 step restores
    // nothing, and the 0 step submits the starting mode 3. Starting in mode 1 submits nothing for
    // kind 5, but kind 7 still submits 4 at its end.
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
        // One context serves all cases, so the recorders are reset here. The cases must also
        // finish their own sections, or the next one would begin as nested.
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
                // The service's answer is set before the event goes out, because it tells the
                // context whether this end is the last.
                services.sectionStillOpen = step < 0;
                std::uint32_t outcome[2] = {0, 0};
                context->dispatchAppEvent(kAppEventProcessingEnds, outcome);
            }
        }
        EXPECT_EQ(services.submittedModes, c.submitted);
        EXPECT_EQ(services.notices.size(), c.notices);
        EXPECT_EQ(services.processingPrepared, c.prepared);
    }
    // The last case leaves two notices behind; the check guards the index below.
    ASSERT_FALSE(services.notices.empty());
    EXPECT_EQ(services.notices[0], u"Render mode has been switched to 'Vertices', to release GPU resources and to "
                                   u"speed up calculations.");
}

// Which process kinds need the graphics card, and after which the scene
// goes back to the automatic render mode: every listed kind and the kinds
// on either side of each listed range.
TEST_F(ContextEventTest, GpuHeavyKindsAndTheModeEachRestores)
{
    // The starting mode differs from both 1 and 4, so the second submitted mode tells whether the
    // old mode or the automatic one was restored.
    constexpr std::uint32_t kStartMode = 2;
    constexpr std::uint32_t kAutomatic = 4;
    struct Case {
        std::uint32_t kind;
        bool heavy;
        bool restoresAutomatic;
    };
    const Case cases[] = {
        {0, false, false},      {4, false, false},       {5, true, false},        {6, false, false},
        {7, true, true},        {8, true, true},         {9, false, false},       {10, true, false},
        {11, true, false},      {12, true, false},       {13, false, false},      {14, false, false},
        {15, true, false},      {16, true, false},       {17, false, false},      {20, false, false},
        {21, true, false},      {22, true, false},       {23, false, false},      {24, true, false},
        {25, false, false},     {0x504F, false, false},  {0x5050, true, true},    {0x5051, true, true},
        {0x5052, true, true},   {0x5053, true, false},   {0x5055, true, false},   {0x5056, false, false},
        {0x50FE, false, false}, {0x50FF, true, true},    {0x5100, false, false},  {0x5101, true, false},
        {0x5105, true, false},  {0x5106, true, true},    {0x5107, false, false},  {0x10000, false, false},
        {0x10001, true, false}, {0x10002, true, false},  {0x10003, false, false}, {0x10005, false, false},
        {0x10006, true, false}, {0x10007, false, false},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The predicate and the behaviour of the events are held against the same table, so the
        // two cannot drift apart unnoticed.
        EXPECT_EQ(isGpuHeavyProcess(c.kind), c.heavy);
        services.renderMode = kStartMode;
        services.submittedModes.clear();
        ProcessingBeginRecord record{};
        record.values[0] = c.kind;
        context->dispatchAppEvent(kAppEventProcessingBegins, &record);
        std::uint32_t outcome[2] = {0, 0};
        context->dispatchAppEvent(kAppEventProcessingEnds, outcome);
        // Kind 7 gives 1 then 4, kind 5 gives 1 then 2, and kind 6 gives nothing. The service
        // reports no open section throughout, so a single end completes each pair.
        const std::vector<std::uint32_t> expected = !c.heavy ? std::vector<std::uint32_t>{}
                                                             : std::vector<std::uint32_t>{
                                                                   1, c.restoresAutomatic ? kAutomatic : kStartMode};
        EXPECT_EQ(services.submittedModes, expected);
    }
}

// Processing tasks announce their start and end from the worker threads
// while the main thread registers and removes listeners.
TEST_F(ContextEventTest, WorkerThreadsBroadcastWhileTheMainThreadChangesListeners)
{
    // The count is atomic because two workers may call this listener at the same time. Other
    // events are ignored, so the expected total depends on the announcers alone.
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
    // The two tasks go to different queues, one for processing and one for background work, so
    // that their broadcasts can overlap.
    ASSERT_EQ(context->postProcessingTask(processing.get()), S_OK);
    ASSERT_EQ(context->postBackgroundTask(background.get()), S_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousWaitMs);
    while (finished.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        // The test drops its reference at the end of each turn, so a broadcast still running on a
        // worker cannot count on it to keep this listener alive.
        Holder<CountingListener> passing(new CountingListener);
        ASSERT_EQ(context->addAppEventListener(passing.get()), S_OK);
        ASSERT_EQ(context->removeAppEventListener(passing.get()), S_OK);
    }
    // The total is final only when both announcers are done, so this has to hold before the count
    // is compared.
    ASSERT_EQ(finished.load(), 2);
    // Two announcers times two events times 200 rounds is 800: the steady listener may neither
    // miss nor repeat a broadcast while the list changes around it.
    EXPECT_EQ(steady->heard.load(), 2 * 2 * kRounds);
}

// Checks the number, order, wording and style of the boxes shown for each message kind, using a
// user interface that stores messages instead of showing them.
TEST_F(ContextEventTest, RestartMessagesGoToTheUserInterface)
{
    HeadlessUiServices ui;
    start(&ui);
    for (std::uint32_t kind = 0; kind <= 5; ++kind)
        EXPECT_EQ(context->showRestartMessage(kind), S_OK) << kind;
    // Kind 6 is the first value past the known range and must be refused.
    EXPECT_EQ(context->showRestartMessage(6), E_INVALIDARG);
    const auto shown = ui.messages();
    ASSERT_EQ(shown.size(), 5u); // kind 3 shows nothing
    // Since kind 3 adds no message, positions 0 to 2 belong to kinds 0 to 2, and positions 3 and 4
    // to kinds 4 and 5.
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
    // The context was given the address of the local ui, so it is shut down while ui still exists;
    // TearDown runs after ui is gone.
    context->shutdownApplicationContext();
}

} // namespace
} // namespace vm
