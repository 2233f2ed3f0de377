#include "applications/ui/tree/tree_control.h"

#include "applications/ui/tree/testing/test_tree_items.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_combine.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "platform/ui/testing/fake_ui_seams.h"
#include "platform/ui/testing/recording_selection_drag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vm {
namespace {

// Keeps what the control painted: every call, and the rows it announced
// with the texts drawn in their name and value columns. Texts measure 7
// pixels per unit.
class PaintLog final : public IPaintContext {
public:
    enum class Kind { Fill, Frame, Line, DottedLine, Text };
    struct Call {
        Kind kind;
        PaintRect rect;
        PaintPoint from, to;
        std::uint32_t rgb;
        std::u16string text;
        PaintColumn column;
    };
    struct Row {
        PaintRowInfo info;
        std::u16string name;
        std::u16string value;
    };

    void fillRect(const PaintRect& area, std::uint32_t rgb) override
    {
        add({Kind::Fill, area, {}, {}, rgb, {}, PaintColumn::Name});
    }
    void frameRect(const PaintRect& area, std::uint32_t rgb) override
    {
        add({Kind::Frame, area, {}, {}, rgb, {}, PaintColumn::Name});
    }
    void drawLine(PaintPoint from, PaintPoint to, std::uint32_t rgb) override
    {
        add({Kind::Line, {}, from, to, rgb, {}, PaintColumn::Name});
    }
    void drawDottedLine(PaintPoint from, PaintPoint to, std::uint32_t rgb) override
    {
        add({Kind::DottedLine, {}, from, to, rgb, {}, PaintColumn::Name});
    }
    void setTextColour(std::uint32_t rgb) override { colour_ = rgb; }
    std::uint32_t textColour() const override { return colour_; }
    void drawText(const PaintRect& area, std::u16string_view text, PaintTextAlign) override
    {
        add({Kind::Text, area, {}, {}, colour_, std::u16string(text), PaintColumn::Name});
        if (inRow_)
            (column_ == PaintColumn::Name ? rows.back().name : rows.back().value) += text;
    }
    PaintSize measureText(std::u16string_view text) override
    {
        return {static_cast<std::int32_t>(text.size()) * 7, 13};
    }
    void drawIcon(std::int32_t, std::int32_t, std::int32_t, std::uint8_t) override {}
    void pushClip(const PaintRect&) override { ++clips; }
    void popClip() override { --clips; }
    void beginRow(const PaintRowInfo& row) override
    {
        rows.push_back({row, {}, {}});
        inRow_ = true;
        column_ = PaintColumn::Name;
    }
    void beginColumn(PaintColumn column) override { column_ = column; }
    void endRow() override { inRow_ = false; }

    std::vector<Call> calls;
    std::vector<Row> rows;
    int clips = 0;

private:
    void add(Call call)
    {
        call.column = column_;
        calls.push_back(std::move(call));
    }
    std::uint32_t colour_ = 0;
    bool inRow_ = false;
    PaintColumn column_ = PaintColumn::Name;
};

using Rows = std::vector<PaintLog::Row>;

// An item that keeps its own children and height, so that the control is
// tested against plain answers; it records what the control asked of it.
// Its header row stands for {id}, line i for {id × 100 + i}.
class TestItem final : public TreeItemObject<TestItem, TreeItemBase, ITreeItemLineSelection, ITreeItemDragDrop> {
    using Object = TreeItemObject<TestItem, TreeItemBase, ITreeItemLineSelection, ITreeItemDragDrop>;

public:
    struct HotCall {
        std::int32_t line;
        bool on;
        PaintPoint point;
    };
    struct MouseCall {
        std::int32_t action;
        std::int32_t part;
    };

