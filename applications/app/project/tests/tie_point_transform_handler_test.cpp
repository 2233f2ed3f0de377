/*
 * Checks that the transform handlers of selected tie points and cameras give boxes and frames in
 * the world as the scene draws them. Every test starts from a scene whose point and camera groups
 * are placed differently, a list that names the current component, and a selection holder with a
 * pivot over it. A selection set on the holder reaches a handler through the pivot's manager, and
 * the handler looks its set's ids up in the current component. Other tests make a handler directly
 * and ask it with the same list and scene. A set belongs to one component by its scope id, and
 * bounds asked for against another component fail.
 */
#include "applications/app/project/tie_point_transform_handler.h"

#include "applications/app/project/tests/three_camera_component.h"
#include "applications/app/project/tests/wrapping_entry.h"

#include "applications/app/context/testing/current_entry_list.h"

#include "applications/core/selection/object_selection.h"
#include "applications/document/component/component.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/scene_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// The two ids differ only in their last digit, so a comparison of scopes has to look at the whole
// id to tell them apart.
constexpr GUID kFirstId = makeGuid("6B0F1C52-0C4D-4B8E-9D38-3C1E2A7F5A01");
constexpr GUID kSecondId = makeGuid("6B0F1C52-0C4D-4B8E-9D38-3C1E2A7F5A02");
// Matrices here keep their translation in elements 12 to 14, which is why the tests read the
// position of a frame at frame + 12.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The position is homogeneous: the point lies at x/w, y/w, z/w.
struct PointSpec {
    double x, y, z, w;
    std::uint32_t flags;
};

// The position of a spec in the list is the point's id in the tests, so the order of the specs
// matters.
Holder<IComponentEntry> entryWith(const GUID& id, const std::vector<PointSpec>& specs)
{
    Holder<IInputRecordTable> table;
    EXPECT_EQ(createInputRecordTable(table.put()), S_OK);
    Holder<WrappingEntry> entry;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_EQ((createObject<WrappingEntry, WrappingEntry>(entry.put())), S_OK);
    EXPECT_EQ(createComponent(GUID_NULL, 0x100, 1, specs.size(), 0, 0, table.get(), entry->component.put()), S_OK);
    entry->component->setId(id);
    TrackPoint* points = nullptr;
    std::int32_t count = 0;
    // The pointer leads into the component's own array, so the loop below fills the component
    // itself and nothing has to be set back.
    EXPECT_EQ(entry->component->getPoints(&points, &count), S_OK);
    for (std::size_t i = 0; i < specs.size(); ++i) {
        points[i] = TrackPoint{};
        points[i].position[0] = specs[i].x;
        points[i].position[1] = specs[i].y;
        points[i].position[2] = specs[i].z;
        points[i].position[3] = specs[i].w;
        points[i].pointFlags = specs[i].flags;
    }
    return Holder<IComponentEntry>(entry.get());
}

// Three cameras of inputs 10, 11 and 12 with centres (i, 0, 5).
Holder<IComponentEntry> entryWithCameras(const GUID& id)
{
    Holder<WrappingEntry> entry;
    EXPECT_EQ((createObject<WrappingEntry, WrappingEntry>(entry.put())), S_OK);
    entry->component = makeThreeCameraComponent();
    entry->component->setId(id);
    return Holder<IComponentEntry>(entry.get());
}

// The keys are input indexes and not positions in the camera array: key 12 means the third camera
// of makeThreeCameraComponent.
Holder<ICameraSet> camerasOf(const GUID& scope, std::vector<std::uint32_t> keys)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(createEmptyLike(set.put(), scope), S_OK);
    for (std::uint32_t key : keys)
        EXPECT_EQ(set->add(key), S_OK);
    return set;
}

// The ids are indexes into the component's points. They are not checked here, so a test can put in
// one that has no point.
Holder<IPointSet> pointsOf(const GUID& scope, std::vector<std::uint32_t> ids)
{
    Holder<IPointSet> set;
    EXPECT_EQ(createEmptyLike(set.put(), scope), S_OK);
    for (std::uint32_t id : ids)
        EXPECT_EQ(set->add(id), S_OK);
    return set;
}

// Only the first three numbers are compared, so this serves a corner of a box as well as one row
// of a 4x4 frame.
void expectRow(const float* v, float x, float y, float z)
{
    EXPECT_NEAR(v[0], x, 1e-5);
    EXPECT_NEAR(v[1], y, 1e-5);
    EXPECT_NEAR(v[2], z, 1e-5);
}

class TiePointHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createRenderScene(scene_.put()), S_OK);
        Holder<ISceneGroup> root;
        // The tree is root, then reconstruction, then geometry and cameras side by side. The pose
        // of the points therefore does not act on the cameras, nor theirs on the points.
        ASSERT_EQ(scene_->getRoot(root.put()), S_OK);
        Holder<ISceneGroup> reconstruction;
        ASSERT_EQ(createGroupNode(reconstruction.put(), u"reconstruction"), S_OK);
        ASSERT_EQ(root->addChild(queryNode<ISceneNode>(reconstruction.get()).get()), S_OK);
        Holder<ISceneGroup> geometry;
        ASSERT_EQ(createGroupNode(geometry.put(), u"geometry"), S_OK);
        Holder<ISceneNode> node = queryNode<ISceneNode>(geometry.get());
        // The drawn points sit twice as large and 10 further along x.
        const float pose[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1};
        // A point p is drawn at 2p + (10, 0, 0), so point 0 at (1, 2, 3) appears at (12, 4, 6).
        ASSERT_EQ(node->setLocalTransform(pose), S_OK);
        ASSERT_EQ(reconstruction->addChild(node.get()), S_OK);
        // The cameras are drawn 100 further along z.
        Holder<ISceneGroup> cameras;
        ASSERT_EQ(createGroupNode(cameras.put(), u"cameras"), S_OK);
        Holder<ISceneNode> camerasNode = queryNode<ISceneNode>(cameras.get());
        const float shifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 100, 1};
        ASSERT_EQ(camerasNode->setLocalTransform(shifted), S_OK);
        ASSERT_EQ(reconstruction->addChild(camerasNode.get()), S_OK);

        // Point 1 is homogeneous, point 2 is not drawn.
        first_ = entryWith(kFirstId, {{1, 2, 3, 1, 0}, {8, 0, -2, 2, 0x10}, {100, 100, 100, 1, 0x2}, {-1, 5, 0, 1, 0}});
        second_ = entryWith(kSecondId, {{0, 0, 0, 1, 0}});
        ASSERT_EQ((createObject<CurrentEntryList, CurrentEntryList>(list_.put())), S_OK);
        list_->current = first_;
        ASSERT_EQ(createSelectionHolder(holder_.put()), S_OK);
        // The list and the pivot share one holder, so both see the selection that select() sets.
        list_->holder = holder_;
        Holder<IPivot> pivot;
        ASSERT_EQ(createSelectionPivot(pivot.put(), holder_.get()), S_OK);
        // The handlers are registered while nothing is selected. The last test covers the other
        // order.
        ASSERT_EQ(registerSelectionTransformHandlers(pivot.get(), list_.get(), scene_.get()), S_OK);
        ASSERT_EQ(pivot.queryTo(manager_), S_OK);
    }
    // The manager goes first, then both references to the selection holder, the list's and the
    // fixture's. The scene is shut down last, when the manager that was registered with it has
    // been let go.
    void TearDown() override
    {
        manager_.reset();
        list_->holder.reset();
        holder_.reset();
        (void)scene_->shutdown();
    }

    void select(IUnknown* member)
    {
        Holder<IObjectSelection> selection;
        ASSERT_EQ(createObjectSelection(selection.put(), 1, &member), S_OK);
        ASSERT_EQ(holder_->Set(selection.get()), S_OK);
    }

    // The handler is made without the manager, so its own results can be seen, such as E_FAIL
    // where the manager answers S_FALSE.
    Holder<ITransformHandler> handlerFor(IPointSet* points)
    {
        Holder<ITransformHandler> handler;
        EXPECT_EQ(createTiePointTransformHandler(handler.put(), nullptr, list_.get(), scene_.get(), points), S_OK);
        return handler;
    }

    Holder<IRenderScene> scene_;
    Holder<IComponentEntry> first_;
    Holder<IComponentEntry> second_;
    Holder<CurrentEntryList> list_;
    Holder<ISelectionHolder> holder_;
    Holder<IPivotManager> manager_;
};

TEST_F(TiePointHandlerTest, TheSelectedPointsBoxIsTakenAsTheSceneDrawsThem)
{
    // Index 9 is beyond the points and is skipped with the undrawn one.
    Holder<IPointSet> points = pointsOf(kFirstId, {0, 1, 2, 3, 9});
    select(points.get());
    BoundsInFrame box;
    ASSERT_EQ(manager_->computeSelectionBounds(nullptr, 0, nullptr, &box), S_OK);
    // Drawn at (12, 4, 6), (18, 0, -2) and (8, 10, 0).
    expectRow(box.min, 8, 0, -2);
    // Point 1 is stored as (8, 0, -2) with w = 2, so it lies at (4, 0, -1) and is drawn at (18, 0,
    // -2). Without the division its x would be 26.
    expectRow(box.max, 18, 10, 6);
    expectRow(box.frame + 12, 0, 0, 0);
    float frame[16];
    ASSERT_EQ(manager_->computeSelectionFrame(nullptr, 0, nullptr, frame), S_OK);
    expectRow(frame, 1, 0, 0);
    // The frame sits at the middle of the box: (8 + 18) / 2 = 13, (0 + 10) / 2 = 5 and (-2 + 6) /
    // 2 = 2.
    expectRow(frame + 12, 13, 5, 2);

    // The item's own frame is the world's.
    Holder<ITransformHandler> handler = handlerFor(points.get());
    ASSERT_EQ(handler->getItemTransform(frame), S_OK);
    EXPECT_EQ(std::memcmp(frame, kIdentity, sizeof frame), 0);
}

