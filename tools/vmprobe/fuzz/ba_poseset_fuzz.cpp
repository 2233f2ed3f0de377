// The pose-set reader of `vmprobe ba-poseset` on arbitrary bytes: a parse
// either fails with a line and a reason or yields a file whose camera
// indices all lie inside its cameras and whose metric is known.

#include "tools/vmprobe/probe_ba_problem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vmprobe::BaPoseSet file;
    std::uint64_t line = 0;
    const char* reason = nullptr;
    if (!vmprobe::parseBaPoseSet(reinterpret_cast<const char*>(data), size, file, &line, &reason)) {
        if (!reason || line == 0)
            std::abort();
        return 0;
    }
    if (file.metric > 6)
        std::abort();
    for (const auto& set : file.sets)
        for (const vmprobe::BaPoseSetItem& item : set)
            if (item.camera >= file.cameras.size())
                std::abort();
    for (const vmprobe::BaCentrePrior& prior : file.priors)
        if (prior.camera >= file.cameras.size())
            std::abort();
    return 0;
}
