/*
 * Checks how detected image features move between an input object, a feature detector and a disk
 * cache in a temporary folder. The base fixture writes three synthetic PNG photos, and its helpers
 * open inputs on them, read out their arrays and plant hand-made cache entries. Lookups take the
 * input as key and the detector's settings hash is set on it as content tag, so a test that
 * touches the cache directly has to tag the input first. The derived fixture puts a pipeline on
 * the same cache and runs detection as a background stage, with a progress sink that records the
 * calls it gets.
 */
#include "applications/alignment/frontend/background_detection.h"
#include "applications/alignment/features/feature_cache.h"

#include "applications/alignment/features/testing/synthetic_photo.h"
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/little_endian.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

// Each byte becomes one UTF-16 unit with no decoding, so the text has to be ASCII. This goes for
// the path of the temporary folder too.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Counts progress reports from any thread; answers E_ABORT once told to.
class CountingProgress final : public ComObject<CountingProgress, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float) override { stages.push_back("begin " + std::to_string(code)); }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t total) override
    {
        ++reports;
        lastTotal = total;
        return cancel ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancel; }
    void EndStage(HRESULT outcome, std::int32_t*) override { stages.push_back("end " + std::to_string(outcome)); }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    // The comma expression clears the caller's pointer before it answers E_NOTIMPL, so no stale
    // child sink is left to use.
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER; }

    // Unlike the two counters this is a plain vector, so BeginStage and EndStage must not run at
    // the same time. Entries read like "begin 65539" and "end 0".
    std::vector<std::string> stages;
    std::atomic<int> reports{0};
    std::atomic<std::uint32_t> lastTotal{0};
    // Not atomic: the tests change it between runs, while no detection is reading it.
    bool cancel = false;
};

// The first value is the limit per megapixel and the second the limit per image. Tests vary one of
// them at a time to see which takes part in the settings hash.
constexpr DetectorSettings kSettings{10000, 40000, 1, 100.0f};

class FeatureCacheTest : public testing::TempFolderTest {
protected:
    FeatureCacheTest() : TempFolderTest("vm-feature-cache") {}

