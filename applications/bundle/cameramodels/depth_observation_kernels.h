// The observation kernels of the depth models 0x02000300 (a free scan face)
// and 0x03000300 (a face mounted on its scan): the focal-only pinhole of
// 0x300 with a third residual that pulls the point's depth towards the
// depth measured for the observation. Residual rows, always in this order:
//
//   e_x = f x q - x_o,  e_y = f y q - y_o   (q = 1 / z, 1 where z is 0)
//   e_d = a (f z / (W d) - f)               (d the measured depth, a the
//                                            camera's depth weight)
//
// with (x, y, z) = R (X, Y, Z) + W t. The cost kernels evaluate the depth
// row as ((f / d) z / W - f) a, the linearising kernels as A z - f a with
// A = f a / (W d); the two agree to rounding. The focal value is never a
// parameter: the cameras list their poses only.
//
// An observation has a depth term only when its index lies inside the
// camera's table (unsigned: an empty table admits none), the table is
// present, W^2 > 1e-15 (NaN excluded) and d is positive and finite; without
// one a = A = 0 and the depth row with its W term is exactly zero, so a
// point at infinity or a stored depth of 0 never spoils a block or a cost.
//
// The depth row depends on W directly (-A z / W). The free forms add that
// factor times S's third column to the point's W column (held coordinates 0
// to 2); the rig forms add it to the chain Jacobian's W column at the camera
// level, after the metric. Every form's point block is thus a sub-block of
// one 4 x 4 matrix.
//
// Metrics 1 to 4 go through the three-component reweighting; 0, 5 and 6
// scale by w, phi w and (phi w) kappa without a cap in the blocks and the
// export (the cost kernels cap through the shared metric costs). The export
// (slots 60..66) returns 3 and writes 3 residuals and a 3 x 4 Jacobian.
//
// Pure and allocation-free; called from many worker threads at once.
#pragma once

#include "applications/bundle/cameramodels/camera_parameter_blocks.h"
#include "applications/bundle/cameramodels/normal_equation_helpers.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/pose_jacobians.h"
#include "applications/bundle/cameramodels/projection_basics.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"
#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace vm {

namespace depth_detail {

// The measured depth of an observation: true with d and the weight a when
// the observation has a depth term, else false with d = 1 and a = 0.
inline bool measuredDepth(const AdjustedCamera& c, const ImageObservation& o, double pw, double& d, double& a)
{
    d = 1.0;
    a = 0.0;
    if (o.depthIndex >= c.depthCount || !c.depthTable || !(pw * pw > kDirectionWeight2))
        return false;
    const double v = c.depthTable[o.depthIndex];
    if (!(v > 0.0) || !std::isfinite(v))
        return false;
    d = v;
    a = c.depthWeight;
    return true;
}

// r = g e, S = g I.
inline void scaled3(double g, const double e[3], double r[3], double s[9])
{
    for (int i = 0; i < 3; ++i)
        r[i] = g * e[i];
    for (int i = 0; i < 9; ++i)
        s[i] = i % 4 == 0 ? g : 0.0;
}

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace depth_detail

// The three-row metric step: r' and S = dr'/de from the unweighted residual
// and the observation weight.
template <std::uint32_t Metric>
inline void weighDepthResidual(const double e[3], double w, const MetricInputs& in, double r[3], double s[9])
{
    if constexpr (Metric == kMetricSquared)
        depth_detail::scaled3(w, e, r, s);
    else if constexpr (Metric == kMetricEuclidean)
        reweightResidual3Euclidean(e, w, nullptr, r, s);
    else if constexpr (Metric == kMetricHuber)
        reweightResidual3Huber(e, w, in.params, r, s);
    else if constexpr (Metric == kMetricCauchy)
        reweightResidual3Cauchy(e, w, in.params, r, s);
    else if constexpr (Metric == kMetricGemanMcClure)
        reweightResidual3GemanMcClure(e, w, in.params, r, s);
    else if constexpr (Metric == kMetricTruncated)
        depth_detail::scaled3(static_cast<double>(*in.weight) * w, e, r, s);
    else
        depth_detail::scaled3(static_cast<double>(*in.weight) * w * static_cast<double>(*in.factor), e, r, s);
}

struct DepthObservationKernels {
    // The most pose columns one call holds: the camera and four nodes.
    static constexpr std::uint32_t kMaxColumns = 30;

