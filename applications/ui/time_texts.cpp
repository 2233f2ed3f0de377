#include "applications/ui/time_texts.h"

#include "applications/core/properties/template_value_type.h"
#include "applications/core/templates/message_template.h"
#include "platform/wide_format.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <string>

namespace vm {

namespace {

constexpr const char16_t* kWeekdays[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                          u"Thursday", u"Friday", u"Saturday"};
constexpr const char16_t* kMonths[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                         u"July",    u"August",   u"September", u"October", u"November", u"December"};

constexpr float kSecondsPerDay = 86400.0f;
// 2^31 days: from here on whole days no longer fit a 32-bit integer.
constexpr float kDaysLimit = 2147483648.0f;

struct DurationParts {
    std::int32_t days = 0;
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    std::int32_t seconds = 0;
};

bool hasText(float seconds)
{
    // Also false for NaN.
    return seconds >= 0.0f && std::isfinite(seconds) && seconds / kSecondsPerDay < kDaysLimit;
}

// Single precision throughout; a remainder that rounding pushed below zero
// counts as none, so no part is ever negative.
DurationParts splitDuration(float seconds)
{
    DurationParts parts;
    parts.days = static_cast<std::int32_t>(seconds / kSecondsPerDay);
    float rest = seconds - static_cast<float>(parts.days) * kSecondsPerDay;
    if (rest < 0.0f)
        rest = 0.0f;
    parts.hours = static_cast<std::int32_t>(rest / 3600.0f);
    rest -= static_cast<float>(parts.hours) * 3600.0f;
    if (rest < 0.0f)
        rest = 0.0f;
    parts.minutes = static_cast<std::int32_t>(rest / 60.0f);
    const float secondsLeft = rest - static_cast<float>(parts.minutes) * 60.0f;
    parts.seconds = secondsLeft > 0.0f ? static_cast<std::int32_t>(secondsLeft) : 0;
    return parts;
}

void putText(char16_t* out, std::size_t capacity, const char16_t* text)
{
    if (formatText(out, capacity, u"%s", text) < 0 && capacity > 0)
        out[0] = u'\0';
}

// The time-format patterns the end-time texts use: %A weekday, %B month,
// %d day (two digits), %I hour of 12 (two digits), %M, %S, %p AM or PM,
// %#x the long date, %% a percent sign. False for any other or when the
// text does not fit.
bool formatClock(std::u16string& out, const char16_t* pattern, const std::tm& time)
{
    const int hour12 = time.tm_hour % 12 == 0 ? 12 : time.tm_hour % 12;
    if (time.tm_wday < 0 || time.tm_wday > 6 || time.tm_mon < 0 || time.tm_mon > 11)
        return false;
    out.clear();
    for (const char16_t* p = pattern; *p; ++p) {
        if (*p != u'%') {
            out.push_back(*p);
            continue;
        }
        ++p;
        switch (*p) {
        case u'A':
            out += kWeekdays[time.tm_wday];
            break;
        case u'B':
            out += kMonths[time.tm_mon];
            break;
        case u'd':
            out += formatToString(u"%02d", time.tm_mday);
            break;
        case u'I':
            out += formatToString(u"%02d", hour12);
            break;
        case u'M':
            out += formatToString(u"%02d", time.tm_min);
            break;
        case u'S':
            out += formatToString(u"%02d", time.tm_sec);
            break;
        case u'p':
            out += time.tm_hour < 12 ? u"AM" : u"PM";
            break;
        case u'%':
            out.push_back(u'%');
            break;
        case u'#':
            if (p[1] != u'x')
                return false;
            ++p;
            out += formatToString(u"%s, %s %d, %d", kWeekdays[time.tm_wday], kMonths[time.tm_mon], time.tm_mday,
                                  time.tm_year + 1900);
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

const char16_t* formatDuration(char16_t (&out)[32], float seconds)
{
    if (!hasText(seconds)) {
        putText(out, std::size(out), u"---");
        return out;
    }
    const DurationParts parts = splitDuration(seconds);
    const int written = parts.days == 0 ? formatText(out, std::size(out), u"%02dh:%02dm:%02ds", parts.hours,
                                                     parts.minutes, parts.seconds)
                                        : formatText(out, std::size(out), u"%02dd %02dh:%02dm:%02ds", parts.days,
                                                     parts.hours, parts.minutes, parts.seconds);
    if (written < 0)
        out[0] = u'\0';
    return out;
}

const char16_t* formatDurationText(char16_t* out, std::size_t capacity, float seconds)
{
    if (!out || capacity == 0)
        return out;
    if (!hasText(seconds)) {
        putText(out, capacity, u"---");
        return out;
    }
    const DurationParts parts = splitDuration(seconds);
    const std::uint32_t id = parts.days != 0      ? kDurationDaysText
                             : parts.hours != 0   ? kDurationHoursText
                             : parts.minutes != 0 ? kDurationMinutesText
                             : parts.seconds == 1 ? kDurationOneSecondText
                                                  : kDurationSecondsText;
    const auto int32 = static_cast<std::uint32_t>(TemplateValueType::Int32);
    if (!formatResourceString(out, capacity, id, 4, "days", int32, &parts.days, "hours", int32, &parts.hours, "minutes",
                              int32, &parts.minutes, "seconds", int32, &parts.seconds))
        out[0] = u'\0';
    return out;
}

const char16_t* formatRelativeTime(char16_t (&out)[128], float secondsAhead, const std::time_t* base)
{
    putText(out, std::size(out), u"?");
    if (!hasText(secondsAhead))
        return out;
    const std::time_t from = base ? *base : std::time(nullptr);
    const auto ahead = static_cast<std::int64_t>(secondsAhead);
    if (from > std::numeric_limits<std::time_t>::max() - ahead)
        return out;
    const std::time_t to = from + static_cast<std::time_t>(ahead);
    std::tm baseTime{};
    std::tm targetTime{};
    if (!localtime_r(&from, &baseTime) || !localtime_r(&to, &targetTime))
        return out;
    const std::int64_t days = ahead / 86400;
    const char16_t* pattern = u"%A at %I:%M %p";
    if (targetTime.tm_year != baseTime.tm_year && days > 30)
        pattern = u"%#x";
    else if (days > 14)
        pattern = u"%B %d at %I:%M %p";
    else if (days > 6)
        pattern = u"next %A at %I:%M %p";
    else if (targetTime.tm_mday == baseTime.tm_mday)
        pattern = u"%I:%M:%S %p";
    std::u16string text;
    if (formatClock(text, pattern, targetTime) && text.size() < std::size(out))
        putText(out, std::size(out), text.c_str());
    return out;
}

} // namespace vm
