/*
 * Tests the path of a depth result from its key to the disk and back to the passes that use it.
 * Keys are built from fake cameras and checked against a separately written digest. StoreFixture
 * then puts a real disk cache in a temporary folder, and grids from makeGrid go in through
 * saveResult and come back through getResult, a pending slot or the pipeline. FakeSource replaces
 * the store where a test must count calls or force a failure. The threaded tests join their
 * threads before they read the totals, and the holders those threads use by reference outlive the
 * joins.
 */
#include "applications/mvs/depthmaps/depth_result_store.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/mvs/depthmaps/depth_map_pipeline.h"
#include "applications/mvs/depthmaps/neighbourhood_cache.h"
#include "applications/mvs/depthmaps/tests/depth_test_cameras.h"
#include "applications/mvs/depthmaps/tests/recording_sink.h"
#include "applications/mvs/depthmaps/whole_image_work_list.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

// Images with a description and usage each; a failing index answers E_FAIL.
class FakeImages final : public ComObject<FakeImages, ICameraImageSource> {
public:
    // Runs parallel to usages: GetCount reports the length of this vector alone, so a test that
    // adds a camera must add a usage too, or at() throws in GetCameraUsage.
    std::vector<CameraDescription> cameras;
    std::vector<CameraUsage> usages;
    // Index whose description fails; -1 matches no image, so nothing fails by default. Usages are
    // not affected by it.
    int failing = -1;

    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3*, std::uint32_t downscale,
                                 CameraDescription* out) override
    {
        if (index == failing)
            return E_FAIL;
        // Expects the key to be built from full-size descriptions, so that the digest does not
        // depend on a reduced camera.
        EXPECT_EQ(1u, downscale);
        *out = cameras.at(static_cast<std::size_t>(index));
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t index, CameraUsage* out) override
    {
        *out = usages.at(static_cast<std::size_t>(index));
        return S_OK;
    }
    CameraModelCode GetPixelModelCode() override { return CameraModelCode{}; }
};

// Fills the first 32 doubles of each description with a value of their own, i * 100 + k + 0.25, so
// that slot 3 of image 1 holds 103.25. No two slots or images agree, and bytes that are skipped or
// taken in the wrong order show up in the digest.
Holder<FakeImages> makeImages(std::size_t n)
{
    Holder<FakeImages> images(new FakeImages);
    for (std::size_t i = 0; i < n; ++i) {
        CameraDescription camera{};
        auto* doubles = reinterpret_cast<double*>(&camera);
        for (int k = 0; k < 32; ++k)
            doubles[k] = static_cast<double>(i * 100 + static_cast<std::size_t>(k)) + 0.25;
        camera.width = 160;
        camera.height = 120;
        images->cameras.push_back(camera);
        // With these usage values an image takes part in the key; tests switch single images off
        // through scanMeshing or imageMeshing.
        images->usages.push_back(CameraUsage{1, 1, 0, 1.0f, 1.0f, 1});
    }
    return images;
}

// An independent digest: one sum per multiplier, positions counted on.
std::string referenceDigest(const std::vector<std::uint8_t>& bytes)
{
    // Each multiplier yields one 32-bit sum and eight hex digits, so the text has 32 digits for
    // input of any length. The unsigned sums wrap on overflow, which is part of the expected
    // result.
    const std::uint32_t k[4] = {12963745u, 7655u, 123235u, 111927641u};
    std::string text;
    char hex[3];
    for (std::uint32_t m : k) {
        std::uint32_t sum = 0;
        for (std::uint32_t p = 0; p < bytes.size(); ++p) {
            // The position is mixed in before multiplying, so equal bytes at different places
            // count differently. The single byte 2 with multiplier 7655 gives 2 ^ 15310 = 0x3bcc.
            const std::uint32_t x = bytes[p] ^ p;
            sum += x ^ (x * m);
        }
        // Written from the lowest byte up, so a sum of 0x3bcc reads cc3b0000.
        for (int b = 0; b < 4; ++b) {
            std::snprintf(hex, sizeof hex, "%02x", (sum >> (8 * b)) & 0xFFu);
            text += hex;
        }
    }
    return text;
}

