/*
 * Splits each part's samples into disk-cache entries and keeps an in-memory index that finds them
 * again. A grid arrives through storePartSamples, directly or from a pool task, and its image
 * lists are packed in parallel, then appended one by one to the entries of their images. Every
 * image has a chain of block records linked by index, which the count and read methods walk to
 * pick blocks by bounding box. The index can be written to a stream and read back with its links
 * checked. Queued writes have to be finished before the index is read or written, since those
 * paths do not take the append lock.
 */
#include "applications/mvs/partition/part_sample_store.h"

#include "applications/core/base/owned_critical_section.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/pools/pool_task.h"
#include "applications/core/pools/worker_pool.h"
#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/model_store_types.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace vm {

namespace {

constexpr std::uint64_t kLargestDataOffset = 0x80000000ull;
// Byte counts here are 64-bit while one stream call takes a 32-bit size, so long buffers move in
// pieces. 150000 bytes go as 65536, 65536 and 18928.
constexpr std::uint32_t kCopyPiece = 65536;
// Deflate cannot expand its input by more than about this factor, so readBlockData can reject a
// point count that the stored bytes could not produce.
constexpr std::uint64_t kMaxInflateRatio = 1032;

using ChainTable = HashTable<IdKey, ImageBlockChain>;

HRESULT seekTo(IStream* stream, std::uint64_t position)
{
    return stream->Seek(std::int64_t(position), STREAM_SEEK_SET, nullptr);
}

// Grows the box in all four components, w included. A NaN coordinate leaves the bound as it was,
// because std::min and std::max return their first argument when the comparison is false.
void widen(Vector4f& lo, Vector4f& hi, const Vector4f& p)
{
    lo.x = std::min(lo.x, p.x);
    lo.y = std::min(lo.y, p.y);
    lo.z = std::min(lo.z, p.z);
    lo.w = std::min(lo.w, p.w);
    hi.x = std::max(hi.x, p.x);
    hi.y = std::max(hi.y, p.y);
    hi.z = std::max(hi.z, p.z);
    hi.w = std::max(hi.w, p.w);
}

// One image list's block as it goes into the image's entry: the raw points
// and weights, or for more than kLargestRawImageBlock points their deflated
// form after its 64-bit byte count.
struct PackedImageBlock {
    CountedBuffer<std::uint8_t> bytes;
    // The box starts inverted so that the first point sets both corners. A block without points
    // keeps this inverted box, and it is recorded that way.
    Vector4f lower{1e38f, 1e38f, 1e38f, 1e38f};
    Vector4f upper{-1e38f, -1e38f, -1e38f, -1e38f};
    std::uint32_t pointCount = 0;
    bool compressed = false;
};

// Needs n to be at most kLargestImageBlock, which storePartSamples checks beforehand: n * 16 is a
// 32-bit product, and 268435455 points give 4294967280 bytes, just below the wrap.
HRESULT deflateImageBlock(const Vector4f* points, const float* weights, std::uint32_t n, PackedImageBlock& out)
{
    Holder<IStream> packed;
    VM_RETURN_IF_FAILED(createPagedMemoryStream(packed.put()));
    {
        // The inner scope releases the deflate stream before the packed bytes are measured. Finish
        // has to come first, as the compressor may still hold back output until then.
        Holder<ICompressedWriteStream> deflate;
        VM_RETURN_IF_FAILED(createCompressedWriteStream(deflate.put(), packed.get(), nullptr));
        // The item size changes between the two arrays, so readBlockData must set 16 and then 4 at
        // the same places to undo the byte planes.
        VM_RETURN_IF_FAILED(deflate->SetItemSize(16));
        VM_RETURN_IF_FAILED(writeExactly(deflate.get(), points, n * 16));
        VM_RETURN_IF_FAILED(deflate->SetItemSize(4));
        VM_RETURN_IF_FAILED(writeExactly(deflate.get(), weights, n * 4));
        VM_RETURN_IF_FAILED(deflate->Finish());
    }
    std::uint64_t packedBytes = 0;
    // The writes leave the cursor at the end, so the current position is the compressed size. It
    // is stored in the first 8 bytes, because a reader cannot tell from the block record how many
    // packed bytes follow.
    VM_RETURN_IF_FAILED(packed->Seek(0, STREAM_SEEK_CUR, &packedBytes));
    VM_RETURN_IF_FAILED(out.bytes.reallocate(8 + packedBytes));
    std::memcpy(out.bytes.data(), &packedBytes, 8);
    VM_RETURN_IF_FAILED(packed->Seek(0, STREAM_SEEK_SET, nullptr));
    for (std::uint64_t done = 0; done < packedBytes;) {
        const std::uint32_t k = packedBytes - done < kCopyPiece ? std::uint32_t(packedBytes - done) : kCopyPiece;
        VM_RETURN_IF_FAILED(readExactly(packed.get(), out.bytes.data() + 8 + done, k));
        done += k;
    }
    out.compressed = true;
    return S_OK;
}

// The list's points gathered from the sample set with their bounds, packed
// as they are written.
HRESULT packImageBlock(const ImageList& list, const Vector4f* points, const ObservationPair* pairs,
                       std::uint64_t pointCount, PackedImageBlock& out)
{
    const std::uint32_t n = list.pairCount;
    CountedBuffer<Vector4f> gathered;
    CountedBuffer<float> weights;
    VM_RETURN_IF_FAILED(gathered.reallocate(n));
    VM_RETURN_IF_FAILED(weights.reallocate(n));
    for (std::uint32_t k = 0; k < n; ++k) {
        const ObservationPair& pair = pairs[list.firstPair + k];
        // The pair range was checked by the caller, but the point index inside each pair is
        // checked here, before it is used to address the sample points.
        if (pair.pointIndex >= pointCount)
            return E_INVALIDARG;
        gathered[k] = points[pair.pointIndex];
        weights[k] = pair.weight;
    }
    for (std::uint32_t k = 0; k < n; ++k)
        widen(out.lower, out.upper, gathered[k]);
    out.pointCount = n;
    // 64 points are still stored raw, 65 are deflated. The choice travels in out.compressed and
    // ends up as a bit of the record's data offset.
    if (n > kLargestRawImageBlock)
        return deflateImageBlock(gathered.data(), weights.data(), n, out);
    // A raw block takes 20 bytes per point. With 3 points it has 60 bytes: positions in bytes 0 to
    // 47, weights in 48 to 59.
    VM_RETURN_IF_FAILED(out.bytes.reallocate(std::uint64_t(n) * 20));
    // An empty list skips the copies, since memcpy must not be given null pointers even for zero
    // bytes and empty buffers may have none to offer.
    if (n) {
        std::memcpy(out.bytes.data(), gathered.data(), std::size_t(n) * 16);
        std::memcpy(out.bytes.data() + std::size_t(n) * 16, weights.data(), std::size_t(n) * 4);
    }
    return S_OK;
}

class PartSampleStore;

// A queued grid's write, on the team of the thread that queued it.
class CellGridWriteTask final : public ComObject<CellGridWriteTask, IPoolTask> {
public:
    // Has to run on the queueing thread, because the team is taken from whichever thread executes
    // this call. On a pool thread it would capture the wrong one.
    HRESULT init(IPartSampleStore* store, std::uint32_t partIndex, ICellGrid* grid)
    {
        store_ = Holder<IPartSampleStore>(store);
        grid_ = Holder<ICellGrid>(grid);
        partIndex_ = partIndex;
        team_ = ParallelTeam::ofThisThread();
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // storePartSamples asks for the team of the current thread. The scope makes that the
        // captured team while this pool thread runs the write.
        ParallelTeamScope scope(team_);
        return store_->storePartSamples(partIndex_, grid_.get());
    }

private:
    Holder<IPartSampleStore> store_;
    Holder<ICellGrid> grid_;
    std::uint32_t partIndex_ = 0;
    // A placeholder until init replaces it with the queueing thread's team.
    ParallelTeam team_ = ParallelTeam::one();
};

// Block records of all images share one array in append order, and each image's chain threads
// through it by index. If part 0 stores blocks for images 7 and 9 and part 1 then stores one for
// image 7, the array holds 7, 9, 7. Chain 7 has first 0 and last 2, record 0 has next 2, and chain
// 9 has first and last 1.
class PartSampleStore final : public ComObject<PartSampleStore, IPartSampleStore> {
public:
    // The store is also the cell-grid source of the sample chunks read from
    // it.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // IPartSampleStore derives from ICellGridSource, so the cast goes through it to the base
        // the two share. The returned pointer carries a reference that the caller releases.
        if (iid == iidOf<ICellGridSource>()) {
            ICellGridSource* itf = static_cast<IPartSampleStore*>(this);
            if (out) {
                *out = itf;
                itf->AddRef();
            }
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }

