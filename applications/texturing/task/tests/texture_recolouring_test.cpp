/*
 * Checks how vertex colours are taken from texture pages, from a single coordinate up to a stored
 * model. The first tests fix the texel lookup, then a small strip built in memory shows how texels
 * become colours, how uncovered vertices are filled in and which indices are refused. A chain of
 * vertices tests the fill-in alone, where the expected values can be worked out by hand. The last
 * tests store parts with pages, texture maps and old colours in a model, recolour it, and read the
 * colours back to see that they are replaced together or not at all.
 */
#include "applications/texturing/task/texture_recolouring.h"

#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/image/raster_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vm {
namespace {

// On a page of side 8 the expected column is 8u rounded and the row 8(1 - v) rounded, both held to
// 0..7. For v = 0.9374 the row is 8 x 0.0626 = 0.5008, which rounds to 1.
TEST(TexelOfUvTest, RoundsClampsAndFlipsRows)
{
    struct Case {
        float u, v;
        std::uint32_t x, y;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1.0f, 0.0f, 7, 7}, // u = 1 is the last column, v = 0 the last row
        {0.0f, 1.0f, 0, 0}, // v = 1 is row 0
        {0.0624f, 0.5f, 0, 4}, // 0.4992 rounds down, 4.0 stays
        {0.0626f, 0.9374f, 1, 1}, {-0.5f, 1.5f, 0, 0}, // below 0 is 0
        {2.0f, -3.0f, 7, 7}, // past the page is its last texel
        {nan, nan, 0, 0},
    };
    for (const Case& c : cases) {
        // Both start outside the page, so an output that is never written fails the comparison.
        std::uint32_t x = 99, y = 99;
        texelOfUv(c.u, c.v, 8, &x, &y);
        EXPECT_EQ(c.x, x) << c.u << " " << c.v;
        EXPECT_EQ(c.y, y) << c.u << " " << c.v;
    }
}

// Blue sits in the lowest byte: bgra(1, 2, 3, 0) is 0x00030201.
std::uint32_t bgra(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a)
{
    return std::uint32_t(b) | std::uint32_t(g) << 8 | std::uint32_t(r) << 16 | std::uint32_t(a) << 24;
}

// A strip of two triangles over four vertices on one 4 x 4 page, vertex k's
// coordinate on texel (k, 0) of the page's top row.
struct Strip {
    // The spacing gives whole distances around vertex 2: 3 to vertex 0 and 4 to vertex 3. Vertices
    // 1 and 3 are the root of 18 apart, and 0 and 3 share no edge.
    std::vector<Float4> positions{{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 3, 0, 1}, {4, 3, 0, 1}};
    std::vector<MeshTriangle> triangles{{{0, 1, 2}}, {{1, 3, 2}}};
    std::vector<TextureUv> uvs{{0.0f, 1.0f}, {0.25f, 1.0f}, {0.5f, 1.0f}, {0.75f, 1.0f}};
    std::vector<TextureTriangle> uvTriangles{{0, {0, 1, 2}}, {0, {1, 3, 2}}};
    std::vector<std::uint32_t> page = std::vector<std::uint32_t>(16, 0);
    std::uint32_t* pages[1] = {nullptr};

    // The result borrows the strip's arrays, so the strip must outlive it. The addresses and
    // counts are taken at the call, so a test makes its changes, above all those that grow a
    // vector, before calling this.
    RecolourPart part()
    {
        pages[0] = page.data();
        RecolourPart p;
        p.vertexCount = std::uint32_t(positions.size());
        p.positions = positions.data();
        p.triangles = triangles.data();
        p.triangleCount = std::uint32_t(triangles.size());
        p.uvs = uvs.data();
        p.uvCount = std::uint32_t(uvs.size());
        p.uvTriangles = uvTriangles.data();
        p.pageCount = 1;
        p.pages = pages;
        p.side = 4;
        return p;
    }
};

