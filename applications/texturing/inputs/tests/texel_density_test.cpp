#include "applications/texturing/inputs/texel_density.h"

#include <gtest/gtest.h>

#include <cfenv>

namespace vm {
namespace {

// A camera at the origin looking along +z, f = 100, image 100 x 100, the
// principal point at 50.5 so that a point (x, y, 1) lands on the pixel
// position (100 x + 50, 100 y + 50).
RasterCamera testCamera()
{
    RasterCamera c{};
    for (int i = 0; i < 4; ++i)
        c.viewMatrix(i, i) = 1.0f;
    c.projectionMatrix(0, 0) = 100.0f;
    c.projectionMatrix(1, 1) = 100.0f;
    c.projectionMatrix(2, 0) = 50.5f;
    c.projectionMatrix(2, 1) = 50.5f;
    c.projectionMatrix(2, 2) = 1.0f;
    c.projectionMatrix(2, 3) = 1.0f;
    c.projectionMatrix(3, 2) = -0.1f;
    c.imageWidth = 100;
    c.imageHeight = 100;
    c.depthNear = 0.1f;
    c.depthFar = 100.0f;
    c.clipMin = {-0.01f, -0.01f, 0.1f, 0};
    c.clipMax = {99.01f, 99.01f, 100.0f, 0};
    c.targetFlag = 1;
    return c;
}

struct OneTriangle {
    Vector4f vertices[3];
    MeshTriangle triangle{{0, 1, 2}};
    Holder<IPartTextureMap> map;
    MeshRecord mesh() const { return {vertices, 3, &triangle, 1}; }
};

// Image legs of `pixels` along y then x from (50, 50), texel legs of
// `texels` on a 64-texel page; `flip` turns the image winding over.
OneTriangle makeTriangle(float pixels, float texels, bool flip, float z = 1.0f)
{
    OneTriangle t;
    const float d = pixels / 100.0f * z;
    t.vertices[0] = {0, 0, z, 1};
    t.vertices[1] = {0, d, z, 1};
    t.vertices[2] = {d, 0, z, 1};
    if (flip)
        std::swap(t.vertices[1], t.vertices[2]);
    const float e = texels / 64.0f;
    const TextureUv uvs[3] = {{0.5f, 0.5f}, {0.5f, 0.5f - e}, {0.5f + e, 0.5f}};
    const TextureTriangle record{0, {0, 1, 2}};
    EXPECT_EQ(S_OK, createTextureMapFrom(t.map.put(), 3, uvs, 1, &record, 64, 0, 1));
    return t;
}

TEST(TexelDensityTest, PiecesCountInTheBinOfTheirPixelsPerTexel)
{
    const struct {
        float pixels, texels;
        bool flip;
        float z;
        int bin; // -1: nothing counted
    } cases[] = {
        {2.5f, 1, false, 1, 2},     {2, 4, false, 1, 0},    {3.5f, 1, false, 1, 3},
        {12, 1, false, 1, 5},       {4.5f, 1, false, 1, 4}, {2.5f, 1, true, 1, -1}, // seen from behind
        {2.5f, 0, false, 1, -1}, // no texel area
        {2.5f, 1, false, -1, -1}, // behind the camera
        {2.5f, 1, false, 1000, -1}, // beyond the far depth
    };
    for (const auto& c : cases) {
        OneTriangle t = makeTriangle(c.pixels, c.texels, c.flip, c.z);
        TexelDensityHistogram h{};
        ASSERT_EQ(S_OK, accumulateTexelDensityHistogram(testCamera(), 64, t.mesh(), t.map.get(), h));
        for (int b = 0; b < 6; ++b)
            EXPECT_EQ(b == c.bin ? 1u : 0u, h.bins[b]) << c.pixels << " " << c.texels << " bin " << b;
    }
}

TEST(TexelDensityTest, ATriangleCutByTheBorderCountsItsClippedPieces)
{
    // Corners at pixel x = 50, 50 and -50: the image border cuts it into a
    // quadrilateral, two fan pieces.
    OneTriangle t;
    t.vertices[0] = {0, 0, 1, 1};
    t.vertices[1] = {0, 0.2f, 1, 1};
    t.vertices[2] = {-1.0f, 0, 1, 1};
    std::swap(t.vertices[1], t.vertices[2]);
    const TextureUv uvs[3] = {{0.5f, 0.5f}, {0.0f, 0.5f}, {0.5f, 0.4f}};
    const TextureTriangle record{0, {0, 1, 2}};
    ASSERT_EQ(S_OK, createTextureMapFrom(t.map.put(), 3, uvs, 1, &record, 64, 0, 1));
    TexelDensityHistogram h{};
    ASSERT_EQ(S_OK, accumulateTexelDensityHistogram(testCamera(), 64, t.mesh(), t.map.get(), h));
    std::uint32_t total = 0;
    for (std::uint32_t b : h.bins)
        total += b;
    EXPECT_EQ(2u, total);
}

TEST(TexelDensityTest, TheRoundingModeIsRestoredAndBadMapsAreRefused)
{
    OneTriangle t = makeTriangle(2.5f, 1, false);
    std::fesetround(FE_TOWARDZERO);
    TexelDensityHistogram h{};
    EXPECT_EQ(S_OK, accumulateTexelDensityHistogram(testCamera(), 64, t.mesh(), t.map.get(), h));
    EXPECT_EQ(FE_TOWARDZERO, std::fegetround());
    // Fewer texture triangles than mesh triangles.
    Holder<IPartTextureMap> empty;
    ASSERT_EQ(S_OK, createTextureMapFrom(empty.put(), 0, nullptr, 0, nullptr, 64, 0, 1));
    TexelDensityHistogram before = h;
    EXPECT_EQ(E_INVALIDARG, accumulateTexelDensityHistogram(testCamera(), 64, t.mesh(), empty.get(), h));
    EXPECT_EQ(FE_TOWARDZERO, std::fegetround());
    EXPECT_EQ(0, std::memcmp(&before, &h, sizeof h));
    // A UV index past the coordinates.
    const TextureUv uvs[3] = {{0, 0}, {1, 0}, {0, 1}};
    const TextureTriangle bad{0, {0, 1, 3}};
    Holder<IPartTextureMap> wrong;
    ASSERT_EQ(S_OK, createTextureMapFrom(wrong.put(), 3, uvs, 1, &bad, 64, 0, 1));
    EXPECT_EQ(E_INVALIDARG, accumulateTexelDensityHistogram(testCamera(), 64, t.mesh(), wrong.get(), h));
    std::fesetround(FE_TONEAREST);
}

} // namespace
} // namespace vm
