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
        EXPECT_EQ(c.value, value) << utf16ToUtf8(c.text);
    }
}

TEST(StrictNumberTest, FixedBuffersRefuseWhatDoesNotFit)
{
    char small[16];
    EXPECT_EQ(15, formatAnsi16(small, "%s", "123456789012345"));
    EXPECT_EQ(-1, formatAnsi16(small, "%s", "1234567890123456"));
    EXPECT_STREQ("", small);
    char medium[256];
    EXPECT_EQ(4, formatAnsi256(medium, "%d-%d", 12, 3));
    EXPECT_STREQ("12-3", medium);
    char large[1024];
    EXPECT_EQ(-1, formatAnsi(large, "%1024d", 1));
    EXPECT_STREQ("", large);
}

TEST(StrictNumberTest, FileSize)
{
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / "vm-strict-number-size.bin";
    std::ofstream(path, std::ios::binary) << std::string(1234, 'x');
    std::uint64_t size = 0;
    EXPECT_EQ(S_OK, getFileSize(utf8ToUtf16(path.string()).c_str(), &size));
    EXPECT_EQ(1234u, size);
    fs::remove(path);
    EXPECT_EQ(E_FAIL, getFileSize(utf8ToUtf16(path.string()).c_str(), &size));
}

} // namespace
} // namespace vm
