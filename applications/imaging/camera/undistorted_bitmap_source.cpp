// The undistorted bitmap source: factories, output geometry and the source
// row ring. The resampling itself is in undistorted_rows.cpp.
#include "applications/imaging/camera/undistorted_bitmap_source.h"

#include "applications/imaging/camera/undistorted_source_object.h"
#include "applications/imaging/codecs/format_converter.h"
#include "applications/imaging/lens/distortion_inversion.h"
#include "applications/imaging/lens/lens_projection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vm::undistortion_detail {

namespace {

// The ring never needs more than a few hundred source rows of a real image;
// a request beyond this is an impossible image, answered E_OUTOFMEMORY
// rather than attempted.
constexpr std::uint64_t kMaxRingBytes = std::uint64_t(1) << 38;

// Rows and columns travel as 32-bit signed values in copy requests.
constexpr std::uint32_t kMaxSourceSide = 0x7FFFFFFFu;

// Pairs one camera-model code with the lens variant that handles it. Several codes may name the
// same variant, so a variant does not lead back to a single code.
struct VariantOfCode {
    CameraModelCode code;
    LensVariant variant;
};

// Searched by exact match. Eighteen codes reach fourteen variants: 0x300 shares a variant with
// 0x000, 0x301 with 0x001, 0x400 with 0x200 and 0x401 with 0x201. The Brown models have entries
// only with a centre or a full matrix, so a code such as 0x002 finds nothing and creation is
// refused.
const VariantOfCode kVariants[] = {
    {0x000, LensVariant::PinholeFocal},  {0x300, LensVariant::PinholeFocal},   {0x100, LensVariant::PinholeCentre},
    {0x200, LensVariant::PinholeFullK},  {0x400, LensVariant::PinholeFullK},   {0x001, LensVariant::DivisionFocal},
    {0x301, LensVariant::DivisionFocal}, {0x101, LensVariant::DivisionCentre}, {0x201, LensVariant::DivisionFullK},
    {0x401, LensVariant::DivisionFullK}, {0x102, LensVariant::Brown3Centre},   {0x402, LensVariant::Brown3FullK},
    {0x103, LensVariant::Brown4Centre},  {0x403, LensVariant::Brown4FullK},    {0x104, LensVariant::Brown3T2Centre},
    {0x404, LensVariant::Brown3T2FullK}, {0x105, LensVariant::Brown4T2Centre}, {0x405, LensVariant::Brown4T2FullK},
};

// The intrinsic half of a variant; DistortionKind is the other half. Splitting them lets
// invertBorderSample undo the two steps one after the other instead of spelling out each
// combination.
enum class IntrinsicKind { Focal, Centre, FullK };
enum class DistortionKind { None, Division, Brown3, Brown4, Brown3T2, Brown4T2 };

IntrinsicKind intrinsicKindOf(LensVariant v)
{
    switch (v) {
    case LensVariant::PinholeFocal:
    case LensVariant::DivisionFocal:
        return IntrinsicKind::Focal;
    case LensVariant::PinholeFullK:
    case LensVariant::DivisionFullK:
    case LensVariant::Brown3FullK:
    case LensVariant::Brown4FullK:
    case LensVariant::Brown3T2FullK:
    case LensVariant::Brown4T2FullK:
        return IntrinsicKind::FullK;
    // Takes the pinhole, division and Brown variants that have a centre but neither skew nor
    // aspect. A new variant with other intrinsics needs its own case above, or its border would be
    // inverted with this form.
    default:
        return IntrinsicKind::Centre;
    }
}

DistortionKind distortionKindOf(LensVariant v)
{
    switch (v) {
    case LensVariant::PinholeFocal:
    case LensVariant::PinholeCentre:
    case LensVariant::PinholeFullK:
        return DistortionKind::None;
    case LensVariant::DivisionFocal:
    case LensVariant::DivisionCentre:
    case LensVariant::DivisionFullK:
        return DistortionKind::Division;
    case LensVariant::Brown3Centre:
    case LensVariant::Brown3FullK:
        return DistortionKind::Brown3;
    case LensVariant::Brown4Centre:
    case LensVariant::Brown4FullK:
        return DistortionKind::Brown4;
    case LensVariant::Brown3T2Centre:
    case LensVariant::Brown3T2FullK:
        return DistortionKind::Brown3T2;
    // Left for Brown4T2Centre and Brown4T2FullK. Any variant added to the enum without a case
    // above would also land here.
    default:
        return DistortionKind::Brown4T2;
    }
}

// A border sample (u, v) of the normalised image back to its ray (x, y, 1).
void invertBorderSample(LensVariant variant, const CameraIntrinsics& k, double u, double v, double out[2])
{
    // The intrinsic form without the division by f (the division model
    // needs the point before it).
    double up = u, vp = v;
    switch (intrinsicKindOf(variant)) {
    // The sample is used as it stands, so cx and cy have no effect on the window of a focal-only
    // variant.
    case IntrinsicKind::Focal:
        break;
    case IntrinsicKind::Centre:
        up = u - k.cx;
        vp = v - k.cy;
        break;
    case IntrinsicKind::FullK:
        // Undoes u = f*x + skew*y + cx and v = f*aspect*y + cy. vp must come first: it equals f*y,
        // so (skew / f) * vp is the skew*y that has to leave u before up equals f*x.
        vp = (v - k.cy) / k.aspect;
        up = u - k.cx - (k.skew / k.focal) * vp;
        break;
    }
    const double invF = safeReciprocal(k.focal);
    const double distorted[2] = {up * invF, vp * invF};
    switch (distortionKindOf(variant)) {
    case DistortionKind::None:
        out[0] = distorted[0];
        out[1] = distorted[1];
        break;
    case DistortionKind::Division: {
        // Closed form of x = xd / (1 + k1*r^2) with xd = up / f, multiplied through by f^2 so that
        // one reciprocal serves both axes. With f = 1, k1 = -0.2 and (up, vp) = (0.5, 0), d is
        // 0.95 and the ray lies at x = 0.526.
        const double d = k.focal * k.focal + k.k1 * (up * up + vp * vp);
        const double id = safeReciprocal(d);
        out[0] = k.focal * up * id;
        out[1] = k.focal * vp * id;
        break;
    }
    case DistortionKind::Brown3:
        // The Brown models are inverted iteratively, down to kUndistortTolerance, and start from
        // the point already divided by f, unlike the division model above.
        undistortPointNewton3(k.k1, k.k2, k.k3, distorted, out, kUndistortTolerance);
        break;
    case DistortionKind::Brown4:
        undistortPointNewton4(k.k1, k.k2, k.k3, k.k4, distorted, out, kUndistortTolerance);
        break;
    case DistortionKind::Brown3T2:
        undistortPointNewton3T2(k.k1, k.k2, k.k3, k.p1, k.p2, distorted, out, kUndistortTolerance);
        break;
    case DistortionKind::Brown4T2:
        undistortPointNewton4T2(k.k1, k.k2, k.k3, k.k4, k.p1, k.p2, distorted, out, kUndistortTolerance);
        break;
    }
}

// A size computed in double to a pixel count: false unless it is finite and
// lies in 1 .. 2^32 - 1 after rounding half up.
bool roundedSide(double value, std::uint32_t* side)
{
    // 0.5 becomes 1 and is accepted, 0.49 becomes 0 and is refused. The test below is written
    // negated so that NaN, which fails both comparisons, is refused too; *side is then left
    // untouched.
    const double r = std::trunc(value + 0.5);
    if (!(r >= 1.0 && r <= 4294967295.0))
        return false;
    *side = static_cast<std::uint32_t>(r);
    return true;
}

// Shared body of the five public factories, which differ only in F. The model code is checked
// before the intrinsics, so an unknown code answers E_UNEXPECTED even when the intrinsics pointer
// is null as well.
template <OutputFormat F>
HRESULT createUndistortedSource(IWICBitmapSource* source, CameraModelCode code, const CameraIntrinsics* intrinsics,
                                std::int32_t fitMode, std::int32_t resolutionMode, std::int32_t principalMode,
                                IUndistortedBitmapSource** out, const std::uint32_t* sourceSize)
{
    LensVariant variant;
    if (!lensVariantOfCode(code, &variant))
        return E_UNEXPECTED;
    if (!intrinsics)
        return E_INVALIDARG;
    return createObject<IUndistortedBitmapSource, UndistortedSourceObject>(
        out, variant, F, source, *intrinsics, fitMode, resolutionMode, principalMode, sourceSize);
}

} // namespace

