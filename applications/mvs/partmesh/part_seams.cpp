/*
 * Makes a part's surface agree with its neighbours' along shared seams and decides which triangles
 * the part owns. Imported tetrahedron labels are matched by centroid and fixed in the part's flow
 * records; labels of further tetrahedra across the part box are then collected for export. Once
 * there is a surface, its triangles are grouped by ownership and reach, and seam triangles are
 * matched by vertex keys, which yields anchors at the neighbours' positions. SeamBuilder carries
 * the state between the steps, and its triangle array first holds imported records, then the
 * part's own. Import must therefore come before matching, and matching before export.
 */
#include "applications/mvs/partmesh/part_seams.h"

#include "applications/core/base/object_model.h"
#include "applications/core/math/round_down_scope.h"
#include "applications/mvs/partmesh/seam_hash_sets.h"
#include "applications/mvs/surface/graph_cut.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vm {

namespace {

float lane(const Vector4f& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : a == 2 ? v.z : v.w; }
float& lane(Vector4f& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : a == 2 ? v.z : v.w; }

// Float addition depends on order. Sorting first gives the same bits for the same four values
// whichever corner comes first, which matters because centroids serve as lookup keys.
float sortedSum4(float a, float b, float c, float d)
{
    float v[4] = {a, b, c, d};
    std::sort(v, v + 4);
    return ((v[0] + v[1]) + v[2]) + v[3];
}

HRESULT reportEvery(IProgressReportCallback* progress, std::uint64_t i, std::uint64_t count)
{
    // Index 0 is a multiple too, so a loop reports at its start. A failure code from the callback
    // goes back to the loop and ends it; other success codes become S_OK.
    if (!progress || (i % kSeamProgressStep) != 0)
        return S_OK;
    const auto clamp = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); };
    const HRESULT hr = progress->ReportProgress(clamp(i), clamp(count));
    return FAILED(hr) ? hr : S_OK;
}

void cornersOf(const PartTetrahedralization& tetra, std::uint64_t t, const float* corners[4])
{
    // The pointers lead into the tetrahedralisation's own vertices, four per tetrahedron, and x, y
    // and z are read through them as consecutive floats.
    for (int k = 0; k < 4; ++k)
        corners[k] = &tetra.vertices[4 * t + k]->x;
}

Vector4f centroidOfCorners(const float* const c[4]) { return tetrahedronCentroid(c[0], c[1], c[2], c[3]); }

void triangleBox(const PartSurfaceMesh& mesh, const MeshTriangle& t, float lo[3], float hi[3])
{
    for (int a = 0; a < 3; ++a) {
        lo[a] = hi[a] = lane(mesh.positions[t.v[0]], a);
        for (int k = 1; k < 3; ++k) {
            const float v = lane(mesh.positions[t.v[k]], a);
            lo[a] = std::min(lo[a], v);
            hi[a] = std::max(hi[a], v);
        }
    }
}

bool boxOverlaps(const float lo[3], const float hi[3], const Vector4f& bMin, const Vector4f& bMax)
{
    // Touching is not overlapping: a triangle spanning x from 2 to 3 misses a box that ends at x =
    // 2.
    for (int a = 0; a < 3; ++a)
        if (lane(bMax, a) <= lo[a] || hi[a] <= lane(bMin, a))
            return false;
    return true;
}

bool boxInside(const float lo[3], const float hi[3], const Vector4f& bMin, const Vector4f& bMax)
{
    // Unlike the overlap test, this one counts the box faces as inside. The negated form also
    // refuses a NaN bound.
    for (int a = 0; a < 3; ++a)
        if (!(lane(bMin, a) <= lo[a] && hi[a] <= lane(bMax, a)))
            return false;
    return true;
}

Vector4f triangleCentroid(const PartSurfaceMesh& mesh, const MeshTriangle& t)
{
    return faceCentroid(&mesh.positions[t.v[0]].x, &mesh.positions[t.v[1]].x, &mesh.positions[t.v[2]].x);
}

