// `vmprobe ba-poseset`: one run of the rigid or similarity pose-set refiner
// on a pose-set file, the refined transform printed.

#include "probe_ba_problem.h"
#include "probe_command.h"

#include "applications/bundle/records/robust_reweighting.h"
#include "applications/bundle/solver/pose_set_refiner.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

constexpr const char* kUsage = "usage: vmprobe ba-poseset FILE [--iterations N]\n";

// The file's items as the refiner's correspondences; only the point, the
// camera and the image point are read.
std::vector<vm::RayPointCorrespondence> correspondences(const std::vector<BaPoseSetItem>& items)
{
    std::vector<vm::RayPointCorrespondence> out(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        vm::RayPointCorrespondence& c = out[k];
        c = vm::RayPointCorrespondence{};
        std::memcpy(c.point, items[k].point, sizeof(c.point));
        c.camera = items[k].camera;
        c.imagePoint[0] = items[k].x;
        c.imagePoint[1] = items[k].y;
    }
    return out;
}

} // namespace

// Returns 2 for bad arguments or a file that cannot be read or parsed, 1 when setting up the
// refiner fails, and 0 once it has run. The final cost is printed but not judged.
int runBaPoseSet(int argc, char** argv)
{
    const char* path = nullptr;
    bool iterationsGiven = false;
    unsigned long iterations = 0;
    for (int i = 1; i < argc; ++i) {
        // As the last argument, --iterations has no value; it then falls through to the usage
        // branch because of its leading dash.
        if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
            char* end = nullptr;
            iterations = std::strtoul(argv[++i], &end, 10);
            // strtoul accepts a minus sign and wraps the value round, so -1 is caught by its first
            // character. An empty argument would otherwise read as 0.
            if (*end || argv[i][0] == '\0' || argv[i][0] == '-' || iterations > 0xFFFFFFFFul) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            iterationsGiven = true;
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!path) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    BaPoseSet file;
    // loadBaPoseSet has already printed the reason.
    if (!loadBaPoseSet(path, file))
        return 2;

    // The cameras keep the order of the file, since correspondences and priors refer to them by
    // index.
    std::vector<vm::AdjustedCamera> cameras(file.cameras.size());
    for (std::size_t c = 0; c < cameras.size(); ++c)
        toAdjustedCamera(file.cameras[c], cameras[c]);
    std::vector<vm::RayPointCorrespondence> set1 = correspondences(file.sets[0]);
    std::vector<vm::RayPointCorrespondence> set2 = correspondences(file.sets[1]);

    // hr carries the first failure along: without a usable loss no refiner is made, and after a
    // refused prior the remaining ones are skipped.
    vm::ConstraintRecord metric{};
    HRESULT hr = vm::setupRobustLoss(file.metric, file.threshold, &metric);
    vm::IPoseSetRefiner* refiner = nullptr;
    if (SUCCEEDED(hr))
        hr = file.similarity ? vm::createSimilarityPoseSetRefiner(&refiner, &metric)
                             : vm::createRigidPoseSetRefiner(&refiner, &metric);
    for (std::size_t k = 0; k < file.priors.size() && SUCCEEDED(hr); ++k)
        hr = refiner->addCameraCentrePrior(file.priors[k].camera, file.priors[k].position, file.priors[k].weights);
    if (FAILED(hr)) {
        std::fprintf(stderr, "error: refiner set-up failed: 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        // After a refused prior there is a live refiner to release; after a failed loss set-up the
        // pointer is still null.
        if (refiner)
            refiner->Release();
        return 1;
    }
    // Without the option the refiner keeps its own default; a given 0 is passed on as 0.
    if (iterationsGiven)
        refiner->parameters()->maxIterations = static_cast<std::uint32_t>(iterations);
    // Holds the start transform on the way in and the refined one after the run. The file's scale
    // is passed for the rigid kind as well.
    vm::Similarity3 transform{};
    std::memcpy(transform.rotation, file.rotation, sizeof(transform.rotation));
    std::memcpy(transform.translation, file.translation, sizeof(transform.translation));
    transform.scale = file.scale;
    const double cost = refiner->run(&transform, cameras.data(), set1.data(), static_cast<std::uint32_t>(set1.size()),
                                     set2.data(), static_cast<std::uint32_t>(set2.size()));
    // Copied by value before Release, because the parameters belong to the refiner and the counts
    // are printed afterwards.
    const vm::LevenbergMarquardtParams result = *refiner->parameters();
    refiner->Release();

    std::printf("rotation");
    for (double v : transform.rotation)
        std::printf(" %.17g", v);
    std::printf(" translation %.17g %.17g %.17g scale %.17g cost %.17g iterations %" PRIu32 " accepted %" PRIu32 "\n",
                transform.translation[0], transform.translation[1], transform.translation[2], transform.scale, cost,
                result.iterations, result.acceptedSteps);
    return 0;
}

} // namespace vmprobe
