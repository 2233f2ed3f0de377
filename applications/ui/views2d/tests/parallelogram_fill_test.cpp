/*
 * Draws small generated sources through the scanline fills into an in-memory image and compares
 * the pixels with values worked out independently. Source words encode their own position, so a
 * sample taken from the wrong place shows as a wrong pixel. Images are usually larger than the
 * footprint or cut it off, which also checks that the surroundings stay untouched. Each fill takes
 * the source rectangle and an array of eight floats: the first three points say where the source's
 * top-left, top-right and bottom-left corners land, and the fourth is left for the fill to write.
 */
#include "applications/ui/views2d/parallelogram_fill.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm {
namespace {

// A w x h source of distinct words whose alpha is 0 on a third of them, so
// the OR mask shows.
std::vector<std::uint32_t> makeSource(int w, int h)
{
    // The cast comes before the multiplication, so the product is computed in std::size_t and not
    // in int.
    std::vector<std::uint32_t> source(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // In row 0 the columns 0, 3, 6 get alpha 0, and in row 1 the columns 1, 4, 7, so the
            // pattern shifts from row to row.
            const std::uint32_t alpha = (x + 2 * y) % 3 == 0 ? 0u : 0x80u;
            // The low bits hold x + 1000 * y + 1, so (2, 1) gives 1003. Words stay distinct as
            // long as the width is at most 1000 and the sum fits below the alpha byte.
            source[static_cast<std::size_t>(x + w * y)] = (alpha << 24) | static_cast<std::uint32_t>(x + 1000 * y + 1);
        }
    }
    return source;
}

// Pixels lie row after row without padding, so the index is x + width * y. With the default fill
// of 0, a pixel that was not drawn reads as 0, while one drawn with the 0xFF000000 mask cannot.
struct Image {
    int width;
    int height;
    std::vector<std::uint32_t> pixels;

    Image(int w, int h, std::uint32_t fill = 0) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(x + width * y)]; }
    BufferSize size() const { return {width, height}; }
};

TEST(ParallelogramFill, SameSizeRectangleReproducesTheSource)
{
    for (const auto& [w, h] : {std::pair{1, 1}, {3, 2}, {7, 5}, {256, 3}, {5, 256}}) {
        const std::vector<std::uint32_t> source = makeSource(w, h);
        // Two spare columns and rows catch writes past the right and bottom edges of the
        // footprint.
        Image image(w + 2, h + 2);
        float corners[8] = {0.0f, 0.0f, static_cast<float>(w), 0.0f, 0.0f, static_cast<float>(h), 0.0f, 0.0f};
        fillQuadScanline(source.data(), w, 0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h),
                         image.pixels.data(), image.size(), corners, 0xFF000000u);
        // The fourth corner started as 0, so these values come from the fill: top-right plus
        // bottom-left minus top-left, which is (7, 5) for the 7 x 5 source.
        EXPECT_EQ(corners[6], static_cast<float>(w));
        EXPECT_EQ(corners[7], static_cast<float>(h));
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const std::uint32_t expected = x < w && y < h
                                                   ? source[static_cast<std::size_t>(x + w * y)] | 0xFF000000u
                                                   : 0u;
                ASSERT_EQ(image.at(x, y), expected) << w << "x" << h << " at " << x << ", " << y;
            }
        }
    }
}

// Where destination pixel (x, y) of a w x h footprint samples the source.
struct Orientation {
    const char* name;
    // The x, y pairs are the places of the source's top-left, top-right and bottom-left corners,
    // in that order. Mirrored left-right, the top-left lands at (6, 0) and the top-right at (0,
    // 0).
    float corners[6]; // for a 6 x 4 source
    int (*sourceX)(int x, int y);
    int (*sourceY)(int x, int y);
    // The footprint size is kept apart from the source size because a quarter turn exchanges the
    // sides: 6 x 4 becomes 4 x 6.
    int footprintWidth;
    int footprintHeight;
};

