// The loader object behind createViewImageLoader: its tables, queues,
// threads and memory list. Internal to the loader folder.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/containers/growable_array.h"
#include "applications/ui/loader/image_notification.h"
#include "applications/ui/loader/loader_internals.h"
#include "applications/ui/loader/map_tile_loading.h"
#include "platform/threading.h"

#include <atomic>
#include <cstdint>

namespace vm {

// Test seams of the worker threads: called on the worker thread, outside
// the main lock, with the item it took.
class LoaderWorkHook {
public:
    virtual ~LoaderWorkHook() = default;
    // Just after the item was taken from queue `thread`.
    virtual void beforeWork(std::uint32_t thread, const LoaderQueueItem& item) = 0;
    // After the entry was found loaded or was loaded, before its image is
    // taken for the answer.
    virtual void afterLoad(std::uint32_t thread, const LoaderQueueItem& item) = 0;
    // After the item's answer was posted and its pending record removed.
    virtual void afterAnswer(std::uint32_t thread, const LoaderQueueItem& item) = 0;
    // After a load step moved the item to queue `queue`, on the thread
    // that moved it, under the loader's lock (so in the order of the moves).
    virtual void onRequeued(std::uint32_t queue, const LoaderQueueItem& item) { (void)queue, (void)item; }
    // On the thread that shuts the loader down, once the stop flag is
    // raised and before the threads are waited for.
    virtual void onStopping() {}
};

inline constexpr std::uint64_t kLoaderBudget = 393216000; // 0x17700000
inline constexpr std::uint64_t kLoaderSideBudget = 10240000;
// Totals above this after a subtraction are recounted from the list.
inline constexpr std::uint64_t kLoaderRecountLimit = 0x4FFFFFFF;
// The seed of the generator that spreads downloads over their threads.
inline constexpr std::uint32_t kLoaderDownloadSeed = 0x191B;

class ViewImageLoader final : public ComObject<ViewImageLoader, IViewImageLoader>,
                              public MapTileLoadHost,
                              public MapTileEvents {
public:
    HRESULT init(const ViewImageLoaderSetup& setup, const LoaderHooks& hooks, LoaderWorkHook* workHook);

    // IViewImageLoader
    HRESULT getLoadedTile(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x, std::int32_t y,
                          ILoaderImage** out) override;
    HRESULT getLoadedImage(const char16_t* name, std::uint32_t kind, ILoaderImage** out) override;
    HRESULT requestTile(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x, std::int32_t y,
                        IImageRequester* requester, std::uint32_t cookie) override;
    HRESULT requestImage(const char16_t* name, std::uint32_t kind, IImageRequester* requester,
                         std::uint32_t cookie) override;
    HRESULT addTileEntry(const char16_t* fileName, std::uint32_t kind, std::int32_t level, std::int32_t x,
                         std::int32_t y, const char16_t* alias, ILoaderImage* image, IImageRequester* requester,
                         std::uint32_t cookie) override;
    HRESULT addImageEntry(const char16_t* fileName, std::uint32_t kind, const char16_t* alias, ILoaderImage* image,
                          IImageRequester* requester, std::uint32_t cookie) override;
    std::int32_t hasTile(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x,
                         std::int32_t y) override;
    std::int32_t hasImage(const char16_t* name, std::uint32_t kind) override;
    HRESULT shutdownLoader() override;
    HRESULT setDeepZoomQualities(std::int32_t defaultQuality, std::int32_t topLevelQuality) override;
    HRESULT dropChangedFile(const char16_t* fileName) override;
    std::int32_t removeTile(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x,
                            std::int32_t y) override;
    std::int32_t removeImage(const char16_t* name, std::uint32_t kind) override;
    std::uint64_t getBudgetFifth() override { return kLoaderBudget / 5; }

    // DeepZoomLoadHost
    HRESULT requeueRequest(const LoaderQueueItem& item, std::uint32_t queue) override;
    bool isNameBusy(const char16_t* name) override;
    void setEntryBusy(LoaderEntry* entry, bool busy) override;
    void storeEntryImage(LoaderEntry* entry, ILoaderImage* image) override;
    HRESULT getEntryImage(LoaderEntry* entry, ILoaderImage** out) override;
    void removeLoaderEntry(LoaderEntry* entry) override;
    void forgetRequest(const LoaderQueueItem& item) override;
    IViewImageLoader* loader() override { return this; }
    IFileDiskCache* diskCache() override { return fileCache_.get(); }
    std::int32_t defaultQuality() override { return defaultQuality_.load(std::memory_order_relaxed); }
    std::int32_t topLevelQuality() override { return topLevelQuality_.load(std::memory_order_relaxed); }
    IOrthoLayerSource* orthoLayers() override { return orthoLayers_; }
    TileBuildClock* buildClock() override { return clock_; }
    bool isStopping() override { return stop_->isSet(); }
    void countMapBuilt() override { built_.fetch_add(1, std::memory_order_relaxed); }
    void countTileRead() override { tiles_.fetch_add(1, std::memory_order_relaxed); }

    // MapTileLoadHost
    MapTileProvider* mapTileProvider() override { return mapTiles_; }
    CriticalSection& mapTileFileLock() override { return mapFileLock_; }
    CriticalSection& mapTileTileLock() override { return mapTileLock_; }
    MapTileConnections& mapTileConnections() override { return connections_; }
    MapTileEvents& mapTileEvents() override { return *this; }
    std::uint32_t pickDownloadQueue() override { return downloadPicker_.pick(); }
    std::int32_t claimTileDownload(const LoaderQueueItem& item, std::uint32_t thread) override;
    void endTileDownload(const LoaderQueueItem& item, std::uint32_t thread) override;
    void setEntryCacheKey(LoaderEntry* entry, IUnknown* key) override;

    // MapTileEvents: posted to the main queue, broadcast there.
    void postTileEvent(std::uint32_t code, std::uint32_t value) override;
    bool downloadCancelled() override { return isStopping(); }

    LoaderStatistics statistics() const;
    // Requests not answered yet (under the main lock).
    std::uint32_t pendingRequestCount();
    // Byte totals, for tests (under the main lock).
    std::uint64_t totalBytes();
    std::uint64_t sideTotalBytes();

private:
    friend class ComObject<ViewImageLoader, IViewImageLoader>;
    struct ThreadStart {
        ViewImageLoader* loader = nullptr;
        std::uint32_t index = 0;
    };
    ~ViewImageLoader() override;

    // Under the main lock.
    LoaderEntry* findEntry(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x,
                           std::int32_t y);
    HRESULT addEntry(const char16_t* fileName, std::uint32_t kind, std::int32_t level, std::int32_t x, std::int32_t y,
                     const char16_t* alias, ILoaderImage* image, IImageRequester* requester, std::uint32_t cookie);
    HRESULT answerOrQueue(LoaderEntry* entry, IImageRequester* requester, std::uint32_t cookie);
    HRESULT enqueueRequest(LoaderEntry* entry, IImageRequester* requester, std::uint32_t cookie);
    HRESULT appendToQueue(const LoaderQueueItem& item, std::uint32_t queue);
    void removePending(const LoaderQueueItem& item);
    void touchLoaderEntry(LoaderEntry* entry);
    void trimLoaderMemory();
    void answerLoadedQueueItems();
    void evictEntry(LoaderEntry* entry);
    void unlinkFromList(LoaderEntry* entry);
    void recountTotals();
    void eraseTableNode(LoaderEntry* entry);

    // Posts the answer unless the loader or the application is stopping.
    void postAnswer(const LoaderQueueItem& item, ILoaderImage* image, HRESULT result);

    static std::uint32_t threadMain(void* argument);
    void serveQueue(std::uint32_t index);
    bool takeItem(std::uint32_t index, LoaderQueueItem* item);
    HRESULT workOnItem(std::uint32_t index, const LoaderQueueItem& item, Holder<ILoaderImage>* image);
    HRESULT loadEntry(std::uint32_t index, const LoaderQueueItem& item);
    HRESULT storeFileImage(const LoaderQueueItem& item);

    Holder<IDiskCache> diskCache_;
    Holder<IFileDiskCache> fileCache_;
    Holder<ITaskExecutor> mainQueue_;
    IMapProviderList* mapProviders_ = nullptr;
    MapTileProvider* mapTiles_ = nullptr;
    IAppEvents* appEvents_ = nullptr; // outlives the loader, as the queues
    IAppQueues* appQueues_ = nullptr;
    IOrthoLayerSource* orthoLayers_ = nullptr;
    TileBuildClock* clock_ = nullptr;
    LoaderWorkHook* workHook_ = nullptr;
    std::atomic<std::int32_t> defaultQuality_{-1};
    std::atomic<std::int32_t> topLevelQuality_{100};

    CriticalSection mainLock_{4000};
    LoaderEntryTable entries_;
    PendingRequestTable pending_;
    GrowableArray<LoaderQueueItem> queues_[kLoaderQueueCount];
    Event* events_[kLoaderQueueCount] = {};
    Thread threads_[kLoaderQueueCount];
    ThreadStart starts_[kLoaderQueueCount];
    LoaderEntry* newest_ = nullptr;
    LoaderEntry* oldest_ = nullptr;
    std::uint64_t total_ = 0;
    std::uint64_t sideTotal_ = 0;
    std::uint64_t budget_ = kLoaderBudget;
    std::uint64_t sideBudget_ = kLoaderSideBudget;
    Holder<LoaderStopFlag> stop_; // made first in init
    bool shutDown_ = false; // under the main lock
    // The map-tile locks, taken before the main lock, never after it.
    CriticalSection mapFileLock_;
    CriticalSection mapTileLock_;
    MapTileConnections connections_;
    DownloadQueuePicker downloadPicker_{kLoaderDownloadSeed};
    // The entry each download thread is downloading (under the main lock).
    LoaderEntry* downloading_[kLoaderQueueCount] = {};
    std::atomic<std::uint32_t> built_{0};
    std::atomic<std::uint32_t> tiles_{0};
    std::atomic<std::uint32_t> failed_{0};
};

// createViewImageLoader with a work hook, for tests; the hook outlives the
// loader.
HRESULT createViewImageLoaderForTest(const ViewImageLoaderSetup& setup, const LoaderHooks& hooks,
                                     LoaderWorkHook* workHook, IViewImageLoader** out);
// The byte totals of a loader made here (0 for another object).
std::uint64_t loaderTotalBytes(IViewImageLoader* loader);
std::uint64_t loaderSideTotalBytes(IViewImageLoader* loader);

} // namespace vm
