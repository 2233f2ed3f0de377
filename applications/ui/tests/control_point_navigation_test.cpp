// Stepping from measurement to measurement over a fake store: the order by
// input, the ends, the walk over points without measurements (which must
// end at either end of the store), the selected measurements, Enter and
// Delete on suggestions only; and the focus slots: clamping, the scales,
// centring, panning, the commits and the refresh on another image; and the
// magnifier's crosshair against a plain drawing of it.
#include "applications/ui/control_point_navigation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

// Both lists hold input ids in whatever order the test gives them. Sorting is left to the code
// under test, so a test may list 12 before 4 and still expect 4 to come first.
struct PointMeasurements {
    std::vector<std::int32_t> defined;
    std::vector<std::int32_t> suggested;
};

// A store of points by id in store order, the view's shown (point, input)
// and a log of the moves and commands.
struct FakeStore {
    // The order of this list, not the size of the ids, decides which point is the next or the
    // previous one.
    std::vector<std::int32_t> ids;
    std::map<std::int32_t, PointMeasurements> points;
    std::vector<std::int32_t> selectedPoints;
    std::vector<SelectedMeasurement> selectedMeasurements;
    // The fields are point, input, whether the view has an input at all, and editor slot; -1
    // stands for no point and no slot.
    NavigationViewInfo shown{-1, -1, true, -1};
    std::uint32_t toolState = 0;
    std::vector<std::string> log;
    // Counts the calls of measurementInputs, which shows how many points a walk has visited and
    // that it came to an end.
    int lookups = 0;

    // The callbacks capture this, so the store must outlive the port and stay at its address. In
    // return the tests can build the port once and go on changing the store: each callback reads
    // the fields at the time of the call.
    ControlPointNavigationPort port()
    {
        ControlPointNavigationPort p;
        p.toolState = [this] { return toolState; };
        p.viewInfo = [this](IUnknown*, NavigationViewInfo* out) {
            *out = shown;
            return true;
        };
        p.selectedPoints = [this] { return selectedPoints; };
        p.pointCount = [this] { return static_cast<std::int32_t>(ids.size()); };
        p.pointIdAt = [this](std::int32_t index) {
            return index >= 0 && index < static_cast<std::int32_t>(ids.size()) ? ids[index] : -1;
        };
        p.pointIndexOf = [this](std::int32_t id) {
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (ids[i] == id)
                    return static_cast<std::int32_t>(i);
            return -1;
        };
        // The count goes up before the search, so a lookup of a missing point counts too. A
        // missing point returns false, which differs from a point that exists with two empty
        // lists: the first makes a step fail, the second makes it walk on.
        p.measurementInputs = [this](std::int32_t point, std::vector<std::int32_t>* d, std::vector<std::int32_t>* s) {
            ++lookups;
            const auto it = points.find(point);
            if (it == points.end())
                return false;
            *d = it->second.defined;
            *s = it->second.suggested;
            return true;
        };
        p.selectedMeasurements = [this] { return selectedMeasurements; };
        // The input number doubles as the measurement id. The defined list is searched first, so
        // an input in both lists would count as defined.
        p.findMeasurement = [this](std::int32_t point, std::int32_t input, std::uint32_t* id, bool* suggested) {
            const auto it = points.find(point);
            if (it == points.end())
                return false;
            for (std::int32_t in : it->second.defined)
                if (in == input) {
                    *id = static_cast<std::uint32_t>(input);
                    *suggested = false;
                    return true;
                }
            for (std::int32_t in : it->second.suggested)
                if (in == input) {
                    *id = static_cast<std::uint32_t>(input);
                    *suggested = true;
                    return true;
                }
            return false;
        };
        p.commitSlotPosition = [this] {
            log.push_back("commit");
            return S_OK;
        };
        // Besides logging, this moves the shown point and input, so the next step starts where the
        // last one ended. The editor slot and the input flag keep their values.
        p.showMeasurement = [this](IUnknown*, std::int32_t input, std::int32_t point, std::uint32_t) {
            log.push_back("show " + std::to_string(point) + "/" + std::to_string(input));
            shown.point = point;
            shown.inputId = input;
            return S_OK;
        };
        p.setEditorSlot = [this](std::int32_t, std::int32_t, std::uint32_t, std::int32_t slot) {
            log.push_back("slot " + std::to_string(slot));
            return S_OK;
        };
        p.redrawView = [this](IUnknown*) { log.push_back("redraw"); };
        // Validating and banning are only logged. The lists stay as they are, so a suggestion is
        // still found as one afterwards.
        p.validateSuggestion = [this](std::int32_t point, std::int32_t input) {
            log.push_back("validate " + std::to_string(point) + "/" + std::to_string(input));
            return S_OK;
        };
        p.banSuggestion = [this](std::int32_t point, std::int32_t input) {
            log.push_back("ban " + std::to_string(point) + "/" + std::to_string(input));
            return S_OK;
        };
        return p;
    }
    // Places the view without a log entry. It also resets the input flag and the editor slot, so a
    // test that needs other values has to set them after this call.
    void show(std::int32_t point, std::int32_t input) { shown = {point, input, true, -1}; }
};

