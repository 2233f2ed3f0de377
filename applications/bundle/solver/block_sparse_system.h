// BlockSparseSystem: the damped normal equations A x = b of one bundle
// adjustment after the points are eliminated. The variables are the system
// blocks (pose blocks and intrinsics groups) of 1..41 scalars; A is
// symmetric and only its diagonal blocks and the blocks above them are
// stored, each dense in the layout of block_kernels.h.
//
// Memory: one value buffer of 16-byte pairs (the matrix row by row, then b,
// x and five work vectors of P = ceil(N/2) pairs, then the diagonal
// inverses) and one index buffer (band table, hash buckets, rows, inverse
// records, block entries). Blocks (i, j) with j - i < W are found through
// the band table, the others through a two-choice hash table.
//
// Damping lives in the stored diagonal: the carried pair (multiplier,
// addend) is what the diagonal holds, the wanted pair what the next solve
// applies; every solve moves the diagonal from the carried to the wanted
// damping in place.
//
// Threads: the structure is built on one thread. During assembly several
// threads add rows under lock()/unlock() (row_accumulator.h). The solve runs
// its loops on the calling thread's team (core/tasks/parallel.h), at most
// the size given to prepare; its product sums the row slices of that
// prepared size in a fixed order, so the solve is bit-reproducible for a
// fixed prepared size whatever team runs it (one thread inside a parallel
// loop). The bundle adjuster prepares a fixed number of slices, not its
// team size.
#pragma once

#include "applications/bundle/solver/block_kernels.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/tasks/parallel.h"
#include "platform/hresult.h"
#include "platform/threading.h"

#include <algorithm>
#include <cstdint>

namespace vm {

// One entry of a block's neighbour list (also the key sorted by the
// registry's radix sort).
struct NeighbourNode {
    NeighbourNode* next;
    std::uint32_t block;
};

// One system block as the caller lays it out: every block sharing a
// residual with it (either direction; only higher indices create stored
// blocks), its size, its degree (read by the ordering only) and its first
// scalar in every vector.
struct BlockLayoutEntry {
    NeighbourNode* neighbours;
    std::uint32_t size;
    std::uint32_t degree;
    std::uint32_t offset;
};

struct CrossBlockHeader;

// One camera row being summed privately by a thread (row_accumulator.h).
// `columns[j]` points at the header pair of the row's cross block against
// camera j (null when there is none); the row's own entry points one pair
// before the diagonal block, so the data is always two doubles on.
struct RowAccumulator {
    RowAccumulator* next;
    RowAccumulator* previous;
    std::uint64_t columnCapacity;
    double** columns;
    std::uint32_t pairsPerColumn; // h = ceil(v/2)
    double* storage; // gradient column (h pairs), then the v x v diagonal block
    double* diagonal;
    CrossBlockHeader* crossBlocks; // newest first
    std::uint32_t stamp;
    std::uint32_t itemSlot;
};

// The pool behind the row accumulators: 883 size classes of z pairs (up to
// a 41-parameter camera's row, (41 + 1) 21 pairs), each a
// free list threaded through the first word of its free elements, carved
// from 256 KiB chunks; and the accumulator nodes, in chunks of 256.
struct AccumulatorPool {
    static constexpr std::uint32_t kSizeClasses = 883;
    static constexpr std::uint32_t kChunkBytes = 262144;

    void* freeLists[kSizeClasses] = {};
    ChunkedArray<void*, 4096> chunks;
    ChunkedArray<RowAccumulator, 256> nodes;
    RowAccumulator* freeNodes = nullptr;
};

class BlockSparseSystem {
public:
    enum class Locking { None, CriticalSection };
    explicit BlockSparseSystem(Locking locking = Locking::None);
    ~BlockSparseSystem();
    BlockSparseSystem(const BlockSparseSystem&) = delete;
    BlockSparseSystem& operator=(const BlockSparseSystem&) = delete;

    // Builds the structure from B layout entries with band width W >= 1, K
    // accumulator columns (cameras) and E expected stored blocks. E_INVALIDARG
    // when W is 0, a block size is outside 1..41, a neighbour or an offset
    // lies outside the system, or E is smaller than the blocks stored (B plus
    // the neighbour pairs); E_OUTOFMEMORY when a buffer cannot be had. After
    // a failure the structure must be rebuilt before use.
    HRESULT buildStructure(std::uint64_t expectedBlocks, std::uint32_t bandWidth, std::uint32_t accumulatorColumns,
                           std::uint32_t blockCount, const BlockLayoutEntry* layout);
    // buildStructure, then the product scratch for `threads` slices (0: the
    // whole team). Later parallel loops of the system run on at most that
    // many threads.
    HRESULT prepare(std::uint32_t threads, std::uint64_t expectedBlocks, std::uint32_t bandWidth,
                    std::uint32_t accumulatorColumns, std::uint32_t blockCount, const BlockLayoutEntry* layout);

    // Block (row, column), row <= column, or null when it is not stored.
    BlockEntry* findBlock(std::uint32_t column, std::uint32_t row) const;

    // Zeroes the matrix and b; the carried damping becomes (1, 0).
    void resetValues();
    void setDamping(double multiplier, double addend)
    {
        wantedMultiplier_ = multiplier;
        wantedAddend_ = addend;
    }
    void clearWarmStart() { warmStart_ = false; }
    double gradientNorm() const;
    double maxDiagonal() const;

    // Solves the damped system by block-Jacobi preconditioned conjugate
    // gradients and returns x (P pairs, valid until the next solve or build).
    // A search direction of non-positive curvature ends the iteration with
    // the last improving x, the iterations so far counted.
    const double* solveDampedSystem(double absoluteTolerance, double relativeTolerance);