TEST_F(TiePointHandlerTest, ASetWithNothingDrawnLeavesTheEmptyBoxAndAnotherComponentsSetFails)
{
    // Point 2 is not drawn and id 4 is one past the four points. The set is a temporary that is
    // released at the end of this statement, so the handler must hold its own reference to it.
    Holder<ITransformHandler> undrawn = handlerFor(pointsOf(kFirstId, {2, 4}).get());
    BoundsInFrame box;
    ASSERT_EQ(undrawn->getBounds(2, kIdentity, nullptr, &box), S_OK);
    // The empty box has its minimum above its maximum, so joining it with any ordinary box gives
    // that box back. Success alone does not say that there is something to frame.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(box.min[k], 1e38f);
        EXPECT_EQ(box.max[k], -1e38f);
    }

    Holder<IPointSet> foreign = pointsOf(kSecondId, {0});
    EXPECT_EQ(handlerFor(foreign.get())->getBounds(2, kIdentity, nullptr, &box), E_FAIL);
    // The widgets then have nothing to place.
    select(foreign.get());
    // S_FALSE counts as success for SUCCEEDED, so a caller must test for S_OK before using the
    // box.
    EXPECT_EQ(manager_->computeSelectionBounds(nullptr, 0, nullptr, &box), S_FALSE);
}

TEST_F(TiePointHandlerTest, SwitchingTheCurrentComponentRecomputesTheCachedBox)
{
    Holder<ITransformHandler> handler = handlerFor(pointsOf(kFirstId, {0}).get());
    BoundsInFrame box;
    ASSERT_EQ(handler->getBounds(2, kIdentity, nullptr, &box), S_OK);
    expectRow(box.max, 12, 4, 6);

    // The same frame again: only the switch can tell the cache.
    list_->current = second_;
    // The frame and the set are unchanged, so an answer from the cache would be the first
    // component's box. The failure shows that the scope was compared with the new component.
    EXPECT_EQ(handler->getBounds(2, kIdentity, nullptr, &box), E_FAIL);
    list_->current = first_;
    ASSERT_EQ(handler->getBounds(2, kIdentity, nullptr, &box), S_OK);
    expectRow(box.max, 12, 4, 6);

    // Without a current component the identity stays and so does the box.
    list_->current.reset();
    // No current component is not the same as another one: that gave E_FAIL above, while this
    // still answers with the box computed before.
    ASSERT_EQ(handler->getBounds(2, kIdentity, nullptr, &box), S_OK);
    expectRow(box.max, 12, 4, 6);
}

TEST_F(TiePointHandlerTest, EndingTheLastUseRemovesTheHandlerFromTheManager)
{
    Holder<IPointSet> points = pointsOf(kFirstId, {0});
    select(points.get());
    // A second selection over the same set lets the test ask the manager for handlers without
    // going through the holder.
    Holder<IObjectSelection> again;
    IUnknown* member = points.get();
    ASSERT_EQ(createObjectSelection(again.put(), 1, &member), S_OK);
    Holder<ITransformHandlerList> list;
    ASSERT_EQ(manager_->getHandlers(again.get(), list.put()), S_OK);
    Holder<ITransformHandler> first;
    ASSERT_EQ(list->getHandler(0, first.put()), S_OK);
    // The list is let go so that the holder's selection is the last use of the handler in the
    // manager.
    list.reset();

    ASSERT_EQ(holder_->Set(nullptr), S_OK);
    // The manager has nothing left to forget for this set, because clearing the selection has
    // already removed its handler.
    EXPECT_EQ(manager_->forgetHandler(points.get()), E_FAIL);
    ASSERT_EQ(manager_->getHandlers(again.get(), list.put()), S_OK);
    Holder<ITransformHandler> fresh;
    ASSERT_EQ(list->getHandler(0, fresh.put()), S_OK);
    // `first` is still held, so its memory cannot have been reused. Different pointers therefore
    // prove that a new handler was made.
    EXPECT_NE(first.get(), fresh.get());
}

