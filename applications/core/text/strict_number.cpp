#include "applications/core/text/strict_number.h"

#include "platform/file_io.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace vm {

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isWhite(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int formatInto(char* buffer, std::size_t size, const char* format, va_list args)
{
    const int n = std::vsnprintf(buffer, size, format, args);
    if (n < 0 || std::size_t(n) >= size) {
        buffer[0] = 0;
        return -1;
    }
    return n;
}

} // namespace

std::uint64_t scanAutoBaseDigits(const char16_t*& p, std::uint64_t limit, bool* anyDigit)
{
    // Any letter is a digit of value 10 and up; the base then refuses it.
    const auto digitValue = [](char16_t c) {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'z')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'Z')
            return c - u'A' + 10;
        return 99;
    };
    int base = 10;
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && digitValue(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == u'0') {
        base = 8;
    }
    if (anyDigit)
        *anyDigit = digitValue(*p) < base;
    std::uint64_t value = 0;
    for (int d; (d = digitValue(*p)) < base; ++p) {
        const std::uint64_t digit = static_cast<std::uint64_t>(d);
        if (digit > limit || value > (limit - digit) / static_cast<std::uint64_t>(base))
            value = limit;
        else
            value = value * static_cast<std::uint64_t>(base) + digit;
    }
    return value;
}

namespace {

// Where the number at the start of a text lies, scanned the way the wide
// floating-point reader does: `end` is `text` itself when there is none.
struct NumberScan {
    const char16_t* start = nullptr;
    const char16_t* end = nullptr;
    bool anyDigit = false;
    int exponentSign = 0;
};

NumberScan scanNumber(const char16_t* text)
{
    NumberScan scan;
    const char16_t* p = text;
    while (isWhite(*p))
        ++p;
    scan.start = p;
    if (*p == u'+' || *p == u'-')
        ++p;
    const char16_t* mantissa = p;
    while (isDigit(*p))
        ++p;
    scan.anyDigit = p != mantissa;
    if (*p == u'.') {
        const char16_t* afterPoint = p + 1;
        const char16_t* q = afterPoint;
        while (isDigit(*q))
            ++q;
        if (scan.anyDigit || q != afterPoint) {
            scan.anyDigit = true;
            p = q;
        }
    }
    scan.end = text; // no number: nothing consumed
    if (scan.anyDigit) {
        scan.end = p;
        if (*p == u'e' || *p == u'E') {
            const char16_t* q = p + 1;
            scan.exponentSign = 1;
            if (*q == u'+' || *q == u'-') {
                scan.exponentSign = *q == u'-' ? -1 : 1;
                ++q;
            }
            if (isDigit(*q)) {
                while (isDigit(*q))
                    ++q;
                scan.end = q;
            } else {
                scan.exponentSign = 0;
            }
        }
    }
    return scan;
}

// The scanned number's value; 0 when there is none. E_FAIL for a number of
// 512 characters or more.
HRESULT convertNumber(const NumberScan& scan, double* out)
{
    double value = 0.0;
    if (scan.anyDigit) {
        // Converted from a narrow copy on the stack: nothing is allocated
        // for outside text.
        char narrow[512];
        const auto count = static_cast<std::size_t>(scan.end - scan.start);
        if (count >= sizeof narrow)
            return E_FAIL; // a number this long is not a typed-in value
        for (std::size_t i = 0; i < count; ++i)
            narrow[i] = static_cast<char>(scan.start[i]);
        const char* first = narrow;
        if (*first == '+')
            ++first;
        const auto r = std::from_chars(first, narrow + count, value);
        if (r.ec == std::errc::result_out_of_range) {
            const bool negative = *first == '-';
            value = scan.exponentSign < 0 ? 0.0 : std::numeric_limits<double>::infinity();
            if (negative)
                value = -value;
        }
    }
    *out = value;
    return S_OK;
}

} // namespace

HRESULT parseDoubleStrict(const char16_t* text, double* out, std::uint64_t length)
{
    if (!out)
        return E_POINTER;
    if (!text)
        text = u"";
    const NumberScan scan = scanNumber(text);
    const auto consumed = static_cast<std::uint64_t>(scan.end - text);
    if (consumed > length)
        return E_FAIL;
    if (FAILED(convertNumber(scan, out)))
        return E_FAIL;
    for (std::uint64_t i = consumed; i < length; ++i) {
        const char16_t c = text[i];
        if (c == 0)
            return S_OK;
        if (c != u' ')
            return E_FAIL;
    }
    return S_OK;
}

HRESULT readLeadingDouble(const char16_t* text, double* out, std::uint64_t* consumed)
{
    if (!text || !out || !consumed)
        return E_POINTER;
    const NumberScan scan = scanNumber(text);
    if (!scan.anyDigit)
        return S_FALSE;
    double value = 0.0;
    if (FAILED(convertNumber(scan, &value)))
        return E_FAIL;
    *out = value;
    *consumed = static_cast<std::uint64_t>(scan.end - text);
    return S_OK;
}

int formatAnsiV(char* buffer, std::size_t size, const char* format, va_list args)
{
    return formatInto(buffer, size, format, args);
}

HRESULT getFileSize(const char16_t* path, std::uint64_t* size)
{
    if (!size)
        return E_POINTER;
    FileHandle file = kInvalidFileHandle;
    if (FAILED(openFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, &file)))
        return E_FAIL;
    const HRESULT hr = fileSize(file, size);
    closeFile(file);
    return FAILED(hr) ? E_FAIL : S_OK;
}

} // namespace vm
