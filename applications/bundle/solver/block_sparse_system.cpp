/*
 * Holds a symmetric block matrix with its right-hand side and solves it by preconditioned
 * conjugate gradients. A build measures the layout, sizes two buffers from the totals, then walks
 * the layout again to place each block; prepare adds the scratch for the parallel product. Callers
 * then reset the values, fill in rows and right-hand side, set the damping and solve, and a solve
 * starts from the previous iterate unless the warm start was cleared. The block count stays zero
 * until a build succeeds, so after a failure lookups find nothing and solves return at once. A
 * separate pool hands out memory for row accumulators.
 */
#include "applications/bundle/solver/block_sparse_system.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <limits>

namespace vm {

namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// Clamps at the 64-bit maximum instead of wrapping, so an oversized request can't turn into a
// small one that later writes overrun.
std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b) { return a > kSaturated - b ? kSaturated : a + b; }

std::uint64_t mulSaturating(std::uint64_t a, std::uint64_t b)
{
    return (a != 0 && b > kSaturated / a) ? kSaturated : a * b;
}

std::uint32_t hashA(std::uint32_t row, std::uint32_t column) { return (column * 1647433u) ^ (row * 1219207u); }
std::uint32_t hashB(std::uint32_t row, std::uint32_t column) { return (row * 1193825u) ^ (column * 52852122u); }

constexpr std::uint32_t kLargestBucketCount = 1u << 30;

} // namespace

BlockSparseSystem::BlockSparseSystem(Locking locking) : locking_(locking == Locking::CriticalSection) {}

BlockSparseSystem::~BlockSparseSystem()
{
    releasePool();
    releaseNodes();
    pool_.nodes.free();
    pool_.chunks.free();
    freeBlock(indexBuffer_);
    freeBlock(values_);
    freeBlock(scratch_);
}

// Frees the column array of each node handed out, including those on the free list, so no
// accumulator may still be in use. A rebuild does this because the arrays were sized for the
// earlier column count.
void BlockSparseSystem::releaseNodes()
{
    for (std::uint64_t i = 0; i < pool_.nodes.handedOut(); ++i)
        freeBlock(pool_.nodes[i].columns);
    pool_.nodes.rewind();
    pool_.freeNodes = nullptr;
}

void BlockSparseSystem::releasePool()
{
    for (std::uint64_t i = 0; i < pool_.chunks.handedOut(); ++i)
        freeBlock(pool_.chunks[i]);
    pool_.chunks.rewind();
    // The free lists run through the chunks just freed, so their heads must go too.
    for (void*& head : pool_.freeLists)
        head = nullptr;
}

