/*
 * Runs damped least squares on one camera. refineCamera first calls prepareRefinement, which
 * checks the input and fills the members that linearise, cost and measurement read afterwards.
 * linearise then builds the gradient and matrix in a DampedSystem, whose dampAndSolve gives a step
 * for the current lambda. The model's updateFromStep writes the stepped camera into a second
 * buffer, and cost decides whether the buffers trade places or restore() brings the matrix back
 * for a larger lambda. Priors enter both sums through the same ops table, with DenseAccessor
 * handing them the matrix.
 */
#include "applications/bundle/solver/camera_refiner.h"

#include "applications/bundle/priors/residual_block.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/numerics/symmetric_solve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace vm {
namespace {

// The refiner's one camera seen through the residual contract: its dense
// normal equations (stride n) and gradient.
class DenseAccessor final : public BlockAccessor {
public:
    DenseAccessor(double* h, double* g, std::uint64_t n) : h_(h), g_(g), n_(n) {}
    double* rhsBlock(std::uint32_t) override { return g_; }
    // The block indices are ignored: with a single camera, any block asked for is the whole n x n
    // matrix, and its pitch is the full row length n_. The memory stays with whoever passed h and
    // g to the constructor.
    HRESULT matrixBlock(std::uint32_t, std::uint32_t, double** block, std::uint64_t* pitch) override
    {
        *block = h_;
        *pitch = n_;
        return S_OK;
    }

private:
    double* h_;
    double* g_;
    std::uint64_t n_;
};

// The refiner's dense normal equations of order n in one scratch block:
// gradient, saved diagonal, step, the matrix (upper triangle as linearised)
// and the copy the solve factorises.
struct DampedSystem {
    std::size_t n = 0;
    // Owns the memory that the pointers below lead into, so a copied DampedSystem would still
    // point into the scratch of its source.
    std::vector<double> scratch;
    double* g = nullptr;
    double* diagonal = nullptr;
    double* step = nullptr;
    double* h = nullptr;
    double* factored = nullptr;

    HRESULT allocate(std::size_t order)
    {
        n = order;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // Three vectors of n and two matrices of n * n: for n = 6 that is 18 + 72 = 90
            // doubles, equal to 6 * 15. resize reports lack of memory by throwing, hence the
            // wrapper that yields an HRESULT.
            scratch.resize(n * (2 * n + 3));
            return S_OK;
        }));
        g = scratch.data();
        diagonal = g + n;
        step = diagonal + n;
        h = step + n;
        factored = h + n * n;
        return S_OK;
    }

    // Damps the diagonal (kept aside), mirrors the upper triangle and
    // solves for the step.
    void dampAndSolve(double lambda, double diagonalFactor)
    {
        // A diagonal element of 100 with lambda 0.1 and factor 1 becomes 100 * 1.1 + 0.1 = 110.1.
        // The added plain lambda also lifts a zero diagonal, so a parameter that nothing
        // constrains still gets a positive entry; with factor 0 it is the only damping.
        for (std::size_t k = 0; k < n; ++k) {
            diagonal[k] = h[k * n + k];
            h[k * n + k] = diagonal[k] * (1.0 + lambda * diagonalFactor) + lambda;
        }
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                h[j * n + i] = h[i * n + j];
        // The solve works on this copy, so h survives a rejected trial and the camera need not be
        // linearised again just to try another lambda.
        std::copy(h, h + n * n, factored);
        solveFactoredSystem(factored, static_cast<std::uint32_t>(n), g, step);
    }

    // The matrix as linearised again, for another damping.
    void restore()
    {
        // Valid only after dampAndSolve, which filled both the lower triangle and the saved
        // diagonal read here. Without it, the next dampAndSolve would save and damp an already
        // damped diagonal.
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j)
                h[i * n + j] = h[j * n + i];
            h[i * n + i] = diagonal[i];
        }
    }

    double largestGradient() const
    {
        double gmax = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            gmax = std::max(gmax, std::fabs(g[k]));
        return gmax;
    }

    // Has to be read while the matrix is undamped, as relativeLambdas does right after linearise;
    // otherwise lambda would feed back into its own limits. The result is never below 0.
    double largestDiagonal() const
    {
        double dmax = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            dmax = std::max(dmax, h[k * n + k]);
        return dmax;
    }
};

