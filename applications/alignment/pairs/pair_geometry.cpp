/*
 * Judges camera pairs in stages that each leave a flag on the pair, so repeated calls return
 * early. Filtering relinks the forward match list with kept nodes first and sets keptCount, and
 * gathering and inlier marking both rely on that count. Estimation turns the gathered list into a
 * pose, an inlier count and a ratio, and inlier marking then tests the kept matches against that
 * pose. Buffers, filter tables and estimators belong to a per-thread context, so a gathered list
 * lasts only until the next gather on the same context.
 */
#include "applications/alignment/pairs/pair_geometry.h"

#include "applications/alignment/engine/pair_draws.h"
#include "applications/alignment/twoview/epipolar_residuals.h"
#include "applications/core/base/memory.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// Serves both as the partner of a consumed slot and as the second-best distance when there is no
// runner-up. As the largest 32-bit value it lets std::min accept the first real runner-up.
constexpr std::uint32_t kNoPartner = 0xFFFFFFFFu;

// Folds one match into a feature's best and second-best record. Distances 100, 140 and 90 from
// three different partners leave best 90 and second 100.
void updateSlot(MatchFilterSlot& slot, std::uint32_t partner, std::uint32_t distance, std::uint32_t epoch)
{
    // A stale stamp means the slot holds another pair's data, so it is overwritten rather than
    // merged. This is what lets the tables go uncleared between pairs.
    if (slot.epoch != epoch || distance == 0) {
        // A repeated partner, handled by the empty branch below, must not become its own
        // runner-up, or a duplicate node would fail the ratio test against itself.
        slot = MatchFilterSlot{partner, epoch, distance, kNoPartner};
    } else if (slot.partner == partner) {
    } else if (slot.best > distance) {
        slot.second = slot.best;
        slot.best = distance;
        slot.partner = partner;
    } else {
        // Equal distances land here, so the earlier partner stays and second becomes equal to
        // best.
        slot.second = std::min(slot.second, distance);
    }
}

// A missing camera or component counts as state 0, so two such cameras compare as equal states.
std::int32_t componentState(const SfmCamera* camera)
{
    return camera && camera->component ? camera->component->state : 0;
}

// Without a working block the scale is 1, which leaves residuals unweighted.
double pixelScale(const SfmCamera* camera) { return camera->workingBlock ? camera->workingBlock->residualScale : 1.0; }

bool hasFeaturesToQuery(const SfmCamera* camera) { return camera->queryPosition < camera->featureCount; }

// Stores the node's address, so match nodes must stay in place while the correspondence is in use.
// Both points get homogeneous weight 1.
PointCorrespondence correspondenceOf(const FeatureMatch* node, const SfmFeature& a, const SfmFeature& b)
{
    PointCorrespondence c{};
    c.reference = reinterpret_cast<std::uintptr_t>(node);
    c.x1 = a.x, c.y1 = a.y, c.w1 = 1.0f;
    c.x2 = b.x, c.y2 = b.y, c.w2 = 1.0f;
    return c;
}

PointCorrespondence swapped(const PointCorrespondence& c)
{
    // Starting from a full copy keeps the reference to the match node, and only the two image
    // points change places.
    PointCorrespondence s = c;
    s.x1 = c.x2, s.y1 = c.y2, s.w1 = c.w2;
    s.x2 = c.x1, s.y2 = c.y1, s.w2 = c.w1;
    return s;
}

