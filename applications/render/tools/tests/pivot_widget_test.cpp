/*
 * Checks the pivot gizmo from two sides: which handler its arrows hand out for an input event, and
 * how the gizmo follows the pivot node in a widget manager. The arrow tests ask a widget directly
 * and need no scene. In the placement test and the first keeper test a PivotScene places the node,
 * a fake manager holds the gizmo, and the test looks the gizmo up by name and compares pointers.
 * Pointer equality tells a gizmo that was put back from one that was built anew.
 */
#include "applications/core/selection/object_selection.h"
#include "applications/render/tools/drag_handlers.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/pivot_widget.h"
#include "applications/render/tools/remove_pivot_command.h"
#include "applications/render/tools/testing/pivot_scene_support.h"
#include "applications/render/tools/testing/widget_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

using testing::FakeWidgetManager;

// The widget's target's only item.
IUnknown* targetItem(IWidget* widget)
{
    // A failed step, or a selection with no item or several, gives null, so a comparison with a
    // real node fails its check instead of crashing the test.
    Holder<IUnknown> target;
    if (FAILED(widget->getTarget(target.put())))
        return nullptr;
    Holder<IObjectSelection> selection;
    if (FAILED(target.queryTo(selection)) || selection->Count() != 1)
        return nullptr;
    Holder<IUnknown> item;
    if (FAILED(selection->Item(0, item.put())))
        return nullptr;
    return item.get();
}

// An absent gizmo gives an empty holder. The lookup's result code is dropped because the holder
// already tells the two outcomes apart.
Holder<IWidget> activePivot(FakeWidgetManager* manager)
{
    Holder<IWidget> widget;
    (void)manager->findWidget(u"Pivot", widget.put());
    return widget;
}

TEST(PivotWidgetTest, EachArrowTakesTheRemoveClickOnlyWithControl)
{
    Holder<IWidget> widget;
    ASSERT_EQ(createPivotWidget(widget.put()), S_OK);
    EXPECT_EQ(std::u16string(widget->getName()), u"Pivot");
    ViewInputEvent click;
    click.kind = ViewInputKind::Click;
    click.modifiers = kPivotRemoveButtons;
    // Parts 0 to 2 are the arrows; part 3 stands for a part that is not an arrow and must yield no
    // handler.
    for (std::int32_t part = 0; part < 4; ++part) {
        Holder<IViewInputHandler> handler;
        (void)widget->findHandler(&click, part, handler.put());
        if (part < 3) {
            ASSERT_TRUE(handler) << part;
            // The handler has to accept a widget and part, since the removal finds its node
            // through them.
            EXPECT_NE(borrowInterface<IWidgetPartTarget>(handler.get()), nullptr);
            EXPECT_EQ(widget->getHandlerParameter(part, handler.get()), static_cast<std::uint32_t>(part));
        } else {
            EXPECT_FALSE(handler);
        }
    }
}

// Control with the left button drags an arrow along its axis, with the
// right button across it; without Control the arrows take nothing.
TEST(PivotWidgetTest, EachArrowMovesThePivotOnlyWithControl)
{
    Holder<IWidget> widget;
    ASSERT_EQ(createPivotWidget(widget.put()), S_OK);
    using ViewInputModifier::Control;
    using ViewInputModifier::LeftButton;
    using ViewInputModifier::RightButton;
    struct Case {
        std::uint32_t buttons;
        bool moves;
    };
    // Four button sets on three arrows make twelve lookups, of which the six with Control give a
    // handler. The event is a press here; the removal in the test above asks with a click, so the
    // event's kind keeps the two apart.
    for (const Case c : {Case{Control | LeftButton, true}, Case{Control | RightButton, true}, Case{LeftButton, false},
                         Case{RightButton, false}}) {
        ViewInputEvent press;
        press.kind = ViewInputKind::Press;
        press.modifiers = c.buttons;
        for (std::int32_t part = 0; part < 3; ++part) {
            Holder<IViewInputHandler> handler;
            (void)widget->findHandler(&press, part, handler.put());
            if (!c.moves) {
                EXPECT_FALSE(handler) << c.buttons;
                continue;
            }
            ASSERT_TRUE(handler) << c.buttons << " " << part;
            EXPECT_NE(dynamic_cast<TranslateHandler*>(handler.get()), nullptr);
            // The parameter is the arrow's number for both buttons, so it does not tell a drag
            // along the axis from one across it.
            EXPECT_EQ(widget->getHandlerParameter(part, handler.get()), static_cast<std::uint32_t>(part));
        }
    }
}

