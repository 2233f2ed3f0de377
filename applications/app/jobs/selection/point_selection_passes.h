// The geometry of the tie-point selection tools: which points of a point
// octree project inside a lasso or a rectangle of the view's pixel frame
// (x right, y down, origin at the viewport's centre). Points are projected
// with one row-vector 4x4 matrix; only points in front of the camera
// (Z >= 0) count, and there is no occlusion test. The octree lets whole
// boxes be skipped or taken without testing their points one by one.
//
// The lasso is folded in incrementally as a fan of triangles around its
// first vertex: each point covered by a new triangle toggles its parity, so
// that after a pass the candidates are the points inside the polygon by the
// even-odd rule. Each triangle is half open: the edge through the anchor
// and the earlier vertex is strict, the other two inclusive, so a point on
// a fan line shared by two triangles is counted once.
//
// Not synchronised: the tools run a pass under their work lock.
#pragma once

#include "applications/render/scene/spatial_queries.h"
#include "applications/render/tools/selection_trackers.h"
#include "platform/hresult.h"

#include <cstdint>
#include <vector>

namespace vm {

// The read-only point data of a cloud: the octree's root (null for no
// points) over `count` indexed points ordered by the octree.
struct PointCloudData {
    const OctreeNode* root = nullptr;
    std::uint32_t count = 0;
    const IndexedPoint* points = nullptr;
};

// Mark bits of a point during the lasso passes.
inline constexpr std::uint8_t kMarkCandidate = 0x80;
inline constexpr std::uint8_t kMarkEvenCover = 0x40;

// The lasso's state across passes: one mark byte per point and the list
// of candidate point indices (into PointCloudData::points).
struct LassoFoldState {
    std::vector<std::uint8_t> marks;
    std::vector<std::uint32_t> candidates;
    // Polygon vertices already folded in; a fan needs three, so it starts
    // at 2.
    std::uint32_t processed = 2;
};

// Sizes the marks to `pointCount` when they differ (zeroed, candidates
// emptied, processed back to 2). E_OUTOFMEMORY.
HRESULT resetLassoMarksFor(LassoFoldState& state, std::uint32_t pointCount);

// Folds the triangles (polygon[0], polygon[i - 1], polygon[i]) for i from
// state.processed to count - 1 into the candidates, then drops the points
// covered an even number of times; processed becomes `count`.
// `readVertex(i, out)` reads vertex i (the tools read it under their state
// lock). E_INVALIDARG when the marks do not match the cloud.
template <class VertexReader>
HRESULT foldLassoPolygon(LassoFoldState& state, const PointCloudData& cloud, const float projection[16],
                         std::uint32_t count, VertexReader&& readVertex);

// The lines of one fan triangle, inside where all three values are
// positive (the first strictly); `valid` is false for a degenerate one.
struct FanTriangle {
    float p[3];
    float q[3];
    float r[3];
    bool valid = false;
};
FanTriangle makeFanTriangle(SelectionPoint anchor, SelectionPoint a, SelectionPoint b);

// Adds to the candidates every point the triangle covers, toggling the
// parity of those already there. E_OUTOFMEMORY.
HRESULT coverTriangle(LassoFoldState& state, const PointCloudData& cloud, const float projection[16],
                      const FanTriangle& triangle);

// Drops the candidates covered an even number of times (their marks
// cleared), moving the last entry into each freed place.
void dropEvenCovered(LassoFoldState& state);

// Replaces `candidates` by the indices of the points inside the rectangle
// [x0, x1] x [y0, y1], edges included. E_OUTOFMEMORY.
HRESULT collectRectPoints(std::vector<std::uint32_t>& candidates, const PointCloudData& cloud,
                          const float projection[16], const float rect[4]);

template <class VertexReader>
HRESULT foldLassoPolygon(LassoFoldState& state, const PointCloudData& cloud, const float projection[16],
                         std::uint32_t count, VertexReader&& readVertex)
{
    if (state.marks.size() != cloud.count)
        return E_INVALIDARG;
    SelectionPoint anchor{};
    if (state.processed < count && !readVertex(0, anchor))
        return E_INVALIDARG;
    for (std::uint32_t i = state.processed; i < count; ++i) {
        SelectionPoint a{}, b{};
        if (!readVertex(i - 1, a) || !readVertex(i, b))
            return E_INVALIDARG;
        const FanTriangle triangle = makeFanTriangle(anchor, a, b);
        if (triangle.valid)
            VM_RETURN_IF_FAILED(coverTriangle(state, cloud, projection, triangle));
    }
    dropEvenCovered(state);
    if (count > state.processed)
        state.processed = count;
    return S_OK;
}

} // namespace vm
