// Selection of the k-th smallest float and ordering of an index array by the
// keys it points to, for the alignment engine and the views.
#pragma once

#include <cstdint>

namespace vm {

// A pointer to the k-th smallest of the n values (k counted from 1),
// partitioning the array around it in place: values before it are not
// larger, values after it not smaller. k = 0 answers the first position; a k
// above n is taken as n, so the answer always lies inside a non-empty array.
// With n <= 1 the array itself is returned. NaN values never compare below
// anything and gather after the pivots.
float* selectNthFloat(std::uint64_t k, float* values, std::uint64_t n);

// indices = 0 .. n - 1 ordered by ascending keys[index]; equal keys in no
// particular order. n must not exceed 2^32.
void heapSortIndices(const std::uint32_t* keys, std::uint32_t* indices, std::uint64_t n);

} // namespace vm
