// Feeds the input to the hypothesis reader of `vmprobe depth-score` for a
// 64 x 48 image; whatever it accepts must name cells of the image with
// finite values.
#include "tools/vmprobe/probe_depth_score_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<vmprobe::HypothesisLine> lines;
    const char* reason = nullptr;
    std::size_t line = 0;
    if (!vmprobe::parseHypothesisLines(reinterpret_cast<const char*>(data), size, 64, 48, lines, &reason, &line)) {
        if (!reason || line == 0)
            __builtin_trap();
        return 0;
    }
    for (const vmprobe::HypothesisLine& l : lines)
        if (l.x < 0 || l.x >= 64 || l.y < 0 || l.y >= 48 || !std::isfinite(l.depth) || !std::isfinite(l.rx) ||
            !std::isfinite(l.ry))
            __builtin_trap();
    return 0;
}
