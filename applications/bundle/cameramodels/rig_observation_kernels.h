// The camera blocks of the rig-mounted models (slots 46 to 59), written once
// over a lens binding: the camera projects through its composed pose, but
// its columns are those of its listed parameters, in the listing's order:
//
//   1. the camera's pose relative to its master (bits 0x1 / 0x2 of its flags),
//   2. the lens's intrinsic columns, weighted like the pose columns,
//   3. each node above, nearest first: its relative pose while the node is of
//      a rig family (0x01, 0x03) with a master other than itself, and at the
//      top the node's own rotation and translation as its world pose; only
//      bits 0x1 / 0x2 of a node's flags count, a node's intrinsics never do.
//
// The walk carries the Jacobian with respect to the homogeneous point in the
// current node's frame (Rows x 4): undoing a relative pose (R, t) maps the
// point to x_parent = R^T (x - W t) with W unchanged and the Jacobian to
// G <- [G3 R | G3 t + G4]. A node's columns are the pose Jacobian of G's
// first three columns at the point in its frame, so a node with both bits
// set adds no columns but still moves the point. The camera-and-point form
// takes the point Jacobian through the top node's pose; the camera-only form
// never reads it, and both give the same camera block, gradient and cost to
// the bit.
//
// A level's relative pose is its SensorPose, or for a node without one the
// composition R_node R_master^T, t_node - R t_master of the two poses. A
// rig-mounted camera without a master runs its free code's kernels.
//
// The column buffer holds 30 pose columns (the camera and four nodes) and
// the lens's intrinsic columns; longer chains are refused by the adjuster's
// preparation, and a node whose columns would not fit is asserted in debug
// builds and adds none. Pure: the kernels only read the cameras and sensor
// poses, which many cameras share, and run on many workers at once.
#pragma once

#include "applications/bundle/cameramodels/camera_parameter_blocks.h"
#include "applications/bundle/cameramodels/observation_kernels.h"

#include <cassert>
#include <cstdint>

