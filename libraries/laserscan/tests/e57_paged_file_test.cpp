/*
 * Checks the reading of files made of pages that each end in a four-byte checksum. Physical
 * offsets count the checksums and logical ones skip them; seek takes a physical offset, and reads
 * return data bytes alone. A checksum is tested when a read needs its page, not when the file is
 * opened, so damage appears as a failing read. Most tests here build a sample with one blob, put
 * it behind a counting source and compare bytes, positions and page loads.
 */
#include "libraries/laserscan/e57_paged_file.h"

#include "applications/core/streams/memory_stream.h"
#include "libraries/laserscan/testing/e57_test_file.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vm::laserscan {
namespace {

using testing::E57TestFile;

// A source over bytes that counts the bytes read and the seeks.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool readUInt16(std::uint16_t&) override { return false; }
    bool readChar16(char16_t&) override { return false; }
    bool readByte(std::uint8_t& v) override { return read(&v, 1); }
    // All or nothing: a request past the end fails and leaves the position, the buffer and the
    // counter unchanged.
    bool read(void* buffer, std::uint64_t count) override
    {
        if (position_ + count > bytes_.size())
            return false;
        std::memcpy(buffer, bytes_.data() + position_, count);
        position_ += count;
        bytesRead += count;
        return true;
    }
    bool seek(std::uint64_t position) override
    {
        ++seeks;
        if (position > bytes_.size())
            return false;
        position_ = position;
        return true;
    }
    std::uint64_t bytesRead = 0;
    std::uint64_t seeks = 0;
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
};

std::vector<std::uint8_t> sampleFile(std::uint64_t pageSize, std::uint64_t blobBytes, std::uint64_t& blobAt,
                                     bool crcLowFirst = false)
{
    E57TestFile f(pageSize);
    std::vector<std::uint8_t> blob(blobBytes);
    // The bytes run 7, 8, 9 and wrap after 255, so index 249 holds 0. A shifted or skipped byte
    // thus shows up against 7 + i.
    std::iota(blob.begin(), blob.end(), std::uint8_t(7));
    blobAt = f.addBlob(blob);
    return f.finish("<x/>", crcLowFirst);
}

TEST(E57PagedFileTest, ChecksumIsCastagnoli)
{
    EXPECT_EQ(crc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(crc32c("", 0), 0u);
}

TEST(E57PagedFileTest, ReadsAcrossPagesWithoutTheirChecksums)
{
    std::uint64_t blobAt = 0;
    // A 64-byte page holds 60 data bytes, so 300 blob bytes have to cross at least four checksums.
    CountingSource source(sampleFile(64, 300, blobAt));
    auto file = openE57PagedFile(source, source.bytes().size());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->pageSize(), 64u);
    std::vector<std::uint8_t> blob(300);
    ASSERT_TRUE(readE57Blob(E57Blob{blobAt, 300}, *file, blob.data()));
    for (std::size_t i = 0; i < blob.size(); ++i)
        ASSERT_EQ(blob[i], static_cast<std::uint8_t>(7 + i)) << i;
    // A blob claiming more than its section holds is refused.
    EXPECT_FALSE(readE57Blob(E57Blob{blobAt, 301}, *file, blob.data()));
    EXPECT_FALSE(readE57Blob(E57Blob{0, 10}, *file, blob.data()));
}

