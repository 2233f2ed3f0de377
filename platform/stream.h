// The byte-stream interface every file format of the system reads and
// writes through, in the stored slot order of IStream:
// Read and Write (the sequential part), then Seek, SetSize, CopyTo, Commit,
// Revert, LockRegion, UnlockRegion, Stat and Clone. Counts of one Read or
// Write are 32-bit; positions and sizes are 64-bit.
#pragma once

#include "platform/unknown.h"

#include <cstdint>

struct FILETIME {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};

// The record Stat fills. `pwcsName` is only ever null here: every caller
// asks without a name.
struct STATSTG {
    char16_t* pwcsName;
    std::uint32_t type;
    std::uint64_t cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    std::uint32_t grfMode;
    std::uint32_t grfLocksSupported;
    CLSID clsid;
    std::uint32_t grfStateBits;
    std::uint32_t reserved;
};

inline constexpr std::uint32_t STGTY_STREAM = 2;

inline constexpr std::uint32_t STATFLAG_DEFAULT = 0;
inline constexpr std::uint32_t STATFLAG_NONAME = 1;
inline constexpr std::uint32_t STATFLAG_NOOPEN = 2;

inline constexpr std::uint32_t STREAM_SEEK_SET = 0;
inline constexpr std::uint32_t STREAM_SEEK_CUR = 1;
inline constexpr std::uint32_t STREAM_SEEK_END = 2;

struct ISequentialStream : IUnknown {
    static constexpr IID IID_ = makeGuid("0C733A30-2A1C-11CE-ADE5-00AA0044773A");

    // Up to `size` bytes; `read` (may be null) receives the count delivered.
    virtual HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) = 0;
    virtual HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) = 0;
};

struct IStream : ISequentialStream {
    static constexpr IID IID_ = makeGuid("0000000C-0000-0000-C000-000000000046");

    // origin: STREAM_SEEK_SET / CUR / END; `position` may be null.
    virtual HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) = 0;
    virtual HRESULT SetSize(std::uint64_t size) = 0;
    virtual HRESULT CopyTo(IStream* target, std::uint64_t size, std::uint64_t* read, std::uint64_t* written) = 0;
    virtual HRESULT Commit(std::uint32_t flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(std::uint64_t offset, std::uint64_t size, std::uint32_t lockType) = 0;
    virtual HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t size, std::uint32_t lockType) = 0;
    virtual HRESULT Stat(STATSTG* record, std::uint32_t flag) = 0;
    virtual HRESULT Clone(IStream** out) = 0;
};

inline constexpr IID IID_IStream = IStream::IID_;
inline constexpr IID IID_ISequentialStream = ISequentialStream::IID_;

// The stream's size as Stat without a name reports it. E_INVALIDARG for a
// null argument; a failing Stat is passed on and the size set to 0.
inline HRESULT IStream_Size(IStream* stream, std::uint64_t* size)
{
    if (!stream || !size)
        return E_INVALIDARG;
    STATSTG record{};
    const HRESULT hr = stream->Stat(&record, STATFLAG_NONAME);
    *size = SUCCEEDED(hr) ? record.cbSize : 0;
    return hr;
}