    TestItem(std::u16string itemName, std::uint32_t itemId, std::int32_t lineCount)
        : name(std::move(itemName)), id(itemId), lines(lineCount)
    {
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if ((iid == iidOf<ITreeItemLineSelection>() && !selectable) ||
            (iid == iidOf<ITreeItemDragDrop>() && !dragDrop)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return Object::QueryInterface(iid, out);
    }

    ITreeItem* self() { return this; }
    void add(TestItem* child)
    {
        child->setParent(this);
        children.emplace_back(child->self());
        invalidateHeight();
    }
    void expand() { setExpanded(true); }
    std::u16string label(std::int32_t line) const
    {
        return line < 0 ? name : name + u"." + std::u16string(1, static_cast<char16_t>(u'0' + line));
    }

    HRESULT refresh() override
    {
        ++refreshes;
        return refreshResult;
    }
    HRESULT prepareLines(std::int32_t top, const PaintRect*) override
    {
        preparedTops.push_back(top);
        return S_FALSE;
    }
    std::int32_t getHeight() override
    {
        if (getFlags() & kTreeItemHeightValid)
            return height;
        height = kTreeItemRowHeight;
        if (getFlags() & kTreeItemExpanded) {
            height += kTreeItemRowHeight * lines;
            for (const Holder<ITreeItem>& child : children)
                height += child->getHeight();
        }
        setFlags(getFlags() | kTreeItemHeightValid);
        return height;
    }
    void setExpanded(bool on) override
    {
        setFlags(on ? getFlags() | kTreeItemExpanded : getFlags() & ~kTreeItemExpanded);
        invalidateHeight();
    }
    void invalidateHeight() override
    {
        setFlags(getFlags() & ~kTreeItemHeightValid);
        if (ITreeItem* parent = getParent())
            parent->invalidateHeight();
    }
    void onLineClicked(std::int32_t line, std::int32_t kind) override { clicks.push_back({line, kind}); }
    HRESULT setHotLine(std::int32_t line, bool on, const PaintPoint* point, const PaintRect*, TreeHitInfo*) override
    {
        hot.push_back({line, on, point ? *point : PaintPoint{-1, -1}});
        return S_OK;
    }
    bool isLineSelected(std::int32_t line) override { return line == selectedLine; }
    bool isLineMarked(std::int32_t line, ITreeLineMarker* marker) override { return marker && line == markedLine; }
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override
    {
        context->paint->drawText({x, y, context->divider, y + kTreeItemRowHeight}, label(line), PaintTextAlign::Left);
    }
    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override
    {
        if (line < 0 && !value.empty())
            context->paint->drawText({x, y, context->right, y + kTreeItemRowHeight}, value, PaintTextAlign::Left);
    }
    // The text is part 10 (no rectangle of its own); a value cell, when the
    // item has one, is 20 wide at the column's start.
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* rect) override
    {
        nameLocal = local;
        nameWidth = width;
        const PaintSize size = paint->measureText(label(line));
        *rect = {};
        *part = kPartItemText;
        return local.x >= 0 && local.x < size.width && local.y >= 0 && local.y < kTreeItemRowHeight;
    }
    bool hitTestValue(PaintPoint local, std::int32_t, std::int32_t line, IPaintContext*, std::int32_t* part,
                      PaintRect* rect) override
    {
        if (!valueCell || line != -1 || local.x < 0 || local.x >= 20)
            return false;
        *part = valueCellPart(0);
        *rect = {0, 2, 20, 13};
        return true;
    }
    bool onMouseAction(std::int32_t action, std::uint32_t, PaintPoint, TreeHitInfo* hit) override
    {
        mouse.push_back({action, hit ? hit->part : kPartNone});
        return action == kTreeMouseLeftDown || action == kTreeMouseRightDown ? acceptsPress : true;
    }
    bool isExpandable() override { return lines + static_cast<std::int32_t>(children.size()) > 0; }
    std::int32_t getVisibleRowCount() override
    {
        std::int32_t rows = lines + static_cast<std::int32_t>(children.size());
        for (const Holder<ITreeItem>& child : children)
            if (child->getFlags() & kTreeItemExpanded)
                rows += child->getVisibleRowCount();
        return rows;
    }
    std::int32_t getLineCount() override { return lines; }
    std::int32_t getChildCount() override { return static_cast<std::int32_t>(children.size()); }
    HRESULT getChild(std::uint32_t index, ITreeItem** out) override
    {
        if (index >= children.size())
            return E_INVALIDARG;
        return children[index].copyTo(out);
    }