namespace {

// What a layout needs, measured before anything is written.
struct LayoutSizes {
    std::uint64_t scalars = 0;
    std::uint64_t matrixPairs = 0;
    std::uint64_t inversePairs = 0;
    std::uint64_t stored = 0;
    std::uint64_t largestWidth = 0;
};

// Sizes, widths and the number of blocks that will be stored, with every
// block size, neighbour and offset checked.
HRESULT measureLayout(const BlockLayoutEntry* layout, std::uint32_t blockCount, std::uint64_t expectedBlocks,
                      LayoutSizes& sizes)
{
    for (std::uint32_t i = 0; i < blockCount; ++i) {
        const std::uint32_t size = layout[i].size;
        if (!isDenseBlockSize(size))
            return E_INVALIDARG;
        // The width counts the scalar columns of row i: its own and those of its higher
        // neighbours. A size 3 block with one higher neighbour of size 6 has width 9 and, at 2
        // pairs per column, takes 18 pairs.
        std::uint64_t width = size;
        for (const NeighbourNode* n = layout[i].neighbours; n; n = n->next) {
            if (n->block >= blockCount)
                return E_INVALIDARG;
            if (n->block > i) {
                width += layout[n->block].size;
                ++sizes.stored;
            }
        }
        sizes.scalars += size;
        sizes.matrixPairs += pairsPerColumn(size) * width;
        sizes.inversePairs += std::uint64_t(size) * pairsPerColumn(size);
        if (width > sizes.largestWidth)
            sizes.largestWidth = width;
    }
    sizes.stored += blockCount;
    // The caller's estimate sizes the entry array; a smaller one (for example
    // from neighbour lists that are not symmetric) would be written past.
    if (expectedBlocks < sizes.stored)
        return E_INVALIDARG;
    // A second pass, because the bound is the total of all sizes. The sum is widened to 64 bits so
    // a large offset can't wrap past the test.
    for (std::uint32_t i = 0; i < blockCount; ++i)
        if (std::uint64_t(layout[i].offset) + layout[i].size > sizes.scalars)
            return E_INVALIDARG;
    return S_OK;
}

// Hash buckets for the blocks outside the band: a power of two from 16, at
// least an eighth of the expected blocks.
HRESULT bucketCountFor(std::uint64_t expectedBlocks, std::uint64_t* out)
{
    std::uint64_t buckets = 16;
    // For 1000 expected blocks the target is 125, so 16 doubles up to 128. A power of two lets a
    // hash be reduced with a mask.
    while (buckets < expectedBlocks / 8) {
        if (buckets >= kLargestBucketCount)
            return E_OUTOFMEMORY;
        buckets *= 2;
    }
    *out = buckets;
    return S_OK;
}

} // namespace

// Drops the structure but keeps the buffers for the next build. The wanted damping goes back to
// (1, 0), so setDamping has to follow a build, not precede it.
void BlockSparseSystem::clearStructure()
{
    blockCount_ = 0;
    scalarCount_ = pairCount_ = matrixPairs_ = largestRowWidth_ = 0;
    storedBlocks_ = bandBlocks_ = hashedBlocks_ = 0;
    lastIterations_ = 0;
    wantedMultiplier_ = 1.0;
    wantedAddend_ = 0.0;
    // The fresh value buffer is zero, i.e. undamped.
    carriedMultiplier_ = 1.0;
    carriedAddend_ = 0.0;
    warmStart_ = false;
    releaseNodes();
}

HRESULT BlockSparseSystem::allocateIndex(std::uint64_t expectedBlocks, std::uint32_t bandWidth,
                                         std::uint32_t blockCount, std::uint64_t buckets)
{
    // Index buffer: band table, buckets, rows, inverse records, entries.
    const std::uint64_t bandBytes = mulSaturating(mulSaturating(blockCount, bandWidth), sizeof(BlockEntry*));
    const std::uint64_t bucketBytes = buckets * sizeof(HashBucket);
    const std::uint64_t rowBytes = std::uint64_t(blockCount) * sizeof(BlockRow);
    const std::uint64_t inverseBytes = std::uint64_t(blockCount) * sizeof(DiagonalInverse);
    const std::uint64_t entryBytes = mulSaturating(expectedBlocks, sizeof(BlockEntry));
    const std::uint64_t indexBytes = addSaturating(
        addSaturating(addSaturating(bandBytes, bucketBytes), addSaturating(rowBytes, inverseBytes)), entryBytes);
    if (indexBytes > std::numeric_limits<std::size_t>::max())
        return E_OUTOFMEMORY;
    if (indexBytes > indexBytes_) {
        void* buffer = allocateAlignedBlock(static_cast<std::size_t>(indexBytes), 16);
        if (!buffer)
            return E_OUTOFMEMORY;
        freeBlock(indexBuffer_);
        indexBuffer_ = static_cast<unsigned char*>(buffer);
        indexBytes_ = static_cast<std::size_t>(indexBytes);
    }
    band_ = reinterpret_cast<BlockEntry**>(indexBuffer_);
    buckets_ = reinterpret_cast<HashBucket*>(indexBuffer_ + bandBytes);
    rows_ = reinterpret_cast<BlockRow*>(indexBuffer_ + bandBytes + bucketBytes);
    inverses_ = reinterpret_cast<DiagonalInverse*>(indexBuffer_ + bandBytes + bucketBytes + rowBytes);
    entries_ = reinterpret_cast<BlockEntry*>(indexBuffer_ + bandBytes + bucketBytes + rowBytes + inverseBytes);
    // The buffer may carry an earlier structure. A null band slot means the block isn't stored and
    // a zero count means an empty bucket, so these parts are cleared; linkBlocks writes the
    // inverse records and entries before they are used.
    std::memset(indexBuffer_, 0, static_cast<std::size_t>(bandBytes + bucketBytes + rowBytes));
    return S_OK;
}

