// Geometric building blocks of picking and of the selection overlays: the
// point octree over a point set's points or a mesh part's vertices, its
// node pool, and the six-plane pick window with its box test.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// One indexed point: the position and the identifier a hit reports (a
// point's value or index, a mesh vertex's index).
struct IndexedPoint {
    float x, y, z;
    std::uint32_t id;
};
static_assert(sizeof(IndexedPoint) == 16);

// A node of the point octree. Its points are the contiguous run
// [first, first + count) of the indexed point array, which the build
// reorders; an empty octant has no child.
struct alignas(16) OctreeNode {
    float min[3];
    float max[3];
    OctreeNode* children[8];
    std::uint32_t first;
    std::uint32_t count;
    bool leaf;
};
static_assert(sizeof(OctreeNode) == 112);

// Owns the nodes of one octree: blocks of 4096 nodes, handed out in order
// and freed only with the pool, so a build makes no allocation per node.
class OctreeNodePool {
public:
    static constexpr std::uint32_t kBlockNodes = 4096;

    OctreeNodePool() = default;
    ~OctreeNodePool();
    OctreeNodePool(const OctreeNodePool&) = delete;
    OctreeNodePool& operator=(const OctreeNodePool&) = delete;

    // A zeroed node; E_OUTOFMEMORY when no block can be added.
    HRESULT takeNode(OctreeNode** out);
    std::uint64_t nodeCount() const { return nodeCount_; }

private:
    OctreeNode** blocks_ = nullptr;
    std::uint32_t blockCount_ = 0;
    std::uint32_t usedInLast_ = kBlockNodes;
    std::uint64_t nodeCount_ = 0;
};

// A node splits while it holds more points than this and its smallest
// extent is above kOctreeMinSplitExtent.
inline constexpr std::uint32_t kOctreeLeafPoints = 500;
inline constexpr float kOctreeMinSplitExtent = 0.01f;

// Builds the octree over points [first, first + count), reordering them;
// *root is null for count 0. E_OUTOFMEMORY when the pool cannot grow.
HRESULT buildOctree(OctreeNodePool& pool, IndexedPoint* points, std::uint32_t first, std::uint32_t count,
                    OctreeNode** root);

// Six planes, stored component-wise in two groups of four lanes (the fourth
// lane of each group is unused): planes[g][0] holds the x coefficients of
// the group's planes, [1] the y, [2] the z and [3] the constant terms. A
// point is inside a plane when x a + y b + z c + d > 0.
struct alignas(16) PickWindowPlanes {
    float planes[2][4][4];
};

// The window xMin <= X / W <= xMax, yMin <= Y / W <= yMax,
// depthMin <= Z <= depthMax of the clip space that `matrix` maps points to
// (row vectors). The depth planes use Z before the division by W.
PickWindowPlanes makeWindowPlanes(const float matrix[16], float xMin, float yMin, float depthMin, float xMax,
                                  float yMax, float depthMax);

// False when the box lies wholly outside one of the six planes; boxes not
// shown to be outside count as touching.
bool boxTouchesWindow(const float min[3], const float max[3], const PickWindowPlanes& window);

} // namespace vm