// The stored order is blue first while the colour is red first, so every texel here has different
// channel values. Alpha 254 keeps its colour but gets coverage 0, which puts the limit at exactly
// 255.
TEST(ColourVerticesFromTextureTest, TakesTexelsAsRgbWithCoverageOnlyWhenOpaque)
{
    Strip s;
    s.page[0] = bgra(30, 20, 10, 255);
    s.page[1] = bgra(60, 50, 40, 254);
    s.page[2] = bgra(90, 80, 70, 255);
    s.page[3] = bgra(1, 2, 3, 0);
    // The value 9 appears in no expected colour, so a component left unwritten would show.
    std::vector<Float4> colours(4, Float4{9, 9, 9, 9});
    ASSERT_EQ(S_OK, colourVerticesFromTexture(s.part(), false, colours.data()));
    const float expected[4][4] = {{10, 20, 30, 1}, {40, 50, 60, 0}, {70, 80, 90, 1}, {3, 2, 1, 0}};
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(expected[v][0], colours[v].x) << v;
        EXPECT_EQ(expected[v][1], colours[v].y) << v;
        EXPECT_EQ(expected[v][2], colours[v].z) << v;
        EXPECT_EQ(expected[v][3], colours[v].w) << v;
    }
    // Without fill-in the pages stay as they were.
    EXPECT_EQ(bgra(60, 50, 40, 254), s.page[1]);
}

TEST(ColourVerticesFromTextureTest, LastCornerWrittenWins)
{
    Strip s;
    // Vertex 1's second corner (triangle 1) reads texel 3.
    s.uvs.push_back({0.75f, 0.75f});
    // Vertex 1 now has coordinate 1 in triangle 0 and coordinate 4 in triangle 1. The latter gives
    // column 3 and row 4 x (1 - 0.75) = 1, which is element 7 of the page.
    s.uvTriangles[1].uv[0] = 4;
    s.page[1] = bgra(1, 1, 1, 255);
    s.page[4 + 3] = bgra(5, 6, 7, 255);
    std::vector<Float4> colours(4);
    ASSERT_EQ(S_OK, colourVerticesFromTexture(s.part(), false, colours.data()));
    // Red 7 and blue 5 come from the later triangle; if the first corner won, both would be 1.
    EXPECT_EQ(7.0f, colours[1].x);
    EXPECT_EQ(5.0f, colours[1].z);
}

// The weight is the distance itself, not its inverse, so the farther neighbour counts more. Red at
// vertex 2 is (30 + 200) / 7, about 32.86, and green (300 + 800) / 7, about 157.14.
TEST(ColourVerticesFromTextureTest, FillInWritesMeansBackAsBgra)
{
    Strip s;
    // Vertex 2 is uncovered; its neighbours 0 (distance 3, red 10), 1
    // (alpha 254: not coloured) and 3 (distance 4, red 50).
    s.page[0] = bgra(0, 100, 10, 255);
    s.page[1] = bgra(0, 0, 0, 254);
    s.page[2] = bgra(0, 0, 0, 0);
    s.page[3] = bgra(0, 200, 50, 255);
    std::vector<Float4> colours(4);
    ASSERT_EQ(S_OK, colourVerticesFromTexture(s.part(), true, colours.data()));
    // Vertex 1 is in the same first front as vertex 2: it sees 0 and 3 only.
    EXPECT_FLOAT_EQ((3 * 10 + 4 * 50) / 7.0f, colours[2].x);
    EXPECT_FLOAT_EQ((3 * 100 + 4 * 200) / 7.0f, colours[2].y);
    EXPECT_EQ(1.0f, colours[2].w);
    // Vertex 1 lies 1 from vertex 0 and about 4.24 from vertex 3, which gives a red of about 42.4.
    // A value taken from vertex 2 would mean that the front had read its own results.
    EXPECT_FLOAT_EQ((10 + std::sqrt(18.0f) * 50) / (1 + std::sqrt(18.0f)), colours[1].x);
    // The page holds whole bytes and the mean is cut, not rounded: 32.86 is stored as 32, while
    // the vertex colour keeps the fraction.
    const auto red = std::uint8_t(std::floor((3 * 10 + 4 * 50) / 7.0f));
    const auto green = std::uint8_t(std::floor((3 * 100 + 4 * 200) / 7.0f));
    EXPECT_EQ(bgra(0, green, red, 255), s.page[2]);
    // A texel that was already opaque is left as it was.
    EXPECT_EQ(bgra(0, 100, 10, 255), s.page[0]);
}

