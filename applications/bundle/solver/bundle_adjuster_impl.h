// The bundle adjuster's object, shared by the files that hold its sections:
// bundle_adjuster.cpp (the interface: problem, residuals, settings),
// bundle_adjuster_preparation.cpp (links, blocks, orderings, solve list),
// bundle_adjuster_point_passes.cpp (costs and the passes over every point),
// bundle_adjuster_linearisation.cpp (the reduced camera system) and
// bundle_adjuster_damped_loop.cpp (Levenberg-Marquardt steps and commit).
// Internal to the solver folder: nothing outside it includes this header.
#pragma once

#include "applications/bundle/cameramodels/camera_parameter_blocks.h"
#include "applications/bundle/priors/residual_array.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/solver/block_ordering.h"
#include "applications/bundle/solver/block_sparse_system.h"
#include "applications/bundle/solver/bundle_adjuster.h"
#include "applications/bundle/solver/parameter_group_registry.h"
#include "applications/bundle/solver/row_accumulator.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace vm::adjuster_detail {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// The most parameters one camera may bring: the size classes of the row
// accumulators and the dense kernel tables end there.
constexpr std::uint32_t kMaxCameraParameters = 41;
static_assert(kMaxCameraParameters <= kMaxDenseBlockSize, "every camera size has its dense kernels");
// The most pose parameters a rig camera may list: the room of the chain in
// every lens's rig kernels (the camera and four nodes).
constexpr std::uint32_t kMaxRigPoseParameters = 30;
// The most spans one linearisation is cut into, and the slices the reduced
// system's product is summed in: fixed, so that the sums do not follow the
// team size.
constexpr std::uint32_t kMaxLinearisationSpans = 64;
constexpr std::uint32_t kProductSlices = 8;
// Points per partial sum of the cost passes.
constexpr std::uint32_t kCostChunk = 1024;

// The threads an adjuster prepares its per-thread scratch for: the whole
// team, whichever thread later runs it.
inline std::uint32_t maxThreads() { return static_cast<std::uint32_t>(parallelMaxThreads()); }

// The team the adjuster's passes run on: the calling thread's (one inside a
// parallel loop, so an adjustment run by a loop's worker starts no
// threads), never more than it prepared for.
inline ParallelTeam passTeam(std::uint32_t prepared)
{
    return ParallelTeam(std::min<std::int64_t>(ParallelTeam::ofThisThread().size(), prepared));
}

// The master of a camera when it has one other than itself.
inline const AdjustedCamera* masterOf(const AdjustedCamera& c)
{
    return c.rigLink && c.rigLink != &c ? c.rigLink : nullptr;
}

// A camera's plan: its listed blocks and where each starts in the step.
struct CameraPlan {
    std::uint32_t camera;
    std::uint32_t blockCount;
    std::uint64_t firstNode;
    std::uint32_t size;
    std::uint32_t pieceStart;
    std::uint32_t pieceCount;
    std::uint32_t group[kMaxCameraBlocks]; // system block of each listed block
    std::uint32_t groupOffset[kMaxCameraBlocks]; // its place inside that block
    std::uint32_t offsets[kMaxCameraBlocks]; // its first value in the step vector
};

// One worker's scratch: camera-point rows of the longest track, its row
// sets and their cameras, one product T_i, and the discarded block and
// gradient handed out for cameras that take no part.
struct WorkerScratch {
    double* rows;
    CameraPointRowSet* sets;
    double* product;
    double* scratchBlock;
    double* scratchGradient;
};
constexpr std::uint64_t kScratchBlockDoubles = kMaxCameraParameters * kMaxCameraParameters;

class WorkerAccessor final : public BlockAccessor {
public:
    WorkerAccessor(const std::uint32_t* positions, std::uint32_t cameraCount, const CameraBlockMap* maps,
                   RowAccumulatorCache* cache, const WorkerScratch& scratch)
        : positions_(positions), cameraCount_(cameraCount), maps_(maps), cache_(cache), scratch_(scratch)
    {
    }

