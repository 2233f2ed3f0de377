// Built with -frounding-math: cell indices are floors taken under the
// caller's round-down mode.
#include "applications/mvs/tetra/block_tetrahedra.h"

#include "applications/core/base/object_model.h"
#include "applications/core/math/round_down_scope.h"
#include "applications/mvs/tetra/tetra_predicates.h"

#include <algorithm>
#include <cmath>

namespace vm {

namespace {

constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr std::uint32_t kNodeKeys = 8;

const float* pos(const SampleRecord* r) { return &r->x; }

std::uint32_t floorLog2(std::uint64_t v)
{
    std::uint32_t d = 0;
    while (v >>= 1)
        ++d;
    return d;
}

// --- pyramid hashing ---

std::uint32_t cellKey(const PointPyramid& pyr, std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    return pyr.f * x + y + pyr.f * pyr.f * z;
}

std::uint32_t secondHash(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    const std::uint32_t h = (x & 0xFFFFu) * std::uint32_t(-6911) + (x >> 16) * 339u + (y & 0xFFFFu) * 2867u +
                            (y >> 16) * 6920u + (z & 0xFFFFu) * 3586u + (z >> 16) * 3354u;
    return h + 1;
}

SampleRecord** findInBucket(PointPyramid& pyr, const PyramidBucket& bucket, std::uint32_t key)
{
    std::uint32_t node = bucket.head;
    std::uint32_t inFront = bucket.count == 0 ? 0 : ((bucket.count - 1) % kNodeKeys) + 1;
    while (node != kNoIndex) {
        PyramidNode& n = pyr.nodes[node];
        for (std::uint32_t i = 0; i < inFront; ++i)
            if (n.keys[i] == key)
                return &n.points[i];
        inFront = kNodeKeys;
        node = n.next;
    }
    return nullptr;
}

SampleRecord** findCell(PointPyramid& pyr, int level, std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    const std::uint32_t key = cellKey(pyr, x, y, z);
    const std::uint32_t mask = pyr.levelMask[level];
    PyramidBucket* buckets = pyr.buckets.data() + pyr.levelOffset[level];
    const PyramidBucket& first = buckets[key & mask];
    if (SampleRecord** hit = findInBucket(pyr, first, key))
        return hit;
    if (first.count > 7)
        return findInBucket(pyr, buckets[secondHash(x, y, z) & mask], key);
    return nullptr;
}

HRESULT addCell(PointPyramid& pyr, int level, std::uint32_t x, std::uint32_t y, std::uint32_t z, SampleRecord* p)
{
    const std::uint32_t key = cellKey(pyr, x, y, z);
    const std::uint32_t mask = pyr.levelMask[level];
    PyramidBucket* buckets = pyr.buckets.data() + pyr.levelOffset[level];
    PyramidBucket* bucket = &buckets[key & mask];
    if (bucket->count > 7) {
        PyramidBucket* second = &buckets[secondHash(x, y, z) & mask];
        if (second->count < bucket->count)
            bucket = second;
    }
    if (bucket->count % kNodeKeys == 0) {
        if (pyr.nodes.size() >= kNoIndex)
            return E_OUTOFMEMORY;
        PyramidNode node{};
        node.next = bucket->head;
        VM_RETURN_IF_FAILED(pyr.nodes.push(node));
        bucket->head = std::uint32_t(pyr.nodes.size() - 1);
    }
    PyramidNode& front = pyr.nodes[bucket->head];
    const std::uint32_t slot = bucket->count % kNodeKeys;
    front.keys[slot] = key;
    front.points[slot] = p;
    ++bucket->count;
    return S_OK;
}

// --- edge table ---

std::uint64_t edgeBucket(const EdgeTable& table, const SampleRecord* u, const SampleRecord* v)
{
    const std::uint64_t a = std::uint64_t(reinterpret_cast<std::uintptr_t>(u)) >> 5;
    const std::uint64_t b = std::uint64_t(reinterpret_cast<std::uintptr_t>(v)) >> 5;
    return (a ^ b) % table.heads.size();
}

HRESULT rehashEdgeTable(EdgeTable& table, std::uint64_t size)
{
    if (size == 0)
        size = 4;
    CountedBuffer<std::uint32_t> heads;
    VM_RETURN_IF_FAILED(heads.reallocate(size));
    for (std::uint64_t i = 0; i < size; ++i)
        heads[i] = kNoIndex;
    // Relink the entries in use; the free entries stay on their list.
    CountedBuffer<std::uint32_t> old = std::move(table.heads);
    table.heads = std::move(heads);
    for (std::uint64_t b = 0; b < old.size(); ++b) {
        std::uint32_t e = old[b];
        while (e != kNoIndex) {
            const std::uint32_t next = table.entries[e].next;
            const std::uint64_t nb = edgeBucket(table, table.entries[e].u, table.entries[e].v);
            table.entries[e].next = table.heads[nb];
            table.heads[nb] = e;
            e = next;
        }
    }
    return S_OK;
}

HRESULT ensureEdgeTable(EdgeTable& table)
{
    if (table.heads.size() >= 128)
        return S_OK;
    std::uint64_t size = table.heads.size() ? table.heads.size() : 4;
    while (size < 128)
        size *= 2;
    return rehashEdgeTable(table, size);
}

// Pairs face `face` of t (through the new point and the directed edge u -> v)
// with the face of another new tetrahedron holding the edge v -> u.
HRESULT matchEdge(EdgeTable& table, const SampleRecord* u, const SampleRecord* v, BlockTetrahedron* t, int face)
{
    const std::uint64_t b = edgeBucket(table, v, u);
    std::uint32_t* link = &table.heads[b];
    while (*link != kNoIndex) {
        EdgeEntry& e = table.entries[*link];
        if (e.u == v && e.v == u) {
            linkFaces(t, face, e.tetra, e.face);
            const std::uint32_t freed = *link;
            *link = e.next;
            e.next = table.freeEntry;
            table.freeEntry = freed;
            --table.count;
            return S_OK;
        }
        link = &e.next;
    }
    if (table.count + 1 >= 4 * table.heads.size())
        VM_RETURN_IF_FAILED(rehashEdgeTable(table, 2 * table.heads.size()));
    std::uint32_t index;
    if (table.freeEntry != kNoIndex) {
        index = table.freeEntry;
        table.freeEntry = table.entries[index].next;
    } else {
        if (table.entries.size() >= kNoIndex)
            return E_OUTOFMEMORY;
        VM_RETURN_IF_FAILED(table.entries.push(EdgeEntry{}));
        index = std::uint32_t(table.entries.size() - 1);
    }
    const std::uint64_t nb = edgeBucket(table, u, v);
    table.entries[index] = EdgeEntry{u, v, t, face, table.heads[nb]};
    table.heads[nb] = index;
    ++table.count;
    return S_OK;
}

// Room for `edges` more pending edges without growing: the heads stay below
// the load that makes matchEdge rehash, and the entries hold every pending
// edge at once, so pairing the new faces cannot fail on allocation.
HRESULT reserveEdgeTable(EdgeTable& table, std::uint64_t edges)
{
    const std::uint64_t pending = table.count + edges;
    if (pending >= kNoIndex)
        return E_OUTOFMEMORY;
    std::uint64_t size = table.heads.size() ? table.heads.size() : 4;
    while (pending >= 4 * size)
        size *= 2;
    if (size != table.heads.size())
        VM_RETURN_IF_FAILED(rehashEdgeTable(table, size));
    return table.entries.reserve(std::max<std::uint64_t>(table.entries.size(), pending));
}

void clearEdgeTable(EdgeTable& table)
{
    // A star whose faces all paired leaves no entry in any chain: the heads
    // are all empty already, and walking them (the table keeps the size of
    // the largest star so far) would cost more than the insertion itself.
    if (table.count == 0)
        return;
    for (std::uint64_t b = 0; b < table.heads.size(); ++b) {
        std::uint32_t e = table.heads[b];
        while (e != kNoIndex) {
            const std::uint32_t next = table.entries[e].next;
            table.entries[e].next = table.freeEntry;
            table.freeEntry = e;
            e = next;
        }
        table.heads[b] = kNoIndex;
    }
    table.count = 0;
}

// --- geometry helpers ---

void boundingBox(const BlockTetrahedron* t, float lo[3], float hi[3])
{
    for (int a = 0; a < 3; ++a) {
        lo[a] = hi[a] = pos(t->vertex[0])[a];
        for (int k = 1; k < 4; ++k) {
            lo[a] = std::min(lo[a], pos(t->vertex[k])[a]);
            hi[a] = std::max(hi[a], pos(t->vertex[k])[a]);
        }
    }
}

// True without bounds, or when t lies strictly inside them.
bool withinBounds(const BlockTetrahedron* t, const InsertionBounds* bounds)
{
    if (!bounds)
        return true;
    float lo[3], hi[3];
    boundingBox(t, lo, hi);
    for (int a = 0; a < 3; ++a)
        if (!(bounds->lo[a] < lo[a] && hi[a] < bounds->hi[a]))
            return false;
    return true;
}

bool touchesHome(const BlockTetrahedron* t, const InsertionBounds* bounds)
{
    if (!bounds)
        return true;
    float lo[3], hi[3];
    boundingBox(t, lo, hi);
    for (int a = 0; a < 3; ++a)
        if (!(lo[a] <= bounds->homeHi[a] && bounds->homeLo[a] <= hi[a]))
            return false;
    return true;
}

int faceOrientSign(const BlockTetrahedron* t, int k, const float* p)
{
    return orientSign(pos(t->vertex[kTetraFaces[k][0]]), pos(t->vertex[kTetraFaces[k][1]]),
                      pos(t->vertex[kTetraFaces[k][2]]), p);
}

float faceOrientSingle(const BlockTetrahedron* t, int k, const float* p)
{
    return orientSingle(pos(t->vertex[kTetraFaces[k][0]]), pos(t->vertex[kTetraFaces[k][1]]),
                        pos(t->vertex[kTetraFaces[k][2]]), p);
}

bool strictlyInside(const BlockTetrahedron* t, const PointPyramid& pyr)
{
    float lo[3], hi[3];
    boundingBox(t, lo, hi);
    const float* bmin = &pyr.boxMin.x;
    const float* bmax = &pyr.boxMax.x;
    for (int a = 0; a < 3; ++a)
        if (!(lo[a] > bmin[a] && hi[a] < bmax[a]))
            return false;
    return true;
}

void settle(BlockThreadState& state, BlockTetrahedron* t)
{
    unlinkTetra(t);
    pushBackTetra(strictlyInside(t, state.pyramid) ? state.inner : state.boundary, t);
}

void settleAllActive(BlockThreadState& state)
{
    while (!state.active.empty())
        settle(state, static_cast<BlockTetrahedron*>(state.active.next));
}

std::uint32_t clampCell(double v, std::uint32_t f)
{
    // A floor under the caller's round-down mode, kept inside the pyramid.
    std::int32_t c = 0;
    if (!floorToInt32(v, 0, std::int32_t(f - 1), &c))
        c = v > 0.0 ? std::int32_t(f - 1) : 0;
    return std::uint32_t(c);
}

// A pending point in the cells that the clipped box covers at the level
// matched to its size, or null.
SampleRecord* searchPoint(BlockThreadState& state, const BlockTetrahedron* t)
{
    PointPyramid& pyr = state.pyramid;
    float lo[3], hi[3];
    boundingBox(t, lo, hi);
    const float* bmin = &pyr.boxMin.x;
    const float* bmax = &pyr.boxMax.x;
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::max(lo[a], bmin[a]);
        hi[a] = std::min(hi[a], bmax[a]);
        if (lo[a] > hi[a])
            return nullptr;
    }
    const double o = std::floor(double(std::max(hi[0] - lo[0], hi[2] - lo[2])) * double(pyr.scale));
    std::uint32_t shift = 0;
    if (o >= 1.0)
        shift = std::min<std::uint32_t>(std::uint32_t(pyr.topLevel), floorLog2(std::uint64_t(std::min(o, 1e18))));
    const int level = pyr.topLevel - int(shift);
    std::uint32_t c0[3], c1[3];
    for (int a = 0; a < 3; ++a) {
        c0[a] = clampCell((double(lo[a]) - double(bmin[a])) * double(pyr.scale), pyr.f) >> shift;
        c1[a] = clampCell((double(hi[a]) - double(bmin[a])) * double(pyr.scale), pyr.f) >> shift;
    }
    for (std::uint32_t x = c0[0]; x <= c1[0]; ++x)
        for (std::uint32_t y = c0[1]; y <= c1[1]; ++y)
            for (std::uint32_t z = c0[2]; z <= c1[2]; ++z)
                if (SampleRecord** hit = findCell(pyr, level, x, y, z); hit && *hit)
                    return *hit;
    return nullptr;
}

// Where a walk may start: t, or when t lies outside the bounds (its links
// are not this thread's to read) one of the first tetrahedra of the active
// list that lies inside them; null when none of those does.
BlockTetrahedron* walkStart(BlockThreadState& state, BlockTetrahedron* t, const InsertionBounds* bounds)
{
    constexpr int kLookedAt = 256;
    if (withinBounds(t, bounds))
        return t;
    int n = 0;
    for (TetraLink* l = state.active.next; l != &state.active && n < kLookedAt; l = l->next, ++n)
        if (withinBounds(static_cast<BlockTetrahedron*>(l), bounds))
            return static_cast<BlockTetrahedron*>(l);
    return nullptr;
}

// 1. Conflict zone: breadth first over the tetrahedra whose circumsphere
// holds p strictly. Every tetrahedron met (in the zone or next to it, where
// a new tetrahedron will be linked) must lie within the bounds: S_FALSE
// when one does not. The zone's tetrahedra carry stamp s.
HRESULT growConflictZone(BlockThreadState& state, const float* p, std::int32_t s, const InsertionBounds* bounds)
{
    auto& cavity = state.cavity;
    for (std::uint64_t i = 0; i < cavity.size(); ++i) {
        BlockTetrahedron* t = cavity[i];
        for (int k = 0; k < 4; ++k) {
            BlockTetrahedron* r = t->neighbour[k];
            if (!r || r->stamp == s)
                continue;
            const bool conflict = inSphereSign(pos(r->vertex[0]), pos(r->vertex[1]), pos(r->vertex[2]),
                                               pos(r->vertex[3]), p) < 0;
            if (!withinBounds(r, bounds)) {
                // Not stamped: only its link across the shared face may change.
                if (conflict)
                    return S_FALSE;
                continue;
            }
            r->stamp = s;
            if (conflict)
                VM_RETURN_IF_FAILED(cavity.push(r));
        }
    }
    return S_OK;
}

// 2. Star shape: a tetrahedron with a boundary face that p does not see
// strictly from inside leaves the cavity (to state.givenBack, stamp s),
// until every boundary face does; S_FALSE when one that leaves does not
// touch the block. The cavity's tetrahedra carry stamp inCavity.
HRESULT shrinkToStar(BlockThreadState& state, const float* p, std::int32_t s, std::int32_t inCavity,
                     const InsertionBounds* bounds)
{
    auto& cavity = state.cavity;
    for (std::uint64_t i = 0; i < cavity.size(); ++i)
        cavity[i]->stamp = inCavity;
    auto& givenBack = state.givenBack;
    givenBack.setSize(0);
    bool changed = true;
    while (changed) {
        changed = false;
        for (std::uint64_t i = 0; i < cavity.size(); ++i) {
            BlockTetrahedron* t = cavity[i];
            if (t->stamp != inCavity)
                continue;
            for (int k = 0; k < 4; ++k) {
                const BlockTetrahedron* r = t->neighbour[k];
                if (r && r->stamp == inCavity)
                    continue;
                if (faceOrientSign(t, k, p) <= 0) {
                    // It joins this block's lists, which hold only
                    // tetrahedra that touch the block.
                    if (!touchesHome(t, bounds))
                        return S_FALSE;
                    t->stamp = s;
                    VM_RETURN_IF_FAILED(givenBack.push(t));
                    changed = true;
                    break;
                }
            }
        }
    }
    return S_OK;
}

// The insertion goes ahead: the conflict zone leaves its lists and what the
// star shape gave back goes to the front of the active list. Keeps in the
// cavity only the tetrahedra still in it; gives the number of its boundary
// faces.
std::uint64_t takeCavity(BlockThreadState& state, SampleRecord* point, std::int32_t inCavity)
{
    auto& cavity = state.cavity;
    auto& givenBack = state.givenBack;
    point->link = kNoLink;
    for (std::uint64_t i = 0; i < cavity.size(); ++i)
        unlinkTetra(cavity[i]);
    for (std::uint64_t i = 0; i < givenBack.size(); ++i)
        pushFrontTetra(state.active, givenBack[i]);
    std::uint64_t kept = 0;
    std::uint64_t faces = 0;
    for (std::uint64_t i = 0; i < cavity.size(); ++i) {
        BlockTetrahedron* t = cavity[i];
        if (t->stamp != inCavity)
            continue;
        cavity[kept++] = t;
        for (int k = 0; k < 4; ++k)
            if (!t->neighbour[k] || t->neighbour[k]->stamp != inCavity)
                ++faces;
    }
    cavity.setSize(kept);
    return faces;
}

// 3. Take the records first, so that a failure leaves the structure whole:
// the new tetrahedra and the edge table's room for their three edges through
// p each, which step 4 then pairs without allocating. On failure the cavity
// goes back to the active list.
HRESULT takeRecords(BlockThreadState& state, std::uint64_t faces, std::int32_t s)
{
    auto& cavity = state.cavity;
    auto& fresh = state.fresh;
    fresh.setSize(0);
    const HRESULT reserved = reserveEdgeTable(state.edges, 3 * faces);
    for (std::uint64_t i = 0; i < faces; ++i) {
        BlockTetrahedron* t = nullptr;
        HRESULT hr = reserved;
        if (SUCCEEDED(hr))
            hr = newTetrahedron(state, &t);
        if (SUCCEEDED(hr))
            hr = fresh.push(t);
        if (FAILED(hr)) {
            if (t)
                pushBackTetra(state.freeList, t);
            for (std::uint64_t j = 0; j < fresh.size(); ++j)
                pushBackTetra(state.freeList, fresh[j]);
            for (std::uint64_t j = 0; j < cavity.size(); ++j) {
                cavity[j]->stamp = s;
                pushFrontTetra(state.active, cavity[j]);
            }
            return hr;
        }
    }
    return S_OK;
}

// 4. One new tetrahedron per boundary face, joined to p; the cavity's
// tetrahedra go to the free list.
HRESULT buildStar(BlockThreadState& state, SampleRecord* point, std::int32_t s, std::int32_t inCavity)
{
    auto& cavity = state.cavity;
    auto& fresh = state.fresh;
    std::uint64_t used = 0;
    HRESULT result = S_OK;
    for (std::uint64_t i = 0; i < cavity.size(); ++i) {
        BlockTetrahedron* t = cavity[i];
        for (int k = 0; k < 4; ++k) {
            BlockTetrahedron* r = t->neighbour[k];
            if (r && r->stamp == inCavity)
                continue;
            BlockTetrahedron* n = fresh[used++];
            SampleRecord* f0 = t->vertex[kTetraFaces[k][0]];
            SampleRecord* f1 = t->vertex[kTetraFaces[k][1]];
            SampleRecord* f2 = t->vertex[kTetraFaces[k][2]];
            n->vertex[0] = f0;
            n->vertex[1] = f1;
            n->vertex[2] = f2;
            n->vertex[3] = point;
            n->stamp = s;
            if (r)
                linkFaces(n, 3, r, t->neighbourFace[k]);
            pushFrontTetra(state.active, n);
            // Faces 0, 1, 2 hold p and the edges (f2, f1), (f0, f2), (f1, f0).
            if (SUCCEEDED(result))
                result = matchEdge(state.edges, f2, f1, n, 0);
            if (SUCCEEDED(result))
                result = matchEdge(state.edges, f0, f2, n, 1);
            if (SUCCEEDED(result))
                result = matchEdge(state.edges, f1, f0, n, 2);
        }
    }
    clearEdgeTable(state.edges);
    for (std::uint64_t i = 0; i < cavity.size(); ++i)
        pushBackTetra(state.freeList, cavity[i]);
    return result;
}

} // namespace

