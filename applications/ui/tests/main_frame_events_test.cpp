/*
 * Feeds event codes to dispatchFrameEvent and compares the host calls that come back, in order.
 * Most tests use a host that only writes down its calls, so the reaction to a code, with or
 * without its data, reads as a list of strings. The later ones run the same dispatcher over a real
 * application context, where reactions are posted or sent to the background queue. Those tests
 * must therefore pump the message queue or wait before they look at the result.
 */
#include "applications/ui/main_frame_events.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/members/named_image_registry.h"
#include "applications/core/selection/id_set.h"
#include "applications/imaging/input/metadata_cache.h"
#include "applications/ui/main_frame_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace vm {
namespace {

using namespace testing_support;

// Zero prints as plain "0" because "%#x" adds the prefix only to other values. Digits come out in
// lower case, so 0x580A reads "0x580a". The longest result, "0x" with eight digits and the
// terminator, takes 11 of the 16 bytes.
std::string hex(std::uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "%#x", code);
    return text;
}

// Records every call in order. The parts that hear every event are
// recorded only when `withParts` is set, so that a table of reactions
// reads the frame's own reaction alone.
class RecordingHost final : public FrameEventHost {
public:
    // This call and the other part() callers vanish from the record unless withParts is set, while
    // the calls that push directly are kept in both modes.
    void processingWindowEvent(std::uint32_t code, void*) override { part("processing " + hex(code)); }
    void settingsStackEvent(std::uint32_t code, void*) override { part("settings " + hex(code)); }
    std::int32_t paneCount() override { return panes; }
    void paneEvent(std::int32_t pane, std::uint32_t code, void*) override
    {
        part("pane " + std::to_string(pane) + " " + hex(code));
    }
    void notificationHostEvent(std::uint32_t code) override { part("notify " + hex(code)); }

    void postInitRibbonControls() override { calls.push_back("post init"); }
    void postActivateViewOfType(std::int32_t type) override
    {
        calls.push_back("post activate " + std::to_string(type));
    }
    void writeMetadataCacheInBackground() override { calls.push_back("write cache"); }
    void postIncompleteSensorNotice() override { calls.push_back("sensor notice"); }
    void onEditorSlotChanged(std::uint32_t slot) override { calls.push_back("slot " + std::to_string(slot)); }
    void updateHotCameraMarkers() override { calls.push_back("hot cameras"); }
    void clearCachedComponent() override { calls.push_back("clear component"); }
    void rebuildCurrentComponentContent() override { calls.push_back("rebuild"); }
    void updateCameraCloudColour(std::uint32_t input) override { calls.push_back("colour " + std::to_string(input)); }
    // Only whether the set is null gets recorded, not what it holds. A null set must still arrive
    // here as a call, which is different from no call at all.
    void highlightChanged(IUnknown* set) override { calls.push_back(set ? "highlight" : "highlight none"); }
    void selectionChanged(IUnknown* set) override { calls.push_back(set ? "selection" : "selection none"); }
    void refreshComponentScene() override { calls.push_back("control points"); }
    void refreshConstraintScene() override { calls.push_back("constraints"); }
    void refreshResidualScene() override { calls.push_back("residuals"); }
    void showSuggestedRelations() override { calls.push_back("suggested"); }
    void showHint(void*) override { calls.push_back("show hint"); }
    void updateHint(void*) override { calls.push_back("update hint"); }
    void removeHints(std::uint32_t kind) override { calls.push_back("remove hints " + std::to_string(kind)); }
    void invalidatePanes() override { calls.push_back("invalidate panes"); }
    void settingsStackNewProject() override { calls.push_back("close panels"); }

    // The four queries leave no trace in calls, so the dispatcher may ask them in a different
    // order or number without breaking an expectation.
    bool metadataCacheTouched() override { return touched; }
    bool cacheImageMetadataSetting() override { return cacheSetting; }
    std::uint32_t incompleteSensorCount() override { return incomplete; }
    bool isCurrentComponent(std::uint32_t index) override { return index == current; }

    std::vector<std::string> calls;
    bool withParts = false;
    std::int32_t panes = 0;
    bool touched = false;
    // On by default, so a case that expects no cache write has to turn it off or leave touched
    // false.
    bool cacheSetting = true;
    std::uint32_t incomplete = 0;
    std::uint32_t current = 0;

private:
    // Takes the text by value so that it can be moved into the list. The text is built even when
    // it is then dropped.
    void part(std::string call)
    {
        if (withParts)
            calls.push_back(std::move(call));
    }
};

