/*
 * Finds, for each pixel of a cube view, its position in a panorama and copies or blends the source
 * there. cutView sets up one ViewMapping for the layout and view; cutWith then walks the view in
 * blocks of four pixels, gets normalised source positions from map and passes them to the sampler
 * picked by mode and pixel code. Cube-grid layouts go through a scaled, possibly turned cell, the
 * other two through a direction vector and its angles. The size functions stand apart and serve to
 * fix canvas and face size beforehand. Nothing mutable is shared, so views can be cut in parallel
 * into separate buffers.
 */
#include "libraries/devodedozovore/panorama_cut.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vm::panorama {
namespace {

constexpr float kPi = 3.14159274f;
constexpr float kHalfPi = 1.57079637f;
constexpr float kQuarterPi = 0.785398185f;
constexpr float kThreeQuarterPi = 2.3561945f;
// The reciprocals are the single quotients 1 / pi and 1 / (2 pi) of the
// single-precision pi; an IEEE division of today's compilers rounds them one
// unit up, which moves the nadir's centre one row past the source.
const float kInvPi = std::bit_cast<float>(0x3EA2F982u);
const float kInvTwoPi = std::bit_cast<float>(0x3E22F982u);
// tan of the largest elevation of the cylindrical band, as a cosine limit:
// pi / sqrt(1 + pi^2).
constexpr float kBandLimit = 0.952890515f;
// A reversed parameter is 0.9998 - s, not 1 - s: at s = 0 the latter would land exactly on the far
// edge, which already belongs to the next cell.
constexpr float kReversed = 0.9998f;
constexpr float kThird = 1.0f / 3.0f;
constexpr float kSixth = 1.0f / 6.0f;

// Arc cosine on [0, 1]: sqrt(1 - a) times this polynomial.
constexpr float kArcCos[8] = {1.5707963050f, -0.2145988016f, 0.0889789874f, -0.0501743046f,
                              0.0308918810f, -0.0170881256f, 0.0066700901f, -0.0012624911f};
// Arc tangent on [-1, 1]: x times this polynomial in x^2.
constexpr float kArcTan[9] = {1.0f,           -0.3333314528f, 0.1999355085f,  -0.1420889944f, 0.1065626393f,
                              -0.0752896400f, 0.0429096138f,  -0.0161657367f, 0.0028662257f};

// Horner's scheme from the highest coefficient down. The argument is the square of x, and the
// caller still has to multiply the result by x.
float arcTanPolynomial(float x2)
{
    float q = kArcTan[8];
    for (int k = 7; k >= 0; --k)
        q = q * x2 + kArcTan[k];
    return q;
}

// Valid for a in [0, 1]. map passes the absolute value of the cosine, multiplies by sqrt(1 - a)
// and reflects the angle for the lower hemisphere.
float arcCosPolynomial(float a)
{
    float p = kArcCos[7];
    for (int k = 6; k >= 0; --k)
        p = p * a + kArcCos[k];
    return p;
}

// copysign reads the sign bit, so a y of -0.0 gives a negative result; vectorArcTan2 uses this to
// tell -pi from +pi.
float signOf(float y, float magnitude) { return std::copysign(magnitude, y); }

std::uint32_t truncToUnsigned(float value)
{
    // The negated comparison sends NaN to 0 as well.
    if (!(value > 0.0f))
        return 0;
    // Converting a float of 2^32 or more to 32 bits is undefined, so such values saturate.
    if (value >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(value);
}

struct Aspect {
    float ratio;
    float inverse;
};

Aspect aspectOf(std::uint32_t type)
{
    switch (type) {
    case kCubicCrossHorizontal:
    case kCubicTHorizontal:
        return {1.3333334f, 0.75f};
    case kCubicCrossVertical:
    case kCubicTVertical:
        return {0.75f, 1.3333334f};
    case kCubicStripHorizontal:
        return {6.0f, 0.16666667f};
    case kCubicStripVertical:
        return {0.16666667f, 6.0f};
    case kCubic3x2:
        return {1.5f, 0.6666667f};
    case kEquirectangular:
        return {2.0f, 0.5f};
    // A cylindrical source is square: its width spans 2 pi of longitude and its height 2 pi in
    // units of the tangent of elevation. Unknown types land here too.
    default:
        return {1.0f, 1.0f};
    }
}

// Cell and turn of a cube-grid view: column, row, orientation.
enum class Turn { AsStored, QuarterCounterClockwise, QuarterClockwise, Half };
// The tables below are indexed by view and count cells from the top left. The turn is the rotation
// that sets the stored face upright.
struct Cell {
    int column;
    int row;
    Turn turn;
};

constexpr Cell kCrossHorizontal[6] = {{1, 0, Turn::QuarterCounterClockwise},
                                      {1, 2, Turn::QuarterClockwise},
                                      {0, 1, Turn::AsStored},
                                      {2, 1, Turn::AsStored},
                                      {3, 1, Turn::AsStored},
                                      {1, 1, Turn::AsStored}};
constexpr Cell kCrossVertical[6] = {{1, 0, Turn::QuarterCounterClockwise},
                                    {1, 2, Turn::QuarterClockwise},
                                    {0, 1, Turn::AsStored},
                                    {2, 1, Turn::AsStored},
                                    {1, 3, Turn::Half},
                                    {1, 1, Turn::AsStored}};
constexpr Cell kTHorizontal[6] = {{0, 0, Turn::AsStored}, {0, 2, Turn::AsStored}, {0, 1, Turn::AsStored},
                                  {2, 1, Turn::AsStored}, {3, 1, Turn::AsStored}, {1, 1, Turn::AsStored}};
// Unrolled down the stem of the T, the back face lies upside down and
// mirrored below the bottom face.
constexpr Cell kTVertical[6] = {{1, 3, Turn::AsStored}, {1, 1, Turn::AsStored}, {1, 0, Turn::AsStored},
                                {1, 2, Turn::Half},     {0, 0, Turn::AsStored}, {2, 0, Turn::AsStored}};
// Strips and the 3 x 2 grid: cell column, cell row, read upright.
constexpr int kStripCell[6] = {2, 3, 4, 5, 1, 0};
constexpr int kGridCell[6][2] = {{1, 1}, {2, 1}, {0, 0}, {2, 0}, {0, 1}, {1, 0}};

} // namespace

// Source and view are both stepped through by this size, so it must agree with the sampler that
// cutView picks for the same code.
std::uint32_t bytesPerPixelOfCode(std::int32_t code)
{
    switch (code) {
    case 0:
    case 1:
    case 4:
        return 4;
    case 2:
        return 16;
    case 3:
        return 1;
    default:
        return 0;
    }
}

void normalizeSourceSize(std::uint32_t type, std::uint32_t width, std::uint32_t height, std::uint32_t* widthOut,
                         std::uint32_t* heightOut)
{
    *widthOut = width;
    *heightOut = height;
    if (width == 0 || height == 0)
        return;
    const Aspect aspect = aspectOf(type);
    const float d = static_cast<float>(width) / static_cast<float>(height) - aspect.ratio;
    // The tolerance is the float epsilon, so a ratio that is off by mere rounding leaves the size
    // alone.
    if (std::fabs(d) < 1.1920929e-7f)
        return;
    // Too narrow grows the width, too wide grows the height. For an equirectangular 1000 x 600
    // source d is 1.667 - 2, so the width becomes 600 * 2 = 1200; for 1000 x 400 d is 0.5 and the
    // height becomes 1000 * 0.5 = 500.
    if (d < 0.0f)
        *widthOut = truncToUnsigned(static_cast<float>(height) * aspect.ratio);
    else
        *heightOut = truncToUnsigned(static_cast<float>(width) * aspect.inverse);
}

std::uint32_t faceSizeOf(std::uint32_t type, std::uint32_t width, std::uint32_t height)
{
    // 64 bits keep m + 2 from wrapping when both sides are near the 32-bit maximum.
    const std::uint64_t m = std::min(width, height);
    switch (type) {
    case kCubicCrossHorizontal:
    case kCubicCrossVertical:
    case kCubicTHorizontal:
    case kCubicTVertical:
        // The short side of a cross or T spans three cells, and the division rounds up: 1024 x 768
        // gives (768 + 2) / 3 = 256.
        return static_cast<std::uint32_t>((m + 2) / 3);
    case kCubicStripHorizontal:
    case kCubicStripVertical:
        return static_cast<std::uint32_t>(m);
    case kCubic3x2:
        return static_cast<std::uint32_t>((m + 1) / 2);
    default:
        // A quarter of the width covers 90 of the 360 degrees, the span of one cube face. Widths
        // below 4 give 0.
        return width / 4;
    }
}

// The polynomial holds on [-1, 1] only, so larger arguments use atan(x) = pi / 2 - atan(1 / x).
// For x = 2, w is 0.5 and the result 1.5708 - 0.4636 = 1.1071.
float vectorArcTan(float x)
{
    if (x > 1.0f) {
        const float w = 1.0f / x;
        return kHalfPi - w * arcTanPolynomial(w * w);
    }
    if (x < -1.0f) {
        const float w = 1.0f / x;
        // w is negative here, so the subtraction moves from -pi / 2 back towards zero.
        return -kHalfPi - w * arcTanPolynomial(w * w);
    }
    return x * arcTanPolynomial(x * x);
}

// Angle of the point (x, y) in [-pi, pi]. Zeros and infinities are settled first, because 0 / 0
// and inf / inf would turn the quotient into NaN.
float vectorArcTan2(float y, float x)
{
    if (y == 0.0f) {
        if (std::signbit(x))
            return signOf(y, kPi);
        // The exact centre of the top view asks for (0, 0) and gets longitude 0 from here.
        return y;
    }
    if (std::isinf(y)) {
        if (std::isinf(x))
            return signOf(y, std::signbit(x) ? kThreeQuarterPi : kQuarterPi);
        if (!std::isnan(x))
            return signOf(y, kHalfPi);
    }
    if (x == 0.0f && std::isfinite(y))
        return signOf(y, kHalfPi);
    const float angle = vectorArcTan(y / x);
    // The quotient loses the quadrant, so a negative x adds half a turn with the sign of y: y =
    // 0.5, x = -0.5 gives atan(-1) = -pi / 4, plus pi makes 3 pi / 4.
    return std::signbit(x) ? angle + signOf(y, kPi) : angle;
}

ViewMapping::ViewMapping(std::uint32_t type, std::uint32_t view)
{
    view = std::min(view, kViewCount - 1);
    // The <= tests rely on the numeric order of the layouts: 0 to 3 are crosses and Ts with a cell
    // table, 4 to 6 the strips and the 3 x 2 grid, the rest spherical.
    if (type <= kCubicTVertical) {
        const bool wide = type == kCubicCrossHorizontal || type == kCubicTHorizontal;
        cellWidth_ = wide ? 0.25f : kThird;
        cellHeight_ = wide ? kThird : 0.25f;
        const Cell* table = type == kCubicCrossHorizontal ? kCrossHorizontal
                            : type == kCubicCrossVertical ? kCrossVertical
                            : type == kCubicTHorizontal   ? kTHorizontal
                                                          : kTVertical;
        const Cell cell = table[view];
        cellLeft_ = static_cast<float>(cell.column) * cellWidth_;
        cellTop_ = static_cast<float>(cell.row) * cellHeight_;
        switch (cell.turn) {
        case Turn::AsStored:
            break;
        // With the parameters swapped, the source column follows 0.9998 - t and the source row
        // follows s. The view's top-left pixel thus reads the cell's top-right corner, and moving
        // right in the view moves down in the source.
        case Turn::QuarterCounterClockwise:
            rowFactor_ = -1;
            rowAddend_ = kReversed;
            swapped_ = true;
            break;
        case Turn::QuarterClockwise:
            columnFactor_ = -1;
            columnAddend_ = kReversed;
            swapped_ = true;
            break;
        case Turn::Half:
            columnFactor_ = rowFactor_ = -1;
            columnAddend_ = rowAddend_ = kReversed;
            break;
        }
        return;
    }
    if (type <= kCubic3x2) {
        int column = 0;
        int row = 0;
        if (type == kCubicStripHorizontal) {
            cellWidth_ = kSixth;
            column = kStripCell[view];
        } else if (type == kCubicStripVertical) {
            cellHeight_ = kSixth;
            row = kStripCell[view];
        } else {
            cellWidth_ = kThird;
            cellHeight_ = 0.5f;
            column = kGridCell[view][0];
            row = kGridCell[view][1];
        }
        cellLeft_ = static_cast<float>(column) * cellWidth_;
        cellTop_ = static_cast<float>(row) * cellHeight_;
        return;
    }
    // From here the view is a face of a unit cube around the origin, with x towards the front, y
    // to the right and z up. The member defaults already describe the top face, z = 0.5.
    kind_ = type == kEquirectangular ? Kind::Sphere : Kind::Cylinder;
    if (view <= 1) {
        axisOfU_ = 1;
        axisOfV_ = 0;
        axisOfConstant_ = 2;
        if (view == 1) {
            // Negating v puts the bottom view's upper edge at x = +0.5, where it meets the front
            // face.
            vScale_ = -1;
            constant_ = -0.5f;
        }
    } else if (view <= 3) {
        axisOfU_ = 1;
        axisOfV_ = 2;
        axisOfConstant_ = 0;
        // t grows downwards while z points up.
        vScale_ = -1;
        if (view == 3) {
            uScale_ = -1;
            constant_ = -0.5f;
        }
    } else {
        axisOfU_ = 0;
        axisOfV_ = 2;
        axisOfConstant_ = 1;
        vScale_ = -1;
        // The left face lies at y = -0.5; the right one keeps +0.5 and flips u, so that its left
        // edge meets the front face.
        if (view == 4)
            constant_ = -0.5f;
        else
            uScale_ = -1;
    }
}

void ViewMapping::map(const float s[4], float t, float x[4], float y[4]) const
{
    if (kind_ == Kind::Cell) {
        // The row parameter is common to the four pixels, so it is turned once per block.
        const float rowValue = t * rowFactor_ + rowAddend_;
        for (int k = 0; k < 4; ++k) {
            const float columnValue = s[k] * columnFactor_ + columnAddend_;
            const float p = swapped_ ? rowValue : columnValue;
            const float q = swapped_ ? columnValue : rowValue;
            x[k] = p * cellWidth_ + cellLeft_;
            y[k] = q * cellHeight_ + cellTop_;
        }
        return;
    }
    const float v = t + (-0.5f);
    const float vv = v * v;
    const float vComponent = v * vScale_;
    for (int k = 0; k < 4; ++k) {
        const float u = s[k] + (-0.5f);
        float direction[3];
        direction[axisOfU_] = u * uScale_;
        direction[axisOfV_] = vComponent;
        direction[axisOfConstant_] = constant_;
        // 0.25 is the square of the half-unit constant, so this is one over the direction's
        // length. The length is at least 0.5 and the division cannot hit zero.
        const float r = 1.0f / std::sqrt((u * u + vv) + 0.25f);
        const float longitude = vectorArcTan2(direction[1], direction[0]);
        // Maps [-pi, pi] to [0, 1]: the front centre has longitude 0 and lands at 0.5, the left
        // centre with -pi / 2 at 0.25.
        x[k] = (longitude + kPi) * kInvTwoPi;
        const float zeta = direction[2] * r;
        if (kind_ == Kind::Sphere) {
            const float a = std::max(zeta, -zeta);
            // Rounding can push a slightly past 1; without the max the root would be NaN at the
            // poles.
            const float root = std::sqrt(std::max(0.0f, 1.0f - a));
            const float angle0 = root * arcCosPolynomial(a);
            // The angle is measured from the zenith, so y runs from 0 at the top to 1 at the
            // bottom. The polynomial covers the upper half, and the lower half is its mirror
            // image.
            const float angle = zeta >= 0.0f ? angle0 : kPi - angle0;
            y[k] = angle * kInvPi;
        } else if (-kBandLimit <= zeta && zeta <= kBandLimit) {
            // zeta / sqrt(1 - zeta^2) is the tangent of the elevation. At 45 degrees up it is 1
            // and y = (pi - 1) / (2 pi) = 0.341; at the band limit it is pi and y reaches 0.
            y[k] = (kPi - zeta * (1.0f / std::sqrt(1.0f - zeta * zeta))) * kInvTwoPi;
        } else {
            // Directions above or below the band, such as the centre of the top view, take the
            // colour of the source's first pixel.
            x[k] = 0.0f;
            y[k] = 0.0f;
        }
    }
}

namespace {

// Column or row of a sample, truncated toward zero and kept in the source.
std::uint32_t sampleIndex(float position, std::uint32_t size)
{
    // Catches negative positions and NaN. The size must be at least 1, or size - 1 would wrap;
    // cutWith returns early for empty sources.
    if (!(position > 0.0f))
        return 0;
    const float last = static_cast<float>(size - 1);
    if (position >= last)
        return size - 1;
    // For sizes beyond 2^24 the float limit above may be rounded, so the integer is bounded once
    // more.
    return std::min(static_cast<std::uint32_t>(position), size - 1);
}

struct Frame {
    std::uint32_t srcWidth;
    std::uint32_t srcHeight;
    const unsigned char* source;
    std::size_t pixelBytes;

