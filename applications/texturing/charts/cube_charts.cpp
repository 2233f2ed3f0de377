/*
 * Unfolds a mesh into flat charts and offers operations on the charts of a finished map. Triangles
 * are sorted into six axis directions and projected along their axis; connected regions then grow
 * within a size limit and without crossing themselves, and receive UV points of their own. The
 * second half fills a ChartSet, either by grouping triangles over shared UV edges or from a stored
 * list, after which charts can be listed, scaled, measured or traced along their boundary. A set
 * points into the map's own arrays, so scaling a chart changes the map itself.
 */
#include "applications/texturing/charts/cube_charts.h"

#include "applications/core/geometry/union_find.h"
#include "applications/texturing/texels/unwrap_shells.h"

#include <cfloat>
#include <cmath>

namespace vm {

namespace {

constexpr float kEmptyBox = 1.7014117e38f;

// Bounds of a growing region. They start inverted, lower ones high and upper ones low, so the
// first point added replaces all four.
struct RegionBox {
    float u0 = kEmptyBox, v0 = kEmptyBox, u1 = -kEmptyBox, v1 = -kEmptyBox;
    void add(SegmentGridPoint p)
    {
        u0 = p.u < u0 ? p.u : u0;
        v0 = p.v < v0 ? p.v : v0;
        u1 = p.u > u1 ? p.u : u1;
        v1 = p.v > v1 ? p.v : v1;
    }
};

// Grows the charts for one mesh: init, then segment, then uvs. It keeps the caller's position and
// triangle pointers, which must stay valid until segment is done. Region numbers start at 1 and
// run on across the six classes, so a stamp left by an earlier region cannot match a later one.
class ChartSegmenter {
public:
    HRESULT init(std::uint32_t vertexCount, const Float4* positions, std::uint32_t triangleCount,
                 const MeshTriangle* triangles, const ChartOptions& options)
    {
        vertexCount_ = vertexCount;
        positions_ = positions;
        triangleCount_ = triangleCount;
        triangles_ = triangles;
        options_ = options;
        // The edge table depends on the mesh alone and serves all six classes.
        VM_RETURN_IF_FAILED(buildTriangleEdgeTable(twins_, vertexCount, triangles, triangleCount));
        VM_RETURN_IF_FAILED(classes_.reallocateFilled(triangleCount, 0));
        VM_RETURN_IF_FAILED(markers_.reallocateFilled(triangleCount, 0));
        VM_RETURN_IF_FAILED(projected_.reallocateFilled(vertexCount, 0));
        VM_RETURN_IF_FAILED(uvRegion_.reallocateFilled(vertexCount, 0));
        VM_RETURN_IF_FAILED(uvIndex_.reallocateFilled(vertexCount, 0));
        // One region may take in the whole mesh, hence room for every triangle.
        VM_RETURN_IF_FAILED(region_.reallocate(triangleCount));
        return S_OK;
    }
    // Releasing the grid here also covers the early returns from segment.
    ~ChartSegmenter() { releaseSegmentGrid(grid_); }

