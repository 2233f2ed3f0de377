/*
 * Builds and scores the visibility grid of one image, and holds the scratch and ranking helpers
 * that go with it. buildVisibilityGrid prepares the scratch tables, projects the image's tie
 * points to vertices, has them triangulated, links each triangle to the cells it overlaps and then
 * scores the cells one after another. Scoring walks a cell's triangles to their tie points and
 * adds up a weight for each other usable image that sees them. Stamps stand in for clearing: an
 * entry of the per-image or per-vertex tables counts only while its stamp equals the grid's
 * current one. The order is fixed, since scoring reads the cell lists, which point at triangles,
 * which point into the vertex array.
 */
#include "applications/mvs/depthmaps/visibility_grid.h"

#include "applications/core/base/object_model.h"
#include "applications/numerics/planar_triangulation.h"
#include "applications/mvs/depthmaps/neighbour_selection.h"

#include <algorithm>
#include <cstring>

namespace vm {

namespace {

constexpr float kKeyOffset = 1.1920929e-7f;

// Twice the signed area of the triangle a, b, p: positive on one side of the line through a and b,
// negative on the other, zero on it. For (0,0), (1,0), (0,1) it gives 1, and swapping two corners
// gives -1.
float orientation(const float* a, const float* b, const float* p)
{
    return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
}

// True when some edge of `a` has every corner of `b` on its outer side or on
// the edge itself.
bool edgeSeparates(const float a[3][2], float sign, const float b[3][2])
{
    // The sign of a's own area makes the inner side positive for either winding, so one comparison
    // serves both. A corner exactly on the edge line passes as outside, which is why triangles
    // that merely touch count as separated.
    for (int e = 0; e < 3; ++e) {
        const float* p = a[e];
        const float* q = a[(e + 1) % 3];
        bool separates = true;
        for (int k = 0; k < 3 && separates; ++k)
            separates = sign * orientation(p, q, b[k]) <= 0.0f;
        if (separates)
            return true;
    }
    return false;
}

// Node of a cell's singly linked triangle list. Links are positions in the node array rather than
// pointers, so they stay valid when that array grows.
struct CellTriangleNode {
    std::uint32_t triangle;
    std::uint32_t next;
};

} // namespace

// Separating-axis test: two triangles have no common interior exactly when an edge of one of them
// has the other wholly on its outer side, so the three edges of each are tried.
bool trianglesOverlap(const float a[3][2], const float b[3][2])
{
    const float areaA = orientation(a[0], a[1], a[2]);
    const float areaB = orientation(b[0], b[1], b[2]);
    // A triangle without area has no interior to share. The comparisons of a value with itself
    // catch NaN, which would otherwise fail every test in edgeSeparates and come out as an
    // overlap.
    if (areaA == 0.0f || areaB == 0.0f || areaA != areaA || areaB != areaB)
        return false;
    const float signA = areaA > 0.0f ? 1.0f : -1.0f;
    const float signB = areaB > 0.0f ? 1.0f : -1.0f;
    return !edgeSeparates(a, signA, b) && !edgeSeparates(b, signB, a);
}

// Needs cameraCount set, as the per-image tables take their size from it. The current stamp and
// pass start at 1 while the table entries carry 0, so no entry looks current at first.
HRESULT prepareGridScratch(VisibilityGrid& grid)
{
    grid.fallbackThreshold = 0.1f;
    grid.stamp = 1;
    grid.coverPass = 1;
    VM_RETURN_IF_FAILED(grid.scoreNodes.reallocate(grid.cameraCount));
    for (std::uint32_t i = 0; i < grid.cameraCount; ++i)
        grid.scoreNodes[i] = {0.0f, 0};
    // UINT32_MAX is the end mark of a chain, so an image without cells must start with that value
    // as its head.
    VM_RETURN_IF_FAILED(grid.chainHeads.reallocateFilled(grid.cameraCount, 0xFF));
    VM_RETURN_IF_FAILED(grid.chainCounts.reallocateFilled(grid.cameraCount, 0));
    VM_RETURN_IF_FAILED(grid.combinations.reallocate(kCombinationScratch));
    VM_RETURN_IF_FAILED(grid.keys.reallocate(kCombinationScratch));
    // On reuse the table and duplicateGeneration are both left alone, so that the generations
    // stored in the slots still match the counter. They are reset only together, when the table is
    // allocated.
    if (grid.duplicates.size() != kDuplicateSlots) {
        VM_RETURN_IF_FAILED(grid.duplicates.reallocate(kDuplicateSlots));
        for (std::uint32_t i = 0; i < kDuplicateSlots; ++i)
            grid.duplicates[i] = {0, 0};
        grid.duplicateGeneration = 0;
    }
    // buildVisibilityGrid calls this before its cells exist and sizes the counters again
    // afterwards. For a grid whose cells were set up elsewhere, this is where the counters get
    // their size.
    const std::uint64_t cellCount = grid.cells.size();
    VM_RETURN_IF_FAILED(grid.coverCounters.reallocate(cellCount));
    for (std::uint64_t c = 0; c < cellCount; ++c)
        grid.coverCounters[c] = {UINT32_MAX, 0};
    return S_OK;
}

void releaseVisibilityGrid(VisibilityGrid& grid)
{
    grid.cells.free();
    grid.scoreNodes.free();
    grid.scoredImages.free();
    grid.coverCounters.free();
    grid.chainHeads.free();
    grid.chainCounts.free();
    grid.chainNodes.free();
    grid.combinations.free();
    grid.keys.free();
    grid.duplicates.free();
}

// The keys refer to combinations by position, so later steps reorder or thin out the small keys
// and leave the combinations where they are.
float rankCombinations(VisibilityGrid& grid, std::uint32_t count)
{
    float maxScore = 0.0f;
    for (std::uint32_t i = 0; i < count; ++i)
        maxScore = i == 0 ? grid.combinations[i].score : std::max(maxScore, grid.combinations[i].score);
    // Example: two pairs with scores 8 and 4 have shares 1 and 0.5 and so keys of about 2 and 2.5,
    // the better one first. When no score is positive the share is 0, which avoids a division by
    // zero and leaves the image count alone to decide.
    for (std::uint32_t i = 0; i < count; ++i) {
        const NeighbourCombination& c = grid.combinations[i];
        const float share = maxScore > 0.0f ? c.score / maxScore : 0.0f;
        grid.keys[i] = {i, static_cast<float>(c.count) + 1.0f - share - kKeyOffset};
    }
    return maxScore;
}

void takeBestCombinations(VisibilityGrid& grid, std::uint32_t count, CellNeighbourList& list)
{
    CombinationKey* keys = grid.keys.data();
    auto byKey = [](const CombinationKey& a, const CombinationKey& b) { return a.key < b.key; };
    // nth_element first brings the smallest keys to the front in no particular order, so the full
    // sort handles at most kCellListLength of them. It may run only when there are more keys than
    // that. The order among equal keys is not defined.
    if (count > kCellListLength) {
        std::nth_element(keys, keys + kCellListLength, keys + count, byKey);
        count = kCellListLength;
    }
    std::sort(keys, keys + count, byKey);
    for (std::uint32_t i = 0; i < count; ++i)
        list.entries[i] = grid.combinations[keys[i].position];
    list.count = static_cast<std::int32_t>(count);
}

namespace {

NeighbourCombination singleCombination(std::uint32_t image, float score)
{
    return {{static_cast<std::int32_t>(image), -1, -1, -1}, 1, score};
}

// Sorting the two indices gives a pair one form whichever image comes first: 7 and 3 become {3, 7,
// -1, -1}.
NeighbourCombination pairCombination(std::uint32_t a, std::uint32_t b, float score)
{
    const auto lo = static_cast<std::int32_t>(std::min(a, b));
    const auto hi = static_cast<std::int32_t>(std::max(a, b));
    return {{lo, hi, -1, -1}, 2, score};
}

// Working data of one build. vertexPoint, vertexDepth and vertexStamp are indexed by a vertex's
// index field and not by its place in `vertices`, because the triangulator may reorder that array.
// The triangles hold pointers into `vertices`, so it must not be reallocated once they exist.
struct GridBuild {
    GridBuild(VisibilityGrid& g, const MvsCamera& c, const MvsCamera* all) : grid(g), camera(c), cameras(all) {}

