// BlockSubMeshExtractor: builds, for a block of a source part mesh, a new
// part mesh of the block's own triangles plus optional extra triangles
// from outside it. Its vertices come in three groups, each in order of
// first use: interior vertices of the block, boundary vertices (on an edge
// whose opposite triangle lies outside the block, or in the source's
// shared range) and vertices only the extra triangles use. Every triangle
// is tagged with its source triangle, every vertex keeps its source
// record, and the source's camera lists are carried over.
//
// Labels and triangle marks are stamps drawn fresh for every extraction,
// so nothing is cleared between blocks. One thread at a time.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/pools/shared_resource_holder.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/blocks/block_description.h"
#include "applications/mesh/structures/mesh_description.h"

#include <cstdint>

namespace vm {

struct VertexLabelRecord {
    std::uint32_t label;
    std::uint32_t interiorSlot;
    std::uint32_t extraSlot;
    std::uint32_t boundarySlot;
};

struct BlockSubMeshExtractor {
    MeshDescription source;
    Holder<IEdgeTableHolder> twins;
    CountedBuffer<VertexLabelRecord> labels;
    std::uint32_t labelCounter = 1;
    CountedBuffer<std::uint32_t> marks;
    std::uint32_t markCounter = 1;
    // Per source vertex the camera lists it is in: setOffsets[v] ..
    // setOffsets[v + 1] in setIndices.
    CountedBuffer<std::uint32_t> setOffsets;
    CountedBuffer<std::uint32_t> setIndices;
    GrowableArray<std::uint32_t> interior;
    GrowableArray<std::uint32_t> boundary;
    GrowableArray<std::uint32_t> extra;
};

// Reads and checks the mesh's arrays, builds its edge twins, sizes the
// labels and marks and indexes the camera lists by vertex. The mesh's
// failure codes, E_INVALIDARG for bad arrays, E_OUTOFMEMORY.
HRESULT initBlockSubMeshExtractor(BlockSubMeshExtractor& extractor, IUnknown* mesh);

// The sub-mesh of the block's own faces (the description's leading owned
// faces) and the extra faces. E_INVALIDARG for a face index outside the
// source; E_OUTOFMEMORY; nothing is handed out on failure.
HRESULT extractBlockSubMesh(BlockSubMeshExtractor& extractor, IBlockDescription* block, std::uint32_t extraCount,
                            const std::uint32_t* extraFaces, ITaggedPartMesh** out);

} // namespace vm
