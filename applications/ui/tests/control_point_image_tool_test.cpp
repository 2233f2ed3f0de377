// The control-point tool of the image views over a fake application: the
// hit test's thresholds and ties, the action the priority query picks for
// each button and modifier, the click's selection modes, the zoom a drag
// keeps, a cancelled drag, the keys, the events and the selection filter.
#include "applications/ui/control_point_image_tool.h"
#include "applications/ui/control_point_pick_mode.h"
#include "applications/ui/view_selection_2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace S = ControlPointToolState;
namespace M = ViewInputModifier;

// The key is the point index plus 100, so point 7 carries key 107. Keeping the two apart means a
// hit that reported one in place of the other would show.
MeasurementDisplayItem marker(std::int32_t x, std::int32_t y, std::int32_t point)
{
    MeasurementDisplayItem item;
    item.x = x;
    item.y = y;
    item.pointIndex = point;
    item.measurementKey = static_cast<std::uint32_t>(100 + point);
    return item;
}

// The ends are positions in a marker list, not point indices: with points 7 and 8 at positions 0
// and 1, line(4, 0, 1) runs between their markers. The type is left at its default, since the
// tests filter types through a callback instead.
ConstraintDisplayItem line(std::int32_t index, std::int32_t from, std::int32_t to)
{
    ConstraintDisplayItem item;
    item.constraintIndex = index;
    item.visible = 1;
    item.ends[0].listPosition = from;
    item.ends[1].listPosition = to;
    return item;
}

TEST(ControlPointHitTest, ThresholdsTiesAndLines)
{
    MeasurementDisplayLists lists;
    lists.defined = {marker(100, 100, 7), marker(200, 100, 8)};
    lists.suggested = {marker(100, 100, 9), marker(300, 300, 10)};
    const std::vector<ConstraintDisplayItem> constraints = {line(4, 0, 1)};
    // What index means depends on kind: for a marker it is the position in its own list, for a
    // line its constraintIndex. So the suggested marker of point 10 reports 1, not 10, and the
    // line reports 4, not 0. A miss has index -1 and distance2 99999.
    struct Case {
        std::int32_t x, y;
        std::int32_t kind;
        std::int32_t index;
        std::int32_t distance2;
    };
    const Case cases[] = {
        {104, 100, ImageHitKind::Defined, 0, 16}, // 4 px hits
        {100, 100, ImageHitKind::Defined, 0, 0}, // a tie: the defined list wins
        {303, 304, ImageHitKind::None, -1, 99999}, // exactly 5 px misses
        {302, 303, ImageHitKind::Suggested, 1, 13}, {150, 103, ImageHitKind::Constraint, 4, 9}, // the line at 3 px
        {150, 104, ImageHitKind::None, -1, 99999}, // the line at 4 px misses
        {205, 102, ImageHitKind::None, -1, 99999}, // past the segment's end, 5.4 px from the marker
    };
    for (const Case& c : cases) {
        // The null argument is the type filter. Leaving it out lets the line through, as the two
        // cases that look for it at x = 150 show.
        const ImageMeasurementHit hit = hitTestImageMeasurements(lists, constraints, nullptr, c.x, c.y);
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(c.kind, hit.kind);
        EXPECT_EQ(c.index, hit.index);
        EXPECT_EQ(c.distance2, hit.distance2);
    }
    // A marker within reach takes the click from a nearer line.
    MeasurementDisplayLists near = lists;
    near.suggested.push_back(marker(150, 104, 11));
    EXPECT_EQ(ImageHitKind::Suggested, hitTestImageMeasurements(near, constraints, nullptr, 150, 103).kind);
    // Hidden lines, lines of other types and lines whose end has no marker
    // are passed over.
    std::vector<ConstraintDisplayItem> hidden = constraints;
    // One property is changed at a time while the click stays at (150, 103), where the line was
    // hit above with distance2 9. A result of None can therefore come from nothing but that
    // change: the visible flag, the refusing type filter, or an end at position 5 where no marker
    // is.
    hidden[0].visible = 0;
    EXPECT_EQ(ImageHitKind::None, hitTestImageMeasurements(lists, hidden, nullptr, 150, 103).kind);
    EXPECT_EQ(ImageHitKind::None, hitTestImageMeasurements(
                                      lists, constraints, [](std::int32_t) { return false; }, 150, 103)
                                      .kind);
    EXPECT_EQ(ImageHitKind::None, hitTestImageMeasurements(lists, {line(4, 0, 5)}, nullptr, 150, 103).kind);
}

TEST(ControlPointHitTest, SegmentFootAndDegenerateSegment)
{
    // The foot of (5, 3) on the segment is (5, 0), which leaves 3 * 3 = 9. A foot beyond an end,
    // at x = -1 or x = 11, is reported as off the segment and not measured to the nearer end,
    // while a foot exactly on an end still counts.
    EXPECT_EQ(9, segmentDistance2(5, 3, 0, 0, 10, 0));
    EXPECT_EQ(kOffSegmentDistance2, segmentDistance2(-1, 0, 0, 0, 10, 0));
    EXPECT_EQ(kOffSegmentDistance2, segmentDistance2(11, 0, 0, 0, 10, 0));
    // Both ends coincide, so there is no direction to project on and no length to divide by. The
    // result is the off value although the point is 1 px away, so a line of zero length cannot be
    // hit.
    EXPECT_EQ(kOffSegmentDistance2, segmentDistance2(0, 1, 0, 0, 0, 0));
    EXPECT_EQ(0, segmentDistance2(10, 0, 0, 0, 10, 0));
}

