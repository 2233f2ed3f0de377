/*
 * Drives the undoable commands that swap active widgets by level. Some tests build a command with
 * a factory and call Execute and Undo on it directly; others go through the manager or the
 * selection, where the change waits in the host's queue until f.run(). Results are read from
 * active(), which lists each widget's name followed by its level in slot order, and from the call
 * log. The widgets are locals that die before the fixture, so tests take them out of the manager,
 * and clear the queue's history where commands still refer to them, before they return.
 */
#include "applications/core/base/string_object.h"
#include "applications/render/tools/tests/widget_manager_test_support.h"
#include "applications/render/tools/widget_manager.h"

#include <gtest/gtest.h>

#include <functional>

namespace vm::testing {
namespace {

HRESULT execute(IUndoableCommand* command) { return command->Execute(); }

// Lets a test call OnChanged itself and check the HRESULT it answers. The callers release nothing,
// so the pointer is good only while the fixture still holds the manager.
ISelectionListener* listener(ManagerFixture& f) { return borrowInterface<ISelectionListener>(f.manager.get()); }

// A command whose undo runs `onUndo`: what the selection does when undo
// puts an earlier selection back.
class UndoProbe final : public UndoableCommandObject<UndoProbe> {
public:
    // The object starts with one reference, which the creating test hands to Holder::adopt. A
    // holder that added its own reference would leave this first one over.
    explicit UndoProbe(std::function<void()> onUndo) : onUndo_(std::move(onUndo)) { setInitialReferenceCount(1); }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
    HRESULT Undo() override
    {
        // Runs inside the queue's Undo call, so whatever the callback does happens while the queue
        // is still undoing.
        onUndo_();
        return S_OK;
    }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"probe"); }

private:
    std::function<void()> onUndo_;
};

TEST(WidgetActivationCommandTest, AToolReplacesTheToolOfItsLevelAndUndoBringsItBack)
{
    ManagerFixture f;
    ScriptedWidget pivot(u"P", &f.log), first(u"A", &f.log), second(u"B", &f.log);
    ASSERT_EQ(S_OK, f.manager->activateWidget(&pivot, 0));
    ASSERT_EQ(S_OK, f.manager->activateWidget(&first, 1));
    EXPECT_EQ("", f.active()) << "the commands wait in the main queue";
    f.run();
    EXPECT_EQ("P0 A1", f.active());
    ASSERT_EQ(S_OK, f.manager->activateWidget(&second, 1));
    f.run();
    EXPECT_EQ("P0 B1", f.active());
    // One nudge for each command that ran: pivot, first and second make 3. The undo below is the
    // fourth, so undoing moves the pointer logic along as well.
    EXPECT_EQ(3, f.host.nudges);

    // Undo and Redo act before they return; unlike the activations above, they need no f.run()
    // before the result can be read.
    ASSERT_EQ(S_OK, f.host.queue->Undo());
    EXPECT_EQ("P0 A1", f.active());
    EXPECT_EQ(4, f.host.nudges);
    ASSERT_EQ(S_OK, f.host.queue->Redo());
    EXPECT_EQ("P0 B1", f.active());
    ASSERT_EQ(S_OK, f.manager->removeWidget(&pivot, nullptr));
    ASSERT_EQ(S_OK, f.manager->removeWidget(&second, nullptr));
    // The history still holds commands that refer to these widgets. They were declared after f and
    // are destroyed before it, so the history has to go first.
    f.host.queue->ClearHistory();
    f.run();
}

TEST(WidgetActivationCommandTest, LevelsCompareUnsignedAndLevelZeroRemovesNothing)
{
    struct Case {
        std::uint32_t level;
        const char* left;
    };
    // A level takes down itself and everything above it, except 0, which takes down nothing. With
    // a signed compare 0xFFFFFFFF would be -1, and Z would wrongly survive the case of level 1.
    const Case cases[] = {
        {0, "W0 X1 Y2 Z4294967295"},
        {1, "W0"},
        {2, "W0 X1"},
        {0xFFFFFFFFu, "W0 X1 Y2"},
    };
    for (const Case& c : cases) {
        ManagerFixture f;
        ScriptedWidget w(u"W", nullptr), x(u"X", nullptr), y(u"Y", nullptr), z(u"Z", nullptr);
        ASSERT_EQ(S_OK, f.manager->addWidget(&w, 0));
        ASSERT_EQ(S_OK, f.manager->addWidget(&x, 1));
        ASSERT_EQ(S_OK, f.manager->addWidget(&y, 2));
        ASSERT_EQ(S_OK, f.manager->addWidget(&z, 0xFFFFFFFFu));
        Holder<IUndoableCommand> command;
        ASSERT_EQ(S_OK, createDeactivateLevelCommand(command.put(), f.manager.get(), c.level));
        ASSERT_EQ(S_OK, execute(command.get()));
        EXPECT_EQ(c.left, f.active()) << c.level;
        EXPECT_EQ(1, f.host.nudges) << "even an empty command nudges the pointer";
        ASSERT_EQ(S_OK, command->Undo());
        // The names are looked up one by one because undo brings back the set of widgets without
        // promising their old slots.
        std::string restored = f.active();
        for (const char* name : {"W0", "X1", "Y2", "Z4294967295"})
            EXPECT_NE(std::string::npos, restored.find(name)) << restored;
        // The widgets belong to this turn of the loop and must leave the manager before the turn
        // ends.
        for (ScriptedWidget* widget : {&w, &x, &y, &z})
            ASSERT_EQ(S_OK, f.manager->removeWidget(widget, nullptr));
    }
}

