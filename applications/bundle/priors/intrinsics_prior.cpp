/*
 * Pulls a camera's free intrinsics towards target values during bundle adjustment.
 * setupIntrinsicsPrior walks the camera's block list once and stores each scalar's place, target
 * and weight. linearize and cost then read the live values through that map and pass them to the
 * same robustTerm, so both sum the same cost. Under the truncated metrics linearize also refreshes
 * a scale in the record, which later cost calls reuse.
 */
#include "applications/bundle/priors/intrinsics_prior.h"

#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/base/object_model.h"

#include <cmath>
#include <cstring>

namespace vm {
namespace {

// Reads the record as eleven consecutive doubles, so CameraIntrinsics must begin with them in
// position order; position must not exceed 10.
double intrinsicAt(const CameraIntrinsics& k, std::uint32_t position)
{
    double values[11];
    std::memcpy(values, &k, sizeof(values));
    return values[position];
}

// The square of e' is the robust cost, so the solver can treat the term as plain least squares.
struct Term {
    double residual;   // e'
    double derivative; // de'/dv
};

// The robust residual of one scalar: value v, prior t, weight w.
template <std::uint32_t M>
Term robustTerm(const IntrinsicsPrior& p, double v, double t, double w)
{
    const double d = v - t;
    const double e = w * d;
    const double e2 = e * e;
    if constexpr (M == kMetricSquared) {
        return {e, w};
    } else if constexpr (M == kMetricEuclidean) {
        // The cost is w|d|; an exact hit returns early because w / |d| would divide by zero. With
        // w = 4 and d = 1, r is 2, the residual 2 and the slope 1.
        if (d == 0.0)
            return {0.0, 0.0};
        const double r = std::sqrt(w / std::fabs(d));
        return {r * d, 0.5 * r};
    } else if constexpr (M == kMetricHuber) {
        if (e2 <= double(p.params[0]))
            return {e, w};
        // Past the threshold the cost grows linearly as 2 p3 |e| - p0. With p0 = p3 = 1 and e =
        // 2.5 it is 4 instead of 6.25: s is 0.8, the residual 2 and the slope w / 2.
        const double s = std::sqrt((2.0 * double(p.params[3]) * std::fabs(e) - double(p.params[0])) / e2);
        return {s * e, w * double(p.params[3]) / (s * std::fabs(e))};
    } else if constexpr (M == kMetricCauchy) {
        // At e = 0 the quotient log(a) / e2 would be 0 / 0. Above the cutoff the cost is p2 log(1
        // + p3 e2), and w / (a s) is the exact slope when p2 p3 = 1.
        if (e2 < 0.001)
            return {e, w};
        const double a = 1.0 + double(p.params[3]) * e2;
        const double s = std::sqrt(double(p.params[2]) * std::log(a) / e2);
        return {s * e, w / (a * s)};
    } else if constexpr (M == kMetricGemanMcClure) {
        // The cost e2 / (1 + p2 e2) levels off towards 1 / p2; the slope reduces to w / f^3.
        const double c = double(p.params[2]) * e2;
        const double f = std::sqrt(1.0 + c);
        return {e / f, (w / f) * (1.0 - c / (f * f))};
    } else {
        // The slope treats the scale as a constant, although prepare derives it from the camera's
        // values.
        const double s = double(p.scale);
        return {s * e, s * w};
    }
}

template <std::uint32_t M>
void prepare(void* self, LinearizationContext* context)
{
    if constexpr (M == kMetricTruncated || M == kMetricScaledTruncated) {
        auto* p = static_cast<IntrinsicsPrior*>(self);
        const AdjustedCamera& camera = context->cameras[p->camera];
        float largest = 0.0f;
        for (std::uint32_t i = 0; i < p->count; ++i) {
            const double e = double(p->weight[i]) * (intrinsicAt(camera.intrinsics, p->position[i]) - double(p->target[i]));
            const float e2 = float(e * e);
            if (e2 > largest)
                largest = e2;
        }
        p->maxSquared = largest;
        p->scale = 1.0f;
        // With p3 = 4 and a largest square of 16 the scale is 0.5, which brings that square down
        // to 4.
        if (largest > p->params[3])
            p->scale = std::sqrt(p->params[3] / largest);
    } else {
        (void)self;
        (void)context;
    }
}

// Leaves the scale alone, so under metrics 5 and 6 a candidate camera is measured with the factor
// of the last linearize.
template <std::uint32_t M>
double cost(const void* self, const AdjustedCamera* cameras)
{
    const auto* p = static_cast<const IntrinsicsPrior*>(self);
    const AdjustedCamera& camera = cameras[p->camera];
    double sum = 0.0;
    for (std::uint32_t i = 0; i < p->count; ++i) {
        const Term t = robustTerm<M>(*p, intrinsicAt(camera.intrinsics, p->position[i]), p->target[i], p->weight[i]);
        sum += t.residual * t.residual;
    }
    return sum;
}

template <std::uint32_t M>
HRESULT linearize(void* self, BlockAccessor* accessor, LinearizationContext* context, double* costOut)
{
    auto* p = static_cast<IntrinsicsPrior*>(self);
    double* block = nullptr;
    std::uint64_t pitch = 0;
    // Fetched first, so a failure returns with the right-hand side, scale and cost untouched.
    VM_RETURN_IF_FAILED(accessor->matrixBlock(p->camera, p->camera, &block, &pitch));
    double* rhs = accessor->rhsBlock(p->camera);
    prepare<M>(self, context);
    const AdjustedCamera& camera = context->cameras[p->camera];
    double sum = 0.0;
    for (std::uint32_t i = 0; i < p->count; ++i) {
        const Term t = robustTerm<M>(*p, intrinsicAt(camera.intrinsics, p->position[i]), p->target[i], p->weight[i]);
        // Relies on the intrinsics blocks being listed next to each other. With firstPosition 6, i
        // = 2 and pitch 12, k is 8 and the diagonal entry is 8 * 13 = 104.
        const std::uint64_t k = p->firstPosition + i;
        block[k * (pitch + 1)] += t.derivative * t.derivative;
        rhs[k] -= t.derivative * t.residual;
        sum += t.residual * t.residual;
    }
    *costOut = sum;
    return S_OK;
}

void setOwner(void*, std::uint32_t) {}

std::uint32_t blockIds(const void* self, std::uint32_t* cameras)
{
    cameras[0] = static_cast<const IntrinsicsPrior*>(self)->camera;
    return 1;
}

template <std::uint32_t M>
std::uint32_t typeId(const void*, std::uint32_t* words)
{
    words[0] = kIntrinsicsPriorKind;
    words[1] = M;
    return 2;
}

template <std::uint32_t M>
constexpr ResidualBlockOps opsOf()
{
    return {prepare<M>, cost<M>, linearize<M>, setOwner, blockIds, typeId<M>};
}

const ResidualBlockOps kOps[kMetricCount] = {opsOf<0>(), opsOf<1>(), opsOf<2>(), opsOf<3>(),
                                             opsOf<4>(), opsOf<5>(), opsOf<6>()};

// Position of each intrinsic group's first value among the eleven.
constexpr std::uint32_t kGroupPosition[5] = {0, 4, 3, 1, 5};

} // namespace

const ResidualBlockOps* intrinsicsPriorOps(std::uint32_t metric)
{
    return metric < kMetricCount ? &kOps[metric] : nullptr;
}

std::uint32_t distortionCoefficientPosition(std::uint32_t distortion, std::uint32_t k)
{
    // k1..k4 at 5..8, p1 and p2 at 9 and 10.
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    switch (distortion) {
    case kDistortionDivision:
        return k < 1 ? 5 : kNone;
    case kDistortionBrown3:
        return k < 3 ? 5 + k : kNone;
    case kDistortionBrown4:
        return k < 4 ? 5 + k : kNone;
    // This list has no k4, so k = 2 gives 7 but k = 3 jumps to 9.
    case kDistortionBrown3T2:
        return k < 3 ? 5 + k : k < 5 ? 6 + k : kNone;
    case kDistortionBrown4T2:
        return k < 6 ? 5 + k : kNone;
    default:
        return kNone;
    }
}

HRESULT setupIntrinsicsPrior(IntrinsicsPrior* prior, const AdjustedCamera* camera, std::uint32_t cameraIndex,
                             const CameraIntrinsics* target, const CameraIntrinsics* weights, const float params[4])
{
    if (!prior || !camera || !camera->modelType || !target || !weights || !params)
        return E_POINTER;
    prior->camera = cameraIndex;
    prior->firstPosition = 0;
    prior->count = 0;
    prior->scale = 1.0f;
    prior->maxSquared = 0.0f;
    std::memcpy(prior->params, params, sizeof(prior->params));
    ParameterBlockEntry entries[kMaxCameraBlocks];
    const std::uint32_t n = camera->modelType->listParameterBlocks(camera, entries, kMaxCameraBlocks);
    if (n > kMaxCameraBlocks)
        return E_UNEXPECTED;
    const std::uint32_t distortion = cameraModelDistortion(camera->modelType->getModelCode());
    // Advances over blocks of other types too: a 6-scalar block ahead of the first intrinsics
    // block makes firstPosition 6.
    std::uint32_t running = 0;
    bool seenIntrinsics = false;
    for (std::uint32_t b = 0; b < n; ++b) {
        const ParameterBlockEntry& e = entries[b];
        const std::uint32_t group = e.type & ~kBlockTypeMask;
        if ((e.type & kBlockTypeMask) == kIntrinsicBlockType && group <= kGroupDistortion) {
            if (!seenIntrinsics)
                prior->firstPosition = running;
            seenIntrinsics = true;
            for (std::uint32_t k = 0; k < e.count; ++k) {
                const std::uint32_t position = group == kGroupDistortion ? distortionCoefficientPosition(distortion, k)
                                                                         : kGroupPosition[group] + k;
                // Also catches the 0xFFFFFFFF of an unlisted coefficient. Fields written so far
                // stay, so a record that failed here must not be used.
                if (position > 10 || prior->count == kMaxIntrinsicsPriorScalars)
                    return E_UNEXPECTED;
                const std::uint32_t i = prior->count++;
                prior->position[i] = position;
                prior->target[i] = float(intrinsicAt(*target, position));
                prior->weight[i] = float(intrinsicAt(*weights, position));
            }
        }
        running += e.count;
    }
    return S_OK;
}

} // namespace vm
