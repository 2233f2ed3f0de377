/*
 * Checks how deep-zoom maps and their tiles are built, cached, reread and refused. Most tests call
 * loadDeepZoomEntry directly on the test's own thread: the queue number is a mere argument, so one
 * test can play a reader and then the builder, and a fake host records what each call asked for.
 * The disk cache and the source JPEG are real files in a temporary folder, so a map built by one
 * load is found by the next. A second fixture runs a real loader with its threads and uses events
 * to fix the order of build, tile request and answer. The last test checks the parsing of source
 * names alone.
 */
#include "applications/ui/loader/deep_zoom_loading.h"

#include "applications/app/context/testing/view_image_loader_defaults.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/ui/loader/loader_object.h"
#include "applications/ui/loader/signalling_queue.h"
#include "applications/ui/views2d/tile_formats.h"
#include "platform/little_endian.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vm {
namespace {

// Widens one byte at a time without decoding UTF-8, so the text is expected to be ASCII, as the
// paths and names here are.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Neither side is a multiple of 256, so edge tiles are partial: 600 = 2 * 256 + 88 and 520 = 2 *
// 256 + 8. Halving gives 300 x 260, which still needs 2 x 2 tiles, then 150 x 130, which fits in
// one.
constexpr std::uint32_t kWidth = 600;
constexpr std::uint32_t kHeight = 520; // 3 levels: 3 x 3, 2 x 2 and 1 x 1 tiles

// Smooth ramps with a checker in one corner; `seed` makes other pixels.
std::vector<std::uint32_t> sourcePixels(std::uint32_t seed)
{
    std::vector<std::uint32_t> p(std::size_t(kWidth) * kHeight);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // The seed shifts the ramp and the mask wraps it: at x = 300 red is 127 for seed 0 and
            // 224 for seed 1. Pictures of different seeds therefore differ over nearly their whole
            // area, which is how a stale tile is told from a new one.
            std::uint32_t r = (x * 255 / kWidth + seed * 97) & 0xFF;
            std::uint32_t g = (y * 255 / kHeight + seed * 41) & 0xFF;
            // The checker has 16-pixel squares inside the top left 128 x 128 and is the same for
            // every seed. Elsewhere blue is flat: 40, 100 and 160 for seeds 0, 1 and 2.
            std::uint32_t b = (x < 128 && y < 128 && ((x / 16 + y / 16) & 1)) ? 230 : 40 + seed * 60;
            p[std::size_t(y) * kWidth + x] = 0xFF000000u | (r << 16) | (g << 8) | (b & 0xFF);
        }
    return p;
}

// Hands the whole picture to the tile encoder as a single 600 x 520 tile, so `pixels` must hold
// kWidth * kHeight values: only its pointer is passed on. Because of the create flag a test can
// write the same path again with other pixels.
HRESULT writeJpeg(const std::u16string& path, const std::vector<std::uint32_t>& pixels)
{
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(createFileStream(file.put(), path.c_str(), kFileStreamReadWrite | kFileStreamCreate));
    std::uint64_t alphaOffset = 0;
    std::uint32_t mode = 0;
    return encodeColourTile(file.get(), TilePixels{kWidth, kHeight, pixels.data()}, 98, false, &alphaOffset, &mode);
}

// The mean absolute channel difference between a tile and its place in
// the level-0 source.
double tileError(ILoaderImage* tile, const std::vector<std::uint32_t>& source, std::uint32_t column, std::uint32_t row)
{
    // The tile's own size bounds the comparison, so a partial edge tile is compared only over the
    // pixels it has.
    std::uint32_t w = 0, h = 0;
    std::uint32_t* pixels = nullptr;
    // An unreadable tile yields a huge error, so the "less than" checks of the tests fail instead
    // of reading through a null pointer.
    if (FAILED(tile->getSize(&w, &h)) || FAILED(tile->getPixels(&pixels)))
        return 1e9;
    double sum = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t a = pixels[std::size_t(y) * w + x];
            // Tiles lie 256 pixels apart in the source whatever their own size: pixel (0, 0) of
            // column 1, row 2 is source pixel (256, 512). This holds for level 0 only, as the
            // other levels are scaled down.
            const std::uint32_t b = source[std::size_t(row * 256 + y) * kWidth + column * 256 + x];
            for (int s = 0; s < 32; s += 8)
                sum += std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF));
        }
    // The four channels include alpha, hence 4.0. The result is in steps of 0 to 255, so the 2.0
    // used as a limit by the tests leaves room for JPEG loss but not for a wrong tile.
    return sum / (4.0 * w * h);
}

// Stands for the viewer that asked for a tile. It also implements ILoaderDetach so that a test can
// see whether a detach of the parked requester is passed on to the one waiting behind it. It has
// no lock, since the tests that use it run on one thread.
class RecordingRequester final : public ComObject<RecordingRequester, IImageRequester, ILoaderDetach> {
public:
    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageLoaded(ILoaderImage*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                          std::uint32_t) override
    {
        ++loaded;
        return S_OK;
    }
    HRESULT onImageFailed(std::uint32_t cookie, HRESULT result, std::int32_t level, std::int32_t x,
                          std::int32_t y) override
    {
        failures.push_back({cookie, result, level, x, y});
        return S_OK;
    }
    // Nothing is ever obsolete here, so a request cannot be dropped for that reason and each
    // outcome comes from the load steps themselves.
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    void detachLoader() override { ++detached; }

    struct Failure {
        std::uint32_t cookie;
        HRESULT result;
        std::int32_t level, x, y;
    };
    std::vector<Failure> failures;
    int loaded = 0;
    int detached = 0;
};

// Records what the load steps ask of the loader object itself.
class FakeLoader final : public ComObject<FakeLoader, ViewImageLoaderDefaults> {
public:
    // Only records the request and keeps its requester; no answer follows. The test gives the
    // answer itself by calling onImageLoaded or onImageFailed on `lastRequester`, and so decides
    // when the map "arrives".
    HRESULT requestImage(const char16_t* name, std::uint32_t kind, IImageRequester* requester,
                         std::uint32_t cookie) override
    {
        requested.push_back({name, kind, cookie});
        lastRequester.retain(requester);
        return S_OK;
    }
    std::int32_t removeImage(const char16_t* name, std::uint32_t kind) override
    {
        // A removal carries no cookie, so 0 fills that field of the shared record.
        removed.push_back({name, kind, 0});
        return 1;
    }
    std::uint64_t getBudgetFifth() override { return 78643200; }

