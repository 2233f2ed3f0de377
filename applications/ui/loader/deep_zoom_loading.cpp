/*
 * Serves a loader entry, either a whole tiled map or one tile, from a file in the disk cache, and
 * builds that file when no usable one is there. loadDeepZoomEntry chooses the path by thread: the
 * builder checks, replaces and rebuilds files, while the other threads read and pass on what they
 * cannot serve. Such an item moves to the build queue, or, for a tile whose name is busy, waits in
 * a ParkedTileRequest until its map has loaded. Both paths end in storeWholeMap or storeTile,
 * which give the result to the host. A level below 0 marks a whole-map entry throughout.
 */
#include "applications/ui/loader/deep_zoom_loading.h"

#include "applications/core/streams/stream_copy.h"
#include "applications/core/text/guid_text.h"
#include "applications/ui/views2d/tile_formats.h"
#include "platform/little_endian.h"
#include "platform/threading.h"

#include <mutex>
#include <string>

namespace vm {

namespace {

// A name with this ending stands for the colour file named before it; openDeepZoomSource cuts the
// ending off.
constexpr char16_t kIntensitySuffix[] = u"$intensity";
constexpr char16_t kOrthoSuffix[] = u"$ortho";
// Index entries read at a time while a cached map is checked.
constexpr std::uint32_t kScanChunkEntries = 128;

std::uint64_t textLength(const char16_t* text)
{
    std::uint64_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// `length` must be the length of `text`. It is compared first, so that a text shorter than the
// suffix is not read from before its start.
bool endsWith(const char16_t* text, std::uint64_t length, const char16_t* suffix)
{
    const std::uint64_t n = textLength(suffix);
    return length >= n && std::char_traits<char16_t>::compare(text + length - n, suffix, n) == 0;
}

bool rangeInside(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    // Subtracting instead of adding offset and length avoids a wrap on huge values read from a
    // file. With size 100 and offset 90, length 10 passes and 11 fails.
    return offset <= size && length <= size - offset;
}

// The entry's disk-cache key: the one the loader gave it, else the same
// name-only key the builder writes under.
HRESULT cacheKeyOf(LoaderEntry* entry, Holder<IUnknown>& key)
{
    if (entry->cacheKey()) {
        key.retain(entry->cacheKey());
        return S_OK;
    }
    return createTileCacheKey(key.put(), entry->nameText(), entry->key().kind, 0);
}

// Cheap check before a tile is read from a cached file: a readable header
// whose building flag is clear. Whether the map is current is the whole
// map's question, asked once when it loads.
bool isTileFileUsable(IStream* file)
{
    bool complete = false;
    return SUCCEEDED(isTileFileComplete(file, &complete)) && complete;
}

HRESULT storeWholeMap(DeepZoomLoadHost& host, LoaderEntry* entry, Holder<IStream> file)
{
    Holder<ITiledImage> map;
    const char16_t* name = entry->nameText();
    // detach gives up the stream's reference to the opener, so `file` is empty from here on, even
    // when opening fails.
    HRESULT hr = entry->key().kind == kTileKindColour ? openColorTiledImage(map.put(), name, file.detach())
                                                      : openFloatTiledImage(map.put(), name, file.detach());
    if (FAILED(hr))
        return hr;
    Holder<ILoaderImage> image;
    VM_RETURN_IF_FAILED(map.queryTo(image));
    host.storeEntryImage(entry, image.get());
    return S_OK;
}

HRESULT storeTile(DeepZoomLoadHost& host, LoaderEntry* entry, IStream* file)
{
    const LoaderEntryKey& key = entry->key();
    Holder<ILoaderImage> tile;
    VM_RETURN_IF_FAILED(readDeepZoomTile(file, key.kind, key.level, key.column, key.row, tile.put()));
    // Counted after the read has succeeded, so a failed tile is not included.
    host.countTileRead();
    host.storeEntryImage(entry, tile.get());
    return S_OK;
}

// Parks a tile behind a request for the whole map of its name, whose load
// moves it on to the builder's queue.
HRESULT parkTile(DeepZoomLoadHost& host, const LoaderQueueItem& item)
{
    IViewImageLoader* loader = host.loader();
    if (!loader)
        return E_UNEXPECTED;
    if (host.isStopping())
        return E_ABORT; // nothing new is queued while the threads end
    const char16_t* name = item.entry->nameText();
    const std::uint32_t kind = item.entry->key().kind;
    (void)loader->removeImage(name, kind);
    Holder<IImageRequester> parked;
    VM_RETURN_IF_FAILED(createParkedTileRequest(parked.put(), host, item));
    // The cookie is 0 because ParkedTileRequest ignores the one it gets back and answers with the
    // tile's own.
    const HRESULT hr = loader->requestImage(name, kind, parked.get(), 0);
    // A queued request is reported as moved, not as done: the tile has no image yet and will come
    // back through the build queue.
    return FAILED(hr) ? hr : kLoaderRequestMoved;
}

HRESULT openCachedFile(IFileDiskCache* cache, IUnknown* key, Holder<IStream>& file)
{
    // The old stream is let go first, so that the holder is empty when the cache fills it.
    file.reset();
    return cache->openEntryStream(kTileFileCacheCategory, key, kDiskCacheNoSubKey, file.put());
}

// Threads other than the builder only read what is cached.
HRESULT loadOnReader(DeepZoomLoadHost& host, const LoaderQueueItem& item, IUnknown* key)
{
    LoaderEntry* entry = item.entry;
    const bool wholeMap = entry->key().level < 0;
    // Asked before the cache is opened, so a reader does not open the file of a name that is
    // reported busy. A whole map goes to the build queue; a tile waits for its map instead.
    if (host.isNameBusy(entry->nameText()))
        return wholeMap ? host.requeueRequest(item, kLoaderBuildQueue) : parkTile(host, item);
    Holder<IStream> file;
    // A missing file is no error on this thread: the item moves to the builder, which may create
    // it.
    if (FAILED(openCachedFile(host.diskCache(), key, file)))
        return host.requeueRequest(item, kLoaderBuildQueue);
    if (wholeMap) {
        if (!isCachedMapValid(entry->nameText(), file.get()))
            return host.requeueRequest(item, kLoaderBuildQueue);
        return storeWholeMap(host, entry, std::move(file));
    }
    if (!isTileFileUsable(file.get()))
        return host.requeueRequest(item, kLoaderBuildQueue);
    return storeTile(host, entry, file.get());
}

HRESULT buildMap(DeepZoomLoadHost& host, LoaderEntry* entry, IWICBitmapSource* source)
{
    const std::uint32_t kind = entry->key().kind;
    IViewImageLoader* loader = host.loader();
    // Without a loader the service stays null and the build is started with no service.
    Holder<ITileImageService> service;
    if (loader)
        VM_RETURN_IF_FAILED(createLoaderTileService(service.put(), loader));
    Holder<ITiledImage> image;
    VM_RETURN_IF_FAILED(createTiledImage(image.put(), static_cast<TileKind>(kind)));
    const bool colour = kind == kTileKindColour;
    const int quality0 = colour ? host.topLevelQuality() : 100;
    const int quality1 = colour ? host.defaultQuality() : -1;
    TilePyramidReport report;
    VM_RETURN_IF_FAILED(buildTilePyramid(image.get(), kind, entry->nameText(), service.get(), host.diskCache(),
                                         quality0, quality1, source, host.buildClock(), &report,
                                         TilePyramidMode::file));
    // A build that wrote no file counts as failed, because loadOnBuilder serves the entry by
    // opening that file again.
    return report.wroteTileFile ? S_OK : E_FAIL;
}

// The builder thread: uses a sound cached file, else deletes it and builds
// the map, then serves the entry from the new file: the map object for a
// whole-map entry, the tile's pixels for a tile entry.
HRESULT loadOnBuilder(DeepZoomLoadHost& host, const LoaderQueueItem& item, IUnknown* key)
{
    LoaderEntry* entry = item.entry;
    const bool wholeMap = entry->key().level < 0;
    IFileDiskCache* cache = host.diskCache();
    Holder<IStream> file;
    if (SUCCEEDED(openCachedFile(cache, key, file))) {
        if (wholeMap && isCachedMapValid(entry->nameText(), file.get()))
            return storeWholeMap(host, entry, std::move(file));
        if (!wholeMap && isTileFileUsable(file.get()))
            return storeTile(host, entry, file.get());
        // The stream is released before the entry is removed, so this function does not hold the
        // file open while it is being deleted.
        file.reset();
        (void)cache->removeEntry(kTileFileCacheCategory, key, kDiskCacheNoSubKey);
    }
    // A build may take long; shutdown does not wait for one not begun.
    if (host.isStopping())
        return E_ABORT;
    Holder<IWICBitmapSource> source;
    // Opened before the entry is marked busy, so that a failure can return at once without leaving
    // the mark set.
    VM_RETURN_IF_FAILED(openDeepZoomSource(host.orthoLayers(), entry->nameText(), entry->key().kind, source.put()));
    host.setEntryBusy(entry, true);
    // The result is kept rather than returned on the spot, so that the busy mark is cleared after
    // a failure as well.
    HRESULT hr = buildMap(host, entry, source.get());
    host.setEntryBusy(entry, false);
    source.reset();
    if (FAILED(hr)) {
        // What a failed build left behind would only be refused later.
        (void)cache->removeEntry(kTileFileCacheCategory, key, kDiskCacheNoSubKey);
        return hr;
    }
    host.countMapBuilt();
    // The entry is served from the file just written, not from the objects of the build, so both
    // kinds of entry go through the same store functions as a cached one.
    VM_RETURN_IF_FAILED(openCachedFile(cache, key, file));
    return wholeMap ? storeWholeMap(host, entry, std::move(file)) : storeTile(host, entry, file.get());
}

// Stands in for a tile while its whole map loads, holding the tile's entry, requester and cookie.
// When the map arrives it puts the tile back in a queue; when the map fails it passes the error to
// the tile's requester. detachLoader cuts it off from the loader at shutdown.
class ParkedTileRequest final : public ComObject<ParkedTileRequest, IImageRequester, ILoaderDetach> {
public:
    HRESULT init(DeepZoomLoadHost* host, const LoaderQueueItem& item)
    {
        // The host itself is not tested, since createParkedTileRequest passes the address of a
        // reference.
        if (!host->loader() || !item.entry || !item.requester)
            return E_INVALIDARG;
        host_ = host;
        loader_.retain(host->loader());
        entry_.retain(item.entry);
        requester_.retain(item.requester);
        cookie_ = item.cookie;
        return S_OK;
    }

    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageLoaded(ILoaderImage*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                          std::uint32_t) override
    {
        // The reference keeps the loader, and with it the host, alive
        // through the call.
        Holder<IViewImageLoader> loader;
        DeepZoomLoadHost* host = nullptr;
        {
            // The lock covers just the copying of the two pointers. requeueRequest runs after it
            // is released, so detachLoader need not wait for that call.
            std::lock_guard<CriticalSection> hold(lock_);
            loader.retain(loader_.get());
            host = host_;
        }
        // After detachLoader the tile is neither queued again nor reported to its requester.
        if (!loader || !host)
            return S_FALSE;
        const LoaderQueueItem tile{entry_.get(), requester_.get(), cookie_};
        const HRESULT hr = host->requeueRequest(tile, queue_);
        // Moved is the expected outcome here and is reported as plain success; other results go
        // back unchanged.
        return hr == kLoaderRequestMoved ? S_OK : hr;
    }
    HRESULT onImageFailed(std::uint32_t, HRESULT result, std::int32_t, std::int32_t, std::int32_t) override
    {
        // The requester asked for a tile, so it gets its own cookie and the tile's coordinates,
        // not those of the whole-map request that failed.
        const LoaderEntryKey& key = entry_->key();
        return requester_->onImageFailed(cookie_, result, key.level, key.column, key.row);
    }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    void detachLoader() override
    {
        // Locals are destroyed in reverse order, so this holder must be declared before the guard.
        // With the two lines swapped, the loader could be released, and perhaps destroyed, while
        // lock_ is held.
        Holder<IViewImageLoader> released;
        std::lock_guard<CriticalSection> hold(lock_);
        host_ = nullptr;
        released.attach(loader_.detach()); // released after the lock
    }

private:
    // The queue the tile moves to once its map is there: the builder's,
    // which reads the tile from the new file.
    std::uint32_t queue_ = kLoaderBuildQueue;
    // loader_ and host_ (the loader's own host): the user-interface thread
    // reads them, shutdown clears them.
    CriticalSection lock_;
    Holder<IViewImageLoader> loader_;
    DeepZoomLoadHost* host_ = nullptr;
    Holder<LoaderEntry> entry_;
    Holder<IImageRequester> requester_;
    std::uint32_t cookie_ = 0;
};

// Passes the tile builder's image requests on to the view image loader and holds a reference to it
// for as long as the service lives.
class LoaderTileService final : public ComObject<LoaderTileService, ITileImageService> {
public:
    HRESULT init(IViewImageLoader* loader)
    {
        if (!loader)
            return E_INVALIDARG;
        loader_.retain(loader);
        return S_OK;
    }
    HRESULT getLoadedImage(const char16_t* name, std::uint32_t kind, ILoaderImage** out) override
    {
        return loader_->getLoadedImage(name, kind, out);
    }
    HRESULT addImageEntry(const char16_t* name, std::uint32_t kind, ITiledImage* image) override
    {
        if (!image)
            return E_POINTER;
        Holder<ILoaderImage> loaded;
        Holder<ITiledImage> held;
        // The caller keeps its own reference; `held` takes a second one and gives back just that
        // one at the end.
        held.retain(image);
        VM_RETURN_IF_FAILED(held.queryTo(loaded));
        return loader_->addImageEntry(name, kind, nullptr, loaded.get(), nullptr, 0);
    }
    std::uint64_t getBudgetFifth() override { return loader_->getBudgetFifth(); }

private:
    Holder<IViewImageLoader> loader_;
};

} // namespace

DeepZoomSourceName classifyDeepZoomName(const char16_t* name)
{
    // A null name counts as a plain file, so callers that need a name must test for null
    // themselves.
    if (!name)
        return DeepZoomSourceName::plainFile;
    const std::uint64_t length = textLength(name);
    // Both marks are needed: "a$ortho" without the star is a plain file, and "*a$intensity" falls
    // through to the intensity test.
    if (name[0] == u'*' && endsWith(name, length, kOrthoSuffix))
        return DeepZoomSourceName::ortho;
    if (endsWith(name, length, kIntensitySuffix))
        return DeepZoomSourceName::intensity;
    return DeepZoomSourceName::plainFile;
}

// Reads the identifier between the star and the last dot, with or without braces. `out` is cleared
// first and filled only after the parse succeeds, so a failure with a non-null `out` leaves
// GUID_NULL.
HRESULT parseOrthoLayerName(const char16_t* name, GUID* out)
{
    if (!out)
        return E_POINTER;
    *out = GUID_NULL;
    if (!name || name[0] != u'*')
        return E_INVALIDARG;
    // The last dot ends the identifier part; a name without a dot is refused.
    const char16_t* lastDot = nullptr;
    for (const char16_t* p = name + 1; *p; ++p)
        if (*p == u'.')
            lastDot = p;
    if (!lastDot)
        return E_INVALIDARG;
    const char16_t* text = name + 1;
    std::uint64_t length = std::uint64_t(lastDot - text);
    if (length && text[0] == u'{') {
        // The braced form closes right after the identifier.
        if (length < 38 || text[37] != u'}')
            return E_INVALIDARG;
        ++text;
        length -= 2;
    }
    // Tested before the parse, so that parseGuid is not given a text that ends, or reaches the
    // dot, inside the identifier.
    if (length < 36)
        return E_INVALIDARG;
    GUID guid;
    if (FAILED(parseGuid(text, &guid)))
        return E_INVALIDARG;
    *out = guid;
    return S_OK;
}

HRESULT openDeepZoomSource(IOrthoLayerSource* orthoLayers, const char16_t* name, std::uint32_t kind,
                           IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!name)
        return E_INVALIDARG;
    switch (classifyDeepZoomName(name)) {
    case DeepZoomSourceName::ortho: {
        GUID projection;
        VM_RETURN_IF_FAILED(parseOrthoLayerName(name, &projection));
        if (!orthoLayers)
            return E_FAIL;
        return orthoLayers->openOrthoLayer(projection, kind, out);
    }
    case DeepZoomSourceName::intensity: {
        // The decoder takes a terminated string, hence the copy: "a.png$intensity" has 15
        // characters, less 10 for the ending leaves "a.png".
        const std::u16string path(name, textLength(name) - textLength(kIntensitySuffix));
        return decodeColourFile(path.c_str(), out);
    }
    case DeepZoomSourceName::plainFile:
        break;
    }
    // A plain file gives success with a null source. loadOnBuilder passes that null on, and the
    // build gets the file's name beside it.
    return S_OK;
}

// Checks that the header can be read, that the whole index lies inside the file, and that each
// used entry points to data behind the index and within the file. The pixels are not decoded. The
// stream's position is changed.
HRESULT scanCachedMapFile(IStream* file, TileFileHeader* header)
{
    if (!file)
        return E_POINTER;
    TileFileHeader h;
    VM_RETURN_IF_FAILED(file->Seek(0, STREAM_SEEK_SET, nullptr));
    VM_RETURN_IF_FAILED(readDeepZoomMapHeader(file, &h));
    std::uint64_t size = 0;
    VM_RETURN_IF_FAILED(file->Seek(0, STREAM_SEEK_END, &size));
    // The header bounds the entry count far below 2^64 / 32.
    const std::uint64_t count = tileIndexEntryCount(h);
    const std::uint64_t indexEnd = kTileFileIndexOffset + count * kTileIndexEntrySize;
    if (indexEnd > size)
        return E_FAIL;
    VM_RETURN_IF_FAILED(file->Seek(std::int64_t(kTileFileIndexOffset), STREAM_SEEK_SET, nullptr));
    const std::uint64_t limit = maxTileDataLength(h.tileSize);
    std::uint8_t chunk[kScanChunkEntries * kTileIndexEntrySize];
    for (std::uint64_t done = 0; done < count;) {
        // The last chunk takes what is left: 300 entries are read as 128, 128 and 44.
        const std::uint32_t n = count - done < kScanChunkEntries ? std::uint32_t(count - done) : kScanChunkEntries;
        VM_RETURN_IF_FAILED(readExactly(file, chunk, n * kTileIndexEntrySize));
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* e = chunk + std::uint64_t(i) * kTileIndexEntrySize;
            const std::uint64_t dataOffset = loadLe64(e);
            const std::uint64_t alphaOffset = loadLe64(e + 8);
            const std::uint32_t dataLength = loadLe32(e + 16);
            const std::uint32_t alphaLength = loadLe32(e + 20);
            const std::uint32_t alphaMode = loadLe32(e + 24);
            // Offset and length both zero mark a tile without data, which is allowed and has
            // nothing to check.
            if (dataOffset == 0 && dataLength == 0)
                continue;
            // The data may not overlap the header or index, exceed the limit for this tile size,
            // or run past the end of the file. One bad entry refuses the whole file.
            if (dataOffset < indexEnd || dataLength > limit || !rangeInside(dataOffset, dataLength, size))
                return E_FAIL;
            // The alpha fields are checked just for tiles with a separate alpha plane; in other
            // modes their values are ignored.
            if (alphaMode == kTileAlphaPlane &&
                (alphaOffset < indexEnd || alphaLength > limit || !rangeInside(alphaOffset, alphaLength, size)))
                return E_FAIL;
        }
        done += n;
    }
    // Written after the last entry has passed, so a failed scan leaves the caller's header as it
    // was. The header may be null.
    if (header)
        *header = h;
    return S_OK;
}

