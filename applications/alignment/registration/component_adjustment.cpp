/*
 * Adjusts the cameras of one component, either against fixed points or together with the points
 * while outliers are trimmed, and brings the result to a standard position and scale. Both
 * adjustments build a problem in the workspace, add priors, set, check and run it, copy the blocks
 * back to the camera records on success and call finishProblem on the way out. The problem's
 * blocks are matched to cameras by position in the component's list, so that list must not change
 * in between. Cameras that share a lens are first tied by soft constraints and later pooled into
 * shared parameter blocks.
 */
#include "applications/alignment/registration/component_adjustment.h"

#include "applications/alignment/adjustment/adjustment_problem.h"
#include "applications/alignment/tracks/point_triangulator.h"
#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/registration/camera_priors.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/containers/hash_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {
namespace {

constexpr std::uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr std::int32_t kNoGroupIndex = -1;

// Dense indexes of group ids in order of first appearance.
class DenseGroups {
public:
    // The dense index of `id`, new ones numbered on.
    HRESULT indexOf(std::uint32_t id, std::uint32_t* out)
    {
        if (auto* node = map_.find(id)) {
            *out = node->value;
            return S_OK;
        }
        // The number is taken before the insertion, so the ids 7, 3, 7 become 0, 1, 0.
        VM_RETURN_IF_FAILED(map_.insert(id, static_cast<std::uint32_t>(map_.size())));
        *out = static_cast<std::uint32_t>(map_.size() - 1);
        return S_OK;
    }
    std::uint32_t count() const { return static_cast<std::uint32_t>(map_.size()); }

private:
    IdMap<std::uint32_t> map_;
};

// Pools `width` consecutive doubles starting at `offset` inside the
// intrinsics of the grouped blocks; `applyPrior` fills ungrouped ones.
// `walk` visits (camera, block index) pairs in a fixed order.
template <class Walk, class GroupOf, class ApplyPrior, class SetGroup>
HRESULT poolGroups(AdjustedCamera* blocks, Walk walk, GroupOf groupOf, ApplyPrior applyPrior, SetGroup setGroup,
                   const std::uint32_t* fields, std::uint32_t width, std::uint32_t aloneFlag, std::int32_t* countOut)
{
    // The walk runs three times: to number the groups, to sum, and to write the means. `dense` is
    // indexed by visit, not by block, so the walk must give the same cameras in the same order
    // each time.
    DenseGroups groups;
    GrowableArray<std::int64_t> dense;
    HRESULT hr = S_OK;
    walk([&](SfmCamera* c, std::uint32_t b) {
        // A walk cannot be stopped from inside, so after a failure the remaining visits just fall
        // through and the first error is kept.
        if (FAILED(hr))
            return;
        const std::int32_t g = groupOf(*c);
        std::int64_t index = -1;
        if (g == kNoGroupIndex) {
            applyPrior(*c, blocks[b]);
        } else {
            std::uint32_t d = 0;
            if (FAILED(hr = groups.indexOf(static_cast<std::uint32_t>(g), &d)))
                return;
            index = d;
        }
        hr = dense.push(index);
    });
    VM_RETURN_IF_FAILED(hr);
    const std::uint32_t count = groups.count();
    // Written before the early return, so a component without groups gets a stored count of 0
    // rather than an old one.
    if (countOut)
        *countOut = static_cast<std::int32_t>(count);
    if (count == 0)
        return S_OK;
    GrowableArray<double> sums;
    // One row per group: `width` sums and, in the last slot, the number of members. With width 5,
    // group 2 starts at slot 12 and keeps its count in slot 17.
    VM_RETURN_IF_FAILED(sums.setSize(std::uint64_t(count) * (width + 1)));
    std::fill(sums.data(), sums.data() + sums.size(), 0.0);
    auto value = [&](AdjustedCamera& b, std::uint32_t k) -> double& {
        // Treats the intrinsics as an array of doubles; `fields` holds positions in that array and
        // depends on the member order of CameraIntrinsics.
        return reinterpret_cast<double*>(&b.intrinsics)[fields[k]];
    };
    std::uint64_t i = 0;
    walk([&](SfmCamera*, std::uint32_t b) {
        const std::int64_t a = dense.data()[i++];
        if (a < 0)
            return;
        double* s = sums.data() + a * (width + 1);
        for (std::uint32_t k = 0; k < width; ++k)
            s[k] += value(blocks[b], k);
        s[width] += 1.0;
    });
    i = 0;
    walk([&](SfmCamera* c, std::uint32_t b) {
        const std::int64_t a = dense.data()[i++];
        if (a < 0)
            return;
        const double* s = sums.data() + a * (width + 1);
        // Members leave with identical values, which a shared block needs: focals 1.0 and 1.2 both
        // become 1.1. The divisor is at least 1, since a group exists only through a member
        // counted in the second walk.
        for (std::uint32_t k = 0; k < width; ++k)
            value(blocks[b], k) = s[k] / s[width];
        setGroup(blocks[b], static_cast<std::uint32_t>(a));
        // A group with one member shares nothing, so its camera is flagged; the flag is cleared
        // again once the group has grown.
        if (s[width] == 1.0)
            c->flags |= aloneFlag;
        else
            c->flags &= ~aloneFlag;
    });
    return S_OK;
}

// Visits the component's cameras with their list position as block index. This holds only for a
// block array that was built in the list's order.
auto componentWalk(SfmComponent* component)
{
    return [component](auto visit) {
        std::uint32_t n = 0;
        for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent, ++n)
            visit(c, n);
    };
}

