/*
 * Serves an image in another pixel format or at another size, computing each requested rectangle
 * when it is asked for instead of storing a finished result. Both objects keep their source and
 * share one entry, CopyPixels, which checks the state and the request and then calls the object's
 * own copyRect. The converter reads bands of source rows and converts them row by row. The scaler
 * either copies nearest pixels or filters along the columns and then along the rows, using weights
 * worked out for the requested rectangle. Initialize has to succeed once before pixels or sizes
 * can be read, and a held source is the mark that it did.
 */
#include "applications/imaging/codecs/format_converter.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/bitmap_source_object.h"
#include "applications/imaging/codecs/codec_support.h"
#include "applications/imaging/codecs/pixel_layout.h"

#include <cmath>
#include <cstring>

namespace vm::imaging {

namespace {

// A scratch array from the project heap, freed on scope exit.
template <class T>
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // Also runs when nothing was allocated, so freeBlock has to accept null.
    ~Scratch() { freeBlock(data_); }
    // Drops any earlier block first, so an array can be sized again but its contents do not
    // survive. No constructors run, so T has to be a plain type.
    bool allocate(std::uint64_t count)
    {
        freeBlock(data_);
        data_ = nullptr;
        // A count of 0 still asks for one element, so a null result can only mean that the
        // allocation failed.
        const std::size_t bytes = saturatingBytes(count ? count : 1, sizeof(T));
        data_ = static_cast<T*>(allocateBlock(bytes));
        return data_ != nullptr;
    }
    T* get() const { return data_; }
    T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
};

// Rows read from a source in one call at most.
constexpr std::uint32_t kBandRows = 64;

// What the converter and the scaler share: a source read on demand, an
// output size and layout, and the checks every call makes before the
// object's own `copyRect` fills a non-empty rectangle.
template <class Derived, class Primary>
class DerivedSource : public BitmapSourceObject<Derived, Primary> {
public:
    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (!width || !height)
            return E_INVALIDARG;
        if (!source_)
            return WINCODEC_ERR_NOTINITIALIZED;
        *width = width_;
        *height = height_;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (!format)
            return E_INVALIDARG;
        if (!source_)
            return WINCODEC_ERR_NOTINITIALIZED;
        *format = layout_->format;
        return S_OK;
    }
    // The resolution is the source's own, unchanged even when the scaler gives the image a
    // different size.
    HRESULT GetResolution(double* dpiX, double* dpiY) override
    {
        if (!source_)
            return WINCODEC_ERR_NOTINITIALIZED;
        return source_->GetResolution(dpiX, dpiY);
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }

    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                       std::uint8_t* buffer) override
    {
        if (!source_)
            return WINCODEC_ERR_NOTINITIALIZED;
        WICRect r;
        // Both copyRect methods rely on this check: they cast the rectangle's fields to unsigned
        // and write to the buffer without testing them again.
        VM_RETURN_IF_FAILED(checkCopyRequest(width_, height_, layout_->bytesPerPixel, rect, stride, bufferSize, &r));
        // An empty rectangle succeeds before the buffer is looked at, so it may come with a null
        // buffer.
        if (r.Width == 0 || r.Height == 0)
            return S_OK;
        if (!buffer)
            return E_INVALIDARG;
        // The derived method is reached through a static cast, not a virtual call, so copyRect has
        // to stay accessible from this base class.
        return static_cast<Derived*>(this)->copyRect(r, stride, buffer);
    }

protected:
    // Non-null exactly when Initialize has succeeded. Derived classes set it last, since the
    // methods above use layout_ and the sizes without further checks once it is set.
    Holder<IWICBitmapSource> source_;
    const PixelLayout* layout_ = nullptr; // of the output
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

