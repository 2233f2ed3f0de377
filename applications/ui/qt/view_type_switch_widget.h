// The Qt window of a pane's view-type switch: forwards the mouse to the
// ViewTypeSwitch logic, paints its skin, name, cursor marker and open
// list, and passes its commands and notifications to the pane through
// `notified`. Its class name is what the window dumps show
// ("ViewTypeSwitch"); the logic of the same name is vm::ViewTypeSwitch.
//
// Used on the user-interface thread only.
#pragma once

#include "applications/ui/view_type_switch.h"

#include <QJsonObject>
#include <QWidget>

namespace vm::panes {

class ViewTypeSwitch final : public QWidget, private ViewTypeSwitchHost {
    Q_OBJECT

public:
    // The timer host is borrowed and outlives the control.
    ViewTypeSwitch(ITimerHost& timers, QWidget* parent);
    ~ViewTypeSwitch() override;

    vm::ViewTypeSwitch& logic() { return logic_; }
    const vm::ViewTypeSwitch& logic() const { return logic_; }

    // {"shown", "marker", "dropped", "hotRow"} for the window dumps.
    Q_INVOKABLE QJsonObject dumpExtra() const;

Q_SIGNALS:
    // A command (`code` 0) or the notification that a row was picked.
    void notified(quint32 id, quint32 code);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void resizeSwitch(std::int32_t width, std::int32_t height) override;
    void repaintSwitch() override { update(); }
    void setMouseCapture(bool captured) override { captured_ = captured; }
    bool holdsMouseCapture() const override { return captured_; }
    bool pointerInside() const override;
    void notifyPane(std::uint32_t id, std::uint32_t code) override { Q_EMIT notified(id, code); }

    void paintList(class QPainter& painter) const;

    vm::ViewTypeSwitch logic_;
    // Qt grabs the mouse for the pressed widget by itself; this only
    // records that the control holds it.
    bool captured_ = false;
};

} // namespace vm::panes
