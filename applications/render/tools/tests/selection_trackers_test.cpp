/*
 * Drives the freeform and rectangle selection trackers through whole drags and checks what they
 * tell their operation and what they draw. A drag is a begin and a process with the press, further
 * processes for moves, and an end; attach must come first and detach may cut a drag short. The
 * fixtures wrap these calls, the recording operation logs what it hears in order, and the fake
 * view keeps the batch lines and renderer calls. Coordinates are in a pixel frame with its origin
 * at the centre of a 640 x 480 view, x to the right and y down. The remaining tests cover reading
 * the pointer in that frame and the tool that wraps a tracker.
 */
#include "applications/render/tools/selection_trackers.h"

#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/testing/selection_tracker_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using testing::PointerView;
using testing::RecordingSelectionOperation;
using testing::TrackerView;
using ViewInputKind::Click;
using ViewInputKind::Move;
using ViewInputKind::Press;
using ViewInputModifier::Control;
using ViewInputModifier::LeftButton;
using ViewInputModifier::RightButton;

using Calls = std::vector<std::string>;

// Checks a line's direction as well as its place, so swapped ends fail. Exact float comparison
// works because the coordinates are small whole numbers. Depth must be zero and both ends fully
// white.
void expectLine(const BatchLine& line, float x1, float y1, float x2, float y2)
{
    EXPECT_EQ(line.x1, x1);
    EXPECT_EQ(line.y1, y1);
    EXPECT_EQ(line.x2, x2);
    EXPECT_EQ(line.y2, y2);
    EXPECT_EQ(line.z1, 0.0f);
    EXPECT_EQ(line.z2, 0.0f);
    EXPECT_EQ(line.colour1, 0xFFFFFFFFu);
    EXPECT_EQ(line.colour2, 0xFFFFFFFFu);
}

// Holds one attached tracker for each test. The tracker is declared last and so destroyed first,
// before the operation and the view it has worked with.
struct FreeformTrackerTest : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(createFreeformSelectionTracker(tracker.put(), operation.freeform()), S_OK);
        ASSERT_EQ(tracker->attach(nullptr), S_OK);
    }
    // The router's start of a run: begin and process with the press.
    void press(std::int32_t x, std::int32_t y)
    {
        const ViewInputEvent e = view.event(x, y, Press);
        ASSERT_EQ(tracker->begin(&e), S_OK);
        ASSERT_EQ(tracker->process(&e), S_OK);
    }
    // Returns the tracker's answer instead of asserting it, because some tests expect S_FALSE from
    // a move.
    HRESULT move(std::int32_t x, std::int32_t y)
    {
        const ViewInputEvent e = view.event(x, y);
        return tracker->process(&e);
    }

    TrackerView view;
    RecordingSelectionOperation operation;
    Holder<IViewInputHandler> tracker;
};

// Reuses the press and move helpers, but its SetUp replaces the base one and does not call it, so
// the only tracker made is the rectangle one.
struct RectTrackerTest : FreeformTrackerTest {
    void SetUp() override
    {
        ASSERT_EQ(createRectSelectionTracker(tracker.put(), operation.rectangle()), S_OK);
        ASSERT_EQ(tracker->attach(nullptr), S_OK);
    }
    // The order is left, top, right, bottom. As y grows downwards, the top is the smaller y.
    void expectRect(float x0, float y0, float x1, float y1)
    {
        EXPECT_EQ(operation.rect, (std::vector<float>{x0, y0, x1, y1}));
    }
};