TEST(MeasurementOrder, DefinedAndSuggestedSortedByInput)
{
    const std::vector<MeasurementOrderEntry> order = measurementOrder({12, 4}, {9, 1});
    ASSERT_EQ(4u, order.size());
    const std::int32_t inputs[] = {1, 4, 9, 12};
    const std::uint8_t defined[] = {0, 1, 0, 1};
    // The index is the place in the list the entry came from, before sorting. Input 4 is second in
    // {12, 4} and gets 1; input 9 is first in {9, 1} and gets 0.
    const std::int32_t listIndex[] = {1, 1, 0, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(inputs[i], order[i].inputId);
        EXPECT_EQ(defined[i], order[i].defined);
        EXPECT_EQ(listIndex[i], order[i].listIndex);
    }
}

TEST(StepMeasurement, WithinAPointStopsAtItsEnds)
{
    FakeStore store;
    store.ids = {5};
    // Sorted by input this is 4, 9, 12, with the suggestion 9 between the two defined ones, so the
    // steps have to run through both lists as one sequence.
    store.points[5] = {{4, 12}, {9}};
    const ControlPointNavigationPort port = store.port();
    store.show(5, 9);
    EXPECT_EQ(S_OK, stepMeasurement(port, 1, nullptr));
    EXPECT_EQ(12, store.shown.inputId);
    // At the end the step reports S_FALSE and neither shows nor redraws anything; the log at the
    // end of the test has entries for the two successful steps alone.
    EXPECT_EQ(S_FALSE, stepMeasurement(port, 1, nullptr));
    EXPECT_EQ(12, store.shown.inputId);
    // The large step is clamped to the first entry, so it passes over 9 and lands on 4.
    EXPECT_EQ(S_OK, stepMeasurement(port, -kStepToEnd, nullptr));
    EXPECT_EQ(4, store.shown.inputId);
    EXPECT_EQ(S_FALSE, stepMeasurement(port, -1, nullptr));
    EXPECT_EQ((std::vector<std::string>{"show 5/12", "redraw", "show 5/4", "redraw"}), store.log);
}

TEST(StepMeasurement, OverPointsWithoutMeasurementsToTheNextThatHasSome)
{
    FakeStore store;
    store.ids = {1, 2, 3};
    store.points[1] = {{4, 6}, {}};
    store.points[2] = {};
    store.points[3] = {{7}, {2, 9}};
    const ControlPointNavigationPort port = store.port();
    // The walk forward enters point 3 at its highest input, 9 out of 2, 7 and 9. The shown input 6
    // plays no part in that, or 7 would be the nearer choice.
    store.show(2, 6);
    EXPECT_EQ(S_OK, stepMeasurement(port, 1, nullptr));
    EXPECT_EQ(3, store.shown.point);
    EXPECT_EQ(9, store.shown.inputId);
    // Walking back enters at the other end: point 1 has 4 and 6, and the lowest is taken.
    store.show(2, 0);
    EXPECT_EQ(S_OK, stepMeasurement(port, -1, nullptr));
    EXPECT_EQ(1, store.shown.point);
    EXPECT_EQ(4, store.shown.inputId);
}

