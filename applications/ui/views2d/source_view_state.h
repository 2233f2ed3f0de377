// The transform state of a 2-D view that shows flat items (photographs,
// map tiles): the item-to-view base transform, the zoom and pan state, the
// view matrix they make with its inverse, the rectangle an item occupies
// on screen, and the growable pixel canvases the views draw into.
//
// Item coordinates are normalised by the larger side of the item's image
// about its centre, so an item of any size spans one unit along its longer
// side and the view's scale is the screen length of that side.
//
// Threads: the user-interface thread only; nothing here locks.
#pragma once

#include "applications/ui/views2d/pixel_drawing.h"
#include "platform/hresult.h"
#include "platform/unknown.h"

#include <cstdint>
#include <memory>

namespace vm {

// A point (x, y) maps to (a·x + c·y + tx, b·x + d·y + ty).
struct Affine2D {
    double a = 1.0;
    double b = 0.0;
    double c = 0.0;
    double d = 1.0;
    double tx = 0.0;
    double ty = 0.0;

    bool operator==(const Affine2D&) const = default;
};

// Zoom and pan: view pixels per normalised unit and the screen position of
// the item centre.
struct ViewState2D {
    double scale = 1000.0;
    double offsetX = 0.0;
    double offsetY = 0.0;

    bool operator==(const ViewState2D&) const = default;
};

// The view's lower bound on the scale: below it one screen pixel would
// span more than a thirty-second of the item, and the later steps (level
// choice, inverse mapping) lose their footing.
inline constexpr double kMinimumViewScale = 32.0;

// M = scale · B + (offsetX, offsetY), and its inverse (zero when M is
// singular, so that a degenerate base maps every screen point to the item
// centre instead of to NaN).
struct ViewMatrix2D {
    Affine2D matrix;
    Affine2D inverse;
};

ViewMatrix2D composeViewMatrix(const Affine2D& base, const ViewState2D& state);

void applyAffine(const Affine2D& transform, double x, double y, double* outX, double* outY);

// A client rectangle in window pixels (right and bottom exclusive).
struct ClientRect2D {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
};

class NavigationTarget2D;

// The item identity word of a record without an item.
inline constexpr std::uint32_t kNoItemIdentity = 0xFFFFFFFFu;
// The kind word once the item's placement has been composed in.
inline constexpr std::uint32_t kItemViewPlaced = 10;
// The kind word of the 2-D image view.
inline constexpr std::uint32_t kItemViewImageView = 2;

// What a view hands its items, tools and overlays about one item: where it
// is drawn and how item coordinates reach the screen. Pointers are
// borrowed and valid only while the view lives.
struct ItemViewState {
    IUnknown* window = nullptr;
    std::uint32_t identity = kNoItemIdentity;
    std::int32_t index = 0;
    ClientRect2D client;
    std::uint32_t kind = 0;
    NavigationTarget2D* navigation = nullptr;
    const Affine2D* defaultTransform = nullptr;
    Affine2D itemTransform;
    ViewState2D state;
    Affine2D matrix;
    Affine2D inverse;
};

// Through this tools and framing tasks read and change what a view shows.
class NavigationTarget2D {
public:
    // The view's record of its current item; a failure when it has none.
    virtual HRESULT getNavigationState(ItemViewState* out) = 0;
    // Takes the state and base transform and recomputes the view matrix.
    virtual HRESULT setNavigationState(const ViewState2D& state, const Affine2D& base) = 0;

protected:
    ~NavigationTarget2D() = default;
};

// A rectangle in single precision, as the drawing routines take it.
struct ItemRectF {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// The item's rectangle in its normalised coordinates: the longer side has
// length 1 and the centre is at the origin; a square counts as portrait.
ItemRectF normalisedItemRect(double width, double height);

// The screen rectangle of a w × h item at the state: the normalised
// rectangle scaled by the state's scale and moved by its offsets, in
// single precision.
ItemRectF itemDrawingRect(double width, double height, const ViewState2D& state);

// (x·scale + offsetX, y·scale + offsetY).
void viewToScreen(const ViewState2D& state, double x, double y, double* outX, double* outY);

// The single-precision transform the drawing routines take for an item
// transform T (order a, b, c, d, tx, ty): the linear part unchanged, the
// translation T.t·scale − T.lin·offset + offset.
void toDrawingTransform(const Affine2D& transform, const ViewState2D& state, float (&out)[6]);

// Exactly {1, 0, 0, 1, 0, 0}: the item is drawn through the renderer's
// axis-aligned entry; any other base goes through toDrawingTransform and
// the affine entry.
bool isIdentityTransform(const Affine2D& transform);

// The fit rule of a w × h item into a window: the width scale when the
// item is wider than the window in proportion (w·heightScale >
// h·widthScale), else the height scale.
double fitScale(double width, double height, double widthScale, double heightScale);

// True when each corner p of the rectangle (x0, y0)–(x1, y1) moves by at
// most one pixel: |T(p) − p|² ≤ 1. A view then draws the item as if it
// were untransformed.
bool isNearIdentityOverRect(const Affine2D& transform, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                            std::int32_t y1);

// A growable owner of one pixel buffer. `resize` reallocates only when the
// pixel count changes (a new shape of the same count keeps the storage),
// clears every pixel to 0 and stores the size; when the allocation fails
// the canvas is 0 × 0 and the error is returned, so a caller that goes on
// draws nothing. A canvas never holds more than kMaxCanvasPixels: a window
// is far smaller, and a larger request is a corrupt size.
class PixelCanvas {
public:
    PixelCanvas() = default;
    PixelCanvas(const PixelCanvas&) = delete;
    PixelCanvas& operator=(const PixelCanvas&) = delete;

    static constexpr std::uint64_t kMaxCanvasPixels = std::uint64_t{1} << 28;

    // E_INVALIDARG for a negative side; E_OUTOFMEMORY above the limit or
    // when the storage cannot be had.
    HRESULT resize(std::int32_t width, std::int32_t height);
    // Frees the pixels; the canvas is 0 × 0 again.
    void release();
    // Keeps the pixels but reports 0 × 0, so the next resize clears and
    // reshapes them.
    void forgetSize();

    PixelBuffer buffer() const { return {pixels_.get(), width_, height_}; }
    BufferSize size() const { return {width_, height_}; }
    std::uint32_t* pixels() const { return pixels_.get(); }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::uint64_t pixelCount() const { return count_; }
    bool empty() const { return width_ <= 0 || height_ <= 0; }

private:
    std::unique_ptr<std::uint32_t[]> pixels_;
    std::uint64_t count_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
};

} // namespace vm