    double* rhsBlock(std::uint32_t camera) override
    {
        const std::uint32_t p = camera < cameraCount_ ? positions_[camera] : kNone;
        if (p != kNone) {
            RowAccumulator* row = nullptr;
            const HRESULT hr = cache_->rowFor(p, &row);
            if (SUCCEEDED(hr))
                return RowAccumulatorCache::gradientOf(row);
            if (SUCCEEDED(failure_))
                failure_ = hr;
        }
        std::memset(scratch_.scratchGradient, 0, sizeof(double) * kMaxCameraParameters);
        return scratch_.scratchGradient;
    }

    HRESULT matrixBlock(std::uint32_t rowCamera, std::uint32_t columnCamera, double** block,
                        std::uint64_t* pitch) override
    {
        const std::uint32_t r = rowCamera < cameraCount_ ? positions_[rowCamera] : kNone;
        const std::uint32_t c = columnCamera < cameraCount_ ? positions_[columnCamera] : kNone;
        if (r == kNone || c == kNone) {
            std::memset(scratch_.scratchBlock, 0, sizeof(double) * kScratchBlockDoubles);
            *block = scratch_.scratchBlock;
            *pitch = kMaxCameraParameters;
            return S_OK;
        }
        RowAccumulator* row = nullptr;
        VM_RETURN_IF_FAILED(cache_->rowFor(r, &row));
        VM_RETURN_IF_FAILED(cache_->blockFor(row, c, block));
        *pitch = paddedRows(maps_[r].size);
        return S_OK;
    }

    HRESULT failure() const { return failure_; }

private:
    const std::uint32_t* positions_;
    std::uint32_t cameraCount_;
    const CameraBlockMap* maps_;
    RowAccumulatorCache* cache_;
    WorkerScratch scratch_;
    HRESULT failure_ = S_OK;
};

// The adjuster keeps two copies of the cameras and points: the caller's
// arrays and its working arrays. `selector_` names the current one; a step
// writes the other, which becomes current when the step is kept.
class BundleAdjuster final : public ComObject<BundleAdjuster, IBundleAdjuster> {
public:
    BundleAdjuster()
    {
        lm_.relativeInitialLambda = 0.0;
        lm_.gradientThreshold = 1e-7;
    }
    ~BundleAdjuster() override
    {
        delete[] caches_;
        delete registry_;
    }

    HRESULT setProblem(AdjustedCamera* cameras, std::uint32_t cameraCount, ImageObservation* observations,
                       std::uint32_t observationCount, PointTrack* tracks, AdjustedPoint* points,
                       std::uint32_t pointCount) override;
    double computeCost() override;
    HRESULT run(IProgressReportCallback* progress) override;
    HRESULT addPointPrior(std::uint32_t pointIndex, const double position[3], const double weights[3],
                          const void* tag) override;
    HRESULT allocateResidualBlock(void** slot) override { return residuals_.allocateResidualBlock(slot); }
    HRESULT addIntrinsicsPrior(const ConstraintRecord* record, const AdjustedCamera* camera, std::uint32_t index,
                               const CameraIntrinsics* target, const CameraIntrinsics* weights) override;
    HRESULT addEqualParameterConstraint(const ConstraintRecord* record, const AdjustedCamera* cameraA,
                                        std::uint32_t indexA, const AdjustedCamera* cameraB, std::uint32_t indexB,
                                        const double* weights) override;
    HRESULT addCameraPairConstraint(const ConstraintRecord* record, float rotationWeight, float positionWeight,
                                    const AdjustedCamera* cameraA, std::uint32_t indexA, const AdjustedCamera* cameraB,
                                    std::uint32_t indexB) override;
    HRESULT addCameraPositionPrior(const ConstraintRecord* record, const AdjustedCamera* camera, std::uint32_t index,
                                   const double* position, const double* weights) override;
    HRESULT addCameraOrientationPrior(const ConstraintRecord* record, const AdjustedCamera* camera, std::uint32_t index,
                                      const double* rotation, double weight) override;
    void removeResidualBlocks(std::uint32_t mask) override { residuals_.removeResiduals(mask); }
    void setMaxIterations(std::uint32_t iterations) override { lm_.maxIterations = iterations; }
    void setPointRefinement(std::int32_t before, std::int32_t after) override;
    void setOutlierGuard(double threshold, double fraction) override;
    LevenbergMarquardtParams* getSolverParams() override { return &lm_; }
    BundleAdjusterSettings* getSettings() override { return &settings_; }

private:
    // Per-worker state of one linearisation pass.
    struct WorkerPass {
        RowAccumulatorCache& cache;
        const WorkerScratch& scratch;
        WorkerAccessor& accessor;
        PointEliminationContext& context;
    };

