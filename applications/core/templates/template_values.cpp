// Template values: their conversions to numbers, the emptiness test of
// conditions, and their rendering into the output of a context.
#include "applications/core/templates/template_context.h"

#include "applications/core/base/string_object.h"
#include "applications/core/text/strict_number.h"
#include "platform/wide_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vm {

// ---------------------------------------------------------------------------
// Values.

void templateValueToDouble(TemplateValue* v)
{
    // Each case reads through `ref` before the assignment overwrites it, which matters because
    // `ref` and `number` share one union. There is no null check here, so the storage must be set;
    // `variantToDouble` tests it before calling.
    switch (v->type) {
    case TemplateValueType::Float:
        *v = TemplateValue::ofDouble(double(*static_cast<const float*>(v->ref)));
        break;
    case TemplateValueType::Int32:
        *v = TemplateValue::ofDouble(double(*static_cast<const std::int32_t*>(v->ref)));
        break;
    case TemplateValueType::UInt32:
        *v = TemplateValue::ofDouble(double(*static_cast<const std::uint32_t*>(v->ref)));
        break;
    case TemplateValueType::Bool:
        *v = TemplateValue::ofDouble(*static_cast<const std::uint8_t*>(v->ref) ? 1.0 : 0.0);
        break;
    // A Double already holds its number. Texts, date-times and unknown codes keep their type, so
    // `number` may be read afterwards only when the type is Double.
    default:
        break;
    }
}

namespace {

double wideTextToDouble(const char16_t* text)
{
    // The result of the parse is not checked. Starting from 0 gives a null text, or one for which
    // nothing is stored, a defined value.
    double value = 0.0;
    if (text)
        parseDoubleStrict(text, &value, textLength(text)); // the value counts whatever follows it
    return value;
}

} // namespace

// Leaves its argument untouched and accepts a null `ref` for the scalar types, unlike
// `templateValueToInt`, which reads them directly.
double variantToDouble(const TemplateValue& v)
{
    switch (v.type) {
    case TemplateValueType::Double:
        return v.number;
    case TemplateValueType::DateTime:
        return 0.0;
    case TemplateValueType::StringObject: {
        // `ref` points at a slot holding the object pointer, not at the object itself, so the slot
        // is tested before it is read.
        IString* const* slot = static_cast<IString* const*>(v.ref);
        return wideTextToDouble(slot ? stringText(*slot) : nullptr);
    }
    case TemplateValueType::WideText:
        return wideTextToDouble(static_cast<const char16_t*>(v.ref));
    case TemplateValueType::NarrowText: {
        double value = 0.0;
        parseNarrowDouble(static_cast<const char*>(v.ref), &value); // stored whatever follows it
        return value;
    }
    case TemplateValueType::Int32:
    case TemplateValueType::UInt32:
    case TemplateValueType::Bool: {
        if (!v.ref)
            return 0.0;
        // The conversion rewrites both type and payload, so it works on a copy of the const
        // argument. A UInt32 of 7 comes back as a Double of 7.0.
        TemplateValue copy = v;
        templateValueToDouble(&copy);
        return copy.number;
    }
    default:
        // Float, and any other code read as the float it refers to.
        return v.ref ? double(*static_cast<const float*>(v.ref)) : 0.0;
    }
}

namespace {

// Truncation of a double to 32 bits, defined for every input: NaN gives 0,
// magnitudes of 2^63 and beyond (infinities included) give 0x80000000, and
// everything else keeps the low 32 bits of its 64-bit integer part.
std::int32_t truncateTo32(double v)
{
    // NaN compares false with everything and would pass both range tests below, then reach an
    // integer cast that is undefined for it.
    if (std::isnan(v))
        return 0;
    const double t = std::trunc(v);
    // 2^63 is exact as a double while the largest 64-bit integer is not, hence `>=` above and `<`
    // below: -2^63 itself still fits and goes on to the cast.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
        return INT32_MIN;
    // Going through unsigned types keeps the low 32 bits. 4294967301.0 (2^32 + 5) gives 5,
    // 3000000000.0 gives -1294967296, and -1.9 is truncated to -1 and stays -1.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(t))));
}

// Serves both character widths. Skips spaces and tabs, takes at most one sign and stops at the
// first character that is not a digit, so " -12px" gives -12 and "abc" gives 0.
template <class Char>
std::int32_t decimalFromText(const Char* text)
{
    if (!text)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    // The increment consumes either sign, but only '-' sets the flag.
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // Accumulates unsigned so that too many digits wrap modulo 2^32 instead of overflowing a
    // signed type: "4294967297" gives 1.
    std::uint32_t v = 0;
    while (*text >= '0' && *text <= '9')
        v = v * 10u + std::uint32_t(*text++ - '0');
    // Negating before the cast lets "-2147483648" come out as the smallest 32-bit integer without
    // signed overflow.
    return static_cast<std::int32_t>(negative ? 0u - v : v);
}

} // namespace