    struct Call {
        std::u16string name;
        std::uint32_t kind;
        std::uint32_t cookie;
    };
    std::vector<Call> requested;
    std::vector<Call> removed;
    Holder<IImageRequester> lastRequester;
};

// Serves a fixed picture for whatever projection is asked and keeps the last identifier and kind,
// so a test can check what was parsed out of the ortho name. Seed 2 makes its pixels differ from
// those of the photo, which uses seed 0.
class FakeOrthoLayers final : public ComObject<FakeOrthoLayers, IOrthoLayerSource> {
public:
    HRESULT openOrthoLayer(const GUID& projection, std::uint32_t kind, IWICBitmapSource** out) override
    {
        asked = projection;
        askedKind = kind;
        Holder<ILoaderImage> holder;
        VM_RETURN_IF_FAILED(createSharedArrayHolder(holder.put(), kWidth, kHeight));
        std::uint32_t* p = nullptr;
        VM_RETURN_IF_FAILED(holder->getPixels(&p));
        // The holder was made kWidth x kHeight, the size sourcePixels returns, so the copy of 600
        // * 520 * 4 bytes fills it exactly.
        std::memcpy(p, pixels.data(), pixels.size() * 4);
        // detach() gives the holder's reference away with the call, so the local Holder does not
        // release the image a second time.
        return createTileBitmapSource(out, holder.detach());
    }
    std::vector<std::uint32_t> pixels = sourcePixels(2);
    GUID asked = GUID_NULL;
    std::uint32_t askedKind = 0;
};

// The loader as the load steps see it, over a real disk cache.
class FakeHost final : public DeepZoomLoadHost {
public:
    // Notes the move instead of queueing anything; the test must call load() again to play the
    // receiving thread. The returned code is what the load step is expected to hand back to its
    // caller.
    HRESULT requeueRequest(const LoaderQueueItem& item, std::uint32_t queue) override
    {
        std::lock_guard<std::mutex> hold(lock);
        moves.push_back({item.entry, item.requester, item.cookie, queue});
        return kLoaderRequestMoved;
    }
    // One name at most is busy at a time. Tests also set `busyName` directly to act as if the
    // builder were in the middle of a build.
    bool isNameBusy(const char16_t* name) override
    {
        std::lock_guard<std::mutex> hold(lock);
        return busyName == name;
    }
    // Keeps the whole sequence of changes, not just the last state, so a test can see that the
    // flag was raised once and lowered again, also when a build fails.
    void setEntryBusy(LoaderEntry* entry, bool busy) override
    {
        std::lock_guard<std::mutex> hold(lock);
        busyChanges.push_back(busy);
        busyName = busy ? entry->nameText() : u"";
    }
    void storeEntryImage(LoaderEntry* entry, ILoaderImage* image) override
    {
        std::lock_guard<std::mutex> hold(lock);
        entry->image.retain(image);
    }
    HRESULT getEntryImage(LoaderEntry* entry, ILoaderImage** out) override
    {
        std::lock_guard<std::mutex> hold(lock);
        *out = nullptr;
        // An entry with no image yet answers S_FALSE with a null pointer, which is a success code:
        // callers have to look at the pointer or compare with S_OK.
        return entry->image ? entry->image.copyTo(out) : S_FALSE;
    }
    void removeLoaderEntry(LoaderEntry*) override {}
    // Keeps just the cookie, which is enough to tell which pending record was dropped.
    void forgetRequest(const LoaderQueueItem& item) override
    {
        std::lock_guard<std::mutex> hold(lock);
        forgotten.push_back(item.cookie);
    }
    IViewImageLoader* loader() override { return loaderObject.get(); }
    IFileDiskCache* diskCache() override { return cache.get(); }
    std::int32_t defaultQuality() override { return -1; }
    std::int32_t topLevelQuality() override { return 100; }
    IOrthoLayerSource* orthoLayers() override { return ortho.get(); }
    TileBuildClock* buildClock() override { return nullptr; }
    bool isStopping() override { return stopping; }
    void countMapBuilt() override { ++built; }
    void countTileRead() override { ++tilesRead; }

    // The pointers are borrowed and serve for identity checks only; the test's own holders keep
    // the entry and the requester alive.
    struct Move {
        LoaderEntry* entry;
        IImageRequester* requester;
        std::uint32_t cookie;
        std::uint32_t queue;
    };
    std::mutex lock;
    std::vector<Move> moves;
    std::vector<std::uint32_t> forgotten; // cookies of the dropped records
    std::vector<bool> busyChanges;
    std::u16string busyName;
    Holder<FakeLoader> loaderObject;
    Holder<IFileDiskCache> cache;
    Holder<IOrthoLayerSource> ortho;
    // `built` is how the tests tell a map taken from the cache from one built again, since both
    // end with S_OK and an image.
    int built = 0;
    int tilesRead = 0;
    bool stopping = false;
};

// A level, column and row of -1 name the whole map; values from 0 up name one tile.
Holder<LoaderEntry> makeEntry(const std::u16string& name, std::uint32_t kind, std::int16_t level, std::int32_t x,
                              std::int32_t y)
{
    StringHolder text;
    EXPECT_EQ(S_OK, setString(text, name.c_str()));
    LoaderEntryKey key;
    // The key merely points at the characters owned by `text`, so `text` has to live until
    // createLoaderEntry has returned.
    key.name = text.get();
    key.kind = kind;
    key.level = level;
    key.column = x;
    key.row = y;
    LoaderEntry* entry = nullptr;
    EXPECT_EQ(S_OK, createLoaderEntry(&entry, key, nullptr));
    // If creation failed, the check above has already reported it and an empty holder is returned.
    if (entry)
        entry->status = kind;
    return Holder<LoaderEntry>::adopt(entry);
}

