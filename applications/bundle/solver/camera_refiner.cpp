#include "applications/bundle/solver/camera_refiner.h"

#include "applications/bundle/priors/residual_block.h"
#include "applications/bundle/records/camera_model_type.h"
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

class CameraRefiner final : public ComObject<CameraRefiner, ICameraRefiner> {
public:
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
        if (!indices && count)
            return E_POINTER;
        return refineCamera(camera, items, indices, count);
    }
    HRESULT refine(AdjustedCamera* camera, const PoseCorrespondence* items, std::uint32_t count) override
    {
        return refineCamera(camera, items, nullptr, count);
    }
    LevenbergMarquardtParams* parameters() override { return &lm_; }
    void clearPriors() override { priorCount_ = 0; }
    HRESULT addPrior(const ConstraintRecord* metric, const AdjustedCamera* camera, const CameraIntrinsics* values,
                     const CameraIntrinsics* weights) override
    {
        if (!metric || metric->metric >= kMetricCount)
            return E_INVALIDARG;
        if (priorCount_ == kMaxCameraRefinerPriors)
            return E_UNEXPECTED;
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
    double linearise(const AdjustedCamera& camera, double* h, double* g);
    double cost(const AdjustedCamera& camera) const;
    void measurement(std::uint32_t k, ImageObservation& obs, AdjustedPoint& point) const;

    LevenbergMarquardtParams lm_;
    std::uint32_t metric_ = kMetricSquared;
    float params_[4] = {};
    IntrinsicsPrior priors_[kMaxCameraRefinerPriors] = {};
    std::uint32_t priorCount_ = 0;
    const PoseCorrespondence* items_ = nullptr;
    const std::uint32_t* indices_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t n_ = 0;
    std::uint32_t offsets_[kMaxCameraBlocks] = {};
};

void CameraRefiner::measurement(std::uint32_t k, ImageObservation& obs, AdjustedPoint& point) const
{
    const PoseCorrespondence& item = items_[indices_ ? indices_[k] : k];
    obs = ImageObservation{};
    const float w = item.image[2];
    obs.x = w != 0.0f ? item.image[0] / w : item.image[0];
    obs.y = w != 0.0f ? item.image[1] / w : item.image[1];
    obs.nextObservation = kNoObservation;
    point = AdjustedPoint{};
    point.pointWeight = 1.0f;
    std::memcpy(point.coordinates, item.point, sizeof(point.coordinates));
}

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
        sum += camera.modelType->accumulateCameraBlock[metric_](&camera, &obs, point.coordinates, &context, &one, 0,
                                                                h, n_, g);
    }
    DenseAccessor accessor(h, g, n_);
    for (std::uint32_t p = 0; p < priorCount_; ++p) {
        double c = 0.0;
        if (SUCCEEDED(priors_[p].ops->linearize(&priors_[p], &accessor, &context, &c)))
            sum += c;
    }
    return sum;
}

