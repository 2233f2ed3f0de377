// Feeds the input to the reader of `vmprobe pair-estimate`; whatever it
// accepts must hold the values it promises.
#include "tools/vmprobe/probe_pair_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vmprobe::PairInput input;
    const char* reason = nullptr;
    std::size_t line = 0;
    if (!vmprobe::parsePairInput(reinterpret_cast<const char*>(data), size, input, &reason, &line)) {
        if (!reason)
            __builtin_trap();
        return 0;
    }
    if (!(input.prior.pixelScaleA > 0) || !(input.prior.pixelScaleB > 0) || input.prior.splitIndex < 0 ||
        input.correspondences.size() > vmprobe::kMaxPairCorrespondences)
        __builtin_trap();
    for (const auto& c : input.correspondences)
        if (!std::isfinite(c.x1) || !std::isfinite(c.y1) || !std::isfinite(c.x2) || !std::isfinite(c.y2) ||
            c.w1 != 1.0f || c.w2 != 1.0f)
            __builtin_trap();
    return 0;
}
