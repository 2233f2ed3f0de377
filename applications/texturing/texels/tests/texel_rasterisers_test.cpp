#include "applications/texturing/texels/texel_rasterisers.h"

#include "applications/core/math/rounding_mode_scope.h"
#include "applications/mesh/structures/mesh_description.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vm {
namespace {

TEST(TexelRasterisers, NormalsEncodeEightBitsAComponent)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, y, z;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0, 0, 1, 0x007F7FFF}, {0, 0, 0, 0x007F7F7F}, {1, 0, 0, 0x00FF7F7F}, {-1, 0, 0, 0x00007F7F},
        {0, 0, 5, 0x007F7FFF}, {nan, 0, 0, 0},        {inf, 0, 0, 0},        {0, -2, 0, 0x007F007F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodeTexelNormal(c.x, c.y, c.z), c.expected) << c.x << " " << c.y << " " << c.z;
}

TexelTriangleVertex vertex(float x, float y) { return {{x, y, 1, 1}, {0, 0, 1, 1}}; }

std::vector<float> drawTriangle(float ax, float ay, float bx, float by, float cx, float cy, std::uint32_t w = 8,
                                std::uint32_t h = 8)
{
    std::vector<float> grid(w * h, 0.0f);
    TexelCoverageTarget target{{0, 0, 0, 0}, {float(w), float(h), 0, 0}, grid.data(), w, h};
    RoundingModeScope upward(FE_UPWARD);
    rasteriseTriangleCoverage(target, vertex(ax, ay), vertex(bx, by), vertex(cx, cy));
    return grid;
}

int covered(const std::vector<float>& grid)
{
    int n = 0;
    for (float v : grid)
        n += v != 0.0f;
    return n;
}

TEST(TexelRasterisers, TrianglesCoverTexelCentresTopLeft)
{
    // Corners on integer points are texel centres after the half-texel
    // shift: rows [0, 4), spans [0, 4 - row).
    std::vector<float> grid = drawTriangle(0, 0, 4, 0, 0, 4);
    EXPECT_EQ(covered(grid), 4 + 3 + 2 + 1);
    EXPECT_EQ(grid[3 + 0 * 8], 1.0f);
    EXPECT_EQ(grid[0 + 3 * 8], 1.0f);
    EXPECT_EQ(grid[0 + 4 * 8], 0.0f); // the bottom corner's row is not covered
    // The other winding draws nothing.
    EXPECT_EQ(covered(drawTriangle(0, 0, 0, 4, 4, 0)), 0);
    // Narrower than a texel, between two centres.
    EXPECT_EQ(covered(drawTriangle(1.2f, 0, 1.8f, 0, 1.5f, 6)), 0);
    // Clipped to the target.
    EXPECT_EQ(covered(drawTriangle(-20, -20, 40, -20, -20, 40)), 64);
}

