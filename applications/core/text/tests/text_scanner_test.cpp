#include "applications/core/text/text_scanner.h"

#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>

namespace {

using vm::DelimitedField;
using vm::DelimitedFieldType;

// A scanner over a text held by the fixture.
struct Scanner {
    explicit Scanner(std::string data, const char* delimiters = ",", const char* skip = "#") : text(std::move(data))
    {
        stream.setBuffer(text.data(), text.size());
        EXPECT_EQ(scanner.initDelimited(&stream, skip, delimiters), S_OK);
    }
    std::string text;
    vm::ReadOnlyMemoryStream stream;
    vm::TextScanner scanner;
};

std::string narrow(const vm::StringHolder& h)
{
    std::string out;
    for (const char16_t* p = vm::stringText(h); p && *p; ++p)
        out += char(*p);
    return out;
}

TEST(TextScanner, SignedNumbersAreRangeChecked)
{
    struct Case {
        const char* text;
        HRESULT result;
        std::int32_t value;
    };
    const Case cases[] = {
        {" -2147483648 ", S_OK, std::int32_t(-2147483647 - 1)},
        {"2147483647,", S_OK, 2147483647},
        {"2147483648 ", E_INVALIDARG, 0},
        {"-2147483649 ", E_INVALIDARG, 0},
        {"+12", S_FALSE, 12}, // the last byte of the data
        {"x", S_OK, 0}, // no digit reads as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Scanner s(c.text);
        std::int32_t value = 77;
        EXPECT_EQ(s.scanner.readSignedNumber(&value), c.result);
        if (SUCCEEDED(c.result)) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(TextScanner, UnsignedNumbersWrapAt32Bits)
{
    Scanner s("4294967297 ");
    std::uint32_t value = 0;
    EXPECT_EQ(s.scanner.readUnsignedNumber(&value), S_OK);
    EXPECT_EQ(value, 1u);
}

TEST(TextScanner, DecimalNumbersLeaveWhatFollowsThem)
{
    {
        Scanner s("-1.25e2 ");
        double value = 0;
        EXPECT_EQ(s.scanner.readDecimalNumber(&value), S_OK);
        EXPECT_EQ(value, -125.0);
    }
    {
        Scanner s("3.5,x");
        double value = 0;
        EXPECT_EQ(s.scanner.readDecimalNumber(&value), S_OK);
        EXPECT_EQ(value, 3.5);
        char token[vm::TextScanner::kTokenCapacity];
        EXPECT_EQ(s.scanner.expectDelimiter(","), S_OK);
        EXPECT_EQ(s.scanner.readToken(token), S_FALSE);
        EXPECT_STREQ(token, "x");
    }
    {
        Scanner s("7");
        double value = 0;
        EXPECT_EQ(s.scanner.readDecimalNumber(&value), S_FALSE);
        EXPECT_EQ(value, 7.0);
        EXPECT_EQ(s.scanner.readDecimalNumber(&value), STRSAFE_E_END_OF_FILE);
    }
    {
        Scanner s("2.5e-3;");
        double value = 0;
        EXPECT_EQ(s.scanner.readDecimalNumber(&value), S_OK);
        EXPECT_DOUBLE_EQ(value, 0.0025);
    }
}

TEST(TextScanner, ValuesOnTheCurrentLine)
{
    // Line ends, trailing blanks, carriage returns and the end of the data.
    Scanner s("1 2 \t\r\n3\n4 \r");
    double value = 0;
    EXPECT_EQ(s.scanner.readDecimalNumber(&value), S_OK);
    EXPECT_EQ(s.scanner.testValueOnLine(), S_OK);
    EXPECT_EQ(s.scanner.readDecimalNumber(&value), S_OK);
    EXPECT_EQ(value, 2.0);
    EXPECT_EQ(s.scanner.testValueOnLine(), S_FALSE);
    EXPECT_EQ(s.scanner.readDecimalNumber(&value), S_OK);
    EXPECT_EQ(value, 3.0);
    EXPECT_EQ(s.scanner.testValueOnLine(), S_FALSE);
    EXPECT_EQ(s.scanner.readDecimalNumber(&value), S_OK);
    EXPECT_EQ(value, 4.0);
    EXPECT_EQ(s.scanner.testValueOnLine(), STRSAFE_E_END_OF_FILE);

    Scanner last("5 6");
    EXPECT_EQ(last.scanner.readDecimalNumber(&value), S_OK);
    EXPECT_EQ(last.scanner.testValueOnLine(), S_OK);
    EXPECT_EQ(last.scanner.readDecimalNumber(&value), S_FALSE);
    EXPECT_EQ(value, 6.0);
    EXPECT_EQ(last.scanner.testValueOnLine(), STRSAFE_E_END_OF_FILE);
}

struct TwoColumns {
    std::uint32_t first = 0;
    double second = 0;
    vm::StringHolder text;
};

TEST(TextScanner, RecordsReadTheDescribedColumnsOnly)
{
    const std::size_t firstAt = offsetof(TwoColumns, first);
    const std::size_t secondAt = offsetof(TwoColumns, second);
    const std::size_t textAt = offsetof(TwoColumns, text);
    {
        Scanner s("1, 2.5 ,x");
        const DelimitedField fields[] = {{2, 0, std::uint32_t(firstAt)}, {4, 1, std::uint32_t(secondAt)}};
        TwoColumns record;
        EXPECT_EQ(s.scanner.readDelimitedRecord(2, fields, &record), S_FALSE);
        EXPECT_EQ(record.first, 1u);
        EXPECT_EQ(record.second, 2.5);
        EXPECT_EQ(s.scanner.readDelimitedRecord(2, fields, &record), STRSAFE_E_END_OF_FILE);
    }
    {
        Scanner s("1, 2.5 ,x");
        const DelimitedField fields[] = {{8, 2, std::uint32_t(textAt)}};
        TwoColumns record;
        EXPECT_EQ(s.scanner.readDelimitedRecord(1, fields, &record), S_FALSE);
        EXPECT_EQ(narrow(record.text), "x");
    }
    {
        Scanner s("1, 2.5 ,x");
        const DelimitedField fields[] = {{2, 0, std::uint32_t(firstAt)}, {8, 2, std::uint32_t(textAt)}};
        TwoColumns record;
        EXPECT_EQ(s.scanner.readDelimitedRecord(2, fields, &record), S_FALSE);
        EXPECT_EQ(record.first, 1u);
        EXPECT_EQ(narrow(record.text), "x");
    }
}

TEST(TextScanner, CommentLinesAnglesAndTheEndOfData)
{
    struct Point {
        std::int32_t id = 0;
        double latitude = 0;
        double longitude = 0;
    };
    Scanner s("# header line, ignored\n"
              "1;48 30 36N; -2.25 \n"
              "   # indented comment\n"
              "3;10N;4 30W\n"
              "2;12.5S;7\n");
    // The line feed is a delimiter too, so the last column ends at its line.
    ASSERT_EQ(s.scanner.initDelimited(&s.stream, "#", ";\n"), S_OK);
    const DelimitedField fields[] = {
        {1, 0, std::uint32_t(offsetof(Point, id))},
        {5, 1, std::uint32_t(offsetof(Point, latitude))},
        {5, 2, std::uint32_t(offsetof(Point, longitude))},
    };
    Point p;
    EXPECT_EQ(s.scanner.readDelimitedRecord(3, fields, &p), S_OK);
    EXPECT_EQ(p.id, 1);
    EXPECT_DOUBLE_EQ(p.latitude, 48.51 * 0.017453292519943295);
    EXPECT_DOUBLE_EQ(p.longitude, -2.25 * 0.017453292519943295);
    // A hemisphere letter may follow whole degrees or whole minutes.
    EXPECT_EQ(s.scanner.readDelimitedRecord(3, fields, &p), S_OK);
    EXPECT_EQ(p.id, 3);
    EXPECT_DOUBLE_EQ(p.latitude, 10.0 * 0.017453292519943295);
    EXPECT_DOUBLE_EQ(p.longitude, -4.5 * 0.017453292519943295);
    // The last record ends with the data's last byte, its line feed.
    EXPECT_EQ(s.scanner.readDelimitedRecord(3, fields, &p), S_FALSE);
    EXPECT_EQ(p.id, 2);
    EXPECT_DOUBLE_EQ(p.latitude, -12.5 * 0.017453292519943295);
    EXPECT_EQ(s.scanner.readDelimitedRecord(3, fields, &p), STRSAFE_E_END_OF_FILE);
}

TEST(TextScanner, RecordsAcrossManyBufferFills)
{
    // 3,000 records of about 14 bytes: the 4,096-byte buffer is refilled
    // inside numbers and delimiters alike.
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += std::to_string(i) + ", " + std::to_string(i) + ".25\n";
    Scanner s(text);
    const DelimitedField fields[] = {{2, 0, std::uint32_t(offsetof(TwoColumns, first))},
                                     {4, 1, std::uint32_t(offsetof(TwoColumns, second))}};
    TwoColumns record;
    for (int i = 0; i < 3000; ++i) {
        const HRESULT hr = s.scanner.readDelimitedRecord(2, fields, &record);
        ASSERT_EQ(hr, i == 2999 ? S_FALSE : S_OK) << i;
        ASSERT_EQ(record.first, std::uint32_t(i));
        ASSERT_EQ(record.second, i + 0.25);
    }
    EXPECT_EQ(s.scanner.position(), text.size());
    EXPECT_EQ(s.scanner.readDelimitedRecord(2, fields, &record), STRSAFE_E_END_OF_FILE);
}

TEST(TextScanner, RefusedRecords)
{
    struct Case {
        std::string text;
        std::uint32_t type;
    };
    const Case cases[] = {
        {"12 x,3\n", 2}, // something other than a delimiter after a value
        {std::string(5000, 'a') + ",1\n", 8}, // an over-long token
        {std::string(5000, '1') + ",1\n", 5}, // an over-long coordinate
        {"12;30,1\n", 5}, // a coordinate of the wrong form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        Scanner s(c.text);
        TwoColumns record;
        const std::uint32_t at = c.type == 8   ? std::uint32_t(offsetof(TwoColumns, text))
                                 : c.type == 5 ? std::uint32_t(offsetof(TwoColumns, second))
                                               : std::uint32_t(offsetof(TwoColumns, first));
        const DelimitedField fields[] = {{c.type, 0, at}, {2, 1, std::uint32_t(offsetof(TwoColumns, first))}};
        EXPECT_EQ(s.scanner.readDelimitedRecord(2, fields, &record), E_INVALIDARG);
    }
    Scanner s("1,2\n");
    TwoColumns record;
    const DelimitedField unknown[] = {{9, 0, 0}};
    EXPECT_EQ(s.scanner.readDelimitedRecord(1, unknown, &record), E_INVALIDARG);
    const DelimitedField negative[] = {{2, -1, 0}};
    EXPECT_EQ(s.scanner.readDelimitedRecord(1, negative, &record), E_INVALIDARG);
    EXPECT_EQ(s.scanner.initDelimited(&s.stream, "#", "0123456789abcdef"), E_INVALIDARG);
}

} // namespace