// Takes the block index stored in the camera instead of its position in the array, so the cameras
// must already have been given blocks in the current problem.
auto problemWalk(SfmCamera* const* cameras, std::uint32_t count)
{
    return [cameras, count](auto visit) {
        for (std::uint32_t i = 0; i < count; ++i)
            visit(cameras[i], static_cast<std::uint32_t>(cameras[i]->problemBlockIndex));
    };
}

template <class Walk>
HRESULT poolIntrinsics(AdjustedCamera* blocks, Walk walk, std::int32_t* countOut)
{
    // focal, cx, cy, skew, aspect in the intrinsics' order of doubles.
    static constexpr std::uint32_t kFields[5] = {0, 1, 2, 4, 3};
    return poolGroups(
        blocks, walk, [](const SfmCamera& c) { return c.intrinsicsGroup; },
        [](const SfmCamera& c, AdjustedCamera& b) {
            const CameraIntrinsics& prior = c.priorCalibration;
            // A camera without a group takes just the values its calibration flags call known; the
            // others keep what the block already holds.
            if (c.calibrationFlags & kPriorFocalKnown)
                b.intrinsics.focal = prior.focal;
            if (c.calibrationFlags & kPriorPrincipalPointKnown) {
                b.intrinsics.cx = prior.cx;
                b.intrinsics.cy = prior.cy;
            }
            if (c.calibrationFlags & kPriorSkewKnown)
                b.intrinsics.skew = prior.skew;
            if (c.calibrationFlags & kPriorAspectKnown)
                b.intrinsics.aspect = prior.aspect;
        },
        [](AdjustedCamera& b, std::uint32_t a) {
            // All four ids get the same dense number, so the cameras of a group share focal,
            // principal point, aspect and skew together.
            b.focalBlockId = b.principalPointBlockId = b.aspectBlockId = b.skewBlockId = a;
        },
        kFields, 5, kCameraAloneInIntrinsicsGroup, countOut);
}

template <class Walk>
HRESULT poolDistortion(AdjustedCamera* blocks, Walk walk, std::int32_t* countOut)
{
    static constexpr std::uint32_t kFields[6] = {5, 6, 7, 8, 9, 10};
    return poolGroups(
        blocks, walk, [](const SfmCamera& c) { return c.distortionGroup; },
        [](const SfmCamera& c, AdjustedCamera& b) {
            // One flag covers all six distortion values.
            if (c.calibrationFlags & kPriorK1Known)
                std::memcpy(&b.intrinsics.k1, &c.priorCalibration.k1, 6 * sizeof(double));
        },
        [](AdjustedCamera& b, std::uint32_t a) { b.distortionBlockId = a; }, kFields, 6,
        kCameraAloneInDistortionGroup, countOut);
}

// Leaves fix flags and block ids alone: those belong to the problem or to the target record and
// must not travel with the pose and intrinsics.
void copyParameters(const AdjustedCamera& from, AdjustedCamera& to)
{
    to.rotation = from.rotation;
    to.translation = from.translation;
    to.intrinsics = from.intrinsics;
}

