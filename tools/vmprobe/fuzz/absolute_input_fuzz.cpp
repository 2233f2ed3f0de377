// Feeds the input to the readers of `vmprobe pose-estimate` and `vmprobe
// ray-align`; whatever they accept must hold the values they promise.
#include "tools/vmprobe/probe_absolute_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const char* reason = nullptr;
    std::size_t line = 0;
    vmprobe::PoseEstimateInput pose;
    if (vmprobe::parsePoseEstimateInput(text, size, pose, &reason, &line)) {
        // The negated comparison also traps a NaN scale, which a test for scale <= 0 would let
        // through.
        if (!(pose.scale > 0) || pose.records.size() > vmprobe::kMaxAbsoluteRecords)
            __builtin_trap();
        for (const auto& r : pose.records)
            if (!std::isfinite(r.image[0]) || !std::isfinite(r.image[1]) || r.point[3] != 1.0)
                __builtin_trap();
    } else if (!reason) {
        __builtin_trap();
    }
    // Both readings get the same bytes, and a refused one moves on to the next instead of ending
    // the run.
    for (bool scale : {false, true}) {
        vmprobe::RayAlignInput rays;
        // Cleared so that a reason left by an earlier parse can't pass for one this call failed to
        // give.
        reason = nullptr;
        if (!vmprobe::parseRayAlignInput(text, size, scale, rays, &reason, &line)) {
            if (!reason)
                __builtin_trap();
            continue;
        }
        if (rays.records.size() > vmprobe::kMaxAbsoluteRecords || rays.cameras.size() > vmprobe::kMaxAbsoluteCameras)
            __builtin_trap();
        // Camera indexes are checked in the scaled reading alone: with two cameras, index 2 traps
        // there and passes in the other.
        for (const auto& r : rays.records)
            if ((scale && r.camera >= rays.cameras.size()) || !std::isfinite(r.imagePoint[0]) ||
                !std::isfinite(r.point[3]))
                __builtin_trap();
    }
    return 0;
}
