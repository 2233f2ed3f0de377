/*
 * Does the arithmetic between normalised item coordinates and screen pixels, and owns the pixel
 * storage views draw into. An item reaches the screen in two ways: through the single matrix of
 * composeViewMatrix, or as the rectangle of itemDrawingRect, already in pixels, moved by
 * toDrawingTransform. The free functions keep no state; PixelCanvas does, and its size is valid
 * only after a successful resize.
 */
#include "applications/ui/views2d/source_view_state.h"

#include "applications/ui/views2d/tiled_image_renderer.h"

#include <new>

namespace vm {
namespace {

// The order is column by column, so the determinant is m[0]·m[3] − m[2]·m[1]; fromArray must keep
// the same order.
void toArray(const Affine2D& t, double (&out)[6])
{
    out[0] = t.a;
    out[1] = t.b;
    out[2] = t.c;
    out[3] = t.d;
    out[4] = t.tx;
    out[5] = t.ty;
}

Affine2D fromArray(const double (&m)[6]) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }

} // namespace

ViewMatrix2D composeViewMatrix(const Affine2D& base, const ViewState2D& state)
{
    double b[6];
    toArray(base, b);
    double m[6];
    double inverse[6];
    composeSimilarity2D(m, inverse, state.scale, state.offsetX, state.offsetY, b);
    ViewMatrix2D result;
    result.matrix = fromArray(m);
    // An identity base at scale 1000 has determinant 1,000,000; at scale 0 it is 0 and the inverse
    // is zeroed.
    if (m[0] * m[3] - m[2] * m[1] != 0.0)
        result.inverse = fromArray(inverse);
    else
        result.inverse = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    return result;
}

void applyAffine(const Affine2D& t, double x, double y, double* outX, double* outY)
{
    *outX = t.a * x + t.c * y + t.tx;
    *outY = t.b * x + t.d * y + t.ty;
}

// 4000 × 3000 gives (-0.5, -0.375, 1, 0.75). A 0 × 0 item enters neither branch, which avoids
// dividing by zero, and keeps the empty rectangle.
ItemRectF normalisedItemRect(double width, double height)
{
    ItemRectF rect;
    if (height < width) {
        const double ratio = height / width;
        rect.x = -0.5f;
        rect.y = static_cast<float>(-ratio / 2.0);
        rect.width = 1.0f;
        rect.height = static_cast<float>(ratio);
    } else if (height > 0.0) {
        const double ratio = width / height;
        rect.x = static_cast<float>(-ratio / 2.0);
        rect.y = -0.5f;
        rect.width = static_cast<float>(ratio);
        rect.height = 1.0f;
    }
    return rect;
}

ItemRectF itemDrawingRect(double width, double height, const ViewState2D& state)
{
    const ItemRectF unit = normalisedItemRect(width, height);
    const auto s = static_cast<float>(state.scale);
    const auto ox = static_cast<float>(state.offsetX);
    const auto oy = static_cast<float>(state.offsetY);
    return {unit.x * s + ox, unit.y * s + oy, unit.width * s, unit.height * s};
}

void viewToScreen(const ViewState2D& state, double x, double y, double* outX, double* outY)
{
    *outX = x * state.scale + state.offsetX;
    *outY = y * state.scale + state.offsetY;
}

// The input p is already on screen, p = scale·q + offset, and the result must be scale·T(q) +
// offset. Replacing q by (p − offset) / scale leaves the linear part unscaled. A pure shift of tx
// = 0.1 at scale 1000 becomes 100 pixels at any offset.
void toDrawingTransform(const Affine2D& t, const ViewState2D& state, float (&out)[6])
{
    const double ox = state.offsetX;
    const double oy = state.offsetY;
    out[0] = static_cast<float>(t.a);
    out[1] = static_cast<float>(t.b);
    out[2] = static_cast<float>(t.c);
    out[3] = static_cast<float>(t.d);
    out[4] = static_cast<float>(t.tx * state.scale - t.a * ox - t.c * oy + ox);
    out[5] = static_cast<float>(t.ty * state.scale - t.b * ox - t.d * oy + oy);
}

bool isIdentityTransform(const Affine2D& t) { return t == Affine2D{}; }

// Cross-multiplying avoids a division by a zero side. For 4000 × 3000 with scales 800 and 700,
// 2,800,000 > 2,400,000 picks 800; a tie picks the height scale.
double fitScale(double width, double height, double widthScale, double heightScale)
{
    return width * heightScale > height * widthScale ? widthScale : heightScale;
}

// Corners are enough: the squared shift of an affine map is convex, so no inner point moves
// further than the worst corner.
bool isNearIdentityOverRect(const Affine2D& t, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    const double xs[2] = {static_cast<double>(x0), static_cast<double>(x1)};
    const double ys[2] = {static_cast<double>(y0), static_cast<double>(y1)};
    for (double x : xs) {
        for (double y : ys) {
            double u = 0.0;
            double v = 0.0;
            applyAffine(t, x, y, &u, &v);
            const double dx = u - x;
            const double dy = v - y;
            // Written so that a NaN distance is not near.
            if (!(dx * dx + dy * dy <= 1.0))
                return false;
        }
    }
    return true;
}

HRESULT PixelCanvas::resize(std::int32_t width, std::int32_t height)
{
    if (width < 0 || height < 0)
        return E_INVALIDARG;
    // In 32 bits 65536 × 65536 would wrap to 0 and pass the limit.
    const std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (count != count_ || !pixels_) {
        // Storage and size are dropped before anything can fail, so an error leaves 0 × 0.
        // Pointers taken from pixels() or buffer() are dead from here.
        pixels_.reset();
        count_ = 0;
        width_ = 0;
        height_ = 0;
        if (count > kMaxCanvasPixels)
            return E_OUTOFMEMORY;
        if (count > 0) {
            pixels_.reset(new (std::nothrow) std::uint32_t[count]);
            if (!pixels_)
                return E_OUTOFMEMORY;
        }
        count_ = count;
    }
    for (std::uint64_t i = 0; i < count; ++i)
        pixels_[i] = 0;
    width_ = width;
    height_ = height;
    return S_OK;
}

void PixelCanvas::release()
{
    pixels_.reset();
    count_ = 0;
    width_ = 0;
    height_ = 0;
}

// count_ stays, so a resize to the same pixel count reuses the storage without allocating.
void PixelCanvas::forgetSize()
{
    width_ = 0;
    height_ = 0;
}

} // namespace vm
