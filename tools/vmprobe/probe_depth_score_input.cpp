/*
 * Turns the text into cell hypotheses line by line and stops at the first line that is too long,
 * malformed, not finite or outside the image.
 */
#include "tools/vmprobe/probe_depth_score_input.h"

#include "tools/vmprobe/probe_line_reader.h"

#include <cmath>
#include <string_view>

namespace vmprobe {

bool parseHypothesisLines(const char* data, std::size_t size, int width, int height,
                          std::vector<HypothesisLine>& lines, const char** reason, std::size_t* lineNumber)
{
    lines.clear();
    std::string_view rest(data, size);
    std::size_t number = 0;
    while (!rest.empty()) {
        // Blank lines are counted too, so the number reported is the line's position in the input.
        ++number;
        *lineNumber = number;
        const std::size_t end = rest.find('\n');
        const std::string_view text = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        LineTokens tokens(text);
        if (tokens.atEnd())
            continue;
        if (text.size() > kMaxHypothesisLineBytes || lines.size() >= kMaxHypothesisLines) {
            *reason = "too much input";
            return false;
        }
        double v[5];
        if (!tokens.numbers(v, 5) || !tokens.atEnd()) {
            *reason = "the line is not X Y DEPTH RX RY";
            return false;
        }
        // The bound lies just under the largest float, about 3.4e38, so the casts to float below
        // can't overflow.
        for (double value : v)
            if (!std::isfinite(value) || std::fabs(value) > 3.0e38) {
                *reason = "a number is not finite";
                return false;
            }
        // Tested before the casts to int: in a width of 640, X may be 0 to 639, and 1.5 is
        // refused.
        if (v[0] != std::floor(v[0]) || v[1] != std::floor(v[1]) || v[0] < 0 || v[1] < 0 || v[0] >= width ||
            v[1] >= height) {
            *reason = "the cell lies outside the image";
            return false;
        }
        lines.push_back({int(v[0]), int(v[1]), float(v[2]), float(v[3]), float(v[4])});
    }
    return true;
}

} // namespace vmprobe
