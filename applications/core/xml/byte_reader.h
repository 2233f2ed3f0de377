// ByteReader: the buffered byte source of the XML pull reader and the other
// byte-level text scanners. It reads its stream 4096 bytes at a time and
// delivers one byte per advance, with one byte of push-back.
//
// Advances return S_OK, or S_FALSE when the byte delivered is the last of the
// data, and kReadPastEndOfData when asked for a byte after it; callers test
// for failure only.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// ERROR_END_OF_MEDIA in the Win32 facility.
inline constexpr HRESULT kReadPastEndOfData = HRESULT_FROM_WIN32(1100);

struct ByteReader {
    static constexpr std::uint32_t kBufferSize = 4096;

    std::uint8_t pushback = 0;
    std::uint8_t endOfData = 0;
    std::uint8_t current = 0;
    std::uint8_t buffer[kBufferSize];
    std::uint32_t count = 0;
    std::uint32_t position = 0;
    Holder<IStream> stream;
    char skipSet[8] = {' ', '\t', '\n', '\r', 0, 0, 0, 0};
};

// No stream, flags clear, skip set " \t\n\r".
void initByteReader(ByteReader& reader);
// Holds the stream (releasing the previous one) and reads the first block;
// a read failure is returned.
HRESULT attachByteReaderStream(ByteReader& reader, IStream* stream);
void releaseByteReaderStream(ByteReader& reader);

HRESULT advanceByteReader(ByteReader& reader);
// Advances until the current byte is not in the skip set.
HRESULT nextSignificantByte(ByteReader& reader);
// Advances until the current byte is not tab, line feed, carriage return or
// space.
HRESULT skipWhitespace(ByteReader& reader);
// Advances over blanks; S_OK when the byte then found is b, else
// E_INVALIDARG.
HRESULT expectChar(ByteReader& reader, std::uint8_t b);

inline bool isXmlBlank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace vm