TEST_F(TiePointHandlerTest, TheSelectedCamerasBoxIsTheirCentresAsTheSceneDrawsThem)
{
    list_->current = entryWithCameras(kFirstId);
    // Key 99 belongs to no camera.
    select(camerasOf(kFirstId, {10, 12, 99}).get());
    BoundsInFrame box;
    ASSERT_EQ(manager_->computeSelectionBounds(nullptr, 0, nullptr, &box), S_OK);
    // Keys 10 and 12 are the cameras with centres (0, 0, 5) and (2, 0, 5), which the cameras group
    // moves to z = 105. The camera of input 11 is not selected, and key 99 is skipped without
    // failing the call.
    expectRow(box.min, 0, 0, 105);
    expectRow(box.max, 2, 0, 105);

    // Another component's cameras have no place in this one's view.
    select(camerasOf(kSecondId, {10}).get());
    EXPECT_EQ(manager_->computeSelectionBounds(nullptr, 0, nullptr, &box), S_FALSE);
    Holder<ITransformHandler> handler;
    ASSERT_EQ(createCameraTransformHandler(handler.put(), nullptr, list_.get(), scene_.get(),
                                           camerasOf(kSecondId, {10}).get()),
              S_OK);
    // Asked directly, the handler reports the foreign set as a failure, which the manager above
    // turned into S_FALSE.
    EXPECT_EQ(handler->getBounds(2, kIdentity, nullptr, &box), E_FAIL);
    EXPECT_EQ(createCameraTransformHandler(handler.put(), nullptr, list_.get(), scene_.get(), nullptr), E_INVALIDARG);
}

TEST_F(TiePointHandlerTest, TheFactoryClaimsTiePointAndCameraSetsAndTheSetIsNeeded)
{
    Holder<ITransformHandlerFactory> factory;
    ASSERT_EQ(createSelectionTransformHandlerFactory(factory.put(), list_.get(), scene_.get()), S_OK);
    Holder<ITransformHandler> handler;
    Holder<IControlPointSet> controlPoints;
    ASSERT_EQ(createEmptyLike(controlPoints.put(), kFirstId), S_OK);
    // E_NOTIMPL is the factory's answer for an object it has no handler for. Control points get it
    // here, and so does a null object below.
    EXPECT_EQ(factory->createHandler(controlPoints.get(), manager_.get(), handler.put()), E_NOTIMPL);
    ASSERT_EQ(factory->createHandler(camerasOf(kFirstId, {10}).get(), manager_.get(), handler.put()), S_OK);
    EXPECT_TRUE(handler);
    EXPECT_EQ(factory->createHandler(nullptr, manager_.get(), handler.put()), E_NOTIMPL);
    Holder<IPointSet> points = pointsOf(kFirstId, {0});
    ASSERT_EQ(factory->createHandler(points.get(), manager_.get(), handler.put()), S_OK);
    EXPECT_TRUE(handler);

    EXPECT_EQ(createTiePointTransformHandler(handler.put(), nullptr, list_.get(), scene_.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(createSelectionTransformHandlerFactory(factory.put(), nullptr, scene_.get()), E_INVALIDARG);
    EXPECT_EQ(registerSelectionTransformHandlers(nullptr, list_.get(), scene_.get()), E_INVALIDARG);
    // The list is a valid object but offers no interface to register handlers with, so the result
    // differs from that for a null pivot.
    EXPECT_EQ(registerSelectionTransformHandlers(list_.get(), list_.get(), scene_.get()), E_NOINTERFACE);
}

TEST_F(TiePointHandlerTest, ASelectionHeldBeforeThePivotIsMadeGetsItsTiePointHandler)
{
    // Selecting comes before the pivot is made, so no change of the selection follows that could
    // tell the new pivot about it.
    Holder<IPointSet> points = pointsOf(kFirstId, {3});
    select(points.get());
    Holder<IPivot> pivot;
    ASSERT_EQ(createSelectionPivot(pivot.put(), holder_.get()), S_OK);
    ASSERT_EQ(registerSelectionTransformHandlers(pivot.get(), list_.get(), scene_.get()), S_OK);
    Holder<IPivotManager> manager;
    ASSERT_EQ(pivot.queryTo(manager), S_OK);
    float frame[16];
    ASSERT_EQ(manager->computeSelectionFrame(nullptr, 0, nullptr, frame), S_OK);
    // The box of a single point has no extent and its middle is the point itself: (-1, 5, 0) is
    // drawn at (8, 10, 0).
    expectRow(frame + 12, 8, 10, 0);
}

} // namespace
} // namespace vm
