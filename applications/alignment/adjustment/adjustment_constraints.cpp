/*
 * Adds extra terms to a bundle adjustment and keeps the cameras' calibration groups in order. The
 * two residual builders work on cameras that carry the workspace's problem stamp and scale their
 * terms by problemObservationCount, so blocks and points have to be built before them. The group
 * functions number the lens ids densely, split the numbering by stored values, or average one
 * value per group. They share the dense indexes on the cameras and the counts on the component,
 * and whichever ran last decides what those indexes mean.
 */
#include "applications/alignment/adjustment/adjustment_constraints.h"

#include "applications/alignment/engine/pair_links.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/containers/hash_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {
namespace {

// Multiplied by the camera's observation count, so the pull of a neighbour keeps pace with the
// image evidence: 400 observations give a weight of 40.
constexpr double kNeighbourWeightPerObservation = 0.1;

// The block maps a world point X to R X + t, so the centre is the point that maps to zero, c =
// -R^T t. The indexes run down the columns of the rotation, which applies the transpose without
// forming it.
void centreOf(const AdjustedCamera& b, double c[3])
{
    const Vector3& t = b.translation;
    for (int i = 0; i < 3; ++i)
        c[i] = -(b.rotation(0, i) * t.x + b.rotation(1, i) * t.y + b.rotation(2, i) * t.z);
}

// The index alone proves nothing, since it stays on the camera after an earlier problem; it counts
// only together with the current stamp.
bool inProblem(const BundleAdjustmentWorkspace& workspace, const SfmCamera* camera)
{
    return camera->problemStamp == workspace.problemStamp && camera->problemBlockIndex >= 0;
}

SfmCamera* rootOf(SfmCamera* camera) { return camera->self ? camera->self : camera; }

// Holds the whole pose with two priors, one on the rotation and one on the centre instead of the
// translation, with equal weight on the three axes. The target enters as plain values, so only the
// given block is pulled.
HRESULT posePriorsTowards(IBundleAdjuster* adjuster, const ConstraintRecord& metric, const AdjustedCamera& block,
                          std::uint32_t index, const AdjustedCamera& target, double weight)
{
    VM_RETURN_IF_FAILED(adjuster->addCameraOrientationPrior(&metric, &block, index, target.rotation.m, weight));
    double centre[3];
    centreOf(target, centre);
    const double weights[3] = {weight, weight, weight};
    return adjuster->addCameraPositionPrior(&metric, &block, index, centre, weights);
}

// Dense indexes of ids in first-appearance order.
class DenseIds {
public:
    HRESULT indexOf(std::uint32_t id, std::int32_t* out)
    {
        if (auto* node = map_.find(id)) {
            *out = static_cast<std::int32_t>(node->value);
            return S_OK;
        }
        // The size is read before the insertion and so is the next free index: ids 7, 3, 7 get 0,
        // 1, 0.
        VM_RETURN_IF_FAILED(map_.insert(id, static_cast<std::uint32_t>(map_.size())));
        *out = static_cast<std::int32_t>(map_.size() - 1);
        return S_OK;
    }
    std::int32_t count() const { return static_cast<std::int32_t>(map_.size()); }

private:
    IdMap<std::uint32_t> map_;
};

// The regroup key table: {id, six float values} to a dense index.
class ValueKeys {
public:
    // The id takes part in the comparison, so equal values under different lens ids stay apart.
    struct Key {
        std::uint32_t id;
        float values[6];
    };

