/*
 * Drives the application window or the gallery through a list of scripted steps, sending mouse,
 * key and command input on the GUI thread. runNext() takes one step, finds its handler by the
 * first word, runs it, settles the work it caused and posts itself for the next, so the Qt event
 * loop turns between steps. A modal dialog blocks the handler that opened it, so eventFilter()
 * starts a new chain number whose steps run inside the dialog's loop, and the older chain stops
 * when it sees that chain_ has moved on. A handler that returns false ends the run with its reason
 * on stderr and exit code 1. runBeforeStart() is for a start that can itself show dialogs and
 * comes before run().
 */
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

namespace {

// A settle gives up after this many rounds of work (a window that posts
// work forever would otherwise hold the script).
constexpr int kMaxSettleRounds = 10000;
// The limit in seconds for the start to become idle and for a quit to be decided, and the
// `wait-idle` limit when the step names none.
constexpr std::int64_t kDefaultIdleSeconds = 120;
// How long a pointer move waits for the view images it asked for.
constexpr std::int64_t kViewLoadWaitMs = 10000;

// Looks the name up among Qt's own key names, first exactly and then without regard to case.
// "Return" is found as "Key_Return" at once; "return" fails the exact lookup and is found by the
// scan. `out` keeps its value when no name fits.
bool qtKey(const std::string& name, Qt::Key& out)
{
    const QMetaEnum keys = QMetaEnum::fromType<Qt::Key>();
    const QByteArray wanted = "Key_" + QByteArray::fromStdString(name);
    bool ok = false;
    int value = keys.keyToValue(wanted.constData(), &ok);
    if (!ok) {
        // Names differ from Qt's only in case ("return", "f1").
        for (int i = 0; i < keys.keyCount() && !ok; ++i) {
            if (qstricmp(keys.key(i), wanted.constData()) == 0) {
                value = keys.value(i);
                ok = true;
            }
        }
    }
    if (ok)
        out = static_cast<Qt::Key>(value);
    return ok;
}

// A window that runs a loop of its own says so (the notification panel
// runs one without blocking the main window).
// Whether the widget lies in a 2-D image view's pane.
bool inImagePane(QWidget* widget)
{
    // Starts at the widget itself and climbs its parents, so a child inside the pane counts too. A
    // null widget gives false, which covers a widget deleted by the click it received.
    for (; widget; widget = widget->parentWidget())
        if (qobject_cast<ImageViewPane*>(widget))
            return true;
    return false;
}

// Decides whether showing this window hands the steps over to a new chain. The property covers a
// window that blocks its caller with its own loop while Qt sees it as non-modal.
bool isModal(QWidget* window)
{
    return window->isModal() || window->windowModality() != Qt::NonModal || window->property("vmModalLoop").toBool();
}

} // namespace

// Pairs each step name with the function that checks its words. Several handlers read args[0] or
// rest[0] without testing the size, so they rely on a step's words having been checked beforehand.
// A step also needs an entry of the same name in the constructor's handlers_; a name found only
// here stops the script with "not available". The table is built on the first call and the
// reference stays valid afterwards.
const std::vector<StepSyntax>& stepSyntax()
{
    static const std::vector<StepSyntax> table{
        {"answer", checkAnswer},
        {"button", checkButton},
        {"camera", checkCamera},
        {"click", checkClick},
        {"click-row", checkClickRow},
        {"drag-row", checkDragRow},
        {"dblclick", checkClick},
        {"drop", checkDrop},
        {"drag", checkDrag},
        {"dump", checkOneFile},
        {"dump-cameras", checkOneFile},
        {"dump-panels", checkOneFile},
        {"dump-ribbon", checkOneFile},
        {"dump-scene", checkOneFile},
        {"dump-selection", checkOneFile},
        {"dump-tree", checkDumpTree},
        {"dump-view", checkDumpView},
        {"edit-row", checkEditRow},
        {"fault", checkFault},
        {"files", checkFiles},
        {"help-page", checkHelpPage},
        {"hint", checkHint},
        {"hold", checkHold},
        {"key", checkKey},
        {"layout", checkLayout},
        {"hover-link", checkLink},
        {"link", checkLink},
        {"messages", checkOneFile},
        {"move", checkMove},
        {"notify", checkNotify},
        {"open", checkOneFile},
        {"open-panel", checkOpenPanel},
        {"panel-button", checkPanelButton},
        {"path", checkPath},
        {"pick", checkPick},
        {"pick-cs", checkPickCs},
        {"press", checkPress},
        {"quit", checkNoWords},
        {"resize-dialog", checkResizeDialog},
        {"row-press", checkRowPress},
        {"select-cameras", checkSelectCameras},
        {"select-inputs", checkSelectInputs},
        {"select-model", checkSelectModel},
        {"select-ortho", checkSelectOrtho},
        {"set", checkSet},
        {"shot", checkShot},
        {"show-ortho", checkShowOrtho},
        {"slider", checkSlider},
        {"tick", checkTick},
        {"tip", checkTip},
        {"type", checkType},
        {"view", checkView},
        {"wait-idle", checkWaitIdle},
        {"wait-progress", checkWaitProgress},
        {"wheel", checkWheel},
    };
    return table;
}