    VisibilityGrid& grid;
    const MvsCamera& camera;
    const MvsCamera* cameras;
    TiePointArraysView points;
    CountedBuffer<DepthVertex> vertices;
    CountedBuffer<std::uint32_t> vertexPoint;
    CountedBuffer<float> vertexDepth;
    CountedBuffer<std::uint32_t> vertexStamp;
    GrowableArray<VertexTriangle> triangles;
    CountedBuffer<std::uint32_t> cellHeads;
    GrowableArray<CellTriangleNode> cellNodes;
};

// Runs the same filter twice, first to count the vertices and then to fill arrays of exactly that
// size. A change to the filter must hold for both passes, or the second would write past the
// arrays or leave entries unset.
HRESULT collectVertices(GridBuild& b, const TiePointObservations& record)
{
    const TiePointArraysView& a = b.points;
    std::uint32_t n = 0;
    for (int pass = 0; pass < 2; ++pass) {
        n = 0;
        for (std::uint32_t k = 0; k < record.count; ++k) {
            const std::uint32_t index = a.indices[record.first + k];
            if (index >= a.pointCount)
                return E_FAIL;
            // Without a track the point names no other image and could add nothing to a score.
            if (a.tracks[index].count == 0)
                continue;
            const ProjectedPoint p = projectTiePoint(b.camera, a.points[index]);
            if (!insideWindow(b.camera, p))
                continue;
            if (pass == 1) {
                DepthVertex& v = b.vertices[n];
                std::memset(&v, 0, sizeof v);
                v.u = p.u;
                v.v = p.v;
                v.depth = p.depth;
                v.index = static_cast<std::int32_t>(n);
                b.vertexPoint[n] = index;
                b.vertexDepth[n] = p.depth;
            }
            ++n;
        }
        if (pass == 0) {
            // The vertex number is stored in a signed 32-bit index field.
            if (n > 0x7FFFFFFFu)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(b.vertices.reallocate(n));
            VM_RETURN_IF_FAILED(b.vertexPoint.reallocate(n));
            VM_RETURN_IF_FAILED(b.vertexDepth.reallocate(n));
            // Stamp 0 means not visited yet: scoreCell raises the grid's stamp from 1 before it
            // compares, so the first cell already works with 2.
            VM_RETURN_IF_FAILED(b.vertexStamp.reallocateFilled(n, 0));
        }
    }
    return S_OK;
}

// Keeps the triangles whose three corners are real vertices and adds each to the list of every
// cell it overlaps. Large triangles therefore appear in many lists.
HRESULT binTriangles(GridBuild& b, const GrowableArray<VertexTriangle>& all)
{
    VisibilityGrid& g = b.grid;
    const auto vertexCount = static_cast<std::int32_t>(b.vertices.size());
    for (const VertexTriangle& t : all) {
        // Some triangulators report corners that are no input vertices, with index -1. Such an
        // index must not reach the per-vertex arrays in scoreCell.
        bool real = true;
        for (const DepthVertex* c : t.corners)
            real = real && c && c->index >= 0 && c->index < vertexCount;
        if (real)
            VM_RETURN_IF_FAILED(b.triangles.push(t));
    }
    const float size = static_cast<float>(g.cellSize);
    for (std::uint64_t ti = 0; ti < b.triangles.size(); ++ti) {
        const VertexTriangle& t = b.triangles[ti];
        float tri[3][2];
        float minU = t.corners[0]->u, maxU = minU, minV = t.corners[0]->v, maxV = minV;
        for (int k = 0; k < 3; ++k) {
            tri[k][0] = t.corners[k]->u;
            tri[k][1] = t.corners[k]->v;
            minU = std::min(minU, tri[k][0]);
            maxU = std::max(maxU, tri[k][0]);
            minV = std::min(minV, tri[k][1]);
            maxV = std::max(maxV, tri[k][1]);
        }
        // The bounding box limits which cells are tested, clamped to the grid. With 64-pixel
        // cells, u from 70 to 130 gives columns 1 to 2.
        const std::int32_t cx0 = std::max(0, static_cast<std::int32_t>(minU / size));
        const std::int32_t cx1 = std::min(g.gridWidth - 1, static_cast<std::int32_t>(maxU / size));
        const std::int32_t cy0 = std::max(0, static_cast<std::int32_t>(minV / size));
        const std::int32_t cy1 = std::min(g.gridHeight - 1, static_cast<std::int32_t>(maxV / size));
        for (std::int32_t cy = cy0; cy <= cy1; ++cy)
            for (std::int32_t cx = cx0; cx <= cx1; ++cx) {
                const float x0 = size * static_cast<float>(cx), x1 = size * static_cast<float>(cx + 1);
                const float y0 = size * static_cast<float>(cy), y1 = size * static_cast<float>(cy + 1);
                // The box also takes in cells that a slanted triangle misses, so each cell gets an
                // exact test. It is cut along its diagonal into two triangles, and overlap with
                // either half is enough.
                const float lower[3][2] = {{x0, y0}, {x1, y0}, {x1, y1}};
                const float upper[3][2] = {{x0, y0}, {x1, y1}, {x0, y1}};
                if (!trianglesOverlap(tri, lower) && !trianglesOverlap(tri, upper))
                    continue;
                const std::uint64_t cell = static_cast<std::uint64_t>(cy) * g.gridWidth + cx;
                // Inserts at the front: the new node links to the old head and then becomes the
                // head. The head changes only after the push has succeeded, so a failure leaves
                // the list whole.
                VM_RETURN_IF_FAILED(
                    b.cellNodes.push({static_cast<std::uint32_t>(ti), b.cellHeads[cell]}));
                b.cellHeads[cell] = static_cast<std::uint32_t>(b.cellNodes.size() - 1);
            }
    }
    return S_OK;
}

// Scores the other images for one cell and fills its candidates and combinations. A cell without
// triangles takes the same path and ends with both counts at zero. Entries beyond the counts are
// not written.
HRESULT scoreCell(GridBuild& b, std::uint64_t cellIndex)
{
    VisibilityGrid& g = b.grid;
    VisibilityCell& cell = g.cells[cellIndex];
    // A new stamp makes all scores and vertex marks of the previous cell stale at once, without a
    // pass over the tables.
    ++g.stamp;
    VM_RETURN_IF_FAILED(g.scoredImages.setSize(0));
    const TiePointArraysView& a = b.points;
    const auto self = static_cast<std::uint32_t>(b.camera.imageIndex);
    const float selfFocal = b.camera.derived.intrinsic[0];
    for (std::uint32_t n = b.cellHeads[cellIndex]; n != UINT32_MAX; n = b.cellNodes[n].next) {
        const VertexTriangle& t = b.triangles[b.cellNodes[n].triangle];
        for (const DepthVertex* corner : t.corners) {
            const auto v = static_cast<std::uint32_t>(corner->index);
            // Neighbouring triangles share corners; the mark lets each point contribute once per
            // cell, however many of its triangles lie there.
            if (b.vertexStamp[v] == g.stamp)
                continue;
            b.vertexStamp[v] = g.stamp;
            const std::uint32_t index = b.vertexPoint[v];
            const TiePoint& point = a.points[index];
            const TiePointTrack& track = a.tracks[index];
            // The sum is formed in 64 bits so that a large start and count cannot wrap round and
            // pass the check.
            if (std::uint64_t{track.first} + track.count > a.trackImageCount)
                return E_FAIL;
            const float selfFootprint = b.vertexDepth[v] / selfFocal;
            for (std::uint32_t k = 0; k < track.count; ++k) {
                const std::uint32_t l = a.trackImages[track.first + k];
                if (l == self || l >= g.cameraCount || !b.cameras[l].usable)
                    continue;
                const MvsCamera& other = b.cameras[l];
                const float angle = viewAngleWeight(angleAtPoint(point, b.camera.derived.centre, other.derived.centre));
                // Depth over focal length is the size in the scene that one pixel covers at the
                // point, so r compares the two images' resolution there. Depth 10 against depth 20
                // with equal focal lengths gives r = 0.5.
                const float r = selfFootprint / (projectTiePoint(other, point).depth / other.derived.intrinsic[0]);
                const float contribution = angle * scaleWeight(r);
                // Written as a negation so that NaN is dropped along with zero and negative
                // values. Images in the scored list thus start from a positive score.
                if (!(contribution > 0.0f))
                    continue;
                ScoreNode& node = g.scoreNodes[l];
                // An old stamp means the image is new to this cell: its score is overwritten, not
                // added to, and the image joins the list that is sorted below.
                if (node.stamp != g.stamp) {
                    node = {contribution, g.stamp};
                    VM_RETURN_IF_FAILED(g.scoredImages.push(l));
                } else {
                    node.score += contribution;
                }
            }
        }
    }
    std::uint32_t* scored = g.scoredImages.data();
    const auto scoredCount = static_cast<std::uint32_t>(g.scoredImages.size());
    std::sort(scored, scored + scoredCount, [&g](std::uint32_t x, std::uint32_t y) {
        return g.scoreNodes[x].score > g.scoreNodes[y].score;
    });
    const std::uint32_t m = std::min(scoredCount, kCellListLength);
    for (std::uint32_t i = 0; i < m; ++i)
        cell.candidates[i] = {scored[i], g.scoreNodes[scored[i]].score};
    cell.candidateCount = m;

    CellNeighbourList& list = cell.combinations;
    list.count = 0;
    if (m == 1) {
        list.entries[0] = singleCombination(cell.candidates[0].image, cell.candidates[0].score);
        list.count = 1;
    } else if (m == 2) {
        list.entries[0] = pairCombination(cell.candidates[0].image, cell.candidates[1].image,
                                          cell.candidates[0].score + cell.candidates[1].score);
        list.count = 1;
    } else if (m >= 3) {
        // With at most 100 candidates there are at most 100 * 99 / 2 = 4950 pairs, which fit the
        // 10000 scratch entries. Raising kCellListLength needs this checked again.
        std::uint32_t pairs = 0;
        for (std::uint32_t i = 0; i < m; ++i)
            for (std::uint32_t j = i + 1; j < m; ++j)
                g.combinations[pairs++] = pairCombination(cell.candidates[i].image, cell.candidates[j].image,
                                                          cell.candidates[i].score + cell.candidates[j].score);
        rankCombinations(g, pairs);
        // Compacts the keys in place. `kept` never runs ahead of i, so only keys already read are
        // overwritten.
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < pairs; ++i)
            if (g.combinations[g.keys[i].position].score > 0.0f)
                g.keys[kept++] = g.keys[i];
        takeBestCombinations(g, kept, list);
    }
    return S_OK;
}

} // namespace

