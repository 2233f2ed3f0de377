// The observation kernels of a camera model (slots 4 to 66 of its
// descriptor), written once as templates over a lens binding and an error
// metric policy; a model's kernels are these templates instantiated with its
// lens. Every kernel projects the homogeneous point through the camera
// (camera coordinates R (x, y, z) + w t, 1 / Z taken as 1 where Z is exactly
// 0), forms the residual projected minus observed, scales it by the camera's
// residualScale L and applies the metric:
//
//   observationCost (4 + m)          the metric's cost of the scaled squared
//                                    error s = ((du^2 + dv^2) L) L
//   observationCostAndError (11 + m) the same, and s before any metric
//   accumulatePointBlock (18 + 4m + c) the point's 3 x 3 block and gradient
//                                    over its free coordinates (c held)
//   accumulateCameraPointBlocks (46 + m) camera block, camera gradient, point
//                                    block and gradient, and the camera-point
//                                    rows J_c^T J_p for the point's elimination
//   accumulateCameraBlock (53 + m)   camera block and gradient of a fixed point
//   observationJacobian (60 + m)     weighted residual and its 2 x 4 Jacobian
//                                    with respect to the homogeneous point
//
// Blocks take J^T J on and above the diagonal of the kernel's row-major view
// (cameraBlock[j * stride + k], k >= j); gradients hold the negative
// gradient (J^T r is subtracted). Pure and allocation-free; called from many
// worker threads at once.
//
// A lens binding provides kMaxIntrinsicColumns, project(camera, q, uv) (the
// cost kernels' projection), projectWithJacobian(camera, q, uv, J) and
// intrinsicsJacobian(camera, q, uv, J, columns) -> count, the count being
// that of the model's intrinsic parameters free under the camera's flags.
// A metric policy provides cost(s, inputs) and weigh(r, L, inputs, r', M)
// with M = dr'/dr (2 x 2 row-major).
#pragma once

#include "applications/bundle/cameramodels/lens_models.h"
#include "applications/bundle/cameramodels/normal_equation_helpers.h"
#include "applications/bundle/cameramodels/pose_jacobians.h"
#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>

namespace vm {

// The values a metric may read: the track's parameters, the point's
// truncation weight and the point factor (each read only by the metrics
// that use it; the others may be null).
struct MetricInputs {
    const float* params;
    const float* weight;
    const float* factor;
};

namespace kernels_detail {

inline void cameraPoint(const AdjustedCamera& c, const double p[4], double q[3])
{
    const Matrix3& r = c.rotation;
    const double t[3] = {c.translation.x, c.translation.y, c.translation.z};
    for (int i = 0; i < 3; ++i)
        q[i] = r(i, 0) * p[0] + r(i, 1) * p[1] + r(i, 2) * p[2] + p[3] * t[i];
}

inline void scaledResidual(double scale, const double r[2], double out[2], double m[4])
{
    out[0] = scale * r[0];
    out[1] = scale * r[1];
    m[0] = scale, m[1] = 0.0, m[2] = 0.0, m[3] = scale;
}

// Dot product of two 2-row columns.
inline double dot2(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1]; }

} // namespace kernels_detail

template <std::uint32_t Metric>
struct MetricPolicy;

template <>
struct MetricPolicy<kMetricSquared> {
    static double cost(double s, const MetricInputs&) { return s; }
    static void weigh(const double r[2], double l, const MetricInputs&, double out[2], double m[4])
    {
        kernels_detail::scaledResidual(l, r, out, m);
    }
};

template <>
struct MetricPolicy<kMetricEuclidean> {
    static double cost(double s, const MetricInputs&) { return std::sqrt(s); }
    static void weigh(const double r[2], double l, const MetricInputs&, double out[2], double m[4])
    {
        reweightResidual2Euclidean(r, l, nullptr, out, m);
    }
};

template <>
struct MetricPolicy<kMetricHuber> {
    static double cost(double s, const MetricInputs& in)
    {
        const float t = in.params[3];
        const double threshold = static_cast<double>(t * t);
        if (s <= threshold)
            return s;
        return static_cast<double>(2.0f * t) * std::sqrt(s) - threshold;
    }
    static void weigh(const double r[2], double l, const MetricInputs& in, double out[2], double m[4])
    {
        reweightResidual2Huber(r, l, in.params, out, m);
    }
};

