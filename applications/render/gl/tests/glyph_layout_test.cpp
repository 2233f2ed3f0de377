#include "applications/render/gl/glyph_atlas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vm::render_gl {
namespace {

// Every code the same: a box of B x height coverage starting A after the
// pen, its value telling the codes apart.
class BoxFont final : public GlyphRasteriser {
public:
    BoxFont(float a, float b, float c, float height) : a_(a), b_(b), c_(c), height_(height) {}
    float height() const override { return height_; }
    GlyphWidths widths(std::uint8_t) const override { return {a_, b_, c_}; }
    void draw(std::uint8_t code, std::int64_t x, std::int64_t y, GlyphCoverage& surface) const override
    {
        for (int j = 0; j < static_cast<int>(height_); ++j)
            for (int i = 0; i < static_cast<int>(b_); ++i)
                surface.cover(x + static_cast<std::int64_t>(a_) + i, y + j, coverageOf(code));
    }
    static std::uint8_t coverageOf(std::uint8_t code) { return static_cast<std::uint8_t>(255 - code); }

private:
    float a_, b_, c_, height_;
};

TEST(GlyphLayout, KeepsTheStartSideWhileTheCellsFitAndDoublesWhenTheyDoNot)
{
    struct Case {
        const char* what;
        float b, height;
        std::uint32_t side;
    };
    // With B = 2 a row holds 85 cells of 3 pixels, so the 256 codes take
    // four rows: a line height of 63 (cells of 64) ends the last row on
    // the bottom edge, 64 would cut its glyphs off.
    const Case cases[] = {
        {"the sheet font's cells", 8.0f, 16.0f, 256},
        {"last row ending on the bottom edge", 2.0f, 63.0f, 256},
        {"last row one pixel past the bottom edge", 2.0f, 64.0f, 512},
        {"last row starting inside, ending past the edge", 15.0f, 14.0f, 512},
        {"a font that needs two doublings", 31.0f, 31.0f, 1024},
        {"one cell taller than the start side", 0.0f, 300.0f, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BoxFont font(0.0f, c.b, 0.0f, c.height);
        GlyphLayout layout;
        ASSERT_EQ(layoutGlyphs(font, &layout), S_OK);
        EXPECT_EQ(layout.side, c.side);
        const std::uint32_t w = static_cast<std::uint32_t>(c.b) + 1;
        const std::uint32_t h = static_cast<std::uint32_t>(c.height) + 1;
        for (std::uint32_t code = 0; code < kGlyphCodeCount; ++code) {
            EXPECT_LE(layout.x[code] + w, layout.side) << code;
            EXPECT_LE(layout.y[code] + h, layout.side) << code;
        }
    }
}

TEST(GlyphLayout, RefusesFontsItCannotPlace)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[][2] = {{-1.0f, 16.0f}, {8.0f, -1.0f},    {nan, 16.0f},
                              {8.0f, nan},    {8.0f, 20000.0f}, {600.0f, 5000.0f}};
    for (const auto& c : cases) {
        const BoxFont font(0.0f, c[0], 0.0f, c[1]);
        GlyphLayout layout;
        EXPECT_EQ(layoutGlyphs(font, &layout), E_INVALIDARG) << c[0] << " x " << c[1];
    }
}

TEST(GlyphAtlasImage, RecordsSitHalfATexelBeforeTheirCellsWithTheFontsMetrics)
{
    const BoxFont font(2.0f, 10.0f, 3.0f, 20.0f);
    GlyphAtlasImage image;
    std::vector<std::uint32_t> texels;
    ASSERT_EQ(renderGlyphAtlas(font, &image, &texels), S_OK);
    const float side = static_cast<float>(image.layout.side);
    ASSERT_EQ(image.layout.side, 256u);
    // Cells of 11 pixels: 23 to a row, so code 23 starts the second row.
    EXPECT_EQ(image.layout.x[1], 11u);
    EXPECT_EQ(image.layout.x[23], 0u);
    EXPECT_EQ(image.layout.y[23], 21u);
    for (std::uint32_t code : {0u, 1u, 23u, 255u}) {
        SCOPED_TRACE(code);
        const GlyphRecord& r = image.records[code];
        EXPECT_FLOAT_EQ(r.u, (static_cast<float>(image.layout.x[code]) - 0.5f) / side);
        EXPECT_FLOAT_EQ(r.v, (static_cast<float>(image.layout.y[code]) - 0.5f) / side);
        EXPECT_FLOAT_EQ(r.width, 10.0f / side);
        EXPECT_FLOAT_EQ(r.height, 20.0f / side);
        EXPECT_FLOAT_EQ(r.advance, 15.0f);
        EXPECT_FLOAT_EQ(r.lineHeight, 20.0f);
        EXPECT_FLOAT_EQ(r.a, 2.0f);
        EXPECT_FLOAT_EQ(r.b, 10.0f);
    }
}

TEST(GlyphAtlasImage, BlackBoxesStartAtTheirCellsWhiteOnBlackWithCoverageAsAlpha)
{
    const BoxFont font(2.0f, 10.0f, 3.0f, 20.0f);
    GlyphAtlasImage image;
    std::vector<std::uint32_t> texels;
    ASSERT_EQ(renderGlyphAtlas(font, &image, &texels), S_OK);
    const std::uint32_t side = image.layout.side;
    ASSERT_EQ(texels.size(), std::size_t(side) * side);
    auto texel = [&](std::uint32_t x, std::uint32_t y) { return texels[std::size_t(y) * side + x]; };
    for (std::uint32_t code : {0u, 30u, 200u}) {
        SCOPED_TRACE(code);
        const std::uint32_t x = image.layout.x[code], y = image.layout.y[code];
        const std::uint32_t c = BoxFont::coverageOf(static_cast<std::uint8_t>(code));
        const std::uint32_t white = c * 0x01010101u;
        // Rows go top first: the cell's top-left texel is its first.
        EXPECT_EQ(texel(x, y), white);
        EXPECT_EQ(texel(x + 9, y + 19), white);
        // The box is B wide from the cell's left edge, not from the pen.
        EXPECT_EQ(texel(x + 10, y), 0u);
        EXPECT_EQ(texel(x, y + 20), 0u);
    }
}

TEST(GlyphAtlasImage, TheSheetFontFillsItsCellsAndLeavesMissingCodesEmpty)
{
    std::unique_ptr<GlyphRasteriser> font = makeSheetFontRasteriser();
    ASSERT_NE(font, nullptr);
    GlyphAtlasImage image;
    std::vector<std::uint32_t> texels;
    ASSERT_EQ(renderGlyphAtlas(*font, &image, &texels), S_OK);
    const std::uint32_t side = image.layout.side;
    EXPECT_EQ(side, 256u);
    auto covered = [&](std::uint32_t code) {
        std::uint32_t n = 0;
        for (std::uint32_t j = 0; j < 17; ++j)
            for (std::uint32_t i = 0; i < 9; ++i) {
                const std::uint32_t t = texels[std::size_t(image.layout.y[code] + j) * side + image.layout.x[code] + i];
                EXPECT_TRUE(t == 0u || t == 0xFFFFFFFFu) << code;
                n += t != 0;
            }
        return n;
    };
    // 'T': a bar of five on the top glyph row and a stem of six rows, each
    // glyph row drawn twice.
    EXPECT_EQ(covered('T'), (5u + 6u) * 2u);
    EXPECT_EQ(texels[std::size_t(image.layout.y['T'] + 1) * side + image.layout.x['T'] + 1], 0xFFFFFFFFu);
    EXPECT_EQ(covered('Q'), 0u);
    EXPECT_EQ(covered(200), 0u);
    EXPECT_FLOAT_EQ(image.records[200].advance, 8.0f);
    EXPECT_FLOAT_EQ(image.records[200].lineHeight, 16.0f);
}

} // namespace
} // namespace vm::render_gl
