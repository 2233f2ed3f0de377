/*
 * Checks that a Framebuffer hands its pixels back top row first, resolves multisampled drawing
 * before a read and refuses bad shapes and sizes. The read-back tests make a target, bind it,
 * paint it with clears instead of shaders and compare what comes back. Scissored clears mark
 * single rows or pixels, so a flipped or mirrored image cannot pass. The row flip is also tested
 * on plain bytes without GL.
 */
#include "platform/gl/gl_framebuffer.h"

#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vm::gl {
namespace {

using testing::HeadlessGlTest;

class FramebufferTest : public HeadlessGlTest {
protected:
    std::unique_ptr<Framebuffer> make(const FramebufferDesc& desc)
    {
        std::unique_ptr<Framebuffer> target;
        std::string reason;
        // A failure is recorded with its reason, but the function still returns, so callers check
        // the result for null before using it.
        EXPECT_EQ(Framebuffer::create(&gl(), desc, &target, &reason), S_OK) << reason;
        return target;
    }
    // Clears one GL pixel (x, y counted from GL's bottom row) of the bound
    // framebuffer through a scissor box.
    void clearPixelFloat(int x, int y, const float rgba[4])
    {
        // Clears obey the scissor box but not the viewport. The test is switched off again
        // afterwards because it would also clip later clears and framebuffer blits.
        gl().glEnable(GL_SCISSOR_TEST);
        gl().glScissor(x, y, 1, 1);
        gl().glClearBufferfv(GL_COLOR, 0, rgba);
        gl().glDisable(GL_SCISSOR_TEST);
    }
};

// GL's bottom row comes last and its top row first; a marked pixel at
// GL (0, h - 1) lands at (0, 0) of the read-back, not mirrored.
TEST_F(FramebufferTest, Rgba8ReadBackIsTopRowFirst)
{
    // Width and height differ, so mixing them up would change the result.
    auto target = make({3, 2, TextureFormat::Rgba8, true, 1});
    ASSERT_NE(target, nullptr);
    target->bindForDrawing();
    const float bottom[4] = {1, 0, 0, 1};
    const float top[4] = {0, 1, 0, 1};
    const float mark[4] = {0, 0, 1, 1};
    gl().glClearBufferfv(GL_COLOR, 0, bottom);
    gl().glEnable(GL_SCISSOR_TEST);
    gl().glScissor(0, 1, 3, 1);
    gl().glClearBufferfv(GL_COLOR, 0, top);
    gl().glDisable(GL_SCISSOR_TEST);
    // Comes after the clear of the top row, which would otherwise paint over the mark.
    clearPixelFloat(0, 1, mark);

    std::vector<std::uint8_t> pixels(target->colorBytes());
    ASSERT_EQ(pixels.size(), 3u * 2u * 4u);
    ASSERT_EQ(target->readColor(pixels.data(), pixels.size()), S_OK);
    const std::vector<std::uint8_t> expected = {
        0,   0, 255, 255, 0,   255, 0, 255, 0,   255, 0, 255, // row 0: GL row 1, marked at x = 0
        255, 0, 0,   255, 255, 0,   0, 255, 255, 0,   0, 255, // row 1: GL row 0
    };
    EXPECT_EQ(pixels, expected);
}

TEST_F(FramebufferTest, Rg32uiReadBackKeepsWholeWordsTopRowFirst)
{
    auto target = make({3, 2, TextureFormat::Rg32ui, false, 1});
    ASSERT_NE(target, nullptr);
    target->bindForDrawing();
    const GLuint background[4] = {7, 9, 0, 0};
    // Neither word fits a 32-bit float exactly; 0xFFFFFFFF would round up to 2^32. A read-back
    // that went through floats would therefore show.
    const GLuint mark[4] = {0xFFFFFFFFu, 0x80000005u, 0, 0};
    gl().glClearBufferuiv(GL_COLOR, 0, background);
    gl().glEnable(GL_SCISSOR_TEST);
    gl().glScissor(2, 0, 1, 1);
    gl().glClearBufferuiv(GL_COLOR, 0, mark);
    gl().glDisable(GL_SCISSOR_TEST);

    std::vector<std::uint32_t> values(target->colorBytes() / 4);
    ASSERT_EQ(values.size(), 3u * 2u * 2u);
    ASSERT_EQ(target->readColor(values.data(), values.size() * 4), S_OK);
    // Each pixel is two words. The mark at GL (2, 0) is the last pixel of the bottom row, so it
    // ends up in words 10 and 11 of 12.
    const std::vector<std::uint32_t> expected = {7, 9, 7, 9, 7, 9, 7, 9, 7, 9, 0xFFFFFFFFu, 0x80000005u};
    EXPECT_EQ(values, expected);
}

// Several samples draw into render buffers; the read-back shows what was
// drawn there only through the resolve.
TEST_F(FramebufferTest, MultisampledDrawingIsResolvedForTheReadBack)
{
    auto target = make({4, 2, TextureFormat::Rgba8, true, 4});
    ASSERT_NE(target, nullptr);
    EXPECT_NE(target->drawFramebuffer(), 0u);
    target->bindForDrawing();
    GLint samples = 0;
    gl().glGetIntegerv(GL_SAMPLES, &samples);
    // GL may settle on another count than the 4 asked for, so the check accepts any number above
    // one.
    EXPECT_GE(samples, 2);
    const float grey[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    gl().glClearBufferfv(GL_COLOR, 0, grey);
    const float depth = 0.25f;
    gl().glClearBufferfv(GL_DEPTH, 0, &depth);
    const float mark[4] = {1, 1, 0, 1};
    clearPixelFloat(3, 0, mark);

    std::vector<std::uint8_t> pixels(target->colorBytes());
    ASSERT_EQ(target->readColor(pixels.data(), pixels.size()), S_OK);
    for (std::size_t pixel = 0; pixel < 8; ++pixel) {
        SCOPED_TRACE(pixel);
        const bool marked = pixel == 7; // GL (3, 0): the last pixel of the bottom row
        const std::array<int, 4> got = {pixels[pixel * 4], pixels[pixel * 4 + 1], pixels[pixel * 4 + 2],
                                        pixels[pixel * 4 + 3]};
        const std::array<int, 4> want = marked ? std::array<int, 4>{255, 255, 0, 255}
                                               : std::array<int, 4>{128, 64, 255, 255};
        // 0.5 * 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of 1.
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], want[c], 1);
    }
    // One float per pixel. The depth is the same all over, so row order plays no part in this
    // check.
    std::vector<float> depths(target->depthBytes() / 4);
    ASSERT_EQ(target->readDepth(depths.data(), depths.size() * 4), S_OK);
    for (float d : depths)
        EXPECT_FLOAT_EQ(d, 0.25f);
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(FramebufferTest, BadShapesAndReadBackSizesAreRefused)
{
    // Besides bad sides, the list has a sample count of 0 and an integer format with several
    // samples.
    const FramebufferDesc bad[] = {
        {0, 2, TextureFormat::Rgba8, true, 1},
        {2, 0, TextureFormat::Rgba8, true, 1},
        {kMaxImageSide + 1, 2, TextureFormat::Rgba8, true, 1},
        {2, 0xFFFFFFFFu, TextureFormat::Rgba8, false, 1},
        {2, 2, TextureFormat::Rgba8, true, 0},
        {2, 2, TextureFormat::Rg32ui, false, 4},
    };
    for (const FramebufferDesc& desc : bad) {
        std::unique_ptr<Framebuffer> target;
        EXPECT_EQ(Framebuffer::create(&gl(), desc, &target, nullptr), E_INVALIDARG);
        EXPECT_EQ(target, nullptr);
    }
    auto target = make({2, 2, TextureFormat::Rgba8, false, 1});
    ASSERT_NE(target, nullptr);
    // Four bytes larger than needed, so the oversized request below describes memory that really
    // exists. It is refused all the same, since the size has to match exactly.
    std::vector<std::uint8_t> pixels(target->colorBytes() + 4);
    EXPECT_EQ(target->readColor(pixels.data(), target->colorBytes() - 1), E_INVALIDARG);
    EXPECT_EQ(target->readColor(pixels.data(), target->colorBytes() + 4), E_INVALIDARG);
    EXPECT_EQ(target->readColor(nullptr, target->colorBytes()), E_POINTER);
    // The 16 bytes are the right size for 2 x 2 depths, so the refusal comes from the target
    // having been made without depth.
    float depth[4] = {};
    EXPECT_EQ(target->readDepth(depth, sizeof(depth)), E_UNEXPECTED);
}

TEST(FlipRows, RowsTradePlacesAndAMiddleRowStays)
{
    // Three rows of two bytes: {1, 2} and {5, 6} trade places and {3, 4} stays.
    std::vector<std::uint8_t> odd = {1, 2, 3, 4, 5, 6};
    flipRows(odd.data(), 2, 3);
    EXPECT_EQ(odd, (std::vector<std::uint8_t>{5, 6, 3, 4, 1, 2}));
    std::vector<std::uint8_t> one = {1, 2};
    flipRows(one.data(), 2, 1);
    EXPECT_EQ(one, (std::vector<std::uint8_t>{1, 2}));
    // With zero rows there is nothing to swap, so a null pointer is accepted.
    flipRows(nullptr, 2, 0);
}

} // namespace
} // namespace vm::gl