// Gives each test a fresh folder, cache, source JPEG and set of fakes. A map is found again within
// a test because all its loads share the one cache in `host`.
class DeepZoomLoading : public testing::TempFolderTest {
protected:
    DeepZoomLoading() : TempFolderTest("vm-deep-zoom-loading") {}
    void SetUp() override
    {
        // The base class goes first, as the cache and the photo are placed under its `dir_`.
        TempFolderTest::SetUp();
        ASSERT_EQ(S_OK,
                  createDiskCache(kDiskCacheGivenFolder, wide((dir_ / "cache").string()).c_str(), host.cache.put()));
        FakeLoader* loader = nullptr;
        ASSERT_EQ(S_OK, (createObject<FakeLoader, FakeLoader>(&loader)));
        // createObject hands out a reference that adopt() takes over without adding another. With
        // retain() here the object would never reach a count of zero.
        host.loaderObject = Holder<FakeLoader>::adopt(loader);
        FakeOrthoLayers* ortho = nullptr;
        ASSERT_EQ(S_OK, (createObject<FakeOrthoLayers, FakeOrthoLayers>(&ortho)));
        orthoLayers = Holder<FakeOrthoLayers>::adopt(ortho);
        // Two holders share the resolver: `orthoLayers` keeps the concrete type for reading what
        // was asked, while the host's one can be reset to play a host without a resolver.
        host.ortho.retain(orthoLayers.get());
        RecordingRequester* requester = nullptr;
        ASSERT_EQ(S_OK, (createObject<RecordingRequester, RecordingRequester>(&requester)));
        viewer = Holder<RecordingRequester>::adopt(requester);
        source = wide((dir_ / "photo.jpg").string());
        pixels = sourcePixels(0);
        ASSERT_EQ(S_OK, writeJpeg(source, pixels));
        // JPEG is lossy, so tiles are compared with what the file decodes to and not with the
        // pixels that were encoded. The row stride is 600 * 4 = 2400 bytes and the buffer 2400 *
        // 520 = 1248000.
        Holder<IWICBitmapSource> decoded;
        ASSERT_EQ(S_OK, decodeColourFile(source.c_str(), decoded.put()));
        decodedPixels.resize(std::size_t(kWidth) * kHeight);
        ASSERT_EQ(S_OK, decoded->CopyPixels(nullptr, kWidth * 4, kWidth * 4 * kHeight,
                                            reinterpret_cast<std::uint8_t*>(decodedPixels.data())));
    }
    void TearDown() override
    {
        // googletest runs TearDown even when an assertion in SetUp failed, so the cache may not
        // exist. It is closed before the base class's turn, so that it holds nothing open in the
        // folder by then.
        if (host.cache)
            host.cache->close();
        host.cache.reset();
        TempFolderTest::TearDown();
    }

