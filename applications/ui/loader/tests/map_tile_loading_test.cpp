// Web map tiles through the loader: downloads from a loopback server the
// test starts, the tiles kept byte for byte in their map-tile files and read
// back from there, the events of refused and broken replies, and a second
// request for a tile being downloaded waiting for that download.
#include "applications/ui/loader/map_tile_loading.h"

#include "applications/app/context/app_services.h"
#include "applications/core/net/testing/loopback_http_server.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/ui/loader/loader_object.h"
#include "applications/ui/loader/signalling_queue.h"
#include "applications/ui/loader/view_image_loader.h"
#include "applications/ui/views2d/tiled_image.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::LoopbackHttpServer;

// Copies char by char without decoding, so paths and names passed here must be ASCII.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct Event32 {
    std::uint32_t code;
    std::uint32_t value;
    bool operator==(const Event32& o) const { return code == o.code && value == o.value; }
};

// The tests read `events` without the lock, which is possible because they do so only after
// downloadMapTile has returned.
class RecordingTileEvents final : public MapTileEvents {
public:
    void postTileEvent(std::uint32_t code, std::uint32_t value) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({code, value});
    }
    std::mutex mutex;
    std::vector<Event32> events;
};

// The broadcast the loader posts its tile events to; runs on the pumping
// thread.
class RecordingAppEvents final : public ComObject<RecordingAppEvents, IAppEvents> {
public:
    HRESULT dispatchAppEvent(std::uint32_t code, void* data) override
    {
        broadcastAppEvent(code, data);
        return S_OK;
    }
    // The value is read out during the call and the pointer is not kept, so `data` need only live
    // that long. A null pointer is recorded as value 0.
    void broadcastAppEvent(std::uint32_t code, void* data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({code, data ? *static_cast<const std::uint32_t*>(data) : 0u});
    }
    HRESULT addAppEventListener(IAppEventListener*) override { return S_OK; }
    HRESULT removeAppEventListener(IAppEventListener*) override { return S_OK; }
    // Hands out a snapshot taken under the lock, so a test can compare or walk it while more
    // events arrive.
    std::vector<Event32> copy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<Event32> events;
};

// A provider of 20 zooms of 256-pixel tiles on the loopback server, with
// paths "/zoom/column/row.png".
class FakeProvider final : public MapTileProvider {
public:
    HRESULT getProviderName(IString** out) override
    {
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, name.c_str()));
        *out = text.detach();
        return S_OK;
    }
    HRESULT getHost(char* buffer, std::uint32_t size) override
    {
        if (host.size() + 1 > size)
            return E_FAIL;
        std::snprintf(buffer, size, "%s", host.c_str());
        return S_OK;
    }
    std::uint16_t getPort() override { return port; }
    std::uint16_t getZoomLevels() override { return zoomLevels; }
    std::uint32_t getTileResolution() override { return 256; }
    HRESULT buildTileRequest(char* buffer, std::uint32_t size, std::int32_t zoom, std::int32_t row,
                             std::int32_t column) override
    {
        // The path has the column before the row, while the parameters come the other way round:
        // zoom 3, row 2, column 5 gives "/3/5/2.png". snprintf returns the length it wanted to
        // write, so a result of `size` or more means the path was cut off, and that is a failure.
        const int n = std::snprintf(buffer, size, "/%d/%d/%d.png", zoom, column, row);
        return n > 0 && std::uint32_t(n) < size ? S_OK : E_FAIL;
    }
    std::u16string name = u"OpenStreet";
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    // Zooms 0 to 19. The loader counts levels down from the deepest one, so the tests ask for
    // level zoomLevels - 1 - zoom: zoom 12 is level 7.
    std::uint16_t zoomLevels = 20;
};

