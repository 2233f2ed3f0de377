/*
 * Tests the keys and tables that let visibility maps be reused from a disk cache, and the lists
 * that decide which maps to compute and which tiles to use. Keys and grid descriptors are compared
 * with fixed expected values, so a change in the hashed bytes or in their order shows up. The
 * counts tests write to and read from a real cache in a temporary folder. The list tests use a
 * small fake that answers which maps exist and which images see a region.
 */
#include "applications/mvs/colour/visibility_store.h"

#include "applications/core/streams/stream_arrays.h"
#include "applications/mvs/colour/tests/colour_test_support.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vm {
namespace {

using testing::ColourCameraTable;

GUID testGuid()
{
    GUID g;
    std::uint8_t bytes[16];
    // The bytes are 0x10 to 0x1F. On a little-endian machine the first three GUID fields print
    // with their bytes reversed, so the text starts 13121110-1514-1716 and continues in byte
    // order.
    for (int i = 0; i < 16; ++i)
        bytes[i] = std::uint8_t(16 + i);
    std::memcpy(&g, bytes, 16);
    return g;
}

std::u16string textOf(IGuidValue* key)
{
    // Zeroed so that the text is terminated, and the result well defined, even if formatting
    // fails.
    char16_t buffer[300] = {};
    EXPECT_EQ(S_OK, key->FormatText(buffer, 300));
    return buffer;
}

// Expected digests come from an independent script that feeds the same bytes
// through the four-sum hash (each byte XORed with its running index, s +=
// (b x m) XOR b with the four multipliers).
TEST(VisibilityKey, NamesModelSettingsAndColouringCameras)
{
    Holder<ColourCameraTable> table;
    ASSERT_EQ(S_OK, (createObject<ColourCameraTable, ColourCameraTable>(table.put())));
    for (std::uint32_t j = 0; j < 3; ++j) {
        CameraDescription d;
        // memset clears padding bytes as well, so the record's memory is the same on every run.
        std::memset(&d, 0, sizeof d);
        d.width = j == 2 ? 800 : 640;
        d.height = j == 2 ? 600 : 480;
        table->cameras.push_back(d);
        CameraUsage usage{};
        // Camera 1 starts out as not texturing; setting that flag further down is the single
        // difference between the two keys.
        usage.texturing = j == 1 ? 0 : 1;
        table->usages.push_back(usage);
    }
    ColouringParams params = defaultColouringParams();
    params.imagesDownscale = 1;
    Holder<IGuidValue> key;
    ASSERT_EQ(S_OK, createVisibilityKey(key.put(), testGuid(), params, true, false, table.get()));
    EXPECT_EQ(u"13121110-1514-1716-1819-1A1B1C1D1E1F-3800-2-1-104012441ebccc9f41f4c4742040c5d221",
              textOf(key.get()));

    // Another colouring byte changes the digest; the camera's settings do
    // not enter it otherwise.
    table->usages[1].texturing = 1;
    Holder<IGuidValue> other;
    ASSERT_EQ(S_OK, createVisibilityKey(other.put(), testGuid(), params, true, false, table.get()));
    EXPECT_NE(textOf(key.get()), textOf(other.get()));
}

TEST(VisibilityKey, GridDescriptorHashesTileWindowAndSettings)
{
    MvsCamera tile;
    std::memset(&tile, 0, sizeof tile);
    tile.window = {640, 480, 10, 20, 329, 259};
    tile.imageIndex = 7;
    std::uint8_t settings[36];
    // The largest value is 35 x 7 = 245, so the bytes are all distinct and a changed order would
    // alter the input to the hash.
    for (int i = 0; i < 36; ++i)
        settings[i] = std::uint8_t(i * 7);
    const GridDescriptor d = gridDescriptor(tile, settings, testGuid());
    EXPECT_EQ(4u, d.values[0]);
    EXPECT_EQ(0xb1dd8ca0u, d.values[1]);
    EXPECT_EQ(0x978f6960u, d.values[2]);
    EXPECT_EQ(0u, d.values[3]);
    // Values 4 to 7 carry the window's first corner and the image size in plain form: 10, 20, 640
    // and 480.
    EXPECT_EQ(10u, d.values[4]);
    EXPECT_EQ(20u, d.values[5]);
    EXPECT_EQ(640u, d.values[6]);
    EXPECT_EQ(480u, d.values[7]);
    EXPECT_EQ(0u, d.values[8]);
}

class VisibilityCountsTest : public vm::testing::TempFolderTest {
protected:
    VisibilityCountsTest() : vm::testing::TempFolderTest("vm-colour-counts") {}
    void SetUp() override
    {
        // The base class goes first because dir_ is used on the next line.
        vm::testing::TempFolderTest::SetUp();
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "cache").string()).c_str(),
                                        cache_.put()));
        ASSERT_EQ(S_OK, createGuidObject(key_.put(), testGuid()));
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the cache may not
        // exist. It is closed and released before the base class ends its work on the folder.
        if (cache_)
            cache_->close();
        cache_.reset();
        vm::testing::TempFolderTest::TearDown();
    }
    void storeCounts(std::uint64_t n, std::uint32_t value)
    {
        CountedBuffer<std::uint32_t> counts;
        ASSERT_EQ(S_OK, counts.reallocate(n));
        for (std::uint64_t i = 0; i < n; ++i)
            counts[i] = value;
        ASSERT_EQ(S_OK, writeVisibilityCounts(cache_.get(), key_.get(), counts));
    }

    Holder<IFileDiskCache> cache_;
    Holder<IGuidValue> key_;
};

