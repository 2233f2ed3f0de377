// The outside part of a face that the labelled cut splits: the fixed
// patterns for the common configurations, each checked by the signed areas
// of its triangles in the face's plane (the weights (s, t) are the
// coordinates there), and ear clipping of the outside region's outline
// for folded patterns and the configurations no pattern covers.
#include "applications/mesh/blocks/mesh_cutter.h"

#include <cmath>

namespace vm {

namespace {

// The face's corners lie at (0, 0), (1, 0) and (0, 1) here, whatever its shape in space.
struct Point2 {
    double s, t;
};

// A vertex of the remainder: its index in the cut numbering and its place
// in the face's plane.
struct RemainderVertex {
    std::uint32_t vertex;
    Point2 at;
};

struct RemainderTriangle {
    RemainderVertex v[3];
};

// With the 12 entries a cutter can hold, the longest outline is the bridged one in
// fillByEarClipping: 4 face corners and 13 polygon vertices, 17 in all, which make at most 15
// triangles.
constexpr int kMaxRemainderTriangles = 24;
constexpr int kMaxOutline = 24;

// Twice the signed area of (a, b, c), positive when they turn the way the face's corners do. The
// whole face gives 1, the total from which the outside area is worked out.
double cross(const Point2& a, const Point2& b, const Point2& c)
{
    return (b.s - a.s) * (c.t - a.t) - (b.t - a.t) * (c.s - a.s);
}

Point2 cornerPoint(std::uint32_t k) { return k == 0 ? Point2{0, 0} : k == 1 ? Point2{1, 0} : Point2{0, 1}; }

// k is taken modulo 3, so callers can pass sums such as ci + 2 directly.
RemainderVertex cornerVertex(const MeshCutter& c, std::uint32_t face, std::uint32_t k)
{
    return {c.faces[3 * face + k % 3], cornerPoint(k % 3)};
}

RemainderVertex entryVertex(const PolygonEntry& e) { return {e.vertex, {e.s, e.t}}; }

struct TriangleList {
    RemainderTriangle items[kMaxRemainderTriangles];
    int count = 0;
    bool overflow = false;
    // A triangle that finds the list full is dropped and noted in overflow, which makes acceptable
    // refuse the pattern.
    void add(const RemainderVertex& a, const RemainderVertex& b, const RemainderVertex& c)
    {
        if (count == kMaxRemainderTriangles) {
            overflow = true;
            return;
        }
        items[count++] = {{a, b, c}};
    }
};

// Sums the fan from entry 0 in the same doubled units as cross.
double polygonArea2(const PolygonEntry* e, std::int32_t n)
{
    double sum = 0;
    for (std::int32_t i = 1; i + 1 < n; ++i)
        sum += cross({e[0].s, e[0].t}, {e[i].s, e[i].t}, {e[i + 1].s, e[i + 1].t});
    return sum;
}

// Every triangle keeps the face's orientation with a non-zero area, and
// together they fill the face minus the polygon.
bool acceptable(const TriangleList& list, double outsideArea2)
{
    if (list.overflow || list.count == 0)
        return false;
    double sum = 0;
    for (int i = 0; i < list.count; ++i) {
        const double a = cross(list.items[i].v[0].at, list.items[i].v[1].at, list.items[i].v[2].at);
        // Written as a negation so that a NaN area is refused along with zero and negative ones.
        if (!(a > 0))
            return false;
        sum += a;
    }
    // Positive areas alone would let a gap or an overlap pass; the total reveals it. The tolerance
    // allows for rounding in the float weights.
    return std::fabs(sum - outsideArea2) <= 1e-5;
}

// The patterns; false when the configuration has none.
bool fillTwoCorners(const MeshCutter& c, std::uint32_t face, std::int32_t n, const std::uint32_t counts[3],
                    TriangleList& out)
{
    // co is the corner that was cut off. The chain of cut points starts right after a kept corner
    // whose successor is not a corner.
    const std::uint32_t co = !counts[0] ? 0 : !counts[1] ? 1 : 2;
    std::int32_t start = -1;
    for (std::int32_t r = 0; r < n; ++r)
        if (c.entries[r].kind == kEntryCorner && c.entries[(r + 1) % n].kind != kEntryCorner)
            start = (r + 1) % n;
    if (start < 0)
        return false;
    const std::int32_t chain = n - 2; // every entry but the two corners
    if (chain < 2 || chain > 4)
        return false;
    // A fan round the cut-off corner, chain - 1 triangles. With corner 2 cut off halfway, the
    // chain (0.5, 0.5), (0, 0.5) gives one triangle of doubled area 0.25, and the polygon has the
    // other 0.75.
    const RemainderVertex corner = cornerVertex(c, face, co);
    for (std::int32_t t = 0; t + 1 < chain; ++t)
        out.add(entryVertex(c.entries[(start + t) % n]), corner, entryVertex(c.entries[(start + t + 1) % n]));
    return true;
}

bool fillOneCorner(const MeshCutter& c, std::uint32_t face, std::int32_t n, const std::uint32_t counts[3],
                   std::int32_t edgePoints, TriangleList& out)
{
    const std::uint32_t ci = counts[0] ? 0 : counts[1] ? 1 : 2;
    std::int32_t pi = 0;
    while (pi < n && !(c.entries[pi].kind == kEntryCorner))
        ++pi;
    RemainderVertex q[kMaxPolygonVertices];
    const std::int32_t m = n - 2; // the chain Q0 .. Qm after the corner
    for (std::int32_t k = 0; k <= m; ++k)
        q[k] = entryVertex(c.entries[(pi + 1 + k) % n]);
    // The chain must leave the kept corner along edge ci and return to it along edge ci + 2
    // (modulo 3). Otherwise the triangles below would not follow the face's edges.
    const std::uint8_t first = c.entries[(pi + 1) % n].edgeMask, last = c.entries[(pi + n - 1) % n].edgeMask;
    if (first != (1u << ci) || last != (1u << ((ci + 2) % 3)))
        return false;
    const RemainderVertex cj = cornerVertex(c, face, ci + 1), ck = cornerVertex(c, face, ci + 2);
    if (edgePoints == 2 && m >= 1 && m <= 3) {
        // q[p] is the pivot: the chain before it is joined to cj, the chain after it to ck, and
        // (q[p], cj, ck) fills the middle, m + 1 triangles in all. For m = 1 with both edges cut
        // at half, the doubled areas are 0.5 and 0.25, which is the 0.75 outside a polygon of
        // 0.25.
        const std::int32_t p = m == 1 ? 0 : 1;
        for (std::int32_t t = 0; t < p; ++t)
            out.add(q[t], cj, q[t + 1]);
        out.add(q[p], cj, ck);
        for (std::int32_t t = p; t < m; ++t)
            out.add(q[t], ck, q[t + 1]);
        return true;
    }
    // The polygon also reaches the opposite edge, with q[1] and q[2] on it, so only the two tips
    // at cj and ck remain outside.
    if (edgePoints == 4 && n == 5) {
        const std::uint8_t middle = static_cast<std::uint8_t>(1u << ((ci + 1) % 3));
        if (c.entries[(pi + 2) % n].edgeMask != middle || c.entries[(pi + 3) % n].edgeMask != middle)
            return false;
        out.add(q[0], cj, q[1]);
        out.add(q[2], ck, q[3]);
        return true;
    }
    return false;
}

// The number of edge points picks the pattern: 0 for a triangle within the face, 2 for a piece
// resting on one edge, 4 for a band between two edges, 6 for a hexagon touching all three. The
// cutter is not const because rotateEntriesToEdge writes c.rotated.
bool fillNoCorner(MeshCutter& c, std::uint32_t face, std::int32_t n, std::int32_t edgePoints, TriangleList& out)
{
    const RemainderVertex c0 = cornerVertex(c, face, 0), c1 = cornerVertex(c, face, 1), c2 = cornerVertex(c, face, 2);
    if (edgePoints == 0 && n == 3) {
        // Six triangles form a ring, three standing on the face's edges and three on the
        // polygon's. Starting at the entry nearest corner 0 pairs the two outlines; if a triangle
        // still folds over, acceptable refuses the list.
        const std::int32_t a = nearestPolygonEntry(c, c0.vertex, 3);
        const RemainderVertex ra = entryVertex(c.entries[a]), rb = entryVertex(c.entries[(a + 1) % 3]),
                              rc = entryVertex(c.entries[(a + 2) % 3]);
        out.add(c0, c1, ra);
        out.add(ra, c1, rb);
        out.add(rb, c1, c2);
        out.add(rb, c2, rc);
        out.add(rc, c2, c0);
        out.add(c0, ra, rc);
        return true;
    }
    if (edgePoints == 2 && (n == 3 || n == 4)) {
        std::uint32_t edge = 3;
        for (std::int32_t i = 0; i < n; ++i)
            if (c.entries[i].kind == kEntryEdge)
                edge = c.entries[i].edgeMask == 1 ? 0 : c.entries[i].edgeMask == 2 ? 1 : 2;
        rotateEntriesToEdge(c, edge, n);
        const std::uint8_t mask = static_cast<std::uint8_t>(1u << edge);
        // Two points on different edges leave only one entry with this mask, and the pattern does
        // not fit.
        if (c.rotated[0].edgeMask != mask || c.rotated[1].edgeMask != mask)
            return false;
        const RemainderVertex ea = entryVertex(c.rotated[0]), eb = entryVertex(c.rotated[1]);
        // With three entries j1 and jm are the same vertex and four triangles close the region.
        // With four entries a gap remains between them, which the fifth triangle fills from the
        // opposite corner.
        const RemainderVertex j1 = entryVertex(c.rotated[2]), jm = entryVertex(c.rotated[n - 1]);
        const RemainderVertex cs = cornerVertex(c, face, edge), ce = cornerVertex(c, face, edge + 1),
                              co = cornerVertex(c, face, edge + 2);
        out.add(cs, ea, jm);
        out.add(cs, jm, co);
        out.add(eb, ce, j1);
        out.add(j1, ce, co);
        if (n == 4)
            out.add(jm, j1, co);
        return true;
    }
    if (edgePoints == 4 && n == 4) {
        const std::uint8_t untouched = firstUntouchedEdge(c, n);
        if (untouched > 2)
            return false;
        // The untouched edge runs from corner k + 2 to corner k, so the two touched edges meet at
        // corner k + 1. That corner is cut off as one triangle, and the strip along the untouched
        // edge takes two. For untouched = 2, k is 0 and the lone corner is 1.
        const std::uint32_t k = (untouched + 1u) % 3;
        rotateEntriesToEdge(c, k, n);
        const std::uint8_t ka = static_cast<std::uint8_t>(1u << k), kb = static_cast<std::uint8_t>(1u << ((k + 1) % 3));
        if (c.rotated[0].edgeMask != ka || c.rotated[1].edgeMask != ka || c.rotated[2].edgeMask != kb ||
            c.rotated[3].edgeMask != kb)
            return false;
        const RemainderVertex a = cornerVertex(c, face, k), b = cornerVertex(c, face, k + 1),
                              d = cornerVertex(c, face, k + 2);
        out.add(a, entryVertex(c.rotated[0]), d);
        out.add(entryVertex(c.rotated[1]), b, entryVertex(c.rotated[2]));
        out.add(entryVertex(c.rotated[3]), d, entryVertex(c.rotated[0]));
        return true;
    }
    if (edgePoints == 6 && n == 6) {
        // The first of each edge's two points (in polygon order) is the one
        // nearer the edge's start corner.
        std::int32_t firstOn[3] = {-1, -1, -1};
        for (std::int32_t i = 0; i < n; ++i) {
            const std::uint8_t m = c.entries[i].edgeMask;
            const std::uint32_t e = m == 1 ? 0 : m == 2 ? 1 : m == 4 ? 2 : 3;
            if (e < 3 && c.entries[(i + 1) % n].edgeMask == m)
                firstOn[e] = i;
        }
        if (firstOn[0] < 0 || firstOn[1] < 0 || firstOn[2] < 0)
            return false;
        // Corner k is cut off by the first point on edge k, which leaves the corner, and the
        // second point on edge k + 2, which arrives at it.
        for (std::uint32_t k = 0; k < 3; ++k)
            out.add(cornerVertex(c, face, k), entryVertex(c.entries[firstOn[k]]),
                    entryVertex(c.entries[(firstOn[(k + 2) % 3] + 1) % n]));
        return true;
    }
    return false;
}

// Position of a boundary entry along the face's outline: corner k at k,
// a point on edge k at k + (its share of the edge).
double outlinePosition(const PolygonEntry& e)
{
    if (e.kind == kEntryCorner)
        return e.edgeMask == 5 ? 0.0 : e.edgeMask == 3 ? 1.0 : 2.0;
    if (e.edgeMask == 1)
        return e.s;
    if (e.edgeMask == 2)
        return 1.0 + e.t;
    // Edge 2 runs from (0, 1) back to (0, 0), so t falls along it: the point (0, 0.25) is at 2.75.
    return 2.0 + (1.0 - e.t);
}

bool isBoundaryEntry(const PolygonEntry& e) { return e.kind == kEntryCorner || e.kind == kEntryEdge; }

// The border counts as inside, so a vertex that merely touches a candidate ear blocks it. Expects
// (a, b, c) in the face's orientation.
bool insideClosed(const Point2& a, const Point2& b, const Point2& c, const Point2& p)
{
    return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

// Ear clipping of one outline (the region on its left).
void clipEars(RemainderVertex* outline, int n, TriangleList& out)
{
    // Each round adds one triangle and removes one vertex, shortening the caller's array in place,
    // so the outline is used up afterwards.
    while (n > 3) {
        int chosen = -1;
        int fallback = -1;
        double fallbackArea = -1;
        for (int i = 0; i < n && chosen < 0; ++i) {
            const RemainderVertex& a = outline[(i + n - 1) % n];
            const RemainderVertex& b = outline[i];
            const RemainderVertex& c = outline[(i + 1) % n];
            const double area = cross(a.at, b.at, c.at);
            // The vertex with the largest area is remembered in case no empty ear turns up, so
            // that every round can still remove one.
            if (area > fallbackArea) {
                fallbackArea = area;
                fallback = i;
            }
            if (!(area > 0))
                continue;
            bool empty = true;
            for (int k = 0; k < n && empty; ++k) {
                // Compared by vertex index, not by place in the outline: a bridged outline names
                // corner 0 and the bridge entry twice, and the second copy must not block an ear
                // at the first.
                const std::uint32_t v = outline[k].vertex;
                if (v == a.vertex || v == b.vertex || v == c.vertex)
                    continue;
                if (insideClosed(a.at, b.at, c.at, outline[k].at))
                    empty = false;
            }
            if (empty)
                chosen = i;
        }
        if (chosen < 0)
            chosen = fallback < 0 ? 0 : fallback;
        out.add(outline[(chosen + n - 1) % n], outline[chosen], outline[(chosen + 1) % n]);
        for (int k = chosen; k + 1 < n; ++k)
            outline[k] = outline[k + 1];
        --n;
    }
    // The outline round a single boundary entry starts and ends with the same vertex. If both
    // copies are left at the end, the triangle has no area and is dropped.
    if (n == 3 && outline[0].vertex != outline[2].vertex)
        out.add(outline[0], outline[1], outline[2]);
}

// True only for a proper crossing; segments that touch at an end or lie on one line do not count.
bool segmentsCross(const Point2& a, const Point2& b, const Point2& c, const Point2& d)
{
    const double d1 = cross(a, b, c), d2 = cross(a, b, d), d3 = cross(c, d, a), d4 = cross(c, d, b);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// The outside region cut into outlines between the places where the
// polygon touches the face's boundary, each clipped into ears.
void fillByEarClipping(MeshCutter& c, std::uint32_t face, std::int32_t n, TriangleList& out)
{
    RemainderVertex outline[kMaxOutline];
    std::int32_t boundary[kMaxPolygonVertices];
    std::int32_t b = 0;
    for (std::int32_t i = 0; i < n; ++i)
        if (isBoundaryEntry(c.entries[i]))
            boundary[b++] = i;
    if (b == 0) {
        // The polygon lies inside the face: the outline runs round the face
        // from C0, over a bridge to the nearest polygon vertex that C0 sees,
        // round the polygon backwards and back over the bridge.
        std::int32_t bridge = -1;
        double best = 0;
        const Point2 c0 = cornerPoint(0);
        for (std::int32_t i = 0; i < n; ++i) {
            const Point2 p{c.entries[i].s, c.entries[i].t};
            bool visible = true;
            for (std::int32_t k = 0; k < n && visible; ++k) {
                const std::int32_t k1 = (k + 1) % n;
                // The two polygon edges that end at the candidate meet the bridge there and are
                // left out.
                if (k == i || k1 == i)
                    continue;
                visible = !segmentsCross(c0, p, {c.entries[k].s, c.entries[k].t}, {c.entries[k1].s, c.entries[k1].t});
            }
            const double d = p.s * p.s + p.t * p.t;
            if (visible && (bridge < 0 || d < best)) {
                bridge = i;
                best = d;
            }
        }
        if (bridge < 0)
            bridge = 0;
        int m = 0;
        outline[m++] = cornerVertex(c, face, 0);
        outline[m++] = cornerVertex(c, face, 1);
        outline[m++] = cornerVertex(c, face, 2);
        outline[m++] = cornerVertex(c, face, 0);
        // k runs up to n so that the bridge entry comes again at the end, and 2 * n keeps the
        // index from going negative. For n = 3 and bridge = 1 the order is 1, 0, 2, 1; with the
        // four corners before it that makes 8 vertices, hence 6 triangles.
        for (std::int32_t k = 0; k <= n; ++k)
            outline[m++] = entryVertex(c.entries[(bridge - k + 2 * n) % n]);
        clipEars(outline, m, out);
        return;
    }
    // Each outline follows the face's border from one boundary entry to the next, through the
    // corners on the way, and returns through the interior entries between them in reverse, which
    // keeps the region on its left.
    for (std::int32_t q = 0; q < b; ++q) {
        const std::int32_t ia = boundary[q], ib = boundary[(q + 1) % b];
        const PolygonEntry& ea = c.entries[ia];
        const PolygonEntry& eb = c.entries[ib];
        const bool alone = b == 1;
        // The interior entries after ia, up to ib.
        const std::int32_t between = alone ? n - 1 : ((ib - ia) % n + n) % n - 1;
        // A lone boundary entry is its own successor and shares its mask with itself, so it is
        // excepted here; its outline goes once round the whole face.
        if (!alone && between == 0 && (ea.edgeMask & eb.edgeMask))
            continue; // the polygon runs along the face's edge here
        int m = 0;
        outline[m++] = entryVertex(ea);
        const double from = outlinePosition(ea);
        double to = outlinePosition(eb);
        // Positions repeat every 3. A point at 2.5 followed by one at 0.5 gives to = 3.5, so k =
        // 3, which is corner 0, falls between them. The strict comparisons below leave out a
        // corner that is itself one of the two entries.
        if (alone || to <= from)
            to += 3.0;
        for (int k = 1; k <= 6; ++k) {
            const double corner = static_cast<double>(k);
            if (corner > from && corner < to)
                outline[m++] = cornerVertex(c, face, static_cast<std::uint32_t>(k % 3));
        }
        outline[m++] = entryVertex(eb);
        for (std::int32_t k = between; k >= 1; --k)
            outline[m++] = entryVertex(c.entries[(ia + k) % n]);
        clipEars(outline, m, out);
    }
}

} // namespace

std::int32_t nearestPolygonEntry(const MeshCutter& cutter, std::uint32_t vertex, std::int32_t count)
{
    if (count <= 0)
        return -1;
    // Source vertices are read from cutter.positions, the array the clipper reads too, so both
    // ends of a distance are in the frame of the cut even when that is turned.
    const auto at = [&](std::uint32_t v) -> const Float4& {
        return v < cutter.newVertexBase ? cutter.positions[v] : cutter.newVertices[v - cutter.newVertexBase].position;
    };
    const Float4& p = at(vertex);
    std::int32_t best = 0;
    float bestDistance = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const Float4& q = at(cutter.entries[i].vertex);
        const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
        const float d = dx * dx + dy * dy + dz * dz;
        if (i == 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void rotateEntriesToEdge(MeshCutter& cutter, std::uint32_t edge, std::int32_t count)
{
    // Whole masks are compared, so a corner with its two bits does not count as lying on the edge.
    // If nothing lies on it, the order stays as it is, and callers have to check the masks of the
    // result.
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << edge);
    std::int32_t start = 0;
    while (start < count && cutter.entries[start].edgeMask != mask)
        ++start;
    if (start == count)
        start = 0;
    else if (start == 0 && count > 1 && cutter.entries[count - 1].edgeMask == mask)
        start = count - 1; // the run wraps: start at its first entry
    // With the edge's points at entries 3 and 0 of four, start is 3 and the order becomes 3, 0, 1,
    // 2.
    for (std::int32_t i = 0; i < count; ++i)
        cutter.rotated[i] = cutter.entries[(start + i) % count];
}

std::uint8_t firstUntouchedEdge(const MeshCutter& cutter, std::int32_t count)
{
    // Masks 1, 2 and 4 map to edges 0, 1 and 2. Corners and interior points fall into the spare
    // slot 3 and touch no edge; masks above 6 are read as 6 to stay within the table.
    static constexpr std::uint8_t kEdgeOfMask[7] = {3, 0, 1, 3, 2, 3, 3};
    bool touched[4] = {false, false, false, false};
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t m = cutter.entries[i].edgeMask > 6 ? 6 : cutter.entries[i].edgeMask;
        touched[kEdgeOfMask[m]] = true;
    }
    for (std::uint8_t e = 0; e < 3; ++e)
        if (!touched[e])
            return e;
    return 255;
}

HRESULT fillOutsideRemainder(MeshCutter& cutter, std::uint32_t face, std::int32_t insideTriangleCount,
                             const std::uint32_t cornerCounts[3])
{
    const std::int32_t n = insideTriangleCount + 2;
    if (n < 3 || n > kMaxPolygonVertices)
        return E_UNEXPECTED;
    const std::uint32_t j = cornerCounts[0] + cornerCounts[1] + cornerCounts[2];
    // With all three corners in the polygon nothing is left outside.
    if (j >= 3)
        return S_OK;
    std::int32_t edgePoints = 0;
    for (std::int32_t i = 0; i < n; ++i)
        edgePoints += cutter.entries[i].kind == kEntryEdge ? 1 : 0;
    // The whole face has doubled area 1 in its weights, so a polygon of 0.75 leaves 0.25 for the
    // triangles to fill.
    const double outsideArea2 = 1.0 - polygonArea2(cutter.entries, n);

    TriangleList list;
    bool listed = false;
    if (j == 2)
        listed = fillTwoCorners(cutter, face, n, cornerCounts, list);
    else if (j == 1)
        listed = fillOneCorner(cutter, face, n, cornerCounts, edgePoints, list);
    else
        listed = fillNoCorner(cutter, face, n, edgePoints, list);
    if (!listed || !acceptable(list, outsideArea2)) {
        // The triangles of a refused pattern must go before ear clipping adds its own, or the
        // region would be covered twice.
        list.count = 0;
        list.overflow = false;
        fillByEarClipping(cutter, face, n, list);
    }
    // The outside triangles carry the same face index and own bit as the fan of the inside
    // polygon.
    const std::uint32_t flags = face < cutter.ownFaceCount ? 1u : 0u;
    for (int i = 0; i < list.count; ++i)
        VM_RETURN_IF_FAILED(cutter.triangles.push(
            {{list.items[i].v[0].vertex, list.items[i].v[1].vertex, list.items[i].v[2].vertex}, face, flags}));
    return S_OK;
}

} // namespace vm
