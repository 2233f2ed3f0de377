/*
 * Draws lines, rectangles, frames and pixel blocks into 32-bit buffers owned by the caller.
 * Integer and float lines take the same path: clip against the columns, clip against the rows,
 * then step along the longer axis and hand each pixel to a lambda that picks its colour. Item
 * frames are first turned into four corners, whose sides go out as thin float lines or as bands
 * filled by scanParallelogram. Nothing is kept between calls, so a dash pattern runs on across
 * segments only when the caller passes the returned counter into the next call.
 */
#include "applications/ui/views2d/pixel_drawing.h"

#include "applications/ui/views2d/parallelogram_fill.h"

#include <cmath>
#include <cstddef>

namespace vm {
namespace {

// A power of two, which float holds exactly, so the cast back to int is exact. The largest int
// would round up to 2147483648 in float and no longer fit.
constexpr float kPixelLimitF = 1073741824.0f;
constexpr double kPixelLimitD = 1073741824.0;

inline void putPixel(std::uint32_t* pixels, std::int64_t width, std::int64_t height, std::int64_t x, std::int64_t y,
                     std::uint32_t colour)
{
    // Clipping keeps the stepped coordinates inside; the check only guards
    // against float drift on lines far longer than any buffer.
    if (x >= 0 && x < width && y >= 0 && y < height) {
        pixels[static_cast<std::size_t>(x + width * y)] = colour;
    }
}

// Clips one axis of a line, the pair a against [0, limit) with b the other
// coordinate; false when nothing is left. With `otherLimit` above 0 a
// clipped end whose b then falls outside [0, otherLimit) (or is NaN) leaves
// nothing either. Integer lines form the products in 64 bits; float lines
// run the same formulas in single precision.
template <class T>
bool clipAxis(T& a0, T& b0, T& a1, T& b1, T limit, T otherLimit)
{
    // The column pass gives 0 for otherLimit because y may still lie off the buffer until the row
    // pass has run. The row pass gives the width: moving an end to a border row also moves its x,
    // and no column clip follows to catch that.
    const auto outside = [otherLimit](T b) { return otherLimit > T(0) && !(b >= T(0) && b < otherLimit); };
    if (a0 < a1) {
        if (a0 < T(0)) {
            if (a1 < T(0)) {
                return false;
            }
            // With a0 = -4, b0 = 0, a1 = 6, b1 = 10 this gives b0 = 0 - 10 * -4 / 10 = 4 at a0 =
            // 0. In integers the division drops the fraction, so a clipped end can sit up to a
            // pixel off the true slope.
            b0 = b0 - (b1 - b0) * a0 / (a1 - a0);
            a0 = T(0);
            if (outside(b0)) {
                return false;
            }
        }
        // This runs on the start as already moved by the block above. Past the inner return a0 is
        // below limit and a1 is not, so the divisor is above 0.
        if (a1 >= limit) {
            if (a0 >= limit) {
                return false;
            }
            // Going on with the start now at (0, 4), the end at (6, 10) and limit 5: b1 = 10 - 6 *
            // 2 / 6 = 8 and a1 = 4, still on the line b = a + 4.
            b1 = b1 - (b1 - b0) * (a1 - limit + T(1)) / (a1 - a0);
            a1 = limit - T(1);
            if (outside(b1)) {
                return false;
            }
        }
    } else {
        // Here a falls or stays level, so a1 is the low end and is tested against 0, while a0 is
        // tested against the limit. A line with a0 == a1 inside the range passes through
        // untouched, and outside it returns before any division.
        if (a1 < T(0)) {
            if (a0 < T(0) || a0 == a1) {
                return false;
            }
            b1 = b1 - (b1 - b0) * a1 / (a1 - a0);
            a1 = T(0);
            if (outside(b1)) {
                return false;
            }
        }
        if (a0 >= limit) {
            if (a1 >= limit || a0 == a1) {
                return false;
            }
            // For (9, 0) to (0, 9) with limit 5: b0 = 0 - 9 * 5 / -9 = 5 at a0 = 4, which keeps a
            // + b = 9.
            b0 = b0 - (b1 - b0) * (a0 - limit + T(1)) / (a1 - a0);
            a0 = limit - T(1);
            if (outside(b0)) {
                return false;
            }
        }
    }
    return true;
}

// Moves the ends in place and may leave them half clipped when it returns false, so callers pass
// copies. For ends that started as int, a difference stays below 2^32 and the other factor is at
// most 2^31, so the products fit in 64 bits.
bool clipIntLine(std::int64_t& x0, std::int64_t& y0, std::int64_t& x1, std::int64_t& y1, std::int64_t width,
                 std::int64_t height)
{
    // An empty axis has to go first: clipAxis moves ends to limit - 1, which would be -1 here.
    if (width <= 0 || height <= 0) {
        return false;
    }
    // Columns first, then rows with x and y exchanged; a clipped end whose
    // x falls outside the columns leaves nothing.
    return clipAxis<std::int64_t>(x0, y0, x1, y1, width, 0) && clipAxis<std::int64_t>(y0, x0, y1, x1, height, width);
}

// Steps a clipped integer line, calling plot(x, y) per pixel, end point
// excluded. `major` receives the first major coordinate.
template <typename Plot>
void stepIntLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, std::int64_t& major, Plot&& plot)
{
    const float dx = static_cast<float>(x1 - x0);
    const float dy = static_cast<float>(y1 - y0);
    const std::int64_t sx = x1 > x0 ? 1 : -1;
    const std::int64_t sy = y1 > y0 ? 1 : -1;
    // Comparing squares ignores direction. A tie, such as an exact diagonal, steps along the rows.
    if (dx * dx > dy * dy) {
        major = x0;
        // Multiplying by sx turns the slope into the change of y per step taken. From (6, 0) to
        // (0, 3) the slope is -0.5 and sx is -1, so y grows by 0.5 per column: (6, 0), (5, 0), (4,
        // 1), (3, 1), (2, 2), (1, 2), with (0, 3) left out.
        const float step = (dy / dx) * static_cast<float>(sx);
        float y = static_cast<float>(y0);
        for (std::int64_t x = x0; x != x1; x += sx) {
            plot(x, static_cast<std::int64_t>(truncateToPixel(y)));
            y += step;
        }
    } else {
        // Set before the early return, so the caller learns the coordinate even when no pixel is
        // plotted.
        major = y0;
        // In this branch equal rows mean equal columns too, so the line is a single point and dx /
        // dy would be 0 / 0.
        if (y0 == y1) {
            return;
        }
        const float step = (dx / dy) * static_cast<float>(sy);
        float x = static_cast<float>(x0);
        for (std::int64_t y = y0; y != y1; y += sy) {
            plot(static_cast<std::int64_t>(truncateToPixel(x)), y);
            x += step;
        }
    }
}

bool clipFloatLine(float& x0, float& y0, float& x1, float& y1, int width, int height)
{
    if (width <= 0 || height <= 0) {
        return false;
    }
    // Checked before clipping, because an infinite end would turn the interpolation into NaN.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        return false;
    }
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    if (!clipAxis(x0, y0, x1, y1, w, 0.0f) || !clipAxis(y0, x0, y1, x1, h, w)) {
        return false;
    }
    // Overflowing products leave infinities or NaN behind: nothing to draw.
    return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1);
}