    // Looks the key up in a chained hash table and appends it when it is new. Chains link
    // positions in entries_ and not addresses, so they survive growth of that array.
    HRESULT indexOf(const Key& key, std::int32_t* out)
    {
        // The first call makes 4 buckets; a call that finds 16 entries, four per bucket, doubles
        // them to 8. This has to come before the bucket is chosen, because the modulus changes.
        if (buckets_.size() == 0 || entries_.size() >= 4 * buckets_.size())
            VM_RETURN_IF_FAILED(rehash(buckets_.size() ? 2 * buckets_.size() : 4));
        const std::uint64_t b = hashOf(key) % buckets_.size();
        for (std::int64_t e = buckets_.data()[b]; e >= 0; e = entries_.data()[e].next) {
            const Entry& entry = entries_.data()[e];
            if (entry.key.id != key.id)
                continue;
            bool same = true;
            for (int i = 0; i < 6 && same; ++i)
                same = entry.key.values[i] == key.values[i];
            if (same) {
                *out = entry.index;
                return S_OK;
            }
        }
        // The new entry links to the old head of its chain. The head is replaced only after the
        // push succeeds, so a failed allocation leaves no bucket pointing at a missing entry.
        const Entry entry{key, static_cast<std::int32_t>(entries_.size()), buckets_.data()[b]};
        VM_RETURN_IF_FAILED(entries_.push(entry));
        buckets_.data()[b] = static_cast<std::int64_t>(entries_.size() - 1);
        *out = entry.index;
        return S_OK;
    }
    std::int32_t count() const { return static_cast<std::int32_t>(entries_.size()); }

private:
    struct Entry {
        Key key;
        std::int32_t index;
        std::int64_t next;
    };

    // Mixes the raw bits of the floats in unsigned arithmetic, which wraps on overflow. A
    // collision costs only time, since indexOf compares the full key.
    static std::uint32_t hashOf(const Key& key)
    {
        static constexpr std::uint32_t kFactors[6] = {69511, 12767, 7543, 13511, 76346, 5315};
        std::uint32_t h = key.id;
        for (int i = 0; i < 6; ++i) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &key.values[i], sizeof bits);
            h += bits * kFactors[i];
        }
        return h;
    }

    // Rebuilds the chains for n buckets, n above zero. The dense index stored in an entry does not
    // change, so indexes already handed out stay valid.
    HRESULT rehash(std::uint64_t n)
    {
        VM_RETURN_IF_FAILED(buckets_.setSize(n));
        std::fill(buckets_.data(), buckets_.data() + n, std::int64_t(-1));
        for (std::uint64_t e = 0; e < entries_.size(); ++e) {
            Entry& entry = entries_.data()[e];
            const std::uint64_t b = hashOf(entry.key) % n;
            entry.next = buckets_.data()[b];
            buckets_.data()[b] = static_cast<std::int64_t>(e);
        }
        return S_OK;
    }

    GrowableArray<std::int64_t> buckets_;
    GrowableArray<Entry> entries_;
};

// Averages one value (focal, or k1) over dense groups of a camera set.
template <class Cameras>
HRESULT averageValue(Cameras cameras, bool distortion, std::int32_t* countOut)
{
    // Works in two walks over the cameras: the first numbers the groups and gathers a sum and a
    // count for each, the second writes the means back. Two focals of 1000 and 1010 in one group
    // both become 1005.
    DenseIds ids;
    GrowableArray<double> sums;
    GrowableArray<std::int32_t> dense;
    auto valueOf = [&](AdjustedCamera& b) -> double& { return distortion ? b.intrinsics.k1 : b.intrinsics.focal; };
    HRESULT hr = S_OK;
    cameras([&](SfmCamera* c) {
        // The walk cannot be stopped from inside the visitor, so after a failure the remaining
        // visits do nothing.
        if (FAILED(hr))
            return;
        const std::int32_t lens = distortion ? c->distortionGroup : c->intrinsicsGroup;
        std::int32_t index = -1;
        // An ungrouped camera gets index -1 and takes no part in the means. Without the
        // known-prior bit its value stays as it is.
        if (lens < 0) {
            const std::uint32_t bit = distortion ? kPriorK1Known : kPriorFocalKnown;
            if (c->calibrationFlags & bit) {
                const double prior = distortion ? c->priorCalibration.k1 : c->priorCalibration.focal;
                valueOf(*c->workingBlock) = prior;
                if (c->savedBlock)
                    valueOf(*c->savedBlock) = prior;
            }
        } else if (FAILED(hr = ids.indexOf(static_cast<std::uint32_t>(lens), &index))) {
            return;
        }
        (distortion ? c->denseDistortionIndex : c->denseIntrinsicsIndex) = index;
        if (index >= 0) {
            // Each group owns two neighbouring slots, sum and count, so index 3 needs 8 slots.
            // Fresh slots are cleared because the additions below build on them.
            if (sums.size() < 2 * std::uint64_t(index + 1)) {
                const std::uint64_t old = sums.size();
                if (FAILED(hr = sums.setSize(2 * std::uint64_t(index + 1))))
                    return;
                std::fill(sums.data() + old, sums.data() + sums.size(), 0.0);
            }
            sums.data()[2 * index] += valueOf(*c->workingBlock);
            sums.data()[2 * index + 1] += 1.0;
        }
    });
    VM_RETURN_IF_FAILED(hr);
    const std::uint32_t aloneFlag = distortion ? kCameraAloneInDistortionGroup : kCameraAloneInIntrinsicsGroup;
    cameras([&](SfmCamera* c) {
        const std::int32_t index = distortion ? c->denseDistortionIndex : c->denseIntrinsicsIndex;
        if (index < 0)
            return;
        // The count is at least 1 here, because the camera's own visit in the first walk added to
        // it.
        const double mean = sums.data()[2 * index] / sums.data()[2 * index + 1];
        valueOf(*c->workingBlock) = mean;
        if (c->savedBlock)
            valueOf(*c->savedBlock) = mean;
        // The count is a small whole number held in a double, so the exact comparison works. The
        // flag is also cleared, which undoes a mark from a time when the camera was alone.
        if (sums.data()[2 * index + 1] == 1.0)
            c->flags |= aloneFlag;
        else
            c->flags &= ~aloneFlag;
    });
    if (countOut)
        *countOut = ids.count();
    return S_OK;
}