// Every control match and the first `kept` nodes of `matches` passing
// `take`, first camera to second (or swapped).
template <class Take>
HRESULT gather(PairGeometryContext& context, SfmCameraPair& pair, bool swap, Take take, std::uint32_t* controlCount,
               std::uint32_t* total, PointCorrespondence** buffer)
{
    // An upper bound on the output, since nodes may be skipped. Widening before the addition keeps
    // the sum from wrapping at 32 bits.
    const std::uint64_t capacity = std::uint64_t(pair.controlCount) + pair.keptCount;
    VM_RETURN_IF_FAILED(context.correspondences.setSize(capacity));
    PointCorrespondence* out = context.correspondences.data();
    const SfmFeature* fa = pair.cameras[0]->features;
    const SfmFeature* fb = pair.cameras[1]->features;
    std::uint32_t n = 0;
    std::uint32_t c = 0;
    // The count bounds the walk as well as the null link, so nodes beyond controlCount are
    // ignored.
    for (const FeatureMatch* node = pair.matches[2]; node && c < pair.controlCount; node = node->next, ++c) {
        // Control matches name the feature records of control observations.
        const SfmFeature* a = featureAt(*pair.cameras[0], node->first);
        const SfmFeature* b = featureAt(*pair.cameras[1], node->second);
        if (a && b)
            out[n++] = correspondenceOf(node, *a, *b);
    }
    // Control nodes with an unresolved feature were skipped, so the count handed back can be
    // smaller than pair.controlCount. From here on it marks where the control part of the array
    // ends.
    c = n; // the control correspondences lead the list
    std::uint32_t k = 0;
    // The features are indexed directly here because the filter keeps only nodes whose two indices
    // lie inside its tables.
    for (const FeatureMatch* node = pair.matches[0]; node && k < pair.keptCount; node = node->next, ++k) {
        if (take(node))
            out[n++] = correspondenceOf(node, fa[node->first], fb[node->second]);
    }
    // The swap runs over the whole list, control matches included, so all entries share one
    // orientation.
    if (swap) {
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = swapped(out[i]);
    }
    *controlCount = c;
    *total = n;
    *buffer = out;
    return S_OK;
}

void copyPose(RelativePoseRecord& to, const TwoViewEstimate& from)
{
    // The copy takes just the leading bytes of the estimate, so the record must match everything
    // that precedes the score. The assertion stops the build if the sizes drift apart.
    static_assert(offsetof(TwoViewEstimate, score) == sizeof(RelativePoseRecord));
    std::memcpy(static_cast<void*>(&to), &from, sizeof to);
}

// Spends the most sampling on middling ratios: 0.3 gives 50 iterations, 0.6 gives 15 and 0.9 gives
// 5, while a ratio below 0.15 gets 25. The limits are exclusive, so exactly 0.5 gives 15. Ratios
// above 1 also end at 5.
std::int32_t iterationsForRatio(float p)
{
    if (p < 0.15f)
        return 25;
    if (p < 0.5f)
        return 50;
    if (p < 0.8f)
        return 15;
    return 5;
}

} // namespace

HRESULT runPairEstimator(PairGeometryContext& context, PairEstimatorKind kind, std::int32_t iterations,
                         const CameraPairPrior& prior, PointCorrespondence* correspondences, std::uint32_t count,
                         TwoViewEstimate& result)
{
    // The iteration count is written into the chosen estimator's own settings and stays there
    // until the next run of that kind. An unlisted kind falls through to E_INVALIDARG.
    switch (kind) {
    case PairEstimatorKind::Calibrated:
        context.calibrated.core.settings.iterations = iterations;
        return estimateFundamentalSevenPoint(context.calibrated, prior, correspondences, count, correspondences, count,
                                             result);
    case PairEstimatorKind::CalibratedDistorted:
        context.calibratedDistorted.core.settings.iterations = iterations;
        return estimateFundamentalKnownDistortion(context.calibratedDistorted, prior, correspondences, count,
                                                  correspondences, count, result);
    case PairEstimatorKind::Uncalibrated:
        context.uncalibrated.core.settings.iterations = iterations;
        return estimateFundamentalTwoDistortions(context.uncalibrated, prior, correspondences, count, correspondences,
                                                 count, result);
    }
    return E_INVALIDARG;
}

void destroyPairGeometryContexts(PairGeometryContext* contexts, std::uint32_t count)
{
    // The contexts were constructed in place, so each destructor must run by hand before the raw
    // block is released.
    for (std::uint32_t t = 0; t < count; ++t)
        contexts[t].~PairGeometryContext();
    freeBlock(contexts);
}

