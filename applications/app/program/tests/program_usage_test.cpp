/*
 * Checks the help text of programUsage against the tables and parsers the batch itself uses, so
 * that a keyword or example cannot change without its help. The keyword test walks batchKeywords
 * and looks up each guide, while the example tests feed the shown command lines back through
 * checkCommandLine and splitCommandText. ApplicationBatchHost::runsKeyword is the availability
 * rule handed to programUsage, and it decides which keywords carry the "* " mark. The remaining
 * tests cover line width and the quoting of words.
 */
#include "applications/app/program/program_usage.h"

#include "applications/app/batch/application_batch_host.h"
#include "applications/app/batch/command_file.h"
#include "applications/app/batch/command_line_batch.h"
#include "applications/app/batch/command_line_check.h"
#include "applications/app/batch/keyword_guide.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vm {
namespace {

// Blank lines are kept as empty strings, so "a\n\nb" gives three entries; the title search in the
// keyword test depends on them.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every keyword the batch accepts has a line of its own that starts with
// it and its arguments, under its group's title.
TEST(ProgramUsage, ListsEveryKeywordOfTheBatchWithItsArguments)
{
    const std::string help = programUsage(&ApplicationBatchHost::runsKeyword);
    const std::vector<std::string> lines = linesOf(help);
    for (const BatchKeyword& keyword : batchKeywords()) {
        const KeywordGuide* guide = findKeywordGuide(keyword.name);
        ASSERT_NE(guide, nullptr) << utf16ToUtf8(keyword.name);
        // Rebuilds the expected start of the line: two spaces, a dash, the keyword, then each
        // argument name after one space.
        std::string synopsis = "  -" + utf16ToUtf8(keyword.name);
        for (std::size_t a = 0; a < guide->argumentCount(); ++a)
            synopsis += std::string(" ") + guide->arguments[a].name;
        // The line count stands for "not found", which the assertion after the loop turns into a
        // failure before the index is used.
        std::size_t found = lines.size();
        // The synopsis must be followed by a space or the end of the line. Otherwise "  -align"
        // would also be found in a line for a longer keyword that begins the same way.
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(synopsis, 0) == 0 &&
                (lines[i].size() == synopsis.size() || lines[i][synopsis.size()] == ' '))
                found = i;
        ASSERT_LT(found, lines.size()) << synopsis;
        // The nearest title above it is its group's.
        std::size_t title = found;
        // Keyword and description lines are indented and titles are not. A blank line stops the
        // walk too, so a gap between a title and its keywords makes the comparison fail.
        while (title > 0 && !lines[title].empty() && lines[title][0] == ' ')
            --title;
        EXPECT_EQ(lines[title], keywordGroupTitle(guide->group)) << synopsis;
    }
}

TEST(ProgramUsage, MarksTheKeywordsThisBuildLacks)
{
    const std::string help = programUsage(&ApplicationBatchHost::runsKeyword);
    for (const std::string& line : linesOf(help)) {
        // The space closing each prefix ends the keyword, so longer names with the same beginning
        // are not tested by mistake.
        if (line.rfind("  -modelSelectTrianglesInsideReconReg ", 0) == 0) {
            EXPECT_NE(line.find("* "), std::string::npos) << line;
        }
        if (line.rfind("  -align ", 0) == 0 || line.rfind("  -mvsHigh ", 0) == 0 || line.rfind("  -unwrap ", 0) == 0 ||
            line.rfind("  -mvsTexture ", 0) == 0 || line.rfind("  -calculateTexture ", 0) == 0) {
            EXPECT_EQ(line.find("* "), std::string::npos) << line;
        }
    }
    // Without an availability rule nothing is marked.
    EXPECT_EQ(programUsage(nullptr).find("* "), std::string::npos);
}

