/*
 * Sums the normal equations of a bundle adjustment row by row in private memory, then adds
 * finished rows into a shared block-sparse system. setUp checks the camera-to-block maps once, so
 * that the later steps can follow them unchecked. During a pass, rowFor and blockFor hand out
 * zeroed memory for the caller to add into, and an intrusive list keeps open rows in order of last
 * use. A flush merges the row's cross blocks by system block on the thread's own data, then
 * scatters them under the system lock. Once the caches have been finished, mirrorDiagonalBlocks
 * completes the diagonal blocks.
 */
#include "applications/bundle/solver/row_accumulator.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"

#include <cstring>

namespace vm {

namespace {

// Holds the system lock for a scope.
class SystemLock {
public:
    explicit SystemLock(BlockSparseSystem& system) : system_(system) { system_.lock(); }
    ~SystemLock() { system_.unlock(); }
    SystemLock(const SystemLock&) = delete;
    SystemLock& operator=(const SystemLock&) = delete;

private:
    BlockSparseSystem& system_;
};

// The data starts one 16-byte pair after the element, the same distance as the header + 2 doubles
// that blockFor uses for a block it finds open.
double* dataOf(CrossBlockHeader* header) { return reinterpret_cast<double*>(header + 1); }

} // namespace

// The two sentinels stay linked at the ends, so unlink and pushNewest need no null checks. The
// newest row follows head_ and the oldest precedes tail_.
RowAccumulatorCache::RowAccumulatorCache()
{
    head_.next = &tail_;
    tail_.previous = &head_;
}

RowAccumulatorCache::~RowAccumulatorCache() { freeBlock(expansion_); }

// The system is asked for a pair of blocks under (larger, smaller) only: blocks 2 and 5 are looked
// up as findBlock(5, 2) in either order of the arguments. A block always counts as coupled to
// itself.
bool RowAccumulatorCache::blocksCoupled(std::uint32_t a, std::uint32_t b) const
{
    if (a == b)
        return true;
    return a < b ? system_->findBlock(b, a) != nullptr : system_->findBlock(a, b) != nullptr;
}

HRESULT RowAccumulatorCache::setUp(BlockSparseSystem* system, std::uint32_t blockCount, std::uint32_t cameraCount,
                                   const std::uint32_t* cameraToSlot, const std::uint32_t* slotToCamera,
                                   const CameraBlockMap* maps)
{
    // Row nodes are indexed by camera through their columns array, so the camera count may not
    // exceed the columns the system gave them.
    if (!system || blockCount != system->blockCount() || cameraCount > system->accumulatorColumns())
        return E_INVALIDARG;
    if (cameraCount != 0 && (!cameraToSlot || !slotToCamera || !maps))
        return E_INVALIDARG;
    // Set ahead of the map checks because blocksCoupled searches system_.
    system_ = system;
    const BlockRow* rows = system->rows();
    std::uint32_t largest = 0;
    for (std::uint32_t c = 0; c < cameraCount; ++c) {
        // The two tables must be inverse permutations: a slot shared by two
        // cameras would hand one camera's row to the other.
        if (cameraToSlot[c] >= cameraCount || slotToCamera[cameraToSlot[c]] != c)
            return E_INVALIDARG;
        const CameraBlockMap& map = maps[c];
        if (!isDenseBlockSize(map.size) || map.pieceCount == 0 || !map.pieces)
            return E_INVALIDARG;
        std::uint64_t covered = 0;
        for (std::uint32_t k = 0; k < map.pieceCount; ++k) {
            const BlockPiece& p = map.pieces[k];
            // The block index is tested before it is used to read rows, and the end of the piece
            // is computed in 64 bits so that a huge offset cannot wrap into range.
            if (p.block >= blockCount || rows[p.block].size != p.blockSize || !isDenseBlockSize(p.length) ||
                std::uint64_t(p.offset) + p.length > p.blockSize)
                return E_INVALIDARG;
            covered += p.length;
            // Every two pieces of one camera meet in its diagonal block, and
            // scatterDiagonalAndGradient uses the block found for them without a null test.
            for (std::uint32_t e = 0; e < k; ++e)
                if (!blocksCoupled(p.block, map.pieces[e].block))
                    return E_INVALIDARG;
        }
        // The scatter walks a row by adding up piece lengths, so they must cover the camera's
        // parameters exactly.
        if (covered != map.size)
            return E_INVALIDARG;
        if (map.size > largest)
            largest = map.size;
    }

    // A null item means that the slot has no open row. Stamp 0 marks a record that no merge has
    // used.
    VM_RETURN_IF_FAILED(items_.setSize(cameraCount));
    VM_RETURN_IF_FAILED(records_.setSize(blockCount));
    if (cameraCount)
        std::memset(items_.data(), 0, cameraCount * sizeof(RowAccumulator*));
    if (blockCount)
        std::memset(records_.data(), 0, blockCount * sizeof(MergeRecord));
    // Each block that a partial piece touches gets room in the expansion
    // scratch once (marked with stamp 1; flush stamps start at 2).
    std::uint64_t partialCount = 0;
    // A merge makes one record per system block, so a block counts once however many cameras touch
    // it in part. With a largest camera of 7 parameters (4 pairs per column), a block of 6 scalars
    // needs 6 x 4 = 24 pairs.
    std::uint64_t expandedScalars = 0;
    for (std::uint32_t c = 0; c < cameraCount; ++c) {
        for (std::uint32_t k = 0; k < maps[c].pieceCount; ++k) {
            const BlockPiece& p = maps[c].pieces[k];
            if (p.length == p.blockSize)
                continue;
            ++partialCount;
            if (records_[p.block].stamp != 1) {
                records_[p.block].stamp = 1;
                expandedScalars += p.blockSize;
            }
        }
    }
    // A row holds at most one cross block per camera, so the partial pieces of all cameras bound
    // what one merge can push.
    VM_RETURN_IF_FAILED(partials_.reserve(partialCount));
    const std::uint64_t pairs = expandedScalars * pairsPerColumn(largest);
    // The scratch only grows. The new block is obtained before the old one is freed, so a failed
    // allocation leaves the old one in place.
    if (pairs > expansionPairs_) {
        void* block = allocateAlignedBlock(saturatingBytes(pairs, 16), 16);
        if (!block)
            return E_OUTOFMEMORY;
        freeBlock(expansion_);
        expansion_ = static_cast<double*>(block);
        expansionPairs_ = pairs;
    }

    blockCount_ = blockCount;
    cameraCount_ = cameraCount;
    cameraToSlot_ = cameraToSlot;
    slotToCamera_ = slotToCamera;
    maps_ = maps;
    flushStamp_ = 2;
    startPass();
    return S_OK;
}

// Expects the cache to be empty, as finishPass leaves it: the list is reset, but items_ is not
// cleared and no row goes back to the pool.
void RowAccumulatorCache::startPass()
{
    progress_ = 0;
    pending_ = 0;
    epoch_ = 0;
    head_.next = &tail_;
    tail_.previous = &head_;
}

void RowAccumulatorCache::unlink(RowAccumulator* row)
{
    row->previous->next = row->next;
    row->next->previous = row->previous;
}

void RowAccumulatorCache::pushNewest(RowAccumulator* row)
{
    row->previous = &head_;
    row->next = head_.next;
    head_.next->previous = row;
    head_.next = row;
}

// Moves a row at most once per epoch. Since a moved or new row carries the current epoch, stamps
// never increase from head to tail, which lets flushUpTo stop at the first row that is not stale.
void RowAccumulatorCache::touch(RowAccumulator* row)
{
    if (row->stamp == epoch_)
        return;
    unlink(row);
    pushNewest(row);
    row->stamp = epoch_;
}

HRESULT RowAccumulatorCache::takeRowAccumulator(std::uint32_t camera, RowAccumulator** row)
{
    *row = nullptr;
    if (camera >= cameraCount_)
        return E_INVALIDARG;
    const std::uint32_t v = maps_[camera].size;
    const std::uint32_t sizeClass = rowStorageClass(v);
    double* storage = nullptr;
    RowAccumulator* node = nullptr;
    {
        SystemLock lock(*system_);
        VM_RETURN_IF_FAILED(system_->takeElement(sizeClass, &storage));
        const HRESULT hr = system_->takeNode(&node);
        // Storage and node are taken under one lock; if the node fails, the storage goes back
        // before the lock is released.
        if (FAILED(hr)) {
            system_->returnElement(sizeClass, storage);
            return hr;
        }
    }
    const std::uint32_t h = pairsPerColumn(v);
    node->pairsPerColumn = h;
    node->storage = storage;
    // The gradient fills the first h pairs and the v columns of the diagonal block follow. For v =
    // 7, h is 4: the diagonal starts at double 8 and the class is (7 + 1) x 4 = 32 pairs, or 512
    // bytes.
    node->diagonal = storage + 2 * h;
    // Points one pair before the diagonal, where a cross block would have its header, so blockFor
    // can add 2 in both cases. This pair is really the end of the gradient and must not be read or
    // written as a header.
    node->columns[camera] = node->diagonal - 2;
    node->crossBlocks = nullptr;
    std::memset(storage, 0, 16 * std::size_t(sizeClass));
    *row = node;
    return S_OK;
}

HRESULT RowAccumulatorCache::rowFor(std::uint32_t camera, RowAccumulator** row)
{
    *row = nullptr;
    if (camera >= cameraCount_)
        return E_INVALIDARG;
    const std::uint32_t slot = cameraToSlot_[camera];
    if (RowAccumulator* open = items_[slot]) {
        touch(open);
        *row = open;
        return S_OK;
    }
    RowAccumulator* fresh = nullptr;
    VM_RETURN_IF_FAILED(takeRowAccumulator(camera, &fresh));
    // A slot that progress_ has already passed can be opened again. flushSlotsBelow will not come
    // back to it in this pass, so such a row leaves as a stale one or in finishPass.
    fresh->itemSlot = slot;
    fresh->stamp = epoch_;
    pushNewest(fresh);
    items_[slot] = fresh;
    ++pending_;
    *row = fresh;
    return S_OK;
}

HRESULT RowAccumulatorCache::blockFor(RowAccumulator* row, std::uint32_t camera, double** data)
{
    *data = nullptr;
    if (camera >= cameraCount_)
        return E_INVALIDARG;
    touch(row);
    if (double* header = row->columns[camera]) {
        *data = header + 2;
        return S_OK;
    }
    // The node keeps its item slot, not its camera, so the camera comes back through
    // slotToCamera_.
    const CameraBlockMap& own = maps_[slotToCamera_[row->itemSlot]];
    const CameraBlockMap& other = maps_[camera];
    // The flush writes into the blocks between every piece of the row and
    // every piece of `camera`; refuse a pair the structure does not hold.
    for (std::uint32_t a = 0; a < own.pieceCount; ++a)
        for (std::uint32_t b = 0; b < other.pieceCount; ++b)
            if (!blocksCoupled(own.pieces[a].block, other.pieces[b].block))
                return E_INVALIDARG;
    const std::uint32_t sizeClass = crossBlockClass(own.size, other.size);
    double* element = nullptr;
    {
        SystemLock lock(*system_);
        VM_RETURN_IF_FAILED(system_->takeElement(sizeClass, &element));
    }
    // The header goes over the first pair of the element. Nothing in the row has changed before
    // this point, so a failed take leaves the row usable.
    auto* header = reinterpret_cast<CrossBlockHeader*>(element);
    header->next = row->crossBlocks;
    header->camera = camera;
    header->sizeClass = sizeClass;
    // The class includes the header pair, which must not be cleared here. For v = 7 and a camera
    // of 6 parameters the class is 6 x 4 + 1 = 25, and 24 pairs are zeroed.
    std::memset(dataOf(header), 0, 16 * std::size_t(sizeClass - 1));
    row->crossBlocks = header;
    row->columns[camera] = element;
    *data = dataOf(header);
    return S_OK;
}

// Raising the stamp retires all merge records at once without visiting them. Only when 0xFFFFFFFF
// wraps to 0 are the records walked, and counting resumes at 2.
void RowAccumulatorCache::advanceFlushStamp()
{
    // After a wrap a stale record could carry the new stamp: start afresh.
    if (++flushStamp_ == 0) {
        for (MergeRecord& record : records_)
            record.stamp = 0;
        flushStamp_ = 2;
    }
}

// Reduces the row's cross blocks to one v-row matrix per system block, chained through the
// records, so that each block is scattered once under the lock. It needs no lock itself.
RowAccumulatorCache::MergeRecord* RowAccumulatorCache::mergeCrossBlocks(RowAccumulator* row, std::uint32_t camera)
{
    const std::uint32_t v = maps_[camera].size;
    const std::uint32_t h = row->pairsPerColumn;
    const BlockAddKernel add = blockAddKernels()[v];
    const std::uint32_t s = flushStamp_;
    MergeRecord* merged = nullptr;
    // This and the same step in the loop clear every column pointer the row has set, so the node
    // returns to the pool without pointers into memory that others may take.
    row->columns[camera] = nullptr;
    (void)partials_.setSize(0); // never grows: sized at set-up
    for (CrossBlockHeader* x = row->crossBlocks; x; x = x->next) {
        row->columns[x->camera] = nullptr;
        const CameraBlockMap& map = maps_[x->camera];
        double* cursor = dataOf(x);
        for (std::uint32_t k = 0; k < map.pieceCount; ++k) {
            const BlockPiece& p = map.pieces[k];
            if (p.length == p.blockSize) {
                // The first full piece for a block lends its own memory as the sum, without a
                // copy; later full pieces are added onto it.
                MergeRecord& record = records_[p.block];
                if (record.stamp == s) {
                    add(cursor, record.data, p.length);
                } else {
                    record.stamp = s;
                    record.block = p.block;
                    record.size = p.blockSize;
                    record.data = cursor;
                    record.next = merged;
                    merged = &record;
                }
            } else {
                (void)partials_.push({&p, cursor});
            }
            cursor += 2 * std::uint64_t(h) * p.length;
        }
    }
    if (!partials_.empty()) {
        double* expansion = expansion_;
        // Blocks met only in part get a full-width area in the scratch. All areas are laid out
        // first so that one memset clears just the part in use.
        for (const PartialEntry& entry : partials_) {
            MergeRecord& record = records_[entry.piece->block];
            if (record.stamp == s)
                continue;
            record.stamp = s;
            record.block = entry.piece->block;
            record.size = entry.piece->blockSize;
            record.data = expansion;
            record.next = merged;
            merged = &record;
            expansion += 2 * std::uint64_t(h) * entry.piece->blockSize;
        }
        std::memset(expansion_, 0, static_cast<std::size_t>(expansion - expansion_) * sizeof(double));
        for (const PartialEntry& entry : partials_) {
            const MergeRecord& record = records_[entry.piece->block];
            // Columns are 2h doubles apart, so a piece at offset 3 with h = 4 is added from double
            // 24 of its block's area.
            add(entry.source, record.data + 2 * std::uint64_t(h) * entry.piece->offset, entry.piece->length);
        }
    }
    // Spends the stamps only; the chain and its data pointers stay valid for the scatter that
    // follows.
    advanceFlushStamp();
    return merged;
}

// Adds each merged matrix into the system, cut into strips of rows by the row camera's pieces. An
// entry keeps the smaller block's parameters down its columns: row block 2 against block 5 goes
// into (5, 2) as it stands, row block 5 against block 2 goes into (5, 2) transposed. The lookups
// need no null test because blockFor refused uncoupled pairs. The caller holds the system lock.
void RowAccumulatorCache::scatterMergedBlocks(const CameraBlockMap& map, std::uint32_t h, MergeRecord* merged)
{
    const std::uint64_t stride = 2 * std::uint64_t(h);
    for (MergeRecord* record = merged; record; record = record->next) {
        const std::uint32_t b = record->block;
        const std::uint32_t size = record->size;
        const double* cursor = record->data;
        for (std::uint32_t k = 0; k < map.pieceCount; ++k) {
            const BlockPiece& p = map.pieces[k];
            const std::uint32_t d = p.block;
            const std::uint32_t o = p.offset;
            if (d < b) {
                BlockEntry* e = system_->findBlock(b, d);
                // The address is rounded down to a whole pair and the kernel is chosen by the
                // offset: for o = 3 the target starts at row 2 and the kernel has to account for
                // the odd row.
                stripAddKernelsAt(o)[p.length](cursor, stride, e->data + 2 * (o / 2), pairsPerColumn(p.blockSize),
                                               size);
            } else {
                double* target;
                if (b < d) {
                    BlockEntry* e = system_->findBlock(d, b);
                    target = e->data + 2 * std::uint64_t(o) * pairsPerColumn(size);
                } else {
                    // Two cameras share this block, so their cross term lies inside a diagonal
                    // block and is added both as it stands and transposed.
                    BlockEntry* e = system_->rows()[d].entries;
                    stripAddKernelsAt(o)[p.length](cursor, stride, e->data + 2 * (o / 2),
                                                   pairsPerColumn(p.blockSize), size);
                    target = e->data + 2 * std::uint64_t(o) * pairsPerColumn(size);
                }
                // The transposed strip begins at row 0 of column o, hence on a whole pair for any
                // offset, and the even kernels suffice.
                stripAddTransposedEvenKernels()[size](cursor, stride, target, pairsPerColumn(size), p.length);
            }
            // Moves down the rows within the column, not on to another column.
            cursor += p.length;
        }
    }
}

// Spreads the camera's own block and gradient over its pieces. Pairs with j < i read only below
// the diagonal, which is the part the row guarantees. The caller holds the system lock.
void RowAccumulatorCache::scatterDiagonalAndGradient(const CameraBlockMap& map, RowAccumulator* row)
{
    const std::uint64_t e = 2 * std::uint64_t(row->pairsPerColumn);
    const double* g = row->storage;
    const double* diagonal = row->diagonal;
    double* rhs = system_->rightHandSide();
    const BlockRow* rows = system_->rows();
    std::uint64_t start_i = 0;
    for (std::uint32_t i = 0; i < map.pieceCount; ++i) {
        const BlockPiece& pi = map.pieces[i];
        const double* f = diagonal + start_i;
        const std::uint32_t hi = pairsPerColumn(pi.blockSize);
        std::uint64_t start_j = 0;
        for (std::uint32_t j = 0; j < i; ++j) {
            const BlockPiece& pj = map.pieces[j];
            const double* source = f + e * start_j;
            const std::uint32_t hj = pairsPerColumn(pj.blockSize);
            // Pieces need not follow block order. With piece 0 in block 4 and piece 1 in block 1,
            // the strip goes straight into (4, 1); with the blocks swapped it goes there
            // transposed. Two pieces in one block pass both tests and fill both sides of its
            // diagonal.
            if (pi.block <= pj.block) {
                BlockEntry* entry = pi.block < pj.block ? system_->findBlock(pj.block, pi.block) : rows[pi.block].entries;
                stripAddKernelsAt(pi.offset)[pi.length](source, e,
                                                        entry->data + 2 * (pi.offset / 2 + std::uint64_t(hi) * pj.offset),
                                                        hi, pj.length);
            }
            if (pj.block <= pi.block) {
                BlockEntry* entry = pj.block < pi.block ? system_->findBlock(pi.block, pj.block) : rows[pi.block].entries;
                stripAddTransposedKernelsAt(pj.offset)[pj.length](
                    source, e, entry->data + 2 * (pj.offset / 2 + std::uint64_t(hj) * pi.offset), hj, pi.length);
            }
            start_j += pj.length;
        }
        BlockEntry* diagonalEntry = rows[pi.block].entries;
        // The whole square is added, including an upper triangle that may be wrong;
        // mirrorDiagonalBlocks overwrites that later.
        stripAddKernelsAt(pi.offset)[pi.length](f + e * start_i, e,
                                                diagonalEntry->data + 2 * (pi.offset / 2 + std::uint64_t(hi) * pi.offset),
                                                hi, pi.length);
        // The kernel follows the position in the whole right-hand side, not the one in the block:
        // a block starting at 7 with a piece at offset 2 gives t = 9, so the write starts at
        // double 8.
        const std::uint64_t t = std::uint64_t(diagonalEntry->offset) + pi.offset;
        vectorAddKernelsAt(t)[pi.length](g + start_i, rhs + 2 * (t / 2));
        start_i += pi.length;
    }
}

void RowAccumulatorCache::flushRow(RowAccumulator* row)
{
    const std::uint32_t camera = slotToCamera_[row->itemSlot];
    const CameraBlockMap& map = maps_[camera];
    MergeRecord* merged = mergeCrossBlocks(row, camera);
    unlink(row);
    items_[row->itemSlot] = nullptr;
    --pending_;

    // From returning the cross blocks to the end of the scatter: the merged
    // blocks still lie in them, and the strip kernels work on whole pairs.
    SystemLock lock(*system_);
    for (CrossBlockHeader* x = row->crossBlocks; x;) {
        // Read before the element is returned, since the free list reuses the header's first word.
        // The data behind the header is still needed by the scatter, and the lock keeps other
        // threads from taking it.
        CrossBlockHeader* next = x->next;
        system_->returnElement(x->sizeClass, x);
        x = next;
    }
    row->crossBlocks = nullptr;
    scatterMergedBlocks(map, row->pairsPerColumn, merged);
    scatterDiagonalAndGradient(map, row);
    // Goes back only after the scatter, which reads the gradient and diagonal from it.
    system_->returnElement(rowStorageClass(map.size), row->storage);
    system_->returnNode(row);
}

void RowAccumulatorCache::flushUpTo(std::uint64_t limit)
{
    flushSlotsBelow(limit);
    while (pending_ > kPendingLimit) {
        RowAccumulator* row = tail_.previous;
        // The unsigned difference stays right when the epoch wraps. At epoch 12 a row last touched
        // in epoch 2 is flushed (10), while one from epoch 3 (9) ends the loop, as all rows before
        // it are at least as recent.
        if (std::uint32_t(epoch_ - row->stamp) < kStaleEpochs)
            break;
        flushRow(row);
    }
    ++epoch_;
}

// progress_ only moves forward within a pass, so a limit at or below it does nothing and a larger
// one continues where the last call ended.
void RowAccumulatorCache::flushSlotsBelow(std::uint64_t limit)
{
    if (limit > cameraCount_)
        limit = cameraCount_;
    for (; progress_ < limit; ++progress_)
        if (RowAccumulator* row = items_[progress_])
            flushRow(row);
}

void RowAccumulatorCache::finishPass()
{
    flushUpTo(cameraCount_);
    // A row reopened after its slot was passed is still open.
    while (RowAccumulator* row = oldest())
        flushRow(row);
}

// Runs without the lock, as each task works on the diagonal block of its own row. It must follow
// the last flush, because a later one would add to the lower triangle again and leave the copy out
// of date.
void mirrorDiagonalBlocks(BlockSparseSystem& system)
{
    const auto& kernels = diagonalMirrorLowerKernels();
    const BlockRow* rows = system.rows();
    (void)parallelFor(system.solveTeam(), system.blockCount(), 64, [&](std::uint64_t i, int) -> HRESULT {
        kernels[rows[i].size](rows[i].values);
        return S_OK;
    });
}

} // namespace vm