TEST_F(FreeformTrackerTest, TheFirstMoveGivesTwoPointsAndAClosingLineAndAStillPixelAddsNone)
{
    press(100, 50);
    // The press itself is the first point; repeating it adds nothing.
    EXPECT_EQ(operation.calls, (Calls{"activate", "begin"}));
    // The batch for the lines is created once, at the start of the drag; later moves update that
    // same batch.
    EXPECT_EQ(view.renderer.created.size(), 1u);

    ASSERT_EQ(move(110, 70), S_OK);
    EXPECT_EQ(operation.calls.back(), "points 2");
    ASSERT_EQ(operation.points.size(), 2u);
    // Each point is the mouse position less half the view: 100 - 320 = -220 and 50 - 240 = -190.
    EXPECT_EQ(operation.points[0].x, -220.0f);
    EXPECT_EQ(operation.points[0].y, -190.0f);
    EXPECT_EQ(operation.points[1].x, -210.0f);
    EXPECT_EQ(operation.points[1].y, -170.0f);
    std::vector<BatchLine> lines = view.lines();
    // A polygon of n points is drawn with n lines, n - 1 segments and one that closes it. With two
    // points both lines cover the same stretch in opposite directions.
    ASSERT_EQ(lines.size(), 2u);
    expectLine(lines[0], -220.0f, -190.0f, -210.0f, -170.0f);
    expectLine(lines[1], -210.0f, -170.0f, -220.0f, -190.0f);
    EXPECT_EQ(view.renderer.updated.back(), view.renderer.created.front());
    EXPECT_EQ(view.renderer.updateFlags, 2u);
    EXPECT_EQ(view.renderer.changes, 1);

    // The mouse reports the pixel of the last point again, so neither the operation nor the
    // renderer may hear of it.
    const std::size_t calls = operation.calls.size();
    ASSERT_EQ(move(110, 70), S_OK);
    EXPECT_EQ(operation.calls.size(), calls);
    EXPECT_EQ(view.renderer.changes, 1);

    // A third point: two segments and the line back to the press.
    ASSERT_EQ(move(90, 80), S_OK);
    EXPECT_EQ(operation.calls.back(), "points 3");
    lines = view.lines();
    ASSERT_EQ(lines.size(), 3u);
    expectLine(lines[1], -210.0f, -170.0f, -230.0f, -160.0f);
    expectLine(lines[2], -230.0f, -160.0f, -220.0f, -190.0f);

    ASSERT_EQ(tracker->end(view.host.get()), S_OK);
    EXPECT_EQ(operation.calls.back(), "finish");
    // The end of the drag must release the batch it created; a leftover would make the two lists
    // differ.
    EXPECT_EQ(view.renderer.released, view.renderer.created);
}

// Mouse positions outside the 640 x 480 view and where they land in the
// pixel frame.
struct ClampCase {
    std::int32_t x, y;
    float px, py;
};
// A position is first limited to 0..639 and 0..479 and then shifted by half the view. For example
// x = 700 becomes 639 and then 319, so the right edge is 319 and not 320, while the left edge is
// -320.
constexpr ClampCase kClampCases[] = {
    {-5, -1, -320.0f, -240.0f}, {0, 0, -320.0f, -240.0f},   {1, 1, -319.0f, -239.0f},
    {700, 480, 319.0f, 239.0f}, {639, 479, 319.0f, 239.0f}, {-40, 900, -320.0f, 239.0f},
};

TEST_F(FreeformTrackerTest, MovesOutsideTheViewAreClampedToItsEdges)
{
    press(320, 240);
    for (const ClampCase& c : kClampCases) {
        // Neighbouring cases can land on the same pixel, as (-5, -1) and (0, 0) both give (-320,
        // -240). Reading only the last point keeps the check right whether or not the repeat is
        // stored.
        ASSERT_EQ(move(c.x, c.y), S_OK);
        ASSERT_FALSE(operation.points.empty());
        EXPECT_EQ(operation.points.back().x, c.px) << c.x << ", " << c.y;
        EXPECT_EQ(operation.points.back().y, c.py) << c.x << ", " << c.y;
    }
}

TEST_F(RectTrackerTest, OnlyTheMovingCornerIsClamped)
{
    // A press the router saw outside the view while it held the capture.
    press(-20, 500);
    // The press corner is kept as it came, (-20 - 320, 500 - 240) = (-340, 260). The moving corner
    // starts at the same position but is clamped to (0, 479), which gives (-320, 239). The
    // rectangle is then sorted, so 239 comes before 260.
    expectRect(-340.0f, 239.0f, -320.0f, 260.0f);
    ASSERT_EQ(move(700, -30), S_OK);
    // Only the moving corner changes: (700, -30) is clamped to (639, 0) and becomes (319, -240),
    // while the press corner stays at (-340, 260).
    expectRect(-340.0f, -240.0f, 319.0f, 260.0f);
    const std::vector<BatchLine> lines = view.lines();
    // The four sides run clockwise on the screen from the top left corner, each starting where the
    // one before it ended.
    ASSERT_EQ(lines.size(), 4u);
    expectLine(lines[0], -340.0f, -240.0f, 319.0f, -240.0f);
    expectLine(lines[1], 319.0f, -240.0f, 319.0f, 260.0f);
    expectLine(lines[2], 319.0f, 260.0f, -340.0f, 260.0f);
    expectLine(lines[3], -340.0f, 260.0f, -340.0f, -240.0f);
    EXPECT_EQ(view.renderer.updateFlags, 2u);
}