// Writes *variant only on a match, so a caller must not read it after a false result.
bool lensVariantOfCode(CameraModelCode code, LensVariant* variant)
{
    for (const VariantOfCode& v : kVariants)
        if (v.code == code) {
            *variant = v.variant;
            return true;
        }
    return false;
}

// Must agree with pixelFormatGuid: the source is converted to that GUID, and both the ring's slot
// size and the stride of each read are computed from this number.
std::uint32_t bytesPerPixel(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Bgra8:
        return 4;
    case OutputFormat::Rgb16:
        return 6;
    case OutputFormat::RgbaFloat:
        return 16;
    // Rgba16 and RgbaHalf, four channels of two bytes each.
    default:
        return 8;
    }
}

const GUID& pixelFormatGuid(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Bgra8:
        return GUID_WICPixelFormat32bppBGRA;
    case OutputFormat::Rgb16:
        return GUID_WICPixelFormat48bppRGB;
    case OutputFormat::Rgba16:
        return GUID_WICPixelFormat64bppRGBA;
    case OutputFormat::RgbaFloat:
        return GUID_WICPixelFormat128bppRGBAFloat;
    default:
        return GUID_WICPixelFormat64bppRGBAHalf;
    }
}

// Fills the object in dependency order: source and size first, then the ring, which needs the
// width, and last the modes and the geometry, which needs all of them. Unusable geometry is not a
// failure here; the object is still created and reports 0 x 0.
HRESULT UndistortedSourceObject::init(LensVariant lensVariant, OutputFormat outputFormat, IWICBitmapSource* bitmap,
                                      const CameraIntrinsics& k, std::int32_t fit, std::int32_t resolution,
                                      std::int32_t principal, const std::uint32_t* sourceSize)
{
    variant = lensVariant;
    format = outputFormat;
    // Variant and format are fixed for the object's life, so the matching resampler is picked once
    // and CopyRows only calls through it.
    copier_ = selectRowCopier(variant, format);
    if (!bitmap && !sourceSize)
        return E_INVALIDARG;
    intrinsics = k;
    source.retain(bitmap);
    std::uint32_t w = 0, h = 0;
    // A given size wins even when there is a bitmap, whose own GetSize is then not called.
    if (sourceSize) {
        w = sourceSize[0];
        h = sourceSize[1];
    } else {
        VM_RETURN_IF_FAILED(source->GetSize(&w, &h));
    }
    // The upper limit lets rows, columns and the image height be narrowed to signed 32-bit values
    // later, in the ring fields and in WICRect, without overflow.
    if (w == 0 || h == 0 || w > kMaxSourceSide || h > kMaxSourceSide)
        return E_INVALIDARG;
    sourceWidth = w;
    sourceHeight = h;
    // With a given size the conversion is put off until the first CopyRows. Without one the bitmap
    // cannot be null here, because the first check has refused that case.
    if (!sourceSize)
        VM_RETURN_IF_FAILED(ensureSourcePixelFormat());

    ring.empty();
    // The mask is the slot count minus one and matches the 64 slots allocated below. Slot
    // arithmetic wraps with a bitwise AND, so the count has to stay a power of two.
    ring.slotMask = 63;
    halfWidth = double(w) / 2.0;
    halfHeight = double(h) / 2.0;
    maxSide = double(std::max(w, h));
    invMaxSide = 1.0 / maxSide;
    // A geometry-only object never copies pixels, so it holds no ring.
    if (source)
        VM_RETURN_IF_FAILED(sizeRing(64));

    fitMode = fit;
    // No explicit size has been supplied yet, so that mode falls back to the scaled source;
    // SetOutputSize turns it on later.
    resolutionMode = resolution == kUndistortExplicitSize ? kUndistortScaledSource : resolution;
    principalMode = principal;
    requestedWidth = w;
    requestedHeight = h;
    // The largest 32-bit value stands as the starting budget, so outputs of up to 2^32 - 1 pixels
    // are not shrunk.
    maxPixels = 0xFFFFFFFFu;
    cutOut = 1.0;
    scale = 1.0;
    // Reads the scale, cut-out, budget, modes and source size, so it has to follow all the
    // assignments above.
    updateOutputGeometry();
    return S_OK;
}

