#include "applications/render/scene/spatial_queries.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"

#include <cstring>
#include <utility>

namespace vm {

OctreeNodePool::~OctreeNodePool()
{
    for (std::uint32_t i = 0; i < blockCount_; ++i)
        freeBlock(blocks_[i]);
    freeBlock(blocks_);
}

HRESULT OctreeNodePool::takeNode(OctreeNode** out)
{
    if (usedInLast_ == kBlockNodes) {
        auto* block = static_cast<OctreeNode*>(
            allocateAlignedBlock(saturatingBytes(kBlockNodes, sizeof(OctreeNode)), 16));
        if (!block)
            return E_OUTOFMEMORY;
        auto** list = static_cast<OctreeNode**>(
            allocateBlock(saturatingBytes(std::uint64_t(blockCount_) + 1, sizeof(OctreeNode*))));
        if (!list) {
            freeBlock(block);
            return E_OUTOFMEMORY;
        }
        if (blockCount_)
            std::memcpy(list, blocks_, blockCount_ * sizeof(OctreeNode*));
        list[blockCount_] = block;
        freeBlock(blocks_);
        blocks_ = list;
        ++blockCount_;
        usedInLast_ = 0;
    }
    OctreeNode* node = &blocks_[blockCount_ - 1][usedInLast_++];
    std::memset(static_cast<void*>(node), 0, sizeof *node);
    ++nodeCount_;
    *out = node;
    return S_OK;
}

namespace {

// Far below anything a finite cloud reaches: every level halves each
// extent, and float extents above the split threshold run out after about
// 140 halvings. It only stops data whose centres do not separate.
constexpr int kMaxOctreeDepth = 160;

float coordinate(const IndexedPoint& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// Moves the points of [begin, end) whose coordinate is above `centre` to
// the back; returns where they start.
std::uint32_t partition(IndexedPoint* points, std::uint32_t begin, std::uint32_t end, int axis, float centre)
{
    std::uint32_t scan = begin;
    std::uint32_t unscannedEnd = end;
    while (scan < unscannedEnd) {
        if (coordinate(points[scan], axis) > centre) {
            --unscannedEnd;
            std::swap(points[scan], points[unscannedEnd]);
        } else {
            ++scan;
        }
    }
    return scan;
}

HRESULT buildNode(OctreeNodePool& pool, IndexedPoint* points, std::uint32_t first, std::uint32_t count, int depth,
                  OctreeNode** out)
{
    *out = nullptr;
    if (count == 0)
        return S_OK;
    OctreeNode* node = nullptr;
    VM_RETURN_IF_FAILED(pool.takeNode(&node));
    *out = node;
    node->min[0] = points[first].x;
    node->min[1] = points[first].y;
    node->min[2] = points[first].z;
    for (int a = 0; a < 3; ++a)
        node->max[a] = node->min[a];
    for (std::uint32_t i = first + 1; i < first + count; ++i) {
        for (int a = 0; a < 3; ++a) {
            const float v = coordinate(points[i], a);
            if (v < node->min[a])
                node->min[a] = v;
            if (v > node->max[a])
                node->max[a] = v;
        }
    }
    node->first = first;
    node->count = count;
    node->leaf = true;

    float smallest = node->max[0] - node->min[0];
    for (int a = 1; a < 3; ++a)
        if (node->max[a] - node->min[a] < smallest)
            smallest = node->max[a] - node->min[a];
    if (count <= kOctreeLeafPoints || !(smallest > kOctreeMinSplitExtent) || depth >= kMaxOctreeDepth)
        return S_OK;

    float centre[3];
    for (int a = 0; a < 3; ++a)
        centre[a] = (node->min[a] + node->max[a]) * 0.5f;
    // Part bounds: bounds[k] .. bounds[k + 1] is octant k, in the order x
    // low/high, then y, then z within each.
    std::uint32_t bounds[9];
    bounds[0] = first;
    bounds[8] = first + count;
    bounds[4] = partition(points, bounds[0], bounds[8], 0, centre[0]);
    bounds[2] = partition(points, bounds[0], bounds[4], 1, centre[1]);
    bounds[6] = partition(points, bounds[4], bounds[8], 1, centre[1]);
    for (int k = 1; k < 8; k += 2)
        bounds[k] = partition(points, bounds[k - 1], bounds[k + 1], 2, centre[2]);
    // A centre that does not separate the points (coordinates so large that
    // the halfway value rounds onto an end, or infinite) would rebuild the
    // same node for ever: keep the node a leaf.
    for (int k = 0; k < 8; ++k)
        if (bounds[k + 1] - bounds[k] == count)
            return S_OK;

    node->leaf = false;
    for (int k = 0; k < 8; ++k)
        VM_RETURN_IF_FAILED(
            buildNode(pool, points, bounds[k], bounds[k + 1] - bounds[k], depth + 1, &node->children[k]));
    return S_OK;
}

} // namespace

HRESULT buildOctree(OctreeNodePool& pool, IndexedPoint* points, std::uint32_t first, std::uint32_t count,
                    OctreeNode** root)
{
    if (!root)
        return E_POINTER;
    *root = nullptr;
    if (count && !points)
        return E_INVALIDARG;
    return buildNode(pool, points, first, count, 0, root);
}

PickWindowPlanes makeWindowPlanes(const float m[16], float xMin, float yMin, float depthMin, float xMax, float yMax,
                                  float depthMax)
{
    PickWindowPlanes window{};
    // Column c of the matrix gives clip coordinate c as a x + b y + c z + d.
    auto column = [&](int c, int row) { return m[row * 4 + c]; };
    for (int row = 0; row < 4; ++row) {
        // X - xMin W, Y - yMin W, Z - depthMin.
        window.planes[0][row][0] = column(0, row) - xMin * column(3, row);
        window.planes[0][row][1] = column(1, row) - yMin * column(3, row);
        window.planes[0][row][2] = column(2, row);
        // xMax W - X, yMax W - Y, depthMax - Z.
        window.planes[1][row][0] = xMax * column(3, row) - column(0, row);
        window.planes[1][row][1] = yMax * column(3, row) - column(1, row);
        window.planes[1][row][2] = -column(2, row);
    }
    window.planes[0][3][2] -= depthMin;
    window.planes[1][3][2] += depthMax;
    return window;
}

bool boxTouchesWindow(const float min[3], const float max[3], const PickWindowPlanes& window)
{
    for (int g = 0; g < 2; ++g) {
        for (int lane = 0; lane < 3; ++lane) {
            const float a = window.planes[g][0][lane];
            const float b = window.planes[g][1][lane];
            const float c = window.planes[g][2][lane];
            const float d = window.planes[g][3][lane];
            // The corner with the largest value: rounding is monotonic, so no
            // other corner evaluates above it.
            const float x = a > 0.0f ? max[0] : min[0];
            const float y = b > 0.0f ? max[1] : min[1];
            const float z = c > 0.0f ? max[2] : min[2];
            if (!(x * a + y * b + z * c + d > 0.0f))
                return false;
        }
    }
    return true;
}

} // namespace vm
