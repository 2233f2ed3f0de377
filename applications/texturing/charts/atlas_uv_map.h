// A part's texture coordinates are stored per page (UVs local to a page,
// a page per triangle); several passes want them in one plane instead, the
// atlas, in which page k occupies the unit cell (k mod columns, k div
// columns) of a square grid of pages, rows growing downwards. This file
// converts between the two, cuts sub-maps of triangle subsets, lists a
// map's charts, and puts checkerboard textures on a model.
#pragma once

#include "applications/core/pools/two_array_record.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/texturing/texels/uv_map.h"

#include <cstdint>

namespace vm {

// The smallest c with c x c >= pageCount.
std::uint32_t atlasColumns(std::uint32_t pageCount);
// (k mod c + min(u, 0.99999), k div c + min(1 - v, 0.99999)).
UvPoint atlasPosition(std::uint32_t page, std::uint32_t columns, TextureUv uv);

// The atlas map of a part's texture coordinates: one point per UV (on the
// page of the last triangle using it, page 0 when none does), triangles
// keeping their indices, except that a triangle of three equal indices
// gets three copies of that point, and one naming a page at or past
// pageCount three points at the lower corner of the part's first page's
// cell. E_INVALIDARG for pageCount 0, a missing set or a UV index past the
// UVs.
HRESULT buildAtlasLabelMap(IUvMap** out, std::uint32_t pageCount, IPartTextureMap* coordinates);
// The inverse: each point's cell gives its page and local (u, 1 - v); each
// triangle takes the page of its third corner. firstPage and pageCount
// span the vertex pages below pageCount (0 and 0 when there are none).
HRESULT splitAtlasLabelMap(IUvMap* map, std::uint32_t textureSide, std::uint32_t pageCount, IPartTextureMap** out);

// A triangle block: its 32-bit values are triangle indices, its first
// 64-bit value the triangle count it claims.
// The sub-map of those triangles in the block's order, the points
// renumbered in order of first use. E_UNEXPECTED when the list is not as
// long as the claimed count, E_INVALIDARG for a triangle past the source.
HRESULT extractLabelSubMap(IUvMap** out, IUvMap* source, ITwoArrayRecord* block);
// Numbers the points the subset uses in order of first use (-1 for the
// rest) and answers their count.
void numberUsedVertices(std::uint32_t vertexCount, const UvTriangle* triangles, const std::uint32_t* subset,
                        std::uint64_t subsetCount, std::int32_t* numbers, std::uint32_t* count);
// A new map of the given sizes holding the old one's leading points and
// triangles.
HRESULT resizeLabelMap(Holder<IUvMap>& map, std::uint32_t uvCount, std::uint32_t triangleCount);
// The charts of a map (see groupChartsByUvEdges) as a chart list.
HRESULT listLabelMapCharts(IUvMap* map, ITwoArrayRecord** out);
HRESULT writeLabelMap(IUvMap* map, ISequentialStream* stream);

// The page size recorded with the texture coordinates of part 0;
// E_UNEXPECTED when that part has none.
HRESULT firstPartTextureSide(IReconstruction* model, std::uint32_t* side);

// side x side pixels, (row i, column j) opaque black when i / square and
// j / square have the same lowest bit, else white.
struct CheckerboardImage {
    std::uint32_t side = 0;
    std::uint32_t square = 0;
    CountedBuffer<std::uint32_t> pixels;
};
HRESULT makeCheckerboard(CheckerboardImage& image, std::uint32_t side, std::uint32_t square);
// A checkerboard on every page of the model's page table. E_INVALIDARG for
// square 0 or no model; E_UNEXPECTED when part 0 has no texture
// coordinates or the table's page size is not their side. A model without
// pages gets nothing.
HRESULT applyCheckerboardTextures(std::uint32_t square, IReconstruction* model);

} // namespace vm
