/*
 * Keeps square image tiles in memory within a byte budget, loading them on demand and reusing the
 * least recently used idle block once the budget is spent. A read runs through acquire, which
 * marks the tiles and finds them blocks, fill, which loads missing pixels, and copyOut, which
 * copies them and drops the marks. Hold stops before the copy and leaves its marks in place;
 * HoldAsync does the same on a worker. Nested locks are taken in the order open, image table, tile
 * table, tile, block, list; steal goes from list to tile, but only by trying the lock.
 */
#include "applications/texturing/tilecache/block_cache.h"

#include "applications/core/base/memory.h"
#include "applications/core/pools/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>

namespace vm {

namespace {

constexpr std::uint32_t kTileEntryChunk = 256;
constexpr std::uint32_t kChainNodeChunk = 1024;
constexpr std::uint32_t kImageRecordChunk = 16;
constexpr std::uint32_t kSlabBlocks = 8;

// An entry exists from registration until the cache is destroyed, but has a block only while its
// pixels are kept or about to be read. Once its lock is free again, it is in the usage list
// exactly when it has a block. Reads under way raise `pending`, lasting holds raise `hold`, and
// either one above 0 keeps the block from being stolen.
struct TileEntry {
    TileEntry* prev = nullptr; // usage list, guarded by the list lock
    TileEntry* next = nullptr;
    bool inList = false; // guarded by the list lock
    // Points into a slab that the cache owns, so the entry never frees it.
    std::uint8_t* block = nullptr;
    std::uint32_t image = 0;
    std::uint32_t key = 0; // column << 16 | row
    std::mutex lock;
    std::uint32_t pending = 0;
    // Changed under `lock`; read without it by the held test, which must
    // not wait on a tile while it holds the usage list.
    std::atomic<std::uint32_t> hold{0};
    // A block with this still false is only reserved; a later fill reads its pixels.
    bool loaded = false;
};

struct ImageRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float openSecondsPerTile = 0.0f;
    float meanReadSeconds = 0.0f;
};

// A chained hash table with nodes from chunks and a free list: 4 buckets
// at the first insertion, twice as many whenever an insertion finds four
// items a bucket or more.
template <class Value>
class ChainTable {
public:
    ChainTable() = default;
    ChainTable(const ChainTable&) = delete;
    ChainTable& operator=(const ChainTable&) = delete;
    ~ChainTable()
    {
        // The values are plain pointers to objects owned elsewhere, so the memory is freed without
        // destroying the nodes.
        freeBlock(buckets_);
        while (chunks_) {
            ChunkHeader* next = chunks_->next;
            freeBlock(chunks_);
            chunks_ = next;
        }
    }

    // A missing key and an empty table both answer Value{}, a null pointer for the two tables used
    // here.
    Value find(std::uint64_t key) const
    {
        if (bucketCount_ == 0)
            return Value{};
        for (const Node* node = buckets_[bucketOf(key, bucketCount_)]; node; node = node->next)
            if (node->key == key)
                return node->value;
        return Value{};
    }

    // Does not look for duplicates: a second node for a key would go to the head of its chain and
    // hide the first. Callers look the key up beforehand.
    HRESULT insert(std::uint64_t key, Value value)
    {
        // With 4 buckets the 17th insertion finds 16 items and doubles to 8. Growth and the node
        // supply come before any link of the new item is made, so a failure leaves the stored
        // items reachable.
        if (bucketCount_ == 0 || count_ >= 4 * bucketCount_)
            VM_RETURN_IF_FAILED(grow(bucketCount_ == 0 ? 4 : bucketCount_ * 2));
        if (!freeList_)
            VM_RETURN_IF_FAILED(addChunk());
        Node* node = freeList_;
        freeList_ = node->next;
        node->key = key;
        node->value = value;
        Node*& head = buckets_[bucketOf(key, bucketCount_)];
        node->next = head;
        head = node;
        ++count_;
        return S_OK;
    }

private:
    struct Node {
        Node* next = nullptr;
        std::uint64_t key = 0;
        Value value{};
    };
    struct ChunkHeader {
        ChunkHeader* next;
    };

    // Only the low half of the key picks the bucket. For tiles that is column and row, so equal
    // places in different images share a chain, and the full comparison in find tells them apart.
    static std::uint64_t bucketOf(std::uint64_t key, std::uint64_t buckets) { return (key & 0xFFFFFFFFu) % buckets; }

    HRESULT grow(std::uint64_t buckets)
    {
        // The only step here that can fail, taken before the old buckets are touched. The nodes
        // are then relinked rather than copied, so their addresses stay the same.
        auto* fresh = static_cast<Node**>(allocateBlock(saturatingBytes(buckets, sizeof(Node*))));
        if (!fresh)
            return E_OUTOFMEMORY;
        std::memset(fresh, 0, buckets * sizeof(Node*));
        for (std::uint64_t b = 0; b < bucketCount_; ++b) {
            Node* node = buckets_[b];
            while (node) {
                // Saved first, because relinking the node overwrites its next pointer.
                Node* next = node->next;
                Node*& head = fresh[bucketOf(node->key, buckets)];
                node->next = head;
                head = node;
                node = next;
            }
        }
        freeBlock(buckets_);
        buckets_ = fresh;
        bucketCount_ = buckets;
        return S_OK;
    }

    HRESULT addChunk()
    {
        // The extra alignof(Node) bytes make room for rounding up the first node's address below;
        // with an alignment of 16, 0x1008 becomes 0x1010.
        void* raw = allocateBlock(sizeof(ChunkHeader) + alignof(Node) + kChainNodeChunk * sizeof(Node));
        if (!raw)
            return E_OUTOFMEMORY;
        auto* header = static_cast<ChunkHeader*>(raw);
        header->next = chunks_;
        chunks_ = header;
        auto address = reinterpret_cast<std::uintptr_t>(header + 1);
        address = (address + alignof(Node) - 1) / alignof(Node) * alignof(Node);
        Node* nodes = reinterpret_cast<Node*>(address);
        for (std::uint32_t i = 0; i < kChainNodeChunk; ++i) {
            Node* node = new (nodes + i) Node();
            node->next = freeList_;
            freeList_ = node;
        }
        return S_OK;
    }