using Calls = std::vector<std::string>;

// Clearing first lets one host serve many events in a row. Only the record is reset: current,
// panes and the other settings stay as the test left them. The list is returned as a copy, so a
// later event does not change an earlier result.
Calls reactionTo(RecordingHost& host, std::uint32_t code, void* data)
{
    host.calls.clear();
    dispatchFrameEvent(host, code, data);
    return host.calls;
}

TEST(FrameEventsTest, PartsHearTheEventInTheirOrder)
{
    RecordingHost host;
    host.withParts = true;
    host.panes = 3;
    // The frame's own reaction, "hot cameras", sits between the processing window and the settings
    // stack. Moving it before or after all the parts would fail here, although the set of calls
    // would be the same.
    EXPECT_EQ((Calls{"processing 0x5012", "hot cameras", "settings 0x5012", "pane 0 0x5012", "pane 1 0x5012",
                     "pane 2 0x5012", "notify 0x5012"}),
              reactionTo(host, 0x5012, nullptr));
    // A code without a reaction of its own still reaches every part.
    host.panes = kFramePaneCount;
    // Expected size is one call for each pane plus three: processing, settings and notify. An own
    // reaction to this code would make the list one longer.
    const Calls heard = reactionTo(host, 0x5030, nullptr);
    ASSERT_EQ(static_cast<std::size_t>(kFramePaneCount) + 3, heard.size());
    EXPECT_EQ("processing 0x5030", heard.front());
    // The notification host comes last, so the entry before it is the last pane. Index 12 there
    // pins kFramePaneCount at 13.
    EXPECT_EQ("pane 12 0x5030", heard[heard.size() - 2]);
    EXPECT_EQ("notify 0x5030", heard.back());
}

TEST(FrameEventsTest, ProcessingEnd)
{
    // The data holds the result first and the kind of process second, so {0, 7} is a kind 7 that
    // ended with result 0.
    struct Case {
        const char* name;
        ProcessingEndedData data;
        bool touched;
        bool cacheSetting;
        std::uint32_t incomplete;
        Calls expected;
    };
    // Success is judged by the sign of the result: 1 still brings view type 10 forward, while -1
    // and 0x80004005, negative once cast to 32 signed bits, do not. The cache write ignores the
    // result and needs an image import, a touched cache and the setting, all three. When both
    // follow, the write comes before the sensor notice.
    const std::vector<Case> cases = {
        {"alignment", {0, 7}, false, true, 0, {"post activate 10"}},
        {"alignment with a positive result", {1, 0x10006}, false, true, 0, {"post activate 10"}},
        {"failed alignment", {-1, 7}, false, true, 0, {}},
        {"failed reconstruction", {static_cast<std::int32_t>(0x80004005), 0x5050}, false, true, 0, {}},
        {"another kind", {0, 9}, false, true, 0, {}},
        {"image import", {0, kProcessKindImageImport}, false, true, 0, {}},
        {"image import touching the cache", {0, kProcessKindImageImport}, true, true, 0, {"write cache"}},
        {"cache setting off", {0, kProcessKindImageImport}, true, false, 0, {}},
        {"incomplete sensors", {0, kProcessKindImageImport}, true, true, 2, {"write cache", "sensor notice"}},
        {"failed import still writes", {-1, kProcessKindImageImport}, true, true, 0, {"write cache"}},
    };
    // Copied rather than bound to a const reference, because the address of c.data goes out as a
    // plain void*, to which a pointer to const does not convert.
    for (Case c : cases) {
        // A new host for each case keeps the touched flag and the sensor count of one row from
        // leaking into the next.
        RecordingHost host;
        host.touched = c.touched;
        host.cacheSetting = c.cacheSetting;
        host.incomplete = c.incomplete;
        EXPECT_EQ(c.expected, reactionTo(host, kAppEventProcessingEnds, &c.data)) << c.name;
    }
    // An end event without data names neither a result nor a kind, so it must be ignored and not
    // read through the null pointer.
    RecordingHost host;
    EXPECT_EQ(Calls{}, reactionTo(host, kAppEventProcessingEnds, nullptr));
}

