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
    heapSortBy(pairs, count, [](const ScoredId& a, const ScoredId& b) { return a.key < b.key; });
}

} // namespace vm
