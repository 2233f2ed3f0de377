// WideTextBuffer: a growable array of UTF-16 units that the text readers
// fill (line lists, XML text). It owns its block. Growth doubles the
// capacity (at least 4) and copies into a new block first, so a failed
// growth leaves the buffer exactly as it was.
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class WideTextBuffer {
public:
    WideTextBuffer() = default;
    WideTextBuffer(const WideTextBuffer&) = delete;
    WideTextBuffer& operator=(const WideTextBuffer&) = delete;
    WideTextBuffer(WideTextBuffer&& other) noexcept;
    WideTextBuffer& operator=(WideTextBuffer&& other) noexcept;
    ~WideTextBuffer();

    HRESULT pushWideChar(char16_t unit);
    // E_INVALIDARG for null units with a nonzero count.
    HRESULT appendWideChars(const char16_t* units, std::uint64_t n);
    // Capacity at least n: from max(2 x capacity, 4), doubled until it
    // reaches n. E_OUTOFMEMORY (buffer unchanged) when that cannot be had.
    HRESULT growWideBuffer(std::uint64_t n);
    // Capacity max(2 x capacity, 4).
    HRESULT doubleWideBuffer();

    // Null until the first growth.
    char16_t* wideTextBufferData() { return units_; }
    const char16_t* wideTextBufferData() const { return units_; }
    std::uint64_t count() const { return count_; }
    std::uint64_t capacity() const { return capacity_; }
    // Keeps the block.
    void clear() { count_ = 0; }

private:
    HRESULT moveTo(std::uint64_t capacity);

    std::uint64_t capacity_ = 0;
    std::uint64_t count_ = 0;
    char16_t* units_ = nullptr;
};

} // namespace vm