// Each block takes a fresh strip and spoils a single index with the first value past its array:
// vertex 4 of 4, coordinate 4 of 4, page 1 of 1. A check that is off by one would let it through.
TEST(ColourVerticesFromTextureTest, RefusesIndicesPastTheirArrays)
{
    {
        Strip s;
        s.triangles[1].v[1] = 4;
        std::vector<Float4> colours(4);
        EXPECT_EQ(E_INVALIDARG, colourVerticesFromTexture(s.part(), false, colours.data()));
    }
    {
        Strip s;
        s.uvTriangles[0].uv[2] = 4;
        std::vector<Float4> colours(4);
        EXPECT_EQ(E_INVALIDARG, colourVerticesFromTexture(s.part(), false, colours.data()));
    }
    {
        Strip s;
        s.uvTriangles[0].page = 1;
        std::vector<Float4> colours(4);
        EXPECT_EQ(E_INVALIDARG, colourVerticesFromTexture(s.part(), false, colours.data()));
    }
}

// Neighbour lists of a path in which vertex i touches i - 1 and i + 1. For n = 3 the entries are
// (0, 1), (1, 2), (3, 1) over the indices 1, 0, 2, 1; the table has room for 2n and uses 2n - 2.
AdjacencyTable chainTable(std::uint32_t n)
{
    AdjacencyTable t;
    // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
    // function that returns a table.
    EXPECT_EQ(S_OK, t.entries.reallocateFilled(n, 0));
    EXPECT_EQ(S_OK, t.indices.reallocateFilled(2 * std::uint64_t(n), 0));
    std::uint32_t at = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        t.entries[i] = {at, 0};
        if (i > 0)
            t.indices[at + t.entries[i].count++] = i - 1;
        if (i + 1 < n)
            t.indices[at + t.entries[i].count++] = i + 1;
        // The next list starts right behind this one, so the offset may move only once both
        // neighbours have been counted.
        at += t.entries[i].count;
    }
    return t;
}

TEST(DiffuseVertexColoursTest, WeightsNeighboursByTheirDistance)
{
    // Vertex 1 between 0 (distance 1, colour 10) and 2 (distance 3, colour 50).
    std::vector<Float4> positions{{0, 0, 0, 1}, {1, 0, 0, 1}, {4, 0, 0, 1}};
    std::vector<Float4> colours{{10, 10, 10, 1}, {0, 0, 0, 0}, {50, 50, 50, 1}};
    ASSERT_EQ(S_OK, diffuseVertexColours(colours.data(), positions.data(), 3, chainTable(3)));
    // (1 x 10 + 3 x 50) / 4 = 40. A plain mean would give 30 and inverse distances 20, so the
    // value tells the three weightings apart.
    EXPECT_FLOAT_EQ(40.0f, colours[1].x);
    EXPECT_EQ(1.0f, colours[1].w);

    // Coloured neighbours on the vertex itself: the weights sum to 0.
    positions = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
    colours = {{10, 10, 10, 1}, {0, 0, 0, 0}, {50, 50, 50, 1}};
    ASSERT_EQ(S_OK, diffuseVertexColours(colours.data(), positions.data(), 3, chainTable(3)));
    // There is nothing to divide by, so the vertex stays uncovered, and the call above still
    // reports success.
    EXPECT_EQ(0.0f, colours[1].w);
}

TEST(DiffuseVertexColoursTest, SpreadsFrontByFrontUpToTheSweepLimit)
{
    // Three more than the limit leaves two vertices beyond the last one that can be reached.
    const std::uint32_t n = kMaxFillInSweeps + 3;
    std::vector<Float4> positions(n), colours(n, Float4{0, 0, 0, 0});
    for (std::uint32_t i = 0; i < n; ++i)
        positions[i] = {float(i), 0, 0, 1};
    // Only one end is coloured, so each vertex has a single covered neighbour when its turn comes,
    // and the mean passes that colour on unchanged.
    colours[0] = {20, 40, 60, 1};
    ASSERT_EQ(S_OK, diffuseVertexColours(colours.data(), positions.data(), n, chainTable(n)));
    // Vertex r + 1 is filled by sweep r; sweeps 0 .. limit - 1 reach vertex
    // `limit`, the two beyond keep coverage 0.
    EXPECT_FLOAT_EQ(60.0f, colours[kMaxFillInSweeps].z);
    EXPECT_EQ(1.0f, colours[kMaxFillInSweeps].w);
    EXPECT_EQ(0.0f, colours[kMaxFillInSweeps + 1].w);
    EXPECT_EQ(0.0f, colours[kMaxFillInSweeps + 2].w);

    AdjacencyTable bad = chainTable(3);
    // The first neighbour of vertex 0 becomes vertex 3 of a three-vertex chain, the smallest index
    // that must be refused.
    bad.indices[0] = 3;
    std::vector<Float4> three(3);
    EXPECT_EQ(E_INVALIDARG, diffuseVertexColours(three.data(), positions.data(), 3, bad));
}