    HRESULT getLineSelection(std::int32_t first, std::int32_t end, IUnknown** out) override
    {
        selections.push_back({first, end});
        std::vector<std::uint32_t> ids;
        if (first < 0)
            ids.push_back(id);
        for (std::int32_t line = std::max(first, 0); line < end; ++line)
            ids.push_back(id * 100 + static_cast<std::uint32_t>(line));
        Holder<ICameraSet> set;
        VM_RETURN_IF_FAILED(createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()));
        *out = set.detach();
        return S_OK;
    }

    bool canDragLine(std::int32_t) override { return canDrag; }
    bool beginLineDrag(std::int32_t line) override
    {
        ownDrags.push_back(line);
        return dragsItself;
    }
    bool canDropOnLine(IUnknown*, std::int32_t line) override
    {
        drops.push_back(line);
        return acceptsDrop;
    }
    bool dropOnLine(IUnknown*, std::int32_t line) override
    {
        drops.push_back(100 + line);
        return acceptsDrop;
    }

    std::u16string name;
    std::u16string value;
    std::uint32_t id = 0;
    std::int32_t lines = 0;
    std::int32_t height = 0;
    std::vector<Holder<ITreeItem>> children;
    bool selectable = true;
    bool dragDrop = true;
    bool canDrag = false;
    bool dragsItself = false;
    bool acceptsDrop = false;
    bool acceptsPress = true;
    bool valueCell = false;
    std::int32_t selectedLine = -2;
    std::int32_t markedLine = -2;
    HRESULT refreshResult = S_FALSE;

    int refreshes = 0;
    std::vector<std::int32_t> preparedTops;
    std::vector<std::pair<std::int32_t, std::int32_t>> clicks;
    std::vector<std::pair<std::int32_t, std::int32_t>> selections;
    std::vector<HotCall> hot;
    std::vector<MouseCall> mouse;
    std::vector<std::int32_t> ownDrags;
    std::vector<std::int32_t> drops;
    PaintPoint nameLocal{-1000, -1000};
    std::int32_t nameWidth = -1;
};

Holder<TestItem> makeItem(std::u16string name, std::uint32_t id = 0, std::int32_t lines = 0)
{
    return Holder<TestItem>(new TestItem(std::move(name), id, lines));
}

class FakeTreeHost final : public ITreeControlHost {
public:
    ScrollRect clientRect() const override { return client; }
    void invalidate(const ScrollRect&, bool) override { ++invalidations; }
    void scrollChanged(std::int32_t, std::int32_t) override { ++scrolls; }
    bool cursorOverView() const override { return true; }
    void setCapture(bool on) override { captured = on; }
    void setSplitCursor(bool on) override { cursors.push_back(on); }
    // The client area sits at (1000, 500) of the screen and at (20, 40)
    // of the main window.
    PaintPoint clientFromScreen(CursorPosition screen) const override { return {screen.x - 1000, screen.y - 500}; }
    PaintPoint mainWindowFromClient(PaintPoint client) const override { return {client.x + 20, client.y + 40}; }
    IPaintContext* measuringContext() override { return &measure; }

    ScrollRect client{0, 0, 400, 300};
    PaintLog measure;
    int invalidations = 0;
    int scrolls = 0;
    bool captured = false;
    std::vector<bool> cursors;
};

class TreeControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ((createObject<IApplicationContext, testing::FakeApplicationContext>(context.put())), S_OK);
        auto* fake = static_cast<testing::FakeApplicationContext*>(context.get());
        ASSERT_EQ(createSelectionHolder(selection.put()), S_OK);
        ASSERT_EQ(createHighlightHolder(highlight.put()), S_OK);
        ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
        fake->selectionHolder = selection.get();
        fake->highlightHolder = highlight.get();
        fake->taskExecutor = executor.get();
        ASSERT_EQ(registerApplicationContext(context.get()), S_OK);
        input.cursor = {1100, 600};
    }
    void TearDown() override { registerApplicationContext(nullptr); }

    // Hidden root: Alpha (2 lines, two children, expanded), Bravo (a value
    // cell), Charlie (one child, collapsed), Delta (children first, one
    // line, one child, expanded).
    void buildTree()
    {
        root = makeItem(u"Root", 9);
        alpha = makeItem(u"Alpha", 1, 2);
        alphaOne = makeItem(u"Alpha one", 11);
        alphaTwo = makeItem(u"Alpha two", 12);
        bravo = makeItem(u"Bravo", 2);
        charlie = makeItem(u"Charlie", 3);
        charlieOne = makeItem(u"Charlie one", 31);
        delta = makeItem(u"Delta", 4, 1);
        deltaOne = makeItem(u"Delta one", 41);
        alpha->add(alphaOne.get());
        alpha->add(alphaTwo.get());
        charlie->add(charlieOne.get());
        delta->add(deltaOne.get());
        delta->setFlags(delta->getFlags() | kTreeItemChildrenFirst);
        for (TestItem* item : {alpha.get(), bravo.get(), charlie.get(), delta.get()})
            root->add(item);
        alpha->expand();
        delta->expand();
        root->expand();
        bravo->value = u"v";
        bravo->valueCell = true;
        control.setRoot(root->self());
    }

    Rows paint()
    {
        PaintLog log;
        control.paint(log);
        EXPECT_EQ(log.clips, 0);
        lastPaint = log.calls;
        return log.rows;
    }
    void click(std::int32_t x, std::int32_t y, std::uint32_t keys = 0)
    {
        control.leftButtonDown(x, y, keys | kTreeKeyLeftButton);
        control.leftButtonUp(x, y, keys);
        ASSERT_EQ(executor->RunPending(), S_OK);
    }
    std::vector<std::uint32_t> selectedIds()
    {
        std::vector<std::uint32_t> ids;
        Holder<IUnknown> held;
        if (FAILED(selection->Get(held.put())) || !held)
            return ids;
        IObjectSelection* members = borrowInterface<IObjectSelection>(held.get());
        for (std::uint64_t i = 0; members && i < members->Count(); ++i) {
            Holder<IUnknown> member;
            EXPECT_EQ(members->Item(i, member.put()), S_OK);
            ICameraSet* set = borrowInterface<ICameraSet>(member.get());
            IdSetIterator it;
            for (set->begin(it); it.node; it.table->next(it))
                ids.push_back(it.node->key);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    Holder<IApplicationContext> context;
    Holder<ISelectionHolder> selection;
    Holder<IHighlightHolder> highlight;
    Holder<ITaskExecutor> executor;
    FakeTreeHost host;
    ManualTimerHost timers;
    testing::FakeInputState input;
    testing::RecordingSelectionDragSource drags;
    TreeControl control{host, timers, input, drags};
    std::vector<PaintLog::Call> lastPaint;

    Holder<TestItem> root, alpha, alphaOne, alphaTwo, bravo, charlie, charlieOne, delta, deltaOne;
};

struct ExpectedRow {
    std::int32_t y;
    std::int32_t x;
    std::int32_t line;
    const char16_t* name;
    RowExpander expander;
};

void expectRows(const Rows& rows, const std::vector<ExpectedRow>& expected)
{
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].info.y, expected[i].y);
        EXPECT_EQ(rows[i].info.x, expected[i].x);
        EXPECT_EQ(rows[i].info.line, expected[i].line);
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].info.expander, expected[i].expander);
    }
}

constexpr RowExpander kNone = RowExpander::None;
constexpr RowExpander kOpen = RowExpander::Expanded;
constexpr RowExpander kShut = RowExpander::Collapsed;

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

using Ids = std::vector<std::uint32_t>;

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