// The PNG the server answers for a tile: one colour made from the path.
std::string tilePng(const std::filesystem::path& folder, std::uint32_t colour)
{
    // The colour is part of the file name, so tiles of different colours do not overwrite each
    // other in the shared folder.
    const std::filesystem::path file = folder / ("tile-" + std::to_string(colour) + ".png");
    std::vector<std::uint32_t> pixels(256 * 256, colour);
    ImagingHelper helper;
    EXPECT_EQ(S_OK, helper.writeImageFile(wide(file.string()).c_str(), GUID_ContainerFormatPng,
                                          GUID_WICPixelFormat32bppBGRA, 256, 256, 256 * 4, pixels.data()));
    // Binary mode matters: where text mode translates line ends, the bytes served would no longer
    // be those of the PNG.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An FNV-1a hash of the path, cut to 24 bits. Server and test both compute the colour from the
// path, so a tile delivered for the wrong address is noticed without any table. The cast to an
// unsigned byte keeps a negative char from spreading its sign bits, and alpha FF makes the tiles
// opaque, which the stored alphaMode is checked against.
std::uint32_t colourOf(const std::string& path)
{
    std::uint32_t h = 0x811C9DC5u;
    for (char c : path)
        h = (h ^ std::uint8_t(c)) * 16777619u;
    return 0xFF000000u | (h & 0x00FFFFFFu);
}

// Puts successes and failures into one list, a failure with its code and an empty image. A test
// can thus wait for the number of answers to a cookie first and look at their results afterwards.
class Requester final : public ComObject<Requester, IImageRequester> {
public:
    struct Answer {
        std::uint32_t cookie;
        HRESULT result;
        Holder<ILoaderImage> image;
    };
    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageLoaded(ILoaderImage* image, std::uint32_t cookie, std::int32_t, std::int32_t, std::int32_t,
                          std::uint32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back({cookie, S_OK, Holder<ILoaderImage>(image)});
        return S_OK;
    }
    HRESULT onImageFailed(std::uint32_t cookie, HRESULT result, std::int32_t, std::int32_t, std::int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back({cookie, result, {}});
        return S_OK;
    }
    // No request is ever called obsolete, so the loader has no reason from this side to drop one
    // that a test is waiting for.
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    std::vector<Answer> answersOf(std::uint32_t cookie)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Answer> out;
        for (const Answer& a : answers)
            if (a.cookie == cookie)
                out.push_back(a);
        return out;
    }
    std::mutex mutex;
    std::vector<Answer> answers;
};

Holder<Requester> makeRequester()
{
    Holder<IImageRequester> r;
    EXPECT_EQ(S_OK, (createObject<IImageRequester, Requester>(r.put())));
    // The tests need the class itself for answersOf, not just the interface. The downcast holds
    // because the object was created as a Requester just above.
    return Holder<Requester>(static_cast<Requester*>(r.get()));
}

// Notes on which threads each cookie was worked on and to which queues it
// was moved.
class Tracks final : public LoaderWorkHook {
public:
    // Appends, so the list keeps the order of work and back() is the thread that took the item
    // last. The notification wakes a test waiting on `changed`, which then checks its own
    // condition again.
    void beforeWork(std::uint32_t thread, const LoaderQueueItem& item) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        worked[item.cookie].push_back(thread);
        changed.notify_all();
    }
    void afterLoad(std::uint32_t, const LoaderQueueItem&) override {}
    void afterAnswer(std::uint32_t, const LoaderQueueItem&) override {}
    void onRequeued(std::uint32_t queue, const LoaderQueueItem& item) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        moved[item.cookie].push_back(queue);
        changed.notify_all();
    }
    // Guards both maps, which the loader's threads write through the hooks.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint32_t, std::vector<std::uint32_t>> worked, moved;
};

// Both ends count as download queues. Thread numbers are tested with it too, since a worker thread
// carries the number of its queue.
bool isDownloadQueue(std::uint32_t q) { return q >= kFirstDownloadQueue && q <= kLastDownloadQueue; }

// A gate a handler waits at until the test opens it.
class HandlerGate {
public:
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    // The lock is dropped before notifying, so a woken handler does not run straight into a mutex
    // that is still held.
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // The predicate makes the order irrelevant: a handler that comes after open() passes at once,
    // and a spurious wake-up goes back to waiting.
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Open from the start, so only a test that calls close() holds anything up.
    bool open_ = true;
};