TEST(PivotWidgetTest, TheFirstPlacementShowsTheGizmoAndASecondReusesIt)
{
    testing::PivotScene scene;
    Holder<FakeWidgetManager> manager = testing::makeFakeWidgetManager();
    const float first[4] = {1.0f, 2.0f, 3.0f, 1.0f};
    Holder<IUndoableCommand> place;
    ASSERT_EQ(scene.place(first, place, manager.get()), S_OK);
    Holder<IWidget> gizmo = activePivot(manager.get());
    ASSERT_TRUE(gizmo);
    EXPECT_EQ(manager->levelOf(u"Pivot"), 0);
    Holder<ISceneNode> node = scene.pivot();
    EXPECT_EQ(targetItem(gizmo.get()), static_cast<IUnknown*>(node.get()));

    ASSERT_EQ(place->Undo(), S_OK);
    EXPECT_FALSE(scene.pivot());
    EXPECT_EQ(manager->getActiveWidgetCount(), 0u);
    // Redo has to add the same widget object again. The gizmo holder keeps that object alive while
    // it is out of the manager, so no new widget could take its address and pass the comparison
    // below.
    ASSERT_EQ(place->Redo(), S_OK);
    EXPECT_EQ(activePivot(manager.get()).get(), gizmo.get());
    EXPECT_EQ(manager->levelOf(u"Pivot"), 0);

    const float second[4] = {-4.0f, 0.5f, 2.0f, 1.0f};
    // The first placement and its redo went through the manager too, so the count starts again
    // from zero to cover the second placement alone.
    manager->addCount = 0;
    Holder<IUndoableCommand> move;
    ASSERT_EQ(scene.place(second, move, manager.get()), S_OK);
    EXPECT_EQ(manager->addCount, 0);
    EXPECT_EQ(manager->getActiveWidgetCount(), 1u);
    // Undoing the move only takes back the second position. The first placement still stands, so
    // its gizmo must stay active.
    ASSERT_EQ(move->Undo(), S_OK);
    EXPECT_EQ(activePivot(manager.get()).get(), gizmo.get());
}

TEST(PivotKeeperTest, HidesTheGizmoWhileAttachedAndBringsItBackAtItsLevel)
{
    testing::PivotScene scene;
    Holder<FakeWidgetManager> manager = testing::makeFakeWidgetManager();
    Holder<IViewInputHandler> keeper;
    ASSERT_EQ(createPivotKeeperHandler(keeper.put(), nullptr, scene.scene.get()), S_OK);
    // Attach and detach both get the manager through this one pointer.
    IUnknown* owner = static_cast<IInputHandlerSet*>(manager.get());

    // No pivot yet: nothing to hide and nothing to bring.
    ASSERT_EQ(keeper->attach(owner), S_OK);
    ASSERT_EQ(keeper->detach(owner), S_OK);
    EXPECT_EQ(manager->getActiveWidgetCount(), 0u);

    const float position[4] = {1.0f, 2.0f, 3.0f, 1.0f};
    Holder<IUndoableCommand> place;
    ASSERT_EQ(scene.place(position, place, manager.get()), S_OK);
    Holder<IWidget> gizmo = activePivot(manager.get());
    // This must hold before the level is changed below, which indexes the first active widget; the
    // gizmo is the manager's only one.
    ASSERT_TRUE(gizmo);
    // A gizmo kept at another level returns at that level.
    manager->active[0].level = 2;
    ASSERT_EQ(keeper->attach(owner), S_OK);
    EXPECT_EQ(manager->getActiveWidgetCount(), 0u);
    ASSERT_EQ(keeper->detach(owner), S_OK);
    EXPECT_EQ(activePivot(manager.get()).get(), gizmo.get());
    EXPECT_EQ(manager->levelOf(u"Pivot"), 2);

    // A pivot placed while the keeper hid the gizmo: a new gizmo for the
    // node at level 0.
    manager->active.clear();
    // With the active list emptied, attach finds no gizmo to remember, so detach has to build one
    // from the scene's pivot node.
    ASSERT_EQ(keeper->attach(owner), S_OK);
    ASSERT_EQ(keeper->detach(owner), S_OK);
    Holder<IWidget> fresh = activePivot(manager.get());
    ASSERT_TRUE(fresh);
    // The old gizmo is still held here, so its address cannot have been reused and different
    // pointers mean different widgets.
    EXPECT_NE(fresh.get(), gizmo.get());
    EXPECT_EQ(manager->levelOf(u"Pivot"), 0);
    Holder<ISceneNode> node = scene.pivot();
    EXPECT_EQ(targetItem(fresh.get()), static_cast<IUnknown*>(node.get()));
}

TEST(PivotKeeperTest, AnswersDoubleClicksOfTheLeftButton)
{
    Holder<IViewInputHandler> keeper;
    ASSERT_EQ(createPivotKeeperHandler(keeper.put(), nullptr, nullptr), S_OK);
    using namespace ViewInputModifier;
    struct Case {
        std::uint32_t kind;
        std::uint32_t modifiers;
        std::uint32_t priority;
    };
    const Case cases[] = {
        {ViewInputKind::DoubleClick, LeftButton, 3000},
        {ViewInputKind::DoubleClick, LeftButton | Control, 1000},
        {ViewInputKind::DoubleClick, RightButton, 0},
        {ViewInputKind::Click, LeftButton, 0},
    };
    for (const Case& c : cases) {
        ViewInputEvent event;
        event.kind = c.kind;
        event.modifiers = c.modifiers;
        // The odd start value shows that an answer of 0 was really written and not just left over.
        std::uint32_t priority = 77;
        ASSERT_EQ(keeper->getPriority(&event, &priority), S_OK);
        EXPECT_EQ(priority, c.priority) << c.kind << " " << c.modifiers;
    }
    EXPECT_FALSE(keeper->wantsCapture());
}

} // namespace
} // namespace vm