    Node** buckets_ = nullptr;
    std::uint64_t bucketCount_ = 0;
    std::uint64_t count_ = 0;
    Node* freeList_ = nullptr;
    ChunkHeader* chunks_ = nullptr;
};

// Inclusive tile range.
struct TileRange {
    std::uint32_t col0 = 0;
    std::uint32_t row0 = 0;
    std::uint32_t col1 = 0;
    std::uint32_t row1 = 0;
};

// Both corners of the rectangle are inclusive. A start left of or above the image counts as 0, and
// an end beyond it counts as the last pixel, so a rectangle reaching past the edge ends in the
// last column or row. The rectangle must reach into the image: x1 and y1 have to be at least 0.
TileRange rangeInImage(const PixelRect& rect, std::uint32_t width, std::uint32_t height)
{
    TileRange range;
    range.col0 = rect.x0 < 0 ? 0u : static_cast<std::uint32_t>(rect.x0) / kCacheTileSide;
    range.row0 = rect.y0 < 0 ? 0u : static_cast<std::uint32_t>(rect.y0) / kCacheTileSide;
    const std::int64_t x1 = std::min<std::int64_t>(rect.x1, static_cast<std::int64_t>(width) - 1);
    const std::int64_t y1 = std::min<std::int64_t>(rect.y1, static_cast<std::int64_t>(height) - 1);
    range.col1 = static_cast<std::uint32_t>(x1) / kCacheTileSide;
    range.row1 = static_cast<std::uint32_t>(y1) / kCacheTileSide;
    return range;
}

std::uint64_t tileTableKey(std::uint32_t image, std::uint32_t col, std::uint32_t row)
{
    // Image 3, column 2, row 5 gives 0x300020005. A column above 0xFFFF would run into the image
    // bits; registerImage refuses images with that many tiles.
    return (static_cast<std::uint64_t>(image) << 32) | (col << 16) | (row & 0xFFFFu);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class BlockCache;

// A prefetch: `Hold` of its own copies of the arrays on a worker. It
// borrows the cache, whose destruction waits for every running task.
class PrefetchTask final : public ComObject<PrefetchTask, IPoolTask> {
public:
    HRESULT init(BlockCache* cache, std::uint32_t count, const std::int32_t* images, const PixelRect* rects);
    HRESULT Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink) override;
    ~PrefetchTask() override
    {
        freeBlock(images_);
        freeBlock(rects_);
    }

private:
    BlockCache* cache_ = nullptr;
    std::uint32_t count_ = 0;
    std::int32_t* images_ = nullptr;
    PixelRect* rects_ = nullptr;
};

class BlockCache final : public ComObject<BlockCache, IBlockCache> {
public:
    HRESULT init(std::uint32_t pixelFormat, std::uint32_t pixelBytes, ITileImageSource* source, IUnknown* companion,
                 std::uint64_t budget, std::uint32_t workerCount);

    HRESULT Hold(std::uint32_t count, const std::int32_t* images, const PixelRect* rects) override;
    HRESULT HoldAsync(std::uint32_t count, const std::int32_t* images, const PixelRect* rects) override;
    HRESULT ReleaseHolds(std::uint32_t count, const std::int32_t* images, const PixelRect* rects) override;
    HRESULT IsResident(std::int32_t image, const PixelRect& rect) override;
    HRESULT Read(std::int32_t image, const PixelRect& rect, std::uint32_t, void* buffer) override
    {
        return readRect(image, rect, buffer, false);
    }
    HRESULT ReadAndRelease(std::int32_t image, const PixelRect& rect, std::uint32_t, void* buffer) override
    {
        return readRect(image, rect, buffer, true);
    }
    HRESULT ReadIfResident(std::int32_t image, const PixelRect& rect, std::uint32_t, void* buffer) override
    {
        return readIfResident(image, rect, buffer, false);
    }
    HRESULT ReadIfResidentAndRelease(std::int32_t image, const PixelRect& rect, std::uint32_t, void* buffer) override
    {
        return readIfResident(image, rect, buffer, true);
    }
    HRESULT IsAnyHeld() override;

    HRESULT waitForPrefetches() { return pool_->WaitAll(); }

    ~BlockCache() override;

private:
    // Chooses the count that acquire raises: Hold lasts until a release, Pending until the read
    // that raised it has ended.
    enum class Kind { Hold, Pending };

    bool imageSize(std::uint32_t image, std::uint32_t& width, std::uint32_t& height);
    HRESULT registerImage(std::uint32_t image, Holder<ITileSourceImage>& opened);
    HRESULT acquire(std::uint32_t image, const PixelRect& rect, Kind kind, std::uint64_t* marked = nullptr);
    HRESULT obtainBlock(TileEntry& tile, std::uint32_t attempts = kCacheStealAttempts);
    bool steal(TileEntry& tile);
    void pushMostRecentLocked(TileEntry& tile);
    void unlinkLocked(TileEntry& tile);
    void touch(TileEntry& tile);
    HRESULT fill(std::uint32_t image, const TileRange& range, Holder<ITileSourceImage>& opened);
    HRESULT readTile(TileEntry& tile, ITileSourceImage* source, std::uint32_t width, std::uint32_t height);
    HRESULT copyOut(std::uint32_t image, const PixelRect& rect, const TileRange& range, std::uint32_t width,
                    std::uint32_t height, void* buffer);
    void dropCounts(std::uint32_t image, const TileRange& range, bool pending, bool hold,
                    std::uint64_t limit = UINT64_MAX);
    HRESULT readRect(std::int32_t image, const PixelRect& rect, void* buffer, bool release);
    HRESULT readIfResident(std::int32_t image, const PixelRect& rect, void* buffer, bool release);
    HRESULT newTileEntry(TileEntry*& out);
    HRESULT newImageRecord(ImageRecord*& out);

