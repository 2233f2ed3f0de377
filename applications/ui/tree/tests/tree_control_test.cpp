// The tree control's layout, hit tests, scrolling and click selections.
#include "applications/ui/tree/tests/tree_control_test_support.h"

namespace vm {
namespace {

TEST_F(TreeControlTest, RowsStackFifteenHighAndIndentOnlyBelowAShownHeader)
{
    buildTree();
    expectRows(paint(), {{30, 10, -1, u"Alpha", kOpen},
                         {45, 28, 0, u"Alpha.0", kNone},
                         {60, 28, 1, u"Alpha.1", kNone},
                         {75, 28, -1, u"Alpha one", kNone},
                         {90, 28, -1, u"Alpha two", kNone},
                         {105, 10, -1, u"Bravo", kNone},
                         {120, 10, -1, u"Charlie", kShut},
                         {135, 10, -1, u"Delta", kOpen},
                         {150, 28, -1, u"Delta one", kNone},
                         {165, 28, 0, u"Delta.0", kNone}});
    EXPECT_EQ(control.contentHeight(), 180);
    EXPECT_EQ(control.maximumY(), 0);

    // The expand boxes: outline, minus, and the plus bar only when shut.
    auto drawn = [this](PaintLog::Kind kind, PaintRect rect, PaintPoint from, PaintPoint to) {
        return std::any_of(lastPaint.begin(), lastPaint.end(), [&](const PaintLog::Call& call) {
            return call.kind == kind &&
                   (kind == PaintLog::Kind::Frame ? call.rect == rect : call.from == from && call.to == to);
        });
    };
    using Kind = PaintLog::Kind;
    EXPECT_TRUE(drawn(Kind::Frame, {10, 33, 19, 42}, {}, {}));
    EXPECT_TRUE(drawn(Kind::Line, {}, {12, 37}, {17, 37}));
    EXPECT_FALSE(drawn(Kind::Line, {}, {14, 35}, {14, 40}));
    EXPECT_TRUE(drawn(Kind::Frame, {10, 123, 19, 132}, {}, {}));
    EXPECT_TRUE(drawn(Kind::Line, {}, {14, 125}, {14, 130}));
    // Connectors run down each level from the box or stub above: Bravo's
    // from below Alpha's box, Alpha's first line's from Alpha's row.
    EXPECT_TRUE(drawn(Kind::DottedLine, {}, {14, 43}, {14, 112}));
    EXPECT_TRUE(drawn(Kind::DottedLine, {}, {14, 112}, {23, 112}));
    EXPECT_TRUE(drawn(Kind::DottedLine, {}, {32, 45}, {32, 52}));
    EXPECT_TRUE(drawn(Kind::DottedLine, {}, {32, 53}, {32, 67}));

    // With the root's header shown every level moves one step right.
    control.setShowRoot(true);
    const Rows rows = paint();
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0].info.x, 10);
    EXPECT_EQ(rows[0].name, u"Root");
    EXPECT_EQ(rows[1].info.x, 28);
    EXPECT_EQ(rows[1].info.y, 45);
    EXPECT_EQ(rows[2].info.x, 46);
    EXPECT_EQ(control.contentHeight(), 195);
    // The root's row itself is never hit; the rows below it are hit where
    // they are painted.
    TreeHitInfo hit;
    EXPECT_FALSE(control.hitTest(26, 32, &hit));
    ASSERT_TRUE(control.hitTest(44, 47, &hit));
    EXPECT_EQ(hit.item.get(), alpha->self());
    EXPECT_EQ(hit.row, 1);
    ASSERT_TRUE(control.hitTest(32, 51, &hit));
    EXPECT_EQ(hit.part, kPartExpander);
}