    // The observation's raw value w^2 (e_x^2 + e_y^2 + e_d^2), in the cost
    // kernels' order of evaluation.
    static double squaredError(const AdjustedCamera& c, const ImageObservation& o, const double p[4])
    {
        double q[3];
        kernels_detail::cameraPoint(c, p, q);
        const double f = c.intrinsics.focal;
        const double iz = safeReciprocal(q[2]);
        const double ex = f * q[0] * iz - static_cast<double>(o.x);
        const double ey = f * q[1] * iz - static_cast<double>(o.y);
        double d, a, ed = 0.0;
        if (depth_detail::measuredDepth(c, o, p[3], d, a))
            ed = ((f / d) * q[2] / p[3] - f) * a;
        const double w = c.residualScale;
        return (ed * ed + ey * ey + ex * ex) * w * w;
    }

    template <std::uint32_t M>
    static double observationCost(const AdjustedCamera* c, const ImageObservation* o, const AdjustedPoint* p,
                                  const float* params, const float* factor, std::uint32_t)
    {
        return MetricPolicy<M>::cost(squaredError(*c, *o, p->coordinates), {params, &p->pointWeight, factor});
    }

    template <std::uint32_t M>
    static double observationCostAndError(const AdjustedCamera* c, const ImageObservation* o, const AdjustedPoint* p,
                                          const float* params, const float* factor, std::uint32_t,
                                          double* squaredErrorOut)
    {
        const double s = squaredError(*c, *o, p->coordinates);
        *squaredErrorOut = s;
        return MetricPolicy<M>::cost(s, {params, &p->pointWeight, factor});
    }

    // The weighted residual, S, the weighted Jacobian with respect to the
    // camera-space point (S D) and the direct derivative with respect to W.
    struct Weighted {
        double q[3];
        double rho[3];
        double s[9];
        double jw[9];
        double jW[3];
    };

    template <std::uint32_t M>
    static void weigh(const AdjustedCamera& c, const ImageObservation& o, const double p[4], const MetricInputs& in,
                      Weighted& w)
    {
        kernels_detail::cameraPoint(c, p, w.q);
        const double f = c.intrinsics.focal;
        const double iz = safeReciprocal(w.q[2]);
        const double u = f * w.q[0] * iz, v = f * w.q[1] * iz;
        double d, a, depthFactor = 0.0, gW = 0.0;
        if (depth_detail::measuredDepth(c, o, p[3], d, a)) {
            depthFactor = f * a / (p[3] * d);
            gW = -depthFactor * w.q[2] / p[3];
        }
        const double e[3] = {u - static_cast<double>(o.x), v - static_cast<double>(o.y), depthFactor * w.q[2] - f * a};
        weighDepthResidual<M>(e, c.residualScale, in, w.rho, w.s);
        Matrix3 s, dq;
        for (int i = 0; i < 9; ++i)
            s.m[i] = w.s[i];
        const double rows[9] = {f * iz, 0.0, -u * iz, 0.0, f * iz, -v * iz, 0.0, 0.0, depthFactor};
        for (int i = 0; i < 9; ++i)
            dq.m[i] = rows[i];
        Matrix3 jw;
        multiplyMatrix3(s, dq, jw);
        for (int i = 0; i < 9; ++i)
            w.jw[i] = jw.m[i];
        for (int i = 0; i < 3; ++i)
            w.jW[i] = gW * w.s[3 * i + 2];
    }

    static double cost(const Weighted& w) { return depth_detail::dot3(w.rho, w.rho); }

    // Jp over the free coordinates (the held one left out): S D H, with the
    // direct W term in the W column.
    static void pointJacobian(const AdjustedCamera& c, std::uint32_t held, const Weighted& w, double jp[9])
    {
        Matrix3 h, jw, out;
        planeHomographyFromPose(c.rotation, c.translation, held, h);
        for (int i = 0; i < 9; ++i)
            jw.m[i] = w.jw[i];
        multiplyMatrix3(jw, h, out);
        for (int i = 0; i < 9; ++i)
            jp[i] = out.m[i];
        if (held < 3)
            for (int a = 0; a < 3; ++a)
                jp[3 * a + 2] += w.jW[a];
    }

    static void addCameraTerms(const double* columns, std::uint32_t n, const double rho[3], double* block,
                               std::uint64_t stride, double* gradient)
    {
        for (std::uint32_t j = 0; j < n; ++j) {
            const double* cj = columns + 3 * j;
            gradient[j] -= depth_detail::dot3(cj, rho);
            for (std::uint32_t k = j; k < n; ++k)
                block[j * stride + k] += depth_detail::dot3(cj, columns + 3 * k);
        }
    }

