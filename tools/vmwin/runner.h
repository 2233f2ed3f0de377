// Runs a parsed script against the window (or a gallery control). Steps
// are driven from the event loop, one posted call each, so that a step
// which opens a modal dialog ends when the dialog shows and the next steps
// run inside the dialog's own loop. After every step the runner settles:
// posted events, zero-time window timers and the context's main queue,
// until a round finds nothing to do.
#pragma once

#include "tools/vmwin/script.h"
#include "tools/vmwin/script_presenters.h"
#include "tools/vmwin/step_words.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QWidget;

namespace vm {
class DesktopShell;
class ManualTimerHost;
class TreeControlWidget;
} // namespace vm

namespace vm::vmwin {

// A script word as Qt text.
inline QString utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Every step the harness knows, with the check of its words and whether
// it can run yet.
const std::vector<StepSyntax>& stepSyntax();

struct RunnerSetup {
    DesktopShell* shell = nullptr;
    ManualTimerHost* timers = nullptr;
    ScriptMessagePresenter* messages = nullptr;
    ScriptFilePresenter* files = nullptr;
    // The gallery's window and control; null in the main window.
    QWidget* galleryWindow = nullptr;
    QWidget* galleryControl = nullptr;
};

class Runner final : public QObject {
    Q_OBJECT
public:
    Runner(RunnerSetup setup, std::vector<Step> steps);
    ~Runner() override;

    // Runs every step; the exit status (0 done, 1 a step failed, its line
    // on standard error).
    int run();
    // Before the shell's start (--hold-shift): a modal dialog the start
    // opens carries the first steps on inside its loop; once it has
    // closed, the steps wait for `run`, after the frame has started.
    void runBeforeStart();
    // Settles the window: true when the last round found nothing to do.
    bool settle();
    // Lets the 3-D router decide a pending click, then settles.
    // Waits until the router of the 3-D (0) or 2-D (1) views has decided
    // a pending click; false when it takes too long.
    bool settleGesture(std::int32_t host);
    void settleStart();
    // Settles until the views' image loader has answered every request
    // (bounded): the end of a pointer move.
    void settleViewLoads();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Handler = bool (Runner::*)(const std::vector<std::string>& args, std::string& reason);

    void post(int chain);
    void runNext(int chain);
    void finish(int code);
    bool gallery() const { return setup_.galleryWindow != nullptr; }

    QWidget* mainWindow() const;
    QWidget* clientOf(QWidget* window) const;
    std::vector<QWidget*> visibleWindows() const;
    QWidget* resolve(const TargetWord& target, std::string& reason) const;
    bool reachable(QWidget* widget, std::string& reason) const;
    bool idle() const;

