// The loader's memory: the most-recently-used list of loaded entries, the
// byte totals and their trimming, and taking entries out of the table.
#include "applications/ui/loader/loader_object.h"

namespace vm {

namespace {

// True when bits 0 and 2 are both set: kind 5 qualifies, kind 1 does not. Trimming passes such
// entries over.
bool isPinned(std::uint32_t status) { return (status & 5u) == 5u; }
// The odd kinds (1, 3 and 5) also count towards the side total, which has its own, smaller budget.
bool isSideKind(std::uint32_t status) { return (status & 1u) != 0; }

} // namespace

std::uint64_t ViewImageLoader::totalBytes()
{
    std::lock_guard<CriticalSection> lock(mainLock_);
    return total_;
}

std::uint64_t ViewImageLoader::sideTotalBytes()
{
    std::lock_guard<CriticalSection> lock(mainLock_);
    return sideTotal_;
}

// Marks a loaded entry as the most recently used; call it with the main lock held. With A, B, C
// listed from oldest to newest, touching A makes B the oldest and gives B, C, A. Bytes are added
// only when an entry joins the list, not when it moves.
void ViewImageLoader::touchLoaderEntry(LoaderEntry* entry)
{
    if (!entry->image || (entry->status & kLoaderStatusRemoved))
        return;
    ++entry->useCount;
    const bool wasListed = entry->listed;
    if (wasListed) {
        if (newest_ == entry)
            return;
        // Out of its place, keeping the bytes counted.
        if (entry->newer)
            entry->newer->older = entry->older;
        if (entry->older)
            entry->older->newer = entry->newer;
        if (oldest_ == entry)
            oldest_ = entry->newer;
    }
    entry->older = newest_;
    entry->newer = nullptr;
    if (newest_)
        newest_->newer = entry;
    newest_ = entry;
    if (!oldest_)
        oldest_ = entry;
    entry->listed = true;
    if (wasListed || isPinned(entry->status))
        return;
    const std::uint64_t bytes = entry->image->getByteSize();
    total_ += bytes;
    if (isSideKind(entry->status))
        sideTotal_ += bytes;
    // The entry is already listed as the newest, so it is the last candidate for eviction. It can
    // still lose its image here if the older ones do not free enough, so callers must not assume
    // that the image survives.
    if (total_ > budget_)
        trimLoaderMemory();
}

// Unlinks a listed entry and takes its bytes off the totals.
void ViewImageLoader::unlinkFromList(LoaderEntry* entry)
{
    if (!entry->listed)
        return;
    if (entry->newer)
        entry->newer->older = entry->older;
    else
        newest_ = entry->older;
    if (entry->older)
        entry->older->newer = entry->newer;
    else
        oldest_ = entry->newer;
    entry->newer = nullptr;
    entry->older = nullptr;
    entry->listed = false;
    if (isPinned(entry->status) || !entry->image)
        return;
    // The size is read from the image, so an entry must be unlinked before its image is dropped.
    // The subtraction stops at zero because an unsigned total would otherwise wrap to a huge value
    // if the image has grown since it was counted.
    const std::uint64_t bytes = entry->image->getByteSize();
    total_ = total_ >= bytes ? total_ - bytes : 0;
    if (isSideKind(entry->status))
        sideTotal_ = sideTotal_ >= bytes ? sideTotal_ - bytes : 0;
    if (total_ > kLoaderRecountLimit || sideTotal_ > kLoaderRecountLimit)
        recountTotals();
}

void ViewImageLoader::recountTotals()
{
    total_ = 0;
    sideTotal_ = 0;
    for (LoaderEntry* e = oldest_; e; e = e->newer) {
        if (!e->image)
            continue;
        const std::uint64_t bytes = e->image->getByteSize();
        total_ += bytes;
        if (isSideKind(e->status))
            sideTotal_ += bytes;
    }
}

// Queued requests whose entry already has its image are answered first:
// after eviction they would be answered with nothing.
void ViewImageLoader::answerLoadedQueueItems()
{
    for (std::uint32_t q = 0; q <= kLoaderBuildQueue; ++q) {
        GrowableArray<LoaderQueueItem>& queue = queues_[q];
        std::uint64_t kept = 0;
        for (std::uint64_t i = 0; i < queue.size(); ++i) {
            LoaderQueueItem item = queue[i];
            if (!item.entry->image) {
                // Items still waiting slide down in order: if only the middle one of three is
                // loaded, the third moves to index 1 and the size becomes 2. The write index never
                // passes the read index.
                queue[kept++] = item;
                continue;
            }
            removePending(item);
            postAnswer(item, item.entry->image.get(), S_OK);
            releaseInterface(item.entry);
            releaseInterface(item.requester);
        }
        queue.setSize(kept);
    }
}

// Drops the image but leaves the entry in the table. The local reference keeps the image alive,
// and unlinking comes first because it needs the image's size.
void ViewImageLoader::evictEntry(LoaderEntry* entry)
{
    Holder<ILoaderImage> image = entry->image;
    unlinkFromList(entry);
    image->persist(fileCache_.get(), entry->cacheKey());
    entry->image.reset();
}

void ViewImageLoader::trimLoaderMemory()
{
    answerLoadedQueueItems();
    // Trimming goes well below the budget so that the next load does not start it again: with
    // 393216000 bytes allowed, it aims for 275251200.
    const std::uint64_t target = budget_ * 7 / 10;
    LoaderEntry* entry = oldest_;
    while (entry && target < total_) {
        // Read before the eviction, which clears the entry's links.
        LoaderEntry* next = entry->newer;
        // Checked anew for each entry, because evictions lower the side total: side kinds are
        // spared once it is within its budget.
        const bool evictable = !isSideKind(entry->status) || sideTotal_ > sideBudget_;
        if (evictable && !isPinned(entry->status) && entry->image)
            evictEntry(entry);
        entry = next;
    }
    recountTotals();
}

void ViewImageLoader::eraseTableNode(LoaderEntry* entry)
{
    // The node must hold this very entry, since another one may be filed under the same key. If it
    // does not, the buckets are searched by pointer, and an entry that is not found is left alone.
    if (LoaderEntryNode* node = findTileNode(entries_, entry->key()); node && node->entry == entry) {
        unlinkTileNode(entries_, node);
        return;
    }
    for (std::uint32_t b = 0; b < entries_.bucketCount; ++b)
        for (LoaderEntryNode* node = entries_.buckets[b]; node; node = node->next)
            if (node->entry == entry) {
                unlinkTileNode(entries_, node);
                return;
            }
}

void ViewImageLoader::removeLoaderEntry(LoaderEntry* entry)
{
    std::lock_guard<CriticalSection> lock(mainLock_);
    // Keeps the entry alive to the end of the call, even if the table held the last other
    // reference.
    Holder<LoaderEntry> keep(entry);
    entry->status |= kLoaderStatusRemoved;
    // An entry not listed yet keeps the removed flag, so touchLoaderEntry will not list it if its
    // load finishes later. Unlike eviction, removal neither persists nor clears the image.
    if (entry->listed) {
        unlinkFromList(entry);
        entry->status &= ~kLoaderStatusRemoved;
    }
    eraseTableNode(entry);
}

} // namespace vm