constexpr std::uint32_t kSide = 8;

// Parts of different sizes, part p a strip of p + 1 quads on page p, whose
// texels all hold the part's own colour.
class RecolourModelTest : public testing::ModelStoreTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the model is created over the cache it provides.
        ModelStoreTest::SetUp();
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        Holder<ITexturePageTable> table;
        ASSERT_EQ(S_OK, model_->getTexturePageTable(table.put()));
        ASSERT_EQ(S_OK, table.queryTo(pages_));
        // One layer is enough; addParts stores its pages in layer 0.
        ASSERT_EQ(S_OK, pages_->addLayer(kPixelBgra8));
    }
    void TearDown() override
    {
        // The page writer and the model are released before the base class takes its own state
        // down.
        pages_.reset();
        model_.reset();
        ModelStoreTest::TearDown();
    }

    // Part 2 gets blue 12, green 20, red 32. Red and blue depend on the part, so a part coloured
    // from another's page is noticed, and they differ from each other, so swapped channels are
    // too.
    static std::uint32_t colourOf(std::uint32_t p) { return bgra(std::uint8_t(10 + p), 20, std::uint8_t(30 + p), 255); }

    // The default for untextured matches no part, so all of them get a texture map. A failed
    // ASSERT in here returns from this function only; the calling test goes on.
    void addParts(std::uint32_t count, std::uint32_t untextured = ~0u)
    {
        IModelData* data = queryModelData(model_.get());
        for (std::uint32_t p = 0; p < count; ++p) {
            Holder<IRasterImage> page;
            ASSERT_EQ(S_OK, makeRgba8Image(page.put(), kSide, kSide));
            auto* texels = static_cast<std::uint32_t*>(page->getPixels());
            std::fill(texels, texels + kSide * kSide, colourOf(p));
            ASSERT_EQ(S_OK, pages_->storePage(0, p, page.get()));

            // Part 0 has 1 quad, 4 vertices and 2 triangles; part 4 has 5 quads, 12 vertices and
            // 10 triangles. The differing sizes expose results stored under the wrong part.
            const std::uint32_t quads = p + 1, v = 2 * (quads + 1), t = 2 * quads;
            const double origin[3] = {0, 0, 0};
            Holder<IPartMesh> mesh;
            ASSERT_EQ(S_OK,
                      allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, v, 0), makeTriangleLayout(t, t), 0, 0));
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout vl{};
            MeshTriangle* tris = nullptr;
            TriangleLayout tl{};
            ASSERT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &vl));
            ASSERT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
            std::vector<TextureUv> uvs(v);
            std::vector<TextureTriangle> uvTriangles(t);
            for (std::uint32_t i = 0; i <= quads; ++i)
                for (std::uint32_t j = 0; j < 2; ++j) {
                    const std::uint32_t k = 2 * i + j;
                    positions[k] = {float(i), float(j), float(p), 1};
                    records[k] = {1, k, 0};
                    // Coordinates run from 0.1 to 0.9, away from the borders. Vertex k uses
                    // coordinate k, so the texture triangles below repeat the mesh's indices.
                    uvs[k] = {0.1f + 0.8f * float(i) / float(quads), 0.1f + 0.8f * float(j)};
                }
            for (std::uint32_t i = 0; i < quads; ++i) {
                const std::uint32_t a = 2 * i;
                // Vertices a and a + 1 are the left edge of the quad, a + 2 and a + 3 the right.
                // Both triangles share the diagonal from a to a + 3 and turn the same way.
                tris[2 * i] = {{a, a + 2, a + 3}};
                tris[2 * i + 1] = {{a, a + 3, a + 1}};
                uvTriangles[2 * i] = {p, {a, a + 2, a + 3}};
                uvTriangles[2 * i + 1] = {p, {a, a + 3, a + 1}};
            }
            PartBox bounds{};
            ASSERT_EQ(S_OK, data->computeRotatedBounds(mesh.get(), &bounds));
            Holder<IModelObject> part;
            ASSERT_EQ(S_OK, createModelObject(std::int32_t(p), bounds, origin, cache_.get(), part.put()));
            ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
            // The part left out still has its page, mesh and old colours; the texture map alone is
            // missing.
            if (p != untextured) {
                Holder<IPartTextureMap> map;
                ASSERT_EQ(S_OK, createTextureMapFrom(map.put(), v, uvs.data(), t, uvTriangles.data(), kSide, p, 1));
                ASSERT_EQ(S_OK, queryModelPart(part.get())->storeTextureMap(map.get()));
            }
            // Old colours the recolouring replaces or keeps.
            Holder<IPartVertexColours> old;
            // No page colour has a red of 7, since red starts at 30, so old and new colours cannot
            // be confused.
            const std::vector<Float4> oldColours(v, Float4{7, 7, 7, 1});
            ASSERT_EQ(S_OK, createVertexColoursFrom(old.put(), v, oldColours.data()));
            ASSERT_EQ(S_OK, queryModelPart(part.get())->storeColours(old.get()));
            ASSERT_EQ(S_OK, data->addModel(part.get()));
        }
        // The count is taken once, after the last part has been added.
        ASSERT_EQ(S_OK, data->recountModels());
    }

    // Loads the colours from the model again, so a test sees what was stored. A part without
    // colours gives an empty vector, which the size checks of the callers catch.
    std::vector<Float4> coloursOf(std::uint32_t p)
    {
        Holder<IModelObject> part;
        EXPECT_EQ(S_OK, model_->getModel(p, part.put()));
        Holder<IPartVertexColours> colours;
        EXPECT_EQ(S_OK, part->loadColours(colours.put()));
        Float4* data = nullptr;
        std::uint32_t count = 0;
        if (colours) {
            EXPECT_EQ(S_OK, colours->getColours(&data, &count));
        }
        return std::vector<Float4>(data, data + count);
    }

    Holder<IReconstruction> model_;
    Holder<ITexturePageWriter> pages_;
};

