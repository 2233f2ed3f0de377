/*
 * Measures how far a camera's rotation R lies from a prior rotation Q, as a reweighted rotation
 * vector of R Q^T, and adds the result to the solver's normal equations. rotationError gives the
 * raw vector, reweight applies the metric, and residualWithDerivative chains both down to a left
 * rotation step, which linearize turns into columns for the pose kind. The build functions record
 * where those columns go, so they run first. For the truncated metrics, prepare and
 * residualWithDerivative refresh a factor in the record that cost reads as it stands. Callers
 * reach the template instances through tables indexed by pose kind, rig mounting and metric.
 */
#include "applications/bundle/priors/camera_orientation_prior.h"

#include "applications/bundle/cameramodels/pose_parameter_kinds.h"
#include "applications/bundle/priors/single_camera_prior.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/base/object_model.h"

#include <array>
#include <cmath>
#include <cstring>

namespace vm {
namespace {

// These two metrics take their factor from the record's metric state, so it has to be refreshed
// before reweight uses it; the other metrics need just e, the weight and the fixed parameters.
constexpr bool truncated(std::uint32_t m) { return m == kMetricTruncated || m == kMetricScaledTruncated; }

// M = R Q^T, its rotation vector e = theta u and what the derivative needs.
struct RotationError {
    double m[9];
    // Skew part of M, taken from differences of opposite entries; its length is 2 sin(theta) and
    // its direction is the rotation axis.
    double v[3];
    double c;     // (trace - 1) / 2, clamped to [-1, 1]
    double theta;
    double g;     // |v|^2, 1 when exactly 0
    double e[3];
};

// Example: a quarter turn about z away from the prior has trace 1, so c = 0, and v = (0, 0, 2), so
// g = 4. Then theta = atan2(1, 0) = pi/2, the scale is theta / 2, and e = (0, 0, pi/2).
RotationError rotationError(const CameraOrientationPrior& p, const Matrix3& r)
{
    RotationError x;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            x.m[3 * i + j] = r(i, 0) * p.priorRotation[3 * j] + r(i, 1) * p.priorRotation[3 * j + 1] +
                             r(i, 2) * p.priorRotation[3 * j + 2];
    double c = (x.m[0] + x.m[4] + x.m[8] - 1.0) * 0.5;
    c = c < 1.0 ? c : 1.0; // a NaN becomes 1
    c = c > -1.0 ? c : -1.0;
    x.c = c;
    x.v[0] = x.m[7] - x.m[5];
    x.v[1] = x.m[2] - x.m[6];
    x.v[2] = x.m[3] - x.m[1];
    const double g = x.v[0] * x.v[0] + x.v[1] * x.v[1] + x.v[2] * x.v[2];
    // Half of |v| is the sine and c the cosine. Using both keeps the angle accurate near 0 and
    // near pi, where an arccosine of c alone loses digits.
    x.theta = std::atan2(0.5 * std::sqrt(g), c);
    x.g = g == 0.0 ? 1.0 : g;
    const double m = x.theta / std::sqrt(x.g);
    for (int i = 0; i < 3; ++i)
        x.e[i] = m * x.v[i];
    return x;
}

// The metric's residual r and reweighting matrix W = dr/de at e.
template <std::uint32_t M>
void reweight(const CameraOrientationPrior& p, const double e[3], double r[3], double w[9])
{
    const double weight = p.weight;
    const float* par = p.metric.params;
    double s[3];
    for (int i = 0; i < 3; ++i)
        s[i] = weight * e[i];
    // The squared weighted error, which the robust metrics compare with their parameters; lambda =
    // 1 and outer = 0 leave plain weighted least squares.
    const double q = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
    double lambda = 1.0, outer = 0.0; // W = lambda w I + outer s s^T
    if constexpr (M == kMetricEuclidean) {
        const double d = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
        const double inv = d == 0.0 ? 1.0 : 1.0 / d;
        // Makes |r|^2 equal weight * |e|, a cost linear in the angle. With weight 4 and |e| =
        // 0.25, k = sqrt(0.25 * 4 * 16) = 4, so |r| = 1 and the cost is 1. At e = 0, k is 0 and
        // both r and W vanish.
        const double k = std::sqrt(std::sqrt(d) * weight * inv);
        for (int i = 0; i < 3; ++i) {
            r[i] = k * e[i];
            for (int j = 0; j < 3; ++j)
                w[3 * i + j] = k * ((i == j ? 1.0 : 0.0) - e[i] * e[j] * inv * 0.5);
        }
        return;
    } else if constexpr (M == kMetricHuber) {
        // Beyond the threshold the cost becomes 2 p3 sqrt(q) - p0, which grows linearly with the
        // error. With p0 = p3 = 1 and q = 4 it is 3 instead of 4. The two branches meet at the
        // threshold when p0 = p3^2.
        if (q > double(par[0])) {
            const float twoP3 = 2.0f * par[3];
            lambda = std::sqrt((double(twoP3) * std::sqrt(q) - double(par[0])) / q);
            // The derivative of lambda with respect to s, divided by s and multiplied by the
            // weight; a change to lambda's formula needs the matching change here.
            outer = (double(par[3]) / (lambda * std::sqrt(q)) - lambda) * (weight / q);
        }
    } else if constexpr (M == kMetricCauchy) {
        // Gives the cost p2 log(1 + p3 q). Below 0.001 the plain quadratic is used, which avoids
        // dividing by a zero or tiny q; the two nearly agree there when p2 p3 = 1, a relation the
        // expression for outer also relies on.
        if (q >= 0.001) {
            const double a = 1.0 + double(par[3]) * q;
            lambda = std::sqrt(std::log(a) * double(par[2]) / q);
            outer = (1.0 / (a * lambda) - lambda) * (weight / q);
        }
    } else if constexpr (M == kMetricGemanMcClure) {
        // The cost is q / (1 + p2 q), which levels off at 1 / p2 for positive p2. With p2 = 1 and
        // q = 3, phi = 0.5 and the cost is 0.75.
        const double phi = 1.0 / std::sqrt(double(par[2]) * q + 1.0);
        for (int i = 0; i < 3; ++i)
            r[i] = phi * s[i];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                w[3 * i + j] = phi * weight * ((i == j ? 1.0 : 0.0) - double(par[2]) * r[i] * r[j]);
        return;
    } else if constexpr (truncated(M)) {
        // The factor is treated as a constant of the step: outer stays 0, so W carries no term for
        // how the factor itself changes with e.
        lambda = truncationFactor(p.metric, M == kMetricScaledTruncated);
    }
    for (int i = 0; i < 3; ++i) {
        r[i] = lambda * s[i];
        for (int j = 0; j < 3; ++j)
            w[3 * i + j] = (i == j ? lambda * weight : 0.0) + outer * s[i] * s[j];
    }
}

// Returns |r|^2 and fills j with dr/d(delta) for a left step R' = (I + [delta]x) R. The prior is
// not const because the truncated metrics update their state here.
template <std::uint32_t M>
double residualWithDerivative(CameraOrientationPrior& p, const Matrix3& rotation, double r[3], double j[9])
{
    const RotationError x = rotationError(p, rotation);
    if constexpr (truncated(M)) {
        const double q = p.weight * p.weight * (x.e[0] * x.e[0] + x.e[1] * x.e[1] + x.e[2] * x.e[2]);
        // Has to come before reweight, which reads the factor this call refreshes from the
        // unweighted-by-metric error q.
        prepareTruncation(p.metric, q);
    }
    double w[9];
    reweight<M>(p, x.e, r, w);
    // The general formula below divides by sin(theta), so a zero angle needs its own path.
    if (x.theta == 0.0) {
        // The limit at a satisfied prior: de/d(delta) = I.
        std::memcpy(j, w, sizeof(w));
        return r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    }
    // A = W m (I - v v^T / g); b = W u (-1 / (2 sin theta)); with a left
    // step, dv/d(delta) = tr(M) I - M and d tr(M)/d(delta) = -v^T.
    const double sg = std::sqrt(x.g);
    // The chain rule splits e = theta u into two parts: A covers the change of the axis at fixed
    // angle, b the change of the angle through the trace.
    const double m = x.theta / sg;
    const double sine = std::sin(x.theta);
    const double trace = x.m[0] + x.m[4] + x.m[8];
    double a[9], b[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            double sum = 0.0;
            for (int l = 0; l < 3; ++l)
                sum += w[3 * i + l] * ((l == k ? 1.0 : 0.0) - x.v[l] * x.v[k] / x.g);
            // The projection removes the part along v. For the quarter turn about z with W = I, A
            // has nothing in its z column, and the z entry of J comes wholly from -b v^T = 0.5 * 2
            // = 1.
            a[3 * i + k] = m * sum;
        }
        if (sine != 0.0)
            for (int l = 0; l < 3; ++l)
                b[i] += w[3 * i + l] * (x.v[l] / sg) * (-0.5 / sine);
    }
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            double sum = 0.0;
            for (int l = 0; l < 3; ++l)
                sum += a[3 * i + l] * ((l == k ? trace : 0.0) - x.m[3 * l + k]);
            j[3 * i + k] = sum - b[i] * x.v[k];
        }
    return r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
}

