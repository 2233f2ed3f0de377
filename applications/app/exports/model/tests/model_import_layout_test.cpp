/*
 * Checks the steps that prepare an imported mesh's arrays: the index check, the turning of texture
 * coordinates beyond one into numbered tiles, and the limit on texture memory. They work on plain
 * arrays, so the tests need neither files nor a model. Tiling rewrites its coordinates and
 * triangles in place, so tests pass it arrays of their own and then read the result from them.
 */
#include "applications/app/exports/model/model_import_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

TEST(ImportedIndices, EveryIndexWithinItsArray)
{
    // The highest index is 3, so four vertices are just enough and three are one too few.
    const std::int32_t triangles[] = {0, 1, 2, 2, 1, 3};
    const ImportTexTriangle good[] = {{0, {0, 1, 2}}, {0, {2, 1, 3}}};
    EXPECT_EQ(checkImportedIndices(4, triangles, 2, 4, good, 2), S_OK);
    // No coordinates and no texture triangles is a valid mesh, and the null array is accepted with
    // a count of 0.
    EXPECT_EQ(checkImportedIndices(4, triangles, 2, 0, nullptr, 0), S_OK) << "untextured";
    EXPECT_EQ(checkImportedIndices(3, triangles, 2, 4, good, 2), E_INVALIDARG) << "vertex 3 of 3";
    const std::int32_t negative[] = {0, -1, 2};
    EXPECT_EQ(checkImportedIndices(4, negative, 1, 0, nullptr, 0), E_INVALIDARG);
    // A textured mesh needs one texture triangle per triangle; one for two has its own error code,
    // apart from a bad index.
    EXPECT_EQ(checkImportedIndices(4, triangles, 2, 4, good, 1), kImportTexCoordCountMismatch);
    EXPECT_EQ(checkImportedIndices(4, triangles, 2, 3, good, 2), E_INVALIDARG) << "coordinate 3 of 3";
    const ImportTexTriangle badMaterial[] = {{-2, {0, 1, 2}}, {0, {2, 1, 3}}};
    EXPECT_EQ(checkImportedIndices(4, triangles, 2, 4, badMaterial, 2), E_INVALIDARG);
}

// One triangle per tile of a 3 x 2 grid, corners inside the tile.
TEST(ImportedTiles, CoordinatesBeyondOneAddressAGridRowByRow)
{
    std::vector<double> uv;
    std::vector<ImportTexTriangle> triangles;
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col) {
            // The coordinates are a flat list of u, v pairs, so half its size is the index of the
            // next corner.
            const std::int32_t first = static_cast<std::int32_t>(uv.size() / 2);
            for (const double* d :
                 {(const double[]){0.25, 0.25}, (const double[]){0.75, 0.25}, (const double[]){0.5, 0.75}}) {
                uv.push_back(col + d[0]);
                uv.push_back(row + d[1]);
            }
            triangles.push_back({0, {first, first + 1, first + 2}});
        }
    std::uint32_t count = 0;
    ASSERT_EQ(tileTextureCoordinates(uv, triangles, &count), S_OK);
    EXPECT_EQ(count, 6u);
    // Tiles are numbered row * 3 + column: the triangle at column 2, row 1 gets 2 + 3 = 5.
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(triangles[t].texture, t);
    // The whole tile number is taken off both u and v, so 2.25 in column 2 becomes 0.25.
    for (double x : uv) {
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
    }
    EXPECT_DOUBLE_EQ(uv[0], 0.25);
}

