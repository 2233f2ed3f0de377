/*
 * Exercises the scene graph: nodes collect change bits and are queued in their scene, and
 * dispatchSceneChanges hands the queued nodes to observers whose mask matches. Several tests
 * dispatch once before registering an observer, which drains the bits raised by the setup, so that
 * the recorded deliveries come from the step under test alone. Listeners differ from observers in
 * that they sit on one node and are called during the change itself. The recording classes keep
 * their calls in order, and the fixture shuts the scene down after each test.
 */
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/scene_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// One onChange call. The name is copied at that moment, so it can be compared later whatever has
// happened to the node.
struct Delivery {
    std::u16string name;
    std::uint32_t flags;
};

// Records what the scene delivers, in order; can be told to call the scene
// back from inside onChange.
class RecordingObserver final : public ComObject<RecordingObserver, IChangeListener> {
public:
    // The delivery is recorded before anything else, so a refused one still appears in the list.
    HRESULT onChange(ISceneNode* source, std::uint32_t flags) override
    {
        const char16_t* name = source->getName();
        deliveries.push_back({name ? name : u"", flags});
        // An empty failOn switches refusal off. Without the first test it would match every node
        // that has no name.
        if (!failOn.empty() && failOn == (name ? name : u""))
            return E_UNEXPECTED;
        // Each delivery adds four results, in the order of these calls. The observer tries to
        // remove itself last, which would show later as a failing removeObserver if it had worked.
        if (reenter) {
            reentryResults.push_back(reenter->postNodeChange(source));
            reentryResults.push_back(reenter->dispatchSceneChanges());
            reentryResults.push_back(reenter->addObserver(this, 1));
            reentryResults.push_back(reenter->removeObserver(this));
        }
        return S_OK;
    }
    std::vector<Delivery> deliveries;
    // Not owned. Null switches the calls back into the scene off.
    IRenderScene* reenter = nullptr;
    std::vector<HRESULT> reentryResults;
    // The node whose delivery this observer refuses, as a renderer refuses
    // a group it draws nothing of.
    std::u16string failOn;
};

// Both callbacks return answer, so a test can make a listener fail, or succeed again, between two
// changes.
class RecordingListener final : public ComObject<RecordingListener, ISceneNodeListener> {
public:
    HRESULT onNodeChanged(ISceneNode*, std::int32_t cookie, std::uint32_t bits) override
    {
        calls.push_back({cookie, bits});
        return answer;
    }
    HRESULT onNodeEvent(ISceneNode*, std::uint32_t a, std::uintptr_t) override
    {
        events.push_back(std::int32_t(a));
        return answer;
    }
    std::vector<std::pair<std::int32_t, std::uint32_t>> calls;
    std::vector<std::int32_t> events;
    HRESULT answer = S_OK;
};

// A node that is not a group, of a kind of its own.
struct IPlainTestNode : IUnknown {
    // Doubles as the kind that PlainNode reports through getKind.
    static constexpr IID IID_ = makeGuid("5D1C8E0A-2B7F-4E61-9C3A-7A0F6B2D4E11");
};
// Adds nothing of its own, so the tests using it see the behaviour of the node base, and path
// lookups meet a node that is no group.
class PlainNode final : public SceneNodeObject<PlainNode, IPlainTestNode> {};

// The result owns a reference; a raw pointer taken from the temporary is good beyond the statement
// only if something else holds the node.
Holder<ISceneNode> asNode(IUnknown* object)
{
    Holder<ISceneNode> node = queryNode<ISceneNode>(object);
    EXPECT_TRUE(node);
    return node;
}

Holder<ISceneGroup> makeGroup(const char16_t* name)
{
    Holder<ISceneGroup> group;
    EXPECT_EQ(createGroupNode(group.put(), name), S_OK);
    return group;
}

// The offset goes into elements 12 to 14, the same ones the tests read back from world transforms.
void translation(float m[16], float x, float y, float z)
{
    setIdentityMatrix(m);
    m[12] = x;
    m[13] = y;
    m[14] = z;
}

