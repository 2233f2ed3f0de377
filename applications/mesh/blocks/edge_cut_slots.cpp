/*
 * Finds which corners of a face list lie on the same undirected edge, and looks up cut points
 * cached on an edge's owner slot. Building checks the input, sorts edges into buckets by their
 * smaller vertex index, then walks the corners in order, so the first corner on an edge becomes
 * its owner.
 */
#include "applications/mesh/blocks/edge_cut_slots.h"

#include "applications/core/containers/growable_array.h"

namespace vm {

HRESULT buildEdgeCutSlots(CountedBuffer<EdgeCutSlot>& slots, std::uint32_t vertexCount, const std::uint32_t* faces,
                          std::uint32_t faceCount, std::uint32_t* uniqueEdges)
{
    *uniqueEdges = 0;
    const std::uint64_t corners = 3ull * faceCount;
    if (corners + 1 >= kNoSlot)
        return E_INVALIDARG;
    if (corners && !faces)
        return E_POINTER;
    for (std::uint64_t i = 0; i < corners; ++i)
        if (faces[i] >= vertexCount)
            return E_INVALIDARG;
    VM_RETURN_IF_FAILED(slots.reallocate(corners + 1));
    for (EdgeCutSlot& s : slots)
        s = EdgeCutSlot{kNoSlot, {{0, 0}, {0, 0}}, 0, 0};

    // One bucket per smaller end, laid out by counting; each entry is the
    // larger end and the owner corner of an edge met before.
    struct BucketEntry {
        std::uint32_t larger;
        std::uint32_t corner;
    };
    CountedBuffer<std::uint32_t> starts;
    CountedBuffer<std::uint32_t> filled;
    CountedBuffer<BucketEntry> entries;
    VM_RETURN_IF_FAILED(starts.reallocateFilled(std::uint64_t(vertexCount) + 1, 0));
    VM_RETURN_IF_FAILED(filled.reallocateFilled(vertexCount, 0));
    VM_RETURN_IF_FAILED(entries.reallocate(corners + 1));
    for (std::uint64_t c = 0; c < corners; ++c) {
        // The index formula steps to the next corner within the same face: corner 4 pairs with 5,
        // and corner 5 wraps to 3.
        const std::uint32_t a = faces[c], b = faces[c - c % 3 + (c % 3 + 1) % 3];
        ++starts[(a < b ? a : b) + 1];
    }
    // Counts were stored one place up, so the running sum makes starts[v] the first entry of
    // bucket v: counts 2, 3, 1 give 0, 2, 5, 6.
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        starts[v + 1] += starts[v];

    std::uint32_t unique = 0;
    for (std::uint32_t c = 0; c < corners; ++c) {
        const std::uint32_t a = faces[c], b = faces[c - c % 3 + (c % 3 + 1) % 3];
        const std::uint32_t low = a < b ? a : b, high = a < b ? b : a;
        BucketEntry* bucket = entries.data() + starts[low];
        std::uint32_t found = kNoSlot;
        for (std::uint32_t k = 0; k < filled[low]; ++k)
            if (bucket[k].larger == high) {
                found = bucket[k].corner;
                break;
            }
        if (found != kNoSlot) {
            // A later corner keeps its link to the owner, while the owner's link is overwritten by
            // each newcomer. With faces (0, 1, 2) and (2, 1, 3), corners 1 and 3 link to each
            // other and five edges are unique.
            slots[c].link = found;
            slots[found].link = c;
        } else {
            bucket[filled[low]++] = {high, c};
            slots[c].owner = 1;
            ++unique;
        }
    }
    *uniqueEdges = unique;
    return S_OK;
}

std::uint32_t findEdgeCut(const EdgeCutSlot& owner, std::uint32_t plane)
{
    // The k < 2 bound keeps the scan inside cuts whatever count says.
    for (std::uint32_t k = 0; k < owner.count && k < 2; ++k)
        if (owner.cuts[k].plane == plane)
            return owner.cuts[k].vertex;
    return kNoSlot;
}

} // namespace vm
