// WideTextBuffer: a growable array of UTF-16 units that the text readers
// fill (line lists, XML text). It owns its block. Growth doubles the
// capacity (at least 4) and copies into a new block first, so a failed
// growth leaves the buffer exactly as it was.
//
// Not synchronised: the owner's lock covers it.
#pragma once

#include "applications/core/text/growable_units.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class WideTextBuffer {
public:
    HRESULT pushWideChar(char16_t unit) { return units_.push(unit); }
    // E_INVALIDARG for null units with a nonzero count.
    HRESULT appendWideChars(const char16_t* units, std::uint64_t n)
    {
        if (n != 0 && !units)
            return E_INVALIDARG;
        return units_.append(units, n);
    }
    // Capacity at least n: from max(2 x capacity, 4), doubled until it
    // reaches n. E_OUTOFMEMORY (buffer unchanged) when that cannot be had.
    HRESULT growWideBuffer(std::uint64_t n) { return units_.reserve(n); }

    // Null until the first growth.
    char16_t* wideTextBufferData() { return units_.data(); }
    const char16_t* wideTextBufferData() const { return units_.data(); }
    std::uint64_t count() const { return units_.count(); }
    std::uint64_t capacity() const { return units_.capacity(); }
    // Keeps the block.
    void clear() { units_.setCount(0); }

private:
    GrowableUnits<char16_t> units_;
};

} // namespace vm
