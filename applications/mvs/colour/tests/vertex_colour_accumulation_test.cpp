/*
 * Tests the colouring of vertices from images by painting a plane with a known linear texture,
 * rendering it through synthetic cameras and comparing the vertex colours with the texture. A View
 * supplies the camera and its picture at full and half size, and a Part supplies the vertices and
 * the accumulators. A run adds every camera into the same accumulators, merges the two bands if
 * they are in use, and divides by the weights last. Further tests feed hand-made accumulators to
 * the finishing steps and check single weights and rejections.
 */
#include "applications/mvs/colour/vertex_colour_accumulation.h"

#include "applications/mvs/colour/tests/colour_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

using testing::ColourCameraTable;

// At height 10 with focal length 100 a pixel covers 10 / 100 = 0.1 world units, so 200 pixels span
// 20 units of the plane.
constexpr std::uint32_t kSide = 200;
constexpr double kHeight = 10.0;
constexpr double kFocal = 100.0;

// The plane z = 0 painted with a linear texture.
Float4 texture(double x, double y)
{
    // The colours stay within a byte wherever the views look: x from -10 to 10.9 gives red 0 to
    // 209, and y from -9.9 to 10 gives green 40.8 to 200.
    return {float(100.0 + 10.0 * x), float(120.0 + 8.0 * y), 50.0f, 255.0f};
}

// A camera above the plane at (cx, 0) and its picture of the texture:
// pixel (i, j) shows the world point whose projection is the pixel's centre.
struct View {
    MvsCamera tile;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> half;
    // Both views point into this object's vectors, so the View must outlive them and the vectors
    // must not be resized meanwhile.
    Rgba8View image() const { return {pixels.data(), kSide, kSide}; }
    Rgba8View base() const { return {half.data(), kSide / 2, kSide / 2}; }
};

View makeView(double cx)
{
    Holder<ColourCameraTable> table;
    // EXPECT is used because the ASSERT macros return without a value and so need a void function.
    EXPECT_EQ(S_OK, (createObject<ColourCameraTable, ColourCameraTable>(table.put())));
    table->addDownLookingCamera(cx, 0, kHeight, kFocal, kSide, kSide);
    CameraDescription d{};
    EXPECT_EQ(S_OK, table->GetCameraDescription(0, nullptr, 1, &d));
    View view;
    EXPECT_EQ(S_OK, setupDepthCamera(&view.tile, 0, d, table->usages[0], 1));
    view.pixels.resize(kSide * kSide * 4);
    for (std::uint32_t j = 0; j < kSide; ++j)
        for (std::uint32_t i = 0; i < kSide; ++i) {
            // The row index grows downwards while y grows upwards, hence the minus sign: row 0
            // shows y = 10 and row 199 shows y = -9.9.
            const Float4 c = texture(cx + (double(i) - kSide / 2.0) * kHeight / kFocal,
                                     -(double(j) - kSide / 2.0) * kHeight / kFocal);
            std::uint8_t* p = &view.pixels[(j * kSide + i) * 4];
            p[0] = std::uint8_t(std::lround(c.x));
            p[1] = std::uint8_t(std::lround(c.y));
            p[2] = std::uint8_t(c.z);
            p[3] = 255;
        }
    // The half-size picture has (200 / 2) x (200 / 2) pixels of 4 bytes, which is again kSide x
    // kSide bytes.
    view.half.resize(kSide * kSide);
    for (std::uint32_t j = 0; j < kSide / 2; ++j)
        for (std::uint32_t i = 0; i < kSide / 2; ++i)
            for (int k = 0; k < 4; ++k) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += view.pixels[((2 * j + dy) * kSide + 2 * i + dx) * 4 + k];
                // Adding 2 before the division rounds the mean of the four pixels to the nearest
                // integer.
                view.half[(j * (kSide / 2) + i) * 4 + k] = std::uint8_t((sum + 2) / 4);
            }
    return view;
}

struct Part {
    std::vector<Float4> positions;
    std::vector<Float4> normals;
    std::vector<Float4> a;
    std::vector<Float4> b;
    std::vector<Float4> colours;
    // Positions are stored relative to this origin, and the same origin must go to
    // setUpColourCamera. If the two differed by 0.5 in x, projections would move by 5 pixels and
    // red by 5, beyond the tolerance of 2.
    double origin[3] = {0.5, 0.25, 0.0};

