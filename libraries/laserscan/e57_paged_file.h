// The physical layer of an E57 file: the 48-byte header and the pages of
// P bytes, each holding P - 4 bytes of logical data and the CRC-32C of
// those bytes (most significant byte first). Offsets stored in the file are
// physical, lengths logical; the paged file seeks by physical offsets and
// reads logical bytes, checking every page it loads.
//
// Page sizes of 4 bytes or less (no data) and above 1 MiB are refused at
// open, so that neither a division by zero nor an allocation sized by the
// file can follow.
#pragma once

#include "libraries/laserscan/byte_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vm::laserscan {

// Reflected 0x82F63B78, initial value and final complement; byte by byte
// through a 256-entry table.
std::uint32_t crc32c(const void* data, std::size_t size);

struct E57Header {
    char fileSignature[8];
    std::uint32_t majorVersion;
    std::uint32_t minorVersion;
    std::uint64_t filePhysicalLength;
    std::uint64_t xmlPhysicalOffset;
    std::uint64_t xmlLogicalLength;
    std::uint64_t pageSize;
};

inline constexpr std::uint64_t kE57HeaderSize = 48;
inline constexpr std::uint64_t kE57MaximumPageSize = 1u << 20;

// Little-endian fields of the 48 header bytes.
E57Header decodeE57Header(const std::uint8_t* bytes);

class E57PagedFile final : public ByteSource {
public:
    ~E57PagedFile() override;
    // Always false: the logical stream is read in blocks.
    bool readUInt16(std::uint16_t&) override { return false; }
    bool readChar16(char16_t&) override { return false; }
    bool readByte(std::uint8_t&) override { return false; }
    // Logical bytes from the current position.
    bool read(void* buffer, std::uint64_t count) override;
    // To a physical offset as stored in the file.
    bool seek(std::uint64_t physicalOffset) override;

    const E57Header& header() const { return header_; }
    std::uint64_t pageSize() const { return pageSize_; }
    // Logical bytes of the whole file (its length in pages times P - 4);
    // bounds the lengths the file states.
    std::uint64_t logicalSize() const { return logicalSize_; }
    std::uint64_t logicalPosition() const { return logical_; }
    // Pages read from the source so far.
    std::uint64_t pagesLoaded() const { return pagesLoaded_; }
    // The logical position of physical offset `p`, and the physical offset
    // of logical position `l`.
    std::uint64_t logicalOf(std::uint64_t p) const;
    std::uint64_t physicalOf(std::uint64_t l) const;

private:
    friend std::unique_ptr<E57PagedFile> openE57PagedFile(ByteSource& source, std::uint64_t fileSize);
    E57PagedFile() = default;
    bool loadPage();

    ByteSource* source_ = nullptr;
    E57Header header_{};
    std::uint64_t pageSize_ = 0;
    std::uint8_t* page_ = nullptr;
    std::uint64_t pageOffset_ = 0;
    std::uint64_t logical_ = 0;
    std::uint64_t logicalSize_ = 0;
    std::uint64_t pagesLoaded_ = 0;
    bool loaded_ = false;
};

// Null for a missing signature, a refused page size, a short header or a
// failed allocation. `fileSize` is the physical size of the file (0 when
// unknown: then the stated lengths are bounded by the largest file the
// header's physical length allows). The source outlives the result.
std::unique_ptr<E57PagedFile> openE57PagedFile(ByteSource& source, std::uint64_t fileSize);

struct E57Blob {
    std::uint64_t fileOffset = 0;
    std::uint64_t length = 0;
};

// Reads the blob's bytes into `buffer` (at least blob.length bytes) after
// checking its section header.
bool readE57Blob(const E57Blob& blob, E57PagedFile& file, void* buffer);

} // namespace vm::laserscan