// The modes are not a bit mask of the modifiers: Control gives 1, Shift 3 and both together 4. The
// zoom changes by a tenth of its current value for one notch of 120, so 2.0 becomes 2.2 or 1.8,
// and ten notches down in one event stop at the minimum.
TEST(ControlPointTool, ClickModesAndWheelZoom)
{
    EXPECT_EQ(0u, clickSelectionMode(0));
    EXPECT_EQ(1u, clickSelectionMode(M::Control));
    EXPECT_EQ(3u, clickSelectionMode(M::Shift));
    EXPECT_EQ(4u, clickSelectionMode(M::Control | M::Shift));
    EXPECT_FLOAT_EQ(2.2f, wheelEditZoom(2.0f, 120));
    EXPECT_FLOAT_EQ(1.8f, wheelEditZoom(2.0f, -120));
    EXPECT_FLOAT_EQ(kMinimumControlPointEditZoom, wheelEditZoom(2.0f, -1200));
}

// The application the tool sees: one photograph view with two markers of
// points 7 and 8, and a log of what the tool asked for.
struct FakeApp {
    // The plain fields are the state a test sets before it drives the tool, and the vectors record
    // calls in order. The port reads the fields at each call, so a change made in the middle of a
    // drag is seen by the tool's next call.
    bool display = true;
    bool pick = false;
    std::uint32_t suspension = 0;
    std::int32_t viewKind = 0;
    std::int32_t imageIndex = 3;
    MeasurementDisplayLists lists;
    std::vector<std::int32_t> hovered;
    std::vector<std::int32_t> selected;
    std::vector<std::string> log;
    std::vector<float> magnified;
    std::vector<float> stored;
    bool hasTarget = true;
    bool measured = true;
    // The edit targets: the tool's own, the pick provider's, and what the
    // refresh does to the own ones.
    std::vector<EditTargetView> own;
    std::vector<EditTargetView> offered;
    std::vector<std::int32_t> refreshedFor;
    HRESULT refreshResult = S_OK;
    bool refreshKeepsMagnified = true;
    std::vector<IUnknown*> ended;

    // The callbacks capture this, so the FakeApp must stay where it is and outlive each tool built
    // on its port. currentSelection is left unset here; the pick mode test adds its own.
    ControlPointToolPort port()
    {
        ControlPointToolPort p;
        p.collectLists = [this](const ImageViewContext&, MeasurementDisplayLists* out) {
            *out = lists;
            return S_OK;
        };
        p.drawOverlay = [this](const ImageViewContext&, ImageDrawContext*) {
            log.push_back("draw");
            return S_OK;
        };
        p.clearConstraintCache = [this] { log.push_back("cache"); };
        // The registration value 5 is there to be recognised: it comes back as the last number of
        // the editor log entry, which shows that the tool passed on the context of the view that
        // was clicked.
        p.viewContext = [this](IUnknown*, ImageViewContext* out) {
            out->viewKind = viewKind;
            out->imageIndex = imageIndex;
            out->registrationValue = 5;
            return S_OK;
        };
        p.invalidateImageViews = [this] { log.push_back("invalidate"); };
        p.displayControlPoints = [this] { return display; };
        p.hoveredPoints = [this] { return hovered; };
        // This returns true even when the point was hovered already, so the answer gives the tool
        // no hint that nothing changed. clearHover, in contrast, reports whether there was a hover
        // to remove.
        p.hoverPoint = [this](std::int32_t point) {
            hovered = {point};
            return true;
        };
        p.clearHover = [this] {
            const bool had = !hovered.empty();
            hovered.clear();
            return had;
        };
        p.selectedPoints = [this] { return selected; };
        // The log entry reads the first element, so the tool must not call this with an empty
        // list. The mode is only logged: the fake replaces the selection whatever the mode says.
        p.selectPoints = [this](const std::vector<std::int32_t>& points, std::uint32_t mode) {
            log.push_back("select " + std::to_string(points[0]) + " mode " + std::to_string(mode));
            selected = points;
            return S_OK;
        };
        // The call is logged but selected stays as it is. A test that goes on after a deselect has
        // to empty the list itself.
        p.deselectPoints = [this] {
            log.push_back("deselect");
            return S_OK;
        };
        // The outputs are filled even when measured is false, so the return value alone says
        // whether there is a measurement. The value is ten times the point index: point 8 gives
        // 80, which can be found again in the editor log.
        p.findMeasurement = [this](std::int32_t point, std::int32_t, std::uint32_t* id, std::uint32_t* value) {
            *id = 1;
            *value = static_cast<std::uint32_t>(point * 10);
            return measured;
        };
        p.toggleEditorTool = [this](std::int32_t image, std::int32_t point, std::uint32_t value, std::int32_t slot) {
            log.push_back("editor " + std::to_string(image) + " " + std::to_string(point) + " " +
                          std::to_string(value) + " " + std::to_string(slot));
            return S_OK;
        };
        // Having no target is reported as S_FALSE, which is a success code that FAILED() does not
        // catch. The tool has to look for it separately, and then refuses to begin.
        p.collectTargets = [this](const ViewInputEvent&, const ImageViewContext&, float) {
            return hasTarget ? S_OK : S_FALSE;
        };
        // The zooms are kept in a list apart from the log, so their sequence can be checked
        // exactly. A zoom of 0 is the request to give the views their own transforms back.
        p.magnify = [this](float zoom) {
            magnified.push_back(zoom);
            return S_OK;
        };
        p.commitDrag = [this] {
            log.push_back("commit drag");
            return S_OK;
        };
        p.commitPlace = [this] {
            log.push_back("commit place");
            return S_OK;
        };
        p.storeZoom = [this](float zoom) { stored.push_back(zoom); };
        p.editTargets = [this] { return own; };
        p.pickTargets = [this] { return offered; };
        // The point is recorded before the failure is considered, so a refused refresh still
        // leaves a trace while the targets stay untouched. On success the magnified flag can be
        // cleared here but never set, which lets a test take the magnification away in the middle
        // of a drag.
        p.refreshTargets = [this](std::int32_t point) {
            refreshedFor.push_back(point);
            if (FAILED(refreshResult))
                return refreshResult;
            for (EditTargetView& target : own) {
                target.imageIndex = imageIndex;
                target.magnified = target.magnified && refreshKeepsMagnified;
            }
            return S_OK;
        };
        p.endViewEdit = [this](IUnknown* window) { ended.push_back(window); };
        // The registry knows an image view as kind 2.
        p.toolView = [](const ImageViewContext& entry) {
            // The translation works on a copy and changes the view kind alone: 2 becomes 0, the
            // kind whose markers can be dragged in these tests, and anything else becomes 4.
            // Window and image index pass through, which the frame tests need to match targets.
            ImageViewContext view = entry;
            view.viewKind = entry.viewKind == 2 ? 0 : 4;
            return view;
        };
        p.stepMeasurement = [this](std::int32_t step, IUnknown*) {
            log.push_back("step " + std::to_string(step));
            return S_OK;
        };
        p.acceptSuggestion = [this](IUnknown*) {
            log.push_back("accept");
            return S_OK;
        };
        p.rejectSuggestion = [this](IUnknown*) {
            log.push_back("reject");
            return S_OK;
        };
        // Clearing pick here closes the loop: pickState() reads the same field, so the tool sees
        // pick mode off from its next question on.
        p.leavePickMode = [this] {
            log.push_back("leave");
            pick = false;
        };
        return p;
    }
    // Both answers are read live from the fake, so a test can switch or suspend pick mode after
    // the tool has been created. A suspension other than 0 stops placing although pick is still
    // true.
    ControlPointPickState pickState()
    {
        return {[this] { return pick; }, [this] { return suspension; }};
    }
};

