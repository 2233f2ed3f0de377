#include "applications/ui/tree/tree_item.h"

#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "applications/ui/tree/testing/test_tree_items.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using testing::asTestItem;
using testing::makeTestItem;

std::uint32_t flagsOf(const Holder<ITreeItem>& item) { return item->getFlags(); }

Holder<ITreeItem> childAt(const Holder<ITreeItem>& parent, std::uint32_t index)
{
    Holder<ITreeItem> child;
    EXPECT_EQ(S_OK, parent->getChild(index, child.put()));
    return child;
}

TEST(TreeItemTest, HeightFollowsExpansionAndIsCachedUpTheChain)
{
    Holder<ITreeItem> root = makeTestItem(1);
    Holder<ITreeItem> item = makeTestItem(2, 3);
    Holder<ITreeItem> first = makeTestItem(3, 4);
    Holder<ITreeItem> second = makeTestItem(4);
    ASSERT_EQ(S_OK, root->addChild(item.get()));
    ASSERT_EQ(S_OK, item->addChild(first.get()));
    ASSERT_EQ(S_OK, item->addChild(second.get()));
    root->setExpanded(true);

    EXPECT_EQ(15, item->getHeight());
    EXPECT_TRUE(item->isExpandable());
    EXPECT_EQ(30, root->getHeight());
    EXPECT_NE(0u, flagsOf(root) & kTreeItemHeightValid);

    const int refreshes = asTestItem(item)->refreshCount;
    EXPECT_EQ(30, root->getHeight());
    EXPECT_EQ(refreshes, asTestItem(item)->refreshCount) << "a cached height measures nothing";

    item->setExpanded(true);
    EXPECT_EQ(0u, flagsOf(root) & kTreeItemHeightValid);
    EXPECT_EQ(15 + 15 * 3 + 15 + 15, item->getHeight());
    EXPECT_EQ(15 + 90, root->getHeight());

    first->setExpanded(true);
    EXPECT_EQ(15 + 45 + (15 + 60) + 15, item->getHeight());
    EXPECT_EQ(3 + 2 + 4, item->getVisibleRowCount());

    item->setExpanded(false);
    EXPECT_EQ(15, item->getHeight());
}

TEST(TreeItemTest, FailingLookupsLeaveTheHeightUncached)
{
    Holder<ITreeItem> item = makeTestItem(1, 2);
    ASSERT_EQ(S_OK, item->addChild(makeTestItem(2).get()));
    item->setExpanded(true);

    asTestItem(item)->failRefresh = true;
    EXPECT_EQ(15, item->getHeight());
    EXPECT_EQ(0u, flagsOf(item) & kTreeItemHeightValid);
    asTestItem(item)->failRefresh = false;

    asTestItem(item)->failChildLookups = true;
    EXPECT_EQ(0, item->getHeight());
    EXPECT_EQ(0u, flagsOf(item) & kTreeItemHeightValid);
    asTestItem(item)->failChildLookups = false;

    EXPECT_EQ(15 + 30 + 15, item->getHeight()) << "the next call tries again";
}

TEST(TreeItemTest, ExpandableWithoutRowsOnlyWhenAskedTo)
{
    Holder<ITreeItem> item = makeTestItem();
    EXPECT_FALSE(item->isExpandable());
    item->setFlags(kTreeItemAlwaysExpandable);
    EXPECT_TRUE(item->isExpandable());
}

