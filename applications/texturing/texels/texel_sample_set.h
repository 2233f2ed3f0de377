// The texel sample set of a mesh with a UV map and a block layout: every
// atlas texel the surface covers, with the 3-D surface point and the
// encoded normal it shows, in flat arrays, plus one u32 value a texel for
// its users (all bits set at creation) and a run-length index of blocks,
// rows and runs that places every texel in the atlas.
//
// UVs are tiled: the integer part picks a page, the part relative to the
// page times texelsPerUnit is the texel place inside it. Each block is
// rasterised in its own rectangle (its UV box with a one-texel margin):
// chart-border edges first, then their end points, then the triangle
// interiors, later passes overwriting earlier ones; the rectangle is then
// clipped to the block's page and the covered texels are collected row by
// row. A block whose maximum lies on its page's upper edge keeps a
// rectangle of the right size (the place is taken relative to the page).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/texturing/texels/texel_rasterisers.h"
#include "applications/texturing/texels/uv_map.h"

#include <cstdint>

namespace vm {

struct IPartMesh;

struct TexelRun {
    std::uint32_t firstColumn; // from the block's first column
    std::uint32_t firstTexel;
    std::uint32_t count;
};
static_assert(sizeof(TexelRun) == 12);

struct TexelRow {
    std::uint32_t firstRun;
    std::uint32_t runCount;
};
static_assert(sizeof(TexelRow) == 8);

struct TexelBlock {
    std::int32_t atlasX;
    std::int32_t atlasY;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t firstRow;
    std::uint32_t rowCount;
};
static_assert(sizeof(TexelBlock) == 24);

// A block: `count` entries of the block triangle list from `first`.
struct TexelBlockSpan {
    std::uint32_t first;
    std::uint32_t count;
};

struct ITexelBlockLayout : IUnknown {
    static constexpr IID IID_ = makeGuid("B6C1E7A2-5D43-4E8F-9A10-3F2D7C6B5E41");

    virtual HRESULT GetBlocks(std::uint32_t* count, const TexelBlockSpan** blocks) = 0;
    virtual HRESULT GetBlockTriangles(std::uint32_t* count, const std::uint32_t** triangles) = 0;
};

struct ITexelSampleSet : IUnknown {
    static constexpr IID IID_ = makeGuid("AD38854F-B579-46CE-989D-65C8650ABD5F");

    // 16 x texels + 4 x values + 12 x runs + 8 x rows + 24 x blocks.
    virtual std::uint64_t GetByteSize() = 0;
    virtual std::uint64_t GetTexelCount() = 0;
    virtual HRESULT GetTexels(std::uint32_t* count, SurfaceTexel** texels) = 0;
    virtual HRESULT GetTexelValues(std::uint32_t* count, std::uint32_t** values) = 0;
    virtual HRESULT GetRuns(std::uint32_t* count, TexelRun** runs) = 0;
    virtual HRESULT GetRows(std::uint32_t* count, TexelRow** rows) = 0;
    virtual HRESULT GetBlocks(std::uint32_t* count, TexelBlock** blocks) = 0;
};

// A layout over copies of the two lists.
HRESULT createTexelBlockLayout(ITexelBlockLayout** out, const TexelBlockSpan* blocks, std::uint32_t blockCount,
                               const std::uint32_t* triangles, std::uint32_t triangleCount);

// Builds the set. E_UNEXPECTED when the mesh's triangles match the UV
// triangles in neither form (all its triangles, or its own ones first);
// E_INVALIDARG for an index out of range (a block's list entry, a UV
// triangle's point, a mesh corner) or 2^60 rows or more; E_OUTOFMEMORY.
HRESULT createTexelSampleSet(ITexelSampleSet** out, std::uint32_t texelsPerUnit, IUvMap* uvMap,
                             ITexelBlockLayout* layout, IPartMesh* mesh);

} // namespace vm
