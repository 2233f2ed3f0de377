// `vmprobe pair-estimate`: one run of a two-view estimator with the
// engine's settings on the correspondences of a file, for comparison with
// an independent estimate.
#include "applications/alignment/twoview/calibrated_estimators.h"
#include "applications/alignment/twoview/essential_pose.h"
#include "applications/alignment/twoview/relative_pose_estimators.h"
#include "applications/numerics/small_algebra3.h"
#include "platform/runtime_random.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"
#include "tools/vmprobe/probe_pair_input.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace vmprobe {

namespace {

// The engine's settings: inlier threshold 2 e with e = 2 px, the second
// threshold 24 px (16 px for the seed estimators), 50 hypotheses per
// iteration (100 for the ten-point estimator, 10 for the distorted
// homography), blocks of 50.
constexpr float kFirstThreshold = 4.0f;
constexpr float kSeedSecondThreshold = 16.0f;
constexpr const char* kUsage =
    "usage: vmprobe pair-estimate --estimator seven|known|ten|five|five-distorted|homography --iterations N "
    "--seed S [--pose] FILE";
// The cap also keeps the count well inside the signed 32-bit integer it is cast to for the
// estimators.
constexpr std::uint64_t kMaxIterations = 100000;

// Exit code 2 marks a wrong command line, as against 1 for a file that cannot be used or an
// estimate that failed.
int usageError(const char* message)
{
    std::fprintf(stderr, "vmprobe pair-estimate: %s\n", message);
    return 2;
}

// Works on any estimator that has `core.settings`. The second threshold is not written here, so
// the estimator keeps the one it was built with.
template <class Estimator>
void configure(Estimator& estimator, std::int32_t iterations, std::int32_t hypotheses)
{
    estimator.core.settings.iterations = iterations;
    estimator.core.settings.hypothesesPerIteration = hypotheses;
    estimator.core.settings.firstThreshold = kFirstThreshold;
}

// Makes the common settings first and then replaces the second threshold, for the two five-point
// estimators and the homography.
template <class Estimator>
void configureSeed(Estimator& estimator, std::int32_t iterations, std::int32_t hypotheses)
{
    configure(estimator, iterations, hypotheses);
    estimator.core.settings.secondThreshold = kSeedSecondThreshold;
}

// The relative pose the engine takes from an essential matrix: one of its
// four decompositions. A rank below 2 prints nothing.
void printPose(const vm::Matrix3& model)
{
    vm::Matrix3 u, v, rotation;
    double s[3];
    // The singular vectors are needed for the decomposition below, the singular values only for
    // this call. With a rank below 2 the line is "pose none" and the decomposition is skipped.
    if (vm::svdMatrix3(model, u, s, v) < 2) {
        std::printf("pose none\n");
        return;
    }
    vm::Vector3 t;
    vm::poseFromEssential(rotation, t, u, v);
    // Twelve numbers on one line: the nine rotation elements in storage order, then the
    // translation.
    double values[12];
    for (int i = 0; i < 9; ++i)
        values[i] = rotation.m[i];
    values[9] = t.x;
    values[10] = t.y;
    values[11] = t.z;
    printNumberLine("pose", values, 12);
}

} // namespace

