/*
 * Turns a checked civil date into FILETIME ticks by way of whole days, then seconds; the helpers
 * rely on that check having passed.
 */
#include "platform/system_time.h"

namespace vm {

namespace {

bool isLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned daysInMonth(unsigned year, unsigned month)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1601-01-01 to the given date (proleptic Gregorian).
std::uint64_t daysSince1601(unsigned year, unsigned month, unsigned day)
{
    const std::uint64_t y = year - 1601;
    // Adds one day per leap year already past: 1605 gives y = 4 and 1460 + 1 days, for 29 February
    // 1604.
    std::uint64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    for (unsigned m = 1; m < month; ++m)
        days += daysInMonth(year, m);
    return days + day - 1;
}

} // namespace

bool systemTimeToFileTime(const SYSTEMTIME& t, FILETIME* out)
{
    // The month is tested before daysInMonth uses it as a table index.
    if (!out || t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > daysInMonth(t.wYear, t.wMonth) || t.wHour >= 24 || t.wMinute >= 60 || t.wSecond >= 60 ||
        t.wMilliseconds >= 1000)
        return false;
    // The 64-bit day count widens the sum; even the end of 30827 stays below 2^63 ticks.
    const std::uint64_t seconds =
        daysSince1601(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600u + t.wMinute * 60u + t.wSecond;
    *out = fileTimeFromTicks(seconds * 10000000 + std::uint64_t(t.wMilliseconds) * 10000);
    return true;
}

} // namespace vm