    Holder<ITileImageSource> source_;
    Holder<IUnknown> companion_;
    Holder<IWorkerPool> pool_;
    std::uint32_t pixelFormat_ = 0;
    std::uint32_t pixelBytes_ = 4;
    std::uint64_t blockBytes_ = 0;
    std::uint32_t rowStride_ = 0;

    // Lets only one image be opened at a time.
    std::mutex openLock_;
    // Shared for lookups, exclusive while registerImage adds entries.
    std::shared_mutex tileTableLock_;
    std::shared_mutex imageTableLock_;
    // Often taken while a tile's lock is held, so code that holds it must not wait for a tile's
    // lock.
    std::mutex listLock_;
    std::mutex blockLock_;

    ChainTable<TileEntry*> tiles_;
    ChainTable<ImageRecord*> images_;

    // Tile entries and image records, in chunks; guarded by the tile-table
    // and image-table locks (taken exclusively by registration).
    TileEntry** tileChunks_ = nullptr;
    std::uint32_t tileChunkCount_ = 0;
    // Starts out full, so the first newTileEntry call allocates a chunk; the record counter below
    // does the same.
    std::uint32_t tilesInLastChunk_ = kTileEntryChunk;
    ImageRecord** recordChunks_ = nullptr;
    std::uint32_t recordChunkCount_ = 0;
    std::uint32_t recordsInLastChunk_ = kImageRecordChunk;

    // Block pool, guarded by the block lock.
    std::uint8_t** slabs_ = nullptr;
    std::uint32_t slabCount_ = 0;
    // Counts blocks cut from slabs and never falls, since steal passes a block on without
    // returning it to the pool.
    std::uint32_t handedOut_ = 0;
    std::uint32_t maxBlocks_ = 0;

