#include "applications/bundle/solver/bundle_adjuster.h"

#include "applications/bundle/cameramodels/normal_equation_helpers.h"
#include "applications/bundle/pairs/camera_pair_constraint.h"
#include "applications/bundle/priors/camera_orientation_prior.h"
#include "applications/bundle/priors/camera_position_prior.h"
#include "applications/bundle/priors/equal_parameter_constraint.h"
#include "applications/bundle/priors/intrinsics_prior.h"
#include "applications/bundle/priors/residual_array.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/bundle/solver/block_ordering.h"
#include "applications/bundle/solver/block_sparse_system.h"
#include "applications/bundle/solver/parameter_group_registry.h"
#include "applications/bundle/solver/point_refiner.h"
#include "applications/bundle/solver/row_accumulator.h"
#include "applications/core/base/memory.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/math/matrix.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace vm {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// The most parameters one camera may bring: the size classes of the row
// accumulators and the dense kernel tables end there.
constexpr std::uint32_t kMaxCameraParameters = 20;
constexpr std::uint32_t kMaxCameraPieces = 64;
// Band width of the reduced system's block lookup.
constexpr std::uint32_t kBandWidth = 10;
// Solver tolerances of the damped solve.
constexpr double kAbsoluteTolerance = 1e-20;
constexpr double kRelativeTolerance = 1e-6;
// Added to every damped point diagonal: keeps a point seen along one ray
// invertible.
constexpr double kPointDiagonalFloor = 1e-9;
// Below this squared baseline the point transfer keeps the distance ratio 1.
constexpr double kTransferBaseline2 = 1e-10;
// The block pool is given back after a run when it holds more chunks.
constexpr std::uint64_t kPoolChunksKept = 16;
// The camera parameters: rotation, translation and intrinsics.
constexpr std::size_t kCameraParameterBytes = 23 * sizeof(double);

std::uint32_t maxThreads()
{
#if defined(_OPENMP)
    const int n = omp_get_max_threads();
    return n > 0 ? static_cast<std::uint32_t>(n) : 1u;
#else
    return 1;
#endif
}

std::uint32_t threadNumber()
{
#if defined(_OPENMP)
    return static_cast<std::uint32_t>(omp_get_thread_num());
#else
    return 0;
#endif
}

Vector3 cameraCentre(const AdjustedCamera& c)
{
    const Matrix3& r = c.rotation;
    const Vector3& t = c.translation;
    return {-(r(0, 0) * t.x + r(1, 0) * t.y + r(2, 0) * t.z), -(r(0, 1) * t.x + r(1, 1) * t.y + r(2, 1) * t.z),
            -(r(0, 2) * t.x + r(1, 2) * t.y + r(2, 2) * t.z)};
}

double distance2(const Vector3& a, const Vector3& b)
{
    const double x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

// Symmetric 3 x 3 inverse from the upper triangle by cofactors; a zero
// determinant gives the zero matrix. Writes the upper triangle.
double invertSymmetricByCofactors(const double v[9], double out[9])
{
    const double a00 = v[0], a01 = v[1], a02 = v[2], a11 = v[4], a12 = v[5], a22 = v[8];
    const double c00 = a11 * a22 - a12 * a12;
    const double c01 = a02 * a12 - a01 * a22;
    const double c02 = a01 * a12 - a02 * a11;
    const double d = a00 * c00 + a01 * c01 + a02 * c02;
    const double h = d != 0.0 ? 1.0 / d : 0.0;
    out[0] = c00 * h;
    out[1] = c01 * h;
    out[2] = c02 * h;
    out[4] = (a00 * a22 - a02 * a02) * h;
    out[5] = (a01 * a02 - a00 * a12) * h;
    out[8] = (a00 * a11 - a01 * a01) * h;
    out[3] = out[1];
    out[6] = out[2];
    out[7] = out[5];
    return d;
}

// The master of a camera when it has one other than itself.
const AdjustedCamera* masterOf(const AdjustedCamera& c)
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
    std::uint32_t group[kMaxCameraBlocks];      // system block of each listed block
    std::uint32_t groupOffset[kMaxCameraBlocks]; // its place inside that block
    std::uint32_t offsets[kMaxCameraBlocks];     // its first value in the step vector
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

class BundleAdjuster;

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
                       std::uint32_t pointCount) override
    {
        if ((cameraCount && !cameras) || (observationCount && !observations) || (pointCount && (!tracks || !points)))
            return E_POINTER;
        cameras_ = cameras;
        cameraCount_ = cameraCount;
        observations_ = observations;
        observationCount_ = observationCount;
        tracks_ = tracks;
        points_ = points;
        pointCount_ = pointCount;
        selector_ = 0;
        prepared_ = false;
        solveReady_ = false;
        VM_RETURN_IF_FAILED(workPoints_.setSize(pointCount));
        VM_RETURN_IF_FAILED(workCameras_.setSize(cameraCount));
        VM_RETURN_IF_FAILED(outlierCounts_.setSize(cameraCount));
        if (cameraCount)
            std::memset(outlierCounts_.data(), 0, sizeof(std::uint32_t) * cameraCount);
        cameraNodes_.rewind();
        return S_OK;
    }

    double computeCost() override { return prepared_ ? observationCost(currentCameras(), currentPoints(), false) : 0.0; }

    HRESULT run(IProgressReportCallback* progress) override
    {
        selector_ = 0;
        lm_.acceptedSteps = 0;
        lm_.initialCost = -1.0;
        lm_.finalCost = -1.0;
        lm_.stopReason = kStopNotFinished;
        refinementMetric_ = 0;
        threads_ = maxThreads();
        const HRESULT hr = prepare();
        if (FAILED(hr)) {
            prepared_ = false;
            return hr;
        }
        prepared_ = true;
        if (settings_.refineIterationsBefore != 0)
            refinePoints(0, 1, settings_.refineIterationsBefore);
        computePointErrors();
        return solve(progress);
    }

    HRESULT addPointPrior(std::uint32_t pointIndex, const double position[3], const double weights[3],
                          const void* tag) override
    {
        if (!position || !weights)
            return E_POINTER;
        if (pointIndex >= pointCount_)
            return E_INVALIDARG;
        PointPrior* node = nullptr;
        VM_RETURN_IF_FAILED(priors_.takeNextSlot(&node));
        node->pointIndex = pointIndex;
        std::memcpy(node->position, position, sizeof(node->position));
        std::memcpy(node->weights, weights, sizeof(node->weights));
        node->tag = tag;
        node->next = tracks_[pointIndex].priors;
        tracks_[pointIndex].priors = node;
        return S_OK;
    }

    HRESULT allocateResidualBlock(void** slot) override { return residuals_.allocateResidualBlock(slot); }

    HRESULT addIntrinsicsPrior(const ConstraintRecord* record, const AdjustedCamera* camera, std::uint32_t index,
                               const CameraIntrinsics* target, const CameraIntrinsics* weights) override
    {
        if (!record || !camera || !target || !weights)
            return E_POINTER;
        if (record->metric >= kMetricCount)
            return E_INVALIDARG;
        return buildResidual<IntrinsicsPrior>([&](IntrinsicsPrior& prior) {
            prior.ops = intrinsicsPriorOps(record->metric);
            return setupIntrinsicsPrior(&prior, camera, index, target, weights, record->params);
        });
    }
    HRESULT addEqualParameterConstraint(const ConstraintRecord* record, const AdjustedCamera* cameraA,
                                        std::uint32_t indexA, const AdjustedCamera* cameraB, std::uint32_t indexB,
                                        const double* weights) override
    {
        if (!record || !cameraA || !cameraB || !cameraA->modelType || !cameraB->modelType || !weights)
            return E_POINTER;
        // A camera tied to itself would need its diagonal block twice.
        if (record->metric >= kMetricCount || indexA == indexB)
            return E_INVALIDARG;
        return buildResidual<EqualParameterConstraint>([&](EqualParameterConstraint& tie) {
            tie.ops = equalParameterConstraintOps(record->metric);
            return initEqualParameterConstraint(&tie, *cameraA, indexA, *cameraB, indexB, weights, record->params);
        });
    }
    HRESULT addCameraPairConstraint(const ConstraintRecord* record, float rotationWeight, float positionWeight,
                                    const AdjustedCamera* cameraA, std::uint32_t indexA,
                                    const AdjustedCamera* cameraB, std::uint32_t indexB) override
    {
        if (!record || !cameraA || !cameraB || !cameraA->modelType || !cameraB->modelType)
            return E_POINTER;
        // The kind is the first camera's; two rig-mounted cameras have no class.
        const std::uint32_t kind = getPoseParameterKind(*cameraA);
        const AdjustedCamera* master = nullptr;
        const bool rigA = cameraA->modelType->getRigLink(cameraA, &master) != 0 && master;
        master = nullptr;
        const bool rigB = cameraB->modelType->getRigLink(cameraB, &master) != 0 && master;
        if (kind > 1 || (rigA && rigB))
            return E_NOTIMPL;
        VM_RETURN_IF_FAILED(checkCameraPairRecord(*record));
        // A camera tied to itself would write its diagonal block as a pair block.
        if (indexA == indexB)
            return E_INVALIDARG;
        if (rigB) { // the rig-mounted camera goes first
            std::swap(cameraA, cameraB);
            std::swap(indexA, indexB);
        }
        const bool rig = rigA || rigB;
        return buildResidual<CameraPairConstraint>([&](CameraPairConstraint& pair) {
            pair.ops = cameraPairConstraintOps(record->metric, rig, kind);
            return rig ? initCameraPairConstraint(&pair, *record, rotationWeight, positionWeight, *cameraA, indexA,
                                                  *cameraB, indexB)
                       : buildCameraPairConstraint(&pair, *record, rotationWeight, positionWeight, *cameraA, indexA,
                                                   *cameraB, indexB);
        });
    }
    HRESULT addCameraPositionPrior(const ConstraintRecord* record, const AdjustedCamera* camera, std::uint32_t index,
                                   const double* position, const double* weights) override
    {
        if (!record || !camera || !camera->modelType || !position || !weights)
            return E_POINTER;
        const AdjustedCamera* master = nullptr;
        VM_RETURN_IF_FAILED(checkPosePrior(*record, *camera, 1, &master));
        return buildResidual<CameraPositionPrior>([&](CameraPositionPrior& prior) {
            prior.ops = cameraPositionPriorOps(record->metric, master != nullptr, getPoseParameterKind(*camera));
            return master ? initRigPositionPrior(&prior, *camera, *master, index, position, weights, record->params)
                          : buildCameraPositionPrior(&prior, *camera, index, position, weights, record->params);
        });
    }
    HRESULT addCameraOrientationPrior(const ConstraintRecord* record, const AdjustedCamera* camera,
                                      std::uint32_t index, const double* rotation, double weight) override
    {
        if (!record || !camera || !camera->modelType || !rotation)
            return E_POINTER;
        const AdjustedCamera* master = nullptr;
        VM_RETURN_IF_FAILED(checkPosePrior(*record, *camera, 3, &master));
        return buildResidual<CameraOrientationPrior>([&](CameraOrientationPrior& prior) {
            prior.ops = cameraOrientationPriorOps(record->metric, master != nullptr, getPoseParameterKind(*camera));
            return master ? initRigOrientationPrior(&prior, *camera, *master, index, rotation, weight, record->params)
                          : buildCameraOrientationPrior(&prior, *camera, index, rotation, weight, record->params);
        });
    }

    void removeResidualBlocks(std::uint32_t mask) override { residuals_.removeResiduals(mask); }
    void setMaxIterations(std::uint32_t iterations) override { lm_.maxIterations = iterations; }
    void setPointRefinement(std::int32_t before, std::int32_t after, std::int32_t stored) override
    {
        settings_.refineIterationsBefore = before;
        settings_.refineIterationsAfter = after;
        settings_.storedCount = stored;
    }
    void setSettingsCounts(std::int32_t a, std::int32_t b, std::int32_t c) override
    {
        settings_.storedCounts[0] = a;
        settings_.storedCounts[1] = b;
        settings_.storedCounts[2] = c;
    }
    void setPointUpdateMode(std::int32_t mode) override { settings_.pointUpdateMode = mode; }
    void setOutlierGuard(double threshold, double fraction) override
    {
        settings_.outlierThresholdSquared = threshold * threshold;
        settings_.outlierFraction = fraction;
    }
    void setSettingsValues(double a, double b, double c) override
    {
        settings_.storedValues[0] = a;
        settings_.storedValues[1] = b;
        settings_.storedValues[2] = c;
    }
    LevenbergMarquardtParams* getSolverParams() override { return &lm_; }
    BundleAdjusterSettings* getSettings() override { return &settings_; }

    double computeCandidateCost() override
    {
        return prepared_ ? observationCost(currentCameras(), currentPoints(), true) : 0.0;
    }

    void triangulatePoints() override;
    void refinePoints(std::int32_t metric, std::uint32_t which, std::int32_t iterations) override;
    void computePointErrors() override;
    HRESULT solve(IProgressReportCallback* progress) override;
    HRESULT linearize(BlockSparseSystem* system, double lambda, double* pointTerm, double* cost) override;