TEST(FrameEventsTest, KindsThatShowThe3dView)
{
    // The kinds do not form one range. 9 is missing between 8 and 10, and 0x5053 is refused
    // although 0x5052 and 0x50FF are accepted, so a simple bounds test would not do.
    for (std::uint32_t kind :
         {7u, 8u, 10u, 11u, 12u, 17u, 0x5050u, 0x5051u, 0x5052u, 0x50FFu, 0x10001u, 0x10002u, 0x10006u})
        EXPECT_TRUE(processEndShows3dView(kind)) << hex(kind);
    for (std::uint32_t kind : {0u, 9u, 13u, 0x5053u, 0x10000u, 0x10003u, 0x5102u})
        EXPECT_FALSE(processEndShows3dView(kind)) << hex(kind);
}

TEST(FrameEventsTest, ReactionsOfTheSwitch)
{
    // Events carry numbers by address, so these locals have to outlive the dispatch that reads
    // them.
    std::uint32_t two = 2;
    std::uint32_t five = 5;
    std::uint32_t hintKind = 1;
    // Just an address to pass: the recording host ignores the hint pointer, and the table only
    // tells null from not null.
    int hint = 0;
    Holder<ICameraSet> set;
    ASSERT_EQ(S_OK, createCameraSet(set.put()));
    struct Case {
        std::uint32_t code;
        void* data;
        Calls expected;
    };
    // Null data has two meanings here. For 0x5010 and the hint codes it drops the event, but for
    // 0x5026 it is passed on as an empty selection. Neighbouring codes can differ as well: 0x5803
    // refreshes the control points and 0x5804 does nothing, which is why the silent codes have
    // rows too.
    const std::vector<Case> cases = {
        {0x5010, &two, {"slot 2"}},
        {0x5010, nullptr, {}},
        {0x5016, &five, {"colour 5"}},
        {0x5025, set.get(), {"highlight"}},
        {0x5026, set.get(), {"selection"}},
        {0x5026, nullptr, {"selection none"}},
        {0x5080, nullptr, {"close panels", "post init"}},
        {0x5801, nullptr, {"control points"}},
        {0x5803, nullptr, {"control points"}},
        {0x5804, nullptr, {}},
        {0x5806, nullptr, {"control points"}},
        {0x5808, nullptr, {"control points"}},
        {0x5809, nullptr, {}},
        {0x580A, nullptr, {"suggested"}},
        {0x5811, nullptr, {"constraints"}},
        {0x5813, nullptr, {"constraints"}},
        {0x5814, nullptr, {}},
        {0x6100, &hint, {"show hint"}},
        {0x6100, nullptr, {}},
        {0x6101, &hint, {"update hint"}},
        {0x6101, nullptr, {}},
        {0x6102, &hintKind, {"remove hints 1"}},
        {0x6102, nullptr, {}},
        {0x50004, nullptr, {"invalidate panes"}},
        {0x5030, nullptr, {}},
    };
    // One host is enough for the whole table, since reactionTo empties the record before each
    // event.
    RecordingHost host;
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, reactionTo(host, c.code, c.data)) << hex(c.code) << (c.data ? "" : " without data");
}

TEST(FrameEventsTest, ComponentEventsActOnTheCurrentComponentOnly)
{
    RecordingHost host;
    // Moved away from the default of 0, so that an index read as zero by mistake would count as
    // another component and fail the test.
    host.current = 1;
    std::uint32_t current = 1;
    std::uint32_t other = 0;
    // Order matters in this list: the cached component is dropped before the rebuild, and the
    // camera markers are updated after it.
    const Calls rebuilt{"clear component", "rebuild", "hot cameras"};
    EXPECT_EQ(rebuilt, reactionTo(host, kFrameEventComponentChanged, &current));
    EXPECT_EQ(Calls{}, reactionTo(host, kFrameEventComponentChanged, &other));
    EXPECT_EQ(Calls{}, reactionTo(host, kFrameEventComponentChanged, nullptr));

    // An added component posts the controls' refresh, then acts as a
    // changed one.
    Calls added{"post init"};
    // For the current component the full list is "post init", "clear component", "rebuild", "hot
    // cameras". Another index, or no data, keeps only the first, because the controls are
    // refreshed whichever component was added.
    added.insert(added.end(), rebuilt.begin(), rebuilt.end());
    EXPECT_EQ(added, reactionTo(host, kAppEventComponentAdded, &current));
    EXPECT_EQ(Calls{"post init"}, reactionTo(host, kAppEventComponentAdded, &other));
    EXPECT_EQ(Calls{"post init"}, reactionTo(host, kAppEventComponentAdded, nullptr));
}

