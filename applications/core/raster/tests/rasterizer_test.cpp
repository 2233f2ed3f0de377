/*
 * Checks the software rasteriser's coverage, depth, clipping and sink calls through the public
 * render passes. Coverage is compared with an independent reference in double precision, on
 * triangles chosen so that the float stepping is exact; the other tests use shapes whose pixels
 * and depths can be worked out by hand. Screen x and y are the projected position minus half a
 * pixel, so integer screen coordinates are pixel centres. Targets start at a far depth, and a
 * pixel still holding that value counts as not drawn.
 */
#include "applications/core/raster/raster_passes.h"
#include "applications/core/raster/tests/raster_test_support.h"
#include "applications/core/raster/triangle_rasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

using testing::kFarDepth;
using testing::RasterTestMesh;

// Screen position (x, y) of a point on an orthographic identity view is its
// world position minus half a pixel; the reference below works in screen
// coordinates, where every value of these triangles is exact in double.
struct ScreenTriangle {
    double x[3], y[3], z[3];
};

// The top-left rule, straight from the edges: pixel (i, j) is drawn when
// top <= j < bottom and left(j) <= i < right(j).
bool covers(const ScreenTriangle& t, int i, int j)
{
    // Corner indices sorted by y. Corners of equal height may come in either order, which does not
    // change the covered pixels.
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return t.y[a] < t.y[b]; });
    const double top = t.y[order[0]], mid = t.y[order[1]], bottom = t.y[order[2]];
    // Rejects triangles without height as well, so the long edge below is never divided by zero.
    if (!(top <= j && j < bottom))
        return false;
    // The x where the edge from a to b crosses row j; the two corners must differ in y.
    auto at = [&](int a, int b) { return t.x[a] + (t.x[b] - t.x[a]) * (j - t.y[a]) / (t.y[b] - t.y[a]); };
    const double onLong = at(order[0], order[2]);
    // The choice avoids horizontal edges. When j < mid, top <= j makes the upper edge taller than
    // zero; otherwise mid <= j < bottom does the same for the lower one.
    const double onShort = j < mid ? at(order[0], order[1]) : at(order[1], order[2]);
    // The middle corner may lie on either side of the long edge, so left and right are sorted out
    // for each row.
    const double left = std::min(onLong, onShort), right = std::max(onLong, onShort);
    return left <= i && i < right;
}

// Solves the plane through the three corners for z at (x, y), using the cross product of two edges
// as its normal. nz is zero for a triangle without area; the caller asks for covered pixels alone,
// and such a triangle has none.
double planeDepth(const ScreenTriangle& t, double x, double y)
{
    const double ux = t.x[1] - t.x[0], uy = t.y[1] - t.y[0], uz = t.z[1] - t.z[0];
    const double vx = t.x[2] - t.x[0], vy = t.y[2] - t.y[0], vz = t.z[2] - t.z[0];
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    return t.z[0] - (nx * (x - t.x[0]) + ny * (y - t.y[0])) / nz;
}

// Triangles with quarter-pixel corners whose edge heights are 0 or powers
// of two, so the rasteriser's stepping is exact and the reference decides
// every pixel, including centres that lie on edges and corners. They stay
// inside the clip box: a clipped polygon's new corners are not exact.
std::vector<ScreenTriangle> exactTriangles()
{
    // The fixed seed repeats the same triangles on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(66);
    std::uniform_int_distribution<int> quarter(0, 4 * 63);
    // The top row is at most 60 / 4 = 15 and the tallest shape is 2 x 16 = 32 rows, so the lowest
    // corner is at most 47, within the 48 rows of the view.
    std::uniform_int_distribution<int> row(0, 4 * (47 - 32));
    std::uniform_int_distribution<int> power(0, 4);
    std::uniform_int_distribution<int> shape(0, 2);
    std::uniform_int_distribution<int> depth(1, 100);
    std::vector<ScreenTriangle> out;
    for (int n = 0; n < 200; ++n) {
        ScreenTriangle t;
        const double y0 = row(rng) / 4.0;
        const double h = std::ldexp(1.0, power(rng));
        const int s = shape(rng);
        // Three shapes: two halves of equal height, a flat top and a flat bottom. The edge heights
        // are h, 2h or 0, so dividing by them in the gradients loses no bits.
        const double ys[3][3] = {{y0, y0 + h, y0 + 2 * h}, {y0, y0, y0 + h}, {y0, y0 + h, y0 + h}};
        for (int k = 0; k < 3; ++k) {
            t.x[k] = quarter(rng) / 4.0;
            t.y[k] = ys[s][k];
            t.z[k] = depth(rng);
        }
        // Some corners on pixel centres.
        if (n % 5 == 0)
            t.x[0] = std::round(t.x[0]);
        // Moves the heights among the corners while x and z stay, so the top corner is not tied to
        // one index and more of the rasteriser's corner orderings are reached.
        std::swap(t.y[n % 3], t.y[0]);
        out.push_back(t);
    }
    return out;
}

