/*
 * Compares parsed date texts with tick counts built from calendar fields through the platform
 * conversion. Accepted texts must match to the tick, while refused ones must leave the caller's
 * time alone. Both tests are tables, so a new form needs just a new row.
 */
#include "applications/core/text/date_time_parse.h"

#include "platform/system_time.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vm {
namespace {

// FILETIME counts in units of 100 nanoseconds, which makes ten million to the second.
constexpr std::uint64_t kSecond = 10000000;

std::uint64_t ticksOf(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h, std::uint16_t mi,
                      std::uint16_t s, std::uint16_t ms = 0)
{
    // The 0 after the month fills the day-of-week field, which the conversion ignores.
    FILETIME t{};
    EXPECT_TRUE(systemTimeToFileTime(SYSTEMTIME{y, mo, 0, d, h, mi, s, ms}, &t));
    return fileTimeTicks(t);
}

TEST(DateTimeParseTest, AcceptedForms)
{
    const std::uint64_t base = ticksOf(2014, 3, 15, 12, 30, 0);
    struct Case {
        const char16_t* text;
        std::uint64_t ticks;
    };
    // A zone offset is subtracted to reach UTC: 12:30 at +02:00 is 10:30, and at -0130 it is
    // 14:00. A fraction belongs to the last unit given, so 12.5 is 12:30:00 and 12:30.5 is
    // 12:30:30. A fourth colon field counts sixtieths of a second, so :30 adds half a second.
    const Case cases[] = {
        {u"2014:03:15 12:30:00", base},
        {u"2014-03-15T12:30:00Z", base},
        {u"20140315T123000", base},
        {u"2014-03-15T12:30:00+02:00", ticksOf(2014, 3, 15, 10, 30, 0)},
        {u"2014-03-15T12:30:00-0130", ticksOf(2014, 3, 15, 14, 0, 0)},
        {u"2014-03-15T12:30:00+5", ticksOf(2014, 3, 15, 7, 30, 0)},
        {u"2014-03-15T12:30:00.25Z", base + kSecond / 4},
        {u"2014-03-15T12:30:00:30", base + kSecond / 2},
        {u"2014-03-15 12.5", base},
        {u"2014-03-15 12:30.5", base + 30 * kSecond},
        {u"2014-03-15", ticksOf(2014, 3, 15, 0, 0, 0)},
        {u"2014-03-15T12:30:000Z and more", base},
        {u"1601-01-01", 0},
        {u"2000-02-29 23:59:59", ticksOf(2000, 2, 29, 23, 59, 59)},
    };
    for (const Case& c : cases) {
        FILETIME t{};
        ASSERT_EQ(S_OK, parseDateTime(c.text, &t)) << utf16ToUtf8(c.text);
        EXPECT_EQ(c.ticks, fileTimeTicks(t));
    }
}

TEST(DateTimeParseTest, RefusedTexts)
{
    // The last row is a valid date on its own, but its offset moves it an hour before tick 0, the
    // start of 1601.
    const char16_t* const cases[] = {
        u"2014-03-15 24:00:00", u"2014-3-15",       u"2014-13-01",          u"2014-02-29",
        u"1600-12-31",          u"2014-03-32",      u"2014-03-15T",         u"2014-03-15 12.5x",
        u"2014-03-15 12:30:00 x", u"2014-03-15 12:30:00+05:3", u"",        u"abcd-03-15",
        u"1601-01-01T00:00:00+01:00",
    };
    for (const char16_t* text : cases) {
        FILETIME t{7, 7};
        EXPECT_EQ(E_INVALIDARG, parseDateTime(text, &t)) << utf16ToUtf8(text);
        EXPECT_EQ(7u, t.dwLowDateTime);
    }
}

} // namespace
} // namespace vm
