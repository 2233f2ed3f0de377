// The shell of the texturing view set (identifier, factory, reference
// counting; its initialiser answers E_NOTIMPL until the view selection
// lands), the chart adjacency pairs of a twin table, and the growth steps
// of the arrays the unwrap fills. The chart packer and the texel-size
// field are the `ChartPagePacker` and `TexelSizeField` of
// applications/texturing/unwrap.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/geometry/triangle_edge_table.h"

#include <cstdint>

namespace vm {

struct ITexturingViewSet : IUnknown {
    static constexpr IID IID_ = makeGuid("70DC7DF3-AC69-47FE-B9E6-F937906148C1");
    virtual std::uint32_t GetViewCount() = 0;
};

// The factory makes the object with empty contents and runs its
// initialiser, which answers E_NOTIMPL for now; on failure nothing is
// handed out. E_POINTER for a null out pointer.
HRESULT createTexturingViewSet(ITexturingViewSet** out, std::uint32_t count, IUnknown* cameras, IUnknown* other);

// Triangle and neighbouring triangle of an interior edge.
struct ChartAdjacencyPair {
    std::uint32_t triangle;
    std::uint32_t neighbour;
};
static_assert(sizeof(ChartAdjacencyPair) == 8);

// One pair for every record met first whose twin exists, in record order,
// from the record's triangle to its twin's. The list is freed first and
// reallocated to exactly the count; E_OUTOFMEMORY leaves it empty.
HRESULT collectAdjacentTrianglePairs(const EdgeAdjacency& twins, CountedBuffer<ChartAdjacencyPair>& pairs);

// A chunked u32 array of `chunkCount` chunks, all of one size.
struct ChunkedU32Array {
    std::uint64_t count = 0;
    std::uint64_t capacity = 0;
    std::uint32_t** chunks = nullptr;
    std::uint64_t chunkCount = 0;
};

// Add one chunk of 4096 (16384) elements; E_OUTOFMEMORY leaves the array
// as it was.
HRESULT addChunk4096x4(ChunkedU32Array& array);
HRESULT addChunk16384x4(ChunkedU32Array& array);
void freeChunkedU32Array(ChunkedU32Array& array);

} // namespace vm