class MapTileLoadingTest : public testing::TempFolderTest {
protected:
    MapTileLoadingTest() : TempFolderTest("vm-map-tiles") {}
    // The order counts: the base class comes first because the cache goes below dir_, and the
    // provider can take its port only once the server has one. The executor must exist before the
    // queue that is built on it. No loader is made here, as the download tests do without one.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        server = std::make_unique<LoopbackHttpServer>([this](const std::string& path) { return answer(path); });
        ASSERT_NE(0, server->port());
        provider.port = server->port();
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, wide((dir_ / "cache").string()).c_str(), cache.put()));
        ASSERT_EQ(S_OK, createTaskExecutor(executor.put()));
        ASSERT_EQ(S_OK, createSignallingQueue(executor.get(), &posted, queue.put()));
        ASSERT_EQ(S_OK, (createObject<IAppEvents, RecordingAppEvents>(appEvents.put())));
    }
    void TearDown() override
    {
        // The gate opens first, or a handler still held by a failed test would keep its download,
        // and with it the shutdown, waiting. The loader goes before the server and the cache it
        // works with, and tasks still pending are run before the cache closes.
        gate.open();
        if (loader)
            loader->shutdownLoader();
        loader.reset();
        server->stop();
        executor->RunPending();
        if (cache)
            cache->close();
        TempFolderTest::TearDown();
    }
    // The setup takes plain pointers to objects the fixture owns, and the loader reports to
    // `tracks` by address. These therefore have to outlive the loader, which TearDown sees to by
    // resetting it early.
    void startLoader(MapTileProvider* tiles)
    {
        ViewImageLoaderSetup setup;
        setup.diskCache = cache.get();
        setup.mainQueue = queue.get();
        setup.mapTiles = tiles;
        setup.appEvents = appEvents.get();
        ASSERT_EQ(S_OK, createViewImageLoaderForTest(setup, LoaderHooks{}, &tracks, loader.put()));
    }
    // Picks the canned reply for the path, or else a 200 with the path's own PNG. The lock is held
    // for the lookup only: waiting at the gate with it would block setReply and every other tile,
    // and served() takes the same non-recursive mutex again.
    std::string answer(const std::string& path)
    {
        std::string reply;
        {
            std::lock_guard<std::mutex> lock(repliesLock);
            auto found = replies.find(path);
            if (found != replies.end())
                reply = found->second;
        }
        if (path == gatedPath)
            gate.pass();
        if (reply.empty())
            reply = LoopbackHttpServer::reply(200, served(path));
        return reply;
    }
    // The PNG bytes of a path, made once.
    std::string served(const std::string& path)
    {
        // Held while the PNG is made, so two requests for one path cannot both write its file, and
        // a test comparing bytes later gets the very ones that were sent.
        std::lock_guard<std::mutex> lock(repliesLock);
        auto found = pngs.find(path);
        if (found == pngs.end())
            found = pngs.emplace(path, tilePng(dir_, colourOf(path))).first;
        return found->second;
    }
    // Takes a complete HTTP reply, status line and headers included. An empty string counts as no
    // canned reply at all.
    void setReply(const std::string& path, const std::string& reply)
    {
        std::lock_guard<std::mutex> lock(repliesLock);
        replies[path] = reply;
    }
    // Runs the tasks posted to the main queue on the test's own thread until `done` holds. Tests
    // go through here before they look at an answer or an app event, as these are not there yet
    // when requestTile returns.
    bool pumpUntil(const std::function<bool()>& done)
    {
        return pumpSignallingQueueUntil(executor.get(), posted, 120000, done);
    }
    RecordingAppEvents* events() { return static_cast<RecordingAppEvents*>(appEvents.get()); }
    // The map-tile file of the provider's file address, or null.
    Holder<IStream> mapFile(std::uint32_t zoom, std::uint32_t x, std::uint32_t y)
    {
        // Only the file's zoom, x and y are set, since they are what the key's name is made of.
        // The result of opening is dropped on purpose: a missing entry leaves the holder empty,
        // and the caller checks that.
        MapTileAddress a;
        a.fileZoom = zoom;
        a.fileX = x;
        a.fileY = y;
        Holder<IUnknown> key;
        EXPECT_EQ(S_OK, setMapTileKey(key.put(), provider.name.c_str(), a));
        Holder<IStream> file;
        (void)cache->openEntryStream(kTileFileCacheCategory, key.get(), kDiskCacheNoSubKey, file.put());
        return file;
    }

    std::unique_ptr<LoopbackHttpServer> server;
    FakeProvider provider;
    Holder<IFileDiskCache> cache;
    Holder<ITaskExecutor> executor;
    vm::Event posted{false};
    Holder<ITaskExecutor> queue;
    Holder<IAppEvents> appEvents;
    Tracks tracks;
    HandlerGate gate;
    std::string gatedPath;
    // Guards `replies` and `pngs`. It does not cover gatedPath, which has to be set before the
    // request it is meant to hold.
    std::mutex repliesLock;
    std::map<std::string, std::string> replies, pngs;
    Holder<IViewImageLoader> loader;
    // The loader is asked for a map by the provider's name with a star in front; the cache key
    // takes the name without it.
    const std::u16string mapName = u"*OpenStreet";
};

// --- Downloads ---

