// The tree control's mouse: hover, drags, the divider, expand boxes, cells,
// drops, marks and bands, the bar, a failing refresh and visits.
#include "applications/ui/tree/tests/tree_control_test_support.h"

namespace vm {
namespace {

// The fixture under a suite name of this file's own: each file has its
// own copy of the fixtures.
using TreeMouseTest = TreeControlTest;

// Follows one hover from Bravo to Alpha to nowhere. Each item logs on and off calls in hot, so the
// sizes show that a call is made only when the hovered part changes. Row 5 is Bravo because rows
// are 15 high from y 30: 30 + 5 * 15 = 105, and y 107 falls inside.
TEST_F(TreeMouseTest, HoverTellsItemsAndEndsWhenThePointerHasLeft)
{
    buildTree();
    control.mouseMove(30, 107, 0);
    ASSERT_EQ(bravo->hot.size(), 1u);
    EXPECT_TRUE(bravo->hot[0].on);
    // The item receives the client point (30, 107) shifted by 20 and 40, not the client point
    // itself.
    EXPECT_EQ(bravo->hot[0].point, (PaintPoint{50, 147}));
    EXPECT_EQ(control.row(), 5);
    EXPECT_EQ(control.hotPart(), kPartItemText);
    EXPECT_TRUE(control.treeHoverTimerRunning());

    // The hot row's text is drawn bright.
    paint();
    for (const auto& call : lastPaint) {
        if (call.kind == PaintLog::Kind::Text && call.column == PaintColumn::Name) {
            EXPECT_EQ(call.rgb, deviceColourToRgb(call.text == u"Bravo" ? kTreeHotTextColour : kTreeTextColour))
                << std::string(call.text.begin(), call.text.end());
        }
    }

    // Moving within the part changes nothing; to another row moves the hover.
    control.mouseMove(31, 108, 0);
    EXPECT_EQ(bravo->hot.size(), 1u);
    control.mouseMove(30, 32, 0);
    ASSERT_EQ(bravo->hot.size(), 2u);
    EXPECT_FALSE(bravo->hot[1].on);
    ASSERT_EQ(alpha->hot.size(), 1u);

    // The timer keeps the hover while the pointer is over the tree.
    timers.advance(450);
    // Timer ticks do not repeat the on call while the hover stands.
    EXPECT_EQ(alpha->hot.size(), 1u);
    EXPECT_EQ(control.row(), 0);
    // No mouseMove follows: the timer has to read the cursor position itself to find that the
    // pointer has gone. Without it the hover would stay lit, since a pointer outside the window
    // sends no moves.
    input.cursor = {1000 - 5, 550};
    timers.advance(200);
    ASSERT_EQ(alpha->hot.size(), 2u);
    EXPECT_FALSE(alpha->hot[1].on);
    EXPECT_EQ(control.row(), -1);
    EXPECT_EQ(control.hotPart(), kPartNone);
    EXPECT_FALSE(control.treeHoverTimerRunning());
}

TEST_F(TreeMouseTest, HoverSurvivesAPressAndTheTimerWaitsForTheCapture)
{
    buildTree();
    // With neither selecting nor dragging possible, a press on Bravo's text has nothing to start
    // and falls through to scrolling the content.
    bravo->selectable = false;
    bravo->dragDrop = false;
    control.mouseMove(30, 107, 0);
    // A press that scrolls, released: the hover is still Bravo's to end.
    control.leftButtonDown(30, 107, kTreeKeyLeftButton);
    EXPECT_EQ(control.interaction(), TreeInteraction::ScrollDrag);
    input.cursor = {900, 500};
    timers.advance(400);
    EXPECT_EQ(bravo->hot.size(), 1u); // captured: ignored
    control.leftButtonUp(30, 107, 0);
    // The timer must still be running after the release. It skipped its ticks during the capture,
    // so the first one after it finds the cursor away and ends the hover.
    timers.advance(200);
    ASSERT_EQ(bravo->hot.size(), 2u);
    EXPECT_FALSE(bravo->hot[1].on);
}

TEST_F(TreeMouseTest, ADragStartsOnlyPastTenPixels)
{
    buildTree();
    struct Case {
        std::int32_t dx, dy;
        bool drags;
    };
    // The limit is on the straight distance, not on each axis: 6, 8 gives 36 + 64 = 100, exactly
    // ten pixels and no drag, while 8, 7 gives 64 + 49 = 113 and drags.
    for (const Case c :
         {Case{10, 0, false}, Case{6, 8, false}, Case{0, -10, false}, Case{11, 0, true}, Case{8, 7, true}}) {
        SCOPED_TRACE(::testing::Message() << c.dx << ", " << c.dy);
        drags.clear();
        // Nothing selected: the row's own set is dragged.
        ASSERT_EQ(selection->Set(nullptr), S_OK);
        control.leftButtonDown(30, 107, kTreeKeyLeftButton);
        EXPECT_EQ(control.interaction(), TreeInteraction::DragPending);
        control.mouseMove(30 + c.dx, 107 + c.dy, kTreeKeyLeftButton);
        EXPECT_EQ(drags.count(), c.drags ? 1u : 0u);
        // Once the drag has been handed over, the control is already Idle, so the release that
        // follows has no press left to finish.
        EXPECT_EQ(control.interaction(), c.drags ? TreeInteraction::Idle : TreeInteraction::DragPending);
        control.leftButtonUp(30 + c.dx, 107 + c.dy, 0);
        // Runs whatever the case queued, so that nothing is left to change the selection during
        // the next case.
        ASSERT_EQ(executor->RunPending(), S_OK);
        if (c.drags) {
            ICameraSet* set = borrowInterface<ICameraSet>(drags.at(0));
            ASSERT_NE(set, nullptr);
            EXPECT_TRUE(set->containsId(2));
            // Line -1 stands for an item's header row; its further lines count from 0.
            EXPECT_EQ(bravo->ownDrags.back(), -1);
        }
    }
}

// Three drags of Bravo with different outcomes: its own set while another row is selected, the
// selection once Bravo is part of it, and nothing from the control when the item handles the drag.
TEST_F(TreeMouseTest, ADragOfASelectedRowTakesTheWholeSelectionAndAnItemMayDragItself)
{
    buildTree();
    // Bravo is not selected: its own set goes.
    click(44, 167);
    control.leftButtonDown(26, 107, kTreeKeyLeftButton);
    control.mouseMove(26, 130, kTreeKeyLeftButton);
    ASSERT_EQ(drags.count(), 1u);
    // A plain pointer to the recorded object, so it is used before drags.clear() below.
    ICameraSet* own = borrowInterface<ICameraSet>(drags.at(0));
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->containsId(2));
    EXPECT_EQ(own->count(), 1u);
    control.leftButtonUp(26, 130, 0);
    drags.clear();