TEST(TreeItemTest, HotStateStaysUnderAHotParent)
{
    struct Case {
        const char* name;
        bool hasParent;
        bool parentHot;
        bool staysHot;
    };
    const Case cases[] = {
        {"hot parent", true, true, true},
        {"cold parent", true, false, false},
        {"no parent", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<ITreeItem> parent = makeTestItem();
        Holder<ITreeItem> child = makeTestItem();
        if (c.hasParent) {
            ASSERT_EQ(S_OK, parent->addChild(child.get()));
        }
        parent->setHot(c.parentHot);
        child->setHot(true);
        EXPECT_NE(0u, flagsOf(child) & kTreeItemHot);
        child->setHot(false);
        EXPECT_EQ(c.staysHot, (flagsOf(child) & kTreeItemHot) != 0);
    }
}

TEST(TreeItemTest, RemovingAndTruncatingChildrenReleasesThemInOrder)
{
    int live = 0;
    Holder<ITreeItem> parent = makeTestItem(0, 0, &live);
    for (std::int32_t id = 1; id <= 4; ++id)
        ASSERT_EQ(S_OK, parent->addChild(makeTestItem(id, 0, &live).get()));
    EXPECT_EQ(5, live);
    parent->setExpanded(true);
    EXPECT_EQ(75, parent->getHeight());

    EXPECT_EQ(E_INVALIDARG, parent->removeChildAt(4));
    ASSERT_EQ(S_OK, parent->removeChildAt(1));
    EXPECT_EQ(4, live);
    ASSERT_EQ(3, parent->getChildCount());
    std::vector<std::int32_t> ids;
    for (std::uint32_t i = 0; i < 3; ++i)
        ids.push_back(asTestItem(childAt(parent, i))->getItemId());
    EXPECT_EQ((std::vector<std::int32_t>{1, 3, 4}), ids) << "later children move down, no swap";
    EXPECT_EQ(60, parent->getHeight()) << "removal invalidates the height";

    EXPECT_EQ(E_UNEXPECTED, parent->truncateChildren(4));
    ASSERT_EQ(S_OK, parent->truncateChildren(1));
    EXPECT_EQ(2, live);
    EXPECT_NE(0u, flagsOf(parent) & kTreeItemHeightValid) << "truncation leaves the cached height alone";
    EXPECT_EQ(60, parent->getHeight());
    ASSERT_EQ(S_OK, parent->truncateChildren(0));
    EXPECT_EQ(1, live);
    EXPECT_EQ(0, parent->getChildCount());

    Holder<ITreeItem> out;
    EXPECT_EQ(E_INVALIDARG, parent->getChild(0, out.put()));
    EXPECT_EQ(E_POINTER, parent->getChild(0, nullptr));
}

// Items that would close a cycle are refused and nothing changes; an item
// removed from its parent (its parent pointer left behind) can come back.
TEST(TreeItemTest, AddChildRefusesCycles)
{
    Holder<ITreeItem> root = makeTestItem(1);
    Holder<ITreeItem> middle = makeTestItem(2);
    Holder<ITreeItem> leaf = makeTestItem(3);
    ASSERT_EQ(S_OK, root->addChild(middle.get()));
    ASSERT_EQ(S_OK, middle->addChild(leaf.get()));

    struct Case {
        const char* name;
        ITreeItem* parent;
        ITreeItem* child;
    };
    const Case cases[] = {
        {"itself", leaf.get(), leaf.get()},   {"its parent", leaf.get(), middle.get()},
        {"its root", leaf.get(), root.get()}, {"the root below the middle", middle.get(), root.get()},
        {"null", leaf.get(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t children = c.parent->getChildCount();
        ITreeItem* const childParent = c.child ? c.child->getParent() : nullptr;
        EXPECT_EQ(E_INVALIDARG, c.parent->addChild(c.child));
        EXPECT_EQ(children, c.parent->getChildCount());
        if (c.child) {
            EXPECT_EQ(childParent, c.child->getParent());
        }
    }
    root->setExpanded(true);
    middle->setExpanded(true);
    EXPECT_EQ(45, root->getHeight());
    EXPECT_EQ(2, root->getVisibleRowCount());

    // Held by a second parent too, the leaf's parent pointer names only that
    // one; the middle item and the root still hold it below them.
    Holder<ITreeItem> other = makeTestItem(4);
    ASSERT_EQ(S_OK, other->addChild(leaf.get()));
    EXPECT_EQ(other.get(), leaf->getParent());
    EXPECT_EQ(E_INVALIDARG, leaf->addChild(middle.get()));
    EXPECT_EQ(E_INVALIDARG, leaf->addChild(root.get()));
    EXPECT_EQ(0, leaf->getChildCount());
    ASSERT_EQ(S_OK, other->removeChildAt(0));

    ASSERT_EQ(S_OK, middle->removeChildAt(0));
    EXPECT_EQ(S_OK, middle->addChild(leaf.get())) << "a removed child can be added again";
    EXPECT_EQ(1, middle->getChildCount());
    EXPECT_EQ(middle.get(), leaf->getParent());
    EXPECT_EQ(45, root->getHeight());
}

TEST(TreeItemTest, LayoutMarksTravelUpAndChangeBitsAreCollected)
{
    Holder<ITreeItem> root = makeTestItem();
    Holder<ITreeItem> child = makeTestItem();
    Holder<ITreeItem> grandchild = makeTestItem();
    ASSERT_EQ(S_OK, root->addChild(child.get()));
    ASSERT_EQ(S_OK, child->addChild(grandchild.get()));
    ASSERT_EQ(S_FALSE, grandchild->refresh());
    EXPECT_NE(0u, flagsOf(grandchild) & kTreeItemContentValid);

    grandchild->setFlags(grandchild->getFlags() | 0x4000 | kTreeItemLinesPrepared);
    EXPECT_EQ(S_FALSE, grandchild->invalidate());
    EXPECT_EQ(0u, flagsOf(grandchild) & (kTreeItemContentValid | kTreeItemLinesPrepared));
    for (const Holder<ITreeItem>* item : {&root, &child, &grandchild})
        EXPECT_NE(0u, flagsOf(*item) & kTreeItemNeedsLayout);

    EXPECT_EQ(0x4000u, root->collectChangeBits());
    EXPECT_EQ(0x4000u, flagsOf(root) & 0x4000u);
    Holder<ITreeItem> idle = makeTestItem();
    idle->setFlags(0x8000 | kTreeItemExpanded);
    EXPECT_EQ(0x8000u, idle->collectChangeBits()) << "the base bits are cleared from the answer";
}

// An item whose lines stand for cameras id, id + 1, ...
class CameraLinesItem final : public TreeItemObject<CameraLinesItem, TreeItemBase, ITreeItemLineSelection> {
public:
    HRESULT getLineSelection(std::int32_t first, std::int32_t end, IUnknown** out) override
    {
        lastFirst = first;
        lastEnd = end;
        Holder<ICameraSet> set;
        VM_RETURN_IF_FAILED(createCameraSet(set.put()));
        for (std::int32_t line = first; line < end; ++line)
            VM_RETURN_IF_FAILED(set->add(static_cast<std::uint32_t>(100 + line)));
        *out = set.detach();
        return S_OK;
    }
    void drawName(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}
    void drawValue(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}

    std::int32_t lastFirst = 0;
    std::int32_t lastEnd = 0;
};

class HighlightTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<IApplicationContext, testing::FakeApplicationContext>(context_.put())));
        ASSERT_EQ(S_OK, createHighlightHolder(holder_.put()));
        static_cast<testing::FakeApplicationContext*>(context_.get())->highlightHolder = holder_.get();
        registerApplicationContext(context_.get());
    }
    void TearDown() override { registerApplicationContext(nullptr); }

    Holder<IUnknown> highlighted()
    {
        Holder<IUnknown> value;
        EXPECT_EQ(S_OK, holder_->Get(value.put()));
        return value;
    }

    Holder<IApplicationContext> context_;
    Holder<IHighlightHolder> holder_;
};