    explicit Part(const std::vector<Float4>& world)
    {
        for (const Float4& p : world)
            positions.push_back({float(p.x - origin[0]), float(p.y - origin[1]), float(p.z - origin[2]), 1.0f});
        normals.assign(world.size(), {0.0f, 0.0f, 1.0f, 0.0f});
        // The accumulators are running sums, so they have to start at zero.
        a.assign(world.size(), {0, 0, 0, 0});
        b.assign(world.size(), {0, 0, 0, 0});
        colours.assign(world.size(), {0, 0, 0, 0});
    }
    ColourTargets targets() { return {a.data(), b.data(), positions.data(), normals.data()}; }
    std::uint64_t size() const { return positions.size(); }
};

std::vector<Float4> gridVertices()
{
    std::vector<Float4> v;
    // Steps of 0.37 and 0.41 are 3.7 and 4.1 pixels, so most vertices fall between pixel centres
    // and the rounding is exercised.
    for (int y = -4; y <= 4; ++y)
        for (int x = -4; x <= 4; ++x)
            v.push_back({float(x * 0.37), float(y * 0.41), 0.0f, 1.0f});
    return v;
}

float largestDifference(const Float4& a, const Float4& b)
{
    // The fourth component is left out: the texture has 255 there and a finished colour has 1.
    return std::fmax(std::fabs(a.x - b.x), std::fmax(std::fabs(a.y - b.y), std::fabs(a.z - b.z)));
}

VisibilityView flatVisibility(std::vector<VisibilityRecord>& records, float depth, std::uint8_t pc)
{
    // The storage belongs to the caller, because the returned view only points into it. Another
    // call with the same vector overwrites the earlier map.
    records.assign(kSide * kSide, {depth, pc, 255, 255, 0});
    return {records.data(), kSide, kSide};
}

class TexturedPlane : public ::testing::TestWithParam<std::int32_t> {};

// Two cameras see a textured plane; each vertex ends with the texture's
// colour at its position, in either band mode and with or without maps.
TEST_P(TexturedPlane, VerticesTakeTheTextureColour)
{
    const std::int32_t bandMode = GetParam();
    ColouringParams params = defaultColouringParams();
    params.bandMode = bandMode;
    const View views[2] = {makeView(0.0), makeView(1.0)};
    const std::vector<Float4> world = gridVertices();
    for (bool withMaps : {false, true}) {
        // A fresh Part per pass, so that sums from the pass without maps do not leak into the one
        // with maps.
        Part part(world);
        std::vector<VisibilityRecord> records;
        for (const View& view : views) {
            ColourCamera camera;
            ASSERT_EQ(S_OK, setUpColourCamera(view.tile, part.origin, &camera));
            const Rgba8View base = view.base();
            if (withMaps)
                accumulateWithVisibility(params, camera, view.image(), &base,
                                         flatVisibility(records, float(kHeight), 0), part.targets(), part.size());
            else
                accumulateFromCameraList(params, camera, view.image(), &base, part.targets(), nullptr, part.size());
        }
        // Skipped in single-band mode, where accumulator B stays zero and combining would clear
        // every vertex.
        if (bandMode != 0)
            combineColourBands(part.a.data(), part.b.data(), part.size());
        normaliseVertexColours(part.a.data(), part.colours.data(), part.size());
        // A vertex seen by both cameras holds the weighted mean of two samples of one texture, so
        // the weights must cancel out whatever their size.
        for (std::size_t v = 0; v < world.size(); ++v)
            EXPECT_LT(largestDifference(texture(world[v].x, world[v].y), part.colours[v]), 2.0f)
                << "vertex " << v << " maps " << withMaps;
    }
}

INSTANTIATE_TEST_SUITE_P(BandModes, TexturedPlane, ::testing::Values(0, 1));