void configurePairEstimators(PairGeometryContext& context, const AlignmentSettings& settings)
{
    // Clamping at zero keeps a negative setting from turning every threshold into NaN. A squared
    // error of 4 gives e = 2 and thresholds of 4.
    const float e = std::sqrt(std::max(settings.squaredError, 0.0f));
    // Only the address is kept, so the settings must outlive the context.
    context.settings = &settings;
    context.inlierThreshold = 2.0f * e;
    context.calibrated.core.settings.firstThreshold = 2.0f * e;
    context.calibratedDistorted.core.settings.firstThreshold = 2.0f * e;
    context.uncalibrated.core.settings.firstThreshold = 2.0f * e;
    // Derived from the calibrated estimator rather than from its own old value, so configuring a
    // context twice does not double it again.
    context.uncalibrated.core.settings.hypothesesPerIteration = 2 *
                                                                context.calibrated.core.settings.hypothesesPerIteration;
}

HRESULT setUpPairGeometryContext(PairGeometryContext& context, const AlignmentSettings& settings,
                                 std::uint64_t maxFeatures)
{
    configurePairEstimators(context, settings);
    // The tables are zeroed below and the counter starts at 1, so each fresh slot carries stamp 0
    // and reads as stale for the first pair.
    context.filter.epoch = 1;
    for (GrowableArray<MatchFilterSlot>* table : {&context.filter.secondCamera, &context.filter.firstCamera}) {
        VM_RETURN_IF_FAILED(table->setSize(maxFeatures));
        if (maxFeatures)
            std::memset(static_cast<void*>(table->data()), 0, maxFeatures * sizeof(MatchFilterSlot));
    }
    return S_OK;
}