// Appends the raw memory of the value in the machine's byte order, so T must be trivially copyable
// and any padding would be counted as well.
template <class T>
void append(std::vector<std::uint8_t>& bytes, const T& value)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

std::string keyText(IGuidValue* key)
{
    char16_t buffer[kDepthResultKeyChars];
    EXPECT_EQ(S_OK, key->FormatText(buffer, kDepthResultKeyChars));
    return utf16ToUtf8(buffer);
}

// Returns an empty string when no key was made, so the failed expectation is reported and the test
// goes on without using a null key.
std::string makeKey(ICameraImageSource* images, std::int32_t quality = 2)
{
    Holder<IGuidValue> key;
    EXPECT_EQ(S_OK, createDepthResultKey(key.put(), makeGuid("00000000-0000-0000-0000-000000000001"), 1, quality, 1,
                                         images));
    return key ? keyText(key.get()) : std::string();
}

TEST(DepthResultKeyTest, TextIsGuidIdentityAndBothDigests)
{
    Holder<FakeImages> images = makeImages(3);
    // Image 1 sits in the middle on purpose: the loop below expects image 2 to keep its index 2
    // and not move up to 1.
    images->usages[1].scanMeshing = 1;   // a laser scan: left out
    images->usages[2].depthMapDownscale = 4;
    const std::string key = makeKey(images.get());

    // The settings are digested as two little-endian 32-bit numbers, here the default quality 2
    // followed by 1.
    std::vector<std::uint8_t> settings = {2, 0, 0, 0, 1, 0, 0, 0};
    std::vector<std::uint8_t> cameras;
    for (std::uint32_t i : {0u, 2u}) {
        append(cameras, i);
        append(cameras, images->cameras[i]);
        append(cameras, images->usages[i].depthMapDownscale);
    }
    // Guards the layout the reference relies on: each image taking part adds 272 bytes, namely its
    // 4-byte index, the whole description and the downscale.
    ASSERT_EQ(2u * 272u, cameras.size());
    EXPECT_EQ("00000000-0000-0000-0000-000000000001-1" + referenceDigest(settings) + referenceDigest(cameras), key);

    // No image taking part: the digest of no bytes.
    Holder<FakeImages> none = makeImages(2);
    none->usages[0].imageMeshing = 0;
    none->usages[1].imageMeshing = 0;
    // The text is 36 GUID characters, a dash and the identity 1, which makes 38, followed by two
    // digests of 32. Skipping 70 characters leaves the camera digest, whose sums stay zero when no
    // byte is added.
    EXPECT_EQ(std::string(32, '0'), makeKey(none.get()).substr(38 + 32));
}

TEST(DepthResultKeyTest, EveryCameraByteChangesTheKey)
{
    Holder<FakeImages> images = makeImages(2);
    const std::string base = makeKey(images.get());
    EXPECT_EQ(base, makeKey(images.get()));
    EXPECT_NE(base, makeKey(images.get(), 3));

    // cy, the aspect, a distortion term and the image size were once left
    // out of the digest, so old depth maps were reused for changed cameras.
    for (std::size_t offset : {std::size_t{40}, std::size_t{8 * 10}, std::size_t{200}, std::size_t{256},
                               std::size_t{260}}) {
        Holder<FakeImages> changed = makeImages(2);
        // Flips the lowest bit of a single byte in the second camera, the smallest change the
        // digest has to notice.
        reinterpret_cast<std::uint8_t*>(&changed->cameras[1])[offset] ^= 1;
        const std::string key = makeKey(changed.get());
        // The first 70 characters hold the GUID, the identity and the settings digest, which a
        // camera must not influence; the difference has to lie in the last 32.
        EXPECT_EQ(base.substr(0, 70), key.substr(0, 70)) << offset;
        EXPECT_NE(base, key) << offset;
    }
    // The same two descriptions under exchanged indices must give another key, because an image's
    // place in the list matters as well as its content.
    Holder<FakeImages> swapped = makeImages(2);
    std::swap(swapped->cameras[0], swapped->cameras[1]);
    EXPECT_NE(base, makeKey(swapped.get()));
}

