#include "applications/core/text/date_time_parse.h"

#include "platform/system_time.h"

#include <cmath>
#include <cstdint>

namespace vm {

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Exactly `count` digits; the position moves past them.
bool readDigits(const char16_t*& p, int count, int* value)
{
    int v = 0;
    for (int i = 0; i < count; ++i) {
        if (!isDigit(p[i]))
            return false;
        v = v * 10 + (p[i] - u'0');
    }
    p += count;
    *value = v;
    return true;
}

bool isTimeTerminator(char16_t c) { return c == 0 || c == u'+' || c == u'-' || c == u'Z'; }

// A decimal fraction after its "," or ".": digits up to a terminator.
// Value and divisor are kept in single precision, as the stored times were
// always computed that way.
bool readFraction(const char16_t*& p, float* fraction)
{
    float value = 0.0f;
    float divisor = 1.0f;
    while (isDigit(*p)) {
        value = value * 10.0f + float(*p - u'0');
        divisor *= 10.0f;
        ++p;
    }
    if (!isTimeTerminator(*p))
        return false;
    *fraction = value / divisor;
    return true;
}

// The date, four digits of year, two of month and two of day, each after
// an optional "-" or ":".
bool readDate(const char16_t*& p, int* year, int* month, int* day)
{
    if (!readDigits(p, 4, year))
        return false;
    if (*p == u'-' || *p == u':')
        ++p;
    if (!readDigits(p, 2, month))
        return false;
    if (*p == u'-' || *p == u':')
        ++p;
    return readDigits(p, 2, day);
}

// The time of day in seconds after its " " or "T": hours, minutes and
// seconds, each two digits after an optional ":"; a decimal fraction ends
// the time at its field, and whole seconds may be followed by ":" and
// sixtieths. Nothing (0 seconds) at the end of the text.
bool readTimeOfDay(const char16_t*& p, double* out)
{
    double seconds = 0.0;
    if (*p != 0) {
        if (*p == u' ' || *p == u'T')
            ++p;
        static constexpr float kFieldSeconds[] = {3600.0f, 60.0f, 1.0f};
        for (int field = 0; field < 3; ++field) {
            if (field > 0) {
                if (isTimeTerminator(*p))
                    break;
                if (*p == u':')
                    ++p;
            }
            int value = 0;
            if (!readDigits(p, 2, &value))
                return false;
            seconds += double(float(value) * kFieldSeconds[field]);
            if (*p == u',' || *p == u'.') {
                ++p;
                float f = 0.0f;
                if (!readFraction(p, &f))
                    return false;
                seconds += double(f * kFieldSeconds[field]);
                break;
            }
        }
        if (*p == u':') {
            ++p;
            int sixtieths = 0;
            if (!readDigits(p, 2, &sixtieths))
                return false;
            seconds += double(sixtieths) / 60.0;
        }
    }
    *out = seconds;
    return true;
}

// The zone offset in seconds east of UTC: "Z" (or "0Z"), or a sign, up to
// two digits of hours and, after an optional ":", two of minutes. Nothing
// means UTC.
bool readZone(const char16_t*& p, std::int64_t* zoneSeconds)
{
    *zoneSeconds = 0;
    if (*p == 0 || *p == u'Z' || (p[0] == u'0' && p[1] == u'Z'))
        return true; // UTC already
    if (*p != u'+' && *p != u'-')
        return false;
    const int sign = *p == u'-' ? -1 : 1;
    ++p;
    int zoneHours = 0;
    for (int i = 0; i < 2 && isDigit(*p); ++i, ++p)
        zoneHours = zoneHours * 10 + (*p - u'0');
    int zoneMinutes = 0;
    if (*p != 0) {
        if (*p == u':')
            ++p;
        if (!readDigits(p, 2, &zoneMinutes))
            return false;
    }
    *zoneSeconds = sign * (std::int64_t(zoneHours) * 3600 + std::int64_t(zoneMinutes) * 60);
    return true;
}

} // namespace

HRESULT parseDateTime(const char16_t* text, FILETIME* out)
{
    if (!text || !out)
        return E_INVALIDARG;
    const char16_t* p = text;
    int year = 0;
    int month = 0;
    int day = 0;
    double seconds = 0.0;
    std::int64_t zoneSeconds = 0;
    if (!readDate(p, &year, &month, &day) || !readTimeOfDay(p, &seconds) || !readZone(p, &zoneSeconds))
        return E_INVALIDARG;

    // Hours run past 24 only by way of invalid text ("24:00"); anything at
    // or beyond a day is refused below like the platform would.
    if (!(seconds >= 0.0) || seconds >= 86400.0 * 2)
        return E_INVALIDARG;
    const double whole = std::floor(seconds);
    const auto s = static_cast<std::uint32_t>(whole);
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(day);
    st.wHour = static_cast<std::uint16_t>(s / 3600);
    st.wMinute = static_cast<std::uint16_t>(s % 3600 / 60);
    st.wSecond = static_cast<std::uint16_t>(s % 60);
    st.wMilliseconds = static_cast<std::uint16_t>((seconds - whole) * 1000.0);
    FILETIME local{};
    if (!systemTimeToFileTime(st, &local))
        return E_INVALIDARG;
    const std::int64_t ticks = std::int64_t(fileTimeTicks(local)) - zoneSeconds * 10000000;
    if (ticks < 0)
        return E_INVALIDARG;
    *out = fileTimeFromTicks(std::uint64_t(ticks));
    return S_OK;
}

} // namespace vm