// The fixture drives the tool by hand in the order it expects: getPriority chooses the pending
// action, begin takes it up, process handles the events and end commits or cancels. The query is
// not a plain read, since it also updates the hover and brings a finished tool back to idle.
class ControlPointToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.lists.defined = {marker(100, 100, 7), marker(200, 100, 8)};
        ControlPointImageTool* made = nullptr;
        ASSERT_EQ(S_OK, createControlPointImageTool(app.port(), app.pickState(), 2.0f, &made));
        tool = Holder<ControlPointImageTool>::adopt(made);
        // Whatever creating the tool may have logged is dropped, so the tests can count entries
        // from zero.
        app.log.clear();
    }
    std::uint32_t priority(std::uint32_t kind, std::uint32_t modifiers, std::int32_t x, std::int32_t y)
    {
        ViewInputEvent event{&host, kind, modifiers, x, y, 0};
        // The start value 99 is neither of the two priorities the tests expect, 0 and 1000, so a
        // tool that returned S_OK without writing its answer would be noticed.
        std::uint32_t p = 99;
        EXPECT_EQ(S_OK, tool->getPriority(&event, &p));
        return p;
    }
    // A whole run as the router drives it.
    HRESULT run(std::uint32_t kind, std::uint32_t modifiers, std::int32_t x, std::int32_t y)
    {
        // A priority of 0 means the tool does not want the event, so begin must not follow.
        // S_FALSE keeps that apart from a run that took place, which ends with S_OK.
        if (priority(kind, modifiers, x, y) == 0)
            return S_FALSE;
        ViewInputEvent event{&host, kind, modifiers, x, y, 0};
        // A failed begin leaves the run here, without process or end. The result of process is
        // dropped on purpose, because the outcome of the run is what end reports.
        VM_RETURN_IF_FAILED(tool->begin(&event));
        (void)tool->process(&event);
        return tool->end(&host);
    }

    // An empty object is enough for the view, as the fake's callbacks ignore the window they are
    // given or, in endViewEdit, merely record it.
    struct Host : ComObject<Host, IUnknown> {};
    Host host;
    FakeApp app;
    // Declared after app, so it is destroyed before it: the tool's port holds callbacks that point
    // into app.
    Holder<ControlPointImageTool> tool;
};