    ~PartSampleStore() override
    {
        // The pool is dropped while the locks still exist. Left to the member's own destructor, it
        // would go after this body, when the critical sections are already deleted.
        writers_ = nullptr;
        deleteOwnedCriticalSection(appendLock_);
        deleteOwnedCriticalSection(readLock_);
        deleteOwnedCriticalSection(poolLock_);
    }

    HRESULT init(IFileDiskCache* cache, IUnknown* ownerKey, IRegionStructure* regions)
    {
        if (!cache || !ownerKey || !regions)
            return E_INVALIDARG;
        // An object is initialised once; a second call is refused before it can replace the cache,
        // the key or the locks.
        if (appendLock_.isInitialised() || readLock_.isInitialised() || poolLock_.isInitialised())
            return E_UNEXPECTED;
        cache_ = Holder<IFileDiskCache>(cache);
        ownerKey_ = Holder<IUnknown>(ownerKey);
        regions_ = Holder<IRegionStructure>(regions);
        VM_RETURN_IF_FAILED(initOwnedCriticalSection(appendLock_));
        VM_RETURN_IF_FAILED(initOwnedCriticalSection(readLock_));
        VM_RETURN_IF_FAILED(initOwnedCriticalSection(poolLock_));
        // After readIndex the records are already there and are kept. A new store gets zeroed
        // ones, so a part not yet stored reports a point count of 0.
        if (parts_.size() == 0 && regions->partCount())
            VM_RETURN_IF_FAILED(parts_.reallocateFilled(regions->partCount(), 0));
        return S_OK;
    }

