// The Qt window of the scrollable views: a QAbstractScrollArea without
// Qt's bars that hands its wheel and left-button input to a ScrollableView
// and paints that view's overlay bars over the content.
//
// Derived views (the console, later the trees, panel stacks and image
// lists) set the maxima and positions through `scrolling()`, draw their
// content in `paintContent` at those positions, and hear of every scroll in
// `onScrollChanged`. Every mouse message but a press that starts a thumb
// drag also reaches `ownerMouseEvent`, where the client window's owner is
// told of it. The hover timer runs on the ITimerHost handed in. Used on
// the user-interface thread only.
#pragma once

#include "applications/ui/scrollable_view.h"

#include <QAbstractScrollArea>

class QMouseEvent;
class QPainter;

namespace vm {

class ScrollableViewWidget : public QAbstractScrollArea, private IScrollableViewHost {
    Q_OBJECT

public:
    explicit ScrollableViewWidget(ITimerHost& timers, QWidget* parent = nullptr);
    ~ScrollableViewWidget() override;

    ScrollableView& scrolling() { return view_; }
    const ScrollableView& scrolling() const { return view_; }
    // The area the content and the bars share, in the viewport's
    // coordinates.
    ScrollRect clientArea() const { return clientRect(); }

protected:
    // After a position changed; repaints the whole view by default.
    virtual void onScrollChanged(std::int32_t x, std::int32_t y);
    // The content at the scroll positions; the bars are drawn over it.
    virtual void paintContent(QPainter& painter);
    // A mouse message for the client window's owner; nobody by default.
    virtual void ownerMouseEvent(QMouseEvent* event);
    // The overlay bars, for a derived view that paints on its own.
    void drawScrollBars(QPainter& painter) const;

    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    ScrollRect clientRect() const override;
    void invalidate(const ScrollRect& area, bool erase) override;
    void scrollChanged(std::int32_t x, std::int32_t y) override;
    bool cursorOverView() const override;

    ScrollableView view_;
};

} // namespace vm