class CameraRefiner final : public ComObject<CameraRefiner, ICameraRefiner> {
public:
    // The metric is checked here because it later indexes the model's kernel tables. The call also
    // sets diagonalFactor back to 1, so a caller wanting another value must write it through
    // parameters() after setup.
    HRESULT setup(std::uint32_t metric, const float lossParameters[4]) override
    {
        if (metric >= kMetricCount || !lossParameters)
            return E_INVALIDARG;
        metric_ = metric;
        std::memcpy(params_, lossParameters, sizeof(params_));
        lm_.diagonalFactor = 1.0;
        return S_OK;
    }
    HRESULT refineSubset(AdjustedCamera* camera, const PoseCorrespondence* items, const std::uint32_t* indices,
                         std::uint32_t count) override
    {
        // Further down, null indices mean "take items 0..count-1", so a missing list is refused
        // here rather than silently read as the first count items.
        if (!indices && count)
            return E_POINTER;
        return refineCamera(camera, items, indices, count);
    }
    HRESULT refine(AdjustedCamera* camera, const PoseCorrespondence* items, std::uint32_t count) override
    {
        return refineCamera(camera, items, nullptr, count);
    }
    // Hands out the object's own record: the caller sets limits in it before a refinement and
    // reads the iteration count, accepted steps and costs from it afterwards.
    LevenbergMarquardtParams* parameters() override { return &lm_; }
    void clearPriors() override { priorCount_ = 0; }
    HRESULT addPrior(const ConstraintRecord* metric, const AdjustedCamera* camera, const CameraIntrinsics* values,
                     const CameraIntrinsics* weights) override
    {
        if (!metric || metric->metric >= kMetricCount)
            return E_INVALIDARG;
        if (priorCount_ == kMaxCameraRefinerPriors)
            return E_UNEXPECTED;
        // The prior is built in a local and stored only once its set-up has succeeded, so a
        // failure leaves the list and priorCount_ as they were.
        IntrinsicsPrior prior{};
        prior.ops = intrinsicsPriorOps(metric->metric);
        const HRESULT hr = setupIntrinsicsPrior(&prior, camera, 0, values, weights, metric->params);
        if (FAILED(hr))
            return hr;
        priors_[priorCount_++] = prior;
        return S_OK;
    }

private:
    HRESULT refineCamera(AdjustedCamera* camera, const PoseCorrespondence* items, const std::uint32_t* indices,
                         std::uint32_t count);
    HRESULT prepareRefinement(AdjustedCamera* camera, const PoseCorrespondence* items, const std::uint32_t* indices,
                              std::uint32_t count);
    void relativeLambdas(const DampedSystem& system, double& lambda, double& lambdaMax) const;
    double linearise(const AdjustedCamera& camera, double* h, double* g);
    double cost(const AdjustedCamera& camera) const;
    void measurement(std::uint32_t k, ImageObservation& obs, AdjustedPoint& point) const;

    LevenbergMarquardtParams lm_;
    std::uint32_t metric_ = kMetricSquared;
    float params_[4] = {};
    IntrinsicsPrior priors_[kMaxCameraRefinerPriors] = {};
    std::uint32_t priorCount_ = 0;
    // Borrowed from the caller by prepareRefinement, as is indices_; both arrays must stay alive
    // until the refinement returns.
    const PoseCorrespondence* items_ = nullptr;
    const std::uint32_t* indices_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t n_ = 0;
    // Start of each parameter block within the step vector, in the order in which the model lists
    // the blocks.
    std::uint32_t offsets_[kMaxCameraBlocks] = {};
};

void CameraRefiner::measurement(std::uint32_t k, ImageObservation& obs, AdjustedPoint& point) const
{
    const PoseCorrespondence& item = items_[indices_ ? indices_[k] : k];
    obs = ImageObservation{};
    // A correspondence carries an image position only: no measured depth.
    obs.depthIndex = kNoDepthIndex;
    // The image position is homogeneous: (200, 100, 2) gives x = 100, y = 50. A zero w would
    // divide by zero, so x and y are then taken as they stand.
    const float w = item.image[2];
    obs.x = w != 0.0f ? item.image[0] / w : item.image[0];
    obs.y = w != 0.0f ? item.image[1] / w : item.image[1];
    obs.nextObservation = kNoObservation;
    point = AdjustedPoint{};
    point.pointWeight = 1.0f;
    std::memcpy(point.coordinates, item.point, sizeof(point.coordinates));
}