TEST(WidgetActivationCommandTest, TheRemoveListIsTakenWhenTheCommandIsMade)
{
    ManagerFixture f;
    ScriptedWidget early(u"E", nullptr), late(u"L", nullptr), tool(u"T", nullptr);
    ASSERT_EQ(S_OK, f.manager->addWidget(&early, 1));
    Holder<IUndoableCommand> command;
    // The command notes now what it will remove: early, the one widget at level 1 or above. Late
    // joins the same level afterwards and is not on that list.
    ASSERT_EQ(S_OK, createActivateWidgetCommand(command.put(), f.manager.get(), &tool, 1));
    ASSERT_EQ(S_OK, f.manager->addWidget(&late, 1));
    ASSERT_EQ(S_OK, execute(command.get()));
    // Traced by slots: E1 L1 loses E, L moves into the gap, and T is appended, which gives L1 T1.
    EXPECT_EQ("L1 T1", f.active());
    Holder<IString> name;
    ASSERT_EQ(S_OK, command->GetName(name.put()));
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    ASSERT_EQ(S_OK, name->GetBuffer(&chars, &count));
    EXPECT_EQ(std::u16string(kActivateWidgetCommandName), std::u16string(chars));
    for (ScriptedWidget* widget : {&late, &tool})
        ASSERT_EQ(S_OK, f.manager->removeWidget(widget, nullptr));
}

TEST(WidgetActivationCommandTest, UndoRestoresTheSetNotTheOrder)
{
    ManagerFixture f;
    ScriptedWidget a(u"A", nullptr), pivot(u"P", nullptr), b(u"B", nullptr);
    ASSERT_EQ(S_OK, f.manager->addWidget(&a, 1));
    ASSERT_EQ(S_OK, f.manager->addWidget(&pivot, 0));
    ASSERT_EQ(S_OK, f.manager->addWidget(&b, 1));
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createDeactivateLevelCommand(command.put(), f.manager.get(), 1));
    ASSERT_EQ(S_OK, execute(command.get()));
    EXPECT_EQ("P0", f.active());
    ASSERT_EQ(S_OK, command->Undo());
    // The start was A1 P0 B1. Execute leaves P in the first slot, and undo appends A and B behind
    // it, so P now comes first although it was never removed.
    EXPECT_EQ("P0 A1 B1", f.active());
    for (ScriptedWidget* widget : {&a, &pivot, &b})
        ASSERT_EQ(S_OK, f.manager->removeWidget(widget, nullptr));
}

TEST(WidgetActivationCommandTest, ActivatingAnActiveToolRemovesAndAddsItAgain)
{
    ManagerFixture f;
    ScriptedWidget tool(u"T", &f.log);
    ASSERT_EQ(S_OK, f.manager->addWidget(&tool, 1));
    f.log.clear();
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createActivateWidgetCommand(command.put(), f.manager.get(), &tool, 1));
    ASSERT_EQ(S_OK, execute(command.get()));
    // The tool stands on the command's own remove list, being active at level 1, and is added
    // after the removals. It therefore sees a full detach and attach instead of being left alone.
    EXPECT_EQ((CallLog{"T detach", "T attach"}), f.log);
    EXPECT_EQ("T1", f.active());
    ASSERT_EQ(S_OK, f.manager->removeWidget(&tool, nullptr));
}

