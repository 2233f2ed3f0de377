// Feeds the input to the line parsers of `ba-lens`, `ba-reweight` and
// `ba-kernel`; whatever they accept must hold the values they promise.
#include "tools/vmprobe/probe_bundle_lines.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

// Each parser gets the whole input whatever the others made of it, so one input can exercise all
// three. A refusal must come with a reason; an accepted line has its fields checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const char* reason = nullptr;
    vmprobe::LensLine lens;
    if (vmprobe::parseLensLine(text, size, lens, &reason)) {
        for (double v : lens.intrinsics)
            if (!std::isfinite(v))
                __builtin_trap();
        for (double v : lens.point)
            if (!std::isfinite(v))
                __builtin_trap();
    } else if (!reason) {
        __builtin_trap();
    }
    // Without this reset, a reason left by the lens parser would hide a refusal that gives none.
    reason = nullptr;
    vmprobe::ReweightLine reweight;
    if (vmprobe::parseReweightLine(text, size, reweight, &reason)) {
        if (reweight.metric < 1 || reweight.metric > 4 || (reweight.components != 2 && reweight.components != 3) ||
            !std::isfinite(reweight.threshold) || !std::isfinite(reweight.weight))
            __builtin_trap();
    } else if (!reason) {
        __builtin_trap();
    }
    reason = nullptr;
    vmprobe::KernelLine kernel;
    if (vmprobe::parseKernelLine(text, size, kernel, &reason)) {
        if (kernel.metric > 6 || kernel.form > 3 || !std::isfinite(kernel.residualScale) ||
            !std::isfinite(kernel.point[3]) || !std::isfinite(kernel.pointFactor) ||
            kernel.chainLength > vmprobe::kMaxKernelChain)
            __builtin_trap();
        // The family is the top byte of the code: 0x03000300 gives 0x03 and may carry a chain,
        // while 0x02000300 gives 0x02 and traps if the chain is not empty.
        const std::uint32_t family = kernel.code >> 24;
        if (kernel.chainLength > 0 && family != 0x01 && family != 0x03)
            __builtin_trap();
        // chainLength was bounded above, so the loop makes at most kMaxKernelChain passes.
        for (std::uint32_t j = 0; j < kernel.chainLength; ++j)
            if (kernel.chain[j].flags > 0x3 || !std::isfinite(kernel.chain[j].translation[2]))
                __builtin_trap();
        // The depth values are checked only when hasDepth is set, so a line without depth may
        // leave them at anything.
        if (kernel.hasDepth && ((kernel.code != 0x02000300u && kernel.code != 0x03000300u) ||
                                !std::isfinite(kernel.depth) || !std::isfinite(kernel.depthWeight)))
            __builtin_trap();
    } else if (!reason) {
        __builtin_trap();
    }
    return 0;
}