void filterPairMatches(PairGeometryContext& context, SfmCameraPair& pair)
{
    if (pair.flags & kPairFiltered)
        return;
    // Each filtered pair takes its own stamp, which invalidates all slots of earlier pairs at no
    // cost.
    const std::uint32_t e = context.filter.epoch++;
    MatchFilterSlot* second = context.filter.secondCamera.data();
    MatchFilterSlot* first = context.filter.firstCamera.data();
    const std::uint64_t secondSize = context.filter.secondCamera.size();
    const std::uint64_t firstSize = context.filter.firstCamera.size();
    // Forward nodes run from the first camera to the second, so this pass records, for each
    // feature of the second camera, which first-camera feature matches it best.
    for (const FeatureMatch* node = pair.matches[0]; node; node = node->next) {
        if (node->second < secondSize)
            updateSlot(second[node->second], node->first, node->distance, e);
    }
    // Reverse nodes have the roles exchanged: first names a feature of the second camera and
    // second one of the first camera.
    for (const FeatureMatch* node = pair.matches[1]; node; node = node->next) {
        if (node->second < firstSize)
            updateSlot(first[node->second], node->first, node->distance, e);
    }

    // The ratio test in 64 bits: with a large ratio factor the product of
    // a distance and the factor no longer fits 32 bits.
    const std::uint64_t ratio = std::uint64_t(std::uint32_t(context.settings->ratioFactor));
    const SfmFeature* featuresA = pair.cameras[0]->features;
    const SfmFeature* featuresB = pair.cameras[1]->features;
    FeatureMatch* kept = nullptr;
    FeatureMatch* rejected = nullptr;
    FeatureMatch* keptTail = nullptr;
    std::uint32_t keptCount = 0;
    for (FeatureMatch* node = pair.matches[0]; node;) {
        // The link is saved before the node is moved, because both branches below overwrite it.
        FeatureMatch* next = node->next;
        node->flags = 0;
        const std::uint32_t a = node->first;
        const std::uint32_t b = node->second;
        bool keep = false;
        if (a < firstSize && b < secondSize) {
            MatchFilterSlot& sa = first[a];
            MatchFilterSlot& sb = second[b];
            // Both stamps must be current, since a feature seen in one direction only may still
            // hold a partner from an earlier pair.
            if (sa.epoch == e && sb.epoch == e && sa.partner == b && sb.partner == a) {
                // Both slots are used up before the ratio test decides, so a duplicate node cannot
                // be accepted later, whichever way this one goes.
                sa.partner = kNoPartner;
                sb.partner = kNoPartner;
                // The factor is fixed point with 10 fractional bits. A factor of 1137 is about
                // 1.11, so a best distance of 200 becomes 227400 >> 10 = 222, and a second best of
                // 222 fails while 223 passes.
                const std::uint64_t x = (std::uint64_t(sb.best) * ratio) >> 10;
                keep = x < sb.second && x < sa.second && x < featuresA[a].minDistance && x < featuresB[b].minDistance;
            }
        }
        if (keep) {
            // Nodes are pushed at the front, so the first one kept ends up last and is the place
            // to attach the rejected list. Nodes A, B, C with A and C kept become C, A, B.
            if (!kept)
                keptTail = node;
            node->next = kept;
            kept = node;
            ++keptCount;
        } else {
            node->next = rejected;
            rejected = node;
        }
        node = next;
    }
    if (kept) {
        // Rejected nodes stay linked behind the kept ones, so readers of the kept matches must
        // stop at keptCount and not at the end of the list.
        keptTail->next = rejected;
        pair.matches[0] = kept;
    } else {
        pair.matches[0] = rejected;
    }
    pair.keptCount = keptCount;

    pair.score = keptCount + pair.controlCount;
    const std::int32_t s1 = componentState(pair.cameras[0]);
    const std::int32_t s2 = componentState(pair.cameras[1]);
    // Control matches needed for the bonus: 10 between two single cameras, 1 for any other equal
    // states, 6 for differing states. With differing states, 40 kept and 6 control matches score
    // 46 plus requiredInliers.
    const std::uint32_t controlThreshold = s1 == s2 ? (s1 == kSlotSingleCamera ? 10u : 1u) : 6u;
    if (pair.controlCount >= controlThreshold)
        pair.score += std::uint32_t(pair.requiredInliers);
    // Measured against the shorter direction: 30 kept out of 100 forward and 60 reverse gives 0.5.
    // The expected fraction can only fall here, to at most 0.475 in this case. With an empty
    // direction both fractions keep their values.
    const std::uint32_t m = std::min(pair.forwardCount, pair.reverseCount);
    if (m != 0) {
        pair.keptFraction = float(keptCount) / float(m);
        pair.expectedFraction = std::min(pair.expectedFraction, 0.95f * pair.keptFraction);
    }
    pair.flags |= kPairFiltered;
}

HRESULT gatherPairCorrespondences(PairGeometryContext& context, SfmCameraPair& pair, std::uint32_t* controlCount,
                                  std::uint32_t* total, PointCorrespondence** buffer)
{
    // Must come first, because it sets the kept count and the list order that the gathering
    // depends on.
    filterPairMatches(context, pair);
    return gather(
        context, pair, false, [](const FeatureMatch*) { return true; }, controlCount, total, buffer);
}

HRESULT gatherPairInlierCorrespondences(PairGeometryContext& context, SfmCameraPair& pair, const SfmCamera* camera,
                                        std::uint32_t* controlCount, std::uint32_t* total, PointCorrespondence** buffer)
{
    // Reads the inlier marks but does not make them, so markPairInliers has to run beforehand.
    // Control matches are included whatever their mark, and the order changes only when the camera
    // is the pair's second.
    return gather(
        context, pair, camera == pair.cameras[1],
        [](const FeatureMatch* node) { return (node->flags & kMatchInlier) != 0; }, controlCount, total, buffer);
}