    // --- ICellGridSource ---------------------------------------------------

    HRESULT openPartCellGrid(std::uint32_t partIndex, IStream** outStream) override
    {
        if (!outStream)
            return E_INVALIDARG;
        *outStream = nullptr;
        return cache_->openEntryStream(kPartCellGridEntryCode, ownerKey_.get(), partIndex, outStream);
    }

    bool hasImageBlocks(std::uint32_t imageKey) override { return chains_.find(imageKey) != nullptr; }

    // Gives the capacities that readImageBlocks needs. Both walk the chain with the same box test,
    // so the same frustum selects the same blocks as long as nothing is appended in between.
    HRESULT countImageBlocks(std::uint32_t imageKey, const CameraFrustum* frustum, std::uint32_t* outPoints,
                             std::uint32_t* outBlocks) override
    {
        if (!outPoints || !outBlocks)
            return E_POINTER;
        const ChainTable::Node* node = chains_.size() ? chains_.find(imageKey) : nullptr;
        if (!node)
            return E_INVALIDARG;
        // The 32-bit sum cannot wrap: appendBlock and checkChain both hold the point total of a
        // chain within 32 bits, and a selection is at most the whole chain.
        std::uint32_t points = 0, blocks = 0;
        for (std::uint32_t b = node->value.first; b != kNoImageBlock; b = blocks_[b].next) {
            const ImageBlockRecord& r = blocks_[b];
            // Selection is by whole block, so a chosen block contributes all its points, including
            // those outside the frustum. A null frustum selects every block.
            if (frustum && !boxInFrustum(r.lower, r.upper, *frustum))
                continue;
            ++blocks;
            points += r.pointCount;
        }
        *outPoints = points;
        *outBlocks = blocks;
        return S_OK;
    }

    HRESULT readImageBlocks(std::uint32_t imageKey, const CameraFrustum* frustum, std::uint32_t pointCapacity,
                            std::uint32_t blockCapacity, Vector4f* outPoints, float* outWeights,
                            ImageBlockInfo* outInfos) override
    {
        if (!outPoints || !outWeights || !outInfos)
            return E_INVALIDARG;
        const ChainTable::Node* node = chains_.size() ? chains_.find(imageKey) : nullptr;
        if (!node)
            return E_INVALIDARG;
        // Held for the entire read, because readBlockData unpacks through the shared buffer
        // packedBytes_.
        LockGuard guard(readLock_);
        Holder<IStream> entry;
        VM_RETURN_IF_FAILED(cache_->openEntryStream(kImageBlocksCode, ownerKey_.get(), imageKey, entry.put()));
        std::uint64_t entryBytes = 0;
        // The size is taken once and handed to each block read, which checks its offset and length
        // against it.
        VM_RETURN_IF_FAILED(IStream_Size(entry.get(), &entryBytes));
        std::uint32_t taken = 0;
        std::uint64_t total = 0;
        for (std::uint32_t b = node->value.first; b != kNoImageBlock; b = blocks_[b].next) {
            const ImageBlockRecord& r = blocks_[b];
            if (frustum && !boxInFrustum(r.lower, r.upper, *frustum))
                continue;
            // Running out of capacity is an error rather than a shortened result. Blocks handled
            // earlier have already been written to the outputs, so these are not to be used after
            // a failure.
            if (taken >= blockCapacity)
                return E_INVALIDARG;
            ImageBlockInfo& info = outInfos[taken++];
            info.lower = r.lower;
            info.upper = r.upper;
            info.pointCount = r.pointCount;
            // This is the position in the caller's arrays, not the record's firstPoint. For blocks
            // of 10, 20 and 5 points with the middle one skipped, the third block gets 10 here,
            // while its record says 30.
            info.firstPoint = std::uint32_t(total);
            info.partIndex = r.partIndex;
            // Checked before the data are read, as readBlockData writes r.pointCount points
            // without knowing the capacity.
            if (total + r.pointCount > pointCapacity)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(readBlockData(entry.get(), entryBytes, r, outPoints + total, outWeights + total));
            total += r.pointCount;
        }
        return S_OK;
    }

