// PropertyValue: the typed value of a setting, an option or an XML value,
// with every conversion the system relies on. A plain record: copies share
// the text object (one more reference), never its characters. Only a Text
// value's text member is ever read.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/properties/template_value_type.h"
#include "platform/variant.h"

#include <cstdint>

namespace vm {

enum class PropertyValueType : std::int32_t {
    Void = 0,   // absent or undetermined
    Int32 = 1,
    UInt32 = 2,
    Bool = 3,   // 32-bit word holding 1 or 0
    Double = 4, // single precision is widened and stored as this
    Text = 5,
};

// Wide characters `variantToText` writes at most, terminator included.
inline constexpr std::size_t kPropertyTextCapacity = 64;

struct PropertyValue {
    StringHolder text;
    PropertyValueType type = PropertyValueType::Void;
    // The number: a 32-bit integer or boolean in the low four bytes, or the
    // bits of a double.
    std::uint64_t payload = 0;

    HRESULT setInt32(std::int32_t v);
    HRESULT setUInt32(std::uint32_t v);
    // The low byte of b, so 1 or 0 for a real boolean.
    HRESULT setBool(std::uint32_t b);
    HRESULT setDouble(double x);
    HRESULT setFloat(float x);
    // A new string holding a copy of the characters; its failure is
    // returned (the type is Text either way).
    HRESULT setText(const char16_t* text);
    // Each byte becomes one UTF-16 unit.
    HRESULT setLatin1Text(const char* text);
    // Shares the given string object.
    HRESULT setTextObject(IString* text);
    // Void, payload 0.
    HRESULT clear();

    std::int32_t int32() const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(payload)); }
    std::uint32_t uint32() const { return static_cast<std::uint32_t>(payload); }
    double real() const;
};

// The Double to Int32 rule of the values: truncation toward zero; NaN and
// values outside the 32-bit range give -2147483648.
std::int32_t truncateToInt32(double x);

std::int32_t variantToInt32(const PropertyValue& value);
std::uint32_t variantToUInt32(const PropertyValue& value);
float variantToFloat(const PropertyValue& value);
double variantToDouble(const PropertyValue& value);
bool variantToBool(const PropertyValue& value);

// The characters of a Text value; null for other types or without text.
const char16_t* variantText(const PropertyValue& value);

// The text form into `buffer` of kPropertyTextCapacity units: "void",
// decimal, "0x" + lower-case hex, "true"/"false", "%.8f" without trailing
// zeros beyond the first decimal, or the text itself. A text of 64 units or
// more gives E_UNEXPECTED and writes nothing; a number that does not fit or
// a Text value without text gives E_FAIL; a null buffer E_POINTER.
HRESULT variantToText(const PropertyValue& value, char16_t* buffer);

// Upper estimate of the text form's length, for sizing buffers.
std::uint64_t variantTextLength(const PropertyValue& value);

// The text form as a string object; a Text value hands out its own text
// object. Empty when the text form fails.
StringHolder variantToString(const PropertyValue& value);

// Fills `out` (taken as empty). E_OUTOFMEMORY when a BSTR cannot be made
// (the variant is then VT_BSTR with a null string); E_POINTER for null.
HRESULT variantToOleVariant(const PropertyValue& value, VARIANT* out);

// Sets the value from an automation variant. E_UNEXPECTED for a type this
// system does not exchange (value unchanged); a string failure is returned
// with the value's type kept.
HRESULT variantFromOleVariant(PropertyValue& value, const VARIANT& variant);

// The integer form of one message-template argument: `word` holds the value
// (Double) or the address of its storage (see TemplateValueType). Texts are
// read as unsigned decimals; a date-time gives 0, as does a null address or
// an unknown code.
std::int64_t variantToInt(std::uint64_t word, TemplateValueType type);

} // namespace vm