class FormatConverter final : public DerivedSource<FormatConverter, IWICFormatConverter> {
public:
    // The dither, palette and alpha threshold arguments are ignored; the two layouts alone decide
    // the conversion. A failure leaves source_ empty, so the object can be initialised again,
    // while a second call after a success gives WINCODEC_ERR_WRONGSTATE.
    HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID target, WICBitmapDitherType,
                       IWICPalette*, double, WICBitmapPaletteType) override
    {
        if (!source)
            return E_INVALIDARG;
        if (source_)
            return WINCODEC_ERR_WRONGSTATE;
        GUID sourceFormat;
        VM_RETURN_IF_FAILED(source->GetPixelFormat(&sourceFormat));
        from_ = findPixelLayout(sourceFormat);
        layout_ = findPixelLayout(target);
        if (!from_ || !layout_)
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        VM_RETURN_IF_FAILED(source->GetSize(&width_, &height_));
        source_.retain(source);
        return S_OK;
    }

    // Needs no Initialize. Any pair of formats with known layouts is accepted, by the same lookup
    // that Initialize makes.
    HRESULT CanConvert(REFWICPixelFormatGUID from, REFWICPixelFormatGUID to, BOOL* can) override
    {
        if (!can)
            return E_INVALIDARG;
        *can = findPixelLayout(from) && findPixelLayout(to) ? 1 : 0;
        return S_OK;
    }

    // Works through the rectangle in bands, which bounds the memory by the width and not the
    // height. A height of 150 is read as 64, 64 and 22 rows. If the source fails in a later band,
    // the earlier rows are already in the caller's buffer.
    HRESULT copyRect(const WICRect& r, std::uint32_t stride, std::uint8_t* buffer)
    {
        const std::uint32_t w = std::uint32_t(r.Width);
        const std::uint64_t sourceRow = std::uint64_t(w) * from_->bytesPerPixel;
        const std::uint32_t band = std::uint32_t(r.Height) < kBandRows ? std::uint32_t(r.Height) : kBandRows;
        Scratch<std::uint8_t> rows;
        Scratch<float> scratch;
        // CopyPixels takes its stride and buffer size as 32-bit values, so a band that does not
        // fit is refused before the casts below could cut it short.
        if (sourceRow * band > 0xFFFFFFFFu)
            return E_OUTOFMEMORY;
        if (!rows.allocate(sourceRow * band) || !scratch.allocate(convertScratchFloats(w)))
            return E_OUTOFMEMORY;
        for (std::uint32_t y0 = 0; y0 < std::uint32_t(r.Height); y0 += band) {
            const std::uint32_t n = std::uint32_t(r.Height) - y0 < band ? std::uint32_t(r.Height) - y0 : band;
            // Conversion does not move pixels, so the output rectangle is also the source
            // rectangle, only shifted down by the rows already done.
            const WICRect part{r.X, r.Y + std::int32_t(y0), r.Width, std::int32_t(n)};
            VM_RETURN_IF_FAILED(source_->CopyPixels(&part, std::uint32_t(sourceRow), std::uint32_t(sourceRow * n),
                                                    rows.get()));
            // Source rows lie packed at sourceRow bytes, while output rows follow the caller's
            // stride, which may be wider.
            for (std::uint32_t i = 0; i < n; ++i)
                convertRow(*from_, rows.get() + sourceRow * i, *layout_, buffer + std::size_t(y0 + i) * stride, w,
                           scratch.get());
        }
        return S_OK;
    }

private:
    const PixelLayout* from_ = nullptr;
};

// ---------------------------------------------------------------------------

// For each target index along one axis: `count` taps from `first` on, with
// their weights, summing to 1.
struct AxisTaps {
    Scratch<std::int32_t> first;
    Scratch<std::uint32_t> count;
    Scratch<float> weights;
    // Also the spacing of the rows in weights: those for entry k start at k * width, even when
    // count[k] is smaller.
    std::uint32_t width = 0; // taps per target index
    // The lowest and highest source index used by any entry. The scaler reads just this range from
    // the source.
    std::int32_t lowest = 0;
    std::int32_t highest = 0;
};

// Upper bound on the taps of one target index. Linear and cubic use a fixed number whatever the
// ratio. The default branch serves area averaging, where the interval may cut a pixel at both
// ends: 100 source pixels to 30 gives ceil(3.33) + 2 = 6, and an interval touches at most 5.
std::uint32_t tapWidth(WICBitmapInterpolationMode mode, std::uint32_t source, std::uint32_t target)
{
    switch (mode) {
    case WICBitmapInterpolationModeLinear:
        return 2;
    case WICBitmapInterpolationModeCubic:
    case WICBitmapInterpolationModeHighQualityCubic:
        return 4;
    default:
        return std::uint32_t(std::ceil(double(source) / target)) + 2;
    }
}

