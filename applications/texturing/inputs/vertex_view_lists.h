// The best cameras of every vertex: per vertex a short list of at most K
// cameras with a score each, the smallest score always in the list's first
// slot. One pass per camera offers the camera to every vertex it sees
// (projected inside the image and not hidden in the camera's depth map),
// scored by the vertex's projected size and by how squarely the surface
// faces the camera.
//
// Threads: a pass is a parallel loop over the vertices in which each
// iteration touches only its own vertex's list; passes of different
// cameras run one after another.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/model_store_types.h"

#include <cstdint>

namespace vm {

struct VertexViewLists {
    const Float4* positions = nullptr; // x, y, z (the fourth value is ignored)
    const Float4* normals = nullptr;
    // Per vertex: the first slot (low 32 bits) and the slots in use (high).
    CountedBuffer<std::uint64_t> lists;
    CountedBuffer<std::uint32_t> cameras;
    CountedBuffer<float> scores;
    std::uint32_t capacity = 0; // K
};
using VertexCameraLists = VertexViewLists;

// Lists of `capacity` slots for `vertexCount` vertices, all empty.
// E_INVALIDARG for a capacity of 0 or slot counts past 32 bits;
// E_OUTOFMEMORY.
HRESULT initVertexViewLists(VertexViewLists& lists, const Float4* positions, const Float4* normals,
                            std::uint32_t vertexCount, std::uint32_t capacity);

// The index of the first smallest of n values (strict less-than, so the
// earliest of equal values wins); -1 for n = 0.
std::int32_t indexOfMinimum(const float* values, std::uint32_t n);

// Enters (camera, score) into the vertex's list: into a free slot, keeping
// the smallest score first; into a full list only above its smallest score,
// which it replaces.
void offerVertexView(VertexViewLists& lists, std::uint32_t vertex, std::uint32_t camera, float score);

// The camera of one pass. `projection` holds four columns of four floats
// (the multipliers of x, y and z, then the translation column); the depth
// map holds 8-byte cells whose first float is the depth, row-major.
struct VertexViewCamera {
    float projection[16];
    std::uint32_t width;
    std::uint32_t height;
    float centre[3];
    float focal; // f, in pixels
    std::uint32_t identifier;
    std::uint32_t depthWidth;
    const void* depthCells;
};

// Offers the camera to every vertex it sees: w > 0, 0 < u < width and
// 0 < v < height, and 10 w / f > |d - w| with d the depth map's value at
// (trunc v, trunc u); score = (f / w)^2 x cos of the angle between the
// vertex normal and the direction to the camera. The vertices are offered
// on `team`, each vertex's list written by its own item.
void offerCameraToVertices(VertexViewLists& lists, std::uint32_t vertexCount, const VertexViewCamera& camera,
                           ParallelTeam team);

} // namespace vm