// Fixes the truncation factor from the current rotation so that later cost calls use it; for the
// other metrics there is nothing to refresh.
template <std::uint32_t M>
void prepare(void* self, LinearizationContext* context)
{
    if constexpr (truncated(M)) {
        auto* p = static_cast<CameraOrientationPrior*>(self);
        const RotationError x = rotationError(*p, context->cameras[p->cameraIndex].rotation);
        prepareTruncation(p->metric, p->weight * p->weight * (x.e[0] * x.e[0] + x.e[1] * x.e[1] + x.e[2] * x.e[2]));
    } else {
        (void)self;
        (void)context;
    }
}

// Leaves the record unchanged, so under a truncated metric trial poses are judged with the factor
// left by the last prepare or linearize. The W that reweight fills is discarded.
template <std::uint32_t M>
double cost(const void* self, const AdjustedCamera* cameras)
{
    const auto* p = static_cast<const CameraOrientationPrior*>(self);
    const RotationError x = rotationError(*p, cameras[p->cameraIndex].rotation);
    double r[3], w[9];
    reweight<M>(*p, x.e, r, w);
    return r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
}

using prior_detail::Column;

// Row-major j x m.
void multiply(const double j[9], const Matrix3& m, double out[9])
{
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            out[3 * i + k] = j[3 * i] * m(0, k) + j[3 * i + 1] * m(1, k) + j[3 * i + 2] * m(2, k);
}