    HRESULT segment(UvTriangle* out)
    {
        // All classes must be known before the first region grows, since growth compares a
        // triangle's class with its neighbours'.
        for (std::uint32_t t = 0; t < triangleCount_; ++t) {
            out[t] = UvTriangle{{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
            const MeshTriangle& m = triangles_[t];
            classes_[t] = classifyTriangleNormal(positions_[m.v[0]], positions_[m.v[1]], positions_[m.v[2]]);
        }
        // Receives the writable class array, so it has to run before a class is projected; a limit
        // of 0 turns it off.
        if (options_.islandTriangleLimit != 0)
            VM_RETURN_IF_FAILED(absorbIslands(options_.smallIslandArea, options_.islandTriangleLimit, triangleCount_,
                                              triangles_, positions_, twins_, classes_.data()));
        // projected_ holds one position per vertex, and a vertex on a cube edge belongs to several
        // classes. One class is therefore finished completely before the next is projected over
        // it.
        for (std::uint8_t cls = 0; cls < 6; ++cls) {
            float min = 0.0f, max = 0.0f;
            const std::uint64_t members = projectClass(cls, &min, &max);
            if (members == 0)
                continue;
            float cell = meanProjectedEdge(cls, members);
            // Written as a negated comparison so that a NaN mean is caught as well as zero.
            if (!(cell > 0.0f) || !std::isfinite(cell)) {
                // A class of collapsed first edges: cells of the grid's
                // finest size, so that the class still segments.
                const float range = max - min;
                cell = range > 0.0f ? range / static_cast<float>(kMaxSegmentGridSide - 1) : 1.0f;
            }
            // One range serves both u and v, and the mean edge sets the cell size.
            VM_RETURN_IF_FAILED(initSegmentGrid(grid_, min, max, cell));
            // Triangles in index order become seeds unless an earlier region of this class has
            // taken them, so each member ends up in exactly one region.
            for (std::uint32_t t = 0; t < triangleCount_; ++t) {
                if (classes_[t] != cls || markers_[t] != 0)
                    continue;
                regionCount_ = 0;
                VM_RETURN_IF_FAILED(growRegion(t));
                VM_RETURN_IF_FAILED(finishRegion(out));
            }
            clearSegmentGrid(grid_);
        }
        return S_OK;
    }

    const GrowableArray<UvPoint>& uvs() const { return uvs_; }

private:
    // Projects the class's vertices and answers its triangle count, with one common range for both
    // axes: u from -2 to 3 and v from 0 to 7 give -2 and 7. An empty class gives 0 and 0. It also
    // frees the members' markers and vertex stamps for the regions to come.
    std::uint64_t projectClass(std::uint8_t cls, float* min, float* max)
    {
        std::uint64_t members = 0;
        float lo = FLT_MAX, hi = -FLT_MAX;
        for (std::uint32_t t = 0; t < triangleCount_; ++t) {
            if (classes_[t] != cls)
                continue;
            ++members;
            markers_[t] = 0;
            for (std::uint32_t v : triangles_[t].v) {
                const SegmentGridPoint p = projectOnClassFace(cls, positions_[v]);
                projected_[v] = p;
                uvRegion_[v] = 0;
                lo = std::fmin(lo, std::fmin(p.u, p.v));
                hi = std::fmax(hi, std::fmax(p.u, p.v));
            }
        }
        *min = members ? lo : 0.0f;
        *max = members ? hi : 0.0f;
        return members;
    }

    // An estimate from one edge per triangle, corner 0 to corner 1, as half the sum of its u and v
    // lengths: an edge of (3, 1) counts as 2. members must not be zero; segment skips empty
    // classes beforehand.
    float meanProjectedEdge(std::uint8_t cls, std::uint64_t members) const
    {
        double sum = 0.0;
        for (std::uint32_t t = 0; t < triangleCount_; ++t) {
            if (classes_[t] != cls)
                continue;
            const SegmentGridPoint a = projected_[triangles_[t].v[0]];
            const SegmentGridPoint b = projected_[triangles_[t].v[1]];
            sum += (std::fabs(b.u - a.u) + std::fabs(b.v - a.v)) / 2.0f;
        }
        return static_cast<float>(sum / static_cast<double>(members));
    }

    // Breadth-first growth from the seed over neighbours of the same class. A candidate is tested
    // against the region's box and the edges already in the grid, and joins only when both tests
    // pass. The result is the first regionCount_ entries of region_, which the caller resets
    // beforehand.
    HRESULT growRegion(std::uint32_t seed)
    {
        (void)queue_.setSize(0);
        // Entries are consumed by moving head; the queue itself is not shortened during growth.
        std::uint64_t head = 0;
        RegionBox lastAccepted;
        // Crossings matter within one region only, so the edges of the previous one are dropped.
        clearSegmentGrid(grid_);
        ++regionNumber_;
        const auto number = static_cast<std::int32_t>(regionNumber_);
        // -1 marks a seed not yet accepted; the check after the loop relies on it.
        markers_[seed] = -1;
        const std::uint8_t cls = classes_[seed];
        std::uint32_t t = seed;
        for (;;) {
            GridCandidate c{};
            bool counted[3] = {};
            // The candidate widens a copy, so a rejected triangle leaves the region's box as it
            // was.
            RegionBox box = lastAccepted;
            for (int k = 0; k < 3; ++k) {
                c.vertex[k] = triangles_[t].v[k];
                c.corner[k] = projected_[c.vertex[k]];
                box.add(c.corner[k]);
                // Edges are numbered 3 x triangle + corner, so twin 14 is corner 2 of triangle 4;
                // a negative value means there is no neighbour.
                const std::int32_t twin = twins_.records[3ull * t + k].twin;
                c.neighbour[k] = twin < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(twin / 3);
                // The twin test must come first, as it keeps the marker 0xFFFFFFFF from being used
                // as an index into classes_.
                counted[k] = twin >= 0 && classes_[c.neighbour[k]] == cls;
                // Interior edges border a triangle already in this region, so that neighbour need
                // not be queued.
                c.interior[k] = counted[k] && markers_[c.neighbour[k]] == number;
            }
            // The limits apply to the whole region: with a width limit of 100, a region spanning 0
            // to 90 accepts a triangle reaching 100 and rejects one reaching 101. The costlier
            // grid test runs last, for triangles that fit.
            const bool accepted = box.u1 - box.u0 <= options_.maxChartWidth &&
                                  box.v1 - box.v0 <= options_.maxChartHeight && !triangleCrossesGrid(grid_, c);
            if (accepted) {
                markers_[t] = number;
                region_[regionCount_++] = t;
                lastAccepted = box;
                // Edges enter the grid only after acceptance, so later candidates are tested
                // against true members.
                VM_RETURN_IF_FAILED(insertTriangleEdges(grid_, c));
                for (int k = 0; k < 3; ++k)
                    if (counted[k] && !c.interior[k])
                        VM_RETURN_IF_FAILED(queue_.push(c.neighbour[k]));
            }
            bool next = false;
            // The queue can name a triangle twice or name one taken since. A rejected triangle
            // keeps marker 0, so another accepted neighbour may bring it up again; otherwise it
            // seeds a region later.
            while (head < queue_.size()) {
                const std::uint32_t n = queue_[head++];
                if (markers_[n] == 0) {
                    t = n;
                    next = true;
                    break;
                }
            }
            if (!next)
                break;
        }
        // A seed that fails its own test, being larger than the limits for example, becomes a
        // region of one triangle. Without this it would get no UV points.
        if (markers_[seed] == -1) {
            markers_[seed] = number;
            region_[regionCount_++] = seed;
        }
        return S_OK;
    }

    // Gives the region one UV point per vertex it uses and moves them so that the smallest u and v
    // are 0. A vertex shared by two regions gets a point in both, which makes their common border
    // a seam.
    HRESULT finishRegion(UvTriangle* out)
    {
        const std::uint64_t firstUv = uvs_.size();
        float minU = FLT_MAX, minV = FLT_MAX;
        for (std::uint32_t r = 0; r < regionCount_; ++r) {
            const std::uint32_t t = region_[r];
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t v = triangles_[t].v[k];
                // The stamp tells whether uvIndex_ already belongs to this region.
                if (uvRegion_[v] != regionNumber_) {
                    if (uvs_.size() >= 0xFFFFFFFFu)
                        return E_OUTOFMEMORY;
                    uvRegion_[v] = regionNumber_;
                    uvIndex_[v] = static_cast<std::uint32_t>(uvs_.size());
                    const SegmentGridPoint p = projected_[v];
                    VM_RETURN_IF_FAILED(uvs_.push(UvPoint{p.u, p.v}));
                    minU = p.u < minU ? p.u : minU;
                    minV = p.v < minV ? p.v : minV;
                }
                out[t].index[k] = uvIndex_[v];
            }
        }
        // Points at u 5, 7 and 9 become 0, 2 and 4. All charts start at the origin this way and
        // overlap one another in the finished map.
        for (std::uint64_t i = firstUv; i < uvs_.size(); ++i) {
            uvs_[i].u -= minU;
            uvs_[i].v -= minV;
        }
        return S_OK;
    }

    std::uint32_t vertexCount_ = 0;
    const Float4* positions_ = nullptr;
    std::uint32_t triangleCount_ = 0;
    const MeshTriangle* triangles_ = nullptr;
    ChartOptions options_{};
    EdgeAdjacency twins_;
    CountedBuffer<std::uint8_t> classes_;
    // 0 for a free triangle, -1 for a seed under test, otherwise the number of its region.
    CountedBuffer<std::int32_t> markers_;
    // Per vertex, on the face of the class being worked on.
    CountedBuffer<SegmentGridPoint> projected_;
    // The region for which the vertex's uvIndex_ entry holds; 0 for none.
    CountedBuffer<std::uint32_t> uvRegion_;
    CountedBuffer<std::uint32_t> uvIndex_;
    CountedBuffer<std::uint32_t> region_;
    std::uint32_t regionCount_ = 0;
    std::uint32_t regionNumber_ = 0;
    GrowableArray<std::uint32_t> queue_;
    SegmentGrid grid_;
    GrowableArray<UvPoint> uvs_;
};

// Attaches the map's arrays to the set and builds the edge table over UV indices in place of
// vertex indices. Two triangles are neighbours here only if they share both UV points of an edge,
// so a seam is an edge without a twin.
HRESULT bindMap(ChartSet& set, IUvMap* map)
{
    if (!map)
        return E_INVALIDARG;
    set.map = Holder<IUvMap>(map);
    VM_RETURN_IF_FAILED(map->GetUvPoints(&set.uvCount, &set.uvs));
    VM_RETURN_IF_FAILED(map->GetUvTriangles(&set.triangleCount, &set.triangles));
    // The cast below treats UV triangles as mesh triangles, which needs equal sizes.
    static_assert(sizeof(UvTriangle) == sizeof(MeshTriangle));
    return buildTriangleEdgeTable(set.twins, set.uvCount, reinterpret_cast<const MeshTriangle*>(set.triangles),
                                  set.triangleCount);
}

} // namespace

// Picks the axis direction with the largest share of the normal: 0 to 2 for +x, +y, +z and 3 to 5
// for their opposites. The length of the normal does not matter. Ties go to the lower number, so
// (1, 1, 0) gives 0, as does a collapsed triangle with a zero normal.
std::uint8_t classifyTriangleNormal(const Float4& a, const Float4& b, const Float4& c)
{
    const float ax = b.x - a.x, ay = b.y - a.y, az = b.z - a.z;
    const float bx = c.x - a.x, by = c.y - a.y, bz = c.z - a.z;
    const float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    const float candidate[6] = {nx, ny, nz, -nx, -ny, -nz};
    std::uint8_t best = 0;
    for (std::uint8_t k = 1; k < 6; ++k)
        if (candidate[k] > candidate[best])
            best = k;
    return best;
}

// Drops the axis of the class and keeps mesh units. The signs are chosen so that a triangle facing
// along its class direction keeps its winding in all six cases: (1, 2, 3) becomes (-3, 2) for
// class 0 and (3, 2) for the opposite class 3.
SegmentGridPoint projectOnClassFace(std::uint8_t cls, const Float4& p)
{
    switch (cls) {
    case 0:
        return {-p.z, p.y};
    case 1:
        return {-p.x, p.z};
    case 2:
        return {p.x, p.y};
    case 3:
        return {p.z, p.y};
    case 4:
        return {p.x, p.z};
    default:
        return {-p.x, p.y};
    }
}

HRESULT buildCubeProjectionCharts(IUvMap** out, std::uint32_t vertexCount, const Float4* positions,
                                  std::uint32_t triangleCount, const MeshTriangle* triangles,
                                  const ChartOptions& options)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The negated comparisons reject NaN options too.
    if (!(options.maxChartWidth > 0.0f) || !(options.maxChartHeight > 0.0f) || !(options.smallIslandArea >= 0.0f))
        return E_INVALIDARG;
    if ((triangleCount && !triangles) || (vertexCount && !positions))
        return E_INVALIDARG;
    Holder<IUvMap> map;
    if (triangleCount == 0)
        return createUvMap(out, 0, 0);
    ChartSegmenter segmenter;
    VM_RETURN_IF_FAILED(segmenter.init(vertexCount, positions, triangleCount, triangles, options));
    // The number of UV points is known only after segmentation, so the triangles wait in a buffer
    // until the map can be created at its exact size.
    CountedBuffer<UvTriangle> uvTriangles;
    VM_RETURN_IF_FAILED(uvTriangles.reallocate(triangleCount));
    VM_RETURN_IF_FAILED(segmenter.segment(uvTriangles.data()));
    const std::uint64_t uvCount = segmenter.uvs().size();
    VM_RETURN_IF_FAILED(createUvMap(map.put(), uvCount, triangleCount));
    UvPoint* points = nullptr;
    UvTriangle* tris = nullptr;
    VM_RETURN_IF_FAILED(map->GetUvPoints(nullptr, &points));
    VM_RETURN_IF_FAILED(map->GetUvTriangles(nullptr, &tris));
    for (std::uint64_t i = 0; i < uvCount; ++i)
        points[i] = segmenter.uvs().data()[i];
    for (std::uint32_t t = 0; t < triangleCount; ++t)
        tris[t] = uvTriangles[t];
    *out = map.detach();
    return S_OK;
}

HRESULT buildCubeProjectionCharts(IUvMap** out, IPartMesh* mesh, const ChartOptions& options)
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
    return buildCubeProjectionCharts(out, vl.words[0], positions, tl.words[0], triangles, options);
}

