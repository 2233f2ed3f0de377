// The Qt window shared by the 2-D views (photographs and maps): it hands
// its view the client size, a pressed key to the view's own key handling,
// and released keys, buttons, moves and the wheel to the 2-D input router
// of the view's client window. Each kind paints its own picture. Used on
// the user-interface thread only.
#pragma once

#include "applications/ui/source_view_2d.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class QPainter;

namespace vm {

class PixelCanvas;

class View2DWidget : public QWidget, public SourceViewWindow {
    Q_OBJECT

public:
    // `view` outlives the widget; `windowObject` is what tools and items
    // receive as the view's window (borrowed, may be null).
    View2DWidget(SourceView2D& view, IUnknown* windowObject, QWidget* parent);
    ~View2DWidget() override;

    // The text shown for an item that could not be loaded.
    void setFailureText(const QString& text) { failureText_ = text; }
    // Paints the pane's hint when the view has nothing to show.
    void setHintPainter(std::function<void(QPainter&, const QRect&)> painter) { hintPainter_ = std::move(painter); }

    IUnknown* windowObject() override { return windowObject_; }
    void invalidate(bool erase) override;
    void repaintNow() override;
    bool renderTargetOutOfDate() override { return false; }

protected:
    // The view's own key handling, with the Shift and Control bits of the
    // page keys; true when the view took the key.
    virtual bool viewKeyDown(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags) = 0;

    // A canvas's pixels as a premultiplied image, without copying.
    static QImage canvasImage(const PixelCanvas& canvas);

    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    QString failureText_ = QStringLiteral("Failed to load image");
    std::function<void(QPainter&, const QRect&)> hintPainter_;

private:
    SourceView2D& view_;
    IUnknown* windowObject_ = nullptr;
};

} // namespace vm
