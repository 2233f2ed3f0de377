/*
 * Turns a request for one map tile into pixels on its loader entry, passing the request between
 * worker queues until it reaches a thread allowed to do the next step. loadMapTile first opens the
 * file holding the tile, then looks the tile up in that file's index. A tile found there is
 * decoded on the cached-tile queue; a missing one is claimed by a download thread, fetched with
 * retries, appended to the file and stored on the entry. A moved request starts again from
 * loadMapTile, so nothing is carried over between threads except what the file and the entry hold.
 */
#include "applications/ui/loader/map_tile_loading.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/ui/loader/deep_zoom_loading.h"
#include "applications/ui/views2d/tiled_image.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vm {

namespace {

// Bytes read from a reply at a time.
constexpr std::uint32_t kReplyBlock = 8192;

bool isMapTileFileHeader(const TileFileHeader& h)
{
    const TileFileHeader expected = mapTileFileHeader();
    return h.width == expected.width && h.height == expected.height && h.tileSize == expected.tileSize &&
           h.levelCount == expected.levelCount;
}

// The file's header, when it is a map-tile file's.
bool readsAsMapTileFile(IStream* file)
{
    TileFileHeader header;
    return SUCCEEDED(file->Seek(0, STREAM_SEEK_SET, nullptr)) && SUCCEEDED(readDeepZoomMapHeader(file, &header)) &&
           isMapTileFileHeader(header);
}

// The provider zoom of the item's level: level 0 is the provider's deepest
// zoom, ZoomLevel - 1.
HRESULT providerZoomOf(MapTileProvider& provider, std::int32_t level, std::int32_t* zoom)
{
    // With 20 zoom levels the deepest is 19, so level 0 gives zoom 19, level 19 gives zoom 0 and
    // level 20 is refused. Negative levels are not tested here; loadMapTile turns them away first.
    const std::int32_t deepest = std::int32_t(provider.getZoomLevels()) - 1;
    if (deepest < 0 || level > deepest)
        return E_INVALIDARG;
    *zoom = deepest - level;
    return S_OK;
}

HRESULT readReplyBody(IHttpReplyReader* reply, std::vector<std::uint8_t>* body, bool* tooLarge)
{
    *tooLarge = reply->contentLength() > kMapTileMaxBody;
    // An announced length above the limit is refused before any of the body is read; the loop
    // below checks again against the bytes that really arrive.
    if (*tooLarge)
        return E_FAIL;
    std::uint8_t block[kReplyBlock];
    for (;;) {
        std::uint32_t got = 0;
        const HRESULT hr = reply->Read(block, kReplyBlock, &got);
        if (FAILED(hr))
            return hr;
        // Compares with the room left instead of adding, and the min keeps the subtraction from
        // wrapping. With 16,777,000 bytes held, 216 still fit, so a block of 300 is refused.
        if (got > kMapTileMaxBody - std::min<std::size_t>(body->size(), kMapTileMaxBody)) {
            *tooLarge = true;
            return E_FAIL;
        }
        body->insert(body->end(), block, block + got);
        // The test follows the insert because S_FALSE can arrive together with a last, shorter
        // block, which must be kept.
        if (got == 0 || hr == S_FALSE)
            return S_OK;
    }
}

HRESULT decodeReply(const std::vector<std::uint8_t>& bytes, MapTileDownload* out)
{
    // The upper bound also keeps the narrowing casts to 32 bits below exact.
    if (bytes.empty() || bytes.size() > kMapTileMaxBody)
        return E_FAIL;
    Holder<IStream> body;
    VM_RETURN_IF_FAILED(createMemoryStream(body.put(), std::uint32_t(bytes.size())));
    std::uint32_t written = 0;
    if (FAILED(body->Write(bytes.data(), std::uint32_t(bytes.size()), &written)) || written != bytes.size())
        return E_FAIL;
    // Writing left the position at the end, and the decoder has to start at the first byte.
    VM_RETURN_IF_FAILED(body->Seek(0, STREAM_SEEK_SET, nullptr));
    Holder<IWICBitmapSource> decoded;
    {
        ImagingHelper helper;
        if (FAILED(helper.openImageStreamConverted(body.get(), nullptr, GUID_WICPixelFormat32bppBGRA, decoded.put())))
            return E_FAIL;
    }
    Holder<ILoaderImage> tile;
    if (FAILED(bitmapSourceToTile(decoded.get(), tile.put())))
        return E_FAIL;
    // Decoding moved the position, and the caller stores this same stream in the tile file. Both
    // results are handed over only after this last step that can fail, so a failure leaves the
    // caller's struct empty.
    VM_RETURN_IF_FAILED(body->Seek(0, STREAM_SEEK_SET, nullptr));
    out->tile = std::move(tile);
    out->body = std::move(body);
    return S_OK;
}

// Reads a cached tile on the reading thread and stores its pixels.
HRESULT storeCachedTile(MapTileLoadHost& host, const LoaderQueueItem& item, const MapTileFile& file)
{
    Holder<ILoaderImage> tile;
    {
        std::lock_guard<CriticalSection> tiles(host.mapTileTileLock());
        // Column comes before row here, whereas readTileIndexEntry and appendTileData take the row
        // first.
        VM_RETURN_IF_FAILED(readDeepZoomTile(file.stream.get(), kTileKindColour, std::int32_t(file.address.level),
                                             std::int32_t(file.address.x), std::int32_t(file.address.y), tile.put()));
    }
    host.countTileRead();
    host.storeEntryImage(item.entry, tile.get());
    return S_OK;
}

// On a download thread that holds the tile's download: fetch, keep the
// bytes in the file and hand out the pixels.
HRESULT downloadIntoFile(MapTileLoadHost& host, const LoaderQueueItem& item, const MapTileFile& file, const char* path,
                         std::uint32_t threadIndex)
{
    // Another download of this tile may have finished since the index was
    // read.
    Holder<ILoaderImage> done;
    if (host.getEntryImage(item.entry, done.put()) == S_OK)
        return S_OK;
    MapTileDownload download;
    VM_RETURN_IF_FAILED(downloadMapTile(host.mapTileConnections(), host.mapTileEvents(), file.host, file.port, path,
                                        threadIndex, &download));
    {
        // The same lock as the index lookup in loadMapTile, so a lookup never runs in the middle
        // of an append. It is not held during the download, which can take minutes.
        std::lock_guard<CriticalSection> tiles(host.mapTileTileLock());
        // A tile that cannot be kept is still shown; it is fetched again
        // next time.
        (void)appendTileData(file.stream.get(), download.body.get(), file.address.level, file.address.y,
                             file.address.x);
    }
    host.storeEntryImage(item.entry, download.tile.get());
    return S_OK;
}

HRESULT loadMissingTile(MapTileLoadHost& host, const LoaderQueueItem& item, const MapTileFile& file,
                        std::uint32_t threadIndex)
{
    // Thread 2 may have created the file but does not download, so its request moves on as well.
    if (threadIndex < kFirstDownloadQueue)
        return host.requeueRequest(item, host.pickDownloadQueue());
    MapTileProvider* provider = host.mapTileProvider();
    char path[kMapTilePathBytes] = {};
    const LoaderEntryKey& key = item.entry->key();
    // The provider gets the tile's row and column in the whole zoom level, not its place within
    // the file.
    VM_RETURN_IF_FAILED(provider->buildTileRequest(path, kMapTilePathBytes, file.providerZoom, key.row, key.column));
    path[kMapTilePathBytes - 1] = 0;
    // Moving a duplicate to the downloading thread's own queue puts it behind the running
    // download. When it is taken up again, the tile is in the index or, if it could not be kept,
    // the entry may already have its image.
    const std::int32_t downloader = host.claimTileDownload(item, threadIndex);
    if (downloader >= 0)
        return host.requeueRequest(item, std::uint32_t(downloader));
    // The result is held rather than returned at once, because a successful claim must be ended on
    // failure too; otherwise later requests would keep moving to this thread.
    const HRESULT hr = downloadIntoFile(host, item, file, path, threadIndex);
    host.endTileDownload(item, threadIndex);
    return hr;
}

} // namespace