    // Runs one load step to its end on the calling thread; `thread` only says which queue's role
    // the step plays. The entry must outlive the call, as the queue item holds a plain pointer to
    // it.
    HRESULT load(LoaderEntry* entry, std::uint32_t thread, std::uint32_t cookie = 7)
    {
        return loadDeepZoomEntry(host, LoaderQueueItem{entry, viewer.get(), cookie}, thread);
    }
    // Loads a whole-map entry of the name on the builder thread.
    void buildMap(const std::u16string& name, std::uint32_t kind = kTileKindColour)
    {
        // An ASSERT in a helper leaves the helper, not the test: after a failure here the calling
        // test is marked failed but runs on.
        Holder<LoaderEntry> whole = makeEntry(name, kind, -1, -1, -1);
        ASSERT_EQ(S_OK, load(whole.get(), kLoaderBuildQueue));
        ASSERT_TRUE(whole->image);
    }
    std::string cacheFilePath(const std::u16string& name)
    {
        Holder<IUnknown> key;
        // The key has to be made of the same name, kind and last argument as in cachedMapValid, or
        // the two would speak of different cache entries.
        EXPECT_EQ(S_OK, createTileCacheKey(key.put(), name.c_str(), kTileKindColour, 0));
        char16_t buffer[600] = {};
        EXPECT_EQ(S_OK,
                  host.cache->getFileName(kTileFileCacheCategory, key.get(), kDiskCacheNoSubKey, false, 600, buffer));
        std::string path;
        for (const char16_t* p = buffer; *p; ++p)
            path += char(*p);
        return path;
    }
    std::vector<std::uint8_t> readBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
    {
        // Truncation matters for the cases that shorten the file: without it the old tail could
        // stay behind the new bytes and the cut would not show.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    bool cachedMapValid(const std::u16string& name)
    {
        // Applies isCachedMapValid to the file as the cache hands it out. A missing entry counts
        // as not valid, and the stream is released on return so that it does not stay open while a
        // later load replaces the file.
        Holder<IUnknown> key;
        EXPECT_EQ(S_OK, createTileCacheKey(key.put(), name.c_str(), kTileKindColour, 0));
        Holder<IStream> file;
        if (FAILED(host.cache->openEntryStream(kTileFileCacheCategory, key.get(), kDiskCacheNoSubKey, file.put())))
            return false;
        return isCachedMapValid(name.c_str(), file.get());
    }
    void expectOnlyMove(LoaderEntry* entry, std::uint32_t queue)
    {
        // The size is asserted before moves[0] is read. The list is cleared at the end so that the
        // next check in the same test counts from zero again.
        ASSERT_EQ(1u, host.moves.size());
        EXPECT_EQ(entry, host.moves[0].entry);
        // The requester class has several interface bases, so the pointer is converted to the
        // interface that was recorded before the two are compared.
        EXPECT_EQ(static_cast<IImageRequester*>(viewer.get()), host.moves[0].requester);
        EXPECT_EQ(queue, host.moves[0].queue);
        host.moves.clear();
    }

    FakeHost host;
    Holder<FakeOrthoLayers> orthoLayers;
    Holder<RecordingRequester> viewer;
    std::u16string source;
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint32_t> decodedPixels;
};

TEST_F(DeepZoomLoading, ATileOfAMapNotBuiltYetIsBuiltOnTheBuilderAndGetsItsPixels)
{
    // Level 0, column 1, row 2: a tile of the bottom row, so the build, the lookup in the file and
    // the partial height are all covered by one entry.
    Holder<LoaderEntry> tile = makeEntry(source, kTileKindColour, 0, 1, 2);
    // A reader thread finds no file and sends the tile to the builder.
    EXPECT_EQ(kLoaderRequestMoved, load(tile.get(), kLoaderMainQueue));
    expectOnlyMove(tile.get(), kLoaderBuildQueue);
    EXPECT_EQ(0, host.built);

    // The builder builds for the tile entry and hands it the tile's pixels,
    // not the map object.
    ASSERT_EQ(S_OK, load(tile.get(), kLoaderBuildQueue));
    EXPECT_EQ(1, host.built);
    EXPECT_EQ(1, host.tilesRead);
    // Exactly one build means one raise and one lowering of the flag. A flag left up would have
    // every later tile of this name parked.
    EXPECT_EQ((std::vector<bool>{true, false}), host.busyChanges);
    EXPECT_TRUE(host.moves.empty());
    ASSERT_TRUE(tile->image);
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(S_OK, tile->image->getSize(&w, &h));
    EXPECT_EQ(256u, w);
    EXPECT_EQ(kHeight - 512, h); // the bottom row is lower
    EXPECT_LT(tileError(tile->image.get(), decodedPixels, 1, 2), 2.0);
    Holder<ITiledImage> notAMap;
    // The query must fail: a whole map answers ITiledImage, a single tile does not. This catches a
    // builder that stores the map it has just made in the tile's entry.
    EXPECT_EQ(E_NOINTERFACE, tile->image.queryTo(notAMap));

    // The file stays: the next tile comes from a reader thread without a
    // build, and the whole map opens over the same file.
    Holder<LoaderEntry> other = makeEntry(source, kTileKindColour, 1, 0, 0);
    ASSERT_EQ(S_OK, load(other.get(), kLoaderMainQueue));
    EXPECT_EQ(1, host.built);
    EXPECT_EQ(2, host.tilesRead);
    Holder<LoaderEntry> whole = makeEntry(source, kTileKindColour, -1, -1, -1);
    ASSERT_EQ(S_OK, load(whole.get(), kLoaderMainQueue));
    EXPECT_EQ(1, host.built);
    Holder<ITiledImage> map;
    // Opening the map over the existing file gives the full object with the source's size,
    // although this step ran in a reader's role.
    ASSERT_EQ(S_OK, whole->image.queryTo(map));
    ASSERT_EQ(S_OK, map->getSize(&w, &h));
    EXPECT_EQ(kWidth, w);
    EXPECT_EQ(kHeight, h);
    EXPECT_EQ(0u, map->getLevelCount()); // streamed: tiles come from the file
    EXPECT_EQ(256u, map->getTileSize());
}

TEST_F(DeepZoomLoading, AWholeMapIsBuiltOnceAndReadersOnlyEverSendItOn)
{
    Holder<LoaderEntry> whole = makeEntry(source, kTileKindColour, -1, -1, -1);
    EXPECT_EQ(kLoaderRequestMoved, load(whole.get(), kLoaderMainQueue));
    expectOnlyMove(whole.get(), kLoaderBuildQueue);
    EXPECT_EQ(kLoaderRequestMoved, load(whole.get(), kLoaderSideQueue));
    expectOnlyMove(whole.get(), kLoaderBuildQueue);
    ASSERT_EQ(S_OK, load(whole.get(), kLoaderBuildQueue));
    EXPECT_EQ(1, host.built);
    EXPECT_TRUE(cachedMapValid(source));
    // The builder that meets a sound file uses it.
    Holder<LoaderEntry> again = makeEntry(source, kTileKindColour, -1, -1, -1);
    // The builder checks the file before it builds. This matters when several requests for one map
    // were sent on before the first was served: the second finds the finished file and `built`
    // stays at 1.
    ASSERT_EQ(S_OK, load(again.get(), kLoaderBuildQueue));
    EXPECT_EQ(1, host.built);

    // Kinds other than the two maps are not deep-zoom entries.
    Holder<LoaderEntry> thumbnail = makeEntry(source, kImageKindThumbnail, -1, -1, -1);
    EXPECT_EQ(E_INVALIDARG, load(thumbnail.get(), kLoaderBuildQueue));
}

TEST_F(DeepZoomLoading, ATileAskedForDuringTheBuildIsParkedAndServedAfter)
{
    host.busyName = source; // the builder is at work on this name
    Holder<LoaderEntry> tile = makeEntry(source, kTileKindColour, 0, 2, 0);
    // The result is the same "moved" code as for a requeued entry, yet `moves` stays empty: the
    // tile now waits inside a requester that was attached to a request for the whole map.
    ASSERT_EQ(kLoaderRequestMoved, load(tile.get(), kLoaderMainQueue, 31));
    EXPECT_TRUE(host.moves.empty());
    FakeLoader& loader = *host.loaderObject.get();
    ASSERT_EQ(1u, loader.removed.size());
    EXPECT_EQ(source, loader.removed[0].name);
    EXPECT_EQ(std::uint32_t(kTileKindColour), loader.removed[0].kind);
    ASSERT_EQ(1u, loader.requested.size());
    EXPECT_EQ(source, loader.requested[0].name);
    EXPECT_EQ(std::uint32_t(kTileKindColour), loader.requested[0].kind);
    // The map request goes out under cookie 0, not the tile's 31. The parked requester keeps 31
    // itself and puts it back when it answers, as checked below.
    EXPECT_EQ(0u, loader.requested[0].cookie);
    Holder<IImageRequester> parked = loader.lastRequester;
    ASSERT_TRUE(parked);
    EXPECT_EQ(S_OK, parked->onRequestQueued(0, -1, -1, -1, kTileKindColour));
    EXPECT_FALSE(parked->isRequestObsolete(0, -1, -1, -1));

    // The map loads: the tile moves to the builder's queue with its own
    // requester and cookie, and the builder reads it from the new file.
    host.busyName.clear();
    buildMap(source);
    // The image argument is null on purpose. The arrival of the map only serves as a signal, since
    // the tile's pixels are read from the file in a later step.
    ASSERT_EQ(S_OK, parked->onImageLoaded(nullptr, 0, -1, -1, -1, kTileKindColour));
    ASSERT_EQ(1u, host.moves.size());
    EXPECT_EQ(tile.get(), host.moves[0].entry);
    EXPECT_EQ(static_cast<IImageRequester*>(viewer.get()), host.moves[0].requester);
    EXPECT_EQ(31u, host.moves[0].cookie);
    EXPECT_EQ(kLoaderBuildQueue, host.moves[0].queue);
    ASSERT_EQ(S_OK, load(tile.get(), host.moves[0].queue, 31));
    // The one build is that of buildMap above; the parked tile was served without a second.
    EXPECT_EQ(1, host.built);
    ASSERT_TRUE(tile->image);
    EXPECT_LT(tileError(tile->image.get(), decodedPixels, 2, 0), 2.0);
    host.moves.clear();

    // A failure reaches the tile's own requester with its cookie and place.
    EXPECT_EQ(S_OK, parked->onImageFailed(0, E_ACCESSDENIED, -1, -1, -1));
    ASSERT_EQ(1u, viewer->failures.size());
    EXPECT_EQ(31u, viewer->failures[0].cookie);
    EXPECT_EQ(E_ACCESSDENIED, viewer->failures[0].result);
    EXPECT_EQ(0, viewer->failures[0].level);
    EXPECT_EQ(2, viewer->failures[0].x);
    EXPECT_EQ(0, viewer->failures[0].y);
    // and the tile's pending record goes with it, so it can be asked again.
    EXPECT_EQ(std::vector<std::uint32_t>{31u}, host.forgotten);

    // Detached at shutdown, it lets the loader go and moves nothing more.
    Holder<ILoaderDetach> detach;
    ASSERT_EQ(S_OK, parked.queryTo(detach));
    // AddRef returns the new count, so subtracting 1 gives the count before the call, and the
    // Release puts it back. With two references AddRef returns 3 and `before` is 2; after the
    // detach the same steps must give 1.
    const std::uint32_t before = host.loaderObject->AddRef() - 1;
    host.loaderObject->Release();
    detach->detachLoader();
    EXPECT_EQ(1, viewer->detached); // the tile still waited behind it
    EXPECT_EQ(before - 1, host.loaderObject->AddRef() - 1);
    host.loaderObject->Release();
    // After the detach a late answer is accepted with S_FALSE and has no effect, so a map that
    // arrives during shutdown cannot queue new work.
    EXPECT_EQ(S_FALSE, parked->onImageLoaded(nullptr, 0, -1, -1, -1, kTileKindColour));
    EXPECT_TRUE(host.moves.empty());
    loader.lastRequester.reset();
}

TEST_F(DeepZoomLoading, AWholeMapAskedForDuringTheBuildWaitsForTheBuilder)
{
    // A sound file is already there, so it is the busy name alone that keeps the reader from
    // opening it. A whole map is sent to the builder's queue, where it comes after the running
    // build, while a tile would be parked.
    buildMap(source);
    host.busyName = source;
    Holder<LoaderEntry> whole = makeEntry(source, kTileKindColour, -1, -1, -1);
    EXPECT_EQ(kLoaderRequestMoved, load(whole.get(), kLoaderMainQueue));
    expectOnlyMove(whole.get(), kLoaderBuildQueue);
    EXPECT_FALSE(whole->image);
}

TEST_F(DeepZoomLoading, APlainFilesMapIsRebuiltAfterTheFileChanged)
{
    buildMap(source);
    ASSERT_TRUE(cachedMapValid(source));
    // New pixels and a later time.
    const std::vector<std::uint32_t> newer = sourcePixels(1);
    ASSERT_EQ(S_OK, writeJpeg(source, newer));
    const std::string path(source.begin(), source.end());
    // Two writes in quick succession may carry the same time on a file system with coarse time
    // stamps. Moving the time on by 5 seconds makes the change certain to show.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_FALSE(cachedMapValid(source));

    Holder<LoaderEntry> whole = makeEntry(source, kTileKindColour, -1, -1, -1);
    EXPECT_EQ(kLoaderRequestMoved, load(whole.get(), kLoaderMainQueue));
    expectOnlyMove(whole.get(), kLoaderBuildQueue);
    ASSERT_EQ(S_OK, load(whole.get(), kLoaderBuildQueue));
    EXPECT_EQ(2, host.built);
    EXPECT_TRUE(cachedMapValid(source));
    Holder<LoaderEntry> tile = makeEntry(source, kTileKindColour, 0, 0, 0);
    ASSERT_EQ(S_OK, load(tile.get(), kLoaderMainQueue));
    Holder<IWICBitmapSource> decoded;
    ASSERT_EQ(S_OK, decodeColourFile(source.c_str(), decoded.put()));
    std::vector<std::uint32_t> now(std::size_t(kWidth) * kHeight);
    ASSERT_EQ(S_OK, decoded->CopyPixels(nullptr, kWidth * 4, kWidth * 4 * kHeight,
                                        reinterpret_cast<std::uint8_t*>(now.data())));
    // The pair of checks shows that the tile is new and not merely readable. Seed 1 moves red by
    // 97, green by 41 and most of blue by 60 in this tile, a mean of about 47 over four channels,
    // far above the limit of 10.
    EXPECT_LT(tileError(tile->image.get(), now, 0, 0), 2.0);
    EXPECT_GT(tileError(tile->image.get(), decodedPixels, 0, 0), 10.0);
}

TEST_F(DeepZoomLoading, IntensityAndOrthoMapsAreKeptWhateverTheAgeOfTheirSources)
{
    const std::u16string intensity = source + u"$intensity";
    const std::u16string ortho = u"*6D623283-6C09-4E2B-B249-691D9B765223_3.png$ortho";
    buildMap(intensity);
    buildMap(ortho);
    EXPECT_EQ(2, host.built);
    EXPECT_EQ(makeGuid("6D623283-6C09-4E2B-B249-691D9B765223"), orthoLayers->asked);
    EXPECT_EQ(std::uint32_t(kTileKindColour), orthoLayers->askedKind);
    const std::string path(source.begin(), source.end());
    // The photo is now newer than the map made from it. For a plain name that would force a
    // rebuild, as the test before shows; with the "$intensity" ending the map must stay valid.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(30));
    for (const std::u16string& name : {intensity, ortho}) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_TRUE(cachedMapValid(name));
        Holder<LoaderEntry> whole = makeEntry(name, kTileKindColour, -1, -1, -1);
        ASSERT_EQ(S_OK, load(whole.get(), kLoaderMainQueue));
        // No move means that the reader opened the cached map itself and did not send it to the
        // builder.
        EXPECT_TRUE(host.moves.empty());
    }
    EXPECT_EQ(2, host.built);
    // The ortho map holds the projection's pixels.
    Holder<LoaderEntry> tile = makeEntry(ortho, kTileKindColour, 0, 0, 1);
    ASSERT_EQ(S_OK, load(tile.get(), kLoaderMainQueue));
    // The comparison is with the resolver's own pixels, not decoded ones, because no JPEG source
    // lies between them and the map.
    EXPECT_LT(tileError(tile->image.get(), orthoLayers->pixels, 0, 1), 2.0);

