/*
 * Drives the control point placement tool against a fake application that logs the calls made
 * through its port, so tests compare whole call sequences. Much of the tool's work happens while
 * it bids: getPriority activates an idle tool, and for a move it also picks, marks and refreshes
 * the panes, while process handles clicks and the wheel. A leave timer, layout events or detach
 * end the activation and give back what it took. Later tests run the tool on a real handler set
 * through queued start and stop tasks, and check the pick mode hook.
 */
#include "applications/ui/control_point_placement_tool.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/render/tools/handler_set.h"
#include "applications/ui/control_point_pick_mode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace K = ViewInputKind;
namespace M = ViewInputModifier;
namespace S = PlacementToolState;

// A view as the events carry it.
class FakeView final : public ComObject<FakeView, IUnknown> {};

// Counts cancellations, so a test can tell a suggestion cancelled once from one cancelled twice or
// not at all.
class FakeSuggestion final : public ComObject<FakeSuggestion, ISuggestionControl> {
public:
    void cancel() override { ++cancelled; }
    int cancelled = 0;
};

// Stands in for the handler that does the zooming. It writes into the application's own log, so
// its calls can be ordered against the tool's.
class FakeWheel final : public ComObject<FakeWheel, IViewInputHandler> {
public:
    HRESULT process(const ViewInputEvent*) override { return note("wheel process"); }
    HRESULT begin(const ViewInputEvent*) override { return note("wheel begin"); }
    HRESULT end(IUnknown*) override { return note("wheel end"); }
    HRESULT getPriority(const ViewInputEvent*, std::uint32_t* priority) override
    {
        *priority = 0;
        return S_OK;
    }
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }
    // Dereferences the log without a check, so makeTool sets the pointer before the tool gets the
    // wheel.
    HRESULT note(const char* what)
    {
        log->push_back(what);
        return S_OK;
    }
    std::vector<std::string>* log = nullptr;
};

// The application as the tool sees it: every call lands in the log, and
// the answers are the fields below.
struct FakeApplication {
    std::vector<std::string> log;
    bool component = true;
    bool autoSuggestions = true;
    HRESULT pickResult = S_OK;
    // The second value is the model part flag, which decides between the two "show marker" log
    // entries.
    PlacementHit hit{{1.0f, 2.0f, 3.0f}, true};
    // Without a region every point is inside.
    bool region = false;
    // Halves each axis, so the region reaches from -2 to 2: 1.9 becomes 0.95 and is inside, 2.1
    // becomes 1.05 and is outside.
    double toUnitBox[16] = {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1};
    HRESULT markerResult = S_OK;
    std::uint32_t panes = 2;
    HRESULT timerResult = S_OK;
    bool cursorInView = true;
    // Follows setSuggestionPoint, but tests also set it by hand to reach a click or wheel without
    // a hover.
    bool suggestion = false;
    // The value -1 means that no empty point is selected; a commit then carries -1 and makes a new
    // point.
    std::int32_t emptySelected = -1;
    std::vector<Holder<FakeSuggestion>> suggestions;
    std::vector<std::uint32_t> hints;
    std::vector<std::int32_t> commits;
    // Run inside the pick, as a nested event would come.
    std::function<void()> duringPick;

    void note(std::string what) { log.push_back(std::move(what)); }

