#include "applications/frame/main_frame.h"

#include "applications/ui/qt/console_view_widget.h"
#include "applications/ui/qt/qt_text.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

namespace vm {

namespace {

// The client area's colour until the panes fill it.
constexpr int kClientGrey = 70;

// The menu texts of the commands until the ribbon takes them over.
QString commandText(std::uint32_t id)
{
    switch (id) {
    case kCommandAppAbout:
        return QStringLiteral("&About Veldmark...");
    case kCommandAppExit:
        return QStringLiteral("E&xit");
    default:
        return QString::number(id);
    }
}

} // namespace

MainFrame::MainFrame(CommandRegistry& commands, QWidget* parent) : QMainWindow(parent), commands_(commands)
{
    setObjectName(QStringLiteral("MainFrame"));
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("MainClient"));
    client_->setAutoFillBackground(true);
    QPalette palette = client_->palette();
    palette.setColor(QPalette::Window, QColor(kClientGrey, kClientGrey, kClientGrey));
    client_->setPalette(palette);
    setCentralWidget(client_);
    addCommandMenu(QStringLiteral("&File"), {kCommandAppExit});
    addCommandMenu(QStringLiteral("&Help"), {kCommandAppAbout});
}

QMenu* MainFrame::addCommandMenu(const QString& title, std::initializer_list<std::uint32_t> ids)
{
    QMenu* menu = menuBar()->addMenu(title);
    for (std::uint32_t id : ids) {
        QAction* action = menu->addAction(commandText(id));
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { (void)commands_.invoke(id); });
    }
    // Each item asks its command's update rule when the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* action : menu->actions()) {
            const CommandState state = commands_.state(action->data().toUInt());
            action->setEnabled(state.enabled);
            action->setCheckable(state.checked >= 0);
            action->setChecked(state.checked == 1);
        }
    });
    return menu;
}

void MainFrame::createConsole(ILogFile* log, ProgressTracker* tracker, ITimerHost& timers)
{
    if (console_)
        return;
    auto* layout = new QVBoxLayout(client_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    console_ = new ConsoleViewWidget(log, tracker, timers, client_);
    layout->addWidget(console_);
}

void MainFrame::deliverAppEvent(std::uint32_t code, void* data)
{
    if (console_)
        console_->onAppEvent(code, data);
}

void MainFrame::closeForGood()
{
    closing_ = true;
    close();
}

void MainFrame::closeEvent(QCloseEvent* event)
{
    if (closing_ || !closeRequest_) {
        event->accept();
        return;
    }
    event->ignore();
    closeRequest_();
}

} // namespace vm
