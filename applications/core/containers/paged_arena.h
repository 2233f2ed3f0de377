// PagedArena: hands out small blocks from 1024-byte pages that it owns and
// that never move, so a block stays valid until the arena is freed; blocks
// are not freed one by one. A block never straddles two pages. Blocks are
// placed back to back with no padding, so callers that need alignment
// request sizes that keep it.
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "applications/core/containers/chunked_array.h"
#include "platform/hresult.h"

#include <cstdint>
#include <utility>

namespace vm {

class PagedArena {
public:
    static constexpr std::uint64_t kPageSize = 1024;

    PagedArena() = default;
    PagedArena(const PagedArena&) = delete;
    PagedArena& operator=(const PagedArena&) = delete;
    PagedArena(PagedArena&& other) noexcept : used_(other.used_), pages_(std::move(other.pages_))
    {
        other.used_ = 0;
    }
    PagedArena& operator=(PagedArena&& other) noexcept
    {
        if (this != &other) {
            used_ = other.used_;
            pages_ = std::move(other.pages_);
            other.used_ = 0;
        }
        return *this;
    }
    ~PagedArena() = default;

    // A block of n bytes, 1 <= n <= kPageSize. Longer requests are refused by
    // the callers before they get here, so any other n is a broken caller:
    // E_UNEXPECTED. A block that would end exactly on a page end starts the
    // next page. E_OUTOFMEMORY when a page cannot be added; the arena is
    // then unchanged.
    HRESULT allocate(std::uint64_t n, void** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (n == 0 || n > kPageSize)
            return E_UNEXPECTED;
        const std::uint64_t end = used_ + n;
        std::uint64_t start;
        if (end < pages_.capacity()) {
            start = end / kPageSize == used_ / kPageSize ? used_ : end / kPageSize * kPageSize;
        } else {
            start = pages_.capacity();
            const HRESULT hr = pages_.addChunk();
            if (FAILED(hr))
                return hr;
        }
        used_ = start + n;
        *out = &pages_[start];
        return S_OK;
    }

    // Hands the pages out again from the start; they stay allocated.
    void rewind() { used_ = 0; }

    void free()
    {
        pages_.free();
        used_ = 0;
    }

    std::uint64_t used() const { return used_; }
    std::uint64_t capacity() const { return pages_.capacity(); }
    std::uint64_t pageCount() const { return pages_.chunkCount(); }

private:
    using Pages = ChunkedArray<std::uint8_t, kPageSize>;

    std::uint64_t used_ = 0;
    Pages pages_;
};

} // namespace vm
