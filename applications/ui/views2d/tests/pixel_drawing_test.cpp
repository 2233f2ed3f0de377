/*
 * Runs the pixel-buffer drawing routines on small zeroed 32-bit canvases and compares which pixels
 * changed, and to which colour. Most tests walk a table of cases, and a helper lists the written
 * pixels in row order so that they can be matched against half-open spans. A zero pixel counts as
 * untouched, so the colours drawn have to be nonzero to be seen. The line tests also follow the
 * counter that a routine takes and returns, since it carries a dash pattern from one call into the
 * next.
 */
#include "applications/ui/views2d/pixel_drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vm {
namespace {

// Converting a NaN, or a float outside the range of int, to int is undefined in C++, so the float
// routines have to deal with such coordinates before they compute pixel indices.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A buffer of zeros with the pixels it was given as a list of
// (x, y, colour) for comparisons.
struct Canvas {
    int width;
    int height;
    // Row-major, without padding between rows. Zero means untouched, which is how the counting and
    // listing helpers recognise drawn pixels.
    std::vector<std::uint32_t> pixels;

    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}

    // There is no range check: x equal to width reads the first pixel of the next row, so callers
    // keep x and y inside the canvas.
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(x + width * y)]; }
    BufferSize size() const { return {width, height}; }

    // Pairs with checks of single pixels: those prove that a pixel was drawn, and the total proves
    // that nothing else was.
    int countNonZero() const
    {
        int count = 0;
        for (std::uint32_t p : pixels) {
            count += p != 0 ? 1 : 0;
        }
        return count;
    }

    // The written pixels, as (x, y) pairs in row order.
    std::vector<std::pair<int, int>> written() const
    {
        std::vector<std::pair<int, int>> result;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (at(x, y) != 0) {
                    result.emplace_back(x, y);
                }
            }
        }
        return result;
    }
};

// The end x1 is excluded, like the end point of a drawn line, and the order is that of
// Canvas::written(), because comparing vectors also compares order. rowSpan(5, 0, 10) gives ten
// pixels, columns 0 to 9.
std::vector<std::pair<int, int>> rowSpan(int y, int x0, int x1)
{
    std::vector<std::pair<int, int>> result;
    for (int x = x0; x < x1; ++x) {
        result.emplace_back(x, y);
    }
    return result;
}

std::vector<std::pair<int, int>> diagonal(int first, int end)
{
    std::vector<std::pair<int, int>> result;
    for (int i = first; i < end; ++i) {
        result.emplace_back(i, i);
    }
    return result;
}

// Four different nonzero colours, so that a pixel's colour tells which pattern index drew it. With
// a length of four, the index is also the counter's low two bits, which the tests use as & 3.
constexpr std::uint32_t kPattern[4] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};

struct IntLineCase {
    const char* name;
    int x0, y0, x1, y1;
    // The difference between the two counters is the number of pixels drawn, so a line that is
    // clipped away has to hand back its start value.
    int startCounter;
    int expectedCounter;
    std::vector<std::pair<int, int>> pixels;
};

TEST(PixelDrawing, IntegerLinesClipAndLeaveTheirEndPoint)
{
    // A clipped end is left out just like a real one: the diagonal from (-10, -10) to (50, 50) is
    // cut to (0, 0) - (31, 31), paints 0 to 30 and counts 31. Rejected and zero-length lines
    // return their start counters, 5 and 3.
    const IntLineCase cases[] = {
        {"both ends left of the buffer", -9, 2, -1, 12, 5, 5, {}},
        {"both ends below the buffer", 2, 40, 9, 33, 5, 5, {}},
        {"horizontal, end point not drawn", 0, 5, 10, 5, 0, 10, rowSpan(5, 0, 10)},
        {"reversed horizontal", 10, 5, 0, 5, 0, 10,
         [] {
             // Going from 10 down to 0, the excluded end is column 0, so columns 1 to 10 remain.
             // They are listed in ascending order because written() scans that way.
             std::vector<std::pair<int, int>> p = rowSpan(5, 1, 11);
             return p;
         }()},
        {"diagonal through the whole buffer", -10, -10, 50, 50, 0, 31, diagonal(0, 31)},
        {"zero length", 4, 4, 4, 4, 3, 3, {}},
        // Products and differences of these ends leave 32 bits.
        {"ends two billion pixels away", -2000000000, 0, 2000000000, 8, 0, 31, rowSpan(4, 0, 31)},
    };
    for (const IntLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(32, 32);
        const int counter = drawLineClipped(canvas.pixels.data(), canvas.width, canvas.height, c.x0, c.y0, c.x1, c.y1,
                                            kPattern, 4, c.startCounter);
        EXPECT_EQ(counter, c.expectedCounter);
        EXPECT_EQ(canvas.written(), c.pixels);
    }
}

