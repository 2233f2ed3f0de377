// The cameras of every surface vertex: the cameras that observed the chunk
// sample a vertex came from, as indices into the part's camera entries, in
// the part's camera-index list; a vertex taken over from a neighbour part
// keeps the neighbour's list instead.
#pragma once

#include "applications/mvs/fusion/sample_chunk.h"
#include "applications/mvs/fusion/sample_set.h"
#include "applications/mvs/surface/surface_mesh.h"
#include "applications/mvs/tetra/part_geometry_context.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Fills the camera-list start and count of every vertex record from the
// observation groups (`lists`, each naming its camera and its pairs) and
// pairs (chunk point index, weight). The chunk samples of the context are
// the records chunkStart .. + chunkCount - 1, whose code is their chunk
// index and whose link field their surface vertex (extractSurface); the
// lists start at the current end of the context's camera-index list.
// Unknown cameras get a new entry. E_INVALIDARG for a pair or list out of
// range; E_OUTOFMEMORY.
HRESULT buildVertexCameraLists(PartGeometryContext& context, PartSurfaceMesh& mesh, std::uint64_t chunkPointCount,
                               const ObservationPair* pairs, std::uint64_t pairCount, const ImageList* lists,
                               std::uint64_t listCount);
HRESULT buildVertexCameraLists(PartGeometryContext& context, PartSurfaceMesh& mesh, std::uint64_t chunkPointCount,
                               ISampleChunk* chunk);
HRESULT buildVertexCameraLists(PartGeometryContext& context, PartSurfaceMesh& mesh, std::uint64_t chunkPointCount,
                               ISampleSet* set);

// A vertex made from a neighbour's sample takes the seam record's list;
// then the seam records are freed.
void applySeamCameraLists(PartGeometryContext& context, PartSurfaceMesh& mesh);

} // namespace vm
