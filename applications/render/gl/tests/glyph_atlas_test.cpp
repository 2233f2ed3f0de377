/*
 * Builds glyph atlases through a real renderer on a headless GL context and checks both the glyph
 * lookup and the uploaded texture. The fixture creates the scene, then the renderer on it, then a
 * font source, and takes the first two down in reverse order. The texture test reads the texels
 * back and compares them with an image rendered separately on the CPU from the same font.
 */
#include "applications/render/gl/glyph_atlas.h"

#include "applications/render/gl/renderer.h"
#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm::render_gl {
namespace {

class GlyphAtlasTest : public gl::testing::HeadlessGlTest {
protected:
    void SetUp() override
    {
        HeadlessGlTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // before GL is used.
        if (IsSkipped())
            return;
        ASSERT_EQ(createRenderScene(scene.put()), S_OK);
        std::string log;
        ASSERT_EQ(createRenderer(scene.get(), &gl(), renderer.put(), &log), S_OK) << log;
        ASSERT_EQ(createSheetFontSource(font.put()), S_OK);
    }
    // Also runs after a skipped or failed SetUp, when either holder may be empty. The renderer was
    // created on the scene, so it is shut down and released first.
    void TearDown() override
    {
        if (renderer)
            (void)renderer->shutdown();
        renderer.reset();
        if (scene)
            (void)scene->shutdown();
    }

    // The texture's texels as uploaded: GL's row 0 first.
    std::vector<std::uint32_t> readTexture(GLuint texture, std::uint32_t side)
    {
        // The fill value makes texels that were never read stand out in a failed comparison.
        std::vector<std::uint32_t> texels(std::size_t(side) * side, 0xDEADBEEFu);
        GLuint framebuffer = 0;
        gl().glGenFramebuffers(1, &framebuffer);
        gl().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        EXPECT_EQ(gl().glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        gl().glReadBuffer(GL_COLOR_ATTACHMENT0);
        gl().glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // BGRA bytes read into a little-endian 32-bit word give 0xAARRGGBB, the form the expected
        // texels are compared in.
        gl().glReadPixels(0, 0, GLsizei(side), GLsizei(side), GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
        gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl().glDeleteFramebuffers(1, &framebuffer);
        return texels;
    }

    Holder<IRenderScene> scene;
    Holder<IRenderer> renderer;
    Holder<IUnknown> font;
};

TEST_F(GlyphAtlasTest, TheRendererBuildsAnAtlasWhoseGlyphsStopAtCode255)
{
    Holder<IUnknown> made;
    ASSERT_EQ(renderer->createGlyphAtlas(font.get(), made.put()), S_OK);
    Holder<IGlyphAtlas> atlas;
    Holder<IGlyphTable> table;
    Holder<IGlyphSource> source;
    ASSERT_EQ(made.queryTo(atlas), S_OK);
    ASSERT_EQ(made.queryTo(table), S_OK);
    ASSERT_EQ(made.queryTo(source), S_OK);
    EXPECT_NE(atlas->getTextureView(), 0u);

    for (std::uint32_t code : {0u, std::uint32_t('a'), 255u}) {
        const GlyphRecord* record = atlas->getGlyph(code);
        ASSERT_NE(record, nullptr) << code;
        // Two of the interfaces hand out the same record by pointer; the third copies it into the
        // caller's.
        EXPECT_EQ(table->getGlyph(code), record);
        GlyphRecord copy{};
        EXPECT_EQ(source->getGlyph(code, &copy), S_OK);
        EXPECT_EQ(copy.u, record->u);
        EXPECT_EQ(copy.advance, 8.0f);
    }
    // Cut to one byte these codes would become 0, 0x3A and 255, all valid glyphs, so a lookup that
    // truncates the code is caught.
    for (std::uint32_t code : {256u, 0x263Au, 0xFFFFFFFFu}) {
        EXPECT_EQ(atlas->getGlyph(code), nullptr) << code;
        EXPECT_EQ(table->getGlyph(code), nullptr) << code;
        GlyphRecord copy{};
        EXPECT_TRUE(FAILED(source->getGlyph(code, &copy))) << code;
    }
}

TEST_F(GlyphAtlasTest, RefusesWhatIsNotARasteriser)
{
    Holder<IUnknown> made;
    EXPECT_EQ(renderer->createGlyphAtlas(font.get(), nullptr), E_POINTER);
    EXPECT_EQ(renderer->createGlyphAtlas(nullptr, made.put()), E_INVALIDARG);
    // The scene is a live object of the wrong kind, so the refusal must come from asking it for
    // the rasteriser interface, not from a null check.
    EXPECT_EQ(renderer->createGlyphAtlas(scene.get(), made.put()), E_INVALIDARG);
    EXPECT_FALSE(made);
    EXPECT_EQ(wrapGlyphRasteriser(nullptr, made.put()), E_INVALIDARG);
}

TEST_F(GlyphAtlasTest, TheTextureHoldsTheCoverageTopRowFirstWithCoverageAsAlpha)
{
    Holder<IUnknown> made;
    ASSERT_EQ(renderer->createGlyphAtlas(font.get(), made.put()), S_OK);
    Holder<IGlyphAtlas> atlas;
    ASSERT_EQ(made.queryTo(atlas), S_OK);

    // The rasteriser belongs to the font, which the fixture keeps alive for the whole test.
    const GlyphRasteriser* rasteriser = borrowInterface<IGlyphRasteriserSource>(font.get())->getRasteriser();
    GlyphAtlasImage image;
    std::vector<std::uint32_t> expected;
    ASSERT_EQ(renderGlyphAtlas(*rasteriser, &image, &expected), S_OK);
    // Must be fatal: the index arithmetic below uses 256 as the row length.
    ASSERT_EQ(image.layout.side, 256u);
    const std::vector<std::uint32_t> texels = readTexture(atlas->getTextureView(), image.layout.side);
    // The texture's first row is the image's top row, so a record's v
    // needs no flip: 'T' has its bar on the second row of its cell.
    const std::size_t bar = std::size_t(image.layout.y['T'] + 1) * 256 + image.layout.x['T'] + 1;
    EXPECT_EQ(texels[bar], 0xFFFFFFFFu);
    // One row up, still in the same cell, there is no coverage, and the texel is zero in colour as
    // well as alpha. An upside-down upload would fail here or on the bar.
    EXPECT_EQ(texels[bar - 256], 0u);
    EXPECT_EQ(texels, expected);
}

} // namespace
} // namespace vm::render_gl
