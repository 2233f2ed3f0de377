// A search tree of axis-aligned split planes over boxes that do not overlap
// (the parts of a reconstruction). Every inner node splits its group of
// boxes by a plane that lies on a face of one of them and cuts none of them;
// every leaf holds one box.
//
// Threads: a tree is built and read by its owner; building touches nothing
// shared.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// The fourth value of each corner is carried and not read.
struct SplitBox {
    float min[4];
    float max[4];
};
static_assert(sizeof(SplitBox) == 32);

// A child value >= 0 names an inner node; a negative value v is the leaf
// of box ~v. `below` holds the boxes whose min on the axis lies below
// split - 1e-5, `above` the others.
struct BoxSplitNode {
    std::uint32_t axis; // 0 x, 1 y, 2 z
    float split;
    std::int32_t below;
    std::int32_t above;
};
static_assert(sizeof(BoxSplitNode) == 16);

// A box of a group being split: its corners and its index among the input
// boxes.
struct alignas(16) SplitBoxEntry {
    float min[4];
    float max[4];
    std::uint32_t index;
};
static_assert(sizeof(SplitBoxEntry) == 48);

struct BoxSplitTree {
    std::uint32_t boxCount = 0;
    const SplitBox* boxes = nullptr; // the caller's
    float boundsMin[4] = {};         // output: the bounding box of all boxes
    float boundsMax[4] = {};
    CountedBuffer<BoxSplitNode> nodes; // output: boxCount - 1 nodes
    std::int32_t root = 0;
};

// The first face (axis x, then y, then z; entries in order; an entry's min
// face before its max face) that lies more than 1e-5 inside the bounds and
// that no entry straddles (min < face - 1e-5 and max > face + 1e-5) is
// written into `node` as axis and split: true. False when no face qualifies.
bool findSeparatingPlane(const float boundsMin[4], const float boundsMax[4], std::uint32_t count,
                         const SplitBoxEntry* entries, BoxSplitNode* node);

// Stable partition: the entries whose min on the axis lies below
// split - 1e-5 first, the others after them, in order (`scratch` holds
// `count` entries).
void partitionBoxes(std::uint32_t axis, float split, std::uint32_t count, SplitBoxEntry* entries,
                    SplitBoxEntry* scratch, std::uint32_t* lowerCount, std::uint32_t* upperCount);

// Builds the nodes of `tree` (root 0) from its boxes and sets its bounds.
// E_INVALIDARG for fewer than two boxes or none given (callers use the
// single box as a leaf root), or a node array too large; E_OUTOFMEMORY;
// E_UNEXPECTED when a group of boxes has no separating face (overlapping
// boxes) or a split leaves one side empty.
HRESULT buildBoxSplitTree(BoxSplitTree& tree);

} // namespace vm
