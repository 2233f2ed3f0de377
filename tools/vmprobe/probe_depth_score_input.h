// The hypothesis lines of `vmprobe depth-score`: "X Y DEPTH RX RY" per line,
// X and Y a cell of the reference image, the rest finite numbers.
#pragma once

#include <cstddef>
#include <vector>

namespace vmprobe {

struct HypothesisLine {
    int x;
    int y;
    float depth;
    float rx;
    float ry;
};

inline constexpr std::size_t kMaxHypothesisLines = 1u << 22;
inline constexpr std::size_t kMaxHypothesisLineBytes = 4096;

// Every non-blank line of the text, for an image of width x height cells.
// False at the first bad line, with a reason and its 1-based number; `lines`
// is then unspecified.
bool parseHypothesisLines(const char* data, std::size_t size, int width, int height,
                          std::vector<HypothesisLine>& lines, const char** reason, std::size_t* lineNumber);

} // namespace vmprobe