void spliceTetraList(TetraLink& to, TetraLink& from)
{
    if (from.empty())
        return;
    TetraLink* first = from.next;
    TetraLink* last = from.prev;
    first->prev = to.prev;
    to.prev->next = first;
    last->next = &to;
    to.prev = last;
    from.makeEmpty();
}

void linkFaces(BlockTetrahedron* a, int fa, BlockTetrahedron* b, int fb)
{
    a->neighbour[fa] = b;
    a->neighbourFace[fa] = fb;
    b->neighbour[fb] = a;
    b->neighbourFace[fb] = fa;
}

HRESULT newTetrahedron(BlockThreadState& state, BlockTetrahedron** out)
{
    BlockTetrahedron* t;
    if (!state.freeList.empty()) {
        t = static_cast<BlockTetrahedron*>(state.freeList.next);
        unlinkTetra(t);
    } else {
        VM_RETURN_IF_FAILED(state.pages.takeNextSlot(&t));
    }
    for (int k = 0; k < 4; ++k) {
        t->vertex[k] = nullptr;
        t->neighbour[k] = nullptr;
        t->neighbourFace[k] = -1;
    }
    t->stamp = 0;
    t->next = t->prev = t;
    *out = t;
    return S_OK;
}

void pyramidCell(const PointPyramid& pyr, const float* p, std::uint32_t cell[3])
{
    const float* bmin = &pyr.boxMin.x;
    for (int a = 0; a < 3; ++a)
        cell[a] = clampCell((double(p[a]) - double(bmin[a])) * double(pyr.scale), pyr.f);
}

