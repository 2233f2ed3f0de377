#include "applications/core/text/line_reader.h"
#include "applications/core/text/text_list.h"

#include "applications/core/base/memory.h"
#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

std::string bytesOf(const std::u16string& text, bool mark)
{
    std::string bytes;
    if (mark)
        bytes += "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

struct ListResult {
    HRESULT hr = E_FAIL;
    std::vector<std::u16string> lines;
    bool ended = false; // the empty line and one more 0 follow the lines
};

ListResult readList(const std::string& bytes)
{
    ReadOnlyMemoryStream stream;
    stream.setBuffer(bytes.data(), bytes.size());
    WideTextBuffer buffer;
    ListResult result;
    result.hr = readTextStream(buffer, &stream);
    if (FAILED(result.hr))
        return result;
    const char16_t* end = buffer.wideTextBufferData() + buffer.count();
    const char16_t* line = firstTextListLine(buffer);
    for (; line < end && *line; line = nextTextListLine(line))
        result.lines.emplace_back(line);
    result.ended = buffer.count() >= 2 && line + 2 == end && line[0] == 0 && line[1] == 0;
    return result;
}

TEST(TextList, ReadsEightBitAndWideListsAlike)
{
    const std::u16string x2046(2046, u'x');
    const std::u16string x2047(2047, u'x');
    struct Case {
        const char* name;
        std::string bytes;
        HRESULT hr;
        std::vector<std::u16string> lines;
    } cases[] = {
        {"trimmed crlf", "  x \r\n\r\ny", S_OK, {u"x", u"y"}},
        {"blank-only lines", "\t \r\n \n\n a b \n", S_OK, {u"a b"}},
        {"latin-1 bytes", "caf\xE9\n", S_OK, {u"caf\u00E9"}},
        {"wide with mark", bytesOf(u"ab", true), S_OK, {u"ab"}},
        {"wide crlf", bytesOf(u" sub\\a.jpg\r\n\r\n\u00C9.jpg", true), S_OK, {u"sub\\a.jpg", u"\u00C9.jpg"}},
        // Without the mark a UTF-16 text is read byte by byte; a 0 ends the
        // text of its line.
        {"wide without mark", bytesOf(u"ab\ncd", false), S_OK, {u"a"}},
        {"zero bytes", std::string("\0\nx\0y\n z", 8), S_OK, {u"x", u"z"}},
        {"odd wide length", bytesOf(u"ab\ncd", true) + "z", S_OK, {u"ab", u"cd"}},
        {"mark only", "\xFF\xFE", S_OK, {}},
        {"2046 and a line feed", std::string(2046, 'x') + "\nz", S_OK, {x2046, u"z"}},
        {"2047 as the last line", "z\n" + std::string(2047, 'x'), S_OK, {u"z", x2047}},
        {"2047 and a line feed", std::string(2047, 'x') + "\n", E_UNEXPECTED, {}},
        {"2048 as the last line", std::string(2048, 'x'), E_UNEXPECTED, {}},
        {"wide 2047 and a line feed", bytesOf(x2047 + u"\n", true), E_UNEXPECTED, {}},
        {"empty", "", S_FALSE, {}},
        {"one byte", "x", S_FALSE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ListResult r = readList(c.bytes);
        EXPECT_EQ(r.hr, c.hr);
        if (FAILED(c.hr))
            continue;
        // The list is always ended by the empty line and one more 0.
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_TRUE(r.ended);
    }
}

TEST(TextList, ShortStreamsStillEndTheList)
{
    for (const std::string& bytes : {std::string(), std::string("x")}) {
        ReadOnlyMemoryStream stream;
        stream.setBuffer(bytes.data(), bytes.size());
        WideTextBuffer buffer;
        EXPECT_EQ(readTextStream(buffer, &stream), S_FALSE);
        ASSERT_EQ(buffer.count(), 2u);
        EXPECT_EQ(*firstTextListLine(buffer), 0);
        EXPECT_EQ(buffer.wideTextBufferData()[1], 0);
    }
}

TEST(TextList, AllocationFailureIsReported)
{
    const std::string bytes = "first line\nsecond line\n";
    for (int after = 0; after < 2; ++after) {
        ReadOnlyMemoryStream stream;
        stream.setBuffer(bytes.data(), bytes.size());
        WideTextBuffer buffer;
        HRESULT hr;
        {
            testing::FailAllocations fail(after, true);
            hr = readTextStream(buffer, &stream);
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY) << after;
        EXPECT_EQ(buffer.count(), 0u);
    }
}

TEST(TextList, MissingFileGivesTheOpenFailure)
{
    WideTextBuffer buffer;
    EXPECT_TRUE(FAILED(readTextFile(buffer, u"/nonexistent-folder-of-veldmark/x.imagelist")));
    EXPECT_EQ(buffer.count(), 0u);
}

TEST(WideTextBuffer, GrowsByDoubling)
{
    WideTextBuffer buffer;
    EXPECT_EQ(buffer.appendWideChars(u"abcde", 5), S_OK);
    EXPECT_EQ(buffer.capacity(), 8u);
    EXPECT_EQ(buffer.growWideBuffer(9), S_OK);
    EXPECT_EQ(buffer.capacity(), 16u);
    EXPECT_EQ(buffer.growWideBuffer(70), S_OK);
    EXPECT_EQ(buffer.capacity(), 128u);
    EXPECT_EQ(buffer.count(), 5u);
    EXPECT_EQ(std::u16string(buffer.wideTextBufferData(), 5), u"abcde");

    // A failed growth leaves the buffer as it was; an impossible size fails
    // without an allocation.
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(buffer.growWideBuffer(200), E_OUTOFMEMORY);
    }
    EXPECT_EQ(buffer.capacity(), 128u);
    EXPECT_EQ(buffer.appendWideChars(u"x", ~std::uint64_t(0)), E_OUTOFMEMORY);
    EXPECT_EQ(std::u16string(buffer.wideTextBufferData(), buffer.count()), u"abcde");
}

struct ReadLines {
    HRESULT last = S_OK;
    std::vector<std::pair<std::u16string, HRESULT>> lines;
};

ReadLines readAllLines(const std::string& bytes)
{
    ReadOnlyMemoryStream stream;
    stream.setBuffer(bytes.data(), bytes.size());
    LineReader reader;
    ReadLines out;
    out.last = reader.attach(&stream);
    char16_t line[LineReader::kLineCapacity];
    for (int guard = 0; SUCCEEDED(out.last) && guard < 100; ++guard) {
        std::uint32_t count = 0;
        out.last = reader.readLine(line, &count);
        if (FAILED(out.last))
            break;
        out.lines.emplace_back(std::u16string(line, count), out.last);
        if (out.last == S_FALSE)
            break;
    }
    return out;
}

TEST(LineReader, ReturnsLinesWithoutComments)
{
    const ReadLines r = readAllLines("a b #note\r\n\n\nc");
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].first, u"a b \n");
    EXPECT_EQ(r.lines[0].second, S_OK);
    EXPECT_EQ(r.lines[1].first, u"c");
    EXPECT_EQ(r.lines[1].second, S_FALSE);

    // The data ending inside a comment or in white space ends the lines.
    const ReadLines comment = readAllLines("x\n# only a note");
    ASSERT_EQ(comment.lines.size(), 2u);
    EXPECT_EQ(comment.lines[1], std::make_pair(std::u16string(), S_FALSE));
    const ReadLines empty = readAllLines("");
    ASSERT_EQ(empty.lines.size(), 1u);
    EXPECT_EQ(empty.lines[0], std::make_pair(std::u16string(), S_FALSE));
}

TEST(LineReader, RefusesOverlongLines)
{
    const ReadLines accepted = readAllLines(std::string(4095, 'y') + "\nz");
    ASSERT_EQ(accepted.lines.size(), 2u);
    EXPECT_EQ(accepted.lines[0].first.size(), 4096u);
    EXPECT_EQ(accepted.lines[1].first, u"z");
    EXPECT_EQ(readAllLines(std::string(4096, 'y') + "\n").last, E_INVALIDARG);
    // Longer than the reader's own buffer and without a line feed.
    EXPECT_EQ(readAllLines(std::string(9000, 'y')).last, E_INVALIDARG);
}

} // namespace
} // namespace vm
