/*
 * Tries to turn one camera pair into the start of a reconstruction and reports an outcome code for
 * it. attemptSeedPair drives the steps: it gathers the pair's inlier correspondences, turns away
 * pairs that a homography explains too well, finds focal lengths, estimates the relative pose from
 * an essential matrix and has the pair reconstructed. The steps write into the cameras' working
 * blocks; at the end these are either copied to the saved blocks or restored from them.
 * Correspondences are laid out with the control matches in front, and the counts passed along rely
 * on that order.
 */
#include "applications/alignment/seeds/seed_attempt.h"

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/pairs/pair_geometry.h"
#include "applications/alignment/registration/two_view_seed.h"
#include "applications/alignment/twoview/essential_pose.h"
#include "applications/alignment/twoview/focal_from_fundamental.h"
#include "applications/numerics/small_algebra3.h"

#include <cstring>

namespace vm {

namespace {

// Both masks cover two bits and are tested for non-zero, so either bit alone counts as known.
constexpr std::int32_t kFocalKnown = 0x3;
constexpr std::int32_t kDistortionKnown = 0x30;
// How far past its configured rounds a seed's essential-matrix run may go
// while the sampling confidence at its inlier share is unmet.
constexpr std::int32_t kSeedIterationCapFactor = 8;

// With focal and aspect 1 and the rest zero, the calibration matrix is the identity, so a focal
// set later is the only departure from it.
CameraIntrinsics seedStartIntrinsics()
{
    CameraIntrinsics k{};
    k.focal = 1.0;
    k.aspect = 1.0;
    return k;
}

// Leaves iterationCap alone; attemptSeedPair sets it separately for the two essential-matrix
// estimators.
void applySettings(EstimatorCore& core, const RobustEstimatorSettings& s)
{
    core.settings.iterations = s.rounds;
    core.settings.hypothesesPerIteration = s.hypothesesPerRound;
    core.settings.blockSize = s.blockSize;
    core.settings.firstThreshold = static_cast<float>(s.firstThreshold);
    core.settings.secondThreshold = static_cast<float>(s.secondThreshold);
}

bool hasDistortion(const CameraIntrinsics& k)
{
    return k.k1 != 0.0 || k.k2 != 0.0 || k.k3 != 0.0 || k.k4 != 0.0 || k.p1 != 0.0 || k.p2 != 0.0;
}

void copyDistortion(CameraIntrinsics& to, const CameraIntrinsics& from)
{
    to.k1 = from.k1;
    to.k2 = from.k2;
    to.k3 = from.k3;
    to.k4 = from.k4;
    to.p1 = from.p1;
    to.p2 = from.p2;
}

// One distorted camera is enough to send the pair to the distorted solver. The result is reset
// first because estimateSeedPose may run this twice on the same object.
HRESULT runEssential(SeedEstimators& estimators, const CameraPairPrior& prior, const PointCorrespondence* c,
                     std::uint32_t n, TwoViewEstimate& result)
{
    initialiseResult(result);
    if (hasDistortion(prior.intrinsicsA) || hasDistortion(prior.intrinsicsB))
        return estimateEssentialFivePointDistorted(estimators.essentialDistorted, prior, c, n, c, n, result);
    return estimateEssentialFivePoint(estimators.essential, prior, c, n, c, n, result);
}

// The pose and intrinsics of a block: what a seed attempt may change.
void copyParameters(AdjustedCamera& to, const AdjustedCamera& from)
{
    // Other fields of the block, such as residualScale, keep their values.
    to.rotation = from.rotation;
    to.translation = from.translation;
    to.intrinsics = from.intrinsics;
}

} // namespace

// Both count fields receive controlCount, since the control matches are the first entries of the
// correspondence array. The intrinsics are those of the working blocks, which estimateSeedPose
// replaces with the focals it was given.
CameraPairPrior seedPairPrior(const SfmCameraPair& pair, std::uint32_t controlCount)
{
    CameraPairPrior prior{};
    const AdjustedCamera* a = pair.cameras[0]->workingBlock;
    const AdjustedCamera* b = pair.cameras[1]->workingBlock;
    prior.pixelScaleA = a->residualScale;
    prior.pixelScaleB = b->residualScale;
    prior.intrinsicsA = a->intrinsics;
    prior.intrinsicsB = b->intrinsics;
    prior.firstListCount = static_cast<std::int32_t>(controlCount);
    prior.splitIndex = static_cast<std::int32_t>(controlCount);
    return prior;
}

// Measures which share of the correspondences a single homography explains. A high share is
// typical of a flat scene or a camera that only turned, where the relative pose is poorly
// determined, so the caller treats a high ratio as a reason not to seed. The ratio is kept on the
// pair and its flag set, which spares later attempts the fit.
HRESULT fitSeedTestModel(SeedEstimators& estimators, SfmCameraPair& pair, std::uint32_t controlCount,
                         std::uint32_t count, PointCorrespondence* correspondences, float* ratio)
{
    const CameraPairPrior prior = seedPairPrior(pair, controlCount);
    TwoViewEstimate result;
    initialiseResult(result);
    VM_RETURN_IF_FAILED(estimateHomographyDistorted(estimators.seedTest, prior, correspondences, count, correspondences,
                                                    count, result));
    pair.rawPose.model = result.model;
    pair.rawPose.intrinsicsA = result.intrinsicsA;
    pair.rawPose.intrinsicsB = result.intrinsicsB;
    pair.rawPose.flagsA = result.flagsA;
    pair.rawPose.flagsB = result.flagsB;
    pair.flags |= kPairSeedRatioValid;
    // A negative inlier count is taken as zero and an empty list gives ratio 0; 45 inliers of 60
    // give 0.75.
    const float x = count ? static_cast<float>(std::max(result.inlierCount, 0)) / static_cast<float>(count) : 0.0f;
    pair.seedRatio = x;
    *ratio = x;
    return S_OK;
}

// Picks the focals from the first source that has both: the pair's pose, then the cameras'
// calibrations, then the fundamental matrix in pose.model. Only the last can end in
// kSeedPendFocal. Distortion is chosen afterwards and independently of the focal source.
std::int32_t estimateSeedFocals(const SfmCameraPair& pair, SeedFocalRecord& out)
{
    const SfmCamera& a = *pair.cameras[0];
    const SfmCamera& b = *pair.cameras[1];
    const RelativePoseRecord& pose = pair.pose;
    out.first = seedStartIntrinsics();
    out.second = seedStartIntrinsics();
    const bool poseFocals = (pose.flagsA & kFocalKnown) && (pose.flagsB & kFocalKnown);
    const bool knownA = (a.calibrationFlags & kFocalKnown) != 0;
    const bool knownB = (b.calibrationFlags & kFocalKnown) != 0;
    if (poseFocals) {
        out.first.focal = pose.intrinsicsA.focal;
        out.second.focal = pose.intrinsicsB.focal;
    } else if (knownA && knownB) {
        out.first.focal = a.calibration.focal;
        out.second.focal = b.calibration.focal;
    } else {
        const Matrix3& m = pose.model;
        std::int32_t outcome = kSeedAccepted;
        bool done = false;
        // Group -1 means no group, so two ungrouped cameras are not taken to share a focal.
        if (a.intrinsicsGroup != -1 && a.intrinsicsGroup == b.intrinsicsGroup) {
            double f = 0.0;
            if (!sharedFocalFromFundamental(m, &f))
                f = 0.0;
            // The limits apply to the focal before it is scaled by the pose's focals below: 0.25
            // or 31 leaves the pair pending, 1.2 passes. A failed solve was set to 0 and so fails
            // the lower limit.
            if (f < static_cast<double>(0.3f) || f > 30.0)
                outcome = kSeedPendFocal;
            out.first.focal = out.second.focal = f;
            done = true;
        } else if (knownA != knownB) {
            const CameraIntrinsics& known = knownA ? a.calibration : b.calibration;
            CameraIntrinsics& knownOut = knownA ? out.first : out.second;
            CameraIntrinsics& sought = knownA ? out.second : out.first;
            knownOut.focal = known.focal;
            const double f = known.focal;
            const Matrix3 k{{f, knownOut.skew, knownOut.cx, 0.0, f * knownOut.aspect, knownOut.cy, 0.0, 0.0, 1.0}};
            // Multiplying the known calibration into the matrix leaves one unknown focal. The
            // solver gets the known camera on the right-hand side, hence the transpose when the
            // second camera is the known one.
            const Matrix3 fPrime = knownA ? product(m, k) : product(transposed(m), k);
            double other = 0.0;
            if (focalFromSemiCalibrated(fPrime, &other)) {
                sought.focal = other;
                done = true;
            }
        }
        // Reached when neither camera has a known focal and they share no group, or when the
        // semi-calibrated solve failed. In the latter case a successful solve here overwrites both
        // focals.
        if (!done) {
            double fa = 0.0, fb = 0.0;
            if (focalsFromEpipoles(m, &fa, &fb)) {
                out.first.focal = fa;
                out.second.focal = fb;
                if (fa < 0.1 || fb < 0.1)
                    outcome = kSeedPendFocal;
            } else {
                // Last resort: one focal for both cameras, even though they are not in the same
                // group.
                double f = 0.0;
                if (sharedFocalFromFundamental(m, &f) && f >= 0.1)
                    out.first.focal = out.second.focal = f;
                else
                    outcome = kSeedPendFocal;
            }
        }
        out.first.focal *= pose.intrinsicsA.focal;
        out.second.focal *= pose.intrinsicsB.focal;
        if (outcome == kSeedPendFocal)
            return outcome;
    }
    // Has to follow the focal choice, because k1 is rescaled by the square of the final focal:
    // with focal 2, a k1 of -0.05 becomes -0.2. Coefficients from the calibrations are copied
    // unscaled.
    if ((pose.flagsA & kDistortionKnown) && (pose.flagsB & kDistortionKnown)) {
        copyDistortion(out.first, pose.intrinsicsA);
        copyDistortion(out.second, pose.intrinsicsB);
        out.first.k1 *= out.first.focal * out.first.focal;
        out.second.k1 *= out.second.focal * out.second.focal;
    } else {
        copyDistortion(out.first, a.calibration);
        copyDistortion(out.second, b.calibration);
    }
    return kSeedAccepted;
}

// Estimates the essential matrix with the given focals, judges its inliers and writes the pose
// into the working blocks. A return of S_OK does not mean acceptance; the verdict is in outcome.
// The blocks may be changed even if the pair is rejected later, so the caller has to restore them.
HRESULT estimateSeedPose(SeedEstimators& estimators, const AlignmentSettings& settings, SfmCameraPair& pair,
                         std::uint32_t controlCount, std::uint32_t count, const PointCorrespondence* correspondences,
                         const SeedFocalRecord& focals, std::int32_t* outcome)
{
    *outcome = kSeedAccepted;
    CameraPairPrior prior = seedPairPrior(pair, controlCount);
    prior.intrinsicsA = focals.first;
    prior.intrinsicsB = focals.second;
    TwoViewEstimate result;
    VM_RETURN_IF_FAILED(runEssential(estimators, prior, correspondences, count, result));
    const std::uint32_t inliers = static_cast<std::uint32_t>(std::max(result.inlierCount, 0));
    const float q = count ? static_cast<float>(inliers) / static_cast<float>(count) : 0.0f;
    // The least number of inliers a seed needs; a negative setting counts as zero.
    const std::uint32_t needed = static_cast<std::uint32_t>(std::max(settings.controlBonus, 0));
    if (controlCount < kSeedControlMatches) {
        if (inliers < needed) {
            *outcome = kSeedRequeue;
            return S_OK;
        }
        if (q < settings.seedRejectRatio) {
            *outcome = kSeedKill;
        } else if (q < settings.seedAcceptRatio) {
            *outcome = kSeedPend;
            return S_OK;
        }
    } else if (q < settings.seedAcceptRatio || inliers < needed) {
        // With enough control matches a weak overall result is not final: the estimate is repeated
        // on the control matches alone, the first controlCount entries, and replaces the earlier
        // one. It must keep at least kSeedControlMatches inliers.
        VM_RETURN_IF_FAILED(runEssential(estimators, prior, correspondences, controlCount, result));
        if (result.inlierCount < static_cast<std::int32_t>(kSeedControlMatches)) {
            *outcome = kSeedKill;
            return S_OK;
        }
    }

    // The second camera's pose from the essential matrix; the first camera
    // at the origin.
    AdjustedCamera& blockA = *pair.cameras[0]->workingBlock;
    AdjustedCamera& blockB = *pair.cameras[1]->workingBlock;
    Matrix3 u{}, v{};
    double s[3] = {0.0, 0.0, 0.0};
    // An essential matrix has rank two, so a model of lower rank cannot yield a pose.
    if (!isUsableModel(result.model) || svdMatrix3(result.model, u, s, v) < 2) {
        *outcome = kSeedPend;
        return S_OK;
    }
    Vector3 t{};
    poseFromEssential(blockB.rotation, t, u, v);
    blockB.translation = t;
    blockB.intrinsics = result.intrinsicsB;
    blockA.rotation = Matrix3::identity();
    blockA.translation = Vector3{0.0, 0.0, 0.0};
    blockA.intrinsics = result.intrinsicsA;
    return S_OK;
}

HRESULT collectSeedLinks(const SfmCameraPair& pair, CorrespondenceList& out)
{
    SfmCamera* a = pair.cameras[0];
    SfmCamera* b = pair.cameras[1];
    const auto append = [&](const FeatureMatch* node, std::uint32_t flags) -> HRESULT {
        // Matches whose feature index lies outside either camera's feature array are left out
        // without an error.
        if (node->first >= a->featureCount || node->second >= b->featureCount)
            return S_OK;
        FeatureCorrespondence* c = nullptr;
        VM_RETURN_IF_FAILED(out.takeNextSlot(&c));
        *c = FeatureCorrespondence{&a->features[node->first], &b->features[node->second], 0, flags};
        return S_OK;
    };
    for (const FeatureMatch* node = pair.matches[2]; node; node = node->next)
        VM_RETURN_IF_FAILED(append(node, kSeedControlLinkFlags));
    std::uint32_t k = 0;
    // k advances on matches that are not inliers too, so keptCount limits the matches visited, not
    // the links made: with keptCount 3 and inlier, outlier, inlier, inlier, two links result.
    for (const FeatureMatch* node = pair.matches[0]; node && k < pair.keptCount; node = node->next, ++k)
        if (node->flags & kMatchInlier)
            VM_RETURN_IF_FAILED(append(node, kSeedLinkFlags | (node->flags & kMatchCarriedIntoPoint)));
    return S_OK;
}

// Returns a failure only for errors; a pair that does not qualify gives S_OK and a code in
// outcome. The outcome starts as kSeedRequeue and is still that when a step fails.
HRESULT attemptSeedPair(SfmEngine& engine, std::uint32_t thread, SfmCameraPair& pair, float seedRatioLimit,
                        std::int32_t* outcome)
{
    if (!outcome)
        return E_POINTER;
    *outcome = kSeedRequeue;
    if (thread >= engine.threadCount || !engine.pairContexts || !pair.cameras[0] || !pair.cameras[1])
        return E_UNEXPECTED;
    SfmCamera& a = *pair.cameras[0];
    SfmCamera& b = *pair.cameras[1];
    // All four blocks are needed, since the attempt ends by copying between working and saved
    // blocks in one direction or the other.
    if (!a.workingBlock || !a.savedBlock || !b.workingBlock || !b.savedBlock)
        return E_UNEXPECTED;
    const AlignmentSettings& settings = engine.settings;
    // Too few inliers turn a pair away only if it also lacks control matches; estimateSeedPose can
    // work from those alone.
    if (pair.inlierCount < static_cast<std::uint32_t>(std::max(settings.controlBonus, 0)) &&
        pair.controlCount < kSeedControlMatches)
        return S_OK;

    EngineThreadState& state = engine.threadStates[thread];
    PairGeometryContext& context = engine.pairContexts[thread];
    SeedEstimators& estimators = state.seedEstimators;
    applySettings(estimators.seedTest.core, state.estimators[0]);
    applySettings(estimators.essential.core, state.estimators[2]);
    applySettings(estimators.essentialDistorted.core, state.estimators[3]);
    // The cap follows each estimator's own rounds: 50 rounds allow up to 400.
    estimators.essential.core.settings.iterationCap = kSeedIterationCapFactor * state.estimators[2].rounds;
    estimators.essentialDistorted.core.settings.iterationCap = kSeedIterationCapFactor * state.estimators[3].rounds;

    if (!(pair.flags & kPairGeometryDone))
        VM_RETURN_IF_FAILED(refreshPairGeometry(context, pair));
    markPairInliers(context, pair);
    std::uint32_t c = 0, n = 0;
    PointCorrespondence* correspondences = nullptr;
    VM_RETURN_IF_FAILED(gatherPairInlierCorrespondences(context, pair, &a, &c, &n, &correspondences));

    float ratio = pair.seedRatio;
    if (!(pair.flags & kPairSeedRatioValid))
        VM_RETURN_IF_FAILED(fitSeedTestModel(estimators, pair, c, n, correspondences, &ratio));
    // No working block has been touched by the pose steps yet, so returning here needs no restore.
    // With a limit of 0.6 and a cap of 0.8, a ratio of 0.7 gives kSeedRequeueOrPend and 0.9 gives
    // kSeedPend.
    if (ratio >= seedRatioLimit) {
        *outcome = ratio < settings.seedRatioCap ? kSeedRequeueOrPend : kSeedPend;
        return S_OK;
    }

    SeedFocalRecord focals{};
    std::int32_t o = estimateSeedFocals(pair, focals);
    HRESULT hr = S_OK;
    if (o == kSeedAccepted)
        hr = estimateSeedPose(estimators, settings, pair, c, n, correspondences, focals, &o);
    if (SUCCEEDED(hr) && o == kSeedAccepted) {
        std::int32_t code = kSeedRequeue;
        // Works on the poses estimateSeedPose left in the working blocks, so it must come after
        // it; its code replaces the verdict so far.
        hr = initialisePairReconstruction(state.workspace, pair, c, n, correspondences, &code);
        o = code;
    }
    // Only an accepted seed changes the saved cameras; anything else puts
    // the saved parameters back.
    if (SUCCEEDED(hr) && o == kSeedAccepted) {
        copyParameters(*a.savedBlock, *a.workingBlock);
        copyParameters(*b.savedBlock, *b.workingBlock);
    } else {
        copyParameters(*a.workingBlock, *a.savedBlock);
        copyParameters(*b.workingBlock, *b.savedBlock);
    }
    // The error is returned only after the restore above, so a failed step does not leave a
    // half-estimated pose in the working blocks.
    VM_RETURN_IF_FAILED(hr);
    *outcome = o;
    if (o == kSeedAccepted)
        return collectSeedLinks(pair, state.correspondences);
    return S_OK;
}

} // namespace vm