TEST_F(TreeControlTest, HitTestsFindParts)
{
    buildTree();
    struct Case {
        std::int32_t x, y;
        bool hit;
        std::int32_t row, part, line;
        TestItem* item;
    };
    const Case cases[] = {
        {14, 37, true, 0, kPartExpander, -1, alpha.get()},
        {10, 33, false, -1, kPartNone, -1, nullptr}, // the box starts right of the indentation
        {18, 41, true, 0, kPartExpander, -1, alpha.get()},
        {19, 37, false, -1, kPartNone, -1, nullptr}, // between box and text
        {25, 30, true, 0, kPartItemText, -1, alpha.get()},
        {59, 44, true, 0, kPartItemText, -1, alpha.get()},
        {60, 37, false, -1, kPartNone, -1, nullptr}, // past "Alpha"
        {44, 47, true, 1, kPartItemText, 0, alpha.get()},
        {44, 62, true, 2, kPartItemText, 1, alpha.get()},
        {44, 77, false, -1, kPartNone, -1, nullptr}, // lines first: its children are not hit
        {26, 107, true, 5, kPartItemText, -1, bravo.get()},
        {11, 124, true, 6, kPartExpander, -1, charlie.get()},
        {44, 152, true, 8, kPartItemText, -1, deltaOne.get()},
        {44, 167, true, 9, kPartItemText, 0, delta.get()},
        {26, 29, false, -1, kPartNone, -1, nullptr}, // above the first row
        {26, 200, false, -1, kPartNone, -1, nullptr}, // below the last
        {156, 37, true, -1, kPartDivider, -1, nullptr},
        {165, 107, true, -1, kPartDivider, -1, nullptr},
        {155, 107, false, -1, kPartNone, -1, nullptr},
        {166, 107, true, 5, valueCellPart(0), -1, bravo.get()},
        {166, 37, false, -1, kPartNone, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        TreeHitInfo hit;
        EXPECT_EQ(control.hitTest(c.x, c.y, &hit), c.hit);
        EXPECT_EQ(hit.window, &control);
        if (!c.hit)
            continue;
        EXPECT_EQ(hit.row, c.row);
        EXPECT_EQ(hit.part, c.part);
        EXPECT_EQ(hit.line, c.line);
        EXPECT_EQ(hit.item.get(), c.item ? c.item->self() : nullptr);
    }

    // The name column's test gets the point from the text start and the
    // column's width there; rectangles come back in client coordinates.
    TreeHitInfo hit;
    ASSERT_TRUE(control.hitTest(47, 63, &hit));
    EXPECT_EQ(alpha->nameLocal, (PaintPoint{47 - 43, 63 - 60}));
    EXPECT_EQ(alpha->nameWidth, 160 - 28 - 15);
    EXPECT_EQ(hit.itemX, 28);
    EXPECT_EQ(hit.rowY, 60);
    ASSERT_TRUE(control.hitTest(170, 110, &hit));
    EXPECT_EQ(hit.partRect, (PaintRect{166, 107, 186, 118}));
    ASSERT_TRUE(control.hitTest(14, 37, &hit));
    EXPECT_EQ(hit.partRect, (PaintRect{10, 33, 19, 42}));
}

TEST_F(TreeControlTest, ScrollingIsHeldToTheContentAndSkipsRowsAbove)
{
    buildTree();
    host.client = {0, 0, 400, 100};
    control.setY(1000);
    const Rows rows = paint();
    EXPECT_EQ(control.maximumY(), 80);
    EXPECT_EQ(control.y(), 80);
    expectRows(rows, {{-5, 28, -1, u"Alpha one", kNone},
                      {10, 28, -1, u"Alpha two", kNone},
                      {25, 10, -1, u"Bravo", kNone},
                      {40, 10, -1, u"Charlie", kShut},
                      {55, 10, -1, u"Delta", kOpen},
                      {70, 28, -1, u"Delta one", kNone},
                      {85, 28, 0, u"Delta.0", kNone}});
    // A bar takes 12 pixels off the columns.
    EXPECT_EQ(control.drawableRight(), 400 - 12 - 4);
    TreeHitInfo hit;
    ASSERT_TRUE(control.hitTest(30, 27, &hit));
    EXPECT_EQ(hit.item.get(), bravo->self());
    EXPECT_EQ(hit.row, 5);
    EXPECT_EQ(control.rowTop(5), 25);

    // The wheel moves one pixel per unit, held to 0 .. maximum.
    struct Step {
        std::int32_t delta, y;
    };
    for (const Step step : {Step{50, 30}, Step{120, 0}, Step{-45, 45}, Step{-1200, 80}}) {
        control.wheel(step.delta);
        EXPECT_EQ(control.y(), step.y) << step.delta;
    }
}

TEST_F(TreeControlTest, AHundredThousandRowsPaintOnlyWhatIsVisible)
{
    root = makeItem(u"Root");
    Holder<TestItem> big = makeItem(u"Big list", 5);
    std::vector<Holder<TestItem>> kids;
    kids.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        kids.push_back(makeItem(u"row " + std::u16string(1, u'a' + static_cast<char16_t>(i % 26)), 0));
        big->children.emplace_back(kids.back()->self());
        kids.back()->setParent(big->self());
    }
    big->expand();
    root->add(big.get());
    root->expand();
    control.setRoot(root->self());
    EXPECT_EQ(control.contentHeight(), 15 + 1'500'000 + 30);
    const std::int32_t maximum = control.maximumY();
    EXPECT_EQ(maximum, 1'500'045 - 300);

    struct Case {
        std::int32_t position;
        std::int32_t firstRow; // the row index of the first row painted
    };
    for (const Case c : {Case{maximum, 100000 - 19}, Case{750'000, 49998}}) {
        SCOPED_TRACE(c.position);
        control.setY(c.position);
        int before = root->refreshes + big->refreshes;
        for (const Holder<TestItem>& kid : kids)
            before += kid->refreshes;
        const Rows rows = paint();
        int after = root->refreshes + big->refreshes;
        for (const Holder<TestItem>& kid : kids)
            after += kid->refreshes;
        EXPECT_LE(rows.size(), 21u);
        EXPECT_LE(after - before, 23);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front().info.y, control.rowTop(c.firstRow));
        for (const auto& row : rows) {
            EXPECT_GT(row.info.y + 15, 0);
            EXPECT_LT(row.info.y, 300);
        }
    }
    // The last row sits at the window's bottom, and is hit there.
    control.setY(maximum);
    EXPECT_EQ(control.rowTop(100000), 285);
    TreeHitInfo hit;
    ASSERT_TRUE(control.hitTest(44, 290, &hit));
    EXPECT_EQ(hit.row, 100000);
    EXPECT_EQ(hit.item.get(), kids.back()->self());
}

TEST(TreeClickRules, KindsAndModes)
{
    EXPECT_EQ(treeClickKind(0), 2);
    EXPECT_EQ(treeClickKind(kTreeKeyControl), 3);
    EXPECT_EQ(treeClickKind(kTreeKeyShift), 4);
    EXPECT_EQ(treeClickKind(kTreeKeyShift | kTreeKeyControl | kTreeKeyLeftButton), 5);
    const std::uint32_t modes[] = {kSelectUnion,   kSelectDifference, kSelectReplace,    kSelectSymmetricDifference,
                                   kSelectReplace, kSelectUnion,      kSelectDifference, kSelectSymmetricDifference};
    for (std::int32_t kind = 0; kind < 8; ++kind)
        EXPECT_EQ(treeClickSelectionMode(kind), modes[kind]) << kind;
}

// Hidden root: P (children first, 2 lines: P1, P2 with one line), Q, R.
class TreeSelectionTest : public TreeControlTest {
protected:
    void SetUp() override
    {
        TreeControlTest::SetUp();
        root = makeItem(u"Root", 9);
        p = makeItem(u"P", 1, 2);
        p1 = makeItem(u"P1", 11);
        p2 = makeItem(u"P2", 12, 1);
        q = makeItem(u"Q", 2);
        r = makeItem(u"R", 3);
        p->add(p1.get());
        p->add(p2.get());
        p->setFlags(p->getFlags() | kTreeItemChildrenFirst);
        for (TestItem* item : {p.get(), q.get(), r.get()})
            root->add(item);
        p2->expand();
        p->expand();
        root->expand();
        control.setRoot(root->self());
    }
    // The text of each row: 0 P, 1 P1, 2 P2, 3 P2.0, 4 P.0, 5 P.1, 6 Q, 7 R.
    static PaintPoint textOf(std::int32_t row)
    {
        static const std::int32_t x[] = {26, 44, 44, 62, 44, 44, 26, 26};
        return {x[row], 32 + 15 * row};
    }
    void clickRow(std::int32_t row, std::uint32_t keys = 0)
    {
        const PaintPoint point = textOf(row);
        click(point.x, point.y, keys);
    }

    Holder<TestItem> p, p1, p2, q, r;
};

TEST_F(TreeSelectionTest, PlainCtrlAndShiftClicksCombineRows)
{
    clickRow(1);
    EXPECT_EQ(selectedIds(), (Ids{11}));
    EXPECT_EQ(p1->clicks.back(), (std::pair<std::int32_t, std::int32_t>{-1, kTreeClickPlain}));
    // The range climbs out of P's children through P's own lines to Q.
    clickRow(6, kTreeKeyShift);
    EXPECT_EQ(selectedIds(), (Ids{2, 11, 12, 100, 101, 1200}));
    EXPECT_EQ(p->selections.back(), (std::pair<std::int32_t, std::int32_t>{0, 2}));
    // Shift leaves the anchor where it was.
    clickRow(7, kTreeKeyShift);
    EXPECT_EQ(selectedIds(), (Ids{2, 3, 11, 12, 100, 101, 1200}));
    // Ctrl toggles one row, and moves the anchor.
    clickRow(1, kTreeKeyControl);
    EXPECT_EQ(selectedIds(), (Ids{2, 3, 12, 100, 101, 1200}));
    clickRow(6);
    EXPECT_EQ(selectedIds(), (Ids{2}));
    clickRow(3, kTreeKeyControl);
    EXPECT_EQ(selectedIds(), (Ids{2, 1200}));
    // Shift+Ctrl adds the range from the anchor (P2.0) to P.0.
    clickRow(4, kTreeKeyShift | kTreeKeyControl);
    EXPECT_EQ(selectedIds(), (Ids{2, 100, 1200}));
    EXPECT_EQ(p->clicks.back(), (std::pair<std::int32_t, std::int32_t>{0, kTreeClickShiftCtrl}));
}

TEST_F(TreeSelectionTest, RangesRunInDisplayOrderWhicheverEndCameFirst)
{
    clickRow(7);
    clickRow(2, kTreeKeyShift);
    EXPECT_EQ(selectedIds(), (Ids{2, 3, 12, 100, 101, 1200}));
    // Two lines of one item come in one question.
    clickRow(5);
    p->selections.clear();
    clickRow(4, kTreeKeyShift);
    EXPECT_EQ(selectedIds(), (Ids{100, 101}));
    ASSERT_EQ(p->selections.size(), 1u);
    EXPECT_EQ(p->selections[0], (std::pair<std::int32_t, std::int32_t>{0, 2}));
    // An anchor folded away leaves the clicked row alone.
    clickRow(3);
    p2->setExpanded(false);
    control.layout();
    click(26, 107, kTreeKeyShift); // Q, one row up now
    EXPECT_EQ(selectedIds(), (Ids{2}));
}

TEST_F(TreeSelectionTest, ShiftWithoutAnAnchorSelectsTheRowAndAnchorsThere)
{
    clickRow(6, kTreeKeyShift);
    EXPECT_EQ(selectedIds(), (Ids{2}));
    EXPECT_EQ(control.anchorHit().item.get(), q->self());
    clickRow(7, kTreeKeyShift);
    EXPECT_EQ(selectedIds(), (Ids{2, 3}));
}

TEST_F(TreeSelectionTest, AnActivationHandlerTakesTheClickAndMayRunTheDefault)
{
    std::vector<std::pair<ITreeItem*, std::int32_t>> activated;
    bool runDefault = false;
    control.setItemActivation([&](const TreeHitInfo& hit, std::int32_t kind) {
        activated.emplace_back(hit.item.get(), kind);
        return runDefault ? control.activateDefault(hit, kind) : S_OK;
    });
    clickRow(6, kTreeKeyControl);
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0], (std::pair<ITreeItem*, std::int32_t>{q->self(), kTreeClickCtrl}));
    EXPECT_EQ(selectedIds(), Ids{}) << "the handler did not select";
    EXPECT_TRUE(q->clicks.empty());

    runDefault = true;
    clickRow(7);
    EXPECT_EQ(selectedIds(), (Ids{3}));
    // An empty handler gives the click back to the default.
    control.setItemActivation({});
    clickRow(6);
    EXPECT_EQ(activated.size(), 2u);
    EXPECT_EQ(selectedIds(), (Ids{2}));
}

} // namespace
} // namespace vm