// A scene with root\a (group) holding b, c and d (groups) and a\b\e.
class SceneGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createRenderScene(scene.put()), S_OK);
        ASSERT_EQ(scene->getRoot(root.put()), S_OK);
        // attach is paired with an explicit AddRef here; the tests that pass a new object to the
        // Holder constructor make no such call. Keep the two lines together.
        observer.attach(new RecordingObserver);
        observer->AddRef();
    }
    // Runs while the fixture still holds the scene, before its members are released.
    void TearDown() override { EXPECT_EQ(scene->shutdown(), S_OK); }

    // The tree is put together outside the scene and enters it with the last call, so a single
    // addChild brings in all five nodes. A failing ASSERT in here leaves only this helper, not the
    // test that called it.
    void buildTree()
    {
        a = makeGroup(u"a");
        b = makeGroup(u"b");
        c = makeGroup(u"c");
        d = makeGroup(u"d");
        e = makeGroup(u"e");
        ASSERT_EQ(b->addChild(asNode(e.get()).get()), S_OK);
        for (ISceneGroup* child : {b.get(), c.get(), d.get()})
            ASSERT_EQ(a->addChild(asNode(child).get()), S_OK);
        ASSERT_EQ(root->addChild(asNode(a.get()).get()), S_OK);
    }

    // Names come in index order, which the removal tests compare exactly. A node without a name
    // gives an empty string.
    std::vector<std::u16string> childNames(ISceneGroup* group)
    {
        std::vector<std::u16string> names;
        for (std::uint32_t i = 0; i < group->getChildCount(); ++i) {
            Holder<ISceneNode> child;
            EXPECT_EQ(group->getChild(i, child.put()), S_OK);
            names.push_back(child->getName() ? child->getName() : u"");
        }
        return names;
    }

    Holder<IRenderScene> scene;
    Holder<ISceneGroup> root, a, b, c, d, e;
    Holder<RecordingObserver> observer;
};

// The root is already queued when the scene is created, so an observer registered afterwards still
// hears of it. The counter follows dispatches and not deliveries: it ends at 2 although the second
// dispatch delivered nothing.
TEST_F(SceneGraphTest, AFreshSceneDeliversItsRootOnceAndEveryDispatchCounts)
{
    ASSERT_EQ(scene->addObserver(observer.get(), 0xFFFFFFFF), S_OK);
    EXPECT_EQ(scene->getChangeCounter(), 0u);
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    ASSERT_EQ(observer->deliveries.size(), 1u);
    EXPECT_EQ(observer->deliveries[0].name, u"root");
    EXPECT_EQ(observer->deliveries[0].flags, 0x1010001u);
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    EXPECT_EQ(observer->deliveries.size(), 1u);
    EXPECT_EQ(scene->getChangeCounter(), 2u);
}

TEST_F(SceneGraphTest, AddedSubtreesAreDeliveredOnceEachWithTheBitsTheyCollected)
{
    // Drains the root, which would otherwise be delivered ahead of the nodes added below.
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    ASSERT_EQ(scene->addObserver(observer.get(), 0xFFFFFFFF), S_OK);
    buildTree();
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    // The added group's own world transform is brought up to date by
    // addChild; its descendants stay dirty until the delivery.
    std::vector<std::pair<std::u16string, std::uint32_t>> got;
    for (const Delivery& delivery : observer->deliveries)
        got.push_back({delivery.name, delivery.flags});
    // Added nodes come parent first and depth first: e follows b and precedes c. A moved group, in
    // the next test, is delivered the other way round.
    const std::vector<std::pair<std::u16string, std::uint32_t>> want = {
        {u"a", 0x10001}, {u"b", 0x1010001}, {u"e", 0x1010001}, {u"c", 0x1010001}, {u"d", 0x1010001}};
    EXPECT_EQ(got, want);
}