    // Without a resolver an ortho name cannot be built.
    host.ortho.reset();
    // The identifier differs in its last digit from the one built above, so no cached map can
    // answer and the load really has to ask for a resolver.
    Holder<LoaderEntry> lost = makeEntry(u"*6D623283-6C09-4E2B-B249-691D9B765224_1.jpg$ortho", kTileKindColour, -1, -1,
                                         -1);
    EXPECT_EQ(E_FAIL, load(lost.get(), kLoaderBuildQueue));
    EXPECT_FALSE(lost->image);
}

// Damage done to a sound cached file, and whether a tile entry beside it
// could still be read.
struct Damage {
    // `what` labels the case in a failure message. `apply` is a plain function pointer, so the
    // lambdas in the table must not capture anything.
    const char* what;
    void (*apply)(std::vector<std::uint8_t>& bytes);
};

// Byte offset of an index entry. Entries run row by row from level 0: 0 to 8 are its 3 x 3 tiles,
// 9 to 12 the next level and 13 the single top tile. Level 0, column 1, row 1 is therefore entry 1
// * 3 + 1 = 4.
std::uint64_t entryAt(std::uint32_t index) { return kTileFileIndexOffset + std::uint64_t(index) * kTileIndexEntrySize; }

TEST_F(DeepZoomLoading, DamagedCachedMapsAreDeletedAndRebuilt)
{
    // Each case breaks one thing only. "Data past the end" starts a tile 10 bytes before the end,
    // so its unchanged length runs over. "Length past the end" keeps the start and makes the
    // length huge. "Data inside the index" points a tile at byte 8, before any tile data can
    // begin.
    const Damage cases[] = {
        {"cut to half its length", [](std::vector<std::uint8_t>& b) { b.resize(b.size() / 2); }},
        {"cut inside the index", [](std::vector<std::uint8_t>& b) { b.resize(kTileFileIndexOffset + 100); }},
        {"building flag set", [](std::vector<std::uint8_t>& b) { b[kTileFileHeaderOffset + 16] = 1; }},
        {"data past the end", [](std::vector<std::uint8_t>& b) { storeLe64(&b[entryAt(4)], b.size() - 10); }},
        {"length past the end", [](std::vector<std::uint8_t>& b) { storeLe32(&b[entryAt(13) + 16], 0x7FFFFFF0u); }},
        {"data inside the index", [](std::vector<std::uint8_t>& b) { storeLe64(&b[entryAt(8)], 8); }},
        {"alpha plane past the end",
         [](std::vector<std::uint8_t>& b) {
             // Entry 2 is first marked as having an alpha plane, then given one of length 1 that
             // starts at the file size, so it ends just one byte too far. This tests the exact
             // limit.
             storeLe32(&b[entryAt(2) + 24], kTileAlphaPlane);
             storeLe64(&b[entryAt(2) + 8], b.size());
             storeLe32(&b[entryAt(2) + 20], 1);
         }},
        {"bad magic", [](std::vector<std::uint8_t>& b) { b[0] ^= 0xFF; }},
    };
    buildMap(source);
    const std::vector<std::uint8_t> sound = readBytes(cacheFilePath(source));
    // Offset entryAt(14) is the end of the 14-entry index. Asserting it first keeps the writes to
    // entry 13 and below inside the byte vector.
    ASSERT_GT(sound.size(), entryAt(14));
    int built = host.built;
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        // A rebuild may give the entry another file.
        const std::string path = cacheFilePath(source);
        // Every case starts from the undamaged copy, so damage does not add up from one round to
        // the next.
        std::vector<std::uint8_t> bytes = sound;
        c.apply(bytes);
        writeBytes(path, bytes);
        EXPECT_FALSE(cachedMapValid(source));
        Holder<LoaderEntry> whole = makeEntry(source, kTileKindColour, -1, -1, -1);
        // A reader that meets the damaged file behaves as if there were none: it sends the map on
        // and reports no error.
        EXPECT_EQ(kLoaderRequestMoved, load(whole.get(), kLoaderMainQueue));
        expectOnlyMove(whole.get(), kLoaderBuildQueue);
        ASSERT_EQ(S_OK, load(whole.get(), kLoaderBuildQueue));
        // The expected count rises by one per case, so a damaged file that is wrongly accepted
        // fails in its own round. googletest evaluates the argument once, so the increment is
        // applied once.
        EXPECT_EQ(++built, host.built);
        EXPECT_TRUE(cachedMapValid(source));
        Holder<LoaderEntry> tile = makeEntry(source, kTileKindColour, 0, 2, 1);
        ASSERT_EQ(S_OK, load(tile.get(), kLoaderMainQueue));
        EXPECT_LT(tileError(tile->image.get(), decodedPixels, 2, 1), 2.0);
    }
}