TEST(SoftwareRasterizer, CoverageAndDepthFollowTheTopLeftRuleExactly)
{
    const std::uint32_t W = 64, H = 48;
    const RasterView view = testing::orthographicView(W, H);
    for (const ScreenTriangle& t : exactTriangles()) {
        RasterTestMesh mesh;
        // Adding half a pixel cancels the shift in screenOf: screen 3.25 is passed as world 3.75
        // and comes back as 3.25.
        for (int k = 0; k < 3; ++k)
            mesh.add(static_cast<float>(t.x[k] + 0.5), static_cast<float>(t.y[k] + 0.5), static_cast<float>(t.z[k]));
        mesh.triangle(0, 1, 2);
        std::vector<float> depth(W * H, kFarDepth);
        ASSERT_EQ(S_OK, renderDepth(view, mesh.record(), depth.data()));
        // The low half holds the bits of the largest float, the same start value as the plain
        // depth buffer. The high half is a marker that the pass must leave alone.
        std::vector<std::uint64_t> wide(W * H, 0xA5A5A5A5'00000000ull | 0x7F7FFFFFu);
        ASSERT_EQ(S_OK, renderDepthWide(view, mesh.record(), wide.data()));
        for (std::uint32_t j = 0; j < H; ++j)
            for (std::uint32_t i = 0; i < W; ++i) {
                const bool expected = covers(t, static_cast<int>(i), static_cast<int>(j));
                const float d = depth[j * W + i];
                // The drawn depths lie between 1 and 100, so an unchanged far value is a sure sign
                // of a pixel that was not drawn.
                ASSERT_EQ(expected, d != kFarDepth) << "pixel " << i << "," << j << " corners (" << t.x[0] << ","
                                                    << t.y[0] << ") (" << t.x[1] << "," << t.y[1] << ") ("
                                                    << t.x[2] << "," << t.y[2] << ")";
                if (expected) {
                    // Coverage must match exactly but depth has a relative tolerance, because the
                    // depth lane is stepped in float and its gradients need not be exact.
                    ASSERT_NEAR(planeDepth(t, i, j), d, 1e-5 * std::fabs(planeDepth(t, i, j)));
                }
                float wideDepth;
                // Takes the first four bytes of the 64-bit pixel, which are its low half on a
                // little-endian machine.
                std::memcpy(&wideDepth, &wide[j * W + i], 4);
                // Exact equality: the two depth passes must compute the same float, not merely a
                // close one.
                ASSERT_EQ(d, wideDepth);
                ASSERT_EQ(0xA5A5A5A5u, static_cast<std::uint32_t>(wide[j * W + i] >> 32));
            }
    }
}

TEST(SoftwareRasterizer, WholeViewTriangleWritesEveryPixelAndNothingBeyond)
{
    const std::uint32_t W = 7, H = 5;
    const RasterView view = testing::orthographicView(W, H);
    RasterTestMesh mesh;
    // Crosses all four sides of the view, so the clipper has to cut it down to the target.
    mesh.triangle(mesh.add(-100, -100, 3), mesh.add(300, -100, 3), mesh.add(-100, 300, 3));
    // The 8 extra values behind the last row are guards; a write past the end of the target would
    // change them.
    std::vector<float> depth(W * H + 8, kFarDepth);
    ASSERT_EQ(S_OK, renderDepth(view, mesh.record(), depth.data()));
    for (std::uint32_t k = 0; k < W * H; ++k)
        EXPECT_EQ(3.0f, depth[k]) << k;
    for (std::uint32_t k = W * H; k < depth.size(); ++k)
        EXPECT_EQ(kFarDepth, depth[k]);
}

TEST(SoftwareRasterizer, EqualDepthKeepsThePixelAndItsColour)
{
    const std::uint32_t W = 8, H = 8;
    const RasterView view = testing::orthographicView(W, H);
    RasterTestMesh mesh;
    mesh.triangle(mesh.add(0, 0, 2), mesh.add(8, 0, 2), mesh.add(0, 8, 2));
    // The target already holds the triangle's own depth, 2. The depth test must be strictly
    // "nearer", so neither colour nor depth may change.
    std::vector<float> depth(W * H, 2.0f);
    std::vector<std::uint32_t> colours(W * H, 0x12345678u);
    const float normal[3] = {0, 0, 1};
    ASSERT_EQ(S_OK, renderFlatShaded(view, mesh.record(), normal, 0, {0, 0, 1, 0}, {1, 1, 1, 1}, colours.data(),
                                     depth.data()));
    for (std::uint32_t k = 0; k < W * H; ++k)
        ASSERT_EQ(0x12345678u, colours[k]);
    // At 2.5 the same triangle is nearer and is drawn. The colours still hold the old pattern, so
    // the new value in pixel 0 proves the write.
    std::vector<float> far(W * H, 2.5f);
    ASSERT_EQ(S_OK, renderFlatShaded(view, mesh.record(), normal, 0, {0, 0, 1, 0}, {1, 0.5f, 0, 1}, colours.data(),
                                     far.data()));
    EXPECT_EQ(0xFF007FFFu, colours[0]); // byte k = trunc(c_k x 255), alpha 255
}

// Keeps a record of each sink call. The polygon points into the rasteriser's clip buffers, which
// the next triangle overwrites, so the tags are copied during the call and the pointer is not
// kept.
struct RecordingSink final : ComObject<RecordingSink, ITriangleSink> {
    struct Call {
        std::uint32_t triangle;
        bool hasVertices;
        std::int32_t fanCount;
        std::vector<std::int32_t> tags;
    };
    std::vector<Call> calls;
    void onTriangle(std::uint32_t triangle, const ClipVertex* vertices, std::int32_t fanCount) override
    {
        // A fan of n triangles has n + 2 vertices, which sets the number of tags to copy. A null
        // polygon comes with a fan count of 0 and leaves the list empty.
        Call c{triangle, vertices != nullptr, fanCount, {}};
        for (int i = 0; vertices && i < fanCount + 2; ++i)
            c.tags.push_back(vertices[i].tag);
        calls.push_back(c);
    }
};

TEST(SoftwareRasterizer, SinkHearsEveryTriangleAndTagsPlanesLeft)
{
    const RasterView view = testing::perspectiveView(40, 30, 20.0f, 1.0f, 100.0f);
    RasterTestMesh mesh;
    // 0: in front; 1: behind the camera; 2: far to the left; 3: crosses the
    // near plane (corner 0 in front, 1 and 2 behind it).
    mesh.triangle(mesh.add(-0.1f, -0.1f, 5), mesh.add(0.1f, -0.1f, 5), mesh.add(0, 0.1f, 5));
    mesh.triangle(mesh.add(-1, -1, -5), mesh.add(1, -1, -5), mesh.add(0, 1, -5));
    mesh.triangle(mesh.add(-90, -1, 5), mesh.add(-80, -1, 5), mesh.add(-85, 1, 5));
    // With the near plane at 1, the corner at z = 4 is kept and the two at z = 0.5 are cut off.
    mesh.triangle(mesh.add(0, 0, 4), mesh.add(0.01f, 0, 0.5f), mesh.add(0, 0.01f, 0.5f));
    RecordingSink sink;
    // The sink lives on the stack. Holding one reference here keeps its count from falling to zero
    // when a pass takes and releases its own.
    sink.AddRef();
    std::vector<float> depth(40 * 30, kFarDepth);
    std::vector<std::uint32_t> colours(40 * 30, 0);
    std::vector<Vector4f> vertexColours(mesh.vertices.size(), Vector4f{10, 20, 30, 0});
    ASSERT_EQ(S_OK, renderVertexColours(view, 0, 0, &sink, mesh.record(), vertexColours.data(), colours.data(),
                                        depth.data()));
    // The driver calls the sink before it gives up on an empty polygon, so triangles that draw
    // nothing are reported too, in mesh order.
    ASSERT_EQ(4u, sink.calls.size());
    for (std::uint32_t t = 0; t < 4; ++t)
        EXPECT_EQ(t, sink.calls[t].triangle);
    EXPECT_TRUE(sink.calls[0].hasVertices);
    EXPECT_EQ(1, sink.calls[0].fanCount);
    // Triangle 1 loses its corners to the near plane. Triangle 2 survives that, but is entirely
    // left of the view: x = -90 at z = 5 projects to 20 x -90 / 5 + 20 = -340.
    for (int t : {1, 2}) {
        EXPECT_FALSE(sink.calls[t].hasVertices);
        EXPECT_EQ(0, sink.calls[t].fanCount);
    }
    // Near plane: the polygon keeps corner 0 and gains two intersections; the
    // one made where it leaves the inside is tagged near + 1.
    ASSERT_TRUE(sink.calls[3].hasVertices);
    ASSERT_EQ(1, sink.calls[3].fanCount);
    // Edge 0-1 leaves the inside: corner 0 is emitted with tag 0, then the cut with near + 1. Edge
    // 1-2 is outside and emits nothing. Edge 2-0 comes back in, and its cut gets tag 0.
    EXPECT_EQ((std::vector<std::int32_t>{0, kPlaneNear + 1, 0}), sink.calls[3].tags);
}

TEST(SoftwareRasterizer, PerspectiveDepthIsCameraZAndNearPlaneCutsTheTriangle)
{
    const std::uint32_t W = 40, H = 30;
    const float f = 20.0f, nearZ = 0.5f;
    const RasterView view = testing::perspectiveView(W, H, f, nearZ, 100.0f);
    RasterTestMesh mesh;
    // A slanted quad from z = 0.1 (behind the near plane) to z = 10.
    const std::uint32_t a = mesh.add(-3, -3, 0.1f), b = mesh.add(3, -3, 0.1f), c = mesh.add(3, 3, 10.0f),
                        d = mesh.add(-3, 3, 10.0f);
    mesh.triangle(a, b, c);
    mesh.triangle(a, c, d);
    std::vector<float> depth(W * H, kFarDepth);
    ASSERT_EQ(S_OK, renderDepth(view, mesh.record(), depth.data()));
    int drawn = 0;
    for (std::uint32_t j = 0; j < H; ++j)
        for (std::uint32_t i = 0; i < W; ++i) {
            const float v = depth[j * W + i];
            if (v == kFarDepth)
                continue;
            ++drawn;
            // The ray through the pixel centre meets the plane y = -3 + 6 (z - 0.1) / 9.9.
            const double ry = (j + 0.5 - H / 2.0) / f;
            // Putting y = ry z into the plane equation and solving for z gives this quotient. For
            // row 14, ry = -0.5 / 20 = -0.025 and z = -3.0606 / -0.6311, about 4.85.
            const double z = (-3 - 0.6 / 9.9) / (ry - 6 / 9.9);
            EXPECT_GE(v, nearZ * (1 - 1e-6));
            EXPECT_NEAR(z, v, 2e-4 * z) << i << "," << j;
        }
    // The loop skips pixels that were not drawn, so without this count an empty target would pass.
    EXPECT_GT(drawn, 100);
}

TEST(SoftwareRasterizer, NonFiniteCornersDrawNothingAndStayInsideTheTarget)
{
    const std::uint32_t W = 16, H = 12;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const RasterView& view :
         {testing::orthographicView(W, H), testing::perspectiveView(W, H, 10.0f, 0.5f, 100.0f)}) {
        RasterTestMesh mesh;
        // An infinite coordinate times a zero of the matrix is NaN, so one bad coordinate spoils
        // all the screen lanes of its corner. Comparisons with NaN are false, so the near plane
        // step drops that corner, and the two or fewer that remain are not a polygon.
        mesh.triangle(mesh.add(1, 1, 2), mesh.add(inf, inf, inf), mesh.add(3, 8, 2));
        mesh.triangle(mesh.add(1, 1, 2), mesh.add(nan, 4, 2), mesh.add(3, 8, 2));
        mesh.triangle(mesh.add(-inf, 1, 2), mesh.add(inf, 4, 2), mesh.add(3, -inf, 2));
        std::vector<float> depth(W * H, kFarDepth);
        ASSERT_EQ(S_OK, renderDepth(view, mesh.record(), depth.data()));
        for (float v : depth)
            ASSERT_EQ(kFarDepth, v);
    }
}

