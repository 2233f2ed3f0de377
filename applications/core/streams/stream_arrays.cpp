#include "applications/core/streams/stream_arrays.h"

#include "platform/little_endian.h"

#include <limits>

namespace vm {

namespace detail {

namespace {

HRESULT writeAll(IStream* stream, const void* bytes, std::uint32_t size)
{
    std::uint32_t written = 0;
    const HRESULT hr = stream->Write(bytes, size, &written);
    if (FAILED(hr))
        return hr;
    return written < size ? E_FAIL : hr;
}

} // namespace

HRESULT writeArrayCount(IStream* stream, std::uint64_t n)
{
    std::uint8_t bytes[8];
    storeLe64(bytes, n);
    return writeAll(stream, bytes, 8);
}

HRESULT writeArrayElements(IStream* stream, const void* data, std::uint64_t n, std::uint32_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    HRESULT hr = S_OK;
    for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t k = n - done < kArrayCallElements ? n - done : kArrayCallElements;
        hr = writeAll(stream, bytes + done * size, static_cast<std::uint32_t>(k * size));
        if (FAILED(hr))
            return hr;
        done += k;
    }
    return hr;
}

HRESULT writeCountedArray(IStream* stream, const void* data, std::uint64_t n, std::uint32_t size)
{
    if (!stream)
        return E_INVALIDARG;
    HRESULT hr = writeArrayCount(stream, n);
    if (FAILED(hr) || n == 0)
        return hr;
    return writeArrayElements(stream, data, n, size);
}

HRESULT readArrayCount(IStream* stream, std::uint32_t size, std::uint64_t* n, bool* sized, HRESULT* lastRead)
{
    if (!stream)
        return E_INVALIDARG;
    std::uint8_t bytes[8] = {};
    std::uint32_t got = 0;
    const HRESULT hr = stream->Read(bytes, 8, &got);
    if (FAILED(hr))
        return hr;
    if (got < 8)
        return E_FAIL;
    const std::uint64_t count = loadLe64(bytes);
    if (count > std::numeric_limits<std::uint64_t>::max() / size)
        return E_INVALIDARG;

    std::uint64_t streamBytes = 0;
    constexpr std::uint64_t kUnknownSize = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const bool known = SUCCEEDED(IStream_Size(stream, &streamBytes)) && streamBytes < kUnknownSize;
    if (known && count * size > streamBytes)
        return E_INVALIDARG;
    *n = count;
    *sized = known;
    *lastRead = hr;
    return S_OK;
}

HRESULT readArrayElements(IStream* stream, void* data, std::uint64_t n, std::uint32_t size, HRESULT lastRead)
{
    auto* bytes = static_cast<std::uint8_t*>(data);
    for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t k = n - done < kArrayCallElements ? n - done : kArrayCallElements;
        const std::uint32_t want = static_cast<std::uint32_t>(k * size);
        std::uint32_t got = 0;
        lastRead = stream->Read(bytes + done * size, want, &got);
        if (FAILED(lastRead))
            return lastRead;
        if (got < want)
            return E_FAIL;
        done += k;
    }
    return lastRead;
}

} // namespace detail

HRESULT writeCountedWideString(IStream* stream, const StringHolder& holder)
{
    if (!stream)
        return E_INVALIDARG;
    const std::uint64_t length = stringLength(holder);
    if (length > std::numeric_limits<std::uint32_t>::max())
        return E_INVALIDARG;
    const std::uint32_t n = static_cast<std::uint32_t>(length);
    std::uint8_t bytes[4];
    storeLe32(bytes, n);
    std::uint32_t written = 0;
    HRESULT hr = stream->Write(bytes, 4, &written);
    if (FAILED(hr))
        return hr;
    if (written < 4)
        return E_FAIL;
    if (n == 0)
        return hr;
    // The units go out as they lie in memory (little-endian on every
    // target), like every other array of the binary files.
    const std::uint64_t bytesToWrite = std::uint64_t(n) * 2;
    const char16_t* units = stringText(holder);
    if (!units)
        return E_FAIL;
    // One call unless the text is 2 GiB or more; then in pieces that keep
    // the 32-bit byte count.
    std::uint64_t done = 0;
    while (done < bytesToWrite) {
        const std::uint64_t rest = bytesToWrite - done;
        const std::uint32_t piece = rest > 0x80000000u ? 0x80000000u : static_cast<std::uint32_t>(rest);
        written = 0;
        hr = stream->Write(reinterpret_cast<const std::uint8_t*>(units) + done, piece, &written);
        if (FAILED(hr))
            return hr;
        if (written < piece)
            return E_FAIL;
        done += piece;
    }
    return hr;
}

} // namespace vm
