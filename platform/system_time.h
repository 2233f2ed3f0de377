// Civil dates and times as 100-nanosecond ticks since 1601-01-01 00:00 UTC,
// the FILETIME count the system stores. The conversion checks every field
// against its range (below) and refuses a date outside it.
#pragma once

#include "platform/stream.h"

#include <cstdint>

struct SYSTEMTIME {
    std::uint16_t wYear;
    std::uint16_t wMonth;
    std::uint16_t wDayOfWeek; // not read by the conversion
    std::uint16_t wDay;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};

namespace vm {

// False (and *out untouched) for a year outside 1601-30827, a month outside
// 1-12, a day outside the month, hour >= 24, minute or second >= 60 or
// milliseconds >= 1000.
bool systemTimeToFileTime(const SYSTEMTIME& time, FILETIME* out);

inline std::uint64_t fileTimeTicks(const FILETIME& t)
{
    return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
inline FILETIME fileTimeFromTicks(std::uint64_t ticks)
{
    return FILETIME{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

} // namespace vm