// The triangles of [begin, end) that `keeps` accepts stay in front: each one
// it refuses is swapped with the last unchecked one. Returns the end of the
// kept ones.
template <class Keeps>
std::uint64_t keepInFront(MeshTriangle* t, std::uint64_t begin, std::uint64_t end, Keeps keeps)
{
    // After a swap the same index is tested again, as it now holds an unchecked triangle. Keeping
    // the odd ones of 1, 2, 3, 4 gives 1, 3, 4, 2 and returns 2, so the order within a group is
    // not preserved in general.
    for (std::uint64_t i = begin; i < end;) {
        if (keeps(t[i])) {
            ++i;
        } else {
            std::swap(t[i], t[end - 1]);
            --end;
        }
    }
    return end;
}

// The corner with the smallest key first; on equal keys the earlier corner.
int firstCorner(const std::uint64_t keys[3])
{
    // Callers read on cyclically from this corner, so keys 7, 3, 5 become 3, 5, 7. The winding is
    // kept, and the same triangle stored from another corner gives the same sequence when its keys
    // differ.
    int best = 0;
    for (int k = 1; k < 3; ++k)
        if (keys[k] < keys[best])
            best = k;
    return best;
}

} // namespace

Vector4f tetrahedronCentroid(const float* p0, const float* p1, const float* p2, const float* p3)
{
    Vector4f c{};
    for (int a = 0; a < 3; ++a)
        lane(c, a) = sortedSum4(p0[a], p1[a], p2[a], p3[a]) * 0.25f;
    c.w = 0.0f;
    return c;
}

bool straddlesBox(const float* const corners[4], const Vector4f& bMin, const Vector4f& bMax)
{
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = hi[a] = corners[0][a];
        for (int k = 1; k < 4; ++k) {
            lo[a] = std::min(lo[a], corners[k][a]);
            hi[a] = std::max(hi[a], corners[k][a]);
        }
    }
    // This tests the bounding box of the corners, not the solid itself, so a tetrahedron whose box
    // crosses a face counts even if its body stays clear.
    return !boxInside(lo, hi, bMin, bMax) && boxOverlaps(lo, hi, bMin, bMax);
}

GeometryBox seamClipBox(const GeometryBox& P, const GeometryBox& R)
{
    GeometryBox cb = P;
    // A part face that lies exactly on the region's face is moved out to 1e38, so surface beyond
    // it is not cut there. With the part at x 0 to 4 and the region at 0 to 10, the clip box runs
    // from -1e38 to 4.
    for (int a = 0; a < 3; ++a) {
        if (lane(P.min, a) == lane(R.min, a))
            lane(cb.min, a) = -1e38f;
        if (lane(P.max, a) == lane(R.max, a))
            lane(cb.max, a) = 1e38f;
    }
    return cb;
}

bool ownsCentroid(const Vector4f& c, const GeometryBox& CB, const Vector4fTriple* neighbours,
                  std::uint64_t neighbourCount, std::uint32_t partIndex)
{
    bool onMaximum = false;
    for (int a = 0; a < 3; ++a) {
        const float v = lane(c, a);
        // Both faces belong to the box; a NaN coordinate is refused as well.
        if (!(lane(CB.min, a) <= v && v <= lane(CB.max, a)))
            return false;
        if (v == lane(CB.max, a))
            onMaximum = true;
    }
    if (!onMaximum)
        return true;
    // Only a centroid on a maximum face gets this far. For part 3 with a centroid on its face x =
    // 4, neighbour 1 takes it if its box contains the point, while neighbour 5 is passed over.
    for (std::uint64_t i = 0; i < neighbourCount; ++i) {
        std::uint32_t cell;
        // The x lane of the third vector holds the neighbour's part index as raw bits, not as a
        // float value, hence the byte copy.
        std::memcpy(&cell, &neighbours[i].v[2].x, sizeof cell);
        if (cell >= partIndex)
            continue;
        bool inside = true;
        for (int a = 0; a < 3 && inside; ++a)
            inside = lane(neighbours[i].v[0], a) <= lane(c, a) && lane(c, a) <= lane(neighbours[i].v[1], a);
        if (inside)
            return false;
    }
    return true;
}