// --- Connections and queue choice ---

HRESULT MapTileConnections::get(std::uint32_t thread, const char* host, std::uint16_t port, IHttpClient** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!host || !*host)
        return E_INVALIDARG;
    // The port is not part of the key, which is why the stored port is compared below.
    const std::string key = std::to_string(thread) + "::conn::" + host;
    std::lock_guard<std::mutex> lock(lock_);
    auto found = connections_.find(key);
    if (found == connections_.end() || found->second.port != port || !found->second.client) {
        Connection made;
        made.port = port;
        // A failure returns before the map is touched, so an existing entry stays as it was.
        VM_RETURN_IF_FAILED(port == 443 ? createTlsHttpClient(made.client.put(), host, port, nullptr)
                                        : createHttpClient(made.client.put(), host, port));
        connections_[key] = std::move(made);
        found = connections_.find(key);
    }
    // Detaching a copy leaves the map its own reference and gives the caller another, which the
    // caller must release.
    Holder<IHttpClient> client = found->second.client;
    *out = client.detach();
    return S_OK;
}

std::size_t MapTileConnections::size()
{
    std::lock_guard<std::mutex> lock(lock_);
    return connections_.size();
}

void MapTileConnections::clear()
{
    // The map is emptied under the lock but the connections are closed after it is released, so a
    // slow disconnect does not hold up threads calling get.
    std::map<std::string, Connection> old;
    {
        std::lock_guard<std::mutex> lock(lock_);
        old.swap(connections_);
    }
    for (auto& [key, connection] : old)
        if (connection.client)
            connection.client->disconnect();
}