    // --- IPartSampleStore --------------------------------------------------

    HRESULT queueCellGridWrite(std::uint32_t partIndex, ICellGrid* cellGrid) override
    {
        if (!cellGrid || partIndex >= parts_.size())
            return E_INVALIDARG;
        // The parallel node preparation queues from many threads: the pool
        // is made and taken under its lock.
        Holder<IWorkerPool> writers;
        {
            // The first queued grid creates the pool. Each caller then works with its own holder,
            // so finishCellGridWrites may take the member away in the meantime.
            LockGuard guard(poolLock_);
            if (!writers_)
                VM_RETURN_IF_FAILED(createWorkerPool(writers_.put(), 4, 4, nullptr));
            writers = writers_;
        }
        // Waits outside poolLock_. Waiting under it would hold up every other queueing thread, and
        // finishCellGridWrites too, until a write ends. The budget of 1 is what Submit asks for
        // below.
        VM_RETURN_IF_FAILED(writers->WaitForBudget(1));
        Holder<IPoolTask> task;
        VM_RETURN_IF_FAILED((createObject<IPoolTask, CellGridWriteTask>(
            task.put(), static_cast<IPartSampleStore*>(this), partIndex, cellGrid)));
        return writers->Submit(1, task.get());
    }

    HRESULT finishCellGridWrites() override
    {
        Holder<IWorkerPool> writers;
        {
            LockGuard guard(poolLock_);
            // Moving the pool out leaves the member empty, so a second call returns S_OK at once
            // and the next queued grid starts a new pool. The wait happens after the lock is
            // released.
            writers = std::move(writers_);
        }
        return writers ? writers->WaitAll() : S_OK;
    }

    // Meant to run once per part: the image blocks are appended on each call, so a repeat would
    // add the part's points to its images again.
    HRESULT storePartSamples(std::uint32_t partIndex, ICellGrid* cellGrid) override
    {
        if (!cellGrid || partIndex >= parts_.size())
            return E_INVALIDARG;
        Holder<ISampleSet> set;
        // The grid object has to offer ISampleSet as well; the points, pairs and image lists come
        // from that interface.
        VM_RETURN_IF_FAILED(cellGrid->QueryInterface(iidOf<ISampleSet>(), reinterpret_cast<void**>(set.put())));
        const Vector4f* points = nullptr;
        const ObservationPair* pairs = nullptr;
        const ImageList* lists = nullptr;
        std::uint64_t pointCount = 0, pairCount = 0, listCount = 0;
        VM_RETURN_IF_FAILED(set->getPoints(&points, &pointCount));
        VM_RETURN_IF_FAILED(set->getPairs(&pairs, &pairCount));
        VM_RETURN_IF_FAILED(set->getLists(&lists, &listCount));
        // Both counts are narrowed to 32 bits in the part record.
        if (pointCount > 0xFFFFFFFFull || listCount > 0xFFFFFFFFull)
            return E_INVALIDARG;
        // Zeroed first because the record goes into the index stream as raw bytes, including the
        // field that nothing here sets.
        PartRecord record{};
        Vector4f grid[2], bounds[2], box[2];
        VM_RETURN_IF_FAILED(set->getGrid(grid, bounds));
        VM_RETURN_IF_FAILED(cellGrid->getNodeBox(box));
        record.gridOrigin = grid[0];
        record.cellSize = grid[1];
        record.lower = bounds[0];
        record.upper = bounds[1];
        record.boxMin = box[0];
        record.boxMax = box[1];
        record.pointCount = std::uint32_t(pointCount);
        record.listCount = std::uint32_t(listCount);
        // Takes no lock: the array keeps its size once the store is set up, and each part writes
        // its own element, so different parts can be stored at the same time.
        parts_[partIndex] = record;

        // The grid's two entries are written and the lists' blocks gathered
        // and packed side by side on the caller's team (the two entries
        // first, as they take longest); the blocks are then appended one
        // after another in list order.
        for (std::uint64_t l = 0; l < listCount; ++l) {
            const ImageList& list = lists[l];
            // The sum is formed in 64 bits. With firstPair 0xFFFFFFFF and 2 pairs, a 32-bit sum
            // would wrap to 1 and pass. packImageBlock relies on this check when it indexes the
            // pairs.
            if (std::uint64_t(list.firstPair) + list.pairCount > pairCount)
                return E_INVALIDARG;
            // Larger blocks would wrap the byte counts of the writes.
            if (list.pairCount > kLargestImageBlock)
                return E_INVALIDARG;
        }
        std::unique_ptr<PackedImageBlock[]> packed(new (std::nothrow) PackedImageBlock[listCount ? listCount : 1]);
        if (!packed)
            return E_OUTOFMEMORY;
        constexpr std::uint64_t kEntryWrites = 2;
        // Items 0 and 1 are the two entries, and item i from 2 on packs list i - 2. With 3 lists
        // there are 5 items and item 4 packs list 2. Each item fills its own element of packed, so
        // they share nothing they write.
        VM_RETURN_IF_FAILED(
            parallelFor(ParallelTeam::ofThisThread(), kEntryWrites + listCount, 1, [&](std::uint64_t i, int) {
                if (i == 0)
                    return writeEntryReplacing(cache_.get(), kPartCellGridEntryCode, ownerKey_.get(), partIndex,
                                               [&](IStream* stream) { return cellGrid->writeCellGrid(stream); });
                if (i == 1)
                    return writeEntryReplacing(cache_.get(), kPartPyramidEntryCode, ownerKey_.get(), partIndex,
                                               [&](IStream* stream) { return cellGrid->writeSamplePyramid(stream); });
                const std::uint64_t l = i - kEntryWrites;
                return packImageBlock(lists[l], points, pairs, pointCount, packed[l]);
            }));
        // Starts after all packing has succeeded, so a bad point index or a failed entry write
        // returns before any image chain is touched. The order of a part's blocks does not depend
        // on how the parallel work was scheduled.
        for (std::uint64_t l = 0; l < listCount; ++l) {
            VM_RETURN_IF_FAILED(appendBlock(lists[l].imageKey, partIndex, packed[l]));
            // Each buffer is freed once written, so memory falls as the appends proceed.
            packed[l].bytes.free();
        }
        return S_OK;
    }

