/*
 * Ties two camera poses together in a least-squares problem through two residuals, the rotation
 * vector of Q = R1 R2^T and the difference of the camera centres, each with its own weight and
 * metric state. A build or init call validates the record and fills in parameter offsets, and an
 * operation table indexed by pose kind, rig use and metric supplies the functions that run on the
 * stored constraint. Linearizing a term chains the metric's Jacobian into one column per free
 * parameter and adds the column products to the cameras' blocks, while the cost path evaluates the
 * same raw residuals without derivatives. Truncating metrics keep data in the metric state:
 * preparing and linearizing refresh it, the cost path only reads it. In a rig pair camera 1's pose
 * is a relative pose composed with a master's, so its columns cover both.
 */
#include "applications/bundle/pairs/camera_pair_constraint.h"

#include "applications/bundle/cameramodels/pose_parameter_kinds.h"
#include "applications/bundle/priors/camera_position_prior.h"
#include "applications/bundle/priors/single_camera_prior.h"
#include "applications/bundle/records/axis_reweighting.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/core/base/object_model.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace vm {
namespace {

using prior_detail::Column;

constexpr bool truncated(std::uint32_t m) { return m == kMetricTruncated || m == kMetricScaledTruncated; }

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// out = a b (row-major 3 x 3); out is not an operand.
void mul(const double a[9], const double b[9], double out[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}
// out = a b^T.
void mulT(const double a[9], const double b[9], double out[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = a[3 * i] * b[3 * j] + a[3 * i + 1] * b[3 * j + 1] + a[3 * i + 2] * b[3 * j + 2];
}
// out must not be a, because entries would be overwritten before they are read.
void transpose(const double a[9], double out[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = a[3 * j + i];
}
// R^T p.
void rotateT(const double r[9], const double p[3], double out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = r[i] * p[0] + r[3 + i] * p[1] + r[6 + i] * p[2];
}
// out must not be a or b: out[0] is written while a[0] and b[0] are still needed for the other two
// components.
void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
// C = -R^T t.
void centreOf(const double r[9], const double t[3], double out[3])
{
    rotateT(r, t, out);
    for (int i = 0; i < 3; ++i)
        out[i] = -out[i];
}
// Lets the translation be indexed as [0..2], which relies on x, y and z being adjacent doubles in
// that order.
const double* tr(const AdjustedCamera& c) { return &c.translation.x; }

// The pieces of the rotation vector of Q.
struct RotationPieces {
    double v[3];  // skew part
    double n;     // |v|^2, 1 when exactly 0
    double theta;
    double sine;  // |v| / 2
    double x[3];  // the rotation vector
};

// Takes the angle from trace and skew part together and the axis from the skew part alone. A
// quarter turn about z has trace 1 and v = (0, 0, 2), so a = 0, sine = 1, theta = pi/2 and x = (0,
// 0, pi/2).
RotationPieces rotationPieces(const double q[9])
{
    RotationPieces p;
    // The trace of a rotation is 1 + 2 cos(theta), so a is the cosine; rounding can carry it
    // slightly outside [-1, 1].
    double a = (q[0] + q[4] + q[8] - 1.0) * 0.5;
    a = a < 1.0 ? a : 1.0; // a NaN becomes 1
    a = a > -1.0 ? a : -1.0;
    p.v[0] = q[7] - q[5];
    p.v[1] = q[2] - q[6];
    p.v[2] = q[3] - q[1];
    const double n = dot3(p.v, p.v);
    p.sine = 0.5 * std::sqrt(n);
    // atan2 keeps its precision near 0 and pi, where acos of the trace alone would lose digits.
    // sine is never negative, so theta lies in [0, pi].
    p.theta = std::atan2(p.sine, a);
    // The substitute 1 keeps later divisions by n and sqrt(n) finite. For the identity theta is 0
    // as well, so x comes out as the zero vector.
    p.n = n == 0.0 ? 1.0 : n;
    // With no skew part the angle is either 0 or pi, and v no longer tells the axis. For Q =
    // diag(-1, -1, 1) the trace is -1, k becomes 2, u = (0, 0, 1) and x = (0, 0, pi).
    if (n == 0.0 && p.theta != 0.0) {
        // A half turn: Q = 2 u u^T - I, so (Q + I) / 2 = u u^T; its column
        // with the largest diagonal entry is the best-conditioned multiple of u.
        int k = 0;
        for (int i = 1; i < 3; ++i)
            if (q[4 * i] > q[4 * k])
                k = i;
        // This column is the axis times its own component k, so normalising it yields the axis
        // whose component k is not negative; u and -u describe the same half turn.
        double u[3] = {0.5 * (q[k] + (k == 0)), 0.5 * (q[3 + k] + (k == 1)), 0.5 * (q[6 + k] + (k == 2))};
        const double len = std::sqrt(dot3(u, u));
        for (int i = 0; i < 3; ++i)
            p.x[i] = len > 0.0 ? p.theta * u[i] / len : 0.0;
        return p;
    }
    const double m = p.theta / std::sqrt(p.n);
    for (int i = 0; i < 3; ++i)
        p.x[i] = m * p.v[i];
    return p;
}

// The Jacobian-side robust step of a metric: r' and M = dr'/dx (symmetric).
template <std::uint32_t M>
void robustStep(const double x[3], double w, const MetricState& state, double r[3], double m[9])
{
    // The metric is a template argument, so each instantiation keeps one branch. The callers chain
    // m into their columns, so r and m have to describe the same scaling of x.
    if constexpr (M == kMetricEuclidean) {
        reweightResidual3Euclidean(x, w, state.params, r, m);
    } else if constexpr (M == kMetricHuber) {
        reweightResidual3Huber(x, w, state.params, r, m);
    } else if constexpr (M == kMetricCauchy) {
        reweightResidual3Cauchy(x, w, state.params, r, m);
    } else if constexpr (M == kMetricGemanMcClure) {
        reweightResidual3GemanMcClure(x, w, state.params, r, m);
    } else {
        // Metrics without a branch of their own scale linearly: r' = f x and M = f I. For the
        // truncating ones f also holds the factor read from the state, which is treated as
        // constant in the derivative, so prepareTruncation has to come first.
        const double f = truncated(M) ? w * truncationFactor(state, M == kMetricScaledTruncated) : w;
        for (int i = 0; i < 9; ++i)
            m[i] = 0.0;
        for (int i = 0; i < 3; ++i) {
            r[i] = f * x[i];
            m[4 * i] = f;
        }
    }
}

// The cost-side map of a metric: |r'|^2.
template <std::uint32_t M>
double termCost(const double x[3], double w, const MetricState& state)
{
    double r[3];
    if constexpr (M == kMetricEuclidean) {
        scaleResidual3Euclidean(x, w, r);
    } else if constexpr (M == kMetricHuber) {
        scaleResidual3Huber(x, w, state.params, r);
    } else if constexpr (M == kMetricCauchy) {
        scaleResidual3Cauchy(x, w, state.params, r);
    } else if constexpr (M == kMetricGemanMcClure) {
        // The squared result is s / (p s + 1) with s = |w x|^2 and p = params[2], which levels off
        // at 1 / p for large residuals. With p = 1 and |w x| = 3 the cost is 9 / 10.
        double e[3] = {w * x[0], w * x[1], w * x[2]};
        const double k = 1.0 / std::sqrt(double(state.params[2]) * dot3(e, e) + 1.0);
        for (int i = 0; i < 3; ++i)
            r[i] = k * e[i];
    } else {
        // Reads the truncation state as it stands; nothing on the cost path updates it.
        const double f = truncated(M) ? w * truncationFactor(state, M == kMetricScaledTruncated) : w;
        for (int i = 0; i < 3; ++i)
            r[i] = f * x[i];
    }
    return dot3(r, r);
}

// The rotation term's residual r', D = dr'/dv and e = dr'/d(tr Q) at Q =
// A B^T; returns |r'|^2. At exactly zero angle D is half the step's
// Jacobian at a zero residual (v = 2 theta axis there) and e is 0.
template <std::uint32_t M>
double pairRotationResidual(MetricState& state, double w, const double a[9], const double b[9], double d[9],
                            double e[3], double r[3])
{
    double q[9];
    mulT(a, b, q);
    const RotationPieces p = rotationPieces(q);
    // Has to precede robustStep, which reads the state written here. The value passed is the
    // squared length of the weighted residual before any metric is applied.
    if constexpr (truncated(M))
        prepareTruncation(state, w * w * dot3(p.x, p.x));
    double m[9];
    robustStep<M>(p.x, w, state, r, m);
    // Near the identity x is about v / 2, hence the factor one half. The general formulas below
    // would give D = 0 here, since k is theta / sn and theta is 0.
    if (p.theta == 0.0) {
        for (int i = 0; i < 9; ++i)
            d[i] = 0.5 * m[i];
        e[0] = e[1] = e[2] = 0.0;
        return 0.0;
    }
    const double sn = std::sqrt(p.n);
    const double k = p.theta / sn;
    // The angle is differentiated through the trace: d(theta)/d(tr Q) = -1 / (2 sin theta), and v
    // / sn is the axis. At an exact half turn sine is 0 and kappa is set to 0 instead of dividing
    // by it.
    const double kappa = p.sine != 0.0 ? -0.5 / (sn * p.sine) : 0.0;
    for (int i = 0; i < 3; ++i) {
        e[i] = kappa * (m[3 * i] * p.v[0] + m[3 * i + 1] * p.v[1] + m[3 * i + 2] * p.v[2]);
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            // The projection I - v v^T / n drops changes along v, because the length of v only
            // encodes the angle, and that is already counted through e. Without it the angle
            // change would enter twice.
            for (int l = 0; l < 3; ++l)
                s += m[3 * i + l] * ((l == j ? 1.0 : 0.0) - p.v[l] * p.v[j] / p.n);
            d[3 * i + j] = k * s;
        }
    }
    return dot3(r, r);
}

// The three rotation columns of a pose whose increment k changes Q by
// sign * A [e_k]x B, at `position` onwards: D s(dQ) + e tr(dQ).
std::uint32_t rotationColumns(const double a[9], const double b[9], double sign, const double d[9],
                              const double e[3], std::uint32_t position, Column* out)
{
    // Works for both cameras and the master because each increment of Q has the form A [e_k]x B.
    // The skew part and trace of dQ are taken with the same index pattern as in rotationPieces,
    // which D and e depend on.
    for (std::uint32_t k = 0; k < 3; ++k) {
        double kx[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}; // [e_k]x
        const std::uint32_t i = (k + 1) % 3, j = (k + 2) % 3;
        kx[3 * j + i] = 1.0;
        kx[3 * i + j] = -1.0;
        double ak[9], dq[9];
        mul(a, kx, ak);
        mul(ak, b, dq);
        const double s[3] = {sign * (dq[7] - dq[5]), sign * (dq[2] - dq[6]), sign * (dq[3] - dq[1])};
        const double t = sign * (dq[0] + dq[4] + dq[8]);
        Column& c = out[k];
        c.position = position + k;
        for (int row = 0; row < 3; ++row)
            c.j[row] = d[3 * row] * s[0] + d[3 * row + 1] * s[1] + d[3 * row + 2] * s[2] + e[row] * t;
    }
    return 3;
}

// A position column M dx.
void positionColumn(const double m[9], const double dx[3], std::uint32_t position, Column& c)
{
    c.position = position;
    for (int i = 0; i < 3; ++i)
        c.j[i] = m[3 * i] * dx[0] + m[3 * i + 1] * dx[1] + m[3 * i + 2] * dx[2];
}

// Translation columns: dx/d(t_k) = sign * R^T e_k (row k of R).
std::uint32_t translationColumns(const double m[9], const double r[9], double sign, std::uint32_t position,
                                 Column* out)
{
    // From C = -R^T t, moving t_k by one moves the centre by minus row k of R. As x = C1 - C2,
    // camera 1 and the master pass sign -1 and camera 2 passes +1.
    for (std::uint32_t k = 0; k < 3; ++k) {
        const double dx[3] = {sign * r[3 * k], sign * r[3 * k + 1], sign * r[3 * k + 2]};
        positionColumn(m, dx, position + k, out[k]);
    }
    return 3;
}

// Rotation columns of the position term: dx/d(omega_k) = L (a x e_k), with
// L a rotation transposed (or the identity when null) times sign.
std::uint32_t crossColumns(const double m[9], const double* lt, const double a[3], double sign,
                           std::uint32_t position, Column* out)
{
    // Columns start out in the frame of a, and lt then turns them into the frame of the residual;
    // the metric's M is applied last, in positionColumn.
    for (std::uint32_t k = 0; k < 3; ++k) {
        double ek[3] = {0, 0, 0}, c[3], dx[3];
        ek[k] = 1.0;
        cross(a, ek, c);
        if (lt)
            rotateT(lt, c, dx);
        else
            std::memcpy(dx, c, sizeof(dx));
        for (double& v : dx)
            v *= sign;
        positionColumn(m, dx, position + k, out[k]);
    }
    return 3;
}

// Where a pose's parts sit in its owner's vector (kNoOffset: not taken).
struct PoseSlots {
    std::uint32_t rotation = kNoOffset;
    std::uint32_t translation = kNoOffset;
};
// Free parts are packed without gaps. With offset 6 and both parts free, rotation sits at 6 and
// translation at 9; with rotation fixed, translation moves up to 6. A pose without a block yields
// no slots whatever its flags say.
PoseSlots poseSlots(std::uint32_t flags, std::uint32_t offset)
{
    PoseSlots s;
    if (offset == kNoOffset)
        return s;
    if (!(flags & kFixRotation))
        s.rotation = offset;
    if (!(flags & kFixTranslation))
        s.translation = offset + (flags & kFixRotation ? 0u : 3u);
    return s;
}

// Adds one term's columns: camera 1's (own and master together) and camera
// 2's. FreePair requests only the blocks it adds to; RigPair always
// requests camera 1's diagonal block, its right-hand side and the pair
// block. The pair block is requested as (owner, other); the coupling of the
// owner's value i with the other's value j lies at j * pitch + i.
HRESULT accumulateTerm(BlockAccessor* accessor, bool rig, bool firstOwns, std::uint32_t camera1,
                       const Column* c1, std::uint32_t n1, std::uint32_t camera2, const Column* c2, std::uint32_t n2,
                       const double r[3])
{
    // Both lambdas share h and pitch, and each matrixBlock call replaces them. coupling writes to
    // whichever block was requested last, so its request has to come directly before it.
    double* h = nullptr;
    std::uint64_t pitch = 0;
    auto diagonal = [&](std::uint32_t camera, const Column* c, std::uint32_t n) -> HRESULT {
        VM_RETURN_IF_FAILED(accessor->matrixBlock(camera, camera, &h, &pitch));
        double* b = accessor->rhsBlock(camera);
        prior_detail::accumulateColumns(c, n, r, h, pitch, b);
        return S_OK;
    };
    // Only the one off-diagonal block is filled, not its mirror image. With pitch 8, owner value 1
    // and other value 2, the product lands at 2 * 8 + 1 = 17.
    auto coupling = [&](const Column* owner, std::uint32_t no, const Column* other, std::uint32_t nt) {
        for (std::uint32_t u = 0; u < no; ++u)
            for (std::uint32_t v = 0; v < nt; ++v)
                h[other[v].position * pitch + owner[u].position] += dot3(owner[u].j, other[v].j);
    };
    // In a free pair camera 1 is the owner, because swapToOwner reorders the constraint itself;
    // that is why firstOwns is not looked at here.
    if (!rig) {
        if (n1)
            VM_RETURN_IF_FAILED(diagonal(camera1, c1, n1));
        if (n2)
            VM_RETURN_IF_FAILED(diagonal(camera2, c2, n2));
        if (n1 && n2) {
            VM_RETURN_IF_FAILED(accessor->matrixBlock(camera1, camera2, &h, &pitch));
            coupling(c1, n1, c2, n2);
        }
        return S_OK;
    }
    if (n2)
        VM_RETURN_IF_FAILED(diagonal(camera2, c2, n2));
    VM_RETURN_IF_FAILED(diagonal(camera1, c1, n1));
    // A rig pair keeps camera 1 as the rig member, so ownership may fall on either side. The flag
    // picks the order of the block request and of the columns together; changing one alone would
    // write the coupling transposed.
    if (firstOwns) {
        VM_RETURN_IF_FAILED(accessor->matrixBlock(camera1, camera2, &h, &pitch));
        coupling(c1, n1, c2, n2);
    } else {
        VM_RETURN_IF_FAILED(accessor->matrixBlock(camera2, camera1, &h, &pitch));
        coupling(c2, n2, c1, n1);
    }
    return S_OK;
}

// The poses a term reads, with camera 1's relative pose and master for a
// RigPair.
struct PairPoses {
    const AdjustedCamera* one;
    const AdjustedCamera* two;
    const AdjustedCamera* master; // RigPair only
    double rel[9];                // R1 R_m^T
    double relT[3];               // t1 - R_rel t_m
};

// The result borrows pointers into the cameras, so it must not outlive them. For a rig pair a null
// master means that no link was found, and rel and relT then stay zero.
PairPoses posesOf(const CameraPairConstraint& p, const AdjustedCamera* cameras, bool rig)
{
    PairPoses poses{&cameras[p.camera1], &cameras[p.camera2], nullptr, {}, {}};
    if (rig) {
        const AdjustedCamera& c = *poses.one;
        if (!c.modelType->getRigLink(&c, &poses.master) || !poses.master)
            poses.master = nullptr;
        if (poses.master) {
            // Recovers the relative pose from the two absolute ones, so that R1 = R_rel R_m and t1
            // = R_rel t_m + t_rel hold for the derivatives.
            mulT(c.rotation.m, poses.master->rotation.m, poses.rel);
            const double* tm = tr(*poses.master);
            for (int i = 0; i < 3; ++i)
                poses.relT[i] = tr(c)[i] - (poses.rel[3 * i] * tm[0] + poses.rel[3 * i + 1] * tm[1] +
                                            poses.rel[3 * i + 2] * tm[2]);
        }
    }
    return poses;
}

// Kind selects the side on which a rotation increment w acts: kind 0 uses dR = [w]x R and kind 1
// uses dR = R [w]x. Each rotationColumns call below splits Q into A and B around the place where
// [w]x appears.
template <std::uint32_t M, bool Rig, std::uint32_t Kind>
HRESULT rotationTerm(CameraPairConstraint& p, const PairPoses& poses, BlockAccessor* accessor, double* cost)
{
    const double* r1 = poses.one->rotation.m;
    const double* r2 = poses.two->rotation.m;
    double d[9], e[3], r[3];
    *cost = pairRotationResidual<M>(p.rotation, double(p.rotationWeight), r1, r2, d, e, r);
    double r2t[9], q[9], id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    transpose(r2, r2t);
    mul(r1, r2t, q);
    // Room for two rotations on camera 1's side, its own and the master's, and one for camera 2.
    Column c1[6], c2[3];
    std::uint32_t n1 = 0, n2 = 0;
    const PoseSlots own = poseSlots(poses.one->fixFlags, p.poseOffset1);
    const PoseSlots other = poseSlots(poses.two->fixFlags, p.poseOffset2);
    if (own.rotation != kNoOffset) {
        if constexpr (Kind == 0)
            n1 += rotationColumns(id, q, 1.0, d, e, own.rotation, c1 + n1);
        else if constexpr (Rig) {
            double b[9];
            // Q = R_rel R_m R2^T, so an increment to the right of R_rel leaves A = R_rel and B =
            // R_m R2^T.
            mul(poses.master->rotation.m, r2t, b);
            n1 += rotationColumns(poses.rel, b, 1.0, d, e, own.rotation, c1 + n1);
        } else
            n1 += rotationColumns(r1, r2t, 1.0, d, e, own.rotation, c1 + n1);
    }
    if constexpr (Rig) {
        const PoseSlots rigSlots = poseSlots(poses.master->fixFlags, p.rigPoseOffset);
        if (rigSlots.rotation != kNoOffset) {
            if constexpr (Kind == 0) {
                double b[9];
                // An increment to the left of R_m falls between R_rel and R_m, the same split as a
                // right-hand increment of R_rel.
                mul(poses.master->rotation.m, r2t, b);
                n1 += rotationColumns(poses.rel, b, 1.0, d, e, rigSlots.rotation, c1 + n1);
            } else {
                double a[9];
                // The product gives back R1, up to rounding, because the master's increment now
                // stands to the right of R_m.
                mul(poses.rel, poses.master->rotation.m, a);
                n1 += rotationColumns(a, r2t, 1.0, d, e, rigSlots.rotation, c1 + n1);
            }
        }
    }
    // Camera 2 enters Q transposed and [w]x is antisymmetric, so its increments carry sign -1. For
    // kind 0 the increment ends up to the right of the whole Q.
    if (other.rotation != kNoOffset) {
        if constexpr (Kind == 0)
            n2 += rotationColumns(q, id, -1.0, d, e, other.rotation, c2);
        else
            n2 += rotationColumns(r1, r2t, -1.0, d, e, other.rotation, c2);
    }
    return accumulateTerm(accessor, Rig, p.firstOwns != 0, p.camera1, c1, n1, p.camera2, c2, n2, r);
}

// The order one minus two fixes the signs of all the position columns; reversing it would mean
// flipping each of them.
void centreDifference(const AdjustedCamera& one, const AdjustedCamera& two, double x[3])
{
    double c1[3], c2[3];
    centreOf(one.rotation.m, tr(one), c1);
    centreOf(two.rotation.m, tr(two), c2);
    for (int i = 0; i < 3; ++i)
        x[i] = c1[i] - c2[i];
}

template <std::uint32_t M, bool Rig, std::uint32_t Kind>
HRESULT positionTerm(CameraPairConstraint& p, const PairPoses& poses, BlockAccessor* accessor, double* cost)
{
    const double w = double(p.positionWeight);
    double x[3], r[3], m[9];
    centreDifference(*poses.one, *poses.two, x);
    if constexpr (truncated(M))
        prepareTruncation(p.position, w * w * dot3(x, x));
    // m depends only on the residual and the metric, so the one matrix serves every column of this
    // term.
    robustStep<M>(x, w, p.position, r, m);
    *cost = dot3(r, r);
    const double* r1 = poses.one->rotation.m;
    const double* r2 = poses.two->rotation.m;
    // Twelve columns hold rotation and translation of both camera 1's own pose and the master, six
    // hold those of camera 2.
    Column c1[12], c2[6];
    std::uint32_t n1 = 0, n2 = 0;
    const PoseSlots own = poseSlots(poses.one->fixFlags, p.poseOffset1);
    const PoseSlots other = poseSlots(poses.two->fixFlags, p.poseOffset2);
    // A pose whose translation is fixed stays out of the position term.
    if (own.translation != kNoOffset) {
        // A kind 0 rotation increment of the camera's own pose adds nothing to the centre here.
        // Under kind 1 the centre moves by C x w while t stays put, so rotation columns are
        // needed.
        if constexpr (Kind == 1) {
            if (own.rotation != kNoOffset) {
                if constexpr (Rig) {
                    // c_m = -R_rel^T t_rel, its change R_m^T ([c_m]x v).
                    double cm[3];
                    centreOf(poses.rel, poses.relT, cm);
                    n1 += crossColumns(m, poses.master->rotation.m, cm, 1.0, own.rotation, c1 + n1);
                } else {
                    double c[3];
                    centreOf(r1, tr(*poses.one), c);
                    n1 += crossColumns(m, nullptr, c, 1.0, own.rotation, c1 + n1);
                }
            }
        }
        if constexpr (Rig && Kind == 1) {
            // -R_m^T R_rel^T e_k
            double a[9];
            mul(poses.rel, poses.master->rotation.m, a);
            n1 += translationColumns(m, a, -1.0, own.translation, c1 + n1);
        } else {
            n1 += translationColumns(m, r1, -1.0, own.translation, c1 + n1);
        }
    }
    if constexpr (Rig) {
        const AdjustedCamera& master = *poses.master;
        const PoseSlots rigSlots = poseSlots(master.fixFlags, p.rigPoseOffset);
        if (rigSlots.translation != kNoOffset) {
            if (rigSlots.rotation != kNoOffset) {
                if constexpr (Kind == 0) {
                    // R_m^T (e_k x u), u = R_rel^T t_rel: written as -R_m^T (u x e_k).
                    double u[3];
                    rotateT(poses.rel, poses.relT, u);
                    n1 += crossColumns(m, master.rotation.m, u, -1.0, rigSlots.rotation, c1 + n1);
                } else {
                    // Turning the master on its right-hand side swings the whole rig, so camera
                    // 1's full centre C1 is the lever, already in the residual's frame and needing
                    // no further rotation.
                    double c[3];
                    centreOf(r1, tr(*poses.one), c);
                    n1 += crossColumns(m, nullptr, c, 1.0, rigSlots.rotation, c1 + n1);
                }
            }
            // Camera 1's centre is R_m^T (c_m - t_m), so the master's translation acts through R_m
            // alone, whatever the relative pose is.
            n1 += translationColumns(m, master.rotation.m, -1.0, rigSlots.translation, c1 + n1);
        }
    }
    if (other.translation != kNoOffset) {
        if constexpr (Kind == 1) {
            if (other.rotation != kNoOffset) {
                double c[3];
                // Same derivative as for camera 1 but with the opposite sign, since C2 is
                // subtracted in x.
                centreOf(r2, tr(*poses.two), c);
                n2 += crossColumns(m, nullptr, c, -1.0, other.rotation, c2 + n2);
            }
        }
        n2 += translationColumns(m, r2, 1.0, other.translation, c2 + n2);
    }
    return accumulateTerm(accessor, Rig, p.firstOwns != 0, p.camera1, c1, n1, p.camera2, c2, n2, r);
}

// The fixFlags groups (kFixRotation, kFixTranslation) that either camera
// leaves free: a term whose group both cameras hold fixed adds nothing.
std::uint32_t freeMask(const AdjustedCamera& one, const AdjustedCamera& two) { return ~one.fixFlags | ~two.fixFlags; }

// Recomputes the raw residuals at the current cameras and hands their weighted squared lengths to
// the truncation state of each term. For metrics that do not truncate it does nothing.
template <std::uint32_t M>
void prepare(void* self, LinearizationContext* context)
{
    if constexpr (truncated(M)) {
        auto* p = static_cast<CameraPairConstraint*>(self);
        const AdjustedCamera& one = context->cameras[p->camera1];
        const AdjustedCamera& two = context->cameras[p->camera2];
        const std::uint32_t mask = freeMask(one, two);
        if (mask & kFixRotation) {
            double q[9];
            mulT(one.rotation.m, two.rotation.m, q);
            const RotationPieces rp = rotationPieces(q);
            const double w = p->rotationWeight;
            prepareTruncation(p->rotation, w * w * dot3(rp.x, rp.x));
        }
        if (mask & kFixTranslation) {
            double x[3];
            centreDifference(one, two, x);
            const double w = p->positionWeight;
            prepareTruncation(p->position, w * w * dot3(x, x));
        }
    } else {
        (void)self;
        (void)context;
    }
}

// Reads the absolute poses of the two cameras directly, so a rig pair needs no master lookup here.
// The constraint is const: the call changes no state.
template <std::uint32_t M, bool Rig>
double cost(const void* self, const AdjustedCamera* cameras)
{
    const auto* p = static_cast<const CameraPairConstraint*>(self);
    const AdjustedCamera& one = cameras[p->camera1];
    const AdjustedCamera& two = cameras[p->camera2];
    // freeMask sees only the two cameras, while a rig pair can also move through its master, so
    // both terms are kept there regardless of the cameras' flags.
    const std::uint32_t mask = Rig ? 255u : freeMask(one, two);
    double total = 0.0;
    // A weight that is zero, negative or NaN fails this comparison and switches the term off.
    if ((mask & kFixRotation) && p->rotationWeight > 0.0f) {
        double q[9];
        mulT(one.rotation.m, two.rotation.m, q);
        const RotationPieces rp = rotationPieces(q);
        total += termCost<M>(rp.x, p->rotationWeight, p->rotation);
    }
    if ((mask & kFixTranslation) && p->positionWeight > 0.0f) {
        double x[3];
        centreDifference(one, two, x);
        total += termCost<M>(x, p->positionWeight, p->position);
    }
    return total;
}

// Adds into the accessor's blocks one term after the other and returns at the first failure;
// costOut then holds only the terms completed before it. The master is checked before any term
// runs, since the rig branches dereference it.
template <std::uint32_t M, bool Rig, std::uint32_t Kind>
HRESULT linearize(void* self, BlockAccessor* accessor, LinearizationContext* context, double* costOut)
{
    auto* p = static_cast<CameraPairConstraint*>(self);
    *costOut = 0.0;
    const PairPoses poses = posesOf(*p, context->cameras, Rig);
    if (Rig && !poses.master)
        return E_UNEXPECTED; // the camera left its rig after the constraint was built
    const std::uint32_t mask = Rig ? 255u : freeMask(*poses.one, *poses.two);
    double term = 0.0;
    if ((mask & kFixRotation) && p->rotationWeight > 0.0f) {
        VM_RETURN_IF_FAILED((rotationTerm<M, Rig, Kind>(*p, poses, accessor, &term)));
        *costOut += term;
    }
    if ((mask & kFixTranslation) && p->positionWeight > 0.0f) {
        VM_RETURN_IF_FAILED((positionTerm<M, Rig, Kind>(*p, poses, accessor, &term)));
        *costOut += term;
    }
    return S_OK;
}

// Makes the given camera the first of the pair by exchanging indices and offsets. Q turns into its
// transpose and the centre difference changes sign, so raw residual lengths stay the same and the
// weights and metric states need no exchange. The argument should be one of the pair, as any value
// other than camera1 triggers the swap.
void swapToOwner(void* self, std::uint32_t camera)
{
    auto* p = static_cast<CameraPairConstraint*>(self);
    if (camera == p->camera1)
        return;
    std::swap(p->camera1, p->camera2);
    std::swap(p->poseOffset1, p->poseOffset2);
}

// Rig pairs record the owner instead of swapping, because poseOffset1, rigPoseOffset and the
// master lookup all belong to camera1.
void flagOwner(void* self, std::uint32_t camera)
{
    auto* p = static_cast<CameraPairConstraint*>(self);
    p->firstOwns = camera == p->camera1 ? 1 : 0;
}

// cameras needs room for two entries. The order follows any earlier swap, so a free pair lists its
// owner first.
std::uint32_t blockIds(const void* self, std::uint32_t* cameras)
{
    const auto* p = static_cast<const CameraPairConstraint*>(self);
    cameras[0] = p->camera1;
    cameras[1] = p->camera2;
    return 2;
}

// The entries are matched by position, so their order has to follow the members of
// ResidualBlockOps. prepare depends on the metric alone and is shared by all kinds and by rig and
// free pairs.
template <std::uint32_t M, bool Rig, std::uint32_t Kind>
constexpr ResidualBlockOps opsOf()
{
    return {prepare<M>,
            cost<M, Rig>,
            linearize<M, Rig, Kind>,
            Rig ? flagOwner : swapToOwner,
            blockIds,
            prior_detail::typeId<kCameraPairFreeKind, kCameraPairRigKind, M, Rig, Kind>};
}

// Entry i is instantiated with metric i, since callers index the array by metric value. A new
// metric needs its own entry at the matching place.
template <bool Rig, std::uint32_t Kind>
constexpr std::array<ResidualBlockOps, kMetricCount> tableOf()
{
    return {opsOf<0, Rig, Kind>(), opsOf<1, Rig, Kind>(), opsOf<2, Rig, Kind>(), opsOf<3, Rig, Kind>(),
            opsOf<4, Rig, Kind>(), opsOf<5, Rig, Kind>(), opsOf<6, Rig, Kind>()};
}

// [kind][rig][metric]
const std::array<ResidualBlockOps, kMetricCount> kOps[2][2] = {{tableOf<false, 0>(), tableOf<true, 0>()},
                                                               {tableOf<false, 1>(), tableOf<true, 1>()}};

// Offsets start as kNoOffset, so a pose for which no block is found later contributes no columns.
// Rotation and position get separate metric states from the same parameters, which lets each be
// truncated on its own.
void writeCommon(CameraPairConstraint* p, const ConstraintRecord& record, float rotationWeight, float positionWeight,
                 std::uint32_t index1, std::uint32_t index2)
{
    p->camera1 = index1;
    p->camera2 = index2;
    p->poseOffset1 = kNoOffset;
    p->poseOffset2 = kNoOffset;
    p->rotationWeight = rotationWeight;
    p->positionWeight = positionWeight;
    p->rotation = makeMetricState(record.params);
    p->position = makeMetricState(record.params);
    p->firstOwns = 1;
    p->rigPoseOffset = kNoOffset;
}

// The weight-and-flag rule over the flags every pose of the pair holds fixed.
HRESULT fixedRule(std::uint32_t common, float rotationWeight, float positionWeight)
{
    // The centre depends on rotation and translation, so a position weight is refused when either
    // of the two low bits is common to all poses; a rotation weight is refused for bit 0 only.
    // With common = 2, a pair weighting rotation alone passes, while adding a position weight
    // fails.
    if (positionWeight > 0.0f && (common & 3u))
        return E_UNEXPECTED;
    if (rotationWeight > 0.0f && (common & 1u))
        return E_UNEXPECTED;
    return S_OK;
}

} // namespace

// Gives other code the same rotation vector as the residual, including the half-turn handling. q
// must be a row-major rotation matrix.
void pairRotationVector(const double q[9], double out[3])
{
    const RotationPieces p = rotationPieces(q);
    std::memcpy(out, p.x, sizeof(p.x));
}

// Returns null for an out-of-range metric or pose kind. The result points into a static table, so
// the caller must not free it.
const ResidualBlockOps* cameraPairConstraintOps(std::uint32_t metric, bool rigPair, std::uint32_t poseKind)
{
    if (metric >= kMetricCount || poseKind > 1)
        return nullptr;
    return &kOps[poseKind][rigPair ? 1 : 0][metric];
}

// The negated comparison also rejects a NaN parameter. Other metrics accept any value in
// params[3].
HRESULT checkCameraPairRecord(const ConstraintRecord& record)
{
    if (record.metric >= kMetricCount)
        return E_INVALIDARG;
    // sqrtf(p3 / s) of the truncation needs p3 >= 0.
    if (truncated(record.metric) && !(record.params[3] >= 0.0f))
        return E_INVALIDARG;
    return S_OK;
}

// Builds a free pair, without a master. The pair is already written when the block lookups and the
// flag rule run, so after a failure its contents should not be used.
HRESULT buildCameraPairConstraint(CameraPairConstraint* pair, const ConstraintRecord& record, float rotationWeight,
                                  float positionWeight, const AdjustedCamera& camera1, std::uint32_t index1,
                                  const AdjustedCamera& camera2, std::uint32_t index2)
{
    VM_RETURN_IF_FAILED(checkCameraPairRecord(record));
    writeCommon(pair, record, rotationWeight, positionWeight, index1, index2);
    VM_RETURN_IF_FAILED(findPoseParameterBlock(camera1, &pair->poseOffset1, nullptr));
    VM_RETURN_IF_FAILED(findPoseParameterBlock(camera2, &pair->poseOffset2, nullptr));
    return fixedRule(camera1.fixFlags & camera2.fixFlags, rotationWeight, positionWeight);
}

// Builds a rig pair, in which camera1 must be linked to a master. poseOffset1 then addresses the
// relative pose and rigPoseOffset the master's pose, both within camera 1's parameters.
HRESULT initCameraPairConstraint(CameraPairConstraint* pair, const ConstraintRecord& record, float rotationWeight,
                                 float positionWeight, const AdjustedCamera& camera1, std::uint32_t index1,
                                 const AdjustedCamera& camera2, std::uint32_t index2)
{
    VM_RETURN_IF_FAILED(checkCameraPairRecord(record));
    writeCommon(pair, record, rotationWeight, positionWeight, index1, index2);
    const AdjustedCamera* master = nullptr;
    if (!camera1.modelType->getRigLink(&camera1, &master) || !master)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(findRigPoseBlocks(camera1, *master, &pair->poseOffset1, &pair->rigPoseOffset));
    VM_RETURN_IF_FAILED(findPoseParameterBlock(camera2, &pair->poseOffset2, nullptr));
    // A pose with a free part must have a block to address.
    constexpr std::uint32_t kPoseParts = kFixRotation | kFixTranslation;
    // The test is true when at least one of the two parts is free. Without this check such a pose
    // would get no slots and silently drop out of the derivatives.
    if ((master->fixFlags & kPoseParts) != kPoseParts && pair->rigPoseOffset == kNoOffset)
        return E_UNEXPECTED;
    if ((camera1.fixFlags & kPoseParts) != kPoseParts && pair->poseOffset1 == kNoOffset)
        return E_UNEXPECTED;
    // A part counts as fixed only if the master and both cameras hold it, since freedom in any one
    // of the three poses can still change the residual.
    return fixedRule(master->fixFlags & camera1.fixFlags & camera2.fixFlags, rotationWeight, positionWeight);
}

} // namespace vm