HRESULT preparePointPyramid(BlockThreadState& state, const Vector4f& boxMin, const Vector4f& boxMax,
                            std::uint64_t pointCount)
{
    PointPyramid& pyr = state.pyramid;
    const std::uint32_t d = pointCount ? floorLog2(pointCount) : 0;
    std::uint32_t e = d / 3;
    if (e < 1)
        e = 1;
    e = std::min<std::uint32_t>(e, 30);
    const std::uint32_t count = std::min<std::uint32_t>(e, PointPyramid::kMaxLevels);
    const std::uint32_t shift = e >= 7 ? e - 6 : 0;
    if (e > 10)
        return E_OUTOFMEMORY; // more cells than 32-bit keys can name
    pyr.f = 1u << e;
    pyr.topLevel = int(count) - 1;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t n = (std::uint64_t(1) << shift) << (3 * i);
        pyr.levelMask[i] = std::uint32_t(n - 1);
        pyr.levelOffset[i] = total;
        total += n;
    }
    if (pyr.buckets.size() < total)
        VM_RETURN_IF_FAILED(pyr.buckets.reallocate(total));
    for (std::uint64_t i = 0; i < total; ++i)
        pyr.buckets[i] = PyramidBucket{kNoIndex, 0};
    pyr.nodes.setSize(0);
    pyr.boxMin = boxMin;
    pyr.boxMax = boxMax;
    const float extent = std::max(boxMax.x - boxMin.x, std::max(boxMax.y - boxMin.y, boxMax.z - boxMin.z));
    pyr.scale = extent > 0.0f ? (float(pyr.f) - 0.001f) / extent : 0.0f;
    pyr.visitCounter = 0;
    return ensureEdgeTable(state.edges);
}

