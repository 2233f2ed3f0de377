// How many triangles use each undirected edge of a triangle list, in one
// flat table sized up front: no allocation per edge, so counting the edges
// of a merged group of parts costs the arithmetic. Not synchronised: each
// caller owns its table.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class EdgeUseCounts {
public:
    // An empty table with room for `uses` additions (the edges of the
    // triangles to be added: three per triangle). E_OUTOFMEMORY leaves it
    // empty.
    HRESULT reserve(std::uint64_t uses);

    // One more use of the edge {a, b} (either order). The table must have
    // been reserved for every addition.
    void add(std::uint32_t a, std::uint32_t b);

    // The uses of the edge {a, b} added so far; 0 for an edge never added.
    std::uint32_t count(std::uint32_t a, std::uint32_t b) const;

private:
    static std::uint64_t keyOf(std::uint32_t a, std::uint32_t b)
    {
        return a < b ? (std::uint64_t(a) << 32 | b) : (std::uint64_t(b) << 32 | a);
    }
    std::uint64_t slotOf(std::uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull) >> shift_; }

    CountedBuffer<std::uint64_t> keys_;
    CountedBuffer<std::uint32_t> counts_; // 0 marks a free slot
    std::uint64_t mask_ = 0;
    int shift_ = 64;
};

} // namespace vm