    // The photos differ in width and seed, so they have different content: 160x128 with seed 20,
    // 176x128 with seed 21 and 192x128 with seed 22. paths[i] belongs to "photo<i>.png", a name
    // that tests use again to delete the file.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, wide((dir_ / "cache").string()).c_str(), cache.put()));
        for (int i = 0; i < 3; ++i)
            paths.push_back(writePhoto("photo" + std::to_string(i) + ".png", 160 + 16 * i, 128, 20 + i));
    }

    std::u16string writePhoto(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint32_t seed)
    {
        const auto rgba = testing::syntheticPhoto(w, h, seed);
        std::vector<std::uint8_t> bgra(rgba);
        // The generator gives RGBA and the writer wants BGRA, so bytes 0 and 2 of each 4-byte
        // pixel change places while green and alpha stay. The rows are packed: a width of 160
        // gives a stride of 640 bytes.
        for (std::size_t i = 0; i < bgra.size(); i += 4)
            std::swap(bgra[i], bgra[i + 2]);
        const std::u16string path = wide((dir_ / name).string());
        ImagingHelper helper;
        EXPECT_EQ(S_OK, helper.writeBgraImageFile(path.c_str(), GUID_ContainerFormatPng, nullptr, 0, nullptr, nullptr, w,
                                                  h, 4 * w, bgra.data()));
        return path;
    }

    // Gives a new input object on each call, so features held by an earlier one can't pass for a
    // cache hit. The flags keep sidecar and projection files out of the result. A failed creation
    // is recorded but does not stop the test, as ASSERT macros can't be used in a function that
    // returns a value.
    Holder<ISfmInput> open(const std::u16string& path)
    {
        Holder<ISfmInput> input;
        EXPECT_EQ(S_OK, createImageInput(path.c_str(), 0, nullptr, nullptr, kOpenNoSidecar | kOpenNoProjectionFile,
                                         nullptr, nullptr, iidOf<ISfmInput>(), reinterpret_cast<void**>(input.put())));
        return input;
    }

    Holder<IFeatureDetector> detector(DetectorSettings settings = kSettings)
    {
        Holder<IFeatureDetector> d;
        EXPECT_EQ(S_OK, createFeatureDetector(d.put(), &settings));
        return d;
    }

    // The bytes of the input's arrays, kinds 0, 1, 2 and 4 in turn.
    static std::vector<std::uint8_t> arrayBytes(ISfmInput* input)
    {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t kind : {0u, 1u, 2u, 4u}) {
            Holder<IFeatureArray> array;
            // One missing array empties the whole result. A comparison with a real detection then
            // fails instead of matching on the arrays that were there.
            if (FAILED(input->getFeatureArray(kind, array.put())))
                return {};
            const auto* data = static_cast<const std::uint8_t*>(array->getData());
            // The count is widened before the multiplication, so the byte length is not computed
            // in 32 bits.
            bytes.insert(bytes.end(), data, data + std::size_t(array->getCount()) * array->getElementSize());
        }
        return bytes;
    }

    bool cached(ISfmInput* input, IFeatureDetector* d)
    {
        // The lookup below takes the input as key, so the hash must be on it first. The tag stays
        // on the input after the call.
        EXPECT_EQ(S_OK, input->setContentTagOnly(d->getSettingsHash()));
        return cache->exists(kFeatureCacheEntryKind, input, kDiskCacheNoSubKey) == S_OK;
    }

    // The 'MIBT' bytes the input would write.
    static std::vector<std::uint8_t> entryBytes(ISfmInput* input)
    {
        Holder<IStream> stream;
        EXPECT_EQ(S_OK, createPagedMemoryStream(stream.put()));
        EXPECT_EQ(S_OK, input->writeFeatureArrays(stream.get()));
        std::uint64_t end = 0;
        // Seeking to the end yields the size for the buffer. The second seek is needed because
        // Read starts at the current position and would otherwise find nothing.
        stream->Seek(0, STREAM_SEEK_END, &end);
        stream->Seek(0, STREAM_SEEK_SET, nullptr);
        std::vector<std::uint8_t> bytes(end);
        std::uint32_t read = 0;
        stream->Read(bytes.data(), std::uint32_t(bytes.size()), &read);
        return bytes;
    }

    // Stores raw bytes under the input's present tag, so the caller sets the tag beforehand. The
    // stream is released on return, before the caller reads the entry. A failing ASSERT leaves
    // this helper but not the calling test.
    void putEntry(ISfmInput* input, const std::vector<std::uint8_t>& bytes)
    {
        Holder<IStream> stream;
        ASSERT_EQ(S_OK, cache->createEntryStream(kFeatureCacheEntryKind, input, kDiskCacheNoSubKey, stream.put()));
        std::uint32_t written = 0;
        ASSERT_EQ(S_OK, stream->Write(bytes.data(), std::uint32_t(bytes.size()), &written));
    }

    Holder<IFileDiskCache> cache;
    std::vector<std::u16string> paths;
};