// Cubic weight for a source pixel at distance t from the sampling point, zero from distance 2 on.
// Halfway between two pixels the four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which sum
// to 1.
float catmullRom(double t)
{
    t = std::fabs(t);
    if (t < 1.0)
        return float(1.5 * t * t * t - 2.5 * t * t + 1.0);
    if (t < 2.0)
        return float(-0.5 * t * t * t + 2.5 * t * t - 4.0 * t + 2.0);
    return 0.0f;
}

// Fills the taps for target indices start to start + n - 1 of one axis. Entries are numbered from
// 0 within that range, so callers index with k and not with the target position. Returns false
// only when an allocation fails; n and both sizes must be above 0.
bool buildTaps(AxisTaps& taps, WICBitmapInterpolationMode mode, std::uint32_t source, std::uint32_t target,
               std::uint32_t start, std::uint32_t n)
{
    taps.width = tapWidth(mode, source, target);
    if (!taps.first.allocate(n) || !taps.count.allocate(n) || !taps.weights.allocate(std::uint64_t(n) * taps.width))
        return false;
    const double scale = double(source) / double(target);
    const std::int32_t last = std::int32_t(source) - 1;
    // Start from the opposite ends, so the first entry sets both bounds.
    taps.lowest = last;
    taps.highest = 0;
    auto clampIndex = [last](std::int64_t i) { return std::int32_t(i < 0 ? 0 : i > last ? last : i); };
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t i = start + k;
        float* w = &taps.weights[std::size_t(k) * taps.width];
        std::int64_t from;
        std::uint32_t count;
        if (mode == WICBitmapInterpolationModeLinear || mode == WICBitmapInterpolationModeCubic ||
            mode == WICBitmapInterpolationModeHighQualityCubic) {
            // Pixel centres lie at half positions, hence the two shifts by 0.5. Going from 4
            // pixels to 8, target 0 has its centre at 0.5 * 0.5 - 0.5 = -0.25, so base is -1, f is
            // 0.75 and the linear weights are 0.25 and 0.75 for pixels -1 and 0.
            const double centre = (i + 0.5) * scale - 0.5;
            const double base = std::floor(centre);
            const double f = centre - base;
            if (mode == WICBitmapInterpolationModeLinear) {
                from = std::int64_t(base);
                count = 2;
                w[0] = float(1.0 - f);
                w[1] = float(f);
            } else {
                // The four taps lie at base - 1 to base + 2, so their distances from the centre
                // are f + 1, f, f - 1 and f - 2.
                from = std::int64_t(base) - 1;
                count = 4;
                for (int t = 0; t < 4; ++t)
                    w[t] = catmullRom(f + 1.0 - t);
            }
        } else {
            // Averages the source interval that the target pixel covers, weighting each pixel by
            // its overlap. From 5 pixels to 2 the scale is 2.5: target 0 covers 0 to 2.5 and takes
            // pixels 0, 1 and 2 with weights 0.4, 0.4 and 0.2.
            const double a = i * scale;
            const double b = (i + 1) * scale;
            from = std::int64_t(std::floor(a));
            std::int64_t to = std::int64_t(std::ceil(b)) - 1;
            // Rounding in the products may push an end slightly past the image or leave the
            // interval empty, so the range is held inside it and keeps at least one tap.
            if (to > last)
                to = last;
            if (to < from)
                to = from;
            count = std::uint32_t(to - from + 1);
            if (count > taps.width)
                count = taps.width;
            for (std::uint32_t t = 0; t < count; ++t) {
                const double lo = double(from + t) > a ? double(from + t) : a;
                const double hi = double(from + t + 1) < b ? double(from + t + 1) : b;
                w[t] = float(hi > lo ? (hi - lo) / scale : 0.0);
            }
        }
        // Taps beyond the edge fold onto the edge pixel.
        std::int32_t first = clampIndex(from);
        // Where taps overhang, the clamped span is shorter than count. In the linear example
        // above, pixels -1 and 0 both clamp to 0, so the span is 1 and the single weight becomes
        // 0.25 + 0.75 = 1.
        std::int32_t lastTap = clampIndex(from + count - 1);
        float folded[64];
        const std::uint32_t span = std::uint32_t(lastTap - first + 1);
        // The folding array has 64 entries, so wider taps have to take the branch that keeps the
        // weights as they are.
        if (span > taps.width || taps.width > 64) {
            // Fant over wide spans never leaves the image, so nothing folds.
            taps.first[k] = first;
            taps.count[k] = count;
        } else {
            for (std::uint32_t t = 0; t < span; ++t)
                folded[t] = 0.0f;
            // Sums go through a separate array because several taps may land on one slot, and
            // writing into w directly would overwrite weights not yet read.
            for (std::uint32_t t = 0; t < count; ++t)
                folded[clampIndex(from + t) - first] += w[t];
            for (std::uint32_t t = 0; t < span; ++t)
                w[t] = folded[t];
            taps.first[k] = first;
            taps.count[k] = span;
        }
        // Dividing by the sum removes the rounding error of the float weights, so a flat area
        // keeps its value. A sum of zero is left alone to avoid a division by zero.
        float sum = 0.0f;
        for (std::uint32_t t = 0; t < taps.count[k]; ++t)
            sum += w[t];
        if (sum != 0.0f && sum != 1.0f)
            for (std::uint32_t t = 0; t < taps.count[k]; ++t)
                w[t] /= sum;
        if (taps.first[k] < taps.lowest)
            taps.lowest = taps.first[k];
        const std::int32_t end = taps.first[k] + std::int32_t(taps.count[k]) - 1;
        if (end > taps.highest)
            taps.highest = end;
    }
    return true;
}