private:
    // Takes a slot, lets `init` fill a residual and places it there; on any
    // failure the slot is given back, so the store holds only fully built
    // residuals.
    template <class Residual, class Init>
    HRESULT buildResidual(Init&& init)
    {
        void* slot = nullptr;
        VM_RETURN_IF_FAILED(residuals_.allocateResidualBlock(&slot));
        Residual residual{};
        const HRESULT hr = init(residual);
        if (FAILED(hr)) {
            residuals_.releaseLastResidualBlock();
            return hr;
        }
        placeResidual(slot, residual);
        return hr;
    }

    // What a prior on one camera's pose needs before it is built: a pose
    // kind with prior classes (up to `maxKind`), a known metric, and the rig
    // master when the camera is mounted on a rig (else null).
    static HRESULT checkPosePrior(const ConstraintRecord& record, const AdjustedCamera& camera,
                                  std::uint32_t maxKind, const AdjustedCamera** master)
    {
        if (getPoseParameterKind(camera) > maxKind)
            return E_NOTIMPL;
        if (record.metric >= kMetricCount)
            return E_INVALIDARG;
        if (camera.modelType->getRigLink(&camera, master) == 0)
            *master = nullptr;
        return S_OK;
    }

    AdjustedCamera* currentCameras() { return selector_ == 0 ? cameras_ : workCameras_.data(); }
    AdjustedPoint* currentPoints() { return selector_ == 0 ? points_ : workPoints_.data(); }
    AdjustedCamera* otherCameras() { return selector_ == 0 ? workCameras_.data() : cameras_; }
    AdjustedPoint* otherPoints() { return selector_ == 0 ? workPoints_.data() : points_; }

    std::uint32_t positionOf(std::uint32_t camera) const
    {
        return camera < position_.size() ? position_[camera] : kNone;
    }

    double observationCost(const AdjustedCamera* cameras, AdjustedPoint* points, bool candidate);
    double residualCost(const AdjustedCamera* cameras);
    HRESULT prepare();
    HRESULT prepareBlocks();
    HRESULT checkKernels();
    HRESULT buildNeighbours();
    HRESULT orderBlocks();
    HRESULT orderCameras();
    HRESULT linkResiduals();
    HRESULT buildSolveList();
    HRESULT setUpSystem();
    HRESULT runLevenbergMarquardt(IProgressReportCallback* progress);
    void applyStep(const double* step, std::uint32_t serial);
    void transferPoints();
    void commit();
    HRESULT linearizeItem(std::uint32_t item, RowAccumulatorCache& cache, const WorkerScratch& scratch,
                          WorkerAccessor& accessor, PointEliminationContext& context, double& cost, double& term,
                          double lambda);
    HRESULT addNeighbour(std::uint32_t a, std::uint32_t b);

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
    GrowableArray<std::uint32_t> active_;   // camera by list (later elimination) position
    GrowableArray<std::uint32_t> position_; // position per camera, kNone when not taking part
    GrowableArray<CameraPlan> plans_;       // by position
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
    GrowableArray<std::uint32_t> identity_;
    GrowableArray<std::uint32_t> outlierCounts_;
    GrowableArray<std::uint32_t> outlierLimits_;
    std::uint32_t largestTrack_ = 0;
    std::uint32_t largestParameters_ = 0;

    ChunkedArray<PointPrior, 64> priors_;
    ResidualArray residuals_;
    BlockSparseSystem system_{BlockSparseSystem::Locking::CriticalSection};
    RowAccumulatorCache* caches_ = nullptr;
    std::uint32_t cacheCount_ = 0;
    GrowableArray<double> scratchDoubles_;
    GrowableArray<CameraPointRowSet> scratchSets_;
    std::uint64_t scratchStride_ = 0;
    std::uint64_t setStride_ = 0;
};

// ---------------------------------------------------------------------------
// Costs and point passes.

