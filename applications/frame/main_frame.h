// The main window: the context's title, a dark client area, the menu of
// the window's commands, and the close box asking the context to quit.
// Until the panes come, one console view fills the client area and takes
// the panes' share of every application event.
#pragma once

#include "applications/ui/command_registry.h"

#include <QMainWindow>

#include <functional>

class QMenu;

namespace vm {

class ConsoleViewWidget;
struct ILogFile;
class ProgressTracker;
class ITimerHost;

class MainFrame final : public QMainWindow {
    Q_OBJECT
public:
    // The commands the menu chooses from; the registry outlives the frame.
    explicit MainFrame(CommandRegistry& commands, QWidget* parent = nullptr);

    // What the close box does: the desktop asks the context to quit (its
    // questions first); the window closes when the quit ends.
    void setCloseRequest(std::function<void()> request) { closeRequest_ = std::move(request); }
    // Closes the window without asking again (the end of a quit).
    void closeForGood();
    QWidget* client() const { return client_; }

    // Fills the client area with the console over the run's log and the
    // tracker's jobs (both borrowed, may be null, outliving the frame).
    void createConsole(ILogFile* log, ProgressTracker* tracker, ITimerHost& timers);
    ConsoleViewWidget* console() const { return console_; }
    // An application event on the user-interface thread: the frame's parts
    // take their share.
    void deliverAppEvent(std::uint32_t code, void* data);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QMenu* addCommandMenu(const QString& title, std::initializer_list<std::uint32_t> commands);

    CommandRegistry& commands_;
    QWidget* client_ = nullptr;
    ConsoleViewWidget* console_ = nullptr;
    std::function<void()> closeRequest_;
    bool closing_ = false;
};

} // namespace vm
