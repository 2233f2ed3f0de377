/*
 * Checks printf-style formatting into UTF-16 text. Most conversion tests list rows of expected
 * text, format and arguments; row() runs them through both formatText, which fills a fixed buffer,
 * and formatToString, which has no limit, and expectRows() compares the two results. The buffer
 * tests then look at what happens at and beyond the capacity, with bad formats and with null
 * arguments. formatText returns the number of units without the terminator, or -1 on failure,
 * while formatTextChecked reports an HRESULT.
 */
#include "platform/wide_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using vm::formatText;
using vm::formatTextChecked;
using vm::formatToString;

// Readable and exact: ASCII as is, every other unit escaped, so lone
// surrogates and embedded zeros are visible in failure messages.
std::string show(std::u16string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char16_t c : text) {
        // The backslash is escaped as well, so a literal one cannot be confused with the start of
        // an escape.
        if (c >= 0x20 && c < 0x7F && c != u'\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\u";
            // Writes four hex digits from the highest down: U+00C4 gives 0, 0, C, 4.
            for (int shift = 12; shift >= 0; shift -= 4)
                out.push_back(hex[(c >> shift) & 0xF]);
        }
    }
    return out;
}

// One formatting case run through both the bounded and the unbounded path.
struct Row {
    std::string format;
    std::u16string expected;
    std::u16string unbounded;
    std::u16string bounded;
    int returned;
};

// Arguments are taken by value, so string literals arrive as pointers. Both results are copied
// into the row, which therefore does not depend on the arguments afterwards.
template <class... Args>
Row row(std::u16string expected, const char16_t* format, Args... args)
{
    Row r;
    r.format = show(format);
    r.expected = std::move(expected);
    r.unbounded = formatToString(format, args...);
    char16_t buf[1200];
    r.returned = formatText(buf, std::size(buf), format, args...);
    // Copies up to the first zero unit, so output with an embedded zero cannot be checked through
    // a row; EmbeddedZeroCharacterCounts covers that.
    r.bounded = buf;
    return r;
}

void expectRows(const std::vector<Row>& rows)
{
    for (const Row& r : rows) {
        SCOPED_TRACE("format: " + r.format);
        // Comparing through show() makes a mismatch readable even when the texts hold lone
        // surrogates or zeros.
        EXPECT_EQ(show(r.unbounded), show(r.expected));
        EXPECT_EQ(show(r.bounded), show(r.expected));
        EXPECT_EQ(r.returned, static_cast<int>(r.expected.size()));
    }
}