TEST(PixelDrawing, NegativeStartCountsFromTheFirstMajorCoordinate)
{
    Canvas canvas(8, 32);
    // The start value -1 asks for the count to begin at the line's own first row: it starts at 7,
    // thirteen pixels follow, and 20 comes back. Row y therefore gets pattern entry y & 3, row 7
    // the fourth colour, which ties the dashes to buffer coordinates.
    const int counter = drawLineClipped(canvas.pixels.data(), canvas.width, canvas.height, 3, 7, 3, 20, kPattern, 4,
                                        -1);
    EXPECT_EQ(counter, 20);
    for (int y = 7; y < 20; ++y) {
        EXPECT_EQ(canvas.at(3, y), kPattern[y & 3]) << y;
    }
    EXPECT_EQ(canvas.countNonZero(), 13);

    // Clipped at the top: the count starts at the clipped row 0.
    Canvas clipped(8, 8);
    // Rows -6 to -1 are cut off and not counted, so rows 0 to 4 give 5. Row 4 is one full pattern
    // after row 0 and has the same colour.
    EXPECT_EQ(drawLineClipped(clipped.pixels.data(), 8, 8, 2, -6, 2, 5, kPattern, 4, -1), 5);
    EXPECT_EQ(clipped.at(2, 0), kPattern[0]);
    EXPECT_EQ(clipped.at(2, 4), kPattern[0]);
}

TEST(PixelDrawing, DashedLinesAlternateAndCount)
{
    Canvas canvas(16, 4);
    // Columns 2 to 6 are drawn, five pixels that begin and end with the first colour; column 7 is
    // the excluded end.
    EXPECT_EQ(drawDashedLine(canvas.pixels.data(), 16, 4, 2, 1, 7, 1, 0xFF0000AAu, 0xFF0000BBu), 5);
    EXPECT_EQ(canvas.at(2, 1), 0xFF0000AAu);
    EXPECT_EQ(canvas.at(3, 1), 0xFF0000BBu);
    EXPECT_EQ(canvas.at(6, 1), 0xFF0000AAu);
    EXPECT_EQ(canvas.at(7, 1), 0u);
    EXPECT_EQ(drawDashedLine(canvas.pixels.data(), 16, 4, -5, 1, -1, 1, 1u, 2u), 0);

    // The float form picks by the parity of the running counter.
    Canvas floats(16, 4);
    // Starting from 7, which is odd, column 0 takes the second colour and column 1, at 8, the
    // first. Four pixels bring the counter to 11, and column 4, which holds the end, stays empty.
    EXPECT_EQ(drawDashedLineF(floats.pixels.data(), 16, 4, 0.5f, 2.5f, 4.5f, 2.5f, 0xFF0000AAu, 0xFF0000BBu, 7), 11);
    EXPECT_EQ(floats.at(0, 2), 0xFF0000BBu);
    EXPECT_EQ(floats.at(1, 2), 0xFF0000AAu);
    EXPECT_EQ(floats.at(4, 2), 0u);
    // A line wholly left of the buffer returns the 7 it was given, so a dash pattern would carry
    // on undisturbed after it.
    EXPECT_EQ(drawDashedLineF(floats.pixels.data(), 16, 4, -9.0f, 0.0f, -2.0f, 3.0f, 1u, 2u, 7), 7);
}

struct FloatLineCase {
    const char* name;
    float x0, y0, x1, y1;
    std::vector<std::pair<int, int>> pixels;
};

