// Cutting a mesh by an axis-aligned box: the cutter walks the faces,
// classifies and clips each one with the box clipper and turns every
// clipped polygon into new vertices and triangles as its policy says:
// - plain: keep what lies inside the box;
// - textured: the same, with the texture coordinates of a UV map cut
//   alongside (a second edge cache over the UV triangles);
// - labelled: keep both sides; a face across the box becomes the fan of
//   its inside polygon and the triangles of its outside part
//   (fillOutsideRemainder), all sharing the cut vertices.
// A point where the box cuts an edge is made once per (edge, plane) pair,
// whichever of the edge's faces reaches it first.
//
// Every append that cannot get memory answers E_OUTOFMEMORY and the walk
// stops: no triangle ever names a vertex that was not stored.
//
// A cutter belongs to one thread.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/mesh/blocks/box_clipper.h"
#include "applications/mesh/blocks/edge_cut_slots.h"
#include "applications/mesh/structures/mesh_description.h"

#include <cstdint>

namespace vm {

enum class CutPolicy { Plain, Textured, Labelled };

struct CutVertex {
    Float4 position; // in the frame the cut ran in
    std::uint32_t source; // the vertex it was made from (an edge's first end, a face's first corner)
    std::uint32_t outputIndex; // assigned when the output is built
    std::uint8_t flagA;
    std::uint8_t flagB;
    std::uint8_t reserved[6];
    std::uint32_t face; // the face whose polygon made it
    float weights[2]; // (s, t) in that face
};

struct CutTriangle {
    std::uint32_t v[3]; // below newVertexBase a source vertex, else newVertexBase + new vertex
    std::uint32_t face;
    std::uint32_t flags; // bit 0: the face is one of the part's own
};

struct CutTextureVertex {
    float weights[4];
    float u, v;
    std::uint32_t sourceTexture;
};

struct CutTextureTriangle {
    std::uint32_t t[3];
    std::uint32_t face;
};

// A polygon vertex as the labelled policy keeps it.
enum : std::uint32_t { kEntryInterior = 0, kEntryEdge = 1, kEntryCorner = 2 };
struct PolygonEntry {
    std::uint32_t vertex;
    std::uint32_t kind;
    std::uint8_t edgeMask;
    float s, t; // the vertex's weights in the face
};

// The UV map a textured cut reads: per face three UV indices.
struct CutUvInput {
    std::uint32_t uvCount = 0;
    const TextureUv* uvs = nullptr;
    const std::uint32_t* faces = nullptr; // three UV indices a face
};

struct MeshCutter {
    CutPolicy policy = CutPolicy::Plain;
    const std::uint32_t* faces = nullptr;
    const Float4* positions = nullptr; // the positions the clipper reads
    std::uint32_t faceCount = 0;
    std::uint32_t newVertexBase = 0; // the source vertex count
    std::uint32_t sharedStart = 0;
    std::uint32_t extraStart = 0;
    std::uint32_t ownFaceCount = 0;
    CountedBuffer<std::int32_t> vertexCutFlag; // -1: a cut removed the vertex from its face
    CountedBuffer<std::int32_t> faceCutFlag; // -1: the face does not survive unchanged
    GrowableArray<CutVertex> newVertices;
    GrowableArray<CutTriangle> triangles;
    CountedBuffer<EdgeCutSlot> edgeSlots;
    std::uint32_t uniqueEdges = 0;
    std::int32_t entryCount = 0;
    PolygonEntry entries[12];
    PolygonEntry rotated[12];

    // Textured only.
    CutUvInput uv;
    float clampMin[2] = {0, 0};
    float clampMax[2] = {0, 0};
    std::uint32_t newTextureVertexBase = 0;
    std::uint32_t polygonTexture[kMaxPolygonVertices] = {};
    GrowableArray<CutTextureVertex> newTextureVertices;
    GrowableArray<CutTextureTriangle> textureTriangles;
    CountedBuffer<EdgeCutSlot> textureEdgeSlots;
};

// Sets the cutter up over the mesh arrays (`positions` replaces the mesh's
// positions when the cut runs in a turned frame; null keeps them) and, for
// the textured policy, the UV map, whose face count must be the mesh's
// triangle total and whose indices must lie below its UV count
// (E_INVALIDARG). E_OUTOFMEMORY.
HRESULT initMeshCutter(MeshCutter& cutter, CutPolicy policy, const MeshDescription& mesh, const Float4* positions,
                       const CutUvInput* uv);

// The policy operations; `position` is the polygon vertex's place in the
// clipped polygon.
HRESULT emitInteriorPoint(MeshCutter& cutter, const PolygonVertex& p, std::uint32_t face, std::int32_t position);
HRESULT emitEdgePoint(MeshCutter& cutter, const PolygonVertex& p, std::uint32_t edge, std::uint32_t face,
                      std::int32_t position);
void useCorner(MeshCutter& cutter, std::int32_t position, std::uint32_t face, std::uint32_t corner);
HRESULT emitFan(MeshCutter& cutter, std::uint32_t face, std::int32_t triangleCount);
inline void flagFaceCut(MeshCutter& cutter, std::uint32_t face) { cutter.faceCutFlag[face] = -1; }
inline void flagVertexCut(MeshCutter& cutter, std::uint32_t face, std::uint32_t corner)
{
    cutter.vertexCutFlag[cutter.faces[3 * face + corner]] = -1;
}

// Triangulates the part of `face` outside its clipped polygon (the
// cutter's entries, `insideTriangleCount` + 2 of them) from the face's
// corners outside and the polygon's vertices, in the face's orientation.
// cornerCounts[k]: how often corner k occurs in the polygon (0 or 1).
HRESULT fillOutsideRemainder(MeshCutter& cutter, std::uint32_t face, std::int32_t insideTriangleCount,
                             const std::uint32_t cornerCounts[3]);

// Helpers of the remainder patterns.
// The entry among the first `count` nearest to `vertex` (squared distance
// over x, y, z; the first of equal ones), -1 when count <= 0.
std::int32_t nearestPolygonEntry(const MeshCutter& cutter, std::uint32_t vertex, std::int32_t count);
// Copies the entries into cutter.rotated so that the run of entries on
// `edge` starts at 0.
void rotateEntriesToEdge(MeshCutter& cutter, std::uint32_t edge, std::int32_t count);
// The first edge 0, 1, 2 without an entry on it, or 255.
std::uint8_t firstUntouchedEdge(const MeshCutter& cutter, std::int32_t count);

// Runs the cut of every face against the clipper's box (the clipper's
// arrays are set from the cutter).
HRESULT cutMeshFaces(MeshCutter& cutter, BoxClipper& clipper);

} // namespace vm