HRESULT BlockSparseSystem::allocateValues(std::uint64_t scalars, std::uint64_t matrixPairs, std::uint64_t inversePairs,
                                          double** inverseValues)
{
    // Value buffer, zeroed whole: the work vectors' spare doubles stay zero
    // because the solve never writes them.
    const std::uint64_t pairs = (scalars + 1) / 2;
    // Seven vectors follow the matrix: b, x and the five work vectors. With 9 scalars each takes 5
    // pairs, or 10 doubles, which keeps every vector on a 16-byte boundary.
    const std::uint64_t valuePairs = addSaturating(addSaturating(matrixPairs, mulSaturating(7, pairs)), inversePairs);
    const std::uint64_t valueBytes = mulSaturating(valuePairs, 16);
    freeBlock(values_);
    values_ = nullptr;
    if (valueBytes > std::numeric_limits<std::size_t>::max())
        return E_OUTOFMEMORY;
    values_ = static_cast<double*>(allocateAlignedBlock(static_cast<std::size_t>(valueBytes), 16));
    if (!values_)
        return E_OUTOFMEMORY;
    std::memset(values_, 0, static_cast<std::size_t>(valueBytes));
    rhs_ = values_ + 2 * matrixPairs;
    solution_ = rhs_ + 2 * pairs;
    work_ = solution_ + 2 * pairs;
    *inverseValues = values_ + 2 * (matrixPairs + 7 * pairs);
    return S_OK;
}

// Hands out storage by moving three cursors along the layout. It must take the same neighbours as
// measureLayout, those above i, or the cursors would leave the room counted there. In each row the
// diagonal block comes first, then the higher neighbours in list order, not sorted by column.
HRESULT BlockSparseSystem::linkBlocks(const BlockLayoutEntry* layout, std::uint32_t blockCount, std::uint32_t bandWidth,
                                      double* inverseCursor)
{
    double* valueCursor = values_;
    BlockEntry* entryCursor = entries_;
    for (std::uint32_t i = 0; i < blockCount; ++i) {
        const std::uint32_t size = layout[i].size;
        const std::uint32_t h = pairsPerColumn(size);
        BlockRow& row = rows_[i];
        row.entries = entryCursor;
        row.values = valueCursor;
        row.offset = layout[i].offset;
        row.size = size;
        row.paddedSize = paddedRows(size);
        *entryCursor = {size, layout[i].offset, valueCursor};
        band_[std::uint64_t(i) * bandWidth] = entryCursor;
        ++entryCursor;
        inverses_[i] = {inverseCursor, size, layout[i].offset};
        inverseCursor += 2 * std::uint64_t(size) * h;
        valueCursor += 2 * std::uint64_t(size) * h;
        std::uint32_t count = 0;
        for (const NeighbourNode* n = layout[i].neighbours; n; n = n->next) {
            const std::uint32_t j = n->block;
            if (j <= i)
                continue;
            BlockEntry* entry = entryCursor++;
            *entry = {layout[j].size, layout[j].offset, valueCursor};
            // With band width 4, block (2, 5) is 3 off the diagonal and uses band slot 2 x 4 + 3 =
            // 11, while (2, 6) is 4 off and goes to the hash. findBlock repeats this test and
            // index.
            if (j - i < bandWidth) {
                band_[std::uint64_t(i) * bandWidth + (j - i)] = entry;
                ++bandBlocks_;
            } else {
                const HRESULT hr = insertHashed(i, j, entry);
                if (FAILED(hr))
                    return hr;
                ++hashedBlocks_;
            }
            valueCursor += 2 * std::uint64_t(h) * layout[j].size;
            ++count;
        }
        row.count = count;
    }
    return S_OK;
}