TEST_F(SceneGraphTest, AMovedGroupDeliversItsSubtreeChildrenFirstAndComposesWorldTransforms)
{
    buildTree();
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    ASSERT_EQ(scene->addObserver(observer.get(), 0xFFFF), S_OK);
    float m[16];
    translation(m, 1, 2, 3);
    ASSERT_EQ(asNode(e.get())->setLocalTransform(m), S_OK);
    // b is left at the identity, so e ends at (10,0,0) + (1,2,3) = (11,2,3) in world space.
    translation(m, 10, 0, 0);
    ASSERT_EQ(asNode(a.get())->setLocalTransform(m), S_OK);
    ASSERT_EQ(asNode(a.get())->setLocalTransform(m), S_OK); // same bits again: nothing new
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    std::vector<std::u16string> order;
    for (const Delivery& delivery : observer->deliveries) {
        order.push_back(delivery.name);
        // Pending bits only: a child's update brings its ancestors' world
        // transforms up to date before they are delivered.
        EXPECT_EQ(delivery.flags & NodeChangeFlags::PendingMask, NodeChangeFlags::ChangeTransform);
    }
    // e posted itself first (its own move), then the group's move posts
    // the rest of the subtree before the group.
    EXPECT_EQ(order, (std::vector<std::u16string>{u"e", u"b", u"c", u"d", u"a"}));
    const float* world = asNode(e.get())->getWorldTransform();
    EXPECT_FLOAT_EQ(world[12], 11.0f);
    EXPECT_FLOAT_EQ(world[13], 2.0f);
    EXPECT_FLOAT_EQ(world[14], 3.0f);
    // Nothing stays pending on a node once its changes have been delivered.
    EXPECT_EQ(asNode(e.get())->getFlags(), 0u);
}

TEST_F(SceneGraphTest, AnObserverAskingForAddedNodesHearsAboutTheWholeTreeOnce)
{
    buildTree();
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    Holder<ISceneGroup> late = makeGroup(u"late");
    ASSERT_EQ(asNode(late.get())->attach(scene.get()), S_OK); // queued as added: skipped by the walk
    // The node is in the scene already, which addChild reports with S_FALSE instead of S_OK.
    ASSERT_EQ(c->addChild(asNode(late.get()).get()), S_FALSE);
    ASSERT_EQ(scene->addObserver(observer.get(), NodeChangeFlags::ChangeAdded), S_OK);
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    // The walk made for a new observer starts below the root, so the root is not in the list.
    std::vector<std::u16string> order;
    for (const Delivery& delivery : observer->deliveries)
        order.push_back(delivery.name);
    // Walked nodes (0x10000 only), then the changed list's "late".
    EXPECT_EQ(order, (std::vector<std::u16string>{u"a", u"b", u"e", u"c", u"d", u"late"}));
    EXPECT_EQ(observer->deliveries[0].flags, 0x10000u);
    observer->deliveries.clear();
    // The walk belongs to the registration and is not repeated by later dispatches.
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    EXPECT_TRUE(observer->deliveries.empty());
}

TEST_F(SceneGraphTest, AnObserverRefusingAGroupStillHearsOfEveryNodeAfterAndBelowIt)
{
    buildTree();
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    // The three differ in what could get lost: a has the whole tree below it, b has a child below
    // and siblings after, and d is the last node.
    for (const char16_t* refused : {u"a", u"b", u"d"}) {
        // Labels a failure with the letter's offset: 0 for a, 1 for b, 3 for d.
        SCOPED_TRACE(refused[0] - u'a');
        // Each round needs a new registration, because that is what makes the scene report nodes
        // it has delivered before.
        Holder<RecordingObserver> late(new RecordingObserver);
        late->failOn = refused;
        ASSERT_EQ(scene->addObserver(late.get(), NodeChangeFlags::ChangeAdded), S_OK);
        (void)scene->dispatchSceneChanges();
        std::vector<std::u16string> order;
        for (const Delivery& delivery : late->deliveries)
            order.push_back(delivery.name);
        EXPECT_EQ(order, (std::vector<std::u16string>{u"a", u"b", u"e", u"c", u"d"}));
        // Otherwise the observer of this round would stay registered, with its refusal still in
        // force, during the next one.
        ASSERT_EQ(scene->removeObserver(late.get()), S_OK);
    }
}