HRESULT createChartUvMap(IUvMap** out, IUnknown* mesh, const float* chartParameters)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!mesh || !chartParameters)
        return E_INVALIDARG;
    Holder<IPartMesh> partMesh;
    if (FAILED(mesh->QueryInterface(iidOf<IPartMesh>(), reinterpret_cast<void**>(partMesh.put()))) || !partMesh)
        return E_INVALIDARG;
    // Four floats in the order of the ChartOptions fields; the last is cut to an integer, so 7.9
    // becomes 7.
    const ChartOptions options{chartParameters[0], chartParameters[1], chartParameters[2],
                               static_cast<std::int32_t>(chartParameters[3])};
    return buildCubeProjectionCharts(out, partMesh.get(), options);
}

// Joins triangles across shared UV edges, then numbers and lists the resulting sets in one pass.
// Both the charts and the triangles within them follow triangle order.
HRESULT groupChartsByUvEdges(ChartSet& set, IUvMap* map)
{
    VM_RETURN_IF_FAILED(bindMap(set, map));
    CountedBuffer<ChartAdjacencyPair> pairs;
    VM_RETURN_IF_FAILED(collectAdjacentTrianglePairs(set.twins, pairs));
    const std::uint32_t n = set.triangleCount;
    UnionFind sets;
    VM_RETURN_IF_FAILED(resetUnionFind(sets, n));
    for (const ChartAdjacencyPair& p : pairs)
        VM_RETURN_IF_FAILED(unionFindLink(sets, p.triangle, p.neighbour));
    const std::uint32_t chartCount = sets.groups;
    // Charts numbered by the first triangle of each root.
    VM_RETURN_IF_FAILED(set.charts.reallocate(chartCount));
    VM_RETURN_IF_FAILED(set.chartTriangles.reallocate(n));
    std::uint32_t next = 0, first = 0;
    CountedBuffer<std::uint32_t> chartOfRoot;
    VM_RETURN_IF_FAILED(chartOfRoot.reallocateFilled(n, 0xFF));
    for (std::uint32_t t = 0; t < n; ++t) {
        const std::uint32_t r = unionFindRoot(sets, t);
        if (chartOfRoot[r] == 0xFFFFFFFFu) {
            chartOfRoot[r] = next;
            // The first triangle of a set reserves room for the whole set, and count then serves
            // as write cursor until it reaches that size. For the sets {0, 2} and {1} the ranges
            // start at 0 and 2 and the list reads 0, 2, 1.
            set.charts[next] = ChartRange{first, 0};
            first += sets.elements[r].size;
            ++next;
        }
        ChartRange& c = set.charts[chartOfRoot[r]];
        set.chartTriangles[c.first + c.count++] = t;
    }
    set.chartCount = chartCount;
    return S_OK;
}