TEST_F(MapTileLoadingTest, DownloadsDecodeTheBodyAndKeepItsBytes)
{
    MapTileConnections connections;
    RecordingTileEvents sink;
    MapTileDownload d;
    ASSERT_EQ(S_OK, downloadMapTile(connections, sink, "127.0.0.1", provider.port, "/3/5/2.png", 4, &d));
    std::uint32_t w = 0, h = 0, *pixels = nullptr;
    ASSERT_EQ(S_OK, d.tile->getSize(&w, &h));
    EXPECT_EQ(256u, w);
    EXPECT_EQ(256u, h);
    ASSERT_EQ(S_OK, d.tile->getPixels(&pixels));
    EXPECT_EQ(colourOf("/3/5/2.png"), pixels[0]);
    EXPECT_EQ(colourOf("/3/5/2.png"), pixels[256 * 256 - 1]);
    // The body as served, from its start.
    const std::string png = served("/3/5/2.png");
    // Ten bytes longer than expected, so surplus bytes in the body would show up in the
    // comparison. That the first byte matches also proves the stream was rewound after decoding.
    std::string body(png.size() + 10, '\0');
    std::uint32_t read = 0;
    ASSERT_TRUE(SUCCEEDED(d.body->Read(body.data(), std::uint32_t(body.size()), &read))); // S_FALSE: short
    body.resize(read);
    EXPECT_EQ(png, body);
    EXPECT_EQ((std::vector<Event32>{{kAppEventTileRequestSucceeded, 200}}), sink.events);

    // The thread's connection carries its next tile; another thread has
    // its own.
    ASSERT_EQ(S_OK, downloadMapTile(connections, sink, "127.0.0.1", provider.port, "/3/5/3.png", 4, &d));
    // Still one connection after two tiles on thread 4; the request on thread 5 then opens the
    // second.
    EXPECT_EQ(1u, server->connectionCount());
    ASSERT_EQ(S_OK, downloadMapTile(connections, sink, "127.0.0.1", provider.port, "/3/5/4.png", 5, &d));
    EXPECT_EQ(2u, server->connectionCount());
    EXPECT_EQ(2u, connections.size());
    EXPECT_EQ((std::vector<std::string>{"/3/5/2.png", "/3/5/3.png", "/3/5/4.png"}), server->paths());
}

TEST_F(MapTileLoadingTest, RefusedBrokenAndOversizedRepliesFailWithTheirEvents)
{
    const std::string big(std::size_t(kMapTileMaxBody) + 1, 'x');
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Adds chunks of 0x100000 bytes, which is 1 << 20, until their sum exceeds the limit. The test
    // is `<=` so that a limit which is a whole number of chunks gets one chunk more.
    for (std::uint32_t sent = 0; sent <= kMapTileMaxBody; sent += 1u << 20)
        chunked += "100000\r\n" + std::string(1u << 20, 'y') + "\r\n";
    chunked += "0\r\n\r\n";
    struct Case {
        const char* path;
        std::string reply;
        Event32 event;
    };
    // The event reports the HTTP exchange and the return value the tile, so a 200 with a bad body
    // is a success event with a failed download. The first oversized reply sends headers only, so
    // its refusal must come from the announced length; the chunked one announces none and has to
    // be counted. big.substr(1) is exactly the limit: it passes the size check and then fails as
    // an image.
    const Case cases[] = {
        {"/1/0/0.png", LoopbackHttpServer::reply(401, "no"), {kAppEventTileRequestFailed, 401}},
        {"/1/0/1.png", LoopbackHttpServer::reply(503, ""), {kAppEventTileRequestFailed, 503}},
        // Answered, but not an image: nothing to hand out or keep.
        {"/1/1/0.png", LoopbackHttpServer::reply(200, "not an image"), {kAppEventTileRequestSucceeded, 200}},
        {"/1/1/1.png", LoopbackHttpServer::reply(204, ""), {kAppEventTileRequestSucceeded, 204}},
        // One byte over the limit, announced or in chunks.
        {"/2/0/0.png",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n",
         {kAppEventTileRequestFailed, kMapTileBodyTooLarge}},
        {"/2/0/1.png", chunked, {kAppEventTileRequestFailed, kMapTileBodyTooLarge}},
        // The limit itself is read whole.
        {"/2/0/2.png", LoopbackHttpServer::reply(200, big.substr(1)), {kAppEventTileRequestSucceeded, 200}},
    };
    // Shared by all cases on purpose, so that each one also meets the connection the previous
    // failure left behind.
    MapTileConnections connections;
    for (const Case& c : cases) {
        setReply(c.path, c.reply);
        RecordingTileEvents sink;
        MapTileDownload d;
        EXPECT_EQ(E_FAIL, downloadMapTile(connections, sink, "127.0.0.1", provider.port, c.path, 3, &d)) << c.path;
        EXPECT_FALSE(d.tile) << c.path;
        EXPECT_FALSE(d.body) << c.path;
        EXPECT_EQ(std::vector<Event32>{c.event}, sink.events) << c.path;
    }
    // The connection left after every failure still serves a good tile.
    RecordingTileEvents sink;
    MapTileDownload d;
    // A path without a canned reply, because "/1/0/0.png" would still be answered with 401.
    EXPECT_EQ(S_OK, downloadMapTile(connections, sink, "127.0.0.1", provider.port, "/1/0/0x.png", 3, &d));
}