TEST(WidgetActivationCommandTest, AFailedActivationPutsBackWhatItRemovedAndEntersNoHistory)
{
    ManagerFixture f;
    ScriptedWidget old(u"A", nullptr), broken(u"C", nullptr);
    broken.attachResult = E_UNEXPECTED;
    ASSERT_EQ(S_OK, f.manager->addWidget(&old, 1));
    // S_OK means only that the command was queued. The attach fails later, inside f.run(), and the
    // caller is not told here.
    ASSERT_EQ(S_OK, f.manager->activateWidget(&broken, 1));
    f.run();
    EXPECT_EQ("A1", f.active());
    // The counter goes down again on detach, so 1 means that A left and came back, not that it was
    // never touched.
    EXPECT_EQ(1, old.attached);
    EXPECT_EQ(0, broken.attached);
    // A command that fails gives no nudge, while an empty one that succeeds does.
    EXPECT_EQ(0, f.host.nudges);
    // Should the queue keep the failed command, undoing it changes nothing.
    (void)f.host.queue->Undo();
    EXPECT_EQ("A1", f.active());
    ASSERT_EQ(S_OK, f.manager->removeWidget(&old, nullptr));
    f.host.queue->ClearHistory();
    f.run();
}

TEST(WidgetActivationCommandTest, AFailedStepUndoesTheEarlierStepsOfExecuteAndOfUndo)
{
    ManagerFixture f;
    ScriptedWidget a(u"A", nullptr), b(u"B", nullptr), tool(u"T", nullptr);
    ASSERT_EQ(S_OK, f.manager->addWidget(&a, 1));
    ASSERT_EQ(S_OK, f.manager->addWidget(&b, 1));

    // B refuses to leave after A left: A comes back.
    b.detachResult = E_ACCESSDENIED;
    Holder<IUndoableCommand> stuck;
    ASSERT_EQ(S_OK, createActivateWidgetCommand(stuck.put(), f.manager.get(), &tool, 1));
    EXPECT_EQ(E_ACCESSDENIED, execute(stuck.get()));
    // A left first and B moved into its slot; when B refused, A was appended again. The order A1
    // B1 has thus become B1 A1 even though the command failed.
    EXPECT_EQ("B1 A1", f.active());
    EXPECT_EQ(1, a.attached);
    EXPECT_EQ(0, tool.attached);
    b.detachResult = S_OK;

    // Undo whose second re-add fails: the first is taken out again and
    // the new tool comes back.
    Holder<IUndoableCommand> command;
    // The remove list follows the present order, B then A, and undo adds back in that same order.
    // That makes A the second re-add, the one made to fail below.
    ASSERT_EQ(S_OK, createActivateWidgetCommand(command.put(), f.manager.get(), &tool, 1));
    ASSERT_EQ(S_OK, execute(command.get()));
    EXPECT_EQ("T1", f.active());
    a.attachResult = E_UNEXPECTED;
    EXPECT_EQ(E_UNEXPECTED, command->Undo());
    EXPECT_EQ("T1", f.active());
    EXPECT_EQ(0, b.attached);
    a.attachResult = S_OK;
    // A failed undo does not use the command up: with the tool back in place, the same command can
    // be undone again once A accepts the attach.
    EXPECT_EQ(S_OK, command->Undo());
    ASSERT_EQ(S_OK, f.manager->removeWidget(&a, nullptr));
    ASSERT_EQ(S_OK, f.manager->removeWidget(&b, nullptr));
}

TEST(WidgetActivationCommandTest, AToolSetBringsItsToolsAtItsLevel)
{
    ManagerFixture f;
    ScriptedWidget old(u"O", nullptr), one(u"1", nullptr), two(u"2", nullptr);
    FakeToolSet set(0, nullptr, "set");
    set.level = 3;
    set.addTool(&one);
    set.addTool(&two);
    // Old sits at the set's own level 3, so bringing up the set has to take it down.
    ASSERT_EQ(S_OK, f.manager->addWidget(&old, 3));
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createActivateToolSetCommand(command.put(), f.manager.get(), &set));
    ASSERT_EQ(S_OK, execute(command.get()));
    // The tools are named 1 and 2 and both come up at level 3, hence 13 and 23.
    EXPECT_EQ("13 23", f.active());
    ASSERT_EQ(S_OK, command->Undo());
    EXPECT_EQ("O3", f.active());
    ASSERT_EQ(S_OK, f.manager->removeWidget(&old, nullptr));
    set.tools.clear();
}