// Steps a clipped float line, calling plot(x, y) per pixel until the
// column (or row) index reaches the end's.
template <typename Plot>
void stepFloatLine(float x0, float y0, float x1, float y1, std::int64_t width, std::int64_t height, Plot&& plot)
{
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    // The index moves by one per step; the bound only stops float drift.
    const std::int64_t maxSteps = width + height + 4;
    if (dx * dx > dy * dy) {
        const float sign = x1 > x0 ? 1.0f : -1.0f;
        const float step = (dy / dx) * sign;
        // The loop compares whole columns, not floats. From 2.7 to 5.2 it plots columns 2, 3 and 4
        // and stops when 5.7 truncates to 5; from 2.1 to 2.9 start and end share a column and
        // nothing is plotted.
        const int end = truncateToPixel(x1);
        float x = x0;
        float y = y0;
        int index = truncateToPixel(x);
        for (std::int64_t steps = 0; index != end && steps < maxSteps; ++steps) {
            plot(index, truncateToPixel(y));
            x += sign;
            index = truncateToPixel(x);
            y += step;
        }
    } else {
        const float sign = y1 > y0 ? 1.0f : -1.0f;
        const int end = truncateToPixel(y1);
        float x = x0;
        float y = y0;
        int index = truncateToPixel(y);
        // Covers dy == 0 as well, so the division below has a divisor other than 0.
        if (index == end) {
            return;
        }
        const float step = (dx / dy) * sign;
        for (std::int64_t steps = 0; index != end && steps < maxSteps; ++steps) {
            plot(truncateToPixel(x), index);
            y += sign;
            index = truncateToPixel(y);
            x += step;
        }
    }
}

