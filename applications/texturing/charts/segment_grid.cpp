/*
 * Tests whether a candidate triangle's edges cross edges stored earlier, and separately moves
 * small islands of triangles to a neighbouring direction class. Segments are bucketed into a
 * square grid: each cell's head starts a linked list inside one shared record array, and an edge
 * gets a record in every cell its walk visits. A grid must be initialised before it is tested or
 * filled; clearing empties it at the same size, releasing drops its storage. The island pass uses
 * no grid and rewrites the class array through the edge twins.
 */
#include "applications/texturing/charts/segment_grid.h"

#include <cmath>

namespace vm {

HRESULT initSegmentGrid(SegmentGrid& grid, float min, float max, float cellSize)
{
    const float range = max - min;
    // The negated comparisons also reject NaN. Finite bounds can still overflow to an infinite
    // range, while min equal to max passes and gives one cell.
    if (!(min <= max) || !(cellSize > 0.0f) || !std::isfinite(cellSize) || !std::isfinite(range))
        return E_INVALIDARG;
    releaseSegmentGrid(grid);
    // The extra cell takes the point at max: range 10 with cells of 3 gives trunc(3.33) + 1 = 4
    // cells. The count stays a double until it is capped, as it may not fit 32 bits.
    const double cells = std::trunc(static_cast<double>(range) / cellSize) + 1.0;
    std::uint32_t side = 0;
    if (cells > kMaxSegmentGridSide) {
        side = kMaxSegmentGridSide;
        cellSize = range / static_cast<float>(kMaxSegmentGridSide - 1);
    } else {
        side = static_cast<std::uint32_t>(cells);
    }
    // The byte fill has to read back as kNoGridRecord in each head, the value that ends a list
    // walk.
    VM_RETURN_IF_FAILED(grid.heads.reallocateFilled(std::uint64_t(side) * side, 0xFF));
    grid.cellsPerSide = side;
    grid.range = range;
    grid.origin = min;
    grid.cellSize = cellSize;
    grid.inverseCellSize = 1.0f / cellSize;
    return S_OK;
}

void clearSegmentGrid(SegmentGrid& grid)
{
    // Resets just the heads listed as used, so the cost doesn't grow with the grid's area.
    for (std::uint64_t i = 0; i < grid.usedCells.size(); ++i)
        grid.heads[grid.usedCells[i]] = kNoGridRecord;
    (void)grid.usedCells.setSize(0);
    (void)grid.records.setSize(0);
}

void releaseSegmentGrid(SegmentGrid& grid)
{
    grid.heads.free();
    grid.records = GrowableArray<GridSegment>();
    grid.usedCells = GrowableArray<std::uint32_t>();
    grid.cellsPerSide = 0;
}

// Solves for s along p, then t along q, where the two lines meet; both must lie in 0..1 widened by
// 0.001, so touching ends count. For p (0,0)-(2,0) and q (1,-1)-(1,1), s = -2 / -4 = 0.5 and t = 2
// / 4 = 0.5. Parallel or zero-length segments give false.
bool segmentsCross(SegmentGridPoint p0, SegmentGridPoint p1, SegmentGridPoint q0, SegmentGridPoint q1)
{
    const float nx = -(q1.v - q0.v);
    const float ny = q1.u - q0.u;
    const float sd = nx * (p1.u - p0.u) + ny * (p1.v - p0.v);
    if (sd == 0.0f)
        return false;
    const float s = (nx * (q0.u - p0.u) + ny * (q0.v - p0.v)) / sd;
    if (!(s > -0.001f && s < 1.001f))
        return false;
    const float mx = -(p1.v - p0.v);
    const float my = p1.u - p0.u;
    const float td = mx * (q1.u - q0.u) + my * (q1.v - q0.v);
    if (td == 0.0f)
        return false;
    const float t = (mx * (p0.u - q0.u) + my * (p0.v - q0.v)) / td;
    return t > -0.001f && t < 1.001f;
}

bool triangleCrossesGrid(const SegmentGrid& grid, const GridCandidate& c)
{
    for (int j = 0; j < 3; ++j) {
        if (c.interior[j])
            continue;
        const int k = (j + 1) % 3;
        const auto a = static_cast<std::int32_t>(c.vertex[j]);
        const auto b = static_cast<std::int32_t>(c.vertex[k]);
        bool crossed = false;
        walkGridCells(grid, c.corner[j], c.corner[k], [&](std::uint32_t cell) {
            for (std::uint32_t r = grid.heads[cell]; r != kNoGridRecord && !crossed;) {
                const GridSegment& s = grid.records.data()[r];
                r = s.next;
                // Edges with a common vertex meet there, which the tolerance in segmentsCross
                // would report as a crossing.
                if (s.startId == a || s.startId == b || s.endId == a || s.endId == b)
                    continue;
                crossed = segmentsCross(s.start, s.end, c.corner[j], c.corner[k]);
            }
        });
        if (crossed)
            return true;
    }
    return false;
}

HRESULT insertTriangleEdges(SegmentGrid& grid, const GridCandidate& c)
{
    for (int j = 0; j < 3; ++j) {
        if (c.interior[j])
            continue;
        const int k = (j + 1) % 3;
        HRESULT hr = S_OK;
        walkGridCells(grid, c.corner[j], c.corner[k], [&](std::uint32_t cell) {
            if (FAILED(hr))
                return;
            if (grid.records.size() >= kNoGridRecord) {
                hr = E_OUTOFMEMORY;
                return;
            }
            // The record goes to the front of the cell's list: a cell's first edge as record 0 has
            // next kNoGridRecord, a second as record 1 has next 0.
            const GridSegment record{grid.heads[cell], c.corner[j], c.corner[k], static_cast<std::int32_t>(c.vertex[j]),
                                     static_cast<std::int32_t>(c.vertex[k])};
            hr = grid.records.push(record);
            if (FAILED(hr))
                return;
            // Must run before the head is overwritten, so that a cell is listed on its first
            // record only.
            if (grid.heads[cell] == kNoGridRecord)
                hr = grid.usedCells.push(cell);
            grid.heads[cell] = static_cast<std::uint32_t>(grid.records.size() - 1);
        });
        VM_RETURN_IF_FAILED(hr);
    }
    return S_OK;
}

namespace {

constexpr std::uint32_t kMaxIslandTriangles = 64;

struct IslandSearch {
    float direction[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    const MeshTriangle* triangles = nullptr;
    const Float4* positions = nullptr;
    const EdgeAdjacency* twins = nullptr;
    std::uint8_t* classes = nullptr;
    float areaLimit = 0.0f;
    std::uint32_t islandLimit = 0;
    // Room for the start triangle plus three neighbours per collected entry; this bound relies on
    // islandLimit not exceeding kMaxIslandTriangles.
    std::uint32_t queue[1 + 3 * kMaxIslandTriangles] = {};
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    std::uint32_t collected[kMaxIslandTriangles] = {};
    std::uint32_t collectedCount = 0;

    std::int32_t neighbour(std::uint32_t t, int e) const
    {
        const std::int32_t twin = twins->records[3ull * t + e].twin;
        // Half-edge 7 belongs to triangle 7 / 3 = 2. The sign test is needed because -1 / 3 would
        // give triangle 0.
        return twin < 0 ? -1 : twin / 3;
    }

    // Floods from triangle i through triangles of any class but the target, the class across edge
    // e, and stops at target triangles and open edges. Classes change only after the count, facing
    // and area checks pass. A triangle already in the target class collects nothing and returns
    // true.
    bool absorbAcrossEdge(std::uint32_t i, int e)
    {
        const std::int32_t n = neighbour(i, e);
        if (n < 0)
            return false;
        const std::uint8_t target = classes[n];
        collectedCount = 0;
        head = tail = 0;
        queue[tail++] = i;
        while (head != tail) {
            const std::uint32_t x = queue[head++];
            if (classes[x] == target)
                continue;
            if (collectedCount == islandLimit)
                return false;
            collected[collectedCount++] = x;
            for (int k = 0; k < 3; ++k) {
                const std::int32_t y = neighbour(x, k);
                if (y < 0)
                    continue;
                bool seen = false;
                for (std::uint32_t c = 0; c < collectedCount && !seen; ++c)
                    seen = collected[c] == static_cast<std::uint32_t>(y);
                if (!seen)
                    queue[tail++] = static_cast<std::uint32_t>(y);
            }
        }
        float area = 0.0f;
        const float* d = direction[target];
        for (std::uint32_t c = 0; c < collectedCount; ++c) {
            const MeshTriangle& t = triangles[collected[c]];
            const Float4& p0 = positions[t.v[0]];
            const Float4& p1 = positions[t.v[1]];
            const Float4& p2 = positions[t.v[2]];
            const float ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
            const float bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
            const float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
            // Each triangle must face the target direction, or its projection would be mirrored or
            // flat; zero-area triangles and NaN fail too.
            if (!(nx * d[0] + ny * d[1] + nz * d[2] > 0.0f))
                return false;
            area += std::sqrt(nx * nx + ny * ny + nz * nz) / 2.0f;
        }
        if (area > areaLimit)
            return false;
        for (std::uint32_t c = 0; c < collectedCount; ++c)
            classes[collected[c]] = target;
        return true;
    }
};

} // namespace

HRESULT absorbIslands(float areaLimit, std::int32_t islandTriangleLimit, std::uint32_t triangleCount,
                      const MeshTriangle* triangles, const Float4* positions, const EdgeAdjacency& twins,
                      std::uint8_t* classes)
{
    if (twins.records.size() < 3ull * triangleCount)
        return E_INVALIDARG;
    IslandSearch searchState;
    IslandSearch* search = &searchState;
    search->triangles = triangles;
    search->positions = positions;
    search->twins = &twins;
    search->classes = classes;
    search->areaLimit = areaLimit;
    search->islandLimit = islandTriangleLimit <= 0 ? 0
                          : static_cast<std::uint32_t>(islandTriangleLimit) < kMaxIslandTriangles
                              ? static_cast<std::uint32_t>(islandTriangleLimit)
                              : kMaxIslandTriangles;
    // Edges are tried in order until one succeeds. Changes are written at once, so later triangles
    // see the new classes and the result depends on triangle order.
    for (std::uint32_t i = 0; i < triangleCount; ++i)
        if (!search->absorbAcrossEdge(i, 0) && !search->absorbAcrossEdge(i, 1))
            search->absorbAcrossEdge(i, 2);
    return S_OK;
}

} // namespace vm