// Takes the charts from a stored list instead of deriving them. Ranges and triangle indices are
// checked before they are copied into the set, because the other functions index with them
// unchecked.
HRESULT setChartSetFromCharts(ChartSet& set, IUvMap* map, ITwoArrayRecord* charts)
{
    if (!charts)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(bindMap(set, map));
    std::uint64_t triangleCount = 0, chartCount = 0;
    std::uint32_t* list = nullptr;
    std::uint64_t* ranges = nullptr;
    VM_RETURN_IF_FAILED(charts->GetArray32(&triangleCount, &list));
    VM_RETURN_IF_FAILED(charts->GetArray64(&chartCount, &ranges));
    if (chartCount > 0xFFFFFFFFu)
        return E_INVALIDARG;
    for (std::uint64_t c = 0; c < chartCount; ++c) {
        // The low half is the first position and the high half the count: 0x0000000300000005 means
        // three triangles from position 5. The 64-bit sum cannot wrap.
        const std::uint64_t first = ranges[c] & 0xFFFFFFFFu, count = ranges[c] >> 32;
        if (first + count > triangleCount)
            return E_INVALIDARG;
    }
    for (std::uint64_t i = 0; i < triangleCount; ++i)
        if (list[i] >= set.triangleCount)
            return E_INVALIDARG;
    VM_RETURN_IF_FAILED(set.charts.reallocate(chartCount));
    VM_RETURN_IF_FAILED(set.chartTriangles.assign(list, triangleCount));
    for (std::uint64_t c = 0; c < chartCount; ++c)
        set.charts[c] = ChartRange{static_cast<std::uint32_t>(ranges[c]), static_cast<std::uint32_t>(ranges[c] >> 32)};
    set.chartCount = static_cast<std::uint32_t>(chartCount);
    return S_OK;
}

