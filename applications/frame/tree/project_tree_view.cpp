/*
 * Connects ProjectTree and the input list to a Qt tree control and to the pane system.
 * ProjectTreeClient serves as the tree's window: it maps the global pointer position into the
 * viewport, requests repaints and passes the root to the control. registerProjectTreeClient adds a
 * factory that makes a widget for a pane, and that widget owns both the row setup and the client.
 * The remaining code routes selection panels to the main window's settings stack and binds the
 * input list commands to the list found at the time of the call.
 */
#include "applications/frame/tree/project_tree_view.h"

#include "applications/app/context/application_context.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/context_view.h"
#include "applications/ui/panels/settings_stack_panels.h"
#include "applications/ui/qt/dots_progress_bar.h"
#include "applications/ui/qt/tree_control_widget.h"
#include "platform/ui/input_state.h"

#include <QPoint>
#include <QWidget>

#include <memory>

namespace vm {
namespace {

// The tree control with what the project tree needs alive beside it: the
// setup its rows borrow, then the client over both.
class ProjectTreeWidget final : public TreeControlWidget {
public:
    ProjectTreeWidget(QWidget* parent, ComponentRowSetup setup, ITimerHost& timers, IInputState& input,
                      ISelectionDragSource& drags, InputListView::PanelsLookup panels)
        : TreeControlWidget(timers, input, drags, parent), setup_(std::move(setup)),
          client_(std::make_unique<ProjectTreeClient>(setup_, timers, input, *this, std::move(panels)))
    {
        setObjectName(QStringLiteral("ProjectTree"));
        // The root row "Project" heads the tree.
        tree().setShowRoot(true);
    }
    ~ProjectTreeWidget() override
    {
        // The rows go before the setup they borrow.
        client_.reset();
    }

