// Streams for tests: a memory stream that records the size of every call,
// and can be told to fail, to write short, or to report a size other than
// its own (an inflating stream reports the largest positive size).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/streams/own_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace vm::testing {

class RecordingStream final : public CountOnlyObject<RecordingStream, OwnStream> {
public:
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
    std::vector<std::uint32_t> reads;  // sizes asked
    std::vector<std::uint32_t> writes; // sizes asked
    HRESULT failReads = S_OK;
    HRESULT failWrites = S_OK;
    // Writes stop taking bytes once the stream holds this many.
    std::uint64_t writeLimit = std::numeric_limits<std::uint64_t>::max();
    // What Stat reports instead of the real size; failStat makes Stat fail.
    std::optional<std::uint64_t> reportedSize;
    bool failStat = false;

    RecordingStream() = default;
    explicit RecordingStream(std::vector<std::uint8_t> data) : bytes(std::move(data)) {}

    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override
    {
        reads.push_back(size);
        if (FAILED(failReads))
            return failReads;
        const std::uint64_t n = std::min<std::uint64_t>(size, bytes.size() - position);
        if (n)
            std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        if (read)
            *read = static_cast<std::uint32_t>(n);
        return n < size ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override
    {
        writes.push_back(size);
        if (FAILED(failWrites))
            return failWrites;
        std::uint64_t n = size;
        if (position + n > writeLimit)
            n = writeLimit > position ? writeLimit - position : 0;
        if (bytes.size() < position + n)
            bytes.resize(position + n);
        if (n)
            std::memcpy(bytes.data() + position, buffer, n);
        position += n;
        if (written)
            *written = static_cast<std::uint32_t>(n);
        return S_OK;
    }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override
    {
        if (failStat)
            return E_NOTIMPL;
        return fillStreamStat(record, flag, reportedSize ? *reportedSize : bytes.size(), 0);
    }
};

inline void putLe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace vm::testing
