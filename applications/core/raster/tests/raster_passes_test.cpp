/*
 * Checks the colour-writing raster passes (textured, vertex colour, smooth shaded, shaded edges)
 * pixel by pixel on small orthographic views, where a screen position is the world position minus
 * half a pixel. Stubs feed the textured pass: a page source creates numbered 4 x 4 pages on
 * request, an element set built on it loads and pins them, and a texture map gives each mesh
 * triangle its page and UV indices. The tests own the depth and colour buffers, and depth left by
 * one draw affects the next, so a test that draws again refills the depth or takes new buffers.
 */
#include "applications/core/raster/raster_passes.h"
#include "applications/core/image/image_source.h"
#include "applications/core/raster/tests/raster_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <vector>

namespace vm {
namespace {

using testing::kFarDepth;
using testing::RasterTestMesh;

// Square in-memory page whose texel k holds k + 1. No texel is 0, so a zero in a colour target
// means "not drawn" and cannot be mistaken for the first texel. The values leave byte 3 empty; the
// 0xFF expected there in the drawn pixels is added by the pass.
class TestPage final : public ComObject<TestPage, IRasterImage> {
public:
    HRESULT init(std::uint32_t size)
    {
        size_ = size;
        texels_.resize(size * size);
        for (std::uint32_t k = 0; k < size * size; ++k)
            texels_[k] = k + 1;
        return S_OK;
    }
    std::uint32_t getWidth() override { return size_; }
    std::uint32_t getHeight() override { return size_; }
    std::uint32_t getPixelType() override { return 0; }
    // The texels can be had through getPixels alone; a pass that tried to copy them would get
    // E_NOTIMPL.
    HRESULT copyPixels(const ImageRect*, void*, std::uint32_t, std::uint32_t) override { return E_NOTIMPL; }
    void* getPixels() override { return texels_.data(); }

private:
    std::uint32_t size_ = 0;
    std::vector<std::uint32_t> texels_;
};

class PageSource final : public ComObject<PageSource, IPartElementSource> {
public:
    std::uint32_t pages = 3;
    // The default matches none of the parts 0 to 2, so loads succeed until a test names a part
    // that must fail.
    std::uint32_t failingPage = 0xFFFFFFFFu;
    std::uint32_t GetPartCount() override { return pages; }
    std::uint32_t GetElementCount() override { return 1; }
    HRESULT LoadElement(std::uint32_t, std::uint32_t part, IUnknown** out) override
    {
        if (part == failingPage)
            return E_ACCESSDENIED;
        // The local holder gives up its reference when the function returns, so *out gets an
        // AddRef of its own for the caller.
        Holder<IRasterImage> page;
        VM_RETURN_IF_FAILED((createObject<IRasterImage, TestPage>(page.put(), 4u)));
        *out = page.get();
        (*out)->AddRef();
        return S_OK;
    }
};

// Texture map with public fields that tests edit between draws. The getters hand out pointers into
// the vectors, so the vectors must not grow while a pass is using them.
class TextureMap final : public PartTextureMapView {
public:
    // The page range is [first, first + count); by default it holds page 0 and nothing else.
    std::uint32_t first = 0, count = 1;
    std::vector<float> uvs;
    std::vector<TexturePageRecord> records;
    std::uint32_t getFirstPage() override { return first; }
    std::uint32_t getTexturePageCount() override { return count; }
    // The count is in UV pairs, not floats: the fixture's 8 floats are reported as 4.
    HRESULT getUvs(const float** out, std::uint64_t* n) override
    {
        *out = uvs.data();
        *n = uvs.size() / 2;
        return S_OK;
    }
    HRESULT getTriangleRecords(const TexturePageRecord** out, std::uint64_t* n) override
    {
        *out = records.data();
        *n = records.size();
        return S_OK;
    }
};

struct TexturedFixture : ::testing::Test {
    static constexpr std::uint32_t W = 4, H = 4;
    RasterView view = testing::orthographicView(W, H);
    RasterTestMesh mesh;
    TextureMap map;
    Holder<IPartElementSet> pages;
    // Starts at the largest float, so a triangle at depth 1 is nearer than the empty target.
    std::vector<float> depth = std::vector<float>(W * H, kFarDepth);
    std::vector<std::uint32_t> colours = std::vector<std::uint32_t>(W * H, 0);

