#include "applications/core/geometry/mesh_adjacency.h"

#include "applications/core/base/object_model.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace vm {

namespace {

constexpr std::uint64_t kMaxVertices = std::uint64_t{1} << 32;

HRESULT checkMesh(std::uint64_t vertexCount, const MeshTriangle* triangles, std::uint64_t triangleCount)
{
    if (vertexCount > kMaxVertices || triangleCount > kMaxAdjacencyTriangles)
        return E_INVALIDARG;
    if (triangleCount && !triangles)
        return E_POINTER;
    for (std::uint64_t i = 0; i < triangleCount; ++i) {
        const MeshTriangle& t = triangles[i];
        if (t.v[0] >= vertexCount || t.v[1] >= vertexCount || t.v[2] >= vertexCount)
            return E_INVALIDARG;
    }
    return S_OK;
}

// Queries that walk the whole triangle array must be given the mesh the
// adjacency was built for.
HRESULT checkSameMesh(const MeshAdjacency& adj, const MeshTriangle* triangles, std::uint64_t triangleCount)
{
    if (!adj.ready)
        return E_UNEXPECTED;
    if (triangleCount != adj.triangleCount)
        return E_INVALIDARG;
    if (triangleCount && !triangles)
        return E_POINTER;
    return S_OK;
}

bool knownVertex(const MeshAdjacency& adj, std::uint32_t v) { return adj.ready && v < adj.vertexCount; }

bool cornersKnown(const MeshAdjacency& adj, const MeshTriangle& t)
{
    return t.v[0] < adj.vertexCount && t.v[1] < adj.vertexCount && t.v[2] < adj.vertexCount;
}

bool hasCorner(const MeshTriangle& t, std::uint32_t v) { return t.v[0] == v || t.v[1] == v || t.v[2] == v; }

// 0..2, or 3 when v is not a corner.
unsigned cornerOf(const MeshTriangle& t, std::uint32_t v)
{
    for (unsigned j = 0; j < 3; ++j) {
        if (t.v[j] == v)
            return j;
    }
    return 3;
}

// The counter only rises, so stale stamps never match. When it would wrap
// the stamps are cleared instead, keeping `spare` more raises wrap-free for
// operations that compare against an earlier stamp.
void reserveStamps(MeshAdjacency& adj, std::uint32_t spare)
{
    if (adj.stamp > std::numeric_limits<std::uint32_t>::max() - spare) {
        if (adj.vertexWork.size())
            std::memset(adj.vertexWork.data(), 0, adj.vertexWork.size() * sizeof(VertexStamp));
        adj.stamp = 0;
    }
}

std::uint32_t nextStamp(MeshAdjacency& adj)
{
    reserveStamps(adj, 1);
    return ++adj.stamp;
}

void resetStamps(MeshAdjacency& adj)
{
    if (adj.vertexWork.size())
        std::memset(adj.vertexWork.data(), 0, adj.vertexWork.size() * sizeof(VertexStamp));
    adj.stamp = 1;
}

// Calls visit(w) for every neighbour w of v, once each, in the order v's
// triangles meet them. A triangle with an unknown corner gives
// E_INVALIDARG; a failing visit ends the walk with its result.
template <class Visit>
HRESULT forEachNeighbour(MeshAdjacency& adj, const MeshTriangle* triangles, std::uint32_t v, Visit&& visit)
{
    const AdjacencyEntry* lists = adj.vertexTriangles.entries.data();
    const std::uint32_t* index = adj.vertexTriangles.indices.data();
    const std::uint32_t stamp = nextStamp(adj);
    VertexStamp* work = adj.vertexWork.data();
    for (std::uint32_t k = 0; k < lists[v].count; ++k) {
        const MeshTriangle& t = triangles[index[lists[v].offset + k]];
        if (!cornersKnown(adj, t))
            return E_INVALIDARG;
        for (const std::uint32_t w : t.v) {
            if (w == v || work[w].stamp == stamp)
                continue;
            work[w].stamp = stamp;
            VM_RETURN_IF_FAILED(visit(w));
        }
    }
    return S_OK;
}

// The vertex with the shorter list is walked; the other end must then be a
// corner of the triangles kept. A triangle that repeats the walked vertex is
// listed twice in a row and is taken once.
template <class Visit>
void forEachEdgeTriangle(const MeshAdjacency& adj, std::uint32_t u, std::uint32_t w, const MeshTriangle* triangles,
                         Visit&& visit)
{
    const AdjacencyEntry eu = adj.vertexTriangles.entries[u];
    const AdjacencyEntry ew = adj.vertexTriangles.entries[w];
    const bool walkU = eu.count < ew.count;
    const AdjacencyEntry e = walkU ? eu : ew;
    const std::uint32_t other = walkU ? w : u;
    const std::uint32_t* list = adj.vertexTriangles.indices.data() + e.offset;
    for (std::uint32_t k = 0; k < e.count; ++k) {
        const std::uint32_t t = list[k];
        if (k && list[k - 1] == t)
            continue;
        if (hasCorner(triangles[t], other))
            visit(t);
    }
}

Vector4f sub3(const Vector4f& a, const Vector4f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }

Vector4f negate3(const Vector4f& a) { return {-a.x, -a.y, -a.z, 0.0f}; }

void removeFront(GrowableArray<RingEntry>& list, std::uint64_t k)
{
    const std::uint64_t n = list.size();
    if (k >= n) {
        (void)list.setSize(0);
        return;
    }
    std::memmove(list.data(), list.data() + k, (n - k) * sizeof(RingEntry));
    (void)list.setSize(n - k);
}

// One direction of the ring walk around a, starting with triangle t whose
// edge runs x -> y. Each step crosses the edge (a, y) into the consistently
// oriented triangle of smallest turn angle. The walk ends open when no such
// triangle exists, and closed when it reaches a rim vertex it has listed
// already; the backward walk (direction 1) also ends open where it meets the
// forward walk's rim. Ring positions are kept in the vertex stamps.
HRESULT walkFan(MeshAdjacency& adj, const Vector4f* positions, const MeshTriangle* triangles, std::uint32_t a,
                std::uint32_t x, std::uint32_t y, std::uint32_t t, int direction, GrowableArray<RingEntry>& list,
                bool* closed)
{
    (void)list.setSize(0);
    *closed = false;
    const std::uint32_t stamp = nextStamp(adj);
    VertexStamp* work = adj.vertexWork.data();
    VM_RETURN_IF_FAILED(list.push({x, t}));
    work[x] = {stamp, 0};
    VM_RETURN_IF_FAILED(list.push({y, t}));
    work[y] = {stamp, 1};
    std::int64_t g = -1;
    std::uint32_t current = t;
    while (g < 0) {
        VM_RETURN_IF_FAILED(collectEdgeTriangles(adj, a, y, triangles, adj.scratch));
        const Vector4f normal = triangleUnitNormal(positions, triangles[current]);
        float best = 8.0f;
        std::uint32_t winner = 0;
        bool found = false;
        for (const std::uint32_t m : adj.scratch) {
            if (m == current)
                continue;
            if (!cornersKnown(adj, triangles[m]))
                return E_INVALIDARG;
            float angle;
            bool consistent;
            edgeTurnAngle(&angle, &consistent, current, normal, m, a, y, positions, triangles);
            if (consistent && angle < best) {
                best = angle;
                winner = m;
                found = true;
            }
        }
        if (!found)
            break;
        const MeshTriangle& w = triangles[winner];
        unsigned zc = 3;
        for (unsigned j = 0; j < 3; ++j) {
            if (w.v[j] != a && w.v[j] != y) {
                zc = j;
                break;
            }
        }
        if (zc == 3)
            break;
        const std::uint32_t z = w.v[zc];
        if (direction == 1 && work[z].stamp == stamp - 1 && work[z].value > 0)
            break;
        if (work[z].stamp == stamp)
            g = work[z].value;
        VM_RETURN_IF_FAILED(list.push({z, winner}));
        work[z] = {stamp, static_cast<std::uint32_t>(list.size() - 1)};
        current = winner;
        y = z;
    }
    removeFront(list, static_cast<std::uint64_t>(g + 1 > 1 ? g + 1 : 1));
    *closed = g >= 0;
    return S_OK;
}

HRESULT fanGroups(MeshAdjacency& adj, std::uint32_t a, const MeshTriangle* triangles, UnionFind& uf,
                  std::uint32_t* groups)
{
    const AdjacencyEntry e = adj.vertexTriangles.entries[a];
    VM_RETURN_IF_FAILED(resetUnionFind(uf, e.count));
    const std::uint32_t stamp = nextStamp(adj);
    VertexStamp* work = adj.vertexWork.data();
    const std::uint32_t* list = adj.vertexTriangles.indices.data() + e.offset;
    for (std::uint32_t k = 0; k < e.count; ++k) {
        const MeshTriangle& t = triangles[list[k]];
        if (!cornersKnown(adj, t))
            return E_INVALIDARG;
        for (const std::uint32_t w : t.v) {
            if (w == a)
                continue;
            if (work[w].stamp != stamp)
                work[w] = {stamp, k};
            else
                VM_RETURN_IF_FAILED(unionFindLink(uf, k, work[w].value));
        }
    }
    *groups = uf.groups;
    return S_OK;
}

} // namespace