    // The cross rows J_c^T J_p of one observation and the next entry's start.
    static void appendCrossRows(PointEliminationContext* context, const double* columns, std::uint32_t n,
                                const double jp[9])
    {
        const std::uint32_t i = context->rowSetCount;
        context->rowSetCount = i + 1;
        CameraPointRowSet& set = context->rowSets[i];
        set.rowCount = n;
        double* rows = set.rows;
        for (std::uint32_t j = 0; j < n; ++j) {
            const double* cj = columns + 3 * j;
            for (int k = 0; k < 3; ++k)
                rows[3 * j + k] = cj[0] * jp[k] + cj[1] * jp[3 + k] + cj[2] * jp[6 + k];
        }
        context->rowSets[i + 1].rows = rows + 3 * std::uint64_t(n);
    }

    static MetricInputs contextInputs(const PointEliminationContext* context, const float* factor)
    {
        return {context->metricParams, context->point ? &context->point->pointWeight : nullptr, factor};
    }

    template <std::uint32_t M, std::uint32_t Form>
    static double accumulatePointBlock(const AdjustedCamera* c, const ImageObservation* o, std::uint32_t,
                                       PointEliminationContext* context, double pointBlock[9], double pointGradient[3])
    {
        Weighted w;
        weigh<M>(*c, *o, context->coordinates, contextInputs(context, context->pointFactor), w);
        double jp[9];
        pointJacobian(*c, Form, w, jp);
        accumulatePointRows3(jp, w.rho, pointBlock, pointGradient);
        return cost(w);
    }

    // The free camera blocks: the camera's own pose only.
    template <std::uint32_t M>
    static double accumulateCameraPointBlocks(const AdjustedCamera* c, const ImageObservation* o,
                                              PointEliminationContext* context, std::uint32_t, double* cameraBlock,
                                              std::uint64_t stride, double* cameraGradient)
    {
        const double* p = context->coordinates;
        Weighted w;
        weigh<M>(*c, *o, p, contextInputs(context, context->pointFactor), w);
        double columns[3 * 6];
        const std::uint32_t n = poseJacobianDepthModel(w.q, w.jw, p, c->fixFlags, columns);
        double jp[9];
        pointJacobian(*c, context->fixedCoordinate, w, jp);
        accumulatePointRows3(jp, w.rho, context->pointBlock, context->pointGradient);
        appendCrossRows(context, columns, n, jp);
        addCameraTerms(columns, n, w.rho, cameraBlock, stride, cameraGradient);
        return cost(w);
    }

    template <std::uint32_t M>
    static double accumulateCameraBlock(const AdjustedCamera* c, const ImageObservation* o, const double point[4],
                                        PointEliminationContext* context, const float* factor, std::uint32_t,
                                        double* cameraBlock, std::uint64_t stride, double* cameraGradient)
    {
        Weighted w;
        weigh<M>(*c, *o, point, contextInputs(context, factor), w);
        double columns[3 * 6];
        const std::uint32_t n = poseJacobianDepthModel(w.q, w.jw, point, c->fixFlags, columns);
        addCameraTerms(columns, n, w.rho, cameraBlock, stride, cameraGradient);
        return cost(w);
    }

    // The rig camera blocks: the camera's pose relative to its master, then
    // every node up the mount chain; without a master the free blocks.
    static std::uint32_t chainColumns(const AdjustedCamera& c, const AdjustedCamera& master, const double p[4],
                                      const Weighted& w, double* columns, rig_detail::ChainEnd<3>& end)
    {
        const std::uint32_t own = poseJacobianDepthModel(w.q, w.jw, p, c.fixFlags, columns);
        return rig_detail::appendChainColumns<3>(c, master, w.q, w.jw, p, columns, own, kMaxColumns, end, w.jW);
    }

    template <std::uint32_t M>
    static double accumulateRigCameraPointBlocks(const AdjustedCamera* c, const ImageObservation* o,
                                                 PointEliminationContext* context, std::uint32_t observation,
                                                 double* cameraBlock, std::uint64_t stride, double* cameraGradient)
    {
        const AdjustedCamera* master = rigChainParent(*c);
        if (!master)
            return accumulateCameraPointBlocks<M>(c, o, context, observation, cameraBlock, stride, cameraGradient);
        const double* p = context->coordinates;
        Weighted w;
        weigh<M>(*c, *o, p, contextInputs(context, context->pointFactor), w);
        double columns[3 * kMaxColumns];
        rig_detail::ChainEnd<3> end;
        const std::uint32_t n = chainColumns(*c, *master, p, w, columns, end);
        double jp[9];
        rig_detail::chainPointJacobian<3>(end, context->fixedCoordinate, jp);
        accumulatePointRows3(jp, w.rho, context->pointBlock, context->pointGradient);
        appendCrossRows(context, columns, n, jp);
        addCameraTerms(columns, n, w.rho, cameraBlock, stride, cameraGradient);
        return cost(w);
    }