// Packs the set in the form that setChartSetFromCharts reads.
HRESULT makeChartList(const ChartSet& set, ITwoArrayRecord** out)
{
    VM_RETURN_IF_FAILED(createTwoArrayRecord(out, set.chartTriangles.size(), set.chartCount));
    std::uint64_t n32 = 0, n64 = 0;
    std::uint32_t* list = nullptr;
    std::uint64_t* ranges = nullptr;
    (*out)->GetArray32(&n32, &list);
    (*out)->GetArray64(&n64, &ranges);
    for (std::uint64_t i = 0; i < n32; ++i)
        list[i] = set.chartTriangles[i];
    for (std::uint64_t c = 0; c < n64; ++c)
        ranges[c] = set.charts[c].first | (std::uint64_t(set.charts[c].count) << 32);
    return S_OK;
}

// Scales a chart about the UV origin, touching a point once however many of its triangles share
// it. scratch holds one bit per UV point and must be zero on entry; the second pass clears just
// the bits this chart set, so it can be reused for the next chart without a full clear. A chart
// past the end or too small a scratch changes nothing.
void scaleChartUvs(ChartSet& set, std::uint32_t chart, float factor, CountedBuffer<std::uint8_t>& scratch)
{
    if (chart >= set.chartCount || scratch.size() * 8 < set.uvCount)
        return;
    const ChartRange r = set.charts[chart];
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint32_t i = 0; i < r.count; ++i)
            for (std::uint32_t uv : set.triangles[set.chartTriangles[r.first + i]].index) {
                // Point 13 is bit 5 of byte 1.
                const std::uint8_t bit = std::uint8_t(1u << (uv & 7));
                if (pass == 0 && !(scratch[uv >> 3] & bit)) {
                    scratch[uv >> 3] |= bit;
                    set.uvs[uv].u *= factor;
                    set.uvs[uv].v *= factor;
                } else if (pass == 1) {
                    scratch[uv >> 3] &= std::uint8_t(~bit);
                }
            }
}

