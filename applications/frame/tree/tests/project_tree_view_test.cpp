// The project tree window offscreen: its registration for view type 9, the
// tree control named "ProjectTree" with the rows, the ribbon context, the
// rows let go of at shutdown, a click on a row reaching the input list's
// panels, and the Display commands on the list a pane shows.
#include "applications/frame/tree/control_point_list.h"
#include "applications/frame/tree/project_tree_view.h"
#include "applications/frame/tree/tests/tree_test_support.h"

#include "applications/ui/command_registry.h"
#include "applications/ui/context_view.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/qt/tree_control_widget.h"
#include "platform/ui/input_state.h"
#include "platform/ui/selection_drag.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

using namespace tree_testing;

class PointerAt final : public IInputState {
public:
    std::uint32_t modifiers() const override { return 0; }
    bool isKeyDown(HeldKey) const override { return false; }
    CursorPosition cursorPosition() const override { return at; }
    void nudge() override {}
    // Starts far off the widget, so the pointer counts as outside until a test moves it.
    CursorPosition at{-1000, -1000};
};

class NoDrags final : public ISelectionDragSource {
public:
    HRESULT beginSelectionDrag(IUnknown*) override { return S_OK; }
};

using ProjectTreeViewTest = TreeFixture;

TEST_F(ProjectTreeViewTest, ShowsTheProjectInTheNamedTreeAndLetsGoAtShutdown)
{
    (void)qtTestApplication();
    ASSERT_TRUE(SUCCEEDED(createInterfaceResources()));
    Holder<FakeEntry> entry = add(u"first");
    PointerAt pointer;
    NoDrags drags;
    ContextViewClientRegistry registry;
    registerProjectTreeClient(registry, *context, timers, pointer, drags);
    EXPECT_GE(registry.slotOf(kProjectTreeViewType), 0);

    ProjectTreeClient* client = nullptr;
    // The client comes back through the last argument; it starts as null so that the check below
    // proves it was written.
    std::unique_ptr<TreeControlWidget> widget(createProjectTreeWidget(nullptr, setup, timers, pointer, drags, &client));
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(QStringLiteral("ProjectTree"), widget->objectName());
    EXPECT_EQ(kProjectTreeRibbonContext, client->ribbonContextId());
    ASSERT_NE(nullptr, widget->tree().root());
    // The widget's control and the client's tree must share one root, since events go in through
    // the client and painting reads the control.
    EXPECT_EQ(client->tree().root(), widget->tree().root());
    EXPECT_EQ(3, widget->tree().root()->getChildCount());
    EXPECT_TRUE(widget->tree().showRoot());

    // Painted: the root, the fixed rows, then the component with its counts.
    widget->resize(400, 200);
    (void)widget->grab();
    std::vector<std::u16string> names;
    std::u16string counts;
    for (const PaintedRow& row : widget->paintedRows()) {
        names.push_back(row.name);
        // Matched by prefix, so the test does not depend on what the row may append to the entry's
        // name.
        if (row.name.starts_with(u"first"))
            counts = row.value;
    }
    // The painted rows include the root: 1 root, 2 fixed rows and 1 component make 4, while
    // getChildCount above gives 3.
    ASSERT_EQ(4u, names.size());
    EXPECT_EQ(u"Project", names[0]);
    EXPECT_TRUE(names[3].starts_with(u"first"));
    EXPECT_EQ(u"3/0 cams, 0 models", counts);

    // A new component reaches the rows through the client.
    Holder<FakeEntry> second = add(u"second");
    client->onAppEvent(kAppEventComponentAdded, nullptr);
    EXPECT_EQ(4, widget->tree().root()->getChildCount());

    // The pointer is outside: a finished countdown clears at once.
    client->onAppEvent(kAppEventCountdownFinished, nullptr);
    EXPECT_FALSE(client->tree().hoverTimersRunning());

    client->onAppEvent(kAppEventShuttingDown, nullptr);
    // Both sides must let go: a root left in the control would keep rows alive after the client
    // has dropped them.
    EXPECT_EQ(nullptr, widget->tree().root());
    EXPECT_EQ(nullptr, client->tree().root());
}

class CountingPanels final : public InputListPanels {
public:
    HRESULT openSelectionPanel(const SettingsRowTable*, IPropertySet*, IPanelListener*) override
    {
        ++opened;
        return S_OK;
    }
    HRESULT closeSelectionPanel() override
    {
        ++closed;
        // S_FALSE is still a success code, so a caller that tests with FAILED carries on.
        return S_FALSE;
    }
    int opened = 0;
    int closed = 0;
};