HRESULT triangulateDepthVertices(DepthVertex* vertices, std::uint32_t count, GrowableArray<VertexTriangle>& triangles)
{
    if (count < 3)
        return S_FALSE;
    if (count > 0x7FFFFFFFu)
        return E_INVALIDARG;
    CountedBuffer<PlanarVertex> planar;
    // The triangulator works on a planar copy, so the caller's vertices keep their order.
    VM_RETURN_IF_FAILED(planarFromDepthVertices(vertices, count, planar));
    Holder<ITriangulator2D> triangulator;
    VM_RETURN_IF_FAILED(createTriangulator2D(triangulator.put()));
    // S_FALSE is handed on like a failure code, and the triangle list is then left untouched.
    const HRESULT hr = triangulator->triangulate(planar.data(), count, nullptr, 0);
    if (hr != S_OK)
        return hr;
    const std::uint32_t triangleCount = triangulator->getTriangleCount();
    CountedBuffer<const PlanarVertex*> corners;
    VM_RETURN_IF_FAILED(corners.reallocate(3 * std::uint64_t{triangleCount}));
    VM_RETURN_IF_FAILED(triangulator->getTriangles(corners.data(), triangleCount));
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        VertexTriangle triangle{};
        bool real = true;
        // A corner index outside the input marks a vertex that is not the caller's, and one such
        // corner drops the whole triangle. The stored pointers lead into the caller's array, which
        // must outlive the triangles.
        for (int k = 0; k < 3; ++k) {
            const std::int32_t index = corners[3 * std::uint64_t{t} + k]->index;
            real = real && index >= 0 && static_cast<std::uint32_t>(index) < count;
            triangle.corners[k] = real ? &vertices[index] : nullptr;
        }
        if (real)
            VM_RETURN_IF_FAILED(triangles.push(triangle));
    }
    return S_OK;
}