// At either end of the store the clamped neighbour of an empty point is
// that point itself: the walk must stop there, not turn round forever.
TEST(StepMeasurement, TheWalkOverEmptyPointsEndsAtBothEnds)
{
    FakeStore store;
    store.ids = {1, 2, 3, 4};
    store.points[1] = {};
    store.points[2] = {};
    store.points[3] = {};
    store.points[4] = {};
    const ControlPointNavigationPort port = store.port();
    struct Case {
        std::int32_t from;
        std::int32_t step;
        // From point 2 by 1 the walk reads 2, 3 and 4, three lookups. From point 4 by 1 it reads 4
        // alone, since the clamped neighbour is 4 again. The step to the end goes from 2 straight
        // to 4 and so needs two.
        int lookups;
    };
    // The start point, then each point walked onto.
    const Case cases[] = {{2, 1, 3}, {3, -1, 3}, {4, 1, 1}, {1, -1, 1}, {2, kStepToEnd, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " by " + std::to_string(c.step));
        store.lookups = 0;
        store.show(c.from, 0);
        EXPECT_EQ(S_FALSE, stepMeasurement(port, c.step, nullptr));
        EXPECT_EQ(c.lookups, store.lookups);
        // The log is not cleared between the cases, so an unwanted show or redraw in one of them
        // would still be seen in those after it.
        EXPECT_TRUE(store.log.empty());
    }
    // Within a selection the same holds.
    store.selectedPoints = {3, 1};
    // The neighbours follow the order of the selection, 3 then 1, so point 1 is the last one and a
    // step forward has nowhere to go. In store order it would go on to point 3 and cost a second
    // lookup.
    store.lookups = 0;
    store.show(1, 0);
    EXPECT_EQ(S_FALSE, stepMeasurement(port, 1, nullptr));
    EXPECT_EQ(1, store.lookups);
}

TEST(StepMeasurement, NeighboursFollowTheSelectionAndTheStartFallsBack)
{
    FakeStore store;
    store.ids = {1, 2, 3};
    store.points[1] = {{5}, {}};
    store.points[2] = {};
    store.points[3] = {{8}, {}};
    const ControlPointNavigationPort port = store.port();
    // Point 2 is not selected: no neighbour.
    store.selectedPoints = {3, 1};
    // Point 3 comes next in the store and has a measurement, but with a selection in place the
    // store order is not used, and point 2 has no position in the selection.
    store.show(2, 0);
    EXPECT_EQ(S_FALSE, stepMeasurement(port, 1, nullptr));
    // Without a point in the view the first selected point is taken.
    store.show(-1, 0);
    EXPECT_EQ(S_OK, stepMeasurement(port, 1, nullptr));
    EXPECT_EQ(3, store.shown.point);
    // A missing point fails.
    store.selectedPoints.clear();
    store.show(42, 0);
    // The failed lookup gives E_FAIL, so a caller can tell a missing point from a step that merely
    // found nowhere to go, which gives S_FALSE.
    EXPECT_EQ(E_FAIL, stepMeasurement(port, 1, nullptr));
    // Placing, or a view without an input, does nothing.
    store.show(1, 0);
    store.toolState = 3;
    EXPECT_EQ(S_FALSE, stepMeasurement(port, 1, nullptr));
    // Back to the idle state, so that the missing input alone causes the next S_FALSE.
    store.toolState = 0;
    store.shown.hasInput = false;
    EXPECT_EQ(S_FALSE, stepMeasurement(port, 1, nullptr));
}

TEST(StepMeasurement, DraggingCommitsFirstAndEditorSlotsTakeTheMeasurement)
{
    FakeStore store;
    store.ids = {1};
    store.points[1] = {{5, 6}, {}};
    const ControlPointNavigationPort port = store.port();
    store.show(1, 5);
    // Set after show(), which would put the slot back to -1.
    store.shown.editorSlot = 2;
    store.toolState = 2;
    EXPECT_EQ(S_OK, stepMeasurement(port, 1, nullptr));
    // The commit has to come before the show: it belongs to the measurement being dragged, and
    // after the show the view already stands on 1/6. With an editor slot the slot call takes the
    // place of the redraw seen in the other tests.
    EXPECT_EQ((std::vector<std::string>{"commit", "show 1/6", "slot 2"}), store.log);
}

