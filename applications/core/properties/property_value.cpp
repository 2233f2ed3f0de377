#include "applications/core/properties/property_value.h"

#include "applications/core/base/memory.h"
#include "applications/core/text/strict_number.h"
#include "platform/wide_format.h"
#include "platform/wide_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vm {

// ---------------------------------------------------------------------------
// Setters

HRESULT PropertyValue::setInt32(std::int32_t v)
{
    type = PropertyValueType::Int32;
    payload = static_cast<std::uint32_t>(v);
    return S_OK;
}

HRESULT PropertyValue::setUInt32(std::uint32_t v)
{
    type = PropertyValueType::UInt32;
    payload = v;
    return S_OK;
}

HRESULT PropertyValue::setBool(std::uint32_t b)
{
    type = PropertyValueType::Bool;
    payload = b & 0xFFu;
    return S_OK;
}

HRESULT PropertyValue::setDouble(double x)
{
    type = PropertyValueType::Double;
    payload = std::bit_cast<std::uint64_t>(x);
    return S_OK;
}

HRESULT PropertyValue::setFloat(float x) { return setDouble(static_cast<double>(x)); }

HRESULT PropertyValue::setText(const char16_t* chars)
{
    type = PropertyValueType::Text;
    return setString(text, chars);
}

HRESULT PropertyValue::setLatin1Text(const char* chars)
{
    type = PropertyValueType::Text;
    return setStringFromAnsi(text, chars);
}

HRESULT PropertyValue::setTextObject(IString* object)
{
    type = PropertyValueType::Text;
    text.retain(object);
    return S_OK;
}

HRESULT PropertyValue::clear()
{
    type = PropertyValueType::Void;
    payload = 0;
    return S_OK;
}

double PropertyValue::real() const { return std::bit_cast<double>(payload); }

// ---------------------------------------------------------------------------
// Reading numbers from text. These follow the C runtime's wide readers
// (strtol, strtoul with base 0, strtod) with a 32-bit long and the full
// stop as the decimal point, whatever the process locale.