// Makes room for `slots` rows plus one further row and one pixel; the ring never shrinks. For 64
// slots of 4000 BGRA pixels that is (65 * 4000 + 1) * 4 = 1,040,004 bytes. slotMask is left alone:
// the caller raises it only after this succeeds, so a failure does not leave a mask that points
// past the storage.
HRESULT UndistortedSourceObject::sizeRing(std::uint64_t slots)
{
    const std::uint64_t bpp = bytesPerPixel(format);
    std::uint64_t pixels = 0, bytes = 0;
    // Each step is checked for overflow before the limit is applied; a wrapped product could
    // otherwise pass as a small request.
    if (__builtin_mul_overflow(slots + 1, std::uint64_t(sourceWidth), &pixels) ||
        __builtin_add_overflow(pixels, 1, &pixels) || __builtin_mul_overflow(pixels, bpp, &bytes) ||
        bytes > kMaxRingBytes)
        return E_OUTOFMEMORY;
    const std::uint64_t before = ring.pixels.size();
    if (bytes <= before)
        return S_OK;
    VM_RETURN_IF_FAILED(ring.pixels.setSize(bytes));
    // Clears only the added tail, because fetchSourceRows goes on using the rows already held in
    // front of it.
    std::memset(ring.pixels.data() + before, 0, bytes - before);
    return S_OK;
}