TEST_F(RectTrackerTest, DraggingUpAndLeftGivesTheSameRectangleAsDownAndRight)
{
    press(400, 300);
    ASSERT_EQ(move(100, 60), S_OK);
    // A copy is needed because the second drag overwrites the operation's rectangle.
    const std::vector<float> upLeft = operation.rect;
    ASSERT_EQ(tracker->end(view.host.get()), S_OK);

    // The same tracker runs a second drag after its end, with the corners in the opposite order.
    // The corners (80, 60) and (-220, -180) must give one sorted rectangle either way.
    press(100, 60);
    ASSERT_EQ(move(400, 300), S_OK);
    EXPECT_EQ(operation.rect, upLeft);
    expectRect(-220.0f, -180.0f, 80.0f, 60.0f);
}

// A press held still becomes a drag without any move: the operation still
// hears of its begin before its finish, so it can drop the last drag's
// rectangle.
TEST_F(RectTrackerTest, APressWithoutAMoveBeginsAndFinishesTheDrag)
{
    const ViewInputEvent e = view.event(200, 100, Press);
    // Only begin is called, not the press helper, as that would also process the event and report
    // a rectangle.
    ASSERT_EQ(tracker->begin(&e), S_OK);
    ASSERT_EQ(tracker->end(view.host.get()), S_OK);
    EXPECT_EQ(operation.calls, (Calls{"activate", "begin", "finish"}));
    EXPECT_EQ(operation.viewHost, view.host.get());
    EXPECT_EQ(view.renderer.released, view.renderer.created);
}

TEST_F(FreeformTrackerTest, DetachingDuringADragEndsItWithoutTouchingThePolygon)
{
    press(100, 50);
    ASSERT_EQ(move(120, 50), S_OK);
    const std::vector<BatchLine> before = view.lines();
    ASSERT_EQ(tracker->detach(nullptr), S_OK);
    // After the detach a move is still accepted as a call but answers S_FALSE and changes nothing.
    EXPECT_EQ(move(140, 60), S_FALSE);
    // The log has a deactivate and no finish: a drag cut short is not reported to the operation as
    // completed.
    EXPECT_EQ(operation.calls, (Calls{"activate", "begin", "points 2", "deactivate"}));
    EXPECT_EQ(view.lines().size(), before.size());
    // The end may still arrive after the detach and without a host, and must succeed.
    ASSERT_EQ(tracker->end(nullptr), S_OK);

    // Attached again, the next drag runs.
    ASSERT_EQ(tracker->attach(nullptr), S_OK);
    press(10, 10);
    EXPECT_EQ(move(20, 20), S_OK);
}

TEST_F(RectTrackerTest, DetachingDuringADragEndsIt)
{
    press(100, 50);
    ASSERT_EQ(tracker->detach(nullptr), S_OK);
    EXPECT_EQ(move(140, 60), S_FALSE);
    // Unlike the freeform tracker, this one reports a shape with the press already, since a single
    // point is enough for a rectangle but not for a polygon.
    EXPECT_EQ(operation.calls, (Calls{"activate", "begin", "rect", "deactivate"}));
}

TEST_F(FreeformTrackerTest, TheOperationsAnswersAreTheTrackersAnswers)
{
    press(100, 50);
    // The answer is changed only after the press, whose begin and process have to succeed for the
    // drag to be running.
    operation.answer = S_FALSE;
    EXPECT_EQ(move(101, 50), S_FALSE);
    // The same tracker object also takes offered selections and passes them on to the operation as
    // a pick.
    Holder<ISelectionHandler> selection;
    ASSERT_EQ(tracker.queryTo(selection), S_OK);
    EXPECT_EQ(selection->offerSelection(nullptr), S_FALSE);
    EXPECT_EQ(operation.calls.back(), "pick");
    operation.answer = E_ABORT;
    EXPECT_EQ(tracker->end(nullptr), E_ABORT);
    EXPECT_TRUE(tracker->wantsCapture());
}