// The engine point of every problem point, in the order buildComponentPoints
// keeps them (points whose observing blocks all hold 0x3010c are left out).
HRESULT problemPointOwners(SfmComponent* component, const AdjustedCamera* blocks, std::uint32_t pointCount,
                           GrowableArray<SfmPoint*>& owners)
{
    VM_RETURN_IF_FAILED(owners.setSize(0));
    SfmPoint* sentinel = &component->pointSentinel;
    for (SfmPoint* p = sentinel->next; p && p != sentinel; p = p->next) {
        if (p->flags & kPointOutOfProblems)
            continue;
        // The mask keeps a bit only while every observing camera has it set. One camera lacking a
        // bit is enough to keep the point; a point without observations keeps the full mask and is
        // left out.
        std::uint32_t mask = kPointDropMask;
        std::uint32_t k = 0;
        for (const PointObservationNode* node = p->observations; node && k < p->observationCount;
             node = node->next, ++k)
            mask &= blocks[node->feature->camera->problemBlockIndex].fixFlags;
        if (mask != kPointDropMask)
            VM_RETURN_IF_FAILED(owners.push(p));
    }
    // The filter above has to match the one used when the problem was built. A different count
    // shows the two have drifted apart, and positions would be written to the wrong points.
    return owners.size() == pointCount ? S_OK : E_UNEXPECTED;
}

// The camera centre is -R^T * t, from x = R * X + t with x = 0. With R the identity and t = (1, 0,
// 0) the centre is (-1, 0, 0).
void centreOf(const AdjustedCamera& b, double c[3])
{
    const Vector3& t = b.translation;
    for (int i = 0; i < 3; ++i)
        c[i] = -(b.rotation(0, i) * t.x + b.rotation(1, i) * t.y + b.rotation(2, i) * t.z);
}

// What buildProblem hands back: plain pointers that this struct does not free. Users call
// finishProblem on the workspace when they are done, after a failed build too.
struct ProblemState {
    std::uint32_t blockCount = 0;
    AdjustedCamera* blocks = nullptr;
    std::int32_t stamp = 0;
    ProblemPoints points{};
};

HRESULT buildProblem(BundleAdjustmentWorkspace& ws, SfmComponent* component, ProblemState& p)
{
    // The counts size the robust thresholds of the priors and group ties, so values from an
    // earlier problem must not leak into this one.
    for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent)
        c->problemObservationCount = 0;
    VM_RETURN_IF_FAILED(buildComponentCameraBlocks(ws, component, &p.blockCount, &p.blocks, &p.stamp));
    return buildComponentPoints(ws, component, p.blocks, p.stamp, &p.points);
}

} // namespace

HRESULT addComponentPosePriors(IBundleAdjuster* adjuster, const AdjustedCamera* blocks, const SfmComponent* component,
                               const AlignmentSettings& settings)
{
    if (!adjuster || !blocks || !component)
        return E_INVALIDARG;
    const double precisions[3] = {settings.cameraPrecisionX, settings.cameraPrecisionY, settings.cameraPrecisionZ};
    std::uint32_t i = 0;
    // `i` also advances for cameras that are skipped, which keeps it equal to the camera's place
    // in `blocks`.
    for (const SfmCamera* c = component->firstCamera; c; c = c->nextInComponent, ++i) {
        if ((c->flags & kCameraNoPosePriors) || !(c->flags & (kCameraPositionPrior | kCameraOrientationPrior)))
            continue;
        ConstraintRecord metric{};
        // With maxError 2 and 100 observations the threshold is 0.25 * 2 * 10 = 5. A camera with
        // more observations thus lets its prior deviate further before the loss cuts it off.
        const float threshold =
            0.25f * settings.maxError * std::sqrt(static_cast<float>(c->problemObservationCount));
        VM_RETURN_IF_FAILED(setupRobustLoss(kMetricTruncated, threshold, &metric));
        if (c->flags & kCameraPositionPrior)
            VM_RETURN_IF_FAILED(adjuster->addCameraPositionPrior(&metric, &blocks[i], i, c->priorPosition, precisions));
        // The orientation prior can be switched off by itself; the position prior above is still
        // added then.
        if ((c->flags & kCameraOrientationPrior) && !(c->flags & kCameraNoOrientationPrior))
            VM_RETURN_IF_FAILED(adjuster->addCameraOrientationPrior(&metric, &blocks[i], i, c->priorRotation,
                                                                    settings.orientationPrecision));
    }
    return S_OK;
}

std::uint32_t countComponentCameras(const SfmComponent& component)
{
    std::uint32_t n = 0;
    for (const SfmCamera* c = component.firstCamera; c; c = c->nextInComponent)
        ++n;
    return n;
}