// The scalar types need non-null storage here; only the text types accept a null pointer, which
// gives 0.
std::int32_t templateValueToInt(const TemplateValue& v)
{
    switch (v.type) {
    case TemplateValueType::Float:
        return truncateTo32(double(*static_cast<const float*>(v.ref)));
    case TemplateValueType::Double:
        return truncateTo32(v.number);
    case TemplateValueType::Int32:
        return *static_cast<const std::int32_t*>(v.ref);
    case TemplateValueType::UInt32:
        return static_cast<std::int32_t>(*static_cast<const std::uint32_t*>(v.ref));
    case TemplateValueType::Bool:
        // The byte is returned as stored, so a Bool byte of 2 gives 2 here but 1.0 from
        // `templateValueToDouble`.
        return *static_cast<const std::uint8_t*>(v.ref);
    case TemplateValueType::StringObject: {
        IString* const* slot = static_cast<IString* const*>(v.ref);
        return decimalFromText(slot ? stringText(*slot) : nullptr);
    }
    case TemplateValueType::WideText:
        return decimalFromText(static_cast<const char16_t*>(v.ref));
    case TemplateValueType::NarrowText:
        return decimalFromText(static_cast<const char*>(v.ref));
    default:
        return 0;
    }
}

// Numbers are empty when zero, texts when absent. The length of a text is not looked at, so a
// present text of no characters counts as not empty.
bool isTemplateValueEmpty(const TemplateValue& v)
{
    switch (v.type) {
    case TemplateValueType::Float:
        return *static_cast<const float*>(v.ref) == 0.0f;
    case TemplateValueType::Double:
        // Negative zero compares equal to zero and is empty; NaN does not and is not empty.
        return v.number == 0.0;
    case TemplateValueType::Int32:
        return *static_cast<const std::int32_t*>(v.ref) == 0;
    case TemplateValueType::UInt32:
        return *static_cast<const std::uint32_t*>(v.ref) == 0;
    case TemplateValueType::Bool:
        return *static_cast<const std::uint8_t*>(v.ref) == 0;
    case TemplateValueType::StringObject:
        return !v.ref || !*static_cast<IString* const*>(v.ref);
    case TemplateValueType::WideText:
    case TemplateValueType::NarrowText:
        return !v.ref;
    case TemplateValueType::DateTime: {
        const auto* d = static_cast<const TemplateDateTime*>(v.ref);
        // Only the date fields count: a value with a time of day but an all-zero date is still
        // empty.
        return !d || (d->year == 0 && d->month == 0 && d->dayOfWeek == 0 && d->day == 0);
    }
    default:
        return true;
    }
}

