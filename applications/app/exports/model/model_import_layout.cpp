/*
 * Validates the index arrays of a mesh, then turns its texture coordinates into one texture number
 * per triangle and coordinates within that texture. The index check has to run first, because the
 * tiling looks up coordinates by corner without testing the index. Tiling works in place and may
 * already have changed texture numbers when it fails, so its arrays are not to be used after an
 * error. The byte check works on plain numbers and stands apart.
 */
#include "applications/app/exports/model/model_import_layout.h"

#include <algorithm>
#include <cmath>

namespace vm {

HRESULT checkImportedIndices(std::uint64_t vertexCount, const std::int32_t* triangles, std::uint64_t triangleCount,
                             std::uint64_t texCoordCount, const ImportTexTriangle* texTriangles,
                             std::uint64_t texTriangleCount)
{
    if ((triangleCount && !triangles) || (texTriangleCount && !texTriangles))
        return E_POINTER;
    for (std::uint64_t k = 0; k < 3 * triangleCount; ++k)
        if (triangles[k] < 0 || std::uint64_t(triangles[k]) >= vertexCount)
            return E_INVALIDARG;
    // Without texture coordinates the texture triangles are not looked at, so their count does not
    // matter.
    if (texCoordCount == 0)
        return S_OK;
    if (texTriangleCount != triangleCount)
        return kImportTexCoordCountMismatch;
    for (std::uint64_t t = 0; t < texTriangleCount; ++t) {
        if (texTriangles[t].texture < -1) // -1: no material
            return E_INVALIDARG;
        for (std::int32_t c : texTriangles[t].corner)
            if (c < 0 || std::uint64_t(c) >= texCoordCount)
                return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT tileTextureCoordinates(std::vector<double>& coordinates, std::vector<ImportTexTriangle>& triangles,
                               std::uint32_t* textureCount)
{
    if (!textureCount)
        return E_POINTER;
    // Starting at -1 makes the texture count 0 for a mesh without triangles.
    std::int64_t largest = -1;
    bool allFirstTexture = true;
    for (ImportTexTriangle& t : triangles) {
        t.texture = t.texture < 0 ? 0 : t.texture;
        largest = std::max<std::int64_t>(largest, t.texture);
        allFirstTexture = allFirstTexture && t.texture == 0;
    }
    double maxU = 0.0;
    bool beyondOne = false;
    for (std::size_t k = 0; k < coordinates.size(); ++k) {
        // NaN and infinity belong to no tile, and NaN would slip through the comparisons below
        // because they are all false for it.
        if (!std::isfinite(coordinates[k]))
            return E_INVALIDARG;
        beyondOne = beyondOne || coordinates[k] > 1.0;
        if (k % 2 == 0)
            maxU = std::max(maxU, coordinates[k]);
    }
    const auto tileOf = [&](std::int32_t corner, double* tu, double* tv) {
        *tu = std::trunc(coordinates[2 * std::size_t(corner)]);
        *tv = std::trunc(coordinates[2 * std::size_t(corner) + 1]);
    };
    // Tiles are numbered only while no triangle has a texture above 0. With several materials the
    // numbers stay, and coordinates are only reduced to fractions further down.
    if (beyondOne && allFirstTexture && !triangles.empty()) {
        const double columns = std::ceil(maxU);
        largest = 0;
        for (ImportTexTriangle& t : triangles) {
            // A negative coordinate would wrap into another (or a huge) tile.
            for (std::int32_t corner : t.corner)
                if (coordinates[2 * std::size_t(corner)] < 0.0 || coordinates[2 * std::size_t(corner) + 1] < 0.0)
                    return kImportCornersInDifferentTiles;
            double tu = 0, tv = 0;
            tileOf(t.corner[0], &tu, &tv);
            // Tiles are numbered row by row: a largest u of 2.5 gives 3 columns, so a first corner
            // at (1.2, 1.7) lies in tile (1, 1) and gets texture 3 * 1 + 1 = 4. The limit is
            // tested on the double, since a value too large for int32 must not reach the cast.
            const double index = columns * tv + tu;
            if (index >= double(kMaxImportTextures))
                return E_INVALIDARG;
            t.texture = static_cast<std::int32_t>(index);
            largest = std::max<std::int64_t>(largest, t.texture);
        }
    }
    if (largest + 1 > std::int64_t(kMaxImportTextures))
        return E_INVALIDARG;
    *textureCount = static_cast<std::uint32_t>(largest + 1);
    // A single texture leaves here with its coordinates untouched, so a u of exactly 1 stays 1
    // instead of becoming 0.
    if (*textureCount <= 1)
        return S_OK;
    for (const ImportTexTriangle& t : triangles) {
        double u0 = 0, v0 = 0;
        tileOf(t.corner[0], &u0, &v0);
        if (u0 < 0.0 || v0 < 0.0)
            return kImportCornersInDifferentTiles;
        // A triangle has one page only. Corners at u 0.9 and 1.1 would become 0.9 and 0.1 below
        // and stretch the triangle back across the page, so they are refused.
        for (int c = 1; c < 3; ++c) {
            double u = 0, v = 0;
            tileOf(t.corner[c], &u, &v);
            if (u != u0 || v != v0)
                return kImportCornersInDifferentTiles;
        }
    }
    for (double& x : coordinates)
        x -= std::floor(x);
    return S_OK;
}

HRESULT checkImportTextureBytes(std::uint32_t count, std::uint32_t side, std::uint64_t budget)
{
    if (count > kMaxImportTextures)
        return E_INVALIDARG;
    const std::uint64_t page = std::uint64_t(side) * side * 4;
    // Dividing the budget avoids an overflow of count * page. At side 16384 a page takes 1 GiB, so
    // a budget of 2 GiB admits 2 pages and refuses 3. A count of zero passes without the division.
    if (side && count && page > budget / count)
        return E_INVALIDARG;
    return S_OK;
}

} // namespace vm
