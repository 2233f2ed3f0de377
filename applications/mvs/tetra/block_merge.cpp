// Built with -frounding-math: the location cells are floors under the
// caller's round-down mode.
#include "applications/mvs/tetra/part_tetrahedralization.h"

#include "applications/core/base/object_model.h"
#include "applications/core/math/round_down_scope.h"
#include "applications/core/math/rounding_mode_scope.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr std::uint64_t kPage = 65536;
constexpr std::uint64_t kProgressPages = 32;
constexpr std::uint64_t kMaxTetrahedra = std::uint64_t(1) << 29;

const float* pos(const SampleRecord* r) { return &r->x; }
float lane(const Vector4f& v, int a) { return (&v.x)[a]; }

bool hasOuterSite(const BlockTetrahedron* t)
{
    for (int k = 0; k < 4; ++k)
        if (t->vertex[k]->code == kOuterSiteCode)
            return true;
    return false;
}

HRESULT report(PartTetrahedralization& out, std::uint64_t done)
{
    if (!out.progress)
        return S_OK;
    const std::uint64_t total = std::min<std::uint64_t>(out.progressTotal, 0xFFFFFFFFu);
    return out.progress->ReportProgress(std::uint32_t(std::min(done, total)), std::uint32_t(total));
}

std::uint32_t cellOf(float v, float lo, float e, std::uint32_t high)
{
    std::int32_t c = 0;
    const double x = (double(v) - double(lo)) * double(e);
    if (!floorToInt32(x, 0, std::int32_t(high), &c))
        c = x > 0.0 ? std::int32_t(high) : 0;
    return std::uint32_t(c);
}

std::uint32_t* levelCells(PartTetrahedralization& t, std::uint32_t level)
{
    return t.grid.data() + t.levelOffset[level];
}

// The cell of level + 1 over a cell of `level`.
std::uint64_t parentCell(const PartTetrahedralization& t, std::uint32_t level, std::uint32_t x, std::uint32_t y,
                         std::uint32_t z)
{
    const std::uint32_t* c = t.levelDims[level + 1];
    return (std::uint64_t(std::min(z >> 1, c[2] - 1)) * c[1] + std::min(y >> 1, c[1] - 1)) * c[0] +
           std::min(x >> 1, c[0] - 1);
}

// Gives every cell of every level a value: set cells pass theirs to the
// coarser cell over them (the last one written wins), level by level from
// the finest; then, from the coarsest down, an empty cell takes the value
// of the cell over it, and an empty single-cell top level takes 0.
void fillPyramid(PartTetrahedralization& t)
{
    for (std::uint32_t level = 0; level + 1 < t.levelCount; ++level) {
        const std::uint32_t* d = t.levelDims[level];
        const std::uint32_t* cells = levelCells(t, level);
        std::uint32_t* up = levelCells(t, level + 1);
        for (std::uint32_t z = 0; z < d[2]; ++z)
            for (std::uint32_t y = 0; y < d[1]; ++y)
                for (std::uint32_t x = 0; x < d[0]; ++x) {
                    const std::uint32_t v = cells[(std::uint64_t(z) * d[1] + y) * d[0] + x];
                    if (v != kNoNeighbour)
                        up[parentCell(t, level, x, y, z)] = v;
                }
    }
    std::uint32_t* top = levelCells(t, t.levelCount - 1);
    if (*top == kNoNeighbour)
        *top = 0;
    for (std::uint32_t level = t.levelCount - 1; level-- > 0;) {
        const std::uint32_t* d = t.levelDims[level];
        std::uint32_t* cells = levelCells(t, level);
        const std::uint32_t* up = levelCells(t, level + 1);
        for (std::uint32_t z = 0; z < d[2]; ++z)
            for (std::uint32_t y = 0; y < d[1]; ++y)
                for (std::uint32_t x = 0; x < d[0]; ++x) {
                    std::uint32_t& v = cells[(std::uint64_t(z) * d[1] + y) * d[0] + x];
                    if (v == kNoNeighbour)
                        v = up[parentCell(t, level, x, y, z)];
                }
    }
}

