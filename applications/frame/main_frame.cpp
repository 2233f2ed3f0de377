#include "applications/frame/main_frame.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/imports/file_drop.h"
#include "applications/app/members/job_texts.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/ui/main_frame_events.h"
#include "applications/ui/project_save_flow.h"
#include "applications/ui/qt/console_view_widget.h"
#include "applications/ui/qt/dots_progress_bar.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/window_drop_target.h"
#include "platform/registry.h"

#include <QAction>
#include <QCloseEvent>
#include <QJsonArray>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace vm {

namespace {

// The client area's colour until the panes fill it.
constexpr int kClientGrey = 70;
// The value of the application's section that keeps the layout number.
constexpr const char16_t* kLayoutValue = u"layout";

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

// The frame's share of the application events over the context's
// reactions: until the panes come, the console is the one pane's client.
class MainFrame::Events final : public ContextFrameEventHost {
public:
    Events(MainFrame& frame, ApplicationContext& context) : ContextFrameEventHost(context), frame_(frame) {}

    std::int32_t paneCount() override { return frame_.console_ ? 1 : 0; }
    void paneEvent(std::int32_t, std::uint32_t code, void* data) override
    {
        if (frame_.console_)
            frame_.console_->onAppEvent(code, data);
    }
    void invalidatePanes() override
    {
        if (frame_.console_)
            frame_.console_->viewport()->update();
    }
    void activateViewOfType(std::int32_t type) override { frame_.activateViewOfType(type); }

private:
    MainFrame& frame_;
};

MainFrame::MainFrame(CommandRegistry& commands, QWidget* parent)
    : QMainWindow(parent), commands_(commands), slots_(ribbon_)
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

MainFrame::~MainFrame()
{
    destroyParts();
    // A console made without the other parts goes before its busy bar too.
    releaseConsole();
}

void MainFrame::releaseConsole()
{
    if (console_)
        console_->console().setBusyIndicator(nullptr, nullptr);
    delete console_;
    console_ = nullptr;
    busyBar_.reset();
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

HRESULT MainFrame::create(const Setup& setup)
{
    if (!setup.context || !setup.timers)
        return E_INVALIDARG;
    if (created_)
        return S_FALSE;
    setup_ = setup;
    // The stored layout number (none or unreadable: the default).
    const std::int32_t stored = readAppRegistrySubkeyInt(nullptr, kLayoutValue);
    saveHost_ = std::make_unique<ContextProjectSaveHost>(*setup.context, setup.projectFiles);
    events_ = std::make_unique<Events>(*this, *setup.context);
    dropTarget_ = std::make_unique<WindowDropTarget>(
        this, [this](const std::vector<std::u16string>& paths) { return dropFiles(paths); });
    setProductLabel(kProductLabel, nullptr);
    createConsole(setup.log, static_cast<ProgressTracker*>(setup.context->progressTracker()), *setup.timers);
    // The stored number is always applied, even the one the frame starts
    // from.
    layout_ = -1;
    applyLayout(stored >= 0 && stored <= 7 ? stored : kDefaultLayout);
    created_ = true;
    return S_OK;
}

void MainFrame::destroyParts()
{
    if (!created_)
        return;
    created_ = false;
    if (auto* tracker = static_cast<ProgressTracker*>(setup_.context->progressTracker());
        tracker && tracker->runningStages() > 0)
        (void)tracker->requestCancel();
    // A layout that cannot be written is not the end's failure.
    if (layout_ >= 0)
        (void)writeAppRegistrySubkeyInt(nullptr, kLayoutValue, layout_);
    releaseConsole();
    dropTarget_.reset();
    events_.reset();
    saveHost_.reset();
}

void MainFrame::applyLayout(std::int32_t number)
{
    // The panes arrange themselves for the layout once they come; the
    // frame keeps its number.
    layout_ = number;
}

void MainFrame::createConsole(ILogFile* log, ProgressTracker* tracker, ITimerHost& timers)
{
    if (console_)
        return;
    auto* layout = qobject_cast<QVBoxLayout*>(client_->layout());
    if (!layout) {
        layout = new QVBoxLayout(client_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    console_ = new ConsoleViewWidget(log, tracker, timers, client_);
    layout->addWidget(console_);
    busyBar_ = std::make_unique<DotsProgressBar>(timers, console_->viewport());
    console_->console().setBusyIndicator(&timers, busyBar_.get());
}

void MainFrame::deliverAppEvent(std::uint32_t code, void* data)
{
    if (events_) {
        dispatchFrameEvent(*events_, code, data);
        return;
    }
    // Before the parts are made over a context, the console alone hears.
    if (console_)
        console_->onAppEvent(code, data);
}

HRESULT MainFrame::openProjectAfterAsking(const char16_t* path)
{
    if (!saveHost_)
        return E_UNEXPECTED;
    return vm::openProjectAfterAsking(*saveHost_, path);
}

ProjectSaveHost* MainFrame::saveHost() const { return saveHost_.get(); }

HRESULT MainFrame::dropFiles(const std::vector<std::u16string>& paths)
{
    if (!setup_.context)
        return E_UNEXPECTED;
    std::u16string patterns;
    VM_RETURN_IF_FAILED(dropImagePatterns(patterns));
    // A project replaces the open one, so it is asked about first; every
    // other drop adds to the project.
    if (checkDroppedFiles(paths, patterns) == kDropProject) {
        for (const std::u16string& path : paths)
            if (classifyDropPath(path, patterns) == kDropProject)
                return openProjectAfterAsking(path.c_str());
        return E_UNEXPECTED;
    }
    DropTargets targets;
    targets.projects = setup_.projectFiles;
    targets.commandFiles = setup_.commandFiles;
    return importDroppedFiles(AppServices(*setup_.context), targets, paths);
}

void MainFrame::setProductLabel(const char* text, const char* suffix)
{
    productLabel_ = productLabelText(productLabel_, text, suffix);
}

HRESULT MainFrame::setProcessingState(bool shown, const char16_t* title, HRESULT status, std::uint32_t, std::int32_t,
                                      const char16_t* detail)
{
    if (!setup_.context)
        return E_UNEXPECTED;
    if (shown && FAILED(status)) {
        const char16_t* caption = title && *title ? title : u"Veldmark";
        // Without a message of the job's own, the failure's text.
        char16_t buffer[1024];
        const char16_t* text = detail && *detail ? detail : errorMessageText(status, buffer);
        if (!text || !*text)
            text = caption;
        (void)showKindMessageBox(AppServices(*setup_.context), text, caption, 0, false, 0, kBoxClose);
    }
    return S_OK;
}

void MainFrame::activateViewOfType(std::int32_t) {}

QJsonObject MainFrame::dumpExtra() const
{
    QJsonArray slotList;
    for (std::int32_t i = 0; i < ContextCategorySlots::kSlotCount; ++i) {
        const ContextCategorySlots::Slot& slot = slots_.slot(i);
        QJsonValue owner = slot.owner ? QJsonValue(QString::fromStdString(slot.owner->ownerName())) : QJsonValue();
        slotList.append(QJsonArray{owner, static_cast<qint64>(slot.id)});
    }
    return QJsonObject{{QStringLiteral("layout"), layout_},
                       {QStringLiteral("productLabel"), QString::fromStdString(productLabel_)},
                       {QStringLiteral("contextSlots"), slotList}};
}

void MainFrame::wheelEvent(QWheelEvent* event)
{
    if (!routeFrameWheel(this, event))
        QMainWindow::wheelEvent(event);
}

void MainFrame::mouseMoveEvent(QMouseEvent* event)
{
    if (drag_.dragging())
        drag_.mouseMoved(event->globalPosition().toPoint());
    QMainWindow::mouseMoveEvent(event);
}

void MainFrame::mouseReleaseEvent(QMouseEvent* event)
{
    if (drag_.dragging() && event->button() == Qt::LeftButton)
        drag_.mouseReleased(event->globalPosition().toPoint());
    QMainWindow::mouseReleaseEvent(event);
}

bool MainFrame::event(QEvent* event)
{
    // Losing the mouse ends a drag without a drop.
    if (drag_.dragging() && (event->type() == QEvent::UngrabMouse || event->type() == QEvent::WindowDeactivate))
        drag_.ungrabbed();
    return QMainWindow::event(event);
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
