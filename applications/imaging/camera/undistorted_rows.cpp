// CopyRows of the undistorted bitmap source: each output pixel's ray goes
// through the lens projector to a source position, the source rows a strip
// of output rows needs are made resident in the ring, and the pixel is
// interpolated bilinearly from its four neighbours or replaced by the back
// value.
//
// Everything here runs rounding toward negative infinity (this file is built
// with -frounding-math so the compiler honours the mode): projections,
// positions accumulated by repeated addition of the pixel size, the
// narrowing of positions to single precision, weights and sums. With "+0.5
// then truncate" in the integer formats this makes an identity camera
// reproduce its source exactly when the grid positions are exact.
//
// One loop per variant and format, chosen at creation: the per-pixel loop
// carries no dispatch.
#include "applications/core/math/rounding_mode_scope.h"
#include "applications/imaging/camera/undistorted_source_object.h"
#include "applications/imaging/lens/lens_projection.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vm::undistortion_detail {

namespace {

using Projector = void (*)(const CameraIntrinsics&, const double[3], double[2]);

// Positions this far past the first or last column or row still count as
// inside; the weights of the missing neighbour are then tiny or negative.
constexpr double kInsideTolerance = 1e-4;
// The empty row range.
constexpr double kNoRowLow = 9999.0;
constexpr double kNoRowHigh = -9999.0;
// A strip covers the output rows up to this many rows ahead of its first.
constexpr std::uint64_t kStripRows = 33;
// Source rows added above and below a strip's estimate, so that rows bending
// between the sampled columns are rarely missed (a miss is fetched per
// pixel, which is slower but never wrong).
constexpr std::int64_t kStripMargin = 2;

struct RowRange {
    double low = kNoRowLow;
    double high = kNoRowHigh;
};

// The smallest and largest normalised source v along the output row at ray
// y, sampled from xMin in steps of `step` while below xMax. A step too small
// to move x ends the walk instead of looping forever.
template <Projector Project>
RowRange sourceRowRange(const UndistortedSourceObject& o, double y, double step)
{
    RowRange range;
    if (!(o.xMin < o.xMax))
        return range;
    double x = o.xMin;
    while (x < o.xMax) {
        const double ray[3] = {x, y, 1.0};
        double uv[2];
        Project(o.intrinsics, ray, uv);
        if (uv[1] < range.low)
            range.low = uv[1];
        if (uv[1] > range.high)
            range.high = uv[1];
        const double next = x + step;
        if (!(next > x))
            break;
        x = next;
    }
    return range;
}

// A source row position to a row index, clamped a little beyond the image
// first so that no infinite or huge value is converted to an integer.
std::int64_t rowIndexOf(double position, std::int64_t height)
{
    const double lowest = -8.0;
    const double highest = double(height) + 8.0;
    if (!(position > lowest))
        return std::int64_t(lowest);
    if (position > highest)
        return std::int64_t(highest);
    return std::int64_t(std::trunc(position));
}

// The four neighbours of a sample and their weights.
struct Neighbours {
    const std::uint8_t* p00;
    const std::uint8_t* p10;
    const std::uint8_t* p01;
    const std::uint8_t* p11;
    float w00, w10, w01, w11;
};

std::uint16_t load16(const std::uint8_t* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

float loadFloat(const std::uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

float weighted(const Neighbours& n, float a, float b, float c, float d)
{
    return a * n.w00 + b * n.w10 + c * n.w01 + d * n.w11;
}

// Integer channels: sum + 0.5 truncated, clamped to the channel's range
// (the slightly negative weights of the tolerance band can push a sum a
// little past either end, which must not wrap white to black).
template <class Channel, int Count>
void sampleInteger(const Neighbours& n, std::uint8_t* out)
{
    constexpr float kTop = float(std::numeric_limits<Channel>::max());
    for (int c = 0; c < Count; ++c) {
        float a, b, d, e;
        if constexpr (sizeof(Channel) == 1) {
            a = n.p00[c];
            b = n.p10[c];
            d = n.p01[c];
            e = n.p11[c];
        } else {
            a = load16(n.p00 + 2 * c);
            b = load16(n.p10 + 2 * c);
            d = load16(n.p01 + 2 * c);
            e = load16(n.p11 + 2 * c);
        }
        float value = weighted(n, a, b, d, e) + 0.5f;
        if (!(value > 0.0f))
            value = 0.0f;
        if (value > kTop)
            value = kTop;
        const Channel stored = static_cast<Channel>(value);
        std::memcpy(out + sizeof(Channel) * c, &stored, sizeof(Channel));
    }
}

void sampleFloat(const Neighbours& n, std::uint8_t* out)
{
    float result[4];
    for (int c = 0; c < 4; ++c)
        result[c] = weighted(n, loadFloat(n.p00 + 4 * c), loadFloat(n.p10 + 4 * c), loadFloat(n.p01 + 4 * c),
                             loadFloat(n.p11 + 4 * c));
    std::memcpy(out, result, 16);
}

float widenHalf(std::uint16_t h)
{
    const std::uint32_t bits = widenHalfBits(h);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::uint16_t narrowHalf(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return narrowHalfBits(bits);
}

void sampleHalf(const Neighbours& n, std::uint8_t* out)
{
    for (int c = 0; c < 4; ++c) {
        const float value = weighted(n, widenHalf(load16(n.p00 + 2 * c)), widenHalf(load16(n.p10 + 2 * c)),
                                     widenHalf(load16(n.p01 + 2 * c)), widenHalf(load16(n.p11 + 2 * c)));
        const std::uint16_t h = narrowHalf(value);
        std::memcpy(out + 2 * c, &h, 2);
    }
}

template <OutputFormat F>
void samplePixel(const Neighbours& n, std::uint8_t* out)
{
    if constexpr (F == OutputFormat::Bgra8)
        sampleInteger<std::uint8_t, 4>(n, out);
    else if constexpr (F == OutputFormat::Rgb16)
        sampleInteger<std::uint16_t, 3>(n, out);
    else if constexpr (F == OutputFormat::Rgba16)
        sampleInteger<std::uint16_t, 4>(n, out);
    else if constexpr (F == OutputFormat::RgbaFloat)
        sampleFloat(n, out);
    else
        sampleHalf(n, out);
}

void fillRow(std::uint8_t* row, std::uint32_t width, const std::uint8_t* back, std::uint32_t bpp)
{
    for (std::uint32_t i = 0; i < width; ++i)
        std::memcpy(row + std::uint64_t(i) * bpp, back, bpp);
}

template <Projector Project, OutputFormat F>
HRESULT copyRowsOf(UndistortedSourceObject& o, std::uint32_t first, std::uint32_t count, std::uint8_t* buffer,
                   const std::uint8_t* back)
{
    RoundingModeScope downward(FE_DOWNWARD);

    const std::uint32_t bpp = bytesPerPixel(F);
    const std::uint32_t outWidth = o.outputWidth;
    const std::uint64_t rowBytes = std::uint64_t(outWidth) * bpp;
    const std::int64_t srcWidth = o.sourceWidth;
    const std::int64_t srcHeight = o.sourceHeight;
    const double limitX = double(srcWidth) - 1.0 + kInsideTolerance;
    const double limitY = double(srcHeight) - 1.0 + kInsideTolerance;
    const double pixelSize = o.pixelSize;
    const std::uint32_t scanSamples = outWidth / 32;
    const double scanStep = scanSamples == 0 ? std::numeric_limits<double>::infinity()
                                             : (o.xMax - o.xMin) / double(scanSamples);
    const SourceRowRing& ring = o.ring;

    double y = o.yMin + double(first) * pixelSize;
    double stripEnd = y - 1.0;
    RowRange carried = sourceRowRange<Project>(o, y, scanStep);

    for (std::uint32_t r = 0; r < count; ++r) {
        const std::uint64_t j = std::uint64_t(first) + r;
        std::uint8_t* row = buffer + rowBytes * r;
        if (y > stripEnd) {
            stripEnd = o.yMin + double(j + kStripRows) * pixelSize;
            const RowRange next = sourceRowRange<Project>(o, stripEnd, scanStep);
            std::int64_t firstSrc = rowIndexOf(o.maxSide * std::min(carried.low, next.low) + o.halfHeight, srcHeight) -
                                    kStripMargin;
            std::int64_t lastSrc = rowIndexOf(o.maxSide * std::max(carried.high, next.high) + o.halfHeight + 0.5,
                                              srcHeight) +
                                   kStripMargin;
            carried = next;
            if (firstSrc >= srcHeight || lastSrc <= 0) {
                fillRow(row, outWidth, back, bpp);
                y += pixelSize;
                continue;
            }
            if (firstSrc >= lastSrc)
                lastSrc = firstSrc + 1;
            VM_RETURN_IF_FAILED(o.fetchSourceRows(firstSrc, lastSrc + 1));
        }

        double x = o.xMin;
        for (std::uint32_t i = 0; i < outWidth; ++i, x += pixelSize) {
            std::uint8_t* out = row + std::uint64_t(i) * bpp;
            const double ray[3] = {x, y, 1.0};
            double uv[2];
            Project(o.intrinsics, ray, uv);
            const double px = o.maxSide * uv[0] + o.halfWidth;
            const double py = o.maxSide * uv[1] + o.halfHeight;
            // NaN fails these tests, so only finite in-range positions
            // reach the integer conversions.
            if (!(px > -kInsideTolerance && px < limitX && py > -kInsideTolerance && py < limitY)) {
                std::memcpy(out, back, bpp);
                continue;
            }
            const std::int64_t xi = std::int64_t(std::trunc(px));
            const std::int64_t yi = std::int64_t(std::trunc(py));
            // Neighbours past the last column or row (the tolerance band)
            // are the edge pixel itself.
            const std::int64_t xNext = std::min(xi + 1, srcWidth - 1);
            const std::int64_t yNext = std::min(yi + 1, srcHeight - 1);
            if (!ring.holds(yi) || !ring.holds(yNext)) {
                // A row the strip's estimate missed: widen the resident band
                // to take it in, never narrow it.
                std::int64_t lo = yi, hi = yNext + 1;
                if (ring.rowCount > 0) {
                    lo = std::min<std::int64_t>(lo, ring.firstRow);
                    hi = std::max<std::int64_t>(hi, std::int64_t(ring.firstRow) + ring.rowCount);
                }
                VM_RETURN_IF_FAILED(o.fetchSourceRows(lo, hi));
            }

            const float pxf = static_cast<float>(px);
            const float pyf = static_cast<float>(py);
            const float fx = pxf - static_cast<float>(xi);
            const float fy = pyf - static_cast<float>(yi);
            const std::uint64_t slotPixels = std::uint64_t(srcWidth);
            const std::uint64_t slot0 = std::uint64_t((ring.startSlot + (yi - ring.firstRow)) & ring.slotMask);
            const std::uint64_t slot1 = std::uint64_t((ring.startSlot + (yNext - ring.firstRow)) & ring.slotMask);
            const std::uint8_t* row0 = ring.pixels.data() + slot0 * slotPixels * bpp;
            const std::uint8_t* row1 = ring.pixels.data() + slot1 * slotPixels * bpp;
            Neighbours n;
            n.p00 = row0 + std::uint64_t(xi) * bpp;
            n.p10 = row0 + std::uint64_t(xNext) * bpp;
            n.p01 = row1 + std::uint64_t(xi) * bpp;
            n.p11 = row1 + std::uint64_t(xNext) * bpp;
            n.w00 = (1.0f - fx) * (1.0f - fy);
            n.w10 = fx * (1.0f - fy);
            n.w01 = (1.0f - fx) * fy;
            n.w11 = fx * fy;
            samplePixel<F>(n, out);
        }
        y += pixelSize;
    }
    return S_OK;
}

template <Projector Project>
RowCopier copierForFormat(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Bgra8:
        return &copyRowsOf<Project, OutputFormat::Bgra8>;
    case OutputFormat::Rgb16:
        return &copyRowsOf<Project, OutputFormat::Rgb16>;
    case OutputFormat::Rgba16:
        return &copyRowsOf<Project, OutputFormat::Rgba16>;
    case OutputFormat::RgbaFloat:
        return &copyRowsOf<Project, OutputFormat::RgbaFloat>;
    default:
        return &copyRowsOf<Project, OutputFormat::RgbaHalf>;
    }
}

} // namespace

RowCopier selectRowCopier(LensVariant variant, OutputFormat format)
{
    switch (variant) {
    case LensVariant::PinholeFocal:
        return copierForFormat<projectUndistortedFocal>(format);
    case LensVariant::PinholeCentre:
        return copierForFormat<projectUndistortedCentre>(format);
    case LensVariant::PinholeFullK:
        return copierForFormat<projectUndistortedFullK>(format);
    case LensVariant::DivisionFocal:
        return copierForFormat<projectDivisionFocal>(format);
    case LensVariant::DivisionCentre:
        return copierForFormat<projectDivisionCentre>(format);
    case LensVariant::DivisionFullK:
        return copierForFormat<projectDivisionFullK>(format);
    case LensVariant::Brown3Centre:
        return copierForFormat<projectBrown3Centre>(format);
    case LensVariant::Brown3FullK:
        return copierForFormat<projectBrown3FullK>(format);
    case LensVariant::Brown4Centre:
        return copierForFormat<projectBrown4Centre>(format);
    case LensVariant::Brown4FullK:
        return copierForFormat<projectBrown4FullK>(format);
    case LensVariant::Brown3T2Centre:
        return copierForFormat<projectBrown3T2Centre>(format);
    case LensVariant::Brown3T2FullK:
        return copierForFormat<projectBrown3T2FullK>(format);
    case LensVariant::Brown4T2Centre:
        return copierForFormat<projectBrown4T2Centre>(format);
    default:
        return copierForFormat<projectBrown4T2FullK>(format);
    }
}

} // namespace vm::undistortion_detail
