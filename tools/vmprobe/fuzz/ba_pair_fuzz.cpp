// The camera-pair file reader of `vmprobe ba-pair` on arbitrary bytes: a
// parse either fails with a line and a reason or yields cameras whose rigs
// are earlier free cameras and pairs whose indexes lie inside them.

#include "tools/vmprobe/probe_ba_pair_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vmprobe::PairProbeProblem problem;
    std::uint64_t line = 0;
    const char* reason = nullptr;
    if (!vmprobe::parsePairProbeProblem(reinterpret_cast<const char*>(data), size, problem, &line, &reason)) {
        if (!reason || line == 0)
            std::abort();
        return 0;
    }
    if (problem.cameras.size() > vmprobe::kMaxPairCameras || problem.pairs.size() > vmprobe::kMaxPairConstraints)
        std::abort();
    for (std::size_t i = 0; i < problem.cameras.size(); ++i) {
        const vmprobe::PairProbeCamera& c = problem.cameras[i];
        if (c.kind > 1 || c.flags > 3 || c.rig < -1 || c.rig >= static_cast<std::int64_t>(i))
            std::abort();
        if (c.rig >= 0 && problem.cameras[static_cast<std::size_t>(c.rig)].rig >= 0)
            std::abort();
        for (double v : c.rotation)
            if (!std::isfinite(v))
                std::abort();
    }
    for (const vmprobe::PairProbeConstraint& p : problem.pairs)
        if (p.a >= problem.cameras.size() || p.b >= problem.cameras.size())
            std::abort();
    return 0;
}
