// The unwrap and advanced selection panels' controllers over a real
// application context: what a refresh shows for a model with and without
// its statistics, the write-back of the unwrap copy with its save, the
// replaced settings store, the combine mode of the keys at a press, the
// threshold from the last refresh, the buttons during a blocking job, and
// the statistics measured in the background but stored on the main queue.
#include "applications/app/jobs/testing/one_part_model.h"
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_run_state.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/model/model_small_tasks.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/tools/advanced_selection_panel.h"
#include "applications/app/tools/unwrap_tool_panel.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/core/tasks/app_event_listener.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Casts each UTF-16 unit to a char, which is exact only for ASCII text; the panel strings compared
// here need no more. A null pointer gives an empty string, because the loop tests the pointer
// before reading through it.
std::string narrow(const char16_t* text)
{
    std::string out;
    for (const char16_t* p = text; p && *p; ++p)
        out += static_cast<char>(*p);
    return out;
}

// Records the events broadcast to the context's listeners.
class RecordingListener final : public ComObject<RecordingListener, IAppEventListener> {
public:
    // For a model change the data is read as an array of pointers whose second entry is the model;
    // for a settings replacement it is the structure naming the old and the new store. The model
    // is kept as a bare address without a reference, fit for comparison only.
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kToolPanelModelChanged && data)
            changedModels.push_back(static_cast<void**>(data)[1]);
        if (code == kAppEventUserSettingsReplaced && data) {
            const auto* swap = static_cast<const SettingsReplacement*>(data);
            replacements.push_back({swap->current, swap->replacement});
        }
        return S_OK;
    }
    std::vector<SettingsReplacement> replacements;
    std::vector<void*> changedModels;
};

// Holds the background queue's one worker until it is opened, so the tasks
// a panel posts wait behind it and never touch the model while the test
// reads or writes it.
class GateTask final : public ComObject<GateTask, ITask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Signalled before blocking, so that holdBackground can return knowing the worker is
        // occupied by this task. A promise can be set only once, so each hold needs a new gate.
        started.set_value();
        opened.get_future().wait();
        return S_OK;
    }
    std::promise<void> started;
    std::promise<void> opened;
};

// Keeps its promise when it runs.
class MarkerTask final : public ComObject<MarkerTask, ITask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ran.set_value();
        return S_OK;
    }
    std::promise<void> ran;
};