// Kind 0 steps turn rotations on the left, kinds 1 to 3 on the right: a
// right step of X in R = Y X Z is a left step of R turned by Y X, so each
// column block is the left-step J times that rotation.
template <std::uint32_t M, bool Rig, std::uint32_t Kind>
HRESULT linearize(void* self, BlockAccessor* accessor, LinearizationContext* context, double* costOut)
{
    auto* p = static_cast<CameraOrientationPrior*>(self);
    const AdjustedCamera& camera = context->cameras[p->cameraIndex];
    // The cost is written before the matrix block is requested, so it is set even when that
    // request fails.
    double r[3], j[9];
    *costOut = residualWithDerivative<M>(*p, camera.rotation, r, j);
    double* h = nullptr;
    std::uint64_t pitch = 0;
    // One diagonal block is enough for a rig too: the master's rotation columns are addressed by
    // an offset within this same camera's block.
    VM_RETURN_IF_FAILED(accessor->matrixBlock(p->cameraIndex, p->cameraIndex, &h, &pitch));
    double* b = accessor->rhsBlock(p->cameraIndex);
    const AdjustedCamera* master = nullptr;
    Matrix3 rel; // R_rel = R R_m^T
    if constexpr (Rig) {
        if (camera.modelType->getRigLink(&camera, &master) && master) {
            const Matrix3& rc = camera.rotation;
            const Matrix3& rm = master->rotation;
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k)
                    rel(i, k) = rc(i, 0) * rm(k, 0) + rc(i, 1) * rm(k, 1) + rc(i, 2) * rm(k, 2);
        } else {
            // Without a master the camera is handled as a free one: its own columns use the full
            // rotation and the rig columns are skipped.
            master = nullptr;
        }
    }
    // Room for the largest case, three columns for the camera's own rotation and three for its
    // master's.
    Column columns[6];
    std::uint32_t n = 0;
    auto add = [&](std::uint32_t offset, const double* jac) {
        // Takes column k of the row-major Jacobian, the effect of one rotation parameter on the
        // three residuals.
        for (std::uint32_t k = 0; k < 3; ++k)
            columns[n++] = {offset + k, {jac[k], jac[3 + k], jac[6 + k]}};
    };
    if (p->rotationOffset != kNoOffset) {
        if constexpr (Kind == 0) {
            add(p->rotationOffset, j);
        } else {
            double own[9];
            // With a master R = R_rel R_m, and the camera's own right step sits between the two
            // factors, so it is turned by R_rel; without one it sits after R itself.
            multiply(j, Rig && master ? rel : camera.rotation, own);
            add(p->rotationOffset, own);
        }
    }
    if constexpr (Rig) {
        if (p->rigRotationOffset != kNoOffset && master) {
            double jr[9]; // J R_rel (kind 0) or J R (kinds 1 to 3)
            // The master's step lands between R_rel and R_m for kind 0 and after R_m for the
            // others, hence the two different factors.
            multiply(j, Kind == 0 ? rel : camera.rotation, jr);
            add(p->rigRotationOffset, jr);
        }
    }
    prior_detail::accumulateColumns(columns, n, r, h, pitch, b);
    return S_OK;
}

template <std::uint32_t M, bool Rig, std::uint32_t Kind>
constexpr ResidualBlockOps opsOf()
{
    // Kinds 1 to 3 share one linearisation and differ in their type id.
    return {prepare<M>,
            cost<M>,
            linearize<M, Rig, Kind == 0 ? 0u : 1u>,
            prior_detail::setOwner,
            prior_detail::blockIds<CameraOrientationPrior>,
            prior_detail::typeId<kOrientationPriorFreeKind, kOrientationPriorRigKind, M, Rig, Kind>};
}

