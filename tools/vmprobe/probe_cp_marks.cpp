/*
 * Turns mark-file text into ControlMark records line by line, counting blank lines too, and stops
 * at the first line that fails.
 */
#include "tools/vmprobe/probe_cp_marks.h"

#include <cmath>
#include <sstream>

namespace vmprobe {

bool parseControlMarks(const char* text, std::size_t size, std::vector<ControlMark>& out, std::string& error)
{
    out.clear();
    std::istringstream lines(std::string(text, size));
    std::string line;
    std::size_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream fields(line);
        std::string word, rest;
        ControlMark mark{0, {}, 0.0, 0.0, number};
        if (!(fields >> word)) // blank line
            continue;
        // One more read must find nothing, so "mark 3 a 10 20 x" is refused for its trailing x.
        if (word != "mark" || !(fields >> mark.point >> mark.image >> mark.x >> mark.y) || (fields >> rest) ||
            !std::isfinite(mark.x) || !std::isfinite(mark.y)) {
            error = "line " + std::to_string(number) + " cannot be read";
            return false;
        }
        out.push_back(std::move(mark));
    }
    return true;
}

} // namespace vmprobe