// Row 0 is the lower corner and row 1 the upper, both filled up with ones. A chart past the end or
// without triangles leaves the box inverted.
void chartUvBox(const ChartSet& set, std::uint32_t chart, float box[2][4])
{
    box[0][0] = box[0][1] = FLT_MAX;
    box[1][0] = box[1][1] = -FLT_MAX;
    box[0][2] = box[0][3] = box[1][2] = box[1][3] = 1.0f;
    if (chart >= set.chartCount)
        return;
    const ChartRange r = set.charts[chart];
    for (std::uint32_t i = 0; i < r.count; ++i)
        for (std::uint32_t uv : set.triangles[set.chartTriangles[r.first + i]].index) {
            const UvPoint p = set.uvs[uv];
            box[0][0] = std::fmin(box[0][0], p.u);
            box[0][1] = std::fmin(box[0][1], p.v);
            box[1][0] = std::fmax(box[1][0], p.u);
            box[1][1] = std::fmax(box[1][1], p.v);
        }
}

// The whole texels the chart touches plus three on every side. For u from 2.3 to 7.6, x is 2 - 3 =
// -1 and the width is 12.6 cut to 12: texels 2 to 7 and six of margin. The chart must exist and
// have triangles, since an inverted box does not fit the integers.
void chartBoxWithMargin(const ChartSet& set, std::uint32_t chart, std::int32_t* x, std::int32_t* y, std::int32_t* width,
                        std::int32_t* height)
{
    float box[2][4];
    chartUvBox(set, chart, box);
    const float fu = std::floor(box[0][0]), fv = std::floor(box[0][1]);
    *x = static_cast<std::int32_t>(fu) - 3;
    *y = static_cast<std::int32_t>(fv) - 3;
    *width = static_cast<std::int32_t>(box[1][0] - fu + 1.0f + 6.0f);
    *height = static_cast<std::int32_t>(box[1][1] - fv + 1.0f + 6.0f);
}