TEST_F(HighlightTest, HotLinesHighlightTheirObjects)
{
    Holder<ITreeItem> item;
    ASSERT_EQ(S_OK, (createObject<ITreeItem, CameraLinesItem>(item.put())));
    ASSERT_EQ(S_OK, item->setHotLine(2, true, nullptr, nullptr, nullptr));
    auto* lines = static_cast<CameraLinesItem*>(item.get());
    EXPECT_EQ(2, lines->lastFirst);
    EXPECT_EQ(3, lines->lastEnd);

    Holder<IUnknown> value = highlighted();
    ASSERT_TRUE(value);
    Holder<ISelectionKind> kind;
    ASSERT_EQ(S_OK, value.queryTo(kind));
    EXPECT_EQ(static_cast<IUnknown*>(kind.get()), value.get()) << "the holder gets the set's kind part";
    Holder<ICameraSet> cameras;
    ASSERT_EQ(S_OK, value.queryTo(cameras));
    EXPECT_TRUE(cameras->containsId(102));
    EXPECT_EQ(1u, cameras->count());

    ASSERT_EQ(S_OK, item->setHotLine(2, false, nullptr, nullptr, nullptr));
    EXPECT_FALSE(highlighted());
}

TEST_F(HighlightTest, ItemsWithoutLineSelectionsLeaveTheHighlight)
{
    Holder<ITreeItem> lines;
    ASSERT_EQ(S_OK, (createObject<ITreeItem, CameraLinesItem>(lines.put())));
    ASSERT_EQ(S_OK, lines->setHotLine(-1, true, nullptr, nullptr, nullptr));
    Holder<ITreeItem> plain = makeTestItem();
    EXPECT_EQ(E_NOINTERFACE, plain->setHotLine(-1, true, nullptr, nullptr, nullptr));
    EXPECT_EQ(E_NOINTERFACE, plain->setHotLine(-1, false, nullptr, nullptr, nullptr));
    EXPECT_TRUE(highlighted());
}