template <>
struct MetricPolicy<kMetricCauchy> {
    static double cost(double s, const MetricInputs& in)
    {
        return static_cast<double>(in.params[2]) * std::log(static_cast<double>(in.params[3]) * s + 1.0);
    }
    static void weigh(const double r[2], double l, const MetricInputs& in, double out[2], double m[4])
    {
        reweightResidual2Cauchy(r, l, in.params, out, m);
    }
};

template <>
struct MetricPolicy<kMetricGemanMcClure> {
    static double cost(double s, const MetricInputs& in) { return s / (static_cast<double>(in.params[2]) * s + 1.0); }
    static void weigh(const double r[2], double l, const MetricInputs& in, double out[2], double m[4])
    {
        reweightResidual2GemanMcClure(r, l, in.params, out, m);
    }
};

template <>
struct MetricPolicy<kMetricTruncated> {
    // The cost is capped at params[0]; the block kernels apply no cap: the
    // truncation reaches them through the point weight.
    static double cost(double s, const MetricInputs& in)
    {
        assert(in.weight != nullptr);
        const float w = *in.weight;
        const double v = static_cast<double>(w * w) * s;
        const double cap = in.params[0];
        return v > cap ? cap : v;
    }
    static void weigh(const double r[2], double l, const MetricInputs& in, double out[2], double m[4])
    {
        assert(in.weight != nullptr);
        kernels_detail::scaledResidual(static_cast<double>(*in.weight) * l, r, out, m);
    }
};

template <>
struct MetricPolicy<kMetricScaledTruncated> {
    static double cost(double s, const MetricInputs& in)
    {
        assert(in.factor != nullptr);
        const float q = *in.factor;
        return static_cast<double>(q * q) * MetricPolicy<kMetricTruncated>::cost(s, in);
    }
    static void weigh(const double r[2], double l, const MetricInputs& in, double out[2], double m[4])
    {
        assert(in.weight != nullptr && in.factor != nullptr);
        kernels_detail::scaledResidual(static_cast<double>(*in.weight) * l * static_cast<double>(*in.factor), r, out,
                                       m);
    }
};

// The lens of the fixed full-K pinhole model 0x200 (whose cost kernels
// 0x400 shares): no intrinsic columns whatever the flags.
struct FixedFullKLensBinding {
    static constexpr std::uint32_t kMaxIntrinsicColumns = 0;
    static void project(const AdjustedCamera& c, const double q[3], double uv[2])
    {
        double j[6];
        PinholeFullKLens::projectWithJacobian(c.intrinsics, q, uv, j);
    }
    static void projectWithJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6])
    {
        PinholeFullKLens::projectWithJacobian(c.intrinsics, q, uv, j);
    }
    static std::uint32_t intrinsicsJacobian(const AdjustedCamera& c, const double q[3], double uv[2], double j[6],
                                            double*)
    {
        projectWithJacobian(c, q, uv, j);
        return 0;
    }
};

// The kernels of one lens binding.
template <class Lens>
struct ObservationKernels {
    static constexpr std::uint32_t kMaxColumns = 6 + Lens::kMaxIntrinsicColumns;

    static double scaledSquaredError(const AdjustedCamera& c, const ImageObservation& o, const double p[4])
    {
        double q[3], uv[2];
        kernels_detail::cameraPoint(c, p, q);
        Lens::project(c, q, uv);
        const double du = uv[0] - static_cast<double>(o.x);
        const double dv = uv[1] - static_cast<double>(o.y);
        const double l = c.residualScale;
        return (du * du + dv * dv) * l * l;
    }

    template <std::uint32_t M>
    static double observationCost(const AdjustedCamera* c, const ImageObservation* o, const AdjustedPoint* p,
                                  const float* params, const float* factor, std::uint32_t)
    {
        const double s = scaledSquaredError(*c, *o, p->coordinates);
        return MetricPolicy<M>::cost(s, {params, &p->pointWeight, factor});
    }