TEST(SoftwareRasterizer, FarPlaneCutsTheTriangleAtMaxDepth)
{
    // Depth runs 0 .. 16 across x; maxDepth 10 keeps x <= 10 (screen 9.5).
    const std::uint32_t W = 16, H = 4;
    const RasterView view = testing::orthographicView(W, H, 10.0f);
    RasterTestMesh mesh;
    // Each corner has z equal to its x, so the depth at the centre of column i is i + 0.5.
    const std::uint32_t a = mesh.add(0, 0, 0), b = mesh.add(16, 0, 16), c = mesh.add(16, 4, 16), d = mesh.add(0, 4, 0);
    mesh.triangle(a, b, c);
    mesh.triangle(a, c, d);
    std::vector<float> depth(W * H, kFarDepth);
    ASSERT_EQ(S_OK, renderDepth(view, mesh.record(), depth.data()));
    for (std::uint32_t j = 0; j < H; ++j)
        for (std::uint32_t i = 0; i < W; ++i) {
            const float v = depth[j * W + i];
            // Column 9 has depth 9.5 and lies inside the cut; column 10 would have 10.5 and is
            // gone.
            if (i <= 9) {
                EXPECT_NEAR(i + 0.5f, v, 1e-5f) << i << "," << j;
            } else {
                EXPECT_EQ(kFarDepth, v) << i << "," << j;
            }
        }
}

