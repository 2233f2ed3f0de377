// Feeds the input to the observation reader of `vmprobe triangulate`
// against two fixed cameras (and, with a leading byte 'C', 26 numbers to
// the camera reader); whatever is accepted is triangulated as the command
// does.
#include "applications/alignment/tracks/point_triangulator.h"
#include "tools/vmprobe/probe_triangulate_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The two cameras differ only in the number at index 21, which is 0 for the first and 0.5 for the
// second. The reader has to accept these constants, so a refusal traps.
std::vector<vmprobe::TriangulateCamera> fixedCameras()
{
    std::vector<vmprobe::TriangulateCamera> cameras(2);
    for (int i = 0; i < 2; ++i) {
        double n[26] = {2000, 0, 1500, 0, 2000, 1000, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,
                        0.5 * i, 0, 0, 3000, 2000};
        const char* reason = nullptr;
        if (!vmprobe::cameraFromNumbers(n, cameras[static_cast<std::size_t>(i)], &reason))
            __builtin_trap();
    }
    return cameras;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built on the first call and reused by the later ones.
    static const std::vector<vmprobe::TriangulateCamera> cameras = fixedCameras();
    const char* reason = nullptr;
    // Needs 209 bytes, the letter and 26 doubles. A shorter input starting with 'C' goes to the
    // observation reader, letter included.
    if (size >= 1 + 26 * sizeof(double) && data[0] == 'C') {
        double numbers[26];
        // The doubles start at an odd offset, so they are copied rather than read in place.
        std::memcpy(numbers, data + 1, sizeof numbers);
        vmprobe::TriangulateCamera camera;
        if (vmprobe::cameraFromNumbers(numbers, camera, &reason) && !(camera.block.intrinsics.focal > 0.0))
            __builtin_trap();
        return 0;
    }
    std::vector<vm::ImageObservation> observations;
    if (!vmprobe::parseObservationLine(reinterpret_cast<const char*>(data), size, cameras, observations, &reason)) {
        // The reason starts out null, so a null here means the reader refused the input without
        // giving one.
        if (!reason)
            __builtin_trap();
        return 0;
    }
    if (observations.empty() || observations.size() > vmprobe::kMaxTriangulateObservations)
        __builtin_trap();
    std::vector<vm::AdjustedCamera> blocks = {cameras[0].block, cameras[1].block};
    // The camera index must be checked before the triangulator uses it to look into blocks.
    for (const vm::ImageObservation& o : observations)
        if (o.cameraIndex >= blocks.size() || !std::isfinite(o.x) || !std::isfinite(o.y))
            __builtin_trap();
    // Set up once and kept between calls, as is the outcome of the setup.
    static vm::PointTriangulator triangulator;
    static const bool ready = SUCCEEDED(vm::initPointTriangulator(triangulator, 4.0f, nullptr));
    if (!ready)
        __builtin_trap();
    // The triangulator outlives this call but blocks does not, so the pointer has to be set anew
    // before each use.
    triangulator.cameras = blocks.data();
    // Three doubles per observation; the check above has ruled out an empty list.
    std::vector<double> scratch(3 * observations.size());
    double point[4] = {0.0, 0.0, 0.0, 0.0};
    float error = 0.0f;
    // The verdict is not examined: the call itself is the test, on whatever observations the
    // reader let through.
    vm::classifyPoint(triangulator, vm::kPointTriangulateAfresh, static_cast<std::uint32_t>(observations.size()),
                      observations.data(), scratch.data(), &error, point);
    return 0;
}
