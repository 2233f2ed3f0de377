// Runs `vmprobe camera-project` and `camera-ray` as separate processes: the
// projections must match the lens formulas as written out in
// reference_lens.h (plane form, no shared code with the projectors) for
// every camera-model code, a ray must project back onto its image point,
// and codes without a projector and malformed arguments must fail.
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/imaging/lens/testing/reference_lens.h"
#include "tools/vmprobe/tests/probe_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vm::CameraIntrinsics;
using vm::CameraModelCode;

using vm::testing::ProbeRun;
using vm::testing::runProbe;

// Builds command lines for the two camera commands, runs them and checks exit codes and printed
// numbers. Random intrinsics pass through `arguments` into a child process, and `parseNumbers`
// reads its output back for comparison with the reference projection or the starting image point.
// Numbers are written with 17 significant digits, enough for a double to survive the trip through
// text unchanged. The last test sends arguments that must be refused and expects no output from
// them.
std::string number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string hexCode(CameraModelCode code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", code);
    return text;
}

// Fixes the positions the tests rely on: the command at index 0, the code at 1, the eleven
// intrinsics at 2 to 12 and the point or image coordinates from 13. The malformed cases overwrite
// entries by index, so a change of order here must be carried over to them.
std::vector<std::string> arguments(const char* command, CameraModelCode code, const CameraIntrinsics& k,
                                   std::initializer_list<double> tail)
{
    std::vector<std::string> args = {command, hexCode(code)};
    for (double v : {k.focal, k.cx, k.cy, k.aspect, k.skew, k.k1, k.k2, k.k3, k.k4, k.p1, k.p2})
        args.push_back(number(v));
    for (double v : tail)
        args.push_back(number(v));
    return args;
}

// The numbers of one output line; false unless exactly `count` of them.
bool parseNumbers(const std::string& text, int count, double* out)
{
    std::istringstream in(text);
    for (int i = 0; i < count; ++i)
        if (!(in >> out[i]))
            return false;
    // A further token means too many numbers; trailing white space such as the newline is
    // accepted.
    std::string rest;
    return !(in >> rest);
}

CameraIntrinsics randomIntrinsics(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> focal(0.7, 1.8), centre(-0.05, 0.05), aspect(0.9, 1.1), skew(-0.01, 0.01),
        k1(-0.15, 0.15), k2(-0.03, 0.03), k3(-0.01, 0.01), p(-0.005, 0.005);
    // Braced initialisers are evaluated from left to right, so the draws have a fixed order. The
    // second `k3` draw fills k4, which therefore shares k3's range.
    return {focal(rng), centre(rng), centre(rng), aspect(rng), skew(rng), k1(rng),
            k2(rng),    k3(rng),     k3(rng),     p(rng),      p(rng)};
}

TEST(ProbeCamera, ProjectionsMatchTheLensFormulas)
{
    // The fixed seed repeats the same cameras and points in each run with the same standard
    // library, so a failure can be reproduced.
    std::mt19937_64 rng(2027);
    std::uniform_real_distribution<double> offset(-0.7, 0.7), scale(0.2, 30.0);
    for (CameraModelCode code : vm::kCameraModelCodes) {
        SCOPED_TRACE(hexCode(code));
        for (int i = 0; i < 3; ++i) {
            const CameraIntrinsics k = randomIntrinsics(rng);
            const double s = i == 2 ? -scale(rng) : scale(rng); // also a point given with a negative factor
            // x and y are scaled with z, so x/z and y/z stay within 0.7 either way whatever the
            // depth. With s = -10 and an offset of 0.3, x is -3 and x/z is 0.3 again.
            const double p[3] = {offset(rng) * s, offset(rng) * s, s};
            const ProbeRun r = runProbe(arguments("camera-project", code, k, {p[0], p[1], p[2]}));
            ASSERT_EQ(r.exitCode, 0);
            double got[2];
            ASSERT_TRUE(parseNumbers(r.out, 2, got)) << r.out;
            double want[2];
            vm::testing::referenceProject(code, k, p, want);
            // The tolerance is relative above 1 and absolute below: 2.5e-12 for an expected 2.5,
            // but 1e-12 for 0.1.
            EXPECT_NEAR(got[0], want[0], 1e-12 * std::fmax(1.0, std::fabs(want[0])));
            EXPECT_NEAR(got[1], want[1], 1e-12 * std::fmax(1.0, std::fabs(want[1])));
        }
    }
}