// 1. The live tetrahedra, those on the free lists stamped `freeStamp`.
std::uint64_t countLiveTetrahedra(BlockGrid& grid, std::int32_t freeStamp)
{
    std::uint64_t live = 0;
    for (int i = 0; i < grid.stateCount; ++i) {
        BlockThreadState& state = grid.states[i];
        std::uint64_t freed = 0;
        for (TetraLink* l = state.freeList.next; l != &state.freeList; l = l->next) {
            static_cast<BlockTetrahedron*>(l)->stamp = freeStamp;
            ++freed;
        }
        live += state.allocated() - freed;
    }
    return live;
}

// A tetrahedron to number and its sort key: the Morton code of its
// centroid on a grid of 2^20 cells per axis over K, over four bits of its
// canonical corner order.
struct NumberedTetrahedron {
    std::uint64_t key;
    BlockTetrahedron* t;
};

std::uint64_t spreadBits20(std::uint64_t v)
{
    v &= 0xFFFFFu;
    v = (v | v << 32) & 0x1F00000000FFFFull;
    v = (v | v << 16) & 0x1F0000FF0000FFull;
    v = (v | v << 8) & 0x100F00F00F00F00Full;
    v = (v | v << 4) & 0x10C30C30C30C30C3ull;
    v = (v | v << 2) & 0x1249249249249249ull;
    return v;
}

std::uint64_t centroidKey(const BlockTetrahedron* t, const Vector4f& kMin, const Vector4f& kMax)
{
    constexpr std::int32_t kHigh = (1 << 20) - 1;
    std::uint64_t key = 0;
    for (int a = 0; a < 3; ++a) {
        const float centroid = (((pos(t->vertex[0])[a] + pos(t->vertex[1])[a]) + pos(t->vertex[2])[a]) +
                                pos(t->vertex[3])[a]) *
                               0.25f;
        const double lo = double(lane(kMin, a)), size = double(lane(kMax, a)) - lo;
        const double x = size > 0.0 ? (double(centroid) - lo) / size * double(kHigh + 1) : 0.0;
        std::int32_t c = 0;
        if (!floorToInt32(x, 0, kHigh, &c))
            c = x > 0.0 ? kHigh : 0;
        key |= spreadBits20(std::uint64_t(c)) << a;
    }
    return key << 4;
}

// Distinct live tetrahedra have distinct corner sets, so the corners'
// positions, sorted, settle the order of two tetrahedra with one key (the
// key's low bits, the corner order, depend on the tetrahedron alone).
bool numberedBefore(const NumberedTetrahedron& a, const NumberedTetrahedron& b)
{
    if (a.key != b.key)
        return a.key < b.key;
    std::array<std::array<float, 3>, 4> pa, pb;
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) {
            pa[k][c] = pos(a.t->vertex[k])[c];
            pb[k][c] = pos(b.t->vertex[k])[c];
        }
    std::sort(pa.begin(), pa.end());
    std::sort(pb.begin(), pb.end());
    return pa < pb;
}

// Sorts the entries on `team`: pieces sorted side by side, then merged
// pairwise, round by round, through a second buffer.
HRESULT sortNumbered(CountedBuffer<NumberedTetrahedron>& entries, std::uint64_t n, ParallelTeam team)
{
    std::uint64_t pieces = 1;
    while (pieces < std::uint64_t(team.size()) && pieces < 64 && n / (pieces * 2) >= 4096)
        pieces *= 2;
    NumberedTetrahedron* data = entries.data();
    auto edge = [&](std::uint64_t i) { return n * std::min(i, pieces) / pieces; };
    VM_RETURN_IF_FAILED(parallelFor(team, pieces, 1, [&](std::uint64_t i, int) -> HRESULT {
        std::sort(data + edge(i), data + edge(i + 1), numberedBefore);
        return S_OK;
    }));
    if (pieces == 1)
        return S_OK;
    CountedBuffer<NumberedTetrahedron> spare;
    VM_RETURN_IF_FAILED(spare.reallocate(n));
    NumberedTetrahedron* from = data;
    NumberedTetrahedron* to = spare.data();
    for (std::uint64_t width = 1; width < pieces; width *= 2) {
        VM_RETURN_IF_FAILED(parallelFor(team, pieces / (2 * width), 1, [&](std::uint64_t p, int) -> HRESULT {
            const std::uint64_t i = 2 * width * p;
            std::merge(from + edge(i), from + edge(i + width), from + edge(i + width), from + edge(i + 2 * width),
                       to + edge(i), numberedBefore);
            return S_OK;
        }));
        std::swap(from, to);
    }
    if (from != data)
        std::copy(from, from + n, data);
    return S_OK;
}

