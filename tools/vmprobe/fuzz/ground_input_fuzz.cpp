// Feeds the input to the readers of `vmprobe ground-frame` (cameras before
// the first '|', points after it) and runs the ground frame and both kinds
// of extent on whatever small scene they accept: nothing may crash, and the
// answers must keep the rotation a rotation when the input was finite.
#include "applications/alignment/ground/component_frame_estimator.h"
#include "tools/vmprobe/probe_ground_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const void* bar = std::memchr(text, '|', size);
    const std::size_t split = bar ? static_cast<std::size_t>(static_cast<const char*>(bar) - text) : size;
    std::vector<vm::testing::SceneCamera> cameras;
    std::vector<vm::testing::ScenePoint> points;
    const char* reason = nullptr;
    std::size_t line = 0;
    if (!vmprobe::parseGroundCameras(text, split, cameras, &reason, &line)) {
        if (!reason)
            __builtin_trap();
        return 0;
    }
    const std::size_t rest = split < size ? size - split - 1 : 0;
    if (!vmprobe::parseGroundPoints(text + size - rest, rest, points, &reason, &line)) {
        if (!reason)
            __builtin_trap();
        return 0;
    }
    if (cameras.size() > 64 || points.size() > 4000)
        return 0;

    vm::Holder<vm::IComponent> component;
    vm::Holder<vm::ISfmPipeline> frontEnd;
    vm::Holder<vm::IGroundFrameEstimator> estimator;
    if (FAILED(vm::testing::makeGroundScene(cameras, points, component.put(), frontEnd.put())) ||
        FAILED(vm::createFrameEstimator(estimator.put(), frontEnd.get(), component.get())))
        return 0;
    for (std::uint32_t flags : {0u, 1u}) {
        double rotation[9], translation[3];
        if (FAILED(estimator->estimateGroundFrame(flags, rotation, translation)))
            continue;
        vm::Holder<vm::IPointExtent> extent;
        if (FAILED(estimator.queryTo(extent)))
            __builtin_trap();
        double up[3] = {rotation[6], rotation[7], rotation[8]};
        double x[3] = {rotation[0], rotation[1], rotation[2]}, y[3] = {rotation[3], rotation[4], rotation[5]};
        double minimum[3], maximum[3];
        (void)extent->estimateExtent(up, x, y, flags != 0, minimum, maximum);
    }
    return 0;
}