    // Ctrl adds Bravo to the Delta line selected earlier, so the pressed row now belongs to a
    // larger selection.
    click(26, 107, kTreeKeyControl);
    control.leftButtonDown(26, 107, kTreeKeyLeftButton);
    control.mouseMove(26, 130, kTreeKeyLeftButton);
    ASSERT_EQ(drags.count(), 1u);
    Holder<IUnknown> current;
    ASSERT_EQ(selection->Get(current.put()), S_OK);
    // Compares pointers: the object dragged is the very one the selection holds, not a copy with
    // equal ids.
    EXPECT_EQ(drags.at(0), current.get());
    control.leftButtonUp(26, 130, 0);

    bravo->dragsItself = true;
    control.leftButtonDown(26, 107, kTreeKeyLeftButton);
    control.mouseMove(26, 130, kTreeKeyLeftButton);
    EXPECT_EQ(drags.count(), 1u);
    // Three drags, three questions: the item is asked first even when the whole selection ends up
    // being dragged. The drag count stays at 1 because this time the item took it.
    EXPECT_EQ(bravo->ownDrags.size(), 3u);
    control.leftButtonUp(26, 130, 0);
}

TEST_F(TreeMouseTest, TheDraggedDividerStaysInsideTheWindow)
{
    buildTree();
    // The divider stands at 160, and 165 is the last pixel that still grabs it.
    control.leftButtonDown(165, 50, kTreeKeyLeftButton);
    EXPECT_EQ(control.interaction(), TreeInteraction::DividerDrag);
    EXPECT_TRUE(host.captured);
    ASSERT_FALSE(host.cursors.empty());
    EXPECT_TRUE(host.cursors.back());
    struct Step {
        std::int32_t x, divider;
    };
    // The press was 5 right of the divider.
    for (const Step step : {Step{105, 100}, Step{-50, 25}, Step{29, 25}, Step{31, 26}, Step{1000, 400 - 4 - 25}}) {
        // The grab offset is taken off before the limits apply: 29 - 5 = 24 is raised to 25, 31 -
        // 5 = 26 stands, and 1000 - 5 is cut to 400 - 4 - 25 = 371.
        control.mouseMove(step.x, 50, kTreeKeyLeftButton);
        EXPECT_EQ(control.divider(), step.divider) << step.x;
    }
    control.leftButtonUp(1000, 50, 0);
    // The capture and the divider cursor both have to end with the release, or the window would
    // keep the mouse and the wrong pointer.
    EXPECT_FALSE(host.captured);
    EXPECT_FALSE(host.cursors.back());

    // With a bar the right column keeps 25 pixels left of the bar too.
    host.client = {0, 0, 400, 100};
    control.layout();
    // The position is read back from the control because the earlier drag and the new layout
    // decide where the divider is now.
    control.leftButtonDown(control.divider(), 50, kTreeKeyLeftButton);
    control.mouseMove(2000, 50, kTreeKeyLeftButton);
    EXPECT_EQ(control.divider(), 400 - 12 - 4 - 25);
    control.leftButtonUp(2000, 50, 0);

    // The zone ends before divider + 6.
    control.setDivider(160);
    control.leftButtonDown(166, 50, kTreeKeyLeftButton);
    EXPECT_NE(control.interaction(), TreeInteraction::DividerDrag);
    control.leftButtonUp(166, 50, 0);
}

TEST_F(TreeMouseTest, ExpandBoxesAndDoubleClicksFoldRows)
{
    buildTree();
    click(14, 37);
    EXPECT_FALSE(alpha->getFlags() & kTreeItemExpanded);
    // A click on the box folds the row without selecting it.
    EXPECT_EQ(selectedIds(), Ids{});
    Rows rows = paint();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].info.expander, kShut);
    EXPECT_EQ(rows[1].name, u"Bravo");
    // Folding Alpha hides two lines and two children, so Bravo moves up by 4 * 15, from 105 to 45,
    // and Charlie to 60, where the double click below finds it.
    EXPECT_EQ(rows[1].info.y, 45);

    EXPECT_FALSE(control.leftButtonDoubleClick(30, 62, kTreeKeyLeftButton)); // Charlie's text
    EXPECT_TRUE(charlie->getFlags() & kTreeItemExpanded);
    rows = paint();
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[3].name, u"Charlie one");
    // Elsewhere the owner hears of it.
    EXPECT_TRUE(control.leftButtonDoubleClick(300, 250, kTreeKeyLeftButton));
}