HRESULT poolGroupIntrinsics(AdjustedCamera* blocks, SfmComponent* component)
{
    if (!blocks || !component)
        return E_INVALIDARG;
    return poolIntrinsics(blocks, componentWalk(component), &component->intrinsicsGroupCount);
}

HRESULT poolGroupDistortion(AdjustedCamera* blocks, SfmComponent* component)
{
    if (!blocks || !component)
        return E_INVALIDARG;
    return poolDistortion(blocks, componentWalk(component), &component->distortionGroupCount);
}

HRESULT poolWindowGroupIntrinsics(AdjustedCamera* blocks, SfmCamera* const* cameras, std::uint32_t count)
{
    if (!blocks || (count && !cameras))
        return E_INVALIDARG;
    return poolIntrinsics(blocks, problemWalk(cameras, count), nullptr);
}

HRESULT poolWindowGroupDistortion(AdjustedCamera* blocks, SfmCamera* const* cameras, std::uint32_t count)
{
    if (!blocks || (count && !cameras))
        return E_INVALIDARG;
    return poolDistortion(blocks, problemWalk(cameras, count), nullptr);
}

namespace {

// `skip` tells the cameras that take no part (clones).
template <class Walk, class Skip>
HRESULT addGroupResiduals(BundleAdjustmentWorkspace& workspace, IBundleAdjuster* adjuster,
                          const AdjustedCamera* blocks, Walk walk, Skip skip)
{
    const float e = workspace.settings->maxError;
    bool added = false;
    // Per problem group: its first block and the smallest observation count;
    // per lens id, the first problem group met carries the others.
    struct Entry {
        std::uint32_t lens;
        std::uint32_t block;
        std::uint32_t observations;
        std::int64_t root; // -1 for a root
    };
    // Intrinsics and distortion are tied separately, with fresh tables for each round. `lens` is
    // the camera's own group id, `group` the parameter block it uses in this problem; a tie is
    // needed where one lens is spread over several blocks.
    for (int kind = 0; kind < 2; ++kind) {
        GrowableArray<Entry> entries;
        IdMap<std::uint32_t> byGroup, byLens;
        HRESULT hr = S_OK;
        walk([&](SfmCamera* c, std::uint32_t i) {
            if (FAILED(hr) || skip(c))
                return;
            const std::int32_t lens = kind == 0 ? c->intrinsicsGroup : c->distortionGroup;
            const std::uint32_t group = kind == 0 ? blocks[i].focalBlockId : blocks[i].distortionBlockId;
            if (lens == kNoGroupIndex || group == kUnsharedBlock)
                return;
            // A block already known adds no entry; it only lowers the observation count, so the
            // weakest camera of the block sets the threshold.
            if (auto* node = byGroup.find(group)) {
                Entry& entry = entries.data()[node->value];
                entry.observations = std::min(entry.observations, c->problemObservationCount);
                return;
            }
            Entry entry{static_cast<std::uint32_t>(lens), i, c->problemObservationCount, -1};
            // The first block met for a lens becomes its root. Blocks 4, 9 and 6 of one lens give
            // entries 0, 1 and 2, with 1 and 2 pointing to 0: a star, not a chain.
            if (auto* root = byLens.find(entry.lens))
                entry.root = root->value;
            else if (FAILED(hr = byLens.insert(entry.lens, static_cast<std::uint32_t>(entries.size()))))
                return;
            // Both maps store the index the entry is about to get, so the push has to follow
            // directly, with no other push between.
            if (SUCCEEDED(hr = byGroup.insert(group, static_cast<std::uint32_t>(entries.size()))))
                hr = entries.push(entry);
        });
        VM_RETURN_IF_FAILED(hr);
        for (std::uint64_t k = 0; k < entries.size(); ++k) {
            const Entry& child = entries.data()[k];
            if (child.root < 0)
                continue;
            const Entry& root = entries.data()[child.root];
            // The weaker side decides: 100 and 400 observations with maxError 2 give 10 * 2 * 0.2
            // = 4.
            const float threshold =
                std::sqrt(static_cast<float>(std::min(root.observations, child.observations))) * e * 0.2f;
            ConstraintRecord record{};
            VM_RETURN_IF_FAILED(setupRobustLoss(kMetricTruncated, threshold, &record));
            // Slots 0 to 4 are focal, principal point, aspect and skew, 5 to 10 the distortion.
            // The other kind stays at weight 0, so tying the intrinsics does not tie the
            // distortion.
            double weights[11] = {};
            if (kind == 0)
                std::fill(weights, weights + 5, kGroupTieWeight);
            else
                std::fill(weights + 5, weights + 11, kGroupTieWeight);
            VM_RETURN_IF_FAILED(adjuster->addEqualParameterConstraint(&record, &blocks[root.block], root.block,
                                                                      &blocks[child.block], child.block, weights));
            added = true;
        }
    }
    if (added)
        return 0;
    // Without a tie the answer is 1 if no saved focal or k1 differs from its known prior, else 0.
    // Cameras without a saved block have no say, and neither answer is a failure code.
    bool unchanged = true;
    walk([&](SfmCamera* c, std::uint32_t) {
        if (skip(c) || !c->savedBlock)
            return;
        if ((c->calibrationFlags & kPriorFocalKnown) && c->savedBlock->intrinsics.focal != c->priorCalibration.focal)
            unchanged = false;
        if ((c->calibrationFlags & kPriorK1Known) && c->savedBlock->intrinsics.k1 != c->priorCalibration.k1)
            unchanged = false;
    });
    return unchanged ? 1 : 0;
}

} // namespace

