// The Qt window of the 2-D image view: hands the view its client size and
// keys, and paints what the view drew into its two canvases over the
// view's background with QPainter (premultiplied ARGB32 images composed
// source-over, no smoothing), with the failure text centred when a
// photograph could not be loaded. Buttons, moves, the wheel and keys go to
// the view's input dispatcher (keys first to the view and its item).
//
// An item that renders itself through the 3-D renderer is painted through
// the view's render target instead: the same picture goes into the
// target's pixel surface, the target draws the scene over it, and the
// widget shows the target's colour. Without a target the renderer-failure
// text is added. Used on the user-interface thread only.
#pragma once

#include "applications/ui/image_view_2d.h"
#include "applications/ui/qt/view_2d_widget.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

class ImageViewWidget : public View2DWidget {
    Q_OBJECT

public:
    // `view` outlives the widget; `windowObject` is what tools and items
    // receive as the view's window (borrowed, may be null).
    ImageViewWidget(ImageView2D& view, IUnknown* windowObject, QWidget* parent = nullptr);

    // Makes the GL device the render target lives on current; false when
    // it cannot be (the paint through the target then draws nothing).
    void setDeviceCurrent(std::function<bool()> makeCurrent) { deviceCurrent_ = std::move(makeCurrent); }

    ImageView2D& view() const { return view_; }

    // Told when the pointer enters (true) or leaves (false) the widget.
    void setPointerCrossing(std::function<void(bool entered)> crossing) { crossing_ = std::move(crossing); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool viewKeyDown(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags) override;
    // Tab goes to the view first (the page steps through its layers);
    // what the view leaves moves the focus as usual.
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The view's picture, the failure text and the overlays.
    void paintContent(QPainter& painter, const ImageViewPaint& outcome);
    // Through the target; false when no frame could be had.
    bool paintThroughTarget(QPainter& painter, const ImageViewPaint& outcome);

    ImageView2D& view_;
    std::function<bool()> deviceCurrent_;
    std::function<void(bool entered)> crossing_;
    // The target's last frame, read back, and as the widget shows it.
    std::vector<std::uint8_t> frame_;
    std::vector<std::uint32_t> shown_;
};

} // namespace vm
