// ZipWriter: writes a ZIP archive to an output stream in one forward pass,
// entry by entry, each entry deflate-compressed (raw deflate, level 5) as
// it is written. It is a file container (file_container.h): `CreateFile`
// adds an entry and hands out the stream its bytes are written into,
// `Close` writes the central directory and the end records; searching,
// opening and the path are not supported (E_NOTIMPL).
//
// Nothing is ever sought: every entry's local header carries zero sizes
// and CRC with flag 0x0008, and a data descriptor (CRC and 8-byte sizes)
// follows its data; the local header's ZIP64 field (sizes 0) tells readers
// to expect the 8-byte sizes. The compressed size is the output stream's
// size (Stat) after the entry minus its size before, so the output stream
// must report its size and be empty when the writer is made. Names are
// UTF-8 (at most 259 bytes), flagged 0x0800 when they hold a byte of 0x80
// or more; times are the local DOS time when the entry is added.
//
// ZIP64 mode: 0 always writes the ZIP64 end record and locator, 1 never
// does (classic archives only), 2 does when the entries exceed 65,535 or
// the central directory's offset or size exceeds 0xFFFFFFFF. Every central
// header carries a ZIP64 field, of 4 bytes when its values all fit.
//
// An entry is finished exactly once: by its stream's Commit (S_FALSE when
// already finished), its last Release, or the writer's Close. Only one
// entry is open at a time (another CreateFile gives E_UNEXPECTED); the
// entry keeps the writer alive. After the first Close the writer lets go
// of the stream: CreateFile gives E_UNEXPECTED and Close S_OK. Output
// failures are returned as they came, short writes as E_FAIL; nothing
// written is taken back.
#pragma once

#include "applications/core/files/file_container.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kZip64Always = 0;
inline constexpr std::uint32_t kZip64Never = 1;
inline constexpr std::uint32_t kZip64WhenNeeded = 2;

struct ICrc32Value : IUnknown {
    static constexpr IID IID_ = makeGuid("AC5B2F4B-C198-4A12-9DD0-3B6A09AB5465");
    // The CRC-32 (ZIP and zlib's) of the bytes moved so far.
    virtual std::uint32_t GetCrc() = 0;
};

// A stream that passes reads and writes to `inner` and keeps the CRC-32 of
// the bytes moved; everything else is forwarded. E_INVALIDARG for null.
HRESULT createCrc32Stream(IStream** out, IStream* inner);

// The DOS time and date fields of a local civil time.
std::uint16_t dosTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second);
std::uint16_t dosDate(std::uint32_t year, std::uint32_t month, std::uint32_t day);

// The ZIP64 extra field of a central header into `out` (room for 28
// bytes): tag 1, the data size, then the uncompressed size, the compressed
// size and the local header offset, each only when it is 0xFFFFFFFF or
// more (its 32-bit field then holds 0xFFFFFFFF). Returns the field's length,
// 4 when all three fit.
std::uint16_t zip64CentralField(std::uint64_t uncompressed, std::uint64_t compressed, std::uint64_t localOffset,
                                std::uint8_t* out);
// The value of a central header's 32-bit size or offset field.
inline std::uint32_t zip32BitField(std::uint64_t value)
{
    return value >= 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(value);
}

// Ends the compressed data of an entry stream of a ZIP writer without
// finishing the entry: the output then holds every data byte of the entry
// and only its data descriptor is still to come (at the entry's finish).
// Later writes give E_UNEXPECTED. S_FALSE when the data or the entry had
// ended; E_INVALIDARG for null or a stream of another kind.
HRESULT endZipEntryData(IStream* entry);

// E_INVALIDARG for a null output stream or a mode above 2.
HRESULT createZipWriter(IFileContainer** out, IStream* output, std::uint32_t zip64Mode);

} // namespace vm
