// TextBuilder: a growable byte buffer for text headed to files and XML. It
// never shrinks; `clear` keeps the block for the next text. Terminating zero
// bytes are appended by the operations that want them and count in the
// length. Every growth copies into a new block first, so a failed growth
// leaves the builder exactly as it was.
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/text/growable_units.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class TextBuilder {
public:
    // Capacity at least n: from twice the capacity (at least 4), doubled
    // until it reaches n.
    HRESULT growByteBuffer(std::uint64_t n) { return bytes_.reserve(n); }
    // Twice the capacity, at least 4.
    HRESULT growByteBufferOnce() { return bytes_.growOnce(); }
    HRESULT putByte(std::uint8_t b) { return bytes_.push(b); }
    HRESULT appendBytes(const void* bytes, std::uint64_t n)
    {
        if (n != 0 && !bytes)
            return E_POINTER;
        return bytes_.append(static_cast<const std::uint8_t*>(bytes), n);
    }
    // The low 8 bits of each unit, at most maxCount units, up to the
    // terminator. A null text appends nothing and returns S_FALSE.
    HRESULT appendWideAsBytes(const char16_t* text, std::uint64_t maxCount);

    void clear() { bytes_.setCount(0); }
    // Shortens the text to n bytes (n <= length); used to give back scratch
    // space taken from the end of the buffer.
    void truncate(std::uint64_t n)
    {
        if (n < bytes_.count())
            bytes_.setCount(n);
    }
    // Makes n more bytes part of the text without writing them (the caller
    // fills them); n must fit the capacity, else E_UNEXPECTED.
    HRESULT extendWithin(std::uint64_t n)
    {
        if (n > bytes_.capacity() - bytes_.count())
            return E_UNEXPECTED;
        bytes_.setCount(bytes_.count() + n);
        return S_OK;
    }

    std::uint64_t length() const { return bytes_.count(); }
    std::uint64_t capacity() const { return bytes_.capacity(); }
    std::uint64_t freeBytes() const { return bytes_.capacity() - bytes_.count(); }
    std::uint8_t* bytes() { return bytes_.data(); }
    const std::uint8_t* bytes() const { return bytes_.data(); }
    const char* text() const { return reinterpret_cast<const char*>(bytes_.data()); }

private:
    GrowableUnits<std::uint8_t> bytes_;
};

} // namespace vm