TEST(ColourAccumulation, PixelsThatMustNotContribute)
{
    ColouringParams params = defaultColouringParams();
    params.bandMode = 0;
    View view = makeView(0.0);
    // Vertex 0 lands on column 199 (the last), vertex 1 on a pixel of alpha
    // 0, vertex 2 behind the camera, vertex 3 on an ordinary pixel.
    const std::vector<Float4> world = {
        {9.9f, 0.0f, 0.0f, 1.0f}, {-2.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 20.0f, 1.0f}, {1.0f, 1.0f, 0.0f, 1.0f}};
    // x = -2 projects to column 100 - 20 = 80 in row 100; byte 3 of that pixel is its alpha.
    view.pixels[(100 * kSide + 80) * 4 + 3] = 0;
    Part part(world);
    ColourCamera camera;
    ASSERT_EQ(S_OK, setUpColourCamera(view.tile, part.origin, &camera));
    accumulateFromCameraList(params, camera, view.image(), nullptr, part.targets(), nullptr, part.size());
    // Vertex 0 has u + 0.5 = 199.5, not below the limit of 199. Vertex 2 has depth 10 - 20 = -10.
    EXPECT_EQ(0.0f, part.a[0].w);
    EXPECT_EQ(0.0f, part.a[1].w);
    EXPECT_EQ(0.0f, part.a[2].w);
    EXPECT_GT(part.a[3].w, 0.0f);

    // Only the listed vertices are visited.
    Part listed(world);
    const std::uint32_t list[1] = {0};
    // With a list the count is the length of the list, not the number of vertices. Vertex 3 gained
    // weight above, so a zero here shows that it was not visited.
    accumulateFromCameraList(params, camera, view.image(), nullptr, listed.targets(), list, 1);
    EXPECT_EQ(0.0f, listed.a[3].w);
}

TEST(ColourAccumulation, DepthTestAndPhotoConsistency)
{
    ColouringParams params = defaultColouringParams();
    params.bandMode = 0;
    const View view = makeView(0.0);
    const std::vector<Float4> world = {{0.0f, 0.0f, 0.0f, 1.0f}};
    ColourCamera camera;
    struct Case {
        std::int32_t style;
        float bias;
        float depth;
        std::uint8_t pc;
        bool coloured;
    };
    // The depth tolerance is 10 x 10 / 100 = 1 and the comparison is strict: a map depth of 9 is
    // off by 1 and refused, while 10.5 is off by 0.5 and accepted.
    const Case cases[] = {
        {2, 0.25f, float(kHeight), 255, true},  // style 2 never rejects
        {1, 0.25f, float(kHeight), 63, true},   // threshold trunc(63.75) = 63
        {1, 0.25f, float(kHeight), 64, false},
        {2, 0.25f, 9.0f, 0, false},             // occluded: |z - d| >= 10 d / f
        {2, 0.25f, 10.5f, 0, true},
        {2, 0.25f, -1.0f, 0, false},            // nothing drawn there
        // A bias of 0 weights nothing instead of dividing by zero.
        {2, 0.0f, float(kHeight), 0, true},
        {1, 0.0f, float(kHeight), 255, true},
    };
    for (const Case& c : cases) {
        params.photoConsistencyStyle = c.style;
        params.photoConsistencyBias = c.bias;
        Part part(world);
        ASSERT_EQ(S_OK, setUpColourCamera(view.tile, part.origin, &camera));
        std::vector<VisibilityRecord> records;
        accumulateWithVisibility(params, camera, view.image(), nullptr, flatVisibility(records, c.depth, c.pc),
                                 part.targets(), part.size());
        // An infinite weight would still pass the comparison with 0 below, so finiteness is
        // checked separately.
        EXPECT_TRUE(std::isfinite(part.a[0].w) && std::isfinite(part.a[0].x));
        EXPECT_EQ(c.coloured, part.a[0].w > 0.0f) << c.style << " " << c.bias << " " << c.depth << " " << int(c.pc);
        // One camera contributes, so normalising cancels the weight. Even the case with byte 255,
        // weighted by about 0.01, returns the full colour (100, 120, 50).
        if (c.coloured) {
            normaliseVertexColours(part.a.data(), part.colours.data(), 1);
            EXPECT_LT(largestDifference(texture(0, 0), part.colours[0]), 1.0f);
        }
    }
    EXPECT_EQ(1.0f, photoConsistencyWeight(0.0f, 0));
    EXPECT_EQ(1.0f, photoConsistencyWeight(-1.0f, 200));
    EXPECT_EQ(63u, photoConsistencyThreshold(1, 0.25f));
    // 2.0 x 255 = 510 is capped at 255, the largest value a byte can hold.
    EXPECT_EQ(255u, photoConsistencyThreshold(1, 2.0f));
    EXPECT_EQ(255u, photoConsistencyThreshold(2, 0.25f));
}

TEST(ColourAccumulation, FalloffFromTheImageCentre)
{
    // Zero initialisation leaves left and top at 0, so tile and image coordinates coincide.
    ColourCamera camera{};
    camera.fullWidth = 200;
    camera.fullHeight = 100;
    EXPECT_NEAR(1.0f, radialFalloff(camera, 100, 50), 1e-5f);
    EXPECT_FLOAT_EQ(0.001f, radialFalloff(camera, 200, 50));
    EXPECT_FLOAT_EQ(0.001f, radialFalloff(camera, 0, 0));
    // Halfway to the edge the distance is 0.5 and the falloff is about 0.88.
    const float mid = radialFalloff(camera, 150, 50);
    EXPECT_GT(mid, 0.5f);
    EXPECT_LT(mid, 1.0f);
}