std::uint32_t DownloadQueuePicker::pick()
{
    // Each draw changes the generator's state, so draws must not overlap. Both bounds of the
    // distribution are inclusive.
    std::lock_guard<std::mutex> lock(lock_);
    return std::uniform_int_distribution<std::uint32_t>(kFirstDownloadQueue, kLastDownloadQueue)(generator_);
}

// --- Files ---

HRESULT setMapTileKey(IUnknown** out, const char16_t* providerName, const MapTileAddress& address)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Three numbers of up to 10 digits, three underscores, the suffix and the terminator need 38
    // bytes at most.
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "_%u_%u_%u.dzm", address.fileZoom, address.fileX, address.fileY);
    std::u16string name = u"DZMAP:\\m_";
    if (providerName)
        name += providerName;
    for (const char* c = numbers; *c; ++c)
        name += char16_t(*c);
    return createTileCacheKey(out, name.c_str(), kImageKindMapTile, 0);
}

HRESULT openMapTileFile(MapTileLoadHost& host, const LoaderQueueItem& item, std::uint32_t threadIndex, MapTileFile* out)
{
    MapTileProvider* provider = host.mapTileProvider();
    IFileDiskCache* cache = host.diskCache();
    if (!provider)
        return E_NOTIMPL;
    if (!cache || !out)
        return E_UNEXPECTED;
    const LoaderEntryKey& key = item.entry->key();
    VM_RETURN_IF_FAILED(providerZoomOf(*provider, key.level, &out->providerZoom));
    VM_RETURN_IF_FAILED(splitMapTileAddress(out->providerZoom, key.column, key.row, &out->address));
    Holder<IString> name;
    VM_RETURN_IF_FAILED(provider->getProviderName(name.put()));
    VM_RETURN_IF_FAILED(provider->getHost(out->host, kMapTileHostBytes));
    out->host[kMapTileHostBytes - 1] = 0;
    out->port = provider->getPort();
    Holder<IUnknown> fileKey;
    VM_RETURN_IF_FAILED(setMapTileKey(fileKey.put(), stringText(name), out->address));
    // Set before the file is opened, so the entry has its key even when the request then moves or
    // opening fails.
    host.setEntryCacheKey(item.entry, fileKey.get());

    // Held until return, so that looking for the file and creating it are one step: two threads
    // missing the same file cannot both create it.
    std::lock_guard<CriticalSection> files(host.mapTileFileLock());
    out->stream.reset();
    if (SUCCEEDED(
            cache->openEntryStream(kTileFileCacheCategory, fileKey.get(), kDiskCacheNoSubKey, out->stream.put())) &&
        readsAsMapTileFile(out->stream.get()))
        return S_OK;
    // Also reached when a stream opened but its header did not match; that stream is let go before
    // the file is created anew.
    out->stream.reset();
    if (threadIndex < kLoaderBuildQueue)
        return host.requeueRequest(item, host.pickDownloadQueue());
    VM_RETURN_IF_FAILED(
        cache->createEntryStream(kTileFileCacheCategory, fileKey.get(), kDiskCacheNoSubKey, out->stream.put()));
    return createTileFile(out->stream.get(), mapTileFileHeader());
}