// The twelve even orders of four corners (new slot -> old slot), which keep
// a tetrahedron's orientation, and their inverses.
struct EvenOrders {
    std::uint8_t order[12][4];
    std::uint8_t inverse[12][4];

    EvenOrders()
    {
        std::array<std::uint8_t, 4> p = {0, 1, 2, 3};
        int m = 0;
        do {
            int inversions = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = i + 1; j < 4; ++j)
                    inversions += p[i] > p[j];
            if (inversions % 2 != 0)
                continue;
            for (int j = 0; j < 4; ++j) {
                order[m][j] = p[j];
                inverse[m][p[j]] = std::uint8_t(j);
            }
            ++m;
        } while (std::next_permutation(p.begin(), p.end()));
    }
};

const EvenOrders& evenOrders()
{
    static const EvenOrders orders;
    return orders;
}

bool positionBefore(const SampleRecord* a, const SampleRecord* b)
{
    return std::array<float, 3>{a->x, a->y, a->z} < std::array<float, 3>{b->x, b->y, b->z};
}

// The even order that puts the corner with the least position first and
// the least of the others second: the corners of a tetrahedron in an order
// of their own, whatever order the insertions left them in.
std::uint8_t canonicalOrder(const BlockTetrahedron* t)
{
    const EvenOrders& orders = evenOrders();
    int best = 0;
    for (int m = 1; m < 12; ++m) {
        const SampleRecord* a0 = t->vertex[orders.order[m][0]];
        const SampleRecord* b0 = t->vertex[orders.order[best][0]];
        if (positionBefore(a0, b0) ||
            (a0 == b0 && positionBefore(t->vertex[orders.order[m][1]], t->vertex[orders.order[best][1]])))
            best = m;
    }
    return std::uint8_t(best);
}

// 2. Numbering, whatever thread state holds a tetrahedron: by the key of
// its centroid, so that the numbers, and all that follows them, do not
// depend on which worker ran which block; `entries` holds the numbered
// tetrahedra in number order. Free tetrahedra and those on an
// outer site get -1, the latter unlinked from their neighbours; `n` is the
// count numbered.
HRESULT numberTetrahedra(PartTetrahedralization& out, BlockGrid& grid, std::int32_t freeStamp, std::uint64_t live,
                         CountedBuffer<NumberedTetrahedron>& entries, std::uint64_t& done, std::int64_t& n)
{
    VM_RETURN_IF_FAILED(entries.reallocate(std::max<std::uint64_t>(live, 1)));
    std::uint64_t m = 0;
    for (int i = 0; i < grid.stateCount; ++i) {
        BlockThreadState& state = grid.states[i];
        const std::uint64_t count = state.allocated();
        for (std::uint64_t j = 0; j < count; ++j) {
            BlockTetrahedron* t = &state.pages[j];
            if (t->stamp == freeStamp) {
                t->stamp = -1;
                continue;
            }
            ++done;
            if (hasOuterSite(t)) {
                t->stamp = -1;
                for (int k = 0; k < 4; ++k)
                    if (BlockTetrahedron* r = t->neighbour[k]; r && t->neighbourFace[k] >= 0)
                        r->neighbour[t->neighbourFace[k]] = nullptr;
                continue;
            }
            if (m >= kMaxTetrahedra || m >= live)
                return E_OUTOFMEMORY;
            entries[m++] = NumberedTetrahedron{0, t};
            if ((j + 1) % (kPage * kProgressPages) == 0)
                VM_RETURN_IF_FAILED(report(out, done));
        }
    }
    const ParallelTeam team(grid.stateCount);
    const Vector4f kMin = out.kMin, kMax = out.kMax;
    // The keys are sums and floors: every worker takes the caller's rounding
    // mode, so that a key does not depend on the thread that makes it.
    const int mode = std::fegetround();
    ParallelChunks chunks(m, 16384);
    VM_RETURN_IF_FAILED(parallelRegion(
        team, [] { return S_OK; },
        [&](int) -> HRESULT {
            const RoundingModeScope callerMode(mode);
            std::uint64_t first = 0, end = 0;
            while (chunks.next(first, end))
                for (std::uint64_t i = first; i < end; ++i)
                    entries[i].key = centroidKey(entries[i].t, kMin, kMax) | canonicalOrder(entries[i].t);
            return S_OK;
        }));
    VM_RETURN_IF_FAILED(sortNumbered(entries, m, team));
    VM_RETURN_IF_FAILED(parallelFor(team, m, 16384, [&](std::uint64_t i, int) -> HRESULT {
        entries[i].t->stamp = std::int32_t(i);
        return S_OK;
    }));
    n = std::int64_t(m);
    return S_OK;
}