TEST(StepMeasurement, SelectedMeasurementsStepInPointAndInputOrder)
{
    // Each pair is point, then input. Deliberately out of order: sorted by point and then by input
    // it reads 1/3, 1/9, 2/1.
    const std::vector<SelectedMeasurement> selected = {{2, 1}, {1, 9}, {1, 3}};
    struct Case {
        SelectedMeasurement at;
        std::int32_t step;
        SelectedMeasurement expected;
    };
    // A step past either end gives the same measurement back. One that is not selected, such as
    // 7/7, has no position to step from: forward goes to the last, 2/1, and backward to the first,
    // 1/3.
    const Case cases[] = {{{1, 3}, 1, {1, 9}},  {{1, 9}, 1, {2, 1}},         {{2, 1}, 1, {2, 1}},
                          {{1, 3}, -1, {1, 3}}, {{1, 9}, -1, {1, 3}},        {{7, 7}, 1, {2, 1}},
                          {{7, 7}, -1, {1, 3}}, {{1, 9}, kStepToEnd, {2, 1}}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, stepSelectedMeasurement(selected, c.at, c.step));

    FakeStore store;
    store.ids = {1, 2};
    store.points[1] = {{3, 9}, {}};
    store.points[2] = {{1}, {}};
    store.selectedMeasurements = selected;
    const ControlPointNavigationPort port = store.port();
    // The same selection through the port: from 1/9 the step crosses to the other point, 2/1.
    store.show(1, 9);
    EXPECT_EQ(S_OK, stepMeasurement(port, 1, nullptr));
    EXPECT_EQ(2, store.shown.point);
    EXPECT_EQ(1, store.shown.inputId);
}

TEST(AcceptAndReject, ActOnSuggestionsOnlyAfterSteppingOn)
{
    FakeStore store;
    store.ids = {1};
    store.points[1] = {{2}, {5, 7}};
    const ControlPointNavigationPort port = store.port();
    store.show(1, 5);
    EXPECT_EQ(S_OK, acceptSuggestionAndStep(port, nullptr));
    // The step comes first and the command second, yet the command names 1/5. The suggestion must
    // therefore be remembered before the step, since by then the view shows 1/7.
    EXPECT_EQ((std::vector<std::string>{"show 1/7", "redraw", "validate 1/5"}), store.log);
    store.log.clear();
    // 7 is the last input, so the step finds nothing and logs nothing. The ban is still carried
    // out and the result is S_OK, not the S_FALSE of the step.
    EXPECT_EQ(S_OK, rejectSuggestionAndStep(port, nullptr));
    EXPECT_EQ((std::vector<std::string>{"ban 1/7"}), store.log);
    store.log.clear();
    // On a defined measurement nothing happens at all. The empty log at the end shows that the
    // view does not step on either.
    store.show(1, 2);
    EXPECT_EQ(S_FALSE, acceptSuggestionAndStep(port, nullptr));
    EXPECT_EQ(S_FALSE, rejectSuggestionAndStep(port, nullptr));
    store.show(-1, 5);
    EXPECT_EQ(S_FALSE, acceptSuggestionAndStep(port, nullptr));
    EXPECT_TRUE(store.log.empty());
}

// --- Focus slots ---

class FakeView final : public ComObject<FakeView, IViewNavigation2D> {
public:
    std::int32_t getViewKind() override { return 0; }
    HRESULT getViewState(NavigatorViewState* out) override
    {
        *out = state;
        return S_OK;
    }
    HRESULT setViewState(const NavigatorViewState& s, std::int32_t) override
    {
        state = s;
        ++sets;
        return S_OK;
    }
    HRESULT getImageSize(std::int32_t* w, std::int32_t* h) override
    {
        *w = width;
        *h = height;
        // A width of 0 makes the call fail, which is how a test plays a view without an image.
        return width > 0 ? S_OK : E_FAIL;
    }
    HRESULT getClientSize(std::int32_t* w, std::int32_t* h) override
    {
        *w = 400;
        *h = 300;
        return S_OK;
    }
    HRESULT getCurrentItem(IUnknown** item) override
    {
        *item = nullptr;
        return S_FALSE;
    }
    // Scale, then centre x and y. The centre is the middle of the 400 by 300 client area, so the
    // expected centres below can be worked out from 200 and 150.
    NavigatorViewState state{100.0, 200.0, 150.0};
    std::int32_t width = 800;
    std::int32_t height = 400;
    int sets = 0;
};

TEST(FocusSlots, FillClampsToTheHalfExtents)
{
    Holder<FakeView> view(new FakeView);
    ViewFocusSlot slot;
    // Focus points are measured from the image centre in units of the longer side. For 800 by 400
    // the limits are 400 / 800 = 0.5 across and 200 / 800 = 0.25 down, so 0.9 becomes 0.5 and -0.3
    // becomes -0.25.
    ASSERT_EQ(S_OK, setViewFocusSlot(&slot, view.get(), 3, 0.9f, -0.3f, 2.0f, true, true));
    EXPECT_FLOAT_EQ(0.5f, slot.maxX);
    EXPECT_FLOAT_EQ(0.25f, slot.maxY);
    EXPECT_FLOAT_EQ(0.5f, slot.focusX);
    EXPECT_FLOAT_EQ(-0.25f, slot.focusY);
    // Filling a slot also stores the state of the view at that moment, which is what the later
    // restore goes back to.
    EXPECT_DOUBLE_EQ(100.0, slot.saved.scale);
    view->width = 0;
    EXPECT_EQ(E_FAIL, setViewFocusSlot(&slot, view.get(), 3, 0.0f, 0.0f, 2.0f, true, true));
    EXPECT_EQ(E_FAIL, setViewFocusSlot(&slot, nullptr, 3, 0.0f, 0.0f, 2.0f, true, true));
}

