// The runner's steps over the project and its views: `open`, `layout`,
// `set`, `view`, `camera`, `shot`, `select-cameras` and `messages`.
#include "tools/vmwin/runner.h"

#include "tools/vmwin/runner_mouse.h"
#include "tools/vmwin/script_input_state.h"

#include "applications/app/batch/batch_handlers.h"
#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/quit_command.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/frame/desktop_shell.h"
#include "applications/frame/image_view_client.h"
#include "applications/frame/main_frame.h"
#include "applications/frame/ribbon_bar.h"
#include "applications/frame/scene_view_widget.h"
#include "applications/render/scene/camera_file.h"
#include "applications/ui/loader/view_image_loader.h"
#include "applications/ui/pane_layouts.h"
#include "applications/ui/qt/context_view_widget.h"
#include "platform/ui/timer_host.h"
#include "platform/wide_text.h"
#include "tools/vmwin/camera_dump.h"
#include "tools/vmwin/dump_writer.h"
#include "tools/vmwin/scene_dump.h"
#include "tools/vmwin/script_tick.h"
#include "tools/vmwin/selection_dump.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QTest>
#include <QThread>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cstdio>

namespace vm::vmwin {

// The step's result is that of waitIdle: it passes once the runner is idle again, whatever the
// frame's open call returned. A script that depends on the project being there has to learn that
// from a later step.
bool Runner::open(const std::vector<std::string>& args, std::string& reason)
{
    // The gallery test stands first, so the shell is not touched in gallery mode; the frame is
    // then null and the step ends with a reason.
    MainFrame* frame = gallery() ? nullptr : setup_.shell->frame();
    if (!frame) {
        reason = "no main frame";
        return false;
    }
    // A relative name is the script's working folder's.
    const QString path = QFileInfo(utf8(args[0])).absoluteFilePath();
    // The opening's own failures are the project's: a box, the log.
    (void)frame->openProjectAfterAsking(path.toStdU16String().c_str());
    return waitIdle({}, reason);
}

bool Runner::layout(const std::vector<std::string>& args, std::string& reason)
{
    // The layouts 0 to 7 are consecutive commands: the word "3" invokes kLayoutCommandFirst + 3.
    std::int64_t number = 0;
    (void)parseInteger(args[0], 0, 7, number);
    const HRESULT hr = setup_.shell->commands().invoke(kLayoutCommandFirst + static_cast<std::uint32_t>(number));
    if (FAILED(hr)) {
        // The message takes 39 characters with its end mark, as %08X prints eight digits for a
        // 32-bit HRESULT. A longer wording must still fit the 48.
        char text[48];
        std::snprintf(text, sizeof text, "the layout command failed (0x%08X)", static_cast<unsigned>(hr));
        reason = text;
        return false;
    }
    return true;
}

// The setting changes as the batch's "-set" changes it: the same name
// translation, the same value text, the same task (which stores the value
// and broadcasts the setting-changed event).
bool Runner::set(const std::vector<std::string>& args, std::string& reason)
{
    ApplicationContext* context = setup_.shell->context();
    if (!context) {
        reason = "no application context";
        return false;
    }
    Holder<ISettingNameTranslator> names;
    std::u16string key;
    SettingValue value;
    Holder<ITask> task;
    // Each stage runs when the ones before it succeeded, so hr keeps the first failure and the
    // message below shows that code. Invoke runs the task in place and its result counts too, so a
    // value refused by the task fails the step.
    HRESULT hr = createSettingNameTranslator(names.put());
    // The two words are joined into the batch's one-word form: "name" and "5" become "name=5".
    if (SUCCEEDED(hr))
        hr = parseSettingAssignment(names.get(), utf8ToUtf16(args[0] + "=" + args[1]).c_str(), key, value);
    if (SUCCEEDED(hr))
        hr = createSetSettingTask(task.put(), context, key.c_str(), value, nullptr);
    if (SUCCEEDED(hr))
        hr = task->Invoke(0, nullptr);
    if (FAILED(hr)) {
        char text[48];
        std::snprintf(text, sizeof text, "the setting was refused (0x%08X)", static_cast<unsigned>(hr));
        reason = text;
        return false;
    }
    return true;
}

namespace {

// The image view context of input `input` (project order).
bool inputImageContext(ApplicationContext* context, std::int32_t input, Holder<IUnknown>& out, std::string& reason)
{
    ISfmPipeline* pipeline = context ? context->sfmPipeline() : nullptr;
    Holder<ISfmInput> image;
    // The cast lets one comparison cover both ends of the range: -1 becomes 4294967295 and fails
    // like an index past the last input. The tests run left to right, so getInput is reached with
    // a pipeline and an index below the count.
    if (!pipeline || static_cast<std::uint32_t>(input) >= pipeline->getInputCount() ||
        FAILED(pipeline->getInput(static_cast<std::uint32_t>(input), image.put())) || !image) {
        reason = "the project has no input " + std::to_string(input);
        return false;
    }
    // The context is made from the index the input itself reports, not from the position the
    // script gave, which is why the input is fetched first.
    Holder<IViewContext> viewContext;
    if (FAILED(createImageViewContext(viewContext.put(), static_cast<std::uint32_t>(image->getInputIndex()))) ||
        !viewContext) {
        reason = "the image view context of input " + std::to_string(input) + " cannot be made";
        return false;
    }
    out = Holder<IUnknown>(viewContext.get());
    return true;
}

} // namespace

// Changes the pane in two stages: first the view type, then, if the words name an input, the
// source shown. A failure in the second stage leaves the new type in place.
bool Runner::view(const std::vector<std::string>& args, std::string& reason)
{
    ViewWords words;
    (void)parseView(args, words);
    const std::int32_t pane = words.pane;
    const std::uint32_t type = words.type;
    MainFrame* frame = gallery() ? nullptr : setup_.shell->frame();
    // The pane is looked up further down, after placesPane has confirmed that the current layout
    // has it.
    if (!frame || !frame->placesPane(pane)) {
        reason = notShown(pane);
        return false;
    }
    ContextView& view = frame->pane(pane)->pane();
    if (!view.isContextViewTypeAllowed(type)) {
        reason = "pane " + std::to_string(pane) + " does not allow view type " + std::to_string(type);
        return false;
    }
    // The words after the type are the client's; only the image view
    // reads one (the input it shows).
    view.setContextViewType(type);
    // A negative input means that the words named none; the type change is then the whole step.
    if (words.input < 0)
        return true;
    Holder<IUnknown> context;
    if (!inputImageContext(setup_.shell->context(), words.input, context, reason))
        return false;
    // An input named by the script is an explicit choice: no cursor moves it.
    view.setFollowedCursor(-1);
    // The view keeps the context only when its client takes it.
    if (FAILED(view.setContextViewSource(context.get(), true)) || view.source() != context.get()) {
        reason = "pane " + std::to_string(pane) + " does not show input " + std::to_string(words.input);
        return false;
    }
    return true;
}

// Takes a pane, a direction and a file. "in" loads the file into the camera of the pane's 3-D
// view; another word writes that camera to the file.
bool Runner::camera(const std::vector<std::string>& args, std::string& reason)
{
    std::int64_t index = 0;
    (void)parseInteger(args[0], 0, 12, index);
    const auto pane = static_cast<std::int32_t>(index);
    MainFrame* frame = gallery() ? nullptr : setup_.shell->frame();
    if (!frame || !frame->placesPane(pane)) {
        reason = notShown(pane);
        return false;
    }
    QWidget* client = frame->pane(pane)->clientWidget();
    auto* scene = qobject_cast<SceneViewWidget*>(client);
    SceneView3D* view = scene ? &scene->view() : nullptr;
    // The widget's class does not settle it: the pane's current view type must be the scene type
    // too. A client of another class gives a null scene and so a null view, which the same test
    // catches.
    if (!view || frame->pane(pane)->pane().currentViewType() != kSceneViewType) {
        reason = "pane " + std::to_string(pane) + " shows no 3-D view";
        return false;
    }
    // The view makes its camera when it first draws.
    if (!view->camera()) {
        // Grabbing the framebuffer renders the widget at once, without waiting for a paint event;
        // the picture itself is dropped. The second look at the camera then tells whether drawing
        // made one.
        scene->grabFramebuffer();
        if (!view->camera()) {
            reason = "the 3-D view of pane " + std::to_string(pane) + " does not draw";
            return false;
        }
    }
    const std::u16string path = utf8ToUtf16(args[2]);
    if (args[1] == "in") {
        // The reader hands back a size along with the camera. It is not applied, so loading a
        // camera leaves the pane's size as it was.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::string message;
        if (FAILED(readCameraFile(path.c_str(), view->camera(), &width, &height, &message))) {
            reason = message.empty() ? "the camera file cannot be read" : message;
            return false;
        }
        // The camera was changed without the widget knowing, so the redraw has to be asked for:
        // the target, if there is one, is invalidated and the widget is scheduled to paint.
        if (view->target())
            (void)view->target()->invalidate();
        scene->update();
        return true;
    }
    // Qt gives widget sizes in logical pixels, while the file gets device pixels: a view 800 wide
    // at a ratio of 1.5 is written as 1200.
    const qreal ratio = scene->devicePixelRatioF();
    const auto width = static_cast<std::uint32_t>(scene->width() * ratio);
    const auto height = static_cast<std::uint32_t>(scene->height() * ratio);
    if (FAILED(writeCameraFile(path.c_str(), view->camera(), width, height))) {
        reason = "the camera file cannot be written";
        return false;
    }
    return true;
}

bool Runner::shot(const std::vector<std::string>& args, std::string& reason)
{
    // parseTargetPrefix splits off the words that name the window or widget, leaving the file name
    // first in `rest`. resolve fills in the reason itself when it finds no widget.
    TargetWord target;
    std::vector<std::string> rest;
    (void)parseTargetPrefix(args, gallery(), target, rest);
    QWidget* widget = resolve(target, reason);
    if (!widget)
        return false;
    QString error;
    // grab() renders the widget into a picture of its own instead of copying the screen, so
    // windows lying over it do not show in the shot.
    if (!writePng(utf8(rest[0]), widget->grab().toImage(), error)) {
        reason = error.toStdString();
        return false;
    }
    return true;
}

bool Runner::selectCameras(const std::vector<std::string>& args, std::string& reason)
{
    ApplicationContext* context = setup_.shell->context();
    if (!context) {
        reason = "no application context";
        return false;
    }
    std::vector<std::uint32_t> keys;
    for (const std::string& word : args) {
        std::int64_t index = 0;
        (void)parseInteger(word, 0, 0x7FFFFFFF, index);
        keys.push_back(static_cast<std::uint32_t>(index));
    }
    // Scoped to the current component, as a click on its cameras makes it.
    GUID scope{};
    // Without a current component, or when one of these calls fails, the scope keeps its zero
    // value and the set is still made and posted.
    Holder<IComponentEntry> entry;
    Holder<IComponent> component;
    if (SUCCEEDED(context->getComponent(-1, entry.put())) && entry && SUCCEEDED(entry->getComponent(component.put())) &&
        component)
        (void)component->getId(&scope);
    Holder<ICameraSet> set;
    if (FAILED(createIdSet(set.put(), static_cast<std::uint32_t>(keys.size()), keys.data(), scope))) {
        reason = "the camera set cannot be made";
        return false;
    }
    // The selection is posted as an array of members; here it has one, the set that holds the
    // camera keys.
    IUnknown* member = set.get();
    if (FAILED(postSetSelection(1, &member))) {
        reason = "the selection cannot be set";
        return false;
    }
    return true;
}

bool Runner::messages(const std::vector<std::string>& args, std::string& reason)
{
    // Writes the records gathered up to this moment; messages that arrive later need another
    // `messages` step.
    QString error;
    if (!writeJsonFile(utf8(args[0]), messagesJson(setup_.messages->records()), error)) {
        reason = error.toStdString();
        return false;
    }
    return true;
}

} // namespace vm::vmwin