// 4. Location grid dimensions and pyramid levels for n tetrahedra in the
// box; `cells` is the cell count of every level together.
HRESULT layOutLocationGrid(PartTetrahedralization& out, std::int64_t n, const Vector4f& kMin, const Vector4f& kMax,
                           std::uint64_t* cellsOut)
{
    const double bx = double(kMax.x) - kMin.x, by = double(kMax.y) - kMin.y, bz = double(kMax.z) - kMin.z;
    const double volume = bx * by * bz;
    float e = 0.0f;
    if (volume > 0.0)
        e = float(std::pow(std::floor(double(n / 512)) / volume, 0.33333));
    if (!std::isfinite(e))
        return E_OUTOFMEMORY;
    std::int32_t g[3] = {0, 0, 0};
    const double b[3] = {bx, by, bz};
    for (int a = 0; a < 3; ++a)
        if (e > 0.0f && !floorToInt32(b[a] * double(e), 0, 1 << 20, &g[a]))
            return E_OUTOFMEMORY;
    out.scale = e;
    out.gx = std::uint32_t(g[0]);
    out.gy = std::uint32_t(g[1]);
    out.gz = std::uint32_t(g[2]);
    out.strideY = std::uint64_t(out.gx) + 1;
    out.strideZ = out.strideY * (std::uint64_t(out.gy) + 1);
    std::uint64_t cells = 0;
    out.levelCount = 0;
    for (std::uint32_t l = 0;; ++l) {
        const std::uint32_t d[3] = {(out.gx >> l) + 1, (out.gy >> l) + 1, (out.gz >> l) + 1};
        out.levelOffset[l] = cells;
        std::memcpy(out.levelDims[l], d, sizeof d);
        cells += std::uint64_t(d[0]) * d[1] * d[2];
        out.levelCount = l + 1;
        if (d[0] == 1 && d[1] == 1 && d[2] == 1)
            break;
    }
    if (cells > (std::uint64_t(1) << 31))
        return E_OUTOFMEMORY;
    *cellsOut = cells;
    return S_OK;
}

