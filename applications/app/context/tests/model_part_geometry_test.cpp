/*
 * Checks how a part of a model becomes drawable buffers: which vertex layout is chosen, how many
 * triangles are allowed, how a clip box selects them, and what the vertex and index buffers hold.
 * PartFill supplies a small square, and its tests pass it to buildPartGeometry and compare the
 * buffers, read back through contents. Cropping is a second step that works on the geometry
 * already built. Inputs are bare pointers with counts, so the arrays must stay alive while a part
 * is being built.
 */
#include "applications/app/context/model_part_geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

// Records the progress reports; cancels on request.
class ProgressLog final : public ComObject<ProgressLog, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    // The report is noted before the answer is given, so a cancelled sink still holds the one
    // report that stopped the work.
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        reports.emplace_back(done, total);
        return cancelled ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        // The comma expression clears the caller's pointer and then yields E_NOTIMPL; a null out
        // is answered before it could be written through.
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
    bool cancelled = false;
};

// Reads the whole buffer as values of T, whatever its element size: 4 vertices of 12 bytes give 48
// / 4 = 12 floats. The values are copied, so the result no longer depends on the buffer.
template <class T>
std::vector<T> contents(IElementBuffer* buffer)
{
    std::uint32_t count = 0, size = 0;
    void* data = nullptr;
    EXPECT_EQ(S_OK, buffer->getInfo(&count, &size, &data));
    std::vector<T> out(static_cast<std::size_t>(count) * size / sizeof(T));
    if (!out.empty())
        std::memcpy(out.data(), data, out.size() * sizeof(T));
    return out;
}

TEST(ModelPartGeometry, LayoutByModeTexturesAndColours)
{
    struct Case {
        std::uint32_t mode;
        bool textures, colours;
        PartLayout layout;
    };
    const Case cases[] = {
        {2, true, true, PartLayout::Shaded},
        {3, true, true, PartLayout::Textured},
        {3, true, false, PartLayout::Textured},
        {3, false, true, PartLayout::Coloured},
        // Nothing to texture or colour with: lit, never an empty texture.
        {3, false, false, PartLayout::Shaded},
        {1, true, true, PartLayout::None},
        {4, false, false, PartLayout::None},
    };
    for (const Case& c : cases) {
        // Packs the case into one number for the failure message: mode 3 with textures and colours
        // reads 311.
        SCOPED_TRACE(c.mode * 100 + c.textures * 10 + c.colours);
        EXPECT_EQ(choosePartLayout(c.mode, c.textures, c.colours), c.layout);
    }
    // Three floats of position make 12 bytes. Coloured adds one 32-bit colour word, Textured two
    // floats of texture coordinates.
    EXPECT_EQ(partLayoutStride(PartLayout::Shaded), 12u);
    EXPECT_EQ(partLayoutStride(PartLayout::Coloured), 16u);
    EXPECT_EQ(partLayoutStride(PartLayout::Textured), 20u);
}