TEST(E57PagedFileTest, PagesAreLoadedOnceAndOnlyWhenNeeded)
{
    std::uint64_t blobAt = 0;
    CountingSource source(sampleFile(64, 300, blobAt));
    auto file = openE57PagedFile(source, source.bytes().size());
    ASSERT_TRUE(file);
    std::uint8_t b[60];
    ASSERT_TRUE(file->seek(70)); // page 1, data offset 6
    // Physical 70 is 64 + 6, and the full page before it holds 60 data bytes, which gives 66.
    // Opening the file does not count as a page load: the total is still 1 after the next reads.
    EXPECT_EQ(file->logicalPosition(), 60u + 6u);
    ASSERT_TRUE(file->read(b, 2));
    ASSERT_TRUE(file->seek(64 + 30));
    ASSERT_TRUE(file->read(b, 4));
    EXPECT_EQ(file->pagesLoaded(), 1u); // a seek inside the loaded page keeps it
    EXPECT_TRUE(file->read(b, 0));
    EXPECT_EQ(file->pagesLoaded(), 1u);
    // A read ending exactly at the page's data end leaves the next page unread.
    ASSERT_TRUE(file->seek(64));
    ASSERT_TRUE(file->read(b, 60));
    EXPECT_EQ(file->pagesLoaded(), 1u);
    EXPECT_EQ(file->logicalPosition(), 120u);
    // Logical position 120 is already the first byte of page 2, but that page is loaded only when
    // a byte of it is asked for.
    ASSERT_TRUE(file->read(b, 1));
    EXPECT_EQ(file->pagesLoaded(), 2u);
    // Physical and logical offsets map both ways.
    EXPECT_EQ(file->logicalOf(64 * 3 + 5), 60u * 3 + 5);
    EXPECT_EQ(file->physicalOf(60u * 3 + 5), 64u * 3 + 5);
    EXPECT_EQ(file->logicalOf(64 + 62), 120u); // inside a checksum: the next page's first byte
}

TEST(E57PagedFileTest, DamagedPagesAndHeadersAreRefused)
{
    std::uint64_t blobAt = 0;
    std::uint8_t b[8];
    {
        // A flipped data byte fails the read touching its page.
        CountingSource source(sampleFile(64, 300, blobAt));
        source.bytes()[64 * 2 + 10] ^= 0x20;
        auto file = openE57PagedFile(source, source.bytes().size());
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->seek(64));
        EXPECT_TRUE(file->read(b, 8));
        ASSERT_TRUE(file->seek(64 * 2));
        // The damaged byte has offset 10 in the page and this read wants offsets 0 to 7. It fails
        // all the same, since the checksum covers the whole page.
        EXPECT_FALSE(file->read(b, 8));
        EXPECT_FALSE(file->read(b, 8)); // nothing read on after a failed page without a seek
    }
    {
        // Checksums stored least significant byte first do not match.
        CountingSource source(sampleFile(64, 300, blobAt, true));
        // Opening succeeds although the checksums have their bytes reversed, so it does not test
        // the header's page. The first read does.
        auto file = openE57PagedFile(source, source.bytes().size());
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->read(b, 8));
    }
    {
        CountingSource source(sampleFile(64, 300, blobAt));
        source.bytes()[0] = 'B';
        EXPECT_FALSE(openE57PagedFile(source, source.bytes().size()));
        EXPECT_EQ(source.bytesRead, 48u); // refused before anything else is read
    }
    // Sizes 0 and 3 cannot hold a checksum and 4 leaves no room for data. The others lie above
    // 2^20, the first of them by just one. The page size is stored at byte 40 of the header.
    const std::uint64_t pageSizes[] = {0, 3, 4, (1u << 20) + 1, std::uint64_t(1) << 40, ~std::uint64_t(0)};
    for (std::uint64_t p : pageSizes) {
        CountingSource source(sampleFile(64, 300, blobAt));
        E57TestFile::put64(source.bytes(), 40, p);
        EXPECT_FALSE(openE57PagedFile(source, source.bytes().size())) << p;
    }
    {
        CountingSource source(std::vector<std::uint8_t>(40, 0));
        EXPECT_FALSE(openE57PagedFile(source, 40));
    }
}

TEST(E57PagedFileTest, StreamSourceReadsExactly)
{
    const std::uint8_t data[] = {1, 2, 3, 4, 5};
    ReadOnlyMemoryStream stream;
    initReadOnlyMemoryStream(stream);
    setReadOnlyMemoryStreamBuffer(stream, data, sizeof data);
    StreamByteSource source(&stream);
    std::uint16_t v = 0;
    // The bytes 1 and 2 are taken low byte first, which gives 0x0201.
    ASSERT_TRUE(source.readUInt16(v));
    EXPECT_EQ(v, 0x0201);
    std::uint8_t b[4];
    EXPECT_FALSE(source.read(b, 4)); // only 3 left
    EXPECT_TRUE(source.seek(4));
    EXPECT_FALSE(source.seek(9));
}

} // namespace
} // namespace vm::laserscan
