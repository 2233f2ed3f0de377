/*
 * Checks the duration and relative-time texts against tables of exact strings. The two duration
 * formatters are fed the same seconds, so their compact and longer forms must agree on what counts
 * as a duration; what does not gives "---", while the relative formatter answers "?". The relative
 * tests need a fixed time zone, because clock times and weekdays depend on it, so their fixture
 * sets TZ to UTC for the process and puts the old value back.
 */
#include "applications/ui/time_texts.h"

#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vm {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// 2^31 days.
constexpr float kTooManyDays = 2147483648.0f * 86400.0f;

// Parts are cut, never rounded: 1.9 gives 1 second and 3599.9 stays at 59:59. Negative zero counts
// as zero, though -0.5, which would also cut to 0, is refused.
TEST(TimeTexts, DurationsAreCutIntoParts)
{
    // The longer text has three shapes: a count with its unit below a minute, unpadded parts from
    // there on, and days in front from 86400. So 90061 = 86400 + 3600 + 60 + 1 reads "1 days
    // 1:1:1"; the plural stays even for one day.
    const struct {
        float seconds;
        const char16_t* compact;
        const char16_t* text;
    } cases[] = {
        {0.0f, u"00h:00m:00s", u"0 seconds"},
        {-0.0f, u"00h:00m:00s", u"0 seconds"},
        {1.0f, u"00h:00m:01s", u"1 second"},
        {1.9f, u"00h:00m:01s", u"1 second"},
        {59.0f, u"00h:00m:59s", u"59 seconds"},
        {61.0f, u"00h:01m:01s", u"1:1"},
        {3599.9f, u"00h:59m:59s", u"59:59"},
        {3661.0f, u"01h:01m:01s", u"1:1:1"},
        {86400.0f, u"01d 00h:00m:00s", u"1 days 0:0:0"},
        {90061.0f, u"01d 01h:01m:01s", u"1 days 1:1:1"},
        {100.0f * 86400.0f + 5.0f, u"100d 00h:00m:05s", u"100 days 0:0:5"},
        // No text for what is not a duration: no negative parts ("-5s"),
        // no undefined float-to-integer conversions.
        {-5.0f, u"---", u"---"},
        {-0.5f, u"---", u"---"},
        {-86400.0f, u"---", u"---"},
        {kNaN, u"---", u"---"},
        {-kNaN, u"---", u"---"},
        {kInfinity, u"---", u"---"},
        {-kInfinity, u"---", u"---"},
        {kTooManyDays, u"---", u"---"},
        {std::numeric_limits<float>::max(), u"---", u"---"},
    };
    for (const auto& c : cases) {
        char16_t compact[32];
        char16_t text[64];
        EXPECT_EQ(std::u16string(formatDuration(compact, c.seconds)), c.compact) << c.seconds;
        EXPECT_EQ(std::u16string(formatDurationText(text, 64, c.seconds)), c.text) << c.seconds;
    }
}

TEST(TimeTexts, LargeDurationsKeepEveryPartInRange)
{
    // Single precision loses the seconds here; what is left must still be
    // a well-formed text.
    for (const float seconds : {3.0e9f, 1.0e12f, 1.0e14f, std::nextafter(kTooManyDays, 0.0f)}) {
        char16_t compact[32];
        const std::u16string text = formatDuration(compact, seconds);
        EXPECT_NE(text.find(u"d "), std::u16string::npos) << seconds;
        // A minus sign would show either the refusal text or a part that overflowed to a negative
        // number. The last input is the largest float below the limit, so it must still be
        // accepted.
        EXPECT_EQ(text.find(u'-'), std::u16string::npos) << utf16ToUtf8(text);
        char16_t longer[64];
        EXPECT_EQ(std::u16string(formatDurationText(longer, 64, seconds)).find(u'-'), std::u16string::npos);
    }
}

TEST(TimeTexts, ADurationTextThatDoesNotFitIsEmpty)
{
    // Filled beforehand, so that an empty result proves the call cleared the buffer and did not
    // just leave it alone.
    char16_t text[64] = u"stale";
    // "1 days 1:1:1" takes 12 characters and a terminator, so 8 is too few and nothing is written
    // in part. Even "---" needs 4, which is why a capacity of 3 gives an empty text too.
    EXPECT_EQ(std::u16string(formatDurationText(text, 8, 90061.0f)), u"");
    EXPECT_EQ(std::u16string(formatDurationText(text, 8, 61.0f)), u"1:1");
    EXPECT_EQ(std::u16string(formatDurationText(text, 3, -1.0f)), u"");
    EXPECT_EQ(formatDurationText(nullptr, 8, 1.0f), nullptr);
}

class RelativeTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string at once, since the pointer from getenv may not survive the setenv
        // below.
        const char* zone = std::getenv("TZ");
        savedZone_ = zone ? zone : "";
        hadZone_ = zone != nullptr;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override
    {
        // An unset TZ and an empty one mean different things to the C library, so the flag decides
        // between restoring and unsetting.
        if (hadZone_)
            ::setenv("TZ", savedZone_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // struct tm counts years from 1900 and months from 0, so June 2023 is stored as 123 and 5.
    // timegm reads the fields as UTC.
    static std::time_t at(int year, int month, int day, int hour, int minute, int second = 0)
    {
        std::tm time{};
        time.tm_year = year - 1900;
        time.tm_mon = month - 1;
        time.tm_mday = day;
        time.tm_hour = hour;
        time.tm_min = minute;
        time.tm_sec = second;
        return ::timegm(&time);
    }

private:
    std::string savedZone_;
    bool hadZone_ = false;
};

TEST_F(RelativeTimeTest, TheFurtherAheadTheCoarserTheText)
{
    constexpr float kDay = 86400.0f;
    const std::time_t wednesdayNoon = at(2023, 6, 14, 12, 0);
    // The calendar day decides, not the time elapsed: 5 seconds after 23:59:58 is already
    // "Thursday". Six days ahead is a plain weekday, seven would repeat today's name and so gets
    // "next", and twenty gives a date.
    const struct {
        std::time_t base;
        float ahead;
        const char16_t* text;
    } cases[] = {
        {wednesdayNoon, 3 * 3600.0f + 0.9f, u"03:00:00 PM"},
        {at(2023, 6, 14, 0, 30), 90.0f, u"12:31:30 AM"},
        {at(2023, 6, 14, 23, 59, 58), 5.0f, u"Thursday at 12:00 AM"},
        {wednesdayNoon, 6 * kDay, u"Tuesday at 12:00 PM"},
        {wednesdayNoon, 7 * kDay + 3600.0f, u"next Wednesday at 01:00 PM"},
        {wednesdayNoon, 10 * kDay, u"next Saturday at 12:00 PM"},
        {wednesdayNoon, 20 * kDay, u"July 04 at 12:00 PM"},
        {wednesdayNoon, 40 * kDay, u"July 24 at 12:00 PM"},
        // Into the next year: the long date only more than 30 days ahead.
        {at(2023, 12, 20, 12, 0), 20 * kDay, u"January 09 at 12:00 PM"},
        {at(2023, 12, 10, 12, 0), 40 * kDay, u"Friday, January 19, 2024"},
        {at(1994, 12, 31, 12, 0), 73 * kDay, u"Tuesday, March 14, 1995"},
        // Nothing to say.
        {wednesdayNoon, -1.0f, u"?"},
        {wednesdayNoon, kNaN, u"?"},
        {wednesdayNoon, kInfinity, u"?"},
        {wednesdayNoon, kTooManyDays, u"?"},
    };
    for (const auto& c : cases) {
        char16_t out[128];
        EXPECT_EQ(std::u16string(formatRelativeTime(out, c.ahead, &c.base)), c.text) << c.ahead;
    }
}

TEST_F(RelativeTimeTest, ATimeTheCalendarCannotHoldIsUnknownAndNoBaseMeansNow)
{
    char16_t out[128];
    // A year past what struct tm holds.
    const std::time_t farAway = std::numeric_limits<std::time_t>::max() - 10;
    EXPECT_EQ(std::u16string(formatRelativeTime(out, 1.0f, &farAway)), u"?");
    // The current time cannot be known here, so only the length is checked; zero seconds ahead is
    // today and gives the clock form.
    EXPECT_EQ(std::u16string(formatRelativeTime(out, 0.0f, nullptr)).size(), 11u); // "hh:mm:ss AM"
}

} // namespace
} // namespace vm