// Appends the chart's edges that have no twin in the UV edge table, in triangle order and not as a
// connected outline. Existing segments are kept, and box may be null.
HRESULT collectChartBoundaryEdges(const ChartSet& set, std::uint32_t chart,
                                  GrowableArray<ChartBoundarySegment>& segments, float box[2][4])
{
    if (chart >= set.chartCount)
        return E_INVALIDARG;
    if (box)
        chartUvBox(set, chart, box);
    const ChartRange r = set.charts[chart];
    for (std::uint32_t i = 0; i < r.count; ++i) {
        const std::uint32_t t = set.chartTriangles[r.first + i];
        for (int k = 0; k < 3; ++k) {
            if (set.twins.records[3ull * t + k].twin >= 0)
                continue;
            const UvPoint a = set.uvs[set.triangles[t].index[k]];
            const UvPoint b = set.uvs[set.triangles[t].index[(k + 1) % 3]];
            // The last field names the edge as 3 x triangle + corner: 14 is the edge of triangle 4
            // from corner 2 back to corner 0.
            VM_RETURN_IF_FAILED(segments.push(ChartBoundarySegment{{a.u, a.v, 1, 1}, {b.u, b.v, 1, 1}, 3 * t + k}));
        }
    }
    return S_OK;
}

} // namespace vm