TEST_F(ProjectTreeViewTest, AClickOnARowReachesTheListAndTheCommandsFindTheShownList)
{
    (void)qtTestApplication();
    ASSERT_TRUE(SUCCEEDED(createInterfaceResources()));
    PointerAt pointer;
    NoDrags drags;
    CountingPanels panels;
    ProjectTreeClient* client = nullptr;
    // The lambda holds panels by reference, which works because panels is declared before the
    // widget and so outlives it.
    std::unique_ptr<TreeControlWidget> widget(createProjectTreeWidget(
        nullptr, setup, timers, pointer, drags, &client, [&panels]() -> InputListPanels* { return &panels; }));
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(9u, client->companionViewType(1));
    EXPECT_EQ(10u, client->companionViewType(2));

    // The inputs row has no panel yet: its click closes the selection panel.
    widget->resize(400, 200);
    (void)widget->grab();
    const PaintedRow* inputs = nullptr;
    for (const PaintedRow& row : widget->paintedRows())
        if (row.name == u"Inputs")
            inputs = &row;
    ASSERT_NE(nullptr, inputs);
    // The position is copied out before the click, so the pointer into the painted rows is not
    // needed once the tree reacts. The offsets put the point 3 past the start of the text and 7
    // below the top of the row.
    const std::int32_t x = inputs->info.x + kTreeTextOffset + 3;
    const std::int32_t y = inputs->info.y + 7;
    widget->tree().leftButtonDown(x, y, kTreeKeyLeftButton);
    // Released at the point where it was pressed, so the pair is a click and not a drag; the key
    // state is 0 because the button is no longer down.
    widget->tree().leftButtonUp(x, y, 0);
    EXPECT_EQ(1, panels.closed);
    EXPECT_EQ(0, panels.opened);

    // The commands act on the list the lookup finds, and are disabled
    // while none is shown.
    CommandRegistry commands;
    bool shown = true;
    // The lookup captures shown by reference and runs again when a command is used, so flipping
    // the flag later is enough to take the list away without registering anew.
    ASSERT_EQ(S_OK, registerInputListCommands(commands, [&]() { return shown ? &client->list() : nullptr; }));
    EXPECT_EQ(S_OK, commands.invoke(kInputListSortNameCommand));
    EXPECT_EQ(1u, client->list().sortOption());
    EXPECT_EQ(1, commands.state(kInputListSortNameCommand).checked);
    EXPECT_EQ(S_OK, commands.invoke(kInputListCategorizeCommand));
    EXPECT_EQ(0u, client->list().categorizeOption());
    shown = false;
    EXPECT_FALSE(commands.state(kInputListSortIndexCommand).enabled);
    EXPECT_EQ(E_ACCESSDENIED, commands.invoke(kInputListSortIndexCommand));
    // The refused command must not touch the list: the sort option is still the 1 set by the name
    // sort.
    EXPECT_EQ(1u, client->list().sortOption());
}

// The commands the control-point list asks for, recorded.
class RecordingListHost final : public ControlPointListHost {
public:
    using ControlPointListHost::ControlPointListHost;
    // Each override records its name and reports success without calling the base class, so no
    // control point is changed and the test sees only which command was chosen.
    HRESULT splitMeasurements(IMeasurementSet*) override { return note("split"); }
    HRESULT createPointFromMeasurements(IMeasurementSet*) override { return note("create"); }
    HRESULT transferMeasurements(IMeasurementSet*, std::int32_t) override { return note("transfer"); }
    std::vector<std::string> calls;

private:
    HRESULT note(const char* call)
    {
        calls.push_back(call);
        return S_OK;
    }
};

// A drag of the main window reaches the row under the pointer: the
// measurements dropped on "Create" go to one new point.
TEST_F(ProjectTreeViewTest, DragsOfTheMainWindowAreAskedOfTheRowUnderThePointer)
{
    (void)qtTestApplication();
    ASSERT_TRUE(SUCCEEDED(createInterfaceResources()));
    auto host = std::make_shared<RecordingListHost>(AppServices(context));
    // Has to be set before the widget is created, because the rows are built from setup. The host
    // is shared between the row and the test, which reads the recorded calls from it at the end.
    setup.makeControlPoints = [host](ITreeItem** out) { return createControlPointListItem(out, host); };
    PointerAt pointer;
    NoDrags drags;
    ProjectTreeClient* client = nullptr;
    std::unique_ptr<TreeControlWidget> widget(createProjectTreeWidget(nullptr, setup, timers, pointer, drags, &client));
    ASSERT_NE(nullptr, client);
    widget->resize(400, 300);
    (void)widget->grab();
    const PaintedRow* create = nullptr;
    for (const PaintedRow& row : widget->paintedRows())
        if (row.name == u"Create")
            create = &row;
    ASSERT_NE(nullptr, create);
    Holder<IMeasurementSet> set;
    ASSERT_EQ(S_OK, createMeasurementSet(set.put()));
    ASSERT_EQ(S_OK, set->add(3, MeasurementValues{1, 2}));

    EXPECT_EQ(0, client->dragQuery(kDragMayAccept, set.get())) << "the pointer is outside";
    // The pointer is reported in screen coordinates, while painted rows are placed relative to the
    // viewport, so the point inside the row has to be mapped before it is handed over.
    const QPoint global = widget->viewport()->mapToGlobal(
        QPoint(create->info.x + kTreeTextOffset + 3, create->info.y + 7));
    pointer.at = {global.x(), global.y()};
    // Same query and same set as before; only the pointer has moved, so the answer changes from 0
    // to 1 because of the row beneath it.
    EXPECT_EQ(1, client->dragQuery(kDragMayAccept, set.get()));
    Holder<IControlPointSet> points;
    ASSERT_EQ(S_OK, createSingleControlPointSet(points.put(), 1));
    // The row judges the dragged content as well as the position: a set of control points is
    // turned down where measurements are accepted.
    EXPECT_EQ(0, client->dragQuery(kDragMayAccept, points.get()));
    EXPECT_EQ(1, client->dragQuery(kDragDrop, set.get()));
    // Comparing the whole list also proves that the earlier queries ran no command and that the
    // drop ran exactly one.
    EXPECT_EQ(host->calls, std::vector<std::string>{"create"});
}

} // namespace
} // namespace vm