AdjacencyTable chainTable(const std::vector<std::vector<std::uint32_t>>& rows)
{
    AdjacencyTable table;
    std::uint64_t total = 0;
    for (const auto& r : rows)
        total += r.size();
    EXPECT_EQ(S_OK, table.entries.reallocate(rows.size()));
    EXPECT_EQ(S_OK, table.indices.reallocate(total));
    // Rows are stored back to back: an entry holds the start and length of its row, so {{1}, {0,
    // 2}} becomes entries (0, 1), (1, 2) and indices 1, 0, 2.
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        table.entries[i] = {offset, std::uint32_t(rows[i].size())};
        for (std::uint32_t n : rows[i])
            table.indices[offset++] = n;
    }
    return table;
}

TEST(ColourFinishing, UnseenVerticesAreFilledFromNeighbours)
{
    // 0 - 1 - 2 - 3 in a chain, 4 - 5 cut off, 6 - 7 coloured from two
    // sides at different distances.
    const std::vector<Float4> positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1},
                                           {9, 9, 0, 1}, {9, 8, 0, 1}, {0, 5, 0, 1}, {1, 5, 0, 1},
                                           {4, 5, 0, 1}};
    std::vector<Float4> acc(positions.size(), {0, 0, 0, 0});
    acc[0] = {200, 100, 50, 2}; // colour (100, 50, 25)
    acc[6] = {10, 10, 10, 1};
    acc[8] = {200, 200, 200, 1};
    const AdjacencyTable table =
        chainTable({{1}, {0, 2}, {1, 3}, {2}, {5}, {4}, {7}, {6, 8}, {7}});
    // Vertices 1 and 7 are filled in the first round, 2 in the second and 3 in the third. Vertices
    // 4 and 5 never get a coloured neighbour and keep weight 0.
    ASSERT_EQ(S_OK, fillInVertexColours(acc.data(), positions.data(), table, positions.size()));
    std::vector<Float4> colours(positions.size());
    normaliseVertexColours(acc.data(), colours.data(), colours.size());
    for (std::uint32_t v : {0u, 1u, 2u, 3u}) {
        EXPECT_FLOAT_EQ(100.0f, colours[v].x) << v;
        EXPECT_FLOAT_EQ(50.0f, colours[v].y) << v;
        EXPECT_FLOAT_EQ(25.0f, colours[v].z) << v;
    }
    for (std::uint32_t v : {4u, 5u}) {
        EXPECT_EQ(0.0f, colours[v].x);
        EXPECT_EQ(255.0f, colours[v].y);
        EXPECT_EQ(0.0f, colours[v].z);
    }
    // Vertex 7: distance 1 to vertex 6, 3 to vertex 8, each distance the
    // neighbour's weight: (1 x 10 + 3 x 200) / 4.
    EXPECT_FLOAT_EQ((10.0f + 600.0f) / 4.0f, colours[7].x);
}

TEST(ColourFinishing, ColoursStayBelowPureGreen)
{
    const Float4 acc[3] = {{600, 600, 600, 2}, {-5, 10, 20, 1}, {0, 0, 0, 0}};
    Float4 out[3];
    normaliseVertexColours(acc, out, 3);
    // 600 / 2 = 300 is cut to 254, so a coloured vertex cannot take the green 255 that marks an
    // unseen one.
    EXPECT_FLOAT_EQ(254.0f, out[0].y);
    EXPECT_FLOAT_EQ(0.0f, out[1].x);
    EXPECT_FLOAT_EQ(1.0f, out[1].w);
    EXPECT_FLOAT_EQ(255.0f, out[2].y);

    // Base 200 and detail +80 clamp to 254; no base weight gives nothing.
    Float4 a[2] = {{80, 80, 80, 1}, {5, 5, 5, 1}};
    const Float4 b[2] = {{400, 400, 400, 2}, {0, 0, 0, 0}};
    combineColourBands(a, b, 2);
    EXPECT_FLOAT_EQ(254.0f, a[0].x);
    EXPECT_FLOAT_EQ(1.0f, a[0].w);
    EXPECT_FLOAT_EQ(0.0f, a[1].w);
}

} // namespace
} // namespace vm
