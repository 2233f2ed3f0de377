/*
 * Turns the gap between a camera's centre and a target point into a robust cost and
 * normal-equation terms. A builder records where the parameters that move the centre sit, and the
 * ops table chosen by the caller fixes metric, camera form and pose kind at compile time. In
 * linearize, data flows from difference through robust into a list of columns, which are added to
 * the camera's own matrix block. Truncated metrics keep a factor in the record: prepare and
 * linearize renew it, while cost only reads what the last of them left.
 */
#include "applications/bundle/priors/camera_position_prior.h"

#include "applications/bundle/cameramodels/pose_parameter_kinds.h"
#include "applications/bundle/priors/single_camera_prior.h"
#include "applications/bundle/records/axis_reweighting.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/base/object_model.h"

#include <array>
#include <cstring>

namespace vm {
namespace {

void centreOf(const AdjustedCamera& c, double out[3])
{
    const double t[3] = {c.translation.x, c.translation.y, c.translation.z};
    for (int i = 0; i < 3; ++i)
        out[i] = -(c.rotation(0, i) * t[0] + c.rotation(1, i) * t[1] + c.rotation(2, i) * t[2]);
}

// The difference d = C - P and s = |w o d|^2.
double difference(const CameraPositionPrior& p, const AdjustedCamera& camera, double d[3])
{
    // d first holds the centre and is then reduced by P in place. It stays unweighted while the
    // returned s is weighted: d = (1, 2, 0) with weights (2, 1, 5) returns 4 + 4 + 0 = 8.
    centreOf(camera, d);
    double s = 0.0;
    for (int i = 0; i < 3; ++i) {
        d[i] -= p.priorCentre[i];
        const double e = p.axisWeights[i] * d[i];
        s += e * e;
    }
    return s;
}

// The robust residual r' and the correction matrix A (row-major) of d.
template <std::uint32_t M>
void robust(const CameraPositionPrior& p, const double d[3], double r[3], double a[9])
{
    const double* w = p.axisWeights;
    if constexpr (M == kMetricEuclidean) {
        reweightAxisResidual3Euclidean(d, w, r, a);
    } else if constexpr (M == kMetricHuber) {
        reweightAxisResidual3Huber(d, w, p.metric.params, r, a);
    } else if constexpr (M == kMetricCauchy) {
        reweightAxisResidual3Cauchy(d, w, p.metric.params, r, a);
    } else if constexpr (M == kMetricGemanMcClure) {
        reweightAxisResidual3GemanMcClure(d, w, p.metric.params, r, a);
    } else {
        // One factor scales all three axes, so A is diagonal, at a[0], a[4] and a[8]. The zeros
        // must still be written, because a rig-mounted camera's own columns read all nine entries.
        // With sigma = 0.5, w = 2 and d = 3, an axis gets r = 3 and an A entry of 1.
        const double sigma =
            M == kMetricSquared ? 1.0 : truncationFactor(p.metric, M == kMetricScaledTruncated);
        for (int i = 0; i < 9; ++i)
            a[i] = 0.0;
        for (int i = 0; i < 3; ++i) {
            r[i] = sigma * w[i] * d[i];
            a[4 * i] = sigma * w[i];
        }
    }
}

constexpr bool truncated(std::uint32_t m) { return m == kMetricTruncated || m == kMetricScaledTruncated; }

// Renews the stored truncation factor from the current weighted squared difference, because cost
// takes a const record and cannot do it. The other metrics keep no such state, so nothing happens
// for them.
template <std::uint32_t M>
void prepare(void* self, LinearizationContext* context)
{
    if constexpr (truncated(M)) {
        auto* p = static_cast<CameraPositionPrior*>(self);
        double d[3];
        prepareTruncation(p->metric, difference(*p, context->cameras[p->cameraIndex], d));
    } else {
        (void)self;
        (void)context;
    }
}

// Takes the same difference and robust steps as linearize, so both give the same cost for the same
// cameras and factor. Poses tried here without a new prepare are judged with the earlier factor.
template <std::uint32_t M>
double cost(const void* self, const AdjustedCamera* cameras)
{
    const auto* p = static_cast<const CameraPositionPrior*>(self);
    double d[3], r[3], a[9];
    difference(*p, cameras[p->cameraIndex], d);
    robust<M>(*p, d, r, a);
    return r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
}

// One parameter the prior moves: its place and dr'/d(parameter).
using prior_detail::Column;

// Column x of [c]x: c x e_x.
void crossColumn(const double c[3], std::uint32_t x, double out[3])
{
    // x indexes e, so it must be 0 to 2. For c = (1, 2, 3) and x = 0 the result is (0, 3, -2).
    double e[3] = {0, 0, 0};
    e[x] = 1.0;
    out[0] = c[1] * e[2] - c[2] * e[1];
    out[1] = c[2] * e[0] - c[0] * e[2];
    out[2] = c[0] * e[1] - c[1] * e[0];
}

// The three columns diag(A) [c]x of a rotation turned on the right, at
// `offset` onwards.
void addScaledCrossColumns(const double c[3], const double a[9], std::uint32_t offset, Column* columns,
                           std::uint32_t& n)
{
    // Appends three columns and advances n by three, so the caller's array must have room for
    // them.
    for (std::uint32_t k = 0; k < 3; ++k) {
        double x[3];
        crossColumn(c, k, x);
        Column& column = columns[n++];
        column.position = offset + k;
        for (int i = 0; i < 3; ++i)
            column.j[i] = a[4 * i] * x[i];
    }
}

// Each offset left at kNoOffset drops its columns, which keeps fixed parameters out of the system.
// The master's columns go to the block of p->cameraIndex as well, since the offsets count within
// that camera's own parameter vector.
template <std::uint32_t M, bool Rig, std::uint32_t Kind>
HRESULT linearize(void* self, BlockAccessor* accessor, LinearizationContext* context, double* costOut)
{
    auto* p = static_cast<CameraPositionPrior*>(self);
    const AdjustedCamera& camera = context->cameras[p->cameraIndex];
    double d[3], r[3], a[9];
    const double s = difference(*p, camera, d);
    // The renewal has to fall between difference, which supplies s, and robust, which reads the
    // factor. Linearizing therefore needs no prepare beforehand.
    if constexpr (truncated(M))
        prepareTruncation(p->metric, s);
    robust<M>(*p, d, r, a);
    *costOut = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    // The cost is already written here, so a failing matrixBlock leaves a cost and a renewed
    // factor behind but adds nothing to the system.
    double* h = nullptr;
    std::uint64_t pitch = 0;
    VM_RETURN_IF_FAILED(accessor->matrixBlock(p->cameraIndex, p->cameraIndex, &h, &pitch));
    double* b = accessor->rhsBlock(p->cameraIndex);
    const Matrix3& rot = camera.rotation;
    // Twelve is the most that can be pushed: three each for the camera's translation and rotation
    // and the master's rotation and translation, reached by a rig-mounted camera of kind 1.
    // Another group of columns would need a larger array.
    Column columns[12];
    std::uint32_t n = 0;
    if (p->translationOffset != kNoOffset) {
        // dC/dt = -R^T; the free camera scales its rows by the diagonal of
        // A, the rig-mounted camera multiplies by the full A.
        for (std::uint32_t x = 0; x < 3; ++x) {
            Column& c = columns[n++];
            c.position = p->translationOffset + x;
            for (int i = 0; i < 3; ++i) {
                if constexpr (Rig)
                    c.j[i] = -(a[3 * i] * rot(x, 0) + a[3 * i + 1] * rot(x, 1) + a[3 * i + 2] * rot(x, 2));
                else
                    c.j[i] = -a[4 * i] * rot(x, i);
            }
        }
    }
    if constexpr (!Rig && Kind == 1) {
        if (p->rotationOffset != kNoOffset) {
            // dC/d(omega) = [C]x, rows scaled by the diagonal of A.
            double centre[3];
            centreOf(camera, centre);
            addScaledCrossColumns(centre, a, p->rotationOffset, columns, n);
        }
    }
    if constexpr (Rig) {
        // Without a rig link or a master this part is skipped, and just the camera's own
        // translation columns remain.
        const AdjustedCamera* master = nullptr;
        if (camera.modelType->getRigLink(&camera, &master) && master) {
            const Matrix3& rm = master->rotation;
            // Both forms of the centre are needed: the camera's own kind-1 turn and the master's
            // kind-0 turn take their cross products in the master's frame, while the master's
            // kind-1 turn uses the world centre directly.
            double centre[3], crel[3];
            centreOf(camera, centre);
            const double tm[3] = {master->translation.x, master->translation.y, master->translation.z};
            for (int i = 0; i < 3; ++i) // the centre in the master's frame
                crel[i] = rm(i, 0) * centre[0] + rm(i, 1) * centre[1] + rm(i, 2) * centre[2] + tm[i];
            if constexpr (Kind == 1) {
                if (p->rotationOffset != kNoOffset) {
                    // Own rotation: A R_m^T [C_rel]x.
                    for (std::uint32_t k = 0; k < 3; ++k) {
                        // x is the movement in the master's frame and y the same movement in world
                        // axes. A acts on world differences, so it may be applied only after this
                        // change of frame.
                        double x[3], y[3];
                        crossColumn(crel, k, x);
                        for (int i = 0; i < 3; ++i)
                            y[i] = rm(0, i) * x[0] + rm(1, i) * x[1] + rm(2, i) * x[2];
                        Column& c = columns[n++];
                        c.position = p->rotationOffset + k;
                        for (int i = 0; i < 3; ++i)
                            c.j[i] = a[3 * i] * y[0] + a[3 * i + 1] * y[1] + a[3 * i + 2] * y[2];
                    }
                }
                // The master's rotation: diag(A) [C]x.
                if (p->rigRotationOffset != kNoOffset)
                    addScaledCrossColumns(centre, a, p->rigRotationOffset, columns, n);
            } else if (p->rigRotationOffset != kNoOffset) {
                // With R_m = I, c_rel = (0, 0, 1) and k = 0, x is (0, -1, 0), so before A is
                // applied the centre moves by (0, 1, 0) per unit step.
                for (std::uint32_t k = 0; k < 3; ++k) {
                    // -R_m^T (e_k x c_rel)
                    double ek[3] = {0, 0, 0};
                    ek[k] = 1.0;
                    const double x[3] = {ek[1] * crel[2] - ek[2] * crel[1], ek[2] * crel[0] - ek[0] * crel[2],
                                         ek[0] * crel[1] - ek[1] * crel[0]};
                    Column& c = columns[n++];
                    c.position = p->rigRotationOffset + k;
                    for (int i = 0; i < 3; ++i)
                        c.j[i] = -a[4 * i] * (rm(0, i) * x[0] + rm(1, i) * x[1] + rm(2, i) * x[2]);
                }
            }
            if (p->rigTranslationOffset != kNoOffset) {
                for (std::uint32_t k = 0; k < 3; ++k) {
                    Column& c = columns[n++];
                    c.position = p->rigTranslationOffset + k;
                    for (int i = 0; i < 3; ++i)
                        c.j[i] = -a[4 * i] * rm(k, i);
                }
            }
        }
    }
    prior_detail::accumulateColumns(columns, n, r, h, pitch, b);
    return S_OK;
}

// The initialiser is positional, so its order must follow the members of ResidualBlockOps. Rig and
// Kind reach only linearize and typeId, because the cost depends on the pose itself and not on how
// it is stepped.
template <std::uint32_t M, bool Rig, std::uint32_t Kind>
constexpr ResidualBlockOps opsOf()
{
    return {prepare<M>,
            cost<M>,
            linearize<M, Rig, Kind>,
            prior_detail::setOwner,
            prior_detail::blockIds<CameraPositionPrior>,
            prior_detail::typeId<kPositionPriorFreeKind, kPositionPriorRigKind, M, Rig, Kind>};
}

// Entry m must belong to metric m, since the lookup indexes by the metric's value.
template <bool Rig, std::uint32_t Kind>
constexpr std::array<ResidualBlockOps, kMetricCount> tableOf()
{
    return {opsOf<0, Rig, Kind>(), opsOf<1, Rig, Kind>(), opsOf<2, Rig, Kind>(), opsOf<3, Rig, Kind>(),
            opsOf<4, Rig, Kind>(), opsOf<5, Rig, Kind>(), opsOf<6, Rig, Kind>()};
}

// [kind][rig-mounted][metric]
const std::array<ResidualBlockOps, kMetricCount> kOps[2][2] = {{tableOf<false, 0>(), tableOf<true, 0>()},
                                                               {tableOf<false, 1>(), tableOf<true, 1>()}};

constexpr std::uint32_t kPoseParts = kFixRotation | kFixTranslation;

// Counts values, not parts: 6 with both parts free, 3 with one fixed, 0 with both fixed.
std::uint32_t posePartCount(std::uint32_t flags)
{
    return (flags & kFixRotation ? 0u : 3u) + (flags & kFixTranslation ? 0u : 3u);
}

// Clears all six offsets so that the builders fill in only those that apply. It must run before
// the block search, whose results it would otherwise wipe out; ops is left untouched.
void writeCommon(CameraPositionPrior* prior, std::uint32_t cameraIndex, const double centre[3],
                 const double weights[3], const float params[4])
{
    prior->cameraIndex = cameraIndex;
    std::memcpy(prior->priorCentre, centre, sizeof(prior->priorCentre));
    std::memcpy(prior->axisWeights, weights, sizeof(prior->axisWeights));
    prior->metric = makeMetricState(params);
    prior->poseOffset = kNoOffset;
    prior->rigPoseOffset = kNoOffset;
    prior->translationOffset = kNoOffset;
    prior->rigRotationOffset = kNoOffset;
    prior->rigTranslationOffset = kNoOffset;
    prior->rotationOffset = kNoOffset;
}

} // namespace

// Metric and kind are checked before they index the table: metric 2, rig-mounted, kind 1 gives
// kOps[1][1][2]. The result points into static storage, so the caller never frees it.
const ResidualBlockOps* cameraPositionPriorOps(std::uint32_t metric, bool rigMounted, std::uint32_t poseKind)
{
    if (metric >= kMetricCount || poseKind > 1)
        return nullptr;
    return &kOps[poseKind][rigMounted ? 1 : 0][metric];
}

// The running sum of value counts is the offset of the current block. The first pose block is the
// camera's own unless its pose is wholly fixed, in which case it is taken as the master's. With a
// free camera and a master with one part fixed, pose blocks of 6 and 3 values at the front of the
// list give own = 0 and rig = 6.
HRESULT findRigPoseBlocks(const AdjustedCamera& camera, const AdjustedCamera& master, std::uint32_t* own,
                          std::uint32_t* rig)
{
    *own = kNoOffset;
    *rig = kNoOffset;
    ParameterBlockEntry entries[kMaxCameraBlocks];
    const std::uint32_t n = camera.modelType->listParameterBlocks(&camera, entries, kMaxCameraBlocks);
    if (n > kMaxCameraBlocks)
        return E_UNEXPECTED;
    const std::uint32_t ownCount = posePartCount(camera.fixFlags);
    const std::uint32_t masterCount = posePartCount(master.fixFlags);
    std::uint32_t running = 0;
    bool ownPending = ownCount != 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const ParameterBlockEntry& e = entries[i];
        if ((e.type & kBlockTypeMask) == (kPoseBlockType & kBlockTypeMask)) {
            if (ownPending) {
                // The builders derive their inner offsets from the fix flags, so a block whose
                // size disagrees with the flags would send terms to the wrong parameters.
                if (e.count != ownCount)
                    return E_UNEXPECTED;
                *own = running;
                ownPending = false;
            } else {
                if (e.count != masterCount)
                    return E_UNEXPECTED;
                *rig = running;
                break;
            }
        }
        running += e.count;
    }
    return S_OK;
}