TEST_F(DeepZoomLoading, TilesOfASoundFileThatCannotBeReadFailAlone)
{
    buildMap(source);
    const std::string path = cacheFilePath(source);
    std::vector<std::uint8_t> bytes = readBytes(path);
    // Tile (0, 0, 1) keeps its place but its data is noise; tile (0, 1, 1)
    // is taken out of the index.
    const std::uint64_t data = loadLe64(&bytes[entryAt(1)]);
    const std::uint32_t length = loadLe32(&bytes[entryAt(1) + 16]);
    for (std::uint32_t i = 0; i < length; ++i)
        bytes[data + i] = std::uint8_t(i * 131 + 7);
    // An index entry of zeros stands for a tile that is not in the file. The reader answers it
    // with its own code, kTileNotInFile, and not with the E_FAIL of undecodable data.
    std::memset(&bytes[entryAt(4)], 0, kTileIndexEntrySize);
    writeBytes(path, bytes);
    // The map still counts as valid: the check looks at the structure and does not decode tiles.
    // Bad data therefore shows only when that one tile is asked for.
    ASSERT_TRUE(cachedMapValid(source));

    // Level 0 has columns 0 to 2 and the levels are 0 to 2, so column 3 and level 3 are the first
    // values out of range. Tile (2, 2) shows that an untouched neighbour still loads.
    struct Case {
        std::int16_t level;
        std::int32_t x, y;
        HRESULT result;
    } cases[] = {
        {0, 1, 0, E_FAIL}, {0, 1, 1, kTileNotInFile}, {0, 2, 2, S_OK}, {0, 3, 0, E_INVALIDARG}, {3, 0, 0, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.x) + "/" + std::to_string(c.y));
        // Both roles must give the same answer. In particular the builder must not take an
        // unreadable tile as a reason to rebuild, or each request for it would build the map anew.
        for (std::uint32_t thread : {kLoaderMainQueue, kLoaderBuildQueue}) {
            Holder<LoaderEntry> tile = makeEntry(source, kTileKindColour, c.level, c.x, c.y);
            EXPECT_EQ(c.result, load(tile.get(), thread));
            EXPECT_EQ(c.result == S_OK, bool(tile->image));
        }
    }
    EXPECT_EQ(1, host.built); // nothing of this was rebuilt
    EXPECT_TRUE(host.moves.empty());
}