// Gives each test a real application context with a new project. store_ is the context's own
// settings store, kept as a plain pointer and not owned here. The panels are left for each test to
// create, because their creation needs an active model, which makeActiveModel provides.
class ModelToolPanelsTest : public ::testing::Test {
protected:
    void holdBackground()
    {
        gate_ = Holder<GateTask>(new GateTask);
        std::future<void> started = gate_->started.get_future();
        ASSERT_EQ(S_OK, context_->postBackgroundTask(gate_.get()));
        // Running, so the queue holds only what the test posts after it.
        started.wait();
    }
    // Opens the gate and waits until the worker has run what waited.
    void releaseBackground()
    {
        // Makes a second call harmless: a test may open the gate itself, and TearDown calls this
        // again.
        if (!gate_)
            return;
        gate_->opened.set_value();
        gate_ = nullptr;
        // This relies on the one worker taking tasks in the order they were posted: when the
        // marker runs, those posted ahead of it have finished.
        Holder<MarkerTask> marker(new MarkerTask);
        std::future<void> ran = marker->ran.get_future();
        ASSERT_EQ(S_OK, context_->postBackgroundTask(marker.get()));
        ran.wait();
    }
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        store_ = context_->userSettings();
        ASSERT_NE(nullptr, store_);
    }
    void TearDown() override
    {
        // The gate is opened first, since the worker would otherwise stay blocked on a promise
        // that nothing else sets. The panels are destroyed next, while the context they were
        // created over still exists.
        releaseBackground();
        unwrap_.reset();
        selection_.reset();
        // TearDown also runs after a SetUp that failed, when there may be no context to shut down.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }

    // The active model, with the unwrap statistics of threshold 10 when
    // `statistics` is set.
    void makeActiveModel(bool statistics)
    {
        ASSERT_EQ(S_OK, testing::addOnePartModel(context_, makeGuid("3A1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), model_,
                                                 &entry_));
        if (statistics) {
            ASSERT_EQ(S_OK, model_->setAverageEdgeLength(0.5));
            // A threshold of 10 matches what the unwrap panel works with while the store is
            // untouched, so these statistics count as current. A test that puts 20 into the
            // panel's copy makes them stale.
            ASSERT_EQ(S_OK, model_->setUnwrapLargeTriangleRemovalThr(10.0f));
            ASSERT_EQ(S_OK, model_->setUnwrappedArea(1.0));
            ASSERT_EQ(S_OK, model_->setMinimalTexelSize(0.001));
        }
        activate();
    }
    // Kept apart from building the model, so a test can clear the active item and later bring the
    // same model back.
    void activate()
    {
        Holder<IComponentItem> item;
        ASSERT_EQ(S_OK, entry_->getModel(0, item.put()));
        ASSERT_EQ(S_OK, context_->setActiveItem(item.get()));
    }

    Holder<GateTask> gate_;

    // The close hook records the requested panel type in closed_ and closes nothing, so the panel
    // stays alive for further checks. The depth is captured by value, so a panel is told the same
    // queue depth throughout its life.
    ToolPanelHooks recordingHooks(std::uint32_t depth)
    {
        ToolPanelHooks hooks;
        hooks.closePanel = [this](std::int32_t type) {
            closed_.push_back(type);
            return S_OK;
        };
        hooks.mainQueueDepth = [depth] { return depth; };
        return hooks;
    }

    // Returns a borrowed pointer to the panel's present copy. copy_ holds it only until the next
    // call, so a test that still needs an earlier copy must keep a holder of its own.
    IPropertySet* toolCopy()
    {
        copy_ = nullptr;
        EXPECT_EQ(S_OK, unwrap_->getToolSettings(copy_.put()));
        return copy_.get();
    }

    // The tests compare this with a value taken beforehand, expecting one more for each edit,
    // rather than with an absolute count.
    std::int32_t pendingSaves() { return context_->runState().pendingSettingsSaves.load(); }

    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    IPropertySet* store_ = nullptr;
    Holder<IModelDocument> model_;
    Holder<ComponentEntry> entry_;
    std::unique_ptr<UnwrapToolPanel> unwrap_;
    std::unique_ptr<AdvancedSelectionPanel> selection_;
    Holder<IPropertySet> copy_;
    std::vector<std::int32_t> closed_;
};

TEST_F(ModelToolPanelsTest, WithoutAnActiveModelNeitherPanelIsCreated)
{
    EXPECT_TRUE(FAILED(UnwrapToolPanel::create(&unwrap_, context_, recordingHooks(1))));
    AdvancedSelectionPanel::Setup setup;
    setup.services = context_;
    EXPECT_TRUE(FAILED(AdvancedSelectionPanel::create(&selection_, setup)));
    EXPECT_FALSE(unwrap_);
    EXPECT_FALSE(selection_);
    // A failed creation must not leave a live panel behind, so the counters have to be at zero as
    // well as the pointers empty.
    EXPECT_EQ(0u, unwrapToolPanelCount());
    EXPECT_EQ(0u, advancedSelectionPanelCount());
}

TEST_F(ModelToolPanelsTest, TheUnwrapCopyHoldsThePrefixedKeysAndEachEditIsSavedAtOnce)
{
    makeActiveModel(true);
    // The same name gets 3 with the prefix and 9 without it, so the checks can tell which key the
    // panel read and, after the edit to 4, which one it wrote.
    ASSERT_EQ(S_OK, store_->SetInt32(u"unwrapTool_unwrapGutter", 3));
    ASSERT_EQ(S_OK, store_->SetInt32(u"unwrapGutter", 9));
    ASSERT_EQ(S_OK, UnwrapToolPanel::create(&unwrap_, context_, recordingHooks(1)));
    EXPECT_EQ(1u, unwrapToolPanelCount());
    IPropertySet* copy = toolCopy();
    EXPECT_EQ(3, copy->GetInt32(u"unwrapGutter", 0));
    EXPECT_FALSE(copy->Contains(u"unwrapTool_unwrapGutter"));
    EXPECT_TRUE(copy->Contains(u"modelToolCsName"));

    const std::int32_t before = pendingSaves();
    ASSERT_EQ(S_OK, copy->SetInt32(u"unwrapGutter", 4));
    // The new value is put into the copy first, as a row would do it; this call then carries it to
    // the store under the prefixed key and requests one save.
    ASSERT_EQ(S_OK, unwrap_->onValueChanged(u"unwrapGutter", 12359));
    EXPECT_EQ(4, store_->GetInt32(u"unwrapTool_unwrapGutter", 0));
    // The batch's unprefixed key is not the panel's.
    EXPECT_EQ(9, store_->GetInt32(u"unwrapGutter", 0));
    EXPECT_EQ(before + 1, pendingSaves());

    // A null key does nothing; the choice set from any store is taken as
    // an edit of its row, whatever the key's case.
    EXPECT_EQ(S_OK, unwrap_->onValueChanged(nullptr, 12359));
    ASSERT_EQ(S_OK, copy->SetInt32(u"unwrapMaxTexResolution", 2048));
    Holder<IPropertySet> other;
    ASSERT_EQ(S_OK, createPropertySet(other.put()));
    // The change names an unrelated, empty store, yet 2048 arrives in the user settings: the event
    // only tells which row changed, and the value is taken from the panel's own copy.
    SettingChange change{other.get(), u"UNWRAPMAXTEXRESOLUTION"};
    ASSERT_EQ(S_OK, unwrap_->onAppEvent(kAppEventSettingChanged, &change));
    EXPECT_EQ(2048, store_->GetInt32(u"unwrapTool_unwrapMaxTexResolution", 0));
    // Two saves for two edits, so the null key in between requested none.
    EXPECT_EQ(before + 2, pendingSaves());
    unwrap_.reset();
    EXPECT_EQ(0u, unwrapToolPanelCount());
}

TEST_F(ModelToolPanelsTest, TheUnwrapButtonWaitsForStatisticsOfTheCurrentThreshold)
{
    makeActiveModel(true);
    holdBackground();
    ASSERT_EQ(S_OK, UnwrapToolPanel::create(&unwrap_, context_, recordingHooks(1)));
    IPropertySet* copy = toolCopy();
    EXPECT_EQ(0, copy->GetInt32(kUnwrapButtonDisabledKey, -1));
    EXPECT_TRUE(std::regex_match(narrow(copy->GetString(kUnwrapOptimalTexelSizeKey, u"")),
                                 std::regex(R"(0\.001000 units per texel)")))
        << narrow(copy->GetString(kUnwrapOptimalTexelSizeKey, u""));
    EXPECT_EQ(0.001, unwrap_->optimalTexelSize());
    // Current statistics need no measuring, so the creation posted nothing. The gate task is
    // already running and does not count as pending.
    EXPECT_FALSE(context_->backgroundQueue()->HasPending());

    // Another threshold makes the stored statistics stale.
    ASSERT_EQ(S_OK, copy->SetInt32(kUnwrapLargeTriangleThrKey, 20));
    // With 20 in the copy against the 10 stored with the model, the refresh disables the button,
    // shows the placeholder and queues a measurement, which stays pending behind the gate.
    ASSERT_EQ(S_OK, unwrap_->refresh());
    EXPECT_EQ(1, copy->GetInt32(kUnwrapButtonDisabledKey, -1));
    EXPECT_EQ(std::string("< processing >"), narrow(copy->GetString(kUnwrapOptimalTexelSizeKey, u"")));
    EXPECT_TRUE(context_->backgroundQueue()->HasPending());

    // A reset that removed the key refreshes; one that left it does not.
    ASSERT_EQ(S_OK, copy->SetInt32(kUnwrapLargeTriangleThrKey, 10));
    // The threshold is back at 10, so the statistics are valid again. The first event still finds
    // the disabled key in the copy and leaves it at 1; after the Remove, the same event leads to
    // the refresh that writes 0.
    SettingChange change{copy, kUnwrapButtonDisabledKey};
    ASSERT_EQ(S_OK, unwrap_->onAppEvent(kAppEventSettingChanged, &change));
    EXPECT_EQ(1, copy->GetInt32(kUnwrapButtonDisabledKey, -1));
    ASSERT_EQ(S_OK, copy->Remove(kUnwrapButtonDisabledKey));
    ASSERT_EQ(S_OK, unwrap_->onAppEvent(kAppEventSettingChanged, &change));
    EXPECT_EQ(0, copy->GetInt32(kUnwrapButtonDisabledKey, -1));
}

TEST_F(ModelToolPanelsTest, AFailedRefreshClosesAPanelOnlyOutsideNestedRuns)
{
    const struct {
        std::uint32_t depth;
        std::size_t closes;
    } cases[] = {{0, 1}, {1, 1}, {2, 0}};
    makeActiveModel(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        closed_.clear();
        ASSERT_EQ(S_OK, context_->setActiveItem(nullptr));
        // The previous round ended without an active item, and neither panel can be created
        // without one.
        activate();
        ASSERT_EQ(S_OK, UnwrapToolPanel::create(&unwrap_, context_, recordingHooks(c.depth)));
        AdvancedSelectionPanel::Setup setup;
        setup.services = context_;
        setup.hooks = recordingHooks(c.depth);
        ASSERT_EQ(S_OK, AdvancedSelectionPanel::create(&selection_, setup));
        // Taking the active item away is what makes the refreshes fail: each event below asks a
        // panel to show a model that is no longer there.
        ASSERT_EQ(S_OK, context_->setActiveItem(nullptr));
        for (const std::uint32_t code :
             {kToolPanelModelChanged, kAppEventActiveItemChanged, kToolPanelComponentChanged}) {
            EXPECT_TRUE(FAILED(unwrap_->onAppEvent(code, nullptr)));
            EXPECT_TRUE(FAILED(selection_->onAppEvent(code, nullptr)));
        }
        // Three events to each of two panels make six failed refreshes, so six close requests are
        // expected at depths 0 and 1 and none at depth 2. The failure code is returned at all
        // three depths.
        EXPECT_EQ(c.closes * 6, closed_.size());
        for (const std::int32_t type : closed_)
            EXPECT_TRUE(type == kUnwrapPanelTitle || type == kAdvancedSelectionPanelTitle);
    }
}

TEST_F(ModelToolPanelsTest, AReplacedStoreGivesANewCopyAndEditsGoToTheNewStore)
{
    makeActiveModel(true);
    Holder<RecordingListener> listener(new RecordingListener);
    ASSERT_EQ(S_OK, context_->addAppEventListener(listener.get()));
    ASSERT_EQ(S_OK, UnwrapToolPanel::create(&unwrap_, context_, recordingHooks(1)));
    // Holds the first copy for the comparisons below, since the next toolCopy call drops the
    // fixture's own holder.
    Holder<IPropertySet> oldCopy(toolCopy());
    Holder<IPropertySet> replacement;
    ASSERT_EQ(S_OK, createPropertySet(replacement.put()));
    ASSERT_EQ(S_OK, replacement->SetInt32(u"unwrapTool_unwrapGutter", 7));

    // Another store's replacement is not the panel's.
    Holder<IPropertySet> stranger;
    ASSERT_EQ(S_OK, createPropertySet(stranger.put()));
    SettingsReplacement elsewhere{stranger.get(), replacement.get()};
    ASSERT_EQ(S_OK, unwrap_->onAppEvent(kAppEventUserSettingsReplaced, &elsewhere));
    EXPECT_EQ(store_, unwrap_->sourceSettings());

    SettingsReplacement swap{store_, replacement.get()};
    ASSERT_EQ(S_OK, unwrap_->onAppEvent(kAppEventUserSettingsReplaced, &swap));
    EXPECT_EQ(replacement.get(), unwrap_->sourceSettings());
    IPropertySet* newCopy = toolCopy();
    EXPECT_NE(oldCopy.get(), newCopy);
    EXPECT_EQ(7, newCopy->GetInt32(u"unwrapGutter", 0));
    // The swap was handed to the panel directly and not broadcast, so the one event recorded is
    // the panel's own. It names the old and the new copy, not the stores behind them, because
    // listeners that show the copy have to follow it.
    ASSERT_EQ(1u, listener->replacements.size());
    EXPECT_EQ(oldCopy.get(), listener->replacements[0].current);
    EXPECT_EQ(newCopy, listener->replacements[0].replacement);

    // The panel's own re-broadcast, heard by the panel: the copy never
    // becomes the store edits go to.
    SettingsReplacement echoed{oldCopy.get(), newCopy};
    ASSERT_EQ(S_OK, unwrap_->onAppEvent(kAppEventUserSettingsReplaced, &echoed));
    EXPECT_EQ(replacement.get(), unwrap_->sourceSettings());
    ASSERT_EQ(S_OK, newCopy->SetInt32(u"unwrapGutter", 5));
    ASSERT_EQ(S_OK, unwrap_->onValueChanged(u"unwrapGutter", 12359));
    EXPECT_EQ(5, replacement->GetInt32(u"unwrapTool_unwrapGutter", 0));
    // The prefixed key would turn up in the old store or in the copy if either were still taken as
    // the source, so these two checks show that the 5 went to the replacement alone.
    EXPECT_FALSE(store_->Contains(u"unwrapTool_unwrapGutter"));
    EXPECT_FALSE(newCopy->Contains(u"unwrapTool_unwrapGutter"));
    ASSERT_EQ(S_OK, context_->removeAppEventListener(listener.get()));
}

// One recorded start of a selection. No case expects mode 99, so a mode that was never passed on
// would show in the comparison. The marginal and largest-component starts have no threshold and
// record -1 for it.
struct Started {
    double threshold = -1;
    bool small = false;
    std::uint32_t mode = 99;
    std::string kind;
};

TEST_F(ModelToolPanelsTest, APressStartsItsSelectionWithTheModeOfTheHeldKeys)
{
    makeActiveModel(true);
    // With the model's average edge length of 0.5 this gives a threshold of 12 × 0.5 = 6.0, which
    // both edge cases below expect.
    ASSERT_EQ(S_OK, store_->SetDouble(kEdgeLengthMultiplierKey, 12.0));
    std::uint32_t held = 0;
    std::vector<Started> started;
    AdvancedSelectionPanel::Setup setup;
    setup.services = context_;
    // Reads the variable at each call, so the cases can change the held keys after the panel was
    // created.
    setup.heldKeys = [&held] { return held; };
    setup.starts.edgeLength = [&started](double threshold, bool small, std::uint32_t mode) {
        started.push_back({threshold, small, mode, "edge"});
        return S_OK;
    };
    setup.starts.marginal = [&started](std::uint32_t mode) {
        started.push_back({-1, false, mode, "marginal"});
        return S_OK;
    };
    setup.starts.largestComponent = [&started](std::uint32_t mode) {
        started.push_back({-1, false, mode, "largest"});
        return S_OK;
    };
    ASSERT_EQ(S_OK, AdvancedSelectionPanel::create(&selection_, setup));
    EXPECT_EQ(0, store_->GetInt32(kEdgeLengthPanelDisabledKey, -1));
    EXPECT_TRUE(
        std::regex_match(narrow(store_->GetString(kAverageEdgeLengthKey, u"")), std::regex(R"(0\.500000 units)")));
    for (const char16_t* key : {u"mvsFltMarkMarginalTriangles#State", u"selectLargestCc#State",
                                u"mvsFltMarkLargeTriangles#State", u"mvsFltMarkSmallTriangles#State"})
        EXPECT_TRUE(store_->GetBool(key, false));

    // The mode follows the held keys: none gives 0, control 1, control with shift 2, and shift
    // alone 3. The large and small rows share one start function and one threshold and differ only
    // in the small flag.
    const struct {
        std::uint32_t held;
        std::uint32_t row;
        const char16_t* key;
        Started expected;
    } cases[] = {
        {0, kLargeTrianglesRow, kLargeTrianglesKey, {6.0, false, 0, "edge"}},
        {kSelectionKeyControl, kSmallTrianglesRow, kSmallTrianglesKey, {6.0, true, 1, "edge"}},
        {kSelectionKeyControl | kSelectionKeyShift,
         kMarginalTrianglesRow,
         kMarginalTrianglesKey,
         {-1, false, 2, "marginal"}},
        {kSelectionKeyShift, kLargestComponentRow, kLargestComponentKey, {-1, false, 3, "largest"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        started.clear();
        held = c.held;
        ASSERT_EQ(S_OK, selection_->onValueChanged(c.key, c.row));
        ASSERT_EQ(1u, started.size());
        EXPECT_EQ(c.expected.kind, started[0].kind);
        EXPECT_EQ(c.expected.mode, started[0].mode);
        EXPECT_EQ(c.expected.small, started[0].small);
        EXPECT_DOUBLE_EQ(c.expected.threshold, started[0].threshold);
    }
    // Other rows and a null key start nothing.
    started.clear();
    EXPECT_EQ(S_OK, selection_->onValueChanged(kEdgeLengthMultiplierKey, 4129));
    EXPECT_EQ(S_OK, selection_->onValueChanged(nullptr, kLargeTrianglesRow));
    EXPECT_TRUE(started.empty());

    // The threshold uses the length read at the last refresh, not the
    // model's current one.
    ASSERT_EQ(S_OK, model_->setAverageEdgeLength(2.0));
    held = 0;
    ASSERT_EQ(S_OK, selection_->onValueChanged(kLargeTrianglesKey, kLargeTrianglesRow));
    ASSERT_EQ(S_OK, selection_->refresh());
    ASSERT_EQ(S_OK, selection_->onValueChanged(kLargeTrianglesKey, kLargeTrianglesRow));
    ASSERT_EQ(2u, started.size());
    EXPECT_DOUBLE_EQ(6.0, started[0].threshold);
    EXPECT_DOUBLE_EQ(24.0, started[1].threshold);
}

TEST_F(ModelToolPanelsTest, TheEdgeRowsWaitForTheLengthAndButtonsFollowBlockingJobs)
{
    makeActiveModel(false);
    // The gate keeps the requested length measurement from running, so the panel remains in its
    // waiting state while it is examined.
    holdBackground();
    AdvancedSelectionPanel::Setup setup;
    setup.services = context_;
    ASSERT_EQ(S_OK, AdvancedSelectionPanel::create(&selection_, setup));
    EXPECT_EQ(1, store_->GetInt32(kEdgeLengthPanelDisabledKey, -1));
    EXPECT_EQ(std::string("Processing..."), narrow(store_->GetString(kAverageEdgeLengthKey, u"")));
    EXPECT_TRUE(context_->backgroundQueue()->HasPending());

    // The first word decides these cases. 10 and 21024 disable the buttons, and an end event that
    // still carries 21024 there leaves them disabled; an end with 0 enables them. 11 and 0x5225
    // leave them enabled although processing begins. The order matters, because one panel receives
    // all the events and each case starts from the state the one before it left.
    const struct {
        std::uint32_t code;
        std::uint32_t words[2];
        bool enabledAfter;
    } cases[] = {
        {kToolPanelProcessingBegins, {10, 0}, false},    {kToolPanelProcessingEnds, {0, 10}, true},
        {kToolPanelProcessingBegins, {21024, 0}, false}, {kToolPanelProcessingEnds, {21024, 7}, false},
        {kToolPanelProcessingEnds, {0, 21024}, true},    {kToolPanelProcessingBegins, {11, 10}, true},
        {kToolPanelProcessingBegins, {0x5225, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code << " " << c.words[0] << " " << c.words[1]);
        std::uint32_t words[2] = {c.words[0], c.words[1]};
        ASSERT_EQ(S_OK, selection_->onAppEvent(c.code, words));
        // The fallback is the opposite of the expected value, so a missing key fails the check
        // instead of passing by default.
        EXPECT_EQ(c.enabledAfter, store_->GetBool(u"mvsFltMarkLargeTriangles#State", !c.enabledAfter));
        EXPECT_EQ(c.enabledAfter, store_->GetBool(u"selectLargestCc#State", !c.enabledAfter));
    }
}

// The length is measured where the task runs and stored on the main queue:
// the panels read the model's values on the user-interface thread, and the
// model's values have no lock.
TEST_F(ModelToolPanelsTest, TheEdgeLengthIsStoredAndAnnouncedOnTheMainQueueSoAWaitingPanelShowsIt)
{
    makeActiveModel(false);
    holdBackground();
    AdvancedSelectionPanel::Setup setup;
    setup.services = context_;
    ASSERT_EQ(S_OK, AdvancedSelectionPanel::create(&selection_, setup));
    ASSERT_EQ(1, store_->GetInt32(kEdgeLengthPanelDisabledKey, -1));

    Holder<RecordingListener> listener(new RecordingListener);
    ASSERT_EQ(S_OK, context_->addAppEventListener(listener.get()));
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createAverageEdgeLengthTask(task.put(), context_, model_.get()));
    HRESULT ran = E_FAIL;
    // The task is invoked directly on a second thread, since the gate occupies the background
    // worker. The join ensures that the measuring has ended before its result code and the model
    // are read here.
    std::thread worker([&] { ran = task->Invoke(0, nullptr); });
    worker.join();
    ASSERT_EQ(S_OK, ran);
    EXPECT_EQ(0.0, model_->getAverageEdgeLength());
    EXPECT_TRUE(listener->changedModels.empty());

    // Runs what the task posted to the main queue. Several passes are allowed, and the checks
    // below do not depend on which one did the work.
    for (int i = 0; i < 4; ++i)
        (void)context_->pumpApplication();
    ASSERT_EQ(S_OK, context_->removeAppEventListener(listener.get()));
    EXPECT_GT(model_->getAverageEdgeLength(), 0.0);
    ASSERT_EQ(1u, listener->changedModels.size());
    EXPECT_EQ(static_cast<void*>(model_.get()), listener->changedModels[0]);

    // With the length now stored, this event makes the waiting panel refresh: the disabled flag
    // goes from 1 to 0 and the panel takes over the model's length.
    ASSERT_EQ(S_OK, selection_->onAppEvent(kToolPanelModelChanged, nullptr));
    EXPECT_EQ(0, store_->GetInt32(kEdgeLengthPanelDisabledKey, -1));
    EXPECT_EQ(model_->getAverageEdgeLength(), selection_->averageEdgeLength());
}

// The same for the unwrap panel's statistics.
TEST_F(ModelToolPanelsTest, UnwrapStatisticsAreStoredOnTheMainQueue)
{
    makeActiveModel(false);
    // The texel size kept, the length and the area measured.
    ASSERT_EQ(S_OK, model_->setMinimalTexelSize(0.001));
    Holder<RecordingListener> listener(new RecordingListener);
    ASSERT_EQ(S_OK, context_->addAppEventListener(listener.get()));
    holdBackground();
    ASSERT_EQ(S_OK, postUnwrapStatistics(context_, model_.get(), 10.0));
    // Returns once a marker posted after the statistics has run, so the measuring is over by now.
    // The zeros below therefore mean that its results are not stored yet, not that it has still to
    // run.
    releaseBackground();
    // Measured on the worker, nothing stored yet.
    EXPECT_EQ(0.0, model_->getAverageEdgeLength());
    EXPECT_EQ(0.0, model_->getUnwrappedArea());
    EXPECT_TRUE(listener->changedModels.empty());

    for (int i = 0; i < 4; ++i)
        (void)context_->pumpApplication();
    ASSERT_EQ(S_OK, context_->removeAppEventListener(listener.get()));
    EXPECT_GT(model_->getAverageEdgeLength(), 0.0);
    // The threshold given to the measurement is stored with its results, which lets a panel tell
    // later whether they are still current.
    EXPECT_EQ(10.0f, model_->getUnwrapLargeTriangleRemovalThr());
    // One announcement covers the whole set of values, so listeners are not told about each value
    // separately.
    EXPECT_EQ(1u, listener->changedModels.size());
}

// Statistics that cannot be measured (here the texel size: the component
// has no cameras) close the unwrap panel, from the main queue.
TEST_F(ModelToolPanelsTest, UnwrapStatisticsThatFailCloseTheUnwrapPanel)
{
    makeActiveModel(false);
    holdBackground();
    ASSERT_EQ(S_OK, UnwrapToolPanel::create(&unwrap_, context_, recordingHooks(1)));
    EXPECT_EQ(1, toolCopy()->GetInt32(kUnwrapButtonDisabledKey, -1));
    releaseBackground();
    // The worker has already finished here, yet no close has been requested: the request reaches
    // the hook only when the main queue is pumped.
    EXPECT_TRUE(closed_.empty());
    for (int i = 0; i < 4; ++i)
        (void)context_->pumpApplication();
    EXPECT_EQ((std::vector<std::int32_t>{kUnwrapPanelTitle}), closed_);
    // The failed run leaves the unwrapped area at 0, so the model does not pass for one whose
    // statistics are complete.
    EXPECT_EQ(0.0, model_->getUnwrappedArea());
}

} // namespace
} // namespace vm
