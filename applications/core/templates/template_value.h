// A typed value of the message-template language: what a variable refers
// to, or the number an expression produced.
#pragma once

#include "applications/core/properties/template_value_type.h"

#include <cstdint>

namespace vm {

struct IString;

// Storage shapes behind the reference, by type: Float `const float*`,
// Int32 `const int32_t*`, UInt32 `const uint32_t*`, StringObject a slot
// `IString* const*`, WideText `const char16_t*`, NarrowText `const char*`,
// DateTime `const TemplateDateTime*`, Bool `const uint8_t*`. A Double is
// held by value in `number`.
struct TemplateValue {
    TemplateValueType type = TemplateValueType::Double;
    union {
        const void* ref;
        double number;
    };
    TemplateValue() : number(0.0) {}
    static TemplateValue ofDouble(double v)
    {
        TemplateValue t;
        t.type = TemplateValueType::Double;
        t.number = v;
        return t;
    }
    static TemplateValue ofRef(TemplateValueType type, const void* storage)
    {
        TemplateValue t;
        t.type = type;
        t.ref = storage;
        return t;
    }
};

struct TemplateDateTime {
    std::uint16_t year;
    std::uint16_t month;     // 1-12
    std::uint16_t dayOfWeek; // 0 Sunday - 6 Saturday
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint16_t milliseconds;
};

} // namespace vm