TEST(ModelPartGeometry, TriangleBudgetAndItsCountText)
{
    struct Case {
        bool known;
        std::uint64_t bytes;
        std::uint64_t budget;
        const char16_t* text;
    };
    // The rows fit one million triangles plus another million for each full 140,000,000 bytes, up
    // to 40 million. So 139,999,999 bytes still give 1 million, and 2^30 bytes hold 7 full steps
    // and give 8 million. Unknown memory gets 10 million, which is not the same as a known size of
    // 0.
    const Case cases[] = {
        {true, 2ull << 30, 16000000, u"16.0M"}, {true, 1ull << 30, 8000000, u"8.0M"},
        {false, 0, 10000000, u"10.0M"},         {true, 0, 1000000, u"1000.0K"},
        {true, 139999999, 1000000, u"1000.0K"}, {true, 140000000, 2000000, u"2.0M"},
        {true, 1ull << 40, 40000000, u"40.0M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(triangleBudgetFor(c.known, c.bytes), c.budget);
        EXPECT_EQ(shortCountText(c.budget), c.text);
    }
    // A larger unit begins only above 1000 of the smaller one: 1000 stays as it is while 1001
    // becomes 1.0K, and a full 1000000000 is still written in millions.
    const std::pair<std::uint64_t, const char16_t*> texts[] = {
        {0, u"0"}, {1000, u"1000"}, {1001, u"1.0K"}, {2500000000ull, u"2.5B"}, {1000000000, u"1000.0M"}};
    for (const auto& [count, text] : texts)
        EXPECT_EQ(shortCountText(count), text) << count;
}

TEST(ModelPartGeometry, ClipBoxMeetsAndCountsTriangles)
{
    const float lo[3] = {0, 0, 0}, hi[3] = {2, 2, 2};
    struct Case {
        const char* what;
        Matrix4f worldToBox;
        bool meets;
        std::uint64_t triangles;
    };
    // The unit cube of each box: [-1, 1]^3 moved by t (world = box + t).
    auto moved = [](float x, float y, float z) {
        Matrix4f m = Matrix4f::identity();
        // Points are multiplied as row vectors, so the translation stands in row 3. It is negated
        // because the matrix leads from the world to the box: the world point t has to land on the
        // box's centre.
        m(3, 0) = -x;
        m(3, 1) = -y;
        m(3, 2) = -z;
        return m;
    };
    // A box turned 45 degrees about z, half-width 0.1, beside the part's
    // corner: the axis-aligned bounds overlap, the boxes do not.
    Matrix4f turned = Matrix4f::identity();
    const float k = 0.70710678f / 0.1f;
    turned(0, 0) = k;
    turned(0, 1) = -k;
    turned(1, 0) = k;
    turned(1, 1) = k;
    turned(2, 2) = 10;
    // Each side of the box is 0.1 from the centre, and its corners reach 0.1 * 1.414 = 0.141.
    // Along the axes it therefore starts at 2.11 - 0.141 = 1.969, below the part's 2. In the box's
    // own frame the part's corner (2, 2) lies at -0.22 * 7.07 = -1.56, outside [-1, 1].
    const float cx = 2.11f, cy = 2.11f;
    // The centre (2.11, 2.11, 1) has to map to zero, so the translation is minus the centre taken
    // through the rotated and scaled axes.
    turned(3, 0) = -(cx * turned(0, 0) + cy * turned(1, 0));
    turned(3, 1) = -(cx * turned(0, 1) + cy * turned(1, 1));
    turned(3, 2) = -1 * turned(2, 2);
    const Case cases[] = {
        {"inside", moved(1, 1, 1), true, 1000},
        {"far", moved(10, 0, 0), false, 0},
        // Half the part's x range: half the triangles, rounded up.
        {"half", moved(-0.0f, 1, 1), true, 500},
        {"turned", turned, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ClipBoxTest test{lo, hi, Matrix4f::identity(), c.worldToBox};
        EXPECT_EQ(partBoxMeetsClipBox(test), c.meets);
        EXPECT_EQ(trianglesInsideClipBox(test, 1000), c.triangles);
    }
    // Rounded up; a flat part counts nothing.
    const ClipBoxTest third{lo, hi, Matrix4f::identity(), moved(-0.5f, 1, 1)};
    // The box covers x from -1.5 to 0.5, which is 0.5 of the part's 2, a quarter. 1001 / 4 =
    // 250.25 becomes 251.
    EXPECT_EQ(trianglesInsideClipBox(third, 1001), 251u);
    // The part has no depth in z, so there is no share of its extent to take, and the count is 0
    // although the box lies around it.
    const float flat[3] = {2, 2, 0};
    const ClipBoxTest none{lo, flat, Matrix4f::identity(), moved(1, 1, 0)};
    EXPECT_EQ(trianglesInsideClipBox(none, 1000), 0u);
}

// A unit square of two triangles over four shared vertices, with an origin that the builder has to
// add. in points into the two vectors: changing an element in place is seen at once, but a test
// that refills a vector must set the pointers and counts again.
class PartFill : public ::testing::Test {
protected:
    PartFill()
    {
        // Two triangles over four vertices.
        positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
        triangles = {{{0, 1, 2}}, {{0, 2, 3}}};
        in.positions = positions.data();
        in.vertexCount = 4;
        in.triangles = triangles.data();
        in.triangleCount = 2;
        in.origin[0] = 100.25;
        in.origin[1] = -3;
        in.origin[2] = 0.5;
    }
    std::vector<Float4> positions;
    std::vector<MeshTriangle> triangles;
    PartGeometryInput in;
};

TEST_F(PartFill, ShadedAddsTheOriginAndReversesTriangles)
{
    PartGeometry g;
    ASSERT_EQ(S_OK, buildPartGeometry(in, PartLayout::Shaded, nullptr, g));
    // Vertex 1 at (1, 0, 0) becomes (101.25, -3, 0.5) with the origin added.
    EXPECT_EQ(contents<float>(g.vertices.get()),
              (std::vector<float>{100.25f, -3, 0.5f, 101.25f, -3, 0.5f, 101.25f, -2, 0.5f, 100.25f, -2, 0.5f}));
    EXPECT_EQ(g.vertices->getFormat(), ElementFormat::Vertices);
    // The corners of each triangle come out back to front: (0, 1, 2) as 2 1 0 and (0, 2, 3) as 3 2
    // 0.
    EXPECT_EQ(contents<std::uint32_t>(g.triangles.get()), (std::vector<std::uint32_t>{2, 1, 0, 3, 2, 0}));
    EXPECT_EQ(g.triangles->getFormat(), ElementFormat::TriangleIndices);
    // This layout keeps one vertex for each model vertex in the same order, so no map back to the
    // model is made.
    EXPECT_FALSE(g.modelVertices);

    // Corners outside the vertices and counts too large to draw.
    triangles[1].v[2] = 4;
    // 4 is the first index past the four vertices.
    EXPECT_EQ(E_INVALIDARG, buildPartGeometry(in, PartLayout::Shaded, nullptr, g));
    PartGeometryInput huge;
    huge.triangleCount = kTooManyTriangles;
    Holder<IElementBuffer> buffer;
    // The count alone leads to the refusal: huge has been given no triangles to read.
    EXPECT_EQ(E_UNEXPECTED, fillPartTriangles(huge, nullptr, buffer.put()));
    // The second triangle is still wrong at this point, but a layout without geometry is refused
    // as such.
    EXPECT_EQ(E_NOTIMPL, buildPartGeometry(in, PartLayout::None, nullptr, g));
}

TEST_F(PartFill, ShadedVerticesReportOnceABlock)
{
    // One past a block: two reports; none for a part without vertices.
    std::vector<Float4> many(kVertexBlock + 1, Float4{1, 2, 3, 1});
    PartGeometryInput big;
    big.positions = many.data();
    big.vertexCount = kVertexBlock + 1;
    Holder<ProgressLog> log;
    ASSERT_EQ(S_OK, (createObject<ProgressLog, ProgressLog>(log.put())));
    Holder<IElementBuffer> buffer;
    ASSERT_EQ(S_OK, fillShadedVertices(big, log.get(), buffer.put()));
    // Each block reports before it is filled, with the number of blocks already done, so the last
    // report says 1 of 2 and not 2 of 2.
    EXPECT_EQ(log->reports, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 2}, {1, 2}}));
    EXPECT_EQ(contents<float>(buffer.get()).size(), 3u * (kVertexBlock + 1));

    log->reports.clear();
    ASSERT_EQ(S_OK, fillShadedVertices(PartGeometryInput{}, log.get(), buffer.put()));
    EXPECT_TRUE(log->reports.empty());
    EXPECT_TRUE(contents<float>(buffer.get()).empty());

    // A cancelled sink stops the fill at its first report.
    log->cancelled = true;
    EXPECT_EQ(E_ABORT, fillShadedVertices(big, log.get(), buffer.put()));
    EXPECT_EQ(log->reports.size(), 1u);
    PartGeometry g;
    // The square's four vertices make a single block, which is enough for one report and so for
    // the cancellation to come through.
    EXPECT_EQ(E_ABORT, buildPartGeometry(in, PartLayout::Shaded, log.get(), g));
}