// 5. Records with their neighbour references (to the faces of the
// neighbours' canonical orders) and corners, in parallel in number order;
// then the threads' pages go.
HRESULT copyTetrahedra(PartTetrahedralization& out, BlockGrid& grid, const Vector4f& kMin,
                       const CountedBuffer<NumberedTetrahedron>& entries, std::uint64_t& done)
{
    const EvenOrders& even = evenOrders();
    const float e = out.scale;
    VM_RETURN_IF_FAILED(
        parallelFor(ParallelTeam(grid.stateCount), out.count, 16384, [&](std::uint64_t index, int) -> HRESULT {
            const BlockTetrahedron* t = entries[index].t;
            TetrahedronRecord& rec = out.records[index];
            std::memset(&rec, 0, sizeof rec);
            const std::uint8_t* order = even.order[entries[index].key & 15u];
            for (int k = 0; k < 4; ++k) {
                const int old = order[k];
                const BlockTetrahedron* r = t->neighbour[old];
                const std::int32_t face = t->neighbourFace[old];
                rec.neighbour[k] = (r && r->stamp >= 0 && face >= 0)
                                       ? std::uint32_t(r->stamp) * 4u |
                                             even.inverse[entries[std::uint64_t(r->stamp)].key & 15u][face]
                                       : kNoNeighbour;
                out.vertices[4 * index + std::uint64_t(k)] = t->vertex[old];
            }
            return S_OK;
        }));
    done += 2 * out.count;
    VM_RETURN_IF_FAILED(report(out, done));
    for (int i = 0; i < grid.stateCount; ++i) {
        BlockThreadState& state = grid.states[i];
        state.pages.free();
        state.freeList.makeEmpty();
        state.active.makeEmpty();
        state.inner.makeEmpty();
        state.boundary.makeEmpty();
    }
    grid.pending.makeEmpty();
    // In number order, so that the last tetrahedron written to a cell or a
    // vertex is the same on every run.
    for (std::uint64_t index = 0; index < out.count; ++index) {
        SampleRecord* const* v = &out.vertices[4 * index];
        float lo[3], hi[3];
        for (int a = 0; a < 3; ++a)
            lo[a] = hi[a] = pos(v[0])[a];
        for (int k = 0; k < 4; ++k) {
            const std::uint64_t ref = (index * 4 + std::uint64_t(k)) | kProvisionalReference;
            v[k]->link = ref | (ref << 32);
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], pos(v[k])[a]);
                hi[a] = std::max(hi[a], pos(v[k])[a]);
            }
        }
        const std::uint32_t cx = cellOf((lo[0] + hi[0]) * 0.5f, kMin.x, e, out.gx);
        const std::uint32_t cy = cellOf((lo[1] + hi[1]) * 0.5f, kMin.y, e, out.gy);
        const std::uint32_t cz = cellOf((lo[2] + hi[2]) * 0.5f, kMin.z, e, out.gz);
        out.grid[cz * out.strideZ + cy * out.strideY + cx] = std::uint32_t(index);
    }
    return S_OK;
}

} // namespace

HRESULT mergeBlockTetrahedra(PartTetrahedralization& out, BlockGrid& grid, const Vector4f& kMin, const Vector4f& kMax,
                             const Vector4f& wMin, const Vector4f& wMax)
{
    out.kMin = kMin;
    out.kMax = kMax;
    out.wMin = wMin;
    out.wMax = wMax;
    out.progress = grid.progress;

    const std::int32_t freeStamp = takeStamp(grid.stamp);
    const std::uint64_t live = countLiveTetrahedra(grid, freeStamp);
    out.progressTotal = 3 * live;
    std::uint64_t done = 0;
    std::int64_t n = 0;
    CountedBuffer<NumberedTetrahedron> entries;
    VM_RETURN_IF_FAILED(numberTetrahedra(out, grid, freeStamp, live, entries, done, n));
    std::uint64_t cells = 0;
    VM_RETURN_IF_FAILED(layOutLocationGrid(out, n, kMin, kMax, &cells));

    out.count = std::uint64_t(n);
    VM_RETURN_IF_FAILED(out.vertices.reallocate(4 * out.count));
    VM_RETURN_IF_FAILED(out.records.reallocate(out.count));
    VM_RETURN_IF_FAILED(out.grid.reallocateFilled(cells, 0xFF));
    VM_RETURN_IF_FAILED(copyTetrahedra(out, grid, kMin, entries, done));

    // 6. Every cell names a tetrahedron to start a walk from.
    fillPyramid(out);
    return report(out, done);
}

} // namespace vm
