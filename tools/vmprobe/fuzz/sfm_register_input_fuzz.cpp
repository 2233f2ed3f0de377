// Feeds the input to the scene reader of `vmprobe sfm-register` and of
// `vmprobe sfm-georef` and checks that whatever is accepted keeps its
// indices and positions within bounds, and that a registration scene never
// holds ground-control records.
#include "tools/vmprobe/probe_sfm_register_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The far border counts as inside: in an image 100 wide, x = 100 passes and 100.5 does not. NaN
// and infinity are refused first.
bool inside(const vmprobe::RegisterImage& image, double x, double y)
{
    return std::isfinite(x) && std::isfinite(y) && x >= 0.0 && y >= 0.0 && x <= image.width && y <= image.height;
}

void checkScene(const vmprobe::RegisterScene& scene)
{
    if (scene.images.size() < 2 || scene.images.size() > vmprobe::kMaxRegisterImages)
        __builtin_trap();
    for (const vmprobe::RegisterFeature& f : scene.features) {
        // The index is tested before it is used, so a bad one traps without reading past the
        // images. Writing !(scale > 0.0) also catches a NaN scale, which a test for scale <= 0.0
        // would let through.
        if (f.image >= scene.images.size() || !inside(scene.images[f.image], f.x, f.y) || !(f.scale > 0.0))
            __builtin_trap();
    }
    for (const vmprobe::GcpPoint& p : scene.control.points)
        if (p.type < 0 || p.type > 2)
            __builtin_trap();
    for (const vmprobe::GcpMark& m : scene.control.marks)
        if (m.point >= scene.control.points.size() || m.image >= scene.images.size() ||
            !inside(scene.images[m.image], m.x, m.y))
            __builtin_trap();
    // One flag per image: a second prior for the same image traps, while images without a prior
    // are fine.
    std::vector<bool> withPrior(scene.images.size(), false);
    for (const vmprobe::RegisterPrior& p : scene.priors) {
        if (p.image >= scene.images.size() || withPrior[p.image])
            __builtin_trap();
        withPrior[p.image] = true;
    }
    if (scene.control.system.size() > vmprobe::kMaxGcpSystemLength)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    // The same bytes are read once as each kind, with a fresh scene and error text so that nothing
    // carries over.
    for (vmprobe::RegisterSceneKind kind : {vmprobe::RegisterSceneKind::Register, vmprobe::RegisterSceneKind::Georef}) {
        vmprobe::RegisterScene scene;
        std::string error;
        // A refusal must come with a message. It ends only this kind, and the loop goes on to the
        // next.
        if (!vmprobe::parseRegisterScene(text, size, scene, error, kind)) {
            if (error.empty())
                __builtin_trap();
            continue;
        }
        checkScene(scene);
        // Control data, distances and priors may appear in a Georef scene, but a Register scene
        // has to leave all five containers empty.
        if (kind == vmprobe::RegisterSceneKind::Register &&
            (!scene.control.system.empty() || !scene.control.points.empty() || !scene.control.marks.empty() ||
             !scene.distances.empty() || !scene.priors.empty()))
            __builtin_trap();
    }
    return 0;
}