TEST(ParallelogramFill, MirroredAndTurnedRectanglesShowTheSourceAccordingly)
{
    const Orientation orientations[] = {
        {"mirrored left-right",
         {6, 0, 0, 0, 6, 4},
         [](int x, int) { return 5 - x; },
         [](int, int y) { return y; },
         6,
         4},
        {"mirrored top-bottom",
         {0, 4, 6, 4, 0, 0},
         [](int x, int) { return x; },
         [](int, int y) { return 3 - y; },
         6,
         4},
        {"half turn", {6, 4, 0, 4, 6, 0}, [](int x, int) { return 5 - x; }, [](int, int y) { return 3 - y; }, 6, 4},
        // A quarter turn clockwise: the source's top row runs down the right.
        {"quarter turn", {4, 0, 4, 6, 0, 0}, [](int, int y) { return y; }, [](int x, int) { return 3 - x; }, 4, 6},
    };
    const std::vector<std::uint32_t> source = makeSource(6, 4);
    for (const Orientation& o : orientations) {
        SCOPED_TRACE(o.name);
        Image image(8, 8);
        // Copied into a fresh array of eight, since the fill writes the last two and the table is
        // const.
        float corners[8] = {o.corners[0], o.corners[1], o.corners[2], o.corners[3], o.corners[4], o.corners[5], 0, 0};
        fillQuadScanline(source.data(), 6, 0.0f, 0.0f, 6.0f, 4.0f, image.pixels.data(), image.size(), corners,
                         0xFF000000u);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool inside = x < o.footprintWidth && y < o.footprintHeight;
                // For the half turn, pixel (0, 0) takes source (5, 3), the word at index 5 + 6 * 3
                // = 23.
                const std::uint32_t expected =
                    inside ? source[static_cast<std::size_t>(o.sourceX(x, y) + 6 * o.sourceY(x, y))] | 0xFF000000u : 0u;
                ASSERT_EQ(image.at(x, y), expected) << x << ", " << y;
            }
        }
    }
}

TEST(ParallelogramFill, ClippedFootprintsKeepTheirTexturePositions)
{
    const std::vector<std::uint32_t> source = makeSource(8, 4);
    // Entirely above, below, left and right of the buffer: nothing.
    for (const auto& [dx, dy] : {std::pair{0.0f, -10.0f}, {0.0f, 12.0f}, {-20.0f, 0.0f}, {12.0f, 0.0f}}) {
        Image image(6, 6);
        // The 8 x 4 footprint is moved as a whole. With dx = -20 it spans x from -20 to -12, and
        // with dy = 12 it starts below the six rows.
        float corners[8] = {dx, dy, dx + 8.0f, dy, dx, dy + 4.0f, 0, 0};
        fillQuadScanline(source.data(), 8, 0.0f, 0.0f, 8.0f, 4.0f, image.pixels.data(), image.size(), corners,
                         0xFF000000u);
        for (std::uint32_t p : image.pixels) {
            ASSERT_EQ(p, 0u) << dx << " " << dy;
        }
    }
    // Crossing the left and top edges: column c shows source column c + 3,
    // row r source row r + 1.
    Image image(6, 6);
    // The footprint spans x from -3 to 5 and y from -1 to 3, so 5 x 3 pixels remain visible. Pixel
    // (0, 0) shows source (3, 1), index 11; a fill that restarted the texture at the clipped edge
    // would show index 0.
    float corners[8] = {-3.0f, -1.0f, 5.0f, -1.0f, -3.0f, 3.0f, 0, 0};
    fillQuadScanline(source.data(), 8, 0.0f, 0.0f, 8.0f, 4.0f, image.pixels.data(), image.size(), corners, 0xFF000000u);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            const std::uint32_t expected = x < 5 && y < 3
                                               ? source[static_cast<std::size_t>(x + 3 + 8 * (y + 1))] | 0xFF000000u
                                               : 0u;
            ASSERT_EQ(image.at(x, y), expected) << x << ", " << y;
        }
    }
}

