// TextBuilder: a growable byte buffer for text headed to files and XML. It
// never shrinks; `clear` keeps the block for the next text. Terminating zero
// bytes are appended by the operations that want them and count in the
// length. Every growth copies into a new block first, so a failed growth
// leaves the builder exactly as it was.
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class TextBuilder {
public:
    TextBuilder() = default;
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;
    TextBuilder(TextBuilder&& other) noexcept;
    TextBuilder& operator=(TextBuilder&& other) noexcept;
    ~TextBuilder();

    // Capacity at least n: from twice the capacity (at least 4), doubled
    // until it reaches n.
    HRESULT growByteBuffer(std::uint64_t n);
    // Twice the capacity, at least 4.
    HRESULT growByteBufferOnce();
    HRESULT putByte(std::uint8_t b);
    HRESULT appendBytes(const void* bytes, std::uint64_t n);
    // The low 8 bits of each unit, at most maxCount units, up to the
    // terminator. A null text appends nothing and returns S_FALSE.
    HRESULT appendWideAsBytes(const char16_t* text, std::uint64_t maxCount);

    void clear() { length_ = 0; }
    // Shortens the text to n bytes (n <= length); used to give back scratch
    // space taken from the end of the buffer.
    void truncate(std::uint64_t n)
    {
        if (n < length_)
            length_ = n;
    }
    // Makes n more bytes part of the text without writing them (the caller
    // fills them); n must fit the capacity, else E_UNEXPECTED.
    HRESULT extendWithin(std::uint64_t n);

    std::uint64_t length() const { return length_; }
    std::uint64_t capacity() const { return capacity_; }
    std::uint64_t freeBytes() const { return capacity_ - length_; }
    std::uint8_t* bytes() { return bytes_; }
    const std::uint8_t* bytes() const { return bytes_; }
    const char* text() const { return reinterpret_cast<const char*>(bytes_); }

private:
    HRESULT moveTo(std::uint64_t capacity);

    std::uint64_t capacity_ = 0;
    std::uint64_t length_ = 0;
    std::uint8_t* bytes_ = nullptr;
};

} // namespace vm
