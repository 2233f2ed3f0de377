/*
 * Builds small meshes with matching UV maps and block layouts, and checks the texel sample set
 * made from them. A helper lays out the squares, and the tests hand its three objects to
 * createTexelSampleSet together. The first test walks the result from blocks through rows and runs
 * to texels, with running totals showing that the levels index each other without gaps or
 * overlaps. The second spoils one input at a time and expects a different error code for each.
 */
#include "applications/texturing/texels/texel_sample_set.h"

#include "applications/document/modelstore/part_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

// Page side in texels. As a power of two it keeps the texel centres (c + 0.5) / 64 exact in float.
constexpr std::uint32_t kR = 64;

// Three unit squares side by side in z = 0 (two triangles each, wound so
// that the normals point to +z), every square one block.
struct Squares {
    Holder<IPartMesh> mesh;
    Holder<IUvMap> uv;
    Holder<ITexelBlockLayout> layout;
    std::vector<UvPoint> corners; // u, v of the four corners of each square
};

// Square s has its corners (0,0) (1,0) (1,1) (0,1) at the given UVs.
Squares makeSquares(const std::vector<std::vector<UvPoint>>& uvCorners, std::uint32_t meshTriangles = 0)
{
    Squares s;
    const auto n = static_cast<std::uint32_t>(uvCorners.size());
    // 0 asks for the full two triangles per square; another value gives the mesh a triangle count
    // that can disagree with the UV map's 2n.
    const std::uint32_t tc = meshTriangles ? meshTriangles : 2 * n;
    const double origin[3] = {0, 0, 0};
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_EQ(
        allocatePartMesh(s.mesh.put(), origin, makeVertexLayout(4 * n, 4 * n, 0), makeTriangleLayout(tc, tc), 0, 0),
        S_OK);
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vl{};
    MeshTriangle* triangles = nullptr;
    TriangleLayout tl{};
    s.mesh->getVertexArrays(&positions, &records, &vl);
    s.mesh->getTriangleArray(&triangles, &tl);
    EXPECT_EQ(createUvMap(s.uv.put(), 4 * n, 2 * n), S_OK);
    UvPoint* uvs = nullptr;
    UvTriangle* uvTriangles = nullptr;
    s.uv->GetUvPoints(nullptr, &uvs);
    s.uv->GetUvTriangles(nullptr, &uvTriangles);
    const float xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<TexelBlockSpan> spans;
    std::vector<std::uint32_t> list;
    for (std::uint32_t q = 0; q < n; ++q) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            // Squares start 2 apart in x, so square 0 spans x 0 to 1 and its surface x and y equal
            // its corner parameters.
            positions[4 * q + k] = {xy[k][0] + 2.0f * float(q), xy[k][1], 0.0f, 1.0f};
            records[4 * q + k] = {100, 4 * q + k, 0.0f};
            uvs[4 * q + k] = uvCorners[q][k];
        }
        const std::uint32_t b = 4 * q;
        // The mesh array holds only tc triangles, so a shortened mesh must skip the rest; with tc
        // = 1 only triangle 0 is written.
        if (2 * q < tc)
            triangles[2 * q] = {{b, b + 1, b + 2}};
        if (2 * q + 1 < tc)
            triangles[2 * q + 1] = {{b, b + 2, b + 3}};
        // Same corner order as the mesh, so triangle i means the same surface piece in both
        // tables.
        uvTriangles[2 * q] = {{b, b + 1, b + 2}};
        uvTriangles[2 * q + 1] = {{b, b + 2, b + 3}};
        spans.push_back({2 * q, 2});
        list.push_back(2 * q);
        list.push_back(2 * q + 1);
    }
    EXPECT_EQ(
        createTexelBlockLayout(s.layout.put(), spans.data(), n, list.data(), static_cast<std::uint32_t>(list.size())),
        S_OK);
    return s;
}

