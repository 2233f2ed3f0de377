#include "applications/core/text/strict_number.h"

#include "platform/file_io.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <charconv>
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

HRESULT parseDoubleStrict(const char16_t* text, double* out, std::uint64_t length)
{
    if (!out)
        return E_POINTER;
    if (!text)
        text = u"";
    // Scan the number the way the wide floating-point reader does, keeping
    // a narrow copy of its characters for the exact conversion.
    const char16_t* p = text;
    while (isWhite(*p))
        ++p;
    const char16_t* start = p;
    if (*p == u'+' || *p == u'-')
        ++p;
    const char16_t* mantissa = p;
    while (isDigit(*p))
        ++p;
    bool anyDigit = p != mantissa;
    if (*p == u'.') {
        const char16_t* afterPoint = p + 1;
        const char16_t* q = afterPoint;
        while (isDigit(*q))
            ++q;
        if (anyDigit || q != afterPoint) {
            anyDigit = true;
            p = q;
        }
    }
    const char16_t* end = text; // no number: nothing consumed
    int exponentSign = 0;
    if (anyDigit) {
        end = p;
        if (*p == u'e' || *p == u'E') {
            const char16_t* q = p + 1;
            exponentSign = 1;
            if (*q == u'+' || *q == u'-') {
                exponentSign = *q == u'-' ? -1 : 1;
                ++q;
            }
            if (isDigit(*q)) {
                while (isDigit(*q))
                    ++q;
                end = q;
            } else {
                exponentSign = 0;
            }
        }
    }
    const auto consumed = static_cast<std::uint64_t>(end - text);
    if (consumed > length)
        return E_FAIL;

    double value = 0.0;
    if (anyDigit) {
        // Converted from a narrow copy on the stack: nothing is allocated
        // for outside text.
        char narrow[512];
        const char16_t* from = start;
        const auto count = static_cast<std::size_t>(end - from);
        if (count < sizeof narrow) {
            for (std::size_t i = 0; i < count; ++i)
                narrow[i] = static_cast<char>(from[i]);
            const char* first = narrow;
            if (*first == '+')
                ++first;
            const auto r = std::from_chars(first, narrow + count, value);
            if (r.ec == std::errc::result_out_of_range) {
                const bool negative = *first == '-';
                value = exponentSign < 0 ? 0.0 : std::numeric_limits<double>::infinity();
                if (negative)
                    value = -value;
            }
        } else {
            // A number this long is not a typed-in value: refuse it.
            return E_FAIL;
        }
    }
    *out = value;
    for (std::uint64_t i = consumed; i < length; ++i) {
        const char16_t c = text[i];
        if (c == 0)
            return S_OK;
        if (c != u' ')
            return E_FAIL;
    }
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
