// GrowableArray<T>: a capacity, a count and the heap block of trivially
// copyable items, owned by the array. Growth doubles the capacity (never
// below 4) and copies the items into a new block, so a failed growth leaves
// the array exactly as it was; only setSize sizes the block exactly.
//
// GrowableArrayArray<T>: a fixed-length array of such arrays in one
// count-ahead block (see count_ahead_array.h).
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "applications/core/containers/count_ahead_array.h"
#include "applications/core/base/memory.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>

namespace vm {

template <class T>
class GrowableArray {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved with memcpy");

    static constexpr std::uint64_t kMinCapacity = 4;

    // Saturates, so a capacity that cannot double asks for an impossible
    // block instead of wrapping to a small one.
    static constexpr std::uint64_t doubled(std::uint64_t c)
    {
        return c > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max()
                                                                 : 2 * c;
    }
    std::uint64_t nextCapacity() const
    {
        const std::uint64_t c = doubled(capacity_);
        return c < kMinCapacity ? kMinCapacity : c;
    }

public:
    GrowableArray() = default;
    GrowableArray(const GrowableArray&) = delete;
    GrowableArray& operator=(const GrowableArray&) = delete;
    GrowableArray(GrowableArray&& other) noexcept { other.swapArrayContents(*this); }
    GrowableArray& operator=(GrowableArray&& other) noexcept
    {
        if (this != &other)
            other.swapArrayContents(*this);
        return *this;
    }
    ~GrowableArray() { free(); }

    // Capacity max(2 * capacity, 4). E_OUTOFMEMORY leaves the array unchanged.
    HRESULT grow() { return moveTo(nextCapacity(), false); }

    // As grow, with every slot from count to the new capacity zeroed.
    HRESULT growZeroFilled() { return moveTo(nextCapacity(), true); }

    // Room for at least n items, doubling from max(2 * capacity, 4) so that
    // repeated reserves stay amortised. E_OUTOFMEMORY leaves it unchanged.
    HRESULT reserve(std::uint64_t n)
    {
        if (capacity_ >= n)
            return S_OK;
        std::uint64_t c = nextCapacity();
        while (c < n)
            c = doubled(c);
        return moveTo(c, false);
    }

    // count = n. Growth sizes the block to max(n, 4) exactly, for arrays that
    // are sized once; new items are uninitialised and shrinking keeps the
    // block. E_OUTOFMEMORY leaves the array unchanged.
    HRESULT setSize(std::uint64_t n)
    {
        if (capacity_ < n) {
            const HRESULT hr = moveTo(n < kMinCapacity ? kMinCapacity : n, false);
            if (FAILED(hr))
                return hr;
        }
        count_ = n;
        return S_OK;
    }

    // By value: the item may live in this array's own block, which growth
    // frees.
    HRESULT push(T item)
    {
        if (count_ == capacity_) {
            const HRESULT hr = grow();
            if (FAILED(hr))
                return hr;
        }
        items_[count_++] = item;
        return S_OK;
    }

    // Copies k items after the existing ones; `items` may point into this
    // array. E_OUTOFMEMORY leaves the array unchanged.
    HRESULT append(const T* items, std::uint64_t k)
    {
        if (k == 0)
            return S_OK;
        if (!items)
            return E_POINTER;
        // Beyond PTRDIFF_MAX bytes no block can hold the result; checking
        // here also keeps count + k and the copy size from overflowing.
        constexpr std::uint64_t kLargest =
            static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T);
        if (k > kLargest || count_ > kLargest - k)
            return E_OUTOFMEMORY;
        const std::uint64_t needed = count_ + k;
        if (capacity_ < needed) {
            const bool inside = std::less_equal<const T*>()(items_, items) &&
                                std::less<const T*>()(items, items_ + count_);
            const std::uint64_t offset = inside ? static_cast<std::uint64_t>(items - items_) : 0;
            const HRESULT hr = reserve(needed);
            if (FAILED(hr))
                return hr;
            if (inside)
                items = items_ + offset;
        }
        std::memmove(items_ + count_, items, k * sizeof(T));
        count_ = needed;
        return S_OK;
    }

    // Hands this array's block, count and capacity to `target`, whose own
    // block is freed; this array ends empty.
    void swapArrayContents(GrowableArray& target)
    {
        if (&target == this)
            return;
        target.free();
        target.capacity_ = capacity_;
        target.count_ = count_;
        target.items_ = items_;
        capacity_ = 0;
        count_ = 0;
        items_ = nullptr;
    }

    void free()
    {
        T* items = items_;
        capacity_ = 0;
        count_ = 0;
        items_ = nullptr;
        freeBlock(items);
    }

    std::uint64_t size() const { return count_; }
    std::uint64_t capacity() const { return capacity_; }
    bool empty() const { return count_ == 0; }
    T* data() { return items_; }
    const T* data() const { return items_; }
    T& operator[](std::uint64_t i) { return items_[i]; }
    const T& operator[](std::uint64_t i) const { return items_[i]; }
    T* begin() { return items_; }
    T* end() { return items_ + count_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + count_; }

private:
    // A new block of `capacity` (>= count) items holding the current ones;
    // the old block is freed only once the new one exists.
    HRESULT moveTo(std::uint64_t capacity, bool zeroFill)
    {
        T* items = static_cast<T*>(allocateBlock(saturatingBytes(capacity, sizeof(T))));
        if (!items)
            return E_OUTOFMEMORY;
        if (count_)
            std::memcpy(items, items_, count_ * sizeof(T));
        if (zeroFill)
            std::memset(static_cast<void*>(items + count_), 0, (capacity - count_) * sizeof(T));
        freeBlock(items_);
        items_ = items;
        capacity_ = capacity;
        return S_OK;
    }

    std::uint64_t capacity_ = 0;
    std::uint64_t count_ = 0;
    T* items_ = nullptr;
};

using UInt32Array = GrowableArray<std::uint32_t>;

// reset(n) rejects counts above floor((2^63 - 1) / 24).
template <class T>
using GrowableArrayArray = FixedRecordArray<GrowableArray<T>>;
static_assert(sizeof(GrowableArray<std::uint32_t>) == 24);

} // namespace vm
