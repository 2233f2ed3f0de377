/*
 * Turns a font into one square glyph texture and a table of metrics, in steps that build on each
 * other. layoutGlyphs finds a side that holds the cells, renderGlyphAtlas draws into those cells
 * and derives the records from their corners, and GlyphAtlas makes the texture from the texels and
 * keeps the records for lookup. The font comes in as a GlyphRasteriser, which a small COM object
 * can own so that it travels as an IUnknown.
 */
#include "applications/render/gl/glyph_atlas.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/markers/sheet_font.h"
#include "applications/render/gl/gpu_resource_base.h"

#include <cmath>
#include <new>
#include <utility>

namespace vm::render_gl {

namespace {

// A fixed-width font without state: a code that has no glyph still reports the full width, so it
// takes a cell and advances the pen like the others.
class SheetFontRasteriser final : public GlyphRasteriser {
public:
    float height() const override { return static_cast<float>(kSheetGlyphHeight); }
    GlyphWidths widths(std::uint8_t /*code*/) const override
    {
        return {0.0f, static_cast<float>(kSheetGlyphWidth), 0.0f};
    }
    void draw(std::uint8_t code, std::int64_t x, std::int64_t y, GlyphCoverage& surface) const override
    {
        const std::uint8_t* rows = sheetGlyph(static_cast<char16_t>(code));
        if (!rows)
            return;
        // Five columns from the cell's second, each of the seven rows twice
        // from its second row, as the sheets print them.
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c) {
                // Bit 4 is the leftmost column: a row of 0x11 marks columns 0 and 4, which land on
                // x + 1 and x + 5.
                if (!((rows[r] >> (4 - c)) & 1))
                    continue;
                surface.cover(x + 1 + c, y + 1 + 2 * r, 255);
                surface.cover(x + 1 + c, y + 2 + 2 * r, 255);
            }
    }
};

class RasteriserSource final : public ComObject<RasteriserSource, IGlyphRasteriserSource> {
public:
    HRESULT init(std::unique_ptr<GlyphRasteriser> rasteriser)
    {
        // Refusing null here is what lets getRasteriser promise a non-null pointer once init has
        // succeeded.
        if (!rasteriser)
            return E_INVALIDARG;
        rasteriser_ = std::move(rasteriser);
        return S_OK;
    }
    const GlyphRasteriser* getRasteriser() override { return rasteriser_.get(); }

private:
    std::unique_ptr<GlyphRasteriser> rasteriser_;
};

// The integer part of a non-negative finite extent, plus one; 0 for a bad
// one.
std::uint64_t cellExtent(float value)
{
    // The upper bound is tested before the cast because converting a float beyond the integer's
    // range is undefined. Zero is free to mean a bad extent, since a good one gives at least 1:
    // 0.0 gives 1, 7.9 gives 8 and 8.0 gives 9.
    if (!std::isfinite(value) || value < 0.0f || value >= static_cast<float>(gl::kMaxImageSide))
        return 0;
    return static_cast<std::uint64_t>(value) + 1;
}

// Owns the records and the texture. The pointers getGlyph hands out lead into this object, so they
// hold only as long as the atlas lives.
class GlyphAtlas final : public ComObject<GlyphAtlas, IGlyphAtlas, IGlyphTable, IGlyphSource> {
public:
    HRESULT init(gl::Device& device, const GlyphRasteriser& font)
    {
        GlyphAtlasImage image;
        std::vector<std::uint32_t> texels;
        // Rendering goes to locals first, so a failure leaves count_ at 0 and lookups keep
        // answering null.
        VM_RETURN_IF_FAILED(renderGlyphAtlas(font, &image, &texels));
        records_ = image.records;
        count_ = kGlyphCodeCount;
        gl::TextureDesc desc;
        desc.width = image.layout.side;
        desc.height = image.layout.side;
        desc.format = gl::TextureFormat::Bgra8;
        desc.pixels = texels.data();
        // Without a texture the glyphs still measure text; label parts
        // that need the texture skip themselves.
        (void)texture_.create(device, desc);
        return S_OK;
    }

    // One override answers both IGlyphAtlas and IGlyphTable, whose getGlyph has the same
    // signature.
    const GlyphRecord* getGlyph(std::uint32_t code) override { return code < count_ ? &records_[code] : nullptr; }
    GLuint getTextureView() override { return texture_.get(); }

    // Copies the record, so the caller's copy outlives the atlas; for a code of 256 or more `out`
    // is left untouched.
    HRESULT getGlyph(std::uint32_t character, GlyphRecord* out) override
    {
        if (!out)
            return E_POINTER;
        const GlyphRecord* record = getGlyph(character);
        if (!record)
            return E_INVALIDARG;
        *out = *record;
        return S_OK;
    }

private:
    std::array<GlyphRecord, kGlyphCodeCount> records_{};
    std::uint32_t count_ = 0;
    GlTexture texture_;
};

} // namespace

std::unique_ptr<GlyphRasteriser> makeSheetFontRasteriser()
{
    return std::unique_ptr<GlyphRasteriser>(new (std::nothrow) SheetFontRasteriser());
}