TEST_F(RecolourModelTest, EveryPartTakesItsOwnTexture)
{
    constexpr std::uint32_t kParts = 5;
    addParts(kParts);
    ASSERT_EQ(S_OK, recolourTexturedModel(1, model_.get(), nullptr));
    for (std::uint32_t p = 0; p < kParts; ++p) {
        const std::vector<Float4> colours = coloursOf(p);
        // Part p has p + 1 quads and so 2(p + 2) vertices: 4 for part 0, 12 for part 4. The check
        // stops the test before the loop could pass on an empty list.
        ASSERT_EQ(2 * (p + 2), colours.size()) << p;
        for (const Float4& c : colours) {
            // Each page holds a single colour, so the exact position of a vertex's texel does not
            // matter here, only the page and the channel order.
            EXPECT_EQ(float(30 + p), c.x) << p;
            EXPECT_EQ(20.0f, c.y) << p;
            EXPECT_EQ(float(10 + p), c.z) << p;
            EXPECT_EQ(1.0f, c.w) << p;
        }
    }
}

// Parts 0 to 2 come before the one without a texture map and could be coloured on their own. They
// must still read 7, so new colours may not be stored until every part has succeeded.
TEST_F(RecolourModelTest, FailingPartLeavesEveryPartItsOldColours)
{
    addParts(5, 3);
    EXPECT_TRUE(FAILED(recolourTexturedModel(1, model_.get(), nullptr)));
    for (std::uint32_t p = 0; p < 5; ++p) {
        const std::vector<Float4> colours = coloursOf(p);
        ASSERT_EQ(2 * (p + 2), colours.size()) << p;
        for (const Float4& c : colours)
            EXPECT_EQ(7.0f, c.x) << p;
    }
}

} // namespace
} // namespace vm
