/*
 * Checks the tool sets and node filters through the factory functions and interfaces they expose.
 * The tool set tests build a selection from scene nodes and fake widgets, hand it to
 * matchSelection and compare the priority that comes back, where 0 means no fit. The two sorts of
 * set differ in their rule: a node set needs one member with the right name, a kind set needs the
 * whole selection to answer one interface. The filter tests pass nodes of several kinds to accept
 * and compare a plain yes or no.
 */
#include "applications/core/selection/object_selection.h"
#include "applications/render/scene/camera_cloud_node.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/pivot_node.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/tools/scene_node_kind_filter.h"
#include "applications/render/tools/testing/widget_test_support.h"
#include "applications/render/tools/tool_sets.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using testing::makeFakeWidget;

// Hands the new group back through its ISceneNode interface, since the tests use it as a selection
// member or a filter input. A null name is allowed and gives a node whose getName is null.
Holder<ISceneNode> groupNamed(const char16_t* name)
{
    Holder<ISceneGroup> group;
    EXPECT_EQ(createGroupNode(group.put(), name), S_OK);
    Holder<ISceneNode> node;
    EXPECT_EQ(group.queryTo(node), S_OK);
    return node;
}

// The local holder lets go on return, so the result carries its own reference. Callers use the
// temporary inside one expression, which keeps the selection alive until matchSelection has
// returned.
Holder<IUnknown> selectionOf(const std::vector<IUnknown*>& members)
{
    Holder<IObjectSelection> selection;
    EXPECT_EQ(createObjectSelection(selection.put(), members.size(), members.data()), S_OK);
    return Holder<IUnknown>(selection.get());
}

// The start value 12345 is no expected result, so a set that returned S_OK without writing a
// priority would fail the comparison instead of passing as 0.
std::uint32_t priorityFor(IToolSet* set, IUnknown* selection)
{
    std::uint32_t priority = 12345;
    EXPECT_EQ(set->matchSelection(selection, &priority), S_OK);
    return priority;
}

