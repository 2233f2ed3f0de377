/*
 * Builds the help text as one string, and writes single parameters the way a shell or a command
 * file reads them. programUsage joins the introduction, the keyword table by group, the examples
 * and the closing lines in that order. The examples pass through shellWord or commandFileWord,
 * depending on whether they are run from the command line or from a file.
 */
#include "applications/app/program/program_usage.h"

#include "applications/app/batch/keyword_guide.h"
#include "platform/wide_text.h"

#include <string_view>

namespace vm {

namespace {

// Width of the left column, counted in bytes of the UTF-8 line; the summaries start after it.
constexpr std::size_t kSynopsisColumn = 34;

constexpr const char* kIntroduction =
    "Veldmark 0.1 - photogrammetry: aligns photographs into cameras and points\n"
    "\n"
    "usage: Veldmark -help\n"
    "       Veldmark [PROJECT.vmproj] [-KEYWORD [ARGUMENTS]]...\n"
    "       Veldmark JOB.vmcmd [MORE.vmcmd]...\n"
    "\n"
    "The keywords run one after another in the order given, each after the work of\n"
    "the one before has finished; -quit is implied at the end. A bad command line\n"
    "is refused before anything runs. Command files (.vmcmd) hold the same keywords\n"
    "and arguments, one or more to a line, with \"#\" remarks; named in place of the\n"
    "command line, they run as one batch in the order given.\n";

constexpr const char* kClosing = "Exit status: 0 done, 1 bad command line, 2 a step failed.\n"
                                 "Progress and failures go to standard error. The run's log is Veldmark.log in\n"
                                 "the temporary folder ($VELDMARK_TEMP_DIR, else $TMPDIR, else /tmp).\n";

std::string synopsis(const KeywordGuide& guide)
{
    std::string line = "  -" + utf16ToUtf8(guide.name);
    for (std::size_t a = 0; a < guide.argumentCount(); ++a)
        line += std::string(" ") + guide.arguments[a].name;
    return line;
}

} // namespace

std::string shellWord(const std::string& parameter)
{
    // An empty parameter must be quoted too, since a bare empty word would vanish from the command
    // line.
    if (!parameter.empty() && parameter.find_first_of(" \t\"'\\$") == std::string::npos)
        return parameter;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : parameter)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string commandFileWord(const std::string& parameter)
{
    // Single quotes, backslashes and dollar signs stay bare here, unlike in shellWord: a\b is
    // written as it is, while a b becomes "a b".
    if (!parameter.empty() && parameter.find_first_of(" \t\"") == std::string::npos)
        return parameter;
    return "\"" + parameter + "\"";
}

std::string programUsage(bool (*available)(std::u16string_view keyword))
{
    std::string text = kIntroduction;
    bool anyMissing = false;
    // Walks the groups by their numeric values, so the enumerators from Project to Program must be
    // contiguous, and a guide whose group lies outside that range is not listed.
    for (int g = static_cast<int>(KeywordGroup::Project); g <= static_cast<int>(KeywordGroup::Program); ++g) {
        const auto group = static_cast<KeywordGroup>(g);
        text += "\n";
        text += keywordGroupTitle(group);
        text += "\n";
        for (const KeywordGuide& guide : keywordGuides()) {
            if (guide.group != group)
                continue;
            std::string line = synopsis(guide);
            // With a null callback no keyword is marked as missing. A synopsis of up to 32
            // characters is padded to 34, which leaves at least two blanks before the summary; one
            // of 33 or more moves the summary to the next line.
            const bool missing = available && !available(guide.name);
            anyMissing = anyMissing || missing;
            // A long synopsis gets a line of its own.
            if (line.size() + 1 < kSynopsisColumn)
                line += std::string(kSynopsisColumn - line.size(), ' ');
            else
                line += "\n" + std::string(kSynopsisColumn, ' ');
            text += line + (missing ? "* " : "") + guide.summary + "\n";
        }
    }
    // Known only after the whole table has been written, so the note that explains the star comes
    // last.
    if (anyMissing)
        text += "\n* not available in this build yet: refused as such.\n";
    text += "\nExamples\n";
    for (const CommandLineExample& example : commandLineExamples()) {
        text += "  " + std::string(example.purpose) + "\n    ";
        std::string words;
        // The parameter list ends with a null pointer. Each word brings its own leading blank, so
        // the words can follow the program's name directly.
        for (const char* const* p = example.parameters; *p; ++p)
            words += " " + shellWord(*p);
        if (example.commandFile) {
            // A command file quotes with double quotes only: the words are
            // written as the file holds them.
            const std::string file = example.commandFile;
            std::string line;
            for (const char* const* p = example.parameters; *p; ++p)
                line += std::string(line.empty() ? "" : " ") + commandFileWord(*p);
            text += file + " holds:\n    # a remark runs to the end of its line\n    " + line +
                    "\n  and runs with:\n    Veldmark " + file + "\n";
        } else {
            text += "Veldmark" + words + "\n";
        }
        if (example.note)
            text += "    " + std::string(example.note) + "\n";
    }
    text += "\n";
    text += kClosing;
    return text;
}

} // namespace vm
