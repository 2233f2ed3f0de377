/*
 * Tests a splitter that divides a client area into panes by column and row lines, using a fake
 * surface, fake cells and a hand-driven timer. Most tests set the grid, then the client size, then
 * add panes, and afterwards feed mouse, focus or timer calls and compare line positions, cell
 * rectangles, fills or logged messages. The numbers follow from bars 4 px wide: with the outer
 * border the lines share the client size less 4, without it the full size. Mouse capture and
 * pointer presence are plain flags on the fake surface, so a test can change them behind the
 * splitter's back.
 */
#include "applications/ui/multi_splitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

// Stands in for the splitter's window. Capturing and releasing only flip one flag, and the
// splitter reads that same flag back, so a test that writes `captured` directly imitates a window
// that has lost the mouse without being told.
class FakeSurface final : public SplitterSurface {
public:
    void repaintSplitter() override { ++repaints; }
    void setSplitterCursor(SplitterCursor c) override { cursor = c; }
    void captureSplitterMouse() override { captured = true; }
    void releaseSplitterMouse() override { captured = false; }
    bool holdsSplitterMouse() const override { return captured; }
    bool splitterUnderPointer() const override { return underPointer; }

    int repaints = 0;
    SplitterCursor cursor = SplitterCursor::Arrow;
    bool captured = false;
    bool underPointer = true;
};

// Records what the splitter tells a pane window, in order.
class FakeCell final : public SplitterCell {
public:
    // Not explicit, because the fixture fills its array of cells from brace lists. The log is
    // shared between cells, which is what makes the order of messages across panes visible; a null
    // log drops the messages.
    FakeCell(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    // Attaching also shows the cell, so a later hide can be seen as a change of `visible`.
    void attachCell() override
    {
        attached = true;
        visible = true;
    }
    void setCellGeometry(const SplitterRect& cell) override { geometry = cell; }
    void hideCell() override { visible = false; }
    void focusCell() override { record("focus"); }
    void setCellActive(std::int32_t paneIndex, bool active) override
    {
        record((active ? "active " : "inactive ") + std::to_string(paneIndex));
    }

    bool attached = false;
    bool visible = false;
    // Starts at -1 so that a cell that was never placed can't be confused with one given an
    // all-zero rectangle.
    SplitterRect geometry{-1, -1, -1, -1};

private:
    void record(const std::string& what)
    {
        if (log_ != nullptr)
            log_->push_back(name_ + " " + what);
    }
    std::string name_;
    std::vector<std::string>* log_;
};

// Includes the closing line: a grid of n columns has n + 1 lines, the last at the far end of the
// laid out width.
std::vector<std::int32_t> positions(const std::vector<SplitterLine>& lines)
{
    std::vector<std::int32_t> out;
    for (const SplitterLine& line : lines)
        out.push_back(line.position);
    return out;
}

// Leaves out the closing line, which starts no column. The bound is written `i + 1 < size()`
// because `size() - 1` would wrap to a huge unsigned value for a grid without lines.
std::vector<std::int32_t> extents(const std::vector<SplitterLine>& lines)
{
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        out.push_back(lines[i].extent);
    return out;
}

// Skips the closing line just as extents() does, so the result has one weight per column or row.
std::vector<float> weights(const std::vector<SplitterLine>& lines)
{
    std::vector<float> out;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        out.push_back(lines[i].weight);
    return out;
}

struct SplitterFixture : ::testing::Test {
    // A grid of the given columns over one weighted row, `width` x 100.
    void columnsOnly(std::vector<SplitterLineSpec> columns, std::int32_t width, bool border)
    {
        const SplitterLineSpec row{1.0F, 0};
        ASSERT_EQ(splitter.setSplitterGrid(1, static_cast<std::int32_t>(columns.size()), {&row, 1}, columns), S_OK);
        if (!border)
            splitter.removeOuterBorder();
        splitter.setClientSize(width, 100);
    }
    // Two weighted columns and two weighted rows, 200 x 100 plus the
    // border, one pane per cell.
    void quadrants()
    {
        const SplitterLineSpec halves[] = {{1.0F, 10}, {1.0F, 20}};
        ASSERT_EQ(splitter.setSplitterGrid(2, 2, halves, halves), S_OK);
        splitter.setClientSize(204, 104);
        for (std::int32_t i = 0; i < 4; ++i)
            ASSERT_EQ(splitter.addSplitterPane(&cells[i], i / 2, i % 2, 1, 1), S_OK);
    }