HRESULT parseBoolText(const char* text, bool* out)
{
    if (!text || !out)
        return E_POINTER;
    // Only spaces are skipped in front; a leading tab makes every word fail to match, although a
    // tab may follow the word.
    while (*text == ' ')
        ++text;
    // Returns the length of the matched word, or 0 for no match. Only the input is lowered, so `w`
    // must be lower case. A terminator in the input is a mismatch, which keeps the loop from
    // reading past the end.
    auto word = [&](const char* w) {
        std::size_t i = 0;
        for (; w[i]; ++i) {
            char ch = text[i];
            if (ch >= 'A' && ch <= 'Z')
                ch = char(ch + 32);
            if (ch != w[i])
                return std::size_t(0);
        }
        return i;
    };
    std::size_t n = 0;
    bool value = false;
    // The assignments inside the conditions leave the matched length in `n`, which locates the
    // character after the word.
    if ((n = word("true")) || (n = word("1")))
        value = true;
    else if ((n = word("false")) || (n = word("0")))
        value = false;
    else
        return E_UNEXPECTED;
    const char after = text[n];
    // "10" matches the word "1" and is then rejected here because of the '0' after it. `*out` is
    // written only on success.
    if (after != 0 && after != '\t' && after != ' ')
        return E_FAIL;
    *out = value;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Rendering.

namespace {

// Takes 64 bits so that signed and unsigned 32-bit values both keep their full range. The buffer
// must hold 1024 characters: 1023 for the conversion and one for the terminator, which `to_chars`
// does not write.
int writeDecimal(std::int64_t v, char* buffer)
{
    const auto r = std::to_chars(buffer, buffer + 1023, v);
    *r.ptr = 0;
    return int(r.ptr - buffer);
}

// Lower-case digits without prefix or leading zeros: 255 gives "ff", and -1 passed as its bit
// pattern gives "ffffffff".
int writeHex(std::uint32_t v, char* buffer)
{
    const auto r = std::to_chars(buffer, buffer + 1023, v, 16);
    *r.ptr = 0;
    return int(r.ptr - buffer);
}

int writeNonFinite(double v, char* buffer)
{
    const char* text = std::isnan(v) ? "nan" : v < 0 ? "-inf" : "inf";
    std::strcpy(buffer, text);
    return int(std::strlen(text));
}

// Trailing zeros of a fraction go, then a point left last.
int trimFraction(char* begin, int length)
{
    // Without a point the zeros belong to the integer, so "100" must stay whole. With one, "2.500"
    // becomes "2.5" and "3.000" becomes "3". The caller writes the new terminator.
    if (!std::memchr(begin, '.', std::size_t(length)))
        return length;
    while (length > 0 && begin[length - 1] == '0')
        --length;
    if (length > 0 && begin[length - 1] == '.')
        --length;
    return length;
}

} // namespace

int formatTemplateNumber(double v, char letter, std::uint32_t precision, char* buffer)
{
    constexpr int kCap = 1023;
    // The integer letters come before the finite test, so NaN and infinities take the fixed
    // results of `truncateTo32` instead of a word.
    if (letter == 'd')
        return writeDecimal(truncateTo32(v), buffer);
    if (letter == 'x')
        return writeHex(static_cast<std::uint32_t>(truncateTo32(v)), buffer);
    if (!std::isfinite(v))
        return writeNonFinite(v, buffer);
    if (letter == 'f') {
        // `round` takes halves away from zero, so 2.5 gives "3" and -2.5 gives "-3". Passing
        // through an integer also drops the sign of a small negative: -0.4 gives "0".
        if (precision == 0)
            return writeDecimal(truncateTo32(std::round(v)), buffer);
        const auto r = std::to_chars(buffer, buffer + kCap, v, std::chars_format::fixed, int(precision));
        if (r.ec != std::errc())
            return -1;
        *r.ptr = 0;
        return int(r.ptr - buffer);
    }
    // Significant digits; a precision of 0 counts as 1, as printf does.
    const int digits = precision == 0 ? 1 : int(precision);
    // The letters 'e' and 'g' and no letter share this path. The scientific form is made first
    // because its exponent already includes rounding: 9.9996 at four digits becomes 1.000e+01, so
    // the exponent is 1, not 0.
    char sci[1100];
    const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, digits - 1);
    if (r.ec != std::errc())
        return -1;
    *r.ptr = 0;
    char* e = std::strchr(sci, 'e');
    const int exponent = std::atoi(e + 1);
    // Plain notation covers exponents from -1 to `digits` - 1. At six digits 0.25 stays "0.25",
    // while 0.025 becomes "2.5e-002" and 1234567 becomes "1.23457e+006".
    if (exponent < -1 || exponent >= digits) {
        // Mantissa with its point kept before the exponent ("5.e-002").
        int mantissa = int(e - sci);
        if (!std::memchr(sci, '.', std::size_t(mantissa))) {
            // A single digit is rendered without a point, so the exponent part, terminator
            // included, moves up by one to make room for it.
            std::memmove(sci + mantissa + 1, sci + mantissa, std::strlen(sci + mantissa) + 1);
            sci[mantissa++] = '.';
            e = sci + mantissa;
        }
        // The point ends this loop, so the leading digit is never removed.
        while (mantissa > 0 && sci[mantissa - 1] == '0')
            --mantissa;
        const unsigned magnitude = unsigned(exponent < 0 ? -exponent : exponent);
        char tail[16];
        // The exponent is rewritten with at least three digits and a sign, in place of the shorter
        // one from `to_chars`.
        const int tailLength = std::snprintf(tail, sizeof tail, "e%c%03u", exponent < 0 ? '-' : '+', magnitude);
        if (mantissa + tailLength > kCap)
            return -1;
        std::memcpy(buffer, sci, std::size_t(mantissa));
        std::memcpy(buffer + mantissa, tail, std::size_t(tailLength) + 1);
        return mantissa + tailLength;
    }
    // The number of decimals brings the total to `digits` significant ones: 123.456 at four digits
    // has exponent 2, so one decimal, "123.5". The range test above keeps this count from going
    // negative.
    const auto f = std::to_chars(buffer, buffer + kCap, v, std::chars_format::fixed, digits - 1 - exponent);
    if (f.ec != std::errc())
        return -1;
    int length = trimFraction(buffer, int(f.ptr - buffer));
    if (length == 0 || (length == 1 && buffer[0] == '-'))
        buffer[length++] = '0';
    buffer[length] = 0;
    return length;
}

