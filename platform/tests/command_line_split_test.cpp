#include "platform/command_line_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

struct SplitCase {
    const char* text;
    std::vector<std::string> arguments;
};

TEST(CommandLineSplit, FollowsTheQuotingAndBackslashRules)
{
    const SplitCase cases[] = {
        {"", {}},
        {" \t\r\n", {}},
        {"a b\tc\r\nd", {"a", "b", "c", "d"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        // 2n backslashes before a quote: n backslashes, the quote toggles.
        {"\"C:\\dir\\\\\" next", {"C:\\dir\\", "next"}},
        // 2n+1: n backslashes and a literal quote.
        {"a\\\"b", {"a\"b"}},
        {"a\\\\\\\"b c", {"a\\\"b", "c"}},
        // Backslashes before anything else stay as they are.
        {"C:\\a\\\\b", {"C:\\a\\\\b"}},
        {"trail\\\\", {"trail\\\\"}},
        // Two quotes inside quotes give one literal quote.
        {"\"a\"\"b\" c", {"a\"b", "c"}},
        // An unclosed quote runs to the end.
        {"\"open quote", {"open quote"}},
        // Nothing a shell would read is special.
        {"$(x) ;touch FILE |&>", {"$(x)", ";touch", "FILE", "|&>"}},
        {"\"-2147467259\" 20585", {"-2147467259", "20585"}},
    };
    for (const SplitCase& c : cases) {
        std::vector<std::string> got;
        ASSERT_EQ(splitCommandLine(c.text, got), S_OK) << c.text;
        EXPECT_EQ(got, c.arguments) << c.text;
    }
    std::vector<std::string> kept{"first"};
    EXPECT_EQ(splitCommandLine(nullptr, kept), S_OK);
    EXPECT_EQ(splitCommandLine("second", kept), S_OK);
    EXPECT_EQ(kept, (std::vector<std::string>{"first", "second"}));
}

} // namespace
} // namespace vm