// A tile number must come out of each triangle without wrapping, and the grid must stay of a size
// that textures can be made for.
TEST(ImportedTiles, BadGridsAreRefused)
{
    struct Case {
        const char* name;
        std::vector<double> uv;
        std::vector<ImportTexTriangle> triangles;
        HRESULT expected;
    };
    // The negative cases have all three corners in one tile, yet they return the same code as
    // corners spread over two. In the case with corners in two tiles, u = 1.0 counts as column 1
    // because the second triangle makes the grid two columns wide. NaN needs a check of its own,
    // since ordered comparisons with it are false.
    const Case cases[] = {
        // u = -1.5 beside a triangle at u = 2.5: the negative tile would wrap.
        {"negative tile",
         {-1.5, 0.2, -1.2, 0.3, -1.4, 0.5, 2.5, 0.2, 2.6, 0.3, 2.7, 0.5},
         {{0, {0, 1, 2}}, {0, {3, 4, 5}}},
         kImportCornersInDifferentTiles},
        {"negative v",
         {0.2, -0.5, 0.3, -0.6, 0.4, -0.7, 2.5, 0.2, 2.6, 0.3, 2.7, 0.5},
         {{0, {0, 1, 2}}, {0, {3, 4, 5}}},
         kImportCornersInDifferentTiles},
        // Tile 450,002 of a two-column grid: a 100 terabyte texture set.
        {"far tile",
         {0.1, 225001.1, 0.2, 225001.2, 0.3, 225001.3, 1.5, 0.5, 1.6, 0.5, 1.7, 0.6},
         {{0, {0, 1, 2}}, {0, {3, 4, 5}}},
         E_INVALIDARG},
        {"corners in two tiles",
         {0.2, 0.2, 1.0, 0.3, 0.5, 0.5, 1.5, 0.5, 1.6, 0.5, 1.7, 0.6},
         {{0, {0, 1, 2}}, {0, {3, 4, 5}}},
         kImportCornersInDifferentTiles},
        {"material 5000", {0.2, 0.2, 0.3, 0.3, 0.5, 0.5}, {{5000, {0, 1, 2}}}, E_INVALIDARG},
        {"not a number", {0.2, 0.2, NAN, 0.3, 0.5, 0.5}, {{0, {0, 1, 2}}}, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // The cases are const and the call changes its arguments, so it works on copies.
        std::vector<double> uv = c.uv;
        std::vector<ImportTexTriangle> triangles = c.triangles;
        std::uint32_t count = 0;
        EXPECT_EQ(tileTextureCoordinates(uv, triangles, &count), c.expected) << c.name;
    }
}

TEST(ImportedTiles, OneTextureKeepsItsCoordinates)
{
    std::vector<double> uv = {0.0, 0.0, 1.0, 0.0, 1.0, 1.0};
    std::vector<ImportTexTriangle> triangles = {{0, {0, 1, 2}}};
    std::uint32_t count = 0;
    ASSERT_EQ(tileTextureCoordinates(uv, triangles, &count), S_OK);
    EXPECT_EQ(count, 1u);
    // Taking the whole part off, as in a larger grid, would turn 1 into 0 and fold the triangle
    // onto the opposite edge.
    EXPECT_EQ(uv[2], 1.0) << "u = 1 is the texture's edge, not a tile";
}

TEST(ImportedTextures, CountAndBytesAreBounded)
{
    // 16 x 4096² and 1024 x 512² are both 2^28 texels, reached with few large or many small
    // textures.
    EXPECT_EQ(checkImportTextureBytes(16, 4096, kImportTextureByteBudget), S_OK);
    EXPECT_EQ(checkImportTextureBytes(1024, 512, kImportTextureByteBudget), S_OK);
    // Tiny in bytes, so it is the number of textures that is refused: 1024 passes and 1025 does
    // not.
    EXPECT_EQ(checkImportTextureBytes(1025, 1, kImportTextureByteBudget), E_INVALIDARG);
    EXPECT_EQ(checkImportTextureBytes(33, 4096, kImportTextureByteBudget), E_INVALIDARG);
    // The side squared is just below 2^64, so another factor of two would overflow 64 bits; the
    // size must be refused, not wrap to a small number.
    EXPECT_EQ(checkImportTextureBytes(1, 0xFFFFFFFFu, kImportTextureByteBudget), E_INVALIDARG);
    // No textures need no memory, whatever the side.
    EXPECT_EQ(checkImportTextureBytes(0, 0xFFFFFFFFu, kImportTextureByteBudget), S_OK);
}

} // namespace
} // namespace vm