namespace {

// Goes through `writeTemplateText` one unit at a time, so fill follows the same width rules as
// text. A failure leaves the units already written in the output.
HRESULT writeFill(TemplateContext* c, char16_t fill, std::uint64_t n)
{
    for (std::uint64_t i = 0; i < n; ++i)
        VM_RETURN_IF_FAILED(writeTemplateText(c, &fill, 1));
    return S_OK;
}

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Thirteen entries let a month number from 1 to 12 index directly, with 0 reading "Unk".
const char* const kMonthNames[13] = {"Unk", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

HRESULT writePadded(TemplateContext* c, std::uint64_t length, char16_t fill, std::uint32_t width, bool right,
                    auto&& writeBody)
{
    // The comparison guards the unsigned subtraction. A body longer than the width is written
    // whole, never cut: length 3 in width 5 gets two fill characters, length 7 gets none.
    const std::uint64_t pad = width > length ? width - length : 0;
    if (right)
        VM_RETURN_IF_FAILED(writeFill(c, fill, pad));
    VM_RETURN_IF_FAILED(writeBody());
    if (!right)
        VM_RETURN_IF_FAILED(writeFill(c, fill, pad));
    return S_OK;
}

// A text value into 8-bit output as UTF-8; the padding counts characters.
HRESULT writeUtf8Value(TemplateContext* c, const char16_t* text, std::uint64_t length, char16_t fill,
                       std::uint32_t width, bool right)
{
    // The padding uses the UTF-16 length, not the byte count: one accented letter of two bytes in
    // width 3 still gets two fill characters. A surrogate pair counts as two.
    const std::string bytes = utf16ToUtf8(std::u16string_view(text, length));
    return writePadded(c, length, fill, width, right,
                       [&] { return writeTemplateText(c, bytes.data(), std::uint64_t(bytes.size())); });
}

} // namespace

// Present texts are written straight from their storage, whatever their length, and return from
// their case. The other types render into `buffer` and share the padded write at the end.
HRESULT formatTemplateValue(TemplateContext* c, const TemplateValue& v, char16_t fill, std::uint32_t width, bool right,
                            std::uint32_t precision, char letter)
{
    if (!c)
        return E_POINTER;
    char buffer[1024];
    // Stays negative when a case breaks out on a null pointer or a number does not fit; the test
    // after the switch tells the two apart by type.
    int n = -1;
    switch (v.type) {
    case TemplateValueType::Float:
        n = formatTemplateNumber(double(*static_cast<const float*>(v.ref)), letter, precision, buffer);
        break;
    case TemplateValueType::Double:
        n = formatTemplateNumber(v.number, letter, precision, buffer);
        break;
    case TemplateValueType::Int32: {
        const std::int32_t i = *static_cast<const std::int32_t*>(v.ref);
        // Integers honour only 'x'. Other letters and the precision have no effect, and the value
        // never passes through a double.
        n = letter == 'x' ? writeHex(static_cast<std::uint32_t>(i), buffer) : writeDecimal(i, buffer);
        break;
    }
    case TemplateValueType::UInt32: {
        const std::uint32_t u = *static_cast<const std::uint32_t*>(v.ref);
        n = letter == 'x' ? writeHex(u, buffer) : writeDecimal(u, buffer);
        break;
    }
    case TemplateValueType::StringObject: {
        IString* const* slot = static_cast<IString* const*>(v.ref);
        const char16_t* text = slot && *slot ? stringText(*slot) : nullptr;
        if (!text)
            break;
        const std::uint64_t length = stringLength(StringHolder(*slot));
        // Both conditions are needed: 16-bit output takes the units as they are, and 8-bit output
        // without `utf8Values` goes through the one-byte conversion of `writeTemplateText`.
        if (c->narrowOutput() && c->utf8Values)
            return writeUtf8Value(c, text, length, fill, width, right);
        return writePadded(c, length, fill, width, right, [&] { return writeTemplateText(c, text, length); });
    }
    case TemplateValueType::WideText: {
        const auto* text = static_cast<const char16_t*>(v.ref);
        if (!text)
            break;
        const std::uint64_t length = textLength(text);
        if (c->narrowOutput() && c->utf8Values)
            return writeUtf8Value(c, text, length, fill, width, right);
        return writePadded(c, length, fill, width, right, [&] { return writeTemplateText(c, text, length); });
    }
    case TemplateValueType::NarrowText: {
        const auto* text = static_cast<const char*>(v.ref);
        if (!text)
            break;
        const std::uint64_t length = std::strlen(text);
        // Bytes are passed on without conversion even when `utf8Values` is set, and the padding
        // counts bytes.
        return writePadded(c, length, fill, width, right, [&] { return writeTemplateText(c, text, length); });
    }
    case TemplateValueType::DateTime: {
        const auto* d = static_cast<const TemplateDateTime*>(v.ref);
        if (!d)
            break;
        // Out-of-range day and month numbers read "Unk" rather than
        // indexing past the name tables.
        const char* dayName = d->dayOfWeek < 7 ? kDayNames[d->dayOfWeek] : "Unk";
        const char* monthName = d->month < 13 ? kMonthNames[d->month] : "Unk";
        // The time fields are padded to two digits, so 9, 7 and 3 read "09:07:03"; the day is not
        // padded, and milliseconds are left out.
        n = std::snprintf(buffer, sizeof buffer, "%.3s, %.3s %d, %d %.2d:%.2d:%.2d", dayName, monthName, d->day,
                          d->year, d->hour, d->minute, d->second);
        break;
    }
    case TemplateValueType::Bool:
        n = std::snprintf(buffer, sizeof buffer, "%s", *static_cast<const std::uint8_t*>(v.ref) ? "true" : "false");
        break;
    default:
        // An unknown type code fails before anything is written, fill included.
        return E_INVALIDARG;
    }
    if (n < 0) {
        // Absent texts render as "(null)"; numbers that do not fit fail.
        if (v.type != TemplateValueType::StringObject && v.type != TemplateValueType::WideText &&
            v.type != TemplateValueType::NarrowText && v.type != TemplateValueType::DateTime)
            return E_INVALIDARG;
        std::strcpy(buffer, "(null)");
        n = 6;
    }
    // The "(null)" text is padded like any other body: right-aligned in width 8 it gets two fill
    // characters in front.
    return writePadded(c, std::uint64_t(n), fill, width, right,
                       [&] { return writeTemplateText(c, buffer, std::uint64_t(n)); });
}

} // namespace vm
