// vmprobe camera-project / camera-ray: one point through the camera-model
// projector of a code, so the lens formulas can be checked from outside.
//
//   camera-project CODE P1 ... P11 X Y Z  ->  "u v"
//   camera-ray     CODE P1 ... P11 U V    ->  "x y z"
//
// CODE is hexadecimal (0x102 or 102); P1..P11 are the intrinsic values in
// record order (f, cx, cy, aspect, skew, k1, k2, k3, k4, p1, p2). Every
// number is positional, so a leading '-' is a sign, never an option.
// Results are printed with %.17g so they survive the trip as text exactly.
#include "applications/imaging/lens/camera_model_projector.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vmprobe {
namespace {

constexpr int kIntrinsicCount = 11;

// Hexadecimal, with or without 0x, that fits in 32 bits.
bool parseCode(const char* text, vm::CameraModelCode& code)
{
    const char* begin = text;
    const char* const end = text + std::strlen(text);
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X'))
        begin += 2;
    std::uint32_t value = 0;
    const std::from_chars_result r = std::from_chars(begin, end, value, 16);
    if (begin == end || r.ec != std::errc() || r.ptr != end)
        return false;
    code = value;
    return true;
}

// Parses CODE, the eleven intrinsics and `extra` trailing numbers, and
// creates the projector. Returns 0 or the exit code.
int prepare(const char* command, const char* usage, int argc, char** argv, int extra,
            vm::Holder<vm::ICameraModelProjector>& projector, vm::CameraIntrinsics& intrinsics, double* numbers)
{
    if (argc != 2 + kIntrinsicCount + extra) {
        std::fputs(usage, stderr);
        return 2;
    }
    vm::CameraModelCode code = 0;
    if (!parseCode(argv[1], code)) {
        std::fprintf(stderr, "vmprobe %s: camera-model code '%s' is not a 32-bit hexadecimal number\n", command,
                     argv[1]);
        return 2;
    }
    double values[kIntrinsicCount + 3];
    for (int i = 0; i < kIntrinsicCount + extra; ++i) {
        if (!parseFiniteNumber(argv[2 + i], values[i])) {
            std::fprintf(stderr, "vmprobe %s: argument %d ('%s') is not a finite number\n", command, i + 2,
                         argv[2 + i]);
            return 2;
        }
    }
    intrinsics = {values[0], values[1], values[2], values[3], values[4], values[5],
                  values[6], values[7], values[8], values[9], values[10]};
    for (int i = 0; i < extra; ++i)
        numbers[i] = values[kIntrinsicCount + i];

    const HRESULT hr = vm::createCameraModelObject(projector.put(), code);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe %s: camera-model code 0x%X has no projector (0x%08X)\n", command, code,
                     static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}

} // namespace

int runCameraProject(int argc, char** argv)
{
    vm::Holder<vm::ICameraModelProjector> projector;
    vm::CameraIntrinsics intrinsics;
    double point[3];
    if (const int rc = prepare("camera-project", "usage: vmprobe camera-project CODE P1 ... P11 X Y Z\n", argc, argv, 3,
                               projector, intrinsics, point))
        return rc;
    // Through the world projection with the identity pose, the slot that
    // projects in double precision: the camera point is then the point.
    vm::CameraRecord camera;
    std::memset(&camera, 0, sizeof camera);
    camera.rotation = vm::Matrix3::identity();
    camera.intrinsics = intrinsics;
    const double world[4] = {point[0], point[1], point[2], 1.0};
    double out[3];
    projector->ProjectWorldPoint(camera, world, out);
    std::printf("%.17g %.17g\n", out[0], out[1]);
    return 0;
}

int runCameraRay(int argc, char** argv)
{
    vm::Holder<vm::ICameraModelProjector> projector;
    vm::CameraIntrinsics intrinsics;
    double image[2];
    if (const int rc = prepare("camera-ray", "usage: vmprobe camera-ray CODE P1 ... P11 U V\n", argc, argv, 2,
                               projector, intrinsics, image))
        return rc;
    // Image points are single precision throughout the system.
    const float point[2] = {static_cast<float>(image[0]), static_cast<float>(image[1])};
    if (static_cast<double>(point[0]) != image[0] || static_cast<double>(point[1]) != image[1])
        std::fputs("vmprobe camera-ray: note: U and V were rounded to single precision\n", stderr);
    double ray[3];
    projector->ImagePointToRay(intrinsics, point, ray);
    std::printf("%.17g %.17g %.17g\n", ray[0], ray[1], ray[2]);
    return 0;
}

} // namespace vmprobe