TEST_F(DeepZoomLoading, ASourceThatIsNoImageFailsAndLeavesNoFileAndShutdownStartsNoBuild)
{
    const std::u16string text = wide((dir_ / "notes.txt").string());
    {
        std::ofstream out(std::string(text.begin(), text.end()));
        out << "not an image at all";
    }
    Holder<LoaderEntry> whole = makeEntry(text, kTileKindColour, -1, -1, -1);
    const HRESULT hr = load(whole.get(), kLoaderBuildQueue);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(kLoaderRequestMoved, hr);
    // The busy flag is lowered on the failure path too. If it stayed up, later tiles of this name
    // would be parked behind a build that is no longer running.
    EXPECT_EQ((std::vector<bool>{true, false}), host.busyChanges);
    EXPECT_EQ(0, host.built);
    EXPECT_FALSE(whole->image);
    Holder<IUnknown> key;
    ASSERT_EQ(S_OK, createTileCacheKey(key.put(), text.c_str(), kTileKindColour, 0));
    // The key matches the one the failed build used, so this shows that no half-written entry
    // stays in the cache to be found by the next load.
    EXPECT_NE(S_OK, host.cache->exists(kTileFileCacheCategory, key.get(), kDiskCacheNoSubKey));

    // Once shutdown has begun no build starts and no tile is parked.
    host.stopping = true;
    // The photo has not been built in this test, so the load would need a build, and that is what
    // `stopping` has to prevent.
    Holder<LoaderEntry> photo = makeEntry(source, kTileKindColour, -1, -1, -1);
    EXPECT_EQ(E_ABORT, load(photo.get(), kLoaderBuildQueue));
    host.busyName = source;
    Holder<LoaderEntry> tile = makeEntry(source, kTileKindColour, 0, 0, 0);
    EXPECT_EQ(E_ABORT, load(tile.get(), kLoaderMainQueue));
    // A parked tile would have asked the loader for the whole map. The empty list shows that the
    // tile was refused before that, so nothing is left waiting for an answer during shutdown.
    EXPECT_TRUE(host.loaderObject->requested.empty());
    EXPECT_EQ(0, host.built);
}

// Holds the first build on the builder thread, with its entry marked busy,
// until released.
class HeldBuildClock final : public TileBuildClock {
public:
    std::uint64_t ticks() override
    {
        // exchange() lets exactly one caller see false, even with several threads. Only that first
        // call waits; the rest of the build, and builds of a later session, pass straight through.
        if (!held_.exchange(true)) {
            reached.set();
            released.wait(kInfiniteWait);
        }
        // Counts 1, 2, 3 and so on, so time always moves forward and does not depend on the
        // machine's speed.
        return now_.fetch_add(1) + 1;
    }
    std::uint64_t ticksPerSecond() override { return 1000; }
    Event reached{true};
    Event released{true};

private:
    std::atomic<bool> held_{false};
    std::atomic<std::uint64_t> now_{0};
};

// Signals once a whole-map request of cookie 0 (the parked tile's) is
// taken from the main queue.
class ParkWatch final : public LoaderWorkHook {
public:
    void beforeWork(std::uint32_t thread, const LoaderQueueItem& item) override
    {
        // The test's own map request has cookie 1, so cookie 0 together with a negative level
        // picks out the request made for a parked tile.
        if (thread == kLoaderMainQueue && item.cookie == 0 && item.entry->key().level < 0)
            parked.set();
    }
    void afterLoad(std::uint32_t, const LoaderQueueItem&) override {}
    void afterAnswer(std::uint32_t, const LoaderQueueItem&) override {}
    Event parked{false};
};

// Collects answers by cookie, images and failures apart, so a test can ask for several things and
// check each one. The images are retained and stay readable after the loader has let them go.
class Answers final : public ComObject<Answers, IImageRequester> {
public:
    HRESULT onRequestQueued(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT onImageLoaded(ILoaderImage* image, std::uint32_t cookie, std::int32_t, std::int32_t, std::int32_t,
                          std::uint32_t) override
    {
        std::lock_guard<std::mutex> hold(lock);
        images[cookie].retain(image);
        return S_OK;
    }
    HRESULT onImageFailed(std::uint32_t cookie, HRESULT result, std::int32_t, std::int32_t, std::int32_t) override
    {
        std::lock_guard<std::mutex> hold(lock);
        failures[cookie] = result;
        return S_OK;
    }
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    std::size_t count()
    {
        std::lock_guard<std::mutex> hold(lock);
        // Counts cookies, not calls: a second image for the same cookie replaces the first and the
        // count stays the same.
        return images.size() + failures.size();
    }
    std::mutex lock;
    std::map<std::uint32_t, Holder<ILoaderImage>> images;
    std::map<std::uint32_t, HRESULT> failures;
};

class DeepZoomThroughTheLoader : public DeepZoomLoading {
protected:
    void SetUp() override
    {
        DeepZoomLoading::SetUp();
        ASSERT_EQ(S_OK, createTaskExecutor(executor.put()));
        // The loader posts its answers to `queue`, which passes them to `executor` and sets
        // `posted`; the test waits on `posted` and runs `executor`. Answers therefore reach the
        // requester on the test's thread.
        ASSERT_EQ(S_OK, createSignallingQueue(executor.get(), &posted, queue.put()));
        Answers* answers = nullptr;
        ASSERT_EQ(S_OK, (createObject<Answers, Answers>(&answers)));
        requester = Holder<Answers>::adopt(answers);
    }
    void TearDown() override
    {
        // A test that failed early may have left the builder waiting in ticks() without a time
        // limit. Releasing it before the shutdown lets that thread come to an end.
        clock.released.set();
        if (loader)
            loader->shutdownLoader();
        loader.reset();
        if (executor)
            executor->RunPending();
        DeepZoomLoading::TearDown();
    }
    void start(LoaderWorkHook* hook)
    {
        // A second call plays a new session: the old loader is shut down and its last tasks are
        // run before the new one starts, over the same disk cache.
        if (loader) {
            loader->shutdownLoader();
            loader.reset();
            executor->RunPending();
        }
        ViewImageLoaderSetup setup;
        setup.diskCache = host.cache.get();
        setup.mainQueue = queue.get();
        LoaderHooks hooks;
        hooks.clock = &clock;
        ASSERT_EQ(S_OK, createViewImageLoaderForTest(setup, hooks, hook, loader.put()));
    }
    // Runs the main queue until `done` holds; false after a generous
    // deadline (a hang, not a slow machine).
    bool pumpUntil(const std::function<bool()>& done)
    {
        return pumpSignallingQueueUntil(executor.get(), posted, 120000, done);
    }
    LoaderStatistics statistics()
    {
        LoaderStatistics s;
        EXPECT_EQ(S_OK, getLoaderStatistics(loader.get(), &s));
        return s;
    }

