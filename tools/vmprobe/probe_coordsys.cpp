// vmprobe cs-transform / sensor-load: the coordinate-system library and the
// sensor database seen from outside.
//
//   cs-transform SRC DST X Y Z  ->  "x y z" (6 decimals)
//   sensor-load FILE [CAMERA]   ->  "stamp N" [and the camera's values]
//
// Coordinates are positional, so a leading '-' is a sign, never an option.
#include "applications/coordsys/coordinate_system.h"
#include "applications/imaging/sensors/sensor_database.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_numbers.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vmprobe {

int runCsTransform(int argc, char** argv)
{
    if (argc != 6) {
        std::fputs("usage: vmprobe cs-transform SRC DST X Y Z\n", stderr);
        return 2;
    }
    double p[3];
    for (int i = 0; i < 3; ++i) {
        if (!parseFiniteNumber(argv[3 + i], p[i])) {
            std::fprintf(stderr, "cs-transform: '%s' is not a number\n", argv[3 + i]);
            return 2;
        }
    }
    vm::Holder<ICoordinateSystem> source;
    vm::Holder<ICoordinateSystem> target;
    HRESULT hr = CreateCoordinateSystem(argv[1], source.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "cs-transform: invalid source system '%s' (0x%08X)\n", argv[1], unsigned(hr));
        return 1;
    }
    hr = CreateCoordinateSystem(argv[2], target.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "cs-transform: invalid target system '%s' (0x%08X)\n", argv[2], unsigned(hr));
        return 1;
    }
    hr = source->transformPoints(1, p);
    if (SUCCEEDED(hr) && !std::isinf(p[0]))
        hr = target->transformPointsFromCommon(1, p);
    if (FAILED(hr)) {
        std::fprintf(stderr, "cs-transform: transform failed (0x%08X)\n", unsigned(hr));
        return 1;
    }
    if (std::isinf(p[0])) {
        std::fputs("cs-transform: the point cannot be expressed in these systems\n", stderr);
        return 1;
    }
    std::printf("%.6f %.6f %.6f\n", p[0], p[1], p[2]);
    return 0;
}

int runSensorLoad(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fputs("usage: vmprobe sensor-load FILE [CAMERA]\n", stderr);
        return 2;
    }
    vm::Holder<vm::ISensorDatabase> database;
    const HRESULT hr = vm::loadSensorDatabase(vm::utf8ToUtf16(argv[1]).c_str(), database.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "sensor-load: cannot load '%s' (0x%08X)\n", argv[1], unsigned(hr));
        return 1;
    }
    std::printf("stamp %" PRIu64 "\n", database->getStamp());
    if (hr == S_FALSE)
        std::printf("no cameras\n");
    if (argc == 3) {
        const std::u16string camera = vm::utf8ToUtf16(argv[2]);
        float width = 0;
        std::uint32_t mode = 0;
        if (SUCCEEDED(database->getSensorWidth(camera.c_str(), &width)))
            std::printf("width %.6g\n", double(width));
        if (SUCCEEDED(database->getGpsMode(camera.c_str(), &mode)))
            std::printf("gps %u\n", mode);
    }
    return 0;
}

} // namespace vmprobe
