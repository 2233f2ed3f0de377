// The sample-file reader of `vmprobe part-cut` on arbitrary text: it either
// refuses or hands back samples whose numbers are finite and bounded, whose
// sizes are positive and whose observations name cameras it listed.
#include "tools/vmprobe/probe_part_cut_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    vmprobe::PartCutSamples samples;
    std::string error;
    if (!vmprobe::parsePartCutSamples(text, samples, &error))
        return 0;
    if (!(samples.grid[3] > 0.0f) || samples.points.size() % 4 != 0 ||
        samples.firstObservation.size() != samples.points.size() / 4 + 1 ||
        samples.firstObservation.back() != samples.observations.size())
        std::abort();
    for (std::size_t i = 0; i < samples.points.size(); ++i)
        if (!std::isfinite(samples.points[i]) || (i % 4 == 3 && !(samples.points[i] > 0.0f)))
            std::abort();
    for (const vmprobe::PartCutObservation& o : samples.observations)
        if (o.camera >= samples.names.size() || !(o.weight >= 0.0f && o.weight <= 1000.0f))
            std::abort();
    return 0;
}