    // Usage list, least recently used first; guarded by the list lock.
    TileEntry* lru_ = nullptr;
    TileEntry* mru_ = nullptr;
};

HRESULT PrefetchTask::init(BlockCache* cache, std::uint32_t count, const std::int32_t* images, const PixelRect* rects)
{
    cache_ = cache;
    count_ = count;
    // Both arrays stay null for a count of 0, which Hold accepts.
    if (count == 0)
        return S_OK;
    images_ = static_cast<std::int32_t*>(allocateBlock(saturatingBytes(count, sizeof(std::int32_t))));
    rects_ = static_cast<PixelRect*>(allocateBlock(saturatingBytes(count, sizeof(PixelRect))));
    if (!images_ || !rects_)
        return E_OUTOFMEMORY;
    // The worker may run after HoldAsync has returned, when the caller's arrays may be gone.
    std::memcpy(images_, images, count * sizeof(std::int32_t));
    std::memcpy(rects_, rects, count * sizeof(PixelRect));
    return S_OK;
}

HRESULT PrefetchTask::Invoke(std::uint32_t, IProgressReportCallback*)
{
    // A prefetch that cannot load its tiles is not the pool's failure: the
    // reader that needs them later meets the failure itself.
    cache_->Hold(count_, images_, rects_);
    return S_OK;
}

HRESULT BlockCache::init(std::uint32_t pixelFormat, std::uint32_t pixelBytes, ITileImageSource* source,
                         IUnknown* companion, std::uint64_t budget, std::uint32_t workerCount)
{
    if (!source)
        return E_INVALIDARG;
    source_ = Holder<ITileImageSource>(source);
    companion_ = Holder<IUnknown>(companion);
    pixelFormat_ = pixelFormat;
    pixelBytes_ = pixelBytes;
    rowStride_ = kCacheTileSide * pixelBytes;
    blockBytes_ = static_cast<std::uint64_t>(rowStride_) * kCacheTileSide;
    // Rounds down, so room for 2.9 blocks gives 2. A budget below one block is refused, because no
    // tile could ever be loaded.
    maxBlocks_ = static_cast<std::uint32_t>(budget / blockBytes_);
    if (maxBlocks_ == 0)
        return E_INVALIDARG;
    // At least one worker, since prefetches run only on the pool.
    const std::uint32_t workers = workerCount == 0 ? 1 : workerCount;
    return createWorkerPool(pool_.put(), workers, workers, nullptr);
}

BlockCache::~BlockCache()
{
    // Queued prefetches reach this object through a plain pointer, so they must finish before
    // anything is freed. The pool is null when init failed before creating it.
    if (pool_)
        pool_->WaitAll();
    for (std::uint32_t s = 0; s < slabCount_; ++s)
        freeBlock(slabs_[s]);
    freeBlock(slabs_);
    for (std::uint32_t c = 0; c < tileChunkCount_; ++c)
        delete[] tileChunks_[c];
    freeBlock(tileChunks_);
    for (std::uint32_t c = 0; c < recordChunkCount_; ++c)
        delete[] recordChunks_[c];
    freeBlock(recordChunks_);
}

// Only the table of chunk pointers is ever reallocated. The entries themselves stay where they
// are, which the hash table, the usage list and the mutex inside each entry depend on. The caller
// holds the tile-table lock exclusively.
HRESULT BlockCache::newTileEntry(TileEntry*& out)
{
    if (tilesInLastChunk_ == kTileEntryChunk) {
        auto* table = static_cast<TileEntry**>(
            reallocateBlock(tileChunks_, saturatingBytes(tileChunkCount_ + 1ull, sizeof(TileEntry*))));
        if (!table)
            return E_OUTOFMEMORY;
        // Stored at once, because a successful reallocation may have released the old table. The
        // chunk count rises only when the chunk exists, so a failure below leaves nothing half
        // counted for the destructor.
        tileChunks_ = table;
        TileEntry* chunk = new (std::nothrow) TileEntry[kTileEntryChunk];
        if (!chunk)
            return E_OUTOFMEMORY;
        tileChunks_[tileChunkCount_++] = chunk;
        tilesInLastChunk_ = 0;
    }
    out = &tileChunks_[tileChunkCount_ - 1][tilesInLastChunk_++];
    return S_OK;
}

// Same scheme as newTileEntry, under the exclusive image-table lock.
HRESULT BlockCache::newImageRecord(ImageRecord*& out)
{
    if (recordsInLastChunk_ == kImageRecordChunk) {
        auto* table = static_cast<ImageRecord**>(
            reallocateBlock(recordChunks_, saturatingBytes(recordChunkCount_ + 1ull, sizeof(ImageRecord*))));
        if (!table)
            return E_OUTOFMEMORY;
        recordChunks_ = table;
        ImageRecord* chunk = new (std::nothrow) ImageRecord[kImageRecordChunk];
        if (!chunk)
            return E_OUTOFMEMORY;
        recordChunks_[recordChunkCount_++] = chunk;
        recordsInLastChunk_ = 0;
    }
    out = &recordChunks_[recordChunkCount_ - 1][recordsInLastChunk_++];
    return S_OK;
}

// False means the image is not registered. registerImage adds the record after the tiles, so true
// also means that the image's tiles can be looked up.
bool BlockCache::imageSize(std::uint32_t image, std::uint32_t& width, std::uint32_t& height)
{
    std::shared_lock lock(imageTableLock_);
    const ImageRecord* record = images_.find(image);
    if (!record)
        return false;
    width = record->width;
    height = record->height;
    return true;
}

// Opens the image and, on its first registration, enters its tiles and then its record. The opened
// image is passed back so that fill can read from it without opening it a second time. The caller
// must hold neither table lock, as both are taken exclusively here.
HRESULT BlockCache::registerImage(std::uint32_t image, Holder<ITileSourceImage>& opened)
{
    std::lock_guard open(openLock_);
    const auto start = std::chrono::steady_clock::now();
    Holder<ITileSourceImage> fresh;
    VM_RETURN_IF_FAILED(source_->OpenImage(image, pixelFormat_, fresh.put()));
    if (!fresh)
        return E_UNEXPECTED;
    const double openSeconds = secondsSince(start);
    const std::uint32_t width = fresh->GetWidth();
    const std::uint32_t height = fresh->GetHeight();
    const std::uint64_t across = (static_cast<std::uint64_t>(width) + kCacheTileSide - 1) / kCacheTileSide;
    const std::uint64_t down = (static_cast<std::uint64_t>(height) + kCacheTileSide - 1) / kCacheTileSide;
    // Tile keys keep 16 bits a coordinate.
    if (across > 0x10000 || down > 0x10000)
        return E_INVALIDARG;

    std::unique_lock images(imageTableLock_);
    // The record may exist already, when another thread has registered the image meanwhile or fill
    // opens it again to read more tiles. Then only the opening time is added.
    ImageRecord* record = images_.find(image);
    if (!record) {
        {
            std::unique_lock tiles(tileTableLock_);
            for (std::uint32_t x = 0; x < across; ++x) {
                for (std::uint32_t y = 0; y < down; ++y) {
                    const std::uint64_t key = tileTableKey(image, x, y);
                    if (tiles_.find(key))
                        continue; // left by a registration that failed half-way
                    TileEntry* entry = nullptr;
                    VM_RETURN_IF_FAILED(newTileEntry(entry));
                    entry->image = image;
                    entry->key = (x << 16) | y;
                    VM_RETURN_IF_FAILED(tiles_.insert(key, entry));
                }
            }
        }
        // Last on purpose: if a step above fails, the image stays unknown and the next call goes
        // on from the tiles already entered.
        VM_RETURN_IF_FAILED(newImageRecord(record));
        record->width = width;
        record->height = height;
        VM_RETURN_IF_FAILED(images_.insert(image, record));
    }
    // Each opening adds its time spread over the tiles: 0.5 seconds over 10 tiles adds 0.05. An
    // image without pixels has no tiles to divide by.
    if (across * down > 0)
        record->openSecondsPerTile += static_cast<float>(openSeconds / static_cast<double>(across * down));
    opened = std::move(fresh);
    return S_OK;
}

// Needs the list lock. Takes a new tile as well as one already listed, which is unlinked first; in
// an empty list the tile becomes both ends.
void BlockCache::pushMostRecentLocked(TileEntry& tile)
{
    if (tile.inList)
        unlinkLocked(tile);
    tile.prev = mru_;
    tile.next = nullptr;
    if (mru_)
        mru_->next = &tile;
    else
        lru_ = &tile;
    mru_ = &tile;
    tile.inList = true;
}

// Needs the list lock and a tile that is in the list. For an unlisted tile both neighbours are
// null, so both ends would be cleared and the whole list lost.
void BlockCache::unlinkLocked(TileEntry& tile)
{
    if (tile.prev)
        tile.prev->next = tile.next;
    else
        lru_ = tile.next;
    if (tile.next)
        tile.next->prev = tile.prev;
    else
        mru_ = tile.prev;
    tile.prev = tile.next = nullptr;
    tile.inList = false;
}

// The membership test matters because callers do not hold the tile's lock: another thread may just
// have stolen its block, and listing it again would break the rule that listed tiles have blocks.
void BlockCache::touch(TileEntry& tile)
{
    std::lock_guard list(listLock_);
    if (tile.inList)
        pushMostRecentLocked(tile);
}

// Moves the block of the least recently used idle tile to the given one. The caller holds the lock
// of `tile`, which must have no block; it is then not in the list and cannot come up as its own
// victim, where trying a mutex already owned would be undefined. False means that no tile could be
// robbed on this pass.
bool BlockCache::steal(TileEntry& tile)
{
    std::lock_guard list(listLock_);
    for (TileEntry* victim = lru_; victim; victim = victim->next) {
        // The requester's lock is held; waiting here on another tile's lock
        // could close a cycle with a thread stealing the other way.
        std::unique_lock victimLock(victim->lock, std::try_to_lock);
        if (!victimLock.owns_lock())
            continue;
        // Both counts change only under the victim's lock, so they cannot rise between this test
        // and the move.
        if (victim->pending != 0 || victim->hold.load(std::memory_order_relaxed) != 0 || !victim->block)
            continue;
        // The block changes hands with its old pixels. The victim's `loaded` has to fall with it,
        // or its next reader would copy from a null block; the receiver's is still false, so fill
        // will overwrite the pixels.
        tile.block = victim->block;
        victim->block = nullptr;
        victim->loaded = false;
        unlinkLocked(*victim);
        victimLock.unlock();
        pushMostRecentLocked(tile);
        return true;
    }
    return false;
}

// Cuts a fresh block from the slabs until the budget is reached, then turns to stealing. Several
// attempts give other threads time to drop their marks, while one attempt gives up without
// sleeping. The caller holds the tile's lock throughout, the pauses included.
HRESULT BlockCache::obtainBlock(TileEntry& tile, std::uint32_t attempts)
{
    {
        std::lock_guard blocks(blockLock_);
        if (handedOut_ < maxBlocks_) {
            // With 8 blocks a slab, block number 19 is place 3 of slab 2. Slabs are filled in
            // order, so a new one is due exactly when the index reaches slabCount_.
            const std::uint32_t slab = handedOut_ / kSlabBlocks;
            if (slab == slabCount_) {
                auto* table = static_cast<std::uint8_t**>(
                    reallocateBlock(slabs_, saturatingBytes(slabCount_ + 1ull, sizeof(std::uint8_t*))));
                if (!table)
                    return E_OUTOFMEMORY;
                // Kept even if the slab allocation below fails; slabCount_ has not risen yet, so
                // the unused table place is not read.
                slabs_ = table;
                auto* memory = static_cast<std::uint8_t*>(allocateBlock(saturatingBytes(kSlabBlocks, blockBytes_)));
                if (!memory)
                    return E_OUTOFMEMORY;
                slabs_[slabCount_++] = memory;
            }
            tile.block = slabs_[slab] + (handedOut_ % kSlabBlocks) * blockBytes_;
            ++handedOut_;
            // Listing the tile is what makes its block available to steal later. The list lock
            // nests inside the block lock here, and steal never takes the block lock, so the two
            // cannot wait for each other.
            std::lock_guard list(listLock_);
            pushMostRecentLocked(tile);
            return S_OK;
        }
    }
    for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
        if (steal(tile))
            return S_OK;
        if (attempt + 1 < attempts)
            std::this_thread::sleep_for(std::chrono::milliseconds(kCacheStealPauseMs));
    }
    return kBlockCacheFull;
}

