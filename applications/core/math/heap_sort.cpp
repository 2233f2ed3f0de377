/*
 * Binds element types and orders to the heap sort templates, whose comparison says which element
 * leaves the heap first and so ends up last.
 */
#include "applications/core/math/heap_sort.h"

namespace vm {

void heapSortUInt32(std::uint32_t* values, std::size_t count)
{
    heapSortBy(values, count, [](std::uint32_t a, std::uint32_t b) { return a > b; });
}

void heapSortFloats(float* values, std::size_t count)
{
    heapSortBy(values, count, [](float a, float b) { return a > b; });
}

void heapSortPairsByKeyDesc(ScoredId* pairs, std::size_t count)
{
    // The smallest key leaves first and goes to the back, hence less-than for a descending result.
    heapSortBy(pairs, count, [](const ScoredId& a, const ScoredId& b) { return a.key < b.key; });
}

void sortPairsByKey(KeyedValue* pairs, std::size_t count)
{
    auto larger = [](const KeyedValue& a, const KeyedValue& b) { return a.key > b.key; };
    if (count < 2)
        return;
    for (std::size_t i = count / 2; i-- > 0;)
        detail::siftDown(pairs, i, count, larger);
    // Stops at two elements, because the full loop of heapSortBy would swap them once more and
    // reverse two equal keys.
    for (std::size_t size = count; size > 2;) {
        --size;
        std::swap(pairs[0], pairs[size]);
        detail::siftDown(pairs, 0, size, larger);
    }
    if (larger(pairs[0], pairs[1]))
        std::swap(pairs[0], pairs[1]);
}

} // namespace vm
