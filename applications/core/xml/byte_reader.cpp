/*
 * Feeds bytes one at a time from a stream through a fixed buffer. attachByteReaderStream must come
 * before the first advance, because it fills the buffer and sets endOfData. advanceByteReader puts
 * the byte in current, and the skipping functions and expectChar are loops or tests built on it.
 * Setting pushback makes the next advance deliver current again.
 */
#include "applications/core/xml/byte_reader.h"

#include <cstring>

namespace vm {

namespace {

HRESULT refill(ByteReader& reader)
{
    std::uint32_t read = 0;
    // A reader without a stream behaves like one at the end of its data: read stays 0 and
    // endOfData is set.
    const HRESULT hr = reader.stream ? reader.stream->Read(reader.buffer, ByteReader::kBufferSize, &read) : S_FALSE;
    if (FAILED(hr))
        return hr;
    // A stream that claims more than it was asked for is not believed.
    if (read > ByteReader::kBufferSize)
        return E_UNEXPECTED;
    reader.position = 0;
    reader.count = read;
    reader.endOfData = read == 0;
    return S_OK;
}

} // namespace

void initByteReader(ByteReader& reader)
{
    reader.stream.reset();
    reader.pushback = 0;
    reader.endOfData = 0;
    reader.current = 0;
    reader.count = 0;
    reader.position = 0;
    // Four blanks, three written zeros and the literal's own terminator make the 8 bytes copied.
    std::memcpy(reader.skipSet, " \t\n\r\0\0\0", 8);
}

HRESULT attachByteReaderStream(ByteReader& reader, IStream* stream)
{
    reader.stream.retain(stream);
    reader.pushback = 0;
    return refill(reader);
}

void releaseByteReaderStream(ByteReader& reader) { reader.stream.reset(); }

HRESULT advanceByteReader(ByteReader& reader)
{
    if (reader.pushback) {
        reader.pushback = 0;
    } else {
        if (reader.endOfData)
            return kReadPastEndOfData;
        reader.current = reader.buffer[reader.position++];
        // Refilling as soon as the buffer is used up shows whether the byte just taken was the
        // last: an empty refill leaves position and count both 0, which gives S_FALSE below. A
        // read error is therefore reported along with the byte before it.
        if (reader.position >= reader.count)
            VM_RETURN_IF_FAILED(refill(reader));
    }
    return reader.position == reader.count ? S_FALSE : S_OK;
}

HRESULT nextSignificantByte(ByteReader& reader)
{
    for (;;) {
        const HRESULT hr = advanceByteReader(reader);
        if (FAILED(hr))
            return hr;
        // strlen limits the search to the characters in use, so skipSet must stay zero-terminated.
        if (reader.current == 0 || !std::memchr(reader.skipSet, reader.current, std::strlen(reader.skipSet)))
            return hr;
    }
}

HRESULT skipWhitespace(ByteReader& reader)
{
    for (;;) {
        const HRESULT hr = advanceByteReader(reader);
        if (FAILED(hr) || !isXmlBlank(reader.current))
            return hr;
    }
}

HRESULT expectChar(ByteReader& reader, std::uint8_t b)
{
    VM_RETURN_IF_FAILED(skipWhitespace(reader));
    return reader.current == b ? S_OK : E_INVALIDARG;
}

} // namespace vm