    Holder<ITaskExecutor> executor;
    // Declared before `queue`, and `clock` before `loader`, because members are destroyed in
    // reverse order and the event and the clock are passed on as plain pointers.
    Event posted{false};
    Holder<ITaskExecutor> queue;
    HeldBuildClock clock;
    Holder<IViewImageLoader> loader;
    Holder<Answers> requester;
};

TEST_F(DeepZoomThroughTheLoader, ATileAskedForDuringTheBuildIsServedFromTheNewFile)
{
    ParkWatch watch;
    start(&watch);
    ASSERT_EQ(S_OK, loader->requestImage(source.c_str(), kTileKindColour, requester.get(), 1));
    // From here on the builder is held with the name marked busy, so the tile request that follows
    // is certain to fall within the build.
    ASSERT_EQ(WaitResult::Signalled, clock.reached.wait(120000)); // the build has begun
    ASSERT_EQ(S_OK, loader->requestTile(source.c_str(), kTileKindColour, 0, 2, 1, requester.get(), 2));
    // Seeing the cookie 0 request taken from the main queue proves that the tile has been parked.
    // If the clock were released sooner, the build could finish first and the tile would come
    // straight from the file, leaving the parked path untested.
    ASSERT_EQ(WaitResult::Signalled, watch.parked.wait(120000));
    clock.released.set();
    ASSERT_TRUE(pumpUntil([&] { return requester->count() == 2; }));
    ASSERT_TRUE(requester->failures.empty());
    Holder<ITiledImage> map;
    ASSERT_EQ(S_OK, requester->images[1].queryTo(map));
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(S_OK, map->getSize(&w, &h));
    EXPECT_EQ(kWidth, w);
    EXPECT_EQ(kHeight, h);
    EXPECT_LT(tileError(requester->images[2].get(), decodedPixels, 2, 1), 2.0);
    LoaderStatistics s = statistics();
    EXPECT_EQ(1u, s.built);
    EXPECT_EQ(1u, s.tiles);
    EXPECT_EQ(0u, s.failed);

    // The next session finds the map in the cache.
    start(nullptr);
    // The answers of cookies 1 and 2 have to go, or count() would be 2 already and the next pump
    // would end before the new answers came.
    requester->images.clear();
    ASSERT_EQ(S_OK, loader->requestImage(source.c_str(), kTileKindColour, requester.get(), 3));
    ASSERT_EQ(S_OK, loader->requestTile(source.c_str(), kTileKindColour, 1, 0, 0, requester.get(), 4));
    ASSERT_TRUE(pumpUntil([&] { return requester->count() == 2; }));
    EXPECT_TRUE(requester->failures.empty());
    s = statistics();
    // The counters belong to the new loader and start from zero: nothing was built in this
    // session, and its one tile came from the file left by the first.
    EXPECT_EQ(0u, s.built);
    EXPECT_EQ(1u, s.tiles);
}

TEST(DeepZoomNames, OrthoLayerNamesAndTheirIdentifiers)
{
    constexpr GUID id = makeGuid("6D623283-6C09-4E2B-B249-691D9B765223");
    struct Case {
        // The identifier lies between the star and the last ".", with optional braces around it.
        // Upper and lower case give the same GUID, and text after its 36 characters, such as
        // "_12", is ignored.
        const char16_t* name;
        HRESULT result;
    } cases[] = {
        {u"*6D623283-6C09-4E2B-B249-691D9B765223_0.png$ortho", S_OK},
        {u"*6d623283-6c09-4e2b-b249-691d9b765223_12.jpg$ortho", S_OK},
        {u"*{6D623283-6C09-4E2B-B249-691D9B765223}_1.png$ortho", S_OK},
        {u"*6D623283-6C09-4E2B-B249-691D9B765223.png$ortho", S_OK}, // exactly 36
        {u"*6D623283-6C09-4E2B-B249-691D9B76522.png$ortho", E_INVALIDARG}, // 35
        {u"*{6D623283-6C09-4E2B-B249-691D9B765223_1.png$ortho", E_INVALIDARG}, // brace not closed
        {u"*6D623283-6C09-4E2B-B249-691D9B765223_1$ortho", E_INVALIDARG}, // no "."
        {u"*6D623283+6C09-4E2B-B249-691D9B765223_1.png$ortho", E_INVALIDARG},
        {u"6D623283-6C09-4E2B-B249-691D9B765223_1.png$ortho", E_INVALIDARG}, // no "*"
        {u"*6D623283-6C09-4E2B-B2.49-691D9B765223_1png$ortho", E_INVALIDARG}, // last "." too early
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        // Starts from a GUID that is not null, so that the check on refused names proves that the
        // parser clears its output and does not just leave it alone.
        GUID got = makeGuid("00000000-0000-0000-0000-000000000001");
        EXPECT_EQ(c.result, parseOrthoLayerName(c.name, &got));
        EXPECT_EQ(c.result == S_OK ? id : GUID_NULL, got);
    }

    // The ending decides: "$intensity" must be the last thing in the name, and "$ortho" counts
    // only together with a leading star. Whatever fits neither is treated as a plain file.
    struct Kind {
        const char16_t* name;
        DeepZoomSourceName kind;
    } kinds[] = {
        {u"/photos/a.jpg", DeepZoomSourceName::plainFile},
        {u"/scans/s.e57$intensity", DeepZoomSourceName::intensity},
        {u"*6D623283-6C09-4E2B-B249-691D9B765223_0.png$ortho", DeepZoomSourceName::ortho},
        {u"/photos/b$ortho", DeepZoomSourceName::plainFile}, // not starred
        {u"/photos/a.jpg$intensity.png", DeepZoomSourceName::plainFile},
    };
    for (const Kind& k : kinds)
        EXPECT_EQ(k.kind, classifyDeepZoomName(k.name));
}

} // namespace
} // namespace vm
