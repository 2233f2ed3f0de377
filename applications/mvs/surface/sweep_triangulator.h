// SweepTriangulator: a 2-D Delaunay triangulation of points sorted by
// ascending y (ties by ascending x). A horizontal sweep line places the
// points one by one on the upper boundary of the triangles built so far
// (the front), found by x through a bucket table; the front is closed a
// row behind, and queued edges are legalised by Lawson flips.
//
// Two sentinel points at x = -1e20 and +1e20 (at the y of the box centre,
// index kSweepSentinel) bound the front; the triangles between the
// outermost points and them carry a sentinel corner and callers skip them.
// A point equal in x and y to an earlier one is dropped.
//
// One triangulator serves one thread at a time and is reused: its arrays
// keep their storage from call to call.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/math/matrix.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kSweepSentinel = 0xFFFFFFFFu;

// The caller's point record: the 3-D sample, its image position (x, y and
// two values the triangulator does not read), the link the triangulator
// threads its bucket lists through, and the caller's index.
struct SweepPoint {
    Vector4f position;
    float x, y;
    float extra[2];
    SweepPoint* link;
    std::uint32_t index;
};

// Edge e of a triangle joins corners e and e + 1 and lies opposite corner
// e + 2. Its reference is an inner-edge record (flag 1) shared with the
// triangle across, or the front edge lying on it (flag 0).
struct SweepTriangle {
    const SweepPoint* corner[3];
    std::uint32_t edge[3];
    std::uint8_t flag[3];
};

struct SweepFrontEdge {
    std::uint32_t left, right;   // point numbers (sentinels: n, n + 1)
    std::uint32_t pending;       // attached point, or kSweepSentinel
    std::uint32_t triangle;      // triangle below, or kSweepSentinel
    std::uint32_t slot;          // this edge's slot there
    std::uint32_t next;          // right neighbour along the front
    std::uint32_t waitPrev, waitNext; // links of the waiting list
    bool waiting;
};

// The edge shared by two triangles, at slot[i] of triangle[i]; state bit 0
// = on the flip stack, bit 1 = dead.
struct SweepFlipRecord {
    std::uint32_t triangle[2];
    std::uint32_t slot[2];
    std::uint32_t state;
};

struct SweepTriangulator {
    float boxMin[2] = {0, 0}, boxMax[2] = {0, 0}; // expanded by 1/s
    GrowableArray<SweepFrontEdge> edges;
    GrowableArray<SweepFlipRecord> flips;
    GrowableArray<SweepTriangle> triangles; // the result, sentinel triangles included
    GrowableArray<std::uint32_t> flipStack;
    GrowableArray<std::uint32_t> buckets;   // head point number per bucket
    GrowableArray<std::uint32_t> pointEdge; // per point: attached edge, then the edge ending at it
    GrowableArray<std::uint8_t> pointState; // per point: 1 placed, 2 dropped
    std::uint32_t freeEdges = kSweepSentinel;
    std::uint32_t waitHead = kSweepSentinel;
    SweepPoint sentinel[2]{};
    std::uint32_t firstEdge = kSweepSentinel;
    std::uint32_t bucketCount = 0;
    float scale = 0.0f;
    std::uint32_t pointCount = 0;
};

// Sizes the buckets for n points in the box: returns 1 (and builds nothing)
// when width x height is not positive, 0 when ready, E_OUTOFMEMORY.
HRESULT initSweepTriangulation(SweepTriangulator& st, const float boxMin[2], const float boxMax[2], std::uint32_t n);

// Every point onto its bucket's list, the earliest at each head.
void fillSweepBuckets(SweepTriangulator& st, SweepPoint* points, std::uint32_t n);

// The sweep, the closing and the flips over the filled buckets.
HRESULT triangulateSweep(SweepTriangulator& st, SweepPoint* points, std::uint32_t n);

// All three steps; fewer than 3 points, or a box without area, leave no
// triangles and return 0.
HRESULT triangulate2D(SweepTriangulator& st, const float boxMin[2], const float boxMax[2], SweepPoint* points,
                      std::uint32_t n);

} // namespace vm