HRESULT BlockSparseSystem::buildStructure(std::uint64_t expectedBlocks, std::uint32_t bandWidth,
                                          std::uint32_t accumulatorColumns, std::uint32_t blockCount,
                                          const BlockLayoutEntry* layout)
{
    if (bandWidth == 0 || (blockCount != 0 && !layout))
        return E_INVALIDARG;

    // Until the build completes the system holds no structure.
    clearStructure();
    LayoutSizes sizes;
    VM_RETURN_IF_FAILED(measureLayout(layout, blockCount, expectedBlocks, sizes));
    std::uint64_t buckets = 0;
    VM_RETURN_IF_FAILED(bucketCountFor(expectedBlocks, &buckets));
    VM_RETURN_IF_FAILED(allocateIndex(expectedBlocks, bandWidth, blockCount, buckets));
    double* inverseValues = nullptr;
    VM_RETURN_IF_FAILED(allocateValues(sizes.scalars, sizes.matrixPairs, sizes.inversePairs, &inverseValues));

    bandWidth_ = bandWidth;
    // insertHashed reads the mask, so it is set before linking.
    hashMask_ = static_cast<std::uint32_t>(buckets - 1);
    hashNodes_.rewind();
    // Rows, inverse records, entries, band and hash.
    VM_RETURN_IF_FAILED(linkBlocks(layout, blockCount, bandWidth, inverseValues));

    // Set only now: a failure above leaves the count at zero, and findBlock and the solve treat
    // the system as empty.
    blockCount_ = blockCount;
    accumulatorColumns_ = accumulatorColumns;
    layout_ = layout;
    scalarCount_ = sizes.scalars;
    pairCount_ = (sizes.scalars + 1) / 2;
    matrixPairs_ = sizes.matrixPairs;
    largestRowWidth_ = sizes.largestWidth;
    storedBlocks_ = sizes.stored;
    return S_OK;
}

// Puts the entry in the less filled of its two buckets, the second on a tie, which keeps the
// chains short. Entries fill a node's four slots in turn; a count of 4 gives slot 0 again, so the
// fifth entry opens a new node at the tail.
HRESULT BlockSparseSystem::insertHashed(std::uint32_t row, std::uint32_t column, BlockEntry* entry)
{
    HashBucket& a = buckets_[hashA(row, column) & hashMask_];
    HashBucket& b = buckets_[hashB(row, column) & hashMask_];
    HashBucket& bucket = a.count < b.count ? a : b;
    const std::uint32_t slot = bucket.count % 4;
    if (slot == 0) {
        HashNode* node = nullptr;
        const HRESULT hr = hashNodes_.takeNextSlot(&node);
        if (FAILED(hr))
            return hr;
        // The slot may have been used before a rewind, so old keys and links must be wiped.
        std::memset(node, 0, sizeof(HashNode));
        if (bucket.last)
            bucket.last->next = node;
        else
            bucket.first = node;
        bucket.last = node;
    }
    bucket.last->column[slot] = column;
    bucket.last->row[slot] = row;
    bucket.last->entry[slot] = entry;
    ++bucket.count;
    return S_OK;
}