// ---------------------------------------------------------------------------

HRESULT buildVertexTriangles(std::uint64_t vertexCount, const MeshTriangle* triangles, std::uint64_t triangleCount,
                             AdjacencyTable& table)
{
    VM_RETURN_IF_FAILED(checkMesh(vertexCount, triangles, triangleCount));
    VM_RETURN_IF_FAILED(table.entries.reallocate(vertexCount));
    if (vertexCount)
        std::memset(table.entries.data(), 0, vertexCount * sizeof(AdjacencyEntry));
    AdjacencyEntry* entries = table.entries.data();
    for (std::uint64_t i = 0; i < triangleCount; ++i) {
        for (const std::uint32_t v : triangles[i].v)
            ++entries[v].count;
    }
    VM_RETURN_IF_FAILED(table.indices.reallocate(3 * triangleCount + 1));
    // 3T fits in 32 bits, so no running sum can wrap.
    std::uint32_t offset = 0;
    for (std::uint64_t v = 0; v < vertexCount; ++v) {
        entries[v].offset = offset;
        offset += entries[v].count;
        entries[v].count = 0;
    }
    std::uint32_t* index = table.indices.data();
    index[3 * triangleCount] = kNoAdjacency;
    for (std::uint64_t i = 0; i < triangleCount; ++i) {
        for (const std::uint32_t v : triangles[i].v) {
            index[entries[v].offset + entries[v].count] = static_cast<std::uint32_t>(i);
            ++entries[v].count;
        }
    }
    return S_OK;
}