// Needs the tile's lock and a block. Tiles at the right and lower edge are clipped to the image
// but keep the row stride of a full tile, so copyOut can address all tiles alike.
HRESULT BlockCache::readTile(TileEntry& tile, ITileSourceImage* source, std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t col = tile.key >> 16;
    const std::uint32_t row = tile.key & 0xFFFFu;
    PixelRect rect;
    const std::int64_t x0 = static_cast<std::int64_t>(col) * kCacheTileSide;
    const std::int64_t y0 = static_cast<std::int64_t>(row) * kCacheTileSide;
    const std::int64_t x1 = std::min<std::int64_t>(x0 + kCacheTileSide - 1, static_cast<std::int64_t>(width) - 1);
    const std::int64_t y1 = std::min<std::int64_t>(y0 + kCacheTileSide - 1, static_cast<std::int64_t>(height) - 1);
    if (x1 < x0 || y1 < y0)
        return kBlockCacheEmptyRect;
    rect.x0 = static_cast<std::int32_t>(x0);
    rect.y0 = static_cast<std::int32_t>(y0);
    rect.x1 = static_cast<std::int32_t>(x1);
    rect.y1 = static_cast<std::int32_t>(y1);
    VM_RETURN_IF_FAILED(source->CopyRect(rect, tile.block, blockBytes_, rowStride_));
    // Set only after a successful copy, so a tile whose read failed is read again by the next
    // fill.
    tile.loaded = true;
    return S_OK;
}

// Works in three passes: make sure the wanted tiles have blocks, reserve blocks for the rest of
// the image while that costs no waiting, then read every reserved tile that has no pixels yet. The
// wanted tiles come first so that the extra ones cannot use up the budget before them.
HRESULT BlockCache::fill(std::uint32_t image, const TileRange& range, Holder<ITileSourceImage>& opened)
{
    // Empty unless acquire has just registered the image. This must happen before the tile-table
    // lock is taken below, since registerImage takes that lock exclusively.
    if (!opened)
        VM_RETURN_IF_FAILED(registerImage(image, opened));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!imageSize(image, width, height))
        return E_UNEXPECTED;
    const std::uint32_t across = (width + kCacheTileSide - 1) / kCacheTileSide;
    const std::uint32_t down = (height + kCacheTileSide - 1) / kCacheTileSide;

    std::shared_lock tiles(tileTableLock_);
    // obtainBlock already lists the tile as most recent, so only a tile that had its block before
    // needs a touch.
    auto reserve = [&](TileEntry& tile, std::uint32_t attempts) -> HRESULT {
        bool moved = false;
        {
            std::lock_guard tileLock(tile.lock);
            if (!tile.block)
                VM_RETURN_IF_FAILED(obtainBlock(tile, attempts));
            else
                moved = true;
        }
        if (moved)
            touch(tile);
        return S_OK;
    };
    for (std::uint32_t row = range.row0; row <= range.row1; ++row) {
        for (std::uint32_t col = range.col0; col <= range.col1; ++col) {
            TileEntry* tile = tiles_.find(tileTableKey(image, col, row));
            if (!tile)
                return kBlockCacheNoTile;
            VM_RETURN_IF_FAILED(reserve(*tile, kCacheStealAttempts));
        }
    }
    // The rest of the image, as far as the budget allows: opening an image
    // is the expensive step, so whatever fits is read now. These tiles are
    // a bonus, so a full cache is not waited out for them.
    bool rest = true;
    for (std::uint32_t row = 0; row < down && rest; ++row) {
        for (std::uint32_t col = 0; col < across; ++col) {
            if (row >= range.row0 && row <= range.row1 && col >= range.col0 && col <= range.col1)
                continue;
            TileEntry* tile = tiles_.find(tileTableKey(image, col, row));
            if (!tile || FAILED(reserve(*tile, 1))) {
                rest = false;
                break;
            }
        }
    }
    // Also picks up tiles that another thread has reserved but not read. The tile's lock lets one
    // thread read while the other waits, then finds `loaded` set and goes on.
    for (std::uint32_t row = 0; row < down; ++row) {
        for (std::uint32_t col = 0; col < across; ++col) {
            TileEntry* tile = tiles_.find(tileTableKey(image, col, row));
            if (!tile)
                continue;
            std::lock_guard tileLock(tile->lock);
            if (tile->block && !tile->loaded)
                VM_RETURN_IF_FAILED(readTile(*tile, opened.get(), width, height));
        }
    }
    return S_OK;
}