    void SetUp() override
    {
        // A square over the whole 4 x 4 target whose UVs put every pixel
        // centre on a texel centre of a 4 x 4 page.
        const std::uint32_t a = mesh.add(0, 0, 1), b = mesh.add(4, 0, 1), c = mesh.add(4, 4, 1), d = mesh.add(0, 4, 1);
        mesh.triangle(a, b, c);
        mesh.triangle(a, c, d);
        // One UV pair per vertex in the order a, b, c, d. v falls as world y grows: a at y = 0 has
        // v = 1 and d at y = 4 has v = 0, which cancels the 1 - v of the texel lookup.
        map.uvs = {0, 1, 1, 1, 1, 0, 0, 0};
        // One record per mesh triangle in the same order: the page, then the UV index of each
        // corner. The indices repeat the corner order of the triangles, (0, 1, 2) and (0, 2, 3).
        map.records = {{0, {0, 1, 2}}, {0, {0, 2, 3}}};
        Holder<PageSource> source(new PageSource);
        ASSERT_EQ(S_OK, createPartElementSet(pages.put(), source.get()));
    }
};

TEST_F(TexturedFixture, EveryPixelTakesItsTexelAndPagesOutsideTheRangeDrawNothing)
{
    ASSERT_EQ(S_OK, renderTextured(view, 0, 0, nullptr, mesh.record(), pages.get(), &map, colours.data(), depth.data()));
    // Pixel (i, j) sits on texel (i, j): u' = u S - 0.5 = i, v' = (1 - v) S - 0.5 = j.
    for (std::uint32_t j = 0; j < H; ++j)
        for (std::uint32_t i = 0; i < W; ++i)
            EXPECT_EQ((j * 4 + i + 1) | 0xFF000000u, colours[j * W + i]) << i << "," << j;

    // Without a refill, the depth of the first draw would stay behind and the check below could
    // not tell whether the second draw wrote anything.
    std::fill(colours.begin(), colours.end(), 0u);
    std::fill(depth.begin(), depth.end(), kFarDepth);
    map.records[0].page = 1; // outside the part's range
    map.records[1].page = 1;
    // A record whose page lies outside the range is skipped without an error, so the pass still
    // returns S_OK.
    ASSERT_EQ(S_OK, renderTextured(view, 0, 0, nullptr, mesh.record(), pages.get(), &map, colours.data(), depth.data()));
    for (float v : depth)
        EXPECT_EQ(kFarDepth, v);
    // The second argument takes 0 and 1 in these tests; 2 is refused with E_FAIL.
    EXPECT_EQ(E_FAIL, renderTextured(view, 2, 0, nullptr, mesh.record(), pages.get(), &map, colours.data(), depth.data()));
}

TEST_F(TexturedFixture, NanTexelCoordinatesReadTexelZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The positions stay finite, so the triangles are still drawn: the rasteriser's finiteness
    // check looks at the four screen lanes and not at the UV lanes. The NaN therefore reaches the
    // texel lookup, which has to turn it into a valid index.
    map.uvs = {nan, nan, nan, nan, nan, nan, nan, nan};
    ASSERT_EQ(S_OK, renderTextured(view, 0, 0, nullptr, mesh.record(), pages.get(), &map, colours.data(), depth.data()));
    for (std::uint32_t c : colours)
        EXPECT_EQ(1u | 0xFF000000u, c);
}

TEST_F(TexturedFixture, TintBlendsClockwiseTrianglesOnly)
{
    // Weight 255 in byte 3: the tint replaces the value on the tinted side.
    ASSERT_EQ(S_OK, renderTextured(view, 1, 0xFF102030u, nullptr, mesh.record(), pages.get(), &map, colours.data(),
                                   depth.data()));
    // Corners a (0, 0), b (4, 0), c (4, 4) give the edge product (-4)(-4) - (-4)(0) = 16, which is
    // not negative, so the orientation is 1, the tinted side.
    for (std::uint32_t c : colours)
        EXPECT_EQ(0xFF102030u, c);
    // Both draws lie at depth 1, so the depth must be reset for the second to count as nearer. The
    // colours keep the tint on purpose: a redraw that wrote nothing would leave 0xFF102030 in
    // place.
    std::fill(depth.begin(), depth.end(), kFarDepth);
    // Swapping two corners makes the edge product negative and the orientation 0. The UV indices
    // are swapped in step, so each corner keeps its own texel position.
    std::swap(mesh.triangles[0].v[1], mesh.triangles[0].v[2]);
    std::swap(mesh.triangles[1].v[1], mesh.triangles[1].v[2]);
    std::swap(map.records[0].uv[1], map.records[0].uv[2]);
    std::swap(map.records[1].uv[1], map.records[1].uv[2]);
    ASSERT_EQ(S_OK, renderTextured(view, 1, 0xFF102030u, nullptr, mesh.record(), pages.get(), &map, colours.data(),
                                   depth.data()));
    EXPECT_EQ(1u | 0xFF000000u, colours[0]);
}

TEST(TexturedPass, FailedBeginReleasesOnlyItsOwnPinsAndReportsTheLoadFailure)
{
    const RasterView view = testing::orthographicView(4, 4);
    RasterTestMesh mesh;
    mesh.triangle(mesh.add(0, 0, 1), mesh.add(4, 0, 1), mesh.add(0, 4, 1));
    TextureMap map;
    map.uvs = {0, 0, 1, 0, 0, 1};
    map.records = {{0, {0, 1, 2}}};
    map.first = 0;
    // The pass asks for pages 0 to 2. Page 0 loads and page 1 fails, so the pin on page 0 has to
    // be undone before the pass returns.
    map.count = 3;
    Holder<PageSource> source(new PageSource);
    source->failingPage = 1;
    Holder<IPartElementSet> pages;
    ASSERT_EQ(S_OK, createPartElementSet(pages.put(), source.get()));
    // Another pass holds page 2.
    ASSERT_EQ(S_OK, pages->EnsureLoaded(2, 1));
    std::vector<float> depth(16, kFarDepth);
    std::vector<std::uint32_t> colours(16, 0);
    EXPECT_EQ(E_ACCESSDENIED,
              renderTextured(view, 0, 0, nullptr, mesh.record(), pages.get(), &map, colours.data(), depth.data()));
    // The other pass's pin on page 2 survived; pages 0 and 1 hold no pin.
    EXPECT_EQ(S_OK, pages->ReleaseRange(2, 1));
    // ReleaseRange answers E_UNEXPECTED for a page without a pin, which is how the test sees that
    // the failed pass left none behind.
    EXPECT_EQ(E_UNEXPECTED, pages->ReleaseRange(0, 1));
    EXPECT_EQ(E_UNEXPECTED, pages->ReleaseRange(1, 1));
}

TEST(VertexColourPass, LanesAreClampedTruncatedAndPackedInReverseOrder)
{
    const RasterView view = testing::orthographicView(4, 4);
    RasterTestMesh mesh;
    // Far larger than the view, so pixel (1, 1), index 5, is well inside the triangle.
    mesh.triangle(mesh.add(-10, -10, 1), mesh.add(30, -10, 1), mesh.add(-10, 30, 1));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Vector4f colour;
        std::uint32_t expected;
    };
    // The first lane lands in byte 2 and the third in byte 0: 10.9, 20.2, 30.7 are cut to 0x0A,
    // 0x14, 0x1E. In the second case 300 is held at 255, while -5 and NaN both become 0.
    for (const Case& c : {Case{{10.9f, 20.2f, 30.7f, 0}, 0xFF0A141Eu}, Case{{300, -5, nan, 0}, 0xFFFF0000u}}) {
        std::vector<Vector4f> colours(3, c.colour);
        std::vector<float> depth(16, kFarDepth);
        std::vector<std::uint32_t> out(16, 0);
        ASSERT_EQ(S_OK, renderVertexColours(view, 0, 0, nullptr, mesh.record(), colours.data(), out.data(), depth.data()));
        EXPECT_EQ(c.expected, out[5]);
    }
    std::vector<Vector4f> colours(3, Vector4f{0, 0, 0, 0});
    std::vector<float> depth(16, kFarDepth);
    std::vector<std::uint32_t> out(16, 0);
    // The refusal comes before any drawing: pixel 5, which this triangle covers, keeps its far
    // depth.
    EXPECT_EQ(E_FAIL, renderVertexColours(view, 2, 0, nullptr, mesh.record(), colours.data(), out.data(), depth.data()));
    EXPECT_EQ(kFarDepth, depth[5]);
}

TEST(ShadedPasses, LightingIsTwoSidedAndAZeroNormalIsBlack)
{
    const RasterView view = testing::orthographicView(4, 4);
    RasterTestMesh mesh;
    mesh.triangle(mesh.add(-10, -10, 1), mesh.add(30, -10, 1), mesh.add(-10, 30, 1));
    for (float sign : {1.0f, -1.0f}) {
        // Length 2 shows that the normal is normalised: used as it is, it would double the 0.25
        // lane and give 0x7F in place of 0x3F.
        std::vector<Vector4f> normals(3, Vector4f{0, 0, 2 * sign, 0});
        std::vector<float> depth(16, kFarDepth);
        std::vector<std::uint32_t> out(16, 0);
        ASSERT_EQ(S_OK, renderSmoothShaded(view, mesh.record(), {0, 0, 1, 0}, {1, 0.5f, 0.25f, 1}, normals.data(),
                                           out.data(), depth.data()));
        // Here the first lane goes to byte 0, the reverse of the vertex colour pass: 1, 0.5, 0.25
        // times 255 are cut to 0xFF, 0x7F, 0x3F. Both signs must give this same value.
        EXPECT_EQ(0xFF3F7FFFu, out[5]);
    }
    std::vector<Vector4f> zero(3, Vector4f{0, 0, 0, 0});
    std::vector<float> depth(16, kFarDepth);
    std::vector<std::uint32_t> out(16, 0);
    ASSERT_EQ(S_OK, renderSmoothShaded(view, mesh.record(), {0, 0, 1, 0}, {1, 1, 1, 1}, zero.data(), out.data(),
                                       depth.data()));
    // A zero normal has no direction; the result must be plain black with full alpha and not
    // something derived from a division by zero.
    EXPECT_EQ(0xFF000000u, out[5]);
}

TEST(ShadedEdges, LinesInsideAreDrawnAndSegmentsOutsideAreNot)
{
    const std::uint32_t W = 10, H = 6;
    const RasterView view = testing::orthographicView(W, H);
    RasterTestMesh mesh;
    // The mesh gets vertices but no triangles; the edge list refers to the vertices directly.
    const std::uint32_t a = mesh.add(1.2f, 3.1f, 1), b = mesh.add(8.7f, 3.1f, 1);
    const std::uint32_t c = mesh.add(-5, -5, 1), d = mesh.add(-1, 20, 1); // both ends outside
    const VertexPair edges[2] = {{a, b}, {c, d}};
    // Two normals of three floats, one for each edge, both along the light, so white arrives
    // undimmed as 0xFFFFFFFF.
    const float normals[6] = {0, 0, 1, 0, 0, 1};
    std::vector<float> depth(W * H, kFarDepth);
    std::vector<std::uint32_t> out(W * H, 0);
    ASSERT_EQ(S_OK, renderShadedEdges(view, mesh.record(), normals, edges, 2, {0, 0, 1, 0}, {1, 1, 1, 1}, out.data(),
                                      depth.data()));
    // Screen x runs 0.7 .. 8.2 on row trunc(2.6) = 2: columns 1 .. 8.
    for (std::uint32_t j = 0; j < H; ++j)
        for (std::uint32_t i = 0; i < W; ++i)
            EXPECT_EQ(j == 2 && i >= 1 && i <= 8, out[j * W + i] == 0xFFFFFFFFu) << i << "," << j;
}

} // namespace
} // namespace vm