    const unsigned char* at(std::uint32_t column, std::uint32_t row) const
    {
        return source + (static_cast<std::uint64_t>(row) * srcWidth + column) * pixelBytes;
    }
};

struct NearestSampler {
    void operator()(const Frame& frame, float x, float y, unsigned char* out) const
    {
        const std::uint32_t column = sampleIndex(x * static_cast<float>(frame.srcWidth), frame.srcWidth);
        const std::uint32_t row = sampleIndex(y * static_cast<float>(frame.srcHeight), frame.srcHeight);
        std::memcpy(out, frame.at(column, row), frame.pixelBytes);
    }
};

// The first digit is the row, the second the column: p01 is the right neighbour, p10 the one
// below. wx and wy are the weights of the right column and the lower row.
struct BilinearCorners {
    const unsigned char* p00;
    const unsigned char* p01;
    const unsigned char* p10;
    const unsigned char* p11;
    float wx;
    float wy;
};

BilinearCorners corners(const Frame& frame, float x, float y)
{
    const float fx = x * static_cast<float>(frame.srcWidth);
    const float fy = y * static_cast<float>(frame.srcHeight);
    const std::uint32_t x0 = sampleIndex(fx, frame.srcWidth);
    const std::uint32_t y0 = sampleIndex(fy, frame.srcHeight);
    const float wx = fx - static_cast<float>(x0);
    const float wy = fy - static_cast<float>(y0);
    // On the last column the neighbour is that same column, so its weight has no effect: with
    // width 4 and fx = 3.6 both x0 and x1 are 3. Rows behave alike.
    const std::uint32_t x1 = sampleIndex(std::min(static_cast<float>(frame.srcWidth - 1), fx + 1.0f), frame.srcWidth);
    const std::uint32_t y1 = sampleIndex(std::min(static_cast<float>(frame.srcHeight - 1), fy + 1.0f), frame.srcHeight);
    return {frame.at(x0, y0), frame.at(x1, y0), frame.at(x0, y1), frame.at(x1, y1), wx, wy};
}

template <int Channels>
struct BilinearBytes {
    void operator()(const Frame& frame, float x, float y, unsigned char* out) const
    {
        const BilinearCorners c = corners(frame, x, y);
        const float ux = 1.0f - c.wx;
        const float uy = 1.0f - c.wy;
        for (int k = 0; k < Channels; ++k) {
            // Each of the three blends truncates on its own, and merging them would change pixels.
            // With both weights 0.5, 10 and 13 give 11, 20 and 21 give 20, and the result is 15,
            // where a single blend gives 16.
            const float top = std::trunc(static_cast<float>(c.p00[k]) * ux + static_cast<float>(c.p01[k]) * c.wx);
            const float bottom = std::trunc(static_cast<float>(c.p10[k]) * ux + static_cast<float>(c.p11[k]) * c.wx);
            const float value = std::trunc(top * uy + bottom * c.wy);
            out[k] = static_cast<unsigned char>(std::clamp(value, 0.0f, 255.0f));
        }
    }
};

template <int Channels>
struct BilinearFloats {
    void operator()(const Frame& frame, float x, float y, unsigned char* out) const
    {
        const BilinearCorners c = corners(frame, x, y);
        for (int k = 0; k < Channels; ++k) {
            float p00, p01, p10, p11;
            // The byte pointers carry no float alignment or type, so the samples are moved by
            // memcpy.
            std::memcpy(&p00, c.p00 + 4 * k, 4);
            std::memcpy(&p01, c.p01 + 4 * k, 4);
            std::memcpy(&p10, c.p10 + 4 * k, 4);
            std::memcpy(&p11, c.p11 + 4 * k, 4);
            // Floats are neither truncated nor clamped, so values outside 0 to 1 survive.
            const float top = p00 + (p01 - p00) * c.wx;
            const float bottom = p10 + (p11 - p10) * c.wx;
            const float value = top + (bottom - top) * c.wy;
            std::memcpy(out + 4 * k, &value, 4);
        }
    }
};

// The view must hold paddedWidthOf(faceWidth) * faceHeight pixels. An empty source leaves it
// untouched.
template <class Sampler>
void cutWith(const Sampler& sample, const ViewMapping& mapping, const Frame& frame, std::uint32_t faceWidth,
             std::uint32_t faceHeight, unsigned char* view)
{
    if (frame.srcWidth == 0 || frame.srcHeight == 0)
        return;
    const float rcpW = 1.0f / static_cast<float>(faceWidth);
    const float rcpH = 1.0f / static_cast<float>(faceHeight);
    const std::uint32_t padded = paddedWidthOf(faceWidth);
    const std::size_t rowBytes = static_cast<std::size_t>(padded) * frame.pixelBytes;
    for (std::uint32_t i = 0; i < faceHeight; ++i) {
        const float t = static_cast<float>(i) * rcpH;
        unsigned char* row = view + static_cast<std::size_t>(i) * rowBytes;
        // The parameters are scaled by the real width, not the padded one: for a face of 5 the row
        // has 8 pixels, and the last three get s = 1.0, 1.2 and 1.4, just past the face.
        for (std::uint32_t j = 0; j < padded; j += 4) {
            const float column = static_cast<float>(j);
            const float s[4] = {column * rcpW, (column + 1.0f) * rcpW, (column + 2.0f) * rcpW, (column + 3.0f) * rcpW};
            float x[4];
            float y[4];
            mapping.map(s, t, x, y);
            for (int k = 0; k < 4; ++k) {
                // Longitude +pi is the same meridian as -pi, so x = 1 goes back to column 0. The
                // comparison also sends NaN there; y is left to the clamping in sampleIndex.
                const float wrapped = x[k] < 1.0f ? x[k] : 0.0f;
                sample(frame, wrapped, y[k], row + (static_cast<std::size_t>(j) + k) * frame.pixelBytes);
            }
        }
    }
}

} // namespace

void cutView(std::uint32_t type, std::uint32_t mode, std::int32_t code, std::uint32_t srcWidth, std::uint32_t srcHeight,
             const void* source, std::uint32_t faceWidth, std::uint32_t faceHeight, void* view, std::uint32_t viewIndex)
{
    const ViewMapping mapping(type, viewIndex);
    const Frame frame{srcWidth, srcHeight, static_cast<const unsigned char*>(source), bytesPerPixelOfCode(code)};
    auto* out = static_cast<unsigned char*>(view);
    // Nearest sampling copies whole pixels, so the code matters only through its byte size. Any
    // other mode value means bilinear.
    if (mode == kNearest) {
        cutWith(NearestSampler{}, mapping, frame, faceWidth, faceHeight, out);
        return;
    }
    switch (code) {
    case 0:
    case 1:
        cutWith(BilinearBytes<4>{}, mapping, frame, faceWidth, faceHeight, out);
        break;
    case 2:
        cutWith(BilinearFloats<4>{}, mapping, frame, faceWidth, faceHeight, out);
        break;
    case 3:
        cutWith(BilinearBytes<1>{}, mapping, frame, faceWidth, faceHeight, out);
        break;
    default:
        cutWith(BilinearFloats<1>{}, mapping, frame, faceWidth, faceHeight, out);
        break;
    }
}

} // namespace vm::panorama
