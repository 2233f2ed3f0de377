// "ActivateAlignGround": the selection of "reconstruction" as its child,
// the project's modified bit kept for Undo, and the tools of level 1 left
// while "GroundPosition" is active.
#include "applications/app/jobs/alignment/activate_align_ground.h"
#include "applications/app/jobs/testing/scene_tools_fixture.h"
#include "applications/core/selection/object_selection.h"
#include "applications/render/tools/gizmo_tools.h"

namespace vm {
namespace {

using namespace scene_tools_testing;

// Runs the command through the fixture's executor, then reads the result from the services: the
// held selection, the project's modified bit and the tools active on each level. Submit, Undo and
// Redo only queue work here, so a pump() has to follow each before anything is checked. The tests
// that run the command call startWithTools() first.
class ActivateAlignGroundTest : public SceneToolsFixture {
protected:
    // The selected scene node's name; empty without a selection.
    std::u16string selectedName()
    {
        Holder<ISelectionHolder> selection;
        EXPECT_EQ(S_OK, context->GetSelectionHolder(selection.put()));
        Holder<IUnknown> held;
        Holder<ISceneNode> node;
        // A held object that is not a scene node reads as empty too, so an empty name means "no
        // named node", not strictly "no selection".
        if (FAILED(selection->Get(held.put())) || !held ||
            FAILED(queryHeldObject(held.get(), ISceneNode::IID_, reinterpret_cast<void**>(node.put()))))
            return {};
        // A null name must not reach the std::u16string constructor, which would read through it.
        return node->getName() ? node->getName() : u"";
    }
    void run(IUndoableCommand* command)
    {
        ASSERT_EQ(S_OK, executor()->Submit(command));
        pump();
    }
};

TEST_F(ActivateAlignGroundTest, SelectsTheReconstructionAsAChildAndUndoRestoresTheModifiedBit)
{
    startWithTools();
    (void)context->markProjectModified(false);
    pump();
    Holder<IUndoableCommand> command;
    // The bit was cleared just before, so the true seen after the run comes from the command.
    ASSERT_EQ(S_OK, createActivateAlignGround(command.put(), context));
    run(command.get());
    EXPECT_EQ(u"reconstruction", selectedName());
    EXPECT_TRUE(context->isProjectModified());

    // One undo step takes both back: the selection was the command's child.
    ASSERT_EQ(S_OK, executor()->Undo());
    pump();
    EXPECT_EQ(u"", selectedName());
    EXPECT_FALSE(context->isProjectModified());
    ASSERT_EQ(S_OK, executor()->Redo());
    pump();
    EXPECT_EQ(u"reconstruction", selectedName());
    EXPECT_TRUE(context->isProjectModified());
}

TEST_F(ActivateAlignGroundTest, WhileGroundPositionIsActiveItOnlyLeavesLevelOne)
{
    startWithTools();
    Holder<IWidget> ground, pivot;
    ASSERT_EQ(S_OK, createInteractionToolNamed(ground.put(), kGroundPositionToolName, nullptr));
    ASSERT_EQ(S_OK, createInteractionToolNamed(pivot.put(), u"Pivot", nullptr));
    // Pivot sits on level 0 and the ground tool on level 1, so the test can tell leaving one level
    // from leaving both.
    ASSERT_EQ(S_OK, manager()->activateWidget(pivot.get(), 0));
    ASSERT_EQ(S_OK, manager()->activateWidget(ground.get(), 1));
    pump();
    ASSERT_EQ(std::vector<std::u16string>{kGroundPositionToolName}, activeTools());

    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createActivateAlignGround(command.put(), context));
    run(command.get());
    EXPECT_TRUE(activeTools().empty());
    // Level 0 keeps its tool; only level 1 was emptied.
    EXPECT_EQ(std::vector<std::u16string>{u"Pivot"}, activeTools(0));
    EXPECT_EQ(u"", selectedName()) << "nothing is selected";
}

TEST_F(ActivateAlignGroundTest, RefusesWithoutItsServices)
{
    Holder<IUndoableCommand> command;
    // The null out is reported first, although the services are empty as well.
    EXPECT_EQ(E_POINTER, createActivateAlignGround(nullptr, AppServices{}));
    EXPECT_EQ(E_INVALIDARG, createActivateAlignGround(command.put(), AppServices{}));
}

} // namespace
} // namespace vm