TEST(PixelDrawing, FloatLinesClipAndSurviveExtremeEnds)
{
    // The pixel holding the end point is left out: 0.25 to 6.75 paints columns 0 to 5. A huge
    // finite end is clipped and still draws, but an infinite one draws nothing although its row
    // crosses the buffer. In the last case the span of 6e38 is larger than a float can hold, and
    // nothing is drawn either.
    const FloatLineCase cases[] = {
        {"horizontal", 0.25f, 3.5f, 6.75f, 3.5f, rowSpan(3, 0, 6)},
        {"y-major diagonal", 1.0f, 1.0f, 5.0f, 5.0f, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"clipped on both sides", -1e30f, 3.0f, 1e30f, 3.0f, rowSpan(3, 0, 15)},
        {"entirely right of the buffer", 20.0f, 0.0f, 30.0f, 9.0f, {}},
        {"not a number", kNaN, 0.0f, 5.0f, 5.0f, {}},
        {"infinite end", -kInfinity, 2.0f, 5.0f, 2.0f, {}},
        {"products overflow", -3e38f, -3e38f, 3e38f, 3e38f, {}},
    };
    for (const FloatLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(16, 16);
        drawLineF(canvas.pixels.data(), 16, 16, c.x0, c.y0, c.x1, c.y1, 0xFFFFFFFFu);
        EXPECT_EQ(canvas.written(), c.pixels);
    }
}