// Diagonal blocks are at distance 0 and the band width is at least 1, so the band answers for
// them. The hash is therefore never asked for (0, 0), the key that empty slots show.
BlockEntry* BlockSparseSystem::findBlock(std::uint32_t column, std::uint32_t row) const
{
    if (row >= blockCount_)
        return nullptr;
    if (column - row < bandWidth_)
        return band_[std::uint64_t(row) * bandWidth_ + (column - row)];
    // Either bucket may hold the block, since the choice depended on the counts at insertion.
    for (const std::uint32_t h : {hashB(row, column), hashA(row, column)}) {
        const HashBucket& bucket = buckets_[h & hashMask_];
        std::uint32_t passed = 0;
        for (const HashNode* node = bucket.first; node && passed < bucket.count; node = node->next, passed += 4)
            for (int s = 0; s < 4; ++s)
                if (node->row[s] == row && node->column[s] == column)
                    return node->entry[s];
    }
    return nullptr;
}

HRESULT BlockSparseSystem::prepare(std::uint32_t threads, std::uint64_t expectedBlocks, std::uint32_t bandWidth,
                                   std::uint32_t accumulatorColumns, std::uint32_t blockCount,
                                   const BlockLayoutEntry* layout)
{
    VM_RETURN_IF_FAILED(buildStructure(expectedBlocks, bandWidth, accumulatorColumns, blockCount, layout));
    if (threads == 0)
        threads = static_cast<std::uint32_t>(parallelMaxThreads());
    if (threads == 0)
        threads = 1;
    // The scratch size depends on the pair count of the new build. Until the allocation succeeds
    // the system is set for one slice, which needs no scratch because slice 0 writes straight to
    // the output. Four threads and 5 pairs take 3 x 5 x 16 = 240 bytes.
    freeBlock(scratch_);
    scratch_ = nullptr;
    scratchSlices_ = 0;
    threads_ = 1;
    const std::uint64_t bytes = mulSaturating(mulSaturating(threads - 1, pairCount_), 16);
    if (bytes > std::numeric_limits<std::size_t>::max())
        return E_OUTOFMEMORY;
    if (bytes) {
        scratch_ = static_cast<double*>(allocateAlignedBlock(static_cast<std::size_t>(bytes), 16));
        if (!scratch_)
            return E_OUTOFMEMORY;
        std::memset(scratch_, 0, static_cast<std::size_t>(bytes));
    }
    scratchSlices_ = threads - 1;
    threads_ = threads;
    return S_OK;
}

void BlockSparseSystem::resetValues()
{
    // The matrix and b lie next to each other at the front, so one fill clears both. The solution
    // and work vectors behind them survive, which lets the next solve start warm.
    if (values_)
        std::memset(values_, 0, static_cast<std::size_t>(16 * (matrixPairs_ + pairCount_)));
    carriedMultiplier_ = 1.0;
    carriedAddend_ = 0.0;
}

// Largest magnitude in b, 0 for an empty system. The comparison is false for NaN, so such entries
// are passed over.
double BlockSparseSystem::gradientNorm() const
{
    double largest = 0.0;
    for (std::uint64_t k = 0; k < 2 * pairCount_; ++k) {
        const double v = std::fabs(rhs_[k]);
        if (v > largest)
            largest = v;
    }
    return largest;
}

// The stored diagonal includes the carried damping, so after a solve the result is a damped value.
// With no positive entry the result is 0.
double BlockSparseSystem::maxDiagonal() const
{
    double largest = 0.0;
    for (std::uint32_t i = 0; i < blockCount_; ++i) {
        const BlockRow& row = rows_[i];
        for (std::uint32_t k = 0; k < row.size; ++k) {
            // One column and one row on is a stride of the padded size plus 1: places 0, 5 and 10
            // for a size 3 block padded to 4 rows.
            const double v = row.values[std::uint64_t(k) * (row.paddedSize + 1)];
            if (v > largest)
                largest = v;
        }
    }
    return largest;
}