// With y at 100, x = 101 is 1 px from the marker of point 7, while x = 150 is 50 px from both
// markers and hits nothing. The cases share one tool without a reset, so they also show that each
// query replaces the action pending from the one before.
TEST_F(ControlPointToolTest, PriorityPicksTheActionForEachButtonAndPlace)
{
    struct Case {
        const char* name;
        bool pick;
        std::int32_t viewKind;
        std::uint32_t kind;
        std::uint32_t modifiers;
        std::int32_t x;
        std::uint32_t action;
        std::uint32_t priority;
    };
    const Case cases[] = {
        {"click on a marker", false, 0, ViewInputKind::Click, M::LeftButton, 101, S::Select, 1000},
        {"press on a marker", false, 0, ViewInputKind::Press, M::LeftButton, 101, S::Drag, 1000},
        {"control press on a marker", false, 0, ViewInputKind::Press, M::LeftButton | M::Control, 101, S::DragOut,
         1000},
        {"press on a marker of another kind", false, 1, ViewInputKind::Press, M::LeftButton, 101, S::Idle, 0},
        {"press on nothing", false, 0, ViewInputKind::Press, M::LeftButton, 150, S::Idle, 0},
        {"press on nothing in pick mode", true, 0, ViewInputKind::Press, M::LeftButton, 150, S::Place, 1000},
        {"click on nothing in pick mode", true, 0, ViewInputKind::Click, M::LeftButton, 150, S::Place, 1000},
        {"right click in pick mode", true, 0, ViewInputKind::Click, M::RightButton, 150, S::LeavePick, 1000},
        {"right click without pick mode", false, 0, ViewInputKind::Click, M::RightButton, 150, S::Idle, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.pick = c.pick;
        app.viewKind = c.viewKind;
        EXPECT_EQ(c.priority, priority(c.kind, c.modifiers, c.x, 100));
        EXPECT_EQ(c.action, tool->pendingAction());
    }
    // With control points selected the right click deselects them.
    app.pick = true;
    // Pick mode is on in both cases, so the selection decides: the same right click that would
    // leave pick mode now deselects first.
    app.selected = {7};
    EXPECT_EQ(1000u, priority(ViewInputKind::Click, M::RightButton, 150, 100));
    EXPECT_EQ(S::Deselect, tool->pendingAction());
    // A suspended pick mode does not place.
    app.suspension = 1;
    EXPECT_EQ(0u, priority(ViewInputKind::Press, M::LeftButton, 150, 100));
}

// With display off a marker is not hit even at its exact position, and it is not hovered either.
// Pick mode alone is enough for the tool to take the click again.
TEST_F(ControlPointToolTest, TakesNothingWithDisplayAndPickModeOff)
{
    app.display = false;
    EXPECT_EQ(0u, priority(ViewInputKind::Click, M::LeftButton, 100, 100));
    EXPECT_EQ(0u, priority(ViewInputKind::Press, M::LeftButton, 100, 100));
    EXPECT_TRUE(app.hovered.empty());
    app.pick = true;
    EXPECT_EQ(1000u, priority(ViewInputKind::Click, M::LeftButton, 100, 100));
}

// Moving from x = 100 to 101 stays on the marker of point 7 and adds no repaint. Leaving it at x =
// 150 adds the second one. Without that check each mouse move over a marker would redraw all image
// views.
TEST_F(ControlPointToolTest, HoverChangesRepaintTheViewsOnce)
{
    (void)priority(ViewInputKind::Move, 0, 100, 100);
    EXPECT_EQ(std::vector<std::int32_t>{7}, app.hovered);
    EXPECT_EQ(std::vector<std::string>{"invalidate"}, app.log);
    (void)priority(ViewInputKind::Move, 0, 101, 100);
    EXPECT_EQ(1u, app.log.size());
    (void)priority(ViewInputKind::Move, 0, 150, 100);
    EXPECT_TRUE(app.hovered.empty());
    EXPECT_EQ(2u, app.log.size());
}

TEST_F(ControlPointToolTest, ClickSelectsWithItsModeAndOpensTheEditorTool)
{
    const std::pair<std::uint32_t, const char*> cases[] = {{0, "select 8 mode 0"},
                                                           {M::Control, "select 8 mode 1"},
                                                           {M::Shift, "select 8 mode 3"},
                                                           {M::Control | M::Shift, "select 8 mode 4"}};
    for (const auto& [modifiers, expected] : cases) {
        app.log.clear();
        // Forgetting the hover as well makes each round start alike: the query hovers point 8 anew
        // and logs the repaint first. That is why the selection is expected at position 1 and the
        // editor at position 2.
        app.hovered.clear();
        ASSERT_EQ(S_OK, run(ViewInputKind::Click, M::LeftButton | modifiers, 199, 101));
        ASSERT_GE(app.log.size(), 2u);
        EXPECT_EQ(expected, app.log[1]);
        // In order: image 3 and registration value 5 from the view's context at the two ends, and
        // between them point 8 and its measurement value 8 * 10 = 80.
        EXPECT_EQ("editor 3 8 80 5", app.log[2]);
        // After a click the tool stays finished and does not return to idle by itself. It takes a
        // query without any button down, as the following move, to make it ready for the next
        // round.
        EXPECT_EQ(S::Finished, tool->state());
        (void)priority(ViewInputKind::Move, 0, 0, 0);
        EXPECT_EQ(S::Idle, tool->state());
    }
}

TEST_F(ControlPointToolTest, WheelNotchesChangeTheZoomWhichTheNextDragStartsFrom)
{
    ASSERT_EQ(1000u, priority(ViewInputKind::Press, M::LeftButton, 100, 100));
    ViewInputEvent press{&host, ViewInputKind::Press, M::LeftButton, 100, 100, 0};
    ASSERT_EQ(S_OK, tool->begin(&press));
    EXPECT_TRUE(tool->wantsCapture());
    EXPECT_EQ(S_OK, tool->process(&press));
    ViewInputEvent wheel{&host, ViewInputKind::Wheel, M::LeftButton, 100, 100, 120};
    EXPECT_EQ(S_OK, tool->process(&wheel));
    EXPECT_EQ(S_OK, tool->process(&wheel));
    // Each notch multiplies the current zoom: 2.0, then 2.2, then 2.42. Adding a fixed step of 0.2
    // would give 2.4 instead.
    EXPECT_FLOAT_EQ(2.0f * 1.1f * 1.1f, tool->zoom());
    ASSERT_EQ(S_OK, tool->end(&host));
    // The zoom is stored once, when the drag ends, and not at each notch.
    ASSERT_EQ(1u, app.stored.size());
    EXPECT_FLOAT_EQ(tool->zoom(), app.stored[0]);
    EXPECT_EQ(S::Idle, tool->state());
    // The views got the zooms in turn, then their own transforms back.
    ASSERT_EQ(4u, app.magnified.size());
    // The four entries are 2.0 from begin, 2.2 and 2.42 from the two notches, and 0 from end.
    // Processing the press itself added none.
    EXPECT_FLOAT_EQ(2.0f, app.magnified[0]);
    EXPECT_FLOAT_EQ(0.0f, app.magnified[3]);
    EXPECT_EQ("commit drag", app.log[app.log.size() - 2]);

    app.magnified.clear();
    ASSERT_EQ(1000u, priority(ViewInputKind::Press, M::LeftButton, 100, 100));
    ASSERT_EQ(S_OK, tool->begin(&press));
    // The second drag starts at 2.42 without any wheel event, so the zoom outlives the drag in the
    // tool itself. at() throws if begin magnified nothing, where an index would read past the end.
    EXPECT_FLOAT_EQ(2.0f * 1.1f * 1.1f, app.magnified.at(0));
}

TEST_F(ControlPointToolTest, RightClickDuringADragCancelsWithoutMoving)
{
    ASSERT_EQ(1000u, priority(ViewInputKind::Press, M::LeftButton, 100, 100));
    ViewInputEvent press{&host, ViewInputKind::Press, M::LeftButton, 100, 100, 0};
    ASSERT_EQ(S_OK, tool->begin(&press));
    // The right button joins: the tool gives way and cancels at the end.
    EXPECT_EQ(0u, priority(ViewInputKind::Press, M::LeftButton | M::RightButton, 100, 100));
    // The query alone turns the running drag into a pending cancel; nothing is undone until end is
    // called. Calling end without a query that returned 0 would commit the drag, as in the wheel
    // test.
    EXPECT_EQ(S::Cancel, tool->pendingAction());
    ASSERT_EQ(S_OK, tool->end(&host));
    EXPECT_EQ(S::Finished, tool->state());
    EXPECT_FALSE(tool->wantsCapture());
    for (const std::string& entry : app.log)
        EXPECT_EQ(std::string::npos, entry.find("commit")) << entry;
    // A cancel gives up the move of the point but still stores the zoom.
    EXPECT_EQ(1u, app.stored.size());
    // Until every button is up the tool takes nothing.
    EXPECT_EQ(0u, priority(ViewInputKind::Move, M::RightButton, 100, 100));
    // Staying finished while the right button is still down keeps the rest of the gesture from
    // starting a new action. The first query with no modifier at all sets the tool back to idle.
    EXPECT_EQ(S::Finished, tool->state());
    EXPECT_EQ(0u, priority(ViewInputKind::Move, 0, 100, 100));
    EXPECT_EQ(S::Idle, tool->state());
}

TEST_F(ControlPointToolTest, PlacingCommitsAtOnceOnAClickAndFailsWithoutTarget)
{
    app.pick = true;
    ASSERT_EQ(S_OK, run(ViewInputKind::Click, M::LeftButton, 150, 150));
    EXPECT_EQ("commit place", app.log[app.log.size() - 2]);
    app.hasTarget = false;
    app.log.clear();
    ASSERT_EQ(1000u, priority(ViewInputKind::Click, M::LeftButton, 150, 150));
    ViewInputEvent click{&host, ViewInputKind::Click, M::LeftButton, 150, 150, 0};
    // The query cannot know that there is no target, because the targets are collected in begin.
    // Its failure leaves the tool idle rather than finished, so no query without buttons is needed
    // before the next attempt.
    EXPECT_EQ(E_UNEXPECTED, tool->begin(&click));
    EXPECT_EQ(S::Idle, tool->state());
}

TEST_F(ControlPointToolTest, RightClicksInPickModeLeaveItOrDeselect)
{
    app.pick = true;
    app.selected = {7};
    ASSERT_EQ(S_OK, run(ViewInputKind::Click, M::RightButton, 150, 150));
    EXPECT_EQ("deselect", app.log.back());
    EXPECT_TRUE(app.pick);
    // The fake does not empty the selection on deselect, so the test does it here. The move
    // without a button that follows is needed too: a finished tool would not take the second right
    // click.
    app.selected.clear();
    (void)priority(ViewInputKind::Move, 0, 0, 0);
    ASSERT_EQ(S_OK, run(ViewInputKind::Click, M::RightButton, 150, 150));
    EXPECT_FALSE(app.pick);
}

TEST_F(ControlPointToolTest, CaptureFollowsTheState)
{
    // Select, drag out, leave, cancel and finished run without capture.
    ASSERT_EQ(1000u, priority(ViewInputKind::Click, M::LeftButton, 100, 100));
    ViewInputEvent click{&host, ViewInputKind::Click, M::LeftButton, 100, 100, 0};
    ASSERT_EQ(S_OK, tool->begin(&click));
    EXPECT_FALSE(tool->wantsCapture());
    ASSERT_EQ(S_OK, tool->end(&host));
    EXPECT_FALSE(tool->wantsCapture());
    (void)priority(ViewInputKind::Move, 0, 0, 0);
    // An idle tool answers true, as a drag does. The move has to come first, since the finished
    // state it clears still answers false.
    EXPECT_TRUE(tool->wantsCapture());
}

// The two results tell the caller who handled the key: E_ABORT means the tool used it, S_FALSE
// leaves it to others. The tool uses a key when it goes down and only if there is a view to act
// on.
TEST_F(ControlPointToolTest, KeysStepAcceptAndReject)
{
    const std::pair<std::uint32_t, const char*> cases[] = {
        {ControlPointToolKey::Up, "step -1"},       {ControlPointToolKey::Down, "step 1"},
        {ControlPointToolKey::Home, "step -65536"}, {ControlPointToolKey::End, "step 65536"},
        {ControlPointToolKey::Enter, "accept"},     {ControlPointToolKey::Delete, "reject"}};
    for (const auto& [key, expected] : cases) {
        ViewKeyEvent event{&host, 0, key};
        EXPECT_EQ(E_ABORT, tool->onKey(&event));
        EXPECT_EQ(expected, app.log.back());
    }
    app.log.clear();
    ViewKeyEvent up{&host, 1, ControlPointToolKey::Down};
    ViewKeyEvent noView{nullptr, 0, ControlPointToolKey::Down};
    ViewKeyEvent other{&host, 0, 'A'};
    EXPECT_EQ(S_FALSE, tool->onKey(&up));
    EXPECT_EQ(S_FALSE, tool->onKey(&noView));
    EXPECT_EQ(S_FALSE, tool->onKey(&other));
    EXPECT_TRUE(app.log.empty());
}

TEST_F(ControlPointToolTest, EventsClearTheCacheLeavePickModeAndRedraw)
{
    struct Case {
        std::uint32_t code;
        bool repaint;
        const char* first;
    };
    const Case cases[] = {{0x5014, true, "cache"},  {0x5034, false, "leave"}, {0x5081, false, "leave"},
                          {0x5802, true, "cache"},  {0x5813, true, "cache"},  {0x5096, true, nullptr},
                          {0x5010, true, nullptr},  {0x5807, true, "cache"},  {0x5808, true, "cache"},
                          {0x5804, false, nullptr}, {0x5026, false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        app.log.clear();
        // Set again for each case because the leave callback clears it; otherwise the second event
        // that leaves pick mode would find it already off.
        app.pick = true;
        // Starting from the opposite of the expected value makes the tool write the flag in each
        // case, also where the answer is false.
        bool repaint = !c.repaint;
        EXPECT_EQ(S_OK, tool->onEvent(c.code, nullptr, &repaint));
        EXPECT_EQ(c.repaint, repaint);
        if (c.first) {
            ASSERT_FALSE(app.log.empty());
            EXPECT_EQ(c.first, app.log.front());
        } else {
            // An event that just asks for a repaint logs nothing, not even an invalidate: the wish
            // goes back through the flag, and repainting is left to the caller.
            EXPECT_TRUE(app.log.empty());
        }
    }
}

TEST_F(ControlPointToolTest, DrawsWhileShownOrPicking)
{
    ImageViewContext view;
    EXPECT_EQ(S_OK, tool->drawImageOverlay(view, nullptr));
    app.display = false;
    EXPECT_EQ(S_OK, tool->drawImageOverlay(view, nullptr));
    app.pick = true;
    EXPECT_EQ(S_OK, tool->drawImageOverlay(view, nullptr));
    EXPECT_EQ((std::vector<std::string>{"draw", "draw"}), app.log);
    // The counter rises with each call, including the second one, which drew nothing. It counts
    // requests for the overlay and not actual drawings.
    EXPECT_EQ(3u, tool->frameCounter());
}

// --- Edit target frames ---

class ControlPointFrameTest : public ControlPointToolTest {
protected:
    static constexpr int kW = 64;
    static constexpr int kH = 48;
    struct Window : ComObject<Window, IUnknown> {};

    // The view is described as the registry does, with kind 2, so the tool has to put it through
    // toolView before it compares kinds. The image index is read at the call, which is how a test
    // shows another image in a view.
    ImageViewContext shownView(IUnknown* window) const
    {
        ImageViewContext view;
        view.window = window;
        view.viewKind = 2;
        view.imageIndex = app.imageIndex;
        return view;
    }
    // The frame drawn over an empty buffer of the view.
    HRESULT draw(IUnknown* window)
    {
        // The buffer is cleared before each drawing, so a frame left from the previous call cannot
        // be taken for a new one.
        pixels.assign(kW * kH, 0u);
        ImageDrawContext paint{pixels.data(), kW, kH, window};
        return tool->drawImageOverlay(shownView(window), &paint);
    }
    // The expected picture comes from the same drawing function the tool is compared with. The
    // tests therefore check which view gets a frame and with which flag, not what the frame looks
    // like.
    std::vector<std::uint32_t> frame(bool flag)
    {
        std::vector<std::uint32_t> px(kW * kH, 0u);
        EXPECT_EQ(S_OK, drawEditTargetFrame(PixelBuffer{px.data(), kW, kH}, flag));
        return px;
    }
    bool blank() const
    {
        return std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p == 0; });
    }
    // A placement or drag begun in `begun`'s view, its targets as given.
    void beginEdit(bool place)
    {
        // Pick mode and position together choose the action: x = 150 is free and gives a
        // placement, x = 100 is on the marker of point 7 and gives a drag. The event for begin can
        // use x = 150 in both cases, because the query has already fixed the action.
        app.pick = place;
        ASSERT_EQ(1000u, priority(ViewInputKind::Press, M::LeftButton, place ? 150 : 100, 100));
        ViewInputEvent press{&host, ViewInputKind::Press, M::LeftButton, 150, 100, 0};
        ASSERT_EQ(S_OK, tool->begin(&press));
        ASSERT_EQ(place ? S::Place : S::Drag, tool->state());
        // The zoom that begin sent is dropped, so what a test finds later comes from a drawing or
        // from end. Note that an ASSERT failing in this helper leaves only the helper, and the
        // calling test goes on.
        app.magnified.clear();
    }

    // Held: the identity checks take references.
    Holder<Window> begunWindow{new Window};
    Holder<Window> otherWindow{new Window};
    // These are initialised from the two holders above and so must stay declared after them.
    IUnknown* begun = begunWindow.get();
    IUnknown* other = otherWindow.get();
    std::vector<std::uint32_t> pixels;
};