TEST(FocusSlots, ScalesAreAtLeastOne)
{
    EXPECT_DOUBLE_EQ(800.0 * 0.5 * 2.0, focusScale(800, 400, 0.5, 2.0));
    // 800 * 0.0001 is 0.08, which is raised to 1.
    EXPECT_DOUBLE_EQ(1.0, focusScale(800, 400, 0.0001, 1.0));
    EXPECT_DOUBLE_EQ(400.0 * 2.0 * 1.5, magnifiedScale(400, 300, 2.0, 1.5));
    EXPECT_DOUBLE_EQ(1.0, magnifiedScale(400, 300, 0.0001, 1.0));
}

TEST(FocusSlots, FocusingCentresAndRestores)
{
    Holder<FakeView> view(new FakeView);
    ViewFocusSlot slots[2];
    ASSERT_EQ(S_OK, setViewFocusSlot(&slots[0], view.get(), 3, 0.1f, 0.05f, 2.0f, true, true));
    Holder<FakeView> other(new FakeView);
    // With the last flag false the slot does not take part in the focusing, and its view keeps the
    // scale of 100.
    ASSERT_EQ(S_OK, setViewFocusSlot(&slots[1], other.get(), 4, 0.0f, 0.0f, 2.0f, true, false));
    // The scale is 800 * 0.5 * 2 = 800. The centre moves by the focus point times that scale: 200
    // - 0.1 * 800 = 120 across and 150 - 0.05 * 800 = 110 down, which brings the focus point to
    // the middle of the client area.
    ASSERT_EQ(S_OK, focusViewSlots(slots, 2, 0.5, false));
    EXPECT_DOUBLE_EQ(800.0, view->state.scale);
    EXPECT_NEAR(200.0 - 0.1 * 800.0, view->state.centreX, 1e-4);
    EXPECT_NEAR(150.0 - 0.05 * 800.0, view->state.centreY, 1e-4);
    EXPECT_DOUBLE_EQ(100.0, other->state.scale);
    // A negative zoom is the request to restore: scale and centre return to the saved state.
    ASSERT_EQ(S_OK, focusViewSlots(slots, 2, -1.0, false));
    EXPECT_DOUBLE_EQ(100.0, view->state.scale);
    EXPECT_DOUBLE_EQ(200.0, view->state.centreX);
    EXPECT_EQ(S_FALSE, focusViewSlots(slots, 0, 1.0, false));
}