TEST(PixelDrawing, ShadeIsClampedToTheBuffer)
{
    struct Case {
        int x0, y0, x1, y1;
        int count;
    };
    // The rectangle is half-open: (2, 1) - (5, 3) covers 3 x 2 = 6 pixels. The 80 is the whole 10
    // x 8 canvas, and the zeros come from rectangles that lie outside, begin exactly at the width
    // or height, or have no width.
    const Case cases[] = {
        {2, 1, 5, 3, 6},   {-4, -4, 100, 100, 80}, {6, 2, 50, 3, 4}, // x1 beyond W: up to and including W - 1
        {-3, 0, -1, 8, 0}, {10, 0, 20, 8, 0},      {0, 8, 10, 9, 0}, {3, 3, 3, 6, 0},
    };
    for (const Case& c : cases) {
        Canvas canvas(10, 8);
        shadeRectangle(canvas.pixels.data(), 10, 8, c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(canvas.countNonZero(), c.count) << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1;
        for (std::uint32_t p : canvas.pixels) {
            EXPECT_TRUE(p == 0 || p == kShadeColour);
        }
    }
    Canvas edge(10, 8);
    shadeRectangle(edge.pixels.data(), 10, 8, 6, 2, 50, 3);
    // The count of 4 cannot tell columns 6 to 9 from 5 to 8, so the last column is checked by
    // itself.
    EXPECT_EQ(edge.at(9, 2), kShadeColour);
}

TEST(PixelDrawing, BlendMixesEveryByteTruncated)
{
    struct Case {
        std::uint32_t a, b;
        float t;
        std::uint32_t expected;
    };
    // Alpha is mixed like the other bytes. At t = 0.5, 0 and 255 give 127.5, cut to 0x7F; at t =
    // 0.25, 0xFF gives 63.75, cut to 0x3F. A NaN weight yields the first colour instead of an
    // undefined conversion.
    const Case cases[] = {
        {0xFF000000u, 0xFFFFFFFFu, 0.5f, 0xFF7F7F7Fu}, {0x12345678u, 0x9ABCDEF0u, 0.0f, 0x12345678u},
        {0x12345678u, 0x9ABCDEF0u, 1.0f, 0x9ABCDEF0u}, {0x00000000u, 0x80FF4020u, 0.25f, 0x203F1008u},
        {0x00000000u, 0xFFFFFFFFu, kNaN, 0x00000000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(blendRgb(c.a, c.b, c.t), c.expected) << std::hex << c.a << " " << c.b << " " << c.t;
    }
}

TEST(PixelDrawing, BlockCopySkipsTransparentPixelsAndClips)
{
    // 3 x 3 source, numbered 1 … 9, the centre transparent.
    std::vector<std::uint32_t> source(9);
    for (std::uint32_t i = 0; i < 9; ++i) {
        source[i] = 0xFF000000u | (i + 1);
    }
    // The colour bits stay nonzero so that the skip has to depend on alpha being zero, not on the
    // whole pixel being zero.
    source[4] = 0x00ABCDEFu;
    Canvas canvas(4, 4);
    canvas.pixels.assign(16, 0xFF777777u);
    blitPixelsClipped(source.data(), 3, 3, 1, 1, canvas.pixels.data(), canvas.size());
    EXPECT_EQ(canvas.at(1, 1), 0xFF000001u);
    EXPECT_EQ(canvas.at(2, 2), 0xFF777777u); // transparent source pixel
    EXPECT_EQ(canvas.at(3, 3), 0xFF000009u);
    EXPECT_EQ(canvas.at(0, 0), 0xFF777777u);

    // Up and left of the buffer: source pixel (1, 1) and on land at (0, 0).
    Canvas shifted(4, 4);
    // Source pixel (1, 1) is the transparent one, so of the four pixels that overlap the buffer
    // three are written: numbers 6, 8 and 9.
    blitPixelsClipped(source.data(), 3, 3, -1, -1, shifted.pixels.data(), shifted.size());
    EXPECT_EQ(shifted.at(1, 0), 0xFF000006u);
    EXPECT_EQ(shifted.at(0, 1), 0xFF000008u);
    EXPECT_EQ(shifted.at(1, 1), 0xFF000009u);
    EXPECT_EQ(shifted.countNonZero(), 3);

    // Right of, below and far beyond the buffer: nothing.
    for (const auto& [x, y] :
         {std::pair{4, 0}, {0, 4}, {-3, 0}, {0, -3}, {2000000000, 2000000000}, {-2000000000, -2000000000}}) {
        // Offsets 4 and -3 are the first without overlap on either side: at -3 the source's
        // exclusive right edge is column 0. Copy and blend share the canvas, so a stray write by
        // either shows up.
        Canvas untouched(4, 4);
        blitPixelsClipped(source.data(), 3, 3, x, y, untouched.pixels.data(), untouched.size());
        blendPixelsClipped(source.data(), 3, 3, x, y, untouched.pixels.data(), untouched.size());
        EXPECT_EQ(untouched.countNonZero(), 0) << x << " " << y;
    }
}

TEST(PixelDrawing, BlendIsPremultipliedOver)
{
    struct Case {
        std::uint32_t source, destination, expected;
    };
    // Every byte, alpha included, becomes s + (d * (255 - source alpha) >> 8). The shift divides
    // by 256, so even a fully transparent source takes 255 down to 254. In the last case 0xFF +
    // 0xFE = 0x1FD keeps 0xFD, and alpha stays 0xFE because the carry does not reach the
    // neighbouring byte.
    const Case cases[] = {
        {0xFF123456u, 0xFFFFFFFFu, 0xFF123456u}, // opaque source copies
        {0x00000000u, 0xFFFFFFFFu, 0xFEFEFEFEu}, // (d * 255) >> 8
        {0x80404040u, 0xFF808080u, 0xFE7F7F7Fu}, // 0x40 + (0x80 * 127 >> 8), alpha 0x80 + (0xFF * 127 >> 8)
        {0x00FFFFFFu, 0xFFFFFFFFu, 0xFEFDFDFDu}, // bytes wrap to their low 8 bits
    };
    for (const Case& c : cases) {
        std::uint32_t destination = c.destination;
        blendPixelsClipped(&c.source, 1, 1, 0, 0, &destination, {1, 1});
        EXPECT_EQ(destination, c.expected) << std::hex << c.source << " over " << c.destination;
    }
}

TEST(PixelDrawing, SolidParallelogramFillsOneOrientation)
{
    Canvas canvas(8, 8);
    // The caller gives three corners, the second and third both neighbours of the first. The
    // routine writes the fourth into the last two elements as second + third - first, here (4, 4),
    // so the array needs room for eight floats.
    float square[8] = {0.0f, 0.0f, 4.0f, 0.0f, 0.0f, 4.0f, 0.0f, 0.0f};
    fillParallelogram(canvas.pixels.data(), canvas.size(), square, 0xFF00FF00u);
    EXPECT_EQ(square[6], 4.0f);
    EXPECT_EQ(square[7], 4.0f);
    EXPECT_EQ(canvas.countNonZero(), 16);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(canvas.at(x, y), 0xFF00FF00u);
        }
    }

    Canvas mirrored(8, 8);
    // The same square with its second and third corners swapped. The winding is reversed, so
    // nothing is filled, yet the fourth corner is still written.
    float flipped[8] = {0.0f, 0.0f, 0.0f, 4.0f, 4.0f, 0.0f, 0.0f, 0.0f};
    fillParallelogram(mirrored.pixels.data(), mirrored.size(), flipped, 0xFF00FF00u);
    EXPECT_EQ(mirrored.countNonZero(), 0);
    EXPECT_EQ(flipped[6], 4.0f);
    EXPECT_EQ(flipped[7], 4.0f);

    // A sheared one: rows 0 … 3, each span shifted by the shear.
    Canvas sheared(12, 6);
    float shear[8] = {1.0f, 0.0f, 5.0f, 0.0f, 3.0f, 4.0f, 0.0f, 0.0f};
    fillParallelogram(sheared.pixels.data(), sheared.size(), shear, 1u);
    for (int y = 0; y < 4; ++y) {
        // The left edge is taken at the row's centre and rounded to a column. Row 0 has left =
        // 1.25 and fills columns 1 to 4; row 1 has 1.75 and fills 2 to 5. The width stays 4, hence
        // 16 pixels in four rows.
        const float left = 1.0f + 0.5f * (static_cast<float>(y) + 0.5f);
        const int first = static_cast<int>(left + 0.5f);
        const int end = static_cast<int>(left + 4.0f + 0.5f);
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(sheared.at(x, y), x >= first && x < end ? 1u : 0u) << x << " " << y;
        }
    }
    EXPECT_EQ(sheared.countNonZero(), 16);
}