TEST_F(MapTileLoadingTest, FiveFailedAttemptsReportOne)
{
    // The port is read while the server still runs, then used once nobody listens on it.
    const std::uint16_t closed = server->port();
    server->stop(); // nothing listens there any more: every connect is refused
    MapTileConnections connections;
    RecordingTileEvents sink;
    MapTileDownload d;
    EXPECT_TRUE(FAILED(downloadMapTile(connections, sink, "127.0.0.1", closed, "/1/0/0.png", 3, &d)));
    // One event for the whole series: the attempts before the last failure are not reported
    // singly.
    EXPECT_EQ((std::vector<Event32>{{kAppEventTileRequestFailed, 1}}), sink.events);
    EXPECT_FALSE(d.tile);

    // A loader that is stopping gives up before the next attempt, silently.
    struct Cancelled final : MapTileEvents {
        void postTileEvent(std::uint32_t, std::uint32_t) override { ++posted; }
        bool downloadCancelled() override { return true; }
        int posted = 0;
    } cancelled;
    EXPECT_EQ(E_ABORT, downloadMapTile(connections, cancelled, "127.0.0.1", closed, "/1/0/0.png", 3, &d));
    EXPECT_EQ(0, cancelled.posted);
}

TEST(MapTileDownloadRulesTest, TimeOutsGrowWithTheAttempt)
{
    const std::uint32_t connect[] = {2000, 8000, 18000, 32000, 50000};
    const std::uint32_t request[] = {1000, 8000, 27000, 64000, 125000};
    // Attempts count from 1. The connect limit is 2000 * n * n and the request limit 1000 * n * n
    // * n, so attempt 3 gets 18000 and 27000. The tables have five entries, which kMapTileAttempts
    // must not exceed.
    for (std::uint32_t n = 1; n <= kMapTileAttempts; ++n) {
        EXPECT_EQ(connect[n - 1], mapTileConnectTimeoutMs(n));
        EXPECT_EQ(request[n - 1], mapTileRequestTimeoutMs(n));
    }
}

TEST(MapTileDownloadRulesTest, DownloadQueuesAreChosenEvenlyFromThreeToNine)
{
    // Every choice must name a download queue; none may be favoured.
    DownloadQueuePicker picker(kLoaderDownloadSeed);
    std::map<std::uint32_t, int> seen;
    constexpr int kPicks = 7000;
    for (int i = 0; i < kPicks; ++i)
        ++seen[picker.pick()];
    // Seven different values, each shown below to be a download queue, mean that every queue from
    // 3 to 9 was picked.
    ASSERT_EQ(7u, seen.size());
    for (const auto& [queue, count] : seen) {
        EXPECT_TRUE(isDownloadQueue(queue)) << queue;
        // With 7000 picks and a chance of 1/7 the standard deviation is the root of 7000 * 1/7 *
        // 6/7, about 29, so 150 either way is roughly five of them.
        EXPECT_GT(count, 850) << queue; // 1000 expected; 5 standard deviations below
        EXPECT_LT(count, 1150) << queue;
    }
}

TEST(MapTileDownloadRulesTest, ConnectionsAreKeptPerThreadAndHost)
{
    MapTileConnections connections;
    Holder<IHttpClient> a, b, c, d;
    ASSERT_EQ(S_OK, connections.get(3, "127.0.0.1", 8080, a.put()));
    ASSERT_EQ(S_OK, connections.get(3, "127.0.0.1", 8080, b.put()));
    ASSERT_EQ(S_OK, connections.get(4, "127.0.0.1", 8080, c.put()));
    ASSERT_EQ(S_OK, connections.get(3, "localhost", 8080, d.put()));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), c.get());
    // The host is compared as text: "localhost" gets a client of its own although it names the
    // same machine. Four calls thus leave three clients.
    EXPECT_NE(a.get(), d.get());
    EXPECT_EQ(3u, connections.size());
    // An empty host and one with a space or line break are refused; a line break would otherwise
    // end the request's Host header early. These calls come last because they write into `a`,
    // which the comparisons above still needed.
    EXPECT_EQ(E_INVALIDARG, connections.get(3, "", 8080, a.put()));
    EXPECT_EQ(E_INVALIDARG, connections.get(3, "bad host\r\n", 8080, a.put()));
}

