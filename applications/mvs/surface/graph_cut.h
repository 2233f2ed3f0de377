// The graph cut of a part's tetrahedralisation: the tetrahedra are the
// nodes of an s-t graph (source = outside, sink = inside), every inner
// face a pair of directed edges. weightFacetsForCut adds a surface-quality
// weight to each inner face and turns the records from their vote layout
// into their max-flow layout; cutTetrahedralization runs a maximum flow
// (trees grown from both terminals a breadth-first level at a time,
// orphans adopted by exact distance labels), labels every tetrahedron
// outside (1) or inside (2) and flips small enclosed components.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/fusion/exact_position_set.h"
#include "applications/mvs/tetra/part_tetrahedralization.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// The weights of the votes and the cut, fixed by the part pipeline as
// {4, 16, 8, 4, 2, 5}.
struct GraphCutConstants {
    float qualityWeight;      // facet quality weight Q
    float imageTriangleBonus; // added to a face that follows a depth map's triangle
    float shapeFactor;        // S
    float behindDistance;     // how far behind a sample its inside vote lies, in sample sizes
    float edgeFactor2D;       // short-edge limit of image triangles
    float edgeFactor3D;       // short-edge limit of their 3-D triangles
};
static_assert(sizeof(GraphCutConstants) == 24);
static_assert(offsetof(GraphCutConstants, qualityWeight) == 0 && offsetof(GraphCutConstants, imageTriangleBonus) == 4 &&
              offsetof(GraphCutConstants, shapeFactor) == 8 && offsetof(GraphCutConstants, behindDistance) == 12 &&
              offsetof(GraphCutConstants, edgeFactor2D) == 16 && offsetof(GraphCutConstants, edgeFactor3D) == 20);

inline constexpr GraphCutConstants kGraphCutConstants{4.0f, 16.0f, 8.0f, 4.0f, 2.0f, 5.0f};
inline constexpr std::uint32_t kMinComponentSize = 100;

// State bits of a record in the flow layout, and its labels after the cut.
inline constexpr std::uint8_t kInSourceTree = 1, kInSinkTree = 2, kOrphanQueued = 4, kActive = 8;
inline constexpr std::uint8_t kLabelOutside = 1, kLabelInside = 2, kVisited = 8;
inline constexpr std::uint8_t kParentTerminal = 255;

// The centroid of a triangle, per coordinate ((mid + min) + max) / 3 of its
// three corner values: the same bits in any corner order. Evaluated in the
// caller's rounding mode.
Vector4f faceCentroid(const float* p0, const float* p1, const float* p2);

// True when the set holds a point with exactly these x, y and z.
bool containsPosition(const ExactPositionSet& set, const Vector4f& position);

// Adds trunc(Q x 4096 / (1 + N + N^2 / 2)) to the facet weight of every
// inner face, N = S x (shortest squared edge / longest squared edge)^2,
// plus B when the face's centroid is one of `imageTriangleCentroids` (may
// be null); then rewrites every record into the flow layout. Runs in the
// caller's rounding mode. 0 or the first failing progress code.
HRESULT weightFacetsForCut(IProgressReportCallback* progress, PartTetrahedralization& tetra,
                           const GraphCutConstants& constants, const ExactPositionSet* imageTriangleCentroids);

// The flow's own records of a tetrahedron, split by use. The tree node
// holds what the trees' growth and adoption read of a node and of its
// neighbours: the neighbour references, the distance label, the state and
// masks, the tree and queue links; 32 bytes, two to a cache line. The
// capacities, which only augmentations read, lie in an array of their own:
// the residual capacity out across each face (the capacity left plus what
// the neighbour pushed back) and the terminal capacity.
struct alignas(32) FlowTreeNode {
    std::uint32_t neighbour[4];
    std::uint32_t distance;
    std::uint32_t queueLink; // next orphan
    std::uint8_t state;      // as TetrahedronFlow::state
    std::uint8_t inMask;     // faces with residual capacity into this tetrahedron
    std::uint8_t outMask;    // faces with residual capacity out of it
    std::uint8_t parent;     // face towards the tree parent; 255 = its terminal
    std::uint8_t children;   // faces towards tree children
    std::uint8_t scanMask;   // faces still to scan while active
};
static_assert(sizeof(FlowTreeNode) == 32);

struct FlowCapacities {
    std::int64_t residual[4];
    std::int64_t terminalCapacity;
};
static_assert(sizeof(FlowCapacities) == 40);

struct MaxFlowState {
    TetrahedronRecord* records = nullptr;
    std::uint32_t* links = nullptr; // previous, next of the active lists, two per tetrahedron
    IProgressReportCallback* progress = nullptr;
    std::uint32_t count = 0;
    std::uint32_t sourceLevel = 1;
    std::uint32_t sinkLevel = 0;
    std::uint32_t progressTotal = 0;
    std::uint32_t activeHead[2] = {0xFFFFFFFFu, 0xFFFFFFFFu}; // source, sink
    std::uint32_t activeTail[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    std::uint32_t orphanHead[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    std::uint32_t orphanTail[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    std::int64_t flow = 0;
    std::uint64_t augmentations = 0;
    std::int64_t sourceSum = 0; // saturating sums of the roots' capacities
    std::int64_t sinkSum = 0;
    // Made by initMaxFlowTrees, owned here: a tree node and capacities per
    // record.
    FlowTreeNode* tree = nullptr;
    FlowCapacities* capacities = nullptr;
    void* block = nullptr;

    MaxFlowState() = default;
    MaxFlowState(const MaxFlowState&) = delete;
    MaxFlowState& operator=(const MaxFlowState&) = delete;
    ~MaxFlowState();
};

// Nodes, masks, roots and active lists from the records as they stand.
// E_OUTOFMEMORY when the nodes (72 bytes per record) cannot be had.
HRESULT initMaxFlowTrees(MaxFlowState& state);

// The flow over the nodes; then every record's state holds its node's tree
// bits (its capacities stay as they were). 0, E_FAIL when completing the
// last tree still met the other tree, or a failing progress code.
HRESULT runMaxFlow(MaxFlowState& state);

// Labels every tetrahedron from its tree (neither tree = inside), then
// flips every face-connected component of one label whose size (1 + its
// faces against the other label, hull faces left out) is below minSize;
// the components are met in the order of their first tetrahedron, each
// seeing the flips before it. E_OUTOFMEMORY when its working memory
// (5 bytes per tetrahedron) cannot be had.
HRESULT removeSmallComponents(std::uint32_t minSize, PartTetrahedralization& tetra);

// Links, trees, flow, then the labels and small components on success.
// *flow (may be null) = the flow total.
HRESULT cutTetrahedralization(IProgressReportCallback* progress, PartTetrahedralization& tetra,
                              std::uint32_t minComponentSize, std::int64_t* flow);

} // namespace vm
