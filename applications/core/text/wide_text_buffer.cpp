/*
 * Manages one heap block of char16_t units that grows as text is added. pushWideChar and
 * appendWideChars make room first and then write at count_. Both ways of growing, one doubling or
 * a reserve for n units, end in moveTo, which swaps the block. A growth that cannot be met comes
 * back as E_OUTOFMEMORY.
 */
#include "applications/core/text/wide_text_buffer.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"

#include <cstring>
#include <limits>
#include <utility>

namespace vm {

namespace {

constexpr std::uint64_t kMinCapacity = 4;
// Larger capacities would give a byte size beyond a signed pointer range.
constexpr std::uint64_t kLargest =
    static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(char16_t);

std::uint64_t doubled(std::uint64_t c)
{
    // Doubling saturates here to a value that moveTo refuses and that also ends the loop in
    // growWideBuffer, whatever n is.
    if (c > kLargest / 2)
        return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t d = 2 * c;
    return d < kMinCapacity ? kMinCapacity : d;
}

} // namespace

WideTextBuffer::WideTextBuffer(WideTextBuffer&& other) noexcept
    : capacity_(std::exchange(other.capacity_, 0)),
      count_(std::exchange(other.count_, 0)),
      units_(std::exchange(other.units_, nullptr))
{
}

WideTextBuffer& WideTextBuffer::operator=(WideTextBuffer&& other) noexcept
{
    // Without this test a self-move would free the very block it is about to keep.
    if (this != &other) {
        freeBlock(units_);
        capacity_ = std::exchange(other.capacity_, 0);
        count_ = std::exchange(other.count_, 0);
        units_ = std::exchange(other.units_, nullptr);
    }
    return *this;
}

WideTextBuffer::~WideTextBuffer() { freeBlock(units_); }

HRESULT WideTextBuffer::moveTo(std::uint64_t capacity)
{
    if (capacity > kLargest)
        return E_OUTOFMEMORY;
    auto* fresh = static_cast<char16_t*>(allocateBlock(capacity * sizeof(char16_t)));
    if (!fresh)
        return E_OUTOFMEMORY;
    // units_ may still be null while count_ is 0, and memcpy must not be given a null pointer.
    if (count_)
        std::memcpy(fresh, units_, count_ * sizeof(char16_t));
    freeBlock(units_);
    units_ = fresh;
    capacity_ = capacity;
    return S_OK;
}

HRESULT WideTextBuffer::doubleWideBuffer() { return moveTo(doubled(capacity_)); }

HRESULT WideTextBuffer::growWideBuffer(std::uint64_t n)
{
    if (n <= capacity_)
        return S_OK;
    // With capacity 4 and n = 20 the steps are 8, 16, 32.
    std::uint64_t capacity = doubled(capacity_);
    while (capacity < n)
        capacity = doubled(capacity);
    return moveTo(capacity);
}

HRESULT WideTextBuffer::pushWideChar(char16_t unit)
{
    if (count_ == capacity_)
        VM_RETURN_IF_FAILED(doubleWideBuffer());
    units_[count_++] = unit;
    return S_OK;
}

HRESULT WideTextBuffer::appendWideChars(const char16_t* units, std::uint64_t n)
{
    if (n == 0)
        return S_OK;
    if (!units)
        return E_INVALIDARG;
    // Compared by subtraction because count_ + n could wrap.
    if (n > kLargest - count_)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(growWideBuffer(count_ + n));
    std::memcpy(units_ + count_, units, n * sizeof(char16_t));
    count_ += n;
    return S_OK;
}

} // namespace vm
