// `vmprobe ba-pair`: camera-pair constraints added through the adjuster,
// linearised once through a recording accessor (every block entry and
// right-hand side printed), and optionally a run of the adjuster on the
// cameras alone.

#include "probe_ba_pair_input.h"
#include "probe_ba_problem.h"
#include "probe_command.h"

#include "applications/bundle/priors/residual_block.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/bundle/solver/bundle_adjuster.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vmprobe {
namespace {

// A descriptor that reports pose kind 1 with the lists of the shipped one.
vm::CameraModelCode kindOneFreeCode() { return 0x10200u; }
vm::CameraModelCode kindOneRigCode() { return 0x01010200u; }

// Copies two shipped table entries and swaps just the code getter, so everything else stays as in
// those entries. Cameras of kind 1 point into this object, so it has to outlive them.
struct Descriptors {
    vm::CameraModelType kindOneFree, kindOneRig;
    Descriptors()
    {
        kindOneFree = *vm::getCameraModelType(0x200);
        kindOneFree.getModelCode = kindOneFreeCode;
        kindOneRig = *vm::getCameraModelType(0x01000200);
        kindOneRig.getModelCode = kindOneRigCode;
    }
};

// Rig-mounted cameras each get a sensor pose of their own (the adjuster
// keeps a camera's pose on its rig there).
void buildCameras(const PairProbeProblem& problem, const Descriptors& d, std::vector<vm::AdjustedCamera>& cameras,
                  std::vector<vm::SensorPose>& sensors)
{
    // Both vectors get their full size before the loop, because the cameras keep pointers into
    // them. Growing either one afterwards would leave rigLink and sensorPose dangling.
    cameras.assign(problem.cameras.size(), vm::AdjustedCamera{});
    sensors.assign(problem.cameras.size(), vm::SensorPose{});
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const PairProbeCamera& in = problem.cameras[i];
        BaCamera base{};
        base.code = 0x200;
        base.flags = in.flags; // the model's intrinsics are held fixed
        base.residualScale = 1.0;
        std::memcpy(base.rotation, in.rotation, sizeof(in.rotation));
        std::memcpy(base.translation, in.translation, sizeof(in.translation));
        vm::AdjustedCamera& c = cameras[i];
        // This resets the whole camera, so the rig links and the final model type have to be set
        // after it.
        toAdjustedCamera(base, c);
        const bool rig = in.rig >= 0;
        if (rig) {
            // The parser accepts just an earlier, free camera as rig, so the index is in range and
            // links are one level deep.
            c.rigLink = &cameras[static_cast<std::size_t>(in.rig)];
            c.sensorPose = &sensors[i];
        }
        c.modelType = in.kind == 1 ? (rig ? &d.kindOneRig : &d.kindOneFree)
                                   : vm::getCameraModelType(rig ? 0x01000200u : 0x200u);
    }
}

// Number of scalar parameters the camera's model lists, summed over its blocks. printPair uses it
// to tell the meaningful part of a recorded block from the rest.
std::uint32_t parameterCount(const vm::AdjustedCamera& c)
{
    vm::ParameterBlockEntry entries[vm::kMaxCameraBlocks];
    const std::uint32_t n = c.modelType->listParameterBlocks(&c, entries, vm::kMaxCameraBlocks);
    std::uint32_t total = 0;
    // The second bound keeps the loop inside entries should the model report more blocks than fit.
    for (std::uint32_t i = 0; i < n && i < vm::kMaxCameraBlocks; ++i)
        total += entries[i].count;
    return total;
}

// Row stride of a recorded matrix block and length of a recorded right-hand side, in doubles. It
// is the same for all cameras, so a write past a camera's parameter count but below 32 lands in
// the buffer and can be counted.
constexpr std::uint64_t kPitch = 32;

// A block is created zeroed on its first request, and later requests get the same memory, so
// earlier writes are kept. The maps are ordered, which makes the output come out by camera index.
class RecordingAccessor final : public vm::BlockAccessor {
public:
    double* rhsBlock(std::uint32_t camera) override
    {
        std::vector<double>& v = rhs[camera];
        if (v.empty())
            v.assign(kPitch, 0.0);
        return v.data();
    }
    HRESULT matrixBlock(std::uint32_t row, std::uint32_t column, double** out, std::uint64_t* pitch) override
    {
        // The key keeps the order asked for: {2, 5} and {5, 2} are separate blocks, and printPair
        // brings them to one form.
        std::vector<double>& v = blocks[{row, column}];
        if (v.empty())
            v.assign(kPitch * kPitch, 0.0);
        *out = v.data();
        *pitch = kPitch;
        return S_OK;
    }
    // Map nodes do not move, so pointers handed out stay valid while more blocks are added.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<double>> blocks;
    std::map<std::uint32_t, std::vector<double>> rhs;
};

