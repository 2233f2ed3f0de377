/*
 * Stores bytes in fixed-size pages reached through a table of page pointers. reserve adds pages
 * and grow moves the used size over them; appendPagedBuffer and arenaAlloc build on these two, the
 * first filling pages without gaps, the second skipping the rest of a page where a block would not
 * fit. Pages stay where they are until free, so pointers from arenaAlloc remain valid while the
 * buffer grows.
 */
#include "applications/core/streams/paged_byte_buffer.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"

#include <cstring>
#include <limits>

namespace vm {

HRESULT PagedByteBuffer::reserve(std::uint64_t bytes)
{
    if (bytes <= capacity())
        return S_OK;
    // Rounds up without adding to `bytes`, which could wrap: 65,536 gives 1 page, 65,537 gives 2.
    const std::uint64_t wanted = bytes / kPageSize + (bytes % kPageSize != 0);
    auto** table = static_cast<std::uint8_t**>(allocateBlock(saturatingBytes(wanted, sizeof(std::uint8_t*))));
    if (!table)
        return E_OUTOFMEMORY;
    // New pages are entered only in the new table, so the members stay untouched until all
    // allocations succeeded. The cleanup starts at pageCount_ because the lower entries are not
    // filled yet and the old pages still belong to pages_.
    for (std::uint64_t i = pageCount_; i < wanted; ++i) {
        table[i] = static_cast<std::uint8_t*>(allocateBlock(kPageSize));
        if (!table[i]) {
            for (std::uint64_t j = pageCount_; j < i; ++j)
                freeBlock(table[j]);
            freeBlock(table);
            return E_OUTOFMEMORY;
        }
    }
    if (pageCount_)
        std::memcpy(table, pages_, pageCount_ * sizeof(std::uint8_t*));
    freeBlock(pages_);
    pages_ = table;
    pageCount_ = wanted;
    return S_OK;
}

HRESULT PagedByteBuffer::grow(std::uint64_t n)
{
    if (n > std::numeric_limits<std::uint64_t>::max() - size_)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(reserve(size_ + n));
    size_ += n;
    return S_OK;
}

void PagedByteBuffer::copyOut(std::uint64_t offset, void* target, std::uint64_t n) const
{
    auto* out = static_cast<std::uint8_t*>(target);
    while (n > 0) {
        const std::uint64_t inPage = offset % kPageSize;
        // Stops each copy at the page's end: 10 bytes from offset 65,530 are 6 from page 0 and 4
        // from page 1.
        const std::uint64_t k = n < kPageSize - inPage ? n : kPageSize - inPage;
        std::memcpy(out, pages_[offset / kPageSize] + inPage, k);
        out += k;
        offset += k;
        n -= k;
    }
}

void PagedByteBuffer::copyIn(std::uint64_t offset, const void* source, std::uint64_t n)
{
    const auto* in = static_cast<const std::uint8_t*>(source);
    while (n > 0) {
        const std::uint64_t inPage = offset % kPageSize;
        const std::uint64_t k = n < kPageSize - inPage ? n : kPageSize - inPage;
        std::memcpy(pages_[offset / kPageSize] + inPage, in, k);
        in += k;
        offset += k;
        n -= k;
    }
}

void PagedByteBuffer::free()
{
    for (std::uint64_t i = 0; i < pageCount_; ++i)
        freeBlock(pages_[i]);
    freeBlock(pages_);
    pages_ = nullptr;
    pageCount_ = 0;
    size_ = 0;
}

HRESULT appendPagedBuffer(PagedByteBuffer& buffer, const void* bytes, std::uint64_t count)
{
    if (count == 0)
        return S_OK;
    if (!bytes)
        return E_INVALIDARG;
    // Taken before the growth, since grow moves size() past the new bytes.
    const std::uint64_t end = buffer.size();
    VM_RETURN_IF_FAILED(buffer.grow(count));
    buffer.copyIn(end, bytes, count);
    return S_OK;
}

HRESULT arenaAlloc(PagedByteBuffer& buffer, std::uint64_t n, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    constexpr std::uint64_t kPage = PagedByteBuffer::kPageSize;
    if (n == 0 || n > kPage)
        return E_INVALIDARG;
    const std::uint64_t used = buffer.size_;
    const std::uint64_t end = used + n;
    std::uint64_t start;
    if (end < buffer.capacity()) {
        // A block that would end exactly at the end of the current page
        // starts the next one as well: `end` then lies in that page.
        start = end / kPage == used / kPage ? used : end / kPage * kPage;
    } else {
        // With 65,000 bytes used of 65,536, a block of 1,000 starts at 65,536 on a new page and
        // the used size becomes 66,536; the 536 bytes between stay unused. The size is set only
        // after reserve succeeded.
        start = buffer.capacity();
        VM_RETURN_IF_FAILED(buffer.reserve(start + kPage));
    }
    buffer.size_ = start + n;
    *out = buffer.at(start);
    return S_OK;
}

} // namespace vm