// A tree that counts what the walk visits in order.
class RecordingFilter final : public ComObject<RecordingFilter, ITreeItemFilter> {
public:
    HRESULT matchItem(bool* matched, bool* stop, ITreeItem* item) override
    {
        visited.push_back(asTestItem(Holder<ITreeItem>(item))->getItemId());
        *matched = false;
        *stop = false;
        return S_OK;
    }
    std::vector<std::int32_t> visited;
};

TEST(VisitTreeItemsTest, WalksPreOrderPastManyPendingItems)
{
    // A root with 3000 children, the first of which has two of its own:
    // more than a page of pending items at once.
    Holder<ITreeItem> root = makeTestItem(0);
    for (std::int32_t id = 1; id <= 3000; ++id)
        ASSERT_EQ(S_OK, root->addChild(makeTestItem(id).get()));
    Holder<ITreeItem> first = childAt(root, 0);
    ASSERT_EQ(S_OK, first->addChild(makeTestItem(5001).get()));
    ASSERT_EQ(S_OK, first->addChild(makeTestItem(5002).get()));

    Holder<ITreeItemFilter> filter;
    ASSERT_EQ(S_OK, (createObject<ITreeItemFilter, RecordingFilter>(filter.put())));
    Holder<ITreeItemAction> action;
    ASSERT_EQ(S_OK, createRevealItemAction(action.put()));
    ASSERT_EQ(S_OK, visitTreeItems(root.get(), action.get(), filter.get()));
    const std::vector<std::int32_t>& visited = static_cast<RecordingFilter*>(filter.get())->visited;
    ASSERT_EQ(3003u, visited.size());
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, 5001, 5002, 2}),
              std::vector<std::int32_t>(visited.begin(), visited.begin() + 5));
    EXPECT_EQ(3000, visited.back());
    EXPECT_EQ(1, asTestItem(childAt(root, 2999))->refreshCount) << "each item is refreshed once";
}

TEST(VisitTreeItemsTest, RevealingByIdExpandsTheItemAndItsAncestorsOnly)
{
    Holder<ITreeItem> root = makeTestItem(1);
    Holder<ITreeItem> a = makeTestItem(2);
    Holder<ITreeItem> target = makeTestItem(3);
    Holder<ITreeItem> below = makeTestItem(4);
    Holder<ITreeItem> sibling = makeTestItem(3);
    ASSERT_EQ(S_OK, root->addChild(a.get()));
    ASSERT_EQ(S_OK, a->addChild(target.get()));
    ASSERT_EQ(S_OK, target->addChild(below.get()));
    ASSERT_EQ(S_OK, root->addChild(sibling.get()));

    Holder<ITreeItemFilter> filter;
    ASSERT_EQ(S_OK, createItemIdFilter(filter.put(), 3));
    Holder<ITreeItemAction> action;
    ASSERT_EQ(S_OK, createRevealItemAction(action.put()));
    ASSERT_EQ(S_OK, visitTreeItems(root.get(), action.get(), filter.get()));

    for (const Holder<ITreeItem>* item : {&root, &a, &target})
        EXPECT_NE(0u, flagsOf(*item) & kTreeItemExpanded);
    EXPECT_EQ(0u, flagsOf(below) & kTreeItemExpanded);
    EXPECT_EQ(0u, flagsOf(sibling) & kTreeItemExpanded);
    EXPECT_EQ(0, asTestItem(below)->refreshCount) << "the walk stops at the match";
    EXPECT_EQ(0, asTestItem(sibling)->refreshCount);
}