HRESULT CameraRefiner::refineCamera(AdjustedCamera* camera, const PoseCorrespondence* items,
                                    const std::uint32_t* indices, std::uint32_t count)
{
    if (!camera || !camera->modelType || (!items && count))
        return E_POINTER;
    const std::uint32_t family = cameraModelFamily(camera->modelType->getModelCode());
    if (family == kFamilyRig || family == kFamilyDepthResidual3)
        return E_INVALIDARG;
    const CameraModelType& model = *camera->modelType;
    if (!model.observationCost[metric_] || !model.accumulateCameraBlock[metric_] || !model.updateFromStep)
        return E_NOTIMPL; // kernels this build lacks
    AdjustedCamera buffers[2] = {*camera, *camera};
    std::uint32_t current = 0;
    ParameterBlockEntry entries[kMaxCameraBlocks];
    const std::uint32_t blocks = camera->modelType->listParameterBlocks(camera, entries, kMaxCameraBlocks);
    if (blocks > kMaxCameraBlocks)
        return E_UNEXPECTED;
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
    lm_.initialCost = -1.0;
    if (n_ == 0) {
        lm_.initialCost = lm_.finalCost = cost(buffers[0]);
        return S_OK;
    }
    const std::size_t n = n_;
    std::vector<double> scratch;
    try {
        scratch.resize(n * (2 * n + 3));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    double* g = scratch.data();
    double* diagonal = g + n;
    double* step = diagonal + n;
    double* h = step + n;
    double* factored = h + n * n; // the solve factorises this copy
    const std::uint32_t serial = 0;
    double lambda = lm_.initialLambda, lambdaMax = lm_.maximumLambda, c = 0.0, gmax = 0.0;
    std::uint32_t stall = 0;
    bool linearised = false;
    auto dampAndSolve = [&]() {
        for (std::size_t k = 0; k < n; ++k) {
            diagonal[k] = h[k * n + k];
            h[k * n + k] = diagonal[k] * (1.0 + lambda * lm_.diagonalFactor) + lambda;
        }
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                h[j * n + i] = h[i * n + j];
        std::copy(h, h + n * n, factored);
        solveFactoredSystem(factored, n_, g, step);
    };
    auto restore = [&]() {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j)
                h[i * n + j] = h[j * n + i];
            h[i * n + i] = diagonal[i];
        }
    };
    for (;;) {
        if (!linearised) {
            c = linearise(buffers[current], h, g);
            gmax = 0.0;
            for (std::size_t k = 0; k < n; ++k)
                gmax = std::max(gmax, std::fabs(g[k]));
            if (lm_.initialCost < 0.0)
                lm_.initialCost = c;
            if (lm_.relativeMaximumLambda > 0.0 || (lm_.relativeInitialLambda > 0.0 && lm_.diagonalFactor == 0.0)) {
                double dmax = 0.0;
                for (std::size_t k = 0; k < n; ++k)
                    dmax = std::max(dmax, h[k * n + k]);
                if (lm_.relativeMaximumLambda > 0.0)
                    lambdaMax = std::max(lambdaMax, lm_.relativeMaximumLambda * dmax);
                if (lm_.relativeInitialLambda > 0.0 && lm_.diagonalFactor == 0.0)
                    lambda = lm_.relativeInitialLambda * dmax;
            }
            linearised = true;
        }
        dampAndSolve();
        camera->modelType->updateFromStep(&buffers[current], &buffers[1 - current], step, offsets_, &serial);
        current = 1 - current;
        const double trial = cost(buffers[current]);
        double decrease = c - trial;
        if (decrease > 0.0) {
            if (lambda > lm_.minimumLambda)
                lambda *= lm_.decreaseFactor;
            ++lm_.acceptedSteps;
            c = trial;
            linearised = false;
        } else {
            current = 1 - current;
            restore();
            lambda *= lm_.increaseFactor;
            decrease = stall >= 1 ? 0.5 * lm_.decreaseThreshold : lm_.decreaseThreshold;
        }
        ++lm_.iterations;
        if (lm_.iterations >= lm_.maxIterations || lambda > lambdaMax || gmax < lm_.gradientThreshold)
            break;
        if (c < lm_.costThreshold || decrease < lm_.decreaseThreshold) {
            if (++stall >= lm_.patience)
                break;
        } else {
            stall = 0;
        }
    }
    if (linearised) {
        dampAndSolve();
        camera->modelType->updateFromStep(&buffers[current], &buffers[1 - current], step, offsets_, &serial);
        const double trial = cost(buffers[1 - current]);
        if (trial <= c) {
            c = trial;
            current = 1 - current;
        }
    }
    std::memcpy(static_cast<void*>(camera), &buffers[current], offsetof(AdjustedCamera, carried));
    lm_.finalCost = c;
    return S_OK;
}

} // namespace

HRESULT createCameraRefiner(ICameraRefiner** out)
{
    return createObject<ICameraRefiner, CameraRefiner>(out);
}

} // namespace vm
