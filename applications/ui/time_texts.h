// The texts the window shows for durations and expected end times: a
// compact duration for tables and status lines, a localised one for the
// processing window, and when a job will be done as a clock time, weekday
// or date. Day and month names come from the program's own English table,
// never from the process locale; clock times are the local time zone's.
//
// A duration that is negative, not a number or infinite, or of 2^31 days
// or more (which no conversion to whole days survives) has no text: the
// duration texts show "---", the end time "?".
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace vm {

// The string resources of formatDurationText, by the largest unit that is
// not 0: days, hours, minutes, then one second or any other count.
inline constexpr std::uint32_t kDurationDaysText = 4558;
inline constexpr std::uint32_t kDurationHoursText = 4559;
inline constexpr std::uint32_t kDurationMinutesText = 4560;
inline constexpr std::uint32_t kDurationOneSecondText = 4561;
inline constexpr std::uint32_t kDurationSecondsText = 4562;

// "00h:00m:00s", or "01d 01h:01m:01s" from one day on; every part is cut
// toward zero ("00h:59m:59s" for 3599.9 s), in single precision as the
// callers' timings are. "---" without a text; an empty text when the
// result does not fit.
const char16_t* formatDuration(char16_t (&out)[32], float seconds);

// The same parts expanded into the string resource of the largest unit
// (named arguments "days", "hours", "minutes", "seconds", written in
// decimal, so translations may order them). "---" without a text; an
// empty text when the expansion fails or does not fit `capacity`
// characters with the terminator.
const char16_t* formatDurationText(char16_t* out, std::size_t capacity, float seconds);

// The moment `secondsAhead` (cut to whole seconds) after `base` (now when
// null), in the base's local time: the long date ("Tuesday, March 14,
// 1995") when it falls in another year more than 30 days ahead; else
// "March 14 at 03:05 PM" more than 14 days ahead; "next Tuesday at 03:05
// PM" more than 6; "03:05:09 PM" on the same day of the month, otherwise
// "Tuesday at 03:05 PM". "?" without a text or when the time cannot be
// converted.
const char16_t* formatRelativeTime(char16_t (&out)[128], float secondsAhead, const std::time_t* base);

} // namespace vm