HRESULT initMeshAdjacency(MeshAdjacency& adj, std::uint64_t vertexCount, const MeshTriangle* triangles,
                          std::uint64_t triangleCount)
{
    adj.ready = false;
    VM_RETURN_IF_FAILED(checkMesh(vertexCount, triangles, triangleCount));
    VM_RETURN_IF_FAILED(adj.vertexWork.reserve(vertexCount));
    VM_RETURN_IF_FAILED(adj.vertexWork.setSize(vertexCount));
    resetStamps(adj);
    VM_RETURN_IF_FAILED(adj.triangleMarks.reserve(triangleCount));
    VM_RETURN_IF_FAILED(adj.triangleMarks.setSize(triangleCount));
    if (triangleCount)
        std::memset(adj.triangleMarks.data(), 0, triangleCount * sizeof(std::uint32_t));
    adj.triangleMark = 1;
    VM_RETURN_IF_FAILED(adj.scratch.reserve(triangleCount));
    VM_RETURN_IF_FAILED(buildVertexTriangles(vertexCount, triangles, triangleCount, adj.vertexTriangles));
    adj.vertexCount = vertexCount;
    adj.triangleCount = triangleCount;
    adj.ready = true;
    return S_OK;
}

void freeMeshAdjacency(MeshAdjacency& adj)
{
    adj.vertexWork.free();
    adj.stamp = 0;
    adj.triangleMarks.free();
    adj.triangleMark = 0;
    adj.scratch.free();
    adj.vertexTriangles.entries.free();
    adj.vertexTriangles.indices.free();
    adj.ready = false;
    adj.vertexCount = 0;
    adj.triangleCount = 0;
}

