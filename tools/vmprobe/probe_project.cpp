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
#include "tools/vmprobe/probe_camera_file.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_numbers.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace vmprobe {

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

    double numbers[kCameraNumbers];
    if (!loadCameraFile("project", argv[1], numbers))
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