// Fills the name-to-handler map that runNext() searches. The QApplication must exist by now,
// because the event filter is installed on it.
Runner::Runner(RunnerSetup setup, std::vector<Step> steps) : setup_(setup), steps_(std::move(steps))
{
    handlers_ = {
        {"answer", &Runner::answer},
        {"button", &Runner::button},
        {"camera", &Runner::camera},
        {"click", &Runner::click},
        {"click-row", &Runner::clickRow},
        {"drag-row", &Runner::dragRow},
        {"dblclick", &Runner::dblclick},
        {"drop", &Runner::drop},
        {"drag", &Runner::drag},
        {"dump", &Runner::dump},
        {"dump-cameras", &Runner::dumpCamerasStep},
        {"dump-panels", &Runner::dumpPanels},
        {"dump-ribbon", &Runner::dumpRibbon},
        {"dump-scene", &Runner::dumpSceneStep},
        {"dump-selection", &Runner::dumpSelectionStep},
        {"dump-tree", &Runner::dumpTree},
        {"dump-view", &Runner::dumpView},
        {"edit-row", &Runner::editRow},
        {"fault", &Runner::fault},
        {"files", &Runner::files},
        {"help-page", &Runner::helpPage},
        {"hint", &Runner::hint},
        {"hold", &Runner::hold},
        {"notify", &Runner::notify},
        {"key", &Runner::key},
        {"messages", &Runner::messages},
        {"move", &Runner::move},
        {"open", &Runner::open},
        {"open-panel", &Runner::openPanel},
        {"panel-button", &Runner::panelButton},
        {"path", &Runner::path},
        {"pick", &Runner::pick},
        {"pick-cs", &Runner::pickCs},
        {"layout", &Runner::layout},
        {"hover-link", &Runner::hoverLink},
        {"link", &Runner::link},
        {"view", &Runner::view},
        {"press", &Runner::press},
        {"slider", &Runner::slider},
        {"quit", &Runner::quit},
        {"resize-dialog", &Runner::resizeDialog},
        {"row-press", &Runner::rowPress},
        {"select-cameras", &Runner::selectCameras},
        {"select-inputs", &Runner::selectInputs},
        {"select-model", &Runner::selectModel},
        {"select-ortho", &Runner::selectOrtho},
        {"set", &Runner::set},
        {"shot", &Runner::shot},
        {"show-ortho", &Runner::showOrtho},
        {"tick", &Runner::tick},
        {"tip", &Runner::tip},
        {"type", &Runner::type},
        {"wait-idle", &Runner::waitIdle},
        {"wait-progress", &Runner::waitProgress},
        {"wheel", &Runner::wheel},
    };
    // Installed on the application object, the filter sees the events of every widget on the GUI
    // thread, so dialogs need no registration of their own.
    qApp->installEventFilter(this);
    if (QWidget* window = mainWindow())
        shown_.emplace_back(window);
}

Runner::~Runner()
{
    // The application object may already be gone when the runner is destroyed, and then there is
    // no filter left to remove.
    if (qApp)
        qApp->removeEventFilter(this);
}

// Lets a dialog shown during the application's start carry steps: eventFilter() starts a chain
// only while running_ is set. startPending_ tells runNext() to stop once that dialog has closed
// and leave the remaining steps to run().
void Runner::runBeforeStart()
{
    running_ = true;
    startPending_ = true;
}

