// `vmprobe ba-run`: one bundle adjustment of a problem file in the engine's
// calling order, the refined problem written back in the same format.

#include "probe_ba_problem.h"
#include "probe_command.h"

#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/bundle/solver/bundle_adjuster.h"
#include "applications/core/tasks/parallel.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

// The two paths point into argv and are not copied. A thread count of 0 means the option was
// absent, since the parser refuses an explicit 0. The decrease threshold needs its own flag
// because 0.0 is a value the user may pass.
struct BaRunOptions {
    const char* problem = nullptr;
    const char* out = nullptr;
    unsigned long iterations = 100;
    unsigned long threads = 0;
    bool decreaseGiven = false;
    double decrease = 0.0;
};

// Options may stand before, between or after the two paths. Any word that is not one of the three
// options counts as a path, so a third such word fails, as does ending with fewer than two.
bool parseOptions(int argc, char** argv, BaRunOptions& o)
{
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Advances the loop's own index, so the option's value is not examined again as a path;
        // false when the option is the last word.
        auto value = [&](const char*& v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        char* end = nullptr;
        if (std::strcmp(a, "--iterations") == 0) {
            if (!value(v))
                return false;
            o.iterations = std::strtoul(v, &end, 10);
            // A value such as "12x" leaves end on the x and is refused. The upper bound keeps the
            // later cast to 32 bits exact.
            if (*end || o.iterations > 0xFFFFFFFFul)
                return false;
        } else if (std::strcmp(a, "--threads") == 0) {
            if (!value(v))
                return false;
            o.threads = std::strtoul(v, &end, 10);
            if (*end || o.threads == 0 || o.threads > 1024)
                return false;
        } else if (std::strcmp(a, "--decrease-threshold") == 0) {
            if (!value(v))
                return false;
            o.decrease = std::strtod(v, &end);
            if (*end)
                return false;
            o.decreaseGiven = true;
        } else if (positional == 0) {
            o.problem = a;
            ++positional;
        } else if (positional == 1) {
            o.out = a;
            ++positional;
        } else {
            return false;
        }
    }
    return positional == 2;
}

// Writes to a sibling name and renames it over the target, so a failed write leaves an earlier
// file at the path untouched. The inner scope closes the stream before the rename, which Windows
// could otherwise refuse.
bool writeFile(const char* path, const std::string& text)
{
    const std::string temporary = std::string(path) + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing here makes a late error, such as a full disk, visible; the destructor would
        // swallow it and the rename would go ahead.
        if (!out.flush())
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

} // namespace

