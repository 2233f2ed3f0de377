// The tree control's test fixtures: a paint log, test items over the
// shared test items, a fake host and the fixture over a fake application
// context with its holders and queue. Included by the control's test files
// only; everything is local to each of them.
#pragma once

#include "applications/ui/tree/testing/test_tree_items.h"
#include "applications/ui/tree/tree_control.h"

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
class TestItem final
    : public TreeItemObject<TestItem, TreeItemBase, ITreeItemLineSelection, ITreeItemDragDrop, ITreeItemActivation> {
    using Object =
        TreeItemObject<TestItem, TreeItemBase, ITreeItemLineSelection, ITreeItemDragDrop, ITreeItemActivation>;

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
    // Double clicks: recorded, taken when `activates`.
    HRESULT activateLine(std::int32_t line) override
    {
        activated.push_back(line);
        return activates ? S_OK : S_FALSE;
    }
    bool activates = false;
    std::vector<std::int32_t> activated;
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

[[maybe_unused]] void expectRows(const Rows& rows, const std::vector<ExpectedRow>& expected)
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

using Ids = std::vector<std::uint32_t>;

} // namespace
} // namespace vm