HRESULT addComponentGroupResiduals(BundleAdjustmentWorkspace& workspace, IBundleAdjuster* adjuster,
                                   const AdjustedCamera* blocks, SfmComponent* component)
{
    if (!workspace.settings || !adjuster || !blocks || !component)
        return E_INVALIDARG;
    return addGroupResiduals(workspace, adjuster, blocks, componentWalk(component),
                             [](const SfmCamera* c) { return (c->flags & kCameraSpare) != 0; });
}

HRESULT addWindowGroupResiduals(BundleAdjustmentWorkspace& workspace, IBundleAdjuster* adjuster,
                                const AdjustedCamera* blocks)
{
    if (!workspace.settings || !adjuster || !blocks)
        return E_INVALIDARG;
    const std::int32_t stamp = workspace.problemStamp;
    return addGroupResiduals(
        workspace, adjuster, blocks,
        problemWalk(workspace.problemCameras.data(), static_cast<std::uint32_t>(workspace.problemCameras.size())),
        [stamp](const SfmCamera* c) {
            // A spare camera sits out only when the camera its `self` points to is in the same
            // problem. Otherwise it is the one that speaks for the lens there and has to be
            // counted.
            return (c->flags & kCameraSpare) && c->self && c->self != c && c->self->problemStamp == stamp;
        });
}