TEST_F(FeatureCacheTest, DetectedFeaturesAreStoredAndFoundAgainInTheCache)
{
    Holder<IFeatureDetector> d = detector();
    Holder<ISfmInput> first = open(paths[0]);
    FeatureOrigin origin{};
    // The cache is empty at this point, so the detector has to run. The next call, on a fresh
    // input, can get its arrays from the entry that this one stored.
    ASSERT_EQ(S_OK, ensureFeatures(cache.get(), first.get(), d.get(), &origin));
    EXPECT_EQ(FeatureOrigin::Detected, origin);
    EXPECT_TRUE(holdsDetectedFeatures(first.get()));
    EXPECT_GT(first->getFeatureCount(), 20u);
    const auto detected = arrayBytes(first.get());

    // A new input object of the same image reads the entry.
    Holder<ISfmInput> again = open(paths[0]);
    ASSERT_EQ(S_OK, ensureFeatures(cache.get(), again.get(), d.get(), &origin));
    EXPECT_EQ(FeatureOrigin::Cache, origin);
    EXPECT_EQ(detected, arrayBytes(again.get()));

    // Another per-megapixel limit keeps the hash and finds the entry; another
    // per-image limit does not.
    ASSERT_EQ(S_OK, ensureFeatures(cache.get(), again.get(), detector({5, 40000, 1, 100.0f}).get(), &origin));
    EXPECT_EQ(FeatureOrigin::Cache, origin);
    ASSERT_EQ(S_OK, ensureFeatures(cache.get(), again.get(), detector({10000, 10, 1, 100.0f}).get(), &origin));
    EXPECT_EQ(FeatureOrigin::Detected, origin);
    // The limit of 10 per image is reached exactly, which also shows that the larger set held from
    // the call before has been replaced.
    EXPECT_EQ(10u, again->getFeatureCount());

    // Without a cache every call detects.
    Holder<ISfmInput> alone = open(paths[0]);
    ASSERT_EQ(S_OK, ensureFeatures(nullptr, alone.get(), d.get(), &origin));
    EXPECT_EQ(FeatureOrigin::Detected, origin);
    EXPECT_EQ(detected, arrayBytes(alone.get()));
}

TEST_F(FeatureCacheTest, DamagedOrForeignEntriesAreDetectedAgainAndReplaced)
{
    Holder<IFeatureDetector> d = detector();
    Holder<ISfmInput> input = open(paths[1]);
    // With no cache passed, this detection stores nothing. It supplies the reference arrays and a
    // well-formed entry to damage.
    ASSERT_EQ(S_OK, ensureFeatures(nullptr, input.get(), d.get()));
    const auto good = entryBytes(input.get());
    const auto detected = arrayBytes(input.get());
    const std::uint32_t count = input->getFeatureCount();
    ASSERT_GT(count, 0u);

    // An entry whose arrays read with consistent counts but other element
    // sizes: descriptors of 24 bytes, positions of 4.
    const auto resized = [&](std::uint32_t kind, std::uint32_t size) {
        std::vector<std::uint8_t> out(good.begin(), good.begin() + 24);
        std::size_t at = 24;
        while (at + 20 <= good.size()) {
            const std::uint32_t k = loadLe32(good.data() + at + 8);
            const std::uint32_t e = loadLe32(good.data() + at + 12);
            const std::uint32_t n = loadLe32(good.data() + at + 16);
            std::vector<std::uint8_t> block(good.begin() + at, good.begin() + at + 20 + std::size_t(e) * n);
            if (k == kind) {
                storeLe32(block.data() + 12, size);
                // Cuts the data or pads it with zeros to fit the new size, so the blocks that
                // follow still start where a reader expects them.
                block.resize(20 + std::size_t(size) * n);
            }
            out.insert(out.end(), block.begin(), block.end());
            // Steps by the old element size, since the walk is over the unchanged source. Using
            // the new size would lose the start of the next block.
            at += 20 + std::size_t(e) * n;
        }
        return out;
    };
    // No block has kind 99, so this is a plain copy of the good entry.
    std::vector<std::uint8_t> fewerKinds = resized(99, 0);
    // Offset 16 of the header holds a mask with one bit per kind. 0x7 is 1 + 2 + 4, so bit 4 is
    // clear although the block of kind 4 is still in the bytes.
    storeLe32(fewerKinds.data() + 16, 0x7); // kinds 0, 1, 2 only: the descriptors are not read
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"descriptors of 24 bytes", resized(4, 24)},
        {"positions of 4 bytes", resized(0, 4)},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"empty", {}},
        {"kinds 0, 1, 2 only", fewerKinds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tag has to be set before putEntry, so that the planted bytes lie under the key that
        // ensureFeatures looks up for this detector.
        ASSERT_EQ(S_OK, input->setContentTagOnly(d->getSettingsHash()));
        putEntry(input.get(), c.bytes);
        FeatureOrigin origin{};
        ASSERT_EQ(S_OK, ensureFeatures(cache.get(), input.get(), d.get(), &origin));
        EXPECT_EQ(FeatureOrigin::Detected, origin);
        EXPECT_EQ(detected, arrayBytes(input.get()));
        // The entry now holds the detection.
        Holder<ISfmInput> fresh = open(paths[1]);
        ASSERT_EQ(S_OK, ensureFeatures(cache.get(), fresh.get(), d.get(), &origin));
        EXPECT_EQ(FeatureOrigin::Cache, origin);
    }
    // The reader on its own: such an entry leaves nothing behind.
    Holder<IStream> stream;
    const auto bad = resized(4, 24);
    ASSERT_EQ(S_OK, createMemoryStream(stream.put(), std::uint32_t(bad.size())));
    std::uint32_t written = 0;
    stream->Write(bad.data(), std::uint32_t(bad.size()), &written);
    // Writing left the position at the end, and the reader starts from wherever the stream stands.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    // S_FALSE is a success code, so a FAILED check alone would not notice the rejected entry. The
    // input still held the arrays of the last loop round, and the zero mask below shows that these
    // are gone as well.
    EXPECT_EQ(S_FALSE, readCachedFeatures(input.get(), stream.get()));
    EXPECT_EQ(0u, input->getFeatureMask());
}