TEST_F(TreeControlTest, HoverTellsItemsAndEndsWhenThePointerHasLeft)
{
    buildTree();
    control.mouseMove(30, 107, 0);
    ASSERT_EQ(bravo->hot.size(), 1u);
    EXPECT_TRUE(bravo->hot[0].on);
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
    EXPECT_EQ(alpha->hot.size(), 1u);
    EXPECT_EQ(control.row(), 0);
    input.cursor = {1000 - 5, 550};
    timers.advance(200);
    ASSERT_EQ(alpha->hot.size(), 2u);
    EXPECT_FALSE(alpha->hot[1].on);
    EXPECT_EQ(control.row(), -1);
    EXPECT_EQ(control.hotPart(), kPartNone);
    EXPECT_FALSE(control.treeHoverTimerRunning());
}

TEST_F(TreeControlTest, HoverSurvivesAPressAndTheTimerWaitsForTheCapture)
{
    buildTree();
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
    timers.advance(200);
    ASSERT_EQ(bravo->hot.size(), 2u);
    EXPECT_FALSE(bravo->hot[1].on);
}

TEST_F(TreeControlTest, ADragStartsOnlyPastTenPixels)
{
    buildTree();
    struct Case {
        std::int32_t dx, dy;
        bool drags;
    };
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
        EXPECT_EQ(control.interaction(), c.drags ? TreeInteraction::Idle : TreeInteraction::DragPending);
        control.leftButtonUp(30 + c.dx, 107 + c.dy, 0);
        ASSERT_EQ(executor->RunPending(), S_OK);
        if (c.drags) {
            ICameraSet* set = borrowInterface<ICameraSet>(drags.at(0));
            ASSERT_NE(set, nullptr);
            EXPECT_TRUE(set->containsId(2));
            EXPECT_EQ(bravo->ownDrags.back(), -1);
        }
    }
}

TEST_F(TreeControlTest, ADragOfASelectedRowTakesTheWholeSelectionAndAnItemMayDragItself)
{
    buildTree();
    // Bravo is not selected: its own set goes.
    click(44, 167);
    control.leftButtonDown(26, 107, kTreeKeyLeftButton);
    control.mouseMove(26, 130, kTreeKeyLeftButton);
    ASSERT_EQ(drags.count(), 1u);
    ICameraSet* own = borrowInterface<ICameraSet>(drags.at(0));
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->containsId(2));
    EXPECT_EQ(own->count(), 1u);
    control.leftButtonUp(26, 130, 0);
    drags.clear();

    click(26, 107, kTreeKeyControl);
    control.leftButtonDown(26, 107, kTreeKeyLeftButton);
    control.mouseMove(26, 130, kTreeKeyLeftButton);
    ASSERT_EQ(drags.count(), 1u);
    Holder<IUnknown> current;
    ASSERT_EQ(selection->Get(current.put()), S_OK);
    EXPECT_EQ(drags.at(0), current.get());
    control.leftButtonUp(26, 130, 0);

    bravo->dragsItself = true;
    control.leftButtonDown(26, 107, kTreeKeyLeftButton);
    control.mouseMove(26, 130, kTreeKeyLeftButton);
    EXPECT_EQ(drags.count(), 1u);
    EXPECT_EQ(bravo->ownDrags.size(), 3u);
    control.leftButtonUp(26, 130, 0);
}

TEST_F(TreeControlTest, TheDraggedDividerStaysInsideTheWindow)
{
    buildTree();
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
        control.mouseMove(step.x, 50, kTreeKeyLeftButton);
        EXPECT_EQ(control.divider(), step.divider) << step.x;
    }
    control.leftButtonUp(1000, 50, 0);
    EXPECT_FALSE(host.captured);
    EXPECT_FALSE(host.cursors.back());

    // With a bar the right column keeps 25 pixels left of the bar too.
    host.client = {0, 0, 400, 100};
    control.layout();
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