GUID UndistortedSourceObject::GetPixelFormat() { return pixelFormatGuid(format); }

// The scale has no influence on the size while an explicit size is in force, and setting it does
// not leave that mode.
void UndistortedSourceObject::SetScale(double value)
{
    scale = value;
    updateOutputGeometry();
}

// Changes the window, not the requested resolution: 0.5 halves the image rectangle on both axes
// before its border is turned into rays.
void UndistortedSourceObject::SetCutOut(double value)
{
    cutOut = value;
    updateOutputGeometry();
}

void UndistortedSourceObject::SetMaxPixels(std::uint32_t value)
{
    maxPixels = value;
    updateOutputGeometry();
}

// A zero side is stored like any other value and makes the geometry invalid until a later call
// gives a usable size. The pixel budget applies to an explicit size as well.
void UndistortedSourceObject::SetOutputSize(std::uint32_t width, std::uint32_t height)
{
    requestedWidth = width;
    requestedHeight = height;
    resolutionMode = kUndistortExplicitSize;
    updateOutputGeometry();
}

// Succeeds in a bad state too and then gives 0 x 0, so a caller has to look at the values as well
// as the result.
HRESULT UndistortedSourceObject::GetSize(std::uint32_t* width, std::uint32_t* height)
{
    if (!width || !height)
        return E_POINTER;
    *width = outputWidth;
    *height = outputHeight;
    return S_OK;
}

HRESULT UndistortedSourceObject::GetWindowMatrix(double* m)
{
    if (!m || !geometryValid)
        return E_INVALIDARG;
    const double dx = xMax - xMin, dy = yMax - yMin;
    // Scale and shift so that xMin maps to 0 and xMax to outputWidth. With xMin = -0.5, xMax = 0.5
    // and a width of 4000, m[0] is 4000 and m[2] is 2000, so the ray x = 0 falls on the middle of
    // the output.
    m[0] = outputWidth / dx;
    m[1] = 0.0;
    m[2] = -xMin * outputWidth / dx;
    m[3] = 0.0;
    m[4] = outputHeight / dy;
    m[5] = -yMin * outputHeight / dy;
    m[6] = 0.0;
    m[7] = 0.0;
    m[8] = 1.0;
    return S_OK;
}

HRESULT UndistortedSourceObject::CopyRows(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer,
                                          const std::uint8_t* back)
{
    if (!buffer || !back)
        return E_INVALIDARG;
    // OR-ing the two addresses tests both with one mask: a low bit set in either shows up in the
    // result.
    if (format == OutputFormat::RgbaFloat &&
        ((reinterpret_cast<std::uintptr_t>(buffer) | reinterpret_cast<std::uintptr_t>(back)) & 15u) != 0)
        return E_INVALIDARG;
    if (!geometryValid)
        return E_INVALIDARG;
    if (!source)
        return E_UNEXPECTED;
    // Runs before the count is looked at, so a conversion failure is reported even for a request
    // of no rows. After the first success it returns at once.
    VM_RETURN_IF_FAILED(ensureSourcePixelFormat());
    if (count == 0)
        return S_OK;
    return copier_(*this, first, count, buffer, back);
}

