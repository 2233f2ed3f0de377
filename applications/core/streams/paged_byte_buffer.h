// PagedByteBuffer: bytes in pages of exactly 65,536 that never move; byte i
// lies in page i / 65536 at offset i % 65536. Growth reallocates only the
// page table (one table per step, all missing pages at once), so building
// hundreds of megabytes costs no copies. Either a growth step succeeds
// whole or nothing changes.
//
// `arenaAlloc` packs many small blocks into the pages (a block never
// straddles two pages); blocks are freed all together with the buffer.
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class PagedByteBuffer {
public:
    static constexpr std::uint64_t kPageSize = 65536;

    PagedByteBuffer() = default;
    PagedByteBuffer(const PagedByteBuffer&) = delete;
    PagedByteBuffer& operator=(const PagedByteBuffer&) = delete;
    ~PagedByteBuffer() { free(); }

    std::uint64_t size() const { return size_; }
    std::uint64_t capacity() const { return pageCount_ * kPageSize; }
    std::uint64_t pageCount() const { return pageCount_; }
    std::uint8_t* page(std::uint64_t index) const { return pages_[index]; }
    std::uint8_t* at(std::uint64_t offset) const { return pages_[offset / kPageSize] + offset % kPageSize; }

    // Capacity for at least `bytes`. E_OUTOFMEMORY leaves the buffer as it
    // was (new pages and table freed).
    HRESULT reserve(std::uint64_t bytes);
    // size += n, the new bytes undefined. E_OUTOFMEMORY (also for a size
    // that overflows) leaves the buffer unchanged.
    HRESULT grow(std::uint64_t n);
    // size = n for n <= size: the tail is dropped, the pages stay.
    void truncate(std::uint64_t n)
    {
        if (n < size_)
            size_ = n;
    }
    // Copies between the pages and flat memory; the range must lie within
    // the capacity.
    void copyOut(std::uint64_t offset, void* target, std::uint64_t n) const;
    void copyIn(std::uint64_t offset, const void* source, std::uint64_t n);

    // Frees every page and the table; the buffer ends empty.
    void free();

private:
    friend HRESULT arenaAlloc(PagedByteBuffer& buffer, std::uint64_t n, void** out);

    std::uint64_t size_ = 0;
    std::uint64_t pageCount_ = 0;
    std::uint8_t** pages_ = nullptr;
};

// Grows the used size by `count` (adding pages as needed) and copies the
// bytes to the old end. E_OUTOFMEMORY leaves the buffer unchanged.
HRESULT appendPagedBuffer(PagedByteBuffer& buffer, const void* bytes, std::uint64_t count);

// A block of n bytes (1 to 65,536) inside one page: at the used size when
// it ends inside the same page, else at the start of the following page
// (adding a page when the capacity is reached, E_OUTOFMEMORY with nothing
// changed when that fails). The used size moves past the block. Any other
// n: E_INVALIDARG.
HRESULT arenaAlloc(PagedByteBuffer& buffer, std::uint64_t n, void** out);

} // namespace vm