// --- Loading ---

HRESULT loadMapTile(MapTileLoadHost& host, const LoaderQueueItem& item, std::uint32_t threadIndex)
{
    if (!item.entry)
        return E_POINTER;
    if (item.entry->key().level < 0)
        return E_FAIL; // a map has no whole image
    MapTileFile file;
    const HRESULT opened = openMapTileFile(host, item, threadIndex, &file);
    // A moved request now belongs to another queue, so this thread must not go on with it.
    if (opened == kLoaderRequestMoved || FAILED(opened))
        return opened;
    HRESULT hr;
    {
        std::lock_guard<CriticalSection> tiles(host.mapTileTileLock());
        TileIndexEntry entry;
        hr = readTileIndexEntry(file.stream.get(), file.address.level, file.address.y, file.address.x, &entry, nullptr);
    }
    // Download threads do not decode cached tiles: thread 5 finding the tile sends the request to
    // queue 1, which repeats the lookup and reads it.
    if (SUCCEEDED(hr))
        return threadIndex == kMapTileReadQueue ? storeCachedTile(host, item, file)
                                                : host.requeueRequest(item, kMapTileReadQueue);
    // Only a tile absent from the index leads to a download; other index errors go back to the
    // caller.
    if (hr != kTileNotInFile)
        return hr;
    return loadMissingTile(host, item, file, threadIndex);
}

// --- Downloads ---

HRESULT downloadMapTile(MapTileConnections& connections, MapTileEvents& events, const char* host, std::uint16_t port,
                        const char* path, std::uint32_t threadIndex, MapTileDownload* out)
{
    if (!out)
        return E_POINTER;
    *out = MapTileDownload{};
    if (!path)
        return E_INVALIDARG;
    Holder<IHttpClient> client;
    VM_RETURN_IF_FAILED(connections.get(threadIndex, host, port, client.put()));
    Holder<IHttpReplyReader> reply;
    HRESULT hr = E_FAIL;
    // Connect limits grow 2, 8, 18, 32, 50 s and request limits 1, 8, 27, 64, 125 s, so five
    // attempts that use up both take about 335 s. There is no pause between them, and cancelling
    // takes effect only when the next attempt begins.
    for (std::uint32_t n = 1; n <= kMapTileAttempts && !reply; ++n) {
        if (events.downloadCancelled())
            return E_ABORT;
        hr = client->connect(mapTileConnectTimeoutMs(n));
        if (FAILED(hr))
            continue;
        hr = client->openGetReply(mapTileRequestTimeoutMs(n), host, path, reply.put());
        if (FAILED(hr)) {
            reply.reset();
            client->disconnect();
        }
    }
    if (!reply) {
        events.postTileEvent(kAppEventTileRequestFailed, 1);
        return FAILED(hr) ? hr : E_FAIL;
    }
    const std::uint32_t status = reply->statusCode();
    // Statuses below 400, redirects included, go on to be read and decoded as a tile.
    if (status >= 400) {
        reply.reset();
        client->disconnect(); // the body is not read
        events.postTileEvent(kAppEventTileRequestFailed, status);
        return E_FAIL;
    }
    std::vector<std::uint8_t> bytes;
    bool tooLarge = false;
    hr = readReplyBody(reply.get(), &bytes, &tooLarge);
    reply.reset();
    if (FAILED(hr)) {
        client->disconnect(); // what is left of the body would spoil the next reply
        // A read that breaks off for another reason returns E_FAIL without an event.
        if (tooLarge)
            events.postTileEvent(kAppEventTileRequestFailed, kMapTileBodyTooLarge);
        return E_FAIL;
    }
    // Posted before decoding, so an empty or undecodable body still reports success here although
    // the function returns E_FAIL.
    events.postTileEvent(kAppEventTileRequestSucceeded, status);
    return decodeReply(bytes, out);
}

} // namespace vm