class BitmapScaler final : public DerivedSource<BitmapScaler, IWICBitmapScaler> {
public:
    // Only formats with a known layout are taken, and the output keeps the source's format. An
    // empty source is refused because there would be no edge pixel to clamp to.
    HRESULT Initialize(IWICBitmapSource* source, std::uint32_t width, std::uint32_t height,
                       WICBitmapInterpolationMode mode) override
    {
        if (!source || width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide ||
            mode > WICBitmapInterpolationModeHighQualityCubic)
            return E_INVALIDARG;
        if (source_)
            return WINCODEC_ERR_WRONGSTATE;
        GUID format;
        VM_RETURN_IF_FAILED(source->GetPixelFormat(&format));
        layout_ = findPixelLayout(format);
        if (!layout_)
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        VM_RETURN_IF_FAILED(source->GetSize(&sourceWidth_, &sourceHeight_));
        if (sourceWidth_ == 0 || sourceHeight_ == 0)
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        width_ = width;
        height_ = height;
        mode_ = mode;
        source_.retain(source);
        return S_OK;
    }

    // Fills a non-empty rectangle of the output, already checked against
    // its size and the caller's buffer.
    HRESULT copyRect(const WICRect& r, std::uint32_t stride, std::uint8_t* buffer)
    {
        if (mode_ == WICBitmapInterpolationModeNearestNeighbor)
            return copyNearest(r, stride, buffer);
        return copyFiltered(r, stride, buffer);
    }

private:
    // Copies whole pixels without unpacking them, so their bytes come through unchanged. Each read
    // fetches one full source row, even for a narrow rectangle.
    HRESULT copyNearest(const WICRect& r, std::uint32_t stride, std::uint8_t* buffer)
    {
        const std::uint32_t bpp = layout_->bytesPerPixel;
        const std::uint64_t rowBytes = std::uint64_t(sourceWidth_) * bpp;
        if (rowBytes > 0xFFFFFFFFu)
            return E_OUTOFMEMORY;
        Scratch<std::uint8_t> row;
        Scratch<std::uint32_t> columns;
        if (!row.allocate(rowBytes) || !columns.allocate(std::uint32_t(r.Width)))
            return E_OUTOFMEMORY;
        // The column choice is the same for every row, so it is worked out once.
        for (std::int32_t x = 0; x < r.Width; ++x)
            columns[x] = nearestIndex(std::uint32_t(r.X + x), sourceWidth_, width_);
        // No row is loaded yet; the signed 64-bit type keeps -1 apart from every real row number.
        // When enlarging, neighbouring target rows often share a source row, and only the first of
        // them reads it.
        std::int64_t loaded = -1;
        for (std::int32_t y = 0; y < r.Height; ++y) {
            const std::uint32_t sy = nearestIndex(std::uint32_t(r.Y + y), sourceHeight_, height_);
            if (std::int64_t(sy) != loaded) {
                const WICRect line{0, std::int32_t(sy), std::int32_t(sourceWidth_), 1};
                VM_RETURN_IF_FAILED(source_->CopyPixels(&line, std::uint32_t(rowBytes), std::uint32_t(rowBytes),
                                                        row.get()));
                loaded = sy;
            }
            std::uint8_t* out = buffer + std::size_t(y) * stride;
            for (std::int32_t x = 0; x < r.Width; ++x)
                std::memcpy(out + std::size_t(x) * bpp, row.get() + std::size_t(columns[x]) * bpp, bpp);
        }
        return S_OK;
    }

