// PositionHash: the nearest-representative search of the sample collector.
// Entries are positions relative to the hash's origin with a radius in the
// fourth lane, each with a payload pointer. The hash cell is a factor times
// a scale; an entry goes to the bucket of its cell, whose integer key is
// every lane times the inverse cell size rounded to nearest (ties to even).
// Only the cell's x and the low half of its y enter the hash.
//
// `findNearest` looks at every cell a query's radius can reach: one cell, a
// block of at most two cells per axis, or a walk over a fixed table of cell
// offsets sorted by their distance that stops once no further cell can hold
// a nearer entry.
//
// The core (`PositionHashCells`) works on buckets and a chunk pool that it
// does not own, so a grid of cells can give each cell its own hash over one
// shared bucket array and pool (cell_hash_grid.h); `PositionHash` owns both.
//
// Arithmetic runs in the caller's rounding mode, which is to nearest in the
// collector's stages that use these hashes; the conversions to cell keys
// round to nearest whatever the mode.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/mvs/fusion/two_choice_buckets.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

using PositionChunk = HashChunk<Vector4f, void*>;
using PositionBucket = HashBucket<PositionChunk>;
using PositionChunkPool = HashChunkPool<PositionChunk>;

// One cell offset of the search walk: half-integer dx, dy, dz and w, the
// smallest squared distance in cell units from the region within half a cell
// of the query's nearest lattice point to that cell.
struct SearchOffset {
    float dx, dy, dz, w;
};

// The walk's table: every offset with components -6.5 ... 6.5 and
// w = sum of max(|d| - 1, 0)^2 <= 34.75, ascending by w (1736 entries).
const SearchOffset* searchOffsets(std::uint32_t* count);

// Nearest integer, ties to even, independent of the rounding mode; values
// beyond the 32-bit range are clamped and NaN gives 0.
std::int32_t nearestInt(float v);

struct PositionHashCells {
    Vector4f inverse{};       // 1 / cell in every lane
    Vector4f inverseSquare{}; // its square
    PositionBucket* buckets = nullptr;
    std::uint32_t mask = 0;
    float largestRadius = 0; // 1.75 cells: a larger radius asks for a rebuild
    float factor = 0;        // cell = factor * scale

    // Sets the cell to factor * scale. E_INVALIDARG when that is not finite
    // and positive (the inverse would be infinite or NaN).
    HRESULT setCell(float scale);

    std::uint64_t bucketCount() const { return std::uint64_t(mask) + 1; }

    HRESULT insert(PositionChunkPool& pool, const Vector4f& entry, void* payload);

    // Cell := factor * r; every entry is inserted again under the new cell
    // into the same buckets, its chunks recycled. E_OUTOFMEMORY when the pool
    // cannot grow (checked before anything moves); E_INVALIDARG for a cell
    // that is not finite and positive. Both leave the entries as they were.
    HRESULT rebuild(PositionChunkPool& pool, float r);

    // The payload of the entry nearest to query (x, y, z) whose squared
    // distance is strictly below *bestSquared, which is lowered to it; null
    // when there is none. Equal distances keep the entry found first.
    void* findNearest(const Vector4f& query, float* bestSquared) const;

    std::uint64_t entryCount() const;

    // The bucket of a cell key under the first or the second hash.
    std::uint32_t firstBucketOf(std::int32_t kx, std::int32_t ky) const;
    std::uint32_t secondBucketOf(std::int32_t kx, std::int32_t ky) const;

private:
    void searchCell(std::int32_t kx, std::int32_t ky, const Vector4f& query, float* bestSquared, void** best) const;
};

class PositionHash {
public:
    PositionHash() = default;
    PositionHash(const PositionHash&) = delete;
    PositionHash& operator=(const PositionHash&) = delete;
    ~PositionHash() { free(); }

    // Empties the hash: the smallest power of two above n / 4 buckets (1 for
    // n < 4), factor a, cell a * scale. Keeps its pages and a bucket storage
    // that is large enough. E_OUTOFMEMORY, or E_INVALIDARG for a cell that is
    // not finite and positive.
    HRESULT init(std::uint64_t n, float a, float scale);

    HRESULT insert(const Vector4f& entry, void* payload) { return cells_.insert(pool_, entry, payload); }
    HRESULT rebuild(float r) { return cells_.rebuild(pool_, r); }

    // Query (x, y, z, r): the nearest entry strictly within r, or null.
    void* findNearest(const Vector4f& query) const
    {
        float best = query.w * query.w;
        return cells_.findNearest(query, &best);
    }
    void* findNearest(const Vector4f& query, float* bestSquared) const { return cells_.findNearest(query, bestSquared); }

    void free();

    const PositionHashCells& cells() const { return cells_; }
    float largestRadius() const { return cells_.largestRadius; }
    std::uint64_t bucketCount() const { return cells_.buckets ? cells_.bucketCount() : 0; }
    std::uint64_t pageCount() const { return pool_.pageCount(); }

private:
    PositionHashCells cells_;
    PositionChunkPool pool_;
    std::uint64_t storageCapacity_ = 0;
};

} // namespace vm
