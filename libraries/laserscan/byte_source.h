// ByteSource: the sequential, seekable byte reader the laser-scan import
// reads through. The grammar tables of the XML reader are loaded through a
// StreamByteSource over a memory stream; an E57 file is read through a
// StreamByteSource over its file stream, wrapped by the checked pages of
// E57PagedFile. Multi-byte values are little-endian.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm::laserscan {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual bool readUInt16(std::uint16_t& value) = 0;
    virtual bool readChar16(char16_t& value) = 0;
    virtual bool readByte(std::uint8_t& value) = 0;
    // True only when exactly `count` bytes were read.
    virtual bool read(void* buffer, std::uint64_t count) = 0;
    // True only when the source is now at exactly `position`.
    virtual bool seek(std::uint64_t position) = 0;
};

// Over a platform stream, of which it holds one reference.
class StreamByteSource final : public ByteSource {
public:
    explicit StreamByteSource(IStream* stream);
    bool readUInt16(std::uint16_t& value) override;
    bool readChar16(char16_t& value) override;
    bool readByte(std::uint8_t& value) override;
    bool read(void* buffer, std::uint64_t count) override;
    bool seek(std::uint64_t position) override;

private:
    Holder<IStream> stream_;
};

} // namespace vm::laserscan
