// What a person needs to know of each batch keyword: its group, the
// arguments it takes (named as the help names them, with the kind the
// command-line check holds them to) and one line of what it does. The
// help is printed from this table and the check reads its argument
// counts, so both stay in step with the batch's keyword table (a test
// holds the two tables to the same keywords).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vm {

// In the order the help lists them.
enum class KeywordGroup : std::int32_t { Project, Inputs, Alignment, Model, Texture, Export, Settings, Program };

enum class ArgumentKind : std::int32_t {
    Path,      // a file or folder; its existence is the command's concern
    Name,      // a model or projection name
    Setting,   // NAME=VALUE of a setting
    Count,     // a whole number from 0
    Triangles, // a whole number from 1
    Length,    // a number above 0
};

struct ArgumentGuide {
    const char* name; // null ends the list
    ArgumentKind kind;
};

struct KeywordGuide {
    const char16_t* name;
    KeywordGroup group;
    ArgumentGuide arguments[4];
    const char* summary;

    std::size_t argumentCount() const
    {
        std::size_t n = 0;
        while (n < std::size(arguments) && arguments[n].name)
            ++n;
        return n;
    }
};

std::span<const KeywordGuide> keywordGuides();
// Null for a name that is not a keyword.
const KeywordGuide* findKeywordGuide(std::u16string_view name);
const char* keywordGroupTitle(KeywordGroup group);

// A worked example of the help: what it does, the parameters after the
// program's name, the file that holds them when they are run from a file
// (else null), and a note (may be null).
struct CommandLineExample {
    const char* purpose;
    const char* const* parameters; // null-terminated
    const char* commandFile;
    const char* note;
};

std::span<const CommandLineExample> commandLineExamples();

} // namespace vm