TEST(DepthResultKeyTest, FailuresAndSmallBuffers)
{
    Holder<FakeImages> images = makeImages(2);
    images->failing = 1;
    Holder<IGuidValue> key;
    // The error of the image source comes back unchanged, whereas a null source is reported as an
    // invalid argument.
    EXPECT_EQ(E_FAIL, createDepthResultKey(key.put(), GUID{}, 0, 2, 1, images.get()));
    EXPECT_EQ(E_INVALIDARG, createDepthResultKey(key.put(), GUID{}, 0, 2, 1, nullptr));

    images->failing = -1;
    ASSERT_EQ(S_OK, createDepthResultKey(key.put(), GUID{}, -7, 2, 1, images.get()));
    const std::string text = keyText(key.get());
    // The identity is printed as a signed number after its dash, so -7 gives two dashes in a row:
    // 36 + 1 + 2 = 39 characters.
    EXPECT_EQ("00000000-0000-0000-0000-000000000000--7", text.substr(0, 39));
    char16_t small[8];
    EXPECT_EQ(E_FAIL, key->FormatText(small, 8));
    // One more than the text length leaves room for the terminator; a buffer of exactly that size
    // must be accepted.
    std::vector<char16_t> exact(text.size() + 1);
    EXPECT_EQ(S_OK, key->FormatText(exact.data(), exact.size()));
}

// Owns a folder on disk for the length of a test and deletes it with its contents at the end. The
// process id keeps test runs going on at the same time apart, the counter keeps apart the folders
// of one process.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("veldmark-depthstore-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    std::u16string wide() const { return utf8ToUtf16(path_.string() + "/"); }

private:
    std::filesystem::path path_;
};

// Makes a grid whose samples give away their own position: sample i has depth base + i and value
// i. The grid lives in memory without a stream behind it, so loadAllTiles fails on it until it has
// been written and read back.
Holder<IRasterGrid> makeGrid(std::uint32_t w, std::uint32_t h, float base)
{
    Holder<IRasterGrid> grid;
    EXPECT_EQ(S_OK, createRasterGrid(grid.put(), w, h, w / 2.0f, h / 2.0f, RangeDescriptor{}));
    std::uint32_t gw = 0, gh = 0;
    RasterSample* samples = nullptr;
    EXPECT_EQ(S_OK, grid->getSamples(&gw, &gh, &samples));
    for (std::uint32_t i = 0; i < w * h; ++i)
        samples[i] = RasterSample{base + static_cast<float>(i), i};
    return grid;
}

// A store view over its own disk cache. Members are destroyed in reverse order, so the view, key
// and cache let go before the folder is deleted; keep folder first.
struct StoreFixture {
    TemporaryFolder folder;
    Holder<IFileDiskCache> cache;
    Holder<IGuidValue> key;
    Holder<IDepthResultStoreView> view;

    StoreFixture()
    {
        EXPECT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, folder.wide().c_str(), cache.put()));
        Holder<FakeImages> images = makeImages(2);
        EXPECT_EQ(S_OK, createDepthResultKey(key.put(), GUID{}, 1, 2, 1, images.get()));
        EXPECT_EQ(S_OK, createDepthResultStoreView(view.put(), cache.get(), key.get()));
    }

    // Path of the file that saveResult wrote for view v, for tests that damage an entry behind the
    // store's back.
    std::filesystem::path entryFile(std::uint32_t v)
    {
        char16_t name[1024];
        EXPECT_EQ(S_OK, cache->getFileName(0, key.get(), v, false, 1024, name));
        return utf16ToUtf8(name);
    }
};

