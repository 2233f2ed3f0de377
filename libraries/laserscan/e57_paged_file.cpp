/*
 * Turns a source laid out in checksummed pages into a continuous run of data bytes.
 * openE57PagedFile checks the header, allocates the single page buffer and leaves the source at
 * offset 0. From then on seek picks a page, and read pulls pages in through loadPage and copies
 * their data parts out. They share pageOffset_, the page held or next to be loaded, and loaded_,
 * which tells the two apart. readE57Blob works on top through seek and read alone.
 */
#include "libraries/laserscan/e57_paged_file.h"

#include "applications/core/base/memory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace vm::laserscan {

namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    // An entry is what eight shifts make of its index, so crc32c can fold in a whole byte with one
    // lookup. For i = 128, seven shifts bring the single bit down to 1 and the eighth turns it
    // into 0x82F63B78.
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

std::uint64_t le64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

} // namespace

std::uint32_t crc32c(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

E57Header decodeE57Header(const std::uint8_t* bytes)
{
    E57Header h{};
    std::memcpy(h.fileSignature, bytes, 8);
    h.majorVersion = le32(bytes + 8);
    h.minorVersion = le32(bytes + 12);
    h.filePhysicalLength = le64(bytes + 16);
    h.xmlPhysicalOffset = le64(bytes + 24);
    h.xmlLogicalLength = le64(bytes + 32);
    h.pageSize = le64(bytes + 40);
    return h;
}

E57PagedFile::~E57PagedFile() { freeBlock(page_); }

std::uint64_t E57PagedFile::logicalOf(std::uint64_t p) const
{
    const std::uint64_t data = pageSize_ - 4;
    // The four checksum bytes map to the end of their page's data, which is also the next page's
    // start: with 1024-byte pages, 1022 and 1024 both give 1020.
    return (p / pageSize_) * data + std::min(p % pageSize_, data);
}

std::uint64_t E57PagedFile::physicalOf(std::uint64_t l) const
{
    const std::uint64_t data = pageSize_ - 4;
    const std::uint64_t k = l / data;
    if (k > (UINT64_MAX - pageSize_) / pageSize_)
        return UINT64_MAX;
    return k * pageSize_ + l % data;
}

std::unique_ptr<E57PagedFile> openE57PagedFile(ByteSource& source, std::uint64_t fileSize)
{
    std::uint8_t raw[kE57HeaderSize];
    // Going back to 0 matches the new object's pageOffset_ of 0, so the first read can load page
    // 0, header bytes included, without a seek.
    if (!source.read(raw, sizeof raw) || !source.seek(0))
        return nullptr;
    if (std::memcmp(raw, "ASTM-E57", 8) != 0)
        return nullptr;
    const E57Header header = decodeE57Header(raw);
    if (header.pageSize <= 4 || header.pageSize > kE57MaximumPageSize)
        return nullptr;
    std::unique_ptr<E57PagedFile> file(new (std::nothrow) E57PagedFile());
    if (!file)
        return nullptr;
    file->page_ = static_cast<std::uint8_t*>(allocateBlock(static_cast<std::size_t>(header.pageSize)));
    if (!file->page_)
        return nullptr;
    file->source_ = &source;
    file->header_ = header;
    file->pageSize_ = header.pageSize;
    const std::uint64_t physical = fileSize ? fileSize : header.filePhysicalLength;
    // Only whole pages count: 2500 bytes in 1024-byte pages give 2 * 1020 = 2040.
    file->logicalSize_ = (physical / header.pageSize) * (header.pageSize - 4);
    return file;
}

bool E57PagedFile::seek(std::uint64_t p)
{
    // An offset inside a checksum means the next page's first data byte.
    const std::uint64_t data = pageSize_ - 4;
    const std::uint64_t logical = logicalOf(p);
    const std::uint64_t k = logical / data;
    if (k > UINT64_MAX / pageSize_)
        return false;
    // A target in the page already held keeps the buffer, so short hops cost neither a read nor a
    // checksum.
    if (k * pageSize_ != pageOffset_) {
        loaded_ = false;
        if (!source_->seek(k * pageSize_))
            return false;
        pageOffset_ = k * pageSize_;
    }
    logical_ = logical;
    return true;
}

bool E57PagedFile::loadPage()
{
    if (!source_->read(page_, pageSize_)) {
        pageOffset_ = UINT64_MAX; // the source stands nowhere known: the next seek moves it
        return false;
    }
    ++pagesLoaded_;
    const std::size_t data = static_cast<std::size_t>(pageSize_ - 4);
    const std::uint32_t crc = crc32c(page_, data);
    const std::uint8_t* stored = page_ + data;
    const std::uint32_t expected = (std::uint32_t(stored[0]) << 24) | (stored[1] << 16) | (stored[2] << 8) | stored[3];
    if (crc != expected) {
        pageOffset_ = UINT64_MAX;
        return false;
    }
    loaded_ = true;
    return true;
}

bool E57PagedFile::read(void* buffer, std::uint64_t count)
{
    if (count == 0)
        return true;
    if (pageOffset_ == UINT64_MAX && !loaded_)
        return false; // after a failed page, only a seek goes on
    const std::uint64_t data = pageSize_ - 4;
    if (logical_ > UINT64_MAX - count)
        return false;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::uint64_t end = logical_ + count;
    std::uint64_t pageEnd = (logical_ / data + 1) * data;
    // The request is cut at page ends. With 1024-byte pages, 100 bytes from logical 1000 are 20
    // from page 0 and 80 from page 1. If a later page fails, the earlier pieces are already in the
    // buffer and logical_ stands at the failed page's start.
    for (;;) {
        if (!loaded_ && logical_ < end && !loadPage())
            return false;
        const std::uint64_t inPage = logical_ % data;
        if (end < pageEnd) {
            std::memcpy(out, page_ + inPage, static_cast<std::size_t>(end - logical_));
            logical_ = end;
            return true;
        }
        const std::uint64_t piece = pageEnd - logical_;
        std::memcpy(out, page_ + inPage, static_cast<std::size_t>(piece));
        out += piece;
        logical_ = pageEnd;
        pageOffset_ += pageSize_;
        loaded_ = false;
        if (logical_ == end)
            return true;
        pageEnd += data;
    }
}

bool readE57Blob(const E57Blob& blob, E57PagedFile& file, void* buffer)
{
    if (blob.fileOffset == 0 || !file.seek(blob.fileOffset))
        return false;
    std::uint8_t header[16];
    if (!file.read(header, sizeof header) || header[0] != 0)
        return false;
    const std::uint64_t sectionLength = le64(header + 8);
    // The section length includes its own 16-byte header, so a 100-byte blob needs at least 116.
    // The first test keeps that sum from wrapping round to a small number.
    if (blob.length > UINT64_MAX - 16 || sectionLength < blob.length + 16)
        return false;
    return file.read(buffer, blob.length);
}

} // namespace vm::laserscan