    // Member order matters. The cells keep a pointer to the log, and the splitter holds references
    // to the surface and the timers, so these are built before it and destroyed after it.
    std::vector<std::string> log;
    FakeCell cells[4] = {{"a", &log}, {"b", &log}, {"c", &log}, {"d", &log}};
    FakeSurface surface;
    ManualTimerHost timers;
    MultiSplitter splitter{surface, timers};
};

TEST_F(SplitterFixture, LaysOutWeightedAndFixedColumnsInSinglePrecisionFillingTheWidth)
{
    struct Case {
        const char* what;
        std::vector<SplitterLineSpec> columns;
        std::int32_t width;
        bool border;
        std::vector<std::int32_t> positions;
        std::vector<std::int32_t> extents;
    };
    // Fixed columns take their size first, and weighted ones share what is left, cut down to whole
    // pixels; the last column ends at the full width whatever its own value. In "fixed then two
    // halves", 1000 less the border's 4 is 996, less 350 leaves 646, and each half gets 323; the
    // 50 on a weighted column plays no part. In the narrowest case 2 - 4 puts the closing line at
    // -2, and the last extent goes negative with it.
    const Case cases[] = {
        {"thirds", {{1, 0}, {1, 0}, {1, 0}}, 100, false, {0, 33, 66, 100}, {33, 33, 34}},
        {"thirds inside the border", {{1, 0}, {1, 0}, {1, 0}}, 104, true, {0, 33, 66, 100}, {33, 33, 34}},
        {"free space below 0 counts as 0", {{1, 0}, {0, 200}}, 150, false, {0, 0, 150}, {0, 150}},
        {"fixed then two halves", {{0, 350}, {0.5F, 50}, {0.5F, 0}}, 1000, true, {0, 350, 673, 996}, {350, 323, 323}},
        {"the last fixed column takes the rest", {{0, 100}, {0, 50}}, 300, false, {0, 100, 300}, {100, 200}},
        // float(3) x 0.1 / 0.3 truncates to 1; in double it would be 0.
        {"float product", {{0.1F, 0}, {0.2F, 0}}, 3, false, {0, 1, 3}, {1, 2}},
        // 6 x 0.45 / 0.9 is 2.9999998 in float.
        {"float quotient", {{0.45F, 0}, {0.45F, 0}}, 6, false, {0, 2, 6}, {2, 4}},
        {"a window narrower than its border", {{1, 0}, {1, 0}}, 2, true, {0, 0, -2}, {0, -2}},
    };
    for (const Case& c : cases) {
        // Each case needs its own splitter, because a border removed for one case would still be
        // gone in the next.
        MultiSplitter s{surface, timers};
        const SplitterLineSpec row{1.0F, 0};
        ASSERT_EQ(s.setSplitterGrid(1, static_cast<std::int32_t>(c.columns.size()), {&row, 1}, c.columns), S_OK);
        if (!c.border)
            s.removeOuterBorder();
        s.setClientSize(c.width, 50);
        EXPECT_EQ(positions(s.columnLines()), c.positions) << c.what;
        EXPECT_EQ(extents(s.columnLines()), c.extents) << c.what;
    }
}

TEST_F(SplitterFixture, PlacesCellsOneBarInExceptAtTheFirstLinesWithoutTheBorder)
{
    quadrants();
    // A pane without a cell is accepted, may overlap other panes and still has a rectangle.
    // Spanning both columns it is 200 - 4 = 196 wide.
    ASSERT_EQ(splitter.addSplitterPane(nullptr, 0, 0, 2, 2), S_OK);
    const SplitterRect withBorder[] = {{4, 4, 96, 46}, {104, 4, 96, 46}, {4, 54, 96, 46}, {104, 54, 96, 46}};
    for (std::int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cells[i].geometry, withBorder[i]) << i;
        EXPECT_EQ(splitter.cellRect(i), withBorder[i]) << i;
        EXPECT_TRUE(cells[i].attached && cells[i].visible);
    }
    EXPECT_EQ(splitter.cellRect(4), (SplitterRect{4, 4, 196, 96}));