HRESULT buildVisibilityGrid(VisibilityGrid& grid, std::int32_t cellSize, const MvsCamera& imageCamera,
                            std::uint32_t cameraCount, const MvsCamera* cameras, IPointCameraLists* tiePoints,
                            TriangulateVertices triangulate)
{
    if (cellSize <= 0 || !triangulate || (cameraCount && !cameras))
        return E_INVALIDARG;
    grid.cells.free();
    grid.cameraCount = cameraCount;
    VM_RETURN_IF_FAILED(prepareGridScratch(grid));

    GridBuild b(grid, imageCamera, cameras);
    const std::int32_t width = imageCamera.windowWidth;
    const std::int32_t height = imageCamera.windowHeight;
    if (width <= 0 || height <= 0)
        return E_INVALIDARG;
    grid.cellSize = cellSize;
    // Rounds up so that a partial cell covers the remainder: a width of 1000 with 64-pixel cells
    // gives 1063 / 64 = 16 columns, the last one 40 pixels wide. The 64-bit sum cannot overflow
    // for large widths.
    grid.gridWidth = static_cast<std::int32_t>((std::int64_t{width} + cellSize - 1) / cellSize);
    grid.gridHeight = static_cast<std::int32_t>((std::int64_t{height} + cellSize - 1) / cellSize);
    VM_RETURN_IF_FAILED(readTiePointArrays(tiePoints, b.points));
    const TiePointObservations* record =
        findObservationRecord(b.points, static_cast<std::uint32_t>(imageCamera.imageIndex));
    if (!record)
        return E_FAIL;
    VM_RETURN_IF_FAILED(collectVertices(b, *record));
    const std::uint64_t cellCount = static_cast<std::uint64_t>(grid.gridWidth) * grid.gridHeight;
    VM_RETURN_IF_FAILED(b.cellHeads.reallocateFilled(cellCount, 0xFF));
    // With too few vertices, or S_FALSE from the triangulator, the cell lists stay empty and the
    // build still succeeds with cells that have no candidates.
    if (b.vertices.size() >= 3) {
        GrowableArray<VertexTriangle> all;
        const HRESULT hr = triangulate(b.vertices.data(), static_cast<std::uint32_t>(b.vertices.size()), all);
        if (FAILED(hr))
            return hr;
        if (hr == S_OK)
            VM_RETURN_IF_FAILED(binTriangles(b, all));
    }

    grid.imageIndex = static_cast<std::int32_t>(imageCamera.imageIndex);
    VM_RETURN_IF_FAILED(grid.cells.reallocate(cellCount));
    VM_RETURN_IF_FAILED(grid.coverCounters.reallocate(cellCount));
    for (std::uint64_t c = 0; c < cellCount; ++c)
        grid.coverCounters[c] = {UINT32_MAX, 0};
    grid.coverPass = 1;
    for (std::uint64_t c = 0; c < cellCount; ++c)
        VM_RETURN_IF_FAILED(scoreCell(b, c));
    return S_OK;
}

} // namespace vm