TEST_F(PartFill, ColouredPacksTheColourBytes)
{
    // The last colour goes beyond the range of a byte on both sides and has a fraction, to show
    // clamping and rounding.
    std::vector<Float4> colours = {{16, 32, 48, 255}, {0, 0, 0, 0}, {254, 1, 2, 0}, {300, -5, 127.6f, 0}};
    in.colours = colours.data();
    in.colourCount = 4;
    PartGeometry g;
    ASSERT_EQ(S_OK, buildPartGeometry(in, PartLayout::Coloured, nullptr, g));
    const std::vector<std::uint32_t> words = contents<std::uint32_t>(g.vertices.get());
    ASSERT_EQ(words.size(), 16u);
    float x = 0;
    // Each vertex is four words, x, y, z and the colour, so word 4 is the x of vertex 1. It is
    // copied as bytes to read the same bits as a float.
    std::memcpy(&x, &words[4], 4);
    EXPECT_EQ(x, 101.25f);
    // Red is in the lowest byte: 16, 32, 48 are 0x10, 0x20, 0x30. The top byte is 0xFF in all
    // four, whatever the fourth component was.
    EXPECT_EQ(words[3], 0xFF302010u);
    EXPECT_EQ(words[7], 0xFF000000u);
    EXPECT_EQ(words[11], 0xFF0201FEu);
    // 300 is held at 255, -5 at 0, and 127.6 is rounded to 128, which is 0x80.
    EXPECT_EQ(words[15], 0xFF8000FFu);
    EXPECT_EQ(contents<std::uint32_t>(g.triangles.get()), (std::vector<std::uint32_t>{2, 1, 0, 3, 2, 0}));

    // A part without one colour a vertex cannot be coloured.
    in.colourCount = 3;
    EXPECT_EQ(E_FAIL, buildPartGeometry(in, PartLayout::Coloured, nullptr, g));
    in.colours = nullptr;
    EXPECT_EQ(E_FAIL, buildPartGeometry(in, PartLayout::Coloured, nullptr, g));
}