double BundleAdjuster::residualCost(const AdjustedCamera* cameras)
{
    double sum = 0.0;
    for (std::uint64_t r = 0; r < residuals_.count(); ++r)
        sum += residuals_.ops(r)->evaluateCost(residuals_.record(r), cameras);
    return sum;
}

double BundleAdjuster::observationCost(const AdjustedCamera* cameras, AdjustedPoint* points, bool candidate)
{
    double total = 0.0;
    if (candidate && cameraCount_)
        std::memset(outlierCounts_.data(), 0, sizeof(std::uint32_t) * cameraCount_);
    const double threshold2 = settings_.outlierThresholdSquared;
    std::uint32_t* counters = outlierCounts_.data();
    const std::int64_t count = pointCount_;
#if defined(_OPENMP)
#pragma omp parallel num_threads(threads_)
#endif
    {
        double local = 0.0;
#if defined(_OPENMP)
#pragma omp for schedule(dynamic, 1024)
#endif
        for (std::int64_t i = 0; i < count; ++i) {
            const PointTrack& track = tracks_[i];
            AdjustedPoint& point = points[i];
            const ImageObservation* o = observations_ + track.firstObservation;
            const std::uint32_t m = track.metricRecord->metric;
            const float* params = track.metricRecord->params;
            double largest = 0.0;
            for (std::uint32_t k = 0; k < track.observationCount; ++k) {
                const AdjustedCamera& camera = cameras[o[k].cameraIndex];
                if (!candidate) {
                    local += camera.modelType->observationCost[m](&camera, &o[k], &point, params, &track.pointFactor, k);
                    continue;
                }
                double e = 0.0;
                local += camera.modelType->observationCostAndError[m](&camera, &o[k], &point, params,
                                                                      &track.pointFactor, k, &e);
                // The guard only counts: the point keeps its true largest
                // error, which the truncated losses need to cut an outlier.
                if (e > threshold2)
                    std::atomic_ref<std::uint32_t>(counters[o[k].cameraIndex]).fetch_add(1, std::memory_order_relaxed);
                if (e > largest)
                    largest = e;
            }
            if (candidate)
                point.largestSquaredError = static_cast<float>(largest);
        }
#if defined(_OPENMP)
#pragma omp critical(vm_bundle_adjuster_cost)
#endif
        total += local;
    }
    return total + residualCost(cameras);
}

void BundleAdjuster::computePointErrors()
{
    if (!prepared_)
        return;
    const AdjustedCamera* cameras = currentCameras();
    AdjustedPoint* points = currentPoints();
    const std::int64_t count = pointCount_;
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic, 1024) num_threads(threads_)
#endif
    for (std::int64_t i = 0; i < count; ++i) {
        const PointTrack& track = tracks_[i];
        const ImageObservation* o = observations_ + track.firstObservation;
        double largest = 0.0;
        for (std::uint32_t k = 0; k < track.observationCount; ++k) {
            const AdjustedCamera& camera = cameras[o[k].cameraIndex];
            const double e = camera.modelType->squaredReprojectionError(&camera, &o[k], points[i].coordinates);
            if (e > largest)
                largest = e;
        }
        points[i].largestSquaredError = static_cast<float>(largest);
    }
}

void BundleAdjuster::triangulatePoints()
{
    if (!prepared_)
        return;
    const AdjustedCamera* cameras = otherCameras();
    AdjustedPoint* points = otherPoints();
    const std::int64_t count = pointCount_;
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic, 1024) num_threads(threads_)
#endif
    for (std::int64_t i = 0; i < count; ++i) {
        const PointTrack& track = tracks_[i];
        if (track.flags & kTrackFixedPoint)
            continue;
        double* x = points[i].coordinates;
        const ImageObservation* o = observations_ + track.firstObservation;
        if (track.observationCount == 2) {
            double o1[3], d1[3], o2[3], d2[3];
            const float p1[2] = {o[0].x, o[0].y}, p2[2] = {o[1].x, o[1].y};
            const AdjustedCamera& c1 = cameras[o[0].cameraIndex];
            const AdjustedCamera& c2 = cameras[o[1].cameraIndex];
            c1.modelType->backProjectObservation(&c1, p1, o1, d1);
            c2.modelType->backProjectObservation(&c2, p2, o2, d2);
            const double c = d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2];
            const double f = d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2];
            const double g = d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2];
            const double h = c * c - f * g;
            double a = 0.0, b = 0.0;
            for (int k = 0; k < 3; ++k) {
                a += d1[k] * (o1[k] - o2[k]);
                b += d2[k] * (o2[k] - o1[k]);
            }
            const double s = a * f + b * c;
            const double u = b * g + a * c;
            for (int k = 0; k < 3; ++k)
                x[k] = (o1[k] * h + d1[k] * s + o2[k] * h + d2[k] * u) / 2.0;
            x[3] = h;
            continue;
        }
        if (track.observationCount == 0) {
            x[0] = x[1] = x[2] = 0.0;
            x[3] = 1.0;
            continue;
        }
        // Each ray gives one equation a.P = a.o.
        double n[9] = {};
        double rhs[3] = {};
        for (std::uint32_t k = 0; k < track.observationCount; ++k) {
            double origin[3], d[3];
            const float p[2] = {o[k].x, o[k].y};
            const AdjustedCamera& camera = cameras[o[k].cameraIndex];
            camera.modelType->backProjectObservation(&camera, p, origin, d);
            const double a[3] = {d[1] * d[1] + d[2] * d[2], -d[0] * d[1], -d[0] * d[2]};
            const double ao = a[0] * origin[0] + a[1] * origin[1] + a[2] * origin[2];
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c)
                    n[3 * r + c] += a[r] * a[c];
                rhs[r] += a[r] * ao;
            }
        }
        Matrix3 system;
        std::memcpy(system.m, n, sizeof(n));
        Vector3 solution;
        solveSymmetric3x3(system, Vector3{rhs[0], rhs[1], rhs[2]}, solution);
        x[0] = solution.x;
        x[1] = solution.y;
        x[2] = solution.z;
        x[3] = 1.0;
    }
}

void BundleAdjuster::refinePoints(std::int32_t metric, std::uint32_t which, std::int32_t iterations)
{
    if (!prepared_ || iterations <= 0 || metric < 0 || metric >= static_cast<std::int32_t>(kMetricCount))
        return;
    const AdjustedCamera* cameras = which == 1 ? cameras_ : workCameras_.data();
    AdjustedPoint* points = which == 1 ? points_ : workPoints_.data();
    const std::int64_t count = pointCount_;
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic, 1024) num_threads(threads_)
#endif
    for (std::int64_t i = 0; i < count; ++i) {
        const PointTrack& track = tracks_[i];
        if (track.flags & kTrackFixedPoint)
            continue;
        TrustRegionParams params{};
        params.radiusFactor = 3.0;
        params.initialRadius = 0.0;
        params.minStep = 1e-8;
        params.minDecrease = 1e-8;
        params.minCost = 1e-8;
        params.minGradient = 1e-8;
        params.maxIterations = static_cast<std::uint32_t>(iterations);
        params.patience = 2;
        PointRefinerContext context{};
        context.observations = observations_ + track.firstObservation;
        context.cameras = cameras;
        context.observationCount = track.observationCount;
        context.metric = static_cast<std::uint32_t>(metric);
        context.prior = track.priors;
        context.lossParameters = track.metricRecord->params;
        refinePoint(params, points[i].coordinates, context);
    }
}

// ---------------------------------------------------------------------------
// Preparation.

