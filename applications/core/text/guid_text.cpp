/*
 * Converts GUIDs between their struct and their text, with one template per job serving 8-bit and
 * UTF-16 text; the public parsers only pick the character type. Parsing settles the optional
 * braces first, then reads the groups in order through the hexadecimal reader, and the first
 * failure ends the whole parse. Writing runs through a single routine that checks no bounds, so
 * the public formatters test the capacity before they call it. Nothing is kept between calls.
 */
#include "applications/core/text/guid_text.h"

namespace vm {

namespace {

int hexDigit(std::uint32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// Unsigned view of a character of either width, so bytes above 127 and
// units above 255 never look like digits.
std::uint32_t unit(char c) { return static_cast<unsigned char>(c); }
std::uint32_t unit(char16_t c) { return c; }

template <class Char>
HRESULT parseHexUnits(const Char* text, unsigned digits, std::uint32_t* out)
{
    if (!out)
        return E_POINTER;
    if (!text)
        return E_FAIL;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < digits; ++i) {
        const int d = hexDigit(unit(text[i]));
        // The digits read so far are still handed out: "1G" with two digits asked stores 1 and
        // answers E_FAIL.
        if (d < 0) {
            *out = value;
            return E_FAIL;
        }
        // Each digit moves the earlier ones up by four bits, so "2B" goes from 2 to 0x2B.
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    *out = value;
    return S_OK;
}

template <class Char>
HRESULT parseGuidUnits(const Char* text, GUID* out)
{
    if (!out)
        return E_POINTER;
    if (!text)
        return E_FAIL;
    // Each step stops at the first non-digit, which the terminator is, so a
    // short text never makes the parse read past its end.
    std::uint32_t v = 0;
    VM_RETURN_IF_FAILED(parseHexUnits(text, 8, &v));
    out->Data1 = v;
    // Reading index 8 is within the text, because eight digits before it mean the terminator is at
    // 8 or later. The same reasoning covers the dashes at 13, 18 and 23.
    if (text[8] != '-')
        return E_FAIL;
    VM_RETURN_IF_FAILED(parseHexUnits(text + 9, 4, &v));
    out->Data2 = static_cast<std::uint16_t>(v);
    if (text[13] != '-')
        return E_FAIL;
    VM_RETURN_IF_FAILED(parseHexUnits(text + 14, 4, &v));
    out->Data3 = static_cast<std::uint16_t>(v);
    if (text[18] != '-')
        return E_FAIL;
    // These eight bytes are stored in text order, two digits each, so "B249" gives 0xB2 and then
    // 0x49. The dash at 23 splits them into two and six.
    for (int i = 0; i < 2; ++i) {
        VM_RETURN_IF_FAILED(parseHexUnits(text + 19 + 2 * i, 2, &v));
        out->Data4[i] = static_cast<std::uint8_t>(v);
    }
    if (text[23] != '-')
        return E_FAIL;
    for (int i = 0; i < 6; ++i) {
        VM_RETURN_IF_FAILED(parseHexUnits(text + 24 + 2 * i, 2, &v));
        out->Data4[2 + i] = static_cast<std::uint8_t>(v);
    }
    return S_OK;
}

// True when the text holds at least n characters before its terminator.
template <class Char>
bool hasLength(const Char* text, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        if (!text[i])
            return false;
    return true;
}

template <class Char>
HRESULT parseGuidBracedUnits(const Char* text, GUID* out)
{
    if (!out)
        return E_POINTER;
    if (!text)
        return E_FAIL;
    if (text[0] == '{') {
        // The length test must come first, since it is what makes index 37 readable. The 38
        // characters are the 36 of the plain form and two braces.
        if (!hasLength(text, 38) || text[37] != '}')
            return E_FAIL;
        return parseGuidUnits(text + 1, out);
    }
    if (!hasLength(text, 36))
        return E_FAIL;
    return parseGuidUnits(text, out);
}

} // namespace

HRESULT parseGuid(const char* text, GUID* out) { return parseGuidUnits(text, out); }
HRESULT parseGuid(const char16_t* text, GUID* out) { return parseGuidUnits(text, out); }
HRESULT parseGuidBraced(const char* text, GUID* out) { return parseGuidBracedUnits(text, out); }
HRESULT parseGuidBraced(const char16_t* text, GUID* out) { return parseGuidBracedUnits(text, out); }
HRESULT parseHex(const char* text, unsigned digits, std::uint32_t* out) { return parseHexUnits(text, digits, out); }
HRESULT parseHex(const char16_t* text, unsigned digits, std::uint32_t* out) { return parseHexUnits(text, digits, out); }

namespace {

// Digits by hand: no C library formatting, which may consult a locale.
template <class Char>
void writeBracedGuid(const GUID& guid, Char* buffer)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    Char* p = buffer;
    // The highest digit goes out first: four digits of 0x4E2B use shifts of 12, 8, 4 and 0, which
    // keeps leading zeros. The pointer is captured by reference, so each call continues where the
    // last one stopped.
    auto put = [&p](std::uint32_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            *p++ = static_cast<Char>(kDigits[(value >> (4 * i)) & 15]);
    };
    *p++ = '{';
    put(guid.Data1, 8);
    *p++ = '-';
    put(guid.Data2, 4);
    *p++ = '-';
    put(guid.Data3, 4);
    *p++ = '-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    *p++ = '-';
    for (int i = 2; i < 8; ++i)
        put(guid.Data4[i], 2);
    *p++ = '}';
    *p = 0;
}

} // namespace

HRESULT formatGuid(const GUID& guid, char* buffer, std::uint64_t capacity)
{
    if (!buffer || capacity < kGuidTextBytes)
        return E_INVALIDARG;
    writeBracedGuid(guid, buffer);
    return S_OK;
}

int formatGuid(const GUID& guid, char16_t* buffer, std::uint64_t capacity)
{
    if (!buffer)
        return -1;
    if (capacity < kGuidTextBytes) {
        // With a capacity of 0 not even the terminator may be written.
        if (capacity != 0)
            buffer[0] = 0;
        return -1;
    }
    writeBracedGuid(guid, buffer);
    return static_cast<int>(kGuidTextBytes - 1);
}

} // namespace vm
