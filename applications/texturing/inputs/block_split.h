// The block split of part meshes: a part is moved into its model's frame,
// planned into texture blocks (by triangle, footprint and texel-area
// limits) and cut into block sub-meshes, which are moved back and stored
// as the parts of a new model, each with its per-vertex values, its texture
// coordinates (the part's atlas map cut down to the block's triangles and
// split back into pages) and an atlas page that records the block's box
// and camera footprints. Model import splits models above
// "MvsImportMaxTrianglesPerPart" this way; the texturing runs the same job
// on every part it textures.
//
// One thread runs a job at a time.
#pragma once

#include "applications/core/containers/interface_array.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/texturing/atlas/atlas_page.h"
#include "applications/texturing/texels/uv_map.h"

#include <cstdint>

namespace vm {

// A value array of `count` 16-byte per-vertex values, zeroed.
HRESULT createVertexValueArray(IPartVertexColours** out, std::uint32_t count);

// value[block corner k of i] = source value[source corner k of s] for every
// block triangle i with source triangle s (the block mesh's tags).
// E_INVALIDARG for a tag or corner past the source's arrays.
HRESULT copyVertexValuesToBlock(IPartMesh* source, IPartVertexColours* values, ITaggedPartMesh* block,
                                IPartVertexColours** out);

struct BlockSplitJob {
    TextureBlockParams params;
    Holder<IReconstruction> model;
    Holder<IImageDepthRanges> cameras;
};

// The blocks of one run: the parts of a new model (numbered from
// `firstNumber`), their atlas pages and the triangles each owns.
struct BlockSplitResult {
    Holder<IReconstruction> blocks;
    InterfaceArray<IAtlasPage> pages;
    CountedBuffer<std::uint32_t> ownedTriangles;
};

// Cuts `mesh` (a part of the job's model; moved into the model's frame for
// the planning and back on every path) into block parts. `values` and
// `atlasMap` may be null; with `atlasMap`, textureSide and pageCount give
// the pages its coordinates are split back into.
HRESULT runBlockSplitJob(BlockSplitJob& job, IPartMesh* mesh, IPartVertexColours* values, IUvMap* atlasMap,
                         std::uint32_t textureSide, std::uint32_t pageCount, std::int32_t firstNumber,
                         BlockSplitResult& result);

// The import's split: every part of `imported` cut into blocks of at most
// `triangleCap` triangles (and the import's other limits); the blocks
// become the parts of a new model over the imported one, which takes its
// page table. E_POINTER for a null out; the first failure ends the split
// with nothing handed out. `ownedTriangles` (may be null) receives each
// new part's owned triangle count.
HRESULT splitLargeImportedModel(std::uint32_t triangleCap, IImageDepthRanges* cameras, IReconstruction* imported,
                                IReconstruction** out, CountedBuffer<std::uint32_t>* ownedTriangles = nullptr);

} // namespace vm