void BlockSparseSystem::redampAndInvert()
{
    // The diagonal holds the raw value times the multiplier plus the addend; the step undoes the
    // carried pair and applies the wanted one in a single scaling and shift. Raw 10 under carried
    // (2, 1) is stored as 21; wanted (3, 0.5) gives the step (1.5, -1), and 21 x 1.5 - 1 = 30.5 =
    // 3 x 10 + 0.5. The multiplier must be nonzero, since the next solve divides by it.
    const double r = 1.0 / carriedMultiplier_;
    double step[2];
    step[0] = wantedMultiplier_ * r;
    step[1] = wantedMultiplier_ * (-(r * carriedAddend_)) + wantedAddend_;
    const auto& kernels = diagonalDampInvertKernels();
    (void)parallelFor(solveTeam(), blockCount_, 64, [&](std::uint64_t i, int) -> HRESULT {
        const BlockRow& row = rows_[i];
        kernels[row.size](row.entries, &inverses_[i], step, row.size);
        return S_OK;
    });
    carriedMultiplier_ = wantedMultiplier_;
    carriedAddend_ = wantedAddend_;
}

// Applies the inverses left by redampAndInvert, one diagonal block at a time. Each task writes its
// own block's range of out, so no slices have to be summed as in multiply.
void BlockSparseSystem::applyPreconditioner(const double* in, double* out)
{
    const auto& kernels = diagonalInverseApplyKernels();
    (void)parallelFor(solveTeam(), blockCount_, 64, [&](std::uint64_t i, int) -> HRESULT {
        const DiagonalInverse& inverse = inverses_[i];
        kernels[inverse.size](&inverse, in + inverse.offset, out + inverse.offset);
        return S_OK;
    });
}

// Only blocks on and above the diagonal are stored, so a row also contributes to entries of later
// blocks. Each slice therefore sums into a vector of its own.
void BlockSparseSystem::multiply(const double* in, double* out)
{
    const auto& kernels = blockRowMultiplyKernels();
    const std::uint64_t count = blockCount_;
    const std::uint64_t doubles = 2 * pairCount_;
    // The rows are dealt in runs of 8 to the slices the system was prepared
    // for: slice 0 is `out`, slice s > 0 the scratch slice s - 1. The slices
    // are summed in order afterwards, so the product is the same whatever
    // team runs the slices (a team of one runs them one after the other).
    const std::uint64_t sliceCount = threads_;
    const std::uint64_t slices = sliceCount - 1;
    (void)parallelFor(solveTeam(), sliceCount, 1, [&](std::uint64_t slice, int) -> HRESULT {
        double* target = slice == 0 ? out : scratch_ + 2 * pairCount_ * (slice - 1);
        std::memset(target, 0, static_cast<std::size_t>(doubles * sizeof(double)));
        // With 3 slices and 40 rows, slice 0 takes rows 0 to 7 and 24 to 31, slice 1 takes 8 to 15
        // and 32 to 39, and slice 2 takes 16 to 23.
        for (std::uint64_t run = slice * 8; run < count; run += 8 * sliceCount) {
            const std::uint64_t end = std::min<std::uint64_t>(count, run + 8);
            for (std::uint64_t i = run; i < end; ++i)
                kernels[rows_[i].size](&rows_[i], in, target);
        }
        return S_OK;
    });
    for (std::uint64_t s = 0; s < slices; ++s) {
        const double* slice = scratch_ + 2 * pairCount_ * s;
        for (std::uint64_t k = 0; k < scalarCount_; ++k)
            out[k] = out[k] + slice[k];
    }
}

// Even and odd places are summed apart and joined at the end: with 5 scalars, places 0, 2 and 4 go
// into one sum, 1 and 3 into the other. The loop runs on one thread in a fixed order, so the
// result doesn't depend on the team.
double BlockSparseSystem::dot(const double* a, const double* b) const
{
    double even = 0.0;
    double odd = 0.0;
    std::uint64_t k = 0;
    for (; k + 1 < scalarCount_; k += 2) {
        even = even + a[k] * b[k];
        odd = odd + a[k + 1] * b[k + 1];
    }
    if (k < scalarCount_)
        even = even + a[k] * b[k];
    return even + odd;
}

