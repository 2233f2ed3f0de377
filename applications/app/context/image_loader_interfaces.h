// The background image loader of the 2-D views, as its callers see it:
// the decoded images it hands out, the requesters that ask for them and the
// loader's own surface. The context makes the loader at start-up through
// its map service (applications/ui/loader makes the real one) and stops it
// at shutdown; the views, the tiled-image renderer and the named image
// registry use it through these interfaces.
//
// Positions: `level` 0 is the finest level of a pyramid and every level up
// halves it; `x` is the tile column and `y` the tile row. Whole images
// (kinds 0, 1 and 5, and the whole map of kinds 2 and 3) have level, x and
// y -1.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/imaging/diskcache/disk_cache.h"

#include <cstdint>

namespace vm {

struct IAppEvents;
struct IAppQueues;
struct IMapProviderList;
class MapTileProvider;

// What a name is loaded as.
enum ImageKind : std::uint16_t {
    kImageKindFullImage = 0, // the file decoded whole to BGRA
    kImageKindThumbnail = 1, // at most 160 x 120, BGRA
    kImageKindDeepZoomColour = 2, // the colour tile pyramid, or one of its tiles
    kImageKindDeepZoomDepth = 3, // the depth tile pyramid, or one of its tiles
    kImageKindMapTile = 4, // one web map tile
    kImageKindPinnedImage = 5, // as 0, never evicted and never counted
};

// The status word of an entry: the kind in the low 16 bits, then these.
inline constexpr std::uint32_t kLoaderKindMask = 0xFFFFu;
inline constexpr std::uint32_t kLoaderStatusScaled = 0x10000u; // the thumbnail was scaled
inline constexpr std::uint32_t kLoaderStatusAlias = 0x20000u; // registered under another name
inline constexpr std::uint32_t kLoaderStatusRemoved = 0x40000u; // taken out of the table
inline constexpr std::uint32_t kLoaderStatusBusy = 0x80000u; // map being built, tile being downloaded

// The whole-image position.
inline constexpr std::int32_t kWholeImage = -1;

// The loader's answer for a name beginning with "*" where a file is needed
// (HRESULT_FROM_WIN32(ERROR_INVALID_NAME)).
inline constexpr HRESULT kLoaderInvalidName = makeHresult(0x8007007Bu);

// An image the loader hands out: width x height 32-bit BGRA pixels, rows
// width x 4 bytes apart (float tiles keep their bit patterns). A tile
// pyramid answers it too, for the part it keeps in memory, and fails
// `getPixels`.
struct ILoaderImage : IUnknown {
    static constexpr IID IID_ = makeGuid("3CF21ACC-8AC3-4C82-98B5-E01C8D4BBDD3");
    virtual HRESULT getSize(std::uint32_t* width, std::uint32_t* height) = 0;
    virtual HRESULT getPixels(std::uint32_t** pixels) = 0;
    virtual std::uint64_t getByteSize() = 0;
    // Called just before eviction drops the image: an image worth keeping
    // writes itself into the disk cache under `key`. Failures are not
    // reported.
    virtual HRESULT persist(IFileDiskCache* cache, IUnknown* key) = 0;
};

// Whoever asks the loader for images.
struct IImageRequester : IUnknown {
    static constexpr IID IID_ = makeGuid("2C8C602E-1A42-4B1F-97CB-7360A58E919E");
    // A request was queued; runs under the loader's main lock on the thread
    // that queued it, so it may only note the fact (start a timer, say).
    virtual HRESULT onRequestQueued(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y,
                                    std::uint32_t kind) = 0;
    // On the user-interface thread; `kind` is the entry's kind & 3.
    virtual HRESULT onImageLoaded(ILoaderImage* image, std::uint32_t cookie, std::int32_t level, std::int32_t x,
                                  std::int32_t y, std::uint32_t kind) = 0;
    // On the user-interface thread; E_ABORT: dropped as obsolete.
    virtual HRESULT onImageFailed(std::uint32_t cookie, HRESULT result, std::int32_t level, std::int32_t x,
                                  std::int32_t y) = 0;
    // On a worker thread just before the work starts; true drops it.
    virtual bool isRequestObsolete(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y) = 0;
};

// Answered by a requester that wants to hear that the loader stopped with
// its request still queued.
struct ILoaderDetach : IUnknown {
    static constexpr IID IID_ = makeGuid("300EA16A-813D-4F56-B3E2-9B6073527281");
    virtual void detachLoader() = 0;
};

// The loader. Every success reported through requestTile or requestImage,
// also for an image already in memory, arrives later as a task on the main
// queue, never inside the call.
struct IViewImageLoader : IUnknown {
    static constexpr IID IID_ = makeGuid("35E43A5D-CDF3-4BC1-A9C9-C2D6525E1375");
    // The loaded image with a reference, marked used. E_POINTER for a null
    // out; E_FAIL when there is no entry or it holds no image.
    virtual HRESULT getLoadedTile(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x,
                                  std::int32_t y, ILoaderImage** out) = 0;
    virtual HRESULT getLoadedImage(const char16_t* name, std::uint32_t kind, ILoaderImage** out) = 0;
    // 1 when the same requester and cookie already wait for the entry.
    virtual HRESULT requestTile(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x,
                                std::int32_t y, IImageRequester* requester, std::uint32_t cookie) = 0;
    virtual HRESULT requestImage(const char16_t* name, std::uint32_t kind, IImageRequester* requester,
                                 std::uint32_t cookie) = 0;
    // Kinds 2 to 4 only (E_INVALIDARG otherwise). Registers without looking
    // for an existing key; with a requester and no image the request is
    // queued.
    virtual HRESULT addTileEntry(const char16_t* fileName, std::uint32_t kind, std::int32_t level, std::int32_t x,
                                 std::int32_t y, const char16_t* alias, ILoaderImage* image, IImageRequester* requester,
                                 std::uint32_t cookie) = 0;
    virtual HRESULT addImageEntry(const char16_t* fileName, std::uint32_t kind, const char16_t* alias,
                                  ILoaderImage* image, IImageRequester* requester, std::uint32_t cookie) = 0;
    // 1 when an entry exists, loaded or not.
    virtual std::int32_t hasTile(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x,
                                 std::int32_t y) = 0;
    virtual std::int32_t hasImage(const char16_t* name, std::uint32_t kind) = 0;
    // Stops the threads and detaches the requesters still queued.
    virtual HRESULT shutdownLoader() = 0;
    virtual HRESULT setDeepZoomQualities(std::int32_t defaultQuality, std::int32_t topLevelQuality) = 0;
    // Takes out of the table every entry of the file made with another
    // last-write time.
    virtual HRESULT dropChangedFile(const char16_t* fileName) = 0;
    // 1 when an entry was removed, 0 when none.
    virtual std::int32_t removeTile(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x,
                                    std::int32_t y) = 0;
    virtual std::int32_t removeImage(const char16_t* name, std::uint32_t kind) = 0;
    // One fifth of the byte budget.
    virtual std::uint64_t getBudgetFifth() = 0;
};

// Opens the colour (kind 2) or depth (kind 3) raster of the ortho
// projection with the given identifier as a bitmap source, for the "$ortho"
// names of the loader. The context hands one to the loader at creation.
struct IOrthoLayerSource : IUnknown {
    static constexpr IID IID_ = makeGuid("6A0F4E2B-93D1-4C7A-B85E-1F2C3D4E5A69");
    // E_FAIL when no ortho projection has the identifier.
    virtual HRESULT openOrthoLayer(const GUID& projection, std::uint32_t kind, IWICBitmapSource** out) = 0;
};

// What the loader is made with.
struct ViewImageLoaderSetup {
    IDiskCache* diskCache = nullptr; // answers IFileDiskCache
    IMapProviderList* mapProviders = nullptr;
    std::int32_t defaultQuality = -1; // "DeepZoomDefaultQuality"
    std::int32_t topLevelQuality = 100; // "DeepZoomTopLevelQuality"
    // Where the answers are queued (Enqueue, never run in place).
    ITaskExecutor* mainQueue = nullptr;
    // Optional: nothing is posted once it says the application is closing.
    IAppQueues* appQueues = nullptr;
    // Optional: without it "$ortho" names fail.
    IOrthoLayerSource* orthoLayers = nullptr;
    // Optional: the selected web map provider; without it map tiles
    // (kind 4) fail with E_NOTIMPL. Must outlive the loader.
    MapTileProvider* mapTiles = nullptr;
    // Optional: where the map tiles' request events are broadcast (on the
    // main queue). Must outlive the loader.
    IAppEvents* appEvents = nullptr;
};

} // namespace vm
