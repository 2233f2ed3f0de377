// Bounds shared by the readers of range files, whose counts and sizes come
// from outside: the bytes a stream holds, and whether a packed block can
// hold as many bytes as it claims (zlib expands by at most 1032 times).
#pragma once

#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kLargestDeflateRatio = 1032;

// count x elementSize <= packedBytes x 1032, without overflow.
inline bool packedSizeCanHold(std::uint64_t count, std::uint32_t elementSize, std::uint64_t packedBytes)
{
    return static_cast<unsigned __int128>(count) * elementSize <=
           static_cast<unsigned __int128>(packedBytes) * kLargestDeflateRatio;
}

// The stream's whole size (Stat).
inline HRESULT streamByteSize(IStream* stream, std::uint64_t* size)
{
    STATSTG record{};
    const HRESULT hr = stream->Stat(&record, STATFLAG_NONAME);
    if (FAILED(hr))
        return hr;
    *size = record.cbSize;
    return S_OK;
}

} // namespace vm
