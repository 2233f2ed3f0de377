// Feeds the input to the mark reader of `vmprobe cp-triangulate` and checks
// that whatever is accepted has finite coordinates, named images and
// increasing line numbers.
#include "tools/vmprobe/probe_cp_marks.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<vmprobe::ControlMark> marks;
    std::string error;
    if (!vmprobe::parseControlMarks(reinterpret_cast<const char*>(data), size, marks, error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    std::size_t previous = 0;
    for (const vmprobe::ControlMark& m : marks) {
        if (!std::isfinite(m.x) || !std::isfinite(m.y) || m.image.empty() || m.line <= previous || m.line > size)
            __builtin_trap();
        previous = m.line;
    }
    return 0;
}