TEST(WidgetActivationCommandTest, FactoriesRefuseMissingArguments)
{
    ManagerFixture f;
    ScriptedWidget tool(u"T", nullptr);
    FakeToolSet set(0, nullptr, "set");
    Holder<IUndoableCommand> command;
    // A missing out pointer answers E_POINTER, while a missing manager, widget or tool set answers
    // E_INVALIDARG. The calls share one holder, so the null check on it further down covers all of
    // the refusals.
    EXPECT_EQ(E_POINTER, createActivateWidgetCommand(nullptr, f.manager.get(), &tool, 1));
    EXPECT_EQ(E_INVALIDARG, createActivateWidgetCommand(command.put(), nullptr, &tool, 1));
    EXPECT_EQ(E_INVALIDARG, createActivateWidgetCommand(command.put(), f.manager.get(), nullptr, 1));
    EXPECT_EQ(E_POINTER, createDeactivateLevelCommand(nullptr, f.manager.get(), 1));
    EXPECT_EQ(E_INVALIDARG, createDeactivateLevelCommand(command.put(), nullptr, 1));
    EXPECT_EQ(E_INVALIDARG, createActivateToolSetCommand(command.put(), f.manager.get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, createActivateToolSetCommand(command.put(), nullptr, &set));
    EXPECT_EQ(nullptr, command.get());
    EXPECT_EQ(E_INVALIDARG, f.manager->activateWidget(nullptr, 1));
    // A null widget is refused at the call itself, so no command reaches the queue to fail later.
    EXPECT_EQ(0u, pendingTaskCount(f.host.queue.get()));
}

TEST(WidgetActivationCommandTest, ActivationByNameTakesTheLastRegisteredWidgetOfThatName)
{
    ManagerFixture f;
    ScriptedWidget older(u"Lasso", nullptr), newer(u"Lasso", nullptr), current(u"Box", nullptr);
    ASSERT_EQ(S_OK, f.manager->registerWidget(&older));
    ASSERT_EQ(S_OK, f.manager->registerWidget(&newer));
    // Names compare with case, and an unknown name is an error at once, with nothing queued.
    EXPECT_EQ(E_FAIL, f.manager->activateWidgetByName(u"lasso", 1));
    EXPECT_EQ(0u, pendingTaskCount(f.host.queue.get()));
    ASSERT_EQ(S_OK, f.manager->activateWidgetByName(u"Lasso", 1));
    f.run();
    EXPECT_EQ(1, newer.attached);
    EXPECT_EQ(0, older.attached);
    // No name leaves the level.
    ASSERT_EQ(S_OK, f.manager->activateWidgetByName(nullptr, 1));
    f.run();
    EXPECT_EQ("", f.active());
    f.host.queue->ClearHistory();
    f.run();
    ASSERT_EQ(S_OK, f.manager->unregisterWidget(&older));
    ASSERT_EQ(S_OK, f.manager->unregisterWidget(&newer));
}

// The selection's tool sets: ManagerFixture with a level-0 pivot and a
// level-1 tool active.
struct SelectionFixture : ManagerFixture {
    SelectionFixture()
    {
        // EXPECT is used here because the ASSERT macros return from the function, which gtest does
        // not allow in a constructor or destructor.
        EXPECT_EQ(S_OK, manager->addWidget(&pivot, 0));
        EXPECT_EQ(S_OK, manager->addWidget(&tool, 1));
        boxSet.addTool(&boxTool);
        otherSet.addTool(&otherTool);
        EXPECT_EQ(S_OK, manager->registerToolSet(&boxSet));
        EXPECT_EQ(S_OK, manager->registerToolSet(&otherSet));
        IUnknown* members[] = {static_cast<IWidget*>(&boxTool)};
        EXPECT_EQ(S_OK, createObjectSelection(selected.put(), 1, members));
        // Drops the calls made by the setup, so tests can compare the whole log with what they
        // caused themselves.
        log.clear();
    }
    ~SelectionFixture()
    {
        // The order matters. The manager belongs to the base class and would outlive the widgets
        // and sets declared here, so the history, the active widgets and the references are given
        // up in this body, while those members still exist.
        host.queue->ClearHistory();
        run();
        // Counts down from the last slot: with two widgets it visits 1, then 0, and with none it
        // does not run. Removing the last entry leaves the lower slots where they were.
        for (std::uint32_t n = manager->getActiveWidgetCount(); n-- > 0;) {
            Holder<IWidget> widget;
            EXPECT_EQ(S_OK, manager->getActiveWidgetAt(n, widget.put(), nullptr));
            EXPECT_EQ(S_OK, manager->removeWidget(widget.get(), nullptr));
        }
        selected.reset();
        manager.reset();
        selection.reset();
        boxSet.tools.clear();
        otherSet.tools.clear();
    }
    HRESULT select() { return selection->Set(selected.get()); }

    ScriptedWidget pivot{u"P", &log};
    ScriptedWidget tool{u"T", &log};
    ScriptedWidget boxTool{u"box", &log};
    ScriptedWidget otherTool{u"other", &log};
    FakeToolSet boxSet{0, &log, "boxSet"};
    FakeToolSet otherSet{0, &log, "otherSet"};
    Holder<IObjectSelection> selected;
};

TEST(WidgetActivationCommandTest, TheFirstToolSetWithTheGreatestPriorityComesUp)
{
    struct Case {
        std::uint32_t box;
        std::uint32_t other;
        const char* active;
    };
    const Case cases[] = {
        {5, 5, "P0 box1"}, // a tie: the set registered first
        {5, 6, "P0 other1"}, //
        {0, 0, "P0"}, // nothing fits: level 1 goes
    };
    for (const Case& c : cases) {
        SelectionFixture f;
        f.boxSet.priority = c.box;
        f.otherSet.priority = c.other;
        // The selection change only queues the switch; f.run() carries it out. The tool T at level
        // 1 goes in each case, whether or not a set's tool takes its place.
        ASSERT_EQ(S_OK, f.select());
        f.run();
        EXPECT_EQ(c.active, f.active()) << c.box << " " << c.other;
    }
}

TEST(WidgetActivationCommandTest, LeavingALevelThatHoldsNothingEntersNoHistory)
{
    SelectionFixture f;
    // The fitting nothing takes the tool down: one entry.
    ASSERT_EQ(S_OK, f.select());
    f.run();
    ASSERT_EQ("P0", f.active());
    f.host.queue->ClearHistory();
    f.run();
    // With no tool up, another selection that fits nothing has nothing to
    // take down and must not make Undo available.
    EXPECT_EQ(S_FALSE, listener(f)->OnChanged(f.selected.get()));
    EXPECT_EQ(0u, pendingTaskCount(f.host.queue.get()));
    f.run();
    EXPECT_FALSE(f.host.queue->CanUndo());
    // The factory does make an empty command for level 0, but the manager's own call answers
    // S_FALSE.
    EXPECT_EQ(S_FALSE, f.manager->deactivateLevel(0)) << "level 0 removes nothing";
    EXPECT_EQ("P0", f.active());
}

TEST(WidgetActivationCommandTest, AToolSetFailureSwitchesNothing)
{
    SelectionFixture f;
    f.boxSet.matchResult = E_UNEXPECTED;
    f.otherSet.priority = 9;
    EXPECT_EQ(E_UNEXPECTED, listener(f)->OnChanged(f.selected.get()));
    EXPECT_EQ(0u, pendingTaskCount(f.host.queue.get()));
    // The widgets are offered the selection first, in slot order, and the sets follow in order of
    // registration. The first failing set ends the search: otherSet is not asked, although its 9
    // would have won.
    EXPECT_EQ((CallLog{"P selection", "T selection", "boxSet match"}), f.log);
}

TEST(WidgetActivationCommandTest, AToolThatClaimsTheSelectionKeepsIt)
{
    SelectionFixture f;
    f.boxSet.priority = 5;
    f.pivot.selectionAnswer = S_FALSE;
    EXPECT_EQ(S_FALSE, listener(f)->OnChanged(f.selected.get()));
    EXPECT_EQ((CallLog{"P selection"}), f.log) << "the claim ends the offer; no set is asked";
    // With the claim withdrawn the offer reaches T, whose failure becomes the answer. Nothing is
    // queued even though boxSet fits with priority 5.
    f.pivot.selectionAnswer = S_OK;
    f.tool.selectionAnswer = E_FAIL;
    EXPECT_EQ(E_FAIL, listener(f)->OnChanged(f.selected.get())) << "the last widget's failure is the answer";
    EXPECT_EQ(0u, pendingTaskCount(f.host.queue.get()));
}

TEST(WidgetActivationCommandTest, SelectionChangesDuringUndoSwitchNothing)
{
    SelectionFixture f;
    f.boxSet.priority = 5;
    Holder<UndoProbe> probe = Holder<UndoProbe>::adopt(new UndoProbe([&f] { EXPECT_EQ(S_OK, f.select()); }));
    ASSERT_EQ(S_OK, f.host.queue->Submit(probe.get()));
    // The probe has to run once to enter the history; only then is there something to undo.
    f.run();
    f.log.clear();
    ASSERT_EQ(S_OK, f.host.queue->Undo());
    // Gives a wrongly queued switch the chance to show itself. Outside an undo, boxSet's priority
    // 5 would replace T with box.
    f.run();
    EXPECT_TRUE(f.log.empty()) << "neither widgets nor sets were asked";
    EXPECT_EQ("P0 T1", f.active());
}

} // namespace
} // namespace vm::testing
