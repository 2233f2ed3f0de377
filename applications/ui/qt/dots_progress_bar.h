// The Qt form of the dots strip: a child window "DotsProgressBar" across
// the top of its parent, as wide as the parent's client area (it follows
// every resize) and bar-height high. The animation runs on the timer host
// handed in.
#pragma once

#include "applications/ui/client_window.h"
#include "applications/ui/dots_progress.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vm {

class DotsStripWidget;

class DotsProgressBar final : public QObject, public BusyBar, private DotsSurface {
    Q_OBJECT
public:
    // `parent` (may be null: start then refuses) must outlive the bar or
    // the bar's window goes with it.
    DotsProgressBar(ITimerHost& timers, QWidget* parent, DotsStyle style = {});
    ~DotsProgressBar() override;

    void start() override { (void)startBar(); }
    // The start's answer (S_FALSE when the window is already shown). A
    // window that went with its parent is made anew.
    HRESULT startBar();
    void stopRunning() override { progress_.clearRunning(); }
    bool running() const override { return progress_.isRunning(); }
    // Removes the window at once.
    void stop() { progress_.stop(); }

    // The strip's window while it is shown, else null.
    QWidget* window() const;
    const DotsProgress& progress() const { return progress_; }
    // Sets the window to the parent's width and the bar height at (0, 0).
    void fitWindowWidthToParent();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool hasParent() const override { return parent_ != nullptr; }
    bool createBarWindow() override;
    void destroyBarWindow() override;
    void repaintBarWindow() override;

    QPointer<QWidget> parent_;
    QPointer<DotsStripWidget> strip_;
    DotsProgress progress_;
};

} // namespace vm
