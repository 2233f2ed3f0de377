// The "Reset ground" command over a context with its render scene.
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/jobs/model/reset_ground_command.h"

#include <array>

namespace vm {
namespace {

using namespace context_testing;

using Transform = std::array<float, 16>;

class ResetGroundTest : public ContextFixture {
protected:
    // The array starts as zeros, so after a failed read it equals neither kIdentity nor kTilted,
    // and the comparison in the test fails as well.
    Transform transform()
    {
        Transform m{};
        EXPECT_EQ(getSceneTransform(context->renderScene(), kReconstructionNode, m.data()), S_OK);
        return m;
    }
    // Pumps three times, so that work queued during one pass can still run in a later one.
    void pump()
    {
        for (int i = 0; i < 3; ++i)
            (void)context->pumpApplication();
    }
};

constexpr Transform kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Tilted and moved, every element distinct, so a transposed or partial copy
// shows.
constexpr Transform kTilted = {0.5f,   -0.25f, 0.125f, 3, 0.75f, 0.5f,  -0.0625f, 4,
                               0.375f, 1.5f,   0.875f, 5, 0.01f, 0.02f, 0.03f,    1};

TEST_F(ResetGroundTest, ExecuteUndoRedoSwitchBetweenIdentityAndTheSavedTransform)
{
    start();
    // Must come after start(), which provides the context, and before the command, whose undo is
    // expected to bring back this transform.
    ASSERT_EQ(setSceneTransform(context->renderScene(), kReconstructionNode, kTilted.data()), S_OK);
    (void)context->markProjectModified(false);
    pump();
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createResetGroundCommand(command.put(), context), S_OK);
    Holder<IString> name;
    ASSERT_EQ(command->GetName(name.put()), S_OK);
    EXPECT_EQ(std::u16string(stringText(name.get())), u"Reset ground");

    EXPECT_EQ(command->Execute(), S_OK);
    EXPECT_EQ(transform(), kIdentity);
    // The mark was cleared before the command was made, so Execute is what set it. Clearing it
    // again before each of the next two steps gives Undo and Redo the same proof.
    EXPECT_TRUE(context->isProjectModified());

    // Undo restores the saved transform and marks the project modified even
    // when it was saved in between.
    (void)context->markProjectModified(false);
    EXPECT_EQ(command->Undo(), S_OK);
    EXPECT_EQ(transform(), kTilted);
    EXPECT_TRUE(context->isProjectModified());

    (void)context->markProjectModified(false);
    EXPECT_EQ(command->Redo(), S_OK);
    EXPECT_EQ(transform(), kIdentity);
    EXPECT_TRUE(context->isProjectModified());
    // Undone once more after the redo: the saved transform must still be kTilted, not the identity
    // that the redo found or wrote.
    EXPECT_EQ(command->Undo(), S_OK);
    EXPECT_EQ(transform(), kTilted);
}

TEST_F(ResetGroundTest, WithoutTheNodeOnlyTheModifiedMarkChanges)
{
    start();
    IRenderScene* scene = context->renderScene();
    // A scene of one other node.
    ASSERT_EQ(removeSceneChildren(scene, u""), S_OK);
    ASSERT_EQ(addSceneNode(scene, u"", u"other", SceneNodeKind::Group, nullptr), S_OK);
    ASSERT_FALSE(hasSceneNode(scene, kReconstructionNode));
    (void)context->markProjectModified(false);
    pump();
    // Fills a new vector on each call, so two calls give counts that can be compared directly.
    const auto nodeCount = [scene] {
        std::vector<SceneNodeRecord> records;
        EXPECT_EQ(listSceneNodes(scene, records), S_OK);
        return records.size();
    };
    // Taken before Execute. An equal count afterwards shows that the failed command neither added
    // nor removed a node.
    const std::size_t nodes = nodeCount();
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createResetGroundCommand(command.put(), context), S_OK);
    // The failure is not free of effects: Execute answers E_FAIL and the project is marked
    // modified all the same. Callers cannot read the error as "nothing happened".
    EXPECT_EQ(command->Execute(), E_FAIL);
    EXPECT_TRUE(context->isProjectModified());
    EXPECT_EQ(nodeCount(), nodes);
    EXPECT_FALSE(hasSceneNode(scene, kReconstructionNode));
    Transform other{};
    ASSERT_EQ(getSceneTransform(scene, u"other", other.data()), S_OK);
    EXPECT_EQ(other, kIdentity);
    // A missing context is refused at creation, unlike a missing node, which is found out at
    // Execute.
    EXPECT_EQ(createResetGroundCommand(command.put(), nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