const double* BlockSparseSystem::solveDampedSystem(double absoluteTolerance, double relativeTolerance)
{
    lastIterations_ = 0;
    if (blockCount_ == 0) {
        warmStart_ = true;
        return solution_;
    }
    redampAndInvert();
    double* x = solution_;
    const double* b = rhs_;
    const std::uint64_t doubles = 2 * pairCount_;
    // With one block the preconditioner is the full inverse, so one application solves the system
    // and the iteration count stays 0.
    if (blockCount_ == 1) {
        applyPreconditioner(b, x);
        warmStart_ = true;
        return x;
    }
    double* w = work_;
    double* r = w + doubles;
    double* z = r + doubles;
    double* p = z + doubles;
    double* q = p + doubles;

    // w is the moving iterate and x the best one kept so far. A warm start needs a product to get
    // its residual; from zero the residual is b itself.
    if (warmStart_) {
        multiply(w, r);
        for (std::uint64_t k = 0; k < doubles; ++k)
            r[k] = b[k] - r[k];
        std::memcpy(x, w, doubles * sizeof(double));
    } else {
        std::memset(w, 0, doubles * sizeof(double));
        std::memset(x, 0, doubles * sizeof(double));
        std::memcpy(r, b, doubles * sizeof(double));
        warmStart_ = true;
    }
    applyPreconditioner(r, z);
    std::memcpy(p, z, doubles * sizeof(double));

    const double rr0 = dot(r, r);
    // Both tolerances are compared with squared residual norms. A starting value of 4 with
    // relative tolerance 1e-6 gives 4e-6, a residual length of 2e-3, and the larger of the two
    // limits applies. After a warm start the relative limit is measured from that start's
    // residual.
    const double relative = rr0 * relativeTolerance;
    const double threshold = relative > absoluteTolerance ? relative : absoluteTolerance;
    double rho = dot(r, z);
    double best = rr0;

    // The widest row sets the iteration budget, held between 10 and 1000. For d = 10 the cap is
    // 12: after ten iterations the next improving one ends the solve whatever its size, and the
    // cap ends it if none comes.
    std::uint64_t d = largestRowWidth_;
    if (d < 10)
        d = 10;
    if (d > 1000)
        d = 1000;
    const std::uint64_t cap = 5 * d / 4;
    for (std::uint64_t i = 0; i < cap; ++i) {
        lastIterations_ = i + 1;
        multiply(p, q);
        const double curvature = dot(p, q);
        // A direction of zero or negative curvature (a singular or indefinite
        // system) makes alpha infinite or negative and walks the iterate off
        // along it: the iteration ends with the last kept x, which the next
        // warm start also starts from. A zero direction is not one of those:
        // the residual has vanished, its 0/0 steps are never kept, and the
        // iteration runs on to its cap.
        if (!(curvature > 0.0) && dot(p, p) > 0.0) {
            std::memcpy(w, x, doubles * sizeof(double));
            return x;
        }
        const double alpha = rho / curvature;
        // The residual is updated along with w rather than recomputed from b, which saves a second
        // product per iteration.
        for (std::uint64_t k = 0; k < doubles; ++k) {
            w[k] = w[k] + alpha * p[k];
            r[k] = r[k] - alpha * q[k];
        }
        const double rr = dot(r, r);
        // Only an improvement is kept, and only an improvement may stop.
        if (rr < best) {
            best = rr;
            std::memcpy(x, w, doubles * sizeof(double));
            if (i >= d || rr < threshold)
                return x;
        }
        applyPreconditioner(r, z);
        const double rhoNext = dot(r, z);
        const double beta = rhoNext / rho;
        for (std::uint64_t k = 0; k < doubles; ++k)
            p[k] = beta * p[k] + z[k];
        rho = rhoNext;
    }
    return x;
}