// When setupRobustLoss refuses the metric, the number is still put into the record, so that the
// adjuster sees it and its own result is what gets printed.
vm::ConstraintRecord recordOf(const PairProbeConstraint& p)
{
    vm::ConstraintRecord record{};
    if (FAILED(vm::setupRobustLoss(p.metric, p.threshold, &record)))
        record.metric = p.metric;
    return record;
}

// Each constraint gets an adjuster of its own, so nothing carries over from one pair to the next.
void printPair(const PairProbeConstraint& p, const std::vector<vm::AdjustedCamera>& cameras)
{
    vm::IBundleAdjuster* adjuster = nullptr;
    if (FAILED(vm::createBundleAdjuster(&adjuster)))
        return;
    void* slot = nullptr;
    if (FAILED(adjuster->allocateResidualBlock(&slot))) {
        adjuster->Release();
        return;
    }
    // The allocation served to learn where a block lives. Emptying the list lets the constraint
    // added next take that place, and slot is then read as that constraint.
    adjuster->removeResidualBlocks(0xFFFFFFFFu);
    const vm::ConstraintRecord record = recordOf(p);
    const HRESULT hr = adjuster->addCameraPairConstraint(&record, p.rotationWeight, p.positionWeight, &cameras[p.a],
                                                         p.a, &cameras[p.b], p.b);
    std::printf("add 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    if (SUCCEEDED(hr)) {
        const vm::ResidualBlockOps* ops = vm::residualOps(slot);
        std::uint32_t words[3], ids[vm::kMaxResidualCameras];
        ops->getTypeId(slot, words);
        std::printf("type %" PRIu32 " %" PRIu32 " %" PRIu32 "\n", words[0], words[1], words[2]);
        for (std::size_t c = 0; c < cameras.size(); ++c)
            std::printf("layout %zu %" PRIu32 "\n", c, parameterCount(cameras[c]));
        // The owner is the smallest of the block ids, so ids 7 and 3 give 3. It is set before
        // linearize is called.
        const std::uint32_t n = ops->getBlockIds(slot, ids);
        std::uint32_t owner = ids[0];
        for (std::uint32_t i = 1; i < n; ++i)
            owner = ids[i] < owner ? ids[i] : owner;
        ops->setOwnerBlock(slot, owner);
        RecordingAccessor accessor;
        vm::LinearizationContext context{};
        context.cameras = const_cast<vm::AdjustedCamera*>(cameras.data());
        double cost = 0.0;
        const HRESULT lr = ops->linearize(slot, &accessor, &context, &cost);
        std::printf("linearize 0x%08" PRIX32 " cost %.17g\n", static_cast<std::uint32_t>(lr), cost);
        std::printf("cost %.17g\n", ops->evaluateCost(slot, cameras.data()));
        // Counts non-zero values outside the meaningful part: below the diagonal of a camera's own
        // block, or past a parameter count.
        std::uint64_t stray = 0;
        for (const auto& [key, block] : accessor.blocks) {
            const auto [row, column] = key;
            const std::uint32_t nr = parameterCount(cameras[row]), nc = parameterCount(cameras[column]);
            for (std::uint64_t i = 0; i < kPitch; ++i)
                for (std::uint64_t j = 0; j < kPitch; ++j) {
                    if (row == column) {
                        const double v = block[i * kPitch + j];
                        // The upper triangle is enough for a camera's own block. With 6
                        // parameters, i = 2 and j = 4 is printed, while i = 4 and j = 2 counts as
                        // stray when it is not zero.
                        if (i <= j && j < nr)
                            std::printf("h %" PRIu32 " %" PRIu64 " %" PRIu32 " %" PRIu64 " %.17g\n", row, i, row, j,
                                        v);
                        else if (v != 0.0)
                            ++stray;
                    } else {
                        // The row camera's value i with the column camera's value j.
                        const double v = block[j * kPitch + i];
                        if (i < nr && j < nc) {
                            // The lower camera index is printed first, whichever way round the
                            // block was requested. For key {5, 2} with i = 1 and j = 3 the line
                            // starts with "h 2 3 5 1".
                            if (row < column)
                                std::printf("h %" PRIu32 " %" PRIu64 " %" PRIu32 " %" PRIu64 " %.17g\n", row, i,
                                            column, j, v);
                            else
                                std::printf("h %" PRIu32 " %" PRIu64 " %" PRIu32 " %" PRIu64 " %.17g\n", column, j,
                                            row, i, v);
                        } else if (v != 0.0) {
                            ++stray;
                        }
                    }
                }
        }
        for (const auto& [camera, b] : accessor.rhs) {
            const std::uint32_t count = parameterCount(cameras[camera]);
            for (std::uint64_t i = 0; i < kPitch; ++i) {
                if (i < count)
                    std::printf("g %" PRIu32 " %" PRIu64 " %.17g\n", camera, i, b[i]);
                else if (b[i] != 0.0)
                    ++stray;
            }
        }
        std::printf("stray %" PRIu64 "\n", stray);
    }
    adjuster->Release();
}

