/*
 * Casts weighted rays from samples towards cameras through a tetrahedralization and adds up their
 * votes on tetrahedra and facets. buildRayVoteContext has to run first, since it fills the boxes
 * and borrowed pointers the rest reads. castCameraRayVotes then splits the cameras in two groups:
 * visible ones cast sample rays while one thread collects image triangles, hidden ones cast just
 * their observation rays. The sample's place relative to the inner and outer box decides how a ray
 * starts, and walks then follow neighbour links. Threads share votes and vertex references through
 * atomics.
 */
#include "applications/mvs/surface/ray_votes.h"

#include "applications/core/math/rounding_mode_scope.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/fusion/camera_frustum.h"
#include "applications/mvs/tetra/tetra_predicates.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace vm {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Bounds the turn around one vertex in coneSearch, so that rounding cannot make it circle for
// ever.
constexpr int kConeSteps = 1000;
// frontWalk gives up on the 99th step in a row without progress: the counter starts at 100, loses
// one each time and ends the walk on reaching 1.
constexpr int kStallSteps = 100;
// Slack for the plane tests. Face normals are not normalised, so it is compared with scaled values
// and is not a distance.
constexpr float kTiny = 1e-30f;

// Indexes x, y and z as 0, 1 and 2, which relies on the members lying next to each other.
float lane(const Vector4f& v, int a) { return (&v.x)[a]; }
float& lane(Vector4f& v, int a) { return (&v.x)[a]; }

