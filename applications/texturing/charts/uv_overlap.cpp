/*
 * Lays the texture triangles of all parts in one plane, sorts them into a grid and tests the pairs
 * within each cell. Loading comes first and gives every chart a number unique in the model; the
 * finite points then fix the grid, whose cells are sized in one pass and filled in a second. After
 * that the parts, cell starts and entries are only read, so runs of cells can be tested in
 * parallel with no locks. The pair test itself rests on the signs of exact areas, not on
 * tolerances; a tolerance enters only in deciding which triangles are degenerate.
 */
#include "applications/texturing/charts/uv_overlap.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/tasks/parallel.h"
#include "applications/texturing/charts/atlas_uv_map.h"
#include "applications/texturing/charts/cube_charts.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <new>
#include <utility>

namespace vm {

namespace {

using Exact = long double;

// Twice the signed area of p q r; exact for float inputs of moderate
// exponent range (the differences and products fit the 64-bit mantissa).
Exact orient(const UvPoint& p, const UvPoint& q, const UvPoint& r)
{
    const Exact ax = Exact(q.u) - Exact(p.u), ay = Exact(q.v) - Exact(p.v);
    const Exact bx = Exact(r.u) - Exact(p.u), by = Exact(r.v) - Exact(p.v);
    // Positive when p, q, r turn counter-clockwise: (0, 0), (1, 0), (0, 1) gives 1 * 1 - 0 * 0 =
    // 1. Zero means that r lies on the line p q.
    return ax * by - ay * bx;
}

int sign(Exact x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

// Does the closed set spanned by c (a triangle, segment or point) meet the
// interior of the counter-clockwise, non-degenerate triangle t? It does
// unless a line through an edge of t or of c separates them weakly.
bool meetsInterior(const UvPoint c[3], const UvPoint t[3])
{
    // The interior of t is strictly to the left of each of its edges, so c misses it when no
    // corner of c is left of some edge. For t = (0, 0), (1, 0), (0, 1) and c = (1, 0), (1, 1), (0,
    // 1), the edge from (1, 0) to (0, 1) gives signs 0, -1, 0: they only touch.
    for (int k = 0; k < 3; ++k) {
        const UvPoint& p = t[k];
        const UvPoint& q = t[(k + 1) % 3];
        if (sign(orient(p, q, c[0])) <= 0 && sign(orient(p, q, c[1])) <= 0 && sign(orient(p, q, c[2])) <= 0)
            return false;
    }
    for (int k = 0; k < 3; ++k) {
        const UvPoint& a = c[k];
        const UvPoint& b = c[(k + 1) % 3];
        // A zero-length edge spans no line. All its signs would be 0, which the test below would
        // take for a separation.
        if (a.u == b.u && a.v == b.v)
            continue;
        const int other = sign(orient(a, b, c[(k + 2) % 3]));
        int lo = 1, hi = -1;
        for (int j = 0; j < 3; ++j) {
            const int s = sign(orient(a, b, t[j]));
            lo = s < lo ? s : lo;
            hi = s > hi ? s : hi;
        }
        // The line separates when c lies on one side and t on the other, both allowed to touch it.
        // For a segment other is 0, so t may be on either side. The segment at v = 0.5 through (0,
        // 0), (2, 0), (0, 2) sees signs -1, -1, 1 and does not separate.
        if ((other >= 0 && hi <= 0) || (other <= 0 && lo >= 0))
            return false;
    }
    return true;
}

// One part's data for the check. The point and triangle arrays are handed out by map, which is
// held here for as long as they are read, and are not freed by this struct; chart has one number
// per triangle.
struct PartAtlas {
    Holder<IUvMap> map;
    std::uint32_t pointCount = 0;
    UvPoint* points = nullptr;
    std::uint32_t triangleCount = 0;
    UvTriangle* triangles = nullptr;
    CountedBuffer<std::uint32_t> chart;
};

// One triangle in one cell. A triangle has as many entries as its bounding box covers cells.
struct GridEntry {
    std::uint32_t part;
    std::uint32_t triangle;
};

bool finite(const UvPoint& p) { return std::isfinite(p.u) && std::isfinite(p.v); }

// Counts the corners of a whose index also occurs in b: {0, 1, 2} and {2, 1, 3} share an edge and
// give 2, a single common corner gives 1.
bool shareTwoIndices(const UvTriangle& a, const UvTriangle& b)
{
    int shared = 0;
    for (std::uint32_t x : a.index)
        shared += x == b.index[0] || x == b.index[1] || x == b.index[2];
    return shared >= 2;
}

bool degenerate(const UvPoint p[3])
{
    // The points are lifted into the plane z = 0; the fourth component is not read by the test.
    const float a[4] = {p[0].u, p[0].v, 0, 1}, b[4] = {p[1].u, p[1].v, 0, 1}, c[4] = {p[2].u, p[2].v, 0, 1};
    return isDegenerateTriangle(a, b, c);
}

} // namespace

bool isDegenerateTriangle(const float a[4], const float b[4], const float c[4])
{
    float e1[3], e2[3], e3[3];
    for (int k = 0; k < 3; ++k) {
        e1[k] = b[k] - a[k];
        e2[k] = c[k] - a[k];
        e3[k] = c[k] - b[k];
    }
    auto length = [](const float e[3]) { return std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]); };
    const float l1 = length(e1), l2 = length(e2), l3 = length(e3);
    constexpr float kShortest = 1.1920929e-7f;
    // Written as negated comparisons so that a NaN length also counts as degenerate, and no
    // division by a zero length follows.
    if (!(l1 > kShortest) || !(l2 > kShortest) || !(l3 > kShortest))
        return true;
    // With unit edges the cross product's length is the sine of the angle at a, so the limit
    // judges the shape and not the size: a right angle gives 1 however small the triangle.
    for (int k = 0; k < 3; ++k) {
        e1[k] /= l1;
        e2[k] /= l2;
    }
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    return !(length(n) > kShortest);
}

