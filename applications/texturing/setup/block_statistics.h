// The texture block statistics of a model: how many texture blocks and
// texels the texturing passes will work through. Every part that has a
// mesh and texture coordinates is cut into texture blocks by the block
// split job the passes use (the part's mesh, loaded fresh, moved into the
// model frame for the cut and back), and each block adds one block and
// the texels its own triangles cover in the pages (their texture area in
// texels, rounded down per block).
//
// Threads: parts go through the two-slot pipeline (the next part is
// loaded while one is cut); the totals are raised by atomic additions.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/texturing/inputs/block_split.h"

#include <cstdint>

namespace vm {

struct TextureBlockTotals {
    std::uint64_t blocks = 0;
    std::uint64_t texels = 0;
};

// The texels a block's owned triangles cover: their texture area in
// texels of `side`, summed and rounded down. E_INVALIDARG for an index
// past the map's points.
HRESULT ownedTexelCount(IPartTextureMap* map, std::uint32_t ownedTriangles, std::uint32_t side, std::uint64_t* out);

// E_INVALIDARG for a null model or camera set, E_POINTER for a null out;
// the split's and the store's failures unchanged.
HRESULT countTextureBlocks(const TextureBlockParams& params, IReconstruction* model, IImageDepthRanges* cameras,
                           IProgressReportCallback* progress, TextureBlockTotals* out);

} // namespace vm
