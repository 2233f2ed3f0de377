// `vmprobe ray-align`: one run of the rigid, similarity or scale-about-camera
// ray-to-point estimator with the engine's settings on the records of a
// file, for comparison with an independent estimate.
#include "applications/alignment/absolute/ray_alignment_estimators.h"
#include "platform/runtime_random.h"
#include "tools/vmprobe/probe_absolute_input.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_numbers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace vmprobe {

namespace {

constexpr const char* kUsage = "usage: vmprobe ray-align rigid|similarity|scale --seed S FILE";

// Prints the message and returns 2, the exit code for bad arguments; failures while reading or
// estimating give 1.
int usageError(const char* message)
{
    std::fprintf(stderr, "vmprobe ray-align: %s\n", message);
    return 2;
}

} // namespace

// Takes the options and the two names in free order: the first plain word is the estimator and the
// second the file. The estimate and its status are printed even when the estimator fails, and only
// the exit code then changes to 1.
int runRayAlign(int argc, char** argv)
{
    const char* kind = nullptr;
    const char* fileName = nullptr;
    std::uint64_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        // Without a value after it, `--seed` falls to the next branch and gives the usage text.
        // The parse limit keeps the 64-bit seed within 32 bits, so the cast further down loses
        // nothing.
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            if (!parseDecimalCount(argv[++i], 0xFFFFFFFFu, &seed))
                return usageError("--seed takes an unsigned 32-bit number");
        } else if (argv[i][0] == '-') {
            return usageError(kUsage);
        } else if (!kind) {
            kind = argv[i];
        } else if (!fileName) {
            fileName = argv[i];
        } else {
            return usageError(kUsage);
        }
    }
    if (!kind || !fileName)
        return usageError(kUsage);
    const bool rigid = std::strcmp(kind, "rigid") == 0;
    const bool similarity = std::strcmp(kind, "similarity") == 0;
    const bool scale = std::strcmp(kind, "scale") == 0;
    if (!rigid && !similarity && !scale)
        return usageError("the estimator is rigid, similarity or scale");
    std::string text;
    if (!readAbsoluteInput(fileName, text)) {
        std::fprintf(stderr, "vmprobe ray-align: cannot read '%s'\n", fileName);
        return 1;
    }
    RayAlignInput input;
    const char* reason = nullptr;
    std::size_t line = 0;
    // The parser is told whether the scale estimator will run, which alone uses the cameras,
    // rotation, translation and centre of the input.
    if (!parseRayAlignInput(text.data(), text.size(), scale, input, &reason, &line)) {
        std::fprintf(stderr, "vmprobe ray-align: '%s' line %zu: %s\n", fileName, line, reason);
        return 1;
    }
    // Seeded before an estimator is created or run, so equal seeds start from the same random
    // state.
    vm::seedRuntimeRand(std::uint32_t(seed));
    vm::RayPointCorrespondence* records = input.records.data();
    const std::uint32_t count = std::uint32_t(input.records.size());
    const vm::RayGrouping grouping{input.g1, input.k1, input.k2, {}};
    auto result = std::make_unique<vm::SimilarityHypothesis>();
    HRESULT hr;
    if (scale) {
        // The engine's settings: T1 = 8 e and T2 = 32 e with e = 2 px.
        auto estimator = std::make_unique<vm::ScaleAlignmentEstimator>();
        estimator->state.T1 = 16.0f;
        estimator->state.T2 = 64.0f;
        // The setup points into `input` and copies neither the cameras nor the pose, so `input`
        // has to stay alive and unchanged during the call.
        const vm::ScaleAlignmentSetup setup{grouping,
                                            input.cameras.data(),
                                            static_cast<std::uint32_t>(input.cameras.size()),
                                            &input.rotation,
                                            &input.translation,
                                            &input.centre};
        // The same records are passed for both record arguments, here and in the calls below.
        hr = vm::estimateScaleAboutCamera(*estimator, setup, records, count, records, count, *result);
    } else {
        // The engine's settings: 20 hypotheses per round, 1 and 3 degrees.
        auto estimator = std::make_unique<vm::RayAlignmentEstimator>();
        estimator->state.hypothesesPerRound = 20;
        // The thresholds are 1 - cos(angle), not angles: 1 degree gives about 0.000152 and 3
        // degrees about 0.00137. They grow with the angle, so T1 stays below T2.
        estimator->state.T1 = 1.0f - std::cos(static_cast<float>(3.14159265358979323846 / 180.0));
        estimator->state.T2 = 1.0f - std::cos(static_cast<float>(3.0 * 3.14159265358979323846 / 180.0));
        hr = rigid ? vm::estimateRigidFromRays(*estimator, grouping, records, count, records, count, *result)
                   : vm::estimateSimilarityFromRays(*estimator, grouping, records, count, records, count, *result);
    }
    printAbsoluteStatus(hr);
    std::printf("inliers %u\n", result->inlierCount);
    std::printf("cost %.17g\n", result->score);
    std::printf("transform");
    // The rotation elements come first in storage order, then the translation and last the scale.
    // Seventeen significant digits let a reader restore the exact doubles.
    for (double v : result->transform.rotation.m)
        std::printf(" %.17g", v);
    std::printf(" %.17g %.17g %.17g %.17g\n", result->transform.translation.x, result->transform.translation.y,
                result->transform.translation.z, result->transform.scale);
    return FAILED(hr) ? 1 : 0;
}

} // namespace vmprobe