// The item is offered the double click on its text first, and folding is only the fallback. The
// result is false both ways, so the owner does not act on it as well.
TEST_F(TreeMouseTest, AnItemThatOpensItsRowOnADoubleClickKeepsItsFold)
{
    buildTree();
    charlie->activates = true;
    EXPECT_FALSE(control.leftButtonDoubleClick(30, 122, kTreeKeyLeftButton)); // Charlie's text
    EXPECT_EQ(charlie->activated, std::vector<std::int32_t>{-1});
    EXPECT_FALSE(charlie->getFlags() & kTreeItemExpanded);
    // Declined, the double click folds as before.
    charlie->activates = false;
    EXPECT_FALSE(control.leftButtonDoubleClick(30, 122, kTreeKeyLeftButton));
    EXPECT_TRUE(charlie->getFlags() & kTreeItemExpanded);
    // The expand box is not the row's text: no activation.
    charlie->activates = true;
    // Emptied because the first double click left its entry here, which would hide whether the box
    // adds one.
    charlie->activated.clear();
    (void)control.leftButtonDoubleClick(14, 125, kTreeKeyLeftButton);
    EXPECT_TRUE(charlie->activated.empty());
}

// A press on a value cell is offered to the item first. Taken, it holds the capture until the
// release; declined, it goes on to dragging, and to scrolling if the item can neither be selected
// nor dragged.
TEST_F(TreeMouseTest, ACellThatTakesThePressGetsTheClickAndOneThatDeclinesLeavesItToDragging)
{
    buildTree();
    control.mouseMove(170, 110, 0);
    EXPECT_EQ(control.hotPart(), valueCellPart(0));
    EXPECT_FALSE(control.leftButtonDown(170, 110, kTreeKeyLeftButton));
    EXPECT_EQ(control.interaction(), TreeInteraction::ItemPress);
    EXPECT_TRUE(host.captured);
    control.mouseMove(300, 110, kTreeKeyLeftButton); // off the cell: hover with no part
    EXPECT_EQ(control.hotPart(), kPartNone);
    // Coming back restores the part, so a release here still counts as a click on the cell that
    // was pressed.
    control.mouseMove(170, 110, kTreeKeyLeftButton);
    EXPECT_EQ(control.hotPart(), valueCellPart(0));
    control.leftButtonUp(170, 110, 0);
    // The press, two moves with the button held and the click. The move before the press is not
    // among them: it changes the hot part but sends the item no mouse action.
    ASSERT_EQ(bravo->mouse.size(), 4u);
    EXPECT_EQ(bravo->mouse[0].action, kTreeMouseLeftDown);
    EXPECT_EQ(bravo->mouse[1].action, kTreeMouseHover);
    EXPECT_EQ(bravo->mouse[3].action, kTreeMouseLeftClick);
    EXPECT_EQ(control.row(), 5);
    EXPECT_EQ(control.interaction(), TreeInteraction::Idle);
    EXPECT_FALSE(host.captured);

    // Released elsewhere: no click.
    control.leftButtonDown(170, 110, kTreeKeyLeftButton);
    control.leftButtonUp(300, 110, 0);
    // The last entry is still the press: the release over another spot adds nothing.
    EXPECT_EQ(bravo->mouse.back().action, kTreeMouseLeftDown);

    bravo->acceptsPress = false;
    control.leftButtonDown(170, 110, kTreeKeyLeftButton);
    EXPECT_EQ(control.interaction(), TreeInteraction::DragPending);
    control.leftButtonUp(170, 110, 0);
    bravo->selectable = false;
    bravo->dragDrop = false;
    control.leftButtonDown(170, 110, kTreeKeyLeftButton);
    EXPECT_EQ(control.interaction(), TreeInteraction::ScrollDrag);
    control.leftButtonUp(170, 110, 0);

    // The right button: a cell that takes it gets 4 and 5; else the owner.
    bravo->acceptsPress = true;
    EXPECT_FALSE(control.rightButtonDown(170, 110, kTreeKeyRightButton));
    EXPECT_FALSE(control.rightButtonUp(170, 110, 0));
    EXPECT_EQ(bravo->mouse.back().action, kTreeMouseRightClick);
    // True passes the button on to the owner: Bravo's text is not a cell, even though the item
    // accepts presses.
    EXPECT_TRUE(control.rightButtonDown(30, 107, kTreeKeyRightButton));
}