// Averages the focal lengths (or the distortion) of each value group over
// a component's cameras, or over a list of cameras.
HRESULT averageOverComponent(SfmComponent* component, bool distortion)
{
    if (!component)
        return E_INVALIDARG;
    return averageValue(
        [&](auto visit) {
            for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent)
                visit(c);
        },
        distortion, distortion ? &component->distortionGroupCount : &component->intrinsicsGroupCount);
}

// The list form reports no count, yet it still overwrites the dense indexes of its cameras with
// numbers that hold only within this list.
HRESULT averageOverCameras(SfmCamera* const* cameras, std::uint32_t count, bool distortion)
{
    if (count && !cameras)
        return E_INVALIDARG;
    return averageValue(
        [&](auto visit) {
            for (std::uint32_t i = 0; i < count; ++i)
                visit(cameras[i]);
        },
        distortion, nullptr);
}

} // namespace

HRESULT addCloneResiduals(BundleAdjustmentWorkspace& workspace, SfmCamera* clone, IBundleAdjuster* adjuster,
                          const AdjustedCamera* blocks)
{
    if (!clone || !adjuster || !blocks || !workspace.settings)
        return E_INVALIDARG;
    SfmCamera* root = rootOf(clone);
    // A camera without a self link is its own root and needs no tie.
    if (root == clone || !inProblem(workspace, clone) || !inProblem(workspace, root))
        return S_OK;
    const std::uint32_t ic = static_cast<std::uint32_t>(clone->problemBlockIndex);
    const std::uint32_t ir = static_cast<std::uint32_t>(root->problemBlockIndex);
    const AdjustedCamera& c = blocks[ic];
    const AdjustedCamera& r = blocks[ir];
    const float e = workspace.settings->maxError;
    // Both loss thresholds grow with the square root of the clone's observation count. With 100
    // observations and maxError 2 the pose gets 10 * 2 * 0.25 = 5 and the intrinsics get 10 * 2 *
    // 0.2 = 4.
    const float root_n = std::sqrt(static_cast<float>(clone->problemObservationCount));

    ConstraintRecord pose{};
    VM_RETURN_IF_FAILED(setupRobustLoss(kMetricTruncated, root_n * e * 0.25f, &pose));
    // The priors act on the clone's block alone, while the pair constraint in the other branch
    // involves both blocks.
    if (r.fixFlags & kBlockPositionHeld) {
        VM_RETURN_IF_FAILED(posePriorsTowards(adjuster, pose, c, ic, r, kCloneTieWeight));
    } else {
        const HRESULT hr = adjuster->addCameraPairConstraint(&pose, static_cast<float>(kCloneTieWeight),
                                                             static_cast<float>(kCloneTieWeight), &r, ir, &c, ic);
        // Where the adjuster has no tie for the two cameras, priors towards
        // the root's current pose hold the clone instead.
        if (hr == E_NOTIMPL)
            VM_RETURN_IF_FAILED(posePriorsTowards(adjuster, pose, c, ic, r, kCloneTieWeight));
        else if (FAILED(hr))
            return hr;
    }

    ConstraintRecord values{};
    VM_RETURN_IF_FAILED(setupRobustLoss(kMetricTruncated, root_n * e * 0.2f, &values));
    const bool focalC = (c.fixFlags & kFixFocal) != 0, focalR = (r.fixFlags & kFixFocal) != 0;
    const bool distortionC = (c.fixFlags & kFixDistortion) != 0, distortionR = (r.fixFlags & kFixDistortion) != 0;
    CameraIntrinsics target{};
    CameraIntrinsics weights{};
    // The fixed side supplies the target. When both are fixed the clone's value is copied, but
    // priorOn then clears the weight for both blocks, so it has no effect.
    if (focalC || focalR) {
        target.focal = (focalC ? c : r).intrinsics.focal;
        weights.focal = kCloneTieWeight;
    }
    if (distortionC || distortionR) {
        // Copies six doubles starting at k1, which relies on the distortion values lying next to
        // each other in CameraIntrinsics.
        std::memcpy(&target.k1, &(distortionC ? c : r).intrinsics.k1, 6 * sizeof(double));
        std::fill(&weights.k1, &weights.k1 + 6, kCloneTieWeight);
    }
    // Keeps the weights only for values the block leaves free. With the clone's focal fixed and
    // the root's free, the root is pulled to the clone's focal and the clone gets no focal prior.
    auto priorOn = [&](const AdjustedCamera& block, std::uint32_t index, bool focalFixed,
                       bool distortionFixed) -> HRESULT {
        CameraIntrinsics w = weights;
        if (focalFixed)
            w.focal = 0.0;
        if (distortionFixed)
            std::fill(&w.k1, &w.k1 + 6, 0.0);
        const double* v = &w.focal;
        // The weights are viewed as 11 consecutive doubles from focal on; when all are zero the
        // adjuster is not called.
        if (std::none_of(v, v + 11, [](double x) { return x != 0.0; }))
            return S_OK;
        return adjuster->addIntrinsicsPrior(&values, &block, index, &target, &w);
    };
    VM_RETURN_IF_FAILED(priorOn(r, ir, focalR, distortionR));
    VM_RETURN_IF_FAILED(priorOn(c, ic, focalC, distortionC));

    // Slot 0 is the focal and slots 5 to 10 are the distortion; slots 1 to 4 stay zero, so the
    // remaining intrinsics are not tied. A value fixed on either side is left to the priors above.
    double equal[11] = {};
    if (!focalC && !focalR)
        equal[0] = kCloneTieWeight;
    if (!distortionC && !distortionR)
        std::fill(equal + 5, equal + 11, kCloneTieWeight);
    if (std::any_of(equal, equal + 11, [](double x) { return x != 0.0; }))
        VM_RETURN_IF_FAILED(adjuster->addEqualParameterConstraint(&values, &c, ic, &r, ir, equal));
    return S_OK;
}