TEST(PixelDrawing, ParallelogramsBeyondIntegerRangeStayBounded)
{
    // A footprint of 10^10 pixels around the buffer covers all of it.
    Canvas covered(6, 5);
    float huge[8] = {-1e10f, -1e10f, 1e10f, -1e10f, -1e10f, 1e10f, 0.0f, 0.0f};
    fillParallelogram(covered.pixels.data(), covered.size(), huge, 7u);
    EXPECT_EQ(covered.countNonZero(), 30);

    // These corners exceed the integer range, overflow when combined, or are not finite. The test
    // leaves open how much gets filled and asks that the call returns with no value other than
    // zero or the fill colour in the buffer.
    const float far[][6] = {
        {1e20f, 1e20f, 2e20f, 1e20f, 1e20f, 2e20f},
        {-3e38f, 0.0f, 3e38f, 0.0f, -3e38f, 3e38f},
        {kNaN, 0.0f, 4.0f, 0.0f, 0.0f, 4.0f},
        {0.0f, kInfinity, 4.0f, 0.0f, 0.0f, 4.0f},
    };
    for (const auto& corners : far) {
        Canvas canvas(6, 5);
        float c[8] = {corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], 0.0f, 0.0f};
        fillParallelogram(canvas.pixels.data(), canvas.size(), c, 7u);
        for (std::uint32_t p : canvas.pixels) {
            EXPECT_TRUE(p == 0 || p == 7u);
        }
    }
}

TEST(PixelDrawing, ThickLinesAreBandsAndZeroLengthDrawsNothing)
{
    Canvas canvas(16, 10);
    // A width of 2 about y = 5 covers y from 4 to 6, which is rows 4 and 5. The band stops at the
    // line's ends without caps, so columns 2 to 9 are filled.
    drawThickLine(2.0f, 5.0f, 10.0f, 5.0f, canvas.pixels.data(), canvas.size(), 2.0f, 5u);
    std::vector<std::pair<int, int>> band = rowSpan(4, 2, 10);
    for (const auto& p : rowSpan(5, 2, 10)) {
        band.push_back(p);
    }
    EXPECT_EQ(canvas.written(), band);

    Canvas vertical(10, 16);
    // Drawn upwards, the line still gives a filled band: columns 3 to 6 by rows 2 to 9, or 4 x 8 =
    // 32 pixels.
    drawThickLine(5.0f, 10.0f, 5.0f, 2.0f, vertical.pixels.data(), vertical.size(), 4.0f, 5u);
    EXPECT_EQ(vertical.countNonZero(), 32);
    EXPECT_EQ(vertical.at(3, 2), 5u);
    EXPECT_EQ(vertical.at(6, 9), 5u);

    // No direction to widen across: nothing, for any width.
    for (const float width : {2.0f, 0.0f, 1e30f}) {
        Canvas zero(8, 8);
        drawThickLine(3.0f, 3.0f, 3.0f, 3.0f, zero.pixels.data(), zero.size(), width, 5u);
        EXPECT_EQ(zero.countNonZero(), 0) << width;
    }
}

