// CountAheadArray<T>: one heap block that stores its element count in front
// of the elements, so whoever holds only the element pointer can still free
// it (and destroy the right number of elements) without being told the
// count. The block owns its elements: they are value-initialised when the
// block is allocated (owning members start null) and destroyed last element
// first when it is freed.
//
// FixedRecordArray<E> wraps one such block as a move-only record whose
// elements are themselves owning records (buffers, arrays); replacing the
// block with a new length discards every old element.
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "applications/core/base/memory.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

namespace vm {

template <class T>
class CountAheadArray {
    // malloc only guarantees max_align_t; over-aligned elements would need a
    // different allocator.
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned elements are not supported");
    static_assert(std::is_nothrow_default_constructible_v<T>, "elements are built without exceptions");
    static_assert(std::is_nothrow_destructible_v<T>, "elements are destroyed without exceptions");

    // The count sits at the start of the block; the header is padded so the
    // first element keeps its alignment.
    static constexpr std::size_t kHeader =
        alignof(T) > sizeof(std::uint64_t) ? alignof(T) : sizeof(std::uint64_t);

    static unsigned char* blockOf(T* items) { return reinterpret_cast<unsigned char*>(items) - kHeader; }

public:
    CountAheadArray() = delete;

    // n value-initialised elements, or null when the size overflows or the
    // memory is not there. A zero count still gives a block, so null always
    // means failure.
    static T* allocate(std::uint64_t n)
    {
        // No object may exceed PTRDIFF_MAX bytes; refusing such counts here
        // also keeps every size below from overflowing.
        constexpr std::uint64_t kLargest =
            (static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) - kHeader) / sizeof(T);
        if (n > kLargest)
            return nullptr;
        auto* block = static_cast<unsigned char*>(allocateBlock(static_cast<std::size_t>(n) * sizeof(T) + kHeader));
        if (!block)
            return nullptr;
        ::new (static_cast<void*>(block)) std::uint64_t(n);
        T* items = reinterpret_cast<T*>(block + kHeader);
        for (std::uint64_t i = 0; i < n; ++i)
            ::new (static_cast<void*>(items + i)) T();
        return items;
    }

    static std::uint64_t count(const T* items)
    {
        if (!items)
            return 0;
        return *reinterpret_cast<const std::uint64_t*>(reinterpret_cast<const unsigned char*>(items) - kHeader);
    }

    // Destroys the elements last first, then frees the block; null is ignored.
    static void free(T* items)
    {
        if (!items)
            return;
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (std::uint64_t i = count(items); i-- > 0;)
                items[i].~T();
        }
        freeBlock(blockOf(items));
    }
};

template <class E>
class FixedRecordArray {
public:
    // The byte size of the elements must stay within a signed 64-bit size.
    static constexpr std::uint64_t kMaxCount =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / sizeof(E);

    FixedRecordArray() = default;
    FixedRecordArray(const FixedRecordArray&) = delete;
    FixedRecordArray& operator=(const FixedRecordArray&) = delete;
    FixedRecordArray(FixedRecordArray&& other) noexcept : items_(other.items_) { other.items_ = nullptr; }
    FixedRecordArray& operator=(FixedRecordArray&& other) noexcept
    {
        if (this != &other) {
            free();
            items_ = other.items_;
            other.items_ = nullptr;
        }
        return *this;
    }
    ~FixedRecordArray() { free(); }

    // Replaces every element with n empty ones. E_INVALIDARG above kMaxCount
    // (nothing changes); E_OUTOFMEMORY leaves the array empty, because the
    // old elements are gone before the new block is asked for.
    HRESULT reset(std::uint64_t n)
    {
        if (n > kMaxCount)
            return E_INVALIDARG;
        free();
        if (n == 0)
            return S_OK;
        E* items = CountAheadArray<E>::allocate(n);
        if (!items)
            return E_OUTOFMEMORY;
        items_ = items;
        return S_OK;
    }

    void free()
    {
        E* items = items_;
        items_ = nullptr;
        CountAheadArray<E>::free(items);
    }

    std::uint64_t size() const { return CountAheadArray<E>::count(items_); }
    bool empty() const { return items_ == nullptr; }
    E* data() { return items_; }
    const E* data() const { return items_; }
    E& operator[](std::uint64_t i) { return items_[i]; }
    const E& operator[](std::uint64_t i) const { return items_[i]; }
    E* begin() { return items_; }
    E* end() { return items_ + size(); }

private:
    E* items_ = nullptr;
};

} // namespace vm
