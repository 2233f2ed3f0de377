/*
 * Turns the layers of an ortho projection into pictures and saves them scaled to fit a box. Depth
 * and altitude start as the same float depth bitmap and pass through a wrapper that swaps each
 * float for a colour word when pixels are requested, while the colour layer goes on as it comes.
 * The limits given to a colour map come from the projection's frame, not from its pixels, so they
 * are known before a pixel is read. Saving chains the layer source, a scaler and the encoder.
 */
#include "applications/ortho/ortho_layer_images.h"

#include "applications/document/ortho/ortho_raster_source.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/wide_text.h"

#include <cfloat>
#include <cstring>

namespace vm {

namespace {

// A bitmap that colours another one on the fly. Source floats and BGRA words are both 4 bytes, so
// the conversion runs in place in the caller's buffer and needs no second one.
class ColorMappedBitmapSource final : public ComObject<ColorMappedBitmapSource, IWICBitmapSource> {
public:
    HRESULT init(IElevationColourSource* map, IWICBitmapSource* source)
    {
        map_.retain(map);
        source_.retain(source);
        return S_OK;
    }

    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override { return source_->GetSize(width, height); }
    // The answer differs from the wrapped source's format, because CopyPixels has replaced the
    // floats by the time the caller sees them.
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (!format)
            return E_POINTER;
        *format = GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override { return source_->GetResolution(x, y); }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }

    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                       std::uint8_t* buffer) override
    {
        WICRect area{};
        if (rect) {
            area = *rect;
        } else {
            std::uint32_t w = 0, h = 0;
            VM_RETURN_IF_FAILED(source_->GetSize(&w, &h));
            area = {0, 0, std::int32_t(w), std::int32_t(h)};
        }
        // Checked before the copy because the loop below rewrites Width * 4 bytes in each row: an
        // area 100 pixels wide needs a stride of at least 400.
        if (area.X < 0 || area.Y < 0 || area.Width < 0 || area.Height < 0 ||
            std::uint64_t(stride) < std::uint64_t(area.Width) * 4)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(source_->CopyPixels(rect, stride, bufferSize, buffer));
        for (std::int32_t row = 0; row < area.Height; ++row) {
            std::uint8_t* line = buffer + std::uint64_t(row) * stride;
            for (std::int32_t column = 0; column < area.Width; ++column) {
                float value = 0;
                // Copied bytewise since the caller's buffer need not be aligned for a float.
                std::memcpy(&value, line + std::uint64_t(column) * 4, 4);
                // The map is asked with positions in the whole bitmap, not in the requested
                // rectangle, so a partial copy gets the same colours as a full one: with X = 100,
                // column 5 is asked as 105.
                const std::uint32_t colour = map_->colourValue(double(area.X) + column, double(area.Y) + row, value);
                std::memcpy(line + std::uint64_t(column) * 4, &colour, 4);
            }
        }
        return S_OK;
    }

private:
    Holder<IElevationColourSource> map_;
    Holder<IWICBitmapSource> source_;
};

// The third coordinate of the row vector (x, y, d, 1) times m, divided by the fourth. For an
// identity matrix changed to m(2,2) = 2 and m(3,2) = 10, d = 3 gives 16.
double altitudeAt(const Matrix4& m, double x, double y, double d)
{
    return (x * m(0, 2) + y * m(1, 2) + d * m(2, 2) + m(3, 2)) / (x * m(0, 3) + y * m(1, 3) + d * m(2, 3) + m(3, 3));
}

// The container of a layer image's name: the text from its last ".".
HRESULT layerImageContainer(const char16_t* path, GUID* container)
{
    // The last dot wins, so "a.b.png" is judged by ".png"; a name ending in a bare dot matches no
    // format and is refused.
    const char16_t* dot = nullptr;
    for (const char16_t* p = path; *p; ++p)
        if (*p == u'.')
            dot = p;
    if (!dot)
        return E_INVALIDARG;
    if (textCompare(dot, u".jpg") == 0 || textCompare(dot, u".jpeg") == 0)
        *container = GUID_ContainerFormatJpeg;
    else if (textCompare(dot, u".png") == 0)
        *container = GUID_ContainerFormatPng;
    else
        return E_INVALIDARG;
    return S_OK;
}

} // namespace

HRESULT createColorMappedSource(IElevationColourSource* map, IWICBitmapSource* source, IWICBitmapSource** out)
{
    // Both are required here because the wrapper's methods use them without a null check.
    if (!map || !source)
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IWICBitmapSource, ColorMappedBitmapSource>(out, map, source);
}

void getOrthoAltitudeRange(const Matrix4& matrix, std::uint32_t width, std::uint32_t height, double depthLow,
                           double depthHigh, double* lowest, double* highest)
{
    double lo = DBL_MAX;
    double hi = -DBL_MAX;
    // The bits of the index pick the box's corners: 5 (binary 101) is x = width, y = 0, d =
    // depthHigh. Corners are enough because the altitude is a ratio of linear functions, whose
    // extremes over a box lie at corners as long as the divisor keeps its sign.
    for (int corner = 0; corner < 8; ++corner) {
        const double x = (corner & 1) ? double(width) : 0.0;
        const double y = (corner & 2) ? double(height) : 0.0;
        const double d = (corner & 4) ? depthHigh : depthLow;
        const double a = altitudeAt(matrix, x, y, d);
        lo = a < lo ? a : lo;
        hi = a > hi ? a : hi;
    }
    if (lowest)
        *lowest = lo;
    if (highest)
        *highest = hi;
}

