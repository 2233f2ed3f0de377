// Numbers on the vmprobe command line and in its small text inputs, read
// whole and without the C library's locale.
#pragma once

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vmprobe {

// The whole token [begin, end) as a finite double; a leading '+' is
// accepted since from_chars does not take one.
inline bool parseFiniteNumber(const char* begin, const char* end, double& value)
{
    if (begin < end && *begin == '+')
        ++begin;
    const std::from_chars_result r = std::from_chars(begin, end, value);
    return begin < end && r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

inline bool parseFiniteNumber(const char* text, double& value)
{
    return parseFiniteNumber(text, text + std::strlen(text), value);
}

// A whole decimal count no larger than `max`: digits only, no sign or
// blanks.
inline bool parseDecimalCount(const char* text, std::uint64_t max, std::uint64_t* value)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed > max)
        return false;
    *value = parsed;
    return true;
}

// One output line: the label, then each value with all its digits.
inline void printNumberLine(const char* label, const double* values, int count)
{
    std::printf("%s", label);
    for (int i = 0; i < count; ++i)
        std::printf(" %.17g", values[i]);
    std::printf("\n");
}

} // namespace vmprobe
