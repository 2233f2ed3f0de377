#include "tools/vmprobe/probe_bundle_lines.h"

#include "tools/vmprobe/probe_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace vmprobe {
namespace {

struct Field {
    const char* begin;
    const char* end;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits at blanks into at most `max` fields; `count` may exceed `max` to
// report too many.
bool splitFields(const char* text, std::size_t length, Field* fields, std::size_t max, std::size_t& count,
                 const char** reason)
{
    if (length > 0 && text[length - 1] == '\r')
        --length;
    count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!isBlank(static_cast<char>(c)) && (c < 0x20 || c >= 0x7F)) {
            *reason = "bytes that are not text";
            return false;
        }
    }
    std::size_t i = 0;
    while (i < length) {
        while (i < length && isBlank(text[i]))
            ++i;
        if (i == length)
            break;
        const std::size_t start = i;
        while (i < length && !isBlank(text[i]))
            ++i;
        if (count < max)
            fields[count] = {text + start, text + i};
        ++count;
    }
    return true;
}

bool parseHex(const Field& f, std::uint32_t& value)
{
    if (f.end - f.begin < 3 || f.begin[0] != '0' || (f.begin[1] != 'x' && f.begin[1] != 'X'))
        return false;
    const std::from_chars_result r = std::from_chars(f.begin + 2, f.end, value, 16);
    return r.ec == std::errc() && r.ptr == f.end;
}

bool parseNumbers(const Field* fields, std::size_t count, double* out, const char** reason)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!parseFiniteNumber(fields[i].begin, fields[i].end, out[i])) {
            *reason = "an unreadable or non-finite number";
            return false;
        }
    return true;
}

} // namespace

bool parseLensLine(const char* text, std::size_t length, LensLine& out, const char** reason)
{
    Field fields[16];
    std::size_t count = 0;
    if (!splitFields(text, length, fields, 16, count, reason))
        return false;
    if (count != 16) {
        *reason = "expected 16 fields: CODE FLAGS f cx cy a s k1 k2 k3 k4 p1 p2 X Y Z";
        return false;
    }
    if (!parseHex(fields[0], out.code) || !parseHex(fields[1], out.flags)) {
        *reason = "CODE and FLAGS must be hexadecimal with 0x";
        return false;
    }
    double numbers[14];
    if (!parseNumbers(fields + 2, 14, numbers, reason))
        return false;
    for (int i = 0; i < 11; ++i)
        out.intrinsics[i] = numbers[i];
    for (int i = 0; i < 3; ++i)
        out.point[i] = numbers[11 + i];
    return true;
}

bool parseReweightLine(const char* text, std::size_t length, ReweightLine& out, const char** reason)
{
    Field fields[6];
    std::size_t count = 0;
    if (!splitFields(text, length, fields, 6, count, reason))
        return false;
    if (count != 5 && count != 6) {
        *reason = "expected METRIC T W r1 r2 [r3]";
        return false;
    }
    const Field& m = fields[0];
    if (m.end - m.begin != 1 || m.begin[0] < '1' || m.begin[0] > '4') {
        *reason = "METRIC must be 1, 2, 3 or 4";
        return false;
    }
    out.metric = static_cast<std::uint32_t>(m.begin[0] - '0');
    double numbers[5];
    if (!parseNumbers(fields + 1, count - 1, numbers, reason))
        return false;
    out.threshold = static_cast<float>(numbers[0]);
    if (!std::isfinite(out.threshold)) {
        *reason = "T is not finite in single precision";
        return false;
    }
    out.weight = numbers[1];
    out.components = static_cast<std::uint32_t>(count - 3);
    for (std::uint32_t i = 0; i < out.components; ++i)
        out.residual[i] = numbers[2 + i];
    if (out.components == 2)
        out.residual[2] = 0.0;
    return true;
}

int readBundleLine(char* buffer, std::size_t* length)
{
    std::size_t n = 0;
    int c = std::getchar();
    if (c == EOF)
        return 0;
    while (c != EOF && c != '\n') {
        if (n == kMaxBundleLine)
            return -1;
        buffer[n++] = static_cast<char>(c);
        c = std::getchar();
    }
    *length = n;
    return 1;
}

} // namespace vmprobe
