// Checks and layout of a mesh read for import, before anything is sized
// from it: every index within its array, texture coordinates beyond 1
// turned into tiles of a grid (never negative), and the texture count and
// bytes bounded.
#pragma once

#include "platform/unknown.h"

#include <cstdint>
#include <vector>

namespace vm {

inline constexpr HRESULT kImportTexCoordCountMismatch = static_cast<HRESULT>(0x86000001);
inline constexpr HRESULT kImportTextureNotSquare = static_cast<HRESULT>(0x86000004);
inline constexpr HRESULT kImportCornersInDifferentTiles = static_cast<HRESULT>(0x86000006);
inline constexpr std::uint32_t kMaxImportTextures = 1024;
// Texture bytes an import may allocate (2 GiB).
inline constexpr std::uint64_t kImportTextureByteBudget = 2ull << 30;

// Material (texture index), then three texture-coordinate indices.
struct ImportTexTriangle {
    std::int32_t texture;
    std::int32_t corner[3];
};
static_assert(sizeof(ImportTexTriangle) == 16);

// Triangles (three vertex indices each) within the vertices; with texture
// coordinates, as many coordinate triangles as triangles (0x86000001) and
// their corners within the coordinates, their materials -1 (none) or above.
// E_INVALIDARG for an index outside its array.
HRESULT checkImportedIndices(std::uint64_t vertexCount, const std::int32_t* triangles, std::uint64_t triangleCount,
                             std::uint64_t texCoordCount, const ImportTexTriangle* texTriangles,
                             std::uint64_t texTriangleCount);

// Coordinates (u, v pairs) beyond 1 of a single-material model address a
// grid of ceil(max u) columns: each triangle takes the tile of its first
// corner; corners in different tiles or a negative tile give 0x86000006;
// coordinates keep their fractions. `textureCount` is 1 + the largest
// texture index; more than 1024 textures: E_INVALIDARG. Indices must have
// been checked; a material of -1 counts as texture 0.
HRESULT tileTextureCoordinates(std::vector<double>& coordinates, std::vector<ImportTexTriangle>& triangles,
                               std::uint32_t* textureCount);

// `count` textures of side x side x 4 bytes within the budget and the
// count limit, else E_INVALIDARG.
HRESULT checkImportTextureBytes(std::uint32_t count, std::uint32_t side, std::uint64_t budget);

} // namespace vm
