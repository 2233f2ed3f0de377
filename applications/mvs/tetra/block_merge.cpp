// Built with -frounding-math: the location cells are floors under the
// caller's round-down mode.
#include "applications/mvs/tetra/part_tetrahedralization.h"

#include "applications/core/base/object_model.h"
#include "applications/core/math/round_down_scope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr std::uint64_t kPage = 65536;
constexpr std::uint64_t kProgressPages = 32;
constexpr std::uint64_t kMaxTetrahedra = std::uint64_t(1) << 29;

const float* pos(const SampleRecord* r) { return &r->x; }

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

// 2. Numbering: pages in order, thread by thread. Free tetrahedra and those
// on an outer site get -1, the latter unlinked from their neighbours; `n`
// is the count numbered.
HRESULT numberTetrahedra(PartTetrahedralization& out, BlockGrid& grid, std::int32_t freeStamp, std::uint64_t& done,
                         std::int64_t& n)
{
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
            if (std::uint64_t(n) >= kMaxTetrahedra)
                return E_OUTOFMEMORY;
            t->stamp = std::int32_t(n++);
            if ((j + 1) % (kPage * kProgressPages) == 0)
                VM_RETURN_IF_FAILED(report(out, done));
        }
    }
    return S_OK;
}

// 3. Neighbour references, kept in the face numbers until the copy.
HRESULT referenceNeighbours(PartTetrahedralization& out, BlockGrid& grid, std::uint64_t& done)
{
    for (int i = 0; i < grid.stateCount; ++i) {
        BlockThreadState& state = grid.states[i];
        const std::uint64_t count = state.allocated();
        for (std::uint64_t j = 0; j < count; ++j) {
            BlockTetrahedron* t = &state.pages[j];
            if (t->stamp < 0)
                continue;
            ++done;
            for (int k = 0; k < 4; ++k) {
                const BlockTetrahedron* r = t->neighbour[k];
                const std::uint32_t ref = (r && r->stamp >= 0 && t->neighbourFace[k] >= 0)
                                              ? std::uint32_t(r->stamp) * 4u | std::uint32_t(t->neighbourFace[k])
                                              : kNoNeighbour;
                std::memcpy(&t->neighbourFace[k], &ref, sizeof ref);
            }
            if ((j + 1) % (kPage * kProgressPages) == 0)
                VM_RETURN_IF_FAILED(report(out, done));
        }
    }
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

// 5. Records, vertex references and the finest cells; each thread's pages
// go as soon as they are copied.
HRESULT copyTetrahedra(PartTetrahedralization& out, BlockGrid& grid, const Vector4f& kMin, std::uint64_t& done)
{
    const float e = out.scale;
    for (int i = 0; i < grid.stateCount; ++i) {
        BlockThreadState& state = grid.states[i];
        const std::uint64_t count = state.allocated();
        for (std::uint64_t j = 0; j < count; ++j) {
            const BlockTetrahedron* t = &state.pages[j];
            if (t->stamp < 0)
                continue;
            ++done;
            const std::uint32_t index = std::uint32_t(t->stamp);
            TetrahedronRecord& rec = out.records[index];
            std::memset(&rec, 0, sizeof rec);
            std::memcpy(rec.neighbour, t->neighbourFace, sizeof rec.neighbour);
            float lo[3], hi[3];
            for (int a = 0; a < 3; ++a)
                lo[a] = hi[a] = pos(t->vertex[0])[a];
            for (int k = 0; k < 4; ++k) {
                SampleRecord* v = t->vertex[k];
                out.vertices[4 * std::uint64_t(index) + std::uint64_t(k)] = v;
                const std::uint64_t ref = (std::uint64_t(index) * 4 + std::uint64_t(k)) | kProvisionalReference;
                v->link = ref | (ref << 32);
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], pos(v)[a]);
                    hi[a] = std::max(hi[a], pos(v)[a]);
                }
            }
            const std::uint32_t cx = cellOf((lo[0] + hi[0]) * 0.5f, kMin.x, e, out.gx);
            const std::uint32_t cy = cellOf((lo[1] + hi[1]) * 0.5f, kMin.y, e, out.gy);
            const std::uint32_t cz = cellOf((lo[2] + hi[2]) * 0.5f, kMin.z, e, out.gz);
            out.grid[cz * out.strideZ + cy * out.strideY + cx] = index;
            if ((j + 1) % (kPage * kProgressPages) == 0)
                VM_RETURN_IF_FAILED(report(out, done));
        }
        state.pages.free();
        state.freeList.makeEmpty();
        state.active.makeEmpty();
        state.inner.makeEmpty();
        state.boundary.makeEmpty();
    }
    grid.pending.makeEmpty();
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
    out.progressTotal = 3 * countLiveTetrahedra(grid, freeStamp);
    std::uint64_t done = 0;
    std::int64_t n = 0;
    VM_RETURN_IF_FAILED(numberTetrahedra(out, grid, freeStamp, done, n));
    VM_RETURN_IF_FAILED(referenceNeighbours(out, grid, done));
    std::uint64_t cells = 0;
    VM_RETURN_IF_FAILED(layOutLocationGrid(out, n, kMin, kMax, &cells));

    out.count = std::uint64_t(n);
    VM_RETURN_IF_FAILED(out.vertices.reallocate(4 * out.count));
    VM_RETURN_IF_FAILED(out.records.reallocate(out.count));
    VM_RETURN_IF_FAILED(out.grid.reallocateFilled(cells, 0xFF));
    VM_RETURN_IF_FAILED(copyTetrahedra(out, grid, kMin, done));

    // 6. Every cell names a tetrahedron to start a walk from.
    fillPyramid(out);
    return report(out, done);
}

} // namespace vm