TEST(EditingSlots, CollectMagnifyPanAndCommit)
{
    Holder<FakeView> eventView(new FakeView);
    Holder<FakeView> measured(new FakeView);
    Holder<FakeView> empty(new FakeView);
    std::vector<EditSlotPane> panes(3);
    panes[0] = {Holder<IViewNavigation2D>(measured.get()), 7, false, 0.0f, 0.0f};
    panes[1] = {Holder<IViewNavigation2D>(empty.get()), 8, false, 0.0f, 0.0f};
    // The flag marks the pane the event came from. It becomes the current slot and takes its focus
    // from the position given here, 0.2 and 0.1, without needing a measurement in input 9.
    panes[2] = {Holder<IViewNavigation2D>(eventView.get()), 9, true, 0.2f, 0.1f};
    const auto position = [](std::int32_t input, float* x, float* y) {
        if (input != 7)
            return false;
        *x = -0.1f;
        *y = 0.02f;
        return true;
    };
    EditingSlots slots;
    ASSERT_EQ(S_OK, collectEditingSlots(panes, 2.0f, position, &slots));
    ASSERT_EQ(3u, slots.slots.size());
    EXPECT_EQ(2u, slots.current);
    EXPECT_TRUE(slots.slots[0].centre);
    // Input 8 has no measurement, so its slot gets the image centre as focus and is left out of
    // the centring.
    EXPECT_FALSE(slots.slots[1].centre);
    EXPECT_TRUE(slots.slots[2].centre);
    EXPECT_FLOAT_EQ(-0.1f, slots.slots[0].focusX);
    EXPECT_FLOAT_EQ(0.0f, slots.slots[1].focusX);
    EXPECT_FLOAT_EQ(0.2f, slots.slots[2].focusX);

    // The magnified scale comes from the client area, not from the image: 400 * 2 * 1 = 800.
    ASSERT_EQ(S_OK, magnifyEditingSlots(slots, 2.0f, 1.0));
    EXPECT_DOUBLE_EQ(800.0, eventView->state.scale);
    EXPECT_DOUBLE_EQ(100.0, empty->state.scale);
    // Dragging 40 px right drags the image along: the point under the
    // centre is 40 / 800 further left.
    ASSERT_EQ(S_OK, panEditingSlot(slots, 40, 0));
    EXPECT_NEAR(0.15f, slots.slots[2].focusX, 1e-6);
    EXPECT_NEAR(200.0 - 0.15 * 800.0, eventView->state.centreX, 1e-3);
    // A magnification of 0 restores the saved states. The pan above has changed the focus point of
    // the slot but not its saved state, so the scale is 100 again.
    ASSERT_EQ(S_OK, magnifyEditingSlots(slots, 0.0f, 1.0));
    EXPECT_DOUBLE_EQ(100.0, eventView->state.scale);

    // The commit goes to the single hovered point, clamped: a move of its
    // defined measurement, else a validation of the suggestion.
    slots.slots[2].focusX = 3.0f;
    std::vector<std::string> log;
    // Captured by reference below, so changing it between two commits switches from the move to
    // the validation.
    bool defined = true;
    SlotCommitPort port;
    port.hoveredPoints = [] { return std::vector<std::int32_t>{4}; };
    port.pointExists = [](std::int32_t) { return true; };
    port.hasDefined = [&](std::int32_t, std::int32_t) { return defined; };
    port.moveMeasurement = [&](std::int32_t input, std::int32_t point, float x, float) {
        log.push_back("move " + std::to_string(input) + " " + std::to_string(point) + " " + std::to_string(x));
        return S_OK;
    };
    // Mind the order of the arguments: this one takes the point before the input, while
    // moveMeasurement takes the input first. Both are integers, so a swap would compile; the log
    // entries "move 9 4" and "validate 4 9" would show it.
    port.validateSuggestionAt = [&](std::int32_t point, std::int32_t input, float x, float) {
        log.push_back("validate " + std::to_string(point) + " " + std::to_string(input) + " " + std::to_string(x));
        return S_OK;
    };
    port.addMeasurement = [&](std::int32_t input, float x, float, std::int32_t target) {
        log.push_back("add " + std::to_string(input) + " " + std::to_string(x) + " " + std::to_string(target));
        return S_OK;
    };
    ASSERT_EQ(S_OK, commitSlotPosition(slots, port));
    defined = false;
    ASSERT_EQ(S_OK, commitSlotPosition(slots, port));
    // Adding takes the same clamped position, 0.5 in place of 3.0, and hands the target 6 on
    // unchanged. It does not depend on whether the input already has a defined measurement.
    ASSERT_EQ(S_OK, addMeasurementAtSlot(slots, port, 6));
    EXPECT_EQ((std::vector<std::string>{"move 9 4 0.500000", "validate 4 9 0.500000", "add 9 0.500000 6"}), log);
    // Without a hovered point there is nothing to commit to, and this is reported as an error, not
    // as S_FALSE.
    port.hoveredPoints = [] { return std::vector<std::int32_t>{}; };
    EXPECT_EQ(E_UNEXPECTED, commitSlotPosition(slots, port));
    // An index beyond the three slots must be refused before a slot is read through it.
    slots.current = 0x10000;
    EXPECT_EQ(E_UNEXPECTED, addMeasurementAtSlot(slots, port, 6));
}

} // namespace
} // namespace vm