// Has to add up the same terms as linearise, because refineCamera subtracts this sum from the one
// linearise returned to judge a step. With no correspondences and no priors it is 0.
double CameraRefiner::cost(const AdjustedCamera& camera) const
{
    const float one = 1.0f;
    double sum = 0.0;
    for (std::uint32_t k = 0; k < count_; ++k) {
        ImageObservation obs;
        AdjustedPoint point;
        measurement(k, obs, point);
        sum += camera.modelType->observationCost[metric_](&camera, &obs, &point, params_, &one, 0);
    }
    for (std::uint32_t p = 0; p < priorCount_; ++p)
        sum += priors_[p].ops->evaluateCost(&priors_[p], &camera);
    return sum;
}

double CameraRefiner::linearise(const AdjustedCamera& camera, double* h, double* g)
{
    // The kernels accumulate into h and g, so whatever the previous linearisation left there must
    // be cleared first.
    std::fill(h, h + std::size_t(n_) * n_, 0.0);
    std::fill(g, g + n_, 0.0);
    const float one = 1.0f;
    PointEliminationContext context{};
    context.metricParams = params_;
    context.cameras = &camera;
    context.pointFactor = &one;
    double sum = 0.0;
    for (std::uint32_t k = 0; k < count_; ++k) {
        ImageObservation obs;
        AdjustedPoint point;
        measurement(k, obs, point);
        context.point = &point;
        context.coordinates = point.coordinates;
        sum += camera.modelType->accumulateCameraBlock[metric_](&camera, &obs, point.coordinates, &context, &one, 0, h,
                                                                n_, g);
    }
    DenseAccessor accessor(h, g, n_);
    for (std::uint32_t p = 0; p < priorCount_; ++p) {
        double c = 0.0;
        if (SUCCEEDED(priors_[p].ops->linearize(&priors_[p], &accessor, &context, &c)))
            sum += c;
    }
    return sum;
}

// Checks the camera and its kernels, lays out its parameter blocks (n_ and
// offsets_) and takes the correspondences.
HRESULT CameraRefiner::prepareRefinement(AdjustedCamera* camera, const PoseCorrespondence* items,
                                         const std::uint32_t* indices, std::uint32_t count)
{
    if (!camera || !camera->modelType || (!items && count))
        return E_POINTER;
    const std::uint32_t family = cameraModelFamily(camera->modelType->getModelCode());
    if (family == kFamilyRig || family == kFamilyDepthResidual3)
        return E_INVALIDARG;
    const CameraModelType& model = *camera->modelType;
    // The kernel pointers are tested once here; cost, linearise and refineCamera call through them
    // without a further check.
    if (!model.observationCost[metric_] || !model.accumulateCameraBlock[metric_] || !model.updateFromStep)
        return E_NOTIMPL; // kernels this build lacks
    ParameterBlockEntry entries[kMaxCameraBlocks];
    const std::uint32_t blocks = camera->modelType->listParameterBlocks(camera, entries, kMaxCameraBlocks);
    // The returned count may exceed the room offered; going on would read past entries and write
    // past offsets_.
    if (blocks > kMaxCameraBlocks)
        return E_UNEXPECTED;
    // Running sum of the block sizes: blocks of 6 and 3 parameters get offsets 0 and 6, and n_
    // ends as 9.
    n_ = 0;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        offsets_[b] = n_;
        n_ += entries[b].count;
    }
    items_ = items;
    indices_ = indices;
    count_ = count;
    lm_.iterations = 0;
    lm_.acceptedSteps = 0;
    // A negative value marks "not recorded yet"; refineCamera replaces it with the cost of the
    // first linearisation.
    lm_.initialCost = -1.0;
    return S_OK;
}

// The damping limits relative to the largest diagonal element, where the
// parameters ask for them.
void CameraRefiner::relativeLambdas(const DampedSystem& system, double& lambda, double& lambdaMax) const
{
    if (lm_.relativeMaximumLambda > 0.0 || (lm_.relativeInitialLambda > 0.0 && lm_.diagonalFactor == 0.0)) {
        const double dmax = system.largestDiagonal();
        // The cap can only grow: a relative limit of 0.001 with a largest diagonal of 5000 gives
        // 5, which replaces a cap of 1 but not one of 10.
        if (lm_.relativeMaximumLambda > 0.0)
            lambdaMax = std::max(lambdaMax, lm_.relativeMaximumLambda * dmax);
        // With a nonzero diagonalFactor the damping already scales with the diagonal, so a
        // relative start is taken only when that factor is 0.
        if (lm_.relativeInitialLambda > 0.0 && lm_.diagonalFactor == 0.0)
            lambda = lm_.relativeInitialLambda * dmax;
    }
}