TEST_F(TreeMouseTest, DropQueriesAskTheHitItem)
{
    buildTree();
    EXPECT_FALSE(control.dragDropQuery(0, 30, 107, nullptr));
    EXPECT_EQ(bravo->drops, (std::vector<std::int32_t>{-1}));
    // Kind 0 only asks whether a drop would be taken, so it is not counted.
    EXPECT_EQ(control.dropCount(), 0u);
    EXPECT_FALSE(control.dragDropQuery(1, 30, 107, nullptr));
    bravo->acceptsDrop = true;
    EXPECT_TRUE(control.dragDropQuery(1, 30, 107, nullptr));
    EXPECT_EQ(bravo->drops.back(), 99);
    // Only drops that reach an item count; the last one's answer is kept.
    EXPECT_EQ(control.dropCount(), 2u);
    EXPECT_TRUE(control.lastDropAccepted());
    // With dragDrop off the item refuses, although acceptsDrop is still set.
    bravo->dragDrop = false;
    EXPECT_FALSE(control.dragDropQuery(0, 30, 107, nullptr));
    EXPECT_FALSE(control.dragDropQuery(0, 300, 250, nullptr));
    // Kinds 2 and 3 are answered true even over an empty spot, while kind 4 is refused even over
    // an item.
    EXPECT_TRUE(control.dragDropQuery(2, 300, 250, nullptr));
    EXPECT_TRUE(control.dragDropQuery(3, 300, 250, nullptr));
    EXPECT_FALSE(control.dragDropQuery(4, 30, 107, nullptr));
}

