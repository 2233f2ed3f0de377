// The mark file of `vmprobe cp-triangulate`: "mark K NAME X Y" lines, control
// point K measured in the image named NAME at pixel (X, Y) from the top-left
// corner of the top-left pixel; blank lines are skipped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vmprobe {

struct ControlMark {
    long point;
    std::string image;
    double x, y;
    std::size_t line; // 1-based
};

// False with "line N cannot be read" in `error` for a line that is not a
// mark with finite coordinates; `out` then holds the marks before it.
bool parseControlMarks(const char* text, std::size_t size, std::vector<ControlMark>& out, std::string& error);

} // namespace vmprobe