    template <std::uint32_t M>
    static double observationCostAndError(const AdjustedCamera* c, const ImageObservation* o, const AdjustedPoint* p,
                                          const float* params, const float* factor, std::uint32_t,
                                          double* squaredError)
    {
        const double s = scaledSquaredError(*c, *o, p->coordinates);
        *squaredError = s;
        return MetricPolicy<M>::cost(s, {params, &p->pointWeight, factor});
    }

    // Projection, weighted residual and weighted point Jacobian Jw = M J.
    struct Weighted {
        double q[3];
        double rho[2];
        double m[4];
        double jw[6];
        double intrinsic[2 * (Lens::kMaxIntrinsicColumns + 1)];
        std::uint32_t intrinsicCount;
    };

    template <std::uint32_t M>
    static void weigh(const AdjustedCamera& c, const ImageObservation& o, const double p[4], const MetricInputs& in,
                      bool withIntrinsics, Weighted& w)
    {
        double uv[2], j[6];
        kernels_detail::cameraPoint(c, p, w.q);
        w.intrinsicCount = withIntrinsics ? Lens::intrinsicsJacobian(c, w.q, uv, j, w.intrinsic)
                                          : (Lens::projectWithJacobian(c, w.q, uv, j), 0u);
        const double r[2] = {uv[0] - static_cast<double>(o.x), uv[1] - static_cast<double>(o.y)};
        MetricPolicy<M>::weigh(r, c.residualScale, in, w.rho, w.m);
        for (int a = 0; a < 2; ++a)
            for (int k = 0; k < 3; ++k)
                w.jw[3 * a + k] = w.m[2 * a] * j[k] + w.m[2 * a + 1] * j[3 + k];
    }

    // The camera columns (2 doubles each): pose, then the weighted intrinsic
    // columns. Returns their number.
    static std::uint32_t cameraColumns(const AdjustedCamera& c, const double p[4], const Weighted& w, double* out)
    {
        std::uint32_t n = poseJacobian(w.q, w.jw, p, c.fixFlags, out);
        for (std::uint32_t k = 0; k < w.intrinsicCount; ++k, ++n) {
            const double* col = w.intrinsic + 2 * k;
            out[2 * n] = w.m[0] * col[0] + w.m[1] * col[1];
            out[2 * n + 1] = w.m[2] * col[0] + w.m[3] * col[1];
        }
        return n;
    }

    static void addCameraTerms(const double* columns, std::uint32_t n, const double rho[2], double* block,
                               std::uint64_t stride, double* gradient)
    {
        for (std::uint32_t j = 0; j < n; ++j) {
            const double* cj = columns + 2 * j;
            gradient[j] -= kernels_detail::dot2(cj, rho);
            for (std::uint32_t k = j; k < n; ++k)
                block[j * stride + k] += kernels_detail::dot2(cj, columns + 2 * k);
        }
    }

    // Jp = Jw H, H the columns of [R | t] of the free coordinates.
    static void pointJacobian(const AdjustedCamera& c, std::uint32_t form, const double jw[6], double jp[6])
    {
        Matrix3 h;
        planeHomographyFromPose(c.rotation, c.translation, form, h);
        for (int a = 0; a < 2; ++a)
            for (int k = 0; k < 3; ++k)
                jp[3 * a + k] = jw[3 * a] * h(0, k) + jw[3 * a + 1] * h(1, k) + jw[3 * a + 2] * h(2, k);
    }

    template <std::uint32_t M, std::uint32_t Form>
    static double accumulatePointBlock(const AdjustedCamera* c, const ImageObservation* o, std::uint32_t,
                                       PointEliminationContext* context, double pointBlock[9], double pointGradient[3])
    {
        const MetricInputs in{context->metricParams, context->point ? &context->point->pointWeight : nullptr,
                              context->pointFactor};
        Weighted w;
        weigh<M>(*c, *o, context->coordinates, in, false, w);
        double jp[6];
        pointJacobian(*c, Form, w.jw, jp);
        accumulatePointRows2(jp, w.rho, pointBlock, pointGradient);
        return w.rho[0] * w.rho[0] + w.rho[1] * w.rho[1];
    }