TEST_F(ControlPointFrameTest, PickModeFramesTheViewsTargetByItsFlag)
{
    // Each target gives the window, the image, the flag that picks the look of the frame, and
    // whether it is magnified. The two flags differ, so a frame taken from the wrong target would
    // not match.
    app.own = {{begun, 3, true, false}, {other, 3, false, false}};
    // Outside pick mode no frame.
    ASSERT_EQ(S_OK, draw(begun));
    EXPECT_TRUE(blank());
    app.pick = true;
    ASSERT_EQ(S_OK, draw(begun));
    EXPECT_EQ(frame(true), pixels);
    ASSERT_EQ(S_OK, draw(other));
    EXPECT_EQ(frame(false), pixels);
    // A view without a target, and a suspended pick mode, draw none.
    Holder<Window> third(new Window);
    ASSERT_EQ(S_OK, draw(third.get()));
    EXPECT_TRUE(blank());
    app.suspension = 1;
    app.display = false;
    ASSERT_EQ(S_OK, draw(begun));
    EXPECT_TRUE(blank());
    app.suspension = 0;
    // Targets the pick provider offers replace the tool's own.
    app.offered = {{other, 5, true, false}};
    ASSERT_EQ(S_OK, draw(other));
    EXPECT_EQ(frame(true), pixels);
    ASSERT_EQ(S_OK, draw(begun));
    EXPECT_TRUE(blank());
    // No buffer, no frame, and the view still draws.
    EXPECT_EQ(S_OK, tool->drawImageOverlay(shownView(other), nullptr));
}