// Runs the remaining steps to the end and returns the exit code: 0 when they ran out or the window
// closed, 1 after a failed step.
int Runner::run()
{
    if (startPending_) {
        startPending_ = false;
        // The frame may not have existed when the constructor looked for it, so it is recorded
        // here. A second entry for the same window does no harm, since visibleWindows() drops
        // duplicates.
        if (QWidget* window = mainWindow())
            shown_.emplace_back(window);
        // A step inside the start's dialog failed, or the steps ran out
        // there.
        if (finished_) {
            running_ = false;
            return exitCode_;
        }
    }
    running_ = true;
    // The start's crash reports open their dialogs while the start settles;
    // the first dialog carries the steps on inside its loop.
    QMetaObject::invokeMethod(
        this, [this] { (void)setup_.shell->offerPendingCrashReports(); }, Qt::QueuedConnection);
    // A dialog opened while the start settles raises chain_ and carries the steps on by itself.
    // Posting here as well would only queue a call for a chain already replaced, so the post
    // depends on the number being unchanged.
    const int chain = chain_;
    settleStart();
    if (chain == chain_)
        post(chain_);
    // The steps may all have run inside a dialog during settleStart(). QCoreApplication::exit()
    // has no effect on a loop that starts later, so entering exec() after finish() would wait with
    // nothing left to end it.
    if (!finished_)
        QApplication::exec();
    running_ = false;
    return finished_ ? exitCode_ : 0;
}

// The queued call runs when control is back in an event loop, not inside the current step. The
// number is captured by value, so runNext() can tell a call that has been overtaken.
void Runner::post(int chain)
{
    QMetaObject::invokeMethod(
        this, [this, chain] { runNext(chain); }, Qt::QueuedConnection);
}