TEST(PixelDrawing, QuadOutlineClosesItsFourSides)
{
    Canvas canvas(10, 10);
    // The corners go round the quad, unlike those of fillParallelogram, where the third corner is
    // a neighbour of the first.
    const float corners[8] = {1.0f, 1.0f, 6.0f, 1.0f, 6.0f, 5.0f, 1.0f, 5.0f};
    drawQuadOutline(canvas.pixels.data(), 10, 10, corners, 9u);
    // 5 + 4 + 5 + 4 pixels, each corner drawn once by the side leaving it.
    EXPECT_EQ(canvas.countNonZero(), 18);
    EXPECT_EQ(canvas.at(1, 1), 9u);
    EXPECT_EQ(canvas.at(6, 5), 9u);
    EXPECT_EQ(canvas.at(3, 3), 0u);
}

TEST(PixelDrawing, ItemFrameCornersThroughTheViewTransform)
{
    float plain[8];
    computeItemFrame(10.0f, 20.0f, 4.0f, 6.0f, 2.0f, nullptr, plain);
    // The margin of 2 is added on all sides, and the right and bottom edges get a further 0.5: 10
    // + 4 + 2 + 0.5 = 16.5 and 20 + 6 + 2 + 0.5 = 28.5. The corners run top left, top right,
    // bottom right, bottom left.
    const float expectedPlain[8] = {8.0f, 18.0f, 16.5f, 18.0f, 16.5f, 28.5f, 8.0f, 28.5f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(plain[i], expectedPlain[i]) << i;
    }
    // x' = 2u + 1v + 3, y' = 0u + 0.5v - 1.
    const float transform[6] = {2.0f, 0.0f, 1.0f, 0.5f, 3.0f, -1.0f};
    float mapped[8];
    // The coefficients are stored by column: the first pair multiplies u, the second v, and the
    // last is the shift. Corner (8, 18) becomes (2 * 8 + 18 + 3, 0.5 * 18 - 1) = (37, 8).
    computeItemFrame(10.0f, 20.0f, 4.0f, 6.0f, 2.0f, transform, mapped);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mapped[2 * i], 2.0f * expectedPlain[2 * i] + expectedPlain[2 * i + 1] + 3.0f) << i;
        EXPECT_EQ(mapped[2 * i + 1], 0.5f * expectedPlain[2 * i + 1] - 1.0f) << i;
    }
}

// The set of colours an item frame leaves in the buffer.
std::vector<std::uint32_t> frameColours(std::uint32_t flags)
{
    Canvas canvas(40, 40);
    drawItemFrame(canvas.pixels.data(), canvas.size(), nullptr, flags, 12.0f, 12.0f, 10.0f, 8.0f);
    std::vector<std::uint32_t> colours;
    for (std::uint32_t p : canvas.pixels) {
        if (p != 0 && std::find(colours.begin(), colours.end(), p) == colours.end()) {
            colours.push_back(p);
        }
    }
    // Sorting makes the result independent of the order of drawing, so the expected lists have to
    // be in ascending order too.
    std::sort(colours.begin(), colours.end());
    return colours;
}

TEST(PixelDrawing, ItemFrameColourByStateFlags)
{
    struct Case {
        std::uint32_t flags;
        std::vector<std::uint32_t> colours;
    };
    // The bits from 0x10 upwards pick a class colour. Flag 2 lightens it, raising 0x55 to 0x85 and
    // 0xA1 to 0xD1, and gives grey when there is no class; flag 1 adds the highlight colour beside
    // it. The grey of an unknown class is not lightened, as 0x52 shows.
    const Case cases[] = {
        {0, {}},
        {1, {kHighlightColour}},
        {2, {0xFFA0A0A0u}},
        {0x10, {0xFF55A1FFu}},
        {0x12, {0xFF85D1FFu}},
        {0x20, {0xFFA1FF55u}},
        {0x32, {0xFFD185FFu}},
        {0x40, {0xFFFF55A1u}},
        {0x42, {0xFFFF85D1u}},
        {0x11, {0xFF55A1FFu, kHighlightColour}},
        // Classes beyond the four of the table are grey.
        {0x50, {0xFFA0A0A0u}},
        {0x52, {0xFFA0A0A0u}},
        {0xFFFFFFF0u, {0xFFA0A0A0u}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frameColours(c.flags), c.colours) << std::hex << c.flags;
    }
}

