// `vmprobe pose-estimate`: one run of the pose estimator with unknown focal
// length and distortion, with the engine's settings, on the correspondences
// of a file, for comparison with an independent estimate.
#include "applications/alignment/absolute/uncalibrated_pose_estimator.h"
#include "platform/runtime_random.h"
#include "tools/vmprobe/probe_absolute_input.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_numbers.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace vmprobe {

namespace {

constexpr const char* kUsage = "usage: vmprobe pose-estimate --seed S FILE";

// Gives 2 for a malformed command line; failures in reading the file or in the estimate give 1.
int usageError(const char* message)
{
    std::fprintf(stderr, "vmprobe pose-estimate: %s\n", message);
    return 2;
}

} // namespace

int runPoseEstimate(int argc, char** argv)
{
    const char* fileName = nullptr;
    std::uint64_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        // A trailing --seed without a value fails this test and is refused by the next branch, as
        // it begins with '-'.
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            // Limited to 32 bits because the generator is seeded with a std::uint32_t; a larger
            // number would otherwise be cut down silently.
            if (!parseDecimalCount(argv[++i], 0xFFFFFFFFu, &seed))
                return usageError("--seed takes an unsigned 32-bit number");
        } else if (argv[i][0] == '-' || fileName) {
            return usageError(kUsage);
        } else {
            fileName = argv[i];
        }
    }
    if (!fileName)
        return usageError(kUsage);
    std::string text;
    if (!readAbsoluteInput(fileName, text)) {
        std::fprintf(stderr, "vmprobe pose-estimate: cannot read '%s'\n", fileName);
        return 1;
    }
    PoseEstimateInput input;
    const char* reason = nullptr;
    std::size_t line = 0;
    if (!parsePoseEstimateInput(text.data(), text.size(), input, &reason, &line)) {
        std::fprintf(stderr, "vmprobe pose-estimate: '%s' line %zu: %s\n", fileName, line, reason);
        return 1;
    }
    // Starts from all zeros, so every weight and intrinsic not set below stays zero. Only the
    // focal length and k1 take a value and a weight from the file; the aspect is fixed at 1.
    vm::PosePrior prior{};
    prior.imageScale = input.scale;
    prior.intrinsics.focal = input.focal;
    prior.intrinsics.aspect = 1.0;
    prior.intrinsics.k1 = input.k1;
    prior.weights[0] = input.focalWeight;
    prior.weights[5] = input.k1Weight;
    prior.primaryCount = input.primary;

    // The engine's settings: T1 = 2 e and T2 = 8 e with e = 2 px.
    auto estimator = std::make_unique<vm::UncalibratedPoseEstimator>();
    estimator->T1 = 4.0f;
    estimator->T2 = 16.0f;
    // Must come before the estimate for the seed to have an effect on it.
    vm::seedRuntimeRand(std::uint32_t(seed));
    auto result = std::make_unique<vm::PoseHypothesis>();
    const std::uint32_t count = std::uint32_t(input.records.size());
    // The same records are passed for both correspondence arguments, with the same count.
    const HRESULT hr = vm::estimateUncalibratedPose(*estimator, prior, input.records.data(), count,
                                                    input.records.data(), count, *result);
    // The status and the numbers are printed for a failed estimate too; the exit code tells the
    // two apart.
    printAbsoluteStatus(hr);
    std::printf("inliers %d\n", result->inlierCount);
    std::printf("cost %.17g\n", result->score);
    double pose[12];
    // Nine rotation values in their stored order, followed by the translation in entries 9 to 11.
    // The copy relies on `m` being nine contiguous doubles.
    std::memcpy(pose, result->rotation.m, sizeof(double) * 9);
    pose[9] = result->translation.x;
    pose[10] = result->translation.y;
    pose[11] = result->translation.z;
    printNumberLine("pose", pose, 12);
    // Reads 11 consecutive doubles starting at `focal`, so this line depends on the order and
    // number of fields in the intrinsics.
    printNumberLine("intrinsics", &result->intrinsics.focal, 11);
    return FAILED(hr) ? 1 : 0;
}

} // namespace vmprobe