// The visible part of a w by h block: its size, the index of its first pixel in the source, and
// the destination pixel that one lands on.
struct ClippedBlock {
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    std::int64_t sourceOffset = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// Works in 64 bits so that position plus size cannot overflow. A 10 by 4 block at (-3, -1) keeps 7
// columns and 3 rows and starts at source index 3 + 10 = 13; a destination 5 wide then cuts the
// columns to 5. The block is written only on success.
bool clipBlock(int w, int h, int x, int y, BufferSize size, ClippedBlock& block)
{
    std::int64_t columns = w;
    std::int64_t rows = h;
    std::int64_t offset = 0;
    std::int64_t left = x;
    std::int64_t top = y;
    if (left < 0) {
        columns += left;
        if (columns <= 0) {
            return false;
        }
        offset -= left;
        left = 0;
    }
    if (top < 0) {
        rows += top;
        if (rows <= 0) {
            return false;
        }
        // A skipped row costs the full source width w, not the clipped column count, because the
        // source stride does not change.
        offset -= top * static_cast<std::int64_t>(w);
        top = 0;
    }
    if (left + columns > size.width) {
        columns = size.width - left;
        if (columns < 0) {
            return false;
        }
    }
    if (top + rows > size.height) {
        rows = size.height - top;
        if (rows < 0) {
            return false;
        }
    }
    // Catches what passes the tests above: a block starting exactly at the right or bottom border,
    // and a w or h of 0 or less.
    if (columns <= 0 || rows <= 0) {
        return false;
    }
    block = {columns, rows, offset, left, top};
    return true;
}

// Each component must be at most 255, or its upper bits run into the next byte. (85, 161, 255)
// gives 0xFF55A1FF.
constexpr std::uint32_t opaqueRgb(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// The frame colours of the colour classes 1 … 4, normal and light.
constexpr std::uint32_t kFrameColours[4][2] = {
    {opaqueRgb(85, 161, 255), opaqueRgb(133, 209, 255)},
    {opaqueRgb(161, 255, 85), opaqueRgb(209, 255, 133)},
    {opaqueRgb(161, 85, 255), opaqueRgb(209, 133, 255)},
    {opaqueRgb(255, 85, 161), opaqueRgb(255, 133, 209)},
};
constexpr std::uint32_t kFrameGrey = opaqueRgb(160, 160, 160);

} // namespace

int truncateToPixel(float value)
{
    // NaN is the one value unequal to itself. It would pass both limit tests below and reach a
    // cast whose result is undefined.
    if (!(value == value)) {
        return 0;
    }
    if (value > kPixelLimitF) {
        return static_cast<int>(kPixelLimitF);
    }
    if (value < -kPixelLimitF) {
        return -static_cast<int>(kPixelLimitF);
    }
    // Truncation goes toward zero, so -0.9 and 0.9 both give 0.
    return static_cast<int>(value);
}

// Lets values computed in double be held to the limit without first being rounded to float.
int truncateToPixel(double value)
{
    if (!(value == value)) {
        return 0;
    }
    if (value > kPixelLimitD) {
        return static_cast<int>(kPixelLimitD);
    }
    if (value < -kPixelLimitD) {
        return -static_cast<int>(kPixelLimitD);
    }
    return static_cast<int>(value);
}

void drawPixelBuffer(PixelDevice& device, const std::uint32_t* pixels, int width, int height, int left, int top,
                     int right, int bottom)
{
    if (pixels == nullptr || width <= 0 || height <= 0) {
        return;
    }
    PixelBitmapHeader header;
    header.width = width;
    header.height = -height;
    device.stretchPixels(header, pixels, left, top, right - left, bottom - top);
}

// Overwrites the pixels rather than blending with them. In a buffer 10 wide, x0 = -5 and x1 = 3
// fill columns 0 to 2; a rectangle with its sides exchanged leaves the loops empty.
void shadeRectangle(std::uint32_t* pixels, int width, int height, int x0, int y0, int x1, int y1)
{
    if (x1 < 0 || y1 < 0 || x0 >= width || y0 >= height) {
        return;
    }
    const std::int64_t left = x0 < 0 ? 0 : x0;
    const std::int64_t top = y0 < 0 ? 0 : y0;
    const std::int64_t right = x1 > width ? width : x1;
    const std::int64_t bottom = y1 > height ? height : y1;
    for (std::int64_t y = top; y < bottom; ++y) {
        std::uint32_t* row = pixels + y * static_cast<std::int64_t>(width);
        for (std::int64_t x = left; x < right; ++x) {
            row[x] = kShadeColour;
        }
    }
}

// Copies the ends into 64-bit variables for clipping, then colours each stepped pixel by the
// running counter. The counter advances per plotted pixel, so parts clipped away do not shift the
// pattern.
int drawLineClipped(std::uint32_t* pixels, int width, int height, int x0, int y0, int x1, int y1,
                    const std::uint32_t* pattern, int patternLength, int startCounter)
{
    std::int64_t ax = x0, ay = y0, bx = x1, by = y1;
    if (pattern == nullptr || patternLength < 1 || !clipIntLine(ax, ay, bx, by, width, height)) {
        return startCounter;
    }
    // Works as a remainder only for powers of two: length 4 gives mask 3, and counters 4 and 5
    // select entries 0 and 1. Length 3 would give mask 2 and reach just entries 0 and 2.
    const unsigned mask = static_cast<unsigned>(patternLength - 1);
    // Resolved on the first pixel: a negative start counts from the first
    // major coordinate.
    std::int64_t counter = startCounter;
    std::int64_t major = 0;
    bool first = true;
    // stepIntLine writes major before its first plot call, so the lambda can read it through the
    // reference on the first pixel.
    stepIntLine(ax, ay, bx, by, major, [&](std::int64_t x, std::int64_t y) {
        if (first) {
            first = false;
            if (startCounter < 0) {
                // With a pattern of 2, a row line starting at column 7 begins with entry 1 and one
                // starting at column 8 with entry 0, so the colours match column by column.
                counter = major;
            }
        }
        putPixel(pixels, width, height, x, y, pattern[static_cast<unsigned>(counter) & mask]);
        ++counter;
    });
    // A line that survives clipping but has no pixels still resolves a negative start, so the
    // caller gets a usable count to pass on.
    if (first && startCounter < 0) {
        counter = major;
    }
    return static_cast<int>(counter);
}

void drawHighlightLine(std::uint32_t* pixels, int width, int height, int x0, int y0, int x1, int y1)
{
    // One entry makes the mask 0, so the counter has no effect on the colour.
    const std::uint32_t pattern[1] = {kHighlightColour};
    drawLineClipped(pixels, width, height, x0, y0, x1, y1, pattern, 1, 0);
}

int drawDashedLine(std::uint32_t* pixels, int width, int height, int x0, int y0, int x1, int y1, std::uint32_t colour0,
                   std::uint32_t colour1)
{
    const std::uint32_t pattern[2] = {colour0, colour1};
    return drawLineClipped(pixels, width, height, x0, y0, x1, y1, pattern, 2, 0);
}

// The ends are passed by value, so clipping changes local copies only.
void drawLineF(std::uint32_t* pixels, int width, int height, float x0, float y0, float x1, float y1,
               std::uint32_t colour)
{
    if (!clipFloatLine(x0, y0, x1, y1, width, height)) {
        return;
    }
    stepFloatLine(x0, y0, x1, y1, width, height, [&](int x, int y) { putPixel(pixels, width, height, x, y, colour); });
}

int drawDashedLineF(std::uint32_t* pixels, int width, int height, float x0, float y0, float x1, float y1,
                    std::uint32_t colour0, std::uint32_t colour1, int startCounter)
{
    if (!clipFloatLine(x0, y0, x1, y1, width, height)) {
        return startCounter;
    }
    // 64-bit so that a start near the int limit wraps instead of overflowing.
    std::int64_t counter = startCounter;
    stepFloatLine(x0, y0, x1, y1, width, height, [&](int x, int y) {
        // The low bit also alternates for negative counters: -2 picks colour0 and -1 picks
        // colour1.
        putPixel(pixels, width, height, x, y, (counter & 1) != 0 ? colour1 : colour0);
        ++counter;
    });
    return static_cast<int>(counter);
}

void drawProjectedSegment(std::uint32_t* pixels, int width, int height, const ViewScreenTransform& view, double startX,
                          double startY, double endX, double endY, int samples, const std::uint32_t (&pattern)[4],
                          PointProjector projector, void* projectorContext)
{
    if (samples < 2 || projector == nullptr) {
        return;
    }
    // At least 1, thanks to the check on samples. Going from 0 to 9 with 4 samples gives the
    // points 0, 3, 6 and 9.
    const double intervals = static_cast<double>(samples - 1);
    int counter = 0;
    int previousX = 0;
    int previousY = 0;
    for (int k = 0; k < samples; ++k) {
        const double point[3] = {startX + static_cast<double>(k) * (endX - startX) / intervals,
                                 startY + static_cast<double>(k) * (endY - startY) / intervals, 1.0};
        const std::array<float, 2> uv = projector(projectorContext, point);
        const double u = uv[0];
        const double v = uv[1];
        // The order matters: 3.7 with origin 5 gives 3 - 5 = -2, while subtracting first would
        // give -1.3 and truncate to -1.
        const int x = truncateToPixel(view.m00 * u + view.m01 * v + view.tx) - view.originX;
        const int y = truncateToPixel(view.m10 * u + view.m11 * v + view.ty) - view.originY;
        if (k > 0) {
            // The first sample only sets the previous point. The counter returned here feeds the
            // next piece, so the pattern does not restart at the joints.
            counter = drawLineClipped(pixels, width, height, previousX, previousY, x, y, pattern, 4, counter);
        }
        previousX = x;
        previousY = y;
    }
}

// Keep t within 0 to 1. Mixing 0 and 255 at t = 0.25 gives 63.75, stored as 63; at t = 2 the bytes
// 0 and 200 give 400, whose low 8 bits are 144.
std::uint32_t blendRgb(std::uint32_t a, std::uint32_t b, float t)
{
    std::uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float mixed = static_cast<float>((b >> shift) & 0xFFu) * t +
                            static_cast<float>((a >> shift) & 0xFFu) * (1.0f - t);
        result |= (static_cast<std::uint32_t>(truncateToPixel(mixed)) & 0xFFu) << shift;
    }
    return result;
}