TEST_F(PartFill, TexturedMakesOneVertexACoordinateInItsTile)
{
    // Three textures: tiles of a 2 x 2 atlas; the second triangle is on
    // texture 2 (the second row's first tile).
    const std::vector<TextureUv> uvs = {{0, 0}, {1, 0}, {1, 1}, {0.25f, 0.75f}, {0.5f, 0.5f}, {1, 1}};
    const std::vector<TextureTriangle> records = {{0, {0, 1, 2}}, {2, {3, 4, 5}}};
    in.uvs = uvs.data();
    in.uvCount = 6;
    in.textureTriangles = records.data();
    in.textureTriangleCount = 2;
    in.textureCount = 3;
    PartGeometry g;
    ASSERT_EQ(S_OK, buildPartGeometry(in, PartLayout::Textured, nullptr, g));
    const std::vector<float> v = contents<float>(g.vertices.get());
    // Six texture coordinates give six vertices of five floats, although the model has only four
    // vertices.
    ASSERT_EQ(v.size(), 30u);
    // In the 2 x 2 atlas u becomes (column + u) / 2 and v becomes (row + 1 - v) / 2. Entry 3 with
    // (0.25, 0.75) on texture 2, column 0 and row 1, gives 0.125 and (1 + 0.25) / 2 = 0.625.
    const float expectUv[6][2] = {{0, 0.5f}, {0.5f, 0.5f}, {0.5f, 0}, {0.125f, 0.625f}, {0.25f, 0.75f}, {0.5f, 0.5f}};
    for (int e = 0; e < 6; ++e) {
        EXPECT_FLOAT_EQ(v[5 * e + 3], expectUv[e][0]) << e;
        EXPECT_FLOAT_EQ(v[5 * e + 4], expectUv[e][1]) << e;
    }
    // Entry 3 belongs to model vertex 0, entry 4 to vertex 2.
    EXPECT_EQ(v[15], 100.25f);
    // Float 21 is 5 * 4 + 1, the y of entry 4: vertex 2 has y = 1, and the origin adds -3.
    EXPECT_EQ(v[21], -2.0f);
    ASSERT_TRUE(g.modelVertices);
    EXPECT_EQ(g.modelVertices->getFormat(), ElementFormat::Values);
    // Model vertices 0 and 2 appear twice, once for each triangle that uses them with its own
    // coordinate.
    EXPECT_EQ(contents<std::uint32_t>(g.modelVertices.get()), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(contents<std::uint32_t>(g.triangles.get()), (std::vector<std::uint32_t>{2, 1, 0, 5, 4, 3}));

    // One texture: the coordinates stand, v turned over.
    in.textureCount = 1;
    const std::vector<TextureTriangle> single = {{0, {0, 1, 2}}, {0, {3, 4, 5}}};
    in.textureTriangles = single.data();
    ASSERT_EQ(S_OK, buildPartGeometry(in, PartLayout::Textured, nullptr, g));
    const std::vector<float> one = contents<float>(g.vertices.get());
    // With a single tile nothing is scaled: (0.25, 0.75) becomes 0.25 and 1 - 0.75 = 0.25.
    EXPECT_FLOAT_EQ(one[5 * 3 + 3], 0.25f);
    EXPECT_FLOAT_EQ(one[5 * 3 + 4], 0.25f);

    // Records that do not fit the arrays.
    const std::vector<TextureTriangle> bad = {{0, {0, 1, 6}}, {0, {3, 4, 5}}};
    in.textureTriangles = bad.data();
    EXPECT_EQ(E_INVALIDARG, buildPartGeometry(in, PartLayout::Textured, nullptr, g));
    in.textureTriangles = single.data();
    // Each triangle needs its own texture record; one record for two triangles is refused.
    in.textureTriangleCount = 1;
    EXPECT_EQ(E_INVALIDARG, buildPartGeometry(in, PartLayout::Textured, nullptr, g));
}

TEST_F(PartFill, CroppingKeepsWholeTrianglesWithAVertexInside)
{
    // A strip along x: vertices at x = 0, 1, ..., 5 (y 0 and 1 alternating).
    positions.clear();
    for (int i = 0; i < 6; ++i)
        positions.push_back(Float4{float(i), float(i % 2), 0, 1});
    // Triangles (0 1 2), (1 2 3), (2 3 4), (3 4 5); the box holds x in
    // [1.5, 2.5], so only vertex 2 is inside.
    triangles = {{{0, 1, 2}}, {{1, 2, 3}}, {{2, 3, 4}}, {{3, 4, 5}}};
    in.positions = positions.data();
    in.vertexCount = 6;
    in.triangles = triangles.data();
    in.triangleCount = 4;
    // With the origin at zero the built vertices keep the coordinates of the strip, and the box
    // can be stated in those.
    in.origin[0] = in.origin[1] = in.origin[2] = 0;
    Matrix4f toBox = Matrix4f::identity();
    toBox(0, 0) = 2;
    toBox(3, 0) = -4; // x' = 2x - 4
    for (const PartLayout layout : {PartLayout::Shaded, PartLayout::Textured}) {
        SCOPED_TRACE(static_cast<int>(layout));
        // The textured layout numbers its vertices backwards (entry 5 - i is
        // vertex i), so the crop composes its model vertices.
        std::vector<TextureUv> uvs(6, TextureUv{0, 0});
        std::vector<TextureTriangle> records;
        for (const MeshTriangle& t : triangles)
            records.push_back({0, {5 - t.v[0], 5 - t.v[1], 5 - t.v[2]}});
        in.uvs = uvs.data();
        in.uvCount = 6;
        in.textureTriangles = records.data();
        in.textureTriangleCount = 4;
        in.textureCount = 1;
        PartGeometry g;
        ASSERT_EQ(S_OK, buildPartGeometry(in, layout, nullptr, g));
        // The crop changes g in place, and it also fills modelVertices for the shaded layout,
        // which had none after the build.
        ASSERT_EQ(S_OK, cropPartGeometry(g, toBox, nullptr));
        // In floats instead of bytes, 3 or 5 a vertex, so that stepping by it lands on each x.
        const std::uint32_t stride = partLayoutStride(layout) / 4;
        const std::vector<float> v = contents<float>(g.vertices.get());
        std::vector<float> xs;
        for (std::size_t i = 0; i < v.size(); i += stride)
            xs.push_back(v[i]);
        const std::vector<std::uint32_t> map = contents<std::uint32_t>(g.modelVertices.get());
        const std::vector<std::uint32_t> tris = contents<std::uint32_t>(g.triangles.get());
        // Vertex 3 (x = 3) is kept although outside; (3 4 5) has no vertex
        // inside and goes.
        if (layout == PartLayout::Shaded) {
            // Vertex 2 belongs to the first three triangles, which together use vertices 0 to 4.
            // Those are kept whole and in their old order, and vertex 5 goes with the last
            // triangle.
            EXPECT_EQ(xs, (std::vector<float>{0, 1, 2, 3, 4}));
            EXPECT_EQ(map, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
            EXPECT_EQ(tris, (std::vector<std::uint32_t>{2, 1, 0, 3, 2, 1, 4, 3, 2}));
        } else {
            // Entries 1 to 5 remain, and by the backward numbering they are the vertices 4 to 0.
            // The map must name those model vertices, not the entry numbers from before the crop.
            EXPECT_EQ(xs, (std::vector<float>{4, 3, 2, 1, 0}));
            EXPECT_EQ(map, (std::vector<std::uint32_t>{4, 3, 2, 1, 0}));
            EXPECT_EQ(tris.size(), 9u);
        }
    }
    // A box between the vertices drops every triangle even where edges
    // cross it.
    Matrix4f between = Matrix4f::identity();
    // x' = 10x - 25 puts vertex 2 at -5 and vertex 3 at 5, both outside [-1, 1], so no triangle
    // has a corner in the box.
    between(0, 0) = 10;
    between(3, 0) = -25; // x in [2.4, 2.6]
    PartGeometry g;
    ASSERT_EQ(S_OK, buildPartGeometry(in, PartLayout::Shaded, nullptr, g));
    // Dropping everything is still a success and leaves empty buffers, not missing ones.
    ASSERT_EQ(S_OK, cropPartGeometry(g, between, nullptr));
    EXPECT_TRUE(contents<float>(g.vertices.get()).empty());
    EXPECT_TRUE(contents<std::uint32_t>(g.triangles.get()).empty());
}

} // namespace
} // namespace vm