bool uvTrianglesOverlap(const UvPoint a[3], const UvPoint b[3])
{
    auto point = [](const UvPoint t[3]) {
        return t[0].u == t[1].u && t[0].v == t[1].v && t[0].u == t[2].u && t[0].v == t[2].v;
    };
    // Points must be turned away here: meetsInterior skips all their zero-length edges and would
    // report a point inside the other triangle as an overlap.
    if (point(a) || point(b))
        return false;
    UvPoint ta[3] = {a[0], a[1], a[2]}, tb[3] = {b[0], b[1], b[2]};
    // The sign tells the winding, and 0 marks a segment. Swapping two corners of the copies makes
    // both triangles counter-clockwise, as meetsInterior requires of its second argument.
    const int sa = sign(orient(ta[0], ta[1], ta[2]));
    const int sb = sign(orient(tb[0], tb[1], tb[2]));
    if (sa < 0)
        std::swap(ta[1], ta[2]);
    if (sb < 0)
        std::swap(tb[1], tb[2]);
    // Only a triangle with an area can be the one whose interior is met. If a is a segment the
    // second test decides; if both are segments neither runs and the answer is false.
    if (sa != 0 && meetsInterior(tb, ta))
        return true;
    return sb != 0 && meetsInterior(ta, tb);
}