namespace vm {
namespace {

TEST(EditingSlots, RefreshFollowsTheShownInputsAndKeepsTheSavedStates)
{
    Holder<FakeView> begun(new FakeView);
    Holder<FakeView> other(new FakeView);
    EditingSlots slots;
    slots.slots.resize(2);
    // Both slots save the scale of 100 here, before the views are changed below. The inputs 4 and
    // 3 are replaced by the refresh.
    ASSERT_EQ(S_OK, setViewFocusSlot(&slots.slots[0], other.get(), 4, 0.2f, 0.1f, 2.0f, true, true));
    ASSERT_EQ(S_OK, setViewFocusSlot(&slots.slots[1], begun.get(), 3, 0.3f, -0.1f, 2.0f, true, true));
    slots.current = 1;
    // The views moved on before the refresh: their saved states stay.
    begun->state.scale = 900.0;
    other->state.scale = 700.0;
    // Keyed by view, since the refresh has to ask each slot's view what it shows now. A view
    // missing from the map stands for one without a context.
    std::map<const IViewNavigation2D*, std::int32_t> shown = {{begun.get(), 7}, {other.get(), 8}};
    const auto shownInput = [&shown](const ViewFocusSlot& slot, std::int32_t* input) {
        const auto it = shown.find(slot.view.get());
        if (it == shown.end())
            return false;
        *input = it->second;
        return true;
    };
    // The point is measured in input 8 only.
    const auto position = [](std::int32_t input, float* x, float* y) {
        if (input != 8)
            return false;
        *x = -0.4f;
        *y = 0.2f;
        return true;
    };
    ASSERT_EQ(S_OK, refreshEditingSlots(slots, shownInput, position));
    ASSERT_EQ(2u, slots.slots.size());
    EXPECT_EQ(8, slots.slots[0].inputIndex);
    EXPECT_FLOAT_EQ(-0.4f, slots.slots[0].focusX);
    EXPECT_FLOAT_EQ(0.2f, slots.slots[0].focusY);
    EXPECT_TRUE(slots.slots[0].centre);
    // The begun view has no measurement there: it keeps its focus point.
    EXPECT_EQ(7, slots.slots[1].inputIndex);
    EXPECT_FLOAT_EQ(0.3f, slots.slots[1].focusX);
    EXPECT_FLOAT_EQ(-0.1f, slots.slots[1].focusY);
    EXPECT_TRUE(slots.slots[1].centre);
    // Still 100 and not 700 or 900: taking the states anew here would make a later restore return
    // to the magnified view.
    EXPECT_DOUBLE_EQ(100.0, slots.slots[0].saved.scale);
    EXPECT_DOUBLE_EQ(100.0, slots.slots[1].saved.scale);
    EXPECT_EQ(1u, slots.current);
    // Another view without a measurement goes to the image centre and does
    // not centre.
    shown[other.get()] = 9;
    ASSERT_EQ(S_OK, refreshEditingSlots(slots, shownInput, position));
    EXPECT_FLOAT_EQ(0.0f, slots.slots[0].focusX);
    EXPECT_FALSE(slots.slots[0].centre);
    // A view that lost its context fails the refresh and changes nothing.
    shown.erase(begun.get());
    EXPECT_EQ(E_UNEXPECTED, refreshEditingSlots(slots, shownInput, position));
    EXPECT_EQ(9, slots.slots[0].inputIndex);
    EXPECT_EQ(7, slots.slots[1].inputIndex);
}

// The crosshair drawn pixel by pixel the plain way: each line's pixels from
// its start alternate the pair, later lines over earlier ones, the end
// points left out, then the box markers.
std::vector<std::uint32_t> referenceCrosshair(int w, int h, std::uint32_t c0, std::uint32_t c1)
{
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h, 0u);
    // Pixels outside the buffer are dropped, so the drawing code below need not clip.
    const auto put = [&](int x, int y, std::uint32_t c) {
        if (x >= 0 && x < w && y >= 0 && y < h)
            px[static_cast<std::size_t>(x) + static_cast<std::size_t>(w) * y] = c;
    };
    // For horizontal and vertical lines. The colours alternate from the starting point, so the
    // direction of a line matters, and a line of length 0 draws nothing.
    const auto axisLine = [&](int x0, int y0, int x1, int y1) {
        const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        const int sx = (x1 > x0) - (x1 < x0);
        const int sy = (y1 > y0) - (y1 < y0);
        for (int i = 0; i < n; ++i)
            put(x0 + i * sx, y0 + i * sy, i % 2 ? c1 : c0);
    };
    const int cx = w / 2;
    const int cy = h / 2;
    // For 64 by 48 this is 12 around the centre 32, 24, so the square runs from 20 to 44 across
    // and from 12 to 36 down.
    const int s = std::min(w, h) / 4;
    axisLine(0, cy, w, cy);
    axisLine(cx, 0, cx, h);
    // The four sides run round in one direction, each starting where the one before ended. As each
    // leaves out its end point, each corner is drawn once, as the first pixel of the next side.
    axisLine(cx - s, cy - s, cx + s, cy - s);
    axisLine(cx + s, cy - s, cx + s, cy + s);
    axisLine(cx + s, cy + s, cx - s, cy + s);
    axisLine(cx - s, cy + s, cx - s, cy - s);
    for (const auto& [bx, by] : {std::pair{cx - 10, cy}, {cx + 10, cy}, {cx, cy - 10}, {cx, cy + 10}}) {
        // A marker reaches 2 pixels each way and needs one more pixel free around it, so its
        // centre must lie from 3 to the size minus 4. At 23 by 21 the left one would be at x = 11
        // - 10 = 1 and is left out whole.
        if (bx < 3 || bx + 4 > w || by < 3 || by + 4 > h)
            continue;
        // Five by five pixels: a border in the first colour around a three by three core in the
        // second.
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                put(bx + dx, by + dy, std::abs(dx) < 2 && std::abs(dy) < 2 ? c1 : c0);
    }
    return px;
}

TEST(MagnifierFrame, CrosshairMatchesThePlainDrawing)
{
    // Even and odd sizes, and ones where the boxes fall off the edges.
    const std::pair<int, int> sizes[] = {{64, 48}, {65, 47}, {23, 21}, {20, 12}, {1, 1}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h, 0u);
        ASSERT_EQ(S_OK, drawMagnifierCrosshair(PixelBuffer{px.data(), w, h}, 0xFF0000AAu, 0xFF00BB00u));
        const std::vector<std::uint32_t> want = referenceCrosshair(w, h, 0xFF0000AAu, 0xFF00BB00u);
        for (std::size_t i = 0; i < px.size(); ++i)
            ASSERT_EQ(want[i], px[i]) << "at " << i % static_cast<std::size_t>(w) << ","
                                      << i / static_cast<std::size_t>(w);
    }
    // An empty buffer is not an error: there is just nothing to draw.
    EXPECT_EQ(S_FALSE, drawMagnifierCrosshair(PixelBuffer{}, 1u, 2u));
}

