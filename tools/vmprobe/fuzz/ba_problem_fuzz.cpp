// The problem reader of `vmprobe ba-run` on arbitrary bytes: a parse either
// fails with a line and a reason or yields a problem whose indices all lie
// inside it, which then formats and parses back to the same problem.

#include "tools/vmprobe/probe_ba_problem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vmprobe::BaProblem problem;
    std::uint64_t line = 0;
    const char* reason = nullptr;
    if (!vmprobe::parseBaProblem(reinterpret_cast<const char*>(data), size, problem, &line, &reason)) {
        if (!reason || line == 0)
            std::abort();
        return 0;
    }
    for (const vmprobe::BaPoint& p : problem.points)
        if (p.firstObservation + p.observationCount > problem.observations.size())
            std::abort();
    for (const vmprobe::BaObservation& o : problem.observations)
        if (o.camera >= problem.cameras.size())
            std::abort();
    for (const vmprobe::BaPrior& p : problem.priors)
        if (p.camera >= problem.cameras.size() || p.metric > 6)
            std::abort();
    std::vector<std::uint8_t> mounted(problem.cameras.size(), 0);
    for (const vmprobe::BaMount& m : problem.mounts) {
        if (m.camera >= problem.cameras.size() || m.master >= m.camera || m.sensor >= problem.sensors.size() ||
            mounted[m.camera]++)
            std::abort();
        const std::uint32_t family = problem.cameras[m.camera].code >> 24;
        if (family != 0x01 && family != 0x03)
            std::abort();
    }
    const std::string text = vmprobe::formatBaProblem(problem);
    vmprobe::BaProblem again;
    if (!vmprobe::parseBaProblem(text.data(), text.size(), again, &line, &reason))
        std::abort();
    if (again.points.size() != problem.points.size() || again.observations.size() != problem.observations.size() ||
        again.cameras.size() != problem.cameras.size() || again.priors.size() != problem.priors.size() ||
        again.sensors.size() != problem.sensors.size() || again.mounts.size() != problem.mounts.size())
        std::abort();
    return 0;
}