// Raises the chosen count on each tile of the rectangle and makes sure the tiles have pixels,
// registering the image first if needed. `marked` receives how many tiles were counted, in row
// order, so that after a failure a caller can take back exactly those.
HRESULT BlockCache::acquire(std::uint32_t image, const PixelRect& rect, Kind kind, std::uint64_t* marked)
{
    std::uint64_t counted = 0;
    Holder<ITileSourceImage> opened;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!imageSize(image, width, height)) {
        VM_RETURN_IF_FAILED(registerImage(image, opened));
        if (!imageSize(image, width, height))
            return E_UNEXPECTED;
    }
    const TileRange range = rangeInImage(rect, width, height);

    HRESULT hr = S_OK;
    bool allLoaded = true;
    if (marked)
        *marked = 0;
    {
        std::shared_lock tiles(tileTableLock_);
        for (std::uint32_t row = range.row0; row <= range.row1 && SUCCEEDED(hr); ++row) {
            for (std::uint32_t col = range.col0; col <= range.col1; ++col) {
                TileEntry* tile = tiles_.find(tileTableKey(image, col, row));
                if (!tile) {
                    hr = kBlockCacheNoTile;
                    break;
                }
                std::lock_guard tileLock(tile->lock);
                // Raised while the tile's lock is held, so the block cannot be stolen once the
                // lock is released.
                if (kind == Kind::Hold)
                    tile->hold.fetch_add(1, std::memory_order_relaxed);
                else
                    ++tile->pending;
                // Before obtainBlock, because the mark is already set and must be taken back even
                // if no block is found.
                ++counted;
                if (!tile->block)
                    hr = obtainBlock(*tile);
                if (!tile->loaded)
                    allLoaded = false;
                if (FAILED(hr))
                    break;
            }
        }
    }
    if (marked)
        *marked = counted;
    // Nothing is left to load, so usage order is refreshed here; on the other path fill does it.
    if (FAILED(hr) || allLoaded) {
        std::shared_lock tiles(tileTableLock_);
        for (std::uint32_t row = range.row0; row <= range.row1; ++row)
            for (std::uint32_t col = range.col0; col <= range.col1; ++col)
                if (TileEntry* tile = tiles_.find(tileTableKey(image, col, row)))
                    touch(*tile);
        return hr;
    }
    // The tile-table lock has been released by now. fill may register the image again, which needs
    // that lock exclusively and would wait for this thread's own shared hold.
    return fill(image, range, opened);
}

// Holds add up: a tile held twice needs two releases before its block can be stolen. Entries are
// taken in order and the first failure ends the call, with the earlier entries still held.
HRESULT BlockCache::Hold(std::uint32_t count, const std::int32_t* images, const PixelRect* rects)
{
    if (count && (!images || !rects))
        return E_POINTER;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (images[i] < 0)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(acquire(static_cast<std::uint32_t>(images[i]), rects[i], Kind::Hold));
    }
    return S_OK;
}

HRESULT BlockCache::HoldAsync(std::uint32_t count, const std::int32_t* images, const PixelRect* rects)
{
    if (count && (!images || !rects))
        return E_POINTER;
    Holder<IPoolTask> task;
    // The inner parentheses keep the comma of the template arguments from splitting the macro's
    // argument.
    VM_RETURN_IF_FAILED((createObject<IPoolTask, PrefetchTask>(task.put(), this, count, images, rects)));
    return pool_->Submit(1, task.get());
}

// Lowers the chosen counts over the range. The row-by-row order must match that of acquire,
// because `limit` stands for the first tiles marked there: a limit of 3 on two rows of two tiles
// covers the first row and one tile of the second. Counts already at 0 stay there.
void BlockCache::dropCounts(std::uint32_t image, const TileRange& range, bool pending, bool hold, std::uint64_t limit)
{
    std::shared_lock tiles(tileTableLock_);
    for (std::uint32_t row = range.row0; row <= range.row1 && limit > 0; ++row) {
        for (std::uint32_t col = range.col0; col <= range.col1 && limit > 0; ++col, --limit) {
            TileEntry* tile = tiles_.find(tileTableKey(image, col, row));
            if (!tile)
                continue;
            std::lock_guard tileLock(tile->lock);
            if (pending && tile->pending > 0)
                --tile->pending;
            if (hold && tile->hold.load(std::memory_order_relaxed) > 0)
                tile->hold.fetch_sub(1, std::memory_order_relaxed);
        }
    }
}

HRESULT BlockCache::ReleaseHolds(std::uint32_t count, const std::int32_t* images, const PixelRect* rects)
{
    if (count && (!images || !rects))
        return E_POINTER;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (images[i] < 0)
            return E_INVALIDARG;
        const auto image = static_cast<std::uint32_t>(images[i]);
        const PixelRect& rect = rects[i];
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        TileRange range;
        if (imageSize(image, width, height)) {
            // The same limits as the hold, so a rectangle held past the
            // image's edge is released whole.
            range = rangeInImage(rect, width, height);
        } else {
            // An unregistered image has no size to clip to, so the range comes from the rectangle
            // alone, and the lookup below answers kBlockCacheNoTile for a tile it cannot find.
            range.col0 = rect.x0 < 0 ? 0u : static_cast<std::uint32_t>(rect.x0) / kCacheTileSide;
            range.row0 = rect.y0 < 0 ? 0u : static_cast<std::uint32_t>(rect.y0) / kCacheTileSide;
            range.col1 = std::min(static_cast<std::uint32_t>(rect.x1), 0xFFFFFFFEu) / kCacheTileSide;
            range.row1 = std::min(static_cast<std::uint32_t>(rect.y1), 0xFFFFFFFEu) / kCacheTileSide;
        }
        std::shared_lock tiles(tileTableLock_);
        for (std::uint32_t row = range.row0; row <= range.row1; ++row) {
            for (std::uint32_t col = range.col0; col <= range.col1; ++col) {
                TileEntry* tile = tiles_.find(tileTableKey(image, col, row));
                if (!tile)
                    return kBlockCacheNoTile;
                std::lock_guard tileLock(tile->lock);
                // Stopping at 0 matters: a surplus release would otherwise wrap the count and pin
                // the tile.
                if (tile->hold.load(std::memory_order_relaxed) > 0)
                    tile->hold.fetch_sub(1, std::memory_order_relaxed);
            }
        }
    }
    return S_OK;
}

