// `vmprobe focal-from-f`: the closed-form focal lengths of a fundamental
// matrix given on the command line.
#include "applications/alignment/twoview/focal_from_fundamental.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_numbers.h"

#include <cstdio>
#include <cstring>

namespace vmprobe {

// Returns 2 for bad usage or a bad number. A matrix without a solution is an ordinary result: it
// prints "fail" on stdout and returns 0.
int runFocalFromF(int argc, char** argv)
{
    // 11 is the command word in argv[0], the mode and nine matrix entries.
    if (argc != 11) {
        std::fprintf(stderr, "usage: vmprobe focal-from-f epipoles|shared|semi m00 m01 m02 m10 m11 m12 m20 m21 m22\n");
        return 2;
    }
    const char* mode = argv[1];
    const bool epipoles = std::strcmp(mode, "epipoles") == 0;
    const bool shared = std::strcmp(mode, "shared") == 0;
    const bool semi = std::strcmp(mode, "semi") == 0;
    if (!epipoles && !shared && !semi) {
        std::fprintf(stderr, "vmprobe focal-from-f: the mode is epipoles, shared or semi\n");
        return 2;
    }
    vm::Matrix3 f;
    // Entries are stored row by row, so argv[6], m11, lands in f.m[4].
    for (int i = 0; i < 9; ++i)
        if (!parseFiniteNumber(argv[2 + i], f.m[i])) {
            std::fprintf(stderr, "vmprobe focal-from-f: '%s' is not a finite number\n", argv[2 + i]);
            return 2;
        }
    if (epipoles) {
        double fa = 0, fb = 0;
        // This mode yields two focal lengths, the others one. %.17g prints enough digits to read
        // the same double back.
        if (vm::focalsFromEpipoles(f, &fa, &fb))
            std::printf("ok %.17g %.17g\n", fa, fb);
        else
            std::printf("fail\n");
        return 0;
    }
    double focal = 0;
    if (shared ? vm::sharedFocalFromFundamental(f, &focal) : vm::focalFromSemiCalibrated(f, &focal))
        std::printf("ok %.17g\n", focal);
    else
        std::printf("fail\n");
    return 0;
}

} // namespace vmprobe