// Moves the origin to the mean camera centre, or to the centre of the held cameras, and scales so
// that the spread of the centres becomes 1. S_FALSE means the component was left as it was. The
// checks and allocations come before the first write, so an early return cannot leave it half
// converted.
HRESULT normaliseComponent(SfmComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    constexpr std::uint32_t kHeld = kBlockPositionHeld | kBlockOrientationHeld;
    const std::uint32_t n = countComponentCameras(*component);
    if (n == 0)
        return S_FALSE;
    bool translateOnly = false;
    const SfmCamera* reference = nullptr;
    double referenceCentre[3] = {};
    double mean[3] = {};
    GrowableArray<double> distances;
    for (const SfmCamera* c = component->firstCamera; c; c = c->nextInComponent) {
        const AdjustedCamera& b = *c->workingBlock;
        const bool held = (b.fixFlags & kHeld) == kHeld;
        double centre[3];
        centreOf(b, centre);
        if (c->flags & kCameraLaserScan) {
            // A laser scan carries real size, so its component may be shifted but not scaled, and
            // a held scan may not be moved at all.
            if (held)
                return S_FALSE;
            translateOnly = true;
        } else if (held) {
            if (!reference) {
                reference = c;
                std::memcpy(referenceCentre, centre, sizeof centre);
            } else {
                const double dx = centre[0] - referenceCentre[0], dy = centre[1] - referenceCentre[1],
                             dz = centre[2] - referenceCentre[2];
                // Several held cameras are accepted only if their centres agree within 1e-5,
                // because a single reference centre stands for them all. The squares are compared
                // to save the root.
                if (dx * dx + dy * dy + dz * dz > 1e-5 * 1e-5)
                    return S_FALSE;
            }
        }
        for (int i = 0; i < 3; ++i)
            mean[i] += centre[i];
    }
    if (reference && translateOnly)
        return S_FALSE;
    for (double& m : mean)
        m /= n;
    VM_RETURN_IF_FAILED(distances.setSize(n));
    std::uint32_t k = 0;
    for (const SfmCamera* c = component->firstCamera; c; c = c->nextInComponent, ++k) {
        double centre[3];
        centreOf(*c->workingBlock, centre);
        const double dx = centre[0] - mean[0], dy = centre[1] - mean[1], dz = centre[2] - mean[2];
        distances.data()[k] = dx * dx + dy * dy + dz * dz;
    }
    std::sort(distances.data(), distances.data() + n);
    // The farthest fifth of the cameras is ignored, so a few strays do not set the scale. With 10
    // cameras the 8 nearest count; with a single camera none do, the spread is 0 and nothing
    // changes.
    const std::uint32_t inner = static_cast<std::uint32_t>(0.8 * n);
    double spread = 0.0;
    for (std::uint32_t i = 0; i < inner; ++i)
        spread += distances.data()[i];
    // The spread is a sum of squared distances, not an average. An inner sum of 3.2 gives 3.2 /
    // 0.8 = 4, hence a scale of 1 / sqrt(4) = 0.5.
    spread /= 0.8;
    // Cameras that practically share one centre give no usable scale; dividing by their spread
    // would blow the component up.
    if (spread < 1e-9)
        return S_FALSE;
    const double m = translateOnly ? 1.0 : 1.0 / std::sqrt(spread);
    // Done only after the spread was measured around the true mean: the reference centre replaces
    // the origin, not the scale.
    if (reference)
        std::memcpy(mean, referenceCentre, sizeof mean);

    // Rig slot offsets scale with the component (each rig once).
    if (!translateOnly) {
        GrowableArray<SfmRig*> rigs;
        for (const SfmCamera* c = component->firstCamera; c; c = c->nextInComponent) {
            // Rigs are collected first and scaled afterwards. Cameras of the same rig would
            // otherwise scale its offsets several times, and a failed push here still finds
            // everything unchanged.
            SfmRig* rig = c->rigInstance ? c->rigInstance->rig : nullptr;
            if (!rig || rig->slotCount < 2 || !rig->slotPoses ||
                std::find(rigs.data(), rigs.data() + rigs.size(), rig) != rigs.data() + rigs.size())
                continue;
            VM_RETURN_IF_FAILED(rigs.push(rig));
        }
        for (std::uint64_t r = 0; r < rigs.size(); ++r) {
            SfmRig* rig = rigs.data()[r];
            // Starts at 1: the offset of slot 0 is not scaled.
            for (std::uint32_t s = 1; s < rig->slotCount; ++s) {
                Vector3& t = rig->slotPoses[s].translation;
                t = {t.x * m, t.y * m, t.z * m};
            }
        }
    }
    for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent) {
        AdjustedCamera& b = *c->workingBlock;
        const Matrix3& R = b.rotation;
        const Vector3 t = b.translation;
        // Points become (X - mean) * m, so t must become (R * mean + t) * m for the camera to see
        // the same image, merely scaled. With R the identity, mean x 2, t.x -3 and m 0.5, t.x
        // becomes -0.5: the centre moves from 3 to 0.5, which is (3 - 2) * 0.5.
        b.translation = {(R(0, 0) * mean[0] + R(0, 1) * mean[1] + R(0, 2) * mean[2] + t.x) * m,
                         (R(1, 0) * mean[0] + R(1, 1) * mean[1] + R(1, 2) * mean[2] + t.y) * m,
                         (R(2, 0) * mean[0] + R(2, 1) * mean[1] + R(2, 2) * mean[2] + t.z) * m};
        // The saved pose has to follow, or restoring it later would mix two coordinate frames.
        if (c->savedBlock) {
            c->savedBlock->rotation = b.rotation;
            c->savedBlock->translation = b.translation;
        }
    }
    SfmPoint* sentinel = &component->pointSentinel;
    for (SfmPoint* p = sentinel->next; p && p != sentinel; p = p->next) {
        if (p->flags & kPointPositionKnown)
            continue;
        // Positions are homogeneous, so the shift is weighted by the fourth coordinate, which
        // itself stays. (4, 0, 0, 2) with mean x 1 and m 0.5 becomes (1, 0, 0, 2), that is 2 to
        // 0.5. A point at infinity (w = 0) is not shifted.
        const double w = p->position[3];
        for (int i = 0; i < 3; ++i)
            p->position[i] = (p->position[i] - w * mean[i]) * m;
    }
    return S_OK;
}