    // The source pixel under the centre of target pixel i, that is (i + 0.5) * source / target
    // rounded down, in whole numbers. From 2 pixels to 4 the indices are 0, 0, 1, 1; from 4 to 2
    // they are 1 and 3.
    static std::uint32_t nearestIndex(std::uint32_t i, std::uint32_t source, std::uint32_t target)
    {
        const std::uint64_t s = (std::uint64_t(2) * i + 1) * source / (std::uint64_t(2) * target);
        return std::uint32_t(s < source ? s : source - 1);
    }

    // Filters in two passes: every source row of a band is first reduced to the output width, then
    // those rows are blended into output rows. The column taps hold for the whole call, while the
    // row taps are built anew for each band.
    HRESULT copyFiltered(const WICRect& r, std::uint32_t stride, std::uint8_t* buffer)
    {
        const std::uint32_t channels = layout_->channels;
        const std::uint32_t bpp = layout_->bytesPerPixel;
        AxisTaps across;
        if (!buildTaps(across, mode_, sourceWidth_, width_, std::uint32_t(r.X), std::uint32_t(r.Width)))
            return E_OUTOFMEMORY;
        // Only columns that some tap uses are read. Positions in across.first are absolute, so
        // colFirst has to be subtracted when indexing the unpacked row.
        const std::int32_t colFirst = across.lowest;
        const std::uint32_t cols = std::uint32_t(across.highest - across.lowest + 1);
        const std::uint64_t rawRow = std::uint64_t(cols) * bpp;
        const std::uint64_t outFloats = std::uint64_t(r.Width) * channels;

        Scratch<float> unpacked;
        Scratch<float> result;
        if (!unpacked.allocate(std::uint64_t(cols) * channels) || !result.allocate(outFloats))
            return E_OUTOFMEMORY;

        for (std::int32_t y0 = 0; y0 < r.Height;) {
            // A band of target rows whose source rows fit one read.
            std::int32_t n = r.Height - y0 < std::int32_t(kBandRows) ? r.Height - y0 : std::int32_t(kBandRows);
            AxisTaps down;
            // Halves the band until its source rows fit 64 MiB, or one target row is left. With
            // 160000 bytes per source row and a tenfold reduction, 64 target rows need about 640
            // source rows, or 102 MB; 32 rows need about 51 MB and pass.
            for (;;) {
                if (!buildTaps(down, mode_, sourceHeight_, height_, std::uint32_t(r.Y + y0), std::uint32_t(n)))
                    return E_OUTOFMEMORY;
                const std::uint64_t rows = std::uint64_t(down.highest - down.lowest + 1);
                if (n == 1 || rows * rawRow <= (std::uint64_t(64) << 20))
                    break;
                n /= 2;
            }
            const std::uint32_t rows = std::uint32_t(down.highest - down.lowest + 1);
            // A single target row may go over the budget above, but its read still has to fit the
            // 32-bit buffer size of CopyPixels.
            if (rawRow * rows > 0xFFFFFFFFu)
                return E_OUTOFMEMORY;
            Scratch<std::uint8_t> raw;
            Scratch<float> across_rows;
            if (!raw.allocate(rawRow * rows) || !across_rows.allocate(outFloats * rows))
                return E_OUTOFMEMORY;
            // Source rows at the seam of two bands may be read again, since nothing is carried
            // over from the band before.
            const WICRect part{colFirst, down.lowest, std::int32_t(cols), std::int32_t(rows)};
            VM_RETURN_IF_FAILED(
                source_->CopyPixels(&part, std::uint32_t(rawRow), std::uint32_t(rawRow * rows), raw.get()));
            for (std::uint32_t sy = 0; sy < rows; ++sy) {
                unpackChannels(*layout_, raw.get() + rawRow * sy, cols, unpacked.get());
                float* out = across_rows.get() + outFloats * sy;
                for (std::int32_t x = 0; x < r.Width; ++x) {
                    const float* w = &across.weights[std::size_t(x) * across.width];
                    // Points at the first tap's pixel; further taps follow one pixel, that is
                    // channels floats, apart.
                    const float* in = unpacked.get() + std::size_t(across.first[x] - colFirst) * channels;
                    for (std::uint32_t c = 0; c < channels; ++c) {
                        float sum = 0.0f;
                        for (std::uint32_t t = 0; t < across.count[x]; ++t)
                            sum += w[t] * in[std::size_t(t) * channels + c];
                        out[std::size_t(x) * channels + c] = sum;
                    }
                }
            }
            for (std::int32_t k = 0; k < n; ++k) {
                const float* w = &down.weights[std::size_t(k) * down.width];
                // The same step in the other direction: taps are now whole rows apart, outFloats
                // floats each, counted from down.lowest, the first row held.
                const float* in = across_rows.get() + outFloats * std::size_t(down.first[k] - down.lowest);
                for (std::uint64_t i = 0; i < outFloats; ++i) {
                    float sum = 0.0f;
                    for (std::uint32_t t = 0; t < down.count[k]; ++t)
                        sum += w[t] * in[outFloats * t + i];
                    result[i] = sum;
                }
                packChannels(*layout_, result.get(), std::uint32_t(r.Width), buffer + std::size_t(y0 + k) * stride);
            }
            // Advances by the band actually used, which may have been halved, not by kBandRows.
            y0 += n;
        }
        return S_OK;
    }