HRESULT importBoundaryBlock(SeamBuilder& builder, IPartBoundaryBlock* block)
{
    if (!block)
        return E_POINTER;
    std::uint64_t tetraCount = 0, triangleCount = 0;
    const SeamTetrahedronRecord* tetra = nullptr;
    const BoundaryTriangleRecord* triangles = nullptr;
    VM_RETURN_IF_FAILED(block->getSeamTetrahedra(&tetraCount, &tetra));
    VM_RETURN_IF_FAILED(block->getBoundaryTriangles(&triangleCount, &triangles));
    // Records are appended, so calls for several neighbours add up in one builder. If a later step
    // fails, those already appended stay.
    if (tetraCount)
        VM_RETURN_IF_FAILED(builder.tetrahedra.append(tetra, tetraCount));
    if (triangleCount)
        VM_RETURN_IF_FAILED(builder.triangles.append(triangles, triangleCount));
    return S_OK;
}

HRESULT importNeighbourBlocks(SeamBuilder& builder, IPartSampleStore* store, IPartIndexList* parts)
{
    if (!store || !parts)
        return E_POINTER;
    const std::uint32_t n = parts->count();
    // The first failure ends the import and leaves the earlier blocks' records in the builder. A
    // read that succeeds but gives no block ends it with E_POINTER.
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t cell = 0;
        VM_RETURN_IF_FAILED(parts->item(i, &cell));
        Holder<IPartBoundaryBlock> block;
        VM_RETURN_IF_FAILED(store->readBoundaryBlock(cell, block.put()));
        VM_RETURN_IF_FAILED(importBoundaryBlock(builder, block.get()));
    }
    return S_OK;
}

HRESULT fixSeamTetrahedra(SeamBuilder& builder, PartTetrahedralization& tetra, const GeometryBox& P)
{
    builder.fixedTetrahedra = 0;
    CentroidLabelSet set;
    VM_RETURN_IF_FAILED(set.init(builder.tetrahedra.size()));
    for (const SeamTetrahedronRecord& r : builder.tetrahedra)
        VM_RETURN_IF_FAILED(set.insert(CentroidLabelEntry{r.x, r.y, r.z, r.label}));
    // The rounding mode can change the last bits of a centroid and so whether it is found;
    // round-down is held for the whole loop.
    RoundDownScope roundDown;
    const std::uint64_t n = tetra.count;
    for (std::uint64_t t = 0; t < n; ++t) {
        VM_RETURN_IF_FAILED(reportEvery(builder.progress, t, n));
        const float* corners[4];
        cornersOf(tetra, t, corners);
        // The box test comes first, so tetrahedra wholly inside or outside the part box cost
        // neither a centroid nor a lookup.
        if (!straddlesBox(corners, P.min, P.max))
            continue;
        const Vector4f c = centroidOfCorners(corners);
        const CentroidLabelEntry* hit = set.find(CentroidLabelEntry{c.x, c.y, c.z, 0});
        if (!hit)
            continue;
        TetrahedronFlow& f = tetra.records[t].flow;
        // The imported label replaces the tetrahedron's own terminal data. The fixed bit stored
        // with it is what collectSeamTetrahedra later reads to leave this tetrahedron out.
        f.terminalCapacity = kSeamFixedCapacity;
        f.terminalFlow = 0;
        f.terminalSide = static_cast<std::uint8_t>(hit->label | kSeamFixedBit);
        ++builder.fixedTetrahedra;
    }
    return S_OK;
}

HRESULT collectSeamTetrahedra(SeamBuilder& builder, const PartTetrahedralization& tetra, const GeometryBox& P)
{
    // Needs the labels in the flow state to be final. Centroids are computed in the caller's
    // rounding mode, which has to be round-down for them to match bit for bit in
    // fixSeamTetrahedra.
    const std::uint64_t n = tetra.count;
    for (std::uint64_t t = 0; t < n; ++t) {
        VM_RETURN_IF_FAILED(reportEvery(builder.progress, t, n));
        const TetrahedronFlow& f = tetra.records[t].flow;
        if (f.terminalSide & kSeamFixedBit)
            continue;
        const float* corners[4];
        cornersOf(tetra, t, corners);
        if (!straddlesBox(corners, P.min, P.max))
            continue;
        const Vector4f c = centroidOfCorners(corners);
        // The label is the low two bits of the state; a tetrahedron with neither bit set is
        // exported as inside.
        std::uint32_t label = f.state & 3u;
        if (label == 0)
            label = kLabelInside;
        // New records go behind whatever the builder already holds, imported ones included.
        VM_RETURN_IF_FAILED(builder.tetrahedra.push(SeamTetrahedronRecord{c.x, c.y, c.z, label}));
    }
    return S_OK;
}

