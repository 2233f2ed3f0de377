/*
 * Supplies parts the unwrap works with: the factory of a view set, a pass that turns an edge twin
 * table into triangle pairs, and growth and release of chunked u32 arrays. Both public growth
 * steps go through addChunk and differ only in chunk size, so one array has to keep to one of
 * them.
 */
#include "applications/texturing/texels/unwrap_shells.h"

#include "applications/core/base/memory.h"

namespace vm {

namespace {

class TexturingViewSet final : public ComObject<TexturingViewSet, ITexturingViewSet> {
public:
    HRESULT init(std::uint32_t count, IUnknown* cameras, IUnknown* other)
    {
        count_ = count;
        cameras_ = Holder<IUnknown>(cameras);
        other_ = Holder<IUnknown>(other);
        return E_NOTIMPL;
    }
    std::uint32_t GetViewCount() override { return count_; }

private:
    std::uint32_t count_ = 0;
    Holder<IUnknown> cameras_;
    Holder<IUnknown> other_;
};

// Adds room only; the array's count is left to whoever stores elements.
HRESULT addChunk(ChunkedU32Array& array, std::uint32_t chunkElements)
{
    const std::uint64_t chunkCount = array.chunkCount;
    auto* chunk = static_cast<std::uint32_t*>(allocateBlock(saturatingBytes(chunkElements, sizeof(std::uint32_t))));
    if (!chunk)
        return E_OUTOFMEMORY;
    // The chunk comes first and is given back if the table cannot grow, so the array's fields
    // change only once both allocations have succeeded.
    auto* table = static_cast<std::uint32_t**>(
        reallocateBlock(array.chunks, saturatingBytes(chunkCount + 1, sizeof(std::uint32_t*))));
    if (!table) {
        freeBlock(chunk);
        return E_OUTOFMEMORY;
    }
    table[chunkCount] = chunk;
    array.chunks = table;
    array.chunkCount = chunkCount + 1;
    array.capacity += chunkElements;
    return S_OK;
}

} // namespace

HRESULT createTexturingViewSet(ITexturingViewSet** out, std::uint32_t count, IUnknown* cameras, IUnknown* other)
{
    if (!out)
        return E_POINTER;
    return createObject<ITexturingViewSet, TexturingViewSet>(out, count, cameras, other);
}

HRESULT collectAdjacentTrianglePairs(const EdgeAdjacency& twins, CountedBuffer<ChartAdjacencyPair>& pairs)
{
    const std::uint64_t records = twins.records.size();
    const EdgeRecord* record = twins.records.data();
    std::uint64_t count = 0;
    // Counting first allows one exact allocation. The filling loop below must use the same test,
    // or it would write past the end.
    for (std::uint64_t h = 0; h < records; ++h)
        count += record[h].first == 1 && record[h].twin != -1;
    VM_RETURN_IF_FAILED(pairs.reallocate(count));
    std::uint64_t at = 0;
    // A triangle has three records, so record 7 with twin 12 gives the pair (2, 4).
    for (std::uint64_t h = 0; h < records; ++h)
        if (record[h].first == 1 && record[h].twin != -1)
            pairs.data()[at++] = {static_cast<std::uint32_t>(h / 3), static_cast<std::uint32_t>(record[h].twin / 3)};
    return S_OK;
}

HRESULT addChunk4096x4(ChunkedU32Array& array) { return addChunk(array, 4096); }
HRESULT addChunk16384x4(ChunkedU32Array& array) { return addChunk(array, 16384); }

void freeChunkedU32Array(ChunkedU32Array& array)
{
    for (std::uint64_t c = 0; c < array.chunkCount; ++c)
        freeBlock(array.chunks[c]);
    freeBlock(array.chunks);
    // Clears the stale pointers, leaving an empty array that can grow again.
    array = ChunkedU32Array{};
}

} // namespace vm
