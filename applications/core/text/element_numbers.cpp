/*
 * Writes numbers and GUIDs as text and reads numbers back, without consulting a locale. The append
 * functions format into a local array and hand its exact length to the TextBuilder, since
 * std::to_chars adds no terminator. The parsers first copy the attribute into a 64-byte ASCII
 * buffer, then handle blanks and sign themselves and leave the digits to std::from_chars. They
 * store a result only when they return true.
 */
#include "applications/core/text/element_numbers.h"

#include <cctype>
#include <charconv>
#include <cstring>

namespace vm {

// Highest digit first, padded with zeros: 0x1F with 4 digits gives "001F". `p` moves on, so
// successive calls join up.
static void putHex(char16_t*& p, std::uint32_t value, int digits)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (int k = digits - 1; k >= 0; --k)
        *p++ = kDigits[(value >> (4 * k)) & 0xF];
}

void guidDigits(const GUID& g, char16_t (&out)[33])
{
    char16_t* p = out;
    putHex(p, g.Data1, 8);
    putHex(p, g.Data2, 4);
    putHex(p, g.Data3, 4);
    for (std::uint8_t b : g.Data4)
        putHex(p, b, 2);
    *p = 0;
}

HRESULT appendText(TextBuilder& b, const char* text) { return b.appendBytes(text, std::strlen(text)); }

HRESULT appendScientific(TextBuilder& b, double value)
{
    // Sixteen digits after the point make 17 significant ones, enough to read back the same
    // double.
    char digits[64];
    const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, 16);
    if (r.ec != std::errc())
        return E_FAIL;
    return b.appendBytes(digits, static_cast<std::uint64_t>(r.ptr - digits));
}

HRESULT appendFixed(TextBuilder& b, double value)
{
    // The largest double has 309 digits before the point; sign, point and six decimals still fit.
    char digits[400];
    const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    if (r.ec != std::errc())
        return E_FAIL;
    return b.appendBytes(digits, static_cast<std::uint64_t>(r.ptr - digits));
}

HRESULT appendInteger(TextBuilder& b, std::int32_t value)
{
    // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room.
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    return b.appendBytes(digits, static_cast<std::uint64_t>(r.ptr - digits));
}

// The attribute's leading ASCII text, at most 63 characters; a character
// outside ASCII ends it.
static void narrowNumber(const char16_t* value, char (&out)[64])
{
    // A null value becomes an empty text, which both parsers then refuse.
    std::size_t n = 0;
    if (value)
        for (; value[n] && value[n] < 0x80 && n + 1 < sizeof out; ++n)
            out[n] = static_cast<char>(value[n]);
    out[n] = 0;
}

static const char* skipBlanks(const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    return p;
}

// As a "%lf" conversion reads it: blanks, a sign, then the longest number
// that follows. False when there is none.
bool parseDouble(const char16_t* value, double* out)
{
    char text[64];
    narrowNumber(value, text);
    const char* p = skipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // std::from_chars accepts a "-" of its own, so without this test "+-5" would pass as a number.
    if (*p == '+' || *p == '-')
        return false;
    double v = 0;
    const auto r = std::from_chars(p, text + std::strlen(text), v, std::chars_format::general);
    if (r.ptr == p)
        return false;
    *out = negative ? -v : v;
    return true;
}

// As a "%i" conversion reads it: blanks, a sign, then "0x" for
// hexadecimal, a leading 0 for octal, else decimal; the value is cut to 32
// bits as an int would be.
bool parseInteger(const char16_t* value, std::int32_t* out)
{
    char text[64];
    narrowNumber(value, text);
    const char* p = skipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int base = 10;
    // A digit must follow the "0x"; otherwise "0xg" is read as octal and gives 0 from its leading
    // zero. "010" gives 8, and "08" gives 0 because octal stops at the 8.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(p[2]))) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    std::uint64_t v = 0;
    const char* end = text + std::strlen(text);
    const auto r = std::from_chars(p, end, v, base);
    if (r.ptr == p)
        return false;
    // Reached only when the digits exceed 64 bits. After the cut to 32 bits, such a positive text
    // yields -1 and a negative one 0.
    if (r.ec == std::errc::result_out_of_range)
        v = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    // Negating in unsigned arithmetic avoids signed overflow; for 5 the low 32 bits are
    // 0xFFFFFFFB, which is -5.
    const std::uint64_t signedValue = negative ? (~v + 1) : v;
    *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(signedValue));
    return true;
}

} // namespace vm
