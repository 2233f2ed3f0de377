// The numbered tetrahedralisation of a part, made by the block merge from
// the per-thread tetrahedra of the block passes, with a point-location grid
// pyramid over the camera-reach box. The votes, the graph cut and the
// surface extraction work on it.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/fusion/exact_position_set.h"
#include "applications/mvs/fusion/point_hash_set.h"
#include "applications/mvs/tetra/block_tetrahedra.h"
#include "applications/mvs/tetra/sample_records.h"

#include <cstddef>
#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kNoNeighbour = 0xFFFFFFFFu;
// Bit 31 of a vertex tetrahedron reference: the reference is provisional.
inline constexpr std::uint32_t kProvisionalReference = 0x80000000u;

// The vote fields: facet weights (face 0..3), sink (inside) and source
// (outside) weight, as fixed-point weights times 4096.
struct TetrahedronVotes {
    std::int64_t facetWeight[4];
    std::int64_t sinkWeight;
    std::int64_t sourceWeight;
};

// The max-flow fields that replace the votes once the surface weights are
// in.
struct TetrahedronFlow {
    struct Edge {
        std::int64_t capacity; // remaining capacity across the face
        std::int64_t flow;     // flow pushed that the neighbour may push back
    } edge[4];
    std::int64_t terminalCapacity;
    std::int64_t terminalFlow;
    std::uint32_t distance;
    std::uint32_t queueLink;
    std::uint8_t state;    // bit 0 source tree, 1 sink tree, 2 orphan queued, 3 active
    std::uint8_t inMask;   // faces with residual capacity into this tetrahedron
    std::uint8_t outMask;  // faces with residual capacity out of it
    std::uint8_t parent;   // face towards the tree parent; 255 = its terminal
    std::uint8_t children; // faces towards tree children
    std::uint8_t scanMask; // faces still to scan while active
    std::uint8_t terminalSide; // 1 source excess, 2 sink excess; bit 7 fixed by a seam
};

// One record per tetrahedron: the neighbour references (neighbour index
// times four plus the shared face's number there, kNoNeighbour on the hull),
// then the vote fields or, over the same storage, the max-flow fields.
struct TetrahedronRecord {
    std::uint32_t neighbour[4];
    union {
        TetrahedronVotes votes;
        TetrahedronFlow flow;
    };
};

static_assert(sizeof(TetrahedronVotes) == 48);
static_assert(offsetof(TetrahedronFlow, terminalCapacity) == 64 && offsetof(TetrahedronFlow, distance) == 80 &&
              offsetof(TetrahedronFlow, state) == 88 && offsetof(TetrahedronFlow, terminalSide) == 94 &&
              sizeof(TetrahedronFlow) == 96);
static_assert(offsetof(TetrahedronRecord, votes) == 16 && sizeof(TetrahedronRecord) == 112);

struct PartTetrahedralization {
    Vector4f kMin{}, kMax{};
    Vector4f wMin{}, wMax{};
    float scale = 0.0f;             // location cells per unit length
    std::uint32_t gx = 0, gy = 0, gz = 0; // finest grid dimensions minus one
    std::uint64_t strideY = 1, strideZ = 1;
    IProgressReportCallback* progress = nullptr;
    std::uint64_t progressTotal = 0;
    std::uint64_t count = 0;
    CountedBuffer<SampleRecord*> vertices; // four per tetrahedron
    CountedBuffer<TetrahedronRecord> records;
    // Location grid pyramid, finest level first; level l has the dimensions
    // (g >> l) + 1 and starts at levelOffset[l].
    CountedBuffer<std::uint32_t> grid;
    std::uint32_t levelCount = 0;
    std::uint64_t levelOffset[33] = {};
    std::uint32_t levelDims[33][3] = {};
    // Centroids of the short triangles of the cameras' image
    // triangulations, left by the ray votes for the facet weights.
    ExactPositionSet imageTriangleCentroids;
};

// Numbers the tetrahedra of all thread states (pages in order, thread by
// thread), drops those on a free list or with an outer lattice site as a
// corner, resolves the neighbour references, fills the records and the
// location grid, and frees every state's pages. E_OUTOFMEMORY also when
// the count does not fit the 29-bit references.
HRESULT mergeBlockTetrahedra(PartTetrahedralization& out, BlockGrid& grid, const Vector4f& kMin,
                             const Vector4f& kMax, const Vector4f& wMin, const Vector4f& wMax);

} // namespace vm
