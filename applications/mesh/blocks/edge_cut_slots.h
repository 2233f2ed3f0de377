// The edge intersection cache of a mesh cut: one slot per face corner
// (slot 3f + k for the edge of face f from corner k to corner k + 1), and
// per undirected edge one owner slot, the first corner met with that
// edge, which every other slot of the edge resolves to. The owner keeps up
// to two cut points of its edge (a segment crosses a box's surface at most
// twice), each named by the clip plane that made it, so the faces of an
// edge share one new vertex per (edge, plane).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

struct EdgeCut {
    std::uint32_t vertex;
    std::uint32_t plane; // the polygon vertex's plane value, 1 to 6
};

struct EdgeCutSlot {
    // Owner: the corner of the last other face met with the edge; any other
    // slot: the owner's corner. kNoSlot when no other face has the edge.
    std::uint32_t link;
    EdgeCut cuts[2];
    std::uint32_t count;
    std::uint8_t owner;
};

// Sizes `slots` to 3 * faceCount + 1 fresh slots and pairs the corners of
// every edge; *uniqueEdges receives the number of distinct edges.
// E_INVALIDARG for a corner at or above the vertex count or a face count
// whose slots do not fit 32-bit corner numbers; E_OUTOFMEMORY (*uniqueEdges
// 0).
HRESULT buildEdgeCutSlots(CountedBuffer<EdgeCutSlot>& slots, std::uint32_t vertexCount, const std::uint32_t* faces,
                          std::uint32_t faceCount, std::uint32_t* uniqueEdges);

// The owner slot of corner c's edge.
inline std::uint32_t edgeOwnerSlot(const CountedBuffer<EdgeCutSlot>& slots, std::uint32_t c)
{
    return slots[c].owner ? c : slots[c].link;
}

// The cached vertex of `plane` on the owner slot's edge, or kNoSlot.
std::uint32_t findEdgeCut(const EdgeCutSlot& owner, std::uint32_t plane);

} // namespace vm