HRESULT BundleAdjuster::prepare()
{
    solveReady_ = false;
    // Cameras: a descriptor each, and a master inside the array.
    for (std::uint32_t j = 0; j < cameraCount_; ++j) {
        const AdjustedCamera& c = cameras_[j];
        if (!c.modelType)
            return E_INVALIDARG;
        if (const AdjustedCamera* m = masterOf(c))
            if (m < cameras_ || m >= cameras_ + cameraCount_)
                return E_INVALIDARG;
    }
    // 1. Observation links.
    VM_RETURN_IF_FAILED(observationCounts_.setSize(cameraCount_));
    for (std::uint32_t j = 0; j < cameraCount_; ++j) {
        observationCounts_[j] = 0;
        cameras_[j].observationHead = kNoObservation;
    }
    largestTrack_ = 0;
    for (std::uint32_t i = 0; i < pointCount_; ++i) {
        const PointTrack& track = tracks_[i];
        if (!track.metricRecord || track.metricRecord->metric >= kMetricCount)
            return E_INVALIDARG;
        if (std::uint64_t(track.firstObservation) + track.observationCount > observationCount_)
            return E_INVALIDARG;
        workPoints_[i] = points_[i];
        if (track.observationCount > largestTrack_)
            largestTrack_ = track.observationCount;
        for (std::uint32_t k = track.firstObservation; k < track.firstObservation + track.observationCount; ++k) {
            ImageObservation& o = observations_[k];
            if (o.cameraIndex >= cameraCount_)
                return E_INVALIDARG;
            AdjustedCamera& c = cameras_[o.cameraIndex];
            o.pointIndex = i;
            o.nextObservation = c.observationHead;
            c.observationHead = k;
            ++observationCounts_[o.cameraIndex];
        }
    }
    // 2. Cameras that take part.
    VM_RETURN_IF_FAILED(active_.setSize(0));
    VM_RETURN_IF_FAILED(position_.setSize(cameraCount_));
    for (std::uint32_t j = 0; j < cameraCount_; ++j) {
        AdjustedCamera& c = cameras_[j];
        c.poseBlockId = j;
        position_[j] = kNone;
        const bool free = (c.fixFlags & kFixAll) != kFixAll;
        if (masterOf(c) || (free && (observationCounts_[j] > 0 || allowUnobservedCameras_)))
            VM_RETURN_IF_FAILED(active_.push(j));
    }
    // 3. Parameter blocks and their groups.
    VM_RETURN_IF_FAILED(prepareBlocks());
    if (active_.empty())
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(checkKernels());
    // 5. Camera neighbours; 6, 7: block order and offsets; 8: elimination.
    VM_RETURN_IF_FAILED(buildNeighbours());
    VM_RETURN_IF_FAILED(orderBlocks());
    VM_RETURN_IF_FAILED(orderCameras());
    // 9. Working cameras, masters re-pointed into the working array.
    for (std::uint32_t j = 0; j < cameraCount_; ++j) {
        AdjustedCamera& w = workCameras_[j];
        w = cameras_[j];
        if (const AdjustedCamera* m = masterOf(cameras_[j]))
            w.rigLink = workCameras_.data() + (m - cameras_);
    }
    // 10, 11.
    VM_RETURN_IF_FAILED(linkResiduals());
    return buildSolveList();
}

HRESULT BundleAdjuster::prepareBlocks()
{
    delete registry_;
    registry_ = new (std::nothrow) ParameterGroupRegistry();
    if (!registry_)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(plans_.setSize(0));
    std::uint32_t kept = 0;
    std::uint32_t stamp = 1;
    for (std::uint32_t a = 0; a < active_.size(); ++a) {
        const std::uint32_t j = active_[a];
        AdjustedCamera& c = cameras_[j];
        const std::uint32_t family = c.modelType->getModelCode() >> 24;
        if ((family == kFamilyRig || family == kFamilyDepthResidual3) && (!masterOf(c) || !c.sensorPose))
            return E_UNEXPECTED;
        ParameterBlockEntry entries[kMaxCameraBlocks];
        const std::uint32_t n = c.modelType->listParameterBlocks(&c, entries, kMaxCameraBlocks);
        if (n > kMaxCameraBlocks)
            return E_UNEXPECTED;
        if (n == 0) {
            c.fixFlags = kFixAll;
            continue;
        }
        std::uint64_t size = 0;
        for (std::uint32_t k = 0; k < n; ++k)
            size += entries[k].count;
        if (size == 0 || size > kMaxCameraParameters)
            return E_UNEXPECTED;
        CameraPlan plan{};
        plan.camera = j;
        plan.blockCount = n;
        plan.size = static_cast<std::uint32_t>(size);
        VM_RETURN_IF_FAILED(registry_->registerCamera(entries, n, stamp, &plan.firstNode));
        registry_->splitGroupByStamp(n, stamp, plan.firstNode);
        ++stamp;
        VM_RETURN_IF_FAILED(plans_.push(plan));
        active_[kept++] = j;
    }
    VM_RETURN_IF_FAILED(active_.setSize(kept));
    for (std::uint32_t a = 0; a < kept; ++a)
        position_[active_[a]] = a;
    if (kept == 0)
        return S_OK;
    VM_RETURN_IF_FAILED(registry_->assignGroupIndices(groups_, registry_->nodeCount()));
    // 4. Pieces: consecutive blocks that continue one system block share one.
    largestParameters_ = 0;
    for (CameraPlan& plan : plans_) {
        std::uint32_t pieces = 0;
        for (std::uint32_t k = 0; k < plan.blockCount; ++k) {
            ParameterBlockNode& node = registry_->node(plan.firstNode + k);
            const ParameterBlockNode& o = node.canonical ? *node.canonical : node;
            plan.group[k] = static_cast<std::uint32_t>(o.group);
            plan.groupOffset[k] = static_cast<std::uint32_t>(o.offset);
            if (k > 0 && plan.group[k] == plan.group[k - 1] &&
                plan.groupOffset[k] == plan.groupOffset[k - 1] + registry_->node(plan.firstNode + k - 1).entry.count)
                continue;
            ++pieces;
        }
        if (pieces > kMaxCameraPieces)
            return E_UNEXPECTED;
        if (plan.size > largestParameters_)
            largestParameters_ = plan.size;
    }
    return S_OK;
}

HRESULT BundleAdjuster::checkKernels()
{
    for (std::uint32_t i = 0; i < pointCount_; ++i) {
        const PointTrack& track = tracks_[i];
        const std::uint32_t m = track.metricRecord->metric;
        const bool fixed = (track.flags & kTrackFixedPoint) != 0;
        for (std::uint32_t k = 0; k < track.observationCount; ++k) {
            const std::uint32_t j = observations_[track.firstObservation + k].cameraIndex;
            const CameraModelType& d = *cameras_[j].modelType;
            if (!d.squaredReprojectionError || !d.observationCost[m] || !d.observationCostAndError[m])
                return E_NOTIMPL;
            if (!fixed) {
                if (!d.backProjectObservation || !d.observationCost[kMetricSquared])
                    return E_NOTIMPL;
                for (std::uint32_t f = 0; f < kPointFormCount; ++f)
                    if (!d.accumulatePointBlock[f] || !d.accumulatePointBlock[kPointFormCount * m + f])
                        return E_NOTIMPL;
            }
            const bool hasBlockKernel =
                fixed ? d.accumulateCameraBlock[m] != nullptr : d.accumulateCameraPointBlocks[m] != nullptr;
            if (position_[j] != kNone && !hasBlockKernel)
                return E_NOTIMPL;
        }
    }
    return S_OK;
}

HRESULT BundleAdjuster::addNeighbour(std::uint32_t a, std::uint32_t b)
{
    NeighbourNode* node = nullptr;
    VM_RETURN_IF_FAILED(cameraNodes_.takeNextSlot(&node));
    node->block = b;
    node->next = cameraNeighbours_[a];
    cameraNeighbours_[a] = node;
    ++neighbourCounts_[a];
    return S_OK;
}

HRESULT BundleAdjuster::buildNeighbours()
{
    const std::uint32_t k = static_cast<std::uint32_t>(active_.size());
    cameraNodes_.rewind();
    VM_RETURN_IF_FAILED(cameraNeighbours_.setSize(k));
    VM_RETURN_IF_FAILED(neighbourCounts_.setSize(k));
    VM_RETURN_IF_FAILED(marks_.setSize(k));
    for (std::uint32_t a = 0; a < k; ++a) {
        cameraNeighbours_[a] = nullptr;
        neighbourCounts_[a] = 0;
        marks_[a] = kNone;
    }
    for (std::uint32_t a = 0; a < k; ++a) {
        for (std::uint32_t o = cameras_[active_[a]].observationHead; o != kNoObservation;
             o = observations_[o].nextObservation) {
            const PointTrack& track = tracks_[observations_[o].pointIndex];
            if (track.flags & kTrackFixedPoint)
                continue;
            for (std::uint32_t q = 0; q < track.observationCount; ++q) {
                const std::uint32_t b = position_[observations_[track.firstObservation + q].cameraIndex];
                if (b == kNone || b == a || marks_[b] == a)
                    continue;
                marks_[b] = a;
                VM_RETURN_IF_FAILED(addNeighbour(a, b));
            }
        }
    }
    for (std::uint64_t r = 0; r < residuals_.count(); ++r) {
        std::uint32_t ids[8] = {};
        const std::uint32_t n = residuals_.ops(r)->getBlockIds(residuals_.record(r), ids);
        if (n > kMaxResidualCameras)
            return E_INVALIDARG;
        for (std::uint32_t x = 0; x < n; ++x)
            if (ids[x] >= cameraCount_)
                return E_INVALIDARG;
        for (std::uint32_t x = 0; x < n; ++x)
            for (std::uint32_t y = 0; y < n; ++y) {
                const std::uint32_t a = position_[ids[x]], b = position_[ids[y]];
                if (a == kNone || b == kNone || a == b)
                    continue;
                bool known = false;
                for (const NeighbourNode* node = cameraNeighbours_[a]; node && !known; node = node->next)
                    known = node->block == b;
                if (!known)
                    VM_RETURN_IF_FAILED(addNeighbour(a, b));
            }
    }
    return S_OK;
}