TEST(SoftwareRasterizer, HorizontalEdgesAndTheVertexFourthValue)
{
    // A flat-top and a flat-bottom triangle sharing the edge y = 4: every
    // pixel of the square is drawn once, none twice.
    const std::uint32_t W = 8, H = 8;
    const RasterView view = testing::orthographicView(W, H);
    RasterTestMesh mesh;
    // On screen the corners are at 0 and 6, exactly on pixel centres. Left and top edges count as
    // inside, right and bottom ones do not, which leaves columns and rows 0 to 5.
    const std::uint32_t a = mesh.add(0.5f, 0.5f, 1), b = mesh.add(6.5f, 0.5f, 1), c = mesh.add(6.5f, 6.5f, 1),
                        d = mesh.add(0.5f, 6.5f, 1);
    // The two triangles meet along the diagonal a-c, which runs through pixel centres. It is the
    // left edge of the first and the right edge of the second, so pixel (2, 2) belongs to the
    // first.
    mesh.triangle(a, b, c);
    mesh.triangle(a, c, d);
    std::vector<float> depth(W * H, kFarDepth);
    std::vector<std::uint32_t> colours(W * H, 0);
    std::vector<Vector4f> vc(4, Vector4f{1, 0, 0, 0});
    // The mesh helper stores 7 as the fourth value of each vertex. The transform adds the last
    // matrix row unscaled and never reads that value, so the depth must come out as exactly 1.
    ASSERT_EQ(S_OK, renderVertexColours(view, 0, 0, nullptr, mesh.record(), vc.data(), colours.data(), depth.data()));
    for (std::uint32_t j = 0; j < H; ++j)
        for (std::uint32_t i = 0; i < W; ++i)
            EXPECT_EQ(i < 6 && j < 6, depth[j * W + i] == 1.0f) << i << "," << j;
}

} // namespace
} // namespace vm