    HRESULT storeBoundaryBlock(std::uint32_t partIndex, IPartBoundaryBlock* block) override
    {
        if (!block)
            return E_INVALIDARG;
        // The index keeps no trace of this block. Whether a part has one shows when
        // readBoundaryBlock tries to open the entry.
        return writeEntryReplacing(cache_.get(), kPartBoundaryEntryCode, ownerKey_.get(), partIndex,
                                   [&](IStream* stream) { return block->writePartBoundaryBlock(stream); });
    }

    HRESULT getStoredPartGrid(std::uint32_t partIndex, Vector4f* out) override
    {
        return copyRecord(partIndex, out, offsetof(PartRecord, gridOrigin));
    }
    HRESULT getStoredNodeBox(std::uint32_t partIndex, Vector4f* out) override
    {
        return copyRecord(partIndex, out, offsetof(PartRecord, boxMin));
    }
    HRESULT getStoredBounds(std::uint32_t partIndex, Vector4f* out) override
    {
        return copyRecord(partIndex, out, offsetof(PartRecord, lower));
    }
    std::uint32_t getStoredPointCount(std::uint32_t partIndex) override
    {
        return partIndex < parts_.size() ? parts_[partIndex].pointCount : 0;
    }

    HRESULT queryPartCellGrid(std::uint32_t partIndex, const Vector4f* box, ICellGridQuery** outQuery) override
    {
        if (!outQuery || !box)
            return E_INVALIDARG;
        *outQuery = nullptr;
        IStream* stream = nullptr;
        VM_RETURN_IF_FAILED(cache_->openEntryStream(kPartCellGridEntryCode, ownerKey_.get(), partIndex, &stream));
        return queryCellGrid(outQuery, box[0], box[1], stream);
    }

    HRESULT readPartLevel(std::uint32_t partIndex, std::uint32_t level, ISampleLevel** outLevel) override
    {
        if (!outLevel)
            return E_INVALIDARG;
        *outLevel = nullptr;
        IStream* stream = nullptr;
        VM_RETURN_IF_FAILED(cache_->openEntryStream(kPartPyramidEntryCode, ownerKey_.get(), partIndex, &stream));
        return readSampleLevel(outLevel, level, stream);
    }

    HRESULT readBoundaryBlock(std::uint32_t partIndex, IPartBoundaryBlock** outBlock) override
    {
        if (!outBlock)
            return E_INVALIDARG;
        *outBlock = nullptr;
        IStream* stream = nullptr;
        VM_RETURN_IF_FAILED(cache_->openEntryStream(kPartBoundaryEntryCode, ownerKey_.get(), partIndex, &stream));
        return readPartBoundaryBlock(outBlock, stream);
    }

    // The arrays go out in the order readIndex expects: parts, chains, blocks. No lock is taken
    // although appendBlock changes the same data, so call finishCellGridWrites first.
    HRESULT writePartSampleStore(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        const std::uint32_t header[2] = {kPartSampleStoreTag, kPartSampleStoreVersion};
        HRESULT hr = writeExactly(stream, header, 8);
        if (SUCCEEDED(hr))
            hr = writeStreamArray(stream, parts_);
        CountedBuffer<ImageBlockChain> chains;
        // The hash table is flattened to an array of chains, each of which carries its own key, so
        // the table can be rebuilt from them.
        if (SUCCEEDED(hr))
            hr = copyChains(chains);
        if (SUCCEEDED(hr))
            hr = writeStreamArray(stream, chains);
        if (SUCCEEDED(hr))
            hr = writeStreamArray(stream, blocks_);
        // Running out of memory is reported as such; every other failure becomes E_FAIL.
        return FAILED(hr) ? (hr == E_OUTOFMEMORY ? hr : E_FAIL) : S_OK;
    }