HRESULT estimateRelativePose(PairGeometryContext& context, std::int32_t iterations, SfmCameraPair& pair,
                             const CameraPairPrior& prior, std::uint32_t count, PointCorrespondence* correspondences,
                             TwoViewEstimate& result)
{
    const SfmCamera* a = pair.cameras[0];
    const SfmCamera* b = pair.cameras[1];
    PairEstimatorKind kind = PairEstimatorKind::Uncalibrated;
    // Both lenses must have known distortion before a calibrated estimator is used; one unknown
    // lens is enough to choose the uncalibrated one. Of two known lenses, a single nonzero k1
    // selects the distorted variant.
    if ((a->calibrationFlags & kCalibrationDistortion) && (b->calibrationFlags & kCalibrationDistortion))
        kind = a->calibration.k1 == 0.0 && b->calibration.k1 == 0.0 ? PairEstimatorKind::Calibrated
                                                                    : PairEstimatorKind::CalibratedDistorted;
    const HRESULT hr = context.estimate(context, kind, iterations, prior, correspondences, count, result);
    // The early stop is a negative code: it is looked at before any failure.
    if (hr != kEstimatorStoppedEarly)
        return hr;
    pair.flags |= kPairSeedRatioValid;
    pair.seedRatio = 1.0f;
    // The raw pose keeps the estimator's matrix as delivered, while the result passed back to the
    // caller gets the derived matrix below.
    copyPose(pair.rawPose, result);
    const Matrix3 x = pair.rawPose.model;
    // v is the sum of the first two rows of x, and the new model is the cross-product matrix of v
    // times x. That factor is singular, so the product has rank 2 at most. For x the identity, v
    // is (1, 1, 0) and the rows become (0, 0, 1), (0, 0, -1), (-1, 1, 0).
    const double v[3] = {x(0, 0) + x(1, 0), x(0, 1) + x(1, 1), x(0, 2) + x(1, 2)};
    const double cross[3][3] = {{0.0, -v[2], v[1]}, {v[2], 0.0, -v[0]}, {-v[1], v[0], 0.0}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            result.model(r, c) = cross[r][0] * x(0, c) + cross[r][1] * x(1, c) + cross[r][2] * x(2, c);
    }
    // The early stop is reported as success, so callers testing with FAILED go on to use the
    // result.
    return S_OK;
}