TEST_F(VisibilityCountsTest, TableOfTheRightSizeIsRead)
{
    storeCounts(6, 3);
    CountedBuffer<std::uint32_t> counts;
    // 2 and 3 multiply to the expected table size of 6.
    ASSERT_EQ(S_OK, readVisibilityCounts(cache_.get(), key_.get(), 2, 3, counts));
    ASSERT_EQ(6u, counts.size());
    EXPECT_EQ(3u, counts[5]);
}

// Maps that survived a cancelled run must not be read with zero counts: a
// missing, undecodable or mis-sized table is reported so that the caller
// recomputes every map.
TEST_F(VisibilityCountsTest, MissingOrMisSizedTableCountsAsInvalid)
{
    CountedBuffer<std::uint32_t> counts;
    // S_FALSE is a success code that FAILED does not catch, so a caller has to compare for it
    // explicitly. The buffer still comes back with its full size, filled with zeros.
    EXPECT_EQ(S_FALSE, readVisibilityCounts(cache_.get(), key_.get(), 2, 3, counts));
    ASSERT_EQ(6u, counts.size());
    EXPECT_EQ(0u, counts[0]);

    // Four values where six are expected: the stored nines must not appear in the result.
    storeCounts(4, 9);
    EXPECT_EQ(S_FALSE, readVisibilityCounts(cache_.get(), key_.get(), 2, 3, counts));
    ASSERT_EQ(6u, counts.size());
    EXPECT_EQ(0u, counts[3]);

    Holder<IStream> stream;
    ASSERT_EQ(S_OK, cache_->createEntryStream(kVisibilityCountsCode, key_.get(), 0, stream.put()));
    const std::uint8_t garbage[3] = {1, 2, 3};
    std::uint32_t written = 0;
    stream->Write(garbage, 3, &written);
    // The stream is released before the read, so that the entry is no longer open for writing.
    stream.reset();
    EXPECT_EQ(S_FALSE, readVisibilityCounts(cache_.get(), key_.get(), 2, 3, counts));
}

struct StoredMaps final : MapPresence {
    std::set<std::uint32_t> stored;
    std::set<std::uint32_t> outsideRegion;
    bool hasRegion = false;
    bool hasMap(std::uint32_t entry) override { return stored.count(entry) != 0; }
    HRESULT seesRegion(std::uint32_t image, bool* sees) override
    {
        *sees = !hasRegion || outsideRegion.count(image) == 0;
        return S_OK;
    }
};