TEST(MapTileKeyTest, NamesTheProviderAndTheFile)
{
    MapTileAddress a;
    a.fileZoom = 7;
    a.fileX = 31;
    a.fileY = 62;
    Holder<IUnknown> key;
    ASSERT_EQ(S_OK, setMapTileKey(key.put(), u"OpenStreet", a));
    Holder<ITileCacheKey> named;
    ASSERT_EQ(S_OK, key.queryTo(named));
    // The numbers are the file's zoom, x and y. The tile's place inside the file is not in the
    // name, since many tiles share one file.
    EXPECT_EQ(std::u16string(u"DZMAP:\\m_OpenStreet_7_31_62.dzm"), named->getName());
    EXPECT_EQ(std::uint32_t(kImageKindMapTile), named->getKind());
}

// --- Through the loader ---

TEST_F(MapTileLoadingTest, TilesAreDownloadedIntoTheirFilesAndReadBackFromThere)
{
    startLoader(&provider);
    struct Case {
        // A file spans 32 x 32 tiles of its deepest level, five zooms below its own. Tile
        // 12/1000/2000 is therefore in file zoom 7, at 1000 / 32 = 31 remainder 8 and 2000 / 32 =
        // 62 remainder 16. Zooms under 5 share file 0/0/0 on a higher level: zoom 3 is level 5 - 3
        // = 2.
        std::int32_t zoom, x, y;
        std::uint32_t fileZoom, fileX, fileY, level, inX, inY;
    };
    const Case cases[] = {
        {12, 1000, 2000, 7, 31, 62, 0, 8, 16},
        {6, 63, 1, 1, 1, 0, 0, 31, 1},
        {3, 5, 2, 0, 0, 0, 2, 5, 2},
        {5, 31, 0, 0, 0, 0, 0, 31, 0},
    };
    Holder<Requester> r = makeRequester();
    std::uint32_t cookie = 0;
    for (const Case& c : cases) {
        const std::int32_t level = provider.zoomLevels - 1 - c.zoom;
        const std::string path = "/" + std::to_string(c.zoom) + "/" + std::to_string(c.x) + "/" + std::to_string(c.y) +
                                 ".png";
        ++cookie;
        ASSERT_EQ(S_OK, loader->requestTile(mapName.c_str(), kImageKindMapTile, level, c.x, c.y, r.get(), cookie));
        ASSERT_TRUE(pumpUntil([&] { return r->answersOf(cookie).size() == 1; })) << path;
        const auto answer = r->answersOf(cookie)[0];
        ASSERT_EQ(S_OK, answer.result) << path;
        std::uint32_t* pixels = nullptr;
        ASSERT_EQ(S_OK, answer.image->getPixels(&pixels));
        EXPECT_EQ(colourOf(path), pixels[0]) << path;

        // Kept byte for byte where the tile's address says.
        Holder<IStream> file = mapFile(c.fileZoom, c.fileX, c.fileY);
        ASSERT_TRUE(file) << path;
        TileFileHeader header;
        TileIndexEntry entry;
        // The row goes before the column here. On success the stream stands at the tile's data,
        // which is why the Read further down needs no seek.
        ASSERT_EQ(S_OK, readTileIndexEntry(file.get(), c.level, c.inY, c.inX, &entry, &header)) << path;
        // 32 tiles of 256 pixels make 8192, and halving 32 down to 1 gives the six levels.
        EXPECT_EQ(8192u, header.width);
        EXPECT_EQ(256u, header.tileSize);
        EXPECT_EQ(6u, header.levelCount);
        EXPECT_EQ(std::uint32_t(kTileAlphaOpaque), entry.alphaMode);
        std::string stored(entry.dataLength, '\0');
        std::uint32_t read = 0;
        ASSERT_EQ(S_OK, file->Read(stored.data(), entry.dataLength, &read));
        EXPECT_EQ(served(path), stored) << path;

        // Asked again once forgotten: read from the file, not fetched.
        const std::size_t fetched = server->paths().size();
        // Exactly one tile must go. If it stayed in memory, the next request could be answered
        // from there and would prove nothing about the file.
        ASSERT_EQ(1, loader->removeTile(mapName.c_str(), kImageKindMapTile, level, c.x, c.y));
        ++cookie;
        ASSERT_EQ(S_OK, loader->requestTile(mapName.c_str(), kImageKindMapTile, level, c.x, c.y, r.get(), cookie));
        ASSERT_TRUE(pumpUntil([&] { return r->answersOf(cookie).size() == 1; }));
        const auto again = r->answersOf(cookie)[0];
        ASSERT_EQ(S_OK, again.result);
        ASSERT_EQ(S_OK, again.image->getPixels(&pixels));
        EXPECT_EQ(colourOf(path), pixels[0]);
        EXPECT_EQ(fetched, server->paths().size()) << path;
        EXPECT_EQ(kMapTileReadQueue, tracks.worked[cookie].back()) << "read on the cache thread";
    }
    LoaderStatistics stats;
    ASSERT_EQ(S_OK, getLoaderStatistics(loader.get(), &stats));
    // Four, not eight: each tile read back took the place of the one removed.
    EXPECT_EQ(4u, stats.tiles);
    EXPECT_EQ(4u, server->paths().size());
    // Each download was announced on the main queue.
    ASSERT_TRUE(pumpUntil([&] { return events()->copy().size() == 4; }));
    for (const Event32& e : events()->copy())
        EXPECT_EQ((Event32{kAppEventTileRequestSucceeded, 200}), e);
    // Only download threads fetched.
    for (auto& [c, threads] : tracks.worked)
        for (std::size_t i = 0; i + 1 < threads.size(); ++i)
            EXPECT_TRUE(threads[i] <= kLoaderBuildQueue || isDownloadQueue(threads[i]));
}