// Counts the calls and ignores which item they name, so it proves totals and balance, not order.
class CountingMarker final : public ComObject<CountingMarker, ITreeLineMarker> {
public:
    void beginItem(ITreeItem*) override { ++begun; }
    void endItem(ITreeItem*) override { ++ended; }
    int begun = 0;
    int ended = 0;
};

TEST_F(TreeMouseTest, MarkedRowsGetTheirBandAndTheMarkerHearsOfEveryPaintedItem)
{
    buildTree();
    // The item reports its header as marked, but without a marker set on the control no band is
    // painted.
    bravo->markedLine = -1;
    paint();
    EXPECT_EQ(std::count_if(lastPaint.begin(), lastPaint.end(),
                            [](const PaintLog::Call& call) { return call.rgb == deviceColourToRgb(kTreeMarkedBand); }),
              0);
    Holder<ITreeLineMarker> marker;
    ASSERT_EQ((createObject<ITreeLineMarker, CountingMarker>(marker.put())), S_OK);
    control.setMarker(marker.get());
    const Rows rows = paint();
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_TRUE(rows[5].info.marked);
    EXPECT_FALSE(rows[4].info.marked);
    const auto* counting = static_cast<CountingMarker*>(marker.get());
    // Root, Alpha and its two children, Bravo, Charlie, Delta and its child make 8. The hidden
    // root counts though it has no row, Charlie's folded child does not, and an item's extra lines
    // add no calls, which is why there are 10 rows.
    EXPECT_EQ(counting->begun, 8); // the root and every item shown
    EXPECT_EQ(counting->ended, 8);
    bool band = false;
    for (const auto& call : lastPaint)
        if (call.kind == PaintLog::Kind::Fill && call.rgb == deviceColourToRgb(kTreeMarkedBand))
            band = call.rect == PaintRect{25, 105, 25 + 159, 119};
    // The band starts at Bravo's text, 10 + 15 = 25, and is 14 high, one less than the row. Each
    // fill in this colour overwrites the flag, so a later band elsewhere would fail the test.
    EXPECT_TRUE(band);
}

