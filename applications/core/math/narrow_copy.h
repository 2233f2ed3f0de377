// Copies a UTF-16 text into a fixed 8-bit buffer for an export that writes
// single-byte names: each unit keeps its low byte only (no conversion), and
// the copy stops at the buffer's end with the terminator always written.
#pragma once

#include <cstdint>

namespace vm {

// Returns the bytes left free after the terminator. A zero size (or a null
// buffer) writes nothing and returns 0; a null text copies as empty.
std::uint32_t narrowCopy(const char16_t* text, char* buffer, std::uint32_t size);

} // namespace vm