namespace {

// Part i's atlas map, points, triangles and, per triangle, its chart
// numbered on from chartBase, which moves past the part's charts.
HRESULT loadPartAtlas(IReconstruction* model, std::uint32_t i, std::uint32_t pageCount, PartAtlas*& slot,
                      std::uint32_t& chartBase)
{
    Holder<IModelObject> part;
    VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
    if (!part)
        return E_INVALIDARG;
    Holder<IPartTextureMap> coordinates;
    VM_RETURN_IF_FAILED(part->loadTextureMap(coordinates.put()));
    if (!coordinates)
        return E_INVALIDARG;
    // The slot is the caller's, set before anything is loaded into it, so that the caller's
    // cleanup also frees an atlas whose loading fails halfway.
    slot = new (std::nothrow) PartAtlas;
    if (!slot)
        return E_OUTOFMEMORY;
    PartAtlas& atlas = *slot;
    VM_RETURN_IF_FAILED(buildAtlasLabelMap(atlas.map.put(), pageCount, coordinates.get()));
    VM_RETURN_IF_FAILED(atlas.map->GetUvPoints(&atlas.pointCount, &atlas.points));
    VM_RETURN_IF_FAILED(atlas.map->GetUvTriangles(&atlas.triangleCount, &atlas.triangles));
    Holder<ITwoArrayRecord> charts;
    VM_RETURN_IF_FAILED(listLabelMapCharts(atlas.map.get(), charts.put()));
    std::uint64_t listCount = 0, chartCount = 0;
    std::uint32_t* list = nullptr;
    std::uint64_t* ranges = nullptr;
    VM_RETURN_IF_FAILED(charts->GetArray32(&listCount, &list));
    VM_RETURN_IF_FAILED(charts->GetArray64(&chartCount, &ranges));
    VM_RETURN_IF_FAILED(atlas.chart.reallocate(atlas.triangleCount));
    for (std::uint64_t c = 0; c < chartCount; ++c) {
        // Each range packs the first list position in the low 32 bits and the length in the high
        // 32: 0x0000000200000003 covers list[3] and list[4], which are triangle indices.
        const std::uint64_t first = ranges[c] & 0xFFFFFFFFu, n = ranges[c] >> 32;
        for (std::uint64_t k = first; k < first + n && k < listCount; ++k)
            atlas.chart[list[k]] = chartBase + static_cast<std::uint32_t>(c);
    }
    // If part 0 has two charts they are 0 and 1, and part 1 starts at 2. Equal numbers therefore
    // mean the same chart even across parts.
    chartBase += static_cast<std::uint32_t>(chartCount);
    return S_OK;
}

// Widens the box to every finite point of the parts.
void finitePointBox(CountedBuffer<PartAtlas*>& parts, double& u0, double& v0, double& u1, double& v1)
{
    for (PartAtlas* p : parts)
        for (std::uint32_t k = 0; k < p->pointCount; ++k) {
            const UvPoint q = p->points[k];
            // An infinite coordinate would stretch the box, and with it the cell size, without
            // limit.
            if (!finite(q))
                continue;
            u0 = q.u < u0 ? q.u : u0;
            v0 = q.v < v0 ? q.v : v0;
            u1 = q.u > u1 ? q.u : u1;
            v1 = q.v > v1 ? q.v : v1;
        }
}

// Counts the overlapping pairs of triangles that share a cell, for the
// cells first to last: all of them, those of two charts and those of one.
void countCellOverlaps(CountedBuffer<PartAtlas*>& parts, CountedBuffer<std::uint64_t>& cellStart,
                       CountedBuffer<GridEntry>& entries, std::uint64_t first, std::uint64_t last,
                       std::uint64_t (&local)[3])
{
    for (std::uint64_t cell = first; cell < last; ++cell) {
        // cellStart has one element more than there are cells, so the last cell also finds its end
        // here.
        const std::uint64_t begin = cellStart[cell], end = cellStart[cell + 1];
        for (std::uint64_t i = begin; i < end; ++i) {
            const PartAtlas& pa = *parts[entries[i].part];
            const UvTriangle& ta = pa.triangles[entries[i].triangle];
            const UvPoint a[3] = {pa.points[ta.index[0]], pa.points[ta.index[1]], pa.points[ta.index[2]]};
            // Starting after i takes each pair once per cell. Two triangles that share six cells
            // are still tested, and counted, six times.
            for (std::uint64_t j = i + 1; j < end; ++j) {
                const PartAtlas& pb = *parts[entries[j].part];
                const UvTriangle& tb = pb.triangles[entries[j].triangle];
                const UvPoint b[3] = {pb.points[tb.index[0]], pb.points[tb.index[1]], pb.points[tb.index[2]]};
                if (!uvTrianglesOverlap(a, b))
                    continue;
                // A degenerate triangle is not counted against one with which it shares two corner
                // indices, such as a sliver attached along an edge. Two proper triangles get no
                // such exemption.
                if ((degenerate(a) || degenerate(b)) && shareTwoIndices(ta, tb))
                    continue;
                ++local[0];
                if (pa.chart[entries[i].triangle] == pb.chart[entries[j].triangle])
                    ++local[2];
                else
                    ++local[1];
            }
        }
    }
}

} // namespace