Vector4f sub(const Vector4f& a, const Vector4f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
// The w component stays out of the product because positions carry the sample size there.
float dot(const Vector4f& a, const Vector4f& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
Vector4f cross(const Vector4f& a, const Vector4f& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
Vector4f pos(const SampleRecord* r) { return {r->x, r->y, r->z, r->w}; }

void addWeight(std::int64_t& field, std::int64_t w)
{
    // Relaxed order is enough: only the totals matter, and integer addition gives the same total
    // whichever thread adds first.
    std::atomic_ref<std::int64_t>(field).fetch_add(w, std::memory_order_relaxed);
}

// The front (low) and back (high) halves of a vertex's link field.
std::atomic_ref<std::uint32_t> reference(SampleRecord& r, int half)
{
    return std::atomic_ref<std::uint32_t>(reinterpret_cast<std::uint32_t*>(&r.link)[half]);
}

// Face k's outward normal ((b - a) x (c - a) in the face table's corner
// order) and its first corner.
void faceOf(const PartTetrahedralization& t, std::uint32_t tet, int k, Vector4f& normal, Vector4f& corner)
{
    const Vector4f a = pos(t.vertices[4 * std::uint64_t(tet) + kTetraFaces[k][0]]);
    const Vector4f b = pos(t.vertices[4 * std::uint64_t(tet) + kTetraFaces[k][1]]);
    const Vector4f c = pos(t.vertices[4 * std::uint64_t(tet) + kTetraFaces[k][2]]);
    normal = cross(sub(b, a), sub(c, a));
    corner = a;
}

// Compares record addresses, not positions, so v must be the very record the tetrahedra point to.
// Gives -1 when v is not a corner.
int cornerOf(const PartTetrahedralization& t, std::uint32_t tet, const SampleRecord* v)
{
    for (int j = 0; j < 4; ++j)
        if (t.vertices[4 * std::uint64_t(tet) + j] == v)
            return j;
    return -1;
}

// The smallest positive ray-plane parameter of the ray origin + t dir over
// the faces of tet other than `skip` (-1: none); ties go to the last face.
float exitParameter(const PartTetrahedralization& t, std::uint32_t tet, int skip, const Vector4f& origin,
                    const Vector4f& dir, int* face)
{
    float best = FLT_MAX;
    *face = -1;
    for (int k = 0; k < 4; ++k) {
        if (k == skip)
            continue;
        Vector4f n, a;
        faceOf(t, tet, k, n, a);
        const float num = dot(n, sub(a, origin));
        const float den = dot(n, dir);
        // With an outward normal, both signs positive mean that the origin is on the inner side
        // and the ray heads out: num 6 and den 2 give 3. Any other face counts as not reached.
        const float value = (num > 0.0f && den > 0.0f) ? num / den : FLT_MAX;
        // FLT_MAX passes this test as well, so when no face lies ahead the last one tried is still
        // reported, with FLT_MAX as its parameter. Callers have to look at the value and not just
        // at the face.
        if (value <= best) {
            best = value;
            *face = k;
        }
    }
    return best;
}

// The corner is v's place in tet and, by the same number, the face opposite v.
struct VertexStart {
    std::uint32_t tet;
    int corner;
};

// The tetrahedron of v's star that the ray from v along dir leaves through;
// updates v's reference (half 0 front, 1 back). False: no vote.
bool coneSearch(const PartTetrahedralization& t, SampleRecord& v, const Vector4f& dir, int half, VertexStart* out)
{
    const std::uint32_t old = reference(v, half).load(std::memory_order_relaxed);
    if (old == kNone)
        return false;
    // The low two bits hold a corner and the rest the tetrahedron: 30 = 4 * 7 + 2 means
    // tetrahedron 7. The corner is searched for again below instead of being taken from the bits.
    std::uint32_t tet = (old & ~kProvisionalReference) >> 2;
    if (tet >= t.count)
        return false;
    int c = cornerOf(t, tet, &v);
    if (c < 0)
        return false;
    for (int step = 0;; ++step) {
        if (step >= kConeSteps)
            return false;
        float best = -FLT_MAX;
        int bestFace = -1;
        for (int k = 0; k < 4; ++k) {
            // Face c lies opposite v. Whether the ray enters this tetrahedron at all is decided by
            // the three faces that meet at v.
            if (k == c)
                continue;
            Vector4f n, a;
            faceOf(t, tet, k, n, a);
            const float value = dot(dir, n);
            if (value >= best) {
                best = value;
                bestFace = k;
            }
        }
        // No face at v has the direction pointing out through it, so the ray runs into this
        // tetrahedron. Otherwise the search crosses the face with the largest product and tries
        // again there.
        if (!(best > kTiny))
            break;
        const std::uint32_t nb = t.records[tet].neighbour[bestFace];
        if (nb == kNoNeighbour)
            return false;
        tet = nb >> 2;
        c = cornerOf(t, tet, &v);
        if (c < 0)
            return false;
    }
    // The result becomes the start of the next search for this half. A store by another thread can
    // merely put a different tetrahedron around v in its place, which serves as a start just as
    // well.
    reference(v, half).store(tet * 4u + std::uint32_t(c), std::memory_order_relaxed);
    // The value stored above has no provisional bit. A search that began from a provisional
    // reference also hands its tetrahedron to the other three corners, replacing what they held in
    // this half.
    if (old & kProvisionalReference)
        for (int j = 0; j < 4; ++j)
            if (j != c)
                reference(*t.vertices[4 * std::uint64_t(tet) + j], half)
                    .store(tet * 4u + std::uint32_t(j), std::memory_order_relaxed);
    out->tet = tet;
    out->corner = c;
    return true;
}

// From the back tetrahedron along -dir: facet weights until k_b sample
// sizes behind the vertex, where the sink vote goes; nothing at the hull.
void behindWalk(const RayVoteContext& ctx, const VertexStart& back, const Vector4f& origin, const Vector4f& dir,
                std::int64_t w)
{
    PartTetrahedralization& t = *ctx.tetra;
    const Vector4f back_dir{-dir.x, -dir.y, -dir.z, 0.0f};
    Vector4f n, a;
    faceOf(t, back.tet, back.corner, n, a);
    const float num = dot(n, sub(a, origin));
    const float den = dot(n, back_dir);
    // Seen from the vertex, the only way out of the back tetrahedron is the face opposite it, so
    // no search over the faces is needed.
    const float first = (num > 0.0f && den > 0.0f) ? num / den : FLT_MAX;
    std::uint32_t tet = back.tet;
    // The direction is one sample size long, so parameters count sample sizes: with a
    // behindDistance of 2 and a size of 0.5, the sink vote falls in the tetrahedron found 1.0
    // behind the vertex.
    if (first >= ctx.behindDistance) {
        addWeight(t.records[tet].votes.sinkWeight, w);
        return;
    }
    // The weight is stored in the tetrahedron being left, the one nearer the target. frontWalk
    // runs the other way and stores it in the tetrahedron being entered, so both walks mark a
    // facet from the same side. Changing one without the other would turn half of the votes round.
    addWeight(t.records[tet].votes.facetWeight[back.corner], w);
    std::uint32_t nb = t.records[tet].neighbour[back.corner];
    // A walk longer than the tetrahedra are many has met a cycle.
    for (std::uint64_t steps = 0; nb != kNoNeighbour && steps < t.count; ++steps) {
        tet = nb >> 2;
        const int entered = int(nb & 3);
        int face = -1;
        const float exit = exitParameter(t, tet, entered, origin, back_dir, &face);
        if (exit >= ctx.behindDistance || face < 0) {
            addWeight(t.records[tet].votes.sinkWeight, w);
            return;
        }
        addWeight(t.records[tet].votes.facetWeight[face], w);
        nb = t.records[tet].neighbour[face];
    }
}

// Target means the parameter was reached within a tetrahedron, Hull that nothing lies beyond the
// exit face. After Abandoned the callers give no source vote, though facet votes already added
// along the way remain.
enum class WalkEnd { Target, Hull, Abandoned };

// From tet (entered through `entered`, or -1 when the origin lies inside it)
// along dir until the target parameter: free-space votes on each entered
// face, as stored in the entered tetrahedron. *last: where it ended.
WalkEnd frontWalk(const RayVoteContext& ctx, std::uint32_t tet, int entered, const Vector4f& origin,
                  const Vector4f& dir, float target, std::int64_t w, std::uint32_t* last)
{
    PartTetrahedralization& t = *ctx.tetra;
    float previous = -FLT_MAX;
    int counter = kStallSteps;
    for (;;) {
        // Without an entry face the origin lies inside the tetrahedron and no facet has been
        // crossed yet.
        if (entered >= 0)
            addWeight(t.records[tet].votes.facetWeight[entered], w);
        int face = -1;
        const float K = exitParameter(t, tet, entered, origin, dir, &face);
        *last = tet;
        if (target < K || face < 0)
            return WalkEnd::Target;
        // Several faces can share one parameter where the ray passes an edge or a vertex, so a
        // stalled step is tolerated. Only an unbroken run of them ends the walk; any advance
        // resets the counter.
        if (K <= previous) {
            if (--counter <= 1)
                return WalkEnd::Abandoned;
        } else {
            counter = kStallSteps;
        }
        previous = K;
        const std::uint32_t nb = t.records[tet].neighbour[face];
        if (nb == kNoNeighbour)
            return WalkEnd::Hull;
        tet = nb >> 2;
        entered = int(nb & 3);
    }
}

// Keeps 12 fractional bits and drops the rest: 0.3 becomes 1228 (from 1228.8), and a positive
// weight below 1/4096 becomes 0.
std::int64_t fixedWeight(float weight) { return std::int64_t(std::trunc(weight * 4096.0f)); }

// d = unit(target - from) x size; *param = |target - from| / size.
bool aim(const Vector4f& from, const Vector4f& target, float size, Vector4f* d, float* param)
{
    const Vector4f v = sub(target, from);
    const float sq = dot(v, v);
    // A target at the start has no direction, and a size of 0 would be divided by below. The
    // negated comparisons also refuse NaN.
    if (!(sq > 0.0f) || !(size > 0.0f) || !std::isfinite(sq))
        return false;
    // At distance 5 with size 2.5 the direction gets length 2.5 and the target parameter 2.
    const float inv = 1.0f / std::sqrt(sq);
    *d = {v.x * inv * size, v.y * inv * size, v.z * inv * size, 0.0f};
    *param = std::sqrt(sq) / size;
    return true;
}

SampleRecord* vertexAt(const RayVoteContext& ctx, const Vector4f& p)
{
    // The hash yields an index into the part's samples. Returning a pointer into that array is
    // what lets cornerOf recognise the vertex by address.
    const PointKey* hit = ctx.part->pointHash.find(PointKey{p.x, p.y, p.z, 0});
    if (!hit || hit->index >= ctx.part->samples.size())
        return nullptr;
    return &ctx.part->samples[hit->index];
}

// Cone searches, behind walk and front walk from vertex v aimed at target;
// when `thenCamera`, the walk goes on from the target to the camera X.
void voteFromVertex(RayVoteContext& ctx, SampleRecord& v, const Vector4f& target, float size, float weight,
                    const Vector4f* thenCamera)
{
    const Vector4f P{v.x, v.y, v.z, size};
    Vector4f d;
    float tau = 0.0f;
    if (!aim(P, target, size, &d, &tau))
        return;
    if (reference(v, 0).load(std::memory_order_relaxed) == kNone)
        return;
    VertexStart front{}, back{};
    const Vector4f minus{-d.x, -d.y, -d.z, 0.0f};
    // Both searches must succeed before the first vote, so a vertex with just one usable side does
    // not leave half a ray behind.
    if (!coneSearch(*ctx.tetra, v, d, 0, &front) || !coneSearch(*ctx.tetra, v, minus, 1, &back))
        return;
    const std::int64_t w = fixedWeight(weight);
    behindWalk(ctx, back, P, d, w);
    PartTetrahedralization& t = *ctx.tetra;
    // The ray leaves the front tetrahedron through the face opposite v. With no neighbour there,
    // this tetrahedron is already the end and takes the source vote.
    const std::uint32_t nb = t.records[front.tet].neighbour[front.corner];
    if (nb == kNoNeighbour) {
        addWeight(t.records[front.tet].votes.sourceWeight, w);
        return;
    }
    std::uint32_t last = front.tet;
    const WalkEnd end = frontWalk(ctx, nb >> 2, int(nb & 3), P, d, tau, w, &last);
    if (end == WalkEnd::Abandoned)
        return;
    // The second leg needs a walk that reached the first target. One that stopped at the hull
    // keeps its last tetrahedron for the source vote.
    if (end == WalkEnd::Target && thenCamera) {
        Vector4f d2;
        float tau2 = 0.0f;
        if (!aim(target, *thenCamera, size, &d2, &tau2)) {
            addWeight(t.records[last].votes.sourceWeight, w);
            return;
        }
        // Starts inside the tetrahedron where the first leg ended, with no entry face, so the bend
        // itself adds no facet vote.
        const WalkEnd end2 = frontWalk(ctx, last, -1, target, d2, tau2, w, &last);
        if (end2 == WalkEnd::Abandoned)
            return;
    }
    addWeight(t.records[last].votes.sourceWeight, w);
}

bool insideInclusive(const Vector4f& p, const Vector4f& lo, const Vector4f& hi)
{
    for (int a = 0; a < 3; ++a)
        if (!(lane(p, a) >= lane(lo, a) && lane(p, a) <= lane(hi, a)))
            return false;
    return true;
}

bool insideStrict(const Vector4f& p, const Vector4f& lo, const Vector4f& hi)
{
    for (int a = 0; a < 3; ++a)
        if (!(lane(p, a) > lane(lo, a) && lane(p, a) < lane(hi, a)))
            return false;
    return true;
}

// Slab clip of from + t (to - from) against the box.
void clipSegment(const Vector4f& from, const Vector4f& to, const Vector4f& lo, const Vector4f& hi, float* enter,
                 float* exit)
{
    // Parameter 0 is `from` and 1 is `to`; the result is the overlap of the three axes' intervals.
    // Going from x = -1 to 3 against a box from 0 to 2 gives 0.25 to 0.75 on that axis.
    float tin = -FLT_MAX, tout = FLT_MAX;
    for (int a = 0; a < 3; ++a) {
        const float o = lane(from, a), d = lane(to, a) - o;
        if (d == 0.0f) {
            // A segment parallel to the slab has no crossing to divide for. If it runs outside,
            // the interval is turned inside out, and later axes cannot reopen it because max and
            // min only tighten it.
            if (o < lane(lo, a) || o > lane(hi, a)) {
                tin = FLT_MAX;
                tout = -FLT_MAX;
            }
            continue;
        }
        const float t0 = (lane(lo, a) - o) / d, t1 = (lane(hi, a) - o) / d;
        tin = std::max(tin, std::min(t0, t1));
        tout = std::min(tout, std::max(t0, t1));
    }
    *enter = tin;
    *exit = tout;
}

bool segmentMeetsBox(const Vector4f& X, const Vector4f& P, const Vector4f& lo, const Vector4f& hi)
{
    float tin, tout;
    clipSegment(X, P, lo, hi, &tin, &tout);
    // Rejects a box behind X, a mere touch where tin equals tout, and a box that begins only at P
    // or beyond.
    return tout >= 0.0f && tin < tout && tin < 1.0f;
}

float distanceToBox(const Vector4f& p, const Vector4f& lo, const Vector4f& hi)
{
    float sq = 0.0f;
    for (int a = 0; a < 3; ++a) {
        // At most one of the two differences is positive, so an axis within its range adds 0 and a
        // point inside the box has distance 0.
        const float d = std::max(std::max(lane(lo, a) - lane(p, a), 0.0f), lane(p, a) - lane(hi, a));
        sq += d * d;
    }
    return std::sqrt(sq);
}

// No vertex is involved here: the ray begins where it enters the shrunk outer box. It therefore
// has no behind walk and no sink vote, just free-space votes and a source vote.
void sampleOutsideOuterBox(RayVoteContext& ctx, const Vector4f& X, const Vector4f& P, float weight)
{
    float tin, tout;
    clipSegment(P, X, ctx.shrunkMin, ctx.shrunkMax, &tin, &tout);
    // The ray leads away from the box, misses it, or reaches the camera before the box.
    if (tout < 0.0f || tin >= tout || tin > 1.0f)
        return;
    tin = std::max(tin, 0.0f);
    const Vector4f E{P.x + tin * (X.x - P.x), P.y + tin * (X.y - P.y), P.z + tin * (X.z - P.z), P.w};
    std::uint64_t index = 0;
    for (int a = 0; a < 3; ++a) {
        // Clamping the point and then the cell keeps the coordinate from going negative before it
        // is turned into an unsigned index.
        const float c = std::clamp(lane(E, a), lane(ctx.outerMin, a), lane(ctx.outerMax, a));
        const double cell = std::floor(double((c - lane(ctx.outerMin, a)) * ctx.locatorScale));
        const double top = double(ctx.locatorDims[a]);
        const std::uint64_t coord = std::uint64_t(std::clamp(cell, 0.0, top));
        index += coord * ctx.locatorStride[a];
    }
    PartTetrahedralization& t = *ctx.tetra;
    if (index >= t.grid.size())
        return;
    // The grid cell remembers the tetrahedron where an earlier search ended. It is a starting
    // hint, so an update lost between threads merely leaves the next search with an older start.
    std::atomic_ref<std::uint32_t> cell(t.grid[index]);
    const std::uint32_t start = cell.load(std::memory_order_relaxed);
    std::uint32_t found = 0;
    if (start >= t.count || !locateTetrahedron(t, start, E, &found))
        return;
    cell.store(found, std::memory_order_relaxed);
    Vector4f d;
    float tau = 0.0f;
    if (!aim(E, X, P.w, &d, &tau))
        return;
    std::uint32_t last = found;
    if (frontWalk(ctx, found, -1, E, d, tau, fixedWeight(weight), &last) != WalkEnd::Abandoned)
        addWeight(t.records[last].votes.sourceWeight, fixedWeight(weight));
}

// A sample between the two boxes votes through the vertex at the centre of a grid cell around it,
// not through its own position. The cells grow with the distance from the inner box. If the part
// has no vertex at that centre, the ray is dropped.
void sampleInOuterShell(RayVoteContext& ctx, const Vector4f& X, const Vector4f& P, float weight)
{
    Vector4f d;
    float tau = 0.0f;
    if (!aim(P, X, P.w, &d, &tau))
        return;
    float entry = -FLT_MAX;
    // Takes the last of the near planes of the inner box that the ray passes: parameters 1.5, 4
    // and -2 on the three axes give 4. An axis along which the ray does not move is left out.
    for (int a = 0; a < 3; ++a) {
        const float da = lane(d, a);
        if (da > 0.0f)
            entry = std::max(entry, (lane(ctx.innerMin, a) - lane(P, a)) / da);
        else if (da < 0.0f)
            entry = std::max(entry, (lane(ctx.innerMax, a) - lane(P, a)) / da);
    }
    if (!(entry > -FLT_MAX))
        return;
    const Vector4f X1{P.x + entry * d.x, P.y + entry * d.y, P.z + entry * d.z, P.w};

    const auto levelOf = [&](float distance, float* edge) {
        // With cellSize.x 64 and halfCell 32, a distance of 100 gives n = 3 + 1 = 4, level 2 and
        // an edge of 64 * 4 / 64 = 4. The edge thus doubles each time n reaches a power of two.
        const double n = std::floor(double(distance / ctx.halfCell)) + 1.0;
        const double level = std::floor(std::log2(std::max(n, 1.0)));
        *edge = float(double(ctx.cellSize.x) * std::exp2(level) / 64.0);
        return n;
    };
    const auto centreOf = [&](float edge) {
        Vector4f c{};
        // Finds the centre of the cell P falls in: with origin 0 and edge 4, a coordinate of 13
        // gives (3 + 0.5) * 4 = 14.
        for (int a = 0; a < 3; ++a)
            lane(c, a) = float((std::floor(double((lane(P, a) - lane(ctx.gridOrigin, a)) / edge)) + 0.5) * edge +
                               lane(ctx.gridOrigin, a));
        return c;
    };
    float e = 0.0f;
    const double n = levelOf(distanceToBox(P, ctx.innerMin, ctx.innerMax), &e);
    if (!(e > 0.0f) || !std::isfinite(e))
        return;
    Vector4f centre = centreOf(e);
    Vector4f grownMin = ctx.innerMin, grownMax = ctx.innerMax;
    for (int a = 0; a < 3; ++a) {
        lane(grownMin, a) -= e;
        lane(grownMax, a) += e;
    }
    float e2 = 0.0f;
    const double n2 = levelOf(distanceToBox(centre, grownMin, grownMax), &e2);
    // The distance is measured a second time, from the cell centre to the inner box grown by one
    // edge. A different n replaces edge and centre, once; there is no further round.
    if (n2 != n) {
        e = e2;
        if (!(e > 0.0f) || !std::isfinite(e))
            return;
        centre = centreOf(e);
    }
    // The centre serves as the lookup key, so the arithmetic above has to arrive at the
    // coordinates the vertex is stored under.
    SampleRecord* v = vertexAt(ctx, centre);
    if (!v)
        return;
    // The first leg runs from the cell centre to X1, the second from there to X, so from X1 on the
    // walk follows the sample's own line.
    voteFromVertex(ctx, *v, X1, P.w, weight, &X);
}

// Returns the image-space record count projected (for collectImageTriangles).
struct Projection {
    Matrix4f inverse;
    // World length of the step (1, 1) in x and y at depth 1; F * z is that length at depth z.
    float F;
    // Scales and offsets from x, y to window coordinates, as in u = x * au + cu.
    float au, av, cu, cv;
};

Projection projectionOf(const DepthSampleCamera& camera)
{
    Matrix4f m;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            m(row, column) = camera.rows[4 * column + row];
    Projection p{};
    invertMatrix4f(p.inverse, nullptr, m);
    const float sx = camera.rows[0] + camera.rows[4], sy = camera.rows[1] + camera.rows[5],
                sz = camera.rows[2] + camera.rows[6];
    p.F = std::sqrt(sx * sx + sy * sy + sz * sz);
    p.cu = camera.window[0];
    p.cv = camera.window[1];
    p.au = camera.window[2] / (float(camera.piecesX) * camera.pieceWidth);
    p.av = camera.window[3] / (float(camera.piecesY) * camera.pieceHeight);
    return p;
}

template <int Word>
void radixSort(RayVoteSortRecord* first, RayVoteSortRecord* second, std::uint32_t n)
{
    // Digits of 11, 11 and 10 bits cover the 32-bit key.
    static constexpr int kShift[3] = {0, 11, 22};
    static constexpr std::uint32_t kMask[3] = {0x7FF, 0x7FF, 0x3FF};
    // One reading fills the histograms of all three passes, since a pass reorders records without
    // changing their keys.
    std::uint32_t histogram[3][2048] = {};
    const auto key = [](const RayVoteSortRecord& r) { return Word == 0 ? r.keyX : r.keyY; };
    for (std::uint32_t i = 0; i < n; ++i)
        for (int p = 0; p < 3; ++p)
            ++histogram[p][(key(first[i]) >> kShift[p]) & kMask[p]];
    // Turns counts into starting positions: 2, 0, 3 becomes 0, 2, 2.
    for (int p = 0; p < 3; ++p) {
        std::uint32_t sum = 0;
        for (std::uint32_t& h : histogram[p]) {
            const std::uint32_t c = h;
            h = sum;
            sum += c;
        }
    }
    // first -> second -> first -> second.
    RayVoteSortRecord* from = first;
    RayVoteSortRecord* to = second;
    for (int p = 0; p < 3; ++p) {
        // Reading forwards keeps records with equal digits in their order, which the later passes
        // depend on. Three passes are an odd number, so the sorted records end in `second`.
        for (std::uint32_t i = 0; i < n; ++i)
            to[histogram[p][(key(from[i]) >> kShift[p]) & kMask[p]]++] = from[i];
        std::swap(from, to);
    }
}

template <class T>
HRESULT growTo(GrowableArray<T>& a, std::uint64_t n)
{
    // Does not shrink, so a buffer may be longer than the current camera needs. Users must carry
    // their own count instead of asking for the size.
    return a.size() >= n ? S_OK : a.setSize(n);
}

HRESULT growVoteScratch(RayVoteScratch& s, std::uint32_t n, std::uint32_t m)
{
    VM_RETURN_IF_FAILED(growTo(s.positions, n));
    VM_RETURN_IF_FAILED(growTo(s.weights, n));
    VM_RETURN_IF_FAILED(growTo(s.cells, m));
    VM_RETURN_IF_FAILED(growTo(s.sort[0], n));
    VM_RETURN_IF_FAILED(growTo(s.sort[1], n));
    VM_RETURN_IF_FAILED(growTo(s.projected, n));
    return growTo(s.points, n);
}

Vector4f cameraCentre(const DepthSampleCamera& camera)
{
    return {camera.rows[12], camera.rows[13], camera.rows[14], 1.0f};
}

bool hasObservationLists(const RayVoteContext& ctx) { return !ctx.part->cameraRanges.empty(); }

bool observationRange(const RayVoteContext& ctx, std::uint32_t camera, std::uint64_t* start, std::uint64_t* count)
{
    const PartGeometryContext& part = *ctx.part;
    if (camera >= part.cameraRanges.size())
        return false;
    const CameraSampleRange& r = part.cameraRanges[camera];
    // Compares by subtraction so that start + count cannot overflow: with 10 samples, start 8 and
    // count 5, 5 > 2 refuses the range.
    if (r.start > part.cameraSamples.size() || r.count > part.cameraSamples.size() - r.start)
        return false;
    *start = r.start;
    *count = r.count;
    return r.count > 0;
}

void observationRay(RayVoteContext& ctx, const Vector4f& X, const CameraSamplePair& pair, bool skipThroughInner)
{
    if (pair.sample >= ctx.part->samples.size())
        return;
    const SampleRecord& r = ctx.part->samples[pair.sample];
    const Vector4f P{r.x, r.y, r.z, r.w};
    // The counterpart of the test in voteVisibleCamera: rays that meet the inner box come from the
    // sample set there, the others from these lists. Both sides must use the same test, or rays
    // would be doubled or lost.
    if (skipThroughInner && segmentMeetsBox(X, P, ctx.innerMin, ctx.innerMax))
        return;
    castObservationRay(ctx, X, P, pair.weight);
}

// The observation rays of records start .. start + count - 1 of the part's
// camera samples, on the calling thread's team, every worker in the caller's rounding
// mode and restoring its own.
void castObservationRays(RayVoteContext& ctx, const Vector4f& X, std::uint64_t start, std::uint64_t count,
                         bool skipThroughInner)
{
    // Read before the team starts, because the rounding mode is a setting of each thread and the
    // workers do not share the caller's.
    const int mode = std::fegetround();
    ParallelChunks chunks(count, 1024);
    (void)parallelRegion(
        ParallelTeam::ofThisThread(), [] { return S_OK; },
        [&](int) -> HRESULT {
            const RoundingModeScope callerMode(mode);
            std::uint64_t first = 0, end = 0;
            while (chunks.next(first, end))
                for (std::uint64_t i = first; i < end; ++i)
                    observationRay(ctx, X, ctx.part->cameraSamples[start + i], skipThroughInner);
            return S_OK;
        });
}

HRESULT voteVisibleCamera(RayVoteContext& ctx, std::uint32_t cameraIndex, bool withLists)
{
    const DepthSampleCamera& camera = *ctx.depthSamples->getCamera(cameraIndex);
    std::uint32_t n = 0, m = 0;
    VM_RETURN_IF_FAILED(ctx.samples->getListCount(camera.key, 0, &n, &m));
    if (n == 0)
        return S_OK;
    if (m == 0)
        return E_UNEXPECTED;
    RayVoteScratch& s = ctx.scratch;
    // All buffers are grown before the team starts. Inside the region the workers read positions
    // and weights, and thread 0 alone writes the projection and sort buffers.
    VM_RETURN_IF_FAILED(growVoteScratch(s, n, m));
    // The sample set answers with one header per list; a cell grid with one
    // per cell.
    GrowableArray<SampleListHeader> headers;
    VM_RETURN_IF_FAILED(headers.setSize(m));
    VM_RETURN_IF_FAILED(
        ctx.samples->getList(camera.key, 0, n, m, s.positions.data(), s.weights.data(), headers.data()));
    std::uint64_t first = 0;
    for (std::uint32_t c = 0; c < m; ++c) {
        // Cells take consecutive ranges of the pair arrays, and the limit keeps their sum within
        // n: with n = 10, counts of 6 and 8 become 6 and 4.
        const std::uint64_t count = std::min<std::uint64_t>(headers[c].pairCount, n - first);
        s.cells[c] = RayVoteCell{headers[c].min, headers[c].max, std::uint32_t(count), std::uint32_t(first), {0, 0}};
        first += count;
    }
    const Vector4f X = cameraCentre(camera);
    const int mode = std::fegetround();
    ParallelChunks chunks(n, 1024);
    // The region's result is the image triangles' failure: the rays cannot
    // fail and run to the end.
    VM_RETURN_IF_FAILED(parallelRegion(
        ParallelTeam::ofThisThread(), [] { return S_OK; },
        [&](int thread) -> HRESULT {
            const RoundingModeScope callerMode(mode);
            // One thread collects the image triangles while the others start on
            // the rays.
            const HRESULT triangles = thread == 0 ? collectImageTriangles(ctx, camera, n, m) : S_OK;
            std::uint64_t first = 0, end = 0;
            // Thread 0 arrives here after its triangles and takes whatever chunks are left, so its
            // late start does not hold the rays up.
            while (chunks.next(first, end)) {
                for (std::uint64_t i = first; i < end; ++i) {
                    const Vector4f& P = s.positions[i];
                    if (withLists && !segmentMeetsBox(X, P, ctx.innerMin, ctx.innerMax))
                        continue;
                    castSampleRay(ctx, X, P, s.weights[i]);
                }
            }
            return triangles;
        }));
    std::uint64_t start = 0, count = 0;
    if (withLists && observationRange(ctx, cameraIndex, &start, &count))
        castObservationRays(ctx, X, start, count, true);
    return S_OK;
}

// Unlike a visible camera, this one casts no sample rays, so its observation rays are used without
// the inner box filter.
void voteHiddenCamera(RayVoteContext& ctx, std::uint32_t cameraIndex)
{
    const Vector4f X = cameraCentre(*ctx.depthSamples->getCamera(cameraIndex));
    std::uint64_t start = 0, count = 0;
    if (observationRange(ctx, cameraIndex, &start, &count))
        castObservationRays(ctx, X, start, count, false);
}

} // namespace

HRESULT buildRayVoteContext(RayVoteContext& context, const GraphCutConstants& constants,
                            const MvsGeometryParams& params, IDepthSampleSource* depthSamples, ISampleSet* samples,
                            PartTetrahedralization& tetra, PartGeometryContext& part, const Vector4f& gridOrigin,
                            const Vector4f& cellSize, IProgressReportCallback* progress)
{
    if (!depthSamples || !samples)
        return E_POINTER;
    context.outerMin = tetra.kMin;
    context.outerMax = tetra.kMax;
    context.shrunkMin = tetra.kMin;
    context.shrunkMax = tetra.kMax;
    for (int a = 0; a < 3; ++a) {
        // The inset of a 64th of a cell puts the entry point of a ray from outside within the
        // outer box and not on its faces.
        lane(context.shrunkMin, a) += lane(cellSize, a) / 64.0f;
        lane(context.shrunkMax, a) -= lane(cellSize, a) / 64.0f;
    }
    context.innerMin = tetra.wMin;
    context.innerMax = tetra.wMax;
    context.locatorScale = tetra.scale;
    context.locatorDims[0] = tetra.gx;
    context.locatorDims[1] = tetra.gy;
    context.locatorDims[2] = tetra.gz;
    context.locatorStride[0] = 1;
    context.locatorStride[1] = tetra.strideY;
    context.locatorStride[2] = tetra.strideZ;
    context.gridOrigin = gridOrigin;
    context.cellSize = cellSize;
    context.halfCell = 0.5f * cellSize.x;
    for (int a = 0; a < 3; ++a) {
        lane(context.innerCentre, a) = (lane(tetra.wMin, a) + lane(tetra.wMax, a)) * 0.5f;
        lane(context.innerHalf, a) = (lane(tetra.wMax, a) - lane(tetra.wMin, a)) * 0.5f;
    }
    // These are borrowed addresses; tetra, part and both sample sources must stay alive until the
    // votes are cast.
    context.tetra = &tetra;
    context.part = &part;
    context.samples = samples;
    context.depthSamples = depthSamples;
    context.progress = progress;
    std::memcpy(context.params, &params.detailMode, sizeof context.params);
    context.sampleSize = SampleSizeFunction{params.detailMode, params.detailAdaptationStart,
                                            params.detailAdaptationScale};
    context.minimalSampleDistance = params.minimalSampleDistance;
    context.behindDistance = constants.behindDistance;
    // The edge limits multiply by a sum over three corners, so a third of the factor makes the
    // product the factor times the mean size.
    context.edgeFactor2D = constants.edgeFactor2D / 3.0f;
    context.edgeFactor3D = constants.edgeFactor3D / 3.0f;
    context.capacityHint = tetra.count;
    return S_OK;
}

HRESULT classifyCamerasByFrustum(RayVoteContext& context, GrowableArray<std::uint32_t>& visible,
                                 GrowableArray<std::uint32_t>& hidden)
{
    const std::uint32_t cameras = context.depthSamples->getCameraCount();
    for (std::uint32_t i = 0; i < cameras; ++i) {
        const DepthSampleCamera& camera = *context.depthSamples->getCamera(i);
        // A camera without a list in the sample set is left out altogether, even when it has
        // observations.
        if (!context.samples->hasList(camera.key))
            continue;
        CameraFrustum frustum;
        buildCameraFrustum(camera, frustum);
        std::uint64_t start = 0, count = 0;
        if (boxInFrustum(context.innerMin, context.innerMax, frustum))
            VM_RETURN_IF_FAILED(visible.push(i));
        else if (hasObservationLists(context) && observationRange(context, i, &start, &count))
            VM_RETURN_IF_FAILED(hidden.push(i));
    }
    return S_OK;
}

HRESULT castCameraRayVotes(RayVoteContext& context, const GraphCutConstants&, const MvsGeometryParams&,
                           IDepthSampleSource* depthSamples)
{
    if (!context.tetra || !context.part || !context.samples)
        return E_UNEXPECTED;
    // A source given here replaces the one set by buildRayVoteContext, and the classification
    // below already uses it.
    if (depthSamples)
        context.depthSamples = depthSamples;
    GrowableArray<std::uint32_t> visible, hidden;
    VM_RETURN_IF_FAILED(classifyCamerasByFrustum(context, visible, hidden));
    // The cameras' image triangles leave about one distinct centroid per two
    // tetrahedra; every image triangle and every facet of the cut looks its
    // centroid up.
    VM_RETURN_IF_FAILED(context.tetra->imageTriangleCentroids.init(context.tetra->count / 2));
    // A visible camera counts as four steps and a hidden one as one: 3 visible and 2 hidden make
    // 14, reported as 0, 4, 8, 12 and 13.
    const std::uint64_t total = 4 * visible.size() + hidden.size();
    const std::uint32_t total32 = std::uint32_t(std::min<std::uint64_t>(total, kNone));
    std::uint64_t done = 0;
    const bool withLists = hasObservationLists(context);
    for (const std::uint32_t camera : visible) {
        // Progress is reported before each camera, and a failure from it ends the casting there.
        // Votes of the cameras already done stay in the tetrahedra.
        VM_RETURN_IF_FAILED(
            reportProgress(context.progress, std::uint32_t(std::min<std::uint64_t>(done, kNone)), total32));
        VM_RETURN_IF_FAILED(voteVisibleCamera(context, camera, withLists));
        done += 4;
    }
    for (const std::uint32_t camera : hidden) {
        VM_RETURN_IF_FAILED(
            reportProgress(context.progress, std::uint32_t(std::min<std::uint64_t>(done, kNone)), total32));
        voteHiddenCamera(context, camera);
        done += 1;
    }
    return S_OK;
}

HRESULT collectImageTriangles(RayVoteContext& context, const DepthSampleCamera& camera, std::uint32_t n,
                              std::uint32_t cellCount)
{
    if (n == 0)
        return S_FALSE;
    RayVoteScratch& s = context.scratch;
    const Projection pr = projectionOf(camera);
    const Vector4f& lo = context.innerMin;
    const Vector4f& hi = context.innerMax;
    std::uint32_t projected = 0;
    for (std::uint32_t c = 0; c < cellCount; ++c) {
        const RayVoteCell& cell = s.cells[c];
        bool overlaps = true;
        // Cells are dropped whole by their bounds. Samples of a cell that overlaps are still
        // tested one by one, since the cell may reach beyond the box.
        for (int a = 0; a < 3; ++a)
            overlaps = overlaps && lane(cell.max, a) > lane(lo, a) && lane(cell.min, a) < lane(hi, a);
        if (!overlaps)
            continue;
        for (std::uint32_t k = 0; k < cell.count; ++k) {
            const std::uint32_t i = cell.first + k;
            if (i >= n)
                break;
            const Vector4f& P = s.positions[i];
            if (!insideInclusive(P, lo, hi))
                continue;
            float q[3];
            for (int r = 0; r < 3; ++r)
                q[r] = ((pr.inverse(r, 0) * P.x + pr.inverse(r, 1) * P.y) + pr.inverse(r, 2) * P.z) + pr.inverse(r, 3);
            const float z = q[2];
            // A sample behind the camera has no image position.
            if (!(z > 0.0f))
                continue;
            const float x = q[0] / z, y = q[1] / z;
            if (!std::isfinite(x) || !std::isfinite(y))
                continue;
            const float u = x * pr.au + pr.cu, v = y * pr.av + pr.cv;
            const float size = std::max(context.sampleSize(u, v, pr.F * z), context.minimalSampleDistance);
            // Size over depth is the sample size in the units of x and y: a size of 0.2 at depth 4
            // gives 0.05.
            s.projected[projected] = Vector4f{x, y, size, size / z};
            s.sort[0][projected] = RayVoteSortRecord{floatSortKey(x), floatSortKey(y), projected, i};
            ++projected;
        }
    }
    // S_FALSE is a success code, so the camera's rays still count although it adds no triangles.
    if (projected < 10)
        return S_FALSE;
    // Sorting by x and then, stably, by y leaves the records ordered by y, with equal y in x
    // order. The first sort ends in sort[1] and the second brings the result back to sort[0].
    radixSortKeyX(s.sort[0].data(), s.sort[1].data(), projected);
    // The x order in sort[1] is kept among equal y.
    radixSortKeyY(s.sort[1].data(), s.sort[0].data(), projected);
    float boxMin[2] = {1e38f, 1e38f}, boxMax[2] = {-1e38f, -1e38f};
    for (std::uint32_t j = 0; j < projected; ++j) {
        // Points follow the sorted order from here on; r.projected leads back to the projection
        // and r.sample to the position.
        const RayVoteSortRecord& r = s.sort[0][j];
        const Vector4f& pj = s.projected[r.projected];
        SweepPoint& point = s.points[j];
        point.position = s.positions[r.sample];
        point.x = pj.x;
        point.y = pj.y;
        point.extra[0] = pj.z;
        point.extra[1] = pj.w;
        point.link = nullptr;
        point.index = r.sample;
        boxMin[0] = std::min(boxMin[0], pj.x);
        boxMin[1] = std::min(boxMin[1], pj.y);
        boxMax[0] = std::max(boxMax[0], pj.x);
        boxMax[1] = std::max(boxMax[1], pj.y);
    }
    VM_RETURN_IF_FAILED(triangulate2D(context.triangulator, boxMin, boxMax, s.points.data(), projected));
    const float f2 = context.edgeFactor2D, f3 = context.edgeFactor3D;
    for (const SweepTriangle& tri : context.triangulator.triangles) {
        const SweepPoint* c[3] = {tri.corner[0], tri.corner[1], tri.corner[2]};
        // Sentinel corners stand for no sample, so a triangle touching one is dropped.
        if (!c[0] || !c[1] || !c[2] || c[0]->index == kSweepSentinel || c[1]->index == kSweepSentinel ||
            c[2]->index == kSweepSentinel)
            continue;
        const float qs = (c[0]->extra[1] + c[1]->extra[1]) + c[2]->extra[1];
        const float ss = (c[0]->position.w + c[1]->position.w) + c[2]->position.w;
        // Squared to compare without square roots. Corner sizes 1, 2 and 3 with an f2 of 1 allow
        // an edge of 6, which is three times the mean of 2.
        const float limit2 = (qs * f2) * (qs * f2), limit3 = (ss * f3) * (ss * f3);
        bool keep = true;
        for (int e = 0; e < 3 && keep; ++e) {
            const SweepPoint* a = c[e];
            const SweepPoint* b = c[(e + 1) % 3];
            const float dx = (a->x - b->x) * pr.au, dy = (a->y - b->y) * pr.av;
            const Vector4f d3 = sub(a->position, b->position);
            // A single long edge rejects the triangle. The image test drops triangles across gaps
            // in the sampling, the space test those that look small in the image but join surfaces
            // at different depths.
            keep = dx * dx + dy * dy <= limit2 && dot(d3, d3) <= limit3;
        }
        if (!keep)
            continue;
        const float p0[3] = {c[0]->position.x, c[0]->position.y, c[0]->position.z};
        const float p1[3] = {c[1]->position.x, c[1]->position.y, c[1]->position.z};
        const float p2[3] = {c[2]->position.x, c[2]->position.y, c[2]->position.z};
        const Vector4f centroid = faceCentroid(p0, p1, p2);
        VM_RETURN_IF_FAILED(context.tetra->imageTriangleCentroids.insert(centroid.x, centroid.y, centroid.z));
    }
    return S_OK;
}

void radixSortKeyX(RayVoteSortRecord* first, RayVoteSortRecord* second, std::uint32_t n)
{
    radixSort<0>(first, second, n);
}

void radixSortKeyY(RayVoteSortRecord* first, RayVoteSortRecord* second, std::uint32_t n)
{
    radixSort<1>(first, second, n);
}

bool locateTetrahedron(const PartTetrahedralization& tetra, std::uint32_t start, const Vector4f& point,
                       std::uint32_t* out)
{
    std::uint32_t tet = start;
    for (std::uint64_t steps = 0;; ++steps) {
        if (tet >= tetra.count)
            return false;
        float worst = -kTiny;
        int face = -1;
        for (int k = 0; k < 4; ++k) {
            Vector4f n, a;
            faceOf(tetra, tet, k, n, a);
            // A negative value means that the point lies beyond the face. The walk crosses the
            // face with the lowest one, so 2, -3, -1 and 4 pick face 1; the values grow with the
            // face's area, so this need not be the farthest plane.
            const float value = dot(n, sub(a, point));
            if (value < worst) {
                worst = value;
                face = k;
            }
        }
        // Either the point is inside or the walk has reached the hull. In the second case the hull
        // tetrahedron is returned as found although the point lies outside it.
        if (face < 0 || tetra.records[tet].neighbour[face] == kNoNeighbour)
            break;
        // More steps than there are tetrahedra mean that the walk is repeating itself.
        if (steps >= tetra.count)
            return false;
        tet = tetra.records[tet].neighbour[face] >> 2;
    }
    *out = tet;
    return true;
}

void castSampleRay(RayVoteContext& context, const Vector4f& X, const Vector4f& P, float weight)
{
    // The outer test is strict and the inner one inclusive: a sample on an outer face is treated
    // as outside, one on an inner face as inside. What remains lies in the shell between the
    // boxes.
    if (!insideStrict(P, context.outerMin, context.outerMax)) {
        sampleOutsideOuterBox(context, X, P, weight);
        return;
    }
    if (insideInclusive(P, context.innerMin, context.innerMax)) {
        castObservationRay(context, X, P, weight);
        return;
    }
    sampleInOuterShell(context, X, P, weight);
}

void castObservationRay(RayVoteContext& context, const Vector4f& X, const Vector4f& P, float weight)
{
    // P has to be the position of one of the part's vertices; for any other point the ray leaves
    // no vote.
    SampleRecord* v = vertexAt(context, P);
    if (!v)
        return;
    voteFromVertex(context, *v, X, P.w, weight, nullptr);
}

} // namespace vm
