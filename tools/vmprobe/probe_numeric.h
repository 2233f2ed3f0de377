// `vmprobe numeric`: one numerical task per text line, answered on one line.
// The line reader and evaluator are shared with the fuzz target.
#pragma once

#include "tools/vmprobe/probe_line_reader.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vmprobe {

using NumericLineResult = LineResult;

// Largest degree, matrix side and row count a task line may ask for; larger
// requests are errors, so no allocation is sized beyond them.
inline constexpr unsigned kMaxNumericDegree = 64;
inline constexpr unsigned kMaxNumericSide = 64;
inline constexpr unsigned kMaxSvdRows = 4096;
// Longest line read; a longer one is answered with an error.
inline constexpr std::size_t kMaxNumericLine = 8u << 20;

// Evaluates one task line (without its newline). Answered: `answer` holds
// the reply line, numbers printed with %.17g and separated by single blanks.
// Blank: the line holds only blanks. Error: the line cannot be read (unknown
// task, a malformed or missing number, a count out of range, numbers left
// over).
NumericLineResult evaluateNumericLine(std::string_view line, std::string& answer);

} // namespace vmprobe
