// PagedArray: elements in pages of 65536 that never move, with a page
// table; the sample pyramid's level lists and other record lists of the
// meshing geometry grow through `growPagedArray`, which makes room for n
// more elements at the end at once.
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "platform/hresult.h"
#include "applications/core/base/memory.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vm {

template <class T>
class PagedArray {
    static_assert(std::is_trivially_copyable_v<T>, "elements are raw storage");

public:
    static constexpr std::uint64_t kPage = 65536;

    PagedArray() = default;
    PagedArray(const PagedArray&) = delete;
    PagedArray& operator=(const PagedArray&) = delete;
    ~PagedArray() { free(); }

    std::uint64_t size() const { return count_; }
    std::uint64_t pageCount() const { return pageCount_; }
    T& operator[](std::uint64_t i) { return pages_[i / kPage][i % kPage]; }
    const T& operator[](std::uint64_t i) const { return pages_[i / kPage][i % kPage]; }

    // Copies elements first .. first + n - 1 to `out`.
    void copyOut(std::uint64_t first, std::uint64_t n, T* out) const
    {
        while (n) {
            const std::uint64_t inPage = first % kPage;
            const std::uint64_t take = n < kPage - inPage ? n : kPage - inPage;
            std::memcpy(out, pages_[first / kPage] + inPage, take * sizeof(T));
            out += take;
            first += take;
            n -= take;
        }
    }

    void free()
    {
        for (std::uint64_t p = 0; p < pageCount_; ++p)
            freeBlock(pages_[p]);
        freeBlock(pages_);
        pages_ = nullptr;
        pageCount_ = 0;
        count_ = 0;
    }

    template <class U>
    friend HRESULT growPagedArray(PagedArray<U>& array, std::uint64_t n);

private:
    T** pages_ = nullptr;
    std::uint64_t pageCount_ = 0;
    std::uint64_t count_ = 0;
};

// Room for n more elements at the end: every missing page is allocated at
// once and the page table is rebuilt; the count grows by n. E_OUTOFMEMORY
// (the new pages freed, the array unchanged); E_INVALIDARG for a count that
// would overflow.
template <class T>
HRESULT growPagedArray(PagedArray<T>& array, std::uint64_t n)
{
    constexpr std::uint64_t kPage = PagedArray<T>::kPage;
    if (n > (std::uint64_t(1) << 48) || array.count_ > (std::uint64_t(1) << 48))
        return E_INVALIDARG;
    const std::uint64_t count = array.count_ + n;
    const std::uint64_t pages = (count + kPage - 1) / kPage;
    if (pages > array.pageCount_) {
        T** table = static_cast<T**>(allocateBlock(pages * sizeof(T*)));
        if (!table)
            return E_OUTOFMEMORY;
        if (array.pageCount_)
            std::memcpy(table, array.pages_, array.pageCount_ * sizeof(T*));
        for (std::uint64_t p = array.pageCount_; p < pages; ++p) {
            table[p] = static_cast<T*>(allocateBlock(kPage * sizeof(T)));
            if (!table[p]) {
                for (std::uint64_t q = array.pageCount_; q < p; ++q)
                    freeBlock(table[q]);
                freeBlock(table);
                return E_OUTOFMEMORY;
            }
        }
        freeBlock(array.pages_);
        array.pages_ = table;
        array.pageCount_ = pages;
    }
    array.count_ = count;
    return S_OK;
}

} // namespace vm