HRESULT estimatePairGeometry(PairGeometryContext& context, SfmCameraPair& pair, std::uint32_t controlCount,
                             std::uint32_t total, PointCorrespondence* correspondences)
{
    if (pair.flags & kPairGeometryDone)
        return S_OK;
    const AlignmentSettings& settings = *context.settings;
    const std::uint32_t c = controlCount;
    const std::uint32_t n = total;
    if (std::int64_t(n) < settings.minInliers) {
        pair.flags |= kPairGeometryDone | kPairGeometryEvaluated;
        std::memset(static_cast<void*>(&pair.pose), 0, sizeof pair.pose);
        pair.inlierCount = c + std::uint32_t(pair.requiredInliers);
        pair.inlierRatio = settings.minInlierRatio;
    } else {
        const SfmCamera* a = pair.cameras[0];
        const SfmCamera* b = pair.cameras[1];
        CameraPairPrior prior{};
        prior.pixelScaleA = pixelScale(a);
        prior.pixelScaleB = pixelScale(b);
        prior.intrinsicsA = a->calibration;
        prior.intrinsicsB = b->calibration;
        // The control correspondences lead the array, so their count is also the index where the
        // kept matches begin.
        prior.firstListCount = std::int32_t(c);
        prior.splitIndex = std::int32_t(c);
        TwoViewEstimate result{};
        // The ratio stored before this run sets the sampling effort; it is replaced only at the
        // end.
        const float p = pair.inlierRatio;
        if (p <= 1.0f || (hasFeaturesToQuery(a) && hasFeaturesToQuery(b))) {
            const HRESULT hr = estimateRelativePose(context, iterationsForRatio(p), pair, prior, n, correspondences,
                                                    result);
            if (FAILED(hr))
                return hr;
        } else {
            // With a stored ratio above 1 and a camera that has nothing left to query, a short run
            // measures the ratio first. 60 inliers of 100 lead to a second run of 15 iterations
            // and 30 of 100 to one of 50, while 90 or 10 of 100 keep the short run's result.
            HRESULT hr = estimateRelativePose(context, 5, pair, prior, n, correspondences, result);
            if (FAILED(hr))
                return hr;
            const float q = float(result.inlierCount) / float(n);
            if (q < 0.8f && q >= 0.15f) {
                hr = estimateRelativePose(context, q < 0.5f ? 50 : 15, pair, prior, n, correspondences, result);
                if (FAILED(hr))
                    return hr;
            }
        }
        // Set only after the estimator succeeded, so a pair whose estimate failed can be tried
        // again.
        pair.flags |= kPairGeometryDone | kPairGeometryEvaluated;
        copyPose(pair.pose, result);
        const std::uint32_t w = std::uint32_t(std::max(result.inlierCount, 0));
        float q = float(w) / float(n);
        pair.inlierCount = w;
        // Control matches guarantee a minimum of support. Suppose 4 controls, 100 correspondences,
        // a minimum ratio of 0.2 and 15 required inliers: 10 inliers give count 4 + 15 = 19 and
        // ratio 0.2, while 30 inliers give 45 and 0.3.
        if (c >= 1) {
            if (q <= settings.minInlierRatio) {
                pair.inlierCount = c;
                q = settings.minInlierRatio;
            } else {
                pair.inlierCount = std::max(c, w);
            }
            pair.inlierCount += std::uint32_t(pair.requiredInliers);
        }
        pair.inlierRatio = q;
    }
    const std::uint32_t m = std::min(pair.forwardCount, pair.reverseCount);
    if (m == 0)
        return S_OK;
    pair.expectedFraction = float(pair.inlierCount) / float(m);
    // Weak support, below half of either minimum, halves both fractions. With minInliers 16, a
    // count of 7 over 70 matches drops the expected fraction from 0.1 to 0.05.
    if (0.5f * float(settings.minInliers) > float(pair.inlierCount) ||
        0.5f * settings.minInlierRatio > pair.inlierRatio) {
        pair.expectedFraction *= 0.5f;
        pair.keptFraction *= 0.5f;
    }
    return S_OK;
}

HRESULT refreshPairGeometry(PairGeometryContext& context, SfmCameraPair& pair)
{
    std::uint32_t c = 0, n = 0;
    PointCorrespondence* buffer = nullptr;
    // Failures are not passed on: the function returns S_OK regardless, and a failed estimate
    // shows only in the done flag staying clear. A pair that already has that flag keeps its old
    // geometry.
    if (SUCCEEDED(gatherPairCorrespondences(context, pair, &c, &n, &buffer)))
        (void)estimatePairGeometry(context, pair, c, n, buffer);
    return S_OK;
}

float pairEpipolarResidual(const RelativePoseRecord& pose, const CameraIntrinsics& lensA, const CameraIntrinsics& lensB,
                           const PointCorrespondence& c, double weightA, double weightB)
{
    // Builds the viewing ray scaled by the focal length, with the distortion entering only the
    // third component. For focal 1000, k1 = 0 and the point (100, 50) it is (100000, 50000,
    // 1000000), a multiple of (100, 50, 1000).
    auto ray = [](const CameraIntrinsics& k, double x, double y, double out[3]) {
        out[0] = double(float(k.focal * x));
        out[1] = double(float(k.focal * y));
        out[2] = double(float(k.focal * k.focal + k.k1 * (x * x + y * y)));
    };
    double ra[3], rb[3];
    ray(lensA, c.x1, c.y1, ra);
    ray(lensB, c.x2, c.y2, rb);
    return divisionEpipolarErrorOfRays(pose.model, lensA, lensB, ra, rb, c, weightA, weightB);
}

