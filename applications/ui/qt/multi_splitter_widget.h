// The Qt form of the multi-pane splitter: a widget that hosts child
// widgets in the cells of a `vm::MultiSplitter` grid, paints its bars, hot
// lines, active frame and drag tracker, and turns mouse presses, moves and
// releases on the lines into drags. Losing the mouse grab (or the focus, or
// the window's activation) cancels a drag. Its owner names it
// ("MainSplitter", "SideSplitter") and fills it through `splitter()` with
// cells from `cellFor`.
//
// The class shares the logic's name on purpose, in its own namespace: the
// window's dumps name widgets by class, and this one is "MultiSplitter".
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/ui/multi_splitter.h"

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace vm::widgets {

class MultiSplitter final : public QWidget, private SplitterSurface {
    Q_OBJECT

public:
    explicit MultiSplitter(ITimerHost& timers, QWidget* parent = nullptr);
    ~MultiSplitter() override;

    vm::MultiSplitter& splitter() { return splitter_; }
    const vm::MultiSplitter& splitter() const { return splitter_; }

    // The cell that hosts `child` (made on first use, kept for the
    // splitter's life; null for a null child). Placing it makes the child a
    // child of this widget; the splitter never deletes it.
    SplitterCell* cellFor(QWidget* child);
    // The widget of pane `index`: the child of a cell from `cellFor`, or the
    // cell itself when it is a widget; else null.
    QWidget* paneWidget(std::int32_t index) const;

    // "outerBorder"; "columns" and "rows", each line (the end line too) as
    // [weight, size, position, extent]; "panes" as [row, column, rowSpan,
    // columnSpan, objectName or null]; "active".
    Q_INVOKABLE QJsonObject dumpExtra() const;

Q_SIGNALS:
    // Pane `index` became (true) or stopped being (false) the active pane.
    void paneActiveChanged(int index, bool active);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    class WidgetCell;

    void repaintSplitter() override;
    void setSplitterCursor(SplitterCursor cursor) override;
    void captureSplitterMouse() override;
    void releaseSplitterMouse() override;
    bool holdsSplitterMouse() const override;
    bool splitterUnderPointer() const override;

    // Declared before the logic, which hides the cells when it goes.
    std::vector<std::unique_ptr<WidgetCell>> cells_;
    vm::MultiSplitter splitter_;
};

} // namespace vm::widgets

namespace vm {
using MultiSplitterWidget = widgets::MultiSplitter;
} // namespace vm
