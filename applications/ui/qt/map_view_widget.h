// The Qt window of the map view: hands the view its client size, keys,
// pointer and wheel, and paints what the view drew over its background
// (0x202020) with QPainter: the items' own drawing, the image canvas, the
// "Failed to load image" text when an item could not be loaded, then the
// overlay canvas (premultiplied ARGB32 images composed source-over, no
// smoothing). The pane's hint shows when there is nothing to draw. Used on
// the user-interface thread only.
#pragma once

#include "applications/ui/map_view_2d.h"
#include "applications/ui/qt/view_2d_widget.h"

#include <functional>

class QPainter;

namespace vm {

class MapViewWidget : public View2DWidget {
    Q_OBJECT

public:
    // `view` outlives the widget; `windowObject` is what tools and items
    // receive as the view's window (borrowed, may be null).
    MapViewWidget(MapView2D& view, IUnknown* windowObject, QWidget* parent = nullptr);

    MapView2D& view() const { return view_; }
    // What the last paint left.
    const MapViewPaint& lastPaint() const { return last_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool viewKeyDown(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags) override;

private:
    MapView2D& view_;
    MapViewPaint last_;
};

} // namespace vm