HRESULT addPyramidPoint(BlockThreadState& state, SampleRecord* point)
{
    PointPyramid& pyr = state.pyramid;
    std::uint32_t c[3];
    pyramidCell(pyr, pos(point), c);
    if (SampleRecord** hit = findCell(pyr, pyr.topLevel, c[0], c[1], c[2]); hit && *hit) {
        point->link = (*hit)->link;
        setLinkedSample(**hit, point);
        return S_OK;
    }
    point->link = kNoLink;
    VM_RETURN_IF_FAILED(addCell(pyr, pyr.topLevel, c[0], c[1], c[2], point));
    for (int level = pyr.topLevel - 1; level >= 0; --level) {
        for (int a = 0; a < 3; ++a)
            c[a] >>= 1;
        if (findCell(pyr, level, c[0], c[1], c[2]))
            break;
        VM_RETURN_IF_FAILED(addCell(pyr, level, c[0], c[1], c[2], point));
    }
    return S_OK;
}

SampleRecord* findPyramidPoint(const BlockThreadState& state, int level, std::uint32_t x, std::uint32_t y,
                               std::uint32_t z)
{
    PointPyramid& pyr = const_cast<PointPyramid&>(state.pyramid);
    SampleRecord** hit = findCell(pyr, level, x, y, z);
    return hit ? *hit : nullptr;
}