HRESULT CameraRefiner::refineCamera(AdjustedCamera* camera, const PoseCorrespondence* items,
                                    const std::uint32_t* indices, std::uint32_t count)
{
    VM_RETURN_IF_FAILED(prepareRefinement(camera, items, indices, count));
    // One buffer holds the accepted camera, the other the trial, and current tells which is which.
    // The caller's camera receives the result only at the end, so running out of memory leaves it
    // without a half-made step.
    AdjustedCamera buffers[2] = {*camera, *camera};
    std::uint32_t current = 0;
    if (n_ == 0) {
        lm_.initialCost = lm_.finalCost = cost(buffers[0]);
        return S_OK;
    }
    DampedSystem system;
    VM_RETURN_IF_FAILED(system.allocate(n_));
    const std::uint32_t serial = 0;
    double lambda = lm_.initialLambda, lambdaMax = lm_.maximumLambda, c = 0.0, gmax = 0.0;
    std::uint32_t stall = 0;
    // True while the matrix and gradient belong to buffers[current]. An accepted step moves the
    // camera and clears it; a rejected one keeps it, so only the damping changes.
    bool linearised = false;
    for (;;) {
        if (!linearised) {
            c = linearise(buffers[current], system.h, system.g);
            gmax = system.largestGradient();
            if (lm_.initialCost < 0.0)
                lm_.initialCost = c;
            relativeLambdas(system, lambda, lambdaMax);
            linearised = true;
        }
        system.dampAndSolve(lambda, lm_.diagonalFactor);
        camera->modelType->updateFromStep(&buffers[current], &buffers[1 - current], system.step, offsets_, &serial);
        current = 1 - current;
        const double trial = cost(buffers[current]);
        double decrease = c - trial;
        // A trial of equal cost is rejected, and so is one whose cost is NaN, since the comparison
        // is then false.
        if (decrease > 0.0) {
            if (lambda > lm_.minimumLambda)
                lambda *= lm_.decreaseFactor;
            ++lm_.acceptedSteps;
            c = trial;
            linearised = false;
        } else {
            current = 1 - current;
            system.restore();
            lambda *= lm_.increaseFactor;
            // A rejected trial has no real decrease, so one is made up for the stall test below.
            // With a threshold of 1e-6, the first rejection yields 1e-6, which is not below it and
            // resets stall; during a stall it yields 5e-7, which counts as one more.
            decrease = stall >= 1 ? 0.5 * lm_.decreaseThreshold : lm_.decreaseThreshold;
        }
        ++lm_.iterations;
        // gmax comes from the last linearisation, so after an accepted step it still describes the
        // camera before that step. The lambda test is what ends a long run of rejections.
        if (lm_.iterations >= lm_.maxIterations || lambda > lambdaMax || gmax < lm_.gradientThreshold)
            break;
        if (c < lm_.costThreshold || decrease < lm_.decreaseThreshold) {
            if (++stall >= lm_.patience)
                break;
        } else {
            stall = 0;
        }
    }
    // A last step from a linearisation no step has used yet, kept when it
    // does not raise the cost.
    if (linearised) {
        // Reached only after a rejection: restore() has already undone the damping and lambda has
        // been raised since, so this step differs from the one just refused. It is counted neither
        // in iterations nor in acceptedSteps.
        system.dampAndSolve(lambda, lm_.diagonalFactor);
        camera->modelType->updateFromStep(&buffers[current], &buffers[1 - current], system.step, offsets_, &serial);
        const double trial = cost(buffers[1 - current]);
        if (trial <= c) {
            c = trial;
            current = 1 - current;
        }
    }
    // Copies only the bytes in front of the member carried; that member and what follows it keep
    // the caller's values.
    std::memcpy(static_cast<void*>(camera), &buffers[current], offsetof(AdjustedCamera, carried));
    lm_.finalCost = c;
    return S_OK;
}

} // namespace

HRESULT createCameraRefiner(ICameraRefiner** out) { return createObject<ICameraRefiner, CameraRefiner>(out); }

} // namespace vm
