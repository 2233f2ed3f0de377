/*
 * Exercises parseScript, which cuts a script's text into numbered steps and each step into words,
 * or fills a ScriptError with a step number and a message. The cases cover where steps end, how
 * quotes and remark signs are read, and the limits on word length, script length and step count.
 * Steps that turn out blank are dropped before numbering, so the numbers in errors count real
 * steps only.
 */
#include "tools/vmwin/script.h"

#include <gtest/gtest.h>

namespace vm::vmwin {
namespace {

using Words = std::vector<std::string>;

// Uses EXPECT because a googletest ASSERT cannot be used in a function that returns a value; after
// a failure the caller still receives whatever steps there are, so callers check the size before
// indexing.
std::vector<Step> parsed(const std::string& text)
{
    std::vector<Step> steps;
    ScriptError error;
    EXPECT_TRUE(parseScript(text, steps, error)) << text << ": " << error.message;
    return steps;
}

TEST(Script, SplitsStepsAtSemicolonsAndLineEndsAndNumbersOnlyRealSteps)
{
    // The semicolon inside the first remark does not split it, and the carriage return before the
    // last line end does not stick to m.png's step.
    const std::vector<Step> steps = parsed("press ID_APP_ABOUT; dump d.json\n\n  ;; # a remark; not a step\n"
                                           "shot main m.png # trailing remark\r\nquit");
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].words, (Words{"press", "ID_APP_ABOUT"}));
    EXPECT_EQ(steps[1].words, (Words{"dump", "d.json"}));
    EXPECT_EQ(steps[2].words, (Words{"shot", "main", "m.png"}));
    EXPECT_EQ(steps[3].words, (Words{"quit"}));
    // The blank pieces and the remark between dump and shot use up no numbers, so shot is step 3.
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].number, i + 1);
    // The step's text, as error lines quote it: no blanks around, no remark.
    EXPECT_EQ(steps[0].text, "press ID_APP_ABOUT");
    EXPECT_EQ(steps[2].text, "shot main m.png");
}

TEST(Script, QuotesGroupWordsAndKeepSeparatorsAndRemarkSigns)
{
    struct Case {
        const char* text;
        Words words;
    };
    const Case cases[] = {
        {R"(type main "a b; c # d")", {"type", "main", "a b; c # d"}},
        {R"(type main "say \"hi\"")", {"type", "main", "say \"hi\""}},
        {R"(type main "C:\\x\\y")", {"type", "main", "C:\\x\\y"}},
        // Other backslashes stay, inside quotes and out.
        {R"(files a\b "c\d")", {"files", "a\\b", "c\\d"}},
        {R"(type main "")", {"type", "main", ""}},
        {R"(shot main a"b c"d.png)", {"shot", "main", "ab cd.png"}},
        {"files dir name#1", {"files", "dir", "name#1"}},
        {R"(select-ortho "Ortho projection 2")", {"select-ortho", "Ortho projection 2"}},
        {"\ttick\t 10 ", {"tick", "10"}},
    };
    for (const Case& c : cases) {
        const std::vector<Step> steps = parsed(c.text);
        ASSERT_EQ(steps.size(), 1u) << c.text;
        EXPECT_EQ(steps[0].words, c.words) << c.text;
    }
}

TEST(Script, RefusesUnclosedQuotesAndOversizedInputWithTheStepNumber)
{
    struct Case {
        std::string text;
        std::size_t step;
        const char* contains;
    };
    // Step 0 marks an error about the script as a whole, such as its length. The limits are tested
    // one past their value, and an empty expected text marks the row that must parse.
    const Case cases[] = {
        {"dump a.json; type main \"open", 2, "step 2: a quote is not closed"},
        // A line end does not continue a quoted word.
        {"type main \"a\nb\"", 1, "step 1: a quote is not closed"},
        {"tick 1; type main " + std::string(kMaxWordBytes + 1, 'x'), 2, "longer than 64 KiB"},
        {std::string(kMaxScriptBytes + 1, ' '), 0, "longer than 1 MiB"},
        {std::string(kMaxSteps + 1, ';'), 0, ""},
    };
    for (const Case& c : cases) {
        std::vector<Step> steps;
        ScriptError error;
        const bool ok = parseScript(c.text, steps, error);
        if (!*c.contains) {
            // Blank steps are not steps: any number of them is fine.
            EXPECT_TRUE(ok);
            EXPECT_TRUE(steps.empty());
            continue;
        }
        EXPECT_FALSE(ok) << c.contains;
        EXPECT_EQ(error.step, c.step) << c.contains;
        EXPECT_NE(error.message.find(c.contains), std::string::npos) << error.message;
    }
    std::string many;
    // The <= makes kMaxSteps + 1 real steps. At five bytes each, 100001 of them take about 500 KB,
    // which stays under the 1 MiB script limit, so the step count is what refuses.
    for (std::size_t i = 0; i <= kMaxSteps; ++i)
        many += "quit;";
    std::vector<Step> steps;
    ScriptError error;
    EXPECT_FALSE(parseScript(many, steps, error));
    EXPECT_NE(error.message.find("more than 100000 steps"), std::string::npos);
}

} // namespace
} // namespace vm::vmwin
