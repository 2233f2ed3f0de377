#include "applications/core/streams/stream_copy.h"

#include "applications/core/base/memory.h"

#include <limits>

namespace vm {

namespace {

// Frees the copy buffer on every path.
struct CopyBuffer {
    void* bytes = allocateBlock(kStreamCopyChunk);
    ~CopyBuffer() { freeBlock(bytes); }
};

// Reads and writes chunk by chunk until a short read; `afterWrite(put)`
// runs after each successful write, and its failure ends the copy. A short
// write fails with E_FAIL. The last write's result on success.
template <class AfterWrite>
HRESULT copyInChunks(IStream* source, IStream* destination, AfterWrite&& afterWrite)
{
    if (!source || !destination)
        return E_INVALIDARG;
    CopyBuffer buffer;
    if (!buffer.bytes)
        return E_OUTOFMEMORY;
    for (;;) {
        std::uint32_t got = 0;
        const HRESULT readHr = source->Read(buffer.bytes, kStreamCopyChunk, &got);
        if (FAILED(readHr))
            return readHr;
        std::uint32_t put = 0;
        const HRESULT writeHr = destination->Write(buffer.bytes, got, &put);
        if (FAILED(writeHr))
            return writeHr;
        VM_RETURN_IF_FAILED(afterWrite(put));
        if (put < got)
            return E_FAIL;
        if (got != kStreamCopyChunk)
            return writeHr;
    }
}

} // namespace

HRESULT copyStream(IStream* source, IStream* destination)
{
    return copyInChunks(source, destination, [](std::uint32_t) { return S_OK; });
}

void scaleProgress(std::uint64_t done, std::uint64_t total, std::uint32_t* done32, std::uint32_t* total32)
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    unsigned shift = 0;
    while ((total >> shift) > kMax)
        ++shift;
    if (shift == 0) {
        *done32 = static_cast<std::uint32_t>(done);
        *total32 = static_cast<std::uint32_t>(total);
        return;
    }
    const std::uint64_t scaledDone = done >> shift;
    *done32 = static_cast<std::uint32_t>(scaledDone > kMax ? kMax : scaledDone);
    *total32 = static_cast<std::uint32_t>(total >> shift);
}

HRESULT copyStreamWithProgress(IStream* source, IStream* destination, IProgressReportCallback* progress)
{
    if (!source || !destination)
        return E_INVALIDARG;
    const std::uint64_t total = streamSize(source);
    std::uint64_t copied = 0;
    const HRESULT hr = copyInChunks(source, destination, [&](std::uint32_t put) {
        copied += put;
        std::uint32_t done32 = 0;
        std::uint32_t total32 = 0;
        scaleProgress(copied, total, &done32, &total32);
        return reportProgress(progress, done32, total32);
    });
    return FAILED(hr) ? hr : S_OK;
}

std::uint64_t streamSize(IStream* stream)
{
    std::uint64_t size = 0;
    if (FAILED(IStream_Size(stream, &size)))
        return 0;
    return size;
}

HRESULT readExactly(IStream* stream, void* data, std::uint32_t size)
{
    std::uint32_t got = 0;
    VM_RETURN_IF_FAILED(stream->Read(data, size, &got));
    return got == size ? S_OK : E_FAIL;
}

HRESULT writeExactly(IStream* stream, const void* data, std::uint32_t size)
{
    std::uint32_t put = 0;
    VM_RETURN_IF_FAILED(stream->Write(data, size, &put));
    return put == size ? S_OK : E_FAIL;
}

} // namespace vm