HRESULT BundleAdjuster::orderBlocks()
{
    const std::uint32_t blocks = static_cast<std::uint32_t>(groups_.blocks.size());
    const std::uint32_t k = static_cast<std::uint32_t>(active_.size());
    // Pairs of blocks of one camera or of neighbouring cameras, both ways.
    GrowableArray<std::uint64_t> pairs;
    for (std::uint32_t a = 0; a < k; ++a) {
        const CameraPlan& plan = plans_[a];
        auto addWith = [&](const CameraPlan& other) -> HRESULT {
            for (std::uint32_t x = 0; x < plan.blockCount; ++x)
                for (std::uint32_t y = 0; y < other.blockCount; ++y) {
                    const std::uint32_t p = plan.group[x], q = other.group[y];
                    if (p == q)
                        continue;
                    VM_RETURN_IF_FAILED(pairs.push((std::uint64_t(p) << 32) | q));
                    VM_RETURN_IF_FAILED(pairs.push((std::uint64_t(q) << 32) | p));
                }
            return S_OK;
        };
        VM_RETURN_IF_FAILED(addWith(plan));
        for (const NeighbourNode* n = cameraNeighbours_[a]; n; n = n->next)
            VM_RETURN_IF_FAILED(addWith(plans_[n->block]));
    }
    std::sort(pairs.begin(), pairs.end());
    const std::uint64_t unique = static_cast<std::uint64_t>(std::unique(pairs.begin(), pairs.end()) - pairs.begin());
    VM_RETURN_IF_FAILED(pairs.setSize(unique));

    GrowableArray<std::uint32_t> order;
    GrowableArray<std::uint32_t> newIndex;
    VM_RETURN_IF_FAILED(order.setSize(blocks));
    VM_RETURN_IF_FAILED(newIndex.setSize(blocks));
    VM_RETURN_IF_FAILED(blockNodes_.setSize(unique));
    VM_RETURN_IF_FAILED(layout_.setSize(blocks));
    // The graph in registry numbering (lists ascending: pairs are sorted).
    for (std::uint32_t b = 0; b < blocks; ++b)
        layout_[b] = {nullptr, groups_.blocks[b].size, 0, 0};
    for (std::uint64_t i = unique; i-- > 0;) {
        const std::uint32_t p = static_cast<std::uint32_t>(pairs[i] >> 32);
        blockNodes_[i] = {layout_[p].neighbours, static_cast<std::uint32_t>(pairs[i])};
        layout_[p].neighbours = &blockNodes_[i];
        ++layout_[p].degree;
    }
    if (blockOrdering_ == 3)
        return E_NOTIMPL;
    if (blockOrdering_ == 0 || blocks == 0) {
        for (std::uint32_t b = 0; b < blocks; ++b)
            order[b] = b;
    } else {
        std::uint32_t start = 0;
        for (std::uint32_t b = 1; b < blocks; ++b)
            if (layout_[b].degree < layout_[start].degree)
                start = b;
        GrowableArray<std::uint8_t> visited;
        GrowableArray<BlockDegree> buffer;
        VM_RETURN_IF_FAILED(visited.setSize(blocks));
        VM_RETURN_IF_FAILED(buffer.setSize(blocks));
        VM_RETURN_IF_FAILED(blockOrdering_ == 1
                                ? orderCuthillMcKee(order.data(), layout_.data(), blocks, start, visited.data(),
                                                    buffer.data())
                                : orderReverseCuthillMcKee(order.data(), layout_.data(), blocks, start,
                                                           visited.data(), buffer.data()));
    }
    for (std::uint32_t n = 0; n < blocks; ++n)
        newIndex[order[n]] = n;
    // Renumbered: the layout in the new order with ascending neighbour lists
    // and running offsets; the cameras' pieces and step offsets follow.
    for (std::uint64_t i = 0; i < unique; ++i)
        pairs[i] = (std::uint64_t(newIndex[pairs[i] >> 32]) << 32) | newIndex[static_cast<std::uint32_t>(pairs[i])];
    std::sort(pairs.begin(), pairs.end());
    for (std::uint32_t n = 0; n < blocks; ++n)
        layout_[n] = {nullptr, groups_.blocks[order[n]].size, 0, 0};
    for (std::uint64_t i = unique; i-- > 0;) {
        const std::uint32_t p = static_cast<std::uint32_t>(pairs[i] >> 32);
        blockNodes_[i] = {layout_[p].neighbours, static_cast<std::uint32_t>(pairs[i])};
        layout_[p].neighbours = &blockNodes_[i];
        ++layout_[p].degree;
    }
    std::uint64_t offset = 0;
    for (std::uint32_t n = 0; n < blocks; ++n) {
        layout_[n].offset = static_cast<std::uint32_t>(offset);
        offset += layout_[n].size;
    }
    for (CameraPlan& plan : plans_)
        for (std::uint32_t x = 0; x < plan.blockCount; ++x) {
            plan.group[x] = newIndex[plan.group[x]];
            plan.offsets[x] = layout_[plan.group[x]].offset + plan.groupOffset[x];
        }
    return S_OK;
}

HRESULT BundleAdjuster::orderCameras()
{
    const std::uint32_t k = static_cast<std::uint32_t>(active_.size());
    GrowableArray<std::uint32_t> order;
    VM_RETURN_IF_FAILED(order.setSize(k));
    if (eliminationOrdering_ == 3)
        return E_NOTIMPL;
    if (eliminationOrdering_ == 0) {
        for (std::uint32_t a = 0; a < k; ++a)
            order[a] = a;
    } else {
        GrowableArray<BlockLayoutEntry> graph;
        GrowableArray<std::uint8_t> visited;
        GrowableArray<BlockDegree> buffer;
        VM_RETURN_IF_FAILED(graph.setSize(k));
        VM_RETURN_IF_FAILED(visited.setSize(k));
        VM_RETURN_IF_FAILED(buffer.setSize(k));
        std::uint32_t start = 0;
        for (std::uint32_t a = 0; a < k; ++a) {
            graph[a] = {cameraNeighbours_[a], 1, neighbourCounts_[a], 0};
            if (neighbourCounts_[a] < neighbourCounts_[start])
                start = a;
        }
        VM_RETURN_IF_FAILED(eliminationOrdering_ == 1
                                ? orderCuthillMcKee(order.data(), graph.data(), k, start, visited.data(), buffer.data())
                                : orderReverseCuthillMcKee(order.data(), graph.data(), k, start, visited.data(),
                                                           buffer.data()));
    }
    // The active list, plans and maps in elimination order.
    GrowableArray<CameraPlan> plans;
    VM_RETURN_IF_FAILED(plans.setSize(k));
    VM_RETURN_IF_FAILED(maps_.setSize(k));
    VM_RETURN_IF_FAILED(pieces_.setSize(0));
    for (std::uint32_t p = 0; p < k; ++p) {
        plans[p] = plans_[order[p]];
        active_[p] = plans[p].camera;
        position_[active_[p]] = p;
    }
    plans.swapArrayContents(plans_);
    for (CameraPlan& plan : plans_) {
        plan.pieceStart = static_cast<std::uint32_t>(pieces_.size());
        plan.pieceCount = 0;
        for (std::uint32_t x = 0; x < plan.blockCount; ++x) {
            const std::uint32_t length = registry_->node(plan.firstNode + x).entry.count;
            if (plan.pieceCount > 0) {
                BlockPiece& last = pieces_[pieces_.size() - 1];
                if (last.block == plan.group[x] && last.offset + last.length == plan.groupOffset[x]) {
                    last.length += length;
                    continue;
                }
            }
            VM_RETURN_IF_FAILED(pieces_.push({plan.group[x], plan.groupOffset[x], length, layout_[plan.group[x]].size}));
            ++plan.pieceCount;
        }
    }
    for (std::uint32_t p = 0; p < k; ++p)
        maps_[p] = {plans_[p].size, plans_[p].pieceCount, pieces_.data() + plans_[p].pieceStart};
    return S_OK;
}