HRESULT adjustComponentCameras(BundleAdjustmentWorkspace& workspace, SfmComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    if (!workspace.engine || !workspace.settings || !workspace.adjuster)
        return E_UNEXPECTED;
    if ((component->givenFlags & kComponentNotAdjusted) || countComponentCameras(*component) < 2)
        return S_OK;
    const AlignmentSettings& settings = *workspace.settings;
    ProblemState p;
    HRESULT hr = buildProblem(workspace, component, p);
    if (SUCCEEDED(hr) && p.points.pointCount > 0) {
        // The points serve as a fixed frame here; only the cameras are solved for, and no point
        // position is written back.
        for (std::uint32_t i = 0; i < p.points.pointCount; ++i)
            p.points.tracks[i].flags |= kTrackFixedPoint;
        IBundleAdjuster* adjuster = workspace.adjuster.get();
        adjuster->setMaxIterations(static_cast<std::uint32_t>(std::max(settings.heldPointIterations, 0)));
        adjuster->removeResidualBlocks(kAllOnes);
        configureSolverForObservations(adjuster, p.points.observationCount, settings.maxError);
        std::uint32_t i = 0;
        // The priors are added with `relax` set, so known calibration values pull far less than in
        // the adjustment with rejection. This has to come before setProblem because it may release
        // fixed intrinsics in the block.
        for (SfmCamera* c = component->firstCamera; c && SUCCEEDED(hr); c = c->nextInComponent, ++i)
            hr = addImageIntrinsicsPrior(adjuster, p.blocks[i], *c, i, true, c->problemObservationCount,
                                         settings.maxError);
        if (SUCCEEDED(hr))
            hr = adjuster->setProblem(p.blocks, p.blockCount, p.points.observations, p.points.observationCount,
                                      p.points.tracks, p.points.values, p.points.pointCount);
        if (SUCCEEDED(hr))
            hr = validateAdjustmentProblem(p.blocks, p.blockCount, p.points.tracks, p.points.observations,
                                           p.points.observationCount, p.points.pointCount);
        if (SUCCEEDED(hr))
            hr = adjuster->run(workspace.engine->progress.get());
        // Results reach the camera records only after a successful run; a failed one leaves them
        // at their old values.
        if (SUCCEEDED(hr)) {
            i = 0;
            for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent, ++i) {
                copyParameters(p.blocks[i], *c->workingBlock);
                if (c->savedBlock)
                    copyParameters(p.blocks[i], *c->savedBlock);
            }
        }
    }
    finishProblem(workspace);
    // Success codes other than S_OK are not passed on.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT adjustComponentWithRejection(BundleAdjustmentWorkspace& workspace, SfmComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    if (!workspace.engine || !workspace.settings || !workspace.adjuster)
        return E_UNEXPECTED;
    if ((component->givenFlags & kComponentNotAdjusted) || countComponentCameras(*component) < 2)
        return S_OK;
    const AlignmentSettings& settings = *workspace.settings;
    IBundleAdjuster* adjuster = workspace.adjuster.get();
    ProblemState p;
    GrowableArray<SfmPoint*> owners;
    HRESULT hr = buildProblem(workspace, component, p);
    // The owners are looked up before the first trim, while the problem still holds its points in
    // the order they were built.
    if (SUCCEEDED(hr) && p.points.pointCount > 0)
        hr = problemPointOwners(component, p.blocks, p.points.pointCount, owners);
    if (FAILED(hr) || p.points.pointCount == 0) {
        finishProblem(workspace);
        return FAILED(hr) ? hr : S_OK;
    }
    adjuster->setMaxIterations(static_cast<std::uint32_t>(std::max(settings.finalAdjustmentIterations, 0)));
    const float last = settings.squaredError;
    float d = settings.squaredDoubleError;
    std::uint32_t count = p.points.pointCount;
    ProblemPoints& pts = p.points;
    // Each pass solves, then trims with a tighter limit d, until a pass has run with d at or below
    // `last`. With limits 4 and 16 and a factor of 0.5, pass 0 is followed by a trim at 8. If the
    // worst point left has 7, d becomes 7, and the next trim is at max(3.5, 4) = 4. Pass 2 then
    // runs with d <= 4 and is the last.
    for (std::uint32_t pass = 0; SUCCEEDED(hr); ++pass) {
        configureSolverForObservations(adjuster, pts.observationCount, settings.maxError);
        adjuster->removeResidualBlocks(kAllOnes);
        // The lens groups are only tied softly at first, while outliers are still in. From pass 1
        // on they share blocks instead, and the ids written then stay in p.blocks for later
        // passes. A failure in either step does not stop the adjustment.
        if (pass == 0) {
            (void)addComponentGroupResiduals(workspace, adjuster, p.blocks, component);
        } else if (pass == 1) {
            if (SUCCEEDED(poolGroupIntrinsics(p.blocks, component)))
                (void)poolGroupDistortion(p.blocks, component);
        }
        std::uint32_t i = 0;
        for (SfmCamera* c = component->firstCamera; c && SUCCEEDED(hr); c = c->nextInComponent, ++i) {
            // Puts back the fixed bits an earlier pass may have cleared. The prior call below then
            // releases again just those whose value differs from the calibration prior.
            if (c->savedBlock)
                p.blocks[i].fixFlags |= c->savedBlock->fixFlags & kBlockFixedIntrinsics;
            hr = addImageIntrinsicsPrior(adjuster, p.blocks[i], *c, i, false, c->problemObservationCount,
                                         settings.maxError);
        }
        if (SUCCEEDED(hr) && settings.cameraPrior)
            hr = addComponentPosePriors(adjuster, p.blocks, component, settings);
        if (SUCCEEDED(hr))
            hr = adjuster->setProblem(p.blocks, p.blockCount, pts.observations, pts.observationCount, pts.tracks,
                                      pts.values, count);
        if (SUCCEEDED(hr))
            hr = validateAdjustmentProblem(p.blocks, p.blockCount, pts.tracks, pts.observations,
                                           pts.observationCount, count);
        if (SUCCEEDED(hr))
            hr = adjuster->run(workspace.engine->progress.get());
        if (FAILED(hr))
            break;
        // Tested after the run, so the values stored come from a solution computed with the final
        // set of points.
        if (d <= last) {
            i = 0;
            for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent, ++i) {
                copyParameters(p.blocks[i], *c->workingBlock);
                if (c->savedBlock)
                    copyParameters(p.blocks[i], *c->savedBlock);
            }
            // Trimming moves owners and values together, so index k still names the same point in
            // both. Points trimmed away keep the position they had before the adjustment.
            for (std::uint32_t k = 0; k < count; ++k)
                std::memcpy(owners.data()[k]->position, pts.values[k].coordinates, sizeof(double) * 4);
            if (!(component->flags & kComponentScaleKnown)) {
                const HRESULT normalised = normaliseComponent(component);
                // S_FALSE from normalising is fine: the component simply stays in its present
                // frame.
                if (FAILED(normalised))
                    hr = normalised;
            }
            break;
        }
        // Trim: points of the wide (control) metric always stay.
        d = std::max(d * settings.trimThresholdFactor, last);
        // The function lowers `count` itself, while pts.pointCount keeps the original number.
        // Later steps must use `count`.
        const float largest = trimPointsAbove(pts, count, p.blocks, &workspace.controlLoss, owners.data(), d);
        // Jumps ahead when the points left are better than the limit demands, which saves passes
        // that would trim nothing.
        d = std::min(d, largest);
    }
    finishProblem(workspace);
    return FAILED(hr) ? hr : S_OK;
}