TEST(FrameEventsTest, ChangedInputsWithAndWithoutTheirSet)
{
    RecordingHost host;
    EXPECT_EQ((Calls{"clear component", "residuals"}), reactionTo(host, 0x5100, nullptr))
        << "without data only the colours are skipped";

    // Two ids, matching the count of 2 passed below, are enough to show one colour call for each
    // input.
    const std::uint32_t ids[] = {3, 8};
    Holder<ICameraSet> inputs;
    ASSERT_EQ(S_OK, createIdSetFrom(inputs.put(), 2, ids));
    Calls heard = reactionTo(host, 0x5100, inputs.get());
    // Has to stop the test when it fails: the iterator arithmetic below steps in from both ends
    // and would be undefined on an empty list.
    ASSERT_EQ(4u, heard.size());
    EXPECT_EQ("clear component", heard.front());
    EXPECT_EQ("residuals", heard.back());
    // Only the order between the colours is left open. Sorting the middle, without the first and
    // last calls, keeps "clear component" pinned before them and "residuals" after them.
    std::sort(heard.begin() + 1, heard.end() - 1);
    EXPECT_EQ((Calls{"colour 3", "colour 8"}), Calls(heard.begin() + 1, heard.end() - 1));

    // A set of another kind carries no inputs.
    Holder<IPointSet> points;
    ASSERT_EQ(S_OK, createPointSet(points.put()));
    // The point set is given a member on purpose. If it were taken for a set of inputs, "colour 4"
    // would appear, while an empty set would prove nothing.
    ASSERT_EQ(S_OK, points->add(4));
    EXPECT_EQ((Calls{"clear component", "residuals"}), reactionTo(host, 0x5100, points.get()));
}

// ---------------------------------------------------------------------------

// A cache that reports itself touched and counts its flushes.
class CountingCache final : public ComObject<CountingCache, IMetadataCache> {
public:
    // Lookups fail and stores are accepted but dropped, so the flush is the one call with an
    // effect that a test can see.
    HRESULT getEntry(const char16_t*, IMetadataBlob**) override { return E_FAIL; }
    HRESULT storeEntry(const char16_t*, IMetadataBlob*) override { return S_OK; }
    // The counter is atomic because the flush runs on the background queue while the test thread
    // polls it.
    HRESULT flushMetadataCache() override
    {
        flushes.fetch_add(1);
        return S_OK;
    }
    HRESULT clearMetadataCache() override { return S_OK; }
    bool isDirty() override { return true; }
    std::atomic<int> flushes{0};
};

class CacheStores final : public DataStoreService {
public:
    // Every open hands out the same cache object, so flushes made through any of them add up in
    // the one counter that the tests read through stores.cache.
    HRESULT openMetadataCache(IMetadataCache** out) override
    {
        *out = Holder<IMetadataCache>(cache.get()).detach();
        return S_OK;
    }
    Holder<CountingCache> cache{new CountingCache};
};

// The frame's side of the context host: what the posted work runs.
class FrameOverContext final : public ContextFrameEventHost {
public:
    using ContextFrameEventHost::ContextFrameEventHost;
    // Overrides only the two calls that posted work ends in. An entry in calls therefore means the
    // work has run, not merely that it was posted.
    void initRibbonControls() override { calls.push_back("init"); }
    void activateViewOfType(std::int32_t type) override { calls.push_back("activate " + std::to_string(type)); }
    std::vector<std::string> calls;
};

// Builds the context with its own data store service in place of the fixture's, so that a
// background flush ends in CountingCache.
struct ContextFrameEventHostTest : ProjectContextFixture {
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.ui = &ui;
        options.log = &log;
        options.services = ContextServices::of(services);
        // Must follow the assignment of the whole services structure, which would otherwise
        // overwrite this pointer with the fixture's store.
        options.services.dataStores = &stores;
        ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
        // A borrowed pointer to the concrete type. The holder keeps the object alive, so context
        // must not be released or used after it.
        context = static_cast<ApplicationContext*>(holder.get());
    }
    CacheStores stores;
};

