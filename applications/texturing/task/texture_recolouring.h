// Vertex colours from a finished texture: every vertex of every part takes
// the texel under its texture coordinates (the last corner written wins),
// with coverage 1 only for an opaque texel. With fill-in, uncovered vertices
// take the distance-weighted mean of their coloured neighbours, front after
// front, and the filled colours go back into the texture at the triangle
// corners. New colours are gathered in scratch model objects and put into
// the model's parts all or none; the pages are then committed with alpha
// clearing.
//
// Texels hold B, G, R, A; vertex colours hold R, G, B and the coverage, so
// the channels are swapped both ways.
//
// Threads: two per part of the calling thread's team (one after the other
// on a team of one), one colouring part i while the other loads part i + 1
// and opens its pages; the page set is shared under a lock.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/geometry/mesh_triangle.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kRecolourStage = 0x4003;
inline constexpr std::uint32_t kMaxFillInSweeps = 10000;

// The texel of (u, v) on a page of side S: x = min(floor(uS + 0.5), S - 1),
// y = min(floor((1 - v)S + 0.5), S - 1), each at least 0 (also for NaN).
void texelOfUv(float u, float v, std::uint32_t side, std::uint32_t* x, std::uint32_t* y);

// What one part's colouring reads: the mesh's triangles and the texture
// map's coordinates and triangles (same order), the layer-0 pixels of every
// page the part names (pages[page - firstPage], side x side BGRA texels).
struct RecolourPart {
    std::uint32_t vertexCount = 0;
    const Float4* positions = nullptr;
    const MeshTriangle* triangles = nullptr;
    std::uint32_t triangleCount = 0;
    const TextureUv* uvs = nullptr;
    std::uint32_t uvCount = 0;
    const TextureTriangle* uvTriangles = nullptr;
    std::uint32_t firstPage = 0;
    std::uint32_t pageCount = 0;
    std::uint32_t* const* pages = nullptr;
    std::uint32_t side = 0;
};

// colours (vertexCount records, zero-filled here) from the texels; with
// fillIn the uncovered vertices are diffused and written back into the
// pages. E_INVALIDARG for a vertex, coordinate or page index out of range,
// a missing page or array, or a side of 0.
HRESULT colourVerticesFromTexture(const RecolourPart& part, bool fillIn, Float4* colours);

// The fill-in sweeps over a vertex adjacency (one row per vertex): a vertex
// is coloured when its coverage is above 0; every sweep gives each front
// vertex the mean of its coloured neighbours weighted by their distance to
// it (coverage 1; 0 when the weights sum to 0) and marks the next front,
// for at most kMaxFillInSweeps sweeps. Front vertices do not see each
// other's new colours. E_INVALIDARG for a neighbour past the vertices.
HRESULT diffuseVertexColours(Float4* colours, const Float4* positions, std::uint64_t vertexCount,
                             const AdjacencyTable& neighbours);

// Recolours every part of the model from its texture in stage 0x4003
// (weight 0.25), reporting i + 1 of P after each part. `fillIn` is compared
// as one byte. On any failure no part has new colours and the pages are not
// committed; E_ABORT when the user cancelled.
HRESULT recolourTexturedModel(std::uint8_t fillIn, IReconstruction* model, IProgressReportCallback* progress);

} // namespace vm