    ProjectTreeClient& client() { return *client_; }

private:
    // Must stay declared before client_, which is constructed with a reference to it.
    ComponentRowSetup setup_;
    std::unique_ptr<ProjectTreeClient> client_;
};

// Handler and update look the list up at each call, so a command can be registered before a view
// exists and keeps no pointer to one. Without a view the handler returns E_UNEXPECTED and the
// state is {false, -1}.
Command inputListCommand(std::uint32_t id, const char* name, const std::function<InputListView*()>& list)
{
    Command command;
    command.id = id;
    command.name = name;
    command.handler = [id, list] {
        InputListView* view = list ? list() : nullptr;
        return view ? view->onCommand(id) : E_UNEXPECTED;
    };
    command.update = [id, list] {
        InputListView* view = list ? list() : nullptr;
        return view ? view->commandState(id) : CommandState{false, -1};
    };
    return command;
}

} // namespace

ProjectTreeClient::ProjectTreeClient(const ComponentRowSetup& setup, ITimerHost& timers, IInputState& input,
                                     TreeControlWidget& widget, InputListView::PanelsLookup panels)
    : input_(input), widget_(widget), tree_(setup, timers, *this),
      list_(tree_, *this, timers, *this,
            panels ? std::move(panels) : InputListView::PanelsLookup([this]() -> InputListPanels* {
                // Checked at each lookup, so the answer follows the main window's stack as it
                // comes and goes.
                return MainWindowSelectionPanels::available() ? &mainPanels_ : nullptr;
            })),
      busyBar_(std::make_unique<DotsProgressBar>(timers, &widget))
{
    setBusyIndicator(&timers, busyBar_.get());
    // The list gets the activation first and receives the control's default action as a callback.
    // That callback refers to hit by reference, so it must not be kept beyond the call.
    widget_.tree().setItemActivation([this](const TreeHitInfo& hit, std::int32_t kind) {
        return list_.activateItem(hit.item.get(), hit.line,
                                  [this, &hit, kind] { return widget_.tree().activateDefault(hit, kind); });
    });
    list_.setTreeVisit(
        [this](ITreeItemFilter* filter, ITreeItemAction* action) { return widget_.tree().visit(filter, action); });
    (void)tree_.buildProjectTree();
}

// Undoes the constructor. The hooks that capture this go first, and the busy bar is unregistered
// before it is destroyed. releaseRoot comes last and still calls into widget_, so the control has
// to outlive this client; ProjectTreeWidget ensures that by resetting client_ in its destructor.
ProjectTreeClient::~ProjectTreeClient()
{
    list_.setTreeVisit({});
    widget_.tree().setItemActivation({});
    list_.stopTimers();
    setBusyIndicator(nullptr, nullptr);
    busyBar_.reset();
    tree_.releaseRoot();
}

void ProjectTreeClient::onAppEvent(std::uint32_t code, void* data)
{
    ClientWindow::onAppEvent(code, data);
    (void)list_.onAppEvent(code, data);
}

std::int32_t ProjectTreeClient::dragQuery(std::uint32_t code, IUnknown* object)
{
    PaintPoint at;
    if (!cursorPosition(&at))
        return 0;
    return widget_.tree().dragDropQuery(code, at.x, at.y, object) ? 1 : 0;
}

bool ProjectTreeClient::cursorPosition(PaintPoint* out)
{
    const CursorPosition screen = input_.cursorPosition();
    const QPoint local = widget_.viewport()->mapFromGlobal(QPoint(screen.x, screen.y));
    *out = {local.x(), local.y()};
    // This window reports success in every case, so ProjectTree's branches for an unreadable
    // pointer are not taken with it.
    return true;
}

PaintRect ProjectTreeClient::windowRect()
{
    const QWidget* area = widget_.viewport();
    // Shares its origin with cursorPosition, the viewport's top left corner, as
    // ProjectTree::isCursorInside needs. In a viewport 300 wide, x from 1 to 299 counts as inside.
    return {0, 0, area->width(), area->height()};
}

void ProjectTreeClient::invalidateWindow() { widget_.viewport()->update(); }

// root is null when ProjectTree::releaseRoot detaches the tree.
void ProjectTreeClient::setTreeRoot(ITreeItem* root)
{
    widget_.tree().setRoot(root);
    widget_.viewport()->update();
}

TreeControlWidget* createProjectTreeWidget(QWidget* parent, ComponentRowSetup setup, ITimerHost& timers,
                                           IInputState& input, ISelectionDragSource& drags, ProjectTreeClient** client,
                                           InputListView::PanelsLookup panels)
{
    auto* widget = new ProjectTreeWidget(parent, std::move(setup), timers, input, drags, std::move(panels));
    // The widget owns the client, so the pointer handed out is valid as long as the widget lives.
    if (client)
        *client = &widget->client();
    return widget;
}

void registerProjectTreeClient(ContextViewClientRegistry& registry, ApplicationContext& context, ITimerHost& timers,
                               IInputState& input, ISelectionDragSource& drags, ComponentRowSetup setup,
                               InputListView::PanelsLookup panels)
{
    // Gaps in the setup are filled before the factory below copies it, so every pane starts with
    // services and timers set.
    if (!setup.services)
        setup.services = AppServices(context);
    if (!setup.timers)
        setup.timers = &timers;
    // setup and panels are captured by value and each widget gets its own copy. timers, input and
    // drags are captured by reference and must live as long as the registry can call this.
    registry.add({kProjectTreeViewType}, [setup, &timers, &input, &drags, panels](ContextView&, void* paneWindow) {
        ProjectTreeClient* client = nullptr;
        TreeControlWidget* widget = createProjectTreeWidget(static_cast<QWidget*>(paneWindow), setup, timers, input,
                                                            drags, &client, panels);
        // The pane shows it when it attaches the client.
        widget->hide();
        return ContextViewClient{client, static_cast<QWidget*>(widget)};
    });
}

namespace {

// Null both without a panel host and with a host of another type, since dynamic_cast passes a null
// pointer through.
SettingsStackPanels* mainWindowStack() { return dynamic_cast<SettingsStackPanels*>(panelHost()); }

} // namespace

bool MainWindowSelectionPanels::available() { return mainWindowStack() != nullptr; }

HRESULT MainWindowSelectionPanels::openSelectionPanel(const SettingsRowTable* table, IPropertySet* store,
                                                      IPanelListener* sink)
{
    SettingsStackPanels* stack = mainWindowStack();
    return stack ? stack->openSelectionPanel(GUID{}, table, store, sink) : E_UNEXPECTED;
}

HRESULT MainWindowSelectionPanels::closeSelectionPanel()
{
    SettingsStackPanels* stack = mainWindowStack();
    // Nothing to close is S_FALSE, not an error, whether the stack or the panel is absent.
    if (!stack || !stack->hasPanel(nullptr, kSelectionPanelTypeId))
        return S_FALSE;
    return stack->closePanelByType(kSelectionPanelTypeId);
}

HRESULT registerInputListCommands(CommandRegistry& commands, std::function<InputListView*()> list)
{
    const struct {
        std::uint32_t id;
        const char* name;
    } kCommands[] = {
        {kInputListCategorizeCommand, "ID_INPUTS_CATEGORIZE"},
        {kInputListSortIndexCommand, "ID_INPUTS_SORT_INDEX"},
        {kInputListSortNameCommand, "ID_INPUTS_SORT_NAME"},
        {kInputListSortFeaturesCommand, "ID_INPUTS_SORT_FEATURES"},
    };
    // Stops at the first failure; commands added before it stay registered.
    for (const auto& entry : kCommands)
        VM_RETURN_IF_FAILED(commands.addOrFulfil(inputListCommand(entry.id, entry.name, list)));
    return S_OK;
}

} // namespace vm
