// The main window: the context's title, a dark client area, the menu of
// the window's commands, and the close box asking the context to quit.
#pragma once

#include "applications/ui/command_registry.h"

#include <QMainWindow>

#include <functional>

class QMenu;

namespace vm {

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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QMenu* addCommandMenu(const QString& title, std::initializer_list<std::uint32_t> commands);

    CommandRegistry& commands_;
    QWidget* client_ = nullptr;
    std::function<void()> closeRequest_;
    bool closing_ = false;
};

} // namespace vm
