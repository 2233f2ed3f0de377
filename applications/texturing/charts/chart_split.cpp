/*
 * Cuts an existing UV map into smaller charts with the help of the 3-D mesh. Two values per
 * triangle come first: a label, its chart in the given map, and a flag from its position, vertex
 * tags and edge lengths. Mesh-edge neighbours that agree on both are joined by union-find, and the
 * joined sets are numbered and listed. Two passes over those lists follow, one counting the new
 * map's points, one copying them and renumbering the triangles; they share the stamp array, which
 * has to be reset in between.
 */
#include "applications/texturing/charts/chart_split.h"

#include "applications/core/geometry/union_find.h"
#include "applications/texturing/charts/cube_charts.h"
#include "applications/texturing/texels/unwrap_shells.h"

#include <cfloat>

namespace vm {

namespace {

// One coordinate past a bound is enough. A point exactly on a face counts as inside, and w plays
// no part.
bool outsideBox(const Float4& p, const Float4& lo, const Float4& hi)
{
    return p.x < lo.x || p.y < lo.y || p.z < lo.z || p.x > hi.x || p.y > hi.y || p.z > hi.z;
}

float squaredLength(const Float4& a, const Float4& b)
{
    const float x = b.x - a.x, y = b.y - a.y, z = b.z - a.z;
    return x * x + y * y + z * z;
}

// Flags a triangle whose corners all lie outside the input's box, shrunk a
// little, on vertices no camera sees (when there are records), or one with
// an edge over the longest allowed.
void flagTriangles(const ChartSplitInput& input, const Float4* positions, const VertexRecord* records,
                   std::uint32_t triangleCount, const MeshTriangle* triangles, CountedBuffer<std::uint8_t>& flag)
{
    // The shrunk box.
    Float4 lo = input.boxMin, hi = input.boxMax;
    // A thousandth of the extent comes off both sides, so 0 to 10 becomes 0.01 to 9.99 and a
    // vertex lying exactly on the original face counts as outside.
    const float ex = hi.x - lo.x, ey = hi.y - lo.y, ez = hi.z - lo.z;
    lo = Float4{lo.x + 0.001f * ex, lo.y + 0.001f * ey, lo.z + 0.001f * ez, lo.w};
    hi = Float4{hi.x - 0.001f * ex, hi.y - 0.001f * ey, hi.z - 0.001f * ez, hi.w};
    // Without records this test is skipped and the flags keep the caller's values, which the edge
    // test below reads; the caller therefore passes them zeroed.
    if (records)
        for (std::uint32_t t = 0; t < triangleCount; ++t) {
            bool all = true;
            // The tag is read as signed, so its top bit decides. One corner inside the box or with
            // a non-negative tag leaves the triangle unflagged here.
            for (std::uint32_t v : triangles[t].v)
                all = all && outsideBox(positions[v], lo, hi) && static_cast<std::int32_t>(records[v].tag1) < 0;
            flag[t] = all;
        }
    // Comparing squares saves the roots; an edge exactly at the limit is still allowed.
    const float limit = input.maxEdgeLength * input.maxEdgeLength;
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        if (flag[t])
            continue;
        const Float4 &p0 = positions[triangles[t].v[0]], &p1 = positions[triangles[t].v[1]],
                     &p2 = positions[triangles[t].v[2]];
        flag[t] = squaredLength(p0, p1) > limit || squaredLength(p0, p2) > limit || squaredLength(p1, p2) > limit;
    }
}

// Each chart's triangles in triangle order, the charts one after another
// from first[c]; chartCounts is scratch.
HRESULT listChartTriangles(CountedBuffer<std::uint32_t>& chartOfTriangle, std::uint32_t chartCount,
                           std::uint32_t triangleCount, CountedBuffer<std::uint32_t>& chartCounts,
                           CountedBuffer<std::uint32_t>& first, CountedBuffer<std::uint32_t>& list)
{
    // The extra entry closes the last range: counts 2, 3, 1 give 0, 2, 5, 6, and chart c runs from
    // first[c] up to first[c + 1].
    VM_RETURN_IF_FAILED(first.reallocate(chartCount + 1ull));
    first[0] = 0;
    for (std::uint32_t c = 0; c < chartCount; ++c)
        first[c + 1] = first[c] + chartCounts[c];
    // The counts become write cursors, starting at zero and ending at their old values once the
    // triangles are placed.
    for (std::uint32_t c = 0; c < chartCount; ++c)
        chartCounts[c] = 0;
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t c = chartOfTriangle[t];
        list[first[c] + chartCounts[c]++] = t;
    }
    return S_OK;
}