TEST(DepthResultStoreViewTest, SavedResultsReadBackAndAreDropped)
{
    StoreFixture f;
    Holder<IRasterGrid> grid = makeGrid(20, 10, 1.0f);
    EXPECT_FALSE(f.view->hasResult(3));
    Holder<IRasterGrid> read;
    // Asking for a view without an entry is an invalid argument, which sets it apart from an entry
    // that exists but cannot be read.
    EXPECT_EQ(E_INVALIDARG, f.view->getResult(3, read.put()));

    ASSERT_EQ(S_OK, f.view->saveResult(3, grid.get()));
    EXPECT_TRUE(f.view->hasResult(3));
    EXPECT_FALSE(f.view->hasResult(4));
    EXPECT_EQ(E_POINTER, f.view->getResult(3, nullptr));
    // A missing output is the caller's fault; the entry was dropped anyway.
    ASSERT_EQ(S_OK, f.view->saveResult(3, grid.get()));
    ASSERT_EQ(S_OK, f.view->getResult(3, read.put()));
    // Reading the entry does not bring in its tiles, so they are loaded before the samples are
    // looked at.
    ASSERT_EQ(S_OK, read->loadAllTiles());
    std::uint32_t w = 0, h = 0;
    RasterSample* samples = nullptr;
    ASSERT_EQ(S_OK, read->getSamples(&w, &h, &samples));
    EXPECT_EQ(20u, w);
    EXPECT_EQ(10u, h);
    // Index 57 in a grid 20 wide is row 2, column 17, past the first row, so a wrong row length
    // would show here.
    EXPECT_EQ(1.0f + 57.0f, samples[57].depth);
    EXPECT_EQ(57u, samples[57].value);
    // Lets go of the grid before its entry is moved below. The successful read has left that entry
    // in place, and the copy depends on it.
    read = nullptr;

    // Another key does not see it.
    Holder<FakeImages> images = makeImages(3);
    Holder<IGuidValue> otherKey;
    ASSERT_EQ(S_OK, createDepthResultKey(otherKey.put(), GUID{}, 1, 2, 1, images.get()));
    Holder<IDepthResultStoreView> other;
    ASSERT_EQ(S_OK, createDepthResultStoreView(other.put(), f.cache.get(), otherKey.get()));
    EXPECT_FALSE(other->hasResult(3));

    // Taken over from this view into the other key's view 5.
    ASSERT_EQ(S_OK, other->copyResultFrom(3, f.view.get(), 5));
    EXPECT_TRUE(other->hasResult(5));
    EXPECT_FALSE(f.view->hasResult(3));
    // A key is not a store view, so it is refused as a source.
    EXPECT_EQ(E_NOINTERFACE, other->copyResultFrom(3, f.key.get(), 5));

    ASSERT_EQ(S_OK, other->removeResult(5));
    EXPECT_FALSE(other->hasResult(5));
}

