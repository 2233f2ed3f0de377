/*
 * Reads exact byte counts from a platform stream and builds little-endian 16-bit values from them,
 * with the typed reads going through read().
 */
#include "libraries/laserscan/byte_source.h"

#include <algorithm>

namespace vm::laserscan {

StreamByteSource::StreamByteSource(IStream* stream) : stream_(stream) {}

bool StreamByteSource::read(void* buffer, std::uint64_t count)
{
    if (!stream_)
        return false;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (count) {
        // Read takes a 32-bit count, so larger requests go in pieces of at most 1 GiB. A short
        // piece fails the whole call, with the buffer possibly part filled.
        const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0x40000000u));
        std::uint32_t got = 0;
        if (FAILED(stream_->Read(out, piece, &got)) || got != piece)
            return false;
        out += piece;
        count -= piece;
    }
    return true;
}

bool StreamByteSource::seek(std::uint64_t position)
{
    // Seek takes a signed offset, so a position above INT64_MAX would turn negative.
    if (!stream_ || position > 0x7FFFFFFFFFFFFFFFull)
        return false;
    std::uint64_t now = 0;
    return SUCCEEDED(stream_->Seek(static_cast<std::int64_t>(position), STREAM_SEEK_SET, &now)) && now == position;
}

bool StreamByteSource::readUInt16(std::uint16_t& value)
{
    std::uint8_t b[2];
    if (!read(b, 2))
        return false;
    value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool StreamByteSource::readChar16(char16_t& value)
{
    std::uint16_t v = 0;
    if (!readUInt16(v))
        return false;
    value = static_cast<char16_t>(v);
    return true;
}

bool StreamByteSource::readByte(std::uint8_t& value) { return read(&value, 1); }

} // namespace vm::laserscan