void UndistortedSourceObject::computeOutputBounds()
{
    // Coordinates are normalised by the longer side: a 4000 x 3000 source gives hw = 0.5 and hh =
    // 0.375 at a cut-out of 1.
    const double hw = double(sourceWidth) / 2.0 / maxSide * cutOut;
    const double hh = double(sourceHeight) / 2.0 / maxSide * cutOut;
    if (fitMode != kUndistortFitOuter && fitMode != kUndistortFitInner && fitMode != kUndistortFitMean) {
        xMin = -hw;
        xMax = hw;
        yMin = -hh;
        yMax = hh;
    } else {
        // Corners and edge midpoints: TL, TR, BL, BR, top, bottom, left, right.
        const double samples[8][2] = {{-hw, -hh}, {hw, -hh}, {-hw, hh},  {hw, hh},
                                      {0.0, -hh}, {0.0, hh}, {-hw, 0.0}, {hw, 0.0}};
        double ray[8][2];
        for (int i = 0; i < 8; ++i)
            invertBorderSample(variant, intrinsics, samples[i][0], samples[i][1], ray[i]);
        // Each edge is judged by its two corners and its midpoint, since distortion bends it. The
        // indices follow the order of the samples table.
        const double lefts[3] = {ray[0][0], ray[6][0], ray[2][0]};
        const double rights[3] = {ray[1][0], ray[7][0], ray[3][0]};
        const double tops[3] = {ray[0][1], ray[4][1], ray[1][1]};
        const double bottoms[3] = {ray[2][1], ray[5][1], ray[3][1]};
        auto lowest = [](const double* c) { return std::min({c[0], c[1], c[2]}); };
        auto highest = [](const double* c) { return std::max({c[0], c[1], c[2]}); };
        // Outer takes the farthest of the three points on each side, inner the nearest. Left-edge
        // rays at -0.55, -0.52 and -0.55 give -0.55 for outer, -0.52 for inner and -0.535 for the
        // mean.
        const double outer[4] = {lowest(lefts), lowest(tops), highest(rights), highest(bottoms)};
        const double inner[4] = {highest(lefts), highest(tops), lowest(rights), lowest(bottoms)};
        const double* chosen = fitMode == kUndistortFitOuter ? outer : inner;
        if (fitMode == kUndistortFitMean) {
            xMin = (outer[0] + inner[0]) / 2.0;
            yMin = (outer[1] + inner[1]) / 2.0;
            xMax = (outer[2] + inner[2]) / 2.0;
            yMax = (outer[3] + inner[3]) / 2.0;
        } else {
            xMin = chosen[0];
            yMin = chosen[1];
            xMax = chosen[2];
            yMax = chosen[3];
        }
    }
    if (principalMode == 0) {
        // xMax takes the larger reach first and xMin then mirrors it, so the order matters:
        // [-0.52, 0.48] becomes [-0.52, 0.52]. A proper window is widened by this, not cut.
        xMax = std::max(xMax, -xMin);
        xMin = -xMax;
        yMax = std::max(yMax, -yMin);
        yMin = -yMax;
    }
}