// An entry's position is its metric number, so the list has to stay in numeric order.
template <bool Rig, std::uint32_t Kind>
constexpr std::array<ResidualBlockOps, kMetricCount> tableOf()
{
    return {opsOf<0, Rig, Kind>(), opsOf<1, Rig, Kind>(), opsOf<2, Rig, Kind>(), opsOf<3, Rig, Kind>(),
            opsOf<4, Rig, Kind>(), opsOf<5, Rig, Kind>(), opsOf<6, Rig, Kind>()};
}

// [kind][rig-mounted][metric]
const std::array<ResidualBlockOps, kMetricCount> kOps[4][2] = {
    {tableOf<false, 0>(), tableOf<true, 0>()},
    {tableOf<false, 1>(), tableOf<true, 1>()},
    {tableOf<false, 2>(), tableOf<true, 2>()},
    {tableOf<false, 3>(), tableOf<true, 3>()},
};

// Clearing the offsets first means that a build which stops early leaves no column target, since
// linearize skips a part whose offset is kNoOffset.
void writeCommon(CameraOrientationPrior* prior, std::uint32_t cameraIndex, const double rotation[9], double weight,
                 const float params[4])
{
    prior->cameraIndex = cameraIndex;
    std::memcpy(prior->priorRotation, rotation, sizeof(prior->priorRotation));
    prior->weight = weight;
    prior->metric = makeMetricState(params);
    prior->poseOffset = kNoOffset;
    prior->rigPoseOffset = kNoOffset;
    prior->rotationOffset = kNoOffset;
    prior->rigRotationOffset = kNoOffset;
}

using Derivative = double (*)(CameraOrientationPrior&, const Matrix3&, double*, double*);
constexpr Derivative kDerivatives[kMetricCount] = {
    residualWithDerivative<0>, residualWithDerivative<1>, residualWithDerivative<2>, residualWithDerivative<3>,
    residualWithDerivative<4>, residualWithDerivative<5>, residualWithDerivative<6>};

} // namespace

// The result points into a static table, so callers do not own it; an unknown metric or a pose
// kind above 3 gives null.
const ResidualBlockOps* cameraOrientationPriorOps(std::uint32_t metric, bool rigMounted, std::uint32_t poseKind)
{
    if (metric >= kMetricCount || poseKind > 3)
        return nullptr;
    return &kOps[poseKind][rigMounted ? 1 : 0][metric];
}

double orientationPriorResidualWithDerivative(std::uint32_t metric, CameraOrientationPrior& prior,
                                              const Matrix3& rotation, double r[3], double j[9])
{
    // An out-of-range metric falls back to entry 0 instead of failing, unlike the table lookup
    // above.
    return kDerivatives[metric < kMetricCount ? metric : 0](prior, rotation, r, j);
}

HRESULT buildCameraOrientationPrior(CameraOrientationPrior* prior, const AdjustedCamera& camera,
                                    std::uint32_t cameraIndex, const double rotation[9], double weight,
                                    const float params[4])
{
    writeCommon(prior, cameraIndex, rotation, weight, params);
    // A fixed rotation leaves this prior nothing to adjust. The common fields are already written
    // by now, with the offsets still cleared.
    if (camera.fixFlags & kFixRotation)
        return E_UNEXPECTED;
    std::uint32_t offset = 0;
    VM_RETURN_IF_FAILED(findPoseParameterBlock(camera, &offset, nullptr));
    prior->poseOffset = offset;
    prior->rotationOffset = offset;
    return S_OK;
}

HRESULT initRigOrientationPrior(CameraOrientationPrior* prior, const AdjustedCamera& camera,
                                const AdjustedCamera& master, std::uint32_t cameraIndex, const double rotation[9],
                                double weight, const float params[4])
{
    // Refuses the prior just when both rotations are fixed, before the record is touched. One free
    // rotation is enough: with the camera fixed and the master free, linearize adds the master's
    // three columns alone.
    if (master.fixFlags & camera.fixFlags & kFixRotation)
        return E_UNEXPECTED;
    writeCommon(prior, cameraIndex, rotation, weight, params);
    VM_RETURN_IF_FAILED(findRigPoseBlocks(camera, master, &prior->poseOffset, &prior->rigPoseOffset));
    // The rotation leads a pose block when it is free.
    if (prior->poseOffset != kNoOffset && !(camera.fixFlags & kFixRotation))
        prior->rotationOffset = prior->poseOffset;
    // A master block may exist for a free translation alone; the flag test keeps rotation columns
    // from being written over translation parameters.
    if (prior->rigPoseOffset != kNoOffset && !(master.fixFlags & kFixRotation))
        prior->rigRotationOffset = prior->rigPoseOffset;
    return S_OK;
}

} // namespace vm