    template <std::uint32_t M>
    static double accumulateRigCameraBlock(const AdjustedCamera* c, const ImageObservation* o, const double point[4],
                                           PointEliminationContext* context, const float* factor,
                                           std::uint32_t observation, double* cameraBlock, std::uint64_t stride,
                                           double* cameraGradient)
    {
        const AdjustedCamera* master = rigChainParent(*c);
        if (!master)
            return accumulateCameraBlock<M>(c, o, point, context, factor, observation, cameraBlock, stride,
                                            cameraGradient);
        Weighted w;
        weigh<M>(*c, *o, point, contextInputs(context, factor), w);
        double columns[3 * kMaxColumns];
        rig_detail::ChainEnd<3> end;
        const std::uint32_t n = chainColumns(*c, *master, point, w, columns, end);
        addCameraTerms(columns, n, w.rho, cameraBlock, stride, cameraGradient);
        return cost(w);
    }

    template <std::uint32_t M>
    static int observationJacobian(const AdjustedCamera* c, const ImageObservation* o, const double point[4],
                                   const float* params, const float* weight, const float* factor, std::uint32_t,
                                   double* residual, double* jacobian)
    {
        Weighted w;
        weigh<M>(*c, *o, point, {params, weight, factor}, w);
        double q[3], m[16];
        projectDepthModelPoint(c->rotation, c->translation, point, q, m);
        for (int a = 0; a < 3; ++a) {
            residual[a] = w.rho[a];
            const double* row = w.jw + 3 * a;
            for (int k = 0; k < 4; ++k)
                jacobian[4 * a + k] = row[0] * m[k] + row[1] * m[4 + k] + row[2] * m[8 + k];
            jacobian[4 * a + 3] += w.jW[a];
        }
        return 3;
    }
};

namespace depth_detail {
template <bool Rig, std::uint32_t... M>
constexpr void installDepthMetrics(CameraModelType& d, std::integer_sequence<std::uint32_t, M...>)
{
    using K = DepthObservationKernels;
    if constexpr (Rig) {
        ((d.accumulateCameraPointBlocks[M] = &K::template accumulateRigCameraPointBlocks<M>), ...);
        ((d.accumulateCameraBlock[M] = &K::template accumulateRigCameraBlock<M>), ...);
        return;
    } else {
        ((d.observationCost[M] = &K::template observationCost<M>), ...);
        ((d.observationCostAndError[M] = &K::template observationCostAndError<M>), ...);
        ((d.accumulatePointBlock[4 * M + 0] = &K::template accumulatePointBlock<M, 0>), ...);
        ((d.accumulatePointBlock[4 * M + 1] = &K::template accumulatePointBlock<M, 1>), ...);
        ((d.accumulatePointBlock[4 * M + 2] = &K::template accumulatePointBlock<M, 2>), ...);
        ((d.accumulatePointBlock[4 * M + 3] = &K::template accumulatePointBlock<M, 3>), ...);
        ((d.accumulateCameraPointBlocks[M] = &K::template accumulateCameraPointBlocks<M>), ...);
        ((d.accumulateCameraBlock[M] = &K::template accumulateCameraBlock<M>), ...);
        ((d.observationJacobian[M] = &K::template observationJacobian<M>), ...);
    }
}
} // namespace depth_detail

// Slots 4..66 of the free depth model (every other member null).
constexpr CameraModelType makeDepthKernels()
{
    CameraModelType d{};
    depth_detail::installDepthMetrics<false>(d, std::make_integer_sequence<std::uint32_t, kMetricCount>());
    return d;
}

// Slots 46..59 of the rig-mounted depth model (every other member null).
constexpr CameraModelType makeRigDepthCameraBlockKernels()
{
    CameraModelType d{};
    depth_detail::installDepthMetrics<true>(d, std::make_integer_sequence<std::uint32_t, kMetricCount>());
    return d;
}

extern const CameraModelType kDepthKernels; // 0x02000300
extern const CameraModelType kRigDepthCameraBlockKernels; // 0x03000300, slots 46..59

} // namespace vm
