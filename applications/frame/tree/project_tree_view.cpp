#include "applications/frame/tree/project_tree_view.h"

#include "applications/app/context/application_context.h"
#include "applications/ui/context_view.h"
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
                      ISelectionDragSource& drags)
        : TreeControlWidget(timers, input, drags, parent), setup_(std::move(setup)),
          client_(std::make_unique<ProjectTreeClient>(setup_, timers, input, *this))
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
    ComponentRowSetup setup_;
    std::unique_ptr<ProjectTreeClient> client_;
};

} // namespace

ProjectTreeClient::ProjectTreeClient(const ComponentRowSetup& setup, ITimerHost& timers, IInputState& input,
                                     TreeControlWidget& widget)
    : input_(input), widget_(widget), tree_(setup, timers, *this)
{
    (void)tree_.buildProjectTree();
}

ProjectTreeClient::~ProjectTreeClient() { tree_.releaseRoot(); }

void ProjectTreeClient::onAppEvent(std::uint32_t code, void* data)
{
    ClientWindow::onAppEvent(code, data);
    (void)tree_.onAppEvent(code, data);
}

bool ProjectTreeClient::cursorPosition(PaintPoint* out)
{
    const CursorPosition screen = input_.cursorPosition();
    const QPoint local = widget_.viewport()->mapFromGlobal(QPoint(screen.x, screen.y));
    *out = {local.x(), local.y()};
    return true;
}

PaintRect ProjectTreeClient::windowRect()
{
    const QWidget* area = widget_.viewport();
    return {0, 0, area->width(), area->height()};
}

void ProjectTreeClient::invalidateWindow() { widget_.viewport()->update(); }

void ProjectTreeClient::setTreeRoot(ITreeItem* root)
{
    widget_.tree().setRoot(root);
    widget_.viewport()->update();
}

TreeControlWidget* createProjectTreeWidget(QWidget* parent, ComponentRowSetup setup, ITimerHost& timers,
                                           IInputState& input, ISelectionDragSource& drags, ProjectTreeClient** client)
{
    auto* widget = new ProjectTreeWidget(parent, std::move(setup), timers, input, drags);
    if (client)
        *client = &widget->client();
    return widget;
}

void registerProjectTreeClient(ContextViewClientRegistry& registry, ApplicationContext& context, ITimerHost& timers,
                               IInputState& input, ISelectionDragSource& drags, ComponentRowSetup setup)
{
    if (!setup.services)
        setup.services = AppServices(context);
    if (!setup.timers)
        setup.timers = &timers;
    registry.add({kProjectTreeViewType}, [setup, &timers, &input, &drags](ContextView&, void* paneWindow) {
        ProjectTreeClient* client = nullptr;
        TreeControlWidget* widget = createProjectTreeWidget(static_cast<QWidget*>(paneWindow), setup, timers, input,
                                                            drags, &client);
        // The pane shows it when it attaches the client.
        widget->hide();
        return ContextViewClient{client, static_cast<QWidget*>(widget)};
    });
}

} // namespace vm
