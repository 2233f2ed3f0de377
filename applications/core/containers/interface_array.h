// InterfaceArray<I>: a capacity, a count and a count-ahead block of I*
// slots, owned by the array. Every slot owns one reference or is null;
// slots from count to capacity are null, except that shrinking through
// reserve leaves the dropped pointers held until they are overwritten or
// the array is freed. Because the block knows its own length, freeing
// releases every slot, last first, without trusting count.
//
// InterfacePairArray<I>: the same for pairs of an owned I* and a 64-bit
// value.
//
// Changes clear a slot before releasing what it held and finish updating
// the array before any Release runs, so code run by a Release never sees a
// dangling pointer or a half-changed array.
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "applications/core/containers/count_ahead_array.h"
#include "applications/core/base/object_model.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace vm {

namespace detail {

constexpr std::uint64_t kMinInterfaceCapacity = 4;

constexpr std::uint64_t grownCapacity(std::uint64_t capacity)
{
    // Saturating: a capacity that cannot double asks for an impossible block.
    const std::uint64_t c = capacity > std::numeric_limits<std::uint64_t>::max() / 2
                                ? std::numeric_limits<std::uint64_t>::max()
                                : 2 * capacity;
    return c < kMinInterfaceCapacity ? kMinInterfaceCapacity : c;
}

} // namespace detail

template <class I>
class InterfaceArray {
    using Slots = CountAheadArray<I*>;

public:
    // Larger counts would give a byte size beyond a signed 64-bit size.
    static constexpr std::uint64_t kMaxCount = (std::uint64_t(1) << 60) - 1;

    InterfaceArray() = default;
    InterfaceArray(const InterfaceArray&) = delete;
    InterfaceArray& operator=(const InterfaceArray&) = delete;
    InterfaceArray(InterfaceArray&& other) noexcept { takeFrom(other); }
    InterfaceArray& operator=(InterfaceArray&& other) noexcept
    {
        if (this != &other) {
            clear();
            takeFrom(other);
        }
        return *this;
    }
    ~InterfaceArray() { clear(); }

    // Moves the holder's reference into the array at index count. When the
    // array is full and cannot grow, the holder's reference is released all
    // the same and the array is left unchanged: either way the holder ends
    // empty, so callers never have to clean up after a failed push.
    HRESULT push(Holder<I>& holder)
    {
        if (count_ == capacity_) {
            const HRESULT hr = grow();
            if (FAILED(hr)) {
                holder.reset();
                return hr;
            }
        }
        I* stale = items_[count_];
        items_[count_++] = holder.detach();
        if (stale)
            stale->Release();
        return S_OK;
    }
    HRESULT push(Holder<I>&& holder) { return push(holder); }

    // Capacity max(2 * capacity, 4). E_OUTOFMEMORY leaves the array unchanged.
    HRESULT grow() { return moveTo(detail::grownCapacity(capacity_)); }

    // count = n. Growing past capacity moves the elements into max(n, 4)
    // slots; growing leaves the new elements null; shrinking keeps the
    // block and the dropped references (see the header comment).
    // E_OUTOFMEMORY leaves the array unchanged.
    HRESULT reserve(std::uint64_t n)
    {
        if (capacity_ < n) {
            const HRESULT hr = moveTo(n < detail::kMinInterfaceCapacity ? detail::kMinInterfaceCapacity : n);
            if (FAILED(hr))
                return hr;
        }
        const std::uint64_t old = count_;
        count_ = n;
        // Slots left over from an earlier shrink must not come back as
        // elements.
        for (std::uint64_t i = n; i-- > old;)
            releaseInterface(items_[i]);
        return S_OK;
    }

    // n null elements in place of the old ones, which are released last
    // first. E_INVALIDARG above kMaxCount with the array untouched;
    // E_OUTOFMEMORY with the array empty.
    HRESULT reset(std::uint64_t n)
    {
        if (n > kMaxCount)
            return E_INVALIDARG;
        return reallocUnchecked(n);
    }

    HRESULT reallocUnchecked(std::uint64_t n)
    {
        clear();
        if (n == 0)
            return S_OK;
        I** items = Slots::allocate(n);
        if (!items)
            return E_OUTOFMEMORY;
        items_ = items;
        capacity_ = n;
        count_ = n;
        return S_OK;
    }

    // Releases every element, last first, and frees the block.
    void clear()
    {
        I** items = items_;
        capacity_ = 0;
        count_ = 0;
        items_ = nullptr;
        freeSlots(items);
    }

    // Removes the element at `index`, keeping the order of the rest.
    HRESULT removeAt(std::uint64_t index)
    {
        if (index >= count_)
            return E_INVALIDARG;
        I* removed = items_[index];
        const std::uint64_t after = count_ - index - 1;
        if (after)
            std::memmove(items_ + index, items_ + index + 1, after * sizeof(I*));
        items_[--count_] = nullptr;
        if (removed)
            removed->Release();
        return S_OK;
    }

    // Removes the first element equal to the held pointer by moving the last
    // element into its place (order is not kept). The holder's reference is
    // released whether or not the pointer was found.
    bool removeFirst(Holder<I>& holder)
    {
        I* const target = holder.get();
        bool found = false;
        for (std::uint64_t i = 0; i < count_; ++i) {
            if (items_[i] == target) {
                I* removed = items_[i];
                --count_;
                items_[i] = items_[count_];
                items_[count_] = nullptr;
                if (removed)
                    removed->Release();
                found = true;
                break;
            }
        }
        holder.reset();
        return found;
    }
    bool removeFirst(Holder<I>&& holder) { return removeFirst(holder); }

