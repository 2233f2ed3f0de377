#include "applications/core/geometry/value_selection.h"

#include "applications/core/math/heap_sort.h"

#include <utility>

namespace vm {

namespace {

// Index of the median of the first, middle and last values.
std::uint64_t medianOfThree(const float* v, std::uint64_t n)
{
    const std::uint64_t i = 0, j = n / 2, k = n - 1;
    const float a = v[i], b = v[j], c = v[k];
    if (a < b) {
        if (b < c)
            return j;
        return a < c ? k : i;
    }
    if (a < c)
        return i;
    return b < c ? k : j;
}

} // namespace

float* selectNthFloat(std::uint64_t k, float* values, std::uint64_t n)
{
    if (k > n)
        k = n;
    float* v = values;
    while (n > 1) {
        std::swap(v[0], v[medianOfThree(v, n)]);
        const float pivot = v[0];
        std::uint64_t store = 1;
        // Values equal to the pivot go alternately to either side, so that an
        // array of equal values still splits in half.
        bool equalSeen = false;
        for (std::uint64_t i = 1; i < n; ++i) {
            bool lower = v[i] < pivot;
            if (!lower && v[i] == pivot) {
                lower = equalSeen;
                equalSeen = !equalSeen;
            }
            if (lower)
                std::swap(v[i], v[store++]);
        }
        std::swap(v[0], v[store - 1]);
        if (store < k) {
            v += store;
            k -= store;
            n -= store;
        } else if (k == store) {
            return v + store - 1;
        } else if (k == 0) {
            return v;
        } else {
            n = store - 1;
        }
    }
    return v;
}

void heapSortIndices(const std::uint32_t* keys, std::uint32_t* indices, std::uint64_t n)
{
    for (std::uint64_t i = 0; i < n; ++i)
        indices[i] = static_cast<std::uint32_t>(i);
    heapSortBy(indices, static_cast<std::size_t>(n),
               [keys](std::uint32_t a, std::uint32_t b) { return keys[a] > keys[b]; });
}

} // namespace vm