    // The callbacks capture this object by pointer, so it must outlive every tool built from the
    // port. They read the fields at call time, which lets a test change an answer after the tool
    // exists.
    ControlPointPlacementPort port()
    {
        ControlPointPlacementPort p;
        p.hasCurrentComponent = [this] { return component; };
        p.autoSuggestions = [this] { return autoSuggestions; };
        p.pickGeometry = [this](IUnknown*, std::int32_t, std::int32_t, PlacementHit* out) {
            note("pick");
            // Runs before the hit is written, while the tool is still inside its handler.
            if (duringPick)
                duringPick();
            *out = hit;
            return pickResult;
        };
        p.regionUnitBox = [this](double out[16]) {
            // S_FALSE means there is no region, and the matrix is left unwritten.
            if (!region)
                return S_FALSE;
            std::copy(toUnitBox, toUnitBox + 16, out);
            return S_OK;
        };
        p.attachMarker = [this] { return note("attach marker"), S_OK; };
        p.showMarker = [this](IUnknown*, const float*, bool modelPart) {
            note(modelPart ? "show marker on part" : "show marker");
            return markerResult;
        };
        p.setMarkerHidden = [this](bool hidden) { note(hidden ? "hide marker" : "unhide marker"); };
        p.followView = [this](IUnknown* view) { note(view ? "follow" : "unfollow"); };
        p.removeMarker = [this] { note("remove marker"); };
        p.setRelationsHidden = [this](bool hidden) { note(hidden ? "hide relations" : "unhide relations"); };
        p.removeRelations = [this] { note("remove relations"); };
        p.takePanes = [this](ViewSlotSet& set) {
            note("take panes");
            // The count may exceed the capacity, so the loop below has its own bound and fills
            // only slots that exist.
            set.count = panes;
            // Indices start at 10, so a slot filled here differs from a zeroed one; the second
            // slot reads 11.
            for (std::uint32_t i = 0; i < set.count && i < kViewSlotCapacity; ++i)
                set.slots[i].inputIndex = static_cast<std::int32_t>(10 + i);
            return S_OK;
        };
        // Leaves the set as it found it: the tool empties it.
        p.releasePanes = [this](ViewSlotSet& set) {
            // Logs the count as handed in, which shows that the tool empties its set only after
            // this call.
            note("release " + std::to_string(set.count));
            return S_OK;
        };
        p.assignCameras = [this](IUnknown*, ViewSlotSet& set, bool accommodate) {
            // "turned" and "upright" record the accommodate flag, so the log shows which setting
            // the tool read.
            note("assign " + std::to_string(set.count) + (accommodate ? " turned" : " upright"));
            return S_OK;
        };
        p.isSceneView = [](IUnknown* view) { return view != nullptr; };
        p.namesView = [](IUnknown* view, void* parameter) { return parameter == view; };
        p.startLeaveTimer = [this](IUnknown*, IAppEventListener* listener) {
            note("start timer");
            // A missing listener fails the activation, so the tests also prove that the tool
            // passes one.
            return listener ? timerResult : E_POINTER;
        };
        p.stopLeaveTimer = [this] { note("stop timer"); };
        p.cursorInView = [this] { return cursorInView; };
        p.postHint = [this](std::uint32_t text) { hints.push_back(text); };
        p.broadcastSuggestionMoved = [this] { note("broadcast"); };
        p.setSuggestionPoint = [this](const float* point) {
            // A null point clears the suggestion; any other sets it.
            suggestion = point != nullptr;
            note(point ? "set point" : "clear point");
        };
        p.hasSuggestionPoint = [this] { return suggestion; };
        p.startSuggestion = [this](const float*, ISuggestionControl** control) {
            note("suggest");
            Holder<FakeSuggestion> run;
            EXPECT_EQ(S_OK, (createObject<FakeSuggestion, FakeSuggestion>(run.put())));
            // The list keeps its own reference, so the cancel count stays readable after the tool
            // has let go of the suggestion.
            suggestions.push_back(run);
            *control = run.get();
            // The caller receives a reference of its own; without this one the tool's release
            // would take the list's.
            run->AddRef();
            return S_OK;
        };
        p.emptySelectedPoint = [this] { return emptySelected; };
        p.commitSuggestion = [this](std::int32_t id) {
            commits.push_back(id);
            return S_OK;
        };
        p.leavePickMode = [this] { note("leave pick mode"); };
        p.redrawPanes = [this] { note("redraw panes"); };
        return p;
    }
};

class PlacementToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<FakeView, FakeView>(view.put())));
        makeTool();
    }

    // Gives a table test a fresh tool for each case, so neither state nor the shown hint carries
    // over. The application's fields do carry over.
    void makeTool()
    {
        Holder<FakeWheel> wheel;
        ASSERT_EQ(S_OK, (createObject<FakeWheel, FakeWheel>(wheel.put())));
        wheel->log = &app.log;
        // Drops the earlier tool before the holder is filled again. Anything this logs is removed
        // when activate clears the log.
        tool.reset();
        ASSERT_EQ(S_OK, createControlPointPlacementTool(app.port(), tool.put(), wheel.get()));
    }

    ViewInputEvent event(std::uint32_t kind, std::uint32_t modifiers = 0) const
    {
        ViewInputEvent e;
        // The event only borrows the view, which the fixture keeps alive.
        e.host = view.get();
        e.kind = kind;
        e.modifiers = modifiers;
        e.x = 40;
        e.y = 30;
        return e;
    }

    HRESULT bid(std::uint32_t kind, std::uint32_t modifiers = 0, std::uint32_t* priority = nullptr)
    {
        const ViewInputEvent e = event(kind, modifiers);
        // Starts with a value no test expects, so a bid that left the priority unwritten would
        // show up in the comparisons.
        std::uint32_t p = 0xDEAD;
        const HRESULT hr = tool->getPriority(&e, &p);
        if (priority)
            *priority = p;
        return hr;
    }

    // Attached and active over the view, with the log emptied.
    void activate()
    {
        // Attaching takes a new tool to Idle. It is also called on a tool that is already Idle, in
        // the hint test, and must succeed there too.
        ASSERT_EQ(S_OK, tool->attach(nullptr));
        // The first bid activates the tool. A click is used because a move would also run the
        // hover, with its pick and suggestion.
        ASSERT_EQ(S_OK, bid(K::Click));
        ASSERT_EQ(S::Active, tool->state());
        app.log.clear();
    }

    // Declared before the tool and so destroyed after it, because the port's callbacks point here.
    FakeApplication app;
    Holder<FakeView> view;
    Holder<ControlPointPlacementTool> tool;
};

