/*
 * Numbers the blocks of a neighbour graph breadth first, or in the reverse of that order. The
 * order array is also the queue: places below head are expanded, those from head up to tail wait.
 * The caller supplies all memory, and every neighbour index is checked before anything is written.
 */
#include "applications/bundle/solver/block_ordering.h"

#include "applications/core/math/heap_sort.h"

#include <cstring>
#include <utility>

namespace vm {

void sortByDegree(BlockDegree* pairs, std::size_t count)
{
    heapSortBy(pairs, count, [](const BlockDegree& a, const BlockDegree& b) { return a.degree > b.degree; });
}

HRESULT orderCuthillMcKee(std::uint32_t* order, const BlockLayoutEntry* entries, std::uint32_t count,
                          std::uint32_t start, std::uint8_t* visited, BlockDegree* buffer)
{
    if (count == 0)
        return S_OK;
    if (start >= count)
        return E_INVALIDARG;
    for (std::uint32_t b = 0; b < count; ++b)
        for (const NeighbourNode* n = entries[b].neighbours; n; n = n->next)
            if (n->block >= count)
                return E_INVALIDARG;
    std::memset(visited, 0, count);
    order[0] = start;
    std::uint32_t head = 0;
    std::uint32_t tail = 1;
    while (tail < count) {
        const std::uint32_t b = order[head];
        // Set before the neighbours are read, so a block that lists itself is skipped.
        visited[b] = 1;
        std::uint32_t collected = 0;
        // Marked at once, so a block enters the order only once.
        for (const NeighbourNode* n = entries[b].neighbours; n; n = n->next) {
            if (visited[n->block])
                continue;
            visited[n->block] = 1;
            buffer[collected++] = {n->block, entries[n->block].degree};
        }
        sortByDegree(buffer, collected);
        for (std::uint32_t k = 0; k < collected; ++k)
            order[tail++] = buffer[k].block;
        // The queue would run dry while blocks remain, so another component starts. The pick
        // becomes the next head and is marked there; without it the loop would read an unwritten
        // place.
        if (tail < count && head + 1 == tail) {
            std::uint32_t pick = count;
            for (std::uint32_t k = 0; k < count; ++k)
                if (!visited[k] && (pick == count || entries[k].degree < entries[pick].degree))
                    pick = k;
            order[tail++] = pick;
        }
        ++head;
    }
    return S_OK;
}

HRESULT orderReverseCuthillMcKee(std::uint32_t* order, const BlockLayoutEntry* entries, std::uint32_t count,
                                 std::uint32_t start, std::uint8_t* visited, BlockDegree* buffer)
{
    const HRESULT hr = orderCuthillMcKee(order, entries, count, start, visited, buffer);
    if (FAILED(hr))
        return hr;
    // z is one past the right end, which keeps a count of 0 from wrapping. Five blocks swap places
    // 0 and 4, then 1 and 3.
    for (std::uint32_t a = 0, z = count; a + 1 < z; ++a, --z)
        std::swap(order[a], order[z - 1]);
    return S_OK;
}

} // namespace vm