class MarkedItem final : public TreeItemObject<MarkedItem, TreeItemBase, ITreeItemRevealMark> {
public:
    void drawName(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}
    void drawValue(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}
};

TEST(VisitTreeItemsTest, FindsTheRevealMarkAndStopsOnErrors)
{
    Holder<ITreeItem> root = makeTestItem(1);
    Holder<ITreeItem> marked;
    ASSERT_EQ(S_OK, (createObject<ITreeItem, MarkedItem>(marked.put())));
    Holder<ITreeItem> later = makeTestItem(2);
    ASSERT_EQ(S_OK, root->addChild(marked.get()));
    ASSERT_EQ(S_OK, root->addChild(later.get()));

    Holder<ITreeItemFilter> filter;
    ASSERT_EQ(S_OK, createRevealMarkFilter(filter.put()));
    Holder<ITreeItemAction> action;
    ASSERT_EQ(S_OK, createRevealItemAction(action.put()));
    ASSERT_EQ(S_OK, visitTreeItems(root.get(), action.get(), filter.get()));
    EXPECT_NE(0u, flagsOf(marked) & kTreeItemExpanded);
    EXPECT_EQ(0, asTestItem(later)->refreshCount);

    EXPECT_EQ(E_INVALIDARG, visitTreeItems(nullptr, action.get(), filter.get()));
    EXPECT_EQ(E_INVALIDARG, visitTreeItems(root.get(), nullptr, filter.get()));
    EXPECT_EQ(E_INVALIDARG, visitTreeItems(root.get(), action.get(), nullptr));

    asTestItem(root)->failRefresh = true;
    EXPECT_EQ(E_FAIL, visitTreeItems(root.get(), action.get(), filter.get()));
}

TEST(NamedTreeItemTest, DrawsAndHitsItsNameOnTheHeaderRowOnly)
{
    EXPECT_EQ(E_POINTER, createNamedTreeItem(nullptr, u"Alpha"));
    Holder<ITreeItem> item;
    ASSERT_EQ(S_OK, createNamedTreeItem(item.put(), u"Alpha"));
    Holder<IUnknown> other;
    EXPECT_EQ(E_NOINTERFACE,
              item->QueryInterface(iidOf<ITreeItemLineSelection>(), reinterpret_cast<void**>(other.put())));

    RecordingPaintContext paint;
    TreePaintContext context;
    context.paint = &paint;
    context.divider = 160;
    item->drawName(25, 30, &context, 1, -1);
    item->drawName(25, 45, &context, 1, 0);
    item->drawValue(166, 30, &context, 1, -1);
    const auto texts = paint.callsOf(RecordingPaintContext::CallKind::Text);
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(u"Alpha", texts[0].text);
    EXPECT_EQ((PaintRect{25, 30, 160, 45}), texts[0].rect);

    // "Alpha" measures 35 x 13.
    struct Case {
        PaintPoint point;
        std::int32_t line;
        bool hit;
    };
    const Case cases[] = {
        {{0, 0}, -1, true},   {{34, 12}, -1, true}, {{35, 5}, -1, false},
        {{5, 13}, -1, false}, {{-1, 5}, -1, false}, {{5, 5}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.point.x << "," << c.point.y << " line " << c.line);
        std::int32_t part = kPartNone;
        PaintRect rect{1, 2, 3, 4};
        EXPECT_EQ(c.hit, item->hitTestName(c.point, 135, c.line, &paint, &part, &rect));
        if (c.hit) {
            EXPECT_EQ(kPartItemText, part);
            EXPECT_TRUE(rect.empty());
        }
    }
}

} // namespace
} // namespace vm
