// vmprobe project FILE.camera X Y Z: projects a world point through a camera
// file with the core camera operations, so the projection matrix they form
// can be compared with an independent computation.
//
// The file holds whitespace-separated numbers: K (3 x 3, row-major), three
// zeros, R (3 x 3, row-major, columns are the camera's axes in world
// coordinates), the centre C, then width and height. R maps camera axes to
// world axes, so the camera's world-to-camera rotation is R^T (a rotation,
// inverted by transposing) and its translation -R^T C.
#include "applications/core/math/pinhole_camera.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace vmprobe {
namespace {

constexpr int kCameraNumbers = 9 + 3 + 9 + 3 + 2;
// A camera file is a few hundred bytes; anything far larger is not one.
constexpr long kMaxCameraFileBytes = 64 * 1024;

bool readCameraFile(const char* path, std::string& text)
{
    vm::GrowableArray<std::uint8_t> bytes;
    const HRESULT hr = readWholeFile(path, bytes, kMaxCameraFileBytes);
    if (hr == E_INVALIDARG && bytes.size() > static_cast<std::uint64_t>(kMaxCameraFileBytes)) {
        std::fprintf(stderr, "vmprobe project: '%s' is larger than %ld bytes; not a camera file\n", path,
                     kMaxCameraFileBytes);
        return false;
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe project: cannot read '%s': 0x%08" PRIX32 "\n", path,
                     static_cast<std::uint32_t>(hr));
        return false;
    }
    text.assign(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(bytes.size()));
    return true;
}

// Exactly kCameraNumbers finite numbers and nothing else.
bool parseCameraFile(const char* path, const std::string& text, double (&numbers)[kCameraNumbers])
{
    int count = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v'))
            ++p;
        if (p == end)
            break;
        const char* tokenEnd = p;
        while (tokenEnd < end && !(*tokenEnd == ' ' || *tokenEnd == '\t' || *tokenEnd == '\r' ||
                                   *tokenEnd == '\n' || *tokenEnd == '\f' || *tokenEnd == '\v'))
            ++tokenEnd;
        if (count == kCameraNumbers) {
            std::fprintf(stderr, "vmprobe project: '%s' has more than %d numbers\n", path, kCameraNumbers);
            return false;
        }
        if (!parseFiniteNumber(p, tokenEnd, numbers[count])) {
            std::fprintf(stderr, "vmprobe project: '%s': value %d ('%.*s') is not a finite number\n", path,
                         count + 1, static_cast<int>(tokenEnd - p > 40 ? 40 : tokenEnd - p), p);
            return false;
        }
        ++count;
        p = tokenEnd;
    }
    if (count != kCameraNumbers) {
        std::fprintf(stderr, "vmprobe project: '%s' has %d numbers; a camera file has %d\n", path, count,
                     kCameraNumbers);
        return false;
    }
    const double width = numbers[24];
    const double height = numbers[25];
    if (!(width >= 1 && height >= 1 && width == std::floor(width) && height == std::floor(height))) {
        std::fprintf(stderr, "vmprobe project: '%s': image size %g x %g is not a positive whole size\n", path,
                     width, height);
        return false;
    }
    return true;
}

} // namespace

int runProject(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: vmprobe project FILE.camera X Y Z\n", stderr);
        return 2;
    }
    double point[3];
    for (int i = 0; i < 3; ++i) {
        const char* arg = argv[2 + i];
        if (!parseFiniteNumber(arg, arg + std::strlen(arg), point[i])) {
            std::fprintf(stderr, "vmprobe project: coordinate '%s' is not a finite number\n", arg);
            return 2;
        }
    }

    std::string text;
    if (!readCameraFile(argv[1], text))
        return 1;
    double numbers[kCameraNumbers];
    if (!parseCameraFile(argv[1], text, numbers))
        return 1;

    vm::PinholeCamera camera;
    for (int i = 0; i < 9; ++i)
        camera.intrinsic.m[i] = numbers[i];
    const double* r = numbers + 12; // camera axes in world coordinates
    const double* c = numbers + 21;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            camera.rotation(row, col) = r[3 * col + row];
    vm::Vector3 rc;
    vm::multiplyMatrix3Vector(camera.rotation, {c[0], c[1], c[2]}, rc);
    camera.translation = {-rc.x, -rc.y, -rc.z};

    vm::Matrix34 p;
    vm::cameraProjectionMatrix(camera, p);
    double h[3];
    for (int row = 0; row < 3; ++row)
        h[row] = p(row, 0) * point[0] + p(row, 1) * point[1] + p(row, 2) * point[2] + p(row, 3);
    if (h[2] == 0.0 || !std::isfinite(h[0]) || !std::isfinite(h[1]) || !std::isfinite(h[2])) {
        std::fputs("vmprobe project: the point lies in the camera's focal plane; it has no pixel\n", stderr);
        return 1;
    }
    if (h[2] < 0.0)
        std::fputs("vmprobe project: note: the point is behind the camera\n", stderr);
    std::printf("%.10f %.10f\n", h[0] / h[2], h[1] / h[2]);
    return 0;
}

} // namespace vmprobe
