// Bandwidth-reducing orders of the system blocks: Cuthill-McKee (breadth
// first from a start block, each block's unnumbered neighbours taken by
// ascending degree) and its reverse. Blocks sharing residuals get nearby
// numbers, so most stored blocks fall inside the system's band table.
// (E. Cuthill, J. McKee, "Reducing the bandwidth of sparse symmetric
// matrices", 1969.)
#pragma once

#include "applications/bundle/solver/block_sparse_system.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>

namespace vm {

struct BlockDegree {
    std::uint32_t block;
    std::uint32_t degree;
};

// Ascending degree by a max-heap sort; the heap fixes the order of equal
// degrees ((5, 2), (7, 2), (9, 1) become 9, 7, 5).
void sortByDegree(BlockDegree* pairs, std::size_t count);

// order[k] = the block numbered k. The scratch holds `count` visited flags
// and `count` pairs. A restart after a component is exhausted takes the
// unvisited block of smallest degree, the lowest index among equals.
// E_INVALIDARG when the start or a neighbour lies outside the graph.
HRESULT orderCuthillMcKee(std::uint32_t* order, const BlockLayoutEntry* entries, std::uint32_t count,
                          std::uint32_t start, std::uint8_t* visited, BlockDegree* buffer);
// The same order, reversed in place.
HRESULT orderReverseCuthillMcKee(std::uint32_t* order, const BlockLayoutEntry* entries, std::uint32_t count,
                                 std::uint32_t start, std::uint8_t* visited, BlockDegree* buffer);

} // namespace vm