TEST(ProbeCamera, RaysProjectBackOntoTheirImagePoints)
{
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<float> coord(-0.35f, 0.35f);
    for (CameraModelCode code : vm::kCameraModelCodes) {
        SCOPED_TRACE(hexCode(code));
        for (int i = 0; i < 2; ++i) {
            const CameraIntrinsics k = randomIntrinsics(rng);
            // Drawn as floats and widened exactly to double for the command line, so the child
            // starts from the same values that the result is compared with.
            const float image[2] = {coord(rng), coord(rng)};
            const ProbeRun ray = runProbe(arguments("camera-ray", code, k, {image[0], image[1]}));
            ASSERT_EQ(ray.exitCode, 0);
            double x[3];
            ASSERT_TRUE(parseNumbers(ray.out, 3, x)) << ray.out;
            const ProbeRun back = runProbe(arguments("camera-project", code, k, {x[0], x[1], x[2]}));
            ASSERT_EQ(back.exitCode, 0);
            double uv[2];
            ASSERT_TRUE(parseNumbers(back.out, 2, uv)) << back.out;
            // The Newton tolerance of the Brown inverses, in normalised
            // units, is f x 1e-6 in the image; the rest is rounding.
            const double tolerance = k.focal * 1e-6 + FLT_EPSILON;
            // For a focal length of 1.8 the allowed difference is about 1.92e-6.
            EXPECT_NEAR(uv[0], image[0], tolerance);
            EXPECT_NEAR(uv[1], image[1], tolerance);
        }
    }
}

TEST(ProbeCamera, CodesWithoutProjectorAndMalformedArgumentsFail)
{
    const CameraIntrinsics k{1.0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (CameraModelCode code : {0x202u, 0x205u, 0x002u, 0x01000102u, 0x02000300u}) {
        SCOPED_TRACE(hexCode(code));
        const ProbeRun project = runProbe(arguments("camera-project", code, k, {0.1, 0.2, 1.0}));
        EXPECT_NE(project.exitCode, 0);
        // Output must be empty as well, so that a refused call cannot be mistaken for one that
        // produced numbers.
        EXPECT_EQ(project.out, "");
        const ProbeRun ray = runProbe(arguments("camera-ray", code, k, {0.1, 0.2}));
        EXPECT_NE(ray.exitCode, 0);
        EXPECT_EQ(ray.out, "");
    }

    std::vector<std::vector<std::string>> malformed = {
        {"camera-project"},
        arguments("camera-project", 0x102, k, {0.1, 0.2}), // one coordinate short
        arguments("camera-ray", 0x102, k, {0.1, 0.2, 0.3}), // one too many
    };
    std::vector<std::string> badCode = arguments("camera-project", 0x102, k, {0.1, 0.2, 1.0});
    // In turn: no digits, letters that are not hexadecimal, one more than 32 bits can hold, a
    // sign, and an empty text.
    for (const char* text : {"0x", "0xZZ", "0x100000000", "-0x102", ""}) {
        badCode[1] = text;
        malformed.push_back(badCode);
    }
    std::vector<std::string> badNumber = arguments("camera-project", 0x102, k, {0.1, 0.2, 1.0});
    for (const char* text : {"nan", "inf", "1e999", "0.5x", "", "--"}) {
        // Index 5 is the aspect. The texts cover values that are not finite, a number too large
        // for a double, trailing characters, and texts without a number.
        badNumber[5] = text;
        malformed.push_back(badNumber);
    }
    for (const auto& args : malformed) {
        // The first malformed case has no second argument, so the trace falls back to the command
        // name.
        SCOPED_TRACE(args.size() > 1 ? args[1] : args[0]);
        const ProbeRun r = runProbe(args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
    }

    // Negative values are numbers, not options.
    const ProbeRun negative = runProbe(arguments("camera-project", 0x000, k, {-0.5, -0.25, -1.0}));
    ASSERT_EQ(negative.exitCode, 0);
    // Without distortion the result is x/z and y/z: -0.5/-1 and -0.25/-1. Both quotients are exact
    // in binary, so the text can be compared directly.
    EXPECT_EQ(negative.out, "0.5 0.25\n");
}

} // namespace