HRESULT wrapGlyphRasteriser(std::unique_ptr<GlyphRasteriser> rasteriser, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The rasteriser is passed on to init, whose E_INVALIDARG for null becomes the answer.
    return createObject<IUnknown, RasteriserSource>(out, std::move(rasteriser));
}

HRESULT createSheetFontSource(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    std::unique_ptr<GlyphRasteriser> font = makeSheetFontRasteriser();
    if (!font)
        return E_OUTOFMEMORY;
    return wrapGlyphRasteriser(std::move(font), out);
}

HRESULT layoutGlyphs(const GlyphRasteriser& font, GlyphLayout* out)
{
    if (!out)
        return E_POINTER;
    // Measured once, before any placement: a bad width is refused before `out` is written, and
    // each larger side reuses the same numbers.
    std::array<std::uint64_t, kGlyphCodeCount> widths{};
    const std::uint64_t h = cellExtent(font.height());
    if (h == 0)
        return E_INVALIDARG;
    for (std::uint32_t code = 0; code < kGlyphCodeCount; ++code) {
        widths[code] = cellExtent(font.widths(static_cast<std::uint8_t>(code)).b);
        if (widths[code] == 0)
            return E_INVALIDARG;
    }
    // The sheet font's 8 x 16 glyphs make 9 x 17 cells. At side 256 a row holds 28 of them (the
    // last at x = 243), so 256 codes take 10 rows, 170 pixels high, and the first pass fits.
    for (std::uint64_t side = kGlyphAtlasStartSide; side <= gl::kMaxImageSide; side *= 2) {
        std::uint64_t x = 0, y = 0, rowHeight = 0;
        bool fits = true;
        for (std::uint32_t code = 0; code < kGlyphCodeCount && fits; ++code) {
            const std::uint64_t w = widths[code];
            // A cell that would end exactly on the right edge wraps too. In an empty row the wrap
            // changes nothing, as x and rowHeight are both 0, so a cell as wide as the side is
            // still placed.
            if (x + w >= side) {
                y += rowHeight;
                rowHeight = 0;
                x = 0;
            }
            // The row's own height counts too, or the last row would reach
            // past the bottom edge; so does a cell wider than the side.
            if (y >= side || y + h > side || w > side) {
                fits = false;
                break;
            }
            // A pass that fails leaves its corners behind for the next one to overwrite. Only
            // `side` waits for success, so the corners mean nothing unless S_OK is returned.
            out->x[code] = static_cast<std::uint32_t>(x);
            out->y[code] = static_cast<std::uint32_t>(y);
            rowHeight = rowHeight > h ? rowHeight : h;
            x += w;
        }
        if (fits) {
            out->side = static_cast<std::uint32_t>(side);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT renderGlyphAtlas(const GlyphRasteriser& font, GlyphAtlasImage* out, std::vector<std::uint32_t>* texels)
{
    if (!out || !texels)
        return E_POINTER;
    VM_RETURN_IF_FAILED(layoutGlyphs(font, &out->layout));
    const std::uint32_t side = out->layout.side;
    const float sidef = static_cast<float>(side);
    const float height = font.height();
    // Both image-sized allocations happen inside this call, which turns running out of memory into
    // an HRESULT; the layout is already in `out` by then.
    return answerOutOfMemory([&]() -> HRESULT {
        const std::size_t area = static_cast<std::size_t>(side) * side;
        std::vector<std::uint8_t> coverage(area, 0);
        GlyphCoverage surface(coverage.data(), side, side);
        for (std::uint32_t code = 0; code < kGlyphCodeCount; ++code) {
            const GlyphWidths widths = font.widths(static_cast<std::uint8_t>(code));
            const float x = static_cast<float>(out->layout.x[code]);
            const float y = static_cast<float>(out->layout.y[code]);
            // The pen goes A before the cell, so that the black box starts
            // at the cell's left edge.
            font.draw(static_cast<std::uint8_t>(code), static_cast<std::int64_t>(std::trunc(x - widths.a)),
                      static_cast<std::int64_t>(y), surface);
            GlyphRecord& record = out->records[code];
            // The record mixes units: u, v, width and height are fractions of the side, the rest
            // are pixels. For a sheet glyph at x = 9 and side 256, u is 8.5 / 256, width 8 / 256
            // and advance 8.
            record.u = (x - 0.5f) / sidef;
            record.v = (y - 0.5f) / sidef;
            record.width = widths.b / sidef;
            record.height = height / sidef;
            record.advance = widths.a + widths.b + widths.c;
            record.lineHeight = height;
            record.a = widths.a;
            record.b = widths.b;
        }
        texels->assign(area, 0);
        for (std::size_t i = 0; i < area; ++i) {
            // White on black: blue, green and red are the coverage, and so
            // is the alpha, so that glyphs blend with their coverage.
            const std::uint32_t c = coverage[i];
            (*texels)[i] = (c << 24) | (c << 16) | (c << 8) | c;
        }
        return S_OK;
    });
}

HRESULT createGlyphAtlas(gl::Device& device, const GlyphRasteriser& font, IGlyphAtlas** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IGlyphAtlas, GlyphAtlas>(out, device, font);
}

} // namespace vm::render_gl
