// vmprobe triangulate: one point per line of standard input, placed and
// classified by the engine's point triangulator on cameras read from
// camera files.
#include "applications/alignment/tracks/point_triangulator.h"
#include "tools/vmprobe/probe_camera_file.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_triangulate_input.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

// The engine's squared error threshold with the default "s222" of 2 pixels.
constexpr float kProbeThreshold = 4.0f;

// Reads a line of standard input; 0 at the end, -1 for a line longer than
// the limit (the rest of that line is read and dropped).
int readLine(std::string& line)
{
    line.clear();
    int c = std::getchar();
    if (c == EOF)
        return 0;
    bool tooLong = false;
    while (c != EOF && c != '\n') {
        if (line.size() < kMaxTriangulateLine)
            line += static_cast<char>(c);
        else
            tooLong = true;
        c = std::getchar();
    }
    return tooLong ? -1 : 1;
}

} // namespace

int runTriangulate(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "vmprobe triangulate: at least one camera file is needed\n");
        return 2;
    }
    std::vector<TriangulateCamera> cameras(static_cast<std::size_t>(argc - 1));
    for (int i = 1; i < argc; ++i) {
        double numbers[kCameraNumbers];
        if (!loadCameraFile("triangulate", argv[i], numbers))
            return 2;
        const char* reason = nullptr;
        if (!cameraFromNumbers(numbers, cameras[static_cast<std::size_t>(i - 1)], &reason)) {
            std::fprintf(stderr, "vmprobe triangulate: '%s': %s\n", argv[i], reason);
            return 2;
        }
    }
    std::vector<vm::AdjustedCamera> blocks;
    for (const TriangulateCamera& c : cameras)
        blocks.push_back(c.block);
    vm::PointTriangulator triangulator;
    if (FAILED(vm::initPointTriangulator(triangulator, kProbeThreshold, blocks.data()))) {
        std::fprintf(stderr, "vmprobe triangulate: no point refiner\n");
        return 2;
    }

    std::string line;
    std::vector<vm::ImageObservation> observations;
    std::vector<double> scratch;
    unsigned long number = 0;
    bool anyError = false;
    for (;;) {
        const int got = readLine(line);
        if (got == 0)
            break;
        ++number;
        const char* reason = "line too long";
        if (got < 0 || !parseObservationLine(line.data(), line.size(), cameras, observations, &reason)) {
            std::fprintf(stderr, "vmprobe triangulate: line %lu: %s\n", number, reason);
            std::puts("error");
            anyError = true;
            continue;
        }
        scratch.assign(3 * observations.size(), 0.0);
        double point[4] = {0.0, 0.0, 0.0, 0.0};
        float error = 0.0f;
        const std::uint32_t flags =
            vm::classifyPoint(triangulator, vm::kPointTriangulateAfresh, static_cast<std::uint32_t>(observations.size()),
                              observations.data(), scratch.data(), &error, point);
        std::printf("%.17g %.17g %.17g %.17g flags 0x%08X error %.17g\n", point[0], point[1], point[2], point[3],
                    static_cast<unsigned>(flags), static_cast<double>(error));
    }
    std::fflush(stdout);
    return anyError ? 1 : 0;
}

} // namespace vmprobe