TEST(DepthResultStoreViewTest, DamagedEntriesFailAndAreNotOfferedAgain)
{
    StoreFixture f;
    // Cut short, a wrong tag, and garbage after a good header.
    ASSERT_EQ(S_OK, f.view->saveResult(0, makeGrid(20, 10, 1.0f).get()));
    ASSERT_EQ(S_OK, f.view->saveResult(1, makeGrid(20, 10, 1.0f).get()));
    ASSERT_EQ(S_OK, f.view->saveResult(2, makeGrid(20, 10, 1.0f).get()));
    std::filesystem::resize_file(f.entryFile(0), 40);
    {
        // Opening for both reading and writing keeps the existing content; output mode alone would
        // empty the file, and this would become a test of a short file.
        std::fstream file(f.entryFile(1), std::ios::in | std::ios::out | std::ios::binary);
        file.write("XXXX", 4);
    }
    const auto size = std::filesystem::file_size(f.entryFile(2));
    {
        std::fstream file(f.entryFile(2), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size - 16));
        file.write("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 16);
    }
    // Entries 0 and 1 are broken near the start, so getResult itself must fail. It also drops the
    // entry, which is why the second request answers as if nothing had been saved.
    for (std::uint32_t v = 0; v < 2; ++v) {
        Holder<IRasterGrid> read;
        EXPECT_TRUE(FAILED(f.view->getResult(v, read.put()))) << v;
        EXPECT_FALSE(read) << v;
        EXPECT_FALSE(f.view->hasResult(v)) << v;
        EXPECT_EQ(E_INVALIDARG, f.view->getResult(v, read.put())) << v;
    }
    // Damaged tile data shows only when the tiles are brought in.
    Holder<IRasterGrid> read;
    // Either outcome is accepted for entry 2: getResult may refuse it, or hand out a grid whose
    // tiles then fail to load.
    if (SUCCEEDED(f.view->getResult(2, read.put()))) {
        EXPECT_TRUE(FAILED(read->loadAllTiles()));
    }
}

// A source whose results can be made to fail at either step.
class FakeSource final : public ComObject<FakeSource, IDepthResultSource> {
public:
    // Counted before anything can fail, so failed attempts are included; atomic because several
    // threads may load at once.
    std::atomic<int> calls{0};
    bool failGet = false;
    Holder<IRasterGrid> grid;
    Holder<IStream> stored; // read afresh on every call when set

    HRESULT getResult(std::uint32_t, IRasterGrid** out) override
    {
        ++calls;
        if (failGet)
            return E_INVALIDARG;
        if (stored) {
            // The previous read leaves the stream at its end, so each call starts again from the
            // beginning.
            VM_RETURN_IF_FAILED(stored->Seek(0, 0, nullptr));
            return readRasterGrid(out, stored.get());
        }
        return getHeldInterface(grid.slot(), out);
    }
};

TEST(PendingResultSlotTest, ConcurrentLoadsAskTheSourceOnce)
{
    Holder<FakeSource> source(new FakeSource);
    ASSERT_EQ(S_OK, createPagedMemoryStream(source->stored.put()));
    // The grid goes through a stream because the slot loads all tiles, which a grid made in memory
    // refuses.
    ASSERT_EQ(S_OK, makeGrid(20, 10, 1.0f)->writeRasterGrid(source->stored.get()));
    Holder<IPendingResultSlot> slot;
    ASSERT_EQ(S_OK, createPendingResultSlot(slot.put()));
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    // The getters start first and may find the slot still empty; they have to wait for a load and
    // not fail. Three loaders then compete, and one call to the source must serve them all.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&slot, &source, &good] {
            Holder<IRasterGrid> out;
            if (slot->get(out.put()) == S_OK && out)
                ++good;
        });
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&slot, &source] { EXPECT_EQ(S_OK, slot->load(0, source.get())); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(4, good.load());
    EXPECT_EQ(1, source->calls.load());
}

TEST(PendingResultSlotTest, LoadsOnceAndSharesTheResult)
{
    StoreFixture f;
    ASSERT_EQ(S_OK, f.view->saveResult(0, makeGrid(20, 10, 1.0f).get()));
    Holder<IPendingResultSlot> slot;
    ASSERT_EQ(S_OK, createPendingResultSlot(slot.put()));
    Holder<IDepthResultSource> sourceHolder;
    ASSERT_EQ(S_OK, f.view.queryTo(sourceHolder));
    IDepthResultSource* source = sourceHolder.get();

    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&slot, source, &good] {
            if (slot->load(0, source) == S_OK)
                ++good;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(4, good.load());
    EXPECT_TRUE(slot->isLoaded());
    Holder<IRasterGrid> a, b;
    ASSERT_EQ(S_OK, slot->get(a.put()));
    ASSERT_EQ(S_OK, slot->get(b.put()));
    // Both callers receive the same object, not copies, so a change one makes to the samples is
    // seen by the other.
    EXPECT_EQ(a.get(), b.get());
    std::uint32_t w = 0, h = 0;
    RasterSample* samples = nullptr;
    EXPECT_EQ(S_OK, a->getSamples(&w, &h, &samples));
    EXPECT_EQ(E_POINTER, slot->get(nullptr));
}