HRESULT addNeighbourPriors(BundleAdjustmentWorkspace& workspace, IBundleAdjuster* adjuster,
                           const AdjustedCamera* blocks, SfmCamera* camera)
{
    if (!camera || !adjuster || !blocks || !workspace.settings)
        return E_INVALIDARG;
    if (!inProblem(workspace, camera))
        return S_OK;
    const std::uint32_t index = static_cast<std::uint32_t>(camera->problemBlockIndex);
    const float n = static_cast<float>(camera->problemObservationCount);
    for (SfmCameraPair* pair = camera->pairs; pair; pair = nextPairOf(pair, camera)) {
        if (!(pair->flags & kPairChained))
            continue;
        SfmCamera* other = partnerOf(pair, camera);
        // A partner inside the problem is skipped, and that includes neighbours which
        // buildWindowCameraBlocksWithNeighbours has stamped into it. An outside partner has no
        // entry in blocks, so its pose comes from its working block.
        if (!other || inProblem(workspace, other) || !other->workingBlock)
            continue;
        ConstraintRecord metric{};
        // With 400 observations and maxError 2 the threshold is 20 * 2 * 0.001 = 0.04.
        VM_RETURN_IF_FAILED(setupRobustLoss(kMetricTruncated, std::sqrt(n) * workspace.settings->maxError * 0.001f,
                                            &metric));
        VM_RETURN_IF_FAILED(posePriorsTowards(adjuster, metric, blocks[index], index, *other->workingBlock,
                                              kNeighbourWeightPerObservation * n));
    }
    return S_OK;
}