    template <std::uint32_t M>
    static double accumulateCameraPointBlocks(const AdjustedCamera* c, const ImageObservation* o,
                                              PointEliminationContext* context, std::uint32_t, double* cameraBlock,
                                              std::uint64_t stride, double* cameraGradient)
    {
        const MetricInputs in{context->metricParams, context->point ? &context->point->pointWeight : nullptr,
                              context->pointFactor};
        const double* p = context->coordinates;
        Weighted w;
        weigh<M>(*c, *o, p, in, true, w);
        double columns[2 * kMaxColumns];
        const std::uint32_t n = cameraColumns(*c, p, w, columns);
        double jp[6];
        pointJacobian(*c, context->fixedCoordinate, w.jw, jp);
        accumulatePointRows2(jp, w.rho, context->pointBlock, context->pointGradient);
        const std::uint32_t i = context->rowSetCount;
        context->rowSetCount = i + 1;
        CameraPointRowSet& set = context->rowSets[i];
        set.rowCount = n;
        double* rows = set.rows;
        for (std::uint32_t j = 0; j < n; ++j) {
            const double* cj = columns + 2 * j;
            for (int k = 0; k < 3; ++k)
                rows[3 * j + k] = cj[0] * jp[k] + cj[1] * jp[3 + k];
        }
        context->rowSets[i + 1].rows = rows + 3 * std::uint64_t(n);
        addCameraTerms(columns, n, w.rho, cameraBlock, stride, cameraGradient);
        return w.rho[0] * w.rho[0] + w.rho[1] * w.rho[1];
    }

    template <std::uint32_t M>
    static double accumulateCameraBlock(const AdjustedCamera* c, const ImageObservation* o, const double point[4],
                                        PointEliminationContext* context, const float* factor, std::uint32_t,
                                        double* cameraBlock, std::uint64_t stride, double* cameraGradient)
    {
        const MetricInputs in{context->metricParams, context->point ? &context->point->pointWeight : nullptr, factor};
        Weighted w;
        weigh<M>(*c, *o, point, in, true, w);
        double columns[2 * kMaxColumns];
        const std::uint32_t n = cameraColumns(*c, point, w, columns);
        addCameraTerms(columns, n, w.rho, cameraBlock, stride, cameraGradient);
        return w.rho[0] * w.rho[0] + w.rho[1] * w.rho[1];
    }

    template <std::uint32_t M>
    static int observationJacobian(const AdjustedCamera* c, const ImageObservation* o, const double point[4],
                                   const float* params, const float* weight, const float* factor, std::uint32_t,
                                   double* residual, double* jacobian)
    {
        Weighted w;
        weigh<M>(*c, *o, point, {params, weight, factor}, false, w);
        residual[0] = w.rho[0];
        residual[1] = w.rho[1];
        const Matrix3& r = c->rotation;
        const double t[3] = {c->translation.x, c->translation.y, c->translation.z};
        for (int a = 0; a < 2; ++a) {
            const double* row = w.jw + 3 * a;
            for (int k = 0; k < 3; ++k)
                jacobian[4 * a + k] = row[0] * r(0, k) + row[1] * r(1, k) + row[2] * r(2, k);
            jacobian[4 * a + 3] = row[0] * t[0] + row[1] * t[1] + row[2] * t[2];
        }
        return 2;
    }
};

// Which kernel groups a descriptor takes from a lens binding.
enum KernelGroups : std::uint32_t {
    kCostKernels = 0x1,        // slots 4..17
    kPointBlockKernels = 0x2,  // slots 18..45
    kCameraBlockKernels = 0x4, // slots 46..59
    kJacobianKernels = 0x8,    // slots 60..66
};

namespace kernels_detail {
template <class K, std::uint32_t... M>
constexpr void installMetrics(CameraModelType& d, std::uint32_t groups, std::integer_sequence<std::uint32_t, M...>)
{
    if (groups & kCostKernels) {
        ((d.observationCost[M] = &K::template observationCost<M>), ...);
        ((d.observationCostAndError[M] = &K::template observationCostAndError<M>), ...);
    }
    if (groups & kPointBlockKernels) {
        ((d.accumulatePointBlock[4 * M + 0] = &K::template accumulatePointBlock<M, 0>), ...);
        ((d.accumulatePointBlock[4 * M + 1] = &K::template accumulatePointBlock<M, 1>), ...);
        ((d.accumulatePointBlock[4 * M + 2] = &K::template accumulatePointBlock<M, 2>), ...);
        ((d.accumulatePointBlock[4 * M + 3] = &K::template accumulatePointBlock<M, 3>), ...);
    }
    if (groups & kCameraBlockKernels) {
        ((d.accumulateCameraPointBlocks[M] = &K::template accumulateCameraPointBlocks<M>), ...);
        ((d.accumulateCameraBlock[M] = &K::template accumulateCameraBlock<M>), ...);
    }
    if (groups & kJacobianKernels)
        ((d.observationJacobian[M] = &K::template observationJacobian<M>), ...);
}
} // namespace kernels_detail

