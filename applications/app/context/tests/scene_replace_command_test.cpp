// The scene's ReplaceObject command: a named child exchanged once, undone
// back to the old child with its descendants and transforms, and redone;
// the process-wide factory that the region commands use.
#include "applications/app/context/scene_replace_command.h"

#include "applications/core/base/string_object.h"
#include "applications/core/selection/command_tasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Elements 12 to 14 hold a move by (3, 4, 5) and the diagonal stays 1, while kScaled has 2 on the
// diagonal and no move. One element is thus enough to tell which transform a node carries: element
// 0 is 1 or 2, element 12 is 3 or 0.
constexpr float kMoved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
constexpr float kScaled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};

// The scene holds a single group instead of the full initial graph, so paths() can be compared as
// a whole. Commands target that group through group_, and a test drives them through Invoke, Undo
// and Redo and then looks at the scene by path.
class ReplaceObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, createRenderScene(scene_.put()));
        ASSERT_EQ(S_OK, addSceneNode(scene_.get(), u"", u"reconstruction", SceneNodeKind::Group, nullptr));
        ASSERT_EQ(S_OK, createSceneGroupReference(group_.put(), scene_.get(), u"reconstruction"));
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a fatal failure in SetUp, so the holder can still be
        // empty here.
        if (scene_)
            (void)scene_->shutdown();
    }
    // The name given to the detached node decides which child the command will replace. Nothing in
    // the scene changes until Invoke. The local node holder is released on return, so the command
    // must itself keep what it needs of the node.
    Holder<IUndoableCommand> replaceWith(const char16_t* name, const float* transform)
    {
        Holder<IUnknown> node;
        EXPECT_EQ(S_OK, createDetachedSceneNode(node.put(), name, SceneNodeKind::Group, transform));
        Holder<IUndoableCommand> command;
        EXPECT_EQ(S_OK, createReplaceObjectCommand(command.put(), group_.get(), node.get()));
        return command;
    }
    // Comparing the complete list also catches a stray node that a check of one path would miss.
    std::vector<std::u16string> paths()
    {
        std::vector<std::u16string> out;
        std::vector<SceneNodeRecord> records;
        EXPECT_EQ(S_OK, listSceneNodes(scene_.get(), records));
        for (const SceneNodeRecord& record : records)
            out.push_back(record.path);
        return out;
    }
    float transformAt(const char16_t* path, int index)
    {
        float m[16];
        EXPECT_EQ(S_OK, getSceneTransform(scene_.get(), path, m));
        return m[index];
    }

    Holder<IRenderScene> scene_;
    Holder<IUnknown> group_;
};

TEST_F(ReplaceObjectTest, WithoutANamedChildItOnlyAddsAndRemoves)
{
    // The group has no child of this name, so there is nothing to take out and Undo has only the
    // new node to remove.
    Holder<IUndoableCommand> command = replaceWith(u"reconstructionBox", kMoved);
    ASSERT_TRUE(command);
    StringHolder name;
    ASSERT_EQ(S_OK, command->GetName(name.put()));
    EXPECT_EQ(std::u16string(u"ReplaceObject"), stringText(name));
    ASSERT_EQ(S_OK, command->Invoke(0, nullptr));
    EXPECT_EQ(3.0f, transformAt(u"reconstruction\\reconstructionBox", 12));
    ASSERT_EQ(S_OK, command->Undo());
    EXPECT_EQ(std::vector<std::u16string>{u"reconstruction"}, paths());
    ASSERT_EQ(S_OK, command->Redo());
    EXPECT_TRUE(hasSceneNode(scene_.get(), u"reconstruction\\reconstructionBox"));
    // Element 14 is the last part of the move, so Redo brings the node back with its transform and
    // not just its name.
    EXPECT_EQ(5.0f, transformAt(u"reconstruction\\reconstructionBox", 14));
}

// The old child gets a transform, a view mask and a descendant of its own, each different from
// what the new node has, so that anything lost in the exchange shows up after Undo.
TEST_F(ReplaceObjectTest, TheOldChildComesBackWithItsSubtreeAndTransforms)
{
    ASSERT_EQ(S_OK, addSceneNode(scene_.get(), u"reconstruction", u"box", SceneNodeKind::Group, nullptr));
    ASSERT_EQ(S_OK, setSceneTransform(scene_.get(), u"reconstruction\\box", kScaled));
    ASSERT_EQ(S_OK, setSceneViewMask(scene_.get(), u"reconstruction\\box", 6));
    ASSERT_EQ(S_OK, addSceneNode(scene_.get(), u"reconstruction\\box", u"handle", SceneNodeKind::Group, nullptr));
    ASSERT_EQ(S_OK, setSceneTransform(scene_.get(), u"reconstruction\\box\\handle", kMoved));
    // A sibling whose name starts like the child's stays where it is.
    ASSERT_EQ(S_OK, addSceneNode(scene_.get(), u"reconstruction", u"boxes", SceneNodeKind::Group, nullptr));

    Holder<IUndoableCommand> command = replaceWith(u"box", kMoved);
    ASSERT_EQ(S_OK, command->Invoke(0, nullptr));
    // The path of box exists before and after the exchange, so the missing handle is what shows
    // that the old subtree has left.
    EXPECT_FALSE(hasSceneNode(scene_.get(), u"reconstruction\\box\\handle"));
    EXPECT_TRUE(hasSceneNode(scene_.get(), u"reconstruction\\boxes"));
    EXPECT_EQ(3.0f, transformAt(u"reconstruction\\box", 12));

    // The second round starts from what Redo left behind, which proves that the old subtree can be
    // put back and taken out more than once.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(S_OK, command->Undo());
        EXPECT_EQ(2.0f, transformAt(u"reconstruction\\box", 0)) << round;
        // This is the handle's own transform. Combined with the parent's scale of 2, the move of 4
        // would read 8.
        EXPECT_EQ(4.0f, transformAt(u"reconstruction\\box\\handle", 13)) << round;
        std::vector<SceneNodeRecord> records;
        // Without this flag the mask check would pass unnoticed if the loop met no such record.
        bool found = false;
        ASSERT_EQ(S_OK, listSceneNodes(scene_.get(), records));
        for (const SceneNodeRecord& record : records) {
            if (record.path == u"reconstruction\\box") {
                EXPECT_EQ(6u, record.viewMask);
                found = true;
            }
        }
        EXPECT_TRUE(found);
        ASSERT_EQ(S_OK, command->Redo());
        EXPECT_FALSE(hasSceneNode(scene_.get(), u"reconstruction\\box\\handle")) << round;
        EXPECT_EQ(1.0f, transformAt(u"reconstruction\\box", 0)) << round;
    }
}

