// The Qt window of the map view: hands the view its client size, keys,
// pointer and wheel, and paints what the view drew over its background
// (0x202020) with QPainter: the items' own drawing, the image canvas, the
// "Failed to load image" text when an item could not be loaded, then the
// overlay canvas (premultiplied ARGB32 images composed source-over, no
// smoothing). The pane's hint shows when there is nothing to draw. Used on
// the user-interface thread only.
#pragma once

#include "applications/ui/map_view_2d.h"

#include <QString>
#include <QWidget>

#include <functional>

class QPainter;

namespace vm {

class MapViewWidget : public QWidget, public SourceViewWindow {
    Q_OBJECT

public:
    // `view` outlives the widget; `windowObject` is what tools and items
    // receive as the view's window (borrowed, may be null).
    MapViewWidget(MapView2D& view, IUnknown* windowObject, QWidget* parent = nullptr);
    ~MapViewWidget() override;

    void setFailureText(const QString& text) { failureText_ = text; }
    void setHintPainter(std::function<void(QPainter&, const QRect&)> painter) { hintPainter_ = std::move(painter); }

    MapView2D& view() const { return view_; }
    // What the last paint left.
    const MapViewPaint& lastPaint() const { return last_; }

    IUnknown* windowObject() override { return windowObject_; }
    void invalidate(bool erase) override;
    void repaintNow() override;
    bool renderTargetOutOfDate() override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    MapView2D& view_;
    IUnknown* windowObject_ = nullptr;
    QString failureText_ = QStringLiteral("Failed to load image");
    std::function<void(QPainter&, const QRect&)> hintPainter_;
    MapViewPaint last_;
};

} // namespace vm