HRESULT buildCameraPositionPrior(CameraPositionPrior* prior, const AdjustedCamera& camera, std::uint32_t cameraIndex,
                                 const double centre[3], const double weights[3], const float params[4])
{
    // Runs ahead of the checks, so a failed build has already overwritten these fields.
    writeCommon(prior, cameraIndex, centre, weights, params);
    if (camera.fixFlags & kPoseParts)
        return E_UNEXPECTED;
    std::uint32_t offset = 0;
    VM_RETURN_IF_FAILED(findPoseParameterBlock(camera, &offset, nullptr));
    // Both parts are free at this point, so the block holds six values: one starting at 4 has its
    // rotation at 4 to 6 and its translation at 7 to 9.
    prior->poseOffset = offset;
    prior->translationOffset = offset + 3;
    if (getPoseParameterKind(camera) == 1)
        prior->rotationOffset = offset;
    return S_OK;
}

HRESULT initRigPositionPrior(CameraPositionPrior* prior, const AdjustedCamera& camera, const AdjustedCamera& master,
                             std::uint32_t cameraIndex, const double centre[3], const double weights[3],
                             const float params[4])
{
    // Refuses only a part fixed on both sides: a fixed rotation on the camera with a fixed
    // translation on the master passes. Nothing has been written to the record yet on this return.
    if (master.fixFlags & camera.fixFlags & kPoseParts)
        return E_UNEXPECTED;
    writeCommon(prior, cameraIndex, centre, weights, params);
    VM_RETURN_IF_FAILED(findRigPoseBlocks(camera, master, &prior->poseOffset, &prior->rigPoseOffset));
    // Each listed block holds rotation then translation, only the free parts.
    if (prior->poseOffset != kNoOffset && !(camera.fixFlags & kFixTranslation))
        prior->translationOffset = prior->poseOffset + (camera.fixFlags & kFixRotation ? 0u : 3u);
    // With its rotation fixed, the master's block starts directly with the translation: a block at
    // 6 gives offset 6, against 9 when both parts are free.
    if (prior->rigPoseOffset != kNoOffset) {
        if (!(master.fixFlags & kFixRotation))
            prior->rigRotationOffset = prior->rigPoseOffset;
        if (!(master.fixFlags & kFixTranslation))
            prior->rigTranslationOffset = prior->rigPoseOffset + (master.fixFlags & kFixRotation ? 0u : 3u);
    }
    // The camera's kind also decides how the master's block is treated. This step tests the
    // translation offsets, so it has to come after they are set.
    if (getPoseParameterKind(camera) == 1) {
        // A kind-1 rotation moves the centre; a block whose owner holds its
        // translation fixed is left out whole.
        if (prior->translationOffset != kNoOffset && !(camera.fixFlags & kFixRotation))
            prior->rotationOffset = prior->poseOffset;
        if (prior->rigTranslationOffset == kNoOffset)
            prior->rigRotationOffset = kNoOffset;
    }
    return S_OK;
}

} // namespace vm