TEST_F(FeatureCacheTest, BackgroundPreparationFillsTheCacheAndKeepsNothingInMemory)
{
    Holder<IFeatureDetector> d = detector();
    Holder<ISfmInput> input = open(paths[2]);
    bool detected = false;
    // The first call detects and stores, then drops the arrays. The second finds the entry and
    // sets the flag to false.
    ASSERT_EQ(S_OK, prepareFeaturesInBackground(cache.get(), input.get(), d.get(), &detected));
    EXPECT_TRUE(detected);
    EXPECT_EQ(0u, input->getFeatureMask());
    EXPECT_TRUE(cached(input.get(), d.get()));
    ASSERT_EQ(S_OK, prepareFeaturesInBackground(cache.get(), input.get(), d.get(), &detected));
    EXPECT_FALSE(detected);
    // A missing image file is an error.
    Holder<ISfmInput> gone = open(paths[0]);
    fs::remove(dir_ / "photo0.png");
    EXPECT_TRUE(FAILED(prepareFeaturesInBackground(cache.get(), gone.get(), d.get(), &detected)));
    EXPECT_FALSE(cached(gone.get(), d.get()));
}

class BackgroundDetectionTest : public FeatureCacheTest {
protected:
    void SetUp() override
    {
        // Must come first: it creates the cache and the photos that the pipeline is built from.
        FeatureCacheTest::SetUp();
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
        ASSERT_EQ(S_OK, createSfmPipeline(frontEnd.put(), settings.get(), nullptr, nullptr, cache.get(), nullptr,
                                          nullptr));
        for (const auto& path : paths)
            ASSERT_EQ(S_OK, frontEnd->addInput(path.c_str(), nullptr, kOpenNoSidecar | kOpenNoProjectionFile, nullptr));
        // Created as its own class and not through the callback interface, so tests can read the
        // counters and set cancel.
        ASSERT_EQ(S_OK, (createObject<CountingProgress, CountingProgress>(progress.put())));
    }
    // Counts the inputs that have an entry for the settings in force now. The detector is rebuilt
    // on each call because a changed setting can change the hash, and entries stored under the old
    // hash then no longer count. It also retags each input.
    int cachedCount()
    {
        Holder<IFeatureDetector> d = detector(readDetectorSettings(settings.get()));
        int n = 0;
        for (std::uint32_t i = 0; i < frontEnd->getInputCount(); ++i) {
            Holder<ISfmInput> input;
            EXPECT_EQ(S_OK, frontEnd->getInput(i, input.put()));
            n += cached(input.get(), d.get()) ? 1 : 0;
        }
        return n;
    }