HRESULT checkUvOverlaps(IReconstruction* model, UvOverlapCounts* counts)
{
    return checkUvOverlaps(model, ParallelTeam::ofThisThread(), counts);
}

HRESULT checkUvOverlaps(IReconstruction* model, ParallelTeam team, UvOverlapCounts* counts)
{
    if (!model || !counts)
        return E_INVALIDARG;
    Holder<ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    if (!table)
        return E_INVALIDARG;
    const std::uint32_t pageCount = table->getPageCount();
    const std::uint32_t partCount = model->getModelCount();
    CountedBuffer<PartAtlas*> parts;
    // The slots start as null, so that the release below can delete them all even when loading
    // stops at an early part.
    VM_RETURN_IF_FAILED(parts.reallocateFilled(partCount, 0));
    struct Release {
        CountedBuffer<PartAtlas*>& parts;
        ~Release()
        {
            for (PartAtlas* p : parts)
                delete p;
        }
    } release{parts};

    // Atlas maps and running chart numbers.
    std::uint32_t chartBase = 0;
    for (std::uint32_t i = 0; i < partCount; ++i) {
        VM_RETURN_IF_FAILED(loadPartAtlas(model, i, pageCount, parts[i], chartBase));
    }

    // The atlas box over the finite points.
    double u0 = FLT_MAX, v0 = FLT_MAX, u1 = -FLT_MAX, v1 = -FLT_MAX;
    finitePointBox(parts, u0, v0, u1, v1);
    // With no finite point the bounds still hold their inverted start values.
    if (u0 > u1 || v0 > v1)
        return E_INVALIDARG;
    // Moving the lower bounds down by one keeps the cell size above zero when all points share a
    // coordinate of ordinary size. For u from 0.25 to 0.75 the box starts at -0.75, is 1.5 wide
    // and has cells of 0.0015.
    u0 -= 1.0;
    v0 -= 1.0;
    const double cellWidth = (u1 - u0) / 1000.0, cellHeight = (v1 - v0) / 1000.0;
    // The largest coordinate falls at position 1000, one past the thousand cells, hence the extra
    // column and row.
    const auto columns = static_cast<std::uint32_t>((u1 - u0) / cellWidth + 1.0);
    const auto rows = static_cast<std::uint32_t>((v1 - v0) / cellHeight + 1.0);
    const std::uint64_t cellCount = std::uint64_t(columns) * rows;

    // Cells as ranges of one entry array: counted, then filled.
    CountedBuffer<std::uint64_t> cellStart;
    VM_RETURN_IF_FAILED(cellStart.reallocateFilled(cellCount + 1, 0));
    // Gives the inclusive cell range of a triangle's box as first and last column, first and last
    // row, or false for a triangle to leave out. Counting and filling must both use it: a
    // different answer in the second pass would write outside the ranges set up by the first.
    auto cellRange = [&](const PartAtlas& p, std::uint32_t t, std::uint32_t range[4]) {
        const UvTriangle& tri = p.triangles[t];
        const UvPoint a = p.points[tri.index[0]], b = p.points[tri.index[1]], c = p.points[tri.index[2]];
        if (!finite(a) || !finite(b) || !finite(c))
            return false;
        const double lo[2] = {std::fmin(a.u, std::fmin(b.u, c.u)), std::fmin(a.v, std::fmin(b.v, c.v))};
        const double hi[2] = {std::fmax(a.u, std::fmax(b.u, c.u)), std::fmax(a.v, std::fmax(b.v, c.v))};
        // Clamping keeps a position that rounding pushed over the border inside the grid.
        auto clampCell = [](double x, std::uint32_t n) {
            const double f = std::floor(x);
            return f < 0 ? 0u : (f >= n ? n - 1 : static_cast<std::uint32_t>(f));
        };
        range[0] = clampCell((lo[0] - u0) / cellWidth, columns);
        range[1] = clampCell((hi[0] - u0) / cellWidth, columns);
        range[2] = clampCell((lo[1] - v0) / cellHeight, rows);
        range[3] = clampCell((hi[1] - v0) / cellHeight, rows);
        return true;
    };
    for (PartAtlas* p : parts)
        for (std::uint32_t t = 0; t < p->triangleCount; ++t) {
            // Each count goes one element past its cell, so that the sums below turn counts into
            // starts in place.
            std::uint32_t r[4];
            if (cellRange(*p, t, r))
                for (std::uint32_t y = r[2]; y <= r[3]; ++y)
                    for (std::uint32_t x = r[0]; x <= r[1]; ++x)
                        ++cellStart[std::uint64_t(y) * columns + x + 1];
        }
    // Counts of 2, 0 and 3 are stored as 0, 2, 0, 3 and become 0, 2, 2, 5: the third cell owns
    // entries 2 to 4, and the last element is the total.
    for (std::uint64_t c = 0; c < cellCount; ++c)
        cellStart[c + 1] += cellStart[c];
    CountedBuffer<GridEntry> entries;
    VM_RETURN_IF_FAILED(entries.reallocate(cellStart[cellCount]));
    CountedBuffer<std::uint64_t> fill;
    // A copy of the starts serves as the write positions, as cellStart must stay intact for the
    // overlap pass.
    VM_RETURN_IF_FAILED(fill.assign(cellStart.data(), cellCount));
    for (std::uint32_t i = 0; i < partCount; ++i)
        for (std::uint32_t t = 0; t < parts[i]->triangleCount; ++t) {
            std::uint32_t r[4];
            if (cellRange(*parts[i], t, r))
                for (std::uint32_t y = r[2]; y <= r[3]; ++y)
                    for (std::uint32_t x = r[0]; x <= r[1]; ++x)
                        entries[fill[std::uint64_t(y) * columns + x]++] = GridEntry{i, t};
        }

    // Runs of cells as the loop's items, each counting on its own: the
    // counts are sums of whole numbers, the same in any order.
    std::atomic<std::uint64_t> all{0}, inter{0}, intra{0};
    constexpr std::uint64_t kRun = 1024;
    // Rounded up: 1001 x 1001 = 1002001 cells make 979 runs, the last with 529 cells.
    const std::uint64_t runs = (cellCount + kRun - 1) / kRun;
    (void)parallelFor(team, runs, 1, [&](std::uint64_t run, int) -> HRESULT {
        std::uint64_t local[3] = {0, 0, 0};
        const std::uint64_t last = std::min(cellCount, (run + 1) * kRun);
        countCellOverlaps(parts, cellStart, entries, run * kRun, last, local);
        // Relaxed order is enough, since the totals guard no other data and are read only after
        // the loop has returned.
        all.fetch_add(local[0], std::memory_order_relaxed);
        inter.fetch_add(local[1], std::memory_order_relaxed);
        intra.fetch_add(local[2], std::memory_order_relaxed);
        return S_OK;
    });
    *counts = UvOverlapCounts{all.load(), inter.load(), intra.load()};
    return S_OK;
}

} // namespace vm