// Runs in init and after every setter. It marks the geometry invalid first and publishes the size
// only at the very end, so each early return leaves 0 x 0. The bounds may already have changed by
// then, and GetWindowMatrix and CopyRows therefore check geometryValid first.
void UndistortedSourceObject::updateOutputGeometry()
{
    geometryValid = false;
    outputWidth = 0;
    outputHeight = 0;
    computeOutputBounds();
    const double dx = xMax - xMin, dy = yMax - yMin;
    // NaN fails every comparison, so this also refuses non-finite bounds.
    if (!(std::isfinite(xMin) && std::isfinite(xMax) && std::isfinite(yMin) && std::isfinite(yMax) && dx > 0.0 &&
          dy > 0.0 && std::isfinite(dx) && std::isfinite(dy)))
        return;

    const double scaledWidth = std::trunc(double(sourceWidth) * scale + 0.5);
    const double scaledHeight = std::trunc(double(sourceHeight) * scale + 0.5);
    std::uint32_t w = 0, h = 0;
    if (resolutionMode == kUndistortExplicitSize) {
        w = requestedWidth;
        h = requestedHeight;
        if (w == 0 || h == 0)
            return;
    } else if (resolutionMode == kUndistortFitToSource) {
        // One factor for both axes keeps the window's proportions. A 1.0 x 0.6 window and a 4000 x
        // 3000 target give s = min(4000, 5000) = 4000 and an output of 4000 x 2400.
        const double s = std::min(scaledWidth / dx, scaledHeight / dy);
        if (!roundedSide(s * dx, &w) || !roundedSide(s * dy, &h))
            return;
    } else if (!roundedSide(scaledWidth, &w) || !roundedSide(scaledHeight, &h)) {
        return;
    }
    // The product is formed in 64 bits because two 32-bit sides can overflow 32. The square root
    // spreads the reduction over both sides: 4000 x 3000 with a budget of 3,000,000 gives r = 0.5
    // and 2000 x 1500.
    if (std::uint64_t(w) * h > maxPixels) {
        const double r = std::sqrt(double(maxPixels) / (double(w) * double(h)));
        if (!roundedSide(w * r, &w) || !roundedSide(h * r, &h))
            return;
    }

    // Square output pixels: the window grows along the axis whose pixels
    // would be smaller, by the same amount on both sides, so a window made
    // symmetric about the principal point stays so and the window matrix
    // describes the sampling grid exactly.
    if (h / dy > w / dx) {
        // With 4000 x 3000 pixels over a 1.0 x 0.6 window, the pixel size is 0.00025, the height
        // needed is 0.75, and each end moves out by 0.075.
        pixelSize = dx / w;
        const double grow = (pixelSize * h - dy) / 2.0;
        yMin -= grow;
        yMax += grow;
    } else {
        // Also taken when both densities are equal; grow is then zero, apart from rounding.
        pixelSize = dy / h;
        const double grow = (pixelSize * w - dx) / 2.0;
        xMin -= grow;
        xMax += grow;
    }
    // Checked again because the division and the widening can overflow or underflow even when the
    // bounds passed the first test.
    if (!(pixelSize > 0.0 && std::isfinite(pixelSize) && std::isfinite(xMin) && std::isfinite(xMax) &&
          std::isfinite(yMin) && std::isfinite(yMax) && xMax > xMin && yMax > yMin))
        return;
    outputWidth = w;
    outputHeight = h;
    geometryValid = true;
}

// Replaces the source with a converting one at most once. formatReady is set only after everything
// has succeeded, so a failed attempt is repeated by the next CopyRows.
HRESULT UndistortedSourceObject::ensureSourcePixelFormat()
{
    if (formatReady)
        return S_OK;
    if (!source)
        return E_UNEXPECTED;
    GUID current{};
    VM_RETURN_IF_FAILED(source->GetPixelFormat(&current));
    // Keeps the format the bitmap had before conversion; source itself may be replaced just below.
    sourcePixelFormat = current;
    const GUID& target = pixelFormatGuid(format);
    if (current != target) {
        Holder<IWICBitmapSource> converted;
        VM_RETURN_IF_FAILED(WICConvertBitmapSource(target, source.get(), converted.put()));
        source = converted;
    }
    // Rows held from before the switch would be in the wrong pixel format.
    ring.empty();
    formatReady = true;
    return S_OK;
}

namespace {

// Reads `count` rows from `row` into consecutive ring slots from `slot`.
// A copy request names its buffer size in 32 bits, so very wide rows are
// read in several requests.
HRESULT readRows(IWICBitmapSource* source, std::uint32_t width, std::uint32_t bpp, std::int64_t row, std::int64_t count,
                 std::uint8_t* slotStart)
{
    // Slots are packed without padding, so the stride passed to CopyPixels is also the distance
    // between slots. The caller must make sure the run does not pass the last slot; this function
    // does not wrap.
    const std::uint64_t stride = std::uint64_t(width) * bpp;
    if (stride > 0xFFFFFFFFu)
        return E_OUTOFMEMORY;
    // A stride of 1,600,000 bytes allows 2684 rows per request, which keeps stride * n within 32
    // bits.
    const std::int64_t perRequest = std::max<std::int64_t>(1, std::int64_t(0xFFFFFFFFu / stride));
    while (count > 0) {
        const std::int64_t n = std::min(count, perRequest);
        const WICRect rect{0, std::int32_t(row), std::int32_t(width), std::int32_t(n)};
        VM_RETURN_IF_FAILED(source->CopyPixels(&rect, std::uint32_t(stride), std::uint32_t(stride * n), slotStart));
        slotStart += stride * std::uint64_t(n);
        row += n;
        count -= n;
    }
    return S_OK;
}

} // namespace