    // Lays out again at once from the client size already set, and moves the attached cells too;
    // no further setClientSize() is needed.
    splitter.removeOuterBorder();
    // 204 x 104 without the border: halves of 102 and 52.
    const SplitterRect without[] = {{0, 0, 102, 52}, {106, 0, 98, 52}, {0, 56, 102, 48}, {106, 56, 98, 48}};
    for (std::int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(cells[i].geometry, without[i]) << i;
    EXPECT_EQ(splitter.cellRect(4), (SplitterRect{0, 0, 204, 104}));
    // An index past the last pane gives an empty rectangle.
    EXPECT_EQ(splitter.cellRect(5), SplitterRect{});
}

TEST_F(SplitterFixture, RefusesPanesOutsideTheGridAndLeavesThePanesAlone)
{
    quadrants();
    struct Case {
        std::int32_t row, column, rowSpan, columnSpan;
    };
    // A pane has to start inside the grid, span at least one line each way and end within it: row
    // 1 with a span of 2 would need a third row. The lowest 32-bit value checks that extreme
    // negative spans are turned down as well.
    const Case bad[] = {
        {2, 0, 1, 1},  {0, 2, 1, 1}, {1, 0, 2, 1}, {0, 1, 1, 2}, {-1, 0, 1, 1},
        {0, -1, 1, 1}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 3, 1}, {0, 0, 1, std::numeric_limits<std::int32_t>::min()},
    };
    FakeCell extra{"e", nullptr};
    for (const Case& c : bad) {
        EXPECT_EQ(splitter.addSplitterPane(&extra, c.row, c.column, c.rowSpan, c.columnSpan), E_INVALIDARG)
            << c.row << " " << c.column << " " << c.rowSpan << " " << c.columnSpan;
    }
    EXPECT_EQ(splitter.paneCount(), 4);
    EXPECT_FALSE(extra.attached);
    // The same cell is accepted once its span fits, even though it covers the four panes already
    // there.
    EXPECT_EQ(splitter.addSplitterPane(&extra, 0, 0, 2, 2), S_OK);
    // Besides hiding the cell, this makes the splitter let go of `extra`, a local that is
    // destroyed before the fixture's splitter.
    splitter.resetSplitterPanes();
    EXPECT_FALSE(extra.visible);

    MultiSplitter empty{surface, timers};
    EXPECT_EQ(empty.addSplitterPane(nullptr, 0, 0, 1, 1), E_INVALIDARG);
    EXPECT_EQ(empty.paneCount(), 0);
}

TEST_F(SplitterFixture, ChangesTheSecondRowOnlyWhenThereIsOne)
{
    const SplitterLineSpec column{1.0F, 0};
    const SplitterLineSpec one{1.0F, 30};
    ASSERT_EQ(splitter.setSplitterGrid(1, 1, {&one, 1}, {&column, 1}), S_OK);
    splitter.setClientSize(100, 100);
    // With a single row the call must fail without touching anything. Entry 1 of the row lines
    // exists even then, but it is the closing line, and its size has to stay 0.
    EXPECT_EQ(splitter.setSecondRowSize(0.0F, 200), E_INVALIDARG);
    EXPECT_EQ(splitter.rowLines().size(), 2U);
    EXPECT_EQ(splitter.rowLines()[0].size, 30);
    EXPECT_EQ(splitter.rowLines()[1].size, 0);
    MultiSplitter empty{surface, timers};
    EXPECT_EQ(empty.setSecondRowSize(1.0F, 10), E_INVALIDARG);
    EXPECT_TRUE(empty.rowLines().empty());

    const SplitterLineSpec two[] = {{1.0F, 0}, {1.0F, 0}};
    ASSERT_EQ(splitter.setSplitterGrid(2, 1, two, {&column, 1}), S_OK);
    ASSERT_EQ(splitter.addSplitterPane(&cells[1], 1, 0, 1, 1), S_OK);
    // A fixed second row of 30 px; a negative value leaves its field.
    EXPECT_EQ(splitter.setSecondRowSize(0.0F, 30), S_OK);
    // 100 less the border is 96, and the fixed 30 px leave 66 for the first row. The cell below
    // then starts at 66 + 4 = 70 and is 30 - 4 = 26 high.
    EXPECT_EQ(positions(splitter.rowLines()), (std::vector<std::int32_t>{0, 66, 96}));
    EXPECT_EQ(cells[1].geometry, (SplitterRect{4, 70, 92, 26}));
    EXPECT_EQ(splitter.setSecondRowSize(-1.0F, 40), S_OK);
    EXPECT_EQ(splitter.rowLines()[1].weight, 0.0F);
    EXPECT_EQ(splitter.rowLines()[1].size, 40);
}