// Removes the points whose worst observation error exceeds `limit` and returns the largest error
// among those tested and kept, 0 if there are none. Tracks, values and owners shrink in step; the
// observation array is untouched, as each track still names its own range in it.
float trimPointsAbove(ProblemPoints& points, std::uint32_t& count, const AdjustedCamera* blocks,
                      const ConstraintRecord* keep, SfmPoint** owners, float limit)
{
    float largest = 0.0f;
    for (std::uint32_t k = 0; k < count;) {
        const PointTrack& t = points.tracks[k];
        // Compared by address: a track is exempt only if it uses this very record, and its error
        // does not enter the result.
        if (t.metricRecord == keep) {
            ++k;
            continue;
        }
        float worst = 0.0f;
        for (std::uint32_t o = 0; o < t.observationCount; ++o) {
            const ImageObservation& obs = points.observations[t.firstObservation + o];
            worst = std::max(worst, observationError(blocks[obs.cameraIndex], obs, points.values[k].coordinates));
        }
        if (worst > limit) {
            --count;
            // The last point fills the gap, so the order changes. k stays put because the point
            // moved in has not been tested yet: with 5 points, dropping number 1 moves number 4
            // there and leaves 4 points.
            points.tracks[k] = points.tracks[count];
            points.values[k] = points.values[count];
            owners[k] = owners[count];
            continue;
        }
        largest = std::max(largest, worst);
        ++k;
    }
    return largest;
}

} // namespace vm