void* address(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(WideFormatConversions, Integers)
{
    // Precision sets the least number of digits and turns zero padding off, so %05.3d of 7 gives
    // two blanks and 007. A zero with precision 0 has no digits, though a requested sign stays and
    // %#.0o still prints 0. The # prefix counts towards the width: %#06x of 42 is 0x002a. A minus
    // flag overrides the zero flag.
    expectRows({
        row(u"-2147483648", u"%d", INT_MIN),
        row(u"2147483647", u"%i", INT_MAX),
        row(u"0", u"%d", 0),
        row(u"4294967295", u"%u", -1),
        row(u"ff|FF|377", u"%x|%X|%o", 255, 255, 255),
        row(u"0xff|0XFF|010", u"%#x|%#X|%#o", 255, 255, 8),
        row(u"0|0|0", u"%#x|%#o|%#X", 0, 0, 0),
        row(u"0", u"%#.0o", 0),
        row(u"00010", u"%#.5o", 8),
        row(u"0x002a", u"%#06x", 42),
        row(u"42   |", u"%-5d|", 42),
        row(u"-0042", u"%05d", -42),
        row(u"-42  |", u"%-05d|", -42),
        row(u"  007", u"%05.3d", 7),
        row(u"-00042|  -00042", u"%.5d|%8.5d", -42, -42),
        row(u"+5|-5", u"%+d|%+d", 5, -5),
        row(u" 5|-5|+5", u"% d|% d|%+ d", 5, -5, 5),
        row(u"5|5", u"%+u|% x", 5u, 5u),
        row(u"", u"%.0d", 0),
        row(u"|     |+", u"%.0x|%5.0d|%+.0d", 0, 0, 0),
    });
}

TEST(WideFormatConversions, SizeModifiers)
{
    expectRows({
        row(u"18446744073709551615", u"%I64u", UINT64_MAX),
        row(u"-9223372036854775808", u"%lld", LLONG_MIN),
        row(u"9223372036854775807", u"%I64d", LLONG_MAX),
        row(u"FFFFFFFFFFFFFFFF", u"%llX", ~0ull),
        row(u"-7", u"%I32d", -7),
        // `l` means 32-bit.
        row(u"2147483647|ffffffff", u"%ld|%lx", INT_MAX, -1),
        row(u"18446744073709551615", u"%zu", SIZE_MAX),
        row(u"-1|-5|-9000000000", u"%td|%jd|%Id", std::ptrdiff_t{-1}, std::intmax_t{-5},
            -9000000000ll),
        row(u"4464|-25536|4464", u"%hd|%hd|%hu", 70000, 40000, 70000),
        row(u"44|-56|ff", u"%hhu|%hhd|%hhx", 300, 200, 0x1ff),
        // The argument following a 64-bit one must still be read correctly.
        row(u"1 2 3", u"%lld %d %I64u", 1ll, 2, 3ull),
    });
}

TEST(WideFormatConversions, Text)
{
    const char16_t* nullWide = nullptr;
    const char* nullNarrow = nullptr;
    // Plain %s takes wide text and %S narrow text; h forces narrow, while l and w force wide. A
    // null pointer prints as (null), which obeys width and precision like other text, so %.3s
    // leaves "(nu". The zero flag pads text with zeros too.
    expectRows({
        row(u"abc", u"%s", u"abc"),
        row(u"abc|abc", u"%ls|%ws", u"abc", u"abc"),
        row(u"abc|abc", u"%S|%hs", "abc", "abc"),
        row(u"abc|abc", u"%lS|%hs", u"abc", "abc"),
        row(u"       abc|", u"%10s|", u"abc"),
        row(u"ab    |", u"%-6s|", u"ab"),
        row(u"ab|ab", u"%.2s|%.2S", u"abcdef", "abcdef"),
        row(u"000ab", u"%05s", u"ab"),
        row(u"(null)|(null)", u"%s|%S", nullWide, nullNarrow),
        row(u"(nu", u"%.3s", nullWide),
        row(u"  (null)", u"%8hs", nullNarrow),
        row(u"x=\u00C4\u00D6 n=3 [ok] 50%", u"x=%s n=%d [%S] %d%%", u"\u00C4\u00D6", 3, "ok", 50),
        row(u"\U0001F600", u"%s", u"\U0001F600"),
        // Wide precision counts units, even through a surrogate pair.
        row(u"\xD83D", u"%.1s", u"\U0001F600"),
    });
}

TEST(WideFormatConversions, NarrowTextDecoding)
{
    // One invalid sequence makes the taken bytes stand for themselves, including the overlong C0
    // 80 and the encoded surrogate ED A0 80. With %.3S, "ab" and a four-byte character give just
    // "ab", because the pair needs two units and one is left.
    expectRows({
        row(u"\u00C4", u"%S", "\xC3\x84"),
        row(u"\U0001F600", u"%S", "\xF0\x9F\x98\x80"),
        // Not UTF-8: every byte stands for itself.
        row(u"caf\u00E9", u"%S", "caf\xE9"),
        row(u"\u00C3", u"%S", "\xC3"),
        row(u"\u00C0\u0080", u"%S", "\xC0\x80"),
        row(u"\u00ED\u00A0\u0080", u"%S", "\xED\xA0\x80"),
        // Width and precision count UTF-16 units of the result.
        row(u"   \u00C4\u00D6", u"%5S", "\xC3\x84\xC3\x96"),
        row(u"\u00C4\u00D6", u"%.2S", "\xC3\x84\xC3\x96\xC3\x9C"),
        // A pair decoded from UTF-8 is never split.
        row(u"", u"%.1S", "\xF0\x9F\x98\x80"),
        row(u"ab", u"%.3S", "ab\xF0\x9F\x98\x80"),
        // Only the bytes taken decide the decoding.
        row(u"abc", u"%.3S", "abc\xFF"),
        row(u"abc\u00FF", u"%.4S", "abc\xFF"),
    });
}

TEST(WideFormatConversions, PrecisionNeverReadsPastTheTakenText)
{
    // Neither array has a terminator, so reading on after the third element would leave the array.
    // The precision alone must stop the scan.
    const char narrow[3] = {'x', 'y', 'z'};
    const char16_t wide[3] = {u'x', u'y', u'z'};
    expectRows({
        row(u"xyz|xyz", u"%.3S|%.3s", narrow, wide),
        row(u"xy", u"%.*s", 2, wide),
    });
}

TEST(WideFormatConversions, Characters)
{
    // %c takes a wide character and %C a narrow one. Where char is signed, 0xC4 arrives as -60 and
    // must be cut back to its byte, giving U+00C4.
    expectRows({
        row(u"\u00C4", u"%c", u'\u00C4'),
        row(u"x|\u263A", u"%lc|%wc", u'x', u'\u263A'),
        row(u"x|y", u"%C|%hc", 'x', 'y'),
        // A plain char above 0x7F arrives sign-extended; it is still one byte.
        row(u"\u00C4", u"%C", static_cast<char>(0xC4)),
        row(u"  a|a  |00a", u"%3c|%-3c|%03c", u'a', u'a', u'a'),
    });
}

TEST(WideFormatConversions, Pointers)
{
    // A pointer prints as 16 uppercase digits without a prefix, and null is no exception. Extra
    // width is filled with blanks.
    expectRows({
        row(u"000000000012FF7C", u"%p", address(0x12FF7C)),
        row(u"0000000000000000", u"%p", address(0)),
        row(u"FFFFFFFFFFFFFFFF", u"%p", address(UINTPTR_MAX)),
        row(u"    000000000012FF7C|000000000012FF7C    |", u"%20p|%-20p|", address(0x12FF7C),
            address(0x12FF7C)),
    });
}

TEST(WideFormatConversions, StarWidthAndPrecision)
{
    // A negative star width means left alignment with its absolute value. A negative star
    // precision counts as none given: -1 still prints the 0, and -3 falls back to six decimals.
    expectRows({
        row(u"   42", u"%*d", 5, 42),
        row(u"42   |", u"%*d|", -5, 42),
        row(u"42   |", u"%-*d|", -5, 42),
        row(u"005", u"%.*d", 3, 5),
        row(u"0", u"%.*d", -1, 0),
        row(u"    3.14", u"%*.*f", 8, 2, 3.14159),
        row(u"1.000000", u"%.*f", -3, 1.0),
        row(u"ab", u"%.*s", 2, u"abcdef"),
        row(u"x|", u"%*s|", 0, u"x"),
    });
}

TEST(WideFormatConversions, FixedAndExponent)
{
    // Rounding may add a digit (9.96 becomes 10.0) or raise the exponent (-9.999 becomes
    // -1.00e+01). Zero padding goes between the sign and the digits. The exponent has at least two
    // digits and grows to three for 1e100.
    expectRows({
        row(u" 3.14", u"%5.2f", 3.14159),
        row(u"3.1", u"%0.1f", 3.14159),
        row(u"10.0", u"%.1lf", 9.96),
        row(u"1.500000", u"%Lf", 1.5),
        row(u"0.100000", u"%f", 0.1),
        row(u"-0.000000", u"%f", -0.0),
        row(u"100000000000000000000.000000", u"%f", 1e20),
        row(u"0.10000000000000000555", u"%.20f", 0.1),
        row(u"0.00", u"%.2f", 1e-10),
        // Exact ties round to even.
        row(u"0|2|2", u"%.0f|%.0f|%.0f", 0.5, 1.5, 2.5),
        row(u"4|3.", u"%.0f|%#.0f", 3.7, 3.0),
        row(u"+1.00| 1.00", u"%+.2f|% .2f", 1.0, 1.0),
        row(u"-00003.142", u"%010.3f", -3.14159),
        row(u"3.14      |3.14      |", u"%-10.2f|%-010.2f|", 3.14159, 3.14159),
        row(u"1.000000e+06", u"%e", 1e6),
        row(u"1.500000E-10", u"%E", 1.5e-10),
        row(u"1.000000e+100", u"%e", 1e100),
        row(u"0.000000e+00", u"%e", 0.0),
        row(u"1e+04|3.e+00", u"%.0e|%#.0e", 12345.0, 3.0),
        row(u"-1.00e+01", u"%.2e", -9.999),
        row(u"0001.234e+03", u"%012.3e", 1234.0),
    });
}

TEST(WideFormatConversions, General)
{
    // With the default six digits, exponents from -4 to 5 print in fixed form and others in
    // exponent form. The choice follows the rounded value: 999999.5 becomes 1.00000e+06 and so
    // prints as 1e+06. Trailing zeros are dropped unless # is given, and precision 0 works as 1.
    expectRows({
        row(u"100000", u"%g", 100000.0),
        row(u"1e+06", u"%g", 1e6),
        row(u"0.0001", u"%g", 0.0001),
        row(u"1e-05", u"%g", 0.00001),
        row(u"1.00000", u"%#g", 1.0),
        row(u"0|0.5|-1.5", u"%g|%g|%g", 0.0, 0.5, -1.5),
        row(u"1.23457e+08", u"%g", 123456789.0),
        // Rounding to six digits carries into a new exponent.
        row(u"1e+06", u"%g", 999999.5),
        row(u"3.14|4|3.", u"%.3g|%.0g|%#.0g", 3.14159, 3.7, 3.0),
        row(u"1E-10|1E+15", u"%G|%G", 1e-10, 1e15),
        row(u"100.", u"%#.3g", 100.0),
        row(u"0.1|0.10000000000000001", u"%.10g|%.17g", 0.1, 0.1),
        row(u"+1e-300", u"%+g", 1e-300),
        row(u"     3.142|", u"%10.4g|", 3.14159),
    });
}

TEST(WideFormatConversions, HexFloat)
{
    // Without a precision just the needed digits appear: 3.0 is 1.5 * 2, and hex 1.8 is 1.5. Zero
    // padding goes after the 0x prefix.
    expectRows({
        row(u"0x1.8p+1", u"%a", 3.0),
        row(u"0X1.8P+1", u"%A", 3.0),
        row(u"0x1p+0|0x1.p+0", u"%a|%#a", 1.0, 1.0),
        row(u"0x1.000p+0", u"%.3a", 1.0),
        row(u"0x0p+0", u"%a", 0.0),
        row(u"-0x1p-1", u"%a", -0.5),
        row(u"      0x1p+0|0x0000001p+0", u"%12a|%012a", 1.0, 1.0),
    });
}

TEST(WideFormatConversions, NonFinite)
{
    // The zero flag pads these with blanks, since zeros before "inf" would make no sense. A NaN's
    // own sign is not printed, but a requested plus is.
    expectRows({
        row(u"inf|INF|-inf", u"%f|%F|%e", kInf, kInf, -kInf),
        row(u"nan|NAN|nan", u"%g|%G|%a", kNan, kNan, kNan),
        row(u"     inf|nan   |", u"%08f|%-6f|", kInf, kNan),
        row(u"+inf|+nan| inf", u"%+f|%+f|% e", kInf, kNan, kInf),
        row(u"nan|inf", u"%f|%.2g", -kNan, kInf),
    });
}

// Precisions beyond a double's exact expansion add zeros only; the digits
// before them must be the exact ones.
TEST(WideFormatConversions, PrecisionBeyondTheExactDigits)
{
    // The smallest double is 2 to the power -1074, whose exact decimal form has 1074 places and
    // ends in 5. With the leading "0." that makes 1076 units.
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::u16string exact = formatToString(u"%.1074f", tiny);
    ASSERT_EQ(exact.size(), 1076u);
    EXPECT_EQ(exact.back(), u'5');
    EXPECT_EQ(formatToString(u"%.1080f", tiny), exact + u"000000");

    // This value has 751 significant digits, so 800 decimals already show them all. A precision of
    // 900 must insert 100 more zeros before the exponent.
    const std::u16string sci800 = formatToString(u"%.800e", tiny);
    const std::size_t e = sci800.find(u'e');
    ASSERT_NE(e, std::u16string::npos);
    EXPECT_EQ(formatToString(u"%.900e", tiny),
              sci800.substr(0, e) + std::u16string(100, u'0') + sci800.substr(e));

    EXPECT_EQ(formatToString(u"%.1100f", 1.0), u"1." + std::u16string(1100, u'0'));
    // Precision counts significant digits here, so the 5 is followed by 999 zeros, and the leading
    // 0 is not counted.
    EXPECT_EQ(formatToString(u"%#.1000g", 0.5), u"0.5" + std::u16string(999, u'0'));
    EXPECT_EQ(formatToString(u"%.1000g", 0.5), u"0.5");
    EXPECT_EQ(formatToString(u"%.20a", 1.0), u"0x1." + std::u16string(20, u'0') + u"p+0");
}

TEST(WideFormatBuffer, EmbeddedZeroCharacterCounts)
{
    char16_t buf[8];
    // The zero given to %c becomes part of the text, so the result is 3 and the text continues
    // behind it.
    ASSERT_EQ(formatText(buf, std::size(buf), u"a%cb", 0), 3);
    EXPECT_EQ(buf[0], u'a');
    EXPECT_EQ(buf[1], u'\0');
    EXPECT_EQ(buf[2], u'b');
    EXPECT_EQ(buf[3], u'\0');
}

TEST(WideFormatBuffer, BoundaryAt1024Units)
{
    constexpr std::size_t cap = 1024;
    // The extra unit holds a marker that must survive the calls below, which are told of 1024
    // units. The capacity includes the terminator, so 1023 units of text fit.
    char16_t buf[cap + 1];

    const std::u16string fits(cap - 1, u'x');
    buf[cap] = u'#';
    EXPECT_EQ(formatText(buf, cap, u"%s", fits.c_str()), 1023);
    EXPECT_EQ(std::u16string(buf), fits);
    EXPECT_EQ(formatText(buf, cap, u"%1023d", 7), 1023);
    EXPECT_EQ(buf[1022], u'7');
    EXPECT_EQ(buf[1023], u'\0');
    // Here the text is the format itself, so literal text meets the same limit as converted text.
    EXPECT_EQ(formatText(buf, cap, fits.c_str()), 1023);
    EXPECT_EQ(formatTextChecked(buf, cap, u"%s", fits.c_str()), S_OK);

    const std::u16string tooLong(cap, u'y');
    EXPECT_EQ(formatText(buf, cap, u"%s", tooLong.c_str()), -1);
    EXPECT_EQ(std::u16string(buf), tooLong.substr(0, cap - 1));
    EXPECT_EQ(formatText(buf, cap, u"%1024d", 7), -1);
    // The full result is 1023 blanks and a 7. Cutting it to 1023 units loses the 7, so the last
    // unit kept is a blank.
    EXPECT_EQ(buf[1022], u' ');
    EXPECT_EQ(buf[1023], u'\0');
    EXPECT_EQ(formatText(buf, cap, u"%s!", fits.c_str()), -1);
    EXPECT_EQ(buf[1023], u'\0');
    EXPECT_EQ(formatTextChecked(buf, cap, u"%s", tooLong.c_str()), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buf[1023], u'\0');
    EXPECT_EQ(buf[cap], u'#') << "wrote past the capacity";
}

TEST(WideFormatBuffer, TruncationKeepsTerminatedPrefix)
{
    struct Case {
        std::size_t cap;
        const char16_t* expected;
    };
    // The whole text is "abc-12345xyz", 12 units, and needs a capacity of 13. A smaller capacity
    // keeps one unit less than its size: 7 leaves "abc-12", cutting through the number.
    for (const Case& c : {Case{1, u""}, Case{2, u"a"}, Case{4, u"abc"}, Case{7, u"abc-12"},
                          Case{9, u"abc-1234"}, Case{12, u"abc-12345xy"}}) {
        SCOPED_TRACE(c.cap);
        char16_t buf[16];
        std::fill(std::begin(buf), std::end(buf), u'#');
        EXPECT_EQ(formatText(buf, c.cap, u"abc%d%s", -12345, u"xyz"), -1);
        EXPECT_EQ(std::u16string(buf), c.expected);
        for (std::size_t i = c.cap; i < std::size(buf); ++i)
            EXPECT_EQ(buf[i], u'#') << "wrote past the capacity at " << i;
    }

    char16_t buf[16];
    EXPECT_EQ(formatText(buf, 13, u"abc%d%s", -12345, u"xyz"), 12);
    EXPECT_EQ(std::u16string(buf), u"abc-12345xyz");
}

TEST(WideFormatBuffer, InvalidFormatsFail)
{
    const char16_t* formats[] = {
        u"ab%",        // nothing after %
        u"ab%k",       // unknown conversion
        u"ab%I16d",    // I takes only 32 or 64
        u"ab%hf",      // h has no floating meaning
        u"ab%lls",     // nor ll a text one
        u"ab%Lp",      // pointers take no size
        u"ab%99999999999d", // width beyond int
        u"ab%.99999999999d",
    };
    for (const char16_t* format : formats) {
        SCOPED_TRACE(show(format));
        char16_t buf[32];
        // Text before the faulty part stays in the buffer, terminated, even though the call fails.
        EXPECT_EQ(formatText(buf, std::size(buf), format, 1), -1);
        EXPECT_EQ(std::u16string(buf), u"ab");
        // The checked form reports the same code for a bad format as for a lack of room, though 32
        // units are plenty here.
        EXPECT_EQ(formatTextChecked(buf, std::size(buf), format, 1), STRSAFE_E_INSUFFICIENT_BUFFER);
        // The string form has no way to report an error and returns what was formatted up to that
        // point.
        EXPECT_EQ(formatToString(format, 1), u"ab");
    }
}

TEST(WideFormatBuffer, PercentNIsRefusedWithoutWriting)
{
    // An honoured %n would store 3 here, the units written so far; the 77 must survive.
    int count = 77;
    char16_t buf[32];
    EXPECT_EQ(formatText(buf, std::size(buf), u"abc%n", &count), -1);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(std::u16string(buf), u"abc");
}

TEST(WideFormatChecked, ReportsLikeTheSafeStringFunctions)
{
    char16_t buf[8];
    EXPECT_EQ(formatTextChecked(buf, std::size(buf), u"%d-%s", 12, u"ab"), S_OK);
    EXPECT_EQ(std::u16string(buf), u"12-ab");

    EXPECT_EQ(formatTextChecked(buf, 4, u"%d-%s", 12, u"ab"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buf), u"12-");

    EXPECT_EQ(formatTextChecked(nullptr, 8, u"x"), E_INVALIDARG);

    buf[0] = u'#';
    // With capacity 0 there is no room even for a terminator, so the buffer must stay untouched.
    EXPECT_EQ(formatTextChecked(buf, 0, u"x"), E_INVALIDARG);
    EXPECT_EQ(buf[0], u'#');

    // When the buffer is usable but the format is null, the result is emptied so that no old text
    // is left in it.
    EXPECT_EQ(formatTextChecked(buf, std::size(buf), nullptr), E_INVALIDARG);
    EXPECT_EQ(buf[0], u'\0');

    buf[0] = u'#';
    // The claimed size is one above the largest accepted, 2147483647. The call is refused, yet the
    // first unit is still set to zero.
    EXPECT_EQ(formatTextChecked(buf, std::size_t{1} << 31, u"x"), E_INVALIDARG);
    EXPECT_EQ(buf[0], u'\0');

    EXPECT_EQ(formatText(nullptr, 8, u"x"), -1);
    buf[0] = u'#';
    EXPECT_EQ(formatText(buf, std::size(buf), nullptr), -1);
    EXPECT_EQ(buf[0], u'\0');
}

TEST(WideFormatToString, HasNoLengthLimit)
{
    const std::u16string text = formatToString(u"%3000d|%s", 7, u"end");
    ASSERT_EQ(text.size(), 3004u);
    // The number fills units 0 to 2999 with its 7 last, so position 2998 is the final blank. The
    // bar and "end" bring the length to 3004.
    EXPECT_EQ(text.substr(2998), u" 7|end");
    EXPECT_EQ(formatToString(nullptr), u"");
    EXPECT_EQ(formatToString(u"plain"), u"plain");
}

} // namespace
