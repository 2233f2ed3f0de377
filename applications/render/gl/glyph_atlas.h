// Glyph atlases: the first 256 character codes of one font drawn white on
// black into one square texture, with the placement and metrics of every
// glyph, so that a whole label set binds one texture per font.
//
// The font is a seam: a GlyphRasteriser gives the A, B and C widths and the
// height of every code and draws a code's coverage. The program's sheet
// font is one; the windowed program brings its own. The renderer takes the
// rasteriser wrapped in an IUnknown (IGlyphRasteriserSource), as fonts are
// handed around the scene.
//
// Layout: the cells are laid out in rows from the top-left corner of a
// 256-pixel square, each cell the integer part of B + 1 wide and of the
// height + 1 tall; a font whose cells do not fit doubles the side and
// starts again. The last row's height counts, so bottom glyphs are never
// cut. Records sit half a texel before their cell: u = (x - 0.5) / side.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "platform/gl/gl_device.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vm::render_gl {

inline constexpr std::uint32_t kGlyphCodeCount = 256;
inline constexpr std::uint32_t kGlyphAtlasStartSide = 256;

// The widths of one code in pixels: A the gap before the black box, B the
// box, C the gap after it.
struct GlyphWidths {
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
};

// An 8-bit coverage image a rasteriser draws into; writes outside it are
// dropped, and overlapping coverage keeps the larger value.
class GlyphCoverage {
public:
    GlyphCoverage(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height)
        : pixels_(pixels), width_(width), height_(height)
    {
    }
    void cover(std::int64_t x, std::int64_t y, std::uint8_t value)
    {
        if (x < 0 || y < 0 || x >= width_ || y >= height_)
            return;
        std::uint8_t& pixel = pixels_[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)];
        if (value > pixel)
            pixel = value;
    }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    std::uint8_t* pixels_;
    std::uint32_t width_;
    std::uint32_t height_;
};

// One font as the atlas needs it.
class GlyphRasteriser {
public:
    virtual ~GlyphRasteriser() = default;
    // The line height in pixels, the same for every code.
    virtual float height() const = 0;
    virtual GlyphWidths widths(std::uint8_t code) const = 0;
    // Draws `code` as a one-character text whose pen starts at (x, y), y
    // the top of the line: the black box begins A to the right of x.
    virtual void draw(std::uint8_t code, std::int64_t x, std::int64_t y, GlyphCoverage& surface) const = 0;
};

// The program's sheet font: 8 x 16 cells (A = C = 0, B = 8), empty for
// codes without a glyph. Null when it cannot be allocated.
std::unique_ptr<GlyphRasteriser> makeSheetFontRasteriser();

// A rasteriser handed to IRenderer::createGlyphAtlas as its font.
struct IGlyphRasteriserSource : IUnknown {
    static constexpr IID IID_ = makeGuid("6C1E2B07-58A4-4F0D-9E3B-2A7D51C4E8F6");
    // Owned by the source; never null.
    virtual const GlyphRasteriser* getRasteriser() = 0;
};

// E_INVALIDARG for a null rasteriser, E_POINTER for a null out.
HRESULT wrapGlyphRasteriser(std::unique_ptr<GlyphRasteriser> rasteriser, IUnknown** out);
// The sheet font, wrapped.
HRESULT createSheetFontSource(IUnknown** out);

// The atlas as the label drawables use it.
struct IGlyphAtlas : IUnknown {
    static constexpr IID IID_ = makeGuid("F2473509-4D4F-408B-B318-ECF943FEF061");
    // Null when the code is not below the glyph count.
    virtual const GlyphRecord* getGlyph(std::uint32_t code) = 0;
    // The texture, owned by the atlas; 0 when none could be made.
    virtual GLuint getTextureView() = 0;
};

// The glyph records alone.
struct IGlyphTable : IUnknown {
    static constexpr IID IID_ = makeGuid("30B38F0B-3D89-4A5E-AFA4-325EB85C4E57");
    virtual const GlyphRecord* getGlyph(std::uint32_t code) = 0;
};

// Where the cells of a font go: the side and each code's top-left corner.
struct GlyphLayout {
    std::uint32_t side = 0;
    std::array<std::uint32_t, kGlyphCodeCount> x{};
    std::array<std::uint32_t, kGlyphCodeCount> y{};
};

// E_INVALIDARG for a width or height that is negative or not finite, or a
// font whose cells would need a side above gl::kMaxImageSide.
HRESULT layoutGlyphs(const GlyphRasteriser& font, GlyphLayout* out);

// The coverage drawn white on black as BGRA texels, top row first, each
// texel's alpha its blue byte (the coverage); records in texture units.
struct GlyphAtlasImage {
    GlyphLayout layout;
    std::array<GlyphRecord, kGlyphCodeCount> records{};
};
// `texels` receives side x side words (0xAARRGGBB); E_OUTOFMEMORY when
// they cannot be had.
HRESULT renderGlyphAtlas(const GlyphRasteriser& font, GlyphAtlasImage* out, std::vector<std::uint32_t>* texels);

// Builds an atlas on `device` (the current GL context). A texture that
// cannot be made leaves an atlas with glyphs and no texture. Answers the
// atlas's IGlyphAtlas; it also answers IGlyphTable and IGlyphSource.
HRESULT createGlyphAtlas(gl::Device& device, const GlyphRasteriser& font, IGlyphAtlas** out);

} // namespace vm::render_gl