TEST_F(ControlPointFrameTest, ADragFramesOnlyTheMagnifiedTarget)
{
    app.own = {{begun, 3, true, true}, {other, 3, true, false}};
    app.offered = {{other, 3, true, false}};
    // The placement runs in pick mode, where the offered target would be framed if no edit were
    // going on. The drag runs without it. Both must end in the same picture.
    for (const bool place : {false, true}) {
        SCOPED_TRACE(place ? "placing" : "dragging");
        beginEdit(place);
        ASSERT_EQ(S_OK, draw(begun));
        EXPECT_EQ(frame(true), pixels);
        // The other view is not magnified: not even the provider's frame.
        ASSERT_EQ(S_OK, draw(other));
        EXPECT_TRUE(blank());
        EXPECT_TRUE(app.refreshedFor.empty());
        ASSERT_EQ(S_OK, tool->end(&host));
    }
}

TEST_F(ControlPointFrameTest, AnotherImageInTheMagnifiedViewCarriesTheDragOn)
{
    app.own = {{begun, 3, true, true}, {other, 3, true, false}};
    beginEdit(false);
    // The press on point 7 made it the hovered and selected one; another
    // point selected since is the one to edit.
    EXPECT_EQ(std::vector<std::int32_t>{7}, app.selected);
    app.selected = {8};
    app.imageIndex = 4;
    app.measured = false;
    // Nothing tells the tool about the new image; it notices on drawing, when the view's index 4
    // differs from the 3 held in the target.
    ASSERT_EQ(S_OK, draw(begun));
    // The selected point without a measurement in image 4 is edited on,
    // every target follows its view, the views are magnified again.
    EXPECT_EQ(std::vector<std::int32_t>{8}, app.refreshedFor);
    EXPECT_EQ(4, app.own[0].imageIndex);
    EXPECT_EQ(std::vector<float>{2.0f}, app.magnified);
    EXPECT_EQ(S::Drag, tool->state());
    EXPECT_TRUE(app.ended.empty());
    EXPECT_EQ(frame(true), pixels);
    // Recorded now: the next drawing refreshes nothing.
    ASSERT_EQ(S_OK, draw(begun));
    EXPECT_EQ(1u, app.refreshedFor.size());
    // With a measurement there the hovered point is edited.
    app.imageIndex = 5;
    app.measured = true;
    ASSERT_EQ(S_OK, draw(begun));
    // The entries are in call order: 8 is the selected point from the first change, 7 the hovered
    // one from the second.
    EXPECT_EQ((std::vector<std::int32_t>{8, 7}), app.refreshedFor);
    ASSERT_EQ(S_OK, tool->end(&host));
    EXPECT_EQ("commit drag", app.log[app.log.size() - 2]);
}

