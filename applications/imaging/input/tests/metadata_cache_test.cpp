/*
 * Tests the metadata cache, which keeps one file per image folder, and the image entries that are
 * stored in it as blobs. The cache tests store and flush through one cache object and read back
 * through a new one, so that the result has to come from disk. The entry tests need no files: they
 * turn an ImageMetadata into a blob and restore it, with the open flags and the sensor database
 * stamp deciding whether the entry still applies.
 */
#include "applications/imaging/input/image_entry.h"
#include "applications/imaging/input/metadata_cache.h"

#include "applications/core/base/object_model.h"
#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using vm::Holder;
using vm::IMetadataBlob;
using vm::IMetadataCache;
using vm::ImageMetadata;

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Each test has a temporary folder of its own. As a cache file belongs to the folder of its
// images, no test can see the entries of another.
class MetadataCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vm-metacache-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Set only after the folder was made, since TearDown removes what it names. The slash at
        // the end lets names be appended directly.
        dir_ = pattern + "/";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::u16string image(const std::string& name) const { return wide(dir_ + name); }
    std::string cacheFile() const { return dir_ + "ovmeta.db"; }

    // A new cache holds nothing in memory, so an entry found through it was read from the folder's
    // file.
    static Holder<IMetadataCache> newCache()
    {
        Holder<IMetadataCache> cache;
        EXPECT_EQ(vm::createMetadataCache(cache.put()), S_OK);
        return cache;
    }
    // The tests pass blobOf(...).get() straight to storeEntry, and the temporary holder is gone
    // after that statement. The cache has to keep the entry alive on its own.
    static Holder<IMetadataBlob> blobOf(const std::string& bytes)
    {
        Holder<IMetadataBlob> blob;
        EXPECT_EQ(vm::createBlobFromBytes(blob.put(), bytes.data(), bytes.size()), S_OK);
        return blob;
    }
    // The stored bytes, or "<E_FAIL>"-style markers for a failure.
    static std::string entryOf(IMetadataCache* cache, const std::u16string& path)
    {
        Holder<IMetadataBlob> blob;
        const HRESULT hr = cache->getEntry(path.c_str(), blob.put());
        // A missing entry is E_FAIL and gets its own marker. Any other error gives a different
        // text, so it cannot pass for a plain miss.
        if (FAILED(hr))
            return hr == E_FAIL ? "<fail>" : "<error>";
        std::uint64_t size = 0;
        const std::uint8_t* data = nullptr;
        EXPECT_EQ(blob->getData(&size, &data), S_OK);
        return std::string(reinterpret_cast<const char*>(data), std::size_t(size));
    }
    std::string fileBytes() const
    {
        // A missing file reads as an empty string.
        std::ifstream in(cacheFile(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void writeFile(const std::string& bytes) const
    {
        std::ofstream(cacheFile(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }

    std::string dir_;
};

TEST_F(MetadataCacheTest, StoreFlushAndReload)
{
    Holder<IMetadataCache> cache = newCache();
    EXPECT_EQ(cache->flushMetadataCache(), S_OK); // nothing stored: no file
    EXPECT_FALSE(std::filesystem::exists(cacheFile()));
    EXPECT_EQ(entryOf(cache.get(), image("a.jpg")), "<fail>");
    ASSERT_EQ(cache->storeEntry(image("a.jpg").c_str(), blobOf("alpha").get()), S_OK);
    ASSERT_EQ(cache->storeEntry(image("a.jpg").c_str(), blobOf("alpha2").get()), S_OK); // replaces
    EXPECT_TRUE(cache->isDirty());
    ASSERT_EQ(cache->flushMetadataCache(), S_OK);
    EXPECT_FALSE(cache->isDirty());
    // No temporary file may remain beside the cache after a flush that succeeded.
    EXPECT_FALSE(std::filesystem::exists(cacheFile() + ".tmp"));
    // Tag, version 2 and entry count 1 come first. The entry follows: a name length of 5
    // characters, the name in UTF-16 without folder or terminator, the blob size 6 in 8 bytes, and
    // the blob. The lengths are passed to std::string because the text contains zero bytes. One
    // entry is left, as the second store replaced the first.
    const std::string expected = std::string("TBFM\x02\0\0\0\x01\0\0\0\x05\0\0\0", 16) +
                                 std::string("a\0.\0j\0p\0g\0", 10) + std::string("\x06\0\0\0\0\0\0\0", 8) + "alpha2";
    EXPECT_EQ(fileBytes(), expected);

    Holder<IMetadataCache> next = newCache();
    EXPECT_EQ(entryOf(next.get(), image("a.jpg")), "alpha2");
    EXPECT_EQ(entryOf(next.get(), image("b.jpg")), "<fail>");
    // The other separator gives another folder key over the same file.
    const std::string back = dir_.substr(0, dir_.size() - 1) + "\\";
    EXPECT_EQ(entryOf(next.get(), wide(back + "a.jpg")), "alpha2");
}

// A flush writes the folder's file anew from the entries in memory. The first store must therefore
// load the existing file, or flushing "c.jpg" would wipe out the other two.
TEST_F(MetadataCacheTest, FirstStoreKeepsTheEntriesOfTheExistingFile)
{
    Holder<IMetadataCache> first = newCache();
    ASSERT_EQ(first->storeEntry(image("a.jpg").c_str(), blobOf("alpha").get()), S_OK);
    ASSERT_EQ(first->storeEntry(image("b.jpg").c_str(), blobOf("beta").get()), S_OK);
    ASSERT_EQ(first->flushMetadataCache(), S_OK);

    Holder<IMetadataCache> second = newCache(); // stores without asking first
    ASSERT_EQ(second->storeEntry(image("c.jpg").c_str(), blobOf("gamma").get()), S_OK);
    ASSERT_EQ(second->flushMetadataCache(), S_OK);

    Holder<IMetadataCache> third = newCache();
    EXPECT_EQ(entryOf(third.get(), image("a.jpg")), "alpha");
    EXPECT_EQ(entryOf(third.get(), image("b.jpg")), "beta");
    EXPECT_EQ(entryOf(third.get(), image("c.jpg")), "gamma");
}

TEST_F(MetadataCacheTest, DamagedFilesAreIgnoredAndReplaced)
{
    // 28 bytes: 12 of header, 4 for the name length, 2 for the name "x", 8 for the blob size and 2
    // for the blob "ok". The damaged variants are cut at these offsets.
    const std::string good = std::string("TBFM\x02\0\0\0\x01\0\0\0\x01\0\0\0x\0\x02\0\0\0\0\0\0\0ok", 28);
    // 11 bytes are one short of the header, and 27 lack the last byte of the blob. The cut at 12
    // replaces the name length and the cut at 18 the blob size, each with a value far beyond the
    // end of the file.
    const std::string damaged[] = {
        good.substr(0, 11),                                    // short header
        std::string("TBFM\x01\0\0\0\0\0\0\0", 12),             // version 1
        "XBFM" + good.substr(4),                               // tag
        good.substr(0, 27),                                    // blob cut short
        good.substr(0, 12) + std::string("\xFF\xFF\xFF\x7F", 4), // name longer than the file
        good.substr(0, 18) + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), // blob size beyond the file
        std::string("TBFM\x02\0\0\0\xFF\xFF\xFF\xFF", 12),     // count without entries
    };
    {
        // The undamaged file comes first to show that "x" can be found at all; the misses below
        // are then due to the damage.
        writeFile(good);
        EXPECT_EQ(entryOf(newCache().get(), image("x")), "ok");
    }
    for (const std::string& bytes : damaged) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        writeFile(bytes);
        // A new cache in each round, because one that had already loaded the folder might not look
        // at the rewritten file.
        Holder<IMetadataCache> cache = newCache();
        EXPECT_EQ(entryOf(cache.get(), image("x")), "<fail>");
        // A damaged file does not block storing. The flush writes a valid file in its place, and
        // the old entry "x" is gone from it.
        ASSERT_EQ(cache->storeEntry(image("y").c_str(), blobOf("new").get()), S_OK);
        ASSERT_EQ(cache->flushMetadataCache(), S_OK);
        Holder<IMetadataCache> reread = newCache();
        EXPECT_EQ(entryOf(reread.get(), image("y")), "new");
        EXPECT_EQ(entryOf(reread.get(), image("x")), "<fail>");
    }
}

TEST_F(MetadataCacheTest, FolderThatCannotBeWrittenStaysDirty)
{
    Holder<IMetadataCache> cache = newCache();
    const std::string sub = dir_ + "later/";
    // Storing needs no folder on disk; the missing folder is first noticed by the flush.
    ASSERT_EQ(cache->storeEntry(wide(sub + "a.jpg").c_str(), blobOf("alpha").get()), S_OK);
    EXPECT_TRUE(FAILED(cache->flushMetadataCache())); // the folder does not exist yet
    // isDirty returns false after the failed flush, while the entry is still held in memory. It is
    // the result of the flush that tells whether the entries were saved.
    EXPECT_FALSE(cache->isDirty());
    std::filesystem::create_directory(sub);
    // The failed folder is tried again although isDirty was false, so a caller can repeat the
    // flush once the folder exists.
    ASSERT_EQ(cache->flushMetadataCache(), S_OK); // written now, though nothing new was stored
    EXPECT_EQ(entryOf(newCache().get(), wide(sub + "a.jpg")), "alpha");

    // clear drops unsaved entries
    ASSERT_EQ(cache->storeEntry(wide(sub + "b.jpg").c_str(), blobOf("beta").get()), S_OK);
    ASSERT_EQ(cache->clearMetadataCache(), S_OK);
    EXPECT_FALSE(cache->isDirty());
    EXPECT_EQ(cache->flushMetadataCache(), S_OK);
    // Only the unsaved entry is lost. "a.jpg" was flushed earlier, and clearing is not expected to
    // touch what is on disk.
    EXPECT_EQ(entryOf(newCache().get(), wide(sub + "b.jpg")), "<fail>");
}

TEST(MetadataBlob, SizeBeyondTheStreamIsRefused)
{
    IStream* stream = nullptr;
    ASSERT_EQ(vm::createMemoryStream(&stream, 11), S_OK);
    Holder<IStream> held = Holder<IStream>::adopt(stream);
    // The first 8 bytes give a size of 4, low byte first, but only 3 bytes follow. The size is
    // checked against the rest of the stream, and no shortened blob is returned.
    const std::uint8_t bytes[] = {4, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
    std::uint32_t written = 0;
    ASSERT_EQ(stream->Write(bytes, sizeof bytes, &written), S_OK);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    Holder<IMetadataBlob> blob;
    EXPECT_EQ(vm::readBlob(blob.put(), stream), E_INVALIDARG);
    EXPECT_FALSE(blob);
}

// Just the stamp matters here: an entry records the stamp of the database it was written with, and
// restoring compares it. The lookups fail because entries do not need them.
class FixedStamp final : public vm::ComObject<FixedStamp, vm::ISensorDatabase> {
public:
    explicit FixedStamp(std::uint64_t stamp) : stamp_(stamp) {}
    HRESULT getSensorWidth(const char16_t*, float*) override { return E_FAIL; }
    HRESULT getGpsMode(const char16_t*, std::uint32_t*) override { return E_FAIL; }
    HRESULT getLens(const char16_t*, const double*, double*, std::uint32_t*, std::uint32_t*) override { return E_FAIL; }
    std::uint64_t getStamp() override { return stamp_; }

private:
    std::uint64_t stamp_;
};

// Fills fields of each stored type with values that differ from those of a new ImageMetadata, so a
// field lost on the way shows up. The serial number and the lens name stay empty on purpose, to
// cover absent strings between present ones.
ImageMetadata sampleImage()
{
    ImageMetadata image;
    image.width = 2832;
    image.height = 2128;
    image.pixelFormat = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC90F");
    image.inputFlags = 0x2;
    // 1.25 and -0.5 are exact in binary. The entry keeps the values unrounded, so the tests
    // compare with EXPECT_EQ and no tolerance.
    image.intrinsics.focal = 1.25;
    image.intrinsics.p2 = -0.5;
    image.distortionModel = 3;
    image.calibrationFlags = 0x50A2;
    image.priorPosition[0] = 0.04;
    image.priorPosition[2] = -12.5;
    image.priorFlags = 1;
    image.orientation = 6;
    image.focalMm = 5.85f;
    image.hasCaptureTime = true;
    image.captureTime = {0x89ABCDEFu, 0x01234567u};
    EXPECT_EQ(vm::setString(image.cameraName, u"EASTMAN KODAK COMPANY KODAK Z612"), S_OK);
    EXPECT_EQ(vm::setString(image.lensSerialNumber, u"L-9"), S_OK);
    return image;
}

TEST(ImageEntry, RoundTripWithEachSystemState)
{
    Holder<ICoordinateSystemTable> table;
    ASSERT_EQ(CreateCoordinateSystemTable(table.put()), S_OK);
    Holder<ICoordinateSystem> first, second, described;
    ASSERT_EQ(table->getFirstBuiltInSystem(first.put()), S_OK);
    ASSERT_EQ(table->getSecondBuiltInSystem(second.put()), S_OK);
    ASSERT_EQ(table->GetCoordinateSystem(u"utm 31", u"+proj=utm +zone=31 +datum=WGS84 +no_defs", described.put()),
              S_OK);
    FixedStamp sensors(77);
    // Four states are covered: no system, the two built-in ones, and one that the table made from
    // a description.
    for (const Holder<ICoordinateSystem>& system : {Holder<ICoordinateSystem>(), first, second, described}) {
        ImageMetadata image = sampleImage();
        image.priorCoordinateSystem = system;
        Holder<IMetadataBlob> blob;
        // Written with flag 0x100 and restored without it, which must not make the entry stale.
        // The next test shows that a difference in kOpenXmpFirst does.
        ASSERT_EQ(vm::writeImageEntry(image, 0x80 | 0x100, table.get(), &sensors, blob.put()), S_OK);
        std::uint64_t size = 0;
        const std::uint8_t* data = nullptr;
        ASSERT_EQ(blob->getData(&size, &data), S_OK);
        ImageMetadata restored;
        ASSERT_EQ(vm::restoreImageEntry(restored, data, size, 0x80, table.get(), &sensors), S_OK);
        EXPECT_EQ(restored.width, 2832u);
        EXPECT_EQ(restored.height, 2128u);
        EXPECT_EQ(restored.pixelFormat, image.pixelFormat);
        EXPECT_EQ(restored.inputFlags, 0x2u);
        EXPECT_EQ(restored.intrinsics.focal, 1.25);
        EXPECT_EQ(restored.intrinsics.p2, -0.5);
        EXPECT_EQ(restored.distortionModel, 3);
        EXPECT_EQ(restored.calibrationFlags, 0x50A2u);
        EXPECT_EQ(restored.priorPosition[2], -12.5);
        EXPECT_EQ(restored.priorFlags, 1u);
        EXPECT_EQ(restored.orientation, 6);
        EXPECT_EQ(restored.focalMm, 5.85f);
        EXPECT_TRUE(restored.hasCaptureTime);
        EXPECT_EQ(restored.captureTime.dwHighDateTime, 0x01234567u);
        EXPECT_TRUE(vm::stringEquals(restored.cameraName, u"EASTMAN KODAK COMPANY KODAK Z612"));
        // An absent string comes back as an empty holder.
        EXPECT_FALSE(restored.serialNumber);
        EXPECT_TRUE(vm::stringEquals(restored.lensSerialNumber, u"L-9"));
        // Writing and restoring use the same table, so the restored holder must equal the one the
        // image was written with, including the empty one.
        EXPECT_TRUE(restored.priorCoordinateSystem == system);
    }
}

TEST(ImageEntry, StaleOrDamagedEntriesLeaveTheImageUntouched)
{
    FixedStamp sensors(77);
    FixedStamp otherSensors(78);
    ImageMetadata image = sampleImage();
    Holder<IMetadataBlob> blob;
    ASSERT_EQ(vm::writeImageEntry(image, 0, nullptr, &sensors, blob.put()), S_OK);
    std::uint64_t size = 0;
    const std::uint8_t* data = nullptr;
    ASSERT_EQ(blob->getData(&size, &data), S_OK);
    // The record is followed by four 4-byte lengths, the 32 characters of the camera name, the 3
    // of "L-9" and 4 more bytes: 16 + 64 + 6 + 4 = 90. The two empty strings cost only their
    // lengths.
    ASSERT_EQ(size, 8u + vm::kImageEntryRecordBytes + 4 * 4 + 32 * 2 + 3 * 2 + 4);

    // Compares with the values of a new ImageMetadata, among them -1 for the focal length in mm. A
    // restore that filled in fields before finding a fault would be caught here.
    auto untouched = [](const ImageMetadata& m) {
        return m.width == 0 && m.intrinsics.focal == 0 && !m.cameraName && m.focalMm == -1.0f &&
               m.calibrationFlags == vm::kCalibrationDefault;
    };
    ImageMetadata target;
    // The entry was written with flags 0 and stamp 77. Another flag, another stamp and no database
    // at all each make it stale, and the answer is the same E_FAIL as for damage.
    EXPECT_EQ(vm::restoreImageEntry(target, data, size, vm::kOpenXmpFirst, nullptr, &sensors), E_FAIL);
    EXPECT_EQ(vm::restoreImageEntry(target, data, size, 0, nullptr, &otherSensors), E_FAIL);
    EXPECT_EQ(vm::restoreImageEntry(target, data, size, 0, nullptr, nullptr), E_FAIL);
    EXPECT_TRUE(untouched(target));
    // Every truncation, including one inside the strings after the record.
    for (std::uint64_t cut = 0; cut < size; ++cut) {
        ImageMetadata partial;
        // ASSERT ends the test at the first bad length and prints it, instead of repeating the
        // failure for hundreds of others.
        ASSERT_EQ(vm::restoreImageEntry(partial, data, cut, 0, nullptr, &sensors), E_FAIL) << cut;
        ASSERT_TRUE(untouched(partial)) << cut;
    }
    std::vector<std::uint8_t> bytes(data, data + size);
    // Byte 4 is the low byte of the version, directly after the 4-byte tag. The change is made in
    // a copy because the blob gives out its data as const.
    bytes[4] = 7; // version
    EXPECT_EQ(vm::restoreImageEntry(target, bytes.data(), bytes.size(), 0, nullptr, &sensors), E_FAIL);
    // The earlier refusals must not get in the way: the same target now accepts the intact entry.
    EXPECT_EQ(vm::restoreImageEntry(target, data, size, 0, nullptr, &sensors), S_OK);
    EXPECT_EQ(target.width, 2832u);
}

} // namespace