TEST_F(ReplaceObjectTest, OnlyTheFirstExecuteLooksUpAndReplaces)
{
    // Two commands are stacked on one name: the first finds no box and only adds one, the second
    // finds the first one's node and replaces it.
    Holder<IUndoableCommand> first = replaceWith(u"box", kMoved);
    ASSERT_EQ(S_OK, first->Invoke(0, nullptr));
    Holder<IUndoableCommand> second = replaceWith(u"box", kScaled);
    ASSERT_EQ(S_OK, second->Invoke(0, nullptr));
    // Running it again (once submitted, once run directly) changes nothing.
    ASSERT_EQ(S_OK, second->Invoke(0, nullptr));
    // Had the repeated run looked up again, it would have found its own node as the old child, and
    // the Undo below could not bring back the first one's.
    EXPECT_EQ(2.0f, transformAt(u"reconstruction\\box", 0));
    ASSERT_EQ(S_OK, second->Undo());
    EXPECT_EQ(3.0f, transformAt(u"reconstruction\\box", 12)) << "the first command's node is back";
    // After the undo a repeated Execute does not put the node in again.
    ASSERT_EQ(S_OK, second->Invoke(0, nullptr));
    // The call reports S_OK but does nothing: element 0 is still 1, from kMoved, where kScaled
    // would give 2.
    EXPECT_EQ(1.0f, transformAt(u"reconstruction\\box", 0));
    // The commands are undone in reverse order. The second Undo has put the first command's node
    // back, so this one can remove it and leave no box.
    ASSERT_EQ(S_OK, first->Undo());
    EXPECT_FALSE(hasSceneNode(scene_.get(), u"reconstruction\\box"));
}

TEST_F(ReplaceObjectTest, TheFactoryMakesItAndRefusesOtherObjects)
{
    Holder<IUnknown> node;
    ASSERT_EQ(S_OK, createDetachedSceneNode(node.put(), u"box", SceneNodeKind::Group, nullptr));
    Holder<IUndoableCommand> command;
    // A plain node does not serve as the group, and in the next call a group reference does not
    // serve as the node. Both give E_NOINTERFACE and leave the output empty.
    EXPECT_EQ(E_NOINTERFACE, createReplaceObjectCommand(command.put(), node.get(), node.get()));
    EXPECT_EQ(E_NOINTERFACE, createReplaceObjectCommand(command.put(), group_.get(), group_.get()));
    EXPECT_FALSE(command);
    Holder<IUnknown> bad;
    // A detached node follows the same name rules as addSceneNode: one name, not empty and without
    // a separator.
    EXPECT_EQ(E_INVALIDARG, createDetachedSceneNode(bad.put(), u"a\\b", SceneNodeKind::Group, nullptr));
    EXPECT_EQ(E_INVALIDARG, createDetachedSceneNode(bad.put(), u"", SceneNodeKind::Group, nullptr));

    // This variant takes its output last and answers a null object with E_INVALIDARG, apart from
    // the E_NOINTERFACE for an object of the wrong kind.
    EXPECT_EQ(E_INVALIDARG, createReplaceObjectCommandChecked(nullptr, node.get(), command.put()));
    EXPECT_EQ(E_INVALIDARG, createReplaceObjectCommandChecked(group_.get(), nullptr, command.put()));
    ASSERT_EQ(S_OK, createReplaceObjectCommandChecked(group_.get(), node.get(), command.put()));
    ASSERT_EQ(S_OK, command->Invoke(0, nullptr));
    EXPECT_TRUE(hasSceneNode(scene_.get(), u"reconstruction\\box"));

    // A group at the root of the scene.
    Holder<IUnknown> root;
    // The empty path refers to the root, so even a top-level node can be replaced.
    ASSERT_EQ(S_OK, createSceneGroupReference(root.put(), scene_.get(), u""));
    Holder<IUnknown> top;
    ASSERT_EQ(S_OK, createDetachedSceneNode(top.put(), u"reconstruction", SceneNodeKind::Group, kScaled));
    ASSERT_EQ(S_OK, createReplaceObjectCommand(command.put(), root.get(), top.get()));
    ASSERT_EQ(S_OK, command->Invoke(0, nullptr));
    // The new reconstruction has no children, so the box added above disappears with the old one
    // until Undo.
    EXPECT_EQ(std::vector<std::u16string>{u"reconstruction"}, paths());
    EXPECT_EQ(2.0f, transformAt(u"reconstruction", 0));
    ASSERT_EQ(S_OK, command->Undo());
    EXPECT_TRUE(hasSceneNode(scene_.get(), u"reconstruction\\box")) << "the old subtree is back";
}

} // namespace
} // namespace vm