// The two kinds of group are numbered independently, so one camera can have index 0 in one
// numbering and 2 in the other.
HRESULT renumberCalibrationGroups(SfmComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    DenseIds intrinsics, distortion;
    for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent) {
        // Reset first, so an ungrouped camera does not keep an index from an earlier numbering.
        c->denseIntrinsicsIndex = -1;
        if (c->intrinsicsGroup >= 0)
            VM_RETURN_IF_FAILED(
                intrinsics.indexOf(static_cast<std::uint32_t>(c->intrinsicsGroup), &c->denseIntrinsicsIndex));
    }
    for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent) {
        c->denseDistortionIndex = -1;
        if (c->distortionGroup >= 0)
            VM_RETURN_IF_FAILED(
                distortion.indexOf(static_cast<std::uint32_t>(c->distortionGroup), &c->denseDistortionIndex));
    }
    // The counts change only after both walks succeed; after a failure, cameras may already hold
    // new indexes beside the old counts.
    component->intrinsicsGroupCount = intrinsics.count();
    component->distortionGroupCount = distortion.count();
    return S_OK;
}

// Splits by the values in the saved blocks. Two zero counts end it at once, so the component has
// to be numbered or averaged beforehand.
HRESULT regroupCalibrationByValue(SfmComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    if (component->intrinsicsGroupCount == 0 && component->distortionGroupCount == 0)
        return S_OK;
    ValueKeys intrinsics;
    for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent) {
        // A grouped camera without a saved block keeps its earlier index and adds nothing to the
        // new count.
        if (c->intrinsicsGroup < 0 || !c->savedBlock)
            continue;
        c->flags &= ~kCameraAloneInIntrinsicsGroup;
        const CameraIntrinsics& k = c->savedBlock->intrinsics;
        // Narrowing to float merges values that differ only by rounding: focals 1000.0 and
        // 1000.00001 become the same float, while 1000.0 and 1000.1 stay apart. The sixth place is
        // not needed here and is held at zero, so it cannot tell keys apart.
        const ValueKeys::Key key{static_cast<std::uint32_t>(c->intrinsicsGroup),
                                 {static_cast<float>(k.focal), static_cast<float>(k.cx), static_cast<float>(k.cy),
                                  static_cast<float>(k.skew), static_cast<float>(k.aspect), 0.0f}};
        VM_RETURN_IF_FAILED(intrinsics.indexOf(key, &c->denseIntrinsicsIndex));
    }
    component->intrinsicsGroupCount = intrinsics.count();
    ValueKeys distortion;
    for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent) {
        // Distortion also asks for an index from an earlier numbering, so a camera with a group id
        // can still be passed over here.
        if (c->distortionGroup < 0 || c->denseDistortionIndex < 0 || !c->savedBlock)
            continue;
        const CameraIntrinsics& k = c->savedBlock->intrinsics;
        const ValueKeys::Key key{static_cast<std::uint32_t>(c->distortionGroup),
                                 {static_cast<float>(k.k1), static_cast<float>(k.k2), static_cast<float>(k.k3),
                                  static_cast<float>(k.k4), static_cast<float>(k.p1), static_cast<float>(k.p2)}};
        VM_RETURN_IF_FAILED(distortion.indexOf(key, &c->denseDistortionIndex));
    }
    component->distortionGroupCount = distortion.count();
    return S_OK;
}

// Numbers the intrinsics groups by id again on the way, which replaces a finer split made by
// regroupCalibrationByValue.
HRESULT averageComponentFocal(SfmComponent* component)
{
    return averageOverComponent(component, false);
}

// Touches k1 alone; the other distortion values of the cameras stay as they are.
HRESULT averageComponentDistortion(SfmComponent* component)
{
    return averageOverComponent(component, true);
}

HRESULT averageCamerasFocal(SfmCamera* const* cameras, std::uint32_t count)
{
    return averageOverCameras(cameras, count, false);
}

HRESULT averageCamerasDistortion(SfmCamera* const* cameras, std::uint32_t count)
{
    return averageOverCameras(cameras, count, true);
}

} // namespace vm