TEST_F(TreeMouseTest, ThePressOnTheBarIsTheBasesAndNeverReachesTheOwner)
{
    buildTree();
    // 100 pixels for 180 of content forces a bar and lets y run from 0 to 80.
    host.client = {0, 0, 400, 100};
    control.layout();
    ScrollRect thumb;
    ASSERT_TRUE(control.verticalThumb(&thumb));
    EXPECT_FALSE(control.leftButtonDown(thumb.left + 1, thumb.top + 1, kTreeKeyLeftButton));
    EXPECT_EQ(control.interaction(), TreeInteraction::VerticalThumb);
    control.mouseMove(thumb.left + 1, 5000, kTreeKeyLeftButton);
    // The pointer is far below the window, and the position is held at the maximum.
    EXPECT_EQ(control.y(), control.maximumY());
    control.leftButtonUp(thumb.left + 1, 5000, 0);
    EXPECT_EQ(control.interaction(), TreeInteraction::Idle);
    // Off the thumb, the strip drags the content like an empty spot.
    EXPECT_TRUE(control.leftButtonDown(thumb.left + 1, 2, kTreeKeyLeftButton));
    control.mouseMove(thumb.left + 1, 40, kTreeKeyLeftButton);
    // The content follows the pointer: 40 - 2 = 38 pixels down takes y from 80 to 42. The thumb
    // now sits at the bottom, so y 2 was on the bare strip.
    EXPECT_EQ(control.y(), control.maximumY() - 38);
    control.leftButtonUp(thumb.left + 1, 40, 0);
}

TEST_F(TreeMouseTest, SelectedRowsGetTheBandAndTheBar)
{
    buildTree();
    control.setSelectedLines({{Holder<ITreeItem>(alpha->self()), {-1, 1}}});
    bravo->selectedLine = -1;
    const Rows rows = paint();
    std::vector<std::int32_t> selectedTops;
    for (const auto& row : rows)
        if (row.info.selected)
            selectedTops.push_back(row.info.y);
    EXPECT_EQ(selectedTops, (std::vector<std::int32_t>{30, 60, 105}));
    int bars = 0;
    for (const auto& call : lastPaint)
        if (call.kind == PaintLog::Kind::Fill && call.rgb == deviceColourToRgb(kTreeSelectedBar)) {
            // The bar keeps to the window's left edge whatever the indentation, so Alpha's
            // indented line has it at 1 too.
            EXPECT_EQ(call.rect.left, 1);
            EXPECT_EQ(call.rect.width(), 4);
            EXPECT_EQ(call.rect.height(), 12);
            ++bars;
        }
    EXPECT_EQ(bars, 3);
}

} // namespace
} // namespace vm

namespace vm {
namespace {

// An item on the shared base whose header row stands for {id}: its whole
// row is its text.
class BaseSelectableItem final : public TreeItemObject<BaseSelectableItem, TreeItemBase, ITreeItemLineSelection> {
public:
    // Receives the extra argument given to createObject, here the id 7.
    HRESULT init(std::uint32_t id)
    {
        id_ = id;
        return S_OK;
    }
    void drawName(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}
    void drawValue(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}
    // Part and rectangle are filled in on a miss too; only the result tells whether x lies in 0 up
    // to, but not including, width.
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t, IPaintContext*, std::int32_t* part,
                     PaintRect* rect) override
    {
        *part = kPartItemText;
        *rect = {};
        return local.x >= 0 && local.x < width;
    }
    // Makes a new set for each call, whatever the line, and hands its reference to the caller. If
    // making it fails, out is left untouched.
    HRESULT getLineSelection(std::int32_t, std::int32_t, IUnknown** out) override
    {
        Holder<ICameraSet> set;
        VM_RETURN_IF_FAILED(createSingleIdSet(set.put(), id_));
        *out = set.detach();
        return S_OK;
    }

private:
    std::uint32_t id_ = 0;
};

TEST_F(TreeMouseTest, OverTheSharedItemsRowsAreRecordedAndTheHoverIsTheHighlight)
{
    Holder<ITreeItem> top, named, selectable;
    ASSERT_EQ(createNamedTreeItem(top.put(), u"Root"), S_OK);
    ASSERT_EQ(createNamedTreeItem(named.put(), u"Alpha"), S_OK);
    ASSERT_EQ((createObject<ITreeItem, BaseSelectableItem>(selectable.put(), 7u)), S_OK);
    ASSERT_EQ(top->addChild(named.get()), S_OK);
    ASSERT_EQ(top->addChild(selectable.get()), S_OK);
    top->setExpanded(true);
    control.setRoot(top.get());
    // 30 above the rows and two rows of 15; the root's own header is hidden.
    EXPECT_EQ(control.contentHeight(), 60);

    RecordingPaintContext recording;
    control.paint(recording);
    ASSERT_EQ(recording.rows().size(), 2u);
    EXPECT_EQ(recording.rows()[0].name, u"Alpha");
    EXPECT_EQ(recording.rows()[0].info, (PaintRowInfo{30, 10, -1, false, false, RowExpander::None}));
    EXPECT_EQ(recording.rows()[1].info.y, 45);

    TreeHitInfo hit;
    ASSERT_TRUE(control.hitTest(30, 33, &hit));
    EXPECT_EQ(hit.item.get(), named.get());
    EXPECT_FALSE(control.hitTest(100, 33, &hit)); // past the measured name

    // Hovering the selectable row highlights its set; leaving clears it.
    control.mouseMove(30, 48, 0);
    Holder<IUnknown> lit;
    ASSERT_EQ(highlight->Get(lit.put()), S_OK);
    // Points into lit, so it is read before lit is filled again below.
    ICameraSet* set = borrowInterface<ICameraSet>(lit.get());
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->containsId(7));
    input.cursor = {1000 + 500, 500};
    timers.advance(250);
    // A cleared highlight still answers S_OK; the empty holder is what shows that it is gone.
    EXPECT_EQ(highlight->Get(lit.put()), S_OK);
    EXPECT_FALSE(lit);
    EXPECT_EQ(control.row(), -1);

