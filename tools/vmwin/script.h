// vmwin's script: steps split at ';' and line ends, '#' starting a remark
// up to the line's end, words at blanks, double quotes grouping a word
// (inside them \" is a quote and \\ a backslash). Blank steps are dropped;
// the others count from 1. The whole script is read before any step runs,
// so a fault anywhere in it runs nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vm::vmwin {

struct Step {
    std::size_t number = 0; // from 1
    std::string text; // the step as written, without the blanks around it
    std::vector<std::string> words; // words[0] is the step's name
};

struct ScriptError {
    std::size_t step = 0; // the step the fault is in
    std::string message; // the whole standard-error line, without its end
};

// Limits on outside input: longer scripts, more steps or longer words are
// refused rather than read.
inline constexpr std::size_t kMaxScriptBytes = 1u << 20;
inline constexpr std::size_t kMaxSteps = 100000;
inline constexpr std::size_t kMaxWordBytes = 64u << 10;

// True with the steps; false with the first fault.
bool parseScript(const std::string& text, std::vector<Step>& steps, ScriptError& error);

} // namespace vm::vmwin
