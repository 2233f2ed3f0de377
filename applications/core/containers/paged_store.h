// PagedStore: units (bytes or UTF-16 units) in equal pages that never move,
// filled front to back. Unit i lies in page i / pageSize at i % pageSize.
// Growth replaces only the page table, so long template output and the
// texts of string tables stay where they were written and may be handed
// out as pointers. The 65,536-byte instance of this layout is the
// PagedByteBuffer of the streams folder; this is the same rule for the
// other units and page sizes the template engine and localisation use.
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "platform/hresult.h"
#include "platform/wide_text.h"

#include <cstdint>
#include <cstring>

namespace vm {

template <class Unit>
class PagedStore {
public:
    explicit PagedStore(std::uint64_t pageSize) : pageSize_(pageSize) {}
    PagedStore(const PagedStore&) = delete;
    PagedStore& operator=(const PagedStore&) = delete;
    ~PagedStore() { free(); }

    std::uint64_t pageSize() const { return pageSize_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t capacity() const { return pageCount_ * pageSize_; }
    std::uint64_t pageCount() const { return pageCount_; }
    Unit* at(std::uint64_t i) const { return pages_[i / pageSize_] + i % pageSize_; }

    // One more page; the table is replaced by one longer by one entry.
    HRESULT addPage() { return growPages(pageCount_ + 1); }

    // Room for n more units, and the used size advanced past them (left
    // unfilled). Any failure leaves the store as it was.
    HRESULT reserve(std::uint64_t n)
    {
        if (n > ~std::uint64_t(0) - size_)
            return E_OUTOFMEMORY;
        const std::uint64_t used = size_ + n;
        if (used > capacity()) {
            const std::uint64_t pages = used / pageSize_ + (used % pageSize_ != 0);
            VM_RETURN_IF_FAILED(growPages(pages));
        }
        size_ = used;
        return S_OK;
    }

    // Appends units of any width: wider sources keep their low bits, which
    // callers that narrow text decide before they get here.
    template <class Source>
    HRESULT append(const Source* units, std::uint64_t n)
    {
        const std::uint64_t start = size_;
        VM_RETURN_IF_FAILED(reserve(n));
        for (std::uint64_t i = 0; i < n;) {
            Unit* page = at(start + i);
            const std::uint64_t room = pageSize_ - (start + i) % pageSize_;
            const std::uint64_t step = room < n - i ? room : n - i;
            for (std::uint64_t k = 0; k < step; ++k)
                page[k] = static_cast<Unit>(units[i + k]);
            i += step;
        }
        return S_OK;
    }

    HRESULT appendUnit(Unit unit)
    {
        if (size_ == capacity())
            VM_RETURN_IF_FAILED(addPage());
        *at(size_++) = unit;
        return S_OK;
    }

    // Copies n units from `offset`; the caller keeps offset + n within the
    // used size.
    void read(std::uint64_t offset, Unit* target, std::uint64_t n) const
    {
        while (n != 0) {
            const std::uint64_t room = pageSize_ - offset % pageSize_;
            const std::uint64_t step = room < n ? room : n;
            std::memcpy(target, at(offset), step * sizeof(Unit));
            target += step;
            offset += step;
            n -= step;
        }
    }

    // A block of n units inside one page: at the used size when it ends in
    // the same page, else at the start of the next page. A block longer
    // than a page (or empty) gives E_UNEXPECTED with nothing changed.
    HRESULT carve(std::uint64_t n, Unit** out)
    {
        if (n == 0 || n > pageSize_)
            return E_UNEXPECTED;
        std::uint64_t start = size_;
        const std::uint64_t inPage = start % pageSize_;
        if (inPage != 0 && inPage + n > pageSize_)
            start += pageSize_ - inPage;
        if (start + n > capacity())
            VM_RETURN_IF_FAILED(growPages(start / pageSize_ + 1));
        size_ = start + n;
        *out = at(start);
        return S_OK;
    }

    // Drops the content but keeps the pages for reuse.
    void clear() { size_ = 0; }
    // Used size back to n (n <= size); the pages stay.
    void truncate(std::uint64_t n)
    {
        if (n < size_)
            size_ = n;
    }

    void free()
    {
        for (std::uint64_t i = 0; i < pageCount_; ++i)
            freeBlock(pages_[i]);
        freeBlock(pages_);
        pages_ = nullptr;
        pageCount_ = 0;
        size_ = 0;
    }

private:
    HRESULT growPages(std::uint64_t pages)
    {
        if (pages <= pageCount_)
            return S_OK;
        Unit** table = static_cast<Unit**>(allocateBlock(saturatingBytes(pages, sizeof(Unit*))));
        if (!table)
            return E_OUTOFMEMORY;
        for (std::uint64_t i = 0; i < pageCount_; ++i)
            table[i] = pages_[i];
        for (std::uint64_t i = pageCount_; i < pages; ++i) {
            table[i] = static_cast<Unit*>(allocateBlock(saturatingBytes(pageSize_, sizeof(Unit))));
            if (!table[i]) {
                for (std::uint64_t k = pageCount_; k < i; ++k)
                    freeBlock(table[k]);
                freeBlock(table);
                return E_OUTOFMEMORY;
            }
        }
        freeBlock(pages_);
        pages_ = table;
        pageCount_ = pages;
        return S_OK;
    }

    std::uint64_t pageSize_;
    std::uint64_t size_ = 0;
    std::uint64_t pageCount_ = 0;
    Unit** pages_ = nullptr;
};

// A copy of a UTF-16 text and its terminator in one block of the store
// (see `carve`): E_UNEXPECTED for a text that does not fit one page.
inline HRESULT storeText(PagedStore<char16_t>& store, const char16_t* text, const char16_t** out)
{
    const std::uint64_t n = textLength(text);
    char16_t* block = nullptr;
    VM_RETURN_IF_FAILED(store.carve(n + 1, &block));
    std::memcpy(block, text, n * sizeof(char16_t));
    block[n] = 0;
    *out = block;
    return S_OK;
}

// The page sizes of the instances in use.
inline constexpr std::uint64_t kLiteralStorePage = 1024; // bytes: 8-bit literals, help keys
inline constexpr std::uint64_t kMessageOutputPage = 1024; // UTF-16 units: message output
inline constexpr std::uint64_t kLongOutputPage = 65536; // UTF-16 units: long-lived and page output
inline constexpr std::uint64_t kStringTablePage = 1024 * 1024; // bytes: ids and texts of a string table

} // namespace vm
