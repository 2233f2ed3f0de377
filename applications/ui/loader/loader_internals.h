// What the loader's load steps share with the loader object: the queue
// item a worker thread takes, and the host through which the deep-zoom
// steps move requests between queues, mark entries busy, store images and
// reach the disk cache, the qualities and the ortho resolver.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/ui/loader/view_image_loader.h"
#include "applications/ui/views2d/tile_pyramid.h"
#include "applications/ui/views2d/tile_tables.h"

#include <cstdint>

namespace vm {

// The number of request queues, events and worker threads.
inline constexpr std::uint32_t kLoaderQueueCount = 10;
// The queue of thumbnails and depth maps, the queue of everything else,
// the queue whose thread builds deep-zoom maps.
inline constexpr std::uint32_t kLoaderSideQueue = 0;
inline constexpr std::uint32_t kLoaderMainQueue = 1;
inline constexpr std::uint32_t kLoaderBuildQueue = 2;

// What a load step answers when it moved its request to another queue
// (E_PENDING): the calling thread reports nothing for it.
inline constexpr HRESULT kLoaderRequestMoved = makeHresult(0x8000000Au);

// One queued request. Inside a queue the item owns a reference to the
// entry and the requester; an item handed to a load step is borrowed for
// the call (copies kept longer take their own references).
struct LoaderQueueItem {
    LoaderEntry* entry = nullptr;
    IImageRequester* requester = nullptr;
    std::uint32_t cookie = 0;
};

// The loader as its load steps see it. Every call may be made from any
// worker thread without the main lock held (each takes it itself), except
// where noted.
class DeepZoomLoadHost {
public:
    // Appends a copy of the item to queue `queue` (references added), tells
    // the requester again and wakes that queue's thread. The pending record
    // stays. kLoaderRequestMoved, which the load step returns as its own
    // result so the calling thread reports nothing; E_INVALIDARG for a queue
    // past the last.
    virtual HRESULT requeueRequest(const LoaderQueueItem& item, std::uint32_t queue) = 0;
    // Whether a pending request of an entry of this name (any kind, level
    // or position) has status kLoaderStatusBusy.
    virtual bool isNameBusy(const char16_t* name) = 0;
    // Sets or clears kLoaderStatusBusy on the entry's status word.
    virtual void setEntryBusy(LoaderEntry* entry, bool busy) = 0;
    // Stores the image in the entry (replacing an earlier one; null clears
    // it).
    virtual void storeEntryImage(LoaderEntry* entry, ILoaderImage* image) = 0;
    // The entry's image with a reference; S_FALSE and null when it has none.
    virtual HRESULT getEntryImage(LoaderEntry* entry, ILoaderImage** out) = 0;
    // Takes the entry out of the table (and the list).
    virtual void removeLoaderEntry(LoaderEntry* entry) = 0;
    // The loader itself (no reference added), for requestImage,
    // getLoadedImage, addImageEntry and getBudgetFifth, and for objects that
    // keep the loader (they AddRef it).
    virtual IViewImageLoader* loader() = 0;
    virtual IFileDiskCache* diskCache() = 0;
    virtual std::int32_t defaultQuality() = 0;
    virtual std::int32_t topLevelQuality() = 0;
    // Null when "$ortho" names cannot be opened.
    virtual IOrthoLayerSource* orthoLayers() = 0;
    // The clock a pyramid build measures itself with; null for the
    // steady clock.
    virtual TileBuildClock* buildClock() = 0;
    // Whether shutdown has begun.
    virtual bool isStopping() = 0;
    // The statistics: a deep-zoom map built, a tile read from a tile file.
    virtual void countMapBuilt() = 0;
    virtual void countTileRead() = 0;

protected:
    ~DeepZoomLoadHost() = default;
};

// The host behind a loader made by createViewImageLoader; null for any
// other object.
DeepZoomLoadHost* loaderHostOf(IViewImageLoader* loader);

} // namespace vm