// How many UV points the split map holds: each chart's own copy of every
// point it uses. Leaves stamp holding the last chart to use each point.
std::uint64_t countChartPoints(std::uint32_t chartCount, CountedBuffer<std::uint32_t>& first,
                               CountedBuffer<std::uint32_t>& list, const UvTriangle* uvTriangles,
                               CountedBuffer<std::uint32_t>& stamp)
{
    std::uint64_t newCount = 0;
    // Charts are visited one after another, so a stamp equal to c means chart c has already
    // counted the point. Two triangles sharing two points add 4 points when in one chart and 6
    // when in two.
    for (std::uint32_t c = 0; c < chartCount; ++c)
        for (std::uint32_t i = first[c]; i < first[c + 1]; ++i)
            for (std::uint32_t uv : uvTriangles[list[i]].index)
                if (stamp[uv] != c) {
                    stamp[uv] = c;
                    ++newCount;
                }
    return newCount;
}

// Copies chart c's UV points, one copy per point it uses, from next on and
// renumbers its triangles to them; a flagged chart's points are scaled to
// the chart size. True when the chart is flagged.
bool splitChartPoints(std::uint32_t c, CountedBuffer<std::uint32_t>& first, CountedBuffer<std::uint32_t>& list,
                      CountedBuffer<std::uint8_t>& flag, const UvTriangle* uvTriangles, const UvPoint* points,
                      CountedBuffer<std::uint32_t>& stamp, CountedBuffer<std::uint32_t>& newIndex, UvPoint* newPoints,
                      UvTriangle* newTriangles, std::uint32_t& next, float chartSize)
{
    const std::uint32_t chartFirstPoint = next;
    bool chartFlagged = false;
    for (std::uint32_t i = first[c]; i < first[c + 1]; ++i) {
        const std::uint32_t t = list[i];
        // Triangles are joined only when their flags are equal, so one flagged triangle speaks for
        // the whole chart.
        chartFlagged = chartFlagged || flag[t];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t uv = uvTriangles[t].index[k];
            if (stamp[uv] != c) {
                stamp[uv] = c;
                // This number holds only while the stamp is c; a later chart using the same point
                // overwrites it, which is why the triangle is renumbered in the same step.
                newIndex[uv] = next;
                newPoints[next++] = points[uv];
            }
            newTriangles[t].index[k] = newIndex[uv];
        }
    }
    if (!chartFlagged)
        return false;
    // A flagged chart's points are its own: shrink them once each.
    float u0 = FLT_MAX, v0 = FLT_MAX, u1 = -FLT_MAX, v1 = -FLT_MAX;
    for (std::uint32_t p = chartFirstPoint; p < next; ++p) {
        u0 = newPoints[p].u < u0 ? newPoints[p].u : u0;
        v0 = newPoints[p].v < v0 ? newPoints[p].v : v0;
        u1 = newPoints[p].u > u1 ? newPoints[p].u : u1;
        v1 = newPoints[p].v > v1 ? newPoints[p].v : v1;
    }
    const float eu = u1 - u0, ev = v1 - v0;
    const float e = eu > ev ? eu : ev;
    // The larger extent becomes chartSize and the shape is kept: 200 by 50 with chartSize 4 gives
    // factor 0.02 and a chart of 4 by 1. A chart with almost no extent keeps its size, which
    // avoids a division by zero.
    const float factor = e < 1.1920929e-7f ? 1.0f : chartSize / e;
    // Scaling is about the UV origin, so the chart's position shrinks with it: a left edge at 100
    // moves to 2 under factor 0.02.
    for (std::uint32_t p = chartFirstPoint; p < next; ++p) {
        newPoints[p].u *= factor;
        newPoints[p].v *= factor;
    }
    return true;
}