TEST(VisibilityMapList, ListsUsableEntriesWithoutMapsFromTheLast)
{
    Holder<ColourCameraTable> table;
    ASSERT_EQ(S_OK, (createObject<ColourCameraTable, ColourCameraTable>(table.put())));
    for (int i = 0; i < 3; ++i)
        table->addDownLookingCamera(0, 0, 10, 100, 200, 100, i == 1 ? 0 : 1);
    MvsCameraArray entries;
    MvsCamera record;
    std::memset(&record, 0, sizeof record);
    // Entries 0 and 1 share image 0, entry 2 has image 1 and entry 3 has image 2. Image 1 was
    // added with 0 as its last argument, and its entry turns up in no list.
    for (std::uint64_t image : {0u, 0u, 1u, 2u}) {
        record.imageIndex = image;
        ASSERT_EQ(S_OK, appendMvsCamera(&entries, record));
    }
    StoredMaps maps;
    maps.stored = {1};
    GrowableArray<std::uint32_t> out;
    ASSERT_EQ(S_OK, listEntriesWithoutMap(entries, table.get(), true, maps, out));
    // Entry 1 is left out because its map is stored. The others come in descending order.
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(3u, out.data()[0]);
    EXPECT_EQ(0u, out.data()[1]);

    // Without valid counts the stored map of entry 1 is computed again.
    ASSERT_EQ(S_OK, listEntriesWithoutMap(entries, table.get(), false, maps, out));
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(1u, out.data()[1]);

    // An image that sees none of the region's tie points gets no map.
    maps.hasRegion = true;
    maps.outsideRegion = {0};
    ASSERT_EQ(S_OK, listEntriesWithoutMap(entries, table.get(), false, maps, out));
    // Image 0 is outside the region, which removes both of its entries. The list is replaced by
    // each call, not extended.
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(3u, out.data()[0]);
    releaseMvsCameraArray(&entries);
}

TEST(VisibilityMapList, SelectsTilesWhoseImageSeesTheBatch)
{
    // Two parts, three entries (images 0, 1, 1); counts at entry x 2 + part.
    CountedBuffer<std::uint32_t> counts;
    ASSERT_EQ(S_OK, counts.reallocate(6));
    // By entry the pairs are (0, 5), (0, 0) and (2, 0): part 1 is seen by entry 0 and part 0 by
    // entry 2.
    const std::uint32_t values[6] = {0, 5, 0, 0, 2, 0};
    for (int i = 0; i < 6; ++i)
        counts[i] = values[i];
    const std::uint32_t entryImages[3] = {0, 1, 1};
    MvsCameraArray tiles;
    MvsCamera record;
    std::memset(&record, 0, sizeof record);
    for (std::uint64_t image : {0u, 1u, 1u, 2u}) {
        record.imageIndex = image;
        ASSERT_EQ(S_OK, appendMvsCamera(&tiles, record));
    }
    MvsCameraArray out;
    const std::uint32_t part0 = 0, part1 = 1;
    ASSERT_EQ(S_OK, selectCamerasSeeingParts(counts, 2, entryImages, 3, &part0, 1, tiles, &out));
    // Entry 1 counts nothing in part 0, yet both tiles of image 1 are selected, since one entry of
    // an image is enough. The tile of image 2 has no entry and is not selected.
    ASSERT_EQ(2u, out.count);
    EXPECT_EQ(1u, out.records[0].imageIndex);
    EXPECT_EQ(1u, out.records[1].imageIndex);
    ASSERT_EQ(S_OK, selectCamerasSeeingParts(counts, 2, entryImages, 3, &part1, 1, tiles, &out));
    // The array from the first call is reused and ends up with the new selection alone.
    ASSERT_EQ(1u, out.count);
    EXPECT_EQ(0u, out.records[0].imageIndex);
    releaseMvsCameraArray(&tiles);
    releaseMvsCameraArray(&out);
}

} // namespace
} // namespace vm
