// Feeds the input to the ground-control line reader of the probe's scenes
// and checks that whatever is accepted keeps its indices within bounds.
#include "tools/vmprobe/probe_gcp_lines.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::uint32_t kImages = 8;
    vmprobe::GcpLines lines;
    std::string error;
    if (!vmprobe::parseGcpLines(reinterpret_cast<const char*>(data), size, kImages, lines, error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    if (lines.system.size() > vmprobe::kMaxGcpSystemLength || lines.points.size() > vmprobe::kMaxGcpPoints)
        __builtin_trap();
    for (const vmprobe::GcpPoint& p : lines.points)
        if (p.type < 0 || p.type > 2)
            __builtin_trap();
    for (const vmprobe::GcpMark& m : lines.marks)
        if (m.point >= lines.points.size() || m.image >= kImages || !std::isfinite(m.x) || !std::isfinite(m.y))
            __builtin_trap();
    return 0;
}
