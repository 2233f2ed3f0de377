// Number arguments of the probe's commands: the whole text must be the
// number, within the bounds given.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vmprobe {

// A decimal integer in [min, max].
inline bool parseLongArgument(const char* text, long min, long max, long* out)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max)
        return false;
    *out = value;
    return true;
}

// A finite number.
inline bool parseDoubleArgument(const char* text, double* out)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

} // namespace vmprobe