    const PartRecord* partRecords(std::uint32_t* outCount) override
    {
        if (outCount)
            *outCount = std::uint32_t(parts_.size());
        return parts_.data();
    }
    // The pointer leads into the growable array itself, so a later append may move the records and
    // leave it dangling.
    const ImageBlockRecord* blockRecords(std::uint32_t* outCount) override
    {
        if (outCount)
            *outCount = std::uint32_t(blocks_.size());
        return blocks_.data();
    }
    bool imageChain(std::uint32_t imageKey, ImageBlockChain* out) override
    {
        const ChainTable::Node* node = chains_.find(imageKey);
        if (node && out)
            *out = node->value;
        return node != nullptr;
    }
    HRESULT imageKeys(CountedBuffer<std::uint32_t>& out) override
    {
        CountedBuffer<ImageBlockChain> chains;
        // Goes through the same copy as writePartSampleStore, so the keys come in the order of the
        // chains written to the stream.
        VM_RETURN_IF_FAILED(copyChains(chains));
        VM_RETURN_IF_FAILED(out.reallocate(chains.size()));
        for (std::uint64_t i = 0; i < chains.size(); ++i)
            out[i] = chains[i].imageKey;
        return S_OK;
    }

    // --- Reading the index -------------------------------------------------

    HRESULT readIndex(IStream* stream, std::uint32_t partCount)
    {
        // Everything is validated here because the later walks follow first and next into the
        // block array without range checks. A failure may leave the object partly filled;
        // readPartSampleStore then drops it.
        std::uint32_t header[2];
        if (FAILED(readExactly(stream, header, 8)))
            return E_FAIL;
        if (header[0] != kPartSampleStoreTag || header[1] != kPartSampleStoreVersion)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(readStreamArray(stream, parts_));
        if (parts_.size() != partCount)
            return E_INVALIDARG;
        CountedBuffer<ImageBlockChain> chains;
        VM_RETURN_IF_FAILED(readStreamArray(stream, chains));
        VM_RETURN_IF_FAILED(readStreamArray(stream, blocks_));
        const std::uint64_t b = blocks_.size();
        // Keeps every block index different from the end marker. Chains may outnumber blocks, as
        // empty ones are allowed, but by 1048576 at most.
        if (b >= kNoImageBlock || chains.size() > b + 1024 * 1024)
            return E_INVALIDARG;
        for (const ImageBlockRecord& r : blocks_) {
            // The point limit matters to readBlockData, where n * 16 has to fit a 32-bit size.
            if (r.partIndex >= partCount || (r.next != kNoImageBlock && r.next >= b) ||
                r.pointCount > kLargestImageBlock)
                return E_INVALIDARG;
        }
        // One byte per block, shared by the checks of all chains, so that a block claimed by two
        // chains is noticed.
        CountedBuffer<std::uint8_t> seen;
        if (b)
            VM_RETURN_IF_FAILED(seen.reallocateFilled(b, 0));
        // The bucket count is the smallest power of two, from 4 up, that covers the chains: 4
        // chains give 4 buckets, 5 give 8.
        std::uint64_t buckets = 4;
        while (buckets < chains.size())
            buckets *= 2;
        VM_RETURN_IF_FAILED(chains_.presize(buckets));
        for (const ImageBlockChain& chain : chains) {
            VM_RETURN_IF_FAILED(checkChain(chain, seen));
            if (chains_.find(chain.imageKey))
                return E_INVALIDARG;
            ImageBlockChain value = chain;
            VM_RETURN_IF_FAILED(chains_.insert(chain.imageKey, std::move(value)));
        }
        return S_OK;
    }

private:
    HRESULT checkChain(const ImageBlockChain& chain, CountedBuffer<std::uint8_t>& seen)
    {
        const std::uint64_t b = blocks_.size();
        // Either both ends are set or neither is. A chain with neither must have a total of 0.
        if ((chain.first == kNoImageBlock) != (chain.last == kNoImageBlock))
            return E_INVALIDARG;
        if (chain.first == kNoImageBlock)
            return chain.totalPoints == 0 ? S_OK : E_INVALIDARG;
        if (chain.first >= b || chain.last >= b)
            return E_INVALIDARG;
        std::uint64_t total = 0, steps = 0;
        std::uint32_t at = chain.first, previous = kNoImageBlock;
        while (at != kNoImageBlock) {
            // A revisited block means a cycle or a block shared with an earlier chain. For 0 to 1
            // and back to 0, the third step finds block 0 already marked. The index is in range
            // because readIndex has checked every next.
            if (++steps > b || seen[at])
                return E_INVALIDARG;
            seen[at] = 1;
            const ImageBlockRecord& r = blocks_[at];
            // Each record must start where the previous one ended. Blocks of 10 and 20 points need
            // first points 0 and 10 and a chain total of 30.
            if (r.firstPoint != total)
                return E_INVALIDARG;
            total += r.pointCount;
            previous = at;
            at = r.next;
        }
        return previous == chain.last && total == chain.totalPoints ? S_OK : E_INVALIDARG;
    }

