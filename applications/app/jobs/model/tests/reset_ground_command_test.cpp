// The "Reset ground" command over a context with the recording scene.
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/jobs/model/reset_ground_command.h"

#include <array>

namespace vm {
namespace {

using namespace context_testing;

using Transform = std::array<float, 16>;

class ResetGroundTest : public ContextFixture {
protected:
    Transform transform()
    {
        Transform m{};
        EXPECT_EQ(context->renderScene()->getLocalTransform(kReconstructionNode, m.data()), S_OK);
        return m;
    }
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
    ASSERT_EQ(context->renderScene()->setLocalTransform(kReconstructionNode, kTilted.data()), S_OK);
    (void)context->markProjectModified(false);
    pump();
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createResetGroundCommand(command.put(), context), S_OK);
    Holder<IString> name;
    ASSERT_EQ(command->GetName(name.put()), S_OK);
    EXPECT_EQ(std::u16string(stringText(name.get())), u"Reset ground");

    EXPECT_EQ(command->Execute(), S_OK);
    EXPECT_EQ(transform(), kIdentity);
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
    EXPECT_EQ(command->Undo(), S_OK);
    EXPECT_EQ(transform(), kTilted);
}

TEST_F(ResetGroundTest, WithoutTheNodeOnlyTheModifiedMarkChanges)
{
    start();
    IRenderScene* scene = context->renderScene();
    // A scene of one other node.
    ASSERT_EQ(scene->releaseContents(), S_OK);
    ASSERT_EQ(scene->addNode(u"", u"other", SceneNodeKind::Group, nullptr), S_OK);
    ASSERT_FALSE(scene->hasNode(kReconstructionNode));
    (void)context->markProjectModified(false);
    pump();
    const std::uint32_t nodes = scene->getNodeCount();
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createResetGroundCommand(command.put(), context), S_OK);
    EXPECT_EQ(command->Execute(), E_FAIL);
    EXPECT_TRUE(context->isProjectModified());
    EXPECT_EQ(scene->getNodeCount(), nodes);
    EXPECT_FALSE(scene->hasNode(kReconstructionNode));
    Transform other{};
    ASSERT_EQ(scene->getLocalTransform(u"other", other.data()), S_OK);
    EXPECT_EQ(other, kIdentity);
    EXPECT_EQ(createResetGroundCommand(command.put(), nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