HRESULT BlockSparseSystem::takeElement(std::uint32_t sizeClass, double** element)
{
    // Class 0 and classes past the table skip the lookup and are refused by refillSizeClass. An
    // element from the list still has old contents, its first word being a former link, so the
    // caller must initialise it.
    if (sizeClass != 0 && sizeClass < AccumulatorPool::kSizeClasses && pool_.freeLists[sizeClass]) {
        void* head = pool_.freeLists[sizeClass];
        std::memcpy(&pool_.freeLists[sizeClass], head, sizeof(void*));
        *element = static_cast<double*>(head);
        return S_OK;
    }
    return refillSizeClass(sizeClass, element);
}

// Carves a chunk, gives its first element to the caller and links the rest. The class's list must
// be empty on entry, since its head is overwritten. Class 3 has 48-byte elements, 5461 to a chunk;
// the largest class, 882, still gets 18.
HRESULT BlockSparseSystem::refillSizeClass(std::uint32_t sizeClass, double** element)
{
    *element = nullptr;
    if (sizeClass == 0 || sizeClass >= AccumulatorPool::kSizeClasses)
        return E_INVALIDARG;
    const std::size_t elementBytes = 16 * std::size_t(sizeClass);
    const std::size_t count = AccumulatorPool::kChunkBytes / elementBytes;
    unsigned char* chunk = static_cast<unsigned char*>(allocateAlignedBlock(count * elementBytes, 16));
    if (!chunk)
        return E_OUTOFMEMORY;
    void** record = nullptr;
    if (FAILED(pool_.chunks.takeNextSlot(&record))) {
        // An unrecorded chunk would never be reached by releasePool.
        freeBlock(chunk);
        return E_OUTOFMEMORY;
    }
    *record = chunk;
    // Linked in address order, lowest first.
    for (std::size_t k = 1; k < count; ++k) {
        void* next = k + 1 < count ? chunk + (k + 1) * elementBytes : nullptr;
        std::memcpy(chunk + k * elementBytes, &next, sizeof(void*));
    }
    pool_.freeLists[sizeClass] = count > 1 ? chunk + elementBytes : nullptr;
    *element = reinterpret_cast<double*>(chunk);
    return S_OK;
}

// Pushes the element on the front of its list, overwriting its first word. The class must be the
// one it was taken with, or a larger request could later receive a smaller element.
void BlockSparseSystem::returnElement(std::uint32_t sizeClass, void* element)
{
    std::memcpy(element, &pool_.freeLists[sizeClass], sizeof(void*));
    pool_.freeLists[sizeClass] = element;
}

HRESULT BlockSparseSystem::takeNode(RowAccumulator** node)
{
    *node = nullptr;
    if (pool_.freeNodes) {
        *node = pool_.freeNodes;
        pool_.freeNodes = pool_.freeNodes->next;
        return S_OK;
    }
    const std::uint64_t columns = accumulatorColumns_ ? accumulatorColumns_ : 1;
    // The array comes before the slot: releaseNodes frees the columns of every slot handed out, so
    // nothing may fail between taking a slot and setting its pointer.
    auto* array = static_cast<double**>(allocateBlock(saturatingBytes(columns, sizeof(double*))));
    if (!array)
        return E_OUTOFMEMORY;
    std::memset(array, 0, columns * sizeof(double*));
    RowAccumulator* fresh = nullptr;
    if (FAILED(pool_.nodes.takeNextSlot(&fresh))) {
        freeBlock(array);
        return E_OUTOFMEMORY;
    }
    std::memset(fresh, 0, sizeof(RowAccumulator));
    fresh->columnCapacity = columns;
    fresh->columns = array;
    *node = fresh;
    return S_OK;
}

void BlockSparseSystem::returnNode(RowAccumulator* node)
{
    // Only the link changes, so column pointers left set here are still there for the next taker;
    // takeNode zeroes fresh nodes only.
    node->next = pool_.freeNodes;
    pool_.freeNodes = node;
}

} // namespace vm