    Holder<IPropertySet> settings;
    Holder<ISfmPipeline> frontEnd;
    Holder<CountingProgress> progress;
};

TEST_F(BackgroundDetectionTest, RunsOnlyWhenSwitchedOnAndSkipsDisabledInputs)
{
    // With the switch unset the call succeeds without opening a stage, so the list of stages stays
    // empty.
    EXPECT_EQ(S_OK, frontEnd->detectFeaturesInBackground(progress.get()));
    EXPECT_TRUE(progress->stages.empty());
    EXPECT_EQ(0, cachedCount());

    ASSERT_EQ(S_OK, settings->SetBool(kBackgroundDetectSetting, 1));
    ASSERT_EQ(S_OK, settings->SetInt32(kBackgroundPrioritySetting, -2));
    ASSERT_EQ(S_OK, settings->SetInt32(u"f002", 300));
    Holder<ISfmInput> disabled;
    ASSERT_EQ(S_OK, frontEnd->getInput(1, disabled.put()));
    ASSERT_EQ(S_OK, disabled->setInputFlags(kInputDisabled));
    ASSERT_EQ(S_OK, frontEnd->detectFeaturesInBackground(progress.get()));
    EXPECT_EQ((std::vector<std::string>{"begin 65539", "end 0"}), progress->stages);
    // The disabled input still counts towards the progress: three reports out of a total of three,
    // but two entries in the cache.
    EXPECT_EQ(3, progress->reports.load());
    EXPECT_EQ(3u, progress->lastTotal.load());
    EXPECT_EQ(2, cachedCount());
    for (std::uint32_t i = 0; i < 3; ++i) {
        Holder<ISfmInput> input;
        ASSERT_EQ(S_OK, frontEnd->getInput(i, input.put()));
        EXPECT_EQ(0u, input->getFeatureMask()) << "nothing is kept in memory";
    }
    // The engine's step then reads the entries with the run's settings.
    Holder<IFeatureDetector> d = detector(readDetectorSettings(settings.get()));
    Holder<ISfmInput> input;
    ASSERT_EQ(S_OK, frontEnd->getInput(0, input.put()));
    FeatureOrigin origin{};
    ASSERT_EQ(S_OK, ensureFeatures(cache.get(), input.get(), d.get(), &origin));
    EXPECT_EQ(FeatureOrigin::Cache, origin);
    EXPECT_LE(input->getFeatureCount(), 300u);
}

TEST_F(BackgroundDetectionTest, FailuresAndCancellationStopTheRunAndEndTheStage)
{
    ASSERT_EQ(S_OK, settings->SetBool(kBackgroundDetectSetting, 1));
    progress->cancel = true;
    EXPECT_EQ(E_ABORT, frontEnd->detectFeaturesInBackground(progress.get()));
    // An aborted run still closes its stage and passes on the outcome. HRESULT is signed, so the
    // recorded number is negative.
    EXPECT_EQ("end " + std::to_string(E_ABORT), progress->stages.back());
    progress->cancel = false;
    // New settings find no entries; the missing image fails the run.
    ASSERT_EQ(S_OK, settings->SetInt32(u"f002", 123));
    fs::remove(dir_ / "photo2.png");
    // A null progress sink is accepted here; the failure comes from the deleted file.
    const HRESULT hr = frontEnd->detectFeaturesInBackground(nullptr);
    EXPECT_TRUE(FAILED(hr));
}

} // namespace
} // namespace vm
