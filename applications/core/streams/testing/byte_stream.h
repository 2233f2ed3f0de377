// Test and fuzz support: a stream of its own over a copy of some bytes, at
// position 0.
#pragma once

#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>

namespace vm::testing {

// A paged memory stream holding `size` bytes from `data`; null when the
// stream cannot be made.
inline Holder<IStream> pagedStreamOver(const std::uint8_t* data, std::size_t size)
{
    Holder<IStream> stream;
    if (FAILED(createPagedMemoryStream(stream.put())))
        return stream;
    if (size)
        stream->Write(data, static_cast<std::uint32_t>(size), nullptr);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    return stream;
}

} // namespace vm::testing