namespace {

bool isBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

const char16_t* skipBlanks(const char16_t* p)
{
    while (isBlank(*p))
        ++p;
    return p;
}

std::int32_t readInt32(const char16_t* p)
{
    p = skipBlanks(p);
    bool negative = false;
    if (*p == u'-' || *p == u'+')
        negative = *p++ == u'-';
    // Magnitude up to 2^31, where both signs saturate.
    constexpr std::uint64_t kLimit = std::uint64_t(1) << 31;
    std::uint64_t magnitude = 0;
    for (; isDigit(*p); ++p) {
        magnitude = magnitude * 10 + std::uint64_t(*p - u'0');
        if (magnitude > kLimit)
            magnitude = kLimit;
    }
    if (negative)
        return magnitude >= kLimit ? std::numeric_limits<std::int32_t>::min()
                                   : -static_cast<std::int32_t>(magnitude);
    return magnitude >= kLimit ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(magnitude);
}

std::uint32_t readUInt32AutoBase(const char16_t* p)
{
    p = skipBlanks(p);
    bool negative = false;
    if (*p == u'-' || *p == u'+')
        negative = *p++ == u'-';
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // One past the largest value marks an overflow, which gives the largest
    // value whatever the sign.
    const std::uint64_t value = scanAutoBaseDigits(p, kMax + 1, nullptr);
    if (value > kMax)
        return std::numeric_limits<std::uint32_t>::max();
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    return negative ? 0u - v : v;
}

// Digits from the start, saturating at the largest 32-bit value.
template <class Char>
std::uint32_t readUnsignedDecimal(const Char* p)
{
    if (!p)
        return 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t value = 0;
    for (; *p >= Char('0') && *p <= Char('9'); ++p) {
        value = value * 10 + std::uint64_t(*p - Char('0'));
        if (value > kMax)
            value = kMax;
    }
    return static_cast<std::uint32_t>(value);
}

double readDouble(const char16_t* p)
{
    p = skipBlanks(p);
    bool negative = false;
    if (*p == u'-' || *p == u'+')
        negative = *p++ == u'-';
    const char16_t* number = p;
    std::size_t digits = 0;
    for (; isDigit(*p); ++p)
        ++digits;
    if (*p == u'.') {
        ++p;
        for (; isDigit(*p); ++p)
            ++digits;
    }
    if (digits == 0)
        return 0.0;
    // An exponent counts only when at least one digit follows its sign.
    if (*p == u'e' || *p == u'E') {
        const char16_t* q = p + 1;
        if (*q == u'+' || *q == u'-')
            ++q;
        if (isDigit(*q)) {
            p = q;
            while (isDigit(*p))
                ++p;
        }
    }
    const std::size_t length = static_cast<std::size_t>(p - number);

    char local[256] = {};
    char* narrow = local;
    if (length >= sizeof(local)) {
        narrow = static_cast<char*>(allocateBlock(length + 1));
        if (!narrow)
            return 0.0;
    }
    for (std::size_t i = 0; i < length; ++i)
        narrow[i] = static_cast<char>(number[i]);
    double value = 0.0;
    const auto result = std::from_chars(narrow, narrow + length, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; strtod gives infinity for an
        // overflow and zero for an underflow. Tell them apart by the decimal
        // magnitude: the position of the first significant digit plus the
        // exponent.
        std::int64_t magnitude = 0;
        std::size_t i = 0;
        bool seenSignificant = false;
        bool afterPoint = false;
        for (; i < length && narrow[i] != 'e' && narrow[i] != 'E'; ++i) {
            if (narrow[i] == '.') {
                afterPoint = true;
                continue;
            }
            if (!seenSignificant && narrow[i] != '0') {
                seenSignificant = true;
            }
            if (!afterPoint && seenSignificant)
                ++magnitude;
            if (afterPoint && !seenSignificant)
                --magnitude;
        }
        std::int64_t exponent = 0;
        if (i < length) {
            ++i;
            bool negativeExponent = false;
            if (narrow[i] == '+' || narrow[i] == '-')
                negativeExponent = narrow[i++] == '-';
            for (; i < length; ++i)
                exponent = exponent > 100000 ? exponent : exponent * 10 + (narrow[i] - '0');
            if (negativeExponent)
                exponent = -exponent;
        }
        value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    if (narrow != local)
        freeBlock(narrow);
    return negative ? -value : value;
}

bool textIsTrue(const char16_t* p)
{
    if (p[0] == u'1' && p[1] == 0)
        return true;
    static const char16_t kTrue[] = u"true";
    for (int i = 0; i < 4; ++i) {
        if (asciiLower(p[i]) != kTrue[i])
            return false;
    }
    return p[4] == 0;
}

std::int64_t truncateToInt64(double x)
{
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

} // namespace

// Truncation toward zero with the out-of-range answer of the processor's
// conversion made explicit (the plain cast would be undefined).
std::int32_t truncateToInt32(double x)
{
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

// ---------------------------------------------------------------------------
// Conversions

const char16_t* variantText(const PropertyValue& value)
{
    if (value.type != PropertyValueType::Text)
        return nullptr;
    return stringText(value.text);
}

std::int32_t variantToInt32(const PropertyValue& value)
{
    switch (value.type) {
    case PropertyValueType::Int32: return value.int32();
    case PropertyValueType::UInt32:
        return value.uint32() > 2147483647u ? 2147483647 : static_cast<std::int32_t>(value.uint32());
    case PropertyValueType::Bool: return value.uint32() != 0 ? 1 : 0;
    case PropertyValueType::Double: return truncateToInt32(value.real());
    case PropertyValueType::Text: {
        const char16_t* text = variantText(value);
        return text ? readInt32(text) : 0;
    }
    default: return 0;
    }
}

std::uint32_t variantToUInt32(const PropertyValue& value)
{
    switch (value.type) {
    case PropertyValueType::Int32: return value.int32() < 0 ? 0u : value.uint32();
    case PropertyValueType::UInt32: return value.uint32();
    case PropertyValueType::Bool: return value.uint32() != 0 ? 1u : 0u;
    case PropertyValueType::Double: {
        // Through a 64-bit integer, keeping its low 32 bits (-1.0 gives
        // 4294967295); beyond the 64-bit range the result is 0.
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(truncateToInt64(value.real())));
    }
    case PropertyValueType::Text: {
        const char16_t* text = variantText(value);
        return text ? readUInt32AutoBase(text) : 0u;
    }
    default: return 0;
    }
}

double variantToDouble(const PropertyValue& value)
{
    switch (value.type) {
    case PropertyValueType::Int32: return static_cast<double>(value.int32());
    case PropertyValueType::UInt32: return static_cast<double>(value.uint32());
    case PropertyValueType::Bool: return value.uint32() != 0 ? 1.0 : 0.0;
    case PropertyValueType::Double: return value.real();
    case PropertyValueType::Text: {
        const char16_t* text = variantText(value);
        return text ? readDouble(text) : 0.0;
    }
    default: return 0.0;
    }
}

float variantToFloat(const PropertyValue& value)
{
    switch (value.type) {
    case PropertyValueType::Int32: return static_cast<float>(value.int32());
    case PropertyValueType::UInt32: return static_cast<float>(value.uint32());
    default: return static_cast<float>(variantToDouble(value));
    }
}

bool variantToBool(const PropertyValue& value)
{
    switch (value.type) {
    case PropertyValueType::Int32:
    case PropertyValueType::UInt32:
    case PropertyValueType::Bool: return value.uint32() != 0;
    case PropertyValueType::Double: return value.real() != 0.0;
    case PropertyValueType::Text: {
        const char16_t* text = variantText(value);
        return text && textIsTrue(text);
    }
    default: return false;
    }
}

HRESULT variantToText(const PropertyValue& value, char16_t* buffer)
{
    if (!buffer)
        return E_POINTER;
    constexpr std::size_t kCap = kPropertyTextCapacity;
    int n = -1;
    switch (value.type) {
    case PropertyValueType::Void: n = formatText(buffer, kCap, u"void"); break;
    case PropertyValueType::Int32: n = formatText(buffer, kCap, u"%d", value.int32()); break;
    case PropertyValueType::UInt32: n = formatText(buffer, kCap, u"0x%x", value.uint32()); break;
    case PropertyValueType::Bool: n = formatText(buffer, kCap, value.uint32() != 0 ? u"true" : u"false"); break;
    case PropertyValueType::Double: {
        // Fixed-point magnitudes from about 1e54 do not fit: E_FAIL.
        n = formatText(buffer, kCap, u"%.8f", value.real());
        if (n < 0)
            break;
        const char16_t* point = nullptr;
        for (int i = 0; i < n; ++i) {
            if (buffer[i] == u'.')
                point = buffer + i;
        }
        if (point) {
            while (n > 0 && buffer[n - 1] == u'0' && buffer + n - 2 != point)
                buffer[--n] = 0;
        }
        break;
    }
    case PropertyValueType::Text: {
        const char16_t* text = variantText(value);
        if (!text)
            return E_FAIL;
        const std::size_t length = textLength(text);
        if (length >= kCap)
            return E_UNEXPECTED;
        std::memcpy(buffer, text, (length + 1) * sizeof(char16_t));
        return S_OK;
    }
    default: return E_FAIL;
    }
    if (n < 0) {
        buffer[0] = 0;
        return E_FAIL;
    }
    return S_OK;
}

std::uint64_t variantTextLength(const PropertyValue& value)
{
    switch (value.type) {
    case PropertyValueType::Void:
    case PropertyValueType::Bool: return 5;
    case PropertyValueType::Int32:
    case PropertyValueType::UInt32:
    case PropertyValueType::Double: return 33;
    case PropertyValueType::Text: return stringLength(value.text);
    default: return 0;
    }
}

StringHolder variantToString(const PropertyValue& value)
{
    if (value.type == PropertyValueType::Text)
        return value.text;
    char16_t buffer[kPropertyTextCapacity];
    StringHolder result;
    if (SUCCEEDED(variantToText(value, buffer)))
        (void)setString(result, buffer);
    return result;
}

HRESULT variantToOleVariant(const PropertyValue& value, VARIANT* out)
{
    if (!out)
        return E_POINTER;
    VariantInit(out);
    switch (value.type) {
    case PropertyValueType::UInt32:
        out->vt = VT_UI4;
        out->ulVal = variantToUInt32(value);
        return S_OK;
    case PropertyValueType::Bool:
        out->vt = VT_BOOL;
        out->boolVal = variantToBool(value) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    case PropertyValueType::Double:
        out->vt = VT_R8;
        out->dblVal = value.real();
        return S_OK;
    case PropertyValueType::Text: {
        out->vt = VT_BSTR;
        const char16_t* text = variantText(value);
        out->bstrVal = text ? SysAllocString(text) : nullptr;
        return text && !out->bstrVal ? E_OUTOFMEMORY : S_OK;
    }
    case PropertyValueType::Int32:
    default:
        out->vt = VT_I4;
        out->lVal = variantToInt32(value);
        return S_OK;
    }
}

HRESULT variantFromOleVariant(PropertyValue& value, const VARIANT& variant)
{
    switch (variant.vt) {
    case VT_I4: return value.setInt32(variant.lVal);
    case VT_INT: return value.setInt32(variant.intVal);
    case VT_BOOL: return value.setInt32(static_cast<std::int32_t>(variant.boolVal));
    case VT_UI4: return value.setInt32(static_cast<std::int32_t>(variant.ulVal));
    case VT_UINT: return value.setInt32(static_cast<std::int32_t>(variant.uintVal));
    case VT_R4: return value.setFloat(variant.fltVal);
    case VT_R8: return value.setDouble(variant.dblVal);
    case VT_BSTR: {
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, variant.bstrVal));
        value.text = std::move(text);
        value.type = PropertyValueType::Text;
        return S_OK;
    }
    default: return E_UNEXPECTED;
    }
}

std::int64_t variantToInt(std::uint64_t word, TemplateValueType type)
{
    const void* address = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(word));
    switch (type) {
    case TemplateValueType::Float: {
        if (!address)
            return 0;
        float f;
        std::memcpy(&f, address, sizeof f);
        return truncateToInt64(static_cast<double>(f));
    }
    case TemplateValueType::Double: return truncateToInt64(std::bit_cast<double>(word));
    case TemplateValueType::Int32:
    case TemplateValueType::UInt32: {
        if (!address)
            return 0;
        std::uint32_t v;
        std::memcpy(&v, address, sizeof v);
        return v;
    }
    case TemplateValueType::StringObject:
        return readUnsignedDecimal(stringText(static_cast<IString*>(const_cast<void*>(address))));
    case TemplateValueType::WideText: return readUnsignedDecimal(static_cast<const char16_t*>(address));
    case TemplateValueType::NarrowText: return readUnsignedDecimal(static_cast<const char*>(address));
    case TemplateValueType::DateTime: return 0;
    case TemplateValueType::Bool: return address ? *static_cast<const std::uint8_t*>(address) : 0;
    default: return 0;
    }
}

} // namespace vm