// The matrix the operation gets maps a world point to the pixel frame:
// x right and y down from the centre.
TEST_F(RectTrackerTest, TheWorldToPixelMatrixMapsAWorldPointToThePixelFrame)
{
    // Row vectors: a projection-like matrix with w = z.
    const float viewProjection[16] = {2.0f, 0.1f,  0.3f, 0.0f, 0.2f, 1.5f,  -0.4f, 0.0f,
                                      0.5f, 0.25f, 1.0f, 1.0f, 0.1f, -0.2f, 0.6f,  2.0f};
    // The matrix has to be in the view's block before the press, because the operation receives
    // its matrix during the drag's start.
    for (int i = 0; i < 16; ++i)
        view.target.block.viewProjection[i] = viewProjection[i];
    press(10, 10);

    const float p[4] = {0.4f, -0.3f, 3.0f, 1.0f};
    float clip[4] = {};
    float pixel[4] = {};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            // With row vectors the point's component r multiplies row r, so element (r, c) is at r
            // * 4 + c. For this point clip x is 0.8 - 0.06 + 1.5 + 0.1 = 2.34 and clip w is 3 + 2
            // = 5.
            clip[c] += p[r] * viewProjection[r * 4 + c];
            pixel[c] += p[r] * operation.worldToPixel[r * 4 + c];
        }
    ASSERT_NE(pixel[3], 0.0f);
    // After the division x is scaled by half the width, here 2.34 / 5 * 320 = 149.76. For y the
    // scale is half the height with the sign turned, as clip space points up and the pixel frame
    // down: 0.14 / 5 * 240 gives -6.72.
    EXPECT_NEAR(pixel[0] / pixel[3], clip[0] / clip[3] * 320.0f, 1e-3f);
    EXPECT_NEAR(pixel[1] / pixel[3], -clip[1] / clip[3] * 240.0f, 1e-3f);
    // Scale and flip must leave w alone, otherwise the division would no longer give the same
    // perspective.
    EXPECT_FLOAT_EQ(pixel[3], clip[3]);
}

struct PriorityCase {
    bool dragging;
    std::uint32_t kind;
    std::uint32_t modifiers;
    std::uint32_t priority;
};
// Outside a drag a click of the left button is not wanted, but during one it is. A move without
// any button is worth 0 in both states, and Control lowers a press from 3000 to 1000.
constexpr PriorityCase kPriorityCases[] = {
    {false, Move, LeftButton, 3000},
    {false, Press, LeftButton, 3000},
    {false, Press, LeftButton | Control, 1000},
    {false, Press, RightButton, 0},
    {false, Click, LeftButton, 0},
    {false, Move, 0, 0},
    {true, Click, LeftButton, 3000},
    {true, Move, 0, 0},
};

TEST_F(FreeformTrackerTest, LeftDragsAreWantedMostWithoutOtherButtons)
{
    for (const PriorityCase& c : kPriorityCases) {
        if (c.dragging)
            press(10, 10);
        const ViewInputEvent e = view.event(10, 10, c.kind, c.modifiers);
        std::uint32_t priority = 7;
        ASSERT_EQ(tracker->getPriority(&e, &priority), S_OK);
        EXPECT_EQ(priority, c.priority) << c.dragging << " " << c.kind << " " << c.modifiers;
        // Ending each case keeps a drag from leaking into the next one. It also runs when no drag
        // was begun, where it must succeed as well.
        ASSERT_EQ(tracker->end(nullptr), S_OK);
    }
}

// A begin that fails answers its step's code and tells the operation
// nothing; its state goes at the end the router still calls.
TEST_F(RectTrackerTest, AFailedBeginAnswersTheFailingStep)
{
    const ViewInputEvent e = view.event(10, 10, Press);
    // One step fails at a time and is repaired before the next is broken, so each code can be
    // traced to a single cause.
    view.target.sceneResult = E_ACCESSDENIED;
    EXPECT_EQ(tracker->begin(&e), E_ACCESSDENIED);
    view.target.sceneResult = S_OK;
    view.target.rendererResult = E_UNEXPECTED;
    EXPECT_EQ(tracker->begin(&e), E_UNEXPECTED);
    view.target.rendererResult = S_OK;
    view.renderer.createResult = E_OUTOFMEMORY;
    EXPECT_EQ(tracker->begin(&e), E_OUTOFMEMORY);
    // The activate comes from SetUp. None of the failed begins may reach the operation, because it
    // would then wait for a drag that never started.
    EXPECT_EQ(operation.calls, (Calls{"activate"}));
    // The tracker still needs its end after a failed begin, and whatever batches were created must
    // be released by then.
    ASSERT_EQ(tracker->end(nullptr), S_OK);
    EXPECT_EQ(view.renderer.released, view.renderer.created);

    ViewInputEvent noView = e;
    noView.host = nullptr;
    EXPECT_EQ(tracker->begin(&noView), E_INVALIDARG);
}

TEST(SelectionTrackersTest, TheFactoriesRefuseMissingArguments)
{
    RecordingSelectionOperation operation;
    Holder<IViewInputHandler> tracker;
    EXPECT_EQ(createFreeformSelectionTracker(nullptr, operation.freeform()), E_POINTER);
    EXPECT_EQ(createRectSelectionTracker(tracker.put(), nullptr), E_INVALIDARG);
    // A refused call must leave the caller's holder empty.
    EXPECT_FALSE(tracker);
}