TEST(NodeToolSetTest, FitsASelectionHoldingItsNodeAmongOthers)
{
    Holder<IToolSet> set;
    // No level is given here, so the check below pins the default of 1; the next test passes 3 and
    // reads 3 back.
    ASSERT_EQ(createNodeHitWidget(set.put(), u"reconstructionBox"), S_OK);
    EXPECT_EQ(set->getLevel(), 1u);
    Holder<ISceneNode> box = groupNamed(u"reconstructionBox");
    Holder<ISceneNode> other = groupNamed(u"reconstruction");
    Holder<IWidget> notANode = makeFakeWidget(u"reconstructionBox");
    struct Case {
        std::vector<IUnknown*> members;
        std::uint32_t expected;
    };
    // In the first row the fitting node comes last, after a node named reconstruction and a widget
    // with the exact name, so the search must go past members that do not fit. The second row
    // shows that a name which is only the beginning of the wanted one gives 0.
    const Case cases[] = {
        {{other.get(), notANode.get(), box.get()}, kNodeToolSetPriority},
        {{other.get()}, 0},
        // Only scene nodes count, whatever else carries the name.
        {{notANode.get()}, 0},
        {{}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(priorityFor(set.get(), selectionOf(c.members).get()), c.expected) << c.members.size();
    // A null selection is an ordinary "no fit": priorityFor also expects S_OK, so the answer is
    // success with 0, not an error.
    EXPECT_EQ(priorityFor(set.get(), nullptr), 0u);
}

TEST(NodeToolSetTest, EmptyNameMatchesAnUnnamedNodeAndTheNameIsNotCopied)
{
    // A writable array, because the test edits it later. The set goes on reading this memory, so
    // the array has to outlive it; here it is declared first and therefore destroyed last.
    char16_t name[] = u"abc";
    Holder<IToolSet> named;
    ASSERT_EQ(createNodeHitWidget(named.put(), name, 3), S_OK);
    EXPECT_EQ(named->getLevel(), 3u);
    Holder<ISceneNode> xyz = groupNamed(u"xyz");
    // The baseline before the edit: the set looks for abc, the node is called xyz, so the priority
    // is 0.
    EXPECT_EQ(priorityFor(named.get(), selectionOf({xyz.get()}).get()), 0u);
    // The set reads the caller's text each time.
    name[0] = u'x';
    name[1] = u'y';
    name[2] = u'z';
    // Same set and same node as before; only the caller's buffer changed from abc to xyz, and the
    // answer moves from 0 to kNodeToolSetPriority.
    EXPECT_EQ(priorityFor(named.get(), selectionOf({xyz.get()}).get()), kNodeToolSetPriority);

    Holder<IToolSet> unnamed;
    ASSERT_EQ(createNodeHitWidget(unnamed.put(), u""), S_OK);
    Holder<ISceneNode> anonymous = groupNamed(nullptr);
    ASSERT_EQ(anonymous->getName(), nullptr);
    // An empty name is not a wildcard: a node called xyz still gets 0, while the node whose name
    // is null counts as equal to the empty text.
    EXPECT_EQ(priorityFor(unnamed.get(), selectionOf({xyz.get()}).get()), 0u);
    EXPECT_EQ(priorityFor(unnamed.get(), selectionOf({anonymous.get()}).get()), kNodeToolSetPriority);

    Holder<IToolSet> none;
    // A null name is refused although an empty one is valid. The two bad arguments have separate
    // codes: E_INVALIDARG for the name, E_POINTER for the missing output.
    EXPECT_EQ(createNodeHitWidget(none.put(), nullptr), E_INVALIDARG);
    EXPECT_EQ(createNodeHitWidget(nullptr, u"a"), E_POINTER);
}

TEST(KindToolSetTest, FitsWhenEveryItemAnswersTheKindAndNeverWithAZeroKind)
{
    Holder<ISceneNode> a = groupNamed(u"a");
    Holder<ISceneNode> b = groupNamed(u"b");
    Holder<IWidget> widget = makeFakeWidget(u"w");

    Holder<IToolSet> zero;
    ASSERT_EQ(createKindHitWidget(zero.put()), S_OK);
    EXPECT_EQ(zero->getLevel(), 1u);
    EXPECT_EQ(priorityFor(zero.get(), selectionOf({a.get()}).get()), 0u);

    Holder<IToolSet> zeroKindWithPriority;
    // Giving a priority of 50 makes no difference while the kind is all zero; the set still
    // answers 0, just like the one created without a kind.
    ASSERT_EQ(createKindHitWidget(zeroKindWithPriority.put(), GUID{}, 50), S_OK);
    EXPECT_EQ(priorityFor(zeroKindWithPriority.get(), selectionOf({a.get()}).get()), 0u);

    Holder<IToolSet> groups;
    ASSERT_EQ(createKindHitWidget(groups.put(), ISceneGroup::IID_, 50), S_OK);
    struct Case {
        std::vector<IUnknown*> members;
        std::uint32_t expected;
    };
    // One widget between two groups is enough to drop the answer from 50 to 0, unlike the node
    // set, which tolerates strangers. An empty selection also gives 0, so "every item fits" is not
    // taken as true when there are no items.
    const Case cases[] = {
        {{a.get(), b.get()}, 50},
        {{a.get(), widget.get(), b.get()}, 0},
        {{}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(priorityFor(groups.get(), selectionOf(c.members).get()), c.expected) << c.members.size();
    EXPECT_EQ(priorityFor(groups.get(), nullptr), 0u);
}

TEST(ToolSetTest, KeepsItsToolsInOrderWithReferences)
{
    Holder<IToolSet> set;
    ASSERT_EQ(createKindHitWidget(set.put()), S_OK);
    // A raw pointer to the fake behind the first widget, kept only to compare identity later; it
    // holds no reference.
    testing::FakeWidget* first = nullptr;
    {
        // The inner scope drops the test's own references once both tools are added. The reads
        // below therefore depend on the references the set took.
        Holder<IWidget> one = makeFakeWidget(u"one", &first);
        Holder<IWidget> two = makeFakeWidget(u"two");
        ASSERT_EQ(set->addTool(one.get()), S_OK);
        ASSERT_EQ(set->addTool(two.get()), S_OK);
    }
    EXPECT_EQ(set->addTool(nullptr), E_INVALIDARG);
    // Still 2 after the refused null, so a failed addTool leaves no empty slot behind.
    ASSERT_EQ(set->getToolCount(), 2u);
    Holder<IWidget> tool;
    ASSERT_EQ(set->getToolAt(0, tool.put()), S_OK);
    EXPECT_EQ(tool.get(), static_cast<IWidget*>(first));
    ASSERT_EQ(set->getToolAt(1, tool.put()), S_OK);
    EXPECT_EQ(std::u16string(tool->getName()), u"two");
    // Index 2 is one past the end with two tools. The holder had the second widget from the call
    // before, and after the failure it is empty, so no stale tool can be mistaken for a result.
    EXPECT_EQ(set->getToolAt(2, tool.put()), E_INVALIDARG);
    EXPECT_EQ(tool.get(), nullptr);
    EXPECT_EQ(set->getToolAt(0, nullptr), E_POINTER);
}

TEST(SceneNodeKindFilterTest, AcceptsGroupsPointSetsAndMeshesOnly)
{
    Holder<INodeFilter> filter;
    ASSERT_EQ(createSceneNodeKindFilter(filter.put()), S_OK);
    Holder<IScenePointSet> points;
    ASSERT_EQ(createPointSetNode(points.put(), u"points"), S_OK);
    Holder<IMeshGeometry> mesh;
    ASSERT_EQ(createMeshPartNode(mesh.put(), u"mesh"), S_OK);
    Holder<IPivotNode> pivot;
    ASSERT_EQ(createPivotNode(pivot.put()), S_OK);
    Holder<ICameraCloud> cameras;
    ASSERT_EQ(createCameraCloudNode(cameras.put()), S_OK);
    struct Case {
        IUnknown* node;
        bool accepted;
    };
    // The rows hold raw pointers. The group is made in place and detached, so its reference
    // belongs to the array and must be released by hand; the other nodes stay owned by their
    // holders above.
    const Case cases[] = {
        {groupNamed(u"g").detach(), true},
        {points.get(), true},
        {mesh.get(), true},
        {pivot.get(), false},
        {cameras.get(), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Holder<ISceneNode> node;
        // The nodes were created through different interfaces, while the filter takes ISceneNode,
        // so each is queried first. The holder releases that extra reference at the end of the
        // round.
        ASSERT_EQ(cases[i].node->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node.put())), S_OK);
        EXPECT_EQ(filter->accept(node.get()), cases[i].accepted) << i;
    }
    // Gives back the detached group's reference, and only after the loop, which still uses the
    // node.
    cases[0].node->Release();
    EXPECT_FALSE(filter->accept(nullptr));
}

TEST(PickNodeFilterTest, AcceptsGroupsCamerasAndMarkersOfTheFiltersViews)
{
    Holder<ICameraCloud> cameras;
    ASSERT_EQ(createCameraCloudNode(cameras.put()), S_OK);
    Holder<IGeometryBatch> markers;
    ASSERT_EQ(createGcpPointCloudNode(markers.put()), S_OK);
    Holder<IScenePointSet> points;
    ASSERT_EQ(createPointSetNode(points.put(), u"points"), S_OK);
    Holder<IPivotNode> pivot;
    ASSERT_EQ(createPivotNode(pivot.put()), S_OK);
    Holder<ISceneNode> group = groupNamed(u"g");
    struct Case {
        IUnknown* node;
        std::uint32_t viewMask;
        std::uint32_t filterMask;
        bool accepted;
    };
    // A node passes when its kind is pickable and the two masks share a bit. Cameras with 0x3
    // against 0x2 share 0x2 and pass; with 0x1 against 0x2 they share nothing and fail. A view
    // mask of 0 fails even against a full filter mask. The point set and the pivot do share bit
    // 0x1 with their filters, so it is their kind that rules them out.
    const Case cases[] = {
        {group.get(), 0x1, 0x1, true},    {cameras.get(), 0x3, 0x2, true},       {markers.get(), 0x4, 0xFFFFFFFF, true},
        {cameras.get(), 0x1, 0x2, false}, {group.get(), 0x0, 0xFFFFFFFF, false}, {points.get(), 0xFFFFFFFF, 0x1, false},
        {pivot.get(), 0x1, 0x1, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Holder<ISceneNode> node;
        ASSERT_EQ(cases[i].node->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node.put())), S_OK);
        // Has to be set in each round before the filter is asked, because the group and the
        // cameras appear in two rows with different masks.
        node->setViewMask(cases[i].viewMask);
        EXPECT_EQ(acceptPickNode(PickNodeFilter{cases[i].filterMask}, node.get()), cases[i].accepted) << i;
        // The filter object must give the same verdict as the free function for the same mask, so
        // both are checked against one expected value.
        Holder<INodeFilter> filter;
        ASSERT_EQ(createPickNodeFilter(filter.put(), cases[i].filterMask), S_OK);
        EXPECT_EQ(filter->accept(node.get()), cases[i].accepted) << i;
    }
    EXPECT_FALSE(acceptPickNode(PickNodeFilter{}, nullptr));
    EXPECT_EQ(createPickNodeFilter(nullptr, 1), E_POINTER);
}

} // namespace
} // namespace vm