TEST(TexelRasterisers, TrianglePassInterpolatesAtTexelCentres)
{
    const std::uint32_t w = 6, h = 6;
    std::vector<float> grid(w * h, 0.0f);
    std::vector<SurfaceTexel> texels(w * h);
    TexelCoverageTarget target{{0, 0, 0, 0}, {float(w), float(h), 0, 0}, grid.data(), w, h};
    TriangleTexelSetup setup{texels.data(), w,           h, {1, 2, 3, 1}, {4, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 1, 0},
                             {0, 0, 0, 0},  {0, 0, 0, 0}};
    {
        RoundingModeScope upward(FE_UPWARD);
        rasteriseTriangleTexels(target, setup, {{0, 0, 1, 1}, {0, 0, 1, 1}}, {{4, 0, 1, 1}, {1, 0, 1, 1}},
                                {{0, 4, 1, 1}, {0, 1, 1, 1}});
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    for (std::uint32_t j = 0; j < h; ++j)
        for (std::uint32_t i = 0; i < w; ++i)
            if (grid[i + j * w] != 0.0f) {
                EXPECT_NEAR(texels[i + j * w].x, 1.0f + float(i), 1e-5);
                EXPECT_NEAR(texels[i + j * w].y, 2.0f + float(j), 1e-5);
                EXPECT_EQ(texels[i + j * w].normal, 0x007F7FFFu);
            }
}

TEST(TexelRasterisers, SegmentsMarkTheirCellsInsideTheGridOnly)
{
    const std::uint32_t w = 4, h = 3;
    std::vector<float> grid(w * h, 0.0f);
    SegmentCoverageGrid target{grid.data(), w, h};
    const float a[2] = {0.5f, 1.5f}, b[2] = {3.0f, 1.5f};
    traceSegmentCoverage(target, a, b);
    EXPECT_EQ(covered(grid), 3); // columns 0, 1, 2 of row 1 (the walk stops before x = 3)
    EXPECT_EQ(grid[0 + 1 * w] + grid[1 + 1 * w] + grid[2 + 1 * w], 3.0f);
    // A vertical run from outside the grid to past its end writes nothing
    // outside it.
    std::vector<float> guarded(w * h + 8, 0.0f);
    SegmentCoverageGrid clipped{guarded.data(), w, h};
    const float c[2] = {3.5f, -2.0f}, d[2] = {3.5f, 6.0f};
    traceSegmentCoverage(clipped, c, d);
    int inside = 0;
    for (std::uint32_t k = 0; k < w * h; ++k)
        inside += guarded[k] != 0.0f;
    EXPECT_EQ(inside, 3);
    for (std::uint32_t k = w * h; k < guarded.size(); ++k)
        EXPECT_EQ(guarded[k], 0.0f);
    // A diagonal walk visits connected cells from the start to the end cell.
    std::vector<float> diagonal(16, 0.0f);
    SegmentCoverageGrid square{diagonal.data(), 4, 4};
    const float e[2] = {0.2f, 0.7f}, f[2] = {3.6f, 3.1f};
    traceSegmentCoverage(square, e, f);
    EXPECT_EQ(diagonal[0], 1.0f);
    EXPECT_EQ(diagonal[3 + 3 * 4], 1.0f);
}

TEST(TexelRasterisers, SegmentsThroughTexelCornersTakeTheSameSideBothWays)
{
    // Through the corners (1, 1) and (2, 2): the tie rule steps the minor
    // axis after the major one going right and before it going left, so
    // both directions mark the cells below the diagonal.
    const float a[2] = {0.5f, 0.5f}, b[2] = {2.5f, 2.5f};
    for (int backwards = 0; backwards < 2; ++backwards) {
        std::vector<float> grid(16, 0.0f);
        SegmentCoverageGrid target{grid.data(), 4, 4};
        if (backwards)
            traceSegmentCoverage(target, b, a);
        else
            traceSegmentCoverage(target, a, b);
        std::vector<float> expected(16, 0.0f);
        for (const auto& [i, j] : {std::pair{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}})
            expected[static_cast<std::size_t>(i + 4 * j)] = 1.0f;
        EXPECT_EQ(grid, expected) << backwards;
    }
}

TEST(TexelRasterisers, ADegenerateSegmentWritesOneTexelAtItsStart)
{
    const std::uint32_t w = 3, h = 3;
    std::vector<float> grid(w * h, 0.0f);
    std::vector<SurfaceTexel> texels(w * h, SurfaceTexel{0, 0, 0, 0xFFFFFFFF});
    SegmentTexelSetup setup{texels.data(), grid.data(), w, h, {1, 1, 1, 1}, {9, 9, 9, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}};
    const float p[2] = {1.25f, 2.75f};
    encodeNormalTexels(setup, p, p);
    EXPECT_EQ(covered(grid), 1);
    EXPECT_EQ(grid[1 + 2 * w], 1.0f);
    EXPECT_EQ(texels[1 + 2 * w].x, 1.0f); // t = 0
    EXPECT_EQ(texels[1 + 2 * w].normal, 0x007F7FFFu);
}

TEST(TexelRasterisers, EdgeEndsWriteTheTexelOfTheirRoundedCoordinatesClampedIntoTheGrid)
{
    // Vertex 0 starts the edge (its normal packs to z byte 255), vertex 1
    // ends it at texel (5, 6) with a zero normal.
    const Float4 positions[3] = {{1, 2, 3, 1}, {4, 5, 6, 1}, {7, 8, 9, 1}};
    const Float4 normals[3] = {{0, 0, 2, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}};
    const std::uint32_t triangle[3] = {0, 1, 2};
    MeshDescription mesh;
    mesh.positions = positions;
    mesh.vertexTotal = 3;
    mesh.triangles = triangle;
    mesh.triangleTotal = 1;
    const std::uint32_t w = 10, h = 12;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, y;
        int column, row; // -1: nothing written
    } cases[] = {
        {-3.2f, 7.9f, 0, 8}, // truncated after adding a half, then clamped
        {2.64f, 4.72f, 3, 5}, // past the middle: the next texel, not the one holding it
        {2.5f, 3.5f, 3, 4}, // a half rounds up
        {2.49f, 3.49f, 2, 3}, // short of the middle
        {-0.6f, -0.4f, 0, 0}, // just before the grid
        {9.6f, 11.7f, 9, 11}, // rounds past the last column and row
        {25.0f, 30.0f, 9, 11}, // beyond the right and bottom edges
        {inf, -inf, 9, 0}, // infinitely far out
        {nan, 3.0f, -1, -1}, // no place at all
    };
    for (const Case& c : cases) {
        std::vector<float> coverage(w * h, 0.0f);
        std::vector<SurfaceTexel> texels(w * h, SurfaceTexel{0, 0, 0, 0xFFFFFFFF});
        const BlockEdgeRecord edge{{c.x, c.y, 1, 1}, {5.0f, 6.0f, 1, 1}, 0, {0, 0, 0}};
        writeEdgeEndTexels(1, &edge, mesh, normals, w, h, texels.data(), coverage.data());
        const std::size_t end = 5 + 6 * w;
        EXPECT_EQ(coverage[end], 1.0f) << c.x << ", " << c.y;
        EXPECT_EQ(texels[end].x, 4.0f);
        EXPECT_EQ(texels[end].normal, 0x007F7F7Fu);
        if (c.column < 0) {
            EXPECT_EQ(covered(coverage), 1) << c.x << ", " << c.y;
            continue;
        }
        EXPECT_EQ(covered(coverage), 2) << c.x << ", " << c.y;
        const std::size_t index = static_cast<std::size_t>(c.column) + static_cast<std::size_t>(c.row) * w;
        EXPECT_EQ(coverage[index], 1.0f) << c.x << ", " << c.y;
        EXPECT_EQ(texels[index].x, 1.0f) << c.x << ", " << c.y;
        EXPECT_EQ(texels[index].y, 2.0f);
        EXPECT_EQ(texels[index].z, 3.0f);
        EXPECT_EQ(texels[index].normal, 0x007F7FFFu) << c.x << ", " << c.y;
    }
}

} // namespace
} // namespace vm