void blitPixelsClipped(const std::uint32_t* source, int w, int h, int x, int y, std::uint32_t* destination,
                       BufferSize destinationSize)
{
    ClippedBlock block;
    if (!clipBlock(w, h, x, y, destinationSize, block)) {
        return;
    }
    for (std::int64_t row = 0; row < block.rows; ++row) {
        const std::uint32_t* from = source + block.sourceOffset + row * static_cast<std::int64_t>(w);
        std::uint32_t* to = destination + block.x + (block.y + row) * static_cast<std::int64_t>(destinationSize.width);
        for (std::int64_t column = 0; column < block.columns; ++column) {
            // Alpha acts as an on/off mask: a half-transparent pixel replaces the destination word
            // whole.
            if ((from[column] >> 24) != 0) {
                to[column] = from[column];
            }
        }
    }
}

void blendPixelsClipped(const std::uint32_t* source, int w, int h, int x, int y, std::uint32_t* destination,
                        BufferSize destinationSize)
{
    ClippedBlock block;
    if (!clipBlock(w, h, x, y, destinationSize, block)) {
        return;
    }
    for (std::int64_t row = 0; row < block.rows; ++row) {
        const std::uint32_t* from = source + block.sourceOffset + row * static_cast<std::int64_t>(w);
        std::uint32_t* to = destination + block.x + (block.y + row) * static_cast<std::int64_t>(destinationSize.width);
        for (std::int64_t column = 0; column < block.columns; ++column) {
            const std::uint32_t s = from[column];
            const std::uint32_t d = to[column];
            const std::uint32_t k = 255u - (s >> 24);
            std::uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const std::uint32_t sb = (s >> shift) & 0xFFu;
                const std::uint32_t db = (d >> shift) & 0xFFu;
                // For s = 64, source alpha 128 and d = 200: k = 127, 200 * 127 >> 8 = 99, and the
                // sum is 163. As long as no source byte exceeds its alpha, the sum stays within
                // 255; otherwise the mask wraps it.
                out |= ((sb + ((db * k) >> 8)) & 0xFFu) << shift;
            }
            to[column] = out;
        }
    }
}

