// Test support: a byte vector as a stream that a writer may seek back into
// and overwrite without losing what follows.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/streams/own_stream.h"
#include "platform/stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vm::testing {

class VectorStream final : public ComObject<VectorStream, IStream> {
public:
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
    HRESULT Read(void* b, std::uint32_t n, std::uint32_t* r) override
    {
        // Clamping the position to the size keeps the subtraction from wrapping after a seek past
        // the end: size 10 and position 12 leave 0 bytes to read.
        const std::uint64_t k = std::min<std::uint64_t>(n, bytes.size() - std::min(position, bytes.size()));
        if (k)
            std::memcpy(b, bytes.data() + position, k);
        position += k;
        if (r)
            *r = std::uint32_t(k);
        // A short read still delivers its k bytes and answers S_FALSE; a read of zero bytes
        // answers S_OK.
        return k == n ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* b, std::uint32_t n, std::uint32_t* w) override
    {
        // The vector only grows, so writing 3 bytes at position 4 of 10 replaces bytes 4 to 6 and
        // keeps the rest. A write beyond the end fills the gap with zeros.
        if (bytes.size() < position + n)
            bytes.resize(position + n);
        if (n)
            std::memcpy(bytes.data() + position, b, n);
        position += n;
        if (w)
            *w = n;
        return S_OK;
    }
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* at) override
    {
        // An origin other than SET or CUR counts from the end.
        const std::int64_t base = origin == STREAM_SEEK_SET ? 0
                                  : origin == STREAM_SEEK_CUR ? std::int64_t(position)
                                                              : std::int64_t(bytes.size());
        // A target before the start is refused with the position unchanged; one past the end is
        // accepted.
        if (base + move < 0)
            return E_FAIL;
        position = std::uint64_t(base + move);
        if (at)
            *at = position;
        return S_OK;
    }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* s, std::uint32_t f) override { return fillStreamStat(s, f, bytes.size(), 2); }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

} // namespace vm::testing
