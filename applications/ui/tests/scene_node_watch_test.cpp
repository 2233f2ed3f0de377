/*
 * Checks a one-shot listener that clears a pending tool when its scene node changes. The watch is
 * created over a ScenePendingTool, added to a node, and at the first change resets the index to
 * -1, releases the object and leaves the node. It holds nothing to act on once detached or when
 * created without a view.
 */
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/scene_node.h"
#include "applications/ui/scene_node_watch.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// A tool object whose release the test can see.
class Tool final : public ComObject<Tool, IUnknown> {};

Holder<ISceneNode> makeNode()
{
    Holder<ISceneNode> node;
    EXPECT_EQ(createSceneNodeObject(node.put()), S_OK);
    return node;
}

const float kMoved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};

TEST(SceneNodeWatchTest, TheFirstChangeDropsThePendingToolAndTheWatchLeavesTheNode)
{
    Holder<ISceneNode> node = makeNode();
    ScenePendingTool pending;
    pending.index = 4;
    Holder<Tool> tool;
    ASSERT_EQ((createObject<Tool, Tool>(tool.put())), S_OK);
    pending.object.retain(tool.get());
    Holder<SceneNodeWatch> watch;
    ASSERT_EQ(createSceneNodeWatch(watch.put(), &pending), S_OK);
    ASSERT_EQ(node->addListener(watch.get(), 0, 0xFFFFFFFF), S_OK);

    EXPECT_EQ(node->setLocalTransform(kMoved), S_OK);
    EXPECT_EQ(pending.index, -1);
    EXPECT_FALSE(pending.object);
    // S_FALSE says there was no such listener to remove, so the watch must have removed itself
    // during the change.
    EXPECT_EQ(node->removeListener(watch.get()), S_FALSE) << "the watch has left the node";

    // Gone from the node: a new pending tool survives the next change.
    pending.index = 2;
    pending.object.retain(tool.get());
    EXPECT_EQ(node->setLocalTransform(kMoved), S_OK);
    EXPECT_EQ(pending.index, 2);
    EXPECT_TRUE(pending.object);
}

TEST(SceneNodeWatchTest, ADetachedWatchOrOneWithoutAViewChangesNothing)
{
    Holder<ISceneNode> node = makeNode();
    ScenePendingTool pending;
    pending.index = 7;
    Holder<SceneNodeWatch> watch;
    ASSERT_EQ(createSceneNodeWatch(watch.put(), &pending), S_OK);
    // The callback is then called directly, without adding the watch to the node, so the result
    // depends on the detached state alone.
    watch->detachView();
    EXPECT_EQ(watch->onNodeChanged(node.get(), 0, 1), S_FALSE);
    EXPECT_EQ(pending.index, 7);

    Holder<SceneNodeWatch> blind;
    // A null view is accepted at creation and makes the change callback answer S_FALSE, whereas a
    // null out pointer is refused with E_POINTER.
    ASSERT_EQ(createSceneNodeWatch(blind.put(), nullptr), S_OK);
    EXPECT_EQ(blind->onNodeChanged(node.get(), 0, 1), S_FALSE);
    EXPECT_EQ(blind->onNodeEvent(node.get(), 0, 0), S_OK);
    EXPECT_EQ(createSceneNodeWatch(nullptr, &pending), E_POINTER);
}

} // namespace
} // namespace vm