TEST(PendingResultSlotTest, FailedAttemptsLeaveNothingToHandOut)
{
    // A grid whose tiles cannot be loaded (made in memory: no stream).
    Holder<FakeSource> source(new FakeSource);
    source->grid = makeGrid(20, 10, 1.0f);
    // Memory-only grids refuse loadAllTiles, as an unreadable stream does.
    ASSERT_TRUE(FAILED(source->grid->loadAllTiles()));

    Holder<IPendingResultSlot> slot;
    ASSERT_EQ(S_OK, createPendingResultSlot(slot.put()));
    // A waiter blocked before any attempt is released by the failing one.
    std::atomic<HRESULT> waited{S_OK};
    // The result does not depend on timing: a waiter that arrives before the load is woken by its
    // failure, and one that arrives later finds the failed attempt. Both get E_FAIL.
    std::thread waiter([&] {
        Holder<IRasterGrid> out;
        waited = slot->get(out.put());
    });
    // Here the source delivers a grid and the failure comes from loading its tiles, the second of
    // the two steps.
    EXPECT_TRUE(FAILED(slot->load(0, source.get())));
    waiter.join();
    // The stored-then-failed grid was once handed out with S_OK.
    EXPECT_EQ(E_FAIL, waited.load());
    Holder<IRasterGrid> out;
    EXPECT_EQ(E_FAIL, slot->get(out.put()));
    EXPECT_FALSE(out);
    EXPECT_FALSE(slot->isLoaded());

    // The source failing outright; then a retry may try again.
    source->failGet = true;
    // load passes on the source's own error, while get answers E_FAIL whatever the cause. The
    // count of 2 proves that a failed slot asks the source again.
    EXPECT_EQ(E_INVALIDARG, slot->load(0, source.get()));
    EXPECT_EQ(2, source->calls.load());
    EXPECT_EQ(E_FAIL, slot->get(out.put()));
}