TEST_F(SceneGraphTest, ObserversAreCalledInRegistrationOrderAndOnlyForTheirBits)
{
    Holder<RecordingObserver> geometryOnly(new RecordingObserver);
    std::vector<int> calls;
    class Tagging final : public ComObject<Tagging, IChangeListener> {
    public:
        // The three observers share the test's vector, so it shows their calls relative to each
        // other.
        Tagging(std::vector<int>& calls, int tag) : calls_(calls), tag_(tag) {}
        HRESULT onChange(ISceneNode*, std::uint32_t) override
        {
            calls_.push_back(tag_);
            return E_FAIL; // ignored by the scene
        }

    private:
        std::vector<int>& calls_;
        int tag_;
    };
    Holder<Tagging> t1(new Tagging(calls, 1)), t2(new Tagging(calls, 2)), t3(new Tagging(calls, 3));
    ASSERT_EQ(scene->addObserver(geometryOnly.get(), NodeChangeFlags::ChangeGeometry), S_OK);
    for (Tagging* t : {t1.get(), t2.get(), t3.get()})
        ASSERT_EQ(scene->addObserver(t, 0xFFFF), S_OK);
    ASSERT_EQ(scene->removeObserver(t1.get()), S_OK);
    ASSERT_EQ(scene->removeObserver(t1.get()), S_FALSE);
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    // Only the root is queued, hence one call per observer. 3 comes before 2 although 2 was
    // registered first, so nothing may rely on the original order once an observer has been
    // removed.
    EXPECT_EQ(calls, (std::vector<int>{3, 2}));
    EXPECT_TRUE(geometryOnly->deliveries.empty());
    EXPECT_EQ(scene->removeObserver(nullptr), E_INVALIDARG);
    EXPECT_EQ(scene->addObserver(nullptr, 1), E_INVALIDARG);
    EXPECT_EQ(scene->postNodeChange(nullptr), E_INVALIDARG);
}

TEST_F(SceneGraphTest, CallsBackFromAnObserverFailAndChangeNothing)
{
    observer->reenter = scene.get();
    ASSERT_EQ(scene->addObserver(observer.get(), 0xFFFFFFFF), S_OK);
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    // Four results, because only the root is delivered. While a dispatch is running the scene
    // refuses to post, to dispatch again and to change its list of observers.
    EXPECT_EQ(observer->reentryResults, (std::vector<HRESULT>{E_FAIL, E_FAIL, E_FAIL, E_FAIL}));
    observer->reenter = nullptr;
    observer->deliveries.clear();
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    EXPECT_TRUE(observer->deliveries.empty());
    // S_OK shows that the observer was still registered, so its attempt from inside the callback
    // removed nothing, and that removal works again once the dispatch is over.
    EXPECT_EQ(scene->removeObserver(observer.get()), S_OK);
}

TEST_F(SceneGraphTest, PathsResolveExactlyAndFirstMatchWins)
{
    buildTree();
    Holder<ISceneGroup> group;
    // A null path names the root, whereas the empty string in the table below is an error for
    // findNodeByPath.
    ASSERT_EQ(scene->getNodeByPath(nullptr, group.put()), S_OK);
    EXPECT_EQ(group.get(), root.get());
    Holder<ISceneNode> found;
    ASSERT_EQ(scene->findNodeByPath(u"a\\b\\e", found.put()), S_OK);
    EXPECT_EQ(found.get(), asNode(e.get()).get());

    // A second "b" after the first.
    Holder<ISceneGroup> twin = makeGroup(u"b");
    ASSERT_EQ(a->addChild(asNode(twin.get()).get()), S_OK);

    struct Case {
        const char16_t* path;
        HRESULT result;
    };
    const Case cases[] = {
        {u"A", E_FAIL}, // names are case-sensitive
        {u"a\\\\b", E_FAIL}, // an empty component matches no named child
        {u"a\\b\\", E_FAIL}, // nor does a trailing backslash
        {u"a\\x", E_FAIL}, //
        {u"a\\b\\e", S_OK}, // the first "b" (the one holding e)
        {u"", E_FAIL}, //
    };
    // Inside this loop c is a case and hides the fixture's group of that name.
    for (const Case& c : cases) {
        Holder<ISceneNode> out;
        // The path is narrowed unit by unit just for the failure message, which is enough for
        // these ASCII paths.
        EXPECT_EQ(scene->findNodeByPath(c.path, out.put()), c.result)
            << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    }
    // removeChildByName takes the match nearest the end: the twin.
    ASSERT_EQ(a->removeChildByName(u"b"), S_OK);
    // This tells the two apart: the twin is empty, so the path would fail had the first b been
    // removed.
    ASSERT_EQ(scene->findNodeByPath(u"a\\b\\e", found.put()), S_OK);
    EXPECT_EQ(a->removeChildByName(u"zz"), S_FALSE);
    EXPECT_EQ(a->removeChildByName(nullptr), E_INVALIDARG);
}