bool isCachedMapValid(const char16_t* name, IStream* file)
{
    TileFileHeader header;
    // The scan fails for a null file too, so the caller gets false rather than a crash. A set
    // building flag refuses a map whose writing was not finished.
    if (!name || FAILED(scanCachedMapFile(file, &header)) || header.building)
        return false;
    // Ortho and intensity names are not themselves file paths, so no write time is compared and a
    // sound file is accepted as it is.
    if (classifyDeepZoomName(name) != DeepZoomSourceName::plainFile)
        return true;
    std::uint64_t stamp = 0;
    // The stamps must be equal, not merely newer or older, so replacing the source with an older
    // copy also makes the map stale. A source whose stamp cannot be read makes it invalid as well.
    return SUCCEEDED(readFileWriteStamp(name, &stamp)) && stamp == header.sourceStamp;
}

HRESULT readDeepZoomTile(IStream* file, std::uint32_t kind, std::int32_t level, std::int32_t x, std::int32_t y,
                         ILoaderImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!file)
        return E_POINTER;
    if (kind != kTileKindColour && kind != kTileKindFloat)
        return E_INVALIDARG;
    if (level < 0 || x < 0 || y < 0)
        return E_INVALIDARG;
    // Converted after the test for negatives, since -1 would otherwise become 4294967295.
    const std::uint32_t l = std::uint32_t(level), column = std::uint32_t(x), row = std::uint32_t(y);
    TileIndexEntry entry;
    TileFileHeader header;
    // Row comes before column here and in the calls below, while this function takes x, the
    // column, first. Swapping them would fetch the mirrored tile.
    HRESULT hr = readTileIndexEntry(file, l, row, column, &entry, &header);
    // These two codes reach the caller unchanged; other failures to read the entry become E_FAIL.
    if (hr == kTileNotInFile || hr == E_INVALIDARG)
        return hr;
    if (FAILED(hr))
        return E_FAIL;
    std::uint32_t width = 0, height = 0;
    // The size comes from the header and the tile's place, and both the image and the pixel count
    // passed to the read are made from it, so the two must stay in step.
    tileExtent(header, l, row, column, &width, &height);
    Holder<ILoaderImage> tile;
    VM_RETURN_IF_FAILED(createSharedArrayHolder(tile.put(), width, height));
    std::uint32_t* pixels = nullptr;
    if (FAILED(tile->getPixels(&pixels)))
        return E_FAIL;
    TileRead read;
    hr = readTilePixels(file, static_cast<TileKind>(kind), l, row, column, pixels, std::uint64_t(width) * height,
                        &read);
    // Lack of memory stays distinct from a tile that cannot be read.
    if (hr == E_OUTOFMEMORY)
        return hr;
    if (FAILED(hr))
        return E_FAIL; // inside a sound file: this tile alone fails
    *out = tile.detach();
    return S_OK;
}