// The span lambda ignores its texture argument, since one colour fills every pixel from begin up
// to but not including end.
void fillParallelogram(std::uint32_t* pixels, BufferSize size, float (&corners)[8], std::uint32_t colour)
{
    scanParallelogram(pixels, size, corners, ParallelogramNeighbours::AsListed, nullptr,
                      [colour](std::uint32_t* row, int begin, int end, const SpanTexture&) {
                          for (int x = begin; x < end; ++x) {
                              row[x] = colour;
                          }
                      });
}

void drawQuadOutline(std::uint32_t* pixels, int width, int height, const float (&corners)[8], std::uint32_t colour)
{
    for (int side = 0; side < 4; ++side) {
        // Side 3 wraps round to corner 0 and closes the outline.
        const int next = (side + 1) % 4;
        drawLineF(pixels, width, height, corners[2 * side], corners[2 * side + 1], corners[2 * next],
                  corners[2 * next + 1], colour);
    }
}

void drawThickLine(float x0, float y0, float x1, float y1, std::uint32_t* pixels, BufferSize size, float lineWidth,
                   std::uint32_t colour)
{
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    const float lengthSquared = dx * dx + dy * dy;
    // A line of length 0 has no direction to widen across.
    if (!(lengthSquared > 0.0f)) {
        return;
    }
    // Half the width divided by the length, so that (s * dy, -s * dx) is a perpendicular offset of
    // half the width.
    const float s = (lineWidth / 2.0f) * (1.0f / std::sqrt(lengthSquared));
    const float nx = s * dy;
    const float ny = -s * dx;
    // From (0, 0) to (10, 0) with width 2 the corners are (0, -1), (10, -1) and (0, 1); the last
    // two zeros are overwritten with (10, 1) by the fill. For a positive width this order has the
    // orientation that gets filled, whatever the line's direction. Exchanging the signs of the
    // offset would draw nothing.
    float corners[8] = {x0 + nx, y0 + ny, x1 + nx, y1 + ny, x0 - nx, y0 - ny, 0.0f, 0.0f};
    fillParallelogram(pixels, size, corners, colour);
}

