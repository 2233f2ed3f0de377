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

// Where the number at the start of a text lies, scanned the way the
// floating-point readers do: `end` is `text` itself when there is none.
template <class Char>
struct NumberScan {
    const Char* start = nullptr;
    const Char* end = nullptr;
    bool anyDigit = false;
};

template <class Char>
NumberScan<Char> scanNumber(const Char* text)
{
    NumberScan<Char> scan;
    const Char* p = text;
    while (isWhite(char16_t(*p)))
        ++p;
    scan.start = p;
    if (*p == Char('+') || *p == Char('-'))
        ++p;
    const Char* mantissa = p;
    while (isDigit(char16_t(*p)))
        ++p;
    scan.anyDigit = p != mantissa;
    if (*p == Char('.')) {
        const Char* afterPoint = p + 1;
        const Char* q = afterPoint;
        while (isDigit(char16_t(*q)))
            ++q;
        if (scan.anyDigit || q != afterPoint) {
            scan.anyDigit = true;
            p = q;
        }
    }
    scan.end = text; // no number: nothing consumed
    if (scan.anyDigit) {
        scan.end = p;
        if (*p == Char('e') || *p == Char('E')) {
            const Char* q = p + 1;
            if (*q == Char('+') || *q == Char('-'))
                ++q;
            if (isDigit(char16_t(*q))) {
                while (isDigit(char16_t(*q)))
                    ++q;
                scan.end = q;
            }
        }
    }
    return scan;
}

// The decimal order of a scanned number whose conversion went out of range:
// positive for an overflow, otherwise an underflow. The position of the
// first significant digit against the point, plus the exponent (both
// saturated far beyond the range of a double).
std::int64_t decimalOrder(const char* first, const char* end)
{
    constexpr std::int64_t kSaturation = 1'000'000'000;
    std::int64_t order = 0;
    bool significant = false;
    bool afterPoint = false;
    const char* p = first;
    for (; p != end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            afterPoint = true;
            continue;
        }
        significant = significant || *p != '0';
        if (!afterPoint && significant && order < kSaturation)
            ++order;
        if (afterPoint && !significant && order > -kSaturation)
            --order;
    }
    if (p == end)
        return order;
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    std::int64_t exponent = 0;
    for (; p != end; ++p)
        exponent = exponent >= kSaturation ? kSaturation : exponent * 10 + (*p - '0');
    return negative ? order - exponent : order + exponent;
}

// The value of a scanned number's characters (sign, digits, point,
// exponent). A value beyond the range of a double reads as an infinity,
// one below it as a zero, of its sign.
double convertScanned(const char* start, const char* end)
{
    const char* first = *start == '+' ? start + 1 : start;
    const bool negative = *first == '-';
    double value = 0.0;
    const auto r = std::from_chars(first, end, value);
    if (r.ec == std::errc::result_out_of_range) {
        value = decimalOrder(negative ? first + 1 : first, end) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative)
            value = -value;
    }
    return value;
}

// The scanned number's value; 0 when there is none. E_FAIL for a number of
// 512 characters or more.
HRESULT convertNumber(const NumberScan<char16_t>& scan, double* out)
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
        value = convertScanned(narrow, narrow + count);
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
    const NumberScan<char16_t> scan = scanNumber(text);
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
    const NumberScan<char16_t> scan = scanNumber(text);
    if (!scan.anyDigit)
        return S_FALSE;
    double value = 0.0;
    if (FAILED(convertNumber(scan, &value)))
        return E_FAIL;
    *out = value;
    *consumed = static_cast<std::uint64_t>(scan.end - text);
    return S_OK;
}

namespace {

bool isNarrowBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

HRESULT parseNarrowDouble(const char* text, double* out)
{
    if (!out)
        return E_POINTER;
    if (!text)
        text = "";
    const NumberScan<char> scan = scanNumber(text);
    *out = scan.anyDigit ? convertScanned(scan.start, scan.end) : 0.0;
    const auto consumed = static_cast<std::uint64_t>(scan.end - text);
    if (consumed > kNarrowNumberLimit)
        return E_FAIL;
    for (std::uint64_t i = consumed; i < kNarrowNumberLimit && text[i]; ++i) {
        if (!isNarrowBlank(text[i]))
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