TEST(PixelDrawing, ItemFrameSidesAreTwoPixelBands)
{
    Canvas canvas(40, 40);
    drawItemFrame(canvas.pixels.data(), canvas.size(), nullptr, 0x10, 12.0f, 12.0f, 10.0f, 8.0f);
    // Corners (10, 10) - (24.5, 22.5): the top side is the band y 9 … 10.
    EXPECT_EQ(canvas.at(15, 9), 0xFF55A1FFu);
    EXPECT_EQ(canvas.at(15, 10), 0xFF55A1FFu);
    EXPECT_EQ(canvas.at(15, 11), 0u);
    EXPECT_EQ(canvas.at(15, 8), 0u);
    EXPECT_EQ(canvas.at(17, 16), 0u);
}

// The context is the test's call counter, raised once per projected point. The first two
// coordinates pass through unchanged, so the expected columns depend on the view transform alone.
std::array<float, 2> passThrough(void* context, const double point[3])
{
    ++*static_cast<int*>(context);
    return {static_cast<float>(point[0]), static_cast<float>(point[1])};
}

TEST(PixelDrawing, ProjectedSegmentCarriesOneCounter)
{
    ViewScreenTransform view;
    view.m00 = 2.0;
    view.m11 = 2.0;
    view.tx = 1.0;
    view.originX = 1;
    view.originY = 0;
    Canvas canvas(32, 16);
    int calls = 0;
    // Five samples make four pieces, and each sample is projected once, not once per piece. The
    // view maps x to 2x + 1 and subtracts the origin's 1, so x = 2.5 lands at column 5.
    drawProjectedSegment(canvas.pixels.data(), 32, 16, view, 0.0, 2.5, 10.0, 2.5, 5, kPattern, passThrough, &calls);
    EXPECT_EQ(calls, 5);
    // Samples x = 0, 2.5, 5, 7.5, 10 land at columns 0, 5, 10, 15, 20 of row 5.
    EXPECT_EQ(canvas.written(), rowSpan(5, 0, 20));
    // The pieces are 5 pixels long and the pattern 4, so a counter restarted at column 5 would
    // give entry 0 there instead of entry 1.
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(canvas.at(x, 5), kPattern[x & 3]) << x;
    }

    Canvas single(32, 16);
    // A single sample has no second point to join to, so nothing is drawn.
    drawProjectedSegment(single.pixels.data(), 32, 16, view, 0.0, 2.5, 10.0, 2.5, 1, kPattern, passThrough, &calls);
    EXPECT_EQ(single.countNonZero(), 0);
}

// Keeps the arguments of the latest call and the number of calls. The pixel pointer is stored for
// comparison and not owned.
class RecordingDevice : public PixelDevice {
public:
    void stretchPixels(const PixelBitmapHeader& h, const std::uint32_t* p, int l, int t, int w, int hh) override
    {
        ++calls;
        header = h;
        pixels = p;
        rect[0] = l, rect[1] = t, rect[2] = w, rect[3] = hh;
    }
    int calls = 0;
    PixelBitmapHeader header;
    const std::uint32_t* pixels = nullptr;
    int rect[4] = {};
};

TEST(PixelDrawing, PresentingSendsATopDownBitmap)
{
    const std::uint32_t pixels[6] = {};
    RecordingDevice device;
    // The target is given by its edges, 10, 20, 16, 24, and reaches the device as a position with
    // a width of 6 and a height of 4. The negative height in the header marks the rows as stored
    // from the top down.
    drawPixelBuffer(device, pixels, 3, 2, 10, 20, 16, 24);
    ASSERT_EQ(device.calls, 1);
    EXPECT_EQ(device.header.size, 40u);
    EXPECT_EQ(device.header.width, 3);
    EXPECT_EQ(device.header.height, -2);
    EXPECT_EQ(device.header.planes, 1);
    EXPECT_EQ(device.header.bitCount, 32);
    EXPECT_EQ(device.header.compression, 0u);
    EXPECT_EQ(device.pixels, pixels);
    EXPECT_EQ(device.rect[0], 10);
    EXPECT_EQ(device.rect[1], 20);
    EXPECT_EQ(device.rect[2], 6);
    EXPECT_EQ(device.rect[3], 4);

    // A buffer without columns or rows must not reach the device, so the call count stays at 1.
    drawPixelBuffer(device, pixels, 0, 2, 0, 0, 5, 5);
    drawPixelBuffer(device, pixels, 3, 0, 0, 0, 5, 5);
    EXPECT_EQ(device.calls, 1);
}

} // namespace
} // namespace vm
