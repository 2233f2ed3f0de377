// The depth-first walk of a kd tree of blocks: every step pops one entry
// and, for an inner node, pushes its below child and then its above child
// with their halves of the cell, so the above subtree is walked first. A
// point on a split plane belongs to the above side, in the walk's cells
// (minimum inclusive) as in the point lookup.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/raster/box_visibility.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kRootSide = 0xFFFFFFFFu;

struct KdStackEntry {
    std::uint32_t depth; // 0 for the root
    std::int32_t parent; // -1 for the root
    std::uint32_t side; // 0 below, 1 above, kRootSide for the root
    std::int32_t node; // an inner node, or ~leaf
    Box cell;
};
static_assert(sizeof(KdStackEntry) == 48);

struct KdTraversal {
    CountedBuffer<KdNode> nodes; // own copy
    GrowableArray<KdStackEntry> stack;
    KdStackEntry current{};
    std::int32_t root = -1;
    Box rootCell{};
};

// Copies the nodes after checking that they form a tree below `root`: axes
// 0 to 2, inner children below the node count and named at most once (and
// never the root), leaves below the block count. E_INVALIDARG otherwise;
// E_OUTOFMEMORY.
HRESULT initKdTraversal(KdTraversal& walk, std::uint32_t nodeCount, const KdNode* nodes, std::int32_t root,
                        const Box& rootCell, std::uint32_t blockCount);
// Room for as many entries as there are nodes; the walk grows it if needed.
HRESULT reserveKdStack(KdTraversal& walk);
// Starts over at the root. When the push fails for lack of memory the
// stack stays empty and the next step reports nothing.
HRESULT resetKdTraversal(KdTraversal& walk);
// The next entry (a leaf or an expanded inner node), null at the end. A
// child whose push fails is not visited.
const KdStackEntry* stepKdTraversal(KdTraversal& walk);

// The leaf holding point p (x, y, z): descends below when split > p[axis].
std::uint32_t lookupKdLeaf(const KdNode* nodes, std::int32_t root, const float p[3]);

} // namespace vm
