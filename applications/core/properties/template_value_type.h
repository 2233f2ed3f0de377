// The type code every caller passes with a message-template argument. It is
// a code set of its own, never mixed with the property value types.
#pragma once

#include <cstdint>

namespace vm {

enum class TemplateValueType : std::uint32_t {
    Float = 0,        // address of a 32-bit float
    Double = 1,       // the 64-bit float itself, once evaluated
    Int32 = 2,        // address of a 32-bit signed integer
    UInt32 = 3,       // address of a 32-bit unsigned integer
    StringObject = 4, // a slot holding an IString
    WideText = 5,     // address of a zero-terminated UTF-16 text
    NarrowText = 6,   // address of a zero-terminated 8-bit text
    DateTime = 7,     // address of eight 16-bit fields: year, month, day of week, day, h, m, s, ms
    Bool = 8,         // address of one byte, zero is false
};

inline constexpr std::uint32_t kTemplateValueTypeCount = 9;

} // namespace vm