HRESULT BundleAdjuster::linkResiduals()
{
    const std::uint32_t k = static_cast<std::uint32_t>(active_.size());
    VM_RETURN_IF_FAILED(residualHeads_.setSize(k));
    for (std::uint32_t p = 0; p < k; ++p)
        residualHeads_[p] = kNoResidual;
    for (std::uint64_t r = 0; r < residuals_.count(); ++r) {
        std::uint32_t ids[8] = {};
        const std::uint32_t n = residuals_.ops(r)->getBlockIds(residuals_.record(r), ids);
        std::uint32_t owner = kNone, best = kNone;
        for (std::uint32_t x = 0; x < n && x < kMaxResidualCameras; ++x) {
            const std::uint32_t p = position_[ids[x]];
            if (p < best) {
                best = p;
                owner = ids[x];
            }
        }
        setNextInBlock(residuals_.slot(r), kNoResidual);
        if (owner == kNone)
            continue;
        residuals_.ops(r)->setOwnerBlock(residuals_.record(r), owner);
        setNextInBlock(residuals_.slot(r), residualHeads_[best]);
        residualHeads_[best] = static_cast<std::uint32_t>(r);
    }
    return S_OK;
}

HRESULT BundleAdjuster::buildSolveList()
{
    const std::uint32_t k = static_cast<std::uint32_t>(active_.size());
    VM_RETURN_IF_FAILED(solveList_.setSize(0));
    GrowableArray<std::uint8_t> placed;
    GrowableArray<std::uint32_t> chain;
    VM_RETURN_IF_FAILED(placed.setSize(cameraCount_));
    VM_RETURN_IF_FAILED(chain.setSize(k));
    std::memset(placed.data(), 0, cameraCount_);
    for (std::uint32_t p = 0; p < k; ++p) {
        const std::uint32_t c = active_[p];
        if (masterOf(cameras_[c]) && cameras_[c].sensorPose)
            cameras_[c].sensorPose->serial = 0;
        // A participating master goes before the cameras mounted on it.
        std::uint32_t n = 0;
        for (std::uint32_t x = c; x != kNone && !placed[x] && position_[x] != kNone && n < k;) {
            placed[x] = 1;
            chain[n++] = x;
            const AdjustedCamera* m = masterOf(cameras_[x]);
            x = m ? static_cast<std::uint32_t>(m - cameras_) : kNone;
        }
        while (n > 0)
            VM_RETURN_IF_FAILED(solveList_.push(chain[--n]));
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// System set-up, linearisation and the loop.

HRESULT BundleAdjuster::setUpSystem()
{
    const std::uint32_t k = static_cast<std::uint32_t>(active_.size());
    const std::uint32_t blocks = static_cast<std::uint32_t>(layout_.size());
    threads_ = maxThreads();
    delete[] caches_;
    cacheCount_ = 0;
    caches_ = new (std::nothrow) RowAccumulatorCache[threads_];
    if (!caches_)
        return E_OUTOFMEMORY;
    cacheCount_ = threads_;
    VM_RETURN_IF_FAILED(system_.prepare(threads_, blocks + blockNodes_.size() / 2, kBandWidth, k, blocks,
                                        layout_.data()));
    VM_RETURN_IF_FAILED(identity_.setSize(k));
    for (std::uint32_t p = 0; p < k; ++p)
        identity_[p] = p;
    for (std::uint32_t t = 0; t < threads_; ++t)
        VM_RETURN_IF_FAILED(caches_[t].setUp(&system_, blocks, k, identity_.data(), identity_.data(), maps_.data()));
    const std::uint64_t track = largestTrack_ ? largestTrack_ : 1;
    scratchStride_ = track * kMaxCameraParameters * 3 + kMaxCameraParameters * 3 + kScratchBlockDoubles +
                     kMaxCameraParameters;
    setStride_ = track + 1;
    VM_RETURN_IF_FAILED(scratchDoubles_.setSize(scratchStride_ * threads_));
    VM_RETURN_IF_FAILED(scratchSets_.setSize(setStride_ * threads_));
    // Each point listed once, under its first camera in elimination order.
    for (std::uint32_t j = 0; j < cameraCount_; ++j)
        cameras_[j].observationHead = kNoObservation;
    for (std::uint32_t i = 0; i < pointCount_; ++i) {
        const PointTrack& track = tracks_[i];
        std::uint32_t best = kNone, owner = kNone;
        for (std::uint32_t q = 0; q < track.observationCount; ++q) {
            const std::uint32_t p = position_[observations_[track.firstObservation + q].cameraIndex];
            if (p < best) {
                best = p;
                owner = track.firstObservation + q;
            }
        }
        if (owner == kNone)
            continue;
        AdjustedCamera& c = cameras_[observations_[owner].cameraIndex];
        observations_[owner].nextObservation = c.observationHead;
        c.observationHead = owner;
    }
    for (std::uint32_t j = 0; j < cameraCount_; ++j)
        workCameras_[j].observationHead = cameras_[j].observationHead;
    solveReady_ = true;
    return S_OK;
}

HRESULT BundleAdjuster::solve(IProgressReportCallback* progress)
{
    if (!prepared_)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(setUpSystem());
    return runLevenbergMarquardt(progress);
}

HRESULT BundleAdjuster::linearizeItem(std::uint32_t item, RowAccumulatorCache& cache, const WorkerScratch& scratch,
                                      WorkerAccessor& accessor, PointEliminationContext& context, double& cost,
                                      double& term, double lambda)
{
    const AdjustedCamera* cameras = currentCameras();
    AdjustedPoint* points = currentPoints();
    const double s = lambda * settings_.pointDampingFactor;
    const double r = s * lm_.diagonalFactor;
    auto cameraRow = [&](std::uint32_t p, RowAccumulator** row, double** diagonal, double** gradient) -> HRESULT {
        VM_RETURN_IF_FAILED(cache.rowFor(p, row));
        VM_RETURN_IF_FAILED(cache.blockFor(*row, p, diagonal));
        *gradient = RowAccumulatorCache::gradientOf(*row);
        return S_OK;
    };
    const std::uint32_t camera = active_[item];
    for (std::uint32_t k = cameras_[camera].observationHead; k != kNoObservation;
         k = observations_[k].nextObservation) {
        const std::uint32_t pointIndex = observations_[k].pointIndex;
        const PointTrack& track = tracks_[pointIndex];
        const std::uint32_t m = track.metricRecord->metric;
        const float* params = track.metricRecord->params;
        AdjustedPoint& point = points[pointIndex];
        updateTruncationWeight[m](params, &point);
        context.coordinates = point.coordinates;
        context.metricParams = params;
        context.point = &point;
        context.pointFactor = &track.pointFactor;
        const ImageObservation* o = observations_ + track.firstObservation;
        if (track.flags & kTrackFixedPoint) {
            for (std::uint32_t j = 0; j < track.observationCount; ++j) {
                const AdjustedCamera& c = cameras[o[j].cameraIndex];
                const std::uint32_t p = position_[o[j].cameraIndex];
                if (p == kNone) {
                    cost += c.modelType->observationCost[m](&c, &o[j], &point, params, &track.pointFactor, j);
                    continue;
                }
                RowAccumulator* row;
                double *diagonal, *gradient;
                VM_RETURN_IF_FAILED(cameraRow(p, &row, &diagonal, &gradient));
                cost += c.modelType->accumulateCameraBlock[m](&c, &o[j], point.coordinates, &context,
                                                              &track.pointFactor, j, diagonal,
                                                              paddedRows(maps_[p].size), gradient);
            }
            continue;
        }
        const std::uint32_t form = pointChart(point.coordinates);
        context.fixedCoordinate = form;
        std::memset(context.pointBlock, 0, sizeof(context.pointBlock));
        std::memset(context.pointGradient, 0, sizeof(context.pointGradient));
        context.rowSetCount = 0;
        context.rowSets = scratch.sets;
        context.rowSets[0].rows = scratch.rows;
        for (std::uint32_t j = 0; j < track.observationCount; ++j) {
            const AdjustedCamera& c = cameras[o[j].cameraIndex];
            const std::uint32_t p = position_[o[j].cameraIndex];
            if (p == kNone) {
                cost += c.modelType->accumulatePointBlock[kPointFormCount * m + form](&c, &o[j], j, &context,
                                                                                     context.pointBlock,
                                                                                     context.pointGradient);
                continue;
            }
            RowAccumulator* row;
            double *diagonal, *gradient;
            VM_RETURN_IF_FAILED(cameraRow(p, &row, &diagonal, &gradient));
            context.rowSets[context.rowSetCount].cameraIndex = p;
            cost += c.modelType->accumulateCameraPointBlocks[m](&c, &o[j], &context, j, diagonal,
                                                                paddedRows(maps_[p].size), gradient);
        }
        double* v = context.pointBlock;
        double* g = context.pointGradient;
        const double* x = point.coordinates;
        for (const PointPrior* prior = track.priors; prior; prior = prior->next) {
            const double inverseW = x[3] != 0.0 ? 1.0 / x[3] : 1.0;
            double residual[3], jacobian[9] = {};
            for (std::uint32_t a = 0; a < 3; ++a) {
                const double w = prior->weights[a];
                residual[a] = w * (x[a] * inverseW - prior->position[a]);
                if (a != form)
                    jacobian[3 * a + (a < form ? a : a - 1)] = w * inverseW;
                if (form != 3 && x[3] != 0.0)
                    jacobian[3 * a + 2] = -w * x[a] * inverseW * inverseW;
            }
            accumulatePointRows3(jacobian, residual, v, g);
        }
        for (int d = 0; d < 3; ++d) {
            double& e = v[4 * d];
            e = e + e * r + s + kPointDiagonalFloor;
        }
        double inverse[9];
        invertSymmetricByCofactors(v, inverse);
        double q[3];
        for (int a = 0; a < 3; ++a)
            q[a] = inverse[3 * a] * g[0] + inverse[3 * a + 1] * g[1] + inverse[3 * a + 2] * g[2];
        term += g[0] * q[0] + g[1] * q[1] + g[2] * q[2];
        // Elimination: T_i = W_i V^-1 folds the point into every pair of
        // its cameras' rows.
        const std::uint32_t sets = context.rowSetCount;
        for (std::uint32_t i = 0; i < sets; ++i) {
            const CameraPointRowSet& si = context.rowSets[i];
            const std::uint32_t ni = si.rowCount;
            const double* wi = si.rows;
            double* ti = scratch.product;
            for (std::uint32_t a = 0; a < ni; ++a)
                for (int b = 0; b < 3; ++b)
                    ti[3 * a + b] = wi[3 * a] * inverse[b] + wi[3 * a + 1] * inverse[3 + b] + wi[3 * a + 2] * inverse[6 + b];
            RowAccumulator* row;
            double *diagonal, *gradient;
            VM_RETURN_IF_FAILED(cameraRow(si.cameraIndex, &row, &diagonal, &gradient));
            const std::uint64_t ld = paddedRows(maps_[si.cameraIndex].size);
            for (std::uint32_t a = 0; a < ni; ++a) {
                const double* wa = wi + 3 * a;
                gradient[a] -= wa[0] * q[0] + wa[1] * q[1] + wa[2] * q[2];
                for (std::uint32_t b = a; b < ni; ++b) {
                    const double* tb = ti + 3 * b;
                    diagonal[a * ld + b] -= tb[0] * wa[0] + tb[1] * wa[1] + tb[2] * wa[2];
                }
            }
            for (std::uint32_t j = i + 1; j < sets; ++j) {
                const CameraPointRowSet& sj = context.rowSets[j];
                const double* wj = sj.rows;
                if (sj.cameraIndex == si.cameraIndex) {
                    // Two observations through one camera: X + X^T lands in
                    // the diagonal block.
                    for (std::uint32_t a = 0; a < ni; ++a)
                        for (std::uint32_t b = a; b < ni; ++b) {
                            const double* ta = ti + 3 * a;
                            const double* tb = ti + 3 * b;
                            const double* wa = wj + 3 * a;
                            const double* wb = wj + 3 * b;
                            diagonal[a * ld + b] -=
                                (tb[0] * wa[0] + tb[1] * wa[1] + tb[2] * wa[2]) + (ta[0] * wb[0] + ta[1] * wb[1] + ta[2] * wb[2]);
                        }
                    continue;
                }
                double* cross = nullptr;
                VM_RETURN_IF_FAILED(cache.blockFor(row, sj.cameraIndex, &cross));
                for (std::uint32_t c = 0; c < sj.rowCount; ++c) {
                    const double* wc = wj + 3 * c;
                    for (std::uint32_t a = 0; a < ni; ++a) {
                        const double* ta = ti + 3 * a;
                        cross[c * ld + a] -= ta[0] * wc[0] + ta[1] * wc[1] + ta[2] * wc[2];
                    }
                }
            }
        }
    }
    context.cameras = cameras;
    for (std::uint32_t rIndex = residualHeads_[item]; rIndex != kNoResidual;
         rIndex = nextInBlock(residuals_.slot(rIndex))) {
        double residualCost = 0.0;
        VM_RETURN_IF_FAILED(residuals_.ops(rIndex)->linearize(residuals_.record(rIndex), &accessor, &context,
                                                              &residualCost));
        VM_RETURN_IF_FAILED(accessor.failure());
        cost += residualCost;
    }
    return S_OK;
}

HRESULT BundleAdjuster::linearize(BlockSparseSystem* system, double lambda, double* pointTerm, double* cost)
{
    if (!pointTerm || !cost)
        return E_POINTER;
    if (!solveReady_ || (system && system != &system_))
        return E_UNEXPECTED;
    system_.resetValues();
    system_.clearWarmStart();
    for (std::uint32_t t = 0; t < cacheCount_; ++t)
        caches_[t].startPass();
    const std::int64_t items = static_cast<std::int64_t>(active_.size());
    double totalCost = 0.0, totalTerm = 0.0;
    std::atomic<bool> failed{false};
    std::int64_t failedItem = items;
    HRESULT failure = S_OK;
    const AdjustedCamera* cameras = currentCameras();
#if defined(_OPENMP)
#pragma omp parallel num_threads(threads_)
#endif
    {
        const std::uint32_t t = threadNumber();
        RowAccumulatorCache& cache = caches_[t];
        double* base = scratchDoubles_.data() + scratchStride_ * t;
        const std::uint64_t track = setStride_ - 1;
        WorkerScratch scratch{base, scratchSets_.data() + setStride_ * t, base + track * kMaxCameraParameters * 3,
                              base + track * kMaxCameraParameters * 3 + kMaxCameraParameters * 3,
                              base + track * kMaxCameraParameters * 3 + kMaxCameraParameters * 3 + kScratchBlockDoubles};
        WorkerAccessor accessor(position_.data(), cameraCount_, maps_.data(), &cache, scratch);
        PointEliminationContext context{};
        context.cameras = cameras;
        double localCost = 0.0, localTerm = 0.0;
#if defined(_OPENMP)
#pragma omp for schedule(dynamic, 1)
#endif
        for (std::int64_t w = 0; w < items; ++w) {
            if (failed.load(std::memory_order_relaxed))
                continue;
            const HRESULT hr = linearizeItem(static_cast<std::uint32_t>(w), cache, scratch, accessor, context,
                                             localCost, localTerm, lambda);
            if (FAILED(hr)) {
                failed.store(true, std::memory_order_relaxed);
#if defined(_OPENMP)
#pragma omp critical(vm_bundle_adjuster_cost)
#endif
                if (w < failedItem) {
                    failedItem = w;
                    failure = hr;
                }
            }
            cache.flushUpTo(static_cast<std::uint64_t>(w) + 1);
        }
#if defined(_OPENMP)
#pragma omp critical(vm_bundle_adjuster_cost)
#endif
        {
            totalCost += localCost;
            totalTerm += localTerm;
        }
    }
    const std::int64_t caches = cacheCount_;
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads_)
#endif
    for (std::int64_t t = 0; t < caches; ++t)
        caches_[t].finishPass();
    mirrorDiagonalBlocks(system_);
    // Observations of points no participating camera sees add their cost.
    for (std::uint32_t i = 0; i < pointCount_; ++i) {
        const PointTrack& track = tracks_[i];
        const ImageObservation* o = observations_ + track.firstObservation;
        bool owned = false;
        for (std::uint32_t k = 0; k < track.observationCount && !owned; ++k)
            owned = position_[o[k].cameraIndex] != kNone;
        if (owned)
            continue;
        AdjustedPoint& point = currentPoints()[i];
        for (std::uint32_t k = 0; k < track.observationCount; ++k) {
            const AdjustedCamera& c = cameras[o[k].cameraIndex];
            totalCost += c.modelType->observationCost[track.metricRecord->metric](
                &c, &o[k], &point, track.metricRecord->params, &track.pointFactor, k);
        }
    }
    // Residuals on no participating camera add their cost only.
    for (std::uint64_t r = 0; r < residuals_.count(); ++r) {
        std::uint32_t ids[8] = {};
        const std::uint32_t n = residuals_.ops(r)->getBlockIds(residuals_.record(r), ids);
        bool owned = false;
        for (std::uint32_t x = 0; x < n && x < kMaxResidualCameras && !owned; ++x)
            owned = position_[ids[x]] != kNone;
        if (!owned)
            totalCost += residuals_.ops(r)->evaluateCost(residuals_.record(r), cameras);
    }
    *pointTerm = totalTerm;
    *cost = totalCost;
    return failure;
}

void BundleAdjuster::transferPoints()
{
    const AdjustedCamera* source = currentCameras();
    const AdjustedCamera* target = otherCameras();
    const AdjustedPoint* from = currentPoints();
    AdjustedPoint* to = otherPoints();
    const std::int64_t count = pointCount_;
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic, 1024) num_threads(threads_)
#endif
    for (std::int64_t i = 0; i < count; ++i) {
        const PointTrack& track = tracks_[i];
        to[i].pointWeight = from[i].pointWeight;
        if ((track.flags & kTrackFixedPoint) || track.observationCount == 0)
            continue;
        const ImageObservation* o = observations_ + track.firstObservation;
        const std::uint32_t a = o[0].cameraIndex;
        const Vector3 ca = cameraCentre(source[a]);
        double farthest = 0.0;
        std::uint32_t b = kNone;
        for (std::uint32_t k = 1; k < track.observationCount; ++k) {
            const double d2 = distance2(ca, cameraCentre(source[o[k].cameraIndex]));
            if (b == kNone || d2 > farthest) {
                farthest = d2;
                b = o[k].cameraIndex;
            }
        }
        double ratio = 1.0;
        if (b != kNone && !(farthest < kTransferBaseline2))
            ratio = std::sqrt(distance2(cameraCentre(target[a]), cameraCentre(target[b]))) / std::sqrt(farthest);
        const double* x = from[i].coordinates;
        const double w = x[3];
        const Matrix3& r = source[a].rotation;
        const Vector3& t = source[a].translation;
        const double local[3] = {r(0, 0) * x[0] + r(0, 1) * x[1] + r(0, 2) * x[2] + t.x * w,
                                 r(1, 0) * x[0] + r(1, 1) * x[1] + r(1, 2) * x[2] + t.y * w,
                                 r(2, 0) * x[0] + r(2, 1) * x[1] + r(2, 2) * x[2] + t.z * w};
        const Matrix3& rn = target[a].rotation;
        const Vector3& tn = target[a].translation;
        const double moved[3] = {ratio * local[0] - tn.x * w, ratio * local[1] - tn.y * w, ratio * local[2] - tn.z * w};
        double* y = to[i].coordinates;
        for (int k = 0; k < 3; ++k)
            y[k] = rn(0, k) * moved[0] + rn(1, k) * moved[1] + rn(2, k) * moved[2];
        y[3] = w;
    }
}

