#include "applications/core/text/text_builder.h"

#include "applications/core/base/memory.h"

#include <cstring>
#include <limits>
#include <utility>

namespace vm {

namespace {

constexpr std::uint64_t kMinCapacity = 4;
constexpr std::uint64_t kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());

std::uint64_t doubled(std::uint64_t c)
{
    if (c > kLargest / 2)
        return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t d = 2 * c;
    return d < kMinCapacity ? kMinCapacity : d;
}

} // namespace

TextBuilder::TextBuilder(TextBuilder&& other) noexcept
    : capacity_(std::exchange(other.capacity_, 0)),
      length_(std::exchange(other.length_, 0)),
      bytes_(std::exchange(other.bytes_, nullptr))
{
}

TextBuilder& TextBuilder::operator=(TextBuilder&& other) noexcept
{
    if (this != &other) {
        freeBlock(bytes_);
        capacity_ = std::exchange(other.capacity_, 0);
        length_ = std::exchange(other.length_, 0);
        bytes_ = std::exchange(other.bytes_, nullptr);
    }
    return *this;
}

TextBuilder::~TextBuilder() { freeBlock(bytes_); }

HRESULT TextBuilder::moveTo(std::uint64_t capacity)
{
    if (capacity > kLargest)
        return E_OUTOFMEMORY;
    auto* bytes = static_cast<std::uint8_t*>(allocateBlock(static_cast<std::size_t>(capacity)));
    if (!bytes)
        return E_OUTOFMEMORY;
    if (length_)
        std::memcpy(bytes, bytes_, static_cast<std::size_t>(length_));
    freeBlock(bytes_);
    bytes_ = bytes;
    capacity_ = capacity;
    return S_OK;
}

HRESULT TextBuilder::growByteBuffer(std::uint64_t n)
{
    if (capacity_ >= n)
        return S_OK;
    std::uint64_t c = doubled(capacity_);
    while (c < n)
        c = doubled(c);
    return moveTo(c);
}

HRESULT TextBuilder::growByteBufferOnce() { return moveTo(doubled(capacity_)); }

HRESULT TextBuilder::putByte(std::uint8_t b)
{
    if (length_ == capacity_)
        VM_RETURN_IF_FAILED(growByteBufferOnce());
    bytes_[length_++] = b;
    return S_OK;
}

HRESULT TextBuilder::appendBytes(const void* bytes, std::uint64_t n)
{
    if (n == 0)
        return S_OK;
    if (!bytes)
        return E_POINTER;
    if (n > kLargest - length_)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(growByteBuffer(length_ + n));
    std::memcpy(bytes_ + length_, bytes, static_cast<std::size_t>(n));
    length_ += n;
    return S_OK;
}

HRESULT TextBuilder::appendWideAsBytes(const char16_t* text, std::uint64_t maxCount)
{
    if (!text)
        return S_FALSE;
    std::uint64_t n = 0;
    while (n < maxCount && text[n])
        ++n;
    if (n > kLargest - length_)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(growByteBuffer(length_ + n));
    for (std::uint64_t i = 0; i < n; ++i)
        bytes_[length_ + i] = static_cast<std::uint8_t>(text[i]);
    length_ += n;
    return S_OK;
}

HRESULT TextBuilder::extendWithin(std::uint64_t n)
{
    if (n > capacity_ - length_)
        return E_UNEXPECTED;
    length_ += n;
    return S_OK;
}

} // namespace vm