    // Takes a slot, lets `init` fill a residual and places it there; on any
    // failure the slot is given back, so the store holds only fully built
    // residuals.
    template <class Residual, class Init>
    HRESULT buildResidual(Init&& init);

    AdjustedCamera* currentCameras() { return selector_ == 0 ? cameras_ : workCameras_.data(); }
    AdjustedPoint* currentPoints() { return selector_ == 0 ? points_ : workPoints_.data(); }
    AdjustedCamera* otherCameras() { return selector_ == 0 ? workCameras_.data() : cameras_; }
    AdjustedPoint* otherPoints() { return selector_ == 0 ? workPoints_.data() : points_; }

    // Costs and point passes.
    double observationCost(const AdjustedCamera* cameras, AdjustedPoint* points, bool candidate);
    double residualCost(const AdjustedCamera* cameras);
    // The current copy's cost, counting per camera the observations whose
    // scaled squared error exceeds the outlier threshold.
    double computeCandidateCost();
    void computePointErrors();
    // Re-triangulates the free points of the other copy from their rays.
    void triangulatePoints();
    // Refines every free point with the cameras fixed; which 1: the caller's
    // arrays, otherwise the working copies. Iterations <= 0 do nothing.
    void refinePoints(std::int32_t metric, std::uint32_t which, std::int32_t iterations);
    void transferPoints();

    // Preparation.
    HRESULT prepare();
    HRESULT linkObservations();
    HRESULT selectCameras();
    HRESULT prepareBlocks();
    HRESULT countPieces();
    HRESULT checkKernels();
    HRESULT buildNeighbours();
    HRESULT addNeighbour(std::uint32_t a, std::uint32_t b);
    HRESULT orderBlocks();
    HRESULT orderCameras();
    HRESULT linkResiduals();
    HRESULT buildSolveList();

    // The reduced camera system.
    HRESULT setUpSystem();
    HRESULT cutSpans(const GrowableArray<std::uint64_t>& work);
    HRESULT linearize(BlockSparseSystem* system, double lambda, double* pointTerm, double* cost);
    // Flushes span `s` when every earlier span has reached the system, then
    // the finished spans after it; otherwise leaves it for the thread that
    // flushes its predecessor.
    void finishSpan(std::uint32_t s, std::mutex& order, std::atomic<std::uint32_t>& turn);
    HRESULT linearizeItem(std::uint32_t item, const WorkerPass& pass, double& cost, double& term, double lambda);
    HRESULT accumulateFixedPoint(const PointTrack& track, AdjustedPoint& point, const AdjustedCamera* cameras,
                                 const WorkerPass& pass, double& cost);
    HRESULT accumulateFreePoint(const PointTrack& track, const AdjustedCamera* cameras, const WorkerPass& pass,
                                std::uint32_t form, double& cost);
    HRESULT eliminatePoint(const WorkerPass& pass, double pointDamping, double relativeDamping, double& term);
    HRESULT linearizeResiduals(std::uint32_t item, const WorkerPass& pass, double& cost);
    void addUnownedCosts(const AdjustedCamera* cameras, double& total);