TEST(SelectionTrackersTest, ThePointerIsReadInThePixelFrameOnlyWhenTheViewCanTellIt)
{
    PointerView view;
    TrackerView windowless;
    Holder<IViewHost> targetless;
    ASSERT_EQ(createViewHost(targetless.put(), static_cast<IViewWindow*>(&view.window), nullptr), S_OK);
    // The start values let the checks below see that a failed read leaves the point untouched.
    SelectionPoint point{7, 7};
    EXPECT_FALSE(pointerInPixelFrame(targetless.get(), point));
    EXPECT_FALSE(pointerInPixelFrame(windowless.host.get(), point));
    EXPECT_FALSE(pointerInPixelFrame(nullptr, point));
    // This host has all it needs, but now the window's own answer fails, which must count as not
    // knowing the pointer.
    view.window.answer = E_FAIL;
    EXPECT_FALSE(pointerInPixelFrame(view.host.get(), point));
    EXPECT_EQ(point.x, 7.0f);
    EXPECT_EQ(point.y, 7.0f);

    view.window.answer = S_OK;
    struct Case {
        std::int32_t x, y;
        float frameX, frameY;
    };
    // The view is 640 x 480; the pointer may lie outside it.
    const Case cases[] = {{321, 241, 1, 1}, {0, 0, -320, -240}, {640, 480, 320, 240}, {-5, 500, -325, 260}};
    for (const Case& c : cases) {
        view.window.cursorX = c.x;
        view.window.cursorY = c.y;
        ASSERT_TRUE(pointerInPixelFrame(view.host.get(), point)) << c.x << ", " << c.y;
        EXPECT_EQ(point.x, c.frameX) << c.x;
        EXPECT_EQ(point.y, c.frameY) << c.y;
    }
}

// A tool operation that answers with a fixed cursor and priority, so the test can recognise them
// when the tool passes them on.
class CursorOperation final : public ComObject<CursorOperation, IToolOperation> {
public:
    // The test keeps this object on the stack. Starting at one reference means that balanced calls
    // by the tool never bring the count to zero.
    CursorOperation() { setInitialReferenceCount(1); }
    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override
    {
        *cursor = 351;
        *priority = 100;
        return S_OK;
    }
    HRESULT onKey(const ViewKeyEvent*) override { return S_OK; }
    HRESULT attachTool(IUnknown*) override { return S_OK; }
    HRESULT detachTool(IUnknown*) override { return S_OK; }
};

TEST(SelectionTrackersTest, ASelectionToolDragsWithItsTrackerAndLeavesOnARightClick)
{
    // Both operations are declared before the tracker and the tool that receive pointers to them,
    // so they are destroyed after those two.
    RecordingSelectionOperation selection;
    CursorOperation cursors;
    Holder<IViewInputHandler> tracker;
    ASSERT_EQ(createRectSelectionTracker(tracker.put(), selection.rectangle()), S_OK);
    Holder<IWidget> tool;
    ASSERT_EQ(createSelectionTool(tool.put(), u"CamerasRectSelect", tracker.get(), &cursors), S_OK);
    EXPECT_EQ(std::u16string(tool->getName()), u"CamerasRectSelect");

    ViewInputEvent drag;
    drag.kind = Press;
    drag.modifiers = LeftButton;
    Holder<IViewInputHandler> handler;
    ASSERT_EQ(tool->findHandler(&drag, kBackgroundPart, handler.put()), S_OK);
    // The tool must hand out the given tracker itself for a left press on the background, not a
    // wrapper around it.
    EXPECT_EQ(handler.get(), tracker.get());
    ViewInputEvent rightClick;
    rightClick.kind = Click;
    rightClick.modifiers = RightButton;
    ASSERT_EQ(tool->findHandler(&rightClick, kBackgroundPart, handler.put()), S_OK);
    // A right click goes to some other handler, so it can leave the tool without starting a
    // selection drag.
    EXPECT_NE(handler.get(), tracker.get());

    std::uint32_t cursor = 0;
    std::uint32_t priority = 0;
    // Both variables start at zero, so 351 and 100 can only have come from the cursor operation.
    ASSERT_EQ(tool->getCursor(nullptr, &cursor, &priority), S_OK);
    EXPECT_EQ(cursor, 351u);
    EXPECT_EQ(priority, 100u);
}

} // namespace
} // namespace vm
