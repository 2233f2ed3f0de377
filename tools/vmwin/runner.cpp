#include "tools/vmwin/runner.h"

#include "tools/vmwin/runner_mouse.h"
#include "tools/vmwin/script_input_state.h"

#include "applications/app/batch/batch_handlers.h"
#include "applications/app/context/application_context.h"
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
constexpr std::int64_t kDefaultIdleSeconds = 120;
// How long a pointer move waits for the view images it asked for.
constexpr std::int64_t kViewLoadWaitMs = 10000;

QString utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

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
    for (; widget; widget = widget->parentWidget())
        if (qobject_cast<ImageViewPane*>(widget))
            return true;
    return false;
}

bool isModal(QWidget* window)
{
    return window->isModal() || window->windowModality() != Qt::NonModal || window->property("vmModalLoop").toBool();
}

} // namespace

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
        {"files", checkFiles},
        {"hint", checkHint},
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
        {"files", &Runner::files},
        {"hint", &Runner::hint},
        {"notify", &Runner::notify},
        {"key", &Runner::key},
        {"messages", &Runner::messages},
        {"move", &Runner::move},
        {"open", &Runner::open},
        {"open-panel", &Runner::openPanel},
        {"panel-button", &Runner::panelButton},
        {"path", &Runner::path},
        {"pick", &Runner::pick},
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
        {"tick", &Runner::tick},
        {"tip", &Runner::tip},
        {"type", &Runner::type},
        {"wait-idle", &Runner::waitIdle},
        {"wait-progress", &Runner::waitProgress},
        {"wheel", &Runner::wheel},
    };
    qApp->installEventFilter(this);
    if (QWidget* window = mainWindow())
        shown_.emplace_back(window);
}

Runner::~Runner()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

int Runner::run()
{
    running_ = true;
    settleStart();
    post(chain_);
    if (!finished_)
        QApplication::exec();
    running_ = false;
    return finished_ ? exitCode_ : 0;
}

void Runner::post(int chain)
{
    QMetaObject::invokeMethod(
        this, [this, chain] { runNext(chain); }, Qt::QueuedConnection);
}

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
                const int chain = ++chain_;
                QMetaObject::invokeMethod(
                    this,
                    [this, chain] {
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

void Runner::finish(int code)
{
    if (finished_)
        return;
    finished_ = true;
    exitCode_ = code;
    // Every loop ends, the dialogs' own too.
    QCoreApplication::exit(code);
}

void Runner::runNext(int chain)
{
    if (chain != chain_ || finished_)
        return;
    if (next_ >= steps_.size() || ended_) {
        finish(0);
        return;
    }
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
    if (!ok) {
        std::fprintf(stderr, "vmwin: step %zu (%s): %s\n", step.number, step.text.c_str(), reason.c_str());
        finish(1);
        return;
    }
    (void)settle();
    scriptInputState().holdForStep(0);
    if (chain != chain_ || finished_)
        return;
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
        if (chain != chain_ || (settled && idle()) || clock.elapsed() >= kDefaultIdleSeconds * 1000)
            return;
        QThread::msleep(2);
    }
}

bool Runner::settle()
{
    int quiet = 0;
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        const int chain = chain_;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (chain != chain_)
            return false;
        bool work = setup_.shell->pump();
        work = setup_.timers->runZeroTimers() > 0 || work;
        if (work)
            quiet = 0;
        else if (++quiet >= 3)
            return true;
    }
    return false;
}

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

QWidget* Runner::clientOf(QWidget* window) const
{
    if (gallery() && window == setup_.galleryWindow)
        return setup_.galleryControl;
    if (MainFrame* frame = setup_.shell->frame(); frame && window == frame)
        return frame->client();
    return window;
}

