// The Qt window of a tree of panel items: a QAbstractScrollArea without
// Qt's bars whose viewport paints the `TreeControl` through a QPainter
// paint context and hands it the mouse and the wheel in client
// coordinates. The hover timer runs on the ITimerHost handed in, "is the
// pointer still over the tree" is read from the IInputState handed in, and
// drags of a row's objects begin through the ISelectionDragSource; all
// three are borrowed and outlive the widget. Qt's implicit grab of a held
// button stands for the capture. Its object name is "TreeControl". Used on
// the user-interface thread only.
#pragma once

#include "applications/ui/qt/qt_paint_context.h"
#include "applications/ui/tree/tree_control.h"

#include <QAbstractScrollArea>

#include <functional>
#include <vector>

class QMouseEvent;

namespace vm {

class TreeControlWidget : public QAbstractScrollArea, private ITreeControlHost {
    Q_OBJECT

public:
    TreeControlWidget(ITimerHost& timers, IInputState& input, ISelectionDragSource& drags, QWidget* parent = nullptr);
    ~TreeControlWidget() override;

    TreeControl& tree() { return tree_; }
    const TreeControl& tree() const { return tree_; }

    // The rows the last paint announced, with their columns' texts.
    const std::vector<PaintedRow>& paintedRows() const { return painted_; }
    // Called around every paint (for a harness that counts what a paint
    // did); empty functions are skipped.
    void setPaintHooks(std::function<void()> before, std::function<void()> after);

protected:
    // A mouse message the tree leaves to the client window's owner; nobody
    // by default.
    virtual void ownerMouseEvent(QMouseEvent* event);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // IScrollableViewHost
    ScrollRect clientRect() const override;
    void invalidate(const ScrollRect& area, bool erase) override;
    void scrollChanged(std::int32_t x, std::int32_t y) override;
    bool cursorOverView() const override;
    // ITreeControlHost
    void setCapture(bool on) override;
    void setSplitCursor(bool on) override;
    PaintPoint clientFromScreen(CursorPosition screen) const override;
    PaintPoint mainWindowFromClient(PaintPoint client) const override;
    IPaintContext* measuringContext() override { return &measure_; }

    IInputState& input_;
    QtTextMeasure measure_;
    TreeControl tree_;
    std::vector<PaintedRow> painted_;
    std::function<void()> beforePaint_;
    std::function<void()> afterPaint_;
};

// The tree's key flags of a mouse event: the buttons held (or pressed),
// Shift and Ctrl.
std::uint32_t treeKeyFlags(const QMouseEvent& event);

} // namespace vm
