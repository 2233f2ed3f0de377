// The Qt window of a view pane: it carries the ContextView logic, the
// view-type switch button at its top right corner and the client windows
// the pane made (children of the pane, shown one at a time over its whole
// area). Its class name is what the window dumps show ("ContextView"); the
// logic of the same name is vm::ContextView. The window's name is
// "VMView[i]".
//
// The frame owns the client registry and the host and hands them to each
// pane; the pane's client-switch broadcast (0x5027) carries the old and
// the new client as QWidget pointers.
//
// Used on the user-interface thread only.
#pragma once

#include "applications/ui/context_view.h"

#include <QJsonObject>
#include <QWidget>

namespace vm {

struct ILogFile;
class ProgressTracker;

// Registers the console as the client of view type 12: each pane that
// shows the type makes its own console window. The log and the tracker
// may be null; they and the timer host outlive every pane.
void registerConsoleClient(ContextViewClientRegistry& registry, ILogFile* log, ProgressTracker* tracker,
                           ITimerHost& timers);

namespace panes {

class ViewTypeSwitch;

class ContextView final : public QWidget, private ContextViewWindow {
    Q_OBJECT

public:
    // The registry (may be null), the host and the timer host are borrowed
    // and outlive the pane.
    ContextView(std::int32_t index, const ContextViewClientRegistry* registry, ContextViewHost& host,
                ITimerHost& timers, QWidget* parent = nullptr);
    ~ContextView() override;

    vm::ContextView& pane() { return pane_; }
    const vm::ContextView& pane() const { return pane_; }
    ViewTypeSwitch* switchButton() const { return switch_; }
    // The client's window, or null.
    QWidget* clientWidget() const { return static_cast<QWidget*>(pane_.clientWindow()); }

    // {"index", "type", "typeName", "previous", "cursor", "allowed",
    // "client" (the client window's class name or null)}.
    Q_INVOKABLE QJsonObject dumpExtra() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The client handles the wheel itself; the rest stops here.
    void wheelEvent(QWheelEvent* event) override;

private:
    void* paneWindow() override { return static_cast<QWidget*>(this); }
    bool paneVisible() const override { return isVisible(); }
    std::int32_t paneWidth() const override { return width(); }
    void showClientWindow(void* window, bool shown) override;
    void placeSwitch(const SwitchRect& place) override;
    void repaintPane() override { update(); }

    vm::ContextView pane_;
    ViewTypeSwitch* switch_ = nullptr;
};

} // namespace panes
} // namespace vm
