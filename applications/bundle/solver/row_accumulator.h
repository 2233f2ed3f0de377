// Row accumulation: each linearising thread sums the normal-equation terms
// of a camera row privately in a RowAccumulator of its RowAccumulatorCache,
// and flushes the row into the shared BlockSparseSystem under the system's
// lock once the row can receive no more terms from that thread (or has gone
// stale). Partial sums of one row flushed by several threads add up to the
// single sum; they land in the order of the flushes, so a caller that wants
// the same bits on every team flushes its caches in a fixed order
// (flushSlotsBelow). After every cache is flushed, mirrorDiagonalBlocks copies the
// lower triangle of each diagonal block onto the upper.
//
// A row of camera m (v parameters, h = ceil(v/2) pairs per column) holds its
// gradient column and its v x v diagonal block (only the lower triangle with
// the diagonal needs to be right) and one cross block per other camera j
// (v rows, v_j columns), all in the dense layout of block_kernels.h with
// column stride 2h doubles. The gradient is added into b as it stands: the
// caller stores the negative gradient (-J^T r) there.
//
// Threads: a cache belongs to one thread at a time. Taking and returning
// pool memory and the whole scatter of a row run under the system lock; the
// merge before it runs on the thread's own data.
#pragma once

#include "applications/bundle/solver/block_sparse_system.h"
#include "applications/core/containers/growable_array.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// A run of a camera's parameters inside one system block.
struct BlockPiece {
    std::uint32_t block;     // system block index
    std::uint32_t offset;    // first position inside the block
    std::uint32_t length;
    std::uint32_t blockSize; // the block's size; the piece is full when length equals it
};

// How a camera's parameters (1..41) map onto system blocks: its pieces in
// parameter order, each following the previous one.
struct CameraBlockMap {
    std::uint32_t size;
    std::uint32_t pieceCount;
    const BlockPiece* pieces;
};

// The pair in front of a cross block's data; while the block is free its
// first word links the size class's free list.
struct CrossBlockHeader {
    CrossBlockHeader* next;
    std::uint32_t camera;
    std::uint32_t sizeClass;
};
static_assert(sizeof(CrossBlockHeader) == 16);

// Pool size class of a camera row's storage (gradient and diagonal block).
constexpr std::uint32_t rowStorageClass(std::uint32_t v) { return (v + 1) * pairsPerColumn(v); }
// Pool size class of a cross block (header pair and v x vj data).
constexpr std::uint32_t crossBlockClass(std::uint32_t v, std::uint32_t vj) { return vj * pairsPerColumn(v) + 1; }

class RowAccumulatorCache {
public:
    // Rows not flushed within this many epochs are flushed once more than
    // kPendingLimit rows are open.
    static constexpr std::uint32_t kPendingLimit = 100;
    static constexpr std::uint32_t kStaleEpochs = 10;

    RowAccumulatorCache();
    ~RowAccumulatorCache();
    RowAccumulatorCache(const RowAccumulatorCache&) = delete;
    RowAccumulatorCache& operator=(const RowAccumulatorCache&) = delete;

    // Binds the cache to a built system of `blockCount` blocks and its K
    // cameras. E_INVALIDARG when the counts do not match the system, the slot
    // tables are not inverse permutations of 0..K-1, or a map is not a run of pieces of 1..41
    // scalars inside the system's blocks (of matching size) adding up to the
    // camera's 1..41 parameters, or two of a camera's pieces need a block the
    // system does not store; E_OUTOFMEMORY. The tables and maps must outlive
    // the cache's use.
    HRESULT setUp(BlockSparseSystem* system, std::uint32_t blockCount, std::uint32_t cameraCount,
                  const std::uint32_t* cameraToSlot, const std::uint32_t* slotToCamera, const CameraBlockMap* maps);

    // A new linearisation: nothing pending, progress and epoch 0.
    void startPass();

    // A zeroed row for `camera` from the pool (not yet registered).
    HRESULT takeRowAccumulator(std::uint32_t camera, RowAccumulator** row);
    // The camera's open row, touched; or a new one, registered in its item
    // slot and at the head of the recency list.
    HRESULT rowFor(std::uint32_t camera, RowAccumulator** row);
    // The row's block against `camera` (its diagonal block for its own
    // camera), column stride 2h doubles; the cross block is taken and zeroed
    // on first use. E_INVALIDARG for a camera out of range or one whose
    // blocks the system does not couple to the row's.
    HRESULT blockFor(RowAccumulator* row, std::uint32_t camera, double** data);
    static double* gradientOf(RowAccumulator* row) { return row->storage; }

    // Flushes the rows of item slots below `limit`, then stale rows while more
    // than kPendingLimit are open, then advances the epoch.
    void flushUpTo(std::uint64_t limit);
    // Flushes the rows of item slots below `limit` in slot order and no
    // others (no stale rows), without advancing the epoch. A pass that flushes
    // only so (and finishPass at its end) hands the system the same rows with
    // the same sums in the same order however its flushes fall in time.
    void flushSlotsBelow(std::uint64_t limit);
    // flushUpTo over every slot, then whatever is still open: the cache ends
    // empty.
    void finishPass();
    void flushRow(RowAccumulator* row);

    std::uint32_t pending() const { return pending_; }
    std::uint32_t epoch() const { return epoch_; }
    std::uint64_t progress() const { return progress_; }
    RowAccumulator* oldest() { return tail_.previous == &head_ ? nullptr : tail_.previous; }

    // Test hook: the stamp the next flush's merge uses.
    void setFlushStampForTesting(std::uint32_t stamp) { flushStamp_ = stamp; }

private:
    struct MergeRecord {
        MergeRecord* next;
        double* data;
        std::uint32_t stamp;
        std::uint32_t block;
        std::uint32_t size;
    };
    struct PartialEntry {
        const BlockPiece* piece;
        double* source;
    };

    bool blocksCoupled(std::uint32_t a, std::uint32_t b) const;
    void touch(RowAccumulator* row);
    void unlink(RowAccumulator* row);
    void pushNewest(RowAccumulator* row);
    MergeRecord* mergeCrossBlocks(RowAccumulator* row, std::uint32_t camera);
    void scatterMergedBlocks(const CameraBlockMap& map, std::uint32_t h, MergeRecord* merged);
    void scatterDiagonalAndGradient(const CameraBlockMap& map, RowAccumulator* row);
    void advanceFlushStamp();

    BlockSparseSystem* system_ = nullptr;
    std::uint32_t blockCount_ = 0;
    std::uint32_t cameraCount_ = 0;
    const std::uint32_t* cameraToSlot_ = nullptr;
    const std::uint32_t* slotToCamera_ = nullptr;
    const CameraBlockMap* maps_ = nullptr;

    GrowableArray<RowAccumulator*> items_;
    GrowableArray<MergeRecord> records_;
    GrowableArray<PartialEntry> partials_;
    double* expansion_ = nullptr;
    std::uint64_t expansionPairs_ = 0;

    std::uint32_t pending_ = 0;
    std::uint32_t epoch_ = 0;
    std::uint64_t progress_ = 0;
    std::uint32_t flushStamp_ = 2;
    RowAccumulator head_{};
    RowAccumulator tail_{};
};

// Copies the lower triangle of every diagonal block onto the upper, in
// parallel over the block rows; after every row has been flushed.
void mirrorDiagonalBlocks(BlockSparseSystem& system);

} // namespace vm