// Asks only whether each tile has a block, while readIfResident below asks for loaded pixels.
// S_FALSE is a success code too, so callers have to compare with S_OK.
HRESULT BlockCache::IsResident(std::int32_t image, const PixelRect& rect)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (image < 0 || !imageSize(static_cast<std::uint32_t>(image), width, height))
        return S_FALSE;
    const TileRange range = rangeInImage(rect, width, height);
    std::shared_lock tiles(tileTableLock_);
    for (std::uint32_t row = range.row0; row <= range.row1; ++row) {
        for (std::uint32_t col = range.col0; col <= range.col1; ++col) {
            TileEntry* tile = tiles_.find(tileTableKey(static_cast<std::uint32_t>(image), col, row));
            if (!tile)
                return S_FALSE;
            std::lock_guard tileLock(tile->lock);
            if (!tile->block)
                return S_FALSE;
        }
    }
    return S_OK;
}

// Copies the overlap of each tile with the rectangle and drops one pending mark a tile. The buffer
// is laid out for the whole rectangle without row padding, so parts of it outside the image are
// left unwritten. The pixels are copied without the tile's lock; the pending mark is what keeps
// the block in place.
HRESULT BlockCache::copyOut(std::uint32_t image, const PixelRect& rect, const TileRange& range, std::uint32_t width,
                            std::uint32_t height, void* buffer)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::int64_t rectWidth = static_cast<std::int64_t>(rect.x1) - rect.x0 + 1;
    HRESULT hr = S_OK;
    std::shared_lock tiles(tileTableLock_);
    for (std::uint32_t row = range.row0; row <= range.row1; ++row) {
        for (std::uint32_t col = range.col0; col <= range.col1; ++col) {
            TileEntry* tile = tiles_.find(tileTableKey(image, col, row));
            if (!tile)
                return E_UNEXPECTED;
            // After an empty overlap nothing more is copied, but the loop goes on so that the
            // remaining tiles lose their marks.
            if (SUCCEEDED(hr)) {
                const std::int64_t tx0 = static_cast<std::int64_t>(col) * kCacheTileSide;
                const std::int64_t ty0 = static_cast<std::int64_t>(row) * kCacheTileSide;
                const std::int64_t tx1 = std::min<std::int64_t>(tx0 + kCacheTileSide, width) - 1;
                const std::int64_t ty1 = std::min<std::int64_t>(ty0 + kCacheTileSide, height) - 1;
                const std::int64_t x0 = std::max<std::int64_t>(tx0, rect.x0);
                const std::int64_t y0 = std::max<std::int64_t>(ty0, rect.y0);
                const std::int64_t x1 = std::min<std::int64_t>(tx1, rect.x1);
                const std::int64_t y1 = std::min<std::int64_t>(ty1, rect.y1);
                if (x1 < x0 || y1 < y0) {
                    hr = kBlockCacheEmptyRect;
                } else {
                    const std::size_t span = static_cast<std::size_t>(x1 - x0 + 1) * pixelBytes_;
                    for (std::int64_t y = y0; y <= y1; ++y) {
                        // Tile rows are always a full tile side long, even in clipped tiles at the
                        // image edge.
                        const std::uint8_t* from = tile->block + (static_cast<std::size_t>(y - ty0) * kCacheTileSide +
                                                                  static_cast<std::size_t>(x0 - tx0)) *
                                                                     pixelBytes_;
                        // For a rectangle from (10, 20) to (13, 21), rows are 4 pixels long, so
                        // pixel (12, 21) goes to place 2 + 1 * 4 = 6, byte 24 at 4 bytes a pixel.
                        std::uint8_t* to = out + static_cast<std::size_t>((x0 - rect.x0) + (y - rect.y0) * rectWidth) *
                                                     pixelBytes_;
                        std::memcpy(to, from, span);
                    }
                }
            }
            std::lock_guard tileLock(tile->lock);
            if (tile->pending > 0)
                --tile->pending;
        }
    }
    return hr;
}

// Marks and loads the tiles through acquire, then copies. On success copyOut has already dropped
// the pending marks, so only a hold taken earlier by the caller remains to be released.
HRESULT BlockCache::readRect(std::int32_t image, const PixelRect& rect, void* buffer, bool release)
{
    if (!buffer)
        return E_POINTER;
    if (image < 0)
        return E_INVALIDARG;
    const auto index = static_cast<std::uint32_t>(image);
    std::uint64_t marked = 0;
    const HRESULT hr = acquire(index, rect, Kind::Pending, &marked);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // acquire may have failed before the image was registered; no tile was marked then, so there
    // is nothing to take back.
    if (!imageSize(index, width, height))
        return FAILED(hr) ? hr : E_UNEXPECTED;
    const TileRange range = rangeInImage(rect, width, height);
    if (FAILED(hr)) {
        // Marks left behind would pin their tiles for good; only the ones
        // this read took are dropped.
        dropCounts(index, range, true, false, marked);
        return hr;
    }
    VM_RETURN_IF_FAILED(copyOut(index, rect, range, width, height, buffer));
    if (release)
        dropCounts(index, range, false, true);
    return S_OK;
}