void BundleAdjuster::applyStep(const double* step, std::uint32_t serial)
{
    const AdjustedCamera* source = currentCameras();
    AdjustedCamera* target = otherCameras();
    for (std::uint32_t c : solveList_)
        target[c].modelType->updateFromStep(&source[c], &target[c], step, plans_[position_[c]].offsets, &serial);
    if (settings_.pointUpdateMode == kPointUpdateTransfer) {
        transferPoints();
    } else {
        AdjustedPoint* to = otherPoints();
        const AdjustedPoint* from = currentPoints();
        for (std::uint32_t i = 0; i < pointCount_; ++i)
            to[i].pointWeight = from[i].pointWeight;
    }
    if (settings_.triangulateAfterStep)
        triangulatePoints();
    refinePoints(0, selector_ == 0 ? 0u : 1u, settings_.refineIterationsAfter);
    selector_ ^= 1;
}

void BundleAdjuster::commit()
{
    if (selector_ != 1)
        return;
    for (std::uint32_t j = 0; j < cameraCount_; ++j)
        if (position_[j] != kNone)
            std::memcpy(static_cast<void*>(&cameras_[j]), &workCameras_[j], kCameraParameterBytes);
    if (pointCount_)
        std::memcpy(static_cast<void*>(points_), workPoints_.data(), sizeof(AdjustedPoint) * pointCount_);
    selector_ = 0;
}