namespace vm {

namespace rig_detail {

// The longest walk a kernel takes; preparation refuses cyclic chains, this
// only keeps a kernel handed one from running for ever.
inline constexpr std::uint32_t kMaxRigLevels = 64;

// The level's relative pose: the node's SensorPose, else the composition.
inline void levelPose(const AdjustedCamera& node, const AdjustedCamera& master, Matrix3& rotation, Vector3& translation)
{
    if (const SensorPose* s = node.sensorPose) {
        rotation = s->rotation;
        translation = s->translation;
        return;
    }
    composedRelativePose(node, master, rotation, translation);
}

// out = [G3 R | G3 t + G4] for Rows rows of 4.
template <int Rows>
void throughPose(const double* g, const Matrix3& r, const Vector3& t, double* out)
{
    const double tv[3] = {t.x, t.y, t.z};
    for (int a = 0; a < Rows; ++a) {
        const double* row = g + 4 * a;
        double* o = out + 4 * a;
        for (int k = 0; k < 3; ++k)
            o[k] = row[0] * r(0, k) + row[1] * r(1, k) + row[2] * r(2, k);
        o[3] = row[0] * tv[0] + row[1] * tv[1] + row[2] * tv[2] + row[3];
    }
}

template <int Rows>
std::uint32_t nodeColumns(const double x[3], const double* g, const double point[4], std::uint32_t flags, double* out)
{
    if constexpr (Rows == 2)
        return poseJacobianHomogeneous(x, g, point, flags, out);
    else
        return poseJacobianRigDepthModel(x, g, point, flags, out);
}

// What the walk leaves for the point Jacobian.
template <int Rows>
struct ChainEnd {
    double jacobian[4 * Rows]; // with respect to the point in the top node's frame
    const AdjustedCamera* top;
};

// Appends the columns of every node above `camera` (whose master is
// `master`) after the n already in `columns`; `q` is the camera-frame point
// and `jw` (Rows x 3) the weighted Jacobian there; `direct` (Rows values, or
// null) is a derivative with respect to W of its own, added to the W column
// at the camera level. Returns the new count.
template <int Rows>
std::uint32_t appendChainColumns(const AdjustedCamera& camera, const AdjustedCamera& master, const double q[3],
                                 const double* jw, const double point[4], double* columns, std::uint32_t n,
                                 std::uint32_t room, ChainEnd<Rows>& end, const double* direct = nullptr)
{
    const double w = point[3];
    Matrix3 r;
    Vector3 t;
    levelPose(camera, master, r, t);
    double g[4 * Rows];
    for (int a = 0; a < Rows; ++a) {
        for (int k = 0; k < 3; ++k)
            g[4 * a + k] = jw[3 * a] * r(0, k) + jw[3 * a + 1] * r(1, k) + jw[3 * a + 2] * r(2, k);
        g[4 * a + 3] = jw[3 * a] * t.x + jw[3 * a + 1] * t.y + jw[3 * a + 2] * t.z + (direct ? direct[a] : 0.0);
    }
    auto undo = [w](const Matrix3& rot, const Vector3& tr, const double in[3], double out[3]) {
        const double d[3] = {in[0] - w * tr.x, in[1] - w * tr.y, in[2] - w * tr.z};
        for (int k = 0; k < 3; ++k)
            out[k] = rot(0, k) * d[0] + rot(1, k) * d[1] + rot(2, k) * d[2];
    };
    double x[3];
    undo(r, t, q, x);
    const AdjustedCamera* node = &master;
    for (std::uint32_t level = 0;; ++level) {
        const std::uint32_t wanted = blocks_detail::posePartCount(node->fixFlags);
        assert(n + wanted <= room && "the chain needs more columns than the kernel holds");
        if (n + wanted <= room)
            n += nodeColumns<Rows>(x, g, point, node->fixFlags, columns + Rows * n);
        const AdjustedCamera* parent = rigChainParent(*node);
        if (!parent || level + 1 >= kMaxRigLevels)
            break;
        levelPose(*node, *parent, r, t);
        double next[4 * Rows];
        throughPose<Rows>(g, r, t, next);
        for (int i = 0; i < 4 * Rows; ++i)
            g[i] = next[i];
        double up[3];
        undo(r, t, x, up);
        x[0] = up[0], x[1] = up[1], x[2] = up[2];
        node = parent;
    }
    for (int i = 0; i < 4 * Rows; ++i)
        end.jacobian[i] = g[i];
    end.top = node;
    return n;
}

// The Jacobian with respect to the free world coordinates (held one left
// out, the others in increasing order): the top node's pose applied to the
// walk's Jacobian.
template <int Rows>
void chainPointJacobian(const ChainEnd<Rows>& end, std::uint32_t held, double* jp)
{
    double world[4 * Rows];
    throughPose<Rows>(end.jacobian, end.top->rotation, end.top->translation, world);
    for (int a = 0; a < Rows; ++a) {
        int c = 0;
        for (std::uint32_t k = 0; k < 4; ++k)
            if (k != held && c < 3)
                jp[3 * a + c++] = world[4 * a + k];
    }
}

} // namespace rig_detail

template <class Lens>
struct RigObservationKernels {
    using Free = ObservationKernels<Lens>;
    static constexpr std::uint32_t kMaxColumns = 30 + Lens::kMaxIntrinsicColumns;

    // The camera's columns along its chain; `end` for the point Jacobian.
    static std::uint32_t chainColumns(const AdjustedCamera& c, const AdjustedCamera& master, const double p[4],
                                      const typename Free::Weighted& w, double* columns, rig_detail::ChainEnd<2>& end)
    {
        const std::uint32_t own = Free::cameraColumns(c, p, w, columns);
        return rig_detail::appendChainColumns<2>(c, master, w.q, w.jw, p, columns, own, kMaxColumns, end);
    }