TEST_F(PlacementToolTest, BidsFollowTheEventKindAndKeys)
{
    activate();
    struct Case {
        std::uint32_t kind;
        std::uint32_t modifiers;
        // The right button lifts a click from 1000 to 4000, with or without Shift. Control lowers
        // the wheel from 3001 to 1001, while Shift alone changes nothing.
        std::uint32_t priority;
    } cases[] = {
        {K::Move, 0, 1},
        {K::Click, 0, 1000},
        {K::Click, M::LeftButton, 1000},
        {K::Click, M::RightButton, 4000},
        {K::Click, M::RightButton | M::Shift, 4000},
        {K::Wheel, 0, 3001},
        {K::Wheel, M::Shift, 3001},
        {K::Wheel, M::Shift | M::Control, 1001},
        {K::Wheel, M::Control, 1001},
        {K::Press, M::LeftButton, 0},
        {K::DoubleClick, M::LeftButton, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t priority = 0;
        // Takes any success code, since only the priority is compared here.
        EXPECT_TRUE(SUCCEEDED(bid(c.kind, c.modifiers, &priority))) << c.kind << " " << c.modifiers;
        EXPECT_EQ(c.priority, priority) << c.kind << " " << c.modifiers;
    }
}

TEST_F(PlacementToolTest, NoBidWithoutComponentOrWithSuggestionsOff)
{
    ASSERT_EQ(S_OK, tool->attach(nullptr));
    for (const bool component : {false, true}) {
        app.component = component;
        // Exactly one of the two conditions is missing in each round, so each is shown to block
        // the bid by itself.
        app.autoSuggestions = !component;
        for (const std::uint32_t kind : {K::Move, K::Click, K::Wheel}) {
            // Starts nonzero to prove that a refused bid still writes 0.
            std::uint32_t priority = 7;
            EXPECT_EQ(S_FALSE, bid(kind, 0, &priority));
            EXPECT_EQ(0u, priority);
        }
    }
    // Nothing was marked, taken or published.
    EXPECT_TRUE(app.log.empty());
    EXPECT_EQ(S::Idle, tool->state());
}

TEST_F(PlacementToolTest, LivesFromNewToDetachedThroughActivations)
{
    EXPECT_EQ(S::New, tool->state());
    std::uint32_t priority = 5;
    // Off the stack the answer is S_OK with priority 0, not the S_FALSE of an attached tool that
    // declines.
    EXPECT_EQ(S_OK, bid(K::Move, 0, &priority));
    EXPECT_EQ(0u, priority) << "a tool off the stack bids nothing";
    EXPECT_TRUE(app.log.empty());

    ASSERT_EQ(S_OK, tool->attach(nullptr));
    EXPECT_EQ(S::Idle, tool->state());
    ASSERT_EQ(S_OK, bid(K::Click, 0, &priority));
    EXPECT_EQ((std::vector<std::string>{"attach marker", "take panes", "start timer"}), app.log);
    EXPECT_EQ(S::Active, tool->state());
    EXPECT_EQ(view.get(), tool->activeView());
    EXPECT_EQ(2u, tool->slotCount());

    // The leave timer: still inside keeps it, outside ends the activation.
    app.log.clear();
    // The tick itself carries no position; the tool asks the application whether the cursor is
    // still in the view.
    EXPECT_EQ(S_OK, tool->onAppEvent(PlacementToolEvent::LeaveTimer, nullptr));
    EXPECT_EQ(S::Active, tool->state());
    app.cursorInView = false;
    EXPECT_EQ(S_OK, tool->onAppEvent(PlacementToolEvent::LeaveTimer, nullptr));
    // The timer stops first, so no further tick arrives during the teardown. The panes are
    // released while the set still counts 2, and the count reads 0 afterwards.
    EXPECT_EQ((std::vector<std::string>{"stop timer", "remove marker", "remove relations", "clear point", "release 2",
                                        "unfollow"}),
              app.log);
    EXPECT_EQ(S::Idle, tool->state());
    EXPECT_EQ(0u, tool->slotCount());
    EXPECT_EQ(nullptr, tool->activeView());

    // Idle: the handlers that need an activation refuse.
    const ViewInputEvent click = event(K::Click);
    EXPECT_EQ(E_UNEXPECTED, tool->process(&click));

    // Removed from the stack while active: deactivated, then detached.
    app.cursorInView = true;
    // An idle tool can be activated again; here a move does it, and the hover entries are then
    // cleared from the log.
    ASSERT_EQ(S_OK, bid(K::Move));
    app.log.clear();
    EXPECT_EQ(S_OK, tool->detach(nullptr));
    EXPECT_EQ(S::Detached, tool->state());
    // Checking the first entry is enough to show that detach ran the deactivation.
    EXPECT_EQ("stop timer", app.log.front());
    EXPECT_EQ(S_OK, bid(K::Move, 0, &priority));
    EXPECT_EQ(0u, priority);
    // The nesting count has returned to 0 after all the handlers above.
    EXPECT_EQ(0u, tool->reentrancy());
}

TEST_F(PlacementToolTest, HoverMarksPublishesAndFillsThePanesInOrder)
{
    activate();
    struct Case {
        const char* name;
        HRESULT pick;
        bool region;
        // In the region case -2.0 maps to exactly -1.0, which still counts as inside.
        float point[3];
        HRESULT marker;
        // A miss hides the marker twice: once right after the pick and again in the pane refresh,
        // which then releases the panes. A failing marker is hidden, yet the suggestion is still
        // published and the refresh unhides it.
        std::vector<std::string> log;
    } cases[] = {
        {"inside, no region",
         S_OK,
         false,
         {5.0f, 5.0f, 5.0f},
         S_OK,
         {"pick", "show marker on part", "set point", "suggest", "broadcast", "follow", "unhide marker",
          "unhide relations", "assign 2 turned"}},
        {"inside the region",
         S_OK,
         true,
         {1.9f, -2.0f, 0.0f},
         S_OK,
         {"pick", "show marker on part", "set point", "suggest", "broadcast", "follow", "unhide marker",
          "unhide relations", "assign 2 turned"}},
        {"marker fails",
         S_OK,
         false,
         {0.0f, 0.0f, 0.0f},
         E_FAIL,
         {"pick", "show marker on part", "hide marker", "set point", "suggest", "broadcast", "follow", "unhide marker",
          "unhide relations", "assign 2 turned"}},
        {"outside the region",
         S_OK,
         true,
         {2.1f, 0.0f, 0.0f},
         S_OK,
         {"pick", "hide marker", "clear point", "broadcast", "follow", "hide marker", "hide relations", "release 2"}},
        {"nothing hit",
         S_FALSE,
         false,
         {0.0f, 0.0f, 0.0f},
         S_OK,
         {"pick", "hide marker", "clear point", "broadcast", "follow", "hide marker", "hide relations", "release 2"}},
    };
    for (const Case& c : cases) {
        // A new tool for each case, as the misses release the panes and would change what the next
        // case logs.
        makeTool();
        activate();
        // The answers change only after the activation, so the log holds the hover alone.
        app.pickResult = c.pick;
        app.region = c.region;
        std::copy(c.point, c.point + 3, app.hit.point);
        app.markerResult = c.marker;
        std::uint32_t priority = 0;
        EXPECT_EQ(S_OK, bid(K::Move, 0, &priority)) << c.name;
        EXPECT_EQ(1u, priority) << c.name;
        EXPECT_EQ(c.log, app.log) << c.name;
    }
}

TEST_F(PlacementToolTest, EveryHoverCancelsTheSuggestionBeforeIt)
{
    activate();
    ASSERT_EQ(S_OK, bid(K::Move));
    ASSERT_EQ(S_OK, bid(K::Move));
    ASSERT_EQ(2u, app.suggestions.size());
    // Exactly one cancellation: the second hover ended the first suggestion and left its own
    // running.
    EXPECT_EQ(1, app.suggestions[0]->cancelled);
    EXPECT_EQ(0, app.suggestions[1]->cancelled);
    // Leaving the view cancels the last one.
    app.cursorInView = false;
    // The tick ends the activation, which cancels the running suggestion and clears its point.
    ASSERT_EQ(S_OK, tool->onAppEvent(PlacementToolEvent::LeaveTimer, nullptr));
    EXPECT_EQ(1, app.suggestions[1]->cancelled);
    EXPECT_FALSE(app.suggestion);
}

TEST_F(PlacementToolTest, ClicksCommitOrEndPickMode)
{
    struct Case {
        const char* name;
        std::uint32_t modifiers;
        bool suggestion;
        // The id 4 must reach the commit unchanged, and -1 is passed on as it is. The first case
        // has both a suggestion and a selected point, yet the right button alone commits nothing.
        std::int32_t emptySelected;
        std::vector<std::int32_t> commits;
        bool leaves;
    } cases[] = {
        {"right alone ends pick mode", M::RightButton, true, 4, {}, true},
        {"right with Shift commits", M::RightButton | M::Shift, true, -1, {-1}, false},
        {"left into the empty selected point", M::LeftButton, true, 4, {4}, false},
        {"left as a new point", M::LeftButton, true, -1, {-1}, false},
        {"no suggestion point", M::LeftButton, false, 4, {}, false},
    };
    for (const Case& c : cases) {
        makeTool();
        activate();
        app.commits.clear();
        // Set by hand after activating, because no hover runs in this test to publish a point.
        app.suggestion = c.suggestion;
        app.emptySelected = c.emptySelected;
        const ViewInputEvent click = event(K::Click, c.modifiers);
        // The click reports S_FALSE in every case, whether it commits, leaves pick mode or does
        // nothing.
        EXPECT_EQ(S_FALSE, tool->process(&click)) << c.name;
        EXPECT_EQ(c.commits, app.commits) << c.name;
        const std::vector<std::string> leave{"leave pick mode", "redraw panes"};
        // Compares the whole log, so the two calls must come in this order and with nothing beside
        // them.
        EXPECT_EQ(c.leaves, app.log == leave) << c.name;
    }
}

TEST_F(PlacementToolTest, WheelZoomsThenRefreshes)
{
    activate();
    app.suggestion = true;
    // This setting is global and outlives the tool, so it is put back to true after each use; the
    // hover tests expect "turned" panes.
    setAccommodateViewsToSuggestions(false);
    const ViewInputEvent wheel = event(K::Wheel);
    EXPECT_EQ(S_FALSE, tool->process(&wheel));
    setAccommodateViewsToSuggestions(true);
    // No hover yet: the marker follows no view, so nothing is refreshed.
    EXPECT_EQ((std::vector<std::string>{"wheel begin", "wheel process", "wheel end"}), app.log);
    // The hover makes the marker follow the view, which the refresh after a zoom depends on.
    ASSERT_EQ(S_OK, bid(K::Move));
    app.log.clear();
    setAccommodateViewsToSuggestions(false);
    EXPECT_EQ(S_FALSE, tool->process(&wheel));
    setAccommodateViewsToSuggestions(true);
    // The refresh comes after the wheel has ended and does not pick again. It reads the setting
    // afresh: the hover ran with it on, yet the panes are now assigned upright.
    EXPECT_EQ((std::vector<std::string>{"wheel begin", "wheel process", "wheel end", "unhide marker",
                                        "unhide relations", "assign 2 upright"}),
              app.log);
}

TEST_F(PlacementToolTest, HintShowsOncePerSwitchOn)
{
    struct Case {
        std::uint32_t panes;
        // No pane and one pane give different hints; two or more give none.
        std::vector<std::uint32_t> hints;
    } cases[] = {{0, {6635}}, {1, {6636}}, {2, {}}, {5, {}}};
    for (const Case& c : cases) {
        app.panes = c.panes;
        app.hints.clear();
        makeTool();
        // Three activations of the same tool must post at most one hint, so the shown flag has to
        // survive a deactivation.
        for (int round = 0; round < 3; ++round) {
            activate();
            // The cursor leaves for one tick to end the activation, then returns for the next
            // round.
            app.cursorInView = false;
            ASSERT_EQ(S_OK, tool->onAppEvent(PlacementToolEvent::LeaveTimer, nullptr));
            app.cursorInView = true;
        }
        EXPECT_EQ(c.hints, app.hints) << c.panes;
        EXPECT_EQ(!c.hints.empty(), tool->hintShown());
    }
}

TEST_F(PlacementToolTest, LeaveTickInsideAnotherHandlerIsIgnored)
{
    activate();
    app.cursorInView = false;
    HRESULT nested = E_FAIL;
    // Sends a leave tick from inside the pick. With the cursor outside it would normally
    // deactivate the tool, and the rest of the hover would then work on a marker and panes already
    // given back.
    app.duringPick = [this, &nested] {
        EXPECT_EQ(1u, tool->reentrancy());
        nested = tool->onAppEvent(PlacementToolEvent::LeaveTimer, nullptr);
    };
    ASSERT_EQ(S_OK, bid(K::Move));
    EXPECT_EQ(S_OK, nested);
    EXPECT_EQ(S::Active, tool->state()) << "the nested tick must not deactivate mid-hover";
    EXPECT_EQ(0u, tool->reentrancy());
    // Also drops the callback's reference to the local result.
    app.duringPick = nullptr;
    // The same tick from outside a handler does take effect, so the ignored one merely delays the
    // deactivation.
    ASSERT_EQ(S_OK, tool->onAppEvent(PlacementToolEvent::LeaveTimer, nullptr));
    EXPECT_EQ(S::Idle, tool->state());
}

TEST_F(PlacementToolTest, LayoutAndOwnViewSwitchDeactivate)
{
    Holder<FakeView> other;
    ASSERT_EQ(S_OK, (createObject<FakeView, FakeView>(other.put())));
    struct Case {
        std::uint32_t code;
        void* parameter;
        // A switched pane matters only when the parameter names the tool's own view. The last code
        // has no effect on the tool.
        std::uint32_t state;
    } cases[] = {
        {PlacementToolEvent::LayoutApplied, nullptr, S::Idle},
        {PlacementToolEvent::PaneClientSwitched, view.get(), S::Idle},
        {PlacementToolEvent::PaneClientSwitched, other.get(), S::Active},
        {0x5026, nullptr, S::Active},
    };
    for (const Case& c : cases) {
        makeTool();
        activate();
        EXPECT_EQ(S_OK, tool->onAppEvent(c.code, c.parameter)) << c.code;
        EXPECT_EQ(c.state, tool->state()) << c.code;
    }
    // The last case left the tool active, so this message has something to deactivate. Starting
    // from true proves that the flag is written: the tool acts on the message but leaves it
    // unhandled for others.
    bool handled = true;
    EXPECT_EQ(S_OK, tool->onViewMessage(PlacementToolEvent::LayoutApplied, nullptr, &handled));
    EXPECT_FALSE(handled);
    EXPECT_EQ(S::Idle, tool->state());
}

TEST_F(PlacementToolTest, FailedActivationGivesEverythingBack)
{
    ASSERT_EQ(S_OK, tool->attach(nullptr));
    app.timerResult = E_ACCESSDENIED;
    std::uint32_t priority = 9;
    EXPECT_EQ(E_ACCESSDENIED, bid(K::Move, 0, &priority));
    EXPECT_EQ(0u, priority);
    // The rollback runs in reverse: panes first, then the marker. There is no "stop timer", as the
    // timer never started.
    EXPECT_EQ((std::vector<std::string>{"attach marker", "take panes", "start timer", "release 2", "remove marker"}),
              app.log);
    EXPECT_EQ(S::Idle, tool->state());
    EXPECT_EQ(0u, tool->slotCount());
    EXPECT_FALSE(tool->hintShown());
}

TEST_F(PlacementToolTest, SlotsAndIdentity)
{
    ViewFocusSlot* slots = nullptr;
    std::uint32_t count = 7;
    // Either missing pointer is refused, even on a tool that is not yet attached.
    EXPECT_EQ(E_INVALIDARG, tool->getViewSlots(nullptr, &count));
    EXPECT_EQ(E_INVALIDARG, tool->getViewSlots(&slots, nullptr));
    activate();
    ASSERT_EQ(S_OK, tool->getViewSlots(&slots, &count));
    ASSERT_EQ(2u, count);
    // The fake numbers its slots from 10, so the second one proves that the tool exposes the set
    // the application filled.
    EXPECT_EQ(11, slots[1].inputIndex);
    GUID id{};
    EXPECT_EQ(E_POINTER, tool->getToolIdentifier(nullptr));
    ASSERT_EQ(S_OK, tool->getToolIdentifier(&id));
    EXPECT_EQ(kControlPointPlacementToolId, id);
    std::uint32_t cursor = 3;
    std::uint32_t priority = 3;
    EXPECT_EQ(S_OK, tool->getCursor(view.get(), &cursor, &priority));
    EXPECT_EQ(0u, cursor);
    EXPECT_EQ(0u, priority);
}

TEST(PlacementToolRegion, UnitBoxIncludesItsFaces)
{
    // A point is inside when each mapped coordinate lies from -1 to 1, faces included: 2.0 maps to
    // 1.0 and passes, 2.001 maps to 1.0005 and fails.
    const double half[16] = {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1};
    // The translation stands in the fourth column: 10.5 becomes 0.5 and is inside, while the
    // origin becomes -10 and is outside.
    const double shifted[16] = {1, 0, 0, -10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The last row is all zero, so the mapped weight is 0 and no point counts as inside.
    const double degenerate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    struct Case {
        const double* box;
        float point[3];
        bool inside;
    } cases[] = {
        {half, {2.0f, -2.0f, 2.0f}, true},    {half, {2.001f, 0.0f, 0.0f}, false},
        {half, {0.0f, 0.0f, -2.5f}, false},   {shifted, {10.5f, 1.0f, -1.0f}, true},
        {shifted, {0.0f, 0.0f, 0.0f}, false}, {degenerate, {0.0f, 0.0f, 0.0f}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, insideUnitBox(c.box, c.point)) << c.point[0] << " " << c.point[1] << " " << c.point[2];
}

// --- On a real handler set, through the start and stop tasks ---

class RecordingQueues final : public testing::AppQueuesStub<RecordingQueues> {
public:
    // Keeps the task with a reference instead of running it, so the test decides when the main
    // queue moves on.
    HRESULT postMainTask(ITask* task) override
    {
        tasks.emplace_back(task);
        return S_OK;
    }
    // Returns the result of the last task only, or S_OK when nothing was queued.
    HRESULT runAll()
    {
        HRESULT last = S_OK;
        std::vector<Holder<ITask>> now;
        // Empties the queue before running, so a task posted meanwhile waits for the next call and
        // cannot disturb the loop.
        now.swap(tasks);
        for (Holder<ITask>& task : now)
            last = task->Invoke(0, nullptr);
        return last;
    }
    std::vector<Holder<ITask>> tasks;
};

TEST_F(PlacementToolTest, StartAndStopTasksPushAndRemoveTheToolById)
{
    Holder<IHandlerSet> set;
    ASSERT_EQ(S_OK, createHandlerSet(set.put()));
    ASSERT_EQ(S_OK, set->attachRouter(nullptr));
    Holder<RecordingQueues> queues;
    ASSERT_EQ(S_OK, (createObject<RecordingQueues, RecordingQueues>(queues.put())));
    // Captures the holder by reference, so the set must still be alive when the queued task calls
    // this.
    const auto push = [&set](IViewInputHandler* handler) { return set->addHandler(handler); };

    // Without queues there is nowhere to post the start, and the call fails before pushing
    // anything.
    EXPECT_EQ(E_UNEXPECTED, startControlPointPlacementTool(nullptr, app.port(), push));
    ASSERT_EQ(S_OK, startControlPointPlacementTool(queues.get(), app.port(), push));
    EXPECT_EQ(0u, set->getHandlerCount()) << "the push waits on the main queue";
    ASSERT_EQ(S_OK, queues->runAll());
    ASSERT_EQ(1u, set->getHandlerCount());

    // Hovered, then stopped: the set's detach gives the panes back.
    ViewInputEvent move = event(K::Move);
    std::uint32_t priority = 0;
    // The set passes the move on to the tool, which activates, hovers and publishes a suggestion
    // while bidding.
    ASSERT_EQ(S_OK, set->getPriority(&move, &priority));
    EXPECT_EQ(1u, priority);
    EXPECT_TRUE(app.suggestion);
    Holder<ITask> stop;
    // An empty remove function is refused when the task is created, not when it runs.
    EXPECT_EQ(E_INVALIDARG, createStopToolTask(kControlPointPlacementToolId, {}, stop.put()));
    ASSERT_EQ(S_OK, createStopToolTask(
                        kControlPointPlacementToolId, [&set](const GUID& id) { return set->removeHandlerById(id); },
                        stop.put()));
    // Cleared so that the "release 2" found below can only come from the stop.
    app.log.clear();
    EXPECT_EQ(S_OK, stop->Invoke(0, nullptr));
    EXPECT_EQ(0u, set->getHandlerCount());
    EXPECT_FALSE(app.suggestion);
    EXPECT_NE(app.log.end(), std::find(app.log.begin(), app.log.end(), "release 2"));
    EXPECT_EQ(E_FAIL, stop->Invoke(0, nullptr)) << "no tool left to remove";
    (void)set->detachRouter(nullptr);
}

TEST(PlacementToolHook, PickModeSwitchStartsAndStopsThroughTheHook)
{
    std::vector<bool> calls;
    // The hook is global and refers to the local vector, so it must be removed before this test
    // ends.
    installPlacementToolHook([&calls](bool on) {
        calls.push_back(on);
        // Starting succeeds and stopping fails, to show that the caller gets the hook's own
        // result.
        return on ? S_OK : E_FAIL;
    });
    EXPECT_TRUE(hasPlacementToolHook());
    EXPECT_EQ(S_OK, setControlPointPickMode(true, nullptr));
    EXPECT_TRUE(isControlPointPickMode());
    EXPECT_EQ(E_FAIL, setControlPointPickMode(false, nullptr));
    EXPECT_FALSE(isControlPointPickMode()) << "the flag stays stored when the stop fails";
    // A caller's own starter wins over the hook.
    EXPECT_EQ(S_OK, setControlPointPickMode(false, nullptr, [](bool) { return S_OK; }));
    installPlacementToolHook({});
    EXPECT_FALSE(hasPlacementToolHook());
    // With no hook and no starter the switch still succeeds and just stores the flag.
    EXPECT_EQ(S_OK, setControlPointPickMode(true, nullptr));
    // Leaves the global pick mode off for the tests that follow.
    EXPECT_EQ(S_OK, setControlPointPickMode(false, nullptr));
    // Only the first two switches reached the hook; the one with its own starter and those after
    // the removal did not.
    EXPECT_EQ((std::vector<bool>{true, false}), calls);
}

} // namespace
} // namespace vm