TEST_F(SplitterFixture, FindsTheLinesNearAPoint)
{
    quadrants();
    // Column line 1 at x 100, row line 1 at y 50, ends at 200 and 100.
    struct Case {
        std::int32_t x, y;
        SplitterHit hit;
    };
    // A hit names the row line, then the column line, with -1 for none; the flag is also true on
    // the outermost lines, which can't be dragged. The reach is wider than the bar: for the line
    // at 100, whose bar covers 100 to 103, x 97 and x 108 still hit and 109 doesn't. Near a
    // crossing both lines are reported.
    const Case cases[] = {
        {101, 25, {-1, 1, true}},
        {97, 75, {-1, 1, true}},
        {150, 51, {1, -1, true}},
        {150, 47, {1, -1, true}},
        {102, 52, {1, 1, true}},
        {50, 25, {}},
        {150, 75, {}},
        {1, 25, {-1, 0, true}},
        {202, 75, {-1, 2, true}},
        {50, 1, {0, -1, true}},
        {50, 101, {2, -1, true}},
        {108, 25, {-1, 1, true}},
        {109, 25, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitter.hitTestSplitterLines(c.x, c.y), c.hit) << c.x << "," << c.y;
    EXPECT_FALSE(splitter.isDraggableColumnLine(0));
    EXPECT_TRUE(splitter.isDraggableColumnLine(1));
    EXPECT_FALSE(splitter.isDraggableColumnLine(2));
    EXPECT_FALSE(splitter.isDraggableRowLine(-1));

    // Panes are found by the lines, not by the cell rectangles. The point on the lines themselves,
    // 100, 50, still counts as pane 0, and one pixel further each way is pane 3, although that
    // cell only starts at 104, 54. Position 0 belongs to no pane.
    EXPECT_EQ(splitter.paneAtPoint(50, 25), 0);
    EXPECT_EQ(splitter.paneAtPoint(100, 50), 0);
    EXPECT_EQ(splitter.paneAtPoint(101, 51), 3);
    EXPECT_EQ(splitter.paneAtPoint(0, 25), -1);
    EXPECT_EQ(splitter.paneAtPoint(250, 25), -1);
}

TEST_F(SplitterFixture, DragsAnInnerLineAndKeepsTheDraggedFractionsOfTheWholeWidth)
{
    const SplitterLineSpec row{1.0F, 0};
    const SplitterLineSpec columns[] = {{2.0F, 0}, {2.0F, 0}};
    ASSERT_EQ(splitter.setSplitterGrid(1, 2, {&row, 1}, columns), S_OK);
    splitter.removeOuterBorder();
    splitter.setClientSize(200, 100);
    ASSERT_EQ(splitter.addSplitterPane(&cells[0], 0, 0, 1, 1), S_OK);
    ASSERT_EQ(splitter.addSplitterPane(&cells[1], 0, 1, 1, 1), S_OK);

    splitter.onMouseMove(102, 50);
    EXPECT_EQ(surface.cursor, SplitterCursor::SizeColumns);
    // The press lands 2 px right of the line at 100, and the drag keeps that distance: moving to
    // 152 puts the line at 150, not 152.
    splitter.onButtonDown(102, 50);
    ASSERT_TRUE(splitter.isDragging());
    EXPECT_TRUE(surface.captured);
    splitter.onMouseMove(152, 50);
    EXPECT_EQ(splitter.columnLines()[1].position, 150);
    EXPECT_EQ(cells[0].geometry, (SplitterRect{0, 0, 150, 100}));
    EXPECT_EQ(cells[1].geometry, (SplitterRect{154, 0, 46, 100}));
    // The tracker covers the bar of the dragged line, 4 px wide and running over the closing bar's
    // thickness as well, hence 100 + 4.
    EXPECT_EQ(splitter.trackerRects(), (std::vector<SplitterRect>{{150, 0, 4, 104}}));
    splitter.onButtonUp(152, 50);
    EXPECT_FALSE(splitter.isDragging());
    EXPECT_FALSE(surface.captured);
    // The arrow comes back on release even though the pointer is still over the moved bar.
    EXPECT_EQ(surface.cursor, SplitterCursor::Arrow);
    EXPECT_TRUE(splitter.trackerRects().empty());
    // Releasing turns the positions into shares of the whole width: 150 / 200 and 50 / 200 replace
    // the weights 2 and 2. That is why doubling the width below moves the line from 150 to 300.
    EXPECT_EQ(weights(splitter.columnLines()), (std::vector<float>{0.75F, 0.25F}));

    splitter.setClientSize(400, 100);
    EXPECT_EQ(positions(splitter.columnLines()), (std::vector<std::int32_t>{0, 300, 400}));

    // Past the neighbour the line stops on it, leaving a column of no width
    // that the hit test passes over.
    splitter.onButtonDown(301, 50);
    splitter.onMouseMove(900, 50);
    EXPECT_EQ(splitter.columnLines()[1].position, 400);
    splitter.onButtonUp(900, 50);
    EXPECT_EQ(weights(splitter.columnLines()), (std::vector<float>{1.0F, 0.0F}));
    EXPECT_EQ(splitter.hitTestSplitterLines(401, 50), (SplitterHit{-1, 1, true}));
}

TEST_F(SplitterFixture, DoesNotDragTheOutermostLinesAndActivatesThePaneInstead)
{
    quadrants();
    splitter.onMouseMove(2, 25);
    EXPECT_EQ(splitter.hotColumnLine(), 0);
    EXPECT_EQ(surface.cursor, SplitterCursor::Arrow);
    EXPECT_FALSE(splitter.hoverTimerRunning());
    splitter.onButtonDown(2, 25);
    EXPECT_FALSE(splitter.isDragging());
    EXPECT_FALSE(surface.captured);
    EXPECT_EQ(positions(splitter.columnLines()), (std::vector<std::int32_t>{0, 100, 200}));
    EXPECT_EQ(splitter.activePane(), 0);
}

TEST_F(SplitterFixture, CancelsADragWhenTheCaptureIsLost)
{
    quadrants();
    // Pressing near the crossing takes both lines, each 1 px from the pointer, so a move to 131,
    // 71 puts them at 130 and 70.
    splitter.onButtonDown(101, 51);
    ASSERT_TRUE(splitter.isDragging());
    EXPECT_EQ(surface.cursor, SplitterCursor::SizeBoth);
    splitter.onMouseMove(131, 71);
    EXPECT_EQ(splitter.columnLines()[1].position, 130);
    EXPECT_EQ(splitter.rowLines()[1].position, 70);
    EXPECT_EQ(splitter.trackerRects().size(), 3U);
    // The splitter gets no call about the loss. It notices on the next mouse move, which must undo
    // the drag instead of moving the lines to 140 and 80.
    surface.captured = false;
    splitter.onMouseMove(141, 81);
    EXPECT_FALSE(splitter.isDragging());
    EXPECT_EQ(positions(splitter.columnLines()), (std::vector<std::int32_t>{0, 100, 200}));
    EXPECT_EQ(positions(splitter.rowLines()), (std::vector<std::int32_t>{0, 50, 100}));
    EXPECT_EQ(cells[3].geometry, (SplitterRect{104, 54, 96, 46}));
    // A cancelled drag leaves the weights as they were set; only a completed one turns them into
    // fractions.
    EXPECT_EQ(weights(splitter.columnLines()), (std::vector<float>{1.0F, 1.0F}));

    // Cancelling while the mouse is still held must also release the capture.
    splitter.onButtonDown(101, 25);
    splitter.onMouseMove(121, 25);
    splitter.cancelSplitterDrag();
    EXPECT_FALSE(surface.captured);
    EXPECT_EQ(splitter.columnLines()[1].position, 100);
}

TEST_F(SplitterFixture, CapturesNothingFromAWindowWithoutWidthOrHeight)
{
    struct Case {
        std::int32_t width, height;
        bool border;
    };
    // Each case leaves at least one side with no pixels to share out, some only after the border's
    // 4 px come off: a width of 4 gives 0 and a width of 2 gives -2.
    const Case cases[] = {{0, 100, false}, {200, 0, false}, {4, 104, true}, {204, 4, true}, {2, 2, true}};
    for (const Case& c : cases) {
        MultiSplitter s{surface, timers};
        const SplitterLineSpec lines[] = {{2.0F, 0}, {0.0F, 30}, {1.0F, 0}};
        ASSERT_EQ(s.setSplitterGrid(3, 3, lines, lines), S_OK);
        if (!c.border)
            s.removeOuterBorder();
        s.setClientSize(c.width, c.height);
        s.captureSplitterWeights();
        // Both axes must stay untouched even if only one is empty. Weights of 2 and 1 make a wrong
        // capture show, since fractions of a whole would not exceed 1.
        for (const auto* axis : {&s.columnLines(), &s.rowLines()}) {
            EXPECT_EQ(weights(*axis), (std::vector<float>{2.0F, 0.0F, 1.0F})) << c.width << "x" << c.height;
            EXPECT_EQ((*axis)[1].size, 30);
        }
    }
}

// The new cell gets the focus first, then the old pane hears that it is inactive, and last the new
// one that it is active. With no earlier pane the middle message is missing, and choosing the
// active pane again sends nothing.
TEST_F(SplitterFixture, SendsTheActivationToTheOldPaneThenTheNew)
{
    quadrants();
    splitter.setActivePane(1);
    EXPECT_EQ(log, (std::vector<std::string>{"b focus", "b active 1"}));
    log.clear();
    splitter.setActivePane(1);
    EXPECT_TRUE(log.empty());
    splitter.setActivePane(2);
    EXPECT_EQ(log, (std::vector<std::string>{"c focus", "b inactive 1", "c active 2"}));
    EXPECT_EQ(splitter.activePaneCell(), &cells[2]);

    // A press in a child inside the active cell keeps it; elsewhere the
    // pane under it takes over.
    log.clear();
    splitter.onChildButtonDown(50, 75);
    EXPECT_TRUE(log.empty());
    splitter.onChildButtonDown(150, 25);
    EXPECT_EQ(log, (std::vector<std::string>{"b focus", "c inactive 2", "b active 1"}));
    log.clear();
    // Focus arriving at the splitter is handed on to the active cell without a new activation
    // message.
    splitter.onSplitterFocus();
    EXPECT_EQ(log, (std::vector<std::string>{"b focus"}));
    log.clear();
    // Only reports a state to the active cell. The splitter still regards pane 1 as active
    // afterwards, so the press below sends no message to any other pane.
    splitter.notifyActivePane(false);
    EXPECT_EQ(log, (std::vector<std::string>{"b inactive 1"}));

    // A press on the splitter itself always tells the pane again.
    log.clear();
    splitter.onButtonDown(150, 25);
    EXPECT_EQ(log, (std::vector<std::string>{"b focus", "b active 1"}));

    splitter.resetSplitterPanes();
    EXPECT_EQ(splitter.activePane(), -1);
    log.clear();
    // After a reset there is no active pane, and the notification has to go nowhere.
    splitter.notifyActivePane(true);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(splitter.paneCount(), 0);
    for (const FakeCell& cell : cells)
        EXPECT_FALSE(cell.visible);
}

TEST_F(SplitterFixture, PaintsBarsEmptyPanesHotLinesAndTheActiveFrame)
{
    const SplitterLineSpec row{1.0F, 0};
    const SplitterLineSpec columns[] = {{1.0F, 0}, {1.0F, 0}};
    ASSERT_EQ(splitter.setSplitterGrid(1, 2, {&row, 1}, columns), S_OK);
    splitter.setClientSize(204, 104);
    ASSERT_EQ(splitter.addSplitterPane(&cells[0], 0, 0, 1, 1), S_OK);
    ASSERT_EQ(splitter.addSplitterPane(nullptr, 0, 1, 1, 1), S_OK);
    splitter.onMouseMove(101, 50);
    splitter.setActivePane(0);
    using K = SplitterFillKind;
    // The order is part of the result. Each pane adds its left and top bar, a pane without a cell
    // also its filled area, and then come the closing bars, the hot line and the active frame.
    // Pane 0's frame covers the whole hot bar at x 100, so painting in this order leaves the frame
    // on top.
    const std::vector<SplitterFill> expected = {
        {K::Bar, {0, 0, 4, 100}},         {K::Bar, {0, 0, 100, 4}},           {K::Bar, {100, 0, 4, 100}},
        {K::Bar, {100, 0, 100, 4}},       {K::EmptyPane, {104, 4, 96, 96}},   {K::Bar, {200, 0, 4, 104}},
        {K::Bar, {0, 100, 204, 4}},       {K::HotBar, {100, 0, 4, 104}},      {K::ActiveFrame, {0, 0, 4, 100}},
        {K::ActiveFrame, {0, 0, 100, 4}}, {K::ActiveFrame, {0, 100, 104, 4}}, {K::ActiveFrame, {100, 0, 4, 100}},
    };
    EXPECT_EQ(splitter.splitterFills(), expected);
}

TEST_F(SplitterFixture, StopsTheHoverTimerOnceThePointerHasLeft)
{
    quadrants();
    // Setting up the grid may already have asked for repaints, so the hover is measured against
    // this count.
    const int repaints = surface.repaints;
    splitter.onMouseMove(101, 25);
    EXPECT_TRUE(splitter.hoverTimerRunning());
    EXPECT_EQ(surface.repaints, repaints + 1);
    // The first tick finds the pointer still over the splitter and changes nothing. Only a tick
    // after it has left clears the hot line and ends the timer, so no mouse move is needed to
    // notice the departure.
    timers.advance(kSplitterHoverTimerMs);
    EXPECT_EQ(splitter.hotColumnLine(), 1);
    surface.underPointer = false;
    timers.advance(kSplitterHoverTimerMs);
    EXPECT_EQ(splitter.hotColumnLine(), -1);
    EXPECT_FALSE(splitter.hoverTimerRunning());
    EXPECT_EQ(timers.activeTimers(), 0U);
}

TEST_F(SplitterFixture, AddsTheSizesForTheMinimumSize)
{
    // Starting from -1 shows that both outputs are written even when there is no grid.
    std::int32_t width = -1;
    std::int32_t height = -1;
    splitter.getSplitterMinimumSize(width, height);
    EXPECT_EQ(std::pair(width, height), std::pair(0, 0));
    const SplitterLineSpec rows[] = {{1.0F, 100}, {0.0F, 180}};
    const SplitterLineSpec columns[] = {{0.0F, 350}, {0.5F, 50}, {0.5F, 0}};
    ASSERT_EQ(splitter.setSplitterGrid(2, 3, rows, columns), S_OK);
    splitter.getSplitterMinimumSize(width, height);
    // Sizes count whether or not the line has a weight: 350 + 50 + 0 is 400 and 100 + 180 is 280.
    // The border adds nothing.
    EXPECT_EQ(std::pair(width, height), std::pair(400, 280));
    ASSERT_EQ(splitter.setSplitterGrid(2, 0, rows, {}), S_OK);
    // Without columns both results are 0, although the two rows alone would add up to 280.
    splitter.getSplitterMinimumSize(width, height);
    EXPECT_EQ(std::pair(width, height), std::pair(0, 0));
    // The count must match the number of specs given; here 1 column comes with 3. A refused grid
    // leaves the former one in place, so the row count below is still 2.
    EXPECT_EQ(splitter.setSplitterGrid(2, 1, rows, columns), E_INVALIDARG);
    EXPECT_EQ(splitter.setSplitterGrid(256, 0, {}, {}), E_INVALIDARG);
    EXPECT_EQ(splitter.rowCount(), 2);
}

TEST(SplitterWalk, VisitsTheViewsInPaneOrderThroughNestedSplitters)
{
    FakeSurface surface;
    ManualTimerHost timers;
    // The cells outlive the splitters, which let their panes go on the way.
    FakeCell view0{"v0", nullptr}, view1{"v1", nullptr}, view2{"v2", nullptr}, other{"o", nullptr},
        sideCell{"side", nullptr}, loop{"loop", nullptr};
    MultiSplitter outer{surface, timers};
    MultiSplitter side{surface, timers};
    const SplitterLineSpec one[] = {{1.0F, 0}};
    const SplitterLineSpec four[] = {{1.0F, 0}, {1.0F, 0}, {1.0F, 0}, {1.0F, 0}};
    ASSERT_EQ(S_OK, outer.setSplitterGrid(1, 4, one, four));
    ASSERT_EQ(S_OK, side.setSplitterGrid(1, 4, one, four));
    // outer: view 0, the side splitter, an empty pane, view 2; side: view
    // 1, a pane that is no view, the side splitter itself.
    ASSERT_EQ(S_OK, outer.addSplitterPane(&view0, 0, 0, 1, 1));
    ASSERT_EQ(S_OK, outer.addSplitterPane(&sideCell, 0, 1, 1, 1));
    ASSERT_EQ(S_OK, outer.addSplitterPane(nullptr, 0, 2, 1, 1));
    ASSERT_EQ(S_OK, outer.addSplitterPane(&view2, 0, 3, 1, 1));
    ASSERT_EQ(S_OK, side.addSplitterPane(&view1, 0, 0, 1, 1));
    ASSERT_EQ(S_OK, side.addSplitterPane(&other, 0, 1, 1, 1));
    ASSERT_EQ(S_OK, side.addSplitterPane(&loop, 0, 2, 1, 1));
    // Tells the walk what a cell holds. Two different cells lead to the same nested splitter, one
    // of them from inside it, which creates the endless nesting. `other` comes back with neither a
    // view nor a splitter and is passed over.
    auto content = [&](SplitterCell* cell) {
        SplitterCellContent held;
        if (cell == &view0)
            held.view = 0;
        else if (cell == &view1)
            held.view = 1;
        else if (cell == &view2)
            held.view = 2;
        else if (cell == &sideCell || cell == &loop)
            held.splitter = &side;
        return held;
    };
    // The walk returns the answer of its last visit, so a failure from view 1 is forgotten once
    // view 2 succeeds. E_ABORT is the exception: given inside the nested splitter, it ends the
    // outer walk too, and view 2 is never reached.
    struct Case {
        const char* name;
        std::vector<HRESULT> answers; // by view
        HRESULT result;
        std::vector<std::int32_t> visited;
    } cases[] = {
        // The nested splitter holding itself is walked a bounded number of
        // times, view 1 once per level.
        {"all visited", {S_OK, E_FAIL, S_OK}, S_OK, {0, 1, 1, 1, 1, 1, 1, 1, 1, 2}},
        {"the last visit answers", {S_OK, S_OK, E_FAIL}, E_FAIL, {0, 1, 1, 1, 1, 1, 1, 1, 1, 2}},
        {"abort in a nested splitter", {S_OK, E_ABORT, S_OK}, E_ABORT, {0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> visited;
        const HRESULT hr = visitContextViews(outer, content, [&](std::int32_t view) {
            visited.push_back(view);
            return c.answers[static_cast<std::size_t>(view)];
        });
        EXPECT_EQ(c.result, hr) << c.name;
        EXPECT_EQ(c.visited, visited) << c.name;
    }
    MultiSplitter empty{surface, timers};
    // A walk that meets no view returns S_FALSE, which tells it apart from one whose last visit
    // returned S_OK. An empty visitor is refused with E_POINTER.
    EXPECT_EQ(S_FALSE, visitContextViews(empty, content, [](std::int32_t) { return S_OK; }));
    EXPECT_EQ(E_POINTER, visitContextViews(outer, content, nullptr));
}

} // namespace
} // namespace vm
