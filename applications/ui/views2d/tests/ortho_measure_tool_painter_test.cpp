/*
 * Checks how OrthoMeasurePixelPainter turns dotted lines and polylines into pixels of a small
 * in-memory buffer, and how overlayPixelOf converts colours. Canvas owns the pixels and lends them
 * to the painter through a PixelBuffer, so a canvas has to outlive its painter. The tests draw,
 * then read the pixels back singly, as row strings or by counting.
 */
#include "applications/ui/views2d/ortho_measure_tool_painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vm {
namespace {

constexpr std::uint32_t kWhitePixel = 0xFFFFFFFFu;

struct Canvas {
    static constexpr int kWidth = 10;
    static constexpr int kHeight = 5;
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(kWidth * kHeight, 0u);
    PixelBuffer buffer() { return {pixels.data(), kWidth, kHeight}; }
    // The index is unchecked: x must stay within 0 to 9 and y within 0 to 4.
    std::uint32_t at(int x, int y) const { return pixels[x + kWidth * y]; }
    // Row y as '#' for lit and '.' for untouched pixels.
    std::string row(int y) const
    {
        std::string out;
        for (int x = 0; x < kWidth; ++x)
            out += at(x, y) ? '#' : '.';
        return out;
    }
};

TEST(OrthoMeasurePixelPainter, DeviceColoursBecomeOpaqueOverlayPixels)
{
    EXPECT_EQ(0xFFFF0000u, overlayPixelOf(0x0000FFu)); // red
    EXPECT_EQ(0xFF00FF00u, overlayPixelOf(0x00FF00u));
    EXPECT_EQ(0xFF0000FFu, overlayPixelOf(0xFF0000u)); // blue
    // Black still gets full alpha, so a black pixel differs from an untouched 0.
    EXPECT_EQ(0xFF000000u, overlayPixelOf(0u));
}

TEST(OrthoMeasurePixelPainter, DotsKeepTheirPlacesWhenTheStartIsClippedAway)
{
    // Dots sit on even steps from the unclipped start. From -101, x = 1 is step 102 and lit, while
    // x = 0 is step 101 and stays empty. The last case is 2^31 pixels long, one more than a 32-bit
    // int holds.
    const struct {
        OverlayPoint from, to;
        std::string row;
    } cases[] = {
        {{0, 2}, {9, 2}, "#.#.#.#.#."},
        {{-100, 2}, {9, 2}, "#.#.#.#.#."},
        {{-101, 2}, {9, 2}, ".#.#.#.#.#"},
        {{9, 2}, {-1000001, 2}, ".#.#.#.#.#"},
        {{3, 2}, {3, 2}, "...#......"},
        // Far beyond the buffer both ways: only the visible part is stepped.
        {{-1073741824, 2}, {1073741824, 2}, "#.#.#.#.#."},
    };
    for (const auto& c : cases) {
        Canvas canvas;
        OrthoMeasurePixelPainter painter(canvas.buffer());
        painter.drawDottedLine(c.from, c.to, 0xFFFFFFu);
        EXPECT_EQ(c.row, canvas.row(2)) << c.from.x << " to " << c.to.x;
        EXPECT_EQ("..........", canvas.row(1));
    }
}

TEST(OrthoMeasurePixelPainter, SolidPolylinesAndLinesOutside)
{
    Canvas canvas;
    OrthoMeasurePixelPainter painter(canvas.buffer());
    const OverlayPoint tick[3] = {{1, 0}, {1, 4}, {4, 4}};
    // The corner (1, 4) belongs to both segments, which is why 5 + 4 pixels make 8 lit ones.
    painter.drawPolyline(tick, 3, 0xFFFFFFu, 1);
    for (int y = 0; y < Canvas::kHeight; ++y)
        EXPECT_EQ(kWhitePixel, canvas.at(1, y)) << y;
    EXPECT_EQ(".####.....", canvas.row(4));
    // Lines wholly outside.
    const OverlayPoint outside[2] = {{-5, -5}, {-1, 100}};
    painter.drawPolyline(outside, 2, 0xFFFFFFu, 1);
    painter.drawDottedLine({20, 0}, {30, 4}, 0xFFFFFFu);
    painter.drawDottedLine({0, -3}, {9, -3}, 0xFFFFFFu);
    // Still only the five pixels of the column and the three of the row.
    EXPECT_EQ(8, std::count(canvas.pixels.begin(), canvas.pixels.end(), kWhitePixel));
    // Counting non-zero pixels as well catches stray ones of another colour.
    EXPECT_EQ(8, std::count_if(canvas.pixels.begin(), canvas.pixels.end(), [](std::uint32_t p) { return p != 0; }));
    // A diagonal entering and leaving through the corners.
    const OverlayPoint diagonal[2] = {{-2, -2}, {12, 12}};
    Canvas second;
    OrthoMeasurePixelPainter(second.buffer()).drawPolyline(diagonal, 2, 0u, 1);
    for (int i = 0; i < Canvas::kHeight; ++i)
        EXPECT_EQ(0xFF000000u, second.at(i, i)) << i;
    // No buffer, no pixels: nothing happens.
    OrthoMeasurePixelPainter(PixelBuffer{}).drawDottedLine({0, 0}, {5, 5}, 0u);
}

} // namespace
} // namespace vm
