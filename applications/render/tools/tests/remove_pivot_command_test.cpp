/*
 * Checks the command that removes a pivot and the input handler that submits it. PlacedPivot sets
 * up a scene with a node, its source among the pivot manager's tools and, on request, a gizmo,
 * next to an unrelated tool. Command tests run a removal on that state and compare it with
 * expectPlaced or expectRemoved after each step. The handler test goes the longer way: a widget's
 * target names the node, the end of the run submits the command to a task executor, and the
 * removal shows only after the executor has run its pending work.
 */
#include "applications/core/selection/object_selection.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "applications/render/scene/pivot_node.h"
#include "applications/render/tools/pivot_node_source.h"
#include "applications/render/tools/remove_pivot_command.h"
#include "applications/render/tools/testing/pivot_scene_support.h"
#include "applications/render/tools/testing/widget_test_support.h"
#include "applications/render/tools/view_host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

using testing::FakeWidget;
using testing::FakeWidgetManager;

// A placed pivot (node, source) with or without its gizmo in a widget
// manager.
struct PlacedPivot {
    // The checks here are EXPECT because a fatal gtest assertion returns from its function and
    // cannot be used in a constructor. The node is placed without a widget manager, so the gizmo,
    // if wanted, is added by hand.
    explicit PlacedPivot(bool withWidget)
    {
        const float position[4] = {1.0f, 2.0f, 3.0f, 1.0f};
        Holder<IUndoableCommand> place;
        EXPECT_EQ(scene.place(position, place), S_OK);
        node = scene.pivot();
        // The transform is copied by value, so a later comparison still has the placed state even
        // if the node itself is changed.
        std::memcpy(local, node->getLocalTransform(), sizeof local);
        EXPECT_EQ(scene.manager->tools.size(), 1u);
        if (withWidget) {
            widget = testing::makeFakeWidget(u"Pivot", &fakeWidget);
            EXPECT_EQ(manager->addWidget(widget.get(), 0), S_OK);
        }
        // A tool at level 1 that the removal must leave alone.
        EXPECT_EQ(manager->addWidget(testing::makeFakeWidget(u"Tool").get(), 1), S_OK);
        // Setting up added one or two widgets; from here on the count covers only what a command
        // adds.
        manager->addCount = 0;
    }

    // Each call creates a fresh command for the same scene, widget manager and pivot manager.
    // Nothing is removed until the caller executes it.
    Holder<IUndoableCommand> removal()
    {
        Holder<IUndoableCommand> command;
        EXPECT_EQ(createRemovePivotCommand(command.put(), scene.group.get(), manager.get(),
                                           static_cast<IPivotManager*>(scene.manager.get())),
                  S_OK);
        return command;
    }

    // Demands the very same node object under the same group, not an equal copy, and a transform
    // that matches byte for byte. A level of -1 means the manager has no widget of that name.
    void expectPlaced(bool withWidget)
    {
        Holder<ISceneNode> now = scene.pivot();
        ASSERT_EQ(now.get(), node.get());
        EXPECT_EQ(std::memcmp(now->getLocalTransform(), local, sizeof local), 0);
        Holder<ISceneNode> parent;
        ASSERT_EQ(now->getParent(parent.put()), S_OK);
        // The parent arrives as a node, so it is asked for its group interface before the pointers
        // are compared.
        EXPECT_EQ(borrowInterface<ISceneGroup>(parent.get()), scene.group.get());
        ASSERT_EQ(scene.manager->tools.size(), 1u);
        EXPECT_NE(borrowInterface<IPivotNodeSource>(scene.manager->tools[0].get()), nullptr);
        EXPECT_EQ(manager->levelOf(u"Pivot"), withWidget ? 0 : -1);
        EXPECT_EQ(manager->levelOf(u"Tool"), 1);
    }

    void expectRemoved()
    {
        EXPECT_FALSE(scene.pivot());
        EXPECT_TRUE(scene.manager->tools.empty());
        EXPECT_EQ(manager->levelOf(u"Pivot"), -1);
        EXPECT_EQ(manager->levelOf(u"Tool"), 1);
    }

    testing::PivotScene scene;
    Holder<FakeWidgetManager> manager = testing::makeFakeWidgetManager();
    Holder<ISceneNode> node;
    float local[16] = {};
    Holder<IWidget> widget;
    // Stays null when the pivot is built without a gizmo, so only tests that pass true may read
    // it.
    FakeWidget* fakeWidget = nullptr;
};

TEST(RemovePivotCommandTest, RemovesNodeGizmoAndSourceAndUndoPutsEachBack)
{
    PlacedPivot pivot(true);
    Holder<IUndoableCommand> command = pivot.removal();
    ASSERT_EQ(command->Execute(), S_OK);
    pivot.expectRemoved();
    // Taking the gizmo out of the manager must detach it exactly once.
    EXPECT_EQ(pivot.fakeWidget->detachCount, 1);

    // Two rounds show that what the command remembers survives being used: the second undo has to
    // restore the same state as the first.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(command->Undo(), S_OK);
        pivot.expectPlaced(true);
        ASSERT_EQ(command->Redo(), S_OK);
        pivot.expectRemoved();
    }
    Holder<IString> name;
    ASSERT_EQ(command->GetName(name.put()), S_OK);
    const char16_t* text = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(name->GetBuffer(&text, &size), S_OK);
    EXPECT_EQ(std::u16string(text), kRemovePivotName);
}