TEST(ParallelogramFill, LongSpansNeverSamplePastTheSourceRectangle)
{
    // Along a span of 10001 pixels over a row of 10000 the single-precision
    // position runs past 9999.99; the word after the row (the next row, or
    // past the end of a tile) must never show.
    constexpr int kWidth = 10000;
    constexpr std::uint32_t kPastTheRow = 0x00BADBADu;
    for (const int rows : {1, 2}) {
        // One extra word follows the last row and keeps the marker value. With two rows, the word
        // after row 0 is the first word of row 1 instead, which the row check below catches.
        std::vector<std::uint32_t> source(static_cast<std::size_t>(kWidth) * rows + 1, kPastTheRow);
        for (int i = 0; i < kWidth * rows; ++i) {
            // The row goes into the upper 16 bits and the column into the lower 16, which 9999
            // fits. Word 10003 is row 1, column 3: 0x00010003.
            source[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i / kWidth) << 16 | (i % kWidth);
        }
        Image image(kWidth + 1, rows);
        float corners[8] = {0.0f, 0.0f, kWidth + 1.0f, 0.0f, 0.0f, static_cast<float>(rows), 0, 0};
        fillQuadScanline(source.data(), kWidth, 0.0f, 0.0f, static_cast<float>(kWidth), static_cast<float>(rows),
                         image.pixels.data(), image.size(), corners, 0xFF000000u);
        for (int y = 0; y < rows; ++y) {
            // Starts again for each row, because the order check compares neighbours along one
            // span.
            std::uint32_t previous = 0;
            for (int x = 0; x < image.width; ++x) {
                const std::uint32_t p = image.at(x, y);
                ASSERT_NE(p, kPastTheRow | 0xFF000000u) << x << ", " << y;
                ASSERT_EQ(p >> 16, 0xFF00u | static_cast<std::uint32_t>(y)) << x << ", " << y;
                // Within a row a larger word means a column further right, so the sampled column
                // may repeat but not step back. With 10001 pixels over 10000 columns, some column
                // has to repeat.
                ASSERT_GE(p, previous) << x;
                previous = p;
            }
            // The last pixel must show column 9999, the last one of its own row.
            EXPECT_EQ(image.at(kWidth, y), 0xFF000000u | static_cast<std::uint32_t>(y) << 16 | (kWidth - 1));
        }
    }
}

TEST(ParallelogramFill, VeilFadesUnderTransparentPixelsOnly)
{
    struct Case {
        std::uint32_t source, destination, expected;
    };
    // Under a source alpha of 0, each expected colour channel is the average of the destination
    // channel and the 127 passed below, rounded down: 0 gives 63 (0x3F), 255 gives 191 (0xBF) and
    // 0x20 gives 79 (0x4F). The source's colour bits have no effect there, as 0x123456 shows.
    const Case cases[] = {
        {0x00123456u, 0xFF000000u, 0xFF3F3F3Fu}, {0x00123456u, 0xFFFFFFFFu, 0xFFBFBFBFu},
        {0x00000000u, 0x40204060u, 0x404F5F6Fu}, // the destination keeps its alpha
        {0x01000000u, 0xFFFFFFFFu, 0x01000000u}, // alpha 1 is copied unchanged
        {0xFF102030u, 0x00000000u, 0xFF102030u},
    };
    for (const Case& c : cases) {
        // One source word is stretched over all four pixels, so each of them must hold the same
        // result.
        Image image(2, 2, c.destination);
        const std::uint32_t source = c.source;
        float corners[8] = {0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 2.0f, 0, 0};
        fillQuadScanlineVeiled(&source, 1, 0.0f, 0.0f, 1.0f, 1.0f, image.pixels.data(), image.size(), corners, 127);
        for (std::uint32_t p : image.pixels) {
            EXPECT_EQ(p, c.expected) << std::hex << c.source << " over " << c.destination;
        }
    }
}

} // namespace
} // namespace vm