std::uint32_t edgeTriangleCount(const MeshAdjacency& adj, std::uint32_t u, std::uint32_t w,
                                const MeshTriangle* triangles)
{
    if (!knownVertex(adj, u) || !knownVertex(adj, w))
        return 0;
    std::uint32_t n = 0;
    forEachEdgeTriangle(adj, u, w, triangles, [&n](std::uint32_t) { ++n; });
    return n;
}

HRESULT collectEdgeTriangles(const MeshAdjacency& adj, std::uint32_t u, std::uint32_t w,
                             const MeshTriangle* triangles, GrowableArray<std::uint32_t>& out)
{
    (void)out.setSize(0);
    if (!adj.ready)
        return E_UNEXPECTED;
    if (!knownVertex(adj, u) || !knownVertex(adj, w))
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    forEachEdgeTriangle(adj, u, w, triangles, [&](std::uint32_t t) {
        if (SUCCEEDED(hr))
            hr = out.push(t);
    });
    return hr;
}

HRESULT boundaryEdges(const MeshAdjacency& adj, const MeshTriangle* triangles, std::uint64_t triangleCount,
                      GrowableArray<VertexPair>& out)
{
    (void)out.setSize(0);
    VM_RETURN_IF_FAILED(checkSameMesh(adj, triangles, triangleCount));
    for (std::uint64_t i = 0; i < triangleCount; ++i) {
        const MeshTriangle& t = triangles[i];
        if (!cornersKnown(adj, t))
            return E_INVALIDARG;
        for (unsigned j = 0; j < 3; ++j) {
            const std::uint32_t from = t.v[j];
            const std::uint32_t to = t.v[(j + 1) % 3];
            if (edgeTriangleCount(adj, from, to, triangles) == 1)
                VM_RETURN_IF_FAILED(out.push({from, to}));
        }
    }
    return S_OK;
}

HRESULT boundaryVertexFlags(const MeshAdjacency& adj, std::uint64_t vertexCount, const MeshTriangle* triangles,
                            std::uint64_t triangleCount, CountedBuffer<std::uint8_t>& flags,
                            std::uint64_t* trianglesOnBoundary)
{
    if (trianglesOnBoundary)
        *trianglesOnBoundary = 0;
    VM_RETURN_IF_FAILED(checkSameMesh(adj, triangles, triangleCount));
    if (vertexCount != adj.vertexCount)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(flags.reallocate(vertexCount));
    if (vertexCount)
        std::memset(flags.data(), 0, vertexCount);
    std::uint64_t onBoundary = 0;
    for (std::uint64_t i = 0; i < triangleCount; ++i) {
        const MeshTriangle& t = triangles[i];
        if (!cornersKnown(adj, t))
            return E_INVALIDARG;
        bool any = false;
        for (unsigned j = 0; j < 3; ++j) {
            const std::uint32_t from = t.v[j];
            const std::uint32_t to = t.v[(j + 1) % 3];
            if (edgeTriangleCount(adj, from, to, triangles) == 1) {
                flags[from] = 1;
                flags[to] = 1;
                any = true;
            }
        }
        onBoundary += any;
    }
    if (trianglesOnBoundary)
        *trianglesOnBoundary = onBoundary;
    return S_OK;
}

