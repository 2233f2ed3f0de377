// GrowableUnits: the block under the text buffers (bytes or UTF-16 units).
// It never shrinks; a growth goes to twice the capacity (at least 4 units),
// doubled until it holds what is asked, and copies into a new block first,
// so a failed growth leaves the contents and capacity exactly as they were.
// Capacities stay below the signed pointer range in bytes.
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "platform/hresult.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace vm {

template <class Unit>
class GrowableUnits {
public:
    static constexpr std::uint64_t kLargest =
        static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(Unit);

    GrowableUnits() = default;
    GrowableUnits(const GrowableUnits&) = delete;
    GrowableUnits& operator=(const GrowableUnits&) = delete;
    GrowableUnits(GrowableUnits&& other) noexcept
        : capacity_(std::exchange(other.capacity_, 0)),
          count_(std::exchange(other.count_, 0)),
          units_(std::exchange(other.units_, nullptr))
    {
    }
    GrowableUnits& operator=(GrowableUnits&& other) noexcept
    {
        if (this != &other) {
            freeBlock(units_);
            capacity_ = std::exchange(other.capacity_, 0);
            count_ = std::exchange(other.count_, 0);
            units_ = std::exchange(other.units_, nullptr);
        }
        return *this;
    }
    ~GrowableUnits() { freeBlock(units_); }

    // Capacity at least n. E_OUTOFMEMORY (nothing changed) when that cannot be had.
    HRESULT reserve(std::uint64_t n)
    {
        if (n <= capacity_)
            return S_OK;
        std::uint64_t capacity = doubled(capacity_);
        while (capacity < n)
            capacity = doubled(capacity);
        return moveTo(capacity);
    }
    // Room for n more units than the count.
    HRESULT reserveMore(std::uint64_t n)
    {
        if (n > kLargest - count_)
            return E_OUTOFMEMORY;
        return reserve(count_ + n);
    }
    HRESULT growOnce() { return moveTo(doubled(capacity_)); }

    HRESULT push(Unit unit)
    {
        if (count_ == capacity_)
            VM_RETURN_IF_FAILED(growOnce());
        units_[count_++] = unit;
        return S_OK;
    }
    // The caller has refused a null `units` with a nonzero n.
    HRESULT append(const Unit* units, std::uint64_t n)
    {
        if (n == 0)
            return S_OK;
        VM_RETURN_IF_FAILED(reserveMore(n));
        std::memcpy(units_ + count_, units, static_cast<std::size_t>(n * sizeof(Unit)));
        count_ += n;
        return S_OK;
    }

    // Null until the first growth.
    Unit* data() { return units_; }
    const Unit* data() const { return units_; }
    std::uint64_t count() const { return count_; }
    std::uint64_t capacity() const { return capacity_; }
    // n must not pass the capacity.
    void setCount(std::uint64_t n) { count_ = n; }

private:
    static std::uint64_t doubled(std::uint64_t c)
    {
        if (c > kLargest / 2)
            return std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t d = 2 * c;
        return d < 4 ? 4 : d;
    }

    HRESULT moveTo(std::uint64_t capacity)
    {
        if (capacity > kLargest)
            return E_OUTOFMEMORY;
        auto* fresh = static_cast<Unit*>(allocateBlock(static_cast<std::size_t>(capacity * sizeof(Unit))));
        if (!fresh)
            return E_OUTOFMEMORY;
        if (count_)
            std::memcpy(fresh, units_, static_cast<std::size_t>(count_ * sizeof(Unit)));
        freeBlock(units_);
        units_ = fresh;
        capacity_ = capacity;
        return S_OK;
    }

    std::uint64_t capacity_ = 0;
    std::uint64_t count_ = 0;
    Unit* units_ = nullptr;
};

} // namespace vm