TEST_F(TreeControlTest, ExpandBoxesAndDoubleClicksFoldRows)
{
    buildTree();
    click(14, 37);
    EXPECT_FALSE(alpha->getFlags() & kTreeItemExpanded);
    EXPECT_EQ(selectedIds(), Ids{});
    Rows rows = paint();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].info.expander, kShut);
    EXPECT_EQ(rows[1].name, u"Bravo");
    EXPECT_EQ(rows[1].info.y, 45);

    EXPECT_FALSE(control.leftButtonDoubleClick(30, 62, kTreeKeyLeftButton)); // Charlie's text
    EXPECT_TRUE(charlie->getFlags() & kTreeItemExpanded);
    rows = paint();
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[3].name, u"Charlie one");
    // Elsewhere the owner hears of it.
    EXPECT_TRUE(control.leftButtonDoubleClick(300, 250, kTreeKeyLeftButton));
}

TEST_F(TreeControlTest, ACellThatTakesThePressGetsTheClickAndOneThatDeclinesLeavesItToDragging)
{
    buildTree();
    control.mouseMove(170, 110, 0);
    EXPECT_EQ(control.hotPart(), valueCellPart(0));
    EXPECT_FALSE(control.leftButtonDown(170, 110, kTreeKeyLeftButton));
    EXPECT_EQ(control.interaction(), TreeInteraction::ItemPress);
    EXPECT_TRUE(host.captured);
    control.mouseMove(300, 110, kTreeKeyLeftButton); // off the cell: hover with no part
    EXPECT_EQ(control.hotPart(), kPartNone);
    control.mouseMove(170, 110, kTreeKeyLeftButton);
    EXPECT_EQ(control.hotPart(), valueCellPart(0));
    control.leftButtonUp(170, 110, 0);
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
    EXPECT_TRUE(control.rightButtonDown(30, 107, kTreeKeyRightButton));
}

TEST_F(TreeControlTest, DropQueriesAskTheHitItem)
{
    buildTree();
    EXPECT_FALSE(control.dragDropQuery(0, 30, 107, nullptr));
    EXPECT_EQ(bravo->drops, (std::vector<std::int32_t>{-1}));
    bravo->acceptsDrop = true;
    EXPECT_TRUE(control.dragDropQuery(1, 30, 107, nullptr));
    EXPECT_EQ(bravo->drops.back(), 99);
    bravo->dragDrop = false;
    EXPECT_FALSE(control.dragDropQuery(0, 30, 107, nullptr));
    EXPECT_FALSE(control.dragDropQuery(0, 300, 250, nullptr));
    EXPECT_TRUE(control.dragDropQuery(2, 300, 250, nullptr));
    EXPECT_TRUE(control.dragDropQuery(3, 300, 250, nullptr));
    EXPECT_FALSE(control.dragDropQuery(4, 30, 107, nullptr));
}

class CountingMarker final : public ComObject<CountingMarker, ITreeLineMarker> {
public:
    void beginItem(ITreeItem*) override { ++begun; }
    void endItem(ITreeItem*) override { ++ended; }
    int begun = 0;
    int ended = 0;
};

TEST_F(TreeControlTest, MarkedRowsGetTheirBandAndTheMarkerHearsOfEveryPaintedItem)
{
    buildTree();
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
    EXPECT_EQ(counting->begun, 8); // the root and every item shown
    EXPECT_EQ(counting->ended, 8);
    bool band = false;
    for (const auto& call : lastPaint)
        if (call.kind == PaintLog::Kind::Fill && call.rgb == deviceColourToRgb(kTreeMarkedBand))
            band = call.rect == PaintRect{25, 105, 25 + 159, 119};
    EXPECT_TRUE(band);
}

TEST_F(TreeControlTest, ThePressOnTheBarIsTheBasesAndNeverReachesTheOwner)
{
    buildTree();
    host.client = {0, 0, 400, 100};
    control.layout();
    ScrollRect thumb;
    ASSERT_TRUE(control.verticalThumb(&thumb));
    EXPECT_FALSE(control.leftButtonDown(thumb.left + 1, thumb.top + 1, kTreeKeyLeftButton));
    EXPECT_EQ(control.interaction(), TreeInteraction::VerticalThumb);
    control.mouseMove(thumb.left + 1, 5000, kTreeKeyLeftButton);
    EXPECT_EQ(control.y(), control.maximumY());
    control.leftButtonUp(thumb.left + 1, 5000, 0);
    EXPECT_EQ(control.interaction(), TreeInteraction::Idle);
    // Off the thumb, the strip drags the content like an empty spot.
    EXPECT_TRUE(control.leftButtonDown(thumb.left + 1, 2, kTreeKeyLeftButton));
    control.mouseMove(thumb.left + 1, 40, kTreeKeyLeftButton);
    EXPECT_EQ(control.y(), control.maximumY() - 38);
    control.leftButtonUp(thumb.left + 1, 40, 0);
}