TEST_F(MapTileLoadingTest, RefusedAndBrokenTilesAreNotKept)
{
    startLoader(&provider);
    setReply("/12/0/0.png", LoopbackHttpServer::reply(401, "who are you"));
    setReply("/12/1/0.png", LoopbackHttpServer::reply(200, "garbage"));
    const std::int32_t level = provider.zoomLevels - 1 - 12;
    Holder<Requester> r = makeRequester();
    ASSERT_EQ(S_OK, loader->requestTile(mapName.c_str(), kImageKindMapTile, level, 0, 0, r.get(), 1));
    ASSERT_EQ(S_OK, loader->requestTile(mapName.c_str(), kImageKindMapTile, level, 1, 0, r.get(), 2));
    // The two downloads may finish in either order, so the test waits for both and then counts
    // events instead of comparing a sequence.
    ASSERT_TRUE(pumpUntil([&] { return r->answersOf(1).size() == 1 && r->answersOf(2).size() == 1; }));
    EXPECT_EQ(E_FAIL, r->answersOf(1)[0].result);
    EXPECT_EQ(E_FAIL, r->answersOf(2)[0].result);
    ASSERT_TRUE(pumpUntil([&] { return events()->copy().size() == 2; }));
    const std::vector<Event32> heard = events()->copy();
    EXPECT_EQ(1, std::count(heard.begin(), heard.end(), Event32{kAppEventTileRequestFailed, 401}));
    EXPECT_EQ(1, std::count(heard.begin(), heard.end(), Event32{kAppEventTileRequestSucceeded, 200}));
    // Tiles 0 and 1 of row 0 at zoom 12 both belong to file 7/0/0. The file itself has to exist,
    // so what is checked is that its entries stayed empty.
    Holder<IStream> file = mapFile(7, 0, 0);
    ASSERT_TRUE(file);
    TileIndexEntry entry;
    EXPECT_EQ(kTileNotInFile, readTileIndexEntry(file.get(), 0, 0, 0, &entry, nullptr));
    EXPECT_EQ(kTileNotInFile, readTileIndexEntry(file.get(), 0, 0, 1, &entry, nullptr));
}

