/*
 * Checks the number readers for 16-bit and 8-bit text, the auto-base digit scanner, the
 * fixed-buffer formatter and the file size lookup. The readers differ in what they do with text
 * after the number and in when they store a value. The tests therefore preset each output with a
 * value the call should not produce, to tell a stored result from an untouched one. Most rules sit
 * in tables whose rows pair a text with its status and value.
 */
#include "applications/core/text/strict_number.h"

#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace vm {
namespace {

TEST(StrictNumberTest, ParseDoubleStrict)
{
    const double kUnset = -777.0;
    struct Case {
        const char16_t* text;
        std::uint64_t length;
        HRESULT hr;
        double value; // kUnset: nothing stored
    };
    // The length decides what counts as following text: 12.5x fails with length 5 but passes with
    // 4, where the x lies outside. With length 3 the number itself is cut, so nothing is stored.
    // Of the blanks after a number, only spaces pass here, so the tab row fails.
    const Case cases[] = {
        {u"12.5  ", 6, S_OK, 12.5},
        {u"12.5\t", 5, E_FAIL, 12.5},
        {u"12.5x", 5, E_FAIL, 12.5},
        {u"12.5", 3, E_FAIL, kUnset},
        {u"12.5x", 4, S_OK, 12.5},
        {u" -1e3", 99, S_OK, -1000.0},
        {u"+.5", 3, S_OK, 0.5},
        {u"7e", 2, E_FAIL, 7.0},
        {u"", 10, S_OK, 0.0},
        {u"abc", 3, E_FAIL, 0.0},
        {u"1e999", 5, S_OK, std::numeric_limits<double>::infinity()},
        {u"-1e-999", 7, S_OK, -0.0},
        {u"0.1", 3, S_OK, 0.1},
    };
    for (const Case& c : cases) {
        double value = kUnset;
        EXPECT_EQ(c.hr, parseDoubleStrict(c.text, &value, c.length)) << utf16ToUtf8(c.text);
        // The comparison treats 0.0 and -0.0 as equal, so the -1e-999 row checks for a zero of
        // either sign.
        EXPECT_EQ(c.value, value) << utf16ToUtf8(c.text);
    }
    // Out of range by the digits alone, or against the exponent's sign.
    struct Range {
        std::u16string text;
        double value;
    };
    // Digits and exponent must be weighed together. 400 nines with e-50 is about 1e350 and still
    // infinite, while a 1 with 400 zeros and e-100 comes back into range as 1e300. The texts stay
    // below the 512 characters at which a number is refused.
    const Range ranges[] = {
        {u"0." + std::u16string(400, u'0') + u"1", 0.0},
        {u"-" + std::u16string(400, u'9'), -std::numeric_limits<double>::infinity()},
        {std::u16string(400, u'9') + u"e-50", std::numeric_limits<double>::infinity()},
        {u"1" + std::u16string(400, u'0') + u"e-100", 1e300},
    };
    for (const Range& r : ranges) {
        double value = kUnset;
        EXPECT_EQ(S_OK, parseDoubleStrict(r.text.c_str(), &value, r.text.size())) << utf16ToUtf8(r.text);
        EXPECT_EQ(r.value, value) << utf16ToUtf8(r.text);
    }
}

TEST(StrictNumberTest, NarrowNumbersStoreTheirLeadingValueWhateverFollows)
{
    const double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        HRESULT hr;
        double value;
    };
    // Unlike the 16-bit reader, this one accepts tabs after the number, but a line break passes
    // only in front of it. The twenty-digit exponent is larger than 64 bits can hold and must
    // still read as infinity instead of wrapping to some small power.
    const Case cases[] = {
        {"", S_OK, 0.0},
        {"  \t", S_OK, 0.0},
        {" \n 1", S_OK, 1.0}, // leading white space of any kind
        {"1", S_OK, 1.0},
        {"0.25", S_OK, 0.25},
        {"0.25 \t ", S_OK, 0.25},
        {"0.25\n", E_FAIL, 0.25},
        {"0.25px", E_FAIL, 0.25},
        {"-2.5e3", S_OK, -2500.0},
        {"+.5", S_OK, 0.5},
        {"5.", S_OK, 5.0},
        {"1E-2", S_OK, 0.01},
        {"7e", E_FAIL, 7.0}, // an exponent without digits is not part of the number
        {"7e+x", E_FAIL, 7.0},
        {"1.2.3", E_FAIL, 1.2},
        {"abc", E_FAIL, 0.0},
        {"-", E_FAIL, 0.0},
        {".", E_FAIL, 0.0},
        {"1,5", E_FAIL, 1.0}, // the full stop is the point in every locale
        {"1e999", S_OK, kInf},
        {"-1e999", S_OK, -kInf},
        {"1e-999", S_OK, 0.0},
        {"1e99999999999999999999", S_OK, kInf},
        {"12345678901234567890123456789", S_OK, 12345678901234567890123456789.0},
    };
    for (const Case& c : cases) {
        double value = -777.0;
        EXPECT_EQ(c.hr, parseNarrowDouble(c.text, &value)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
    }
    double value = -777.0;
    // A null text counts as empty, so the preset must be overwritten with 0.
    EXPECT_EQ(S_OK, parseNarrowDouble(nullptr, &value));
    EXPECT_EQ(0.0, value);
    EXPECT_EQ(E_POINTER, parseNarrowDouble("1", nullptr));
}

TEST(StrictNumberTest, NarrowNumbersHaveALengthLimit)
{
    const std::size_t limit = kNarrowNumberLimit;
    // A number of exactly the limit is read; one character more fails with
    // its value stored all the same.
    std::string text(limit - 3, '0');
    // The zeros and these three characters add up to the limit of 16777215; the zero inserted
    // below makes it one too many.
    text += "1.5";
    double value = 0.0;
    EXPECT_EQ(S_OK, parseNarrowDouble(text.c_str(), &value));
    EXPECT_EQ(1.5, value);
    text.insert(0, "0");
    // Clearing the value proves that the failing call stored 1.5 itself rather than leaving the
    // earlier result.
    value = 0.0;
    EXPECT_EQ(E_FAIL, parseNarrowDouble(text.c_str(), &value));
    EXPECT_EQ(1.5, value);

    // Past the limit nothing is looked at; within it anything but blanks fails.
    std::string padded = "2.5" + std::string(limit - 3, ' ') + "x";
    EXPECT_EQ(S_OK, parseNarrowDouble(padded.c_str(), &value));
    EXPECT_EQ(2.5, value);
    padded[limit - 1] = 'x';
    EXPECT_EQ(E_FAIL, parseNarrowDouble(padded.c_str(), &value));
    EXPECT_EQ(2.5, value);

    // Many digits past the point, far beyond what a double keeps, and an
    // underflow written without an exponent.
    std::string tiny = "0." + std::string(400, '0') + "1";
    EXPECT_EQ(S_OK, parseNarrowDouble(tiny.c_str(), &value));
    EXPECT_EQ(0.0, value);
    std::string huge = "-" + std::string(400, '9');
    EXPECT_EQ(S_OK, parseNarrowDouble(huge.c_str(), &value));
    EXPECT_EQ(-std::numeric_limits<double>::infinity(), value);
}

TEST(StrictNumberTest, LeadingNumbersTellHowMuchTheyTook)
{
    struct Case {
        const char16_t* text;
        HRESULT hr;
        double value;
        std::uint64_t used;
    };
    // The count includes leading white space: two blanks and the four characters of -1e3 make 6.
    // An exponent mark without digits is left unread, so 7e takes 1 character, while 1e999 takes
    // all 5 although its value is out of range.
    const Case cases[] = {
        {u"12.5x", S_OK, 12.5, 4}, {u" \t-1e3 4", S_OK, -1000.0, 6},
        {u"7e", S_OK, 7.0, 1},     {u"1e999", S_OK, std::numeric_limits<double>::infinity(), 5},
        {u"x1", S_FALSE, 0, 0},    {u"-", S_FALSE, 0, 0},
        {u".", S_FALSE, 0, 0},     {u"", S_FALSE, 0, 0},
    };
    for (const Case& c : cases) {
        double value = -777.0;
        std::uint64_t used = 99;
        EXPECT_EQ(c.hr, readLeadingDouble(c.text, &value, &used)) << utf16ToUtf8(c.text);
        EXPECT_EQ(c.hr == S_OK ? c.value : -777.0, value) << utf16ToUtf8(c.text);
        EXPECT_EQ(c.hr == S_OK ? c.used : 99u, used) << utf16ToUtf8(c.text);
    }
    // 600 digits pass the 512-character bound, so the number is refused even though it starts
    // correctly.
    const std::u16string tooLong(600, u'1');
    double value = 0;
    std::uint64_t used = 0;
    EXPECT_EQ(E_FAIL, readLeadingDouble(tooLong.c_str(), &value, &used));
    EXPECT_EQ(E_POINTER, readLeadingDouble(nullptr, &value, &used));
}

TEST(StrictNumberTest, AutoBaseDigitsPickTheBaseAndSaturate)
{
    struct Case {
        const char16_t* text;
        std::uint64_t limit;
        std::uint64_t value;
        std::size_t used;
        bool anyDigit;
    };
    // 0x1F is 1 * 16 + 15 = 31. In 0179 the leading 0 selects octal, 17 gives 1 * 8 + 7 = 15, and
    // the scan stops at the 9 after three characters. Reaching the limit does not stop the scan:
    // the long decimal row yields 4294967296 yet passes all 23 digits, so a caller can go on
    // behind the number.
    const Case cases[] = {
        {u"1234x", 100000, 1234, 4, true},
        {u"0x1Fg", 100000, 31, 4, true},
        {u"0XfF", 100000, 255, 4, true},
        {u"0xg", 100000, 0, 1, true}, // no hex digit: the 0 alone, in octal
        {u"0179", 100000, 15, 3, true},
        {u"0", 100000, 0, 1, true},
        {u"z", 100000, 0, 0, false},
        {u"", 100000, 0, 0, false},
        {u"99999999999999999999999", 4294967296u, 4294967296u, 23, true},
        {u"0xFFFFFFFFFFFFFFFFFFFF", ~std::uint64_t(0), ~std::uint64_t(0), 22, true},
        {u"7", 0, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf16ToUtf8(c.text));
        const char16_t* p = c.text;
        // Starting from the opposite of the expected answer makes the check fail unless the
        // scanner stores the flag.
        bool anyDigit = !c.anyDigit;
        EXPECT_EQ(scanAutoBaseDigits(p, c.limit, &anyDigit), c.value);
        EXPECT_EQ(static_cast<std::size_t>(p - c.text), c.used);
        EXPECT_EQ(anyDigit, c.anyDigit);
    }
}

TEST(StrictNumberTest, FixedBuffersRefuseWhatDoesNotFit)
{
    char small[16];
    // Fifteen characters and the terminator fill the array exactly. The next call needs 17 places,
    // and it must also clear the text this one left behind.
    EXPECT_EQ(15, formatAnsi(small, "%s", "123456789012345"));
    EXPECT_EQ(-1, formatAnsi(small, "%s", "1234567890123456"));
    EXPECT_STREQ("", small);
    char medium[256];
    EXPECT_EQ(4, formatAnsi(medium, "%d-%d", 12, 3));
    EXPECT_STREQ("12-3", medium);
    char large[1024];
    // The width pads the output to 1024 characters, which leaves no place for the terminator.
    EXPECT_EQ(-1, formatAnsi(large, "%1024d", 1));
    EXPECT_STREQ("", large);
}

TEST(StrictNumberTest, FileSize)
{
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / "vm-strict-number-size.bin";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its size is read.
    std::ofstream(path, std::ios::binary) << std::string(1234, 'x');
    std::uint64_t size = 0;
    EXPECT_EQ(S_OK, getFileSize(utf8ToUtf16(path.string()).c_str(), &size));
    EXPECT_EQ(1234u, size);
    // With the file gone, the same path must now fail to open.
    fs::remove(path);
    EXPECT_EQ(E_FAIL, getFileSize(utf8ToUtf16(path.string()).c_str(), &size));
}

} // namespace
} // namespace vm