// Puts all pairs into one adjuster, which changes the cameras in place. That is why it runs after
// the per-pair output, which needs the start poses.
int runAdjuster(const PairProbeProblem& problem, std::vector<vm::AdjustedCamera>& cameras, unsigned long iterations)
{
    vm::IBundleAdjuster* adjuster = nullptr;
    HRESULT hr = vm::createBundleAdjuster(&adjuster);
    if (FAILED(hr)) {
        std::fprintf(stderr, "error: no adjuster: 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    adjuster->setPointRefinement(0, 0);
    adjuster->setMaxIterations(static_cast<std::uint32_t>(iterations));
    adjuster->removeResidualBlocks(0xFFFFFFFFu);
    for (const PairProbeConstraint& p : problem.pairs) {
        // The result is dropped: printPair has already printed the code of the same call for this
        // pair.
        const vm::ConstraintRecord record = recordOf(p);
        (void)adjuster->addCameraPairConstraint(&record, p.rotationWeight, p.positionWeight, &cameras[p.a], p.a,
                                                &cameras[p.b], p.b);
    }
    // Zeroed placeholders give setProblem non-null addresses for the lists whose counts are 0.
    vm::ImageObservation noObservation{};
    vm::PointTrack noTrack{};
    vm::AdjustedPoint noPoint{};
    hr = adjuster->setProblem(cameras.data(), static_cast<std::uint32_t>(cameras.size()), &noObservation, 0, &noTrack,
                              &noPoint, 0);
    if (SUCCEEDED(hr))
        hr = adjuster->run(nullptr);
    // The stop reason lives in the adjuster, so it is copied before Release.
    const std::uint32_t stop = adjuster->getSolverParams()->stopReason;
    adjuster->Release();
    if (FAILED(hr)) {
        std::fprintf(stderr, "error: adjustment failed: 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    std::printf("stop %" PRIu32 "\n", stop);
    for (std::size_t c = 0; c < cameras.size(); ++c) {
        std::printf("camera %zu", c);
        for (double v : cameras[c].rotation.m)
            std::printf(" %.17g", v);
        std::printf(" %.17g %.17g %.17g\n", cameras[c].translation.x, cameras[c].translation.y,
                    cameras[c].translation.z);
    }
    return 0;
}

} // namespace

// Returns 2 for bad arguments or input, 1 when the --run pass fails, and 0 otherwise. A pair the
// adjuster refuses shows in its "add" line and leaves the exit code alone.
int runBaPair(int argc, char** argv)
{
    const char* path = nullptr;
    // -1 means that --run was not given; 0 is a valid count and still calls the adjuster.
    long iterations = -1;
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        if (std::strcmp(argv[i], "--run") == 0) {
            char* end = nullptr;
            if (i + 1 >= argc)
                usage = true;
            else
                iterations = std::strtol(argv[++i], &end, 10);
            // With the value missing, usage is already true and end is still null, so usage has to
            // be tested before *end.
            usage = usage || *end || iterations < 0 || iterations > 100000;
        } else if (!path) {
            path = argv[i];
        } else {
            usage = true;
        }
    }
    if (!path || usage) {
        std::fprintf(stderr, "usage: vmprobe ba-pair FILE [--run N]\n");
        return 2;
    }
    std::string text;
    if (!readBaText(path, text)) {
        std::fprintf(stderr, "error: cannot read %s\n", path);
        return 2;
    }
    PairProbeProblem problem;
    std::uint64_t line = 0;
    const char* reason = nullptr;
    if (!parsePairProbeProblem(text.data(), text.size(), problem, &line, &reason)) {
        std::fprintf(stderr, "error: line %" PRIu64 ": %s\n", line, reason);
        return 2;
    }
    // Declared before the cameras that point into it, so it is destroyed after them.
    const Descriptors descriptors;
    std::vector<vm::AdjustedCamera> cameras;
    std::vector<vm::SensorPose> sensors;
    buildCameras(problem, descriptors, cameras, sensors);
    for (const PairProbeConstraint& p : problem.pairs)
        printPair(p, cameras);
    if (iterations >= 0)
        return runAdjuster(problem, cameras, static_cast<unsigned long>(iterations));
    return 0;
}

} // namespace vmprobe