HRESULT loadDeepZoomEntry(DeepZoomLoadHost& host, const LoaderQueueItem& item, std::uint32_t threadIndex)
{
    LoaderEntry* entry = item.entry;
    if (!entry)
        return E_POINTER;
    const std::uint32_t kind = entry->key().kind;
    if (kind != kTileKindColour && kind != kTileKindFloat)
        return E_INVALIDARG;
    // The helpers use the name and the cache without testing them again, so both must be there
    // before either path starts.
    if (!entry->nameText() || !host.diskCache())
        return E_UNEXPECTED;
    Holder<IUnknown> key;
    VM_RETURN_IF_FAILED(cacheKeyOf(entry, key));
    // Thread indexes and queue numbers share one numbering: the thread whose index equals
    // kLoaderBuildQueue is the one that may build and delete files.
    return threadIndex == kLoaderBuildQueue ? loadOnBuilder(host, item, key.get())
                                            : loadOnReader(host, item, key.get());
}

HRESULT createParkedTileRequest(IImageRequester** out, DeepZoomLoadHost& host, const LoaderQueueItem& item)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IImageRequester, ParkedTileRequest>(out, &host, item);
}

HRESULT createLoaderTileService(ITileImageService** out, IViewImageLoader* loader)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITileImageService, LoaderTileService>(out, loader);
}

} // namespace vm