    std::uint32_t sourceWidth_ = 0;
    std::uint32_t sourceHeight_ = 0;
    WICBitmapInterpolationMode mode_ = 0;
};

} // namespace

HRESULT createFormatConverter(IWICFormatConverter** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    return createObject<IWICFormatConverter, FormatConverter>(out);
}

HRESULT createBitmapScaler(IWICBitmapScaler** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    return createObject<IWICBitmapScaler, BitmapScaler>(out);
}

// Gives the caller one reference to a source in the wanted format. If the source already has it,
// that same object comes back with an added reference, so the result is not always a new object.
// Otherwise it is a converter that reads the source whenever pixels are requested.
HRESULT convertBitmapSource(const GUID& format, IWICBitmapSource* source, IWICBitmapSource** out)
{
    if (!out || !source)
        return E_INVALIDARG;
    *out = nullptr;
    GUID current;
    VM_RETURN_IF_FAILED(source->GetPixelFormat(&current));
    if (current == format) {
        source->AddRef();
        *out = source;
        return S_OK;
    }
    Holder<IWICFormatConverter> converter;
    VM_RETURN_IF_FAILED(createFormatConverter(converter.put()));
    // The converter is passed on only once it is initialised; on an unsupported format the out
    // pointer stays null.
    VM_RETURN_IF_FAILED(converter->Initialize(source, format, WICBitmapDitherTypeNone, nullptr, 0.0,
                                              WICBitmapPaletteTypeCustom));
    *out = converter.detach();
    return S_OK;
}

} // namespace vm::imaging

// Defined outside the namespace, so code that calls the platform's function by its global name
// reaches the converter here.
HRESULT WICConvertBitmapSource(REFWICPixelFormatGUID format, IWICBitmapSource* source, IWICBitmapSource** out)
{
    return vm::imaging::convertBitmapSource(format, source, out);
}
