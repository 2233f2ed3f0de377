// Feeds the input to the scene reader of `vmprobe sfm-register` and checks
// that whatever is accepted keeps its indices and positions within bounds.
#include "tools/vmprobe/probe_sfm_register_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vmprobe::RegisterScene scene;
    std::string error;
    if (!vmprobe::parseRegisterScene(reinterpret_cast<const char*>(data), size, scene, error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    if (scene.images.size() < 2)
        __builtin_trap();
    for (const vmprobe::RegisterFeature& f : scene.features) {
        if (f.image >= scene.images.size() || !std::isfinite(f.x) || !std::isfinite(f.y) || !(f.scale > 0.0))
            __builtin_trap();
        if (f.x > scene.images[f.image].width || f.y > scene.images[f.image].height)
            __builtin_trap();
    }
    return 0;
}
