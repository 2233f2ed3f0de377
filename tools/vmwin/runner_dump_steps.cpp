// The runner's dump steps: a pane's view record, the window dump, the
// ribbon, the cameras, the scene and the selection.
#include "tools/vmwin/runner.h"

#include "applications/app/context/application_context.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/frame/desktop_shell.h"
#include "applications/frame/main_frame.h"
#include "applications/frame/ribbon_bar.h"
#include "applications/frame/scene_view_widget.h"
#include "applications/ui/qt/context_view_widget.h"
#include "tools/vmwin/camera_dump.h"
#include "tools/vmwin/dump_writer.h"
#include "tools/vmwin/scene_dump.h"
#include "tools/vmwin/selection_dump.h"

#include <QApplication>
#include <QString>
#include <QWidget>

namespace vm::vmwin {

// Each step gathers one part of the program's state from the shell, its frame, context or
// services, hands it to writeJsonFile as JSON and returns true; a failure returns false with the
// cause in `reason`. The output path is the last word a step reads: args[1] for a pane, args[0]
// for the others. Words are indexed directly, so they must be present before a step runs. Two of
// the dumps act on what they read: a pane's 3-D view may be drawn first, and the ribbon's commands
// are refreshed.
bool Runner::dumpView(const std::vector<std::string>& args, std::string& reason)
{
    std::int64_t index = 0;
    (void)parseInteger(args[0], 0, 12, index);
    const auto pane = static_cast<std::int32_t>(index);
    // The gallery counts as having no frame, so a pane asked for there ends the same way as one
    // the frame does not place.
    MainFrame* frame = gallery() ? nullptr : setup_.shell->frame();
    if (!frame || !frame->placesPane(pane)) {
        reason = notShown(pane);
        return false;
    }
    const QJsonObject paneNode = frame->pane(pane)->dumpExtra();
    // A key absent from paneNode yields an undefined value, which QJsonObject leaves out instead
    // of storing as null.
    QJsonObject root{
        {QStringLiteral("pane"), pane},
        {QStringLiteral("type"), paneNode.value(QStringLiteral("type"))},
        {QStringLiteral("client"), paneNode.value(QStringLiteral("client"))},
    };
    QWidget* client = frame->pane(pane)->clientWidget();
    // A 3-D view makes its camera when it first draws.
    if (auto* scene = qobject_cast<SceneViewWidget*>(client); scene && !scene->view().camera())
        scene->grabFramebuffer();
    // Read only after the grab above, so that a camera made by the first drawing can be part of
    // the record.
    const QJsonObject extra = clientDumpExtra(client);
    // insert replaces an existing key, so an extra called "type" would override the pane's own
    // entry.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        root.insert(it.key(), it.value());
    QString error;
    if (!writeJsonFile(QString::fromStdString(args[1]), root, error)) {
        reason = error.toStdString();
        return false;
    }
    return true;
}

bool Runner::dump(const std::vector<std::string>& args, std::string& reason)
{
    QJsonArray windows;
    for (QWidget* window : visibleWindows())
        windows.append(dumpWidget(window, clientOf(window)));
    QJsonObject root;
    root.insert(QStringLiteral("windows"), windows);
    root.insert(QStringLiteral("messages"), messagesJson(setup_.messages->records()));
    root.insert(QStringLiteral("dialogs"), dialogsJson(setup_.files->records()));
    QWidget* focused = QApplication::focusWidget();
    // Null marks that no widget has the focus, which keeps that case apart from a focused widget
    // without an object name.
    root.insert(QStringLiteral("focus"), focused ? QJsonValue(focused->objectName()) : QJsonValue(QJsonValue::Null));
    // The time comes from the harness timers, not the wall clock; waitProgress moves the same
    // clock on by single milliseconds.
    root.insert(QStringLiteral("clock"), static_cast<qint64>(setup_.timers->nowMs()));
    QString error;
    if (!writeJsonFile(QString::fromStdString(args[0]), root, error)) {
        reason = error.toStdString();
        return false;
    }
    return true;
}

bool Runner::dumpRibbon(const std::vector<std::string>& args, std::string& reason)
{
    MainFrame* frame = setup_.shell->frame();
    // A missing frame becomes a null ribbon, so one test covers both cases.
    RibbonBar* ribbon = frame ? frame->ribbon() : nullptr;
    if (!ribbon) {
        reason = "no ribbon";
        return false;
    }
    // What every element would show once its category is chosen.
    ribbon->updateCommands(true);
    QString error;
    if (!writeJsonFile(QString::fromStdString(args[0]), ribbon->dump(), error)) {
        reason = error.toStdString();
        return false;
    }
    return true;
}

bool Runner::dumpCamerasStep(const std::vector<std::string>& args, std::string& reason)
{
    ApplicationContext* context = setup_.shell->context();
    if (!context) {
        reason = "no application context";
        return false;
    }
    QString error;
    if (!writeJsonFile(QString::fromStdString(args[0]), dumpCameras(*context), error)) {
        reason = error.toStdString();
        return false;
    }
    return true;
}

bool Runner::dumpSceneStep(const std::vector<std::string>& args, std::string& reason)
{
    ApplicationContext* context = setup_.shell->context();
    if (!context) {
        reason = "no application context";
        return false;
    }
    // The widgets' frames are those of pane 1's 3-D view, when it shows one.
    IUnknown* viewHost = nullptr;
    // The host stays null in the gallery, when pane 1 is not placed, or when its client is another
    // kind of widget. The scene is dumped in those cases too.
    if (MainFrame* frame = gallery() ? nullptr : setup_.shell->frame(); frame && frame->placesPane(1))
        if (auto* scene = qobject_cast<SceneViewWidget*>(frame->pane(1)->clientWidget()))
            viewHost = scene->view().viewHost();
    QString error;
    if (!writeJsonFile(QString::fromStdString(args[0]), dumpScene(*context, viewHost), error)) {
        reason = error.toStdString();
        return false;
    }
    return true;
}

bool Runner::dumpSelectionStep(const std::vector<std::string>& args, std::string& reason)
{
    ApplicationContext* context = setup_.shell->context();
    Holder<ISelectionHolder> holder;
    // The order matters: the context is tested before it is called, and the holder afterwards,
    // because a call that succeeds may still leave it empty.
    if (!context || FAILED(context->GetSelectionHolder(holder.put())) || !holder) {
        reason = "no selection holder";
        return false;
    }
    QString error;
    if (!writeJsonFile(QString::fromStdString(args[0]), dumpSelection(holder.get()), error)) {
        reason = error.toStdString();
        return false;
    }
    return true;
}

} // namespace vm::vmwin
