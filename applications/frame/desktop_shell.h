// The window's start, loop and end, shared by the program and vmwin.
//
// Before the QApplication: `windowSystemReachable` (an X connection where
// Qt would use X) and `installStartMessageHandler` (a fatal Qt message
// before the window shows ends the process with one line). After it, the
// shell's `start` runs the start-up in its order: the instance lock (6091
// when another window holds it), the interface resources, the context with
// the window's services (SHIFT held then offers the reset dialog before the
// settings are read), the style, the frame, the language, the banner,
// the core count and the post-start step. `run` is Qt's loop, pumping the
// context on a 10 ms timer and at the end of every batch of events.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/presenters.h"
#include "platform/ui/instance_lock.h"
#include "platform/ui/timer_host.h"

#include <QSize>

#include <functional>
#include <memory>
#include <string>

namespace vm {

class ContextRecentFileHost;
class IInputState;
class MainFrame;
class WindowUiServices;

// Whether the window system Qt will use can be reached: with
// QT_QPA_PLATFORM unset, empty or "xcb...", a connection to $DISPLAY.
bool windowSystemReachable();

// Until `markWindowShown`, a fatal Qt message prints
// "<program>: the window system cannot start: TEXT" (or `line` with TEXT
// appended) and ends the process with `exitCode`.
void installStartMessageHandler(std::string line, int exitCode);
void markWindowShown();

struct DesktopOptions {
    // Null: Qt timers, Qt message boxes and file dialogs.
    ITimerHost* timers = nullptr;
    IMessagePresenter* messages = nullptr;
    IFileDialogPresenter* files = nullptr;
    // The context's own timers' clock; null: the system's.
    TimerClock* clock = nullptr;
    // The client area's size and the frame at the screen's corner; an
    // empty size leaves the window system to choose.
    QSize clientSize;
    bool atOrigin = false;
    // The pump timer is a window timer; vmwin pumps on its own.
    bool pumpTimer = true;
    // The program's start needs the crash record its crash handler made;
    // a test without the handler starts without it.
    bool crashRecord = true;
    // The sample count of the 3-D views' framebuffers.
    int glSamples = 4;
    // The pointer the tooltips follow (vmwin's scripted one); null: the
    // window system's.
    IInputState* pointer = nullptr;
    // False: the context without the main frame (vmwin's gallery shows
    // single controls in windows of its own).
    bool withFrame = true;
    // False (-disableOnlineCommunication): the crash reports of earlier
    // runs are not offered.
    bool onlineCommunication = true;
    // True: the start leaves the offering to `offerPendingCrashReports`
    // (vmwin calls it once its steps can run inside the dialogs).
    bool deferCrashReports = false;
    // Replaces the account's size limit of the model upload (0: the
    // account's own).
    std::uint64_t uploadSizeLimit = 0;
};

class DesktopShell {
public:
    explicit DesktopShell(DesktopOptions options);
    ~DesktopShell();
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // S_OK once the frame shows; S_FALSE when another window holds the
    // settings tree (its message shown); a failure otherwise.
    HRESULT start();
    // The crash reports of earlier runs, offered in their dialogs over the
    // frame (the end of the start unless deferred): the search's result.
    HRESULT offerPendingCrashReports();
    // Qt's loop until the window closes; the exit code.
    int run();
    // One turn of the context's pump (the main queue, the context's
    // timers); true when it found work.
    bool pump();
    // The context down, the settings written, the lock released; again: nothing.
    void shutdown();

    ApplicationContext* context() const { return context_; }
    MainFrame* frame() const { return frame_.get(); }
    CommandRegistry& commands() { return commands_; }
    ITimerHost& timers() { return *timers_; }
    bool closed() const { return closed_; }

private:
    HRESULT createContext();
    HRESULT registerCommands();
    void announceStart();

    DesktopOptions options_;
    std::unique_ptr<ITimerHost> ownTimers_;
    std::unique_ptr<IMessagePresenter> ownMessages_;
    std::unique_ptr<IFileDialogPresenter> ownFiles_;
    // Every file question goes through the pickers, which remember their
    // folders, over the presenter that shows (or, in vmwin, answers) it.
    std::unique_ptr<IFileDialogPresenter> pickerFiles_;
    ITimerHost* timers_ = nullptr;
    InstanceLock lock_;
    CommandRegistry commands_;
    std::unique_ptr<WindowUiServices> ui_;
    struct Services;
    std::unique_ptr<Services> services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    std::unique_ptr<MainFrame> frame_;
    std::unique_ptr<ContextRecentFileHost> recentHost_;
    // Saves the application stores after every announced change.
    Holder<IAppEventListener> settingsSaver_;
    ITimerHost::TimerId pumpTimer_ = 0;
    bool idleAnnounced_ = false;
    bool closed_ = false;
    bool down_ = false;
};

} // namespace vm