TEST_F(SceneGraphTest, APathThroughANodeThatIsNoGroupIsRefusedWithNoInterface)
{
    PlainNode* plain = new PlainNode;
    Holder<ISceneNode> grid(static_cast<ISceneNode*>(plain));
    ASSERT_EQ(grid->setName(u"grid"), S_OK);
    ASSERT_EQ(root->addChild(grid.get()), S_OK);
    Holder<ISceneGroup> group;
    // getNodeByPath needs a group even as the last component, while findNodeByPath, used below,
    // accepts any node there.
    EXPECT_EQ(scene->getNodeByPath(u"grid", group.put()), E_NOINTERFACE);
    // The lookup ends at grid and does not get as far as x, so the answer differs from the E_FAIL
    // that findNodeByPath gives for a missing name.
    EXPECT_EQ(scene->getNodeByPath(u"grid\\x", group.put()), E_NOINTERFACE);
    Holder<ISceneNode> node;
    EXPECT_EQ(scene->findNodeByPath(u"grid", node.put()), S_OK);
    EXPECT_EQ(node.get(), grid.get());
}

TEST_F(SceneGraphTest, RemovalsMoveTheLastChildIntoTheGap)
{
    buildTree();
    // b, c, d becomes d, c: the last child takes index 0. Code that removes children while walking
    // by index has to allow for this.
    ASSERT_EQ(a->removeChildByName(u"b"), S_OK);
    EXPECT_EQ(childNames(a.get()), (std::vector<std::u16string>{u"d", u"c"}));
    ASSERT_EQ(a->removeChild(asNode(d.get()).get()), S_OK);
    EXPECT_EQ(childNames(a.get()), (std::vector<std::u16string>{u"c"}));
    EXPECT_EQ(a->removeChild(asNode(d.get()).get()), S_FALSE);
    // Removed nodes lose their parent and scene and can be added again.
    Holder<ISceneNode> parent;
    ASSERT_EQ(asNode(b.get())->getParent(parent.put()), S_OK);
    EXPECT_FALSE(parent);
    EXPECT_FALSE(asNode(b.get())->isAttached());
    EXPECT_FALSE(asNode(e.get())->isAttached());
    // b kept its child while it was out of the scene, so adding b again attaches e too.
    EXPECT_EQ(c->addChild(asNode(b.get()).get()), S_OK);
    EXPECT_TRUE(asNode(e.get())->isAttached());
}

TEST_F(SceneGraphTest, AddingIntoItsOwnSubtreeOrASecondParentIsRefusedAndChangesNothing)
{
    buildTree();
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    ASSERT_EQ(scene->addObserver(observer.get(), 0xFFFF), S_OK);
    // Into itself, its child and its grandchild: a cycle each time.
    EXPECT_EQ(a->addChild(asNode(a.get()).get()), E_INVALIDARG);
    // a also has a parent, the root, so E_INVALIDARG here shows that a cycle is reported in
    // preference to a second parent.
    EXPECT_EQ(b->addChild(asNode(a.get()).get()), E_INVALIDARG);
    EXPECT_EQ(e->addChild(asNode(a.get()).get()), E_INVALIDARG);
    // A node with a parent already.
    EXPECT_EQ(c->addChild(asNode(e.get()).get()), E_UNEXPECTED);
    // The refusals must leave no trace: child lists are as built, and the dispatch below finds
    // nothing queued.
    EXPECT_EQ(childNames(a.get()), (std::vector<std::u16string>{u"b", u"c", u"d"}));
    EXPECT_EQ(b->getChildCount(), 1u);
    EXPECT_EQ(c->getChildCount(), 0u);
    EXPECT_EQ(e->getChildCount(), 0u);
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    EXPECT_TRUE(observer->deliveries.empty());
    EXPECT_EQ(a->addChild(nullptr), E_INVALIDARG);
}

TEST_F(SceneGraphTest, RemovedNodesAreDeliveredAsRemoved)
{
    buildTree();
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    ASSERT_EQ(scene->addObserver(observer.get(), 0xFFFF), S_OK);
    // Only the removed subtree is delivered. Neither a, which lost a child, nor c and d appear
    // among the two deliveries.
    ASSERT_EQ(a->removeChild(asNode(b.get()).get()), S_OK);
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    // The parent link goes first, so the subtree hears of its transform
    // (children first), then of its removal.
    ASSERT_EQ(observer->deliveries.size(), 2u);
    EXPECT_EQ(observer->deliveries[0].name, u"e");
    EXPECT_EQ(observer->deliveries[1].name, u"b");
    for (const Delivery& delivery : observer->deliveries)
        EXPECT_EQ(delivery.flags & NodeChangeFlags::PendingMask,
                  NodeChangeFlags::ChangeRemoved | NodeChangeFlags::ChangeTransform);
}