    HRESULT copyRecord(std::uint32_t partIndex, Vector4f* out, std::size_t offset)
    {
        if (!out)
            return E_POINTER;
        if (partIndex >= parts_.size())
            return E_INVALIDARG;
        // Copies two neighbouring vectors, so the three getters depend on the field order of
        // PartRecord: grid origin with cell size at 0, lower with upper at 32, and the two box
        // corners at 64.
        std::memcpy(out, reinterpret_cast<const std::uint8_t*>(&parts_[partIndex]) + offset, 32);
        return S_OK;
    }

    HRESULT copyChains(CountedBuffer<ImageBlockChain>& out)
    {
        VM_RETURN_IF_FAILED(out.reallocate(chains_.size()));
        std::uint64_t i = 0;
        ChainTable::Iterator it;
        for (chains_.begin(it); it.node; chains_.next(it))
            out[i++] = it.node->value;
        return S_OK;
    }

    // Reads one block's points and weights, checking that its data lie
    // inside the entry.
    HRESULT readBlockData(IStream* entry, std::uint64_t entryBytes, const ImageBlockRecord& r, Vector4f* points,
                          float* weights)
    {
        // The top bit is a flag, so it is masked off before the value serves as a position.
        const std::uint64_t offset = r.dataOffset & ~kCompressedImageBlock;
        const std::uint64_t n = r.pointCount;
        if (offset > entryBytes)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(seekTo(entry, offset));
        if (!(r.dataOffset & kCompressedImageBlock)) {
            // Written as a subtraction, which cannot go below zero after the check on offset. A
            // raw block of 3 points at offset 100 needs an entry of at least 160 bytes.
            if (n * 20 > entryBytes - offset)
                return E_INVALIDARG;
            if (n) {
                VM_RETURN_IF_FAILED(readExactly(entry, points, std::uint32_t(n * 16)));
                VM_RETURN_IF_FAILED(readExactly(entry, weights, std::uint32_t(n * 4)));
            }
            return S_OK;
        }
        std::uint64_t packed = 0;
        if (entryBytes - offset < 8)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(readExactly(entry, &packed, 8));
        // The 8 bytes of the count are known to be there, so the subtraction cannot wrap. The
        // second test bounds the claim: 65 points need 1300 bytes, which a packed size of 0 (limit
        // 1032) fails and a size of 1 (limit 2064) passes.
        if (packed > entryBytes - offset - 8 || n * 20 > kMaxInflateRatio * (packed + 1))
            return E_INVALIDARG;
        // The buffer grows when needed and is kept for later blocks, so it may be longer than this
        // block. That is why the source below is given packed as its length and not the buffer's
        // size.
        if (packedBytes_.size() < packed)
            VM_RETURN_IF_FAILED(packedBytes_.reallocate(packed));
        for (std::uint64_t done = 0; done < packed;) {
            const std::uint32_t k = packed - done < kCopyPiece ? std::uint32_t(packed - done) : kCopyPiece;
            VM_RETURN_IF_FAILED(readExactly(entry, packedBytes_.data() + done, k));
            done += k;
        }
        ReadOnlyMemoryStream source;
        source.setBuffer(packedBytes_.data(), packed);
        // Declared after the source it reads from, so it is destroyed first.
        Holder<IInflateStream> in;
        VM_RETURN_IF_FAILED(openInflateStream(&source, nullptr, in.put()));
        VM_RETURN_IF_FAILED(in->SetItemSize(16));
        if (n)
            VM_RETURN_IF_FAILED(readExactly(in.get(), points, std::uint32_t(n * 16)));
        VM_RETURN_IF_FAILED(in->SetItemSize(4));
        if (n)
            VM_RETURN_IF_FAILED(readExactly(in.get(), weights, std::uint32_t(n * 4)));
        return S_OK;
    }