void markPairInliers(PairGeometryContext& context, SfmCameraPair& pair)
{
    if (pair.flags & kPairInliersMarked)
        return;
    std::uint32_t c = 0;
    for (FeatureMatch* node = pair.matches[2]; node && c < pair.controlCount; node = node->next, ++c)
        node->flags |= kMatchInlier;
    const double sa = pixelScale(pair.cameras[0]);
    const double sb = pixelScale(pair.cameras[1]);
    // The limit is squared because the residual is compared as a squared distance, which is also
    // why the pixel scales are passed squared.
    const float limit = context.inlierThreshold * context.inlierThreshold;
    // A pair with too few correspondences has a zero pose: it explains no
    // match (the lens projection of the zero foot point would otherwise
    // put matches near the image centre below the limit).
    bool zeroPose = true;
    for (double v : pair.pose.model.m)
        zeroPose = zeroPose && v == 0.0;
    const SfmFeature* fa = pair.cameras[0]->features;
    const SfmFeature* fb = pair.cameras[1]->features;
    std::uint32_t k = 0;
    for (FeatureMatch* node = pair.matches[0]; node && k < pair.keptCount; node = node->next, ++k) {
        const PointCorrespondence corr = correspondenceOf(node, fa[node->first], fb[node->second]);
        // The lenses come from the pose record and not from the cameras, so the test uses the
        // intrinsics stored with that pose.
        const float r = pairEpipolarResidual(pair.pose, pair.pose.intrinsicsA, pair.pose.intrinsicsB, corr, sa * sa,
                                             sb * sb);
        // A NaN residual fails this comparison and counts as an outlier. The other branch clears
        // just the inlier bit and leaves the remaining flags alone.
        if (!zeroPose && limit > r)
            node->flags |= kMatchInlier;
        else
            node->flags &= ~kMatchInlier;
    }
    pair.flags |= kPairInliersMarked;
}

HRESULT filterCandidatePairs(PairGeometryContext* contexts, int threads, SfmCameraPair* const* pairs, std::uint64_t n,
                             std::uint32_t* bestScore)
{
    std::atomic<std::uint32_t> best{0};
    const HRESULT hr = parallelFor(ParallelTeam(threads), n, 1, [&](std::uint64_t i, int thread) -> HRESULT {
        // The seed depends on the step and the pair, not on the thread that happens to process it.
        const RuntimeRandScope random(pairDrawSeed(PairDrawStep::MatchFilter, 0, *pairs[i]));
        filterPairMatches(contexts[thread], *pairs[i]);
        // Lock-free maximum: a failed exchange reloads seen, and the loop ends once the stored
        // score is at least this pair's. Pairs filtered earlier take part with the score they
        // already have.
        std::uint32_t seen = best.load(std::memory_order_relaxed);
        while (pairs[i]->score > seen && !best.compare_exchange_weak(seen, pairs[i]->score))
            ;
        return S_OK;
    });
    *bestScore = best.load();
    return hr;
}

HRESULT evaluateCandidatePairs(PairGeometryContext* contexts, int threads, SfmCameraPair* const* pairs, std::uint64_t n)
{
    return parallelFor(ParallelTeam(threads), n, 1, [&](std::uint64_t i, int thread) -> HRESULT {
        SfmCameraPair& pair = *pairs[i];
        // Checked before any gathering, so an evaluated pair costs nothing and its match list is
        // not touched.
        if (pair.flags & kPairGeometryEvaluated)
            return S_OK;
        const RuntimeRandScope random(pairDrawSeed(PairDrawStep::CandidateGeometry, 0, pair));
        PairGeometryContext& context = contexts[thread];
        std::uint32_t c = 0, total = 0;
        PointCorrespondence* buffer = nullptr;
        // The buffer belongs to this thread's context and is used up by the estimate below before
        // the thread's next pair overwrites it.
        VM_RETURN_IF_FAILED(gatherPairCorrespondences(context, pair, &c, &total, &buffer));
        return estimatePairGeometry(context, pair, c, total, buffer);
    });
}

} // namespace vm