    // The damped loop.
    HRESULT solve(IProgressReportCallback* progress);
    HRESULT runLevenbergMarquardt(IProgressReportCallback* progress);
    HRESULT setOutlierLimits();
    bool outlierGuardFails() const;
    void applyStep(const double* step, std::uint32_t serial);
    void commit();
    // The sensor poses both camera copies share hold the current copy's
    // values: saved whenever a state becomes current, put back when a trial
    // is refused or the loop ends early.
    void saveSensorPoses();
    void restoreSensorPoses();

    LevenbergMarquardtParams lm_{};
    BundleAdjusterSettings settings_{};
    std::uint8_t renumberNeighbours_ = 1;
    std::uint8_t allowUnobservedCameras_ = 1;
    std::uint32_t blockOrdering_ = 2;
    std::uint32_t eliminationOrdering_ = 2;

    AdjustedCamera* cameras_ = nullptr;
    std::uint32_t cameraCount_ = 0;
    ImageObservation* observations_ = nullptr;
    std::uint32_t observationCount_ = 0;
    PointTrack* tracks_ = nullptr;
    AdjustedPoint* points_ = nullptr;
    std::uint32_t pointCount_ = 0;
    GrowableArray<AdjustedCamera> workCameras_;
    GrowableArray<AdjustedPoint> workPoints_;
    std::uint32_t selector_ = 0;
    bool prepared_ = false;
    bool solveReady_ = false;
    std::int32_t refinementMetric_ = 0;
    std::uint32_t threads_ = 1;

    // Problem structure.
    GrowableArray<std::uint32_t> observationCounts_;
    GrowableArray<std::uint32_t> active_; // camera by list (later elimination) position
    GrowableArray<std::uint32_t> position_; // position per camera, kNone when not taking part
    GrowableArray<CameraPlan> plans_; // by position
    GrowableArray<BlockPiece> pieces_;
    GrowableArray<CameraBlockMap> maps_; // by position
    ParameterGroupRegistry* registry_ = nullptr;
    GroupLayout groups_;
    GrowableArray<BlockLayoutEntry> layout_;
    GrowableArray<NeighbourNode> blockNodes_;
    ChunkedArray<NeighbourNode, 4096> cameraNodes_;
    GrowableArray<NeighbourNode*> cameraNeighbours_; // by list position
    GrowableArray<std::uint32_t> neighbourCounts_;
    GrowableArray<std::uint32_t> marks_;
    GrowableArray<std::uint32_t> residualHeads_;
    GrowableArray<std::uint32_t> solveList_;
    GrowableArray<SensorPose*> sensors_; // of the participating cameras, each once
    GrowableArray<SensorPose> savedSensors_;
    GrowableArray<std::uint32_t> identity_;
    GrowableArray<std::uint32_t> outlierCounts_;
    GrowableArray<std::uint32_t> outlierLimits_;
    std::uint32_t largestTrack_ = 0;
    std::uint32_t largestParameters_ = 0;

    ChunkedArray<PointPrior, 64> priors_;
    ResidualArray residuals_;
    BlockSparseSystem system_{BlockSparseSystem::Locking::CriticalSection};
    // The linearisation's spans: runs of consecutive items (spanStarts_[s]
    // to spanStarts_[s + 1]) cut by the work their points bring, the same on
    // any team. Each span sums into a row cache of its own, and the spans'
    // rows reach the system in span order.
    GrowableArray<std::uint32_t> spanStarts_;
    GrowableArray<double> spanCosts_;
    GrowableArray<double> spanTerms_;
    GrowableArray<std::uint8_t> spanParked_;
    RowAccumulatorCache* caches_ = nullptr; // one per span
    std::uint32_t cacheCount_ = 0;
    // The cost pass's sums, one per fixed run of points, added in order.
    GrowableArray<double> chunkCosts_;
    GrowableArray<double> scratchDoubles_;
    GrowableArray<CameraPointRowSet> scratchSets_;
    std::uint64_t scratchStride_ = 0;
    std::uint64_t setStride_ = 0;
};

} // namespace vm::adjuster_detail