HRESULT vertexNeighbours(MeshAdjacency& adj, std::uint64_t vertexCount, const MeshTriangle* triangles,
                         AdjacencyTable& table)
{
    if (!adj.ready)
        return E_UNEXPECTED;
    if (vertexCount != adj.vertexCount)
        return E_INVALIDARG;
    resetStamps(adj);
    VM_RETURN_IF_FAILED(table.entries.reallocate(vertexCount));
    AdjacencyEntry* entries = table.entries.data();
    std::uint64_t total = 0;
    for (std::uint64_t v = 0; v < vertexCount; ++v) {
        std::uint32_t n = 0;
        VM_RETURN_IF_FAILED(forEachNeighbour(adj, triangles, static_cast<std::uint32_t>(v), [&n](std::uint32_t) {
            ++n;
            return S_OK;
        }));
        entries[v] = {static_cast<std::uint32_t>(total), n};
        total += n;
        // Offsets are 32-bit; a table past that cannot be described.
        if (total > std::numeric_limits<std::uint32_t>::max())
            return E_INVALIDARG;
    }
    VM_RETURN_IF_FAILED(table.indices.reallocate(total));
    std::uint32_t* out = table.indices.data();
    for (std::uint64_t v = 0; v < vertexCount; ++v) {
        std::uint32_t* row = out + entries[v].offset;
        VM_RETURN_IF_FAILED(forEachNeighbour(adj, triangles, static_cast<std::uint32_t>(v), [&row](std::uint32_t w) {
            *row++ = w;
            return S_OK;
        }));
    }
    return S_OK;
}

HRESULT uniqueEdges(MeshAdjacency& adj, std::uint64_t vertexCount, const MeshTriangle* triangles,
                    GrowableArray<VertexPair>& out, std::uint32_t firstVertex)
{
    (void)out.setSize(0);
    if (!adj.ready)
        return E_UNEXPECTED;
    if (vertexCount != adj.vertexCount)
        return E_INVALIDARG;
    resetStamps(adj);
    for (std::uint64_t v = firstVertex; v < vertexCount; ++v) {
        const std::uint32_t a = static_cast<std::uint32_t>(v);
        VM_RETURN_IF_FAILED(forEachNeighbour(adj, triangles, a, [&](std::uint32_t d) {
            return a < d ? out.push({a, d}) : S_OK;
        }));
    }
    return S_OK;
}