    click(30, 48);
    // The click selects the same id that the hover lit, since both come from the item's
    // getLineSelection.
    EXPECT_EQ(selectedIds(), (std::vector<std::uint32_t>{7}));
}

TEST_F(TreeMouseTest, AFailingRefreshEndsThePaintAndTheHitTest)
{
    buildTree();
    // Rows are walked from the top, refreshing items on the way, so the failure cuts off Charlie
    // and Delta as well: only Alpha, its two lines and its two children remain, 5 rows.
    bravo->refreshResult = E_FAIL;
    const Rows rows = paint();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.back().name, u"Alpha two");
    TreeHitInfo hit;
    EXPECT_FALSE(control.hitTest(26, 107, &hit));
    // Rows above the failing item still answer.
    EXPECT_TRUE(control.hitTest(26, 32, &hit));
}

TEST_F(TreeMouseTest, VisitingRevealsAnItemAndLaysOutAgain)
{
    Holder<ITreeItem> top = testing::makeTestItem(0);
    Holder<ITreeItem> group = testing::makeTestItem(1);
    Holder<ITreeItem> leaf = testing::makeTestItem(2);
    ASSERT_EQ(group->addChild(leaf.get()), S_OK);
    ASSERT_EQ(top->addChild(group.get()), S_OK);
    // No root has been set yet, so there is nothing to visit.
    EXPECT_EQ(control.visit(nullptr, nullptr), E_UNEXPECTED);
    control.setRoot(top.get());
    host.client = {0, 0, 400, 40};
    control.layout();
    // Nothing is expanded yet, so the content fits even in 40 pixels.
    EXPECT_EQ(control.maximumY(), 0);
    Holder<ITreeItemFilter> filter;
    Holder<ITreeItemAction> reveal;
    ASSERT_EQ(createItemIdFilter(filter.put(), 2), S_OK);
    ASSERT_EQ(createRevealItemAction(reveal.put()), S_OK);
    const int before = host.invalidations;
    // The filter picks the leaf, and revealing it opens the items above it. The visit has to lay
    // out by itself: no layout() follows, yet the height is 30 + 2 * 15 = 60 and the maximum 60 -
    // 40 = 20.
    ASSERT_EQ(control.visit(filter.get(), reveal.get()), S_OK);
    EXPECT_TRUE(group->getFlags() & kTreeItemExpanded);
    EXPECT_GT(host.invalidations, before);
    // The root's header hidden: the group and the leaf, 30 above them.
    EXPECT_EQ(control.contentHeight(), 60);
    EXPECT_EQ(control.maximumY(), 20);
}

} // namespace
} // namespace vm