TEST_F(SceneGraphTest, ListenersHearEachNewKindOfChangeOnceAndAFailureStillPostsOnce)
{
    buildTree();
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    ASSERT_EQ(scene->addObserver(observer.get(), 0xFFFF), S_OK);
    Holder<RecordingListener> listener(new RecordingListener), other(new RecordingListener);
    // The holder made by asNode ends with this statement; the pointer stays good because the
    // fixture's c keeps the object alive.
    ISceneNode* node = asNode(c.get()).get();
    ASSERT_EQ(node->addListener(listener.get(), 7, NodeChangeFlags::ChangeDisplayFlags), S_OK);
    ASSERT_EQ(node->addListener(other.get(), 8, 0xFFFFFFFF), S_OK);
    listener->answer = E_ACCESSDENIED;
    // The failing listener is the first registered, so told last.
    EXPECT_EQ(node->setDisplayFlags(0x2), E_ACCESSDENIED);
    // The caller gets the listener's error, but the change is not rolled back: the bit is pending,
    // and setting 0x2 again counts as no change.
    EXPECT_EQ(node->getFlags() & NodeChangeFlags::ChangeDisplayFlags, NodeChangeFlags::ChangeDisplayFlags);
    listener->answer = S_OK;
    EXPECT_EQ(node->setDisplayFlags(0x2), S_OK); // same value: nothing
    EXPECT_EQ(node->setDisplayFlags(0x12), S_OK); // bit already pending: no listener call
    // Three calls to setDisplayFlags led to one notification each, since the bit stays pending
    // until the next dispatch.
    EXPECT_EQ(listener->calls.size(), 1u);
    EXPECT_EQ(other->calls.size(), 1u);
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    ASSERT_EQ(observer->deliveries.size(), 1u); // posted once despite the failure
    EXPECT_EQ(observer->deliveries[0].flags, NodeChangeFlags::ChangeDisplayFlags);

    // An event reaches the listeners within this call, with no dispatch in between.
    EXPECT_EQ(node->broadcastEvent(5, 0), S_OK);
    EXPECT_EQ(other->events, std::vector<std::int32_t>{5});
    EXPECT_EQ(node->removeListener(listener.get()), S_OK);
    EXPECT_EQ(node->removeListener(listener.get()), S_FALSE);
    EXPECT_EQ(node->removeListener(other.get()), S_OK);
    EXPECT_EQ(node->addListener(nullptr, 0, 1), E_INVALIDARG);
}

TEST(SceneNodeBaseTest, ADetachedNodeFollowsItsOwnTransformAndKeepsNoBits)
{
    Holder<ISceneNode> node(static_cast<ISceneNode*>(new PlainNode));
    float m[16];
    translation(m, 4, 5, 6);
    ASSERT_EQ(node->setLocalTransform(m), S_OK);
    EXPECT_FLOAT_EQ(node->getWorldTransform()[12], 4.0f);
    // With no scene to deliver them, changes leave no bits behind.
    EXPECT_EQ(node->getFlags(), 0u);
    float lo[4], hi[4];
    float scale[16];
    setIdentityMatrix(scale);
    scale[0] = 2.0f;
    // The given matrix is applied after the node's own transform: x = 4 becomes 4 * 2 = 8, where
    // the other order would leave 4. The result is false for this node without contents, yet both
    // corners are filled with its position.
    EXPECT_FALSE(node->getBounds(scale, lo, hi));
    EXPECT_FLOAT_EQ(lo[0], 8.0f);
    EXPECT_FLOAT_EQ(hi[0], 8.0f);
    EXPECT_EQ(node->getViewMask(), 1u);
    GUID kind{};
    // getKind returns the pointer it was given, so the call can be used as an expression.
    EXPECT_EQ(node->getKind(&kind), &kind);
    EXPECT_EQ(kind, IPlainTestNode::IID_);
    void* out = nullptr;
    // queryReserved turns down even an interface the node has, so it cannot replace
    // QueryInterface.
    EXPECT_EQ(node->queryReserved(ISceneNode::IID_, &out), E_NOINTERFACE);
    EXPECT_EQ(node->QueryInterface(kPointSetKind, &out), E_NOINTERFACE);

    Holder<IRenderScene> scene;
    ASSERT_EQ(createRenderScene(scene.put()), S_OK);
    EXPECT_EQ(node->attach(nullptr), E_INVALIDARG);
    EXPECT_EQ(node->attach(scene.get()), S_OK);
    // Repeating attach or detach is no error; S_FALSE says that nothing changed.
    EXPECT_EQ(node->attach(scene.get()), S_FALSE);
    EXPECT_EQ(node->detach(), S_OK);
    EXPECT_EQ(node->detach(), S_FALSE);
    EXPECT_EQ(scene->shutdown(), S_OK);
    ISceneGroup* noGroup = reinterpret_cast<ISceneGroup*>(1);
    // After shutdown the scene has no root to give, while a dispatch is still accepted and returns
    // S_OK.
    EXPECT_EQ(scene->getRoot(&noGroup), E_FAIL);
    EXPECT_EQ(scene->dispatchSceneChanges(), S_OK);
}