// The worked examples are command lines the check accepts, and the help
// prints each of them as a shell would need it.
TEST(ProgramUsage, ExamplesParseAndAreShown)
{
    const std::string help = programUsage(&ApplicationBatchHost::runsKeyword);
    ASSERT_EQ(commandLineExamples().size(), 3u);
    for (const CommandLineExample& example : commandLineExamples()) {
        std::vector<std::u16string> parameters;
        std::string shown;
        // The parameter list ends with a null pointer. Each word is kept raw for the check and
        // quoted for the search in the help; the leading space this leaves in shown is cut off by
        // substr(1).
        for (const char* const* p = example.parameters; *p; ++p) {
            parameters.push_back(utf8ToUtf16(*p));
            shown += " " + shellWord(*p);
        }
        CommandLineFault fault;
        EXPECT_TRUE(checkCommandLine(parameters, nullptr, fault)) << example.purpose << ": " << fault.message;
        EXPECT_NE(help.find(shown.substr(1)), std::string::npos) << shown;
        EXPECT_NE(help.find(example.purpose), std::string::npos);
    }
    EXPECT_NE(help.find("Veldmark.log"), std::string::npos);
}

// The command-file example is run as the program runs command files, and
// its text is one the command-file reader gives the example's parameters.
TEST(ProgramUsage, TheCommandFileExampleRunsAsTheProgramTakesIt)
{
    const std::string help = programUsage(&ApplicationBatchHost::runsKeyword);
    const CommandLineExample* fileExample = nullptr;
    for (const CommandLineExample& example : commandLineExamples())
        if (example.commandFile)
            fileExample = &example;
    ASSERT_NE(fileExample, nullptr);
    const std::string file = fileExample->commandFile;
    EXPECT_TRUE(isCommandFilePath(utf8ToUtf16(file)));
    EXPECT_NE(help.find("    Veldmark " + file + "\n"), std::string::npos);
    EXPECT_EQ(help.find("xargs"), std::string::npos);
    EXPECT_NE(help.find("Veldmark JOB.vmcmd"), std::string::npos);

    // The lines shown under "holds:" read back as the example's parameters.
    const std::size_t from = help.find(file + " holds:\n");
    // If the heading is missing, from is npos and this search gives npos as well, so both can be
    // asserted afterwards.
    const std::size_t to = help.find("  and runs with:", from);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::vector<std::u16string> expected;
    for (const char* const* p = fileExample->parameters; *p; ++p)
        expected.push_back(utf8ToUtf16(*p));
    std::vector<std::u16string> parameters;
    // Skips the heading line, so that body starts at the first line of the file's contents.
    const std::size_t body = from + file.size() + std::string(" holds:\n").size();
    // The lines are split one at a time into the same vector, so splitCommandText has to append:
    // the whole list is compared only after the loop.
    for (const std::string& line : linesOf(help.substr(body, to - body))) {
        std::u16string wide = utf8ToUtf16(line);
        // Text from a '#' on is a remark in the shown file and is cut before splitting; a line
        // that is only a remark becomes empty and must still give S_OK.
        const std::size_t hash = wide.find(u'#');
        if (hash != std::u16string::npos)
            wide.resize(hash);
        ASSERT_EQ(splitCommandText(wide.c_str(), parameters), S_OK);
    }
    EXPECT_EQ(parameters, expected);
    EXPECT_EQ(commandFileWord("a b"), "\"a b\"");
    EXPECT_EQ(commandFileWord("plain"), "plain");
}

// It reads on an 80-column terminal.
TEST(ProgramUsage, FitsEightyColumns)
{
    // The size counts bytes, so a character outside ASCII takes more than one of the 80.
    for (const std::string& line : linesOf(programUsage(&ApplicationBatchHost::runsKeyword)))
        EXPECT_LE(line.size(), 80u) << line;
}

TEST(ProgramUsage, ShellWordsQuoteWhatTheShellWouldSplit)
{
    EXPECT_EQ(shellWord("photos"), "photos");
    EXPECT_EQ(shellWord("Model 1"), "'Model 1'");
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped apostrophe
    // is added and the quote is opened again.
    EXPECT_EQ(shellWord("it's"), "'it'\\''s'");
    // Without the quotes an empty argument would vanish from the command line.
    EXPECT_EQ(shellWord(""), "''");
}

} // namespace
} // namespace vm
