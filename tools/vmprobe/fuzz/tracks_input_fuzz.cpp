// Feeds the input to the case reader of `vmprobe pair-filter` (a leading
// byte 'F') or to the correspondence reader of `vmprobe link-tracks`, and
// checks that whatever is accepted keeps its indices within bounds.
#include "tools/vmprobe/probe_tracks_input.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* text = reinterpret_cast<const char*>(data) + 1;
    const std::size_t length = size - 1;
    std::string error;
    if (data[0] == 'F') {
        std::vector<vmprobe::FilterCase> cases;
        if (!vmprobe::parseFilterCases(text, length, cases, error)) {
            if (error.empty())
                __builtin_trap();
            return 0;
        }
        for (const vmprobe::FilterCase& c : cases) {
            if (c.minA.size() != c.featuresA || c.minB.size() != c.featuresB)
                __builtin_trap();
            for (const vmprobe::FilterNode& n : c.forward)
                if (n.query >= c.featuresA || n.found >= c.featuresB)
                    __builtin_trap();
            for (const vmprobe::FilterNode& n : c.reverse)
                if (n.query >= c.featuresB || n.found >= c.featuresA)
                    __builtin_trap();
        }
        return 0;
    }
    vmprobe::TrackInput input;
    if (!vmprobe::parseTrackInput(text, length, input, error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    for (const auto& [a, b] : input.correspondences)
        if (a == b || a >= input.cameraOf.size() || b >= input.cameraOf.size())
            __builtin_trap();
    return 0;
}