HRESULT createOrthoColourLayerSource(IOrthoProjection* projection, IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    VM_RETURN_IF_FAILED(createOrthoColorSource(projection, out));
    // A success that produced no source becomes a failure, so callers can use the result of S_OK
    // unchecked.
    return *out ? S_OK : E_FAIL;
}

HRESULT createOrthoLayerSource(IOrthoProjection* projection, std::uint32_t layer, IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The colour layer is refused: its pixels are colour words, and the map would read them as
    // floats.
    if (layer != kLayerImageDepth && layer != kLayerImageAltitude)
        return E_INVALIDARG;
    if (!projection)
        return E_INVALIDARG;
    OrthoFrame frame{};
    VM_RETURN_IF_FAILED(projection->GetFrame(&frame));
    const double depth = frame.depth;
    Holder<IWICBitmapSource> depths;
    VM_RETURN_IF_FAILED(createOrthoDepthSource(projection, depths.put()));
    if (!depths)
        return E_FAIL;
    Holder<IElevationColourSource> map;
    if (layer == kLayerImageDepth) {
        // Widened by 1/128 of the depth at both ends, which keeps the nearest and farthest drawn
        // pixels off the limits: a depth of 256 maps from -130 to 130.
        const double half = depth / 2 + depth / 128;
        VM_RETURN_IF_FAILED(createDepthColourSource(float(-half), float(half), map.put()));
    } else {
        Holder<IOrthoSampler> sampler;
        VM_RETURN_IF_FAILED(createOrthoSampler(projection, sampler.put()));
        Matrix4 m{};
        VM_RETURN_IF_FAILED(sampler->GetExportMatrix(0, 0, &m));
        double lowest = 0, highest = 0;
        // The depth limits are rounded to float first, the precision of the layer's own values.
        getOrthoAltitudeRange(m, frame.width, frame.height, double(float(-depth / 2)), double(float(depth / 2)),
                              &lowest, &highest);
        // Also 1/128 of the range at both ends: altitudes from 100 to 228 give a margin of 1 and a
        // map from 99 to 229.
        const double margin = (highest - lowest) * 2 / 256;
        // The bitmap still holds depths, so the map is given the matrix along with limits that are
        // altitudes.
        VM_RETURN_IF_FAILED(createAltitudeColourSource(m, lowest - margin, highest + margin, map.put()));
    }
    return createColorMappedSource(map.get(), depths.get(), out);
}

HRESULT saveOrthoLayerImage(IOrthoProjection* projection, std::uint32_t layer, const char16_t* path,
                            std::uint32_t boxWidth, std::uint32_t boxHeight)
{
    if (!projection || !path)
        return E_INVALIDARG;
    if (layer > kLayerImageAltitude)
        return E_INVALIDARG;
    GUID container{};
    // The extension is judged before any source is built, so an unsupported name fails early.
    VM_RETURN_IF_FAILED(layerImageContainer(path, &container));
    Holder<IWICBitmapSource> source;
    if (layer == kLayerImageColour)
        VM_RETURN_IF_FAILED(createOrthoColourLayerSource(projection, source.put()));
    else
        VM_RETURN_IF_FAILED(createOrthoLayerSource(projection, layer, source.put()));
    ImagingHelper helper;
    std::uint32_t w = 0, h = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&w, &h));
    if (w == 0 || h == 0)
        return E_INVALIDARG;
    // The smaller ratio keeps the proportions and fits both sides: a 4000 x 2000 layer in a 1000 x
    // 1000 box has ratios 0.25 and 0.5 and becomes 1000 x 500. A layer smaller than the box is
    // enlarged; a box side of 0 gives a size of 0, which the check below refuses.
    const double sx = double(boxWidth) / w;
    const double sy = double(boxHeight) / h;
    const double s = sx < sy ? sx : sy;
    const double width = double(w) * s;
    const double height = double(h) * s;
    // The scale is not bounded by the layer: a far larger box would make an
    // image no encoder takes.
    if (!(width >= 1.0 && height >= 1.0 && width < kMaxLayerImageSide + 1.0 && height < kMaxLayerImageSide + 1.0))
        return E_INVALIDARG;
    Holder<IWICBitmapScaler> scaler;
    VM_RETURN_IF_FAILED(helper.createBitmapScaler(scaler.put()));
    if (!scaler)
        return E_FAIL;
    // The casts drop the fraction, so 333.3 becomes 333; the check above ensures that at least one
    // pixel remains each way.
    VM_RETURN_IF_FAILED(scaler->Initialize(source.get(), std::uint32_t(width), std::uint32_t(height),
                                           WICBitmapInterpolationModeLinear));
    return helper.encodeImageToFile(path, scaler.get(), container, nullptr, nullptr, nullptr);
}

} // namespace vm
