// Test-side zlib and byte-plane grouping, written from their definitions and
// sharing no code with the core's compressed streams, so that tests of those
// streams (and of the files and probes built on them) check against
// something independent. Header only: it needs zlib and the standard
// library, nothing of the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include <zlib.h>

namespace vm::testing {

// zlib's one-call compression at `level`; empty when zlib refuses.
inline std::vector<std::uint8_t> zlibCompress(const void* data, std::size_t size, int level)
{
    uLongf length = compressBound(static_cast<uLong>(size));
    std::vector<std::uint8_t> out(length);
    if (compress2(out.data(), &length, static_cast<const Bytef*>(data), static_cast<uLong>(size), level) != Z_OK)
        return {};
    out.resize(length);
    return out;
}

// Inflates one whole stream (windowBits 15 for zlib framing, -15 for raw
// deflate) into `out`. True when the stream ends properly; `unread`, when
// given, gets the input bytes left after its end.
inline bool zlibInflate(const std::vector<std::uint8_t>& in, int windowBits, std::vector<std::uint8_t>& out,
                        std::size_t* unread = nullptr)
{
    z_stream s{};
    if (inflateInit2(&s, windowBits) != Z_OK)
        return false;
    out.clear();
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    std::uint8_t buf[8192];
    int rc = Z_OK;
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    } while (rc == Z_OK);
    if (unread)
        *unread = s.avail_in;
    inflateEnd(&s);
    return rc == Z_STREAM_END;
}

// Byte 0 of every record of n bytes, then byte 1, and so on. A length that
// is not whole records (or n <= 1) stays as it is.
inline std::vector<std::uint8_t> groupBytePlanes(const std::uint8_t* data, std::size_t size, std::size_t n)
{
    if (n <= 1 || size % n != 0)
        return std::vector<std::uint8_t>(data, data + size);
    std::vector<std::uint8_t> out;
    out.reserve(size);
    for (std::size_t plane = 0; plane < n; ++plane)
        for (std::size_t r = 0; r < size / n; ++r)
            out.push_back(data[r * n + plane]);
    return out;
}

// The inverse of groupBytePlanes.
inline std::vector<std::uint8_t> ungroupBytePlanes(const std::vector<std::uint8_t>& in, std::size_t n)
{
    if (n <= 1 || in.size() % n != 0)
        return in;
    std::vector<std::uint8_t> out(in.size());
    std::size_t k = 0;
    for (std::size_t plane = 0; plane < n; ++plane)
        for (std::size_t r = 0; r < in.size() / n; ++r)
            out[r * n + plane] = in[k++];
    return out;
}

} // namespace vm::testing
