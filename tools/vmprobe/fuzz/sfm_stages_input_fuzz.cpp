// Feeds the input to the scene reader of `vmprobe sfm-stages` and checks
// that whatever is accepted keeps its indices within bounds.
#include "tools/vmprobe/probe_sfm_stages_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vmprobe::StagesScene scene;
    std::string error;
    if (!vmprobe::parseStagesScene(reinterpret_cast<const char*>(data), size, scene, error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    if (scene.seedA >= scene.images.size() || scene.seedB >= scene.images.size())
        __builtin_trap();
    for (const vmprobe::SceneObservation& o : scene.observations)
        if (o.image >= scene.images.size() || !std::isfinite(o.x) || !std::isfinite(o.y))
            __builtin_trap();
    return 0;
}