void removePyramidPoint(BlockThreadState& state, SampleRecord* point)
{
    static constexpr std::uint32_t kOffsets[8][3] = {{1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {0, 0, 1},
                                                     {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}};
    PointPyramid& pyr = state.pyramid;
    std::uint32_t c[3];
    pyramidCell(pyr, pos(point), c);
    SampleRecord** finest = findCell(pyr, pyr.topLevel, c[0], c[1], c[2]);
    if (finest)
        *finest = linkedSample(*point);
    for (int level = pyr.topLevel - 1; level >= 0; --level) {
        for (int a = 0; a < 3; ++a)
            c[a] >>= 1;
        SampleRecord** parent = findCell(pyr, level, c[0], c[1], c[2]);
        if (!parent)
            break;
        SampleRecord* found = nullptr;
        const std::uint32_t start = pyr.visitCounter++ % 8;
        for (std::uint32_t i = 0; i < 8 && !found; ++i) {
            const std::uint32_t* o = kOffsets[(start + i) % 8];
            SampleRecord** child = findCell(pyr, level + 1, 2 * c[0] + o[0], 2 * c[1] + o[1], 2 * c[2] + o[2]);
            if (child && *child)
                found = *child;
        }
        *parent = found;
    }
}

BlockTetrahedron* locatePoint(BlockTetrahedron* start, const SampleRecord* point, std::int32_t stamp,
                              const InsertionBounds* bounds)
{
    const float* p = pos(point);
    BlockTetrahedron* cur = start;
    if (!cur || !withinBounds(cur, bounds))
        return nullptr;
    // The walk in single precision: cross the face with the most negative
    // volume until none is negative, a hull face is met or the walk comes
    // back to a tetrahedron it has seen.
    while (cur->stamp != stamp) {
        cur->stamp = stamp;
        int best = -1;
        float bestValue = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const float v = faceOrientSingle(cur, k, p);
            if (v < bestValue) {
                bestValue = v;
                best = k;
            }
        }
        if (best < 0 || !cur->neighbour[best])
            break;
        if (!withinBounds(cur->neighbour[best], bounds))
            return nullptr;
        cur = cur->neighbour[best];
    }
    // The exact finish: single precision may stop a few tetrahedra short.
    // A visibility walk with exact signs ends on a Delaunay tetrahedralisation;
    // the bound only guards against a broken structure.
    for (std::uint32_t step = 0; step < (1u << 24); ++step) {
        int cross = -1;
        for (int i = 0; i < 4; ++i) {
            const int k = int((step + std::uint32_t(i)) & 3u);
            if (faceOrientSign(cur, k, p) < 0) {
                cross = k;
                break;
            }
        }
        if (cross < 0 || !cur->neighbour[cross])
            return cur;
        if (!withinBounds(cur->neighbour[cross], bounds))
            return nullptr;
        cur = cur->neighbour[cross];
    }
    return cur;
}