// Returns 2 for bad usage or an unreadable problem, 1 when the adjustment or the writing fails,
// and 0 on success. The parsed problem doubles as the result: refined values overwrite it in place
// before it is formatted.
int runBaRun(int argc, char** argv)
{
    BaRunOptions o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: vmprobe ba-run PROBLEM OUT [--iterations N] [--threads T] "
                             "[--decrease-threshold D]\n");
        return 2;
    }
    BaProblem problem;
    if (!loadBaProblem(o.problem, problem))
        return 2;
    if (o.threads)
        vm::setParallelMaxThreads(static_cast<int>(o.threads));

    // Sized once and not resized afterwards, because the priors and the adjuster are given
    // pointers to its elements.
    std::vector<vm::AdjustedCamera> cameras(problem.cameras.size());
    for (std::size_t c = 0; c < cameras.size(); ++c)
        toAdjustedCamera(problem.cameras[c], cameras[c]);
    std::vector<vm::SensorPose> sensors;
    // Linking follows the conversion above, which sets up each camera with unshared blocks.
    linkBaMounts(problem, cameras, sensors);
    linkBaDepths(problem, cameras);
    // Every track points at this one record, so it has to stay alive until the run ends.
    vm::ConstraintRecord metric{};
    (void)vm::setupRobustLoss(problem.metric, problem.threshold, &metric);
    std::vector<vm::ImageObservation> observations(problem.observations.size());
    for (std::size_t k = 0; k < observations.size(); ++k) {
        const BaObservation& in = problem.observations[k];
        // Order is preserved because tracks address observations by index.
        observations[k] = vm::ImageObservation{in.camera, in.depthIndex, in.x, in.y, 0, 0};
    }
    std::vector<vm::PointTrack> tracks(problem.points.size());
    std::vector<vm::AdjustedPoint> points(problem.points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const BaPoint& in = problem.points[i];
        // A first observation of 3 with a count of 2 covers observations 3 and 4. The narrowing is
        // exact, as the parser's observation limit of 100000000 fits in 32 bits.
        tracks[i] = vm::PointTrack{in.fixed ? vm::kTrackFixedPoint : 0u, in.observationCount,
                                   static_cast<std::uint32_t>(in.firstObservation), 1.0f, &metric, nullptr};
        points[i] = vm::AdjustedPoint{1.0f, 0.0f, {in.coordinates[0], in.coordinates[1], in.coordinates[2], in.coordinates[3]}};
    }

    vm::IBundleAdjuster* adjuster = nullptr;
    HRESULT hr = vm::createBundleAdjuster(&adjuster);
    // From here each fallible step runs only if those before it succeeded, so hr keeps the first
    // failure.
    if (SUCCEEDED(hr)) {
        adjuster->setPointRefinement(10, 150);
        adjuster->setMaxIterations(static_cast<std::uint32_t>(o.iterations));
        adjuster->removeResidualBlocks(0xFFFFFFFFu);
        for (std::size_t k = 0; k < problem.priors.size() && SUCCEEDED(hr); ++k) {
            const BaPrior& prior = problem.priors[k];
            vm::ConstraintRecord record{};
            hr = vm::setupRobustLoss(prior.metric, prior.threshold, &record);
            if (SUCCEEDED(hr))
                hr = prior.orientation
                         ? adjuster->addCameraOrientationPrior(&record, &cameras[prior.camera], prior.camera,
                                                               prior.values, prior.weights[0])
                         : adjuster->addCameraPositionPrior(&record, &cameras[prior.camera], prior.camera,
                                                            prior.values, prior.weights);
        }
        adjuster->setOutlierGuard(4.0, 4.0);
        // Without the option the adjuster's own threshold stays in force.
        if (o.decreaseGiven)
            adjuster->getSolverParams()->decreaseThreshold = o.decrease;
        if (SUCCEEDED(hr))
            hr = adjuster->setProblem(cameras.data(), static_cast<std::uint32_t>(cameras.size()),
                                      observations.data(), static_cast<std::uint32_t>(observations.size()),
                                      tracks.data(), points.data(), static_cast<std::uint32_t>(points.size()));
        if (SUCCEEDED(hr))
            hr = adjuster->run(nullptr);
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "error: adjustment failed: 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        // The pointer is still null if creation itself failed.
        if (adjuster)
            adjuster->Release();
        return 1;
    }
    // Copied by value because the parameters are reached through the adjuster, which is released
    // next.
    const vm::LevenbergMarquardtParams result = *adjuster->getSolverParams();
    adjuster->Release();

    for (std::size_t c = 0; c < cameras.size(); ++c) {
        BaCamera& out = problem.cameras[c];
        std::memcpy(out.rotation, cameras[c].rotation.m, sizeof(out.rotation));
        out.translation[0] = cameras[c].translation.x;
        out.translation[1] = cameras[c].translation.y;
        out.translation[2] = cameras[c].translation.z;
        // Copies eleven doubles, 88 bytes, so the adjuster's intrinsics must begin with the same
        // values in the file's order.
        std::memcpy(out.intrinsics, &cameras[c].intrinsics, sizeof(out.intrinsics));
        out.flags = cameras[c].fixFlags;
    }
    // Indexing by k relies on the linking step having made one record per parsed sensor, in the
    // same order.
    for (std::size_t k = 0; k < sensors.size(); ++k) {
        BaSensor& out = problem.sensors[k];
        std::memcpy(out.rotation, sensors[k].rotation.m, sizeof(out.rotation));
        out.translation[0] = sensors[k].translation.x;
        out.translation[1] = sensors[k].translation.y;
        out.translation[2] = sensors[k].translation.z;
    }
    // Here the size comes from the adjuster's array, which must match the four doubles of the
    // parsed point.
    for (std::size_t i = 0; i < points.size(); ++i)
        std::memcpy(problem.points[i].coordinates, points[i].coordinates, sizeof(points[i].coordinates));
    if (!writeFile(o.out, formatBaProblem(problem))) {
        std::fprintf(stderr, "error: cannot write %s\n", o.out);
        return 1;
    }
    // Printed only once the output file is in place; 17 significant digits let the costs be read
    // back as the same doubles.
    std::printf("stop %" PRIu32 " iterations %" PRIu32 " accepted %" PRIu32 " initial-cost %.17g final-cost %.17g\n",
                result.stopReason, result.iterations, result.acceptedSteps, result.initialCost, result.finalCost);
    return 0;
}

} // namespace vmprobe
