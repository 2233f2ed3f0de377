/*
 * Serves image requests from a table of entries, and loads what is not there yet on worker threads
 * that each drain one queue. A request for a loaded entry is answered by a task on the main queue;
 * otherwise it gets a record in pending_ and an item in a queue. The worker takes the item, loads
 * the image into the entry, removes the record and posts the answer. mainLock_ guards the entries,
 * the queues, the pending records and the list of used entries, while file loading runs outside
 * it. Shutdown raises the stop flag, joins the workers and then detaches the requesters still
 * queued.
 */
#include "applications/ui/loader/view_image_loader.h"

#include "applications/app/context/app_services.h"
#include "applications/ui/loader/deep_zoom_loading.h"
#include "applications/ui/loader/image_file_loading.h"
#include "applications/ui/loader/image_notification.h"
#include "applications/ui/loader/loader_object.h"
#include "applications/ui/loader/map_tile_loading.h"
#include "platform/file_status.h"

namespace vm {

namespace {

inline constexpr std::size_t kLoaderThreadStack = 256 * 1024;

// Gives 0 for a null name, a folder or a file whose status cannot be read. addEntry stores the
// value in the entry, and dropChangedFile later compares it with the time on disk.
std::uint64_t lastWriteTime(const char16_t* name)
{
    FileStatus status;
    if (!name || FAILED(getFileStatus(name, &status)) || status.isFolder)
        return 0;
    return status.lastWrite;
}

// Gives back the two references that retainedCopy took. An item built directly from borrowed
// pointers must not come here.
void releaseItem(LoaderQueueItem& item)
{
    releaseInterface(item.entry);
    releaseInterface(item.requester);
}

// A queued item owns a reference to its entry and to its requester, so both outlive the wait in
// the queue.
LoaderQueueItem retainedCopy(const LoaderQueueItem& item)
{
    LoaderQueueItem copy;
    constructInterfacePointer(copy.entry, item.entry);
    constructInterfacePointer(copy.requester, item.requester);
    copy.cookie = item.cookie;
    return copy;
}

// Builds the record that identifies a request by entry, requester and cookie. Insert, find and
// remove all go through it, so they agree on the requester pointer being the IUnknown one.
PendingRequest pendingOf(const LoaderQueueItem& item)
{
    PendingRequest record;
    record.entry = item.entry;
    record.listener = static_cast<IUnknown*>(item.requester);
    record.value = item.cookie;
    return record;
}

} // namespace

// --- Creation and shutdown ---

HRESULT ViewImageLoader::init(const ViewImageLoaderSetup& setup, const LoaderHooks& hooks, LoaderWorkHook* workHook)
{
    // Comes first because shutdownLoader returns at once without a stop flag; with it, a loader
    // whose init fails further down still gets its threads joined.
    VM_RETURN_IF_FAILED(createLoaderStopFlag(stop_.put()));
    if (!setup.diskCache || !setup.mainQueue)
        return E_INVALIDARG;
    // The cache must also offer the file interface, or init fails here.
    VM_RETURN_IF_FAILED(
        setup.diskCache->QueryInterface(IFileDiskCache::IID_, reinterpret_cast<void**>(fileCache_.put())));
    diskCache_.retain(setup.diskCache);
    mainQueue_.retain(setup.mainQueue);
    mapProviders_ = setup.mapProviders;
    appQueues_ = setup.appQueues;
    orthoLayers_ = setup.orthoLayers;
    mapTiles_ = setup.mapTiles;
    appEvents_ = setup.appEvents;
    clock_ = hooks.clock;
    workHook_ = workHook;
    defaultQuality_.store(setup.defaultQuality);
    topLevelQuality_.store(setup.topLevelQuality);
    // All events exist before the first thread starts, since a worker waits on its event straight
    // away.
    for (std::uint32_t i = 0; i < kLoaderQueueCount; ++i)
        VM_RETURN_IF_FAILED(createEvent(false, false, &events_[i]));
    for (std::uint32_t i = 0; i < kLoaderQueueCount; ++i) {
        // The thread gets a pointer to this record, so it lives in the loader and not on the stack
        // of init.
        starts_[i] = ThreadStart{this, i};
        if (FAILED(threads_[i].start(&ViewImageLoader::threadMain, &starts_[i], kLoaderThreadStack)))
            return E_FAIL;
    }
    return S_OK;
}

ViewImageLoader::~ViewImageLoader()
{
    // Must precede the destruction of the events, which the workers wait on until they are joined.
    shutdownLoader();
    for (Event*& event : events_) {
        destroyEvent(event);
        event = nullptr;
    }
    std::lock_guard<CriticalSection> lock(mainLock_);
    // Unlinking the oldest entry makes the next one the oldest, until the list is empty.
    while (oldest_)
        unlinkFromList(oldest_);
}

HRESULT ViewImageLoader::shutdownLoader()
{
    if (!stop_)
        return S_OK;
    // Raised before the events are set: a worker that woke first would find no stop, see an empty
    // queue and go back to waiting.
    stop_->raise();
    if (workHook_)
        workHook_->onStopping();
    for (Event* event : events_)
        if (event)
            event->set();
    // Threads that were not started, as after a failed init, are skipped. After the joins no
    // worker touches the queues any more.
    for (Thread& thread : threads_)
        if (thread.isStarted())
            thread.join();
    connections_.clear();
    GrowableArray<LoaderQueueItem> left;
    {
        std::lock_guard<CriticalSection> lock(mainLock_);
        // A second call, such as the destructor's after an explicit shutdown, ends here.
        if (shutDown_)
            return S_OK;
        shutDown_ = true;
        for (auto& queue : queues_) {
            for (LoaderQueueItem& item : queue) {
                // The references of the queued item move to `left` with the plain copy; they are
                // released at the end of this method.
                if (FAILED(left.push(item)))
                    releaseItem(item);
            }
            queue.free();
        }
    }
    // Detached outside the lock: a requester may call back into the loader.
    for (LoaderQueueItem& item : left) {
        Holder<ILoaderDetach> detach;
        if (item.requester &&
            SUCCEEDED(item.requester->QueryInterface(ILoaderDetach::IID_, reinterpret_cast<void**>(detach.put()))) &&
            detach)
            detach->detachLoader();
    }
    std::lock_guard<CriticalSection> lock(mainLock_);
    for (LoaderQueueItem& item : left) {
        // The record is built from the item's pointers, so it has to be removed before they are
        // released.
        removePending(item);
        releaseItem(item);
    }
    return S_OK;
}

HRESULT ViewImageLoader::setDeepZoomQualities(std::int32_t defaultQuality, std::int32_t topLevelQuality)
{
    // The two values are stored independently; a reader on another thread may see the new one of
    // the first and the old one of the second.
    defaultQuality_.store(defaultQuality, std::memory_order_relaxed);
    topLevelQuality_.store(topLevelQuality, std::memory_order_relaxed);
    return S_OK;
}

LoaderStatistics ViewImageLoader::statistics() const
{
    // The counters are read one after another while workers run, so together they are not an exact
    // snapshot.
    LoaderStatistics s;
    s.built = built_.load(std::memory_order_relaxed);
    s.tiles = tiles_.load(std::memory_order_relaxed);
    s.failed = failed_.load(std::memory_order_relaxed);
    return s;
}

std::uint32_t ViewImageLoader::pendingRequestCount()
{
    std::lock_guard<CriticalSection> lock(mainLock_);
    // The registration table keeps no live count of its own.
    std::uint32_t count = 0;
    for (std::uint32_t b = 0; b < pending_.bucketCount; ++b)
        for (PendingRequestNode* node = pending_.buckets[b]; node; node = node->next)
            ++count;
    return count;
}

// --- Lookups and requests ---

LoaderEntry* ViewImageLoader::findEntry(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x,
                                        std::int32_t y)
{
    // Needs mainLock_ held by the caller, and returns a pointer without a reference, good only
    // while the lock is held. The key points into `text`, which therefore has to live until the
    // lookup is done.
    StringHolder text;
    if (FAILED(setString(text, name)))
        return nullptr;
    LoaderEntryKey key;
    key.name = text.get();
    key.kind = kind;
    // Levels are 16 bits wide in the key, and y is the row while x is the column.
    key.level = static_cast<std::int16_t>(level);
    key.row = y;
    key.column = x;
    LoaderEntryNode* node = findTileNode(entries_, key);
    return node ? node->entry : nullptr;
}

HRESULT ViewImageLoader::getLoadedTile(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x,
                                       std::int32_t y, ILoaderImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::lock_guard<CriticalSection> lock(mainLock_);
    LoaderEntry* entry = findEntry(name, kind, level, x, y);
    // E_FAIL covers both an unknown entry and one whose image is not loaded yet; no load is
    // started here.
    if (!entry || !entry->image)
        return E_FAIL;
    // The reference is taken before the entry is touched, because touching may trim images.
    Holder<ILoaderImage> image = entry->image;
    touchLoaderEntry(entry);
    *out = image.detach();
    return S_OK;
}

HRESULT ViewImageLoader::getLoadedImage(const char16_t* name, std::uint32_t kind, ILoaderImage** out)
{
    // Whole images share the table with the tiles; kWholeImage in level, x and y sets them apart.
    return getLoadedTile(name, kind, kWholeImage, kWholeImage, kWholeImage, out);
}

HRESULT ViewImageLoader::requestTile(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x,
                                     std::int32_t y, IImageRequester* requester, std::uint32_t cookie)
{
    if (!name)
        return E_INVALIDARG;
    if (isStopping())
        return E_ABORT;
    // One lock spans the lookup and the insertion, so two threads cannot both add the same tile.
    // addEntry takes mainLock_ again inside it, which requires a lock its owner can enter twice.
    std::lock_guard<CriticalSection> lock(mainLock_);
    if (LoaderEntry* entry = findEntry(name, kind, level, x, y))
        return answerOrQueue(entry, requester, cookie);
    return addEntry(name, kind, level, x, y, nullptr, nullptr, requester, cookie);
}

HRESULT ViewImageLoader::requestImage(const char16_t* name, std::uint32_t kind, IImageRequester* requester,
                                      std::uint32_t cookie)
{
    return requestTile(name, kind, kWholeImage, kWholeImage, kWholeImage, requester, cookie);
}

// A loaded entry is answered through the main queue, never in the call.
HRESULT ViewImageLoader::answerOrQueue(LoaderEntry* entry, IImageRequester* requester, std::uint32_t cookie)
{
    // The caller holds mainLock_. Without a requester a loaded entry is merely marked as used, and
    // one that is not loaded stays as it is, with nothing queued.
    if (entry->image) {
        Holder<ILoaderImage> image = entry->image;
        touchLoaderEntry(entry);
        if (requester)
            postAnswer(LoaderQueueItem{entry, requester, cookie}, image.get(), S_OK);
        return S_OK;
    }
    if (!requester)
        return S_OK;
    return enqueueRequest(entry, requester, cookie);
}

HRESULT ViewImageLoader::addTileEntry(const char16_t* fileName, std::uint32_t kind, std::int32_t level, std::int32_t x,
                                      std::int32_t y, const char16_t* alias, ILoaderImage* image,
                                      IImageRequester* requester, std::uint32_t cookie)
{
    // The tile kinds form one run of numbers from deep-zoom colour to map tile, so two comparisons
    // are enough.
    if (kind < kImageKindDeepZoomColour || kind > kImageKindMapTile)
        return E_INVALIDARG;
    return addEntry(fileName, kind, level, x, y, alias, image, requester, cookie);
}

HRESULT ViewImageLoader::addImageEntry(const char16_t* fileName, std::uint32_t kind, const char16_t* alias,
                                       ILoaderImage* image, IImageRequester* requester, std::uint32_t cookie)
{
    return addEntry(fileName, kind, kWholeImage, kWholeImage, kWholeImage, alias, image, requester, cookie);
}

HRESULT ViewImageLoader::addEntry(const char16_t* fileName, std::uint32_t kind, std::int32_t level, std::int32_t x,
                                  std::int32_t y, const char16_t* alias, ILoaderImage* image,
                                  IImageRequester* requester, std::uint32_t cookie)
{
    // The kind shares the status word with the flags; a value above the mask would set flag bits.
    if (!fileName || kind > kLoaderKindMask)
        return E_INVALIDARG;
    const std::uint32_t status = kind | (alias ? kLoaderStatusAlias : 0u);
    Holder<LoaderEntry> entry;
    // The entry is made with the file name, which is what gets read from disk, while the table key
    // below uses the alias if there is one. Lookups therefore find an aliased entry by its alias,
    // and dropChangedFile finds it by its file.
    VM_RETURN_IF_FAILED(createLoaderEntryAt(entry.put(), fileName, status, level, x, y, lastWriteTime(fileName)));
    StringHolder keyName;
    VM_RETURN_IF_FAILED(setString(keyName, alias ? alias : fileName));
    LoaderEntryKey key = entry->key();
    key.name = keyName.get();
    std::lock_guard<CriticalSection> lock(mainLock_);
    VM_RETURN_IF_FAILED(insertTileNode(entries_, key, entry.get(), nullptr));
    // With an image supplied there is nothing to load, and the requester gets no callback from
    // here.
    if (image) {
        entry->image.retain(image);
        touchLoaderEntry(entry.get());
        return S_OK;
    }
    // While stopping, the entry stays in the table but no work is queued for it.
    if (!requester || isStopping())
        return S_OK;
    return enqueueRequest(entry.get(), requester, cookie);
}

std::int32_t ViewImageLoader::hasTile(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x,
                                      std::int32_t y)
{
    std::lock_guard<CriticalSection> lock(mainLock_);
    // Says 1 as soon as the entry exists, even if its image is not loaded.
    return findEntry(name, kind, level, x, y) ? 1 : 0;
}

std::int32_t ViewImageLoader::hasImage(const char16_t* name, std::uint32_t kind)
{
    return hasTile(name, kind, kWholeImage, kWholeImage, kWholeImage);
}

std::int32_t ViewImageLoader::removeTile(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x,
                                         std::int32_t y)
{
    std::lock_guard<CriticalSection> lock(mainLock_);
    LoaderEntry* entry = findEntry(name, kind, level, x, y);
    if (!entry)
        return 0;
    removeLoaderEntry(entry);
    return 1;
}

std::int32_t ViewImageLoader::removeImage(const char16_t* name, std::uint32_t kind)
{
    return removeTile(name, kind, kWholeImage, kWholeImage, kWholeImage);
}

HRESULT ViewImageLoader::dropChangedFile(const char16_t* fileName)
{
    FileStatus status;
    // A file that is gone or cannot be read drops nothing; its entries stay.
    if (!fileName || FAILED(getFileStatus(fileName, &status)))
        return S_OK;
    std::lock_guard<CriticalSection> lock(mainLock_);
    // Matches are collected first, as removing them during the walk would change the node chains
    // being followed. Different times count in either direction, so a file replaced by an older
    // one is stale too. An entry added while its file was missing holds 0 and is dropped once the
    // file exists with another time.
    GrowableArray<LoaderEntry*> stale;
    for (std::uint32_t b = 0; b < entries_.bucketCount; ++b)
        for (LoaderEntryNode* node = entries_.buckets[b]; node; node = node->next)
            if (loaderNamesEqual(node->entry->nameText(), fileName) && node->entry->fileTime != status.lastWrite)
                VM_RETURN_IF_FAILED(stale.push(node->entry));
    // The array holds bare pointers. A reference on each keeps an entry alive through its own
    // removal, and none is taken until the collecting can no longer fail.
    for (LoaderEntry* entry : stale)
        entry->AddRef();
    for (LoaderEntry* entry : stale) {
        removeLoaderEntry(entry);
        entry->Release();
    }
    return S_OK;
}

// --- Queues ---

HRESULT ViewImageLoader::enqueueRequest(LoaderEntry* entry, IImageRequester* requester, std::uint32_t cookie)
{
    const LoaderQueueItem item{entry, requester, cookie};
    const PendingRequest record = pendingOf(item);
    // The same requester asking for the same entry with the same cookie is answered once; 1 is a
    // success code that tells the caller the request was already pending.
    if (findRegistration(pending_, record))
        return 1;
    // The kind occupies the low bits of the status, so odd kinds go to the side queue and even
    // ones to the main queue.
    const std::uint32_t queue = (entry->status & 1u) ? kLoaderSideQueue : kLoaderMainQueue;
    VM_RETURN_IF_FAILED(insertRegistration(pending_, record, nullptr));
    const HRESULT hr = appendToQueue(item, queue);
    if (FAILED(hr)) {
        // Without this a request that was not queued would look pending, and asking again would
        // return 1 with no answer to follow.
        removeRegistration(pending_, record);
        return hr;
    }
    return S_OK;
}

HRESULT ViewImageLoader::appendToQueue(const LoaderQueueItem& item, std::uint32_t queue)
{
    // Callers hold mainLock_. The queue gets its own references, so the caller's item may be
    // released independently.
    LoaderQueueItem copy = retainedCopy(item);
    const HRESULT hr = queues_[queue].push(copy);
    if (FAILED(hr)) {
        releaseItem(copy);
        return hr;
    }
    const LoaderEntryKey& key = item.entry->key();
    // Runs with mainLock_ held, and again when a request moves to another queue, so a requester
    // can hear it more than once for one request.
    item.requester->onRequestQueued(item.cookie, key.level, key.column, key.row, item.entry->status & kLoaderKindMask);
    // The woken thread blocks in takeItem until the caller lets go of mainLock_.
    events_[queue]->set();
    return S_OK;
}

HRESULT ViewImageLoader::requeueRequest(const LoaderQueueItem& item, std::uint32_t queue)
{
    if (queue >= kLoaderQueueCount || !item.entry || !item.requester)
        return E_INVALIDARG;
    // The hook hears of the move under the lock: the thread of `queue` may
    // take the item at once, and its own move of it needs the lock, so the
    // moves are heard in the order they are made.
    std::lock_guard<CriticalSection> lock(mainLock_);
    VM_RETURN_IF_FAILED(appendToQueue(item, queue));
    if (workHook_)
        workHook_->onRequeued(queue, item);
    // Tells serveQueue that the request lives on elsewhere: it then posts no answer and leaves the
    // pending record in place, and releases just its own copy of the item.
    return kLoaderRequestMoved;
}

// For callers that already hold mainLock_; forgetRequest takes the lock itself.
void ViewImageLoader::removePending(const LoaderQueueItem& item) { removeRegistration(pending_, pendingOf(item)); }

void ViewImageLoader::forgetRequest(const LoaderQueueItem& item)
{
    std::lock_guard<CriticalSection> lock(mainLock_);
    removePending(item);
}

bool ViewImageLoader::isNameBusy(const char16_t* name)
{
    // Looks at entries with a pending request and compares file names, so a busy tile makes its
    // whole file busy, whatever the level or position.
    std::lock_guard<CriticalSection> lock(mainLock_);
    for (std::uint32_t b = 0; b < pending_.bucketCount; ++b)
        for (PendingRequestNode* node = pending_.buckets[b]; node; node = node->next)
            if ((node->key.entry->status & kLoaderStatusBusy) && loaderNamesEqual(node->key.entry->nameText(), name))
                return true;
    return false;
}

void ViewImageLoader::setEntryBusy(LoaderEntry* entry, bool busy)
{
    // Workers change other flags in the same status word, and an unlocked read and write could
    // lose one of them.
    std::lock_guard<CriticalSection> lock(mainLock_);
    if (busy)
        entry->status |= kLoaderStatusBusy;
    else
        entry->status &= ~kLoaderStatusBusy;
}

void ViewImageLoader::storeEntryImage(LoaderEntry* entry, ILoaderImage* image)
{
    std::lock_guard<CriticalSection> lock(mainLock_);
    // An entry that loses its image leaves the used list first, while the image is still there.
    if (entry->listed && !image)
        unlinkFromList(entry);
    entry->image.retain(image);
}

HRESULT ViewImageLoader::getEntryImage(LoaderEntry* entry, ILoaderImage** out)
{
    if (!out)
        return E_POINTER;
    // The reference is taken under the lock, since another thread may replace or drop the image.
    // No image gives S_FALSE and a null out.
    std::lock_guard<CriticalSection> lock(mainLock_);
    Holder<ILoaderImage> image = entry->image;
    *out = image.detach();
    return *out ? S_OK : S_FALSE;
}

void ViewImageLoader::postAnswer(const LoaderQueueItem& item, ILoaderImage* image, HRESULT result)
{
    // During shutdown the answer is dropped; the requester gets no notification from here.
    if (isStopping() || (appQueues_ && appQueues_->isShuttingDown()))
        return;
    const LoaderEntryKey& key = item.entry->key();
    ImageNotificationFields fields;
    fields.requester = item.requester;
    fields.image = image;
    fields.cookie = item.cookie;
    fields.level = key.level;
    fields.x = key.column;
    fields.y = key.row;
    fields.kind = key.kind & kLoaderKindMask;
    fields.result = result;
    Holder<ITask> task;
    if (SUCCEEDED(createImageNotification(task.put(), fields, stop_.get())))
        mainQueue_->Enqueue(task.get());
}

// --- Map tiles ---

namespace {

bool sameTile(LoaderEntry* a, LoaderEntry* b)
{
    // Two entry objects can stand for one tile, for instance when an entry is removed during its
    // download and then requested again, so differing pointers are compared by key and file name.
    if (a == b)
        return true;
    const LoaderEntryKey &ka = a->key(), &kb = b->key();
    return ka.kind == kb.kind && ka.level == kb.level && ka.row == kb.row && ka.column == kb.column &&
           loaderNamesEqual(a->nameText(), b->nameText());
}

// Broadcasts one tile request event with its 32-bit value on the main
// queue. The broadcast is not referenced: it owns the main queue (or
// outlives it), and a reference from a queued task would keep it alive
// through its own shutdown.
class TileEventTask final : public ComObject<TileEventTask, ITask> {
public:
    HRESULT init(IAppEvents* events, std::uint32_t code, std::uint32_t value)
    {
        events_ = events;
        code_ = code;
        value_ = value;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Receivers get a pointer into this task, valid during the call.
        events_->broadcastAppEvent(code_, &value_);
        return S_OK;
    }

private:
    IAppEvents* events_ = nullptr;
    std::uint32_t code_ = 0;
    std::uint32_t value_ = 0;
};

} // namespace

// The request's own pending record is never the downloader: only the
// threads that hold a download are looked at, and this thread is skipped.
std::int32_t ViewImageLoader::claimTileDownload(const LoaderQueueItem& item, std::uint32_t thread)
{
    // -1 means that no other thread holds the tile. For a thread index out of range it is returned
    // without claiming anything.
    if (thread >= kLoaderQueueCount)
        return -1;
    std::lock_guard<CriticalSection> lock(mainLock_);
    // Search and claim share one lock, so two threads asking for the same tile cannot both get -1
    // and download it twice.
    for (std::uint32_t t = kFirstDownloadQueue; t <= kLastDownloadQueue; ++t)
        if (t != thread && downloading_[t] && sameTile(downloading_[t], item.entry))
            return std::int32_t(t);
    item.entry->status |= kLoaderStatusBusy;
    downloading_[thread] = item.entry;
    return -1;
}

void ViewImageLoader::endTileDownload(const LoaderQueueItem& item, std::uint32_t thread)
{
    std::lock_guard<CriticalSection> lock(mainLock_);
    item.entry->status &= ~kLoaderStatusBusy;
    // The slot is cleared only while it still names this entry; the busy flag goes in either case.
    if (thread < kLoaderQueueCount && downloading_[thread] == item.entry)
        downloading_[thread] = nullptr;
}

void ViewImageLoader::setEntryCacheKey(LoaderEntry* entry, IUnknown* key)
{
    std::lock_guard<CriticalSection> lock(mainLock_);
    entry->setCacheKey(key);
}

void ViewImageLoader::postTileEvent(std::uint32_t code, std::uint32_t value)
{
    if (!appEvents_ || isStopping() || (appQueues_ && appQueues_->isShuttingDown()))
        return;
    Holder<ITask> task;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    if (SUCCEEDED((createObject<ITask, TileEventTask>(task.put(), appEvents_, code, value))))
        mainQueue_->Enqueue(task.get());
}

// --- Worker threads ---

std::uint32_t ViewImageLoader::threadMain(void* argument)
{
    const ThreadStart* start = static_cast<const ThreadStart*>(argument);
    lowerThreadPriority(-1);
    start->loader->serveQueue(start->index);
    return 0;
}

void ViewImageLoader::serveQueue(std::uint32_t index)
{
    for (;;) {
        // One wake-up may stand for several pushes, so the loop below empties the queue before
        // waiting again.
        events_[index]->wait(kInfiniteWait);
        if (isStopping())
            return;
        LoaderQueueItem item;
        while (takeItem(index, &item)) {
            if (workHook_)
                workHook_->beforeWork(index, item);
            Holder<ILoaderImage> image;
            const HRESULT hr = workOnItem(index, item, &image);
            // A moved request is still pending and will be answered by the thread that has it now.
            // Other results are answered here, failures included, and an obsolete request counts
            // as a failure through its E_ABORT.
            if (hr != kLoaderRequestMoved) {
                if (FAILED(hr))
                    failed_.fetch_add(1, std::memory_order_relaxed);
                // No longer pending before the answer can arrive, so the
                // requester may ask again from its callback.
                {
                    std::lock_guard<CriticalSection> lock(mainLock_);
                    removePending(item);
                }
                postAnswer(item, image.get(), hr);
            }
            if (workHook_ && hr != kLoaderRequestMoved)
                workHook_->afterAnswer(index, item);
            releaseItem(item);
            // Items still queued are left for shutdownLoader, which detaches their requesters.
            if (isStopping())
                return;
        }
    }
}

// Takes the newest item first: after pushes of A, B and C, C is served next. The queue's
// references pass to the caller, who has to call releaseItem.
bool ViewImageLoader::takeItem(std::uint32_t index, LoaderQueueItem* item)
{
    std::lock_guard<CriticalSection> lock(mainLock_);
    GrowableArray<LoaderQueueItem>& queue = queues_[index];
    if (queue.empty())
        return false;
    *item = queue[queue.size() - 1];
    queue.setSize(queue.size() - 1);
    // Records which thread works on the request now; the record itself stays until the work is
    // done.
    if (PendingRequestNode* node = findRegistration(pending_, pendingOf(*item)))
        node->key.threadIndex = index;
    return true;
}

// The answer's image is taken under the lock before the entry is marked
// used: marking may trim, and an image evicted between loading and
// answering is loaded again rather than handed out released.
HRESULT ViewImageLoader::workOnItem(std::uint32_t index, const LoaderQueueItem& item, Holder<ILoaderImage>* image)
{
    const LoaderEntryKey& key = item.entry->key();
    // Asked before any loading, so a request nobody wants any more costs no decoding.
    if (item.requester->isRequestObsolete(item.cookie, key.level, key.column, key.row))
        return E_ABORT;
    // Three rounds bound the work when the image keeps being evicted before it can be taken; after
    // that the request fails.
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool loaded;
        {
            std::lock_guard<CriticalSection> lock(mainLock_);
            loaded = bool(item.entry->image);
        }
        // An earlier request for the same entry may have loaded it while this one waited.
        if (!loaded) {
            const HRESULT hr = loadEntry(index, item);
            if (hr == kLoaderRequestMoved || FAILED(hr))
                return hr;
        }
        if (workHook_)
            workHook_->afterLoad(index, item);
        std::lock_guard<CriticalSection> lock(mainLock_);
        if (item.entry->image) {
            *image = item.entry->image;
            touchLoaderEntry(item.entry);
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT ViewImageLoader::loadEntry(std::uint32_t index, const LoaderQueueItem& item)
{
    const std::uint32_t kind = item.entry->key().kind;
    // The tile loaders get this loader as their host, along with the thread index; the remaining
    // kinds are read directly from their image file.
    switch (kind) {
    case kImageKindDeepZoomColour:
    case kImageKindDeepZoomDepth:
        return loadDeepZoomEntry(*this, item, index);
    case kImageKindMapTile:
        return loadMapTile(*this, item, index);
    default:
        return storeFileImage(item);
    }
}

HRESULT ViewImageLoader::storeFileImage(const LoaderQueueItem& item)
{
    Holder<ILoaderImage> image;
    ImageFileLoad report;
    // Decoding runs without mainLock_, so other threads and callers are not held up by it.
    const HRESULT hr = loadImageFile(item.entry->nameText(), item.entry->key().kind, clock_, image.put(), &report);
    std::lock_guard<CriticalSection> lock(mainLock_);
    // The flag is kept even when the load failed afterwards.
    if (report.scaled)
        item.entry->status |= kLoaderStatusScaled;
    if (FAILED(hr))
        return hr;
    // The entry leaves the used list before its image is replaced; workOnItem touches it again
    // when it takes the answer.
    if (item.entry->listed)
        unlinkFromList(item.entry);
    item.entry->image = image;
    return S_OK;
}

// --- Factories ---

HRESULT createViewImageLoaderForTest(const ViewImageLoaderSetup& setup, const LoaderHooks& hooks,
                                     LoaderWorkHook* workHook, IViewImageLoader** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewImageLoader, ViewImageLoader>(out, setup, hooks, workHook);
}

HRESULT createViewImageLoader(const ViewImageLoaderSetup& setup, IViewImageLoader** out)
{
    return createViewImageLoaderForTest(setup, LoaderHooks{}, nullptr, out);
}

HRESULT createViewImageLoader(const ViewImageLoaderSetup& setup, IViewImageLoader** out, const LoaderHooks& hooks)
{
    return createViewImageLoaderForTest(setup, hooks, nullptr, out);
}

// Null for a null loader or one of another class, as dynamic_cast gives.
DeepZoomLoadHost* loaderHostOf(IViewImageLoader* loader) { return dynamic_cast<ViewImageLoader*>(loader); }

HRESULT getLoaderStatistics(IViewImageLoader* loader, LoaderStatistics* out)
{
    // The zeros are written before the class check, so a loader of another class leaves a defined
    // result along with E_INVALIDARG.
    if (!out)
        return E_POINTER;
    *out = LoaderStatistics{};
    auto* known = dynamic_cast<ViewImageLoader*>(loader);
    if (!known)
        return E_INVALIDARG;
    *out = known->statistics();
    return S_OK;
}

std::uint32_t loaderPendingRequestCount(IViewImageLoader* loader)
{
    auto* known = dynamic_cast<ViewImageLoader*>(loader);
    // 0 can mean no pending requests or a loader of another class; the two byte totals below share
    // this ambiguity.
    return known ? known->pendingRequestCount() : 0;
}

std::uint64_t loaderTotalBytes(IViewImageLoader* loader)
{
    auto* known = dynamic_cast<ViewImageLoader*>(loader);
    return known ? known->totalBytes() : 0;
}

std::uint64_t loaderSideTotalBytes(IViewImageLoader* loader)
{
    auto* known = dynamic_cast<ViewImageLoader*>(loader);
    return known ? known->sideTotalBytes() : 0;
}

} // namespace vm
