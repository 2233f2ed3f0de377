// `vmprobe ba-lens` and `vmprobe ba-reweight`: the adjuster's lens models and
// robust reweighting, one input line at a time, for checks written outside
// the tree's own code.
#include "applications/bundle/cameramodels/lens_models.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "tools/vmprobe/probe_bundle_lines.h"
#include "tools/vmprobe/probe_command.h"

#include <cstdio>

namespace vmprobe {
namespace {

// The whole 32-bit code must match, so 0x01000102 is accepted and 0x01000100 is not. runBaLens
// asks before it calls the lens function, whose result it takes without any status check; a code
// added here therefore needs a model there.
bool isProbedLensCode(std::uint32_t code)
{
    switch (code) {
    case 0x001: case 0x301: case 0x100: case 0x101: case 0x102: case 0x103: case 0x104: case 0x105:
    case 0x200: case 0x201: case 0x400: case 0x401: case 0x402: case 0x403: case 0x404: case 0x405:
    case 0x01000102:
        return true;
    default:
        return false;
    }
}

// The 2 is passed up unchanged and becomes the command's return value. Results of earlier lines
// are already on standard output by then.
int lineError(unsigned long line, const char* reason)
{
    std::fprintf(stderr, "error: line %lu: %s\n", line, reason);
    return 2;
}

// Runs `handle` on every line; the first refused line ends the run with 2.
template <typename Handle>
int forEachLine(Handle handle)
{
    // Static storage keeps the 4097 bytes off the stack. The text is not null-terminated and the
    // next line overwrites it, so a handler must go by the length and keep no pointers into it.
    static char buffer[kMaxBundleLine + 1];
    unsigned long line = 0;
    for (;;) {
        std::size_t length = 0;
        const int got = readBundleLine(buffer, &length);
        if (got == 0)
            return 0;
        // Counting before the length check gives an overlong line its own number, starting from 1.
        ++line;
        if (got < 0)
            return lineError(line, "line too long");
        // A handler that returns false must set this first, because lineError prints it as a
        // string.
        const char* reason = nullptr;
        if (!handle(buffer, length, &reason))
            return lineError(line, reason);
    }
}

bool usageOnly(int argc) { return argc == 1; }

} // namespace

int runBaLens(int argc, char**)
{
    if (!usageOnly(argc)) {
        std::fprintf(stderr, "ba-lens takes no arguments\n");
        return 2;
    }
    return forEachLine([](const char* text, std::size_t length, const char** reason) {
        LensLine in;
        if (!parseLensLine(text, length, in, reason))
            return false;
        if (!isProbedLensCode(in.code)) {
            *reason = "a code without a lens model";
            return false;
        }
        const double* v = in.intrinsics;
        const vm::CameraIntrinsics k{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]};
        double uv[2], jacobian[6], columns[2 * vm::kMaxLensColumns];
        std::uint32_t n = 0;
        // Fills two image coordinates, six Jacobian values and n columns of two values; n is
        // printed ahead of the columns so a reader knows how many follow. With n = 3 the output
        // line has 2 + 6 + 1 + 6 = 15 numbers.
        vm::lensIntrinsicsJacobian(in.code, k, in.point, in.flags, uv, jacobian, columns, &n);
        std::printf("%.17g %.17g", uv[0], uv[1]);
        for (double j : jacobian)
            std::printf(" %.17g", j);
        std::printf(" %u", n);
        for (std::uint32_t i = 0; i < 2 * n; ++i)
            std::printf(" %.17g", columns[i]);
        std::printf("\n");
        return true;
    });
}

int runBaReweight(int argc, char**)
{
    if (!usageOnly(argc)) {
        std::fprintf(stderr, "ba-reweight takes no arguments\n");
        return 2;
    }
    using Reweight2 = void (*)(const double[2], double, const float*, double[2], double[4]);
    using Reweight3 = void (*)(const double[3], double, const float*, double[3], double[9]);
    // Indexed directly by METRIC, so the order must follow the codes 1 to 4. Slot 0 is never
    // called because parseReweightLine refuses 0. Being static, the tables can be used in the
    // lambda without a capture.
    static const Reweight2 two[5] = {nullptr, vm::reweightResidual2Euclidean, vm::reweightResidual2Huber,
                                     vm::reweightResidual2Cauchy, vm::reweightResidual2GemanMcClure};
    static const Reweight3 three[5] = {nullptr, vm::reweightResidual3Euclidean, vm::reweightResidual3Huber,
                                       vm::reweightResidual3Cauchy, vm::reweightResidual3GemanMcClure};
    return forEachLine([](const char* text, std::size_t length, const char** reason) {
        ReweightLine in;
        if (!parseReweightLine(text, length, in, reason))
            return false;
        vm::ConstraintRecord record{};
        vm::setupRobustLoss(in.metric, in.threshold, &record);
        // Sized for three components; with two, the first 2 and 4 entries are used.
        double out[3], m[9];
        if (in.components == 2)
            two[in.metric](in.residual, in.weight, record.params, out, m);
        else
            three[in.metric](in.residual, in.weight, record.params, out, m);
        const std::uint32_t n = in.components;
        // Prints the vector and then the matrix as one list, 6 numbers for two components and 12
        // for three. For n = 2, i = 4 selects m[2].
        for (std::uint32_t i = 0; i < n + n * n; ++i)
            std::printf(i ? " %.17g" : "%.17g", i < n ? out[i] : m[i - n]);
        std::printf("\n");
        return true;
    });
}

} // namespace vmprobe