TEST_F(MapTileLoadingTest, AnUnreadableFileIsMadeAnewAndBadPositionsFail)
{
    startLoader(&provider);
    {
        // A file of the right name holding something else.
        MapTileAddress a;
        // fileX and fileY keep their defaults; this is the file 7/0/0 that tile 12/3/4 belongs to.
        // The block closes the stream before the loader opens the same entry.
        a.fileZoom = 7;
        Holder<IUnknown> key;
        ASSERT_EQ(S_OK, setMapTileKey(key.put(), provider.name.c_str(), a));
        Holder<IStream> junk;
        ASSERT_EQ(S_OK, cache->createEntryStream(kTileFileCacheCategory, key.get(), kDiskCacheNoSubKey, junk.put()));
        std::uint32_t written = 0;
        // Twelve is the length of the text without its terminating zero.
        ASSERT_EQ(S_OK, junk->Write("DZBM garbage", 12, &written));
    }
    const std::int32_t level = provider.zoomLevels - 1 - 12;
    Holder<Requester> r = makeRequester();
    ASSERT_EQ(S_OK, loader->requestTile(mapName.c_str(), kImageKindMapTile, level, 3, 4, r.get(), 1));
    // A map asked for as a whole image names no tile. The request is still accepted, and the
    // failure comes through the requester like the others here.
    ASSERT_EQ(S_OK, loader->requestImage(mapName.c_str(), kImageKindMapTile, r.get(), 2));
    // Beyond the deepest zoom, and outside the zoom's tiles.
    ASSERT_EQ(S_OK, loader->requestTile(mapName.c_str(), kImageKindMapTile, 20, 0, 0, r.get(), 3));
    // Level 19 is zoom 20 - 1 - 19 = 0, which has the single tile 0/0, so x = 1 lies outside.
    // Level 20 would come out as zoom -1.
    ASSERT_EQ(S_OK, loader->requestTile(mapName.c_str(), kImageKindMapTile, 19, 1, 0, r.get(), 4));
    ASSERT_TRUE(pumpUntil([&] { return r->answers.size() == 4; }));
    EXPECT_EQ(S_OK, r->answersOf(1)[0].result);
    EXPECT_EQ(E_FAIL, r->answersOf(2)[0].result);
    EXPECT_EQ(E_INVALIDARG, r->answersOf(3)[0].result);
    EXPECT_EQ(E_INVALIDARG, r->answersOf(4)[0].result);
    Holder<IStream> file = mapFile(7, 0, 0);
    TileIndexEntry entry;
    // Row 4, column 3 is found, so the junk was replaced by a proper tile file.
    EXPECT_EQ(S_OK, readTileIndexEntry(file.get(), 0, 4, 3, &entry, nullptr));
    // One path only: the three bad requests failed without reaching the server.
    EXPECT_EQ((std::vector<std::string>{"/12/3/4.png"}), server->paths());
}

TEST_F(MapTileLoadingTest, ASecondRequestWaitsOnTheDownloadingThread)
{
    startLoader(&provider);
    const std::int32_t level = provider.zoomLevels - 1 - 12;
    // Path and gate are set before the request goes out, or the handler could slip through first.
    gatedPath = "/12/7/9.png";
    gate.close();
    Holder<Requester> first = makeRequester(), second = makeRequester();
    ASSERT_EQ(S_OK, loader->requestTile(mapName.c_str(), kImageKindMapTile, level, 7, 9, first.get(), 1));
    server->waitForRequests(1); // the first is downloading, held at the server
    std::uint32_t downloader = 0;
    {
        std::lock_guard<std::mutex> lock(tracks.mutex);
        // The first request is held at the server, so the thread that took it last is the one
        // downloading and cannot change until the gate opens.
        downloader = tracks.worked[1].back();
    }
    ASSERT_TRUE(isDownloadQueue(downloader));

    ASSERT_EQ(S_OK, loader->requestTile(mapName.c_str(), kImageKindMapTile, level, 7, 9, second.get(), 2));
    // The second goes to a download thread and from there, unless that was
    // the downloader already, to the downloader. Bouncing back to a thread
    // of its own would show as a second move to the same queue.
    std::vector<std::uint32_t> moves;
    {
        std::unique_lock<std::mutex> lock(tracks.mutex);
        // Ends on success or on the first repeat, so a wrong move fails the checks below instead
        // of hanging. With downloader 5, the moves 8, 5 end it by the first condition and 8, 8 by
        // the second.
        tracks.changed.wait(lock, [&] {
            const auto& m = tracks.moved[2];
            if (!m.empty() && m.back() == downloader)
                return true;
            std::set<std::uint32_t> distinct(m.begin(), m.end());
            return distinct.size() < m.size();
        });
        moves = tracks.moved[2];
    }
    EXPECT_EQ(downloader, moves.back());
    EXPECT_LE(moves.size(), 2u);
    // Opened only now that the second request is queued behind the downloader. Earlier, the tile
    // might have been finished before the second asked, and no waiting would have been tested.
    gate.open();
    ASSERT_TRUE(pumpUntil([&] { return first->answersOf(1).size() == 1 && second->answersOf(2).size() == 1; }));
    EXPECT_EQ(S_OK, first->answersOf(1)[0].result);
    EXPECT_EQ(S_OK, second->answersOf(2)[0].result);
    // The same pointer, not just equal pixels: both requesters share one decoded image.
    EXPECT_EQ(first->answersOf(1)[0].image.get(), second->answersOf(2)[0].image.get());
    EXPECT_EQ(1u, server->paths().size()) << "downloaded once";
    std::lock_guard<std::mutex> lock(tracks.mutex);
    EXPECT_EQ(downloader, tracks.worked[2].back());
}

} // namespace
} // namespace vm