// The label map's chart of every triangle.
HRESULT chartOfEachTriangle(IUvMap* labelMap, std::uint32_t triangleCount, CountedBuffer<std::uint32_t>& label)
{
    // Inverts the chart lists into one label per triangle. The grouping puts each triangle in
    // exactly one chart, so the unfilled buffer is fully written, provided triangleCount equals
    // the map's own count.
    ChartSet labels;
    VM_RETURN_IF_FAILED(groupChartsByUvEdges(labels, labelMap));
    VM_RETURN_IF_FAILED(label.reallocate(triangleCount));
    for (std::uint32_t c = 0; c < labels.chartCount; ++c)
        for (std::uint32_t i = 0; i < labels.charts[c].count; ++i)
            label[labels.chartTriangles[labels.charts[c].first + i]] = c;
    return S_OK;
}

} // namespace

HRESULT splitChartsByLabels(const ChartSplitInput& input, std::uint32_t vertexCount, const Float4* positions,
                            const VertexRecord* records, std::uint32_t triangleCount, const MeshTriangle* triangles,
                            IUvMap* labelMap, IUvMap** out, ChartSplitCounts* counts)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!labelMap || (triangleCount && !triangles) || (vertexCount && !positions))
        return E_INVALIDARG;
    std::uint32_t pointCount = 0, mapTriangles = 0;
    UvPoint* points = nullptr;
    UvTriangle* uvTriangles = nullptr;
    VM_RETURN_IF_FAILED(labelMap->GetUvPoints(&pointCount, &points));
    VM_RETURN_IF_FAILED(labelMap->GetUvTriangles(&mapTriangles, &uvTriangles));
    // Labels exist for the map's triangles only: both counts must agree.
    if (mapTriangles != triangleCount)
        return E_UNEXPECTED;
    // Must precede the flagging, which indexes positions and records without a check of its own.
    for (std::uint32_t t = 0; t < triangleCount; ++t)
        for (std::uint32_t v : triangles[t].v)
            if (v >= vertexCount)
                return E_INVALIDARG;

    // Cube-projection chart of every triangle.
    CountedBuffer<std::uint32_t> label;
    VM_RETURN_IF_FAILED(chartOfEachTriangle(labelMap, triangleCount, label));

    CountedBuffer<std::uint8_t> flag;
    VM_RETURN_IF_FAILED(flag.reallocateFilled(triangleCount, 0));
    flagTriangles(input, positions, records, triangleCount, triangles, flag);

    // Merge mesh-edge neighbours of one label and one flag.
    EdgeAdjacency twins;
    // This table pairs edges by mesh vertices, whereas the labels came from shared UV points; a UV
    // seam therefore still shows up here as a neighbour pair, and the label test has to keep it
    // apart.
    VM_RETURN_IF_FAILED(buildTriangleEdgeTable(twins, vertexCount, triangles, triangleCount));
    CountedBuffer<ChartAdjacencyPair> pairs;
    VM_RETURN_IF_FAILED(collectAdjacentTrianglePairs(twins, pairs));
    UnionFind sets;
    VM_RETURN_IF_FAILED(resetUnionFind(sets, triangleCount));
    for (const ChartAdjacencyPair& p : pairs) {
        const std::uint32_t a = p.triangle, b = p.neighbour;
        // One label can end up as several charts, for instance when a strip of flagged triangles
        // separates two unflagged areas.
        if (label[a] == label[b] && flag[a] == flag[b])
            VM_RETURN_IF_FAILED(unionFindLink(sets, a, b));
    }

    // Charts numbered by their lowest triangle.
    CountedBuffer<std::uint32_t> chartOf, chartCounts, first, list;
    // The fill byte 0xFF reads back as 0xFFFFFFFF, the mark of a root without a chart number.
    VM_RETURN_IF_FAILED(chartOf.reallocateFilled(triangleCount, 0xFF));
    VM_RETURN_IF_FAILED(chartCounts.reallocateFilled(triangleCount, 0));
    VM_RETURN_IF_FAILED(list.reallocate(triangleCount));
    CountedBuffer<std::uint32_t> chartOfTriangle;
    VM_RETURN_IF_FAILED(chartOfTriangle.reallocate(triangleCount));
    std::uint32_t chartCount = 0;
    // If triangles 0, 1 and 3 have root 3 and triangle 2 is its own root, the charts are 0, 0, 1,
    // 0 and the counts 3 and 1.
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t r = unionFindRoot(sets, t);
        if (chartOf[r] == 0xFFFFFFFFu)
            chartOf[r] = chartCount++;
        chartOfTriangle[t] = chartOf[r];
        ++chartCounts[chartOf[r]];
    }
    VM_RETURN_IF_FAILED(listChartTriangles(chartOfTriangle, chartCount, triangleCount, chartCounts, first, list));

    // Seams: every chart its own copy of each UV point it uses.
    CountedBuffer<std::uint32_t> stamp, newIndex;
    VM_RETURN_IF_FAILED(stamp.reallocateFilled(pointCount, 0xFF));
    VM_RETURN_IF_FAILED(newIndex.reallocate(pointCount));
    const std::uint64_t newCount = countChartPoints(chartCount, first, list, uvTriangles, stamp);
    if (newCount > 0xFFFFFFFFu)
        return E_OUTOFMEMORY;
    Holder<IUvMap> split;
    VM_RETURN_IF_FAILED(createUvMap(split.put(), newCount, triangleCount));
    UvPoint* newPoints = nullptr;
    UvTriangle* newTriangles = nullptr;
    VM_RETURN_IF_FAILED(split->GetUvPoints(nullptr, &newPoints));
    VM_RETURN_IF_FAILED(split->GetUvTriangles(nullptr, &newTriangles));
    // The counting pass left chart numbers behind. A point used by chart 0 alone would still carry
    // stamp 0, look already copied, and hand out an unset newIndex.
    for (std::uint32_t i = 0; i < pointCount; ++i)
        stamp[i] = 0xFFFFFFFFu;
    // Runs on across the charts and ends at newCount, because both passes apply the same stamp
    // test to the same lists; that keeps the writes inside the new map.
    std::uint32_t next = 0;
    std::uint32_t flagged = 0;
    for (std::uint32_t c = 0; c < chartCount; ++c) {
        if (splitChartPoints(c, first, list, flag, uvTriangles, points, stamp, newIndex, newPoints, newTriangles, next,
                             input.chartSize))
            ++flagged;
    }
    if (counts)
        *counts = ChartSplitCounts{chartCount, flagged};
    *out = split.detach();
    return *out ? S_OK : E_FAIL;
}

HRESULT splitChartsByLabels(const ChartSplitInput& input, IPartMesh* mesh, IUvMap* labelMap, IUvMap** out,
                            ChartSplitCounts* counts)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!mesh)
        return E_INVALIDARG;
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vl{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &vl));
    MeshTriangle* triangles = nullptr;
    TriangleLayout tl{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &tl));
    return splitChartsByLabels(input, vl.words[0], positions, records, tl.words[0], triangles, labelMap, out, counts);
}

} // namespace vm