std::vector<QWidget*> Runner::visibleWindows() const
{
    std::vector<QWidget*> windows;
    auto add = [&](QWidget* window) {
        if (window && window->isVisible() && std::find(windows.begin(), windows.end(), window) == windows.end())
            windows.push_back(window);
    };
    if (QWidget* main = mainWindow(); main && !main->isVisible())
        windows.push_back(main);
    add(mainWindow());
    for (const QPointer<QWidget>& window : shown_)
        add(window.data());
    for (QWidget* window : QApplication::topLevelWidgets())
        add(window);
    return windows;
}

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
    if (QWidget* modal = QApplication::activeModalWidget())
        order.push_back(modal);
    for (QWidget* window : visibleWindows())
        if (std::find(order.begin(), order.end(), window) == order.end())
            order.push_back(window);
    for (QWidget* window : order) {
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
    for (QWidget* window = widget->window(); window;
         window = window->parentWidget() ? window->parentWidget()->window() : nullptr)
        if (window == modal)
            return true;
    reason = "behind the modal dialog " + (modal->objectName().isEmpty() ? std::string(modal->metaObject()->className())
                                                                         : modal->objectName().toStdString());
    return false;
}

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
    if (result == E_ACCESSDENIED) {
        reason = "disabled";
        return false;
    }
    if (FAILED(result)) {
        char text[32];
        std::snprintf(text, sizeof text, "failed (0x%08X)", static_cast<unsigned>(result));
        reason = text;
        return false;
    }
    return true;
}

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
    button.button = MouseButtonWord::None;
    if (!words.rest.empty())
        (void)parseButton(words.rest[0], button);
    QWidget* target = resolve(words.target, reason);
    if (!target || !reachable(target, reason))
        return false;
    const QPoint point = words.centre ? target->rect().center() : QPoint(words.x, words.y);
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
        if (chain != chain_ || (settled && loaderPendingRequestCount(context->tileService()) == 0) ||
            clock.elapsed() >= kViewLoadWaitMs)
            return;
        QThread::msleep(1);
    }
}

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
    QPointer<QWidget> widget = hit.widget;
    sendMouse(widget, QEvent::MouseButtonPress, hit.local, qt, qt, modifiers);
    if (widget)
        sendMouse(widget, QEvent::MouseButtonRelease, hit.local, qt, Qt::NoButton, modifiers);
    if (twice && widget) {
        sendMouse(widget, QEvent::MouseButtonDblClick, hit.local, qt, qt, modifiers);
        if (widget)
            sendMouse(widget, QEvent::MouseButtonRelease, hit.local, qt, Qt::NoButton, modifiers);
    }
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
    scriptInputState().moveCursor({static_cast<std::int32_t>(global.x()), static_cast<std::int32_t>(global.y())});
    QWheelEvent event(QPointF(hit.local), global, QPoint(), QPoint(0, static_cast<int>(delta)), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(hit.widget, &event);
    return true;
}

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
    if (!qtKey(word.name, key)) {
        reason = "no key " + word.name;
        return false;
    }
    QWidget* widget = focusFor(target, reason);
    if (!widget)
        return false;
    Qt::KeyboardModifiers modifiers = qtModifiers(word.shift, word.ctrl, word.alt);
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
    QPointer<QWidget> receiver = widget;
    for (qsizetype i = 0; i < text.size() && receiver; ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString unit = text.mid(i, length);
        i += length - 1;
        const QChar c = unit.at(0);
        const int code = c.unicode() < 0x80 && c.isLetterOrNumber() ? c.toUpper().unicode()
                         : c == QLatin1Char(' ')                    ? int(Qt::Key_Space)
                                                                    : int(Qt::Key_unknown);
        const Qt::KeyboardModifiers modifiers = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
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
    setup_.messages->queue(word.code, word.remember);
    return true;
}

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
    // settled before the next falls due.
    if (setup_.timers->runZeroTimers() > 0)
        (void)settle();
    for (std::int64_t i = 0; i < ms && !finished_; ++i)
        if (setup_.timers->advance(1) > 0)
            (void)settle();
    return true;
}

bool Runner::waitIdle(const std::vector<std::string>& args, std::string& reason)
{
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

bool Runner::open(const std::vector<std::string>& args, std::string& reason)
{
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
    std::int64_t number = 0;
    (void)parseInteger(args[0], 0, 7, number);
    const HRESULT hr = setup_.shell->commands().invoke(kLayoutCommandFirst + static_cast<std::uint32_t>(number));
    if (FAILED(hr)) {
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
    HRESULT hr = createSettingNameTranslator(names.put());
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
    if (!pipeline || static_cast<std::uint32_t>(input) >= pipeline->getInputCount() ||
        FAILED(pipeline->getInput(static_cast<std::uint32_t>(input), image.put())) || !image) {
        reason = "the project has no input " + std::to_string(input);
        return false;
    }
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

bool Runner::view(const std::vector<std::string>& args, std::string& reason)
{
    ViewWords words;
    (void)parseView(args, words);
    const std::int32_t pane = words.pane;
    const std::uint32_t type = words.type;
    MainFrame* frame = gallery() ? nullptr : setup_.shell->frame();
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
    if (!view || frame->pane(pane)->pane().currentViewType() != kSceneViewType) {
        reason = "pane " + std::to_string(pane) + " shows no 3-D view";
        return false;
    }
    // The view makes its camera when it first draws.
    if (!view->camera()) {
        scene->grabFramebuffer();
        if (!view->camera()) {
            reason = "the 3-D view of pane " + std::to_string(pane) + " does not draw";
            return false;
        }
    }
    const std::u16string path = utf8ToUtf16(args[2]);
    if (args[1] == "in") {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::string message;
        if (FAILED(readCameraFile(path.c_str(), view->camera(), &width, &height, &message))) {
            reason = message.empty() ? "the camera file cannot be read" : message;
            return false;
        }
        if (view->target())
            (void)view->target()->invalidate();
        scene->update();
        return true;
    }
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
    TargetWord target;
    std::vector<std::string> rest;
    (void)parseTargetPrefix(args, gallery(), target, rest);
    QWidget* widget = resolve(target, reason);
    if (!widget)
        return false;
    QString error;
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
    IUnknown* member = set.get();
    if (FAILED(postSetSelection(1, &member))) {
        reason = "the selection cannot be set";
        return false;
    }
    return true;
}

bool Runner::messages(const std::vector<std::string>& args, std::string& reason)
{
    QString error;
    if (!writeJsonFile(utf8(args[0]), messagesJson(setup_.messages->records()), error)) {
        reason = error.toStdString();
        return false;
    }
    return true;
}

bool Runner::quit(const std::vector<std::string>&, std::string&)
{
    if (gallery()) {
        ended_ = true;
        return true;
    }
    MainFrame* frame = setup_.shell->frame();
    if (frame)
        frame->close();
    (void)settle();
    // A cancelled quit leaves the window open and the script goes on.
    if (setup_.shell->closed() || !frame || !frame->isVisible())
        ended_ = true;
    return true;
}

} // namespace vm::vmwin