TEST(RemovePivotCommandTest, UndoPutsBackOnlyWhatExecuteFound)
{
    PlacedPivot pivot(false);
    Holder<IUndoableCommand> command = pivot.removal();
    ASSERT_EQ(command->Execute(), S_OK);
    pivot.expectRemoved();

    ASSERT_EQ(command->Undo(), S_OK);
    pivot.expectPlaced(false);
    // The level check alone could miss a widget added and taken away again; the add count shows
    // that undo never tried.
    EXPECT_EQ(pivot.manager->addCount, 0);

    // Nothing to find: the command runs and changes nothing.
    PlacedPivot empty(false);
    // The first command empties the scene and is dropped at once. The second then starts with no
    // node, gizmo or source to find, and its undo must not bring back what the first one removed.
    ASSERT_EQ(empty.removal()->Execute(), S_OK);
    Holder<IUndoableCommand> again = empty.removal();
    ASSERT_EQ(again->Execute(), S_OK);
    ASSERT_EQ(again->Undo(), S_OK);
    EXPECT_FALSE(empty.scene.pivot());
    EXPECT_TRUE(empty.scene.manager->tools.empty());

    Holder<IUndoableCommand> none;
    EXPECT_EQ(createRemovePivotCommand(none.put(), nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(createRemovePivotCommand(nullptr, pivot.scene.group.get(), nullptr), E_POINTER);
}

TEST(PivotRemoveHandlerTest, WantsControlAndTheRightButtonOnAClick)
{
    Holder<IViewInputHandler> handler;
    ASSERT_EQ(createPivotRemoveHandler(handler.put()), S_OK);
    using namespace ViewInputModifier;
    struct Case {
        std::uint32_t kind;
        std::uint32_t modifiers;
        std::uint32_t priority;
    };
    // Exactly Control and the right button on a click gives 3000, an additional Shift lowers it to
    // 1000, and a missing button gives 0. The kind is tested as a set of bits, so a click combined
    // with a move still counts as a click, while a double click alone does not.
    const Case cases[] = {
        {ViewInputKind::Click, RightButton, 0},
        {ViewInputKind::Click, RightButton | Control, 3000},
        {ViewInputKind::Click, RightButton | Control | Shift, 1000},
        {ViewInputKind::Click, Control, 0},
        {ViewInputKind::Click | ViewInputKind::Move, RightButton | Control, 3000},
        {ViewInputKind::Move, RightButton | Control, 0},
        {ViewInputKind::DoubleClick, RightButton | Control, 0},
    };
    for (const Case& c : cases) {
        ViewInputEvent event;
        event.kind = c.kind;
        event.modifiers = c.modifiers;
        std::uint32_t priority = 77;
        ASSERT_EQ(handler->getPriority(&event, &priority), S_OK);
        EXPECT_EQ(priority, c.priority) << c.kind << " " << c.modifiers;
    }
    EXPECT_FALSE(handler->wantsCapture());
}

// The handler's run ends with one "Remove pivot" on the main queue, for
// the node its widget targets and the view's widget manager.
TEST(PivotRemoveHandlerTest, TheEndOfItsRunSubmitsOneUndoableRemoval)
{
    PlacedPivot pivot(true);
    Holder<ITaskExecutor> executor;
    ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
    Holder<testing::FakeApplicationContext> context(new testing::FakeApplicationContext);
    context->taskExecutor = executor.get();
    // The handler is given no executor directly, so the context has to be registered before its
    // run ends.
    ASSERT_EQ(registerApplicationContext(context.get()), S_OK);

    // The handler learns which node to remove from the widget's target, so the selection holds
    // just the placed node.
    Holder<IObjectSelection> target;
    IUnknown* member = pivot.node.get();
    ASSERT_EQ(createObjectSelection(target.put(), 1, &member), S_OK);
    ASSERT_EQ(pivot.widget->setTarget(target.get()), S_OK);
    Holder<IViewHost> host;
    ASSERT_EQ(createViewHost(host.put(), nullptr, pivot.manager.get()), S_OK);

    Holder<IViewInputHandler> handler;
    ASSERT_EQ(createPivotRemoveHandler(handler.put()), S_OK);
    Holder<IWidgetPartTarget> part;
    ASSERT_EQ(handler.queryTo(part), S_OK);
    // Without a widget part the run does nothing.
    ASSERT_EQ(handler->end(host.get()), S_OK);
    EXPECT_TRUE(pivot.scene.pivot());

    ASSERT_EQ(part->setWidgetPart(pivot.widget.get(), 1), S_OK);
    ASSERT_EQ(handler->begin(nullptr), S_OK);
    ASSERT_EQ(handler->end(host.get()), S_OK);
    // The end of the run only submits the command; the scene is checked after the executor has
    // worked through its queue.
    ASSERT_EQ(executor->RunPending(), S_OK);
    EXPECT_FALSE(pivot.scene.pivot());
    EXPECT_EQ(pivot.manager->levelOf(u"Pivot"), -1);
    // The fake context has no pivot object: the source stays.
    EXPECT_EQ(pivot.scene.manager->tools.size(), 1u);
    // The node was let go: a second end submits nothing.
    ASSERT_EQ(handler->end(host.get()), S_OK);

    // One undo must use up the whole history. That also proves that the end without a widget part
    // and the repeated end added no entry of their own.
    ASSERT_TRUE(executor->CanUndo());
    ASSERT_EQ(executor->Undo(), S_OK);
    EXPECT_TRUE(pivot.scene.pivot());
    EXPECT_EQ(pivot.manager->levelOf(u"Pivot"), 0);
    EXPECT_FALSE(executor->CanUndo());

    // Registering null takes the fake context out again before its holder goes out of scope with
    // the test.
    ASSERT_EQ(registerApplicationContext(nullptr), S_OK);
    (void)executor->ClearHistory();
}

} // namespace
} // namespace vm
