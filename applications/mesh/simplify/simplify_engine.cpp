/*
 * Simplifies a triangle mesh by collapsing its cheapest edges one after another until a target or
 * minimum is reached. Half-edges, three per triangle, link neighbouring triangles; a quadric per
 * vertex prices edges, and a heap yields the lowest price. After a legality check, a collapse
 * merges one end of the edge into the other, removes the triangles on the edge and prices the
 * edges around the merged vertex again. Progress is counted in the caller's SimplificationTarget,
 * whose region counts also limit the work in own-region mode. The surviving triangles and vertices
 * are packed into the output at the end.
 */
#include "applications/mesh/simplify/simplify_engine.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/vector3_products.h"
#include "applications/numerics/quadric_minimum.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <utility>

namespace vm {
namespace {

// Means "none" for half-edges, edges and vertices alike; runEngine bounds the mesh so that no real
// index reaches it.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr double kMinNormal = 1e-12;
constexpr double kMinQuality = 1.1920928955078125e-7;
constexpr double kMinEdge = 1.1920929e-7;
// Factor on the quadrics of vertices away from the own region, which makes edges there dearer and
// so leaves them for later.
constexpr double kOtherRegionWeight = 64.0;

Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 operator*(Vector3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double length(Vector3 a) { return std::sqrt(dot3(a, a)); }
Vector3 vec(const Float4& p) { return {p.x, p.y, p.z}; }

// Weighted sum of squared distances to planes u.x + d = 0. q[0] to q[5] are the upper triangle of
// the symmetric matrix, q[6] to q[8] the linear terms with their factor 2 included, q[9] the
// constant. The plane z = 2 (u = (0, 0, 1), d = -2, w = 1) gives q[5] = 1, q[8] = -4, q[9] = 4, so
// a point at z = 5 costs 25 - 20 + 4 = 9.
struct Quadric {
    double q[10] = {};

    void addPlane(Vector3 u, double d, double w)
    {
        q[0] += w * u.x * u.x;
        q[1] += w * u.x * u.y;
        q[2] += w * u.x * u.z;
        q[3] += w * u.y * u.y;
        q[4] += w * u.y * u.z;
        q[5] += w * u.z * u.z;
        q[6] += w * 2.0 * d * u.x;
        q[7] += w * 2.0 * d * u.y;
        q[8] += w * 2.0 * d * u.z;
        q[9] += w * d * d;
    }
    void add(const Quadric& o)
    {
        for (int i = 0; i < 10; ++i)
            q[i] += o.q[i];
    }
    void scale(double w)
    {
        for (double& v : q)
            v *= w;
    }
    double at(Vector3 p) const
    {
        // Mixed terms are stored once and doubled here; the linear ones were doubled in addPlane.
        return q[0] * p.x * p.x + 2 * q[1] * p.x * p.y + 2 * q[2] * p.x * p.z + q[3] * p.y * p.y +
               2 * q[4] * p.y * p.z + q[5] * p.z * p.z + q[6] * p.x + q[7] * p.y + q[8] * p.z + q[9];
    }
};

// One undirected edge. halfEdge is kNone once the edge is gone, and heapPos is -1 while it is not
// in the heap.
struct EdgeEntry {
    Float4 position{};
    std::uint32_t halfEdge = kNone;
    std::int32_t heapPos = -1;
    double cost = FLT_MAX;
};

// Steps within one triangle, whose half-edges are 3t, 3t + 1 and 3t + 2: after 5 comes 3, and
// before 3 comes 5.
std::uint32_t nextHalf(std::uint32_t h) { return h - h % 3 + (h % 3 + 1) % 3; }
std::uint32_t prevHalf(std::uint32_t h) { return h - h % 3 + (h % 3 + 2) % 3; }

// Serves a single run: it edits its own copies of the mesh, while target_ refers to the caller's
// object, which must outlive it.
class Engine {
public:
    Engine(const SimplifyInput& mesh, double limit, SimplificationTarget& target, bool ownRegion)
        : limit_(limit), target_(target), ownRegion_(ownRegion), positions_(mesh.positions), triangles_(mesh.triangles),
          colours_(mesh.colours), movable_(mesh.movable)
    {
    }

    HRESULT run(std::uint32_t minimum, SimplifyOutput& out)
    {
        setUp();
        loop(minimum);
        output(out);
        return S_OK;
    }

private:
    std::uint32_t tri(std::uint32_t h) const { return h / 3; }
    std::uint32_t from(std::uint32_t h) const { return triangles_[h / 3].v[h % 3]; }
    std::uint32_t to(std::uint32_t h) const { return from(nextHalf(h)); }
    // Movable vertices come first in the vertex list; those from movable_ on are fixed.
    bool movable(std::uint32_t v) const { return v < movable_; }

    void setUp()
    {
        const std::uint32_t triangleCount = static_cast<std::uint32_t>(triangles_.size());
        alive_.assign(triangleCount, 1);
        aliveCount_ = triangleCount;
        // The order matters: quadrics look at twins to find open edges, the weighting scales
        // finished quadrics, and pricing reads the result.
        buildHalfEdges();
        buildQuadrics();
        if (ownRegion_)
            weightQuadrics();
        heap_.reserve(edges_.size());
        for (std::uint32_t h = 0; h < 3 * triangleCount; ++h) {
            if (!represents_[h])
                continue;
            EdgeEntry& e = edges_[edgeId_[h]];
            e.halfEdge = h;
            e.heapPos = -1;
            e.cost = FLT_MAX;
            // Edges that are too long stay out of the heap for now; collapse can insert them later
            // if a moved vertex shortens them.
            if (eligible(h)) {
                price(edgeId_[h]);
                heapInsert(edgeId_[h]);
            }
        }
        classify();
    }

    // Pairs each half-edge with the one running the other way along the same edge and numbers the
    // edges. The work per bin is small because a bin holds just the half-edges that share their
    // smaller vertex.
    void buildHalfEdges()
    {
        const std::uint32_t halfCount = static_cast<std::uint32_t>(3 * triangles_.size());
        twin_.assign(halfCount, kNone);
        edgeId_.assign(halfCount, kNone);
        represents_.assign(halfCount, 0);
        // Half-edges binned by their smaller vertex, each bin in half-edge
        // order: the first one of a key represents the edge, the second one
        // is its twin, any further one stays unpaired.
        const std::uint32_t vertexCount = static_cast<std::uint32_t>(positions_.size());
        // Counts are kept one place further on, so the running sum turns them into bin starts:
        // bins of 2, 0 and 1 give 0, 2, 2, 3.
        std::vector<std::uint32_t> start(vertexCount + 1, 0);
        for (std::uint32_t h = 0; h < halfCount; ++h)
            ++start[std::min(from(h), to(h)) + 1];
        for (std::uint32_t v = 0; v < vertexCount; ++v)
            start[v + 1] += start[v];
        std::vector<std::uint32_t> bins(halfCount);
        // Write positions that advance while start keeps the bin limits for the pass below.
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::uint32_t h = 0; h < halfCount; ++h)
            bins[fill[std::min(from(h), to(h))]++] = h;
        // Within a bin, the half-edges of one other vertex in half-edge
        // order (a stable sort): the first of them represents the edge and
        // the first later one running the other way is its twin; each
        // further one represents an edge of its own.
        std::uint32_t edgeCount = 0;
        for (std::uint32_t v = 0; v < vertexCount; ++v) {
            const auto first = bins.begin() + start[v], last = bins.begin() + start[v + 1];
            std::stable_sort(first, last, [&](std::uint32_t a, std::uint32_t b) {
                return std::max(from(a), to(a)) < std::max(from(b), to(b));
            });
            for (std::uint32_t i = start[v]; i < start[v + 1];) {
                const std::uint32_t other = std::max(from(bins[i]), to(bins[i]));
                const std::uint32_t lead = bins[i];
                represents_[lead] = 1;
                edgeId_[lead] = edgeCount++;
                std::uint32_t j = i + 1;
                for (; j < start[v + 1] && std::max(from(bins[j]), to(bins[j])) == other; ++j) {
                    const std::uint32_t h = bins[j];
                    // Half-edges running the same way are not paired. With a-b, b-a and again a-b,
                    // the first two become twins and the third gets its own edge without a twin,
                    // like a boundary.
                    if (twin_[lead] == kNone && from(lead) == to(h)) {
                        twin_[lead] = h;
                        twin_[h] = lead;
                        edgeId_[h] = edgeId_[lead];
                    } else {
                        represents_[h] = 1;
                        edgeId_[h] = edgeCount++;
                    }
                }
                i = j;
            }
        }
        // Representatives are numbered in half-edge order.
        std::vector<std::uint32_t> renumber(edgeCount, kNone);
        std::uint32_t next = 0;
        for (std::uint32_t h = 0; h < halfCount; ++h)
            if (represents_[h])
                renumber[edgeId_[h]] = next++;
        for (std::uint32_t h = 0; h < halfCount; ++h)
            edgeId_[h] = renumber[edgeId_[h]];
        edges_.assign(edgeCount, EdgeEntry{});
    }

    void buildQuadrics()
    {
        quadrics_.assign(positions_.size(), Quadric{});
        for (std::uint32_t t = 0; t < triangles_.size(); ++t) {
            const MeshTriangle& tr = triangles_[t];
            const Vector3 p0 = vec(positions_[tr.v[0]]);
            const Vector3 n = cross3(vec(positions_[tr.v[1]]) - p0, vec(positions_[tr.v[2]]) - p0);
            const double len = length(n);
            // Skips triangles of almost no area, whose normal has no usable direction; the
            // negation also catches NaN.
            if (!(len >= kMinNormal))
                continue;
            const Vector3 u = n * (1.0 / len);
            // The cross product is twice the area, so each corner gets a third of the area: legs
            // of 3 and 4 give 12 x 0.5 / 3 = 2.
            const double w = len * 0.5 / 3.0;
            for (std::uint32_t k = 0; k < 3; ++k)
                quadrics_[tr.v[k]].addPlane(u, -dot3(u, p0), w);
        }
        for (std::uint32_t h = 0; h < twin_.size(); ++h) {
            if (twin_[h] != kNone || !alive_[tri(h)])
                continue;
            const MeshTriangle& tr = triangles_[tri(h)];
            const Vector3 p0 = vec(positions_[tr.v[0]]);
            const Vector3 n = cross3(vec(positions_[tr.v[1]]) - p0, vec(positions_[tr.v[2]]) - p0);
            const double nLen = length(n);
            const Vector3 a = vec(positions_[from(h)]);
            const Vector3 edge = vec(positions_[to(h)]) - a;
            const double eLen = length(edge);
            // Both lengths are divisors below.
            if (!(nLen >= kMinNormal) || !(eLen > 0.0))
                continue;
            const Vector3 p = cross3(edge * (1.0 / eLen), n * (1.0 / nLen)) * eLen;
            const Vector3 m = cross3(p, edge);
            const double mLen = length(m);
            if (!(mLen >= kMinNormal))
                continue;
            const Vector3 u = m * (1.0 / mLen);
            // p is perpendicular to the edge and as long as it, so mLen is the squared edge
            // length: an open edge of length 2 adds weight 2 at both ends.
            quadrics_[from(h)].addPlane(u, -dot3(u, a), 0.5 * mLen);
            quadrics_[to(h)].addPlane(u, -dot3(u, a), 0.5 * mLen);
        }
    }

    bool inOwnRegion(std::uint32_t t) const { return target_.triangleRegions[t] == target_.ownRegion; }

    void weightQuadrics()
    {
        // Weights are lowered to 1 and not raised again, so a vertex shared by a near and a far
        // triangle counts as near in whatever order they come.
        std::vector<double> weight(positions_.size(), kOtherRegionWeight);
        for (std::uint32_t t = 0; t < triangles_.size(); ++t) {
            bool near = inOwnRegion(t);
            for (std::uint32_t k = 0; k < 3 && !near; ++k) {
                const std::uint32_t tw = twin_[3 * t + k];
                // A triangle across an edge from the own region counts as near too.
                near = tw != kNone && inOwnRegion(tri(tw));
            }
            if (near)
                for (std::uint32_t k = 0; k < 3; ++k)
                    weight[triangles_[t].v[k]] = 1.0;
        }
        for (std::uint32_t v = 0; v < positions_.size(); ++v)
            quadrics_[v].scale(weight[v]);
    }

    bool eligible(std::uint32_t h) const
    {
        // A limit of 0 means no limit. Otherwise the edge must be strictly shorter, compared in
        // squares to save the root.
        if (limit_ == 0.0)
            return true;
        const Vector3 d = vec(positions_[to(h)]) - vec(positions_[from(h)]);
        return dot3(d, d) < limit_ * limit_;
    }

    // Sets the place an edge would collapse to and the cost of doing so. It reads the ends'
    // current positions and quadrics, so it has to run again when either changes.
    void price(std::uint32_t edge)
    {
        EdgeEntry& e = edges_[edge];
        const std::uint32_t s = from(e.halfEdge);
        const std::uint32_t t = to(e.halfEdge);
        const Vector3 ps = vec(positions_[s]);
        const Vector3 pt = vec(positions_[t]);
        // An edge with a fixed end keeps a finite worst cost; it can be taken from the heap, but
        // legal refuses it.
        if (!movable(s) || !movable(t)) {
            e.cost = FLT_MAX;
            const Vector3 mid = (ps - pt) * 0.5;
            e.position = {static_cast<float>(pt.x + mid.x), static_cast<float>(pt.y + mid.y),
                          static_cast<float>(pt.z + mid.z), 1.0f};
            return;
        }
        Quadric q = quadrics_[s];
        q.add(quadrics_[t]);
        float solved[4];
        double cost;
        Float4 position;
        if (solveQuadricMinimum(q.q, solved)) {
            position = {solved[0], solved[1], solved[2], 1.0f};
            // Evaluated at the position already rounded to float, the one that will be stored.
            cost = q.at(vec(position));
        } else {
            // Without a unique minimum, three points on the edge are tried, at 0.5, 0.8 and 0.2 of
            // the way from s to t. The middle has to beat both others strictly; when all three
            // cost the same, 0.8 is taken.
            auto along = [&](double f) {
                const Vector3 d = pt - ps;
                return Float4{static_cast<float>(ps.x + f * d.x), static_cast<float>(ps.y + f * d.y),
                              static_cast<float>(ps.z + f * d.z), 1.0f};
            };
            const Float4 mid = along(0.5), far = along(0.8), near = along(0.2);
            const double cMid = q.at(vec(mid)), cFar = q.at(vec(far)), cNear = q.at(vec(near));
            if (cMid < std::min(cFar, cNear)) {
                position = mid;
                cost = cMid;
            } else if (cNear < cFar) {
                position = near;
                cost = cNear;
            } else {
                position = far;
                cost = cFar;
            }
        }
        // A NaN would compare false with everything and break the heap order.
        if (std::isnan(cost)) {
            e.cost = FLT_MAX;
            return;
        }
        e.cost = cost;
        e.position = position;
    }

    // Heap of edge ids by cost, positions stored back into the records.
    void heapSet(std::size_t pos, std::uint32_t edge)
    {
        heap_[pos] = edge;
        edges_[edge].heapPos = static_cast<std::int32_t>(pos);
    }
    void siftUp(std::size_t pos)
    {
        const std::uint32_t edge = heap_[pos];
        while (pos > 0) {
            const std::size_t parent = (pos - 1) / 2;
            // Stops at equal costs, so ties cause no needless moves.
            if (edges_[heap_[parent]].cost <= edges_[edge].cost)
                break;
            heapSet(pos, heap_[parent]);
            pos = parent;
        }
        heapSet(pos, edge);
    }
    void siftDown(std::size_t pos)
    {
        const std::uint32_t edge = heap_[pos];
        const std::size_t size = heap_.size();
        for (;;) {
            std::size_t child = 2 * pos + 1;
            if (child >= size)
                break;
            if (child + 1 < size && edges_[heap_[child + 1]].cost < edges_[heap_[child]].cost)
                ++child;
            if (edges_[edge].cost <= edges_[heap_[child]].cost)
                break;
            heapSet(pos, heap_[child]);
            pos = child;
        }
        heapSet(pos, edge);
    }
    void heapInsert(std::uint32_t edge)
    {
        heap_.push_back(edge);
        edges_[edge].heapPos = static_cast<std::int32_t>(heap_.size() - 1);
        siftUp(heap_.size() - 1);
    }
    void heapRemove(std::uint32_t edge)
    {
        const std::int32_t pos = edges_[edge].heapPos;
        if (pos < 0)
            return;
        // Marked as absent before the last entry fills the gap.
        edges_[edge].heapPos = -1;
        const std::uint32_t last = heap_.back();
        heap_.pop_back();
        // The removed edge was itself the last entry, so there is no gap to fill.
        if (static_cast<std::size_t>(pos) == heap_.size())
            return;
        heapSet(static_cast<std::size_t>(pos), last);
        // The entry moved here comes from another branch and may be cheaper than its new parent or
        // dearer than its new children. At most one of the two sifts moves it.
        siftUp(static_cast<std::size_t>(pos));
        siftDown(static_cast<std::size_t>(edges_[last].heapPos));
    }
    // Restores the order after a new price in either direction, and inserts the edge if it was not
    // in the heap.
    void heapUpdate(std::uint32_t edge)
    {
        if (edges_[edge].heapPos < 0) {
            heapInsert(edge);
            return;
        }
        const std::size_t pos = static_cast<std::size_t>(edges_[edge].heapPos);
        siftUp(pos);
        siftDown(static_cast<std::size_t>(edges_[edge].heapPos));
    }

    // The triangles around v starting at outgoing half-edge h0, turning
    // forward and, from a boundary, backward; at most `limit` steps.
    void fan(std::uint32_t h0, std::uint32_t limit, std::vector<std::uint32_t>& out) const
    {
        out.clear();
        std::uint32_t h = h0;
        bool closed = false;
        for (std::uint32_t step = 0; step < limit; ++step) {
            out.push_back(h);
            // prevHalf(h) runs into the vertex, so its twin leaves it again and belongs to the
            // next triangle.
            const std::uint32_t tw = twin_[prevHalf(h)];
            if (tw == kNone)
                break;
            h = tw;
            if (h == h0) {
                closed = true;
                break;
            }
        }
        // A closed ring has been visited completely; walking backward would list triangles twice.
        if (closed)
            return;
        // The forward walk ended at an open edge, or at the limit, which also stops this loop. The
        // twin of an outgoing half-edge runs into the vertex, and the half-edge after it leaves
        // again.
        std::uint32_t tw = twin_[h0];
        while (tw != kNone && out.size() < limit) {
            h = nextHalf(tw);
            if (h == h0)
                break;
            out.push_back(h);
            tw = twin_[h];
        }
    }

    // Marks the vertices on open edges and those whose triangles do not form one single fan. It
    // also gives each used vertex a half-edge to start walking from.
    void classify()
    {
        const std::uint32_t vertexCount = static_cast<std::uint32_t>(positions_.size());
        const std::uint32_t halfCount = static_cast<std::uint32_t>(twin_.size());
        boundary_.assign(vertexCount, 0);
        complex_.assign(vertexCount, 0);
        corner_.assign(vertexCount, kNone);
        std::vector<std::uint32_t> count(vertexCount, 0);
        for (std::uint32_t h = 0; h < halfCount; ++h) {
            ++count[from(h)];
            if (corner_[from(h)] == kNone)
                corner_[from(h)] = h;
        }
        std::vector<std::uint32_t> walk;
        for (std::uint32_t h = 0; h < halfCount; ++h) {
            const std::uint32_t v = from(h);
            // Two steps more than the count, so that a walk that is too long can be noticed.
            fan(h, std::min(count[v] + 2, halfCount), walk);
            // Two triangles that touch in just one vertex give a count of 2 but a walk of 1, so
            // that vertex is complex.
            if (walk.size() != count[v])
                complex_[v] = 1;
            if (count[v] < walk.size())
                for (std::uint32_t k = 0; k < 3; ++k)
                    complex_[triangles_[tri(h)].v[k]] = 1;
            if (twin_[h] == kNone)
                boundary_[from(h)] = boundary_[to(h)] = 1;
        }
        triStamp_.assign(triangles_.size(), 0);
        vertexStamp_.assign(vertexCount, 0);
    }

    // At or below its target a region may lose no more triangles; a triangle without a region is
    // never held back.
    bool regionFull(std::uint32_t t) const
    {
        const std::uint32_t r = target_.triangleRegions[t];
        return r != kNoRegion && target_.regionCounts[r] <= target_.regionTargets[r];
    }

    // Tells whether collapsing h onto this position keeps the mesh well formed. It leaves the
    // triangles around both ends in fanS_ and fanT_, which collapse relies on, so no other call
    // may come between the two.
    bool legal(std::uint32_t h, const Float4& position)
    {
        const std::uint32_t s = from(h);
        const std::uint32_t t = to(h);
        if (s == t || !movable(s) || !movable(t))
            return false;
        if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
            return false;
        const std::uint32_t tw = twin_[h];
        const std::uint32_t o1 = from(prevHalf(h));
        const std::uint32_t o2 = tw == kNone ? kNone : from(prevHalf(tw));
        // Both triangles have the same three corners, back to back; a collapse would leave nothing
        // sensible between them.
        if (tw != kNone && o1 == o2)
            return false;
        if (tw == kNone) {
            if (complex_[s] || complex_[t] || complex_[o1] || !movable(o1))
                return false;
            if (twin_[nextHalf(h)] != kNone && twin_[prevHalf(h)] != kNone && boundary_[o1])
                return false;
        } else {
            if (complex_[s] || complex_[t] || complex_[o1] || complex_[o2] || !movable(o1) || !movable(o2))
                return false;
            // An inner edge between two boundary vertices: merging them would pinch the surface to
            // a point.
            if (boundary_[s] && boundary_[t])
                return false;
        }
        if (ownRegion_) {
            // Checked again for each edge, because earlier collapses have changed these counts.
            if (target_.lastCurrent <= target_.counts->target)
                return false;
            const std::uint32_t own = target_.ownRegion;
            if (target_.regionCounts[own] <= target_.regionTargets[own])
                return false;
            if (regionFull(tri(h)) || (tw != kNone && regionFull(tri(tw))))
                return false;
        }

        const std::uint32_t limit = static_cast<std::uint32_t>(twin_.size());
        fan(corner_[s], limit, fanS_);
        fan(corner_[t], limit, fanT_);
        // Raising a counter makes the old stamps invalid at once, without clearing the arrays.
        ++triCounter_;
        ++vertexCounter_;
        for (std::uint32_t g : fanS_) {
            triStamp_[tri(g)] = triCounter_;
            for (std::uint32_t k = 0; k < 3; ++k)
                vertexStamp_[triangles_[tri(g)].v[k]] = vertexCounter_;
        }
        // The corners opposite the edge are neighbours of both ends by nature, so they are taken
        // out again.
        vertexStamp_[o1] = 0;
        if (o2 != kNone)
            vertexStamp_[o2] = 0;
        const std::uint32_t edgeTri1 = tri(h);
        const std::uint32_t edgeTri2 = tw == kNone ? kNone : tri(tw);
        for (std::uint32_t g : fanT_) {
            const std::uint32_t ft = tri(g);
            if (ft == edgeTri1 || ft == edgeTri2)
                continue;
            if (triStamp_[ft] == triCounter_)
                return false;
            const std::uint32_t across = twin_[nextHalf(g)];
            if (across != kNone && triStamp_[tri(across)] == triCounter_)
                return false;
            const std::uint32_t a = to(g);
            const std::uint32_t b = to(nextHalf(g));
            // Another common neighbour x of s and t would turn the edges s-x and t-x into two
            // edges between the same vertices.
            if (vertexStamp_[a] == vertexCounter_ || vertexStamp_[b] == vertexCounter_ || complex_[a] || complex_[b])
                return false;
        }

        // No triangle of either fan may fold over or become a sliver.
        ++triCounter_;
        triStamp_[edgeTri1] = triCounter_;
        if (edgeTri2 != kNone)
            triStamp_[edgeTri2] = triCounter_;
        const Vector3 p = vec(position);
        // Stays at this value, and so passes, if no other triangle surrounds the edge.
        double quality = DBL_MAX;
        for (const std::vector<std::uint32_t>* list : {&fanS_, &fanT_}) {
            for (std::uint32_t g : *list) {
                const std::uint32_t ft = tri(g);
                if (triStamp_[ft] == triCounter_)
                    continue;
                const Vector3 moved = vec(positions_[from(g)]);
                const Vector3 f1 = vec(positions_[to(g)]);
                const Vector3 f2 = vec(positions_[to(nextHalf(g))]);
                const Vector3 oldNormal = cross3(f1 - moved, f2 - moved);
                // Lies in the old triangle's plane, perpendicular to the side that stays. Its
                // products with the old and new corner have opposite signs if the corner crosses
                // that side, which would turn the triangle over.
                const Vector3 side = cross3(f2 - f1, oldNormal);
                if (dot3(side, moved - f1) * dot3(side, p - f1) < 0.0)
                    return false;
                const Vector3 e0 = f1 - p, e1 = f2 - f1, e2 = p - f2;
                const double l0 = dot3(e0, e0), l1 = dot3(e1, e1), l2 = dot3(e2, e2);
                const double area2 = length(cross3(e0, e2 * -1.0));
                double q = 0.0;
                // Twice the area over the longest squared side: a right triangle with legs of 1
                // gives 1 / 2 = 0.5. A side shorter than kMinEdge leaves 0, which is refused.
                if (std::sqrt(std::min({l0, l1, l2})) >= kMinEdge && area2 > 0.0)
                    q = area2 / std::max({l0, l1, l2});
                quality = std::min(quality, q);
            }
        }
        return !(quality < kMinQuality);
    }

    // Removes a triangle whose edge hEdge has shrunk to a point. Its other two sides now coincide,
    // so they become one edge that keeps the id of h1, and the neighbours across them become
    // twins.
    void killTriangle(std::uint32_t hEdge)
    {
        const std::uint32_t t = tri(hEdge);
        const std::uint32_t h1 = nextHalf(hEdge);
        const std::uint32_t h2 = prevHalf(hEdge);
        const std::uint32_t a = twin_[h1];
        const std::uint32_t b = twin_[h2];
        const std::uint32_t keep = edgeId_[h1];
        const std::uint32_t gone = edgeId_[h2];
        heapRemove(gone);
        edges_[gone].halfEdge = kNone;
        if (a != kNone) {
            twin_[a] = b;
            edgeId_[a] = keep;
        }
        if (b != kNone) {
            twin_[b] = a;
            edgeId_[b] = keep;
        }
        // No neighbour on either side: the merged edge disappears with the triangle.
        if (a == kNone && b == kNone) {
            heapRemove(keep);
            edges_[keep].halfEdge = kNone;
        } else {
            edges_[keep].halfEdge = a != kNone ? a : b;
            represents_[a != kNone ? a : b] = 1;
            if (a != kNone && b != kNone)
                represents_[b] = 0;
        }
        // The opposite corner keeps a live outgoing half-edge.
        const std::uint32_t o = from(h2);
        if (b != kNone)
            corner_[o] = nextHalf(b);
        else if (a != kNone)
            corner_[o] = a;
        else
            corner_[o] = kNone;
        alive_[t] = 0;
        --aliveCount_;
        // fetch_sub returns the old value, so 1 is taken off to get the count after this removal.
        target_.lastCurrent = target_.counts->current.fetch_sub(1, std::memory_order_relaxed) - 1;
        if (ownRegion_) {
            const std::uint32_t r = target_.triangleRegions[t];
            // A region's count is not taken below 1 here.
            if (r != kNoRegion && target_.regionCounts[r] > 1)
                --target_.regionCounts[r];
        }
    }

    // Merges s into t at the stored position. It needs the fans left by a successful legal call,
    // and reads s, t and the twin first because the loop below rewrites the corners.
    void collapse(std::uint32_t edge)
    {
        const std::uint32_t h = edges_[edge].halfEdge;
        const std::uint32_t s = from(h);
        const std::uint32_t t = to(h);
        const std::uint32_t tw = twin_[h];
        const Float4 position = edges_[edge].position;
        boundary_[t] = boundary_[t] | boundary_[s];
        for (std::uint32_t g : fanS_)
            triangles_[tri(g)].v[g % 3] = t;
        // Done before positions_[t] is overwritten, as both old ends are needed.
        if (!colours_.empty()) {
            // The colour at the new place, interpolated along the edge.
            const Vector3 ps = vec(positions_[s]), d = vec(positions_[t]) - ps;
            const double dd = dot3(d, d);
            // The place projected onto the edge and kept between the ends: a quarter of the way
            // from s mixes 0.75 of its colour with 0.25 of t's. An edge of zero length takes the
            // colour of t.
            const double l = dd > 0.0 ? std::clamp(dot3(vec(position) - ps, d) / dd, 0.0, 1.0) : 1.0;
            const Float4 cs = colours_[s], ct = colours_[t];
            const auto mix = [l](float a, float b) { return static_cast<float>(a + l * (double(b) - a)); };
            colours_[t] = Float4{mix(cs.x, ct.x), mix(cs.y, ct.y), mix(cs.z, ct.z), mix(cs.w, ct.w)};
        }
        positions_[t] = position;
        // The merged vertex keeps the planes of both, so error adds up over successive collapses.
        quadrics_[t].add(quadrics_[s]);
        edges_[edge].halfEdge = kNone;
        killTriangle(h);
        if (tw != kNone)
            killTriangle(tw);
        // Chosen after the triangles are removed, because the start must be a half-edge of a
        // living one.
        corner_[s] = kNone;
        corner_[t] = kNone;
        for (const std::vector<std::uint32_t>* list : {&fanT_, &fanS_})
            for (std::uint32_t g : *list)
                if (corner_[t] == kNone && alive_[tri(g)])
                    corner_[t] = g;
        if (corner_[t] == kNone)
            return;
        fan(corner_[t], static_cast<std::uint32_t>(twin_.size()), fanT_);
        for (std::uint32_t g : fanT_) {
            // The two sides of each triangle that meet at t. An inner edge comes up twice and gets
            // the same price both times.
            for (std::uint32_t half : {g, prevHalf(g)}) {
                const std::uint32_t id = edgeId_[half];
                if (edges_[id].halfEdge == kNone)
                    continue;
                // Moving t changed the edge lengths, so an edge can pass or fail the limit
                // differently now.
                if (eligible(half)) {
                    price(id);
                    heapUpdate(id);
                } else {
                    heapRemove(id);
                }
            }
        }
    }

    void loop(std::uint32_t minimum)
    {
        const std::uint64_t startAlive = aliveCount_;
        // Collapses put edges back into the heap, so the number of takes is bounded to guarantee
        // an end.
        const std::uint64_t maxTakes = 2 * startAlive + 2;
        // About one percent of the removable triangles: from 10100 down to 100 the step is 100.
        // Below 100 removable ones it is 1.
        const std::uint64_t step = std::max<std::uint64_t>(1, startAlive > minimum ? (startAlive - minimum) / 100 : 0);
        std::uint64_t taken = 0;
        SimplificationCounts& counts = *target_.counts;
        // Tested before a collapse that may remove two triangles, so 11 with a minimum of 10 can
        // end at 9.
        while (counts.target < target_.lastCurrent && aliveCount_ > minimum && !heap_.empty() && taken < maxTakes) {
            if (ownRegion_ && target_.regionCounts[target_.ownRegion] <= target_.regionTargets[target_.ownRegion])
                break;
            if (target_.progress && (startAlive - aliveCount_ + 1) % step == 0)
                target_.progress(counts.initial - std::min(counts.initial, counts.current.load()),
                                 counts.initial - std::min(counts.initial, counts.target));
            const std::uint32_t edge = heap_.front();
            // The front is the cheapest, so the others are no better. FLT_MAX itself still passes.
            if (edges_[edge].cost > FLT_MAX)
                break;
            // Taken out before the check, so a refused edge returns only if a collapse next to it
            // prices it again.
            heapRemove(edge);
            ++taken;
            const std::uint32_t h = edges_[edge].halfEdge;
            if (h == kNone || !alive_[tri(h)])
                continue;
            if (legal(h, edges_[edge].position))
                collapse(edge);
        }
    }

    // Packs the result in the old order. Movable vertices that no living triangle uses are
    // dropped, while fixed ones are kept even if unused. With 3 movable vertices of 5 and vertex 1
    // unused, source is 0, 2, 3, 4 and movable is 2.
    void output(SimplifyOutput& out) const
    {
        const std::uint32_t vertexCount = static_cast<std::uint32_t>(positions_.size());
        std::vector<std::uint8_t> used(vertexCount, 0);
        for (std::uint32_t t = 0; t < triangles_.size(); ++t)
            if (alive_[t])
                for (std::uint32_t k = 0; k < 3; ++k)
                    used[triangles_[t].v[k]] = 1;
        std::vector<std::uint32_t> map(vertexCount, kNone);
        out.positions.clear();
        out.colours.clear();
        out.source.clear();
        for (std::uint32_t v = 0; v < vertexCount; ++v) {
            if (movable(v) && !used[v])
                continue;
            map[v] = static_cast<std::uint32_t>(out.source.size());
            out.source.push_back(v);
            out.positions.push_back(positions_[v]);
            if (!colours_.empty())
                out.colours.push_back(colours_[v]);
            // Movable vertices come first, so the last one kept leaves their total here.
            if (movable(v))
                out.movable = static_cast<std::uint32_t>(out.source.size());
        }
        out.triangles.clear();
        out.triangleSource.clear();
        for (std::uint32_t t = 0; t < triangles_.size(); ++t) {
            if (!alive_[t])
                continue;
            const MeshTriangle& tr = triangles_[t];
            // Corners of living triangles were marked as used, so map holds a new index for them.
            out.triangles.push_back({{map[tr.v[0]], map[tr.v[1]], map[tr.v[2]]}});
            out.triangleSource.push_back(t);
        }
    }

    double limit_;
    SimplificationTarget& target_;
    bool ownRegion_;
    std::vector<Float4> positions_;
    std::vector<MeshTriangle> triangles_;
    std::vector<Float4> colours_;
    std::uint32_t movable_;
    std::vector<std::uint8_t> alive_;
    std::uint64_t aliveCount_ = 0;
    // Per half-edge, the partner running the other way, or kNone on an open edge.
    std::vector<std::uint32_t> twin_;
    std::vector<std::uint32_t> edgeId_;
    std::vector<std::uint8_t> represents_;
    std::vector<Quadric> quadrics_;
    std::vector<EdgeEntry> edges_;
    std::vector<std::uint32_t> heap_;
    std::vector<std::uint8_t> boundary_;
    std::vector<std::uint8_t> complex_;
    // Per vertex, a living half-edge leaving it, where fan starts.
    std::vector<std::uint32_t> corner_;
    std::vector<std::uint32_t> triStamp_;
    std::vector<std::uint32_t> vertexStamp_;
    // Raised before a new set is stamped, so that the initial stamp 0 does not count as marked.
    std::uint32_t triCounter_ = 1;
    std::uint32_t vertexCounter_ = 1;
    std::vector<std::uint32_t> fanS_;
    std::vector<std::uint32_t> fanT_;
};

// Checks the indices and sizes the engine uses without further tests. The loop compares
// target.lastCurrent before the engine first writes it, so the caller has to fill it in.
HRESULT runEngine(const SimplifyInput& mesh, std::uint32_t minimum, double limit, SimplificationTarget& target,
                  bool ownRegion, SimplifyOutput& out)
{
    // Fewer than 0x55555555 triangles keep three times their number below kNone. These early
    // returns leave out unchanged.
    if (target.counts == nullptr || mesh.movable > mesh.positions.size() || mesh.triangles.size() >= 0x55555555u ||
        mesh.positions.size() >= 0xFFFFFFFFu || (!mesh.colours.empty() && mesh.colours.size() != mesh.positions.size()))
        return E_INVALIDARG;
    for (const MeshTriangle& t : mesh.triangles)
        for (std::uint32_t k = 0; k < 3; ++k)
            if (t.v[k] >= mesh.positions.size())
                return E_INVALIDARG;
    if (ownRegion) {
        if (target.triangleRegions.size() != mesh.triangles.size() ||
            target.regionCounts.size() != target.regionTargets.size() || target.ownRegion >= target.regionCounts.size())
            return E_INVALIDARG;
        for (std::uint32_t r : target.triangleRegions)
            if (r != kNoRegion && r >= target.regionCounts.size())
                return E_INVALIDARG;
    }
    return answerOutOfMemory([&] {
        Engine engine(mesh, limit, target, ownRegion);
        out = SimplifyOutput{};
        return engine.run(minimum, out);
    });
}

} // namespace

// Ignores the regions, so triangleRegions and the region counts may stay empty.
HRESULT simplifyMesh(const SimplifyInput& mesh, std::uint32_t minimumTriangles, double edgeLengthLimit,
                     SimplificationTarget& target, SimplifyOutput& out)
{
    return runEngine(mesh, minimumTriangles, edgeLengthLimit, target, false, out);
}

// Stops as soon as the own region has reached its target, even if the overall target is not met.
HRESULT simplifyOwnRegion(const SimplifyInput& mesh, std::uint32_t minimumTriangles, double edgeLengthLimit,
                          SimplificationTarget& target, SimplifyOutput& out)
{
    return runEngine(mesh, minimumTriangles, edgeLengthLimit, target, true, out);
}

} // namespace vm
