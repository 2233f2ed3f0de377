// In-place heap sorts for code that must order large arrays without extra
// memory: O(n log n) for every input order, not stable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vm {

// An id that travels with the score deciding its place.
struct ScoredId {
    std::uint32_t id;
    float key;
};
static_assert(sizeof(ScoredId) == 8);

// An unsigned key followed by the value it carries.
struct KeyedValue {
    std::uint32_t key;
    std::uint32_t value;
};
static_assert(sizeof(KeyedValue) == 8);

void heapSortUInt32(std::uint32_t* values, std::size_t count); // ascending
void heapSortFloats(float* values, std::size_t count); // ascending; NaN never orders before anything
void heapSortPairsByKeyDesc(ScoredId* pairs, std::size_t count); // by key, highest first
// By unsigned key, lowest first. The last two elements are put in order by
// a compare-and-swap, so two equal keys left there keep their places.
void sortPairsByKey(KeyedValue* pairs, std::size_t count);

namespace detail {

template <class T, class Before>
void siftDown(T* items, std::size_t node, std::size_t size, Before& before)
{
    // node < size / 2 whenever a child exists, so 2 * node + 2 cannot wrap.
    while (node < size / 2) {
        std::size_t child = 2 * node + 1;
        if (child + 1 < size && before(items[child + 1], items[child]))
            ++child;
        if (!before(items[child], items[node]))
            return;
        std::swap(items[node], items[child]);
        node = child;
    }
}

} // namespace detail

// The heap sort behind the sorts above, for other element types: `before(a,
// b)` is true when a must leave the heap first, i.e. a ends up after b. Pass
// "greater than" for an ascending result.
template <class T, class Before>
void heapSortBy(T* items, std::size_t count, Before before)
{
    if (count < 2)
        return;
    for (std::size_t i = count / 2; i-- > 0;)
        detail::siftDown(items, i, count, before);
    for (std::size_t size = count; size > 1;) {
        --size;
        std::swap(items[0], items[size]);
        detail::siftDown(items, 0, size, before);
    }
}

} // namespace vm