// Never opens an image or reads from the source: an unknown image or a tile without pixels gives
// S_FALSE and leaves the buffer untouched. A hold is released only after a successful copy, so
// after S_FALSE the caller still has it.
HRESULT BlockCache::readIfResident(std::int32_t image, const PixelRect& rect, void* buffer, bool release)
{
    if (!buffer)
        return E_POINTER;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (image < 0 || !imageSize(static_cast<std::uint32_t>(image), width, height))
        return S_FALSE;
    const auto index = static_cast<std::uint32_t>(image);
    const TileRange range = rangeInImage(rect, width, height);
    // Marks go on tiles in traversal order up to the first tile that is
    // missing or not loaded; exactly those are unmarked again when the
    // rectangle is not resident.
    std::uint64_t marked = 0;
    bool allLoaded = true;
    HRESULT hr = S_OK;
    {
        std::shared_lock tiles(tileTableLock_);
        for (std::uint32_t row = range.row0; row <= range.row1 && allLoaded; ++row) {
            for (std::uint32_t col = range.col0; col <= range.col1; ++col) {
                TileEntry* tile = tiles_.find(tileTableKey(index, col, row));
                if (!tile) {
                    hr = kBlockCacheNoTile;
                    allLoaded = false;
                    break;
                }
                std::lock_guard tileLock(tile->lock);
                if (!tile->loaded) {
                    allLoaded = false;
                    break;
                }
                // Marked under the same lock as the loaded test, so the tile cannot lose its
                // pixels between here and the copy.
                ++tile->pending;
                ++marked;
            }
        }
    }
    if (allLoaded) {
        VM_RETURN_IF_FAILED(copyOut(index, rect, range, width, height, buffer));
        if (release)
            dropCounts(index, range, false, true);
        return S_OK;
    }
    {
        // Walks in the same order as the marking loop, so the first `marked` tiles are the ones
        // marked. Entries are never removed, so each lookup finds its tile again.
        std::shared_lock tiles(tileTableLock_);
        for (std::uint32_t row = range.row0; row <= range.row1 && marked > 0; ++row) {
            for (std::uint32_t col = range.col0; col <= range.col1 && marked > 0; ++col, --marked) {
                TileEntry* tile = tiles_.find(tileTableKey(index, col, row));
                std::lock_guard tileLock(tile->lock);
                --tile->pending;
            }
        }
    }
    return FAILED(hr) ? hr : S_FALSE;
}

// S_OK means that no listed tile is held, S_FALSE that at least one is. The counts are read
// without the tiles' locks, so the answer is a snapshot that other threads can outdate at once.
HRESULT BlockCache::IsAnyHeld()
{
    std::lock_guard list(listLock_);
    for (TileEntry* tile = lru_; tile; tile = tile->next)
        if (tile->hold.load(std::memory_order_relaxed) > 0)
            return S_FALSE;
    return S_OK;
}

HRESULT createVariant(IBlockCache** out, std::uint32_t pixelFormat, std::uint32_t pixelBytes, ITileImageSource* source,
                      IUnknown* companion, std::uint64_t budget, std::uint32_t workerCount)
{
    return createObject<IBlockCache, BlockCache>(out, pixelFormat, pixelBytes, source, companion, budget, workerCount);
}

} // namespace

// Formats 2, 3 and 5 take 16, 1 and 8 bytes, while 0, 1 and 4 take 4. Anything above 5 gives 0,
// which createBlockCache turns into E_INVALIDARG.
std::uint32_t blockCachePixelBytes(std::uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case 2:
        return 16;
    case 3:
        return 1;
    case 5:
        return 8;
    default:
        return pixelFormat <= 5 ? 4 : 0;
    }
}

// This factory and the three below fix the pixel size and pass the format on unchecked, so a
// direct caller must pair the two correctly. createBlockCache picks the matching one from the
// format.
HRESULT createBlockCacheUnits4M(IBlockCache** out, std::uint32_t pixelFormat, ITileImageSource* source,
                                IUnknown* companion, std::uint64_t budget, std::uint32_t workerCount)
{
    return createVariant(out, pixelFormat, 4, source, companion, budget, workerCount);
}

HRESULT createBlockCacheUnits16M(IBlockCache** out, std::uint32_t pixelFormat, ITileImageSource* source,
                                 IUnknown* companion, std::uint64_t budget, std::uint32_t workerCount)
{
    return createVariant(out, pixelFormat, 16, source, companion, budget, workerCount);
}

HRESULT createBlockCacheUnits1M(IBlockCache** out, std::uint32_t pixelFormat, ITileImageSource* source,
                                IUnknown* companion, std::uint64_t budget, std::uint32_t workerCount)
{
    return createVariant(out, pixelFormat, 1, source, companion, budget, workerCount);
}

HRESULT createBlockCacheUnits8M(IBlockCache** out, std::uint32_t pixelFormat, ITileImageSource* source,
                                IUnknown* companion, std::uint64_t budget, std::uint32_t workerCount)
{
    return createVariant(out, pixelFormat, 8, source, companion, budget, workerCount);
}

HRESULT waitForBlockCachePrefetches(IBlockCache* cache)
{
    if (!cache)
        return E_POINTER;
    // The cast is unchecked, so the pointer must come from one of the factories in this code.
    return static_cast<BlockCache*>(cache)->waitForPrefetches();
}

// Chooses the factory by pixel size, so the format and the size used for strides and block sizes
// agree.
HRESULT createBlockCache(IBlockCache** out, std::uint32_t pixelFormat, ITileImageSource* source, IUnknown* companion,
                         std::uint64_t budget, std::uint32_t workerCount)
{
    switch (blockCachePixelBytes(pixelFormat)) {
    case 16:
        return createBlockCacheUnits16M(out, pixelFormat, source, companion, budget, workerCount);
    case 1:
        return createBlockCacheUnits1M(out, pixelFormat, source, companion, budget, workerCount);
    case 8:
        return createBlockCacheUnits8M(out, pixelFormat, source, companion, budget, workerCount);
    case 4:
        return createBlockCacheUnits4M(out, pixelFormat, source, companion, budget, workerCount);
    default:
        return E_INVALIDARG;
    }
}

} // namespace vm