// Reads the options, then the file, then runs a single estimator and prints its result as labelled
// lines. The exit code is 0 for a successful HRESULT, 1 for a bad file or a failed estimate and 2
// for a usage error.
int runPairEstimate(int argc, char** argv)
{
    const char* estimatorName = nullptr;
    const char* fileName = nullptr;
    std::uint64_t iterations = 25;
    std::uint64_t seed = 1;
    bool pose = false;
    for (int i = 1; i < argc; ++i) {
        // The test for a following word means that an option standing last without its value
        // matches none of these branches and ends in the usage message below.
        if (std::strcmp(argv[i], "--estimator") == 0 && i + 1 < argc) {
            estimatorName = argv[++i];
        } else if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
            if (!parseDecimalCount(argv[++i], kMaxIterations, &iterations))
                return usageError("--iterations takes a count up to 100000");
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            // The limit is the largest 32-bit value, so the later cast to `std::uint32_t` loses
            // nothing.
            if (!parseDecimalCount(argv[++i], 0xFFFFFFFFu, &seed))
                return usageError("--seed takes an unsigned 32-bit number");
        } else if (std::strcmp(argv[i], "--pose") == 0) {
            pose = true;
        } else if (argv[i][0] == '-' || fileName) {
            // Reached by an unknown option and by a second file name. A file whose name begins
            // with '-' has to be given with a path before it, such as `./-a`.
            return usageError(kUsage);
        } else {
            fileName = argv[i];
        }
    }
    if (!estimatorName || !fileName)
        return usageError(kUsage);
    const bool seven = std::strcmp(estimatorName, "seven") == 0;
    const bool known = std::strcmp(estimatorName, "known") == 0;
    const bool ten = std::strcmp(estimatorName, "ten") == 0;
    const bool five = std::strcmp(estimatorName, "five") == 0;
    const bool fiveDistorted = std::strcmp(estimatorName, "five-distorted") == 0;
    const bool homography = std::strcmp(estimatorName, "homography") == 0;
    // Checked before the file is opened, so a misspelt name is a usage error whatever the file
    // holds. It also lets the last branch of the chain below stand for the homography without a
    // test.
    if (!seven && !known && !ten && !five && !fiveDistorted && !homography)
        return usageError("--estimator is seven, known, ten, five, five-distorted or homography");

    std::string text;
    if (!readBoundedText(fileName, text, kMaxPairInputBytes)) {
        std::fprintf(stderr, "vmprobe pair-estimate: cannot read '%s'\n", fileName);
        return 1;
    }
    PairInput input;
    const char* reason = nullptr;
    std::size_t line = 0;
    if (!parsePairInput(text.data(), text.size(), input, &reason, &line)) {
        std::fprintf(stderr, "vmprobe pair-estimate: '%s' line %zu: %s\n", fileName, line, reason);
        return 1;
    }

    // Seeding comes before the estimator is created and run, so equal seeds start from the same
    // generator state. The default seed is 1.
    vm::seedRuntimeRand(std::uint32_t(seed));
    // Points into `input`, which must stay alive and unresized until the estimate is done. Every
    // estimator gets this same array and count for both of its point lists.
    vm::PointCorrespondence* points = input.correspondences.data();
    const std::uint32_t count = std::uint32_t(input.correspondences.size());
    // Initialised here because the lines below print it even when the estimate fails.
    vm::TwoViewEstimate result{};
    HRESULT hr;
    // The estimators hold their working storage; keep them off the stack.
    if (seven) {
        auto estimator = std::make_unique<vm::SevenPointEstimator>();
        // With the default of 25 iterations, 50 hypotheses each make 1250 in all. The ten-point
        // branch comes to 2500 and the homography to 250.
        configure(*estimator, std::int32_t(iterations), 50);
        hr = vm::estimateFundamentalSevenPoint(*estimator, input.prior, points, count, points, count, result);
    } else if (known) {
        auto estimator = std::make_unique<vm::KnownDistortionEstimator>();
        configure(*estimator, std::int32_t(iterations), 50);
        hr = vm::estimateFundamentalKnownDistortion(*estimator, input.prior, points, count, points, count, result);
    } else if (ten) {
        auto estimator = std::make_unique<vm::TenPointEstimator>();
        configure(*estimator, std::int32_t(iterations), 100);
        hr = vm::estimateFundamentalTwoDistortions(*estimator, input.prior, points, count, points, count, result);
    } else if (five) {
        auto estimator = std::make_unique<vm::EssentialEstimator>();
        configureSeed(*estimator, std::int32_t(iterations), 50);
        hr = vm::estimateEssentialFivePoint(*estimator, input.prior, points, count, points, count, result);
    } else if (fiveDistorted) {
        auto estimator = std::make_unique<vm::EssentialDistortedEstimator>();
        configureSeed(*estimator, std::int32_t(iterations), 50);
        hr = vm::estimateEssentialFivePointDistorted(*estimator, input.prior, points, count, points, count, result);
    } else {
        auto estimator = std::make_unique<vm::HomographyDistortedEstimator>();
        configureSeed(*estimator, std::int32_t(iterations), 10);
        hr = vm::estimateHomographyDistorted(*estimator, input.prior, points, count, points, count, result);
    }
    // S_OK prints as 0 and S_FALSE as 1. Other codes are printed in hexadecimal, where a failure
    // is easier to recognise.
    if (hr == S_OK || hr == S_FALSE)
        std::printf("status %d\n", int(hr));
    else
        std::printf("status 0x%08X\n", unsigned(hr));
    std::printf("inliers %d\n", result.inlierCount);
    printNumberLine("model", result.model.m, 9);
    // Prints eleven consecutive values starting at `focal`, so the output depends on the order of
    // the fields in the intrinsics type.
    printNumberLine("lensA", &result.intrinsicsA.focal, 11);
    printNumberLine("lensB", &result.intrinsicsB.focal, 11);
    std::printf("flags %d %d\n", result.flagsA, result.flagsB);
    // S_FALSE counts as success here and in the exit code, so such a run still prints its pose and
    // returns 0.
    if (pose && SUCCEEDED(hr))
        printPose(result.model);
    return FAILED(hr) ? 1 : 0;
}

} // namespace vmprobe