HRESULT triangleNeighbours(MeshAdjacency& adj, const MeshTriangle* triangles, std::uint64_t triangleCount,
                           CountedBuffer<TriangleNeighbourRecord>& table)
{
    VM_RETURN_IF_FAILED(checkSameMesh(adj, triangles, triangleCount));
    VM_RETURN_IF_FAILED(table.reallocateFilled(triangleCount, 0xFF));
    HRESULT result = S_OK;
    for (std::uint64_t i = 0; i < triangleCount; ++i) {
        const MeshTriangle& t = triangles[i];
        for (unsigned j = 0; j < 3; ++j) {
            VM_RETURN_IF_FAILED(collectEdgeTriangles(adj, t.v[j], t.v[(j + 1) % 3], triangles, adj.scratch));
            if (adj.scratch.size() >= 3)
                result = E_MESH_NONMANIFOLD_EDGES;
            std::int32_t across = -1;
            for (const std::uint32_t m : adj.scratch) {
                if (m != i)
                    across = static_cast<std::int32_t>(m);
            }
            table[i].across[j] = across;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Rings.

Vector4f triangleUnitNormal(const Vector4f* positions, const MeshTriangle& triangle)
{
    const Vector4f p0 = positions[triangle.v[0]];
    return normalize3f(cross3f(sub3(positions[triangle.v[1]], p0), sub3(positions[triangle.v[2]], p0)));
}

void edgeTurnAngle(float* angle, bool* consistent, std::uint32_t t, const Vector4f& nt, std::uint32_t m,
                   std::uint32_t c, std::uint32_t y, const Vector4f* positions, const MeshTriangle* triangles)
{
    const MeshTriangle& tt = triangles[t];
    const MeshTriangle& tm = triangles[m];
    const unsigned ct = cornerOf(tt, c), yt = cornerOf(tt, y);
    const unsigned cm = cornerOf(tm, c), ym = cornerOf(tm, y);
    if (ct == 3 || yt == 3 || cm == 3 || ym == 3 || c == y) {
        *consistent = false;
        *angle = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    const unsigned e = (yt + 3 - ct) % 3;
    const unsigned f = (ym + 3 - cm) % 3;
    *consistent = e != f;
    const Vector4f nm = triangleUnitNormal(positions, tm);
    const Vector4f pc = positions[c];
    const Vector4f py = positions[y];
    const Vector4f d = normalize3f(e == 1 ? sub3(py, pc) : sub3(pc, py));
    const Vector4f u = normalize3f(cross3f(d, nt));
    const Vector4f away = negate3(nm);
    float a = std::atan2(dot3f(u, away), dot3f(nt, away));
    if (a < 0.0f)
        a += 6.2831855f;
    *angle = a;
}

HRESULT collectVertexTriangleRing(MeshAdjacency& adj, const Vector4f* positions, const MeshTriangle* triangles,
                                  std::uint32_t a, std::uint32_t b, GrowableArray<RingEntry>& ring,
                                  GrowableArray<RingEntry>& first, GrowableArray<RingEntry>& second, bool* closed)
{
    if (!closed)
        return E_POINTER;
    *closed = false;
    (void)ring.setSize(0);
    (void)first.setSize(0);
    (void)second.setSize(0);
    if (!adj.ready)
        return E_UNEXPECTED;
    if (!positions || !triangles)
        return E_POINTER;
    if (!knownVertex(adj, a) || b >= adj.triangleCount || !cornersKnown(adj, triangles[b]))
        return E_INVALIDARG;
    const unsigned p = cornerOf(triangles[b], a);
    if (p == 3)
        return E_INVALIDARG;
    const std::uint32_t c = triangles[b].v[(p + 1) % 3];
    const std::uint32_t d = triangles[b].v[(p + 2) % 3];

    // The backward walk compares against the forward walk's stamp.
    reserveStamps(adj, 2);
    bool done = false;
    VM_RETURN_IF_FAILED(walkFan(adj, positions, triangles, a, c, d, b, 0, first, &done));
    if (done) {
        *closed = true;
        return ring.append(first.data(), first.size());
    }
    VM_RETURN_IF_FAILED(walkFan(adj, positions, triangles, a, d, c, b, 1, second, &done));
    if (done) {
        *closed = true;
        return ring.append(second.data(), second.size());
    }
    // Open at both ends: the backward part reversed, each triangle paired
    // with the rim vertex it reaches going forward, then the forward part.
    VM_RETURN_IF_FAILED(ring.reserve(second.size() + first.size()));
    for (std::uint64_t k = second.size(); k-- > 1;)
        VM_RETURN_IF_FAILED(ring.push({second[k - 1].vertex, second[k].triangle}));
    return ring.append(first.data(), first.size());
}

HRESULT vertexRingOf(MeshAdjacency& adj, const Vector4f* positions, const MeshTriangle* triangles, std::uint32_t a,
                     GrowableArray<RingEntry>& ring, GrowableArray<RingEntry>& first,
                     GrowableArray<RingEntry>& second, bool* closed)
{
    if (!closed)
        return E_POINTER;
    *closed = false;
    (void)ring.setSize(0);
    if (!adj.ready)
        return E_UNEXPECTED;
    if (!knownVertex(adj, a))
        return E_INVALIDARG;
    const AdjacencyEntry e = adj.vertexTriangles.entries[a];
    if (e.count == 0)
        return S_OK;
    return collectVertexTriangleRing(adj, positions, triangles, a, adj.vertexTriangles.indices[e.offset], ring,
                                     first, second, closed);
}

HRESULT allVertexRings(MeshAdjacency& adj, CountedBuffer<std::uint8_t>& openFlags, const Vector4f* positions,
                       std::uint64_t vertexCount, const MeshTriangle* triangles, AdjacencyTable& rings)
{
    if (!adj.ready)
        return E_UNEXPECTED;
    if (vertexCount != adj.vertexCount)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(openFlags.reallocate(vertexCount));
    VM_RETURN_IF_FAILED(rings.entries.reallocate(vertexCount));
    // A ring lists each of the vertex's triangles at most once, plus one
    // rim vertex where it is open.
    const std::uint64_t capacity = adj.vertexTriangles.indices.size() + vertexCount;
    VM_RETURN_IF_FAILED(rings.indices.reallocateFilled(capacity, 0xFF));
    GrowableArray<RingEntry> ring, first, second;
    std::uint64_t offset = 0;
    for (std::uint64_t v = 0; v < vertexCount; ++v) {
        const std::uint32_t i = static_cast<std::uint32_t>(v);
        bool closed = false;
        VM_RETURN_IF_FAILED(vertexRingOf(adj, positions, triangles, i, ring, first, second, &closed));
        if (ring.empty()) {
            openFlags[v] = 1;
            rings.entries[v] = {kNoAdjacency, 0};
            continue;
        }
        openFlags[v] = closed ? 0 : 1;
        if (offset + ring.size() + 1 > capacity)
            return E_UNEXPECTED;
        std::uint32_t* out = rings.indices.data() + offset;
        std::uint32_t n = 0;
        if (!closed) {
            const MeshTriangle& t = triangles[ring[0].triangle];
            for (const std::uint32_t w : t.v) {
                if (w != ring[0].vertex && w != i) {
                    out[n++] = w;
                    break;
                }
            }
        }
        for (const RingEntry& r : ring)
            out[n++] = r.vertex;
        rings.entries[v] = {static_cast<std::uint32_t>(offset), n};
        offset += n;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Vertex regularity.

HRESULT countFans(MeshAdjacency& adj, std::uint32_t a, const MeshTriangle* triangles, UnionFind& uf,
                  std::uint32_t* groups)
{
    if (!groups)
        return E_POINTER;
    if (!adj.ready)
        return E_UNEXPECTED;
    if (!knownVertex(adj, a))
        return E_INVALIDARG;
    return fanGroups(adj, a, triangles, uf, groups);
}

HRESULT removeVertexTriangle(MeshAdjacency& adj, std::uint32_t v, std::uint32_t t)
{
    if (!knownVertex(adj, v))
        return E_INVALIDARG;
    AdjacencyEntry& e = adj.vertexTriangles.entries[v];
    std::uint32_t* list = adj.vertexTriangles.indices.data() + e.offset;
    for (std::uint32_t k = 0; k < e.count; ++k) {
        if (list[k] == t) {
            list[k] = list[e.count - 1];
            --e.count;
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT appendAdjacencyVertex(MeshAdjacency& adj, std::uint32_t* vertex)
{
    if (!vertex)
        return E_POINTER;
    if (!adj.ready)
        return E_UNEXPECTED;
    if (adj.vertexCount >= kMaxVertices)
        return E_OUTOFMEMORY;
    const std::uint64_t n = adj.vertexCount;
    AdjacencyTable& table = adj.vertexTriangles;
    if (table.entries.size() <= n) {
        // The rows past the vertex count are spare capacity.
        std::uint64_t capacity = table.entries.size() < 2 ? 4 : 2 * table.entries.size();
        if (capacity > kMaxVertices)
            capacity = kMaxVertices;
        CountedBuffer<AdjacencyEntry> grown;
        VM_RETURN_IF_FAILED(grown.reallocate(capacity));
        if (n)
            std::memcpy(grown.data(), table.entries.data(), n * sizeof(AdjacencyEntry));
        table.entries = std::move(grown);
    }
    VM_RETURN_IF_FAILED(adj.vertexWork.push(VertexStamp{0, 0}));
    table.entries[n] = {0, 0};
    adj.vertexCount = n + 1;
    *vertex = static_cast<std::uint32_t>(n);
    return S_OK;
}

// Code of neighbour corner j seen from the vertex at corner p: 1 when it
// follows the vertex in the winding, 0 when it precedes it.
static const std::uint8_t kFanOrientationCode[3][3] = {{3, 1, 0}, {0, 3, 1}, {1, 0, 3}};

bool hasConsistentFanOrientation(MeshAdjacency& adj, std::uint32_t a, const MeshTriangle* triangles)
{
    if (!knownVertex(adj, a))
        return false;
    const AdjacencyEntry e = adj.vertexTriangles.entries[a];
    const std::uint32_t* list = adj.vertexTriangles.indices.data() + e.offset;
    const std::uint32_t stamp = nextStamp(adj);
    VertexStamp* work = adj.vertexWork.data();
    for (std::uint32_t k = 0; k < e.count; ++k) {
        const MeshTriangle& t = triangles[list[k]];
        if (!cornersKnown(adj, t))
            return false;
        const unsigned p = cornerOf(t, a);
        for (unsigned j = 0; j < 3; ++j) {
            const std::uint32_t u = t.v[j];
            if (u == a)
                continue;
            const std::uint32_t code = kFanOrientationCode[p][j];
            if (work[u].stamp != stamp)
                work[u] = {stamp, code};
            else if (work[u].value == code)
                return false;
        }
    }
    return true;
}

HRESULT isRegularVertex(MeshAdjacency& adj, std::uint32_t a, const MeshTriangle* triangles, UnionFind& uf,
                        bool* regular)
{
    if (!regular)
        return E_POINTER;
    *regular = false;
    if (!adj.ready)
        return E_UNEXPECTED;
    if (!knownVertex(adj, a))
        return E_INVALIDARG;
    const AdjacencyEntry e = adj.vertexTriangles.entries[a];
    const std::uint32_t* list = adj.vertexTriangles.indices.data() + e.offset;

    // How many of a's triangles each rim vertex is met in: an edge at a in
    // more than two triangles, or more than two edges in one only (more than
    // one boundary passing through a), rules a regular vertex out.
    const std::uint32_t stamp = nextStamp(adj);
    VertexStamp* work = adj.vertexWork.data();
    for (std::uint32_t k = 0; k < e.count; ++k) {
        const MeshTriangle& t = triangles[list[k]];
        if (!cornersKnown(adj, t))
            return E_INVALIDARG;
        for (const std::uint32_t w : t.v) {
            if (w == a)
                continue;
            if (work[w].stamp != stamp) {
                work[w] = {stamp, 1};
            } else if (++work[w].value > 2) {
                return S_OK;
            }
        }
    }
    std::uint32_t metOnce = 0;
    for (std::uint32_t k = 0; k < e.count; ++k) {
        for (const std::uint32_t w : triangles[list[k]].v) {
            if (w != a && work[w].value == 1)
                ++metOnce;
        }
    }
    if (metOnce > 2)
        return S_OK;
    std::uint32_t groups = 0;
    VM_RETURN_IF_FAILED(fanGroups(adj, a, triangles, uf, &groups));
    if (groups >= 2)
        return S_OK;
    *regular = hasConsistentFanOrientation(adj, a, triangles);
    return S_OK;
}

} // namespace vm
