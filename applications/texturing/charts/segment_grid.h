// Two helpers of the cube-projection charts. The segment grid is a uniform
// grid over the projection plane of one cube direction: while a chart grows
// triangle by triangle, the outer edges of its accepted triangles are kept
// in the cells they pass, and a candidate is refused when one of its edges
// crosses a kept one, so that a chart never folds over itself. The island
// absorption moves small islands of triangles, surrounded by another
// direction class and facing that direction too, into that class.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/geometry/mesh_triangle.h"
#include "applications/core/geometry/triangle_edge_table.h"
#include "applications/document/modelstore/model_store_types.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kMaxSegmentGridSide = 11280;
inline constexpr std::uint32_t kNoGridRecord = 0xFFFFFFFFu;

struct SegmentGridPoint {
    float u, v;
};

// An edge kept in one cell; `next` is the following record of that cell.
struct GridSegment {
    std::uint32_t next;
    SegmentGridPoint start;
    SegmentGridPoint end;
    std::int32_t startId;
    std::int32_t endId;
};

struct SegmentGrid {
    std::uint32_t cellsPerSide = 0;
    float range = 0.0f;
    float origin = 0.0f; // the minimum, on both axes
    float cellSize = 0.0f;
    float inverseCellSize = 0.0f;
    CountedBuffer<std::uint32_t> heads; // first record per cell
    GrowableArray<GridSegment> records;
    GrowableArray<std::uint32_t> usedCells;
};

// A triangle offered to the grid: edge j runs from corner j to corner
// (j + 1) mod 3; an interior edge (its neighbour already in the chart) is
// neither tested nor kept.
struct GridCandidate {
    SegmentGridPoint corner[3];
    std::uint32_t vertex[3];
    std::uint32_t neighbour[3];
    std::uint8_t interior[3];
};

// cellsPerSide = trunc(range / cellSize) + 1, at most 11280 (then the cell
// size becomes range / 11279). E_INVALIDARG for min > max, a cell size
// that is not a positive finite number or a range that is not finite.
HRESULT initSegmentGrid(SegmentGrid& grid, float min, float max, float cellSize);
// Empties every used cell; the heads keep their size.
void clearSegmentGrid(SegmentGrid& grid);
void releaseSegmentGrid(SegmentGrid& grid);

// The parameter along P0 P1 in (-0.001, 1.001) and the one along Q0 Q1 too;
// parallel segments never cross.
bool segmentsCross(SegmentGridPoint p0, SegmentGridPoint p1, SegmentGridPoint q0, SegmentGridPoint q1);
// True when a non-interior edge of the candidate crosses a kept edge that
// shares no vertex id with it.
bool triangleCrossesGrid(const SegmentGrid& grid, const GridCandidate& candidate);
// Keeps the candidate's non-interior edges in every cell they pass.
HRESULT insertTriangleEdges(SegmentGrid& grid, const GridCandidate& candidate);
// Calls visit(cell index) for every cell the walk of P Q meets (cells
// outside the grid are left out).
template <class Visit>
void walkGridCells(const SegmentGrid& grid, SegmentGridPoint p, SegmentGridPoint q, Visit&& visit);

// Reassigns islands of at most min(islandTriangleLimit, 64) triangles of
// total area at most areaLimit to the class of a neighbour across one of
// their first triangle's edges, when every normal of the island faces that
// class's direction. Classes 0..5 are +x, +y, +z, -x, -y, -z.
HRESULT absorbIslands(float areaLimit, std::int32_t islandTriangleLimit, std::uint32_t triangleCount,
                      const MeshTriangle* triangles, const Float4* positions, const EdgeAdjacency& twins,
                      std::uint8_t* classes);

template <class Visit>
void walkGridCells(const SegmentGrid& grid, SegmentGridPoint p, SegmentGridPoint q, Visit&& visit)
{
    const float inv = grid.inverseCellSize;
    const float x0 = (p.u - grid.origin) * inv;
    const float x1 = (q.u - grid.origin) * inv;
    const float y0 = (p.v - grid.origin) * inv;
    const float y1 = (q.v - grid.origin) * inv;
    const float xmin = x0 < x1 ? x0 : x1;
    const float xmax = x0 < x1 ? x1 : x0;
    const float ymin = y0 < y1 ? y0 : y1;
    const float ymax = y0 < y1 ? y1 : y0;
    const auto side = static_cast<float>(grid.cellsPerSide);
    auto emit = [&](float column, float row) {
        if (!(column >= 0.0f && column < side && row >= 0.0f && row < side))
            return;
        visit(static_cast<std::uint32_t>(row) * grid.cellsPerSide + static_cast<std::uint32_t>(column));
    };
    // Cells below 0 are never visited, so a walk may start at 0 (which
    // also keeps the unit steps exact).
    auto atLeastZero = [](float a) { return a > 0.0f ? a : 0.0f; };
    if (!(xmin == xmin && xmax == xmax && ymin == ymin && ymax == ymax))
        return;
    if (x0 == x1) {
        const float column = __builtin_truncf(x1);
        for (float r = atLeastZero(__builtin_floorf(ymin)); r < ymax && r < side; r += 1.0f)
            emit(column, r);
        return;
    }
    if (y0 == y1) {
        const float row = __builtin_truncf(y0);
        for (float c = atLeastZero(__builtin_floorf(xmin)); c < xmax && c < side; c += 1.0f)
            emit(c, row);
        return;
    }
    const float k = (y1 - y0) / (x1 - x0);
    const float e = y1 - k * x1;
    const float rowFloor = __builtin_floorf(ymin);
    for (float t = atLeastZero(__builtin_floorf(xmin)); t < xmax && t < side; t += 1.0f) {
        const float ya = k >= 0.0f ? k * t + e : k * (t + 1.0f) + e;
        const float yb = k >= 0.0f ? k * (t + 1.0f) + e : k * t + e;
        const float lo = __builtin_ceilf(rowFloor > ya - 1.0f ? rowFloor : ya - 1.0f);
        const float hi = ymax < yb ? ymax : yb;
        for (float r = atLeastZero(lo); r < hi && r < side; r += 1.0f)
            emit(t, r);
    }
}

} // namespace vm