    // AddRef the new value, release the old one.
    HRESULT set(std::uint64_t index, I* value)
    {
        if (index >= count_)
            return E_INVALIDARG;
        assignInterface(items_[index], value);
        return S_OK;
    }

    // Borrowed: valid while the array holds it.
    I* get(std::uint64_t index) const { return items_[index]; }
    I* operator[](std::uint64_t index) const { return items_[index]; }

    std::uint64_t size() const { return count_; }
    std::uint64_t capacity() const { return capacity_; }
    bool empty() const { return count_ == 0; }
    I* const* data() const { return items_; }
    I* const* begin() const { return items_; }
    I* const* end() const { return items_ + count_; }

private:
    static void freeSlots(I** items)
    {
        for (std::uint64_t i = Slots::count(items); i-- > 0;)
            releaseInterface(items[i]);
        Slots::free(items);
    }

    // The elements' references move into `capacity` fresh null slots; what
    // the old block still holds beyond count is released with it.
    HRESULT moveTo(std::uint64_t capacity)
    {
        I** items = Slots::allocate(capacity);
        if (!items)
            return E_OUTOFMEMORY;
        if (count_) {
            std::memcpy(items, items_, count_ * sizeof(I*));
            std::memset(static_cast<void*>(items_), 0, count_ * sizeof(I*));
        }
        I** old = items_;
        items_ = items;
        capacity_ = capacity;
        freeSlots(old);
        return S_OK;
    }

    void takeFrom(InterfaceArray& other)
    {
        capacity_ = other.capacity_;
        count_ = other.count_;
        items_ = other.items_;
        other.capacity_ = 0;
        other.count_ = 0;
        other.items_ = nullptr;
    }

    std::uint64_t capacity_ = 0;
    std::uint64_t count_ = 0;
    I** items_ = nullptr;
};

// ---------------------------------------------------------------------------

template <class I>
struct InterfacePair {
    I* object = nullptr; // owns one reference or is null
    std::uint64_t value = 0;
};

template <class I>
class InterfacePairArray {
    using Slots = CountAheadArray<InterfacePair<I>>;

public:
    InterfacePairArray() = default;
    InterfacePairArray(const InterfacePairArray&) = delete;
    InterfacePairArray& operator=(const InterfacePairArray&) = delete;
    InterfacePairArray(InterfacePairArray&& other) noexcept { takeFrom(other); }
    InterfacePairArray& operator=(InterfacePairArray&& other) noexcept
    {
        if (this != &other) {
            clear();
            takeFrom(other);
        }
        return *this;
    }
    ~InterfacePairArray() { clear(); }

    // Moves the holder's reference into a new last pair; on failure the
    // holder's reference is released and the array is unchanged, as for
    // InterfaceArray::push.
    HRESULT push(Holder<I>& holder, std::uint64_t value)
    {
        if (count_ == capacity_) {
            const HRESULT hr = grow();
            if (FAILED(hr)) {
                holder.reset();
                return hr;
            }
        }
        InterfacePair<I>& pair = items_[count_++];
        pair.object = holder.detach();
        pair.value = value;
        return S_OK;
    }
    HRESULT push(Holder<I>&& holder, std::uint64_t value) { return push(holder, value); }

    // Capacity max(2 * capacity, 4); the references move to the new block.
    // E_OUTOFMEMORY leaves the array unchanged.
    HRESULT grow()
    {
        const std::uint64_t capacity = detail::grownCapacity(capacity_);
        InterfacePair<I>* items = Slots::allocate(capacity);
        if (!items)
            return E_OUTOFMEMORY;
        if (count_) {
            std::memcpy(static_cast<void*>(items), items_, count_ * sizeof(InterfacePair<I>));
            std::memset(static_cast<void*>(items_), 0, count_ * sizeof(InterfacePair<I>));
        }
        InterfacePair<I>* old = items_;
        items_ = items;
        capacity_ = capacity;
        freeSlots(old);
        return S_OK;
    }

    // Releases every pair, last first, and frees the block.
    void clear()
    {
        InterfacePair<I>* items = items_;
        capacity_ = 0;
        count_ = 0;
        items_ = nullptr;
        freeSlots(items);
    }

    const InterfacePair<I>& operator[](std::uint64_t index) const { return items_[index]; }
    I* object(std::uint64_t index) const { return items_[index].object; }
    std::uint64_t value(std::uint64_t index) const { return items_[index].value; }

    std::uint64_t size() const { return count_; }
    std::uint64_t capacity() const { return capacity_; }
    bool empty() const { return count_ == 0; }

private:
    static void freeSlots(InterfacePair<I>* items)
    {
        for (std::uint64_t i = Slots::count(items); i-- > 0;) {
            items[i].value = 0;
            releaseInterface(items[i].object);
        }
        Slots::free(items);
    }

    void takeFrom(InterfacePairArray& other)
    {
        capacity_ = other.capacity_;
        count_ = other.count_;
        items_ = other.items_;
        other.capacity_ = 0;
        other.count_ = 0;
        other.items_ = nullptr;
    }

    std::uint64_t capacity_ = 0;
    std::uint64_t count_ = 0;
    InterfacePair<I>* items_ = nullptr;
};

} // namespace vm