TEST_F(ContextFrameEventHostTest, PostedWorkRunsAfterTheEventAndOnlyWhileTheHostLives)
{
    FrameOverContext frame(*context);
    // Result 0 and kind 7 ask for the 3-D view, which later shows up as "activate 10".
    ProcessingEndedData ended{0, 7};
    dispatchFrameEvent(frame, kAppEventProcessingEnds, &ended);
    std::uint32_t added = 0;
    dispatchFrameEvent(frame, kAppEventComponentAdded, &added);
    EXPECT_TRUE(frame.calls.empty()) << "nothing runs inside the event";
    pump();
    // The posted work runs in the order of the events: the activation from the processing end,
    // then the refresh of the controls from the added component.
    EXPECT_EQ((std::vector<std::string>{"activate 10", "init"}), frame.calls);

    {
        // Both events leave work waiting in the queue when this host goes out of scope. The work
        // has to notice at run time that its host is gone, since the pump comes only after the
        // closing brace.
        FrameOverContext gone(*context);
        dispatchFrameEvent(gone, kAppEventProcessingEnds, &ended);
        dispatchFrameEvent(gone, kAppEventNewProjectReady, nullptr);
    }
    pump(); // would use the destroyed host
}

TEST_F(ContextFrameEventHostTest, ImageImportWritesTheCacheOnTheBackgroundQueue)
{
    FrameOverContext frame(*context);
    ProcessingEndedData ended{0, kProcessKindImageImport};
    dispatchFrameEvent(frame, kAppEventProcessingEnds, &ended);
    // Waits instead of checking at once, because the flush happens on another thread at a time the
    // test does not control.
    EXPECT_TRUE(waitUntil([&] { return stores.cache->flushes.load() == 1; }));
    EXPECT_TRUE(frame.calls.empty());
    // Without the pump the second check would be empty of meaning: an activation might be posted
    // and simply not have run yet.
    pump();
    EXPECT_TRUE(frame.calls.empty()) << "an import does not bring the 3-D view forward";
}

TEST_F(ContextFrameEventHostTest, CacheSettingDefaultsOnAndIsRead)
{
    FrameOverContext frame(*context);
    EXPECT_TRUE(frame.metadataCacheTouched());
    // Nothing has been stored under the key yet, so this is the default for an absent value.
    EXPECT_TRUE(frame.cacheImageMetadataSetting());
    IPropertySet* settings = context->userSettings();
    ASSERT_NE(nullptr, settings);
    ASSERT_EQ(S_OK, settings->SetBool(u"appCacheImageMetadata", 0));
    // The same frame object sees the new value, so the setting is read at each call and not kept
    // from construction.
    EXPECT_FALSE(frame.cacheImageMetadataSetting());

    ProcessingEndedData ended{0, kProcessKindImageImport};
    dispatchFrameEvent(frame, kAppEventProcessingEnds, &ended);
    // The background queue runs in order: once a task posted after the
    // event has run, a flush the event queued would have run too.
    std::atomic<bool> marker{false};
    // Returns S_OK since the task reports a result. The flag is captured by reference, so the test
    // waits for the task before it goes on.
    auto body = [&marker] {
        marker = true;
        return S_OK;
    };
    // The closure's type has no name, so decltype supplies it as the template argument of the
    // task.
    Holder<ITask> task(static_cast<ITask*>(new CallTask<decltype(body)>(body)));
    ASSERT_EQ(S_OK, context->postBackgroundTask(task.get()));
    ASSERT_TRUE(waitUntil([&] { return marker.load(); }));
    // Zero is conclusive only after the marker has been seen. Checked straight after the dispatch,
    // it would also hold for a flush that was still queued.
    EXPECT_EQ(0, stores.cache->flushes.load());
}

TEST_F(ContextFrameEventHostTest, CurrentComponentIsTheContextsIndex)
{
    FrameOverContext frame(*context);
    ASSERT_EQ(S_OK, context->addComponent(makeEntry(u"a").get(), -1));
    ASSERT_EQ(S_OK, context->addComponent(makeEntry(u"b").get(), -1));
    const std::int32_t current = context->currentComponentIndex();
    // Guards the casts that follow. An index of -1 would turn into the largest unsigned value, and
    // adding 1 would wrap it round to 0.
    ASSERT_GE(current, 0);
    EXPECT_TRUE(frame.isCurrentComponent(static_cast<std::uint32_t>(current)));
    EXPECT_FALSE(frame.isCurrentComponent(static_cast<std::uint32_t>(current) + 1));
}

} // namespace
} // namespace vm
