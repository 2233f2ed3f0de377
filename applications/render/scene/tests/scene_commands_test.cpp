/*
 * Tests the pivot node and the two undoable scene commands through their public interfaces. Each
 * command is created from a factory, run with Execute, then taken back and repeated with Undo and
 * Redo, and the node or group it works on is inspected after the steps. The factories' answers to
 * null arguments are checked as well.
 */
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/pivot_node.h"
#include "applications/render/scene/scene_commands.h"
#include "applications/render/scene/scene_node.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

// The text is read up to its terminator and copied into the result while the holder still exists,
// so the returned string does not depend on the buffer.
std::u16string nameOf(IUndoableCommand* command)
{
    StringHolder name;
    EXPECT_EQ(command->GetName(name.put()), S_OK);
    const char16_t* text = nullptr;
    std::uint64_t length = 0;
    EXPECT_EQ(name->GetBuffer(&text, &length), S_OK);
    (void)length; // counts the terminator
    return std::u16string(text);
}

// Returns an owning holder. In asNode(x).get() that holder lasts until the end of the full
// expression, long enough for the call the pointer is passed to.
Holder<ISceneNode> asNode(IUnknown* object) { return queryNode<ISceneNode>(object); }

TEST(PivotNodeTest, APivotIsANamedSceneNodeOfItsOwnKind)
{
    Holder<IPivotNode> pivot;
    ASSERT_EQ(createPivotNode(pivot.put()), S_OK);
    Holder<ISceneNode> node = asNode(pivot.get());
    ASSERT_TRUE(node);
    EXPECT_EQ(std::u16string(node->getName()), u"Pivot");
    GUID kind{};
    node->getKind(&kind);
    EXPECT_EQ(kind, kPivotNodeKind);
    // Going from the node interface back to the pivot must lead to the same object, not to a new
    // one.
    Holder<IPivotNode> again = queryNode<IPivotNode>(node.get());
    EXPECT_EQ(again.get(), pivot.get());
    EXPECT_EQ(createPivotNode(nullptr), E_POINTER);
}

TEST(SetObjectFlagsCommandTest, ExecuteKeepsTheFlagsAndUndoRedoSetTheRecordedWords)
{
    Holder<ISceneGroup> group;
    ASSERT_EQ(createGroupNode(group.put(), u"box"), S_OK);
    Holder<ISceneNode> node = asNode(group.get());
    // The node carries the new word before the command runs, and Execute must leave it there. The
    // old word 0x2 is never set on the node by this test, so when Undo brings it back it can only
    // come from the factory argument.
    ASSERT_EQ(node->setDisplayFlags(0x12), S_OK);
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createSetObjectFlagsCommand(node.get(), 0x2, 0x12, command.put()), S_OK);
    EXPECT_EQ(nameOf(command.get()), u"SetObjectFlags");
    EXPECT_EQ(command->Execute(), S_OK);
    EXPECT_EQ(node->getDisplayFlags(), 0x12u);
    EXPECT_EQ(command->Undo(), S_OK);
    EXPECT_EQ(node->getDisplayFlags(), 0x2u);
    EXPECT_EQ(command->Redo(), S_OK);
    EXPECT_EQ(node->getDisplayFlags(), 0x12u);
    EXPECT_EQ(createSetObjectFlagsCommand(nullptr, 0, 0, command.put()), E_INVALIDARG);
}

TEST(DeleteObjectCommandTest, TheBoxLeavesAndComesBackAsTheLastChild)
{
    Holder<ISceneGroup> reconstruction, box, first, second;
    ASSERT_EQ(createGroupNode(reconstruction.put(), u"reconstruction"), S_OK);
    ASSERT_EQ(createGroupNode(box.put(), kReconstructionBoxName), S_OK);
    ASSERT_EQ(createGroupNode(first.put(), u"geometry"), S_OK);
    ASSERT_EQ(createGroupNode(second.put(), u"cameras"), S_OK);
    // The box goes in the middle, so that its removal visibly reorders the others: geometry, box,
    // cameras becomes geometry, cameras. Undo then gives geometry, cameras, box.
    for (ISceneGroup* child : {first.get(), box.get(), second.get()})
        ASSERT_EQ(reconstruction->addChild(asNode(child).get()), S_OK);

    Holder<IUndoableCommand> command;
    ASSERT_EQ(createDeleteObjectCommand(command.put(), reconstruction.get()), S_OK);
    EXPECT_EQ(nameOf(command.get()), u"DeleteObject");
    ASSERT_EQ(command->Execute(), S_OK);
    ASSERT_EQ(reconstruction->getChildCount(), 2u);
    Holder<ISceneNode> child;
    ASSERT_EQ(reconstruction->getChild(1, child.put()), S_OK);
    EXPECT_EQ(std::u16string(child->getName()), u"cameras"); // the last moved into the gap
    ASSERT_EQ(command->Undo(), S_OK);
    ASSERT_EQ(reconstruction->getChild(2, child.put()), S_OK);
    // Undo puts back the very node that was removed, so pointers held elsewhere still refer to the
    // child.
    EXPECT_EQ(child.get(), asNode(box.get()).get());
    ASSERT_EQ(command->Redo(), S_OK);
    EXPECT_EQ(reconstruction->getChildCount(), 2u);
    EXPECT_EQ(createDeleteObjectCommand(command.put(), nullptr), E_INVALIDARG);
}

TEST(DeleteObjectCommandTest, WithoutABoxExecuteFailsAndUndoDoesNothing)
{
    Holder<ISceneGroup> reconstruction;
    ASSERT_EQ(createGroupNode(reconstruction.put(), u"reconstruction"), S_OK);
    Holder<IUndoableCommand> command;
    // Creation succeeds without a box; its absence is reported only by Execute. Undo and Redo
    // after that failure return S_OK and must leave the group empty.
    ASSERT_EQ(createDeleteObjectCommand(command.put(), reconstruction.get()), S_OK);
    EXPECT_EQ(command->Execute(), E_FAIL);
    EXPECT_EQ(command->Undo(), S_OK);
    EXPECT_EQ(command->Redo(), S_OK);
    EXPECT_EQ(reconstruction->getChildCount(), 0u);
}

} // namespace
} // namespace vm