TEST(StoredResultCacheTest, ViewsGetTheStoredResultsOfTheirNeighbourhoods)
{
    StoreFixture f;
    // Item i shows image i; neighbours 0: {1, 2}, 1: {0, 3}, 2: {0}, 3: {1}.
    std::vector<MvsCamera> cameras;
    for (std::uint32_t i = 0; i < 4; ++i)
        cameras.push_back(testing::makeImageCamera(24, 16, i));
    const std::uint32_t neighbours[] = {1, 2, 0, 3, 0, 1};
    // Neighbours of view v are the entries from first[v] up to but not including first[v + 1];
    // view 1 covers 2 to 3, which are 0 and 3. The extra last value closes the range of view 3.
    const std::uint32_t first[] = {0, 2, 4, 5, 6};
    Holder<IDepthMapWorkList> list;
    ASSERT_EQ(S_OK, createWholeImageWorkList(makeDepthMapParams(DepthMapParamsInput{}), cameras.data(), 4, neighbours,
                                             first, f.cache.get(), list.put()));
    // Views 0 to 2 have their depth map and their depth result stored; view
    // 3 has nothing.
    for (std::uint32_t v = 0; v < 3; ++v) {
        ASSERT_EQ(S_OK, f.view->saveResult(v, makeGrid(24, 16, 1000.0f * static_cast<float>(v)).get()));
        Holder<IStream> stream;
        ASSERT_EQ(S_OK, f.cache->createEntryStream(kDepthResultCacheKind, f.key.get(), v, stream.put()));
        std::uint32_t written = 0;
        ASSERT_EQ(S_OK, stream->Write(&v, 4, &written));
    }
    Holder<testing::RecordingSink> sink(new testing::RecordingSink);
    Holder<IStoredResultCache> cache;
    ASSERT_EQ(S_OK, createStoredResultCache(cache.put(), 2, f.view.get(), list.get(), f.key.get(), sink.get()));
    // Each neighbourhood is the stored neighbours followed by the view itself. View 1 loses
    // neighbour 3, which has nothing stored, but view 3 still lists itself, so its own load is
    // bound to fail.
    const std::vector<std::vector<std::uint32_t>> expected = {{1, 2, 0}, {0, 1}, {0, 2}, {1, 3}};
    for (std::uint32_t v = 0; v < 4; ++v) {
        const std::uint32_t* views = nullptr;
        std::uint32_t count = 0;
        ASSERT_EQ(S_OK, cache->getNeighbourhood(v, &views, &count));
        EXPECT_EQ(expected[v], std::vector<std::uint32_t>(views, views + count)) << v;
    }

    // Two workers and a loader: every view's neighbourhood is read, the
    // result that is not stored fails without holding anyone up.
    const std::uint32_t all[] = {0, 1, 2, 3};
    Holder<IStoredResultPipeline> pipeline;
    ASSERT_EQ(S_OK, createStoredResultPipeline(pipeline.put(), all, 4, cache.get()));
    // The data access is also the passes' result source: the neighbours are
    // read through it, the view itself through the pipeline.
    Holder<IDepthResultSource> source;
    ASSERT_EQ(S_OK, pipeline->QueryInterface(iidOf<IDepthResultSource>(), reinterpret_cast<void**>(source.put())));
    std::mutex lock;
    int handedOut = 0, failedViews = 0, failedReads = 0;
    // The loader must end with S_OK although result 3 cannot be loaded; one missing result does
    // not stop the run.
    std::thread loader([&] { EXPECT_EQ(S_OK, pipeline->runLoader(nullptr)); });
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w)
        workers.emplace_back([&] {
            for (;;) {
                std::uint32_t view = 0;
                const HRESULT next = pipeline->nextView(&view);
                // E_FAIL is reserved for the end of the list, so it is tested before the general
                // failure check; any other error costs one view and the worker carries on.
                if (next == E_FAIL)
                    return; // nothing left
                if (FAILED(next)) {
                    // This worker loaded result 3 itself: the view it took
                    // fails with it.
                    std::lock_guard<std::mutex> guard(lock);
                    ++failedViews;
                    continue;
                }
                for (std::uint32_t key : expected[view]) {
                    Holder<IRasterGrid> grid;
                    const HRESULT hr = key == view ? pipeline->getEntryData(key, grid.put())
                                                   : source->getResult(key, grid.put());
                    // Result 3 occurs only in the neighbourhood of view 3, so this branch runs
                    // when that view was handed out even though its result is missing.
                    if (key == 3) {
                        EXPECT_EQ(E_FAIL, hr);
                        std::lock_guard<std::mutex> guard(lock);
                        ++failedReads;
                    } else {
                        ASSERT_EQ(S_OK, hr) << key;
                        EXPECT_EQ(24u, grid->getWidth());
                    }
                }
                // Given back only after all its results were read, and also when one of them
                // failed, so that every view handed out is released.
                EXPECT_EQ(S_OK, pipeline->releaseView(view));
                std::lock_guard<std::mutex> guard(lock);
                ++handedOut;
            }
        });
    for (std::thread& t : workers)
        t.join();
    loader.join();
    // Every view was handed out or failed with the load of result 3.
    EXPECT_EQ(4, handedOut + failedViews);
    // Timing decides where the missing result shows up, in nextView or in getEntryData, but it has
    // to show up at least once.
    EXPECT_GE(failedViews + failedReads, 1);
    EXPECT_LE(neighbourhoodCacheCounts(cache.get()).present, 4u);
}

} // namespace
} // namespace vm