void clipToPartBox(PartSurfaceMesh& mesh, const GeometryBox& P, const GeometryBox& R, const Vector4fTriple* neighbours,
                   std::uint64_t neighbourCount, std::uint32_t partIndex, float margin, ClipCounts* out)
{
    // No triangle is deleted, only reordered, so triangle indices taken before this call no longer
    // hold. The resulting ends satisfy inside <= owned <= seamEnd <= total; with 50, 60, 70 and
    // 80, triangles 50 to 59 are owned but cross the clip box, and 60 to 69 are foreign but reach
    // it.
    const GeometryBox CB = seamClipBox(P, R);
    // The margin is added to the part box itself, not to the clip box, so reach stays limited even
    // at faces the clip box leaves open.
    GeometryBox grown = P;
    for (int a = 0; a < 3; ++a) {
        lane(grown.min, a) -= margin;
        lane(grown.max, a) += margin;
    }
    MeshTriangle* t = mesh.triangles.data();
    const auto reaches = [&](const GeometryBox& box) {
        return [&mesh, box](const MeshTriangle& tri) {
            float lo[3], hi[3];
            triangleBox(mesh, tri, lo, hi);
            return boxOverlaps(lo, hi, box.min, box.max);
        };
    };

    // Pass 1: what does not reach the grown part box goes behind the end.
    const std::uint64_t T = keepInFront(t, 0, mesh.triangles.size(), reaches(grown));
    // Pass 2: the owned ones first.
    const std::uint64_t Q = keepInFront(t, 0, T, [&](const MeshTriangle& tri) {
        return ownsCentroid(triangleCentroid(mesh, tri), CB, neighbours, neighbourCount, partIndex);
    });
    // Pass 3: among the owned ones, those inside the clip box first.
    const std::uint64_t J = keepInFront(t, 0, Q, [&](const MeshTriangle& tri) {
        float lo[3], hi[3];
        triangleBox(mesh, tri, lo, hi);
        return boxInside(lo, hi, CB.min, CB.max);
    });
    // Pass 4: the not-owned ones that miss the clip box go behind S.
    const std::uint64_t S = keepInFront(t, Q, T, reaches(CB));
    out->total = T;
    out->owned = Q;
    out->inside = J;
    out->seamEnd = S;
}

