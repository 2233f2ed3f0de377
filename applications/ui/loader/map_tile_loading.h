// Loading of web map tiles (kind 4): each tile is read from the map-tile
// files of the disk cache (32 x 32 tiles of one provider zoom per file, see
// map_tile_address.h) or, when it is not there yet, downloaded from the
// selected provider by one of the download threads, stored byte for byte in
// its file and handed out decoded.
//
// Threads 0 and 1 only read what is cached; threads 2 to 9 may create a
// missing file; threads 3 to 9 download. A request that needs more than its
// thread may do moves to another queue at once.
//
// Locks: the map-tile file lock serialises opening and creating files, the
// map-tile tile lock locating and writing tiles in them. The loader's main
// lock may be taken while either is held, never the other way round.
#pragma once

#include "applications/app/context/map_tile_provider.h"
#include "applications/core/net/http_client.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/ui/loader/loader_internals.h"
#include "applications/ui/views2d/map_tile_address.h"
#include "platform/stream.h"
#include "platform/threading.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>

namespace vm {

// The events of a tile request, broadcast on the user-interface thread with
// a 32-bit value: failed (the HTTP status, 1 after the last failed attempt,
// or kMapTileBodyTooLarge), succeeded (the HTTP status).
inline constexpr std::uint32_t kAppEventTileRequestFailed = 0x520E;
inline constexpr std::uint32_t kAppEventTileRequestSucceeded = 0x520F;

// Replies longer than this are refused: a broken or hostile server must not
// exhaust memory. Tiles are a few tens of kilobytes.
inline constexpr std::uint32_t kMapTileMaxBody = 16u << 20;
// E_OUTOFMEMORY, the value of the failed event for a refused body.
inline constexpr std::uint32_t kMapTileBodyTooLarge = 0x8007000Eu;
inline constexpr std::uint32_t kMapTileAttempts = 5;
// The queue whose thread reads cached tiles, and the download queues.
inline constexpr std::uint32_t kMapTileReadQueue = 1;
inline constexpr std::uint32_t kFirstDownloadQueue = 3;
inline constexpr std::uint32_t kLastDownloadQueue = 9;
// The text sizes a provider may fill.
inline constexpr std::uint32_t kMapTileHostBytes = 1024;
inline constexpr std::uint32_t kMapTilePathBytes = 2048;

// Connection time-out and request time-out of attempt n (1 to 5).
constexpr std::uint32_t mapTileConnectTimeoutMs(std::uint32_t n) { return n * n * 2000; }
constexpr std::uint32_t mapTileRequestTimeoutMs(std::uint32_t n) { return n * n * n * 1000; }

// Where the events of the downloads go.
class MapTileEvents {
public:
    virtual ~MapTileEvents() = default;
    // Called on a download thread; the receiver delivers on the
    // user-interface thread.
    virtual void postTileEvent(std::uint32_t code, std::uint32_t value) = 0;
    // Asked between attempts: true gives up (E_ABORT, no event), so that
    // shutdown does not wait for the retries of a server that is gone.
    virtual bool downloadCancelled() { return false; }
};

// One HTTP connection per download thread and host, kept open for the
// thread's next tile of that host. Any thread may call; each connection is
// only ever used by its own thread.
class MapTileConnections {
public:
    // The thread's connection to host:port (key "%d::conn::%s"), made on
    // first use: TLS for port 443, plain HTTP otherwise. A connection to
    // another port of the same host replaces the old one.
    HRESULT get(std::uint32_t thread, const char* host, std::uint16_t port, IHttpClient** out);
    std::size_t size();
    void clear();

private:
    struct Connection {
        std::uint16_t port = 0;
        Holder<IHttpClient> client;
    };
    std::mutex lock_;
    std::map<std::string, Connection> connections_;
};

// Chooses the download queue of a request, 3 to 9 with equal odds, from the
// loader's own generator. Any thread may call.
class DownloadQueuePicker {
public:
    explicit DownloadQueuePicker(std::uint32_t seed) : generator_(seed) {}
    std::uint32_t pick();

private:
    std::mutex lock_;
    std::minstd_rand generator_;
};

// The loader as the map-tile steps see it: the deep-zoom host plus the
// provider, the two map-tile locks, the connections, the queue picker, the
// events and the record of which thread downloads which tile.
class MapTileLoadHost : public DeepZoomLoadHost {
public:
    // Null when the loader was made without a provider.
    virtual MapTileProvider* mapTileProvider() = 0;
    virtual CriticalSection& mapTileFileLock() = 0;
    virtual CriticalSection& mapTileTileLock() = 0;
    virtual MapTileConnections& mapTileConnections() = 0;
    virtual MapTileEvents& mapTileEvents() = 0;
    virtual std::uint32_t pickDownloadQueue() = 0;
    // Under the main lock: when another download thread is downloading the
    // item's tile, that thread's index; otherwise records this thread as
    // its downloader, marks the entry busy and answers -1.
    virtual std::int32_t claimTileDownload(const LoaderQueueItem& item, std::uint32_t thread) = 0;
    // Clears the busy mark and this thread's record.
    virtual void endTileDownload(const LoaderQueueItem& item, std::uint32_t thread) = 0;
    // Gives the entry its cache key (under the main lock).
    virtual void setEntryCacheKey(LoaderEntry* entry, IUnknown* key) = 0;

protected:
    ~MapTileLoadHost() = default;
};

// Loads the item's tile on worker thread `threadIndex`: on success the
// entry holds the tile's pixels. kLoaderRequestMoved when the request moved
// to another queue. E_FAIL for a whole-image entry; E_NOTIMPL without a
// provider; E_INVALIDARG for a tile outside the provider's zooms;
// kTileNotInFile never leaves a download thread (it downloads instead).
HRESULT loadMapTile(MapTileLoadHost& host, const LoaderQueueItem& item, std::uint32_t threadIndex);

// The disk-cache key of the map-tile file at `address` of the provider:
// name "DZMAP:\\m_<provider>_<file zoom>_<file x>_<file y>.dzm".
HRESULT setMapTileKey(IUnknown** out, const char16_t* providerName, const MapTileAddress& address);

// The map-tile file of the item's tile, opened (threads 2 to 9 create it
// when it is missing or its header is unreadable), and the tile's place in
// it. kLoaderRequestMoved when threads 0 and 1 moved the request to a
// download thread because there is no file.
struct MapTileFile {
    Holder<IStream> stream;
    MapTileAddress address;
    std::int32_t providerZoom = 0;
    char host[kMapTileHostBytes] = {};
    std::uint16_t port = 0;
};
HRESULT openMapTileFile(MapTileLoadHost& host, const LoaderQueueItem& item, std::uint32_t threadIndex,
                        MapTileFile* out);

// Downloads `path` from host:port over the thread's connection: up to five
// attempts (connect within n^2 x 2 s, request within n^3 x 1 s; a failed
// request closes the connection), then the failed event with 1. A status
// of 400 or more: the failed event with the status and E_FAIL. A body
// above kMapTileMaxBody: the failed event with kMapTileBodyTooLarge and
// E_FAIL. Otherwise the succeeded event with the status, and the body
// decoded as a colour tile: `tile` receives its pixels and `body`
// the bytes as received, rewound (E_FAIL, nothing handed out, when they do
// not decode).
struct MapTileDownload {
    Holder<ILoaderImage> tile;
    Holder<IStream> body;
};
HRESULT downloadMapTile(MapTileConnections& connections, MapTileEvents& events, const char* host, std::uint16_t port,
                        const char* path, std::uint32_t threadIndex, MapTileDownload* out);

} // namespace vm