HRESULT BundleAdjuster::runLevenbergMarquardt(IProgressReportCallback* progress)
{
    VM_RETURN_IF_FAILED(outlierLimits_.setSize(cameraCount_));
    const double fraction = settings_.outlierFraction;
    for (std::uint32_t j = 0; j < cameraCount_; ++j) {
        const double allowed = std::trunc(observationCounts_[j] * fraction);
        outlierLimits_[j] = allowed >= 4294967290.0 ? 0xFFFFFFFFu
                          : allowed > 0.0             ? static_cast<std::uint32_t>(allowed) + 5u
                                                      : 5u;
    }
    double lambda = lm_.initialLambda;
    double cap = lm_.maximumLambda;
    double cost = -1.0;
    double committedCost = -1.0;
    double largestGradient = 1e10;
    std::uint32_t k = 0;
    std::uint32_t streak = 0;
    std::uint32_t reason = kStopNotFinished;
    bool linearised = false;
    for (;;) {
        if (!linearised) {
            double pointTerm = 0.0;
            const HRESULT hr = linearize(&system_, lambda, &pointTerm, &cost);
            if (FAILED(hr)) {
                commit();
                return hr;
            }
            largestGradient = system_.gradientNorm();
            const double largestDiagonal = system_.maxDiagonal();
            linearised = true;
            if (k == 0) {
                lm_.initialCost = cost;
                committedCost = cost;
                if (lm_.relativeMaximumLambda > 0.0 ||
                    (lm_.relativeInitialLambda > 0.0 && lm_.diagonalFactor == 0.0)) {
                    if (lm_.relativeInitialLambda > 0.0)
                        lambda = lm_.relativeInitialLambda * largestDiagonal;
                    if (lm_.relativeMaximumLambda > 0.0)
                        cap = std::fmax(cap, lm_.relativeMaximumLambda * largestDiagonal);
                }
            }
        }
        if (progress && progress->IsCancelled()) {
            commit();
            return E_ABORT;
        }
        system_.setDamping(1.0 + lambda * lm_.diagonalFactor, lambda);
        const double* step = system_.solveDampedSystem(kAbsoluteTolerance, kRelativeTolerance);
        applyStep(step, k + 1);
        const double candidate = computeCandidateCost();
        bool guardFails = false;
        if (fraction > 0.0)
            for (std::uint32_t p = 0; p < active_.size() && !guardFails; ++p)
                guardFails = outlierCounts_[active_[p]] > outlierLimits_[active_[p]];
        double decrease = cost - candidate;
        if (!guardFails && decrease > 0.0) {
            if (lambda > lm_.minimumLambda)
                lambda *= lm_.decreaseFactor;
            ++lm_.acceptedSteps;
            linearised = false;
            committedCost = candidate;
        } else {
            lambda *= lm_.increaseFactor;
            selector_ ^= 1;
            decrease = streak >= 1 ? lm_.decreaseThreshold / 2.0 : lm_.decreaseThreshold;
        }
        if (k >= lm_.maxIterations) {
            reason = kStopIterationLimit;
            break;
        }
        if (lambda > cap) {
            reason = kStopLambdaCap;
            break;
        }
        if (lm_.gradientThreshold > largestGradient) {
            reason = kStopSmallGradient;
            break;
        }
        if (lm_.costThreshold > cost) {
            reason = kStopSmallCost;
            if (++streak >= lm_.patience)
                break;
        } else if (lm_.decreaseThreshold > decrease) {
            reason = kStopSmallDecrease;
            if (++streak >= lm_.patience)
                break;
        } else {
            streak = 0;
        }
        ++k;
    }
    commit();
    if (system_.poolChunkCount() > kPoolChunksKept)
        system_.releasePool();
    lm_.iterations = k;
    lm_.finalCost = committedCost;
    lm_.stopReason = reason;
    return S_OK;
}

} // namespace

HRESULT createBundleAdjuster(IBundleAdjuster** out)
{
    return createObject<IBundleAdjuster, BundleAdjuster>(out);
}

} // namespace vm