TEST(MagnifierFrame, BoxMarkersOnlyWhollyInside)
{
    struct Case {
        int x, y;
        bool drawn;
    };
    // In 7 by 7 pixels the centre 3, 3 is the one place that fits. At 2, 3 the marker would cover
    // columns 0 to 4 and still lie inside, but without the free pixel at the edge, so it is not
    // drawn.
    const Case cases[] = {{3, 3, true}, {2, 3, false}, {3, 2, false}, {4, 3, false}, {3, 4, false}};
    for (const Case& c : cases) {
        std::vector<std::uint32_t> px(7 * 7, 0u);
        // Both colours differ from the 0 the buffer is filled with, so each pixel the marker
        // writes can be counted.
        drawBoxMarker(PixelBuffer{px.data(), 7, 7}, c.x, c.y, 1u, 2u);
        const auto drawn = static_cast<std::size_t>(
            std::count_if(px.begin(), px.end(), [](std::uint32_t p) { return p != 0; }));
        EXPECT_EQ(c.drawn ? 25u : 0u, drawn) << c.x << "," << c.y;
        if (c.drawn) {
            // The marker covers 1 to 5 both ways: a border corner, a core corner, the centre and
            // the middle of the right border.
            EXPECT_EQ(1u, px[1 + 7 * 1]);
            EXPECT_EQ(2u, px[2 + 7 * 2]);
            EXPECT_EQ(2u, px[3 + 7 * 3]);
            EXPECT_EQ(1u, px[5 + 7 * 3]);
        }
    }
}

TEST(MagnifierFrame, TheFlagChoosesLightOrPinkDashedWithLight)
{
    for (const bool flag : {true, false}) {
        std::vector<std::uint32_t> px(64 * 48, 0u);
        ASSERT_EQ(S_OK, drawEditTargetFrame(PixelBuffer{px.data(), 64, 48}, flag));
        // The second colour is the light one either way. With the flag set both colours are equal
        // and the lines come out solid; without it they alternate, starting with pink.
        const std::uint32_t first = flag ? 0xF0E1E1E1u : 0xF0E17878u;
        EXPECT_EQ(referenceCrosshair(64, 48, first, 0xF0E1E1E1u), px) << flag;
    }
}

} // namespace
} // namespace vm