// Makes source rows first .. last - 1 available in the ring, after clamping to the image; a range
// wholly outside it succeeds without reading. Row r then lies in slot (startSlot + r - firstRow) &
// slotMask. Rows before the clamped start may be dropped, and growth may move the storage, so
// addresses taken before a call must not be used after it.
HRESULT UndistortedSourceObject::fetchSourceRows(std::int64_t first, std::int64_t last)
{
    const std::int64_t lo = std::max<std::int64_t>(first, 0);
    const std::int64_t hi = std::min<std::int64_t>(last, sourceHeight);
    if (lo >= hi)
        return S_OK;
    const std::int64_t n = hi - lo;
    // Past this test at least one wanted row is missing, which the code below relies on when it
    // counts the missing rows.
    if (ring.rowCount > 0 && lo >= ring.firstRow && std::int64_t(ring.firstRow) + ring.rowCount >= hi)
        return S_OK;

    const std::uint32_t bpp = bytesPerPixel(format);
    const std::uint64_t slotBytes = std::uint64_t(sourceWidth) * bpp;
    std::int64_t capacity = std::int64_t(ring.slotMask) + 1;
    if (n > capacity) {
        // Doubling keeps the capacity a power of two, as the mask requires: 100 rows asked of 64
        // slots give 128.
        std::int64_t grown = capacity;
        while (grown < n)
            grown *= 2;
        VM_RETURN_IF_FAILED(sizeRing(std::uint64_t(grown)));
        // Rows that wrapped past the old last slot move behind it, where the
        // larger mask expects them.
        const std::int64_t wrapped = std::int64_t(ring.startSlot) + ring.rowCount - capacity;
        if (ring.rowCount > 0 && wrapped > 0)
            std::memcpy(ring.pixels.data() + std::uint64_t(capacity) * slotBytes, ring.pixels.data(),
                        std::uint64_t(wrapped) * slotBytes);
        capacity = grown;
        ring.slotMask = std::int32_t(grown - 1);
    }
    // Taken only after any growth, since resizing may have moved the storage.
    std::uint8_t* const base = ring.pixels.data();
    auto slotAddress = [&](std::int64_t slot) { return base + std::uint64_t(slot) * slotBytes; };

    // A step back up the image discards everything and reads the whole range anew from slot 0. It
    // fits in one run because n is no larger than the capacity by now.
    if (ring.rowCount == 0 || lo < ring.firstRow) {
        ring.firstRow = std::int32_t(lo);
        ring.startSlot = 0;
        ring.rowCount = 0;
        const HRESULT hr = readRows(source.get(), sourceWidth, bpp, lo, n, slotAddress(0));
        if (FAILED(hr)) {
            // A failed read may have overwritten part of the slots, so none of them is kept.
            ring.empty();
            return hr;
        }
        ring.rowCount = std::int32_t(n);
        return S_OK;
    }

    // Moving down drops the leading rows and keeps the overlap in place. If 64 slots hold rows 100
    // to 149 from slot 0 and 120 to 179 are wanted, drop is 20, keep is 30 and startSlot becomes
    // 20. A jump past all held rows leaves keep at 0.
    const std::int64_t drop = lo - ring.firstRow;
    const std::int64_t keep = drop < ring.rowCount ? ring.rowCount - drop : 0;
    ring.startSlot = std::int32_t((ring.startSlot + drop) & ring.slotMask);
    ring.firstRow = std::int32_t(lo);
    ring.rowCount = std::int32_t(keep);

    const std::int64_t missingSlot = (std::int64_t(ring.startSlot) + ring.rowCount) & ring.slotMask;
    const std::int64_t missing = n - ring.rowCount;
    // The missing run crosses the end of the ring and is read in two parts. In that example it
    // starts at slot 50, so 14 rows (150 to 163) fill slots 50 to 63.
    if (missingSlot + missing > capacity) {
        const std::int64_t piece = capacity - missingSlot;
        const HRESULT hr = readRows(source.get(), sourceWidth, bpp, std::int64_t(ring.firstRow) + ring.rowCount, piece,
                                    slotAddress(missingSlot));
        if (FAILED(hr)) {
            ring.empty();
            return hr;
        }
        // Counted before the rest is worked out, so that both the next source row and the next
        // slot follow from rowCount.
        ring.rowCount += std::int32_t(piece);
    }
    const std::int64_t rest = hi - (std::int64_t(ring.firstRow) + ring.rowCount);
    if (rest > 0) {
        // After a split this is slot 0, where the example's last 16 rows go; otherwise it equals
        // missingSlot and all missing rows are read here.
        const std::int64_t slot = (std::int64_t(ring.startSlot) + ring.rowCount) & ring.slotMask;
        const HRESULT hr = readRows(source.get(), sourceWidth, bpp, std::int64_t(ring.firstRow) + ring.rowCount, rest,
                                    slotAddress(slot));
        if (FAILED(hr)) {
            ring.empty();
            return hr;
        }
        ring.rowCount += std::int32_t(rest);
    }
    return S_OK;
}

} // namespace vm::undistortion_detail