// Records windows as they are shown and moves the script into modal loops. The event itself is
// passed on unchanged.
bool Runner::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // A page inside a window can run a loop of its own too.
        const bool loopInWindow = !widget->isWindow() && widget->property("vmModalLoop").toBool();
        if (widget->isWindow() || loopInWindow) {
            if (!loopInWindow)
                shown_.emplace_back(widget);
            // The step that opened a modal dialog ends here; its loop
            // carries the next steps on.
            if (running_ && !finished_ && (loopInWindow || isModal(widget))) {
                // The Show event comes before the dialog's loop is running, so the continuation is
                // queued and that loop picks it up. Raising chain_ retires the step still waiting
                // in the caller: if chain 4 opened the dialog, chain 5 goes on inside it, and
                // runNext(4) returns without posting once the dialog closes.
                const int chain = ++chain_;
                QMetaObject::invokeMethod(
                    this,
                    [this, chain] {
                        // A second dialog shown before this call is delivered raises chain_ again,
                        // and then only the later continuation may take steps.
                        if (chain != chain_ || finished_)
                            return;
                        (void)settle();
                        runNext(chain);
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

// The first call decides the exit code; later ones are ignored, so a failure cannot be turned into
// success by an outer chain that unwinds afterwards.
void Runner::finish(int code)
{
    if (finished_)
        return;
    finished_ = true;
    exitCode_ = code;
    // Every loop ends, the dialogs' own too.
    QCoreApplication::exit(code);
}

// Runs a single step if `chain` is still the current one. It can be entered again while a handler
// is blocked in a dialog, so chain_ and finished_ are tested anew after the handler and after
// settling.
void Runner::runNext(int chain)
{
    if (chain != chain_ || finished_)
        return;
    // A step that closed the main window (a quit) ends the run.
    if (next_ >= steps_.size() || ended_ || setup_.shell->closed()) {
        finish(0);
        return;
    }
    // The index moves on before the handler runs, because a nested runNext() inside a dialog must
    // take the following step and not repeat this one.
    const Step& step = steps_[next_++];
    std::string reason;
    const auto handler = handlers_.find(step.words.front());
    const std::vector<std::string> args(step.words.begin() + 1, step.words.end());
    const bool ok = handler != handlers_.end() ? (this->*(handler->second))(args, reason) : false;
    if (handler == handlers_.end())
        reason = "not available";
    // A modal dialog took the steps on while this one waited for it.
    if (chain != chain_ || finished_)
        return;
    // The result counts only while this chain is current. A handler whose dialog took the steps
    // over has already left above, and its result is dropped.
    if (!ok) {
        std::fprintf(stderr, "vmwin: step %zu (%s): %s\n", step.number, step.text.c_str(), reason.c_str());
        finish(1);
        return;
    }
    (void)settle();
    // Modifiers held for one step end after its work has settled, so handlers that run during the
    // settling still see them. What the `hold` step set goes through holdForScript() and is a
    // separate value.
    scriptInputState().holdForStep(0);
    if (chain != chain_ || finished_)
        return;
    // The start's dialog has closed: the next steps wait for the frame.
    if (startPending_ && !QApplication::activeModalWidget())
        return;
    if (setup_.shell->closed()) {
        finish(0);
        return;
    }
    // After a step that closed a dialog, this call is queued while the dialog's loop unwinds, and
    // the loop outside it delivers it. That is how the chain comes back out of a dialog.
    post(chain);
}

void Runner::settleStart()
{
    // The start's own work (the new project on the processing queue and
    // what it posts back) ends before the first step, so that it cannot
    // overtake what the steps do; a dialog shown meanwhile carries the
    // steps on at once.
    QElapsedTimer clock;
    clock.start();
    const int chain = chain_;
    for (;;) {
        const bool settled = settle();
        // Running out of time is no error here: the steps start even if the application is still
        // busy after 120 s.
        if (chain != chain_ || (settled && idle()) || clock.elapsed() >= kDefaultIdleSeconds * 1000)
            return;
        QThread::msleep(2);
    }
}

// Delivers events, shell work and zero timers until three rounds in a row find no shell work and
// no zero timer. With work in rounds 0 and 1 it returns true in round 4; with none at all, in
// round 2. False means that a dialog took the steps over or that the round limit was reached. It
// does not wait for worker threads; idle() looks at those.
bool Runner::settle()
{
    int quiet = 0;
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        const int chain = chain_;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // A dialog's loop ran inside processEvents() and took the steps over, so the caller's
        // chain must not go on working here.
        if (chain != chain_)
            return false;
        bool work = setup_.shell->pump();
        // The call stands left of the `||` so that the timers run even when the pump already
        // reported work.
        work = setup_.timers->runZeroTimers() > 0 || work;
        if (work)
            quiet = 0;
        else if (++quiet >= 3)
            return true;
    }
    return false;
}

// Builds the reason for a pane that cannot be resolved. The layout number reads -1 in the gallery
// or without a frame.
std::string Runner::notShown(std::int32_t pane) const
{
    MainFrame* frame = gallery() ? nullptr : setup_.shell->frame();
    return "pane " + std::to_string(pane) + " is not shown in layout " +
           std::to_string(frame ? frame->layoutNumber() : -1);
}

QWidget* Runner::mainWindow() const
{
    if (gallery())
        return setup_.galleryWindow;
    return setup_.shell->frame();
}

// Maps a window to the widget that holds its content: the gallery's control or the frame's client.
// Other windows, dialogs included, stand for themselves.
QWidget* Runner::clientOf(QWidget* window) const
{
    if (gallery() && window == setup_.galleryWindow)
        return setup_.galleryControl;
    if (MainFrame* frame = setup_.shell->frame(); frame && window == frame)
        return frame->client();
    return window;
}

// Lists the windows in the order resolve() searches them: the main window, then the others in the
// order they were shown, then top-level widgets the filter did not record. Each appears once.
std::vector<QWidget*> Runner::visibleWindows() const
{
    std::vector<QWidget*> windows;
    auto add = [&](QWidget* window) {
        if (window && window->isVisible() && std::find(windows.begin(), windows.end(), window) == windows.end())
            windows.push_back(window);
    };
    // The main window keeps the first place even while hidden, which makes it the one entry here
    // that may not be visible.
    if (QWidget* main = mainWindow(); main && !main->isVisible())
        windows.push_back(main);
    add(mainWindow());
    // The entries are guarded pointers, so a window deleted since it was shown reads as null and
    // add() skips it.
    for (const QPointer<QWidget>& window : shown_)
        add(window.data());
    for (QWidget* window : QApplication::topLevelWidgets())
        add(window);
    return windows;
}

// Turns a step's target word into a widget, or returns null with the reason. Pane and main targets
// come straight from the frame; a name is searched through the windows.
QWidget* Runner::resolve(const TargetWord& target, std::string& reason) const
{
    switch (target.kind) {
    case TargetWord::Kind::Main:
        if (gallery())
            return setup_.galleryControl;
        if (MainFrame* frame = setup_.shell->frame())
            return frame->client();
        reason = "no main window";
        return nullptr;
    case TargetWord::Kind::Pane:
        if (MainFrame* frame = gallery() ? nullptr : setup_.shell->frame(); frame && frame->placesPane(target.pane))
            return frame->pane(target.pane);
        reason = notShown(target.pane);
        return nullptr;
    case TargetWord::Kind::Named:
        break;
    }
    const QString name = utf8(target.name);
    std::vector<QWidget*> order;
    // The active modal dialog is searched first, so a name used both there and in the main window
    // means the widget a person could reach.
    if (QWidget* modal = QApplication::activeModalWidget())
        order.push_back(modal);
    for (QWidget* window : visibleWindows())
        if (std::find(order.begin(), order.end(), window) == order.end())
            order.push_back(window);
    for (QWidget* window : order) {
        // Within one window the window's own name wins over its children's. Hidden widgets are
        // passed over, so a hidden page with the same object name does not shadow the visible one.
        if (window->objectName() == name && window->isVisible())
            return window;
        for (QWidget* child : window->findChildren<QWidget*>(name))
            if (child->isVisible())
                return child;
    }
    reason = "no visible widget " + target.name;
    return nullptr;
}

// A person cannot reach a window behind a modal dialog.
bool Runner::reachable(QWidget* widget, std::string& reason) const
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return true;
    // Climbs from window to owning window, so a drop-down list or a tool window opened from the
    // modal dialog still counts as reachable.
    for (QWidget* window = widget->window(); window;
         window = window->parentWidget() ? window->parentWidget()->window() : nullptr)
        if (window == modal)
            return true;
    reason = "behind the modal dialog " + (modal->objectName().isEmpty() ? std::string(modal->metaObject()->className())
                                                                         : modal->objectName().toStdString());
    return false;
}

// A snapshot of whether workers, image requests or due timers remain. The waiting loops call
// settle() first and accept the answer only when that succeeded, because finished work may post
// more to the GUI thread.
bool Runner::idle() const
{
    ApplicationContext* context = setup_.shell->context();
    if (!context)
        return true;
    Holder<ITaskExecutor> main;
    if (SUCCEEDED(context->getTaskExecutor(main.put())) && main && (main->HasPending() || main->IsBusy(false)))
        return false;
    for (ITaskExecutor* queue : {context->processingQueue(), context->backgroundQueue()})
        if (queue && (queue->HasPending() || queue->IsBusy(false)))
            return false;
    // The image views' pictures: every request to their loader answered.
    if (loaderPendingRequestCount(context->tileService()) > 0)
        return false;
    return !setup_.timers->hasDueTimers();
}

// Invokes a command as its ribbon button would: known, enabled, then run. A command that opens a
// modal dialog does not return from invoke() until that dialog has closed, and the steps in
// between run on the new chain.
bool Runner::press(const std::vector<std::string>& args, std::string& reason)
{
    CommandRegistry& commands = setup_.shell->commands();
    std::uint32_t id = 0;
    if (!commands.resolve(args[0], id) || !commands.find(id)) {
        reason = "no command";
        return false;
    }
    if (!commands.state(id).enabled) {
        reason = "disabled";
        return false;
    }
    const HRESULT result = commands.invoke(id);
    // The command may refuse although its state was enabled a moment ago; the script then reads
    // the same "disabled" as from the test above.
    if (result == E_ACCESSDENIED) {
        reason = "disabled";
        return false;
    }
    if (FAILED(result)) {
        char text[32];
        // Prints the code as eight hex digits; E_FAIL gives "failed (0x80004005)". Success codes
        // other than S_OK, such as S_FALSE, do not come here.
        std::snprintf(text, sizeof text, "failed (0x%08X)", static_cast<unsigned>(result));
        reason = text;
        return false;
    }
    return true;
}

// Sets the ribbon slider's position and then runs its command through press(). The position must
// be in place first, so that the command finds the new value when it runs.
bool Runner::slider(const std::vector<std::string>& args, std::string& reason)
{
    CommandRegistry& commands = setup_.shell->commands();
    std::uint32_t id = 0;
    if (!commands.resolve(args[0], id) || !commands.find(id)) {
        reason = "no command";
        return false;
    }
    // The update rule runs first, as a ribbon refresh would.
    if (!commands.state(id).enabled) {
        reason = "disabled";
        return false;
    }
    MainFrame* frame = setup_.shell->frame();
    RibbonBar* ribbon = frame ? frame->ribbon() : nullptr;
    int value = 0;
    if (!ribbon || !ribbon->sliderValue(id, value)) {
        reason = "no slider";
        return false;
    }
    // The limits are symmetric and fit an int, so the cast below loses nothing.
    std::int64_t position = 0;
    (void)parseInteger(args[1], -0x7FFFFFFFLL, 0x7FFFFFFFLL, position);
    ribbon->setSliderValue(id, static_cast<int>(position));
    return press({args[0]}, reason);
}

bool Runner::move(const std::vector<std::string>& args, std::string& reason)
{
    PointerWords words;
    if (!parsePointer(args, gallery(), words, reason))
        return false;
    ButtonWord button;
    // A plain move has no button down; a button word after the position turns it into a move with
    // that button held, as in the middle of a drag.
    button.button = MouseButtonWord::None;
    if (!words.rest.empty())
        (void)parseButton(words.rest[0], button);
    QWidget* target = resolve(words.target, reason);
    if (!target || !reachable(target, reason))
        return false;
    const QPoint point = words.centre ? target->rect().center() : QPoint(words.x, words.y);
    // The point is relative to the target, but the event goes to the widget that hitAt() finds
    // there, with the position in that widget's own coordinates.
    const Hit hit = hitAt(target, point);
    sendMouse(hit.widget, QEvent::MouseMove, hit.local, Qt::NoButton, qtButton(button.button),
              qtModifiers(button.shift, button.ctrl, button.alt));
    settleViewLoads();
    return true;
}

void Runner::settleViewLoads()
{
    // What a hover shows may wait for images the move asked the views'
    // loader for (a readout's depth tile): the step ends once they came
    // and were drawn, or after a bounded wait.
    ApplicationContext* context = setup_.shell->context();
    if (!context)
        return;
    QElapsedTimer clock;
    clock.start();
    const int chain = chain_;
    for (;;) {
        const bool settled = settle();
        // The requests count as answered only together with a successful settle, so that the
        // drawing they trigger is done too. After 10 s the step ends without an error.
        if (chain != chain_ || (settled && loaderPendingRequestCount(context->tileService()) == 0) ||
            clock.elapsed() >= kViewLoadWaitMs)
            return;
        QThread::msleep(1);
    }
}

// Sends press and release, and for a double click the second press as a MouseButtonDblClick event
// with its own release, which is the sequence Qt delivers for a real one.
bool Runner::clickWith(const std::vector<std::string>& args, bool twice, std::string& reason)
{
    PointerWords words;
    if (!parsePointer(args, gallery(), words, reason))
        return false;
    ButtonWord button;
    if (!words.rest.empty())
        (void)parseButton(words.rest[0], button);
    QWidget* target = resolve(words.target, reason);
    if (!target || !reachable(target, reason))
        return false;
    const QPoint point = words.centre ? target->rect().center() : QPoint(words.x, words.y);
    const Hit hit = hitAt(target, point);
    const Qt::MouseButton qt = qtButton(button.button);
    const Qt::KeyboardModifiers modifiers = qtModifiers(button.shift, button.ctrl, button.alt);
    // A press can close a dialog and delete the widget under the pointer. The guarded pointer then
    // reads null, and the remaining events and the view checks below are skipped.
    QPointer<QWidget> widget = hit.widget;
    sendMouse(widget, QEvent::MouseButtonPress, hit.local, qt, qt, modifiers);
    if (widget)
        sendMouse(widget, QEvent::MouseButtonRelease, hit.local, qt, Qt::NoButton, modifiers);
    if (twice && widget) {
        sendMouse(widget, QEvent::MouseButtonDblClick, hit.local, qt, qt, modifiers);
        if (widget)
            sendMouse(widget, QEvent::MouseButtonRelease, hit.local, qt, Qt::NoButton, modifiers);
    }
    // The views may decide later whether a press and release was a click, so the step waits for
    // that decision and fails without it. Otherwise the next step could run before the click took
    // effect.
    if (qobject_cast<SceneViewWidget*>(widget.data()) && !settleGesture(0)) {
        reason = "the 3-D view's click was not decided";
        return false;
    }
    if (inImagePane(widget.data()) && !settleGesture(1)) {
        reason = "the image view's click was not decided";
        return false;
    }
    return true;
}

bool Runner::click(const std::vector<std::string>& args, std::string& reason) { return clickWith(args, false, reason); }

bool Runner::dblclick(const std::vector<std::string>& args, std::string& reason)
{
    return clickWith(args, true, reason);
}

bool Runner::wheel(const std::vector<std::string>& args, std::string& reason)
{
    PointerWords words;
    if (!parsePointer(args, gallery(), words, reason))
        return false;
    std::int64_t delta = 0;
    (void)parseInteger(words.rest[0], -120000, 120000, delta);
    QWidget* target = resolve(words.target, reason);
    if (!target || !reachable(target, reason))
        return false;
    const QPoint point = words.centre ? target->rect().center() : QPoint(words.x, words.y);
    const Hit hit = hitAt(target, point);
    const QPointF global = hit.widget->mapToGlobal(QPointF(hit.local));
    // Code that asks for the cursor position while handling the wheel must find it at the same
    // point as the event, so the cursor is moved first. The delta is in Qt's unit, where one notch
    // of a common wheel is 120.
    scriptInputState().moveCursor({static_cast<std::int32_t>(global.x()), static_cast<std::int32_t>(global.y())});
    QWheelEvent event(QPointF(hit.local), global, QPoint(), QPoint(0, static_cast<int>(delta)), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(hit.widget, &event);
    return true;
}

// Gives the target the focus and returns the widget that keys should go to, which may be a child
// or focus proxy of the target. Null comes with the reason.
QWidget* Runner::focusFor(const TargetWord& target, std::string& reason)
{
    QWidget* widget = resolve(target, reason);
    if (!widget || !reachable(widget, reason))
        return nullptr;
    widget->window()->activateWindow();
    widget->setFocus(Qt::OtherFocusReason);
    (void)settle();
    // Keys go to the focused widget when the target passed the focus on
    // (to its focus proxy or a child).
    QWidget* focused = QApplication::focusWidget();
    // Focus outside the target is not accepted: the keys would reach a widget the step did not
    // name.
    if (focused && (focused == widget || widget->isAncestorOf(focused)))
        return focused;
    // The window system may hand the focus over later: the keys still go
    // where it would land.
    while (widget->focusProxy())
        widget = widget->focusProxy();
    return widget;
}

bool Runner::key(const std::vector<std::string>& args, std::string& reason)
{
    TargetWord target;
    std::vector<std::string> rest;
    KeyWord word;
    (void)parseTargetPrefix(args, gallery(), target, rest);
    (void)parseKey(rest[0], word);
    Qt::Key key = Qt::Key_unknown;
    // The name is looked up before the focus moves, so an unknown key leaves the focus where it
    // was.
    if (!qtKey(word.name, key)) {
        reason = "no key " + word.name;
        return false;
    }
    QWidget* widget = focusFor(target, reason);
    if (!widget)
        return false;
    Qt::KeyboardModifiers modifiers = qtModifiers(word.shift, word.ctrl, word.alt);
    // Qt tells a keypad digit from one in the main row by this modifier alone; the key code is the
    // same.
    if (word.keypad)
        modifiers |= Qt::KeypadModifier;
    QTest::keyClick(widget, key, modifiers);
    return true;
}

bool Runner::type(const std::vector<std::string>& args, std::string& reason)
{
    TargetWord target;
    std::vector<std::string> rest;
    (void)parseTargetPrefix(args, gallery(), target, rest);
    QWidget* widget = focusFor(target, reason);
    if (!widget)
        return false;
    // One key press and release per character, carrying the character
    // itself (Qt Test's typing knows Latin-1 only).
    const QString text = utf8(rest[0]);
    // The receiver is fixed for the whole text, even if a character moves the focus elsewhere. If
    // a key press deletes it, typing stops and the step still succeeds.
    QPointer<QWidget> receiver = widget;
    for (qsizetype i = 0; i < text.size() && receiver; ++i) {
        // A character outside the basic plane takes two UTF-16 units and must go out in one event.
        // In "a" followed by an emoji (size 3), i = 0 sends one unit and i = 1 sends two; i then
        // moves to 2, and the loop's increment ends it at 3.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString unit = text.mid(i, length);
        i += length - 1;
        const QChar c = unit.at(0);
        // ASCII letters and digits get their Qt key code, which equals the upper-case character:
        // "a" gives 0x41, Qt::Key_A. Others, such as "-" or "é", are sent as Key_unknown, and a
        // text field takes them from the event's text.
        const int code = c.unicode() < 0x80 && c.isLetterOrNumber() ? c.toUpper().unicode()
                         : c == QLatin1Char(' ')                    ? int(Qt::Key_Space)
                                                                    : int(Qt::Key_unknown);
        const Qt::KeyboardModifiers modifiers = qtModifiers(c.isUpper(), false, false);
        QKeyEvent press(QEvent::KeyPress, code, modifiers, unit);
        QApplication::sendEvent(receiver, &press);
        if (!receiver)
            break;
        QKeyEvent release(QEvent::KeyRelease, code, modifiers, unit);
        QApplication::sendEvent(receiver, &release);
    }
    return true;
}

bool Runner::answer(const std::vector<std::string>& args, std::string&)
{
    AnswerWord word;
    (void)parseAnswer(args[0], word);
    // Only queues the answer, so the step belongs before the one that brings the message up.
    setup_.messages->queue(word.code, word.remember);
    return true;
}

// Queues what the next file dialog is to return: a cancel, or a folder with names, check and type.
// Like `answer`, it has to come before the step that asks.
bool Runner::files(const std::vector<std::string>& args, std::string& reason)
{
    FilesWords words;
    if (!parseFiles(args, words, reason))
        return false;
    FileAnswer answer;
    answer.cancel = words.cancel;
    answer.folder = utf8(words.folder).toStdU16String();
    for (const std::string& name : words.names)
        answer.names.push_back(utf8(name).toStdU16String());
    answer.check = words.check;
    answer.type = words.type;
    setup_.files->queue(std::move(answer));
    return true;
}

bool Runner::tick(const std::vector<std::string>& args, std::string&)
{
    std::int64_t ms = 0;
    (void)parseInteger(args[0], 0, 24LL * 3600 * 1000, ms);
    // One millisecond at a time, so that the work of each firing timer is
    // settled before the next falls due; the platform tick moves with the
    // timers and only with them.
    ScriptTickStep step;
    // Zero timers already waiting run before time moves, so that `tick 0` still fires them.
    if (setup_.timers->runZeroTimers() > 0)
        (void)settle();
    // Steps that ran in a dialog opened by a timer may have ended the script, so finished_ is
    // tested before each millisecond.
    for (std::int64_t i = 0; i < ms && !finished_; ++i) {
        step.advance(1);
        if (setup_.timers->advance(1) > 0)
            (void)settle();
    }
    return true;
}

bool Runner::hold(const std::vector<std::string>& args, std::string& reason)
{
    ButtonWord held;
    if (args.size() != 1 || !parseHeldModifiers(args[0], held)) {
        reason = "hold +shift|+ctrl|+alt|none";
        return false;
    }
    // The new set replaces the old one as a whole: `+shift` followed by `+ctrl` leaves only Ctrl
    // held.
    scriptInputState().holdForScript((held.shift ? kModifierShift : 0u) | (held.ctrl ? kModifierControl : 0u) |
                                     (held.alt ? kModifierAlt : 0u));
    return true;
}

bool Runner::waitIdle(const std::vector<std::string>& args, std::string& reason)
{
    // With `wait-idle 0` the loop still settles and looks once before the limit is tested, so it
    // passes when the application is already idle and fails otherwise.
    std::int64_t seconds = kDefaultIdleSeconds;
    if (!args.empty())
        (void)parseInteger(args[0], 0, 24 * 3600, seconds);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const bool settled = settle();
        if (settled && idle())
            return true;
        if (clock.elapsed() >= seconds * 1000) {
            reason = "not idle after " + std::to_string(seconds) + " s";
            return false;
        }
        // Workers are running; give them the processor for a moment.
        QThread::msleep(2);
    }
}

bool Runner::quit(const std::vector<std::string>&, std::string&)
{
    if (gallery()) {
        // Nothing is closed in the gallery; runNext() sees the flag before the next step and
        // finishes with code 0.
        ended_ = true;
        return true;
    }
    MainFrame* frame = setup_.shell->frame();
    if (frame)
        frame->close();
    // The close starts a quit whose end (the window closing, or the quit
    // given up) comes through the queues: wait for one of them.
    ApplicationContext* context = setup_.shell->context();
    QElapsedTimer clock;
    clock.start();
    const int chain = chain_;
    for (;;) {
        const bool settled = settle();
        // closed() is tested before quitState(), so the context is not asked about a quit once the
        // window has closed. A state of 0 means that no quit is under way any more, and a changed
        // chain that a dialog, such as a question about the quit, has carried the steps on.
        if (chain != chain_ || setup_.shell->closed() || !context || quitState(context) == 0 ||
            clock.elapsed() >= kDefaultIdleSeconds * 1000)
            break;
        if (settled)
            QThread::msleep(2);
    }
    // A cancelled quit leaves the window open and the script goes on.
    if (setup_.shell->closed() || !frame || !frame->isVisible())
        ended_ = true;
    return true;
}

} // namespace vm::vmwin