    HRESULT appendBlock(std::uint32_t imageKey, std::uint32_t partIndex, const PackedImageBlock& block)
    {
        // Covers finding the end of the entry, writing there and linking the record. Two parts
        // appending to the same image would otherwise get the same offset.
        LockGuard guard(appendLock_);
        // After the push the count is at most 0xFFFFFFFE, so no index equals the end marker and
        // readIndex accepts the count.
        if (blocks_.size() + 1 >= kNoImageBlock)
            return E_OUTOFMEMORY;
        ChainTable::Node* node = chains_.find(imageKey);
        Holder<IStream> entry;
        std::uint64_t position = 0;
        // A known image continues at the end of its existing entry; a new one gets an empty chain
        // and a fresh entry, with position left at 0.
        if (node) {
            VM_RETURN_IF_FAILED(cache_->openEntryStream(kImageBlocksCode, ownerKey_.get(), imageKey, entry.put()));
            VM_RETURN_IF_FAILED(entry->Seek(0, STREAM_SEEK_END, &position));
        } else {
            ImageBlockChain chain{imageKey, kNoImageBlock, kNoImageBlock, 0};
            VM_RETURN_IF_FAILED(chains_.insert(imageKey, std::move(chain), &node));
            VM_RETURN_IF_FAILED(cache_->createEntryStream(kImageBlocksCode, ownerKey_.get(), imageKey, entry.put()));
        }
        // Offsets keep 31 bits; bit 31 marks compression.
        if (position >= kLargestDataOffset)
            return kImageEntryTooLarge;
        const std::uint32_t n = block.pointCount;
        if (std::uint64_t(node->value.totalPoints) + n > 0xFFFFFFFFull)
            return E_INVALIDARG;
        ImageBlockRecord record{};
        record.lower = block.lower;
        record.upper = block.upper;
        record.pointCount = n;
        // The chain's total before this block is added, which is the running sum that checkChain
        // verifies on reading.
        record.firstPoint = node->value.totalPoints;
        record.partIndex = partIndex;
        record.dataOffset = std::uint32_t(position);
        record.next = kNoImageBlock;
        if (block.compressed)
            record.dataOffset |= kCompressedImageBlock;
        // The data are written before the record is added, so a failed write leaves no record
        // pointing at incomplete bytes.
        for (std::uint64_t done = 0; done < block.bytes.size();) {
            const std::uint64_t left = block.bytes.size() - done;
            const std::uint32_t k = left < kCopyPiece ? std::uint32_t(left) : kCopyPiece;
            VM_RETURN_IF_FAILED(writeExactly(entry.get(), block.bytes.data() + done, k));
            done += k;
        }
        // Pushed before any link is changed: if the array cannot grow, no chain refers to an index
        // that does not exist.
        VM_RETURN_IF_FAILED(blocks_.push(record));
        const std::uint32_t index = std::uint32_t(blocks_.size() - 1);
        // The first block of an image becomes the head of its chain; later ones are hooked onto
        // the old tail, which keeps append order without walking the chain.
        if (node->value.last == kNoImageBlock)
            node->value.first = index;
        else
            blocks_[node->value.last].next = index;
        node->value.last = index;
        node->value.totalPoints += n;
        return S_OK;
    }

    Holder<IFileDiskCache> cache_;
    Holder<IUnknown> ownerKey_;
    Holder<IRegionStructure> regions_;
    Holder<IWorkerPool> writers_;
    OwnedCriticalSection appendLock_;
    OwnedCriticalSection readLock_;
    // Guards the writers_ pointer alone, not the work of the pool behind it.
    OwnedCriticalSection poolLock_;
    GrowableArray<ImageBlockRecord> blocks_;
    ChainTable chains_;
    CountedBuffer<PartRecord> parts_;
    // Scratch space for compressed blocks, used by readBlockData under readLock_.
    CountedBuffer<std::uint8_t> packedBytes_;
};

} // namespace

HRESULT createPartSampleStore(IPartSampleStore** out, IFileDiskCache* cache, IUnknown* ownerKey,
                              IRegionStructure* regions)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The arguments after out reach PartSampleStore::init, which rejects null ones.
    return createObject<IPartSampleStore, PartSampleStore>(out, cache, ownerKey, regions);
}

HRESULT readPartSampleStore(IPartSampleStore** out, IStream* stream, IFileDiskCache* cache, IUnknown* ownerKey,
                            IRegionStructure* regions)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Checked here as well as in init, because regions is used for the part count before init
    // runs.
    if (!stream || !cache || !ownerKey || !regions)
        return E_INVALIDARG;
    Holder<IPartSampleStore> holder;
    {
        PartSampleStore* object = new (std::nothrow) PartSampleStore();
        if (!object)
            return E_OUTOFMEMORY;
        // The holder takes the object before anything can fail, so each early return below
        // releases it.
        holder = Holder<IPartSampleStore>(static_cast<IPartSampleStore*>(object));
        // Reading comes first and needs nothing that init sets up. init then finds the part
        // records present and leaves them alone.
        VM_RETURN_IF_FAILED(object->readIndex(stream, regions->partCount()));
        VM_RETURN_IF_FAILED(object->init(cache, ownerKey, regions));
    }
    *out = holder.detach();
    return S_OK;
}

} // namespace vm