// Counts its own destruction.
class TrackedNode final : public SceneNodeObject<TrackedNode, IPlainTestNode> {
public:
    // The counter must outlive the node, because the destructor writes to it.
    explicit TrackedNode(int& destroyed) : destroyed_(destroyed) {}
    ~TrackedNode() override { ++destroyed_; }

private:
    int& destroyed_;
};

TEST_F(SceneGraphTest, ASubtreeThatLeavesTheSceneIsFreedWithItsLastReference)
{
    buildTree();
    int destroyed = 0;
    {
        // The holder ends with this block, which leaves e as the leaf's owner in the tree.
        Holder<ISceneNode> leaf(static_cast<ISceneNode*>(new TrackedNode(destroyed)));
        ASSERT_EQ(e->addChild(leaf.get()), S_OK);
    }
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    // b holds e, e holds the leaf; each only names its group.
    ASSERT_EQ(a->removeChild(asNode(b.get()).get()), S_OK);
    // Delivers the removal first, so that no change is pending for these nodes when the references
    // are dropped.
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    b = nullptr;
    EXPECT_EQ(destroyed, 0); // e is still held here
    // A second reference to the same object through another interface. The leaf may go only after
    // both are dropped, and the count of exactly 1 also rules out a double destruction.
    Holder<ISceneNode> keep = asNode(e.get());
    e = nullptr;
    keep = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST(SceneNodeBaseTest, AChildOutlivingItsGroupNoLongerNamesIt)
{
    Holder<ISceneNode> child(static_cast<ISceneNode*>(new PlainNode));
    {
        // The group's last reference ends with this block while the child lives on. The child does
        // not keep its parent alive, so the group has to clear the link as it goes, or getParent
        // would hand out a dead pointer.
        Holder<ISceneGroup> group = makeGroup(u"group");
        ASSERT_EQ(group->addChild(child.get()), S_OK);
    }
    Holder<ISceneNode> parent;
    ASSERT_EQ(child->getParent(parent.put()), S_OK);
    EXPECT_FALSE(parent);
    // Must also work with the parent gone, using the node's own transform alone.
    EXPECT_EQ(child->updateWorldTransform(), S_OK);
}

TEST(SceneNodeBaseTest, ASecondParentIsRefused)
{
    Holder<ISceneGroup> first = makeGroup(u"first"), second = makeGroup(u"second");
    Holder<ISceneNode> child(static_cast<ISceneNode*>(new PlainNode));
    ASSERT_EQ(first->addChild(child.get()), S_OK);
    // The rule holds on both ways in: setParent on the child and addChild on the other group.
    // After the two refusals the first parent is unchanged and the second group is still empty.
    EXPECT_EQ(child->setParent(asNode(second.get()).get()), E_UNEXPECTED);
    EXPECT_EQ(second->addChild(child.get()), E_UNEXPECTED);
    Holder<ISceneNode> parent;
    ASSERT_EQ(child->getParent(parent.put()), S_OK);
    EXPECT_EQ(parent.get(), asNode(first.get()).get());
    EXPECT_EQ(second->getChildCount(), 0u);
    EXPECT_EQ(first->removeAllChildren(), S_OK);
    EXPECT_EQ(first->getChildCount(), 0u);
}

} // namespace
} // namespace vm
