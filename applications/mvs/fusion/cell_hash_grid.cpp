/*
 * Stores payloads by position in a coarse grid whose cells carry separate hashes, and finds the
 * nearest one to a query. init has to succeed first, since it sizes and links the hashes from a
 * bucket count and scale per cell. insert sends a point to the one cell nearest to it, while
 * findNearest walks the block of cells its radius touches and carries the best distance from one
 * to the next. Both go through localTo, so stored and queried positions share a cell's frame.
 */
#include "applications/mvs/fusion/cell_hash_grid.h"

#include "applications/core/base/memory.h"

#include <algorithm>
#include <new>

namespace vm {

namespace {

constexpr std::uint64_t kMaxCells = 0x1FFFFFFFFFFFFFFull;
constexpr float kCellFactor = 2.0f;

} // namespace

std::uint32_t clampCellIndex(std::int32_t index, std::uint32_t n)
{
    // The sign is tested before the cast, which would turn -1 into 4294967295 and clamp it to the
    // far end of the grid.
    if (index < 0 || n == 0)
        return 0;
    return std::uint32_t(index) >= n ? n - 1 : std::uint32_t(index);
}

void CollectorGrid::cellOf(const Vector4f& p, std::uint32_t (&index)[3]) const
{
    // Cells are centred on multiples of the edge: with edge 2, offsets 2.6 and 3.4 divide to 1.3
    // and 1.7 and fall in cells 1 and 2.
    index[0] = clampCellIndex(nearestInt((p.x - origin.x) / cellSize.x), nx);
    index[1] = clampCellIndex(nearestInt((p.y - origin.y) / cellSize.y), ny);
    index[2] = clampCellIndex(nearestInt((p.z - origin.z) / cellSize.z), nz);
}

HRESULT CellHashGrid::init(const CollectorGrid& grid, const CellHashSize* cells)
{
    free();
    if (grid.cellCount > kMaxCells || (grid.cellCount && !cells))
        return E_INVALIDARG;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < grid.cellCount; ++i) {
        const std::uint32_t m = cells[i].buckets;
        // Zero passes this test as well; it marks a cell without a hash.
        if (m & (m - 1))
            return E_INVALIDARG;
        total += m;
    }
    auto* headers = static_cast<PositionHashCells*>(
        allocateBlock(saturatingBytes(grid.cellCount, sizeof(PositionHashCells))));
    if (grid.cellCount && !headers)
        return E_OUTOFMEMORY;
    auto* buckets = static_cast<PositionBucket*>(allocateBlock(saturatingBytes(total, sizeof(PositionBucket))));
    if (total && !buckets) {
        freeBlock(headers);
        return E_OUTOFMEMORY;
    }
    std::uint64_t next = 0;
    for (std::uint64_t i = 0; i < grid.cellCount; ++i) {
        PositionHashCells& cell = *new (&headers[i]) PositionHashCells();
        const std::uint32_t m = cells[i].buckets;
        if (m == 0)
            continue;
        cell.factor = kCellFactor;
        // The members are still null from free() at this point, so a failure has just the two
        // local blocks to release and leaves the grid empty.
        if (FAILED(cell.setCell(cells[i].scale))) {
            freeBlock(headers);
            freeBlock(buckets);
            return E_INVALIDARG;
        }
        // Counts 4, 0 and 8 give slices at 0, none and 4 of 12 buckets. Cells borrow their slice;
        // buckets_ owns the block.
        cell.buckets = buckets + next;
        cell.mask = m - 1;
        for (std::uint32_t b = 0; b < m; ++b)
            cell.buckets[b] = {nullptr, 0};
        next += m;
    }
    grid_ = grid;
    cells_ = headers;
    cellCount_ = grid.cellCount;
    buckets_ = buckets;
    return S_OK;
}

Vector4f CellHashGrid::localTo(const Vector4f& p, const std::uint32_t (&index)[3]) const
{
    const Vector4f& o = grid_.origin;
    const Vector4f& c = grid_.cellSize;
    // index need not be the cell p falls in: a search also passes neighbouring cells, to express q
    // in their frames.
    return {p.x - o.x - float(index[0]) * c.x, p.y - o.y - float(index[1]) * c.y, p.z - o.z - float(index[2]) * c.z,
            p.w};
}

const PositionHashCells* CellHashGrid::cellHash(std::uint64_t cell) const
{
    if (cell >= cellCount_ || !cells_[cell].buckets)
        return nullptr;
    return &cells_[cell];
}

HRESULT CellHashGrid::insert(const Vector4f& p, void* payload)
{
    std::uint32_t index[3];
    grid_.cellOf(p, index);
    const std::uint64_t number = grid_.cellNumber(index);
    if (number >= cellCount_ || !cells_[number].buckets)
        return E_UNEXPECTED;
    PositionHashCells& cell = cells_[number];
    Vector4f local = localTo(p, index);
    // The radius lane is reduced like the others: unchanged below half a
    // coarse cell.
    local.w = p.w - float(nearestInt(p.w / grid_.cellSize.w)) * grid_.cellSize.w;
    if (local.w > cell.largestRadius) {
        const HRESULT hr = cell.rebuild(pool_, local.w);
        if (FAILED(hr))
            return hr;
    }
    return cell.insert(pool_, local, payload);
}

void* CellHashGrid::findNearest(const Vector4f& q) const
{
    if (cellCount_ == 0)
        return nullptr;
    const float pq[3] = {q.x - grid_.origin.x, q.y - grid_.origin.y, q.z - grid_.origin.z};
    const float ext[3] = {grid_.extent.x, grid_.extent.y, grid_.extent.z};
    const float cs[3] = {grid_.cellSize.x, grid_.cellSize.y, grid_.cellSize.z};
    const std::uint32_t n[3] = {grid_.nx, grid_.ny, grid_.nz};
    std::uint32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        // With edge 2, offset 4.5 and radius 1, the bounds 3.5 and 5.5 divide to 1.75 and 2.75, so
        // cells 2 and 3 are visited.
        lo[a] = clampCellIndex(nearestInt(std::max(pq[a] - q.w, 0.0f) / cs[a]), n[a]);
        hi[a] = clampCellIndex(nearestInt(std::min(pq[a] + q.w, ext[a]) / cs[a]), n[a]);
    }
    // Squared distance limit, handed by address from cell to cell, so a later hit has to beat the
    // earlier ones and found can simply be overwritten.
    float best = q.w * q.w;
    void* found = nullptr;
    std::uint32_t index[3];
    for (index[0] = lo[0]; index[0] <= hi[0]; ++index[0])
        for (index[1] = lo[1]; index[1] <= hi[1]; ++index[1])
            for (index[2] = lo[2]; index[2] <= hi[2]; ++index[2]) {
                const PositionHashCells* cell = cellHash(grid_.cellNumber(index));
                if (!cell)
                    continue;
                if (void* hit = cell->findNearest(localTo(q, index), &best))
                    found = hit;
            }
    return found;
}

void CellHashGrid::free()
{
    freeBlock(cells_);
    cells_ = nullptr;
    // grid_ keeps its old values; the zero count is what makes later searches return null and
    // insertions fail until the next init.
    cellCount_ = 0;
    freeBlock(buckets_);
    buckets_ = nullptr;
    pool_.release();
}

} // namespace vm
