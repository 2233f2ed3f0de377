// CellHashGrid: one PositionHash per cell of the collector's coarse grid,
// the cells sharing one bucket array and one chunk pool. The global merge of
// the sample collector searches and inserts representatives through it.
//
// A cell with m > 0 buckets gets m of the shared array (m a power of two),
// factor 2 and a hash cell of twice its scale; a cell with m = 0 has no hash
// and is skipped by searches. Positions are made local to their coarse cell
// before they enter its hash.
#pragma once

#include "applications/mvs/fusion/collector_grid.h"
#include "applications/mvs/fusion/position_hash.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct CellHashSize {
    std::uint32_t buckets; // 0: the cell gets no hash; else a power of two
    float scale;
};

class CellHashGrid {
public:
    CellHashGrid() = default;
    CellHashGrid(const CellHashGrid&) = delete;
    CellHashGrid& operator=(const CellHashGrid&) = delete;
    ~CellHashGrid() { free(); }

    // One entry per grid cell. E_INVALIDARG for more than 0x1FFFFFFFFFFFFFF
    // cells, a bucket count that is not a power of two, or a scale that
    // gives no finite positive cell; E_OUTOFMEMORY.
    HRESULT init(const CollectorGrid& grid, const CellHashSize* cells);

    // p = (x, y, z, r). E_UNEXPECTED when p's cell has no hash (its count
    // did not include p); E_OUTOFMEMORY; the failures of a rebuild.
    HRESULT insert(const Vector4f& p, void* payload);

    // The nearest entry strictly within q.w of q over the coarse cells that
    // q's radius reaches, or null.
    void* findNearest(const Vector4f& q) const;

    void free();

    const PositionHashCells* cellHash(std::uint64_t cell) const;

private:
    Vector4f localTo(const Vector4f& p, const std::uint32_t (&index)[3]) const;

    CollectorGrid grid_;
    PositionHashCells* cells_ = nullptr; // one header per cell; null buckets: no hash
    std::uint64_t cellCount_ = 0;
    PositionBucket* buckets_ = nullptr;
    PositionChunkPool pool_;
};

} // namespace vm