    template <std::uint32_t M>
    static double accumulateCameraPointBlocks(const AdjustedCamera* c, const ImageObservation* o,
                                              PointEliminationContext* context, std::uint32_t observation,
                                              double* cameraBlock, std::uint64_t stride, double* cameraGradient)
    {
        const AdjustedCamera* master = rigChainParent(*c);
        if (!master)
            return Free::template accumulateCameraPointBlocks<M>(c, o, context, observation, cameraBlock, stride,
                                                                 cameraGradient);
        const MetricInputs in{context->metricParams, context->point ? &context->point->pointWeight : nullptr,
                              context->pointFactor};
        const double* p = context->coordinates;
        typename Free::Weighted w;
        Free::template weigh<M>(*c, *o, p, in, true, w);
        double columns[2 * kMaxColumns];
        rig_detail::ChainEnd<2> end;
        const std::uint32_t n = chainColumns(*c, *master, p, w, columns, end);
        double jp[6];
        rig_detail::chainPointJacobian<2>(end, context->fixedCoordinate, jp);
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
        Free::addCameraTerms(columns, n, w.rho, cameraBlock, stride, cameraGradient);
        return w.rho[0] * w.rho[0] + w.rho[1] * w.rho[1];
    }

    template <std::uint32_t M>
    static double accumulateCameraBlock(const AdjustedCamera* c, const ImageObservation* o, const double point[4],
                                        PointEliminationContext* context, const float* factor,
                                        std::uint32_t observation, double* cameraBlock, std::uint64_t stride,
                                        double* cameraGradient)
    {
        const AdjustedCamera* master = rigChainParent(*c);
        if (!master)
            return Free::template accumulateCameraBlock<M>(c, o, point, context, factor, observation, cameraBlock,
                                                           stride, cameraGradient);
        const MetricInputs in{context->metricParams, context->point ? &context->point->pointWeight : nullptr, factor};
        typename Free::Weighted w;
        Free::template weigh<M>(*c, *o, point, in, true, w);
        double columns[2 * kMaxColumns];
        rig_detail::ChainEnd<2> end;
        const std::uint32_t n = chainColumns(*c, *master, point, w, columns, end);
        Free::addCameraTerms(columns, n, w.rho, cameraBlock, stride, cameraGradient);
        return w.rho[0] * w.rho[0] + w.rho[1] * w.rho[1];
    }
};

namespace rig_detail {
template <class K, std::uint32_t... M>
constexpr void installRigMetrics(CameraModelType& d, std::integer_sequence<std::uint32_t, M...>)
{
    ((d.accumulateCameraPointBlocks[M] = &K::template accumulateCameraPointBlocks<M>), ...);
    ((d.accumulateCameraBlock[M] = &K::template accumulateCameraBlock<M>), ...);
}
} // namespace rig_detail

// The rig camera-block slots (46..59) of one lens binding, every other
// member null.
template <class Lens>
constexpr CameraModelType makeRigCameraBlockKernels()
{
    CameraModelType d{};
    rig_detail::installRigMetrics<RigObservationKernels<Lens>>(
        d, std::make_integer_sequence<std::uint32_t, kMetricCount>());
    return d;
}

// The rig camera-block tables, each in the translation unit of its lens.
extern const CameraModelType kRigFocalPinholeKernels; // 0x01000000
extern const CameraModelType kRigHeldFocalPinholeKernels; // 0x01000300
extern const CameraModelType kRigFullKPinholeKernels; // 0x01000200
extern const CameraModelType kRigDivisionFocalKernels; // 0x01000001
extern const CameraModelType kRigHeldDivisionFocalKernels; // 0x01000301
extern const CameraModelType kRigDivisionFullKKernels; // 0x01000201
extern const CameraModelType kRigFocalCentrePinholeKernels; // 0x01000100
extern const CameraModelType kRigDivisionFocalCentreKernels; // 0x01000101
extern const CameraModelType kRigDivisionFreeFullKKernels; // 0x01000401
extern const CameraModelType kRigBrown4FocalCentreKernels; // 0x01000103
extern const CameraModelType kRigBrownTangentialFocalCentreKernels; // 0x01000104
extern const CameraModelType kRigBrown4TangentialFocalCentreKernels; // 0x01000105
extern const CameraModelType kRigPinholeFreeFullKKernels; // 0x01000400
extern const CameraModelType kRigBrownFullKKernels; // 0x01000402
extern const CameraModelType kRigBrown4FullKKernels; // 0x01000403
extern const CameraModelType kRigBrownTangentialFullKKernels; // 0x01000404
extern const CameraModelType kRigBrown4TangentialFullKKernels; // 0x01000405
// Every kernel slot (4..66) of 0x01000102, on its own normalised lens.
extern const CameraModelType kRigBrownFocalCentreKernels;

} // namespace vm
