// Two small slots that document objects embed:
// - `ExchangeFlag`: the control-point store's one-byte flag, set and read
//   back in one step, so a caller can set it and restore what it was;
// - `EntityText`: the text of a document entity (the map document's name),
//   read as characters that stay valid until the text is replaced.
// Neither locks: their owners read and write them on one thread.
#pragma once

#include "applications/core/base/string_object.h"

#include <cstdint>

namespace vm {

class ExchangeFlag {
public:
    // Keeps the low byte of `value` and answers the byte held before (0 for
    // a new flag).
    std::uint8_t exchange(std::uint32_t value)
    {
        const std::uint8_t previous = flag_;
        flag_ = static_cast<std::uint8_t>(value & 0xFF);
        return previous;
    }
    std::uint8_t value() const { return flag_; }

private:
    std::uint8_t flag_ = 0;
};

class EntityText {
public:
    // The characters, or null when there is no text.
    const char16_t* text() const { return stringText(text_); }
    // A copy of `text`; null clears it. E_OUTOFMEMORY keeps the old text.
    HRESULT setText(const char16_t* text) { return setString(text_, text); }

private:
    StringHolder text_;
};

} // namespace vm