TEST_F(ControlPointFrameTest, AnImageChangeEndsAPlacementOrAnUnmagnifiedTarget)
{
    struct Case {
        const char* name;
        bool place;
        // The view drawn after the change. The fake has a single image index, so both views would
        // show image 6, but the tool acts on the one it is asked to draw.
        IUnknown* changed;
        bool keepsMagnified;
    };
    const Case cases[] = {
        {"placement in the magnified view", true, begun, true},
        {"drag, another view changed", false, other, true},
        {"drag whose target is no longer magnified", false, begun, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The targets are written anew for each case because a refresh may have moved them to
        // image 6 or cleared their magnified flag.
        app.own = {{begun, 3, true, true}, {other, 3, true, false}};
        app.imageIndex = 3;
        app.refreshKeepsMagnified = c.keepsMagnified;
        app.ended.clear();
        app.log.clear();
        beginEdit(c.place);
        app.imageIndex = 6;
        ASSERT_EQ(S_OK, draw(c.changed));
        EXPECT_EQ(S::Cancel, tool->state());
        EXPECT_EQ(std::vector<IUnknown*>{c.changed}, app.ended);
        EXPECT_TRUE(blank());
        // The run ends as a cancel: nothing committed, the views restored.
        ViewInputEvent move{&host, ViewInputKind::Move, M::LeftButton, 150, 100, 0};
        EXPECT_EQ(S_FALSE, tool->process(&move));
        ASSERT_EQ(S_OK, tool->end(&host));
        EXPECT_EQ(S::Finished, tool->state());
        EXPECT_EQ(0.0f, app.magnified.back());
        for (const std::string& entry : app.log)
            EXPECT_EQ(std::string::npos, entry.find("commit")) << entry;
        (void)priority(ViewInputKind::Move, 0, 0, 0);
    }
}

TEST_F(ControlPointFrameTest, ATargetViewWithoutContextFailsTheRefresh)
{
    app.own = {{begun, 3, true, true}};
    beginEdit(false);
    app.imageIndex = 4;
    app.refreshResult = E_UNEXPECTED;
    // The error of the refresh comes out of the drawing call unchanged, and the tool stops there:
    // no new zoom is sent to the views and no frame is drawn.
    EXPECT_EQ(E_UNEXPECTED, draw(begun));
    EXPECT_TRUE(app.magnified.empty());
    EXPECT_TRUE(blank());
}

// --- Selection filter ---

struct Other : ComObject<Other, IUnknown> {};

Holder<IObjectSelection> selectionOf(std::vector<IUnknown*> members)
{
    Holder<IObjectSelection> made;
    EXPECT_EQ(S_OK, createObjectSelection(made.put(), members.size(), members.data()));
    return made;
}

Holder<IControlPointSet> pointsOf(std::vector<std::uint32_t> ids)
{
    Holder<IControlPointSet> set;
    EXPECT_EQ(S_OK, createControlPointIdSet(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()));
    return set;
}

// The returned pointers carry no reference of their own, since each holder releases its member at
// the end of the round. They serve to compare identities while the selection is alive.
std::vector<IUnknown*> membersOf(IObjectSelection* selection)
{
    std::vector<IUnknown*> out;
    for (std::uint64_t i = 0; i < selection->Count(); ++i) {
        Holder<IUnknown> member;
        EXPECT_EQ(S_OK, selection->Item(i, member.put()));
        out.push_back(member.get());
    }
    return out;
}

TEST(ControlPointSelectionFilter, KeepsOrReplacesTheControlPointPart)
{
    Holder<Other> cameras(new Other);
    Holder<Other> model(new Other);
    Holder<IControlPointSet> points = pointsOf({1, 2});
    Holder<IControlPointSet> newPoints = pointsOf({3});
    Holder<IObjectSelection> result;

    // Only control points selected, then cameras: the points stay.
    ASSERT_EQ(S_OK, filterControlPointSelection(selectionOf({points.get()}).get(), selectionOf({cameras.get()}).get(),
                                                result.put()));
    // The kept points come after the new members. The next check has the points first in the
    // current selection and still expects them last, so the order is rebuilt and not copied.
    EXPECT_EQ((std::vector<IUnknown*>{cameras.get(), points.get()}), membersOf(result.get()));

    // Cameras and points, then new points: only the point part changes.
    ASSERT_EQ(S_OK, filterControlPointSelection(selectionOf({points.get(), cameras.get()}).get(),
                                                selectionOf({newPoints.get()}).get(), result.put()));
    EXPECT_EQ((std::vector<IUnknown*>{cameras.get(), newPoints.get()}), membersOf(result.get()));

    // Cameras and points, then a model: the new selection stands.
    Holder<IObjectSelection> incoming = selectionOf({model.get()});
    ASSERT_EQ(S_OK, filterControlPointSelection(selectionOf({points.get(), cameras.get()}).get(), incoming.get(),
                                                result.put()));
    // Comparing the pointers shows that the new selection itself is passed on, not a copy with
    // equal members.
    EXPECT_EQ(incoming.get(), result.get());
    // No current selection, or an empty new one: it stands too.
    ASSERT_EQ(S_OK, filterControlPointSelection(nullptr, incoming.get(), result.put()));
    EXPECT_EQ(incoming.get(), result.get());
    Holder<IObjectSelection> empty = selectionOf({});
    ASSERT_EQ(S_OK, filterControlPointSelection(selectionOf({points.get()}).get(), empty.get(), result.put()));
    EXPECT_EQ(empty.get(), result.get());
}

TEST(ControlPointPickMode, TheSwitchInstallsTheRegisteredFilterOnce)
{
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(S_OK, createSelectionHolder(holder.put()));
    FakeApp app;
    Holder<Other> cameras(new Other);
    Holder<IControlPointSet> points = pointsOf({1});
    ControlPointToolPort port = app.port();
    // Set before the tool is created, as that is when the port is handed over. Each call builds a
    // fresh selection, and detach gives its reference to the caller.
    port.currentSelection = [&](IObjectSelection** out) {
        Holder<IObjectSelection> current = selectionOf({points.get()});
        *out = current.detach();
        return S_OK;
    };
    ControlPointImageTool* made = nullptr;
    ASSERT_EQ(S_OK, createControlPointImageTool(port, app.pickState(), 2.0f, &made));
    Holder<ControlPointImageTool> tool = Holder<ControlPointImageTool>::adopt(made);
    // Registering comes before the switch, which has no filter argument and installs the one
    // registered here.
    registerControlPointSelectionFilter(tool.get());

    int placements = 0;
    const auto placement = [&](bool on) {
        placements += on ? 1 : -1;
        return S_OK;
    };
    ASSERT_EQ(S_OK, setControlPointPickMode(true, holder.get(), placement));
    ASSERT_EQ(S_OK, setControlPointPickMode(true, holder.get(), placement));
    EXPECT_TRUE(isControlPointPickMode());
    Holder<IUnknown> filtered;
    ASSERT_EQ(S_OK, holder->Filter(selectionOf({cameras.get()}).get(), filtered.put()));
    // Two members mean the filter ran: the cameras passed in plus the points from
    // currentSelection. Without a filter the cameras come back alone, as the count of 1 after
    // switching off shows.
    EXPECT_EQ(2u, borrowInterface<IObjectSelection>(filtered.get())->Count());

    ASSERT_EQ(S_OK, setControlPointPickMode(false, holder.get(), placement));
    EXPECT_FALSE(isControlPointPickMode());
    // The sum follows from one placement call for each of the three switches: 1 + 1 - 1 = 1.
    // Skipping the repeated switch on would leave 0. The filter behaves differently: a single
    // switch off removes it after two switches on.
    EXPECT_EQ(1, placements);
    ASSERT_EQ(S_OK, holder->Filter(selectionOf({cameras.get()}).get(), filtered.put()));
    EXPECT_EQ(1u, borrowInterface<IObjectSelection>(filtered.get())->Count());
    // The registration is not tied to this test's objects, so it is taken back while the tool is
    // still alive; a later switch would otherwise find this tool's filter.
    registerControlPointSelectionFilter(nullptr);
}

} // namespace
} // namespace vm