    // Frees every chunk of the accumulator pool; only while no accumulator
    // is taken.
    void releasePool();

    void lock()
    {
        if (locking_)
            criticalSection_.enter();
    }
    void unlock()
    {
        if (locking_)
            criticalSection_.leave();
    }

    // Pool operations, called under lock() by the row accumulators. An
    // element of `sizeClass` pairs comes from the class's free list, or from
    // a fresh chunk of floor(256 KiB / (16 z)) elements linked in address
    // order; E_INVALIDARG for a class outside 1..252.
    HRESULT takeElement(std::uint32_t sizeClass, double** element);
    HRESULT refillSizeClass(std::uint32_t sizeClass, double** element);
    HRESULT takeNode(RowAccumulator** node);
    void returnElement(std::uint32_t sizeClass, void* element);
    void returnNode(RowAccumulator* node);
    std::uint64_t poolChunkCount() const { return pool_.chunks.handedOut(); }

    std::uint32_t blockCount() const { return blockCount_; }
    std::uint64_t scalarCount() const { return scalarCount_; }
    std::uint64_t pairCount() const { return pairCount_; }
    std::uint32_t bandWidth() const { return bandWidth_; }
    std::uint32_t bucketCount() const { return hashMask_ + 1; }
    std::uint32_t accumulatorColumns() const { return accumulatorColumns_; }
    std::uint64_t largestRowWidth() const { return largestRowWidth_; }
    std::uint64_t storedBlockCount() const { return storedBlocks_; }
    std::uint64_t bandBlockCount() const { return bandBlocks_; } // off-diagonal, in the band
    std::uint64_t hashedBlockCount() const { return hashedBlocks_; } // off-diagonal, in the hash
    std::uint32_t threadCount() const { return threads_; }
    // The team the solve's passes run on: the calling thread's team, never
    // more than the threads the system was prepared for.
    ParallelTeam solveTeam() const
    {
        return ParallelTeam(std::min<std::int64_t>(ParallelTeam::ofThisThread().size(), threads_));
    }
    std::uint64_t lastIterationCount() const { return lastIterations_; }
    bool warmStart() const { return warmStart_; }
    double carriedMultiplier() const { return carriedMultiplier_; }
    double carriedAddend() const { return carriedAddend_; }

    const BlockRow* rows() const { return rows_; }
    BlockRow* rows() { return rows_; }
    const DiagonalInverse* inverses() const { return inverses_; }
    double* rightHandSide() { return rhs_; }
    const double* rightHandSide() const { return rhs_; }
    double* solution() { return solution_; }
    double* iterate() { return work_; }

private:
    // Four (column, row, entry) slots; empty slots are zero.
    struct HashNode {
        std::uint32_t column[4];
        std::uint32_t row[4];
        HashNode* next;
        BlockEntry* entry[4];
    };
    struct HashBucket {
        HashNode* first;
        HashNode* last;
        std::uint32_t count;
    };

    // The steps of buildStructure: no structure held, the index and value
    // buffers laid out (the latter zeroed), then rows, entries, band and hash
    // filled from the layout.
    void clearStructure();
    HRESULT allocateIndex(std::uint64_t expectedBlocks, std::uint32_t bandWidth, std::uint32_t blockCount,
                          std::uint64_t buckets);
    HRESULT allocateValues(std::uint64_t scalars, std::uint64_t matrixPairs, std::uint64_t inversePairs,
                           double** inverseValues);
    HRESULT linkBlocks(const BlockLayoutEntry* layout, std::uint32_t blockCount, std::uint32_t bandWidth,
                       double* inverseCursor);
    HRESULT insertHashed(std::uint32_t row, std::uint32_t column, BlockEntry* entry);
    void redampAndInvert();
    void multiply(const double* in, double* out);
    void applyPreconditioner(const double* in, double* out);
    double dot(const double* a, const double* b) const;
    void releaseNodes();

    bool locking_;
    CriticalSection criticalSection_{4000};

    std::uint32_t blockCount_ = 0;
    std::uint32_t bandWidth_ = 0;
    std::uint32_t accumulatorColumns_ = 0;
    std::uint32_t hashMask_ = 0;
    std::uint32_t threads_ = 1;
    const BlockLayoutEntry* layout_ = nullptr;
    std::uint64_t scalarCount_ = 0;
    std::uint64_t pairCount_ = 0;
    std::uint64_t matrixPairs_ = 0;
    std::uint64_t largestRowWidth_ = 0;
    std::uint64_t storedBlocks_ = 0;
    std::uint64_t bandBlocks_ = 0;
    std::uint64_t hashedBlocks_ = 0;
    std::uint64_t lastIterations_ = 0;

    double carriedMultiplier_ = 1.0;
    double carriedAddend_ = 0.0;
    double wantedMultiplier_ = 1.0;
    double wantedAddend_ = 0.0;
    bool warmStart_ = false;

    unsigned char* indexBuffer_ = nullptr;
    std::size_t indexBytes_ = 0;
    BlockEntry** band_ = nullptr;
    HashBucket* buckets_ = nullptr;
    BlockRow* rows_ = nullptr;
    DiagonalInverse* inverses_ = nullptr;
    BlockEntry* entries_ = nullptr;
    ChunkedArray<HashNode, 65536> hashNodes_;

    double* values_ = nullptr;
    double* rhs_ = nullptr;
    double* solution_ = nullptr;
    double* work_ = nullptr; // w, r, z, p, q, P pairs each
    double* scratch_ = nullptr;
    std::uint64_t scratchSlices_ = 0;

    AccumulatorPool pool_;
};

} // namespace vm