// Fills the chosen kernel groups of a descriptor from one lens binding.
template <class Lens>
constexpr void installObservationKernels(CameraModelType& d, std::uint32_t groups)
{
    kernels_detail::installMetrics<ObservationKernels<Lens>>(d, groups,
                                                             std::make_integer_sequence<std::uint32_t, kMetricCount>());
}

// Copies the chosen kernel groups of one descriptor into another.
constexpr void copyObservationKernels(CameraModelType& d, const CameraModelType& from, std::uint32_t groups)
{
    for (std::uint32_t m = 0; m < kMetricCount; ++m) {
        if (groups & kCostKernels) {
            d.observationCost[m] = from.observationCost[m];
            d.observationCostAndError[m] = from.observationCostAndError[m];
        }
        if (groups & kPointBlockKernels)
            for (std::uint32_t k = 0; k < kPointFormCount; ++k)
                d.accumulatePointBlock[4 * m + k] = from.accumulatePointBlock[4 * m + k];
        if (groups & kCameraBlockKernels) {
            d.accumulateCameraPointBlocks[m] = from.accumulateCameraPointBlocks[m];
            d.accumulateCameraBlock[m] = from.accumulateCameraBlock[m];
        }
        if (groups & kJacobianKernels)
            d.observationJacobian[m] = from.observationJacobian[m];
    }
}

inline constexpr std::uint32_t kAllKernels = kCostKernels | kPointBlockKernels | kCameraBlockKernels | kJacobianKernels;
// What the two models of a shared lens hold in common: every group but the
// camera blocks, whose columns differ.
inline constexpr std::uint32_t kSharedKernels = kCostKernels | kPointBlockKernels | kJacobianKernels;

// The kernel slots of one lens binding (other members null): the chosen
// groups from the binding, the shared groups of `shared` when given.
template <class Lens>
constexpr CameraModelType makeObservationKernels(std::uint32_t groups, const CameraModelType* shared = nullptr)
{
    CameraModelType d{};
    if (shared)
        copyObservationKernels(d, *shared, kSharedKernels);
    installObservationKernels<Lens>(d, groups);
    return d;
}

// The kernel slots of the models that have observation kernels (every other
// member null), each instantiated in a translation unit of its own lens.
extern const CameraModelType kFullKPinholeKernels;   // 0x200
extern const CameraModelType kFocalPinholeKernels;   // 0x000
extern const CameraModelType kHeldFocalPinholeKernels; // 0x300
extern const CameraModelType kDivisionFocalKernels;  // 0x001
extern const CameraModelType kHeldDivisionFocalKernels; // 0x301
extern const CameraModelType kDivisionFullKKernels;  // 0x201
extern const CameraModelType kFocalCentrePinholeKernels; // 0x100
extern const CameraModelType kDivisionFocalCentreKernels; // 0x101
extern const CameraModelType kBrownFocalCentreKernels;  // 0x102
extern const CameraModelType kBrown4FocalCentreKernels; // 0x103
extern const CameraModelType kDivisionFreeFullKKernels; // 0x401
extern const CameraModelType kBrownFullKKernels;        // 0x402
extern const CameraModelType kBrownTangentialFocalCentreKernels;  // 0x104
extern const CameraModelType kBrown4TangentialFocalCentreKernels; // 0x105
extern const CameraModelType kPinholeFreeFullKKernels;  // 0x400
extern const CameraModelType kBrown4FullKKernels;       // 0x403
extern const CameraModelType kBrownTangentialFullKKernels;  // 0x404
extern const CameraModelType kBrown4TangentialFullKKernels; // 0x405

} // namespace vm
