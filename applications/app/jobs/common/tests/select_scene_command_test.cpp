// Switching the current component through the select-scene command moves
// the view state with it: the component that leaves keeps its ground
// plane, region and tie points switch, and the one that comes gets its own
// back, over a real context and real component entries.
#include "applications/app/context/application_context.h"
#include "applications/app/context/context_services.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/common/select_scene_command.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/component/input_record_table.h"
#include "applications/render/tools/transform_commands.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// Copies the sixteen floats into a vector so that EXPECT_EQ compares matrix contents; two raw
// pointers would be compared by address.
std::vector<float> values(const float* m) { return std::vector<float>(m, m + 16); }

class SelectSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        // A borrowed pointer to the concrete class behind holder_, needed for calls such as
        // addComponent and setSceneSwitch. It is valid only while holder_ keeps the context.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        ASSERT_EQ(S_OK, context_->getTaskExecutor(main_.put()));
        ASSERT_NE(nullptr, context_->renderScene());
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, when the context may never have been
        // created.
        if (context_)
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
    }
    // Builds a component with its own id and scale and appends it to the project. Index 0 gets
    // idOf(1) and index 1 gets idOf(2), so the two components of the test stay distinct.
    Holder<ComponentEntry> addEntry(std::uint32_t index, float scale)
    {
        Holder<IInputRecordTable> table;
        EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
        Holder<IComponent> component;
        EXPECT_EQ(S_OK, createComponent(GUID_NULL, 0x100, 0, 0, 0, 0, table.get(), component.put()));
        component->setId(testing_support::idOf(index + 1));
        // The scale is what a component without stored view state shows: 5 here becomes the
        // diagonal 5, 5, 5 of the ground plane transform.
        component->setSceneScale(scale);
        Holder<ComponentEntry> entry;
        EXPECT_EQ(S_OK, createComponentEntry(entry.put()));
        EXPECT_EQ(S_OK, entry->initComponentEntry(component.get(), index, {}));
        EXPECT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        return entry;
    }
    // The command run as the main queue runs it.
    void select(IComponentEntry* entry, std::uint8_t force = 0)
    {
        Holder<IUndoableCommand> command;
        ASSERT_EQ(S_OK, createSelectSceneCommand(command.put(), entry, context_, 1, force, nullptr, nullptr));
        ASSERT_EQ(S_OK, main_->Enqueue(command.get()));
        // Enqueue is followed by RunPending so that the switch has been carried out before the
        // caller's next check.
        ASSERT_EQ(S_OK, main_->RunPending());
    }
    Holder<ISceneNode> node(const char16_t* path)
    {
        Holder<ISceneNode> found;
        // A failed lookup becomes an empty holder, which lets a test assert that a node is absent.
        if (FAILED(context_->renderScene()->findNodeByPath(path, found.put())))
            found.reset();
        return found;
    }
    // Puts a box with the given transform in place of the present one. The result of the removal
    // is ignored because the group may hold no box yet.
    void placeBox(const float m[16])
    {
        Holder<ISceneGroup> group;
        ASSERT_EQ(S_OK, context_->renderScene()->getNodeByPath(u"reconstruction", group.put()));
        (void)group->removeChildByName(u"reconstructionBox");
        Holder<ISceneNode> box;
        ASSERT_EQ(S_OK, createMarkerNode(u"reconstructionBox", box.put()));
        ASSERT_EQ(S_OK, box->setLocalTransform(m));
        ASSERT_EQ(S_OK, group->addChild(box.get()));
    }

    // Declared before holder_ so that it is destroyed after it: the context was given a pointer to
    // this object in its options.
    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ITaskExecutor> main_;
};

TEST_F(SelectSceneTest, TheLeavingComponentKeepsItsViewStateAndGetsItBack)
{
    Holder<ComponentEntry> first = addEntry(0, 2.0f);
    Holder<ComponentEntry> second = addEntry(1, 5.0f);
    select(first.get());
    ASSERT_EQ(0, context_->currentComponentIndex());

    // A quarter turn scaled by 2 and moved to 7, 8, 9. It differs from the plain diagonal 2 of the
    // first component's scale, so getting it back proves a restore and not a reset.
    const float placed[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 7, 8, 9, 1};
    ASSERT_EQ(S_OK, node(u"reconstruction")->setLocalTransform(placed));
    const float box[16] = {3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5, 0, 1, 1, 1, 1};
    placeBox(box);
    context_->setSceneSwitch(SceneSwitch::TiePoints, false);

    select(second.get());
    EXPECT_EQ(1, context_->currentComponentIndex());
    EXPECT_FALSE(first->sparsePointsVisible());
    // The second component has no stored state yet, so it starts from its scale of 5, without a
    // box and with tie points on, although all three had been changed for the first.
    EXPECT_EQ((std::vector<float>{5, 0, 0, 0, 0, 5, 0, 0, 0, 0, 5, 0, 0, 0, 0, 1}),
              values(node(u"reconstruction")->getLocalTransform()));
    EXPECT_FALSE(node(u"reconstruction\\reconstructionBox"));
    EXPECT_TRUE(context_->getSceneSwitch(SceneSwitch::TiePoints));

    select(first.get());
    EXPECT_EQ(values(placed), values(node(u"reconstruction")->getLocalTransform()));
    Holder<ISceneNode> back = node(u"reconstruction\\reconstructionBox");
    ASSERT_TRUE(back);
    EXPECT_EQ(values(box), values(back->getLocalTransform()));
    EXPECT_FALSE(context_->getSceneSwitch(SceneSwitch::TiePoints));

    // Made current again, the component keeps what the scene shows: a
    // moved box stays where it was moved to.
    const float moved[16] = {3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5, 0, 2, 2, 2, 1};
    placeBox(moved);
    // The first component is already current, hence the force argument. Its earlier box sat at 1,
    // 1, 1 and the scene now shows 2, 2, 2; restoring the old state here would bring back the
    // former.
    select(first.get(), 1);
    back = node(u"reconstruction\\reconstructionBox");
    ASSERT_TRUE(back);
    EXPECT_EQ(values(moved), values(back->getLocalTransform()));
}

} // namespace
} // namespace vm