HRESULT insertPointDelaunay(BlockThreadState& state, BlockTetrahedron* L, SampleRecord* point, std::int32_t s,
                            const InsertionBounds* bounds)
{
    // A state that has tetrahedralised no block yet (the serial pass over
    // the deferred points runs in the first state whichever thread ran the
    // blocks) gets its edge table here, before anything changes.
    VM_RETURN_IF_FAILED(ensureEdgeTable(state.edges));
    const float* p = pos(point);
    const std::int32_t inCavity = s - 1;
    auto& cavity = state.cavity;
    cavity.setSize(0);
    if (!withinBounds(L, bounds))
        return S_FALSE;
    VM_RETURN_IF_FAILED(cavity.push(L));
    L->stamp = s;
    HRESULT hr = growConflictZone(state, p, s, bounds);
    if (hr != S_OK)
        return hr;
    hr = shrinkToStar(state, p, s, inCavity, bounds);
    if (hr != S_OK)
        return hr;
    const std::uint64_t faces = takeCavity(state, point, inCavity);
    if (cavity.empty())
        return S_OK; // p repeats a vertex: nothing to insert
    VM_RETURN_IF_FAILED(takeRecords(state, faces, s));
    return buildStar(state, point, s, inCavity);
}

HRESULT insertBlockPoints(BlockThreadState& state, std::uint64_t n, std::uint64_t total,
                          std::atomic<std::uint64_t>& inserted, std::atomic<std::int32_t>& stamps,
                          IProgressReportCallback* progress, const InsertionBounds* bounds)
{
    state.inner.makeEmpty();
    state.boundary.makeEmpty();
    std::uint64_t done = 0;
    while (!state.active.empty() && done < n) {
        BlockTetrahedron* t = static_cast<BlockTetrahedron*>(state.active.next);
        SampleRecord* b = searchPoint(state, t);
        if (!b) {
            settle(state, t);
            continue;
        }
        removePyramidPoint(state, b);
        BlockTetrahedron* L = locatePoint(walkStart(state, t, bounds), b, takeStamp(stamps), bounds);
        const HRESULT hr = L ? insertPointDelaunay(state, L, b, takeStampPair(stamps), bounds) : S_FALSE;
        VM_RETURN_IF_FAILED(hr);
        ++done;
        if (hr == S_FALSE) {
            setLinkedSample(*b, state.deferred);
            state.deferred = b;
            ++state.deferredCount;
            continue;
        }
        const std::uint64_t count = inserted.fetch_add(1) + 1;
        if (count % 32768 == 0 && progress) {
            const HRESULT hr = progress->ReportProgress(std::uint32_t(std::min<std::uint64_t>(count, 0xFFFFFFFFu)),
                                                        std::uint32_t(std::min<std::uint64_t>(total, 0xFFFFFFFFu)));
            if (FAILED(hr))
                return hr;
        }
    }
    settleAllActive(state);
    if (done < n) {
        // Points no tetrahedron of the block's lists led to: found in their
        // cells' chains first, chained to the deferred points after.
        std::uint64_t pending = 0;
        for (std::uint64_t i = 0; i < state.blockPoints.size(); ++i) {
            SampleRecord* p = state.blockPoints[i];
            std::uint32_t c[3];
            pyramidCell(state.pyramid, pos(p), c);
            SampleRecord* q = findPyramidPoint(state, state.pyramid.topLevel, c[0], c[1], c[2]);
            while (q && q != p)
                q = linkedSample(*q);
            if (q)
                state.blockPoints[pending++] = p;
        }
        for (std::uint64_t i = 0; i < pending; ++i) {
            setLinkedSample(*state.blockPoints[i], state.deferred);
            state.deferred = state.blockPoints[i];
            ++state.deferredCount;
        }
    }
    return S_OK;
}

} // namespace vm