    bool press(const std::vector<std::string>& args, std::string& reason);
    bool slider(const std::vector<std::string>& args, std::string& reason);
    bool move(const std::vector<std::string>& args, std::string& reason);
    bool click(const std::vector<std::string>& args, std::string& reason);
    bool dblclick(const std::vector<std::string>& args, std::string& reason);
    bool drag(const std::vector<std::string>& args, std::string& reason);
    // `drop TARGET PATH...`: the files dragged onto the target and dropped
    // when it takes them; prints `drop accepted` or `drop refused`.
    bool drop(const std::vector<std::string>& args, std::string& reason);
    // `path TARGET BUTTON X0 Y0 ... Xn Yn`: a press at the first point, one
    // move to each next, the release at the last.
    bool path(const std::vector<std::string>& args, std::string& reason);
    // Presses at the first point, moves to each next and releases at the
    // last, every event to the pressed widget.
    bool pointerPath(const TargetWord& target, const ButtonWord& button, const std::vector<QPoint>& points,
                     std::string& reason);
    bool wheel(const std::vector<std::string>& args, std::string& reason);
    bool key(const std::vector<std::string>& args, std::string& reason);
    bool type(const std::vector<std::string>& args, std::string& reason);
    // Chooses an entry of a drop-down list as a click on it would.
    bool pick(const std::vector<std::string>& args, std::string& reason);
    bool answer(const std::vector<std::string>& args, std::string& reason);
    bool files(const std::vector<std::string>& args, std::string& reason);
    bool tick(const std::vector<std::string>& args, std::string& reason);
    bool waitIdle(const std::vector<std::string>& args, std::string& reason);
    // `hold MODS`: the modifiers held from the next step on, until the
    // next `hold`; prints nothing.
    bool hold(const std::vector<std::string>& args, std::string& reason);
    // Until the tracker's combined progress reaches F or no phase is open.
    bool waitProgress(const std::vector<std::string>& args, std::string& reason);
    // Whether the frame's processing window is still fading in.
    bool processingWindowAppearing() const;
    // The processing window exists (it may be finished and fading out).
    bool processingWindowUp() const;
    bool open(const std::vector<std::string>& args, std::string& reason);
    bool layout(const std::vector<std::string>& args, std::string& reason);
    bool set(const std::vector<std::string>& args, std::string& reason);
    bool view(const std::vector<std::string>& args, std::string& reason);
    // Why pane `pane` cannot be reached: the current layout does not show it.
    std::string notShown(std::int32_t pane) const;
    bool shot(const std::vector<std::string>& args, std::string& reason);
    bool camera(const std::vector<std::string>& args, std::string& reason);
    bool dump(const std::vector<std::string>& args, std::string& reason);
    // The pane's number, view type and client class, with the members the
    // client adds to its dump node.
    bool dumpView(const std::vector<std::string>& args, std::string& reason);
    bool dumpCamerasStep(const std::vector<std::string>& args, std::string& reason);
    bool dumpSceneStep(const std::vector<std::string>& args, std::string& reason);
    bool dumpSelectionStep(const std::vector<std::string>& args, std::string& reason);
    bool selectCameras(const std::vector<std::string>& args, std::string& reason);
    bool dumpRibbon(const std::vector<std::string>& args, std::string& reason);
    bool messages(const std::vector<std::string>& args, std::string& reason);
    bool openPanel(const std::vector<std::string>& args, std::string& reason);
    bool button(const std::vector<std::string>& args, std::string& reason);
    bool resizeDialog(const std::vector<std::string>& args, std::string& reason);
    // The topmost dialog shown, or null.
    QWidget* topmostDialog() const;
    bool editRow(const std::vector<std::string>& args, std::string& reason);
    bool dumpPanels(const std::vector<std::string>& args, std::string& reason);
    bool panelButton(const std::vector<std::string>& args, std::string& reason);
    // `row-press ID`: clicks the button of the button row with that row id
    // in the shown settings panels (the windows from the topmost down);
    // fails when no panel has the row, when it is hidden (its panel not
    // shown, or a group above it collapsed), not a button or disabled.
    // Prints nothing.
    bool rowPress(const std::vector<std::string>& args, std::string& reason);
    // Where the panel steps look for their panel: the gallery's control, or
    // the windows from the topmost down.
    std::vector<QWidget*> panelRoots() const;
    bool quit(const std::vector<std::string>& args, std::string& reason);
    // `fault segv`: a write through a null pointer; the crash handler
    // writes its dump and ends the run with exit code 3.
    bool fault(const std::vector<std::string>& args, std::string& reason);
    // The inputs tree: `select-inputs`, `click-row`, `dump-tree`.
    bool selectInputs(const std::vector<std::string>& args, std::string& reason);
    // `select-model NAME`: the model named NAME of the current component
    // becomes the active item and its information panel opens, as the
    // activation of its tree row does; fails when no model has the name.
    bool selectModel(const std::vector<std::string>& args, std::string& reason);
    // `select-ortho NAME`: the ortho projection named NAME of the current
    // component becomes the selection and goes to the first editor view,
    // as a plain click on its tree row does; fails when none has the name.
    // Prints nothing.
    bool selectOrtho(const std::vector<std::string>& args, std::string& reason);
    // `show-ortho PANE NAME`: pane PANE shows the ortho projection named NAME
    // of the current component in a 2-D view and takes the focus, as a drop
    // of its tree row does (no cursor moves it after). Prints nothing.
    bool showOrtho(const std::vector<std::string>& args, std::string& reason);
    bool clickRow(const std::vector<std::string>& args, std::string& reason);
    // `drag-row TREE FROM TO`: the left button pressed on FROM's name and
    // moved there until the frame's drag starts, then moved onto TO's name
    // and released, through the frame's drag session; prints dropped,
    // rejected (the drop answered false), refused (TO does not take the
    // data) or missing.
    bool dragRow(const std::vector<std::string>& args, std::string& reason);
    bool dumpTree(const std::vector<std::string>& args, std::string& reason);
    // The tree of the first input-list pane shown, or null.
    TreeControlWidget* inputsTree() const;
    // The tree of the shown "Rigging View" (the rig creation wizard's report).
    TreeControlWidget* rigsTree() const;
    TreeControlWidget* treeNamed(const std::string& name) const;
    // Clicks the row of `path` as words[next...] say; false (with the
    // `missing` line) when there is no such row or part.
    bool clickTreeRow(TreeControlWidget* widget, const std::string& path, const std::vector<std::string>& words,
                      std::size_t next, std::string& printed);
    bool notify(const std::vector<std::string>& args, std::string& reason);
    bool hint(const std::vector<std::string>& args, std::string& reason);
    // `link "TEXT"` clicks, and `hover-link "TEXT"` moves the pointer onto,
    // the anchor of that text in the topmost HTML page.
    bool link(const std::vector<std::string>& args, std::string& reason);
    bool hoverLink(const std::vector<std::string>& args, std::string& reason);
    bool tip(const std::vector<std::string>& args, std::string& reason);
    // `help-page PATH`: the help page request of the commands (postHelpPage).
    bool helpPage(const std::vector<std::string>& args, std::string& reason);
    // `pick-cs KEY ["CAPTION"]`: the coordinate-system picker on "appConfig".
    bool pickCs(const std::vector<std::string>& args, std::string& reason);
    bool clickWith(const std::vector<std::string>& args, bool twice, std::string& reason);
    QWidget* focusFor(const TargetWord& target, std::string& reason);

    RunnerSetup setup_;
    std::vector<Step> steps_;
    std::map<std::string, Handler> handlers_;
    std::vector<QPointer<QWidget>> shown_;
    std::size_t next_ = 0;
    // The chain of posted calls that carries the steps on; a modal dialog
    // starts a new chain inside its loop and the older one stops.
    int chain_ = 0;
    bool running_ = false;
    // Between runBeforeStart and run: the shell is still starting.
    bool startPending_ = false;
    bool finished_ = false;
    bool ended_ = false; // the main window closed: the run is over
    int exitCode_ = 0;
};

} // namespace vm::vmwin