// Each corner goes through the transform by itself, so a rotated view gives a rotated frame, not a
// bounding box. An item at x = 10 of width 20 with margin 2 spans 8 to 32.5 before the transform.
void computeItemFrame(float x, float y, float itemWidth, float itemHeight, float margin, const float* viewTransform,
                      float (&corners)[8])
{
    const float left = x - margin;
    const float top = y - margin;
    const float right = x + itemWidth + 0.5f + margin;
    const float bottom = y + itemHeight + 0.5f + margin;
    const float plain[8] = {left, top, right, top, right, bottom, left, bottom};
    for (int i = 0; i < 4; ++i) {
        const float u = plain[2 * i];
        const float v = plain[2 * i + 1];
        if (viewTransform == nullptr) {
            corners[2 * i] = u;
            corners[2 * i + 1] = v;
        } else {
            const double a = viewTransform[0], b = viewTransform[1], c = viewTransform[2];
            const double d = viewTransform[3], e = viewTransform[4], f = viewTransform[5];
            corners[2 * i] = static_cast<float>(a * u + c * v + e);
            corners[2 * i + 1] = static_cast<float>(b * u + d * v + f);
        }
    }
}

void drawItemFrame(std::uint32_t* pixels, BufferSize size, const float* viewTransform, std::uint32_t flags, float x,
                   float y, float itemWidth, float itemHeight)
{
    // Above 1 means that some bit other than bit 0 is set. Flags 1 draw just the outline, 0x12 a
    // light frame of class 1, and 0x23 a light frame of class 2 with the outline after it.
    if (flags > 1) {
        const std::uint32_t colourClass = flags >> 4;
        // Classes beyond the table are unknown ones: grey like class 0.
        std::uint32_t colour = kFrameGrey;
        // The range test also protects the table index: class 0 less 1 would wrap to a huge
        // unsigned value.
        if (colourClass >= 1 && colourClass <= 4) {
            colour = kFrameColours[colourClass - 1][(flags & 2u) != 0 ? 1 : 0];
        }
        float corners[8];
        computeItemFrame(x, y, itemWidth, itemHeight, 2.0f, viewTransform, corners);
        for (int side = 0; side < 4; ++side) {
            const int next = (side + 1) % 4;
            drawThickLine(corners[2 * side], corners[2 * side + 1], corners[2 * next], corners[2 * next + 1], pixels,
                          size, 2.0f, colour);
        }
    }
    if ((flags & 1u) != 0) {
        float corners[8];
        computeItemFrame(x, y, itemWidth, itemHeight, 5.0f, viewTransform, corners);
        drawQuadOutline(pixels, size.width, size.height, corners, kHighlightColour);
    }
}

} // namespace vm