TEST_F(TreeControlTest, SelectedRowsGetTheBandAndTheBar)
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
    HRESULT init(std::uint32_t id)
    {
        id_ = id;
        return S_OK;
    }
    void drawName(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}
    void drawValue(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t, IPaintContext*, std::int32_t* part,
                     PaintRect* rect) override
    {
        *part = kPartItemText;
        *rect = {};
        return local.x >= 0 && local.x < width;
    }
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

TEST_F(TreeControlTest, OverTheSharedItemsRowsAreRecordedAndTheHoverIsTheHighlight)
{
    Holder<ITreeItem> top, named, selectable;
    ASSERT_EQ(createNamedTreeItem(top.put(), u"Root"), S_OK);
    ASSERT_EQ(createNamedTreeItem(named.put(), u"Alpha"), S_OK);
    ASSERT_EQ((createObject<ITreeItem, BaseSelectableItem>(selectable.put(), 7u)), S_OK);
    ASSERT_EQ(top->addChild(named.get()), S_OK);
    ASSERT_EQ(top->addChild(selectable.get()), S_OK);
    top->setExpanded(true);
    control.setRoot(top.get());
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
    ICameraSet* set = borrowInterface<ICameraSet>(lit.get());
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->containsId(7));
    input.cursor = {1000 + 500, 500};
    timers.advance(250);
    EXPECT_EQ(highlight->Get(lit.put()), S_OK);
    EXPECT_FALSE(lit);
    EXPECT_EQ(control.row(), -1);

    click(30, 48);
    EXPECT_EQ(selectedIds(), (std::vector<std::uint32_t>{7}));
}

TEST_F(TreeControlTest, AFailingRefreshEndsThePaintAndTheHitTest)
{
    buildTree();
    bravo->refreshResult = E_FAIL;
    const Rows rows = paint();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.back().name, u"Alpha two");
    TreeHitInfo hit;
    EXPECT_FALSE(control.hitTest(26, 107, &hit));
    // Rows above the failing item still answer.
    EXPECT_TRUE(control.hitTest(26, 32, &hit));
}

TEST_F(TreeControlTest, VisitingRevealsAnItemAndLaysOutAgain)
{
    Holder<ITreeItem> top = testing::makeTestItem(0);
    Holder<ITreeItem> group = testing::makeTestItem(1);
    Holder<ITreeItem> leaf = testing::makeTestItem(2);
    ASSERT_EQ(group->addChild(leaf.get()), S_OK);
    ASSERT_EQ(top->addChild(group.get()), S_OK);
    EXPECT_EQ(control.visit(nullptr, nullptr), E_UNEXPECTED);
    control.setRoot(top.get());
    host.client = {0, 0, 400, 40};
    control.layout();
    EXPECT_EQ(control.maximumY(), 0);
    Holder<ITreeItemFilter> filter;
    Holder<ITreeItemAction> reveal;
    ASSERT_EQ(createItemIdFilter(filter.put(), 2), S_OK);
    ASSERT_EQ(createRevealItemAction(reveal.put()), S_OK);
    const int before = host.invalidations;
    ASSERT_EQ(control.visit(filter.get(), reveal.get()), S_OK);
    EXPECT_TRUE(group->getFlags() & kTreeItemExpanded);
    EXPECT_GT(host.invalidations, before);
    // The root's header hidden: the group and the leaf, 30 above them.
    EXPECT_EQ(control.contentHeight(), 60);
    EXPECT_EQ(control.maximumY(), 20);
}

} // namespace
} // namespace vm