HRESULT matchSeamTriangles(SeamBuilder& builder, const PartSurfaceMesh& mesh, std::uint64_t first, std::uint64_t end)
{
    auto keep = [&](const MeshTriangle& tri, int r) {
        // A kept record has no positions yet, and its keys are mesh vertex indices. The vertices
        // must not be renumbered before exportBoundaryBlock turns them into real keys.
        BoundaryTriangleRecord rec{};
        for (int k = 0; k < 3; ++k)
            rec.keys[k] = tri.v[(r + k) % 3]; // vertex indices until the export
        return builder.triangles.push(rec);
    };
    // With nothing imported there is nothing to match: the whole range is kept for export and no
    // anchors arise.
    if (builder.triangles.empty()) {
        for (std::uint64_t i = first; i < end; ++i) {
            const MeshTriangle& tri = mesh.triangles[i];
            std::uint64_t keys[3];
            for (int k = 0; k < 3; ++k)
                keys[k] = surfaceVertexKey(mesh.vertices[tri.v[k]]);
            VM_RETURN_IF_FAILED(keep(tri, firstCorner(keys)));
        }
        return S_OK;
    }
    TriangleKeySet set;
    VM_RETURN_IF_FAILED(set.init(builder.triangles.size()));
    for (const BoundaryTriangleRecord& r : builder.triangles) {
        TriangleKeyEntry e{};
        std::memcpy(e.keys, r.keys, sizeof e.keys);
        std::memcpy(e.position, r.position, sizeof e.position);
        VM_RETURN_IF_FAILED(set.insert(e));
    }
    // The set now holds the imported keys and positions, so the array can be reused for the part's
    // own unmatched triangles.
    builder.triangles.setSize(0);

    const std::uint64_t vertexCount = mesh.positions.size();
    GrowableArray<std::uint8_t> anchored;
    VM_RETURN_IF_FAILED(anchored.setSize(vertexCount));
    std::memset(anchored.data(), 0, vertexCount);
    // Vertices anchored before this call keep their anchor and get no second one.
    for (const SeamAnchor& a : builder.anchors)
        if (a.vertex < vertexCount)
            anchored[a.vertex] = 1;

    // Guards the unsigned subtraction, which would wrap for an end before the start.
    const std::uint64_t count = end > first ? end - first : 0;
    for (std::uint64_t i = first; i < end; ++i) {
        VM_RETURN_IF_FAILED(reportEvery(builder.progress, i - first, count));
        const MeshTriangle& tri = mesh.triangles[i];
        std::uint64_t raw[3];
        for (int k = 0; k < 3; ++k)
            raw[k] = surfaceVertexKey(mesh.vertices[tri.v[k]]);
        const int r = firstCorner(raw);
        TriangleKeyEntry probe{};
        for (int k = 0; k < 3; ++k)
            probe.keys[k] = raw[(r + k) % 3];
        const TriangleKeyEntry* hit = set.find(probe);
        // A triangle no neighbour supplied is kept for export; a matched one is not, and only
        // gives anchors.
        if (!hit) {
            VM_RETURN_IF_FAILED(keep(tri, r));
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = tri.v[(r + k) % 3];
            // One anchor per vertex: when several matched triangles share it, the first one found
            // sets the position.
            if (anchored[v])
                continue;
            anchored[v] = 1;
            // Positions lie flat, three floats per corner. Both sides start at the smallest key,
            // so corner k here is corner k of the imported triangle.
            VM_RETURN_IF_FAILED(builder.anchors.push(
                SeamAnchor{hit->position[3 * k], hit->position[3 * k + 1], hit->position[3 * k + 2], v}));
        }
    }
    return S_OK;
}

HRESULT exportBoundaryBlock(SeamBuilder& builder, const PartSurfaceMesh& mesh, IPartSampleStore* store,
                            std::uint32_t partIndex)
{
    if (!store)
        return E_POINTER;
    const std::uint64_t vertexCount = mesh.positions.size();
    // Records are rewritten in place from vertex indices to keys, so this can run only once after
    // each matching. Indices and keys are read into locals first, because the second loop
    // overwrites rec.keys.
    for (BoundaryTriangleRecord& rec : builder.triangles) {
        std::uint32_t v[3];
        std::uint64_t keys[3];
        for (int k = 0; k < 3; ++k) {
            if (rec.keys[k] >= vertexCount)
                return E_UNEXPECTED;
            v[k] = static_cast<std::uint32_t>(rec.keys[k]);
            keys[k] = surfaceVertexKey(mesh.vertices[v[k]]);
        }
        // Matching already put the smallest key first, so this gives 0 as long as the vertex keys
        // have not changed since.
        const int r = firstCorner(keys);
        for (int k = 0; k < 3; ++k) {
            // Positions are read only now, so the block carries the mesh as it stands at export,
            // including any move since the matching.
            const Vector4f& p = mesh.positions[v[(r + k) % 3]];
            rec.position[k][0] = p.x;
            rec.position[k][1] = p.y;
            rec.position[k][2] = p.z;
            rec.keys[k] = keys[(r + k) % 3];
        }
        rec.reserved = 0;
    }
    Holder<IPartBoundaryBlock> block;
    VM_RETURN_IF_FAILED(createPartBoundaryBlock(block.put(), builder.tetrahedra.data(), builder.tetrahedra.size(),
                                                builder.triangles.data(), builder.triangles.size()));
    // A block is stored even when both arrays are empty, and the store's own result is returned.
    return store->storeBoundaryBlock(partIndex, block.get());
}

} // namespace vm