TEST(TexelSampleSet, CoversTheSquaresWithSurfaceValuesAndAConsistentIndex)
{
    // Mirrored in u, so every UV triangle is wound backwards; then a square
    // whose maximum u lies on the page edge; then one on the page's left
    // edge.
    Squares s = makeSquares({{{0.74f, 0.27f}, {0.26f, 0.27f}, {0.26f, 0.73f}, {0.74f, 0.73f}},
                             {{0.5f, 0.1f}, {1.0f, 0.1f}, {1.0f, 0.4f}, {0.5f, 0.4f}},
                             {{0.0f, 0.5f}, {0.3f, 0.5f}, {0.3f, 0.9f}, {0.0f, 0.9f}}});
    Holder<ITexelSampleSet> set;
    ASSERT_EQ(createTexelSampleSet(set.put(), kR, s.uv.get(), s.layout.get(), s.mesh.get()), S_OK);
    std::uint32_t texelCount = 0, valueCount = 0, runCount = 0, rowCount = 0, blockCount = 0;
    SurfaceTexel* texels = nullptr;
    std::uint32_t* values = nullptr;
    TexelRun* runs = nullptr;
    TexelRow* rows = nullptr;
    TexelBlock* blocks = nullptr;
    set->GetTexels(&texelCount, &texels);
    set->GetTexelValues(&valueCount, &values);
    set->GetRuns(&runCount, &runs);
    set->GetRows(&rowCount, &rows);
    set->GetBlocks(&blockCount, &blocks);
    ASSERT_EQ(blockCount, 3u);
    EXPECT_EQ(valueCount, texelCount);
    // Per texel 16 bytes of position and normal plus a 4-byte value; the other terms are the run,
    // row and block records.
    EXPECT_EQ(set->GetByteSize(), 20ull * texelCount + 12ull * runCount + 8ull * rowCount + 24ull * blockCount);
    for (std::uint32_t i = 0; i < valueCount; ++i)
        ASSERT_EQ(values[i], 0xFFFFFFFFu);

    // Where the next block's rows and the next run's texels must begin; equality at every step
    // rules out gaps, overlaps and reordering.
    std::uint32_t nextRow = 0;
    std::uint32_t nextTexel = 0;
    for (std::uint32_t b = 0; b < blockCount; ++b) {
        const TexelBlock& block = blocks[b];
        EXPECT_EQ(block.firstRow, nextRow);
        EXPECT_EQ(block.rowCount, block.height);
        EXPECT_GE(block.atlasX, 0);
        EXPECT_LE(block.atlasX + std::int32_t(block.width), std::int32_t(kR)) << b;
        for (std::uint32_t r = 0; r < block.rowCount; ++r) {
            const TexelRow& row = rows[block.firstRow + r];
            const float v = (float(block.atlasY + std::int32_t(r)) + 0.5f) / kR;
            for (std::uint32_t k = 0; k < row.runCount; ++k) {
                const TexelRun& run = runs[row.firstRun + k];
                EXPECT_EQ(run.firstTexel, nextTexel);
                if (k > 0) {
                    const TexelRun& previous = runs[row.firstRun + k - 1];
                    // Strictly greater, so at least one empty column parts two runs: after columns
                    // 2 to 4 the next run starts at 6 or later.
                    EXPECT_GT(run.firstColumn, previous.firstColumn + previous.count);
                }
                EXPECT_LE(run.firstColumn + run.count, block.width);
                for (std::uint32_t c = 0; c < run.count; ++c) {
                    const SurfaceTexel& t = texels[run.firstTexel + c];
                    const float u = (float(block.atlasX + std::int32_t(run.firstColumn + c)) + 0.5f) / kR;
                    // The code of (0, 0, 1). Block 0 has it too although its UV winding is
                    // reversed, so the normal must follow the mesh and not the UV map.
                    EXPECT_EQ(t.normal, 0x007F7FFFu);
                    // The bounds lie 0.02 inside the square's UV edges, more than one texel (1/64
                    // = 0.0156), which leaves border texels out of the position check.
                    if (b == 0 && u > 0.28f && u < 0.72f && v > 0.29f && v < 0.71f) {
                        // Interior texels show the surface at their centre.
                        EXPECT_NEAR(t.x, (0.74f - u) / 0.48f, 1e-5f);
                        EXPECT_NEAR(t.y, (v - 0.27f) / 0.46f, 1e-5f);
                    }
                }
                nextTexel += run.count;
            }
        }
        nextRow += block.rowCount;
    }
    // Together with the walk, this shows that no texel or row is left outside the blocks.
    EXPECT_EQ(nextTexel, texelCount);
    EXPECT_EQ(nextRow, rowCount);
    // The square on the page's left edge loses its margin column.
    EXPECT_EQ(blocks[2].atlasX, 0);
    // 0.26 * 64 = 16.64 lies in column 16 and 0.74 * 64 = 47.36 in column 47; a margin column on
    // each side gives 15 to 48, which is 34 columns.
    EXPECT_EQ(blocks[0].atlasX, 15);
    EXPECT_EQ(blocks[0].width, 34u);
    // The page-edge square ends at the page's last column.
    EXPECT_EQ(blocks[1].atlasX + std::int32_t(blocks[1].width), std::int32_t(kR));
}

TEST(TexelSampleSet, RejectsMeshesAndListsThatDoNotMatchTheUvMap)
{
    const std::vector<UvPoint> square = {{0.1f, 0.1f}, {0.4f, 0.1f}, {0.4f, 0.4f}, {0.1f, 0.4f}};
    Holder<ITexelSampleSet> set;
    // One mesh triangle against two in the UV map.
    Squares fewer = makeSquares({square}, 1);
    EXPECT_EQ(createTexelSampleSet(set.put(), kR, fewer.uv.get(), fewer.layout.get(), fewer.mesh.get()), E_UNEXPECTED);
    Squares s = makeSquares({square});
    Holder<ITexelBlockLayout> missing;
    const TexelBlockSpan span{0, 2};
    // Triangle 5 is past the UV map's two. The layout is created without seeing that map, so the
    // mismatch only surfaces when the sample set is built.
    const std::uint32_t list[2] = {0, 5};
    ASSERT_EQ(createTexelBlockLayout(missing.put(), &span, 1, list, 2), S_OK);
    EXPECT_EQ(createTexelSampleSet(set.put(), kR, s.uv.get(), missing.get(), s.mesh.get()), E_INVALIDARG);
    EXPECT_EQ(createTexelSampleSet(nullptr, kR, s.uv.get(), s.layout.get(), s.mesh.get()), E_POINTER);
    EXPECT_FALSE(set);
}

} // namespace
} // namespace vm