namespace vm {

using undistortion_detail::OutputFormat;

// The pixel format is a template argument, so each factory fixes it at compile time and passes the
// other arguments through unchanged.
HRESULT createUndistortedSourceBGRA8(IWICBitmapSource* source, CameraModelCode code, const CameraIntrinsics* intrinsics,
                                     std::int32_t fitMode, std::int32_t resolutionMode, std::int32_t principalMode,
                                     IUndistortedBitmapSource** out, const std::uint32_t* sourceSize)
{
    return undistortion_detail::createUndistortedSource<OutputFormat::Bgra8>(
        source, code, intrinsics, fitMode, resolutionMode, principalMode, out, sourceSize);
}

HRESULT createUndistortedSourceRGB16(IWICBitmapSource* source, CameraModelCode code, const CameraIntrinsics* intrinsics,
                                     std::int32_t fitMode, std::int32_t resolutionMode, std::int32_t principalMode,
                                     IUndistortedBitmapSource** out, const std::uint32_t* sourceSize)
{
    return undistortion_detail::createUndistortedSource<OutputFormat::Rgb16>(
        source, code, intrinsics, fitMode, resolutionMode, principalMode, out, sourceSize);
}

HRESULT createUndistortedSourceRGBA16(IWICBitmapSource* source, CameraModelCode code,
                                      const CameraIntrinsics* intrinsics, std::int32_t fitMode,
                                      std::int32_t resolutionMode, std::int32_t principalMode,
                                      IUndistortedBitmapSource** out, const std::uint32_t* sourceSize)
{
    return undistortion_detail::createUndistortedSource<OutputFormat::Rgba16>(
        source, code, intrinsics, fitMode, resolutionMode, principalMode, out, sourceSize);
}

// The 16-byte alignment this format demands is tested by CopyRows, not at creation.
HRESULT createUndistortedSourceRGBAFloat(IWICBitmapSource* source, CameraModelCode code,
                                         const CameraIntrinsics* intrinsics, std::int32_t fitMode,
                                         std::int32_t resolutionMode, std::int32_t principalMode,
                                         IUndistortedBitmapSource** out, const std::uint32_t* sourceSize)
{
    return undistortion_detail::createUndistortedSource<OutputFormat::RgbaFloat>(
        source, code, intrinsics, fitMode, resolutionMode, principalMode, out, sourceSize);
}

// Has the same pixel size as the RGBA16 factory, so the two are told apart by the format value and
// its GUID, not by bytesPerPixel.
HRESULT createUndistortedSourceRGBAHalf(IWICBitmapSource* source, CameraModelCode code,
                                        const CameraIntrinsics* intrinsics, std::int32_t fitMode,
                                        std::int32_t resolutionMode, std::int32_t principalMode,
                                        IUndistortedBitmapSource** out, const std::uint32_t* sourceSize)
{
    return undistortion_detail::createUndistortedSource<OutputFormat::RgbaHalf>(
        source, code, intrinsics, fitMode, resolutionMode, principalMode, out, sourceSize);
}

} // namespace vm
