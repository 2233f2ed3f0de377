/*
 * Adjusts one newly placed image together with the points it sees while the other cameras stay
 * fixed, then decides whether the image is accepted. refineNewImagePose drives the steps in order:
 * arrays are sized for the worst case and filled with existing tracks and newly triangulated
 * points, camera indexes become block indexes, and the solver runs. The result is snapped to the
 * prior, measured, judged and, on acceptance, written back to the tracks. ProblemBuilder carries
 * the state shared by the steps; its pointers lead into the workspace's point buffer, so they hold
 * only until that buffer is resized or freed.
 */
#include "applications/alignment/registration/new_image_refinement.h"

#include "applications/alignment/adjustment/adjustment_problem.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/registration/camera_priors.h"
#include "applications/alignment/registration/image_resection.h"
#include "applications/alignment/registration/track_tallies.h"
#include "applications/alignment/tracks/point_triangulator.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/core/base/object_model.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace vm {
namespace {

// setUpCameraBlocks clears these bits in the image's block and sets them in the others, so this
// one mask separates what may move from what stays fixed.
constexpr std::uint32_t kAllParameters = 0x3013f;
constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;
constexpr std::uint32_t kFocalKnownFlag = 0x1;
constexpr std::uint32_t kK1KnownFlag = 0x10;

// The reciprocal of a value, 1 for an exact 0.
double reciprocal(double v) { return v == 0.0 ? 1.0 : 1.0 / v; }

void clearGroups(AdjustedCamera& block)
{
    block.focalBlockId = block.principalPointBlockId = block.aspectBlockId = block.skewBlockId =
        block.distortionBlockId = kNoGroup;
}

// A track that cannot take the match: none, or rejected but neither weak
// nor pending removal.
bool needsNewPoint(const SfmPoint* track)
{
    // A track with kPointPoorlyConditioned gets a replacement point only while kPointBad and
    // kPointRejected are both clear; a track without kPointPoorlyConditioned never does, whatever
    // its other flags.
    return !track || ((track->flags & kPointPoorlyConditioned) && !(track->flags & (kPointBad | kPointRejected)));
}

// tracks, points and engineTracks are parallel arrays indexed by point, and the observations of
// one point lie side by side from its firstObservation. The add methods check for room before they
// write and raise pointCount last, so a point that is turned down leaves no partial entry.
struct ProblemBuilder {
    const AdjustedCamera* camera; // the image's working camera
    PointTrack* tracks;
    AdjustedPoint* points;
    SfmPoint** engineTracks;
    ImageObservation* observations;
    std::uint64_t pointCapacity;
    std::uint64_t observationCapacity;
    std::uint32_t pointCount = 0;
    std::uint32_t observationCount = 0;

    // There is no bounds check here: the callers must have made sure that all observations of
    // their point fit.
    void observe(const SfmFeature& f) { observations[observationCount++] = observationOfFeature(f); }

    void addTrackPoint(const PoseCorrespondence& item, float scale, const ConstraintRecord* metric)
    {
        SfmPoint* track = poseCorrespondencePoint(item);
        const SfmFeature* own = poseCorrespondenceFeature(item);
        const std::uint64_t k = track->observationCount;
        // The track's k observations plus the image's own must fit: k = 3 needs four slots. A
        // point that does not fit is skipped without an error.
        if (pointCount >= pointCapacity || observationCount + k + 1 > observationCapacity)
            return;
        std::uint64_t listed = 0;
        // The walk stops at k, so a list shorter than its recorded count is noticed before
        // anything is written, and a longer one only contributes its first k nodes.
        for (const PointObservationNode* node = track->observations; node && listed < k; node = node->next)
            ++listed;
        if (listed != k) // a damaged observation list stays out of the problem
            return;
        PointTrack& t = tracks[pointCount];
        t = PointTrack{};
        t.observationCount = static_cast<std::uint32_t>(k + 1);
        t.firstObservation = observationCount;
        t.pointFactor = scale;
        t.metricRecord = metric;
        AdjustedPoint& p = points[pointCount];
        p = AdjustedPoint{};
        p.pointWeight = 1.0f;
        std::memcpy(p.coordinates, track->position, sizeof p.coordinates);
        // The link back to the engine's track is what lets storeRefinedPoints write the adjusted
        // position after acceptance.
        engineTracks[pointCount] = track;
        std::uint64_t n = 0;
        for (const PointObservationNode* node = track->observations; node && n < k; node = node->next, ++n)
            observe(*node->feature);
        observe(*own);
        ++pointCount;
    }

    void addNewPoint(const SfmFeature& own, const SfmFeature& other, float scale, const ConstraintRecord* metric)
    {
        // A new point needs two observation slots, and a partner camera without a saved block has
        // no pose to triangulate from.
        if (pointCount >= pointCapacity || observationCount + 2 > observationCapacity || !other.camera->savedBlock)
            return;
        const AdjustedCamera& partner = *other.camera->savedBlock;
        double r1[3], r2[3];
        divisionRay(camera->intrinsics, own.x, own.y, r1);
        divisionRay(partner.intrinsics, other.x, other.y, r2);
        // The rays are about to be divided by their third component, which the k1 term can bring
        // to 0: f = 1, k1 = -0.5 and the point (1, 1) give 1 - 0.5 * 2 = 0.
        if (r1[2] == 0.0 || r2[2] == 0.0)
            return;
        double x1[2] = {r1[0] / r1[2], r1[1] / r1[2]};
        double x2[2] = {r2[0] / r2[2], r2[1] / r2[2]};
        TwoViewRecord frame;
        // The image's camera goes in first, and the same camera later carries the triangulated
        // point from the local frame to world coordinates, so the two calls must agree on it.
        setUpTwoView(frame, *camera, partner);
        double local[4];
        triangulateCorrected(frame, x1, x2, local);
        PointTrack& t = tracks[pointCount];
        t = PointTrack{};
        t.observationCount = 2;
        t.firstObservation = observationCount;
        t.pointFactor = scale;
        t.metricRecord = metric;
        AdjustedPoint& p = points[pointCount];
        p = AdjustedPoint{};
        p.pointWeight = 1.0f;
        twoViewPointToWorld(*camera, local, p.coordinates);
        // Null marks a point that no engine track owns. It helps to hold the pose and enters the
        // counts, but storeRefinedPoints passes over it.
        engineTracks[pointCount] = nullptr;
        observe(own);
        observe(other);
        ++pointCount;
    }
};

// Calls visit(own, other) for the image's side of every match of one list.
template <class Visit>
void walkList(const SfmCameraPair& pair, const SfmCamera* image, const FeatureMatch* head, std::uint32_t limit,
              bool inliersOnly, Visit visit)
{
    const SfmCamera* a = pair.cameras[0];
    const SfmCamera* b = pair.cameras[1];
    // A pair that lacks a camera or does not contain the image contributes nothing.
    if (!a || !b || (a != image && b != image))
        return;
    std::uint32_t k = 0;
    // k counts the nodes passed, including those skipped as non-inliers or for a missing feature,
    // so limit bounds the stretch of the list and not the number of visits.
    for (const FeatureMatch* node = head; node && k < limit; node = node->next, ++k) {
        if (inliersOnly && !(node->flags & kMatchInlier))
            continue;
        // Control matches index the control observations after the features.
        const SfmFeature* fa = featureAt(*a, node->first);
        const SfmFeature* fb = featureAt(*b, node->second);
        if (!fa || !fb)
            continue;
        // The pair may hold the image on either side; swapping here lets visitors rely on their
        // first argument being the image's own feature.
        if (a == image)
            visit(*fa, *fb);
        else
            visit(*fb, *fa);
    }
}

// 1. Sizes: lays the point, track and observation arrays out in the
// workspace's point buffer.
HRESULT layOutProblem(BundleAdjustmentWorkspace& workspace, const AdjustedCamera* camera, std::uint32_t untracked,
                      std::uint32_t total, const PoseCorrespondence* items, ProblemBuilder& b)
{
    // Each untracked match can become a point with two observations, and each item brings its
    // track's observations plus one. With untracked = 10 and two items of 3 and 5 observations
    // this gives 20 + 4 + 6 = 30 observations and 12 points.
    std::uint64_t observationCapacity = 2ull * untracked;
    for (std::uint32_t i = 0; i < total; ++i)
        observationCapacity += std::uint64_t(poseCorrespondencePoint(items[i])->observationCount) + 1;
    const std::uint64_t pointCapacity = std::uint64_t(total) + untracked;
    // The builder counts in 32 bits. Every possible point brings at least one observation, so this
    // single test bounds the point count as well.
    if (observationCapacity > std::numeric_limits<std::uint32_t>::max())
        return E_INVALIDARG;
    const std::uint64_t perPoint = sizeof(PointTrack) + sizeof(AdjustedPoint) + sizeof(SfmPoint*);
    const std::uint64_t bytes = pointCapacity * perPoint + observationCapacity * sizeof(ImageObservation);
    // A buffer that is already large enough is reused with its old contents, which is why the add
    // methods reset each track and point record before filling it.
    if (workspace.pointBuffer.size() < bytes)
        VM_RETURN_IF_FAILED(workspace.pointBuffer.reallocate(bytes));
    std::uint8_t* base = workspace.pointBuffer.data();
    b = ProblemBuilder{};
    b.camera = camera;
    b.tracks = reinterpret_cast<PointTrack*>(base);
    b.points = reinterpret_cast<AdjustedPoint*>(base + pointCapacity * sizeof(PointTrack));
    b.engineTracks = reinterpret_cast<SfmPoint**>(base + pointCapacity * (sizeof(PointTrack) + sizeof(AdjustedPoint)));
    b.observations = reinterpret_cast<ImageObservation*>(base + pointCapacity * perPoint);
    b.pointCapacity = pointCapacity;
    b.observationCapacity = observationCapacity;
    return S_OK;
}

// 2. The problem: control-match points, then feature-match points.
void addProblemPoints(ProblemBuilder& b, const BundleAdjustmentWorkspace& workspace, const SfmCamera* image,
                      std::uint32_t trusted, std::uint32_t total, const PoseCorrespondence* items,
                      std::uint64_t pairCount, SfmCameraPair* const* pairs)
{
    // The address of the loss record doubles as a tag: countKeptPoints recognises control points
    // by comparing metricRecord with this same pointer, so it must refer to the workspace's own
    // record and not to a copy.
    const ConstraintRecord* wide = &workspace.controlLoss;
    const ConstraintRecord* narrow = &workspace.tieLoss;
    // The first trusted items come from control matches. Without any, the pairs' control lists are
    // not walked either, so they add no new points.
    if (trusted > 0) {
        for (std::uint32_t i = 0; i < trusted; ++i)
            b.addTrackPoint(items[i], 1.0f, wide);
        for (std::uint64_t j = 0; j < pairCount; ++j) {
            if (!pairs[j])
                continue;
            // Control matches are taken whether or not they carry the inlier flag, unlike the
            // feature matches below.
            walkList(*pairs[j], image, pairs[j]->matches[2], pairs[j]->controlCount, false,
                     [&](const SfmFeature& own, const SfmFeature& other) {
                         if (needsNewPoint(other.point))
                             b.addNewPoint(own, other, 1.0f, wide);
                     });
        }
    }
    if (total > trusted) {
        for (std::uint32_t i = trusted; i < total; ++i) {
            const std::uint32_t k = poseCorrespondencePoint(items[i])->observationCount;
            // Tracks seen by few other cameras count for less: one earlier observation gives 0.25,
            // two give 0.5, three or more give 1. A single earlier observation makes a two-view
            // point, hence the same 0.25 that new points get below.
            b.addTrackPoint(items[i], k == 1 ? 0.25f : k == 2 ? 0.5f : 1.0f, narrow);
        }
        for (std::uint64_t j = 0; j < pairCount; ++j) {
            if (!pairs[j])
                continue;
            walkList(*pairs[j], image, pairs[j]->matches[0], pairs[j]->keptCount, true,
                     [&](const SfmFeature& own, const SfmFeature& other) {
                         if (needsNewPoint(other.point))
                             b.addNewPoint(own, other, 0.25f, narrow);
                     });
        }
    }
}

// 3-4. Camera slots and blocks under the component's stripe: the image takes
// block 0 with every parameter free, each other observing camera a fixed block.
HRESULT setUpCameraBlocks(BundleAdjustmentWorkspace& workspace, SfmCamera* image, const SfmComponent* component,
                          const AdjustedCamera* camera, ProblemBuilder& b, std::uint32_t& K)
{
    SfmEngine& engine = *workspace.engine;
    const AlignmentSettings& settings = *workspace.settings;
    const std::uint32_t O = b.observationCount;
    // Stamps and block indexes live in camera records outside this problem, so the lock is held
    // until the last observation has been renumbered.
    std::lock_guard<CriticalSection> stripe(engine.componentSlots.componentLock(component->index));
    const std::int32_t s = engine.problemCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Stamping the image first reserves block 0 for it; K starts at 1 in the caller, so the others
    // are numbered after it.
    image->problemStamp = s;
    image->problemBlockIndex = 0;
    for (std::uint32_t i = 0; i < O; ++i) {
        const std::uint32_t ci = b.observations[i].cameraIndex;
        if (ci >= engine.inputs.cameraCapacity || !engine.inputs.cameras[ci].savedBlock)
            return E_INVALIDARG;
        SfmCamera& c = engine.inputs.cameras[ci];
        // A stamp other than s means that this problem has not met the camera yet, so repeated
        // observations share one block. Cameras 4, 9, 7, 4, 7 with image 7 become blocks 1, 2, 0,
        // 1, 0, and K ends at 3.
        if (c.problemStamp != s) {
            c.problemStamp = s;
            c.problemBlockIndex = static_cast<std::int32_t>(K++);
        }
    }
    // Blocks can only be reserved once K is final, and workspace.blocks is read after this call
    // because the reservation may change it.
    VM_RETURN_IF_FAILED(reserveProblemBlocks(workspace, K));
    AdjustedCamera& own = workspace.blocks[0];
    own = *camera;
    own.fixFlags &= ~kAllParameters;
    own.rigLink = nullptr;
    own.sensorPose = nullptr;
    own.sensorBlockId = 0;
    own.depthCount = 0;
    own.depthTable = nullptr;
    own.modelType = settings.imageModelType;
    clearGroups(own);
    // In the second loop stamp s means "block not filled yet". Lowering the image's stamp keeps
    // its saved block from overwriting the working camera just placed in block 0.
    image->problemStamp = s - 1;
    for (std::uint32_t i = 0; i < O; ++i) {
        SfmCamera& c = engine.inputs.cameras[b.observations[i].cameraIndex];
        if (c.problemStamp == s) {
            AdjustedCamera& block = workspace.blocks[c.problemBlockIndex];
            block = *c.savedBlock;
            block.fixFlags |= kAllParameters;
            block.rigLink = nullptr;
            block.sensorPose = nullptr;
            block.sensorBlockId = 0;
            block.modelType = (c.flags & kCameraLaserScan) ? settings.scanModelType : settings.imageModelType;
            clearGroups(block);
            c.problemStamp = s - 1;
        }
        // From here on cameraIndex names a block, no longer an engine camera. Each entry must be
        // converted exactly once, and the error measurements later depend on it.
        b.observations[i].cameraIndex = static_cast<std::uint32_t>(c.problemBlockIndex);
    }
    return S_OK;
}

// 5. Adjust.
HRESULT adjustProblem(BundleAdjustmentWorkspace& workspace, SfmCamera* image, const ProblemBuilder& b, std::uint32_t K)
{
    const AlignmentSettings& settings = *workspace.settings;
    const std::uint32_t P = b.pointCount;
    const std::uint32_t O = b.observationCount;
    IBundleAdjuster* adjuster = workspace.adjuster.get();
    AdjustedCamera* blocks = workspace.blocks;
    adjuster->removeResidualBlocks(0xFFFFFFFFu);
    // A negative setting becomes 0 before the cast; as an unsigned number, -1 would ask for
    // 4294967295 iterations.
    adjuster->setMaxIterations(
        static_cast<std::uint32_t>(settings.poseRefineIterations > 0 ? settings.poseRefineIterations : 0));
    configureSolverForObservations(adjuster, O, settings.maxError);
    // Each point received exactly one observation from the image's side of a match, so the point
    // count serves as the image's observation count.
    image->problemObservationCount = P;
    VM_RETURN_IF_FAILED(addImageFocalPrior(adjuster, blocks[0], *image, 0, true, P, settings.maxError, 3.0f));
    VM_RETURN_IF_FAILED(adjuster->setProblem(blocks, K, b.observations, O, b.tracks, b.points, P));
    VM_RETURN_IF_FAILED(validateAdjustmentProblem(blocks, K, b.tracks, b.observations, O, P));
    return adjuster->run(nullptr);
}

// 6. Snap to the prior where it is known.
void snapToPrior(const SfmCamera& image, CameraIntrinsics& refined)
{
    const CameraIntrinsics& prior = image.priorCalibration;
    // The focal length snaps when its relative change is below 1 / residualScale. A prior of 2.0,
    // a refined 2.002 and a scale of 500 compare 0.001 with 0.002 and snap. A residualScale of 0
    // gives a limit of 1 through reciprocal.
    if ((image.calibrationFlags & kFocalKnownFlag) &&
        std::fabs(prior.focal - refined.focal) * reciprocal(prior.focal) < reciprocal(image.savedBlock->residualScale))
        refined.focal = prior.focal;
    if ((image.calibrationFlags & kK1KnownFlag) && std::fabs(prior.k1 - refined.k1) < 0.0001)
        std::memcpy(&refined.k1, &prior.k1, 6 * sizeof(double));
}

// The largest squared reprojection error over point i's observations.
float largestError(const ProblemBuilder& b, const AdjustedCamera* blocks, std::uint32_t i)
{
    float worst = 0.0f;
    const PointTrack& t = b.tracks[i];
    for (std::uint32_t k = 0; k < t.observationCount; ++k) {
        const ImageObservation& o = b.observations[t.firstObservation + k];
        const float e = observationError(blocks[o.cameraIndex], o, b.points[i].coordinates);
        worst = e > worst ? e : worst;
    }
    return worst;
}

// 7. Kept and supported points.
void countKeptPoints(const ProblemBuilder& b, const AdjustedCamera* blocks, const ConstraintRecord* wide, float t2,
                     std::uint32_t& kept, std::uint32_t& supported)
{
    for (std::uint32_t i = 0; i < b.pointCount; ++i) {
        const PointTrack& t = b.tracks[i];
        // Points using the control loss are kept whatever their error; the others need every
        // observation under t2.
        if (t.metricRecord != wide && !(largestError(b, blocks, i) < t2))
            continue;
        ++kept;
        bool depth = false;
        for (std::uint32_t k = 0; k < t.observationCount; ++k) {
            const ImageObservation& o = b.observations[t.firstObservation + k];
            depth = depth || o.depthIndex < blocks[o.cameraIndex].depthCount;
        }
        // Two observations without depth confirm each other too weakly to count as support. A kept
        // new point from two plain images raises kept only, while a kept track with three
        // observations raises both, so supported never exceeds kept.
        if (!(t.observationCount == 2 && !depth))
            ++supported;
    }
}

// 8. Decide.
std::int32_t decideRegistration(const AlignmentSettings& settings, const SfmCamera& image, std::uint32_t trusted,
                                std::uint32_t total, std::uint32_t P, std::uint32_t kept, std::uint32_t supported,
                                std::uint64_t pairCount, SfmCameraPair* const* pairs)
{
    std::int32_t code = kStageAccepted;
    // Six or more control correspondences accept the image without further tests. Below that the
    // tests run in order and the first one to fail sets both the code and the reason stored on the
    // pairs.
    if (trusted < 6) {
        const float r = settings.registrationSupportShare;
        const std::int32_t minimum = (image.flags & kCameraLaserScan) ? settings.requiredInliersScan
                                                                      : settings.requiredInliers;
        // Multiplying by the share avoids a division when total is 0. With a share of 0.5 and 40
        // items, 18 supported points fall short of 20 and the image fails.
        if (double(supported) < double(r) * total) {
            storePairReason(pairCount, pairs, kReasonRegistrationKept, supported, total);
            code = kStageFailed;
        } else if (double(kept) < double(r) * P) {
            storePairReason(pairCount, pairs, kReasonRegistrationKept, kept, P);
            code = kStageFailed;
        } else if (std::int64_t(supported) < settings.growthMinimum) {
            // The shares were met but the absolute numbers are too small, which is reported as a
            // lack of data and not as a failure.
            storePairReason(pairCount, pairs, kReasonTooFewCorrespondences, supported, 0);
            code = kStageNotEnoughData;
        } else if (std::int64_t(kept) < minimum) {
            storePairReason(pairCount, pairs, kReasonTooFewSupporting, kept, 0);
            code = kStageNotEnoughData;
        }
    }
    return code;
}

// 9. Accepted: the tracks take their refined positions.
void storeRefinedPoints(const ProblemBuilder& b, const AdjustedCamera* blocks, const AlignmentSettings& settings,
                        float t2)
{
    for (std::uint32_t i = 0; i < b.pointCount; ++i) {
        SfmPoint* track = b.engineTracks[i];
        if (!track)
            continue;
        const float e = largestError(b, blocks, i);
        // With limits of 4 and 16, an error of 3 stores the position and clears kPointBad, 9
        // stores it but marks the track bad and changed, and 20 leaves the track as it was. A
        // control point kept despite a large error is therefore not moved either.
        if (e < settings.squaredError) {
            std::memcpy(track->position, b.points[i].coordinates, sizeof track->position);
            track->flags &= ~kPointBad;
        } else if (e < t2) {
            std::memcpy(track->position, b.points[i].coordinates, sizeof track->position);
            track->flags |= kPointBad | kPointChanged;
        }
    }
}

} // namespace

// The ray is scaled by f so that no division is needed. With k1 = 0 it points along (x, y, f): f =
// 2 and the point (1, 0) give (2, 0, 4), which addNewPoint normalises to (0.5, 0).
void divisionRay(const CameraIntrinsics& lens, float x, float y, double ray[3])
{
    const double f = lens.focal;
    ray[0] = f * x;
    ray[1] = f * y;
    ray[2] = f * f + lens.k1 * (double(x) * x + double(y) * y);
}

// On a failure return neither *code nor the working camera has been written, though the stamps and
// the workspace's buffers may have changed.
HRESULT refineNewImagePose(BundleAdjustmentWorkspace& workspace, SfmCamera* image, SfmComponent* component,
                           AdjustedCamera* camera, std::uint32_t untracked, std::uint32_t trusted, std::uint32_t total,
                           const PoseCorrespondence* items, std::uint64_t pairCount, SfmCameraPair* const* pairs,
                           std::int32_t* code)
{
    // The saved block is required up front because snapToPrior reads its residualScale.
    if (!workspace.engine || !workspace.settings || !workspace.adjuster || !image || !component || !camera ||
        !image->savedBlock)
        return E_UNEXPECTED;
    if (trusted > total || (total && !items))
        return E_INVALIDARG;
    const AlignmentSettings& settings = *workspace.settings;

    ProblemBuilder b{};
    VM_RETURN_IF_FAILED(layOutProblem(workspace, camera, untracked, total, items, b));
    addProblemPoints(b, workspace, image, trusted, total, items, pairCount, pairs);
    const std::uint32_t P = b.pointCount;

    std::uint32_t K = 1;
    VM_RETURN_IF_FAILED(setUpCameraBlocks(workspace, image, component, camera, b, K));
    VM_RETURN_IF_FAILED(adjustProblem(workspace, image, b, K));
    AdjustedCamera* blocks = workspace.blocks;
    // Snapping comes before the errors are measured, so the counts and the decision judge the
    // parameters that the caller will actually receive.
    snapToPrior(*image, blocks[0].intrinsics);

    const float t2 = settings.squaredDoubleError;
    std::uint32_t kept = 0, supported = 0;
    countKeptPoints(b, blocks, &workspace.controlLoss, t2, kept, supported);
    *code = decideRegistration(settings, *image, trusted, total, P, kept, supported, pairCount, pairs);
    if (*code == kStageAccepted)
        storeRefinedPoints(b, blocks, settings, t2);

    // 10. The refined parameters reach the working camera in every case.
    camera->rotation = blocks[0].rotation;
    camera->translation = blocks[0].translation;
    camera->intrinsics = blocks[0].intrinsics;
    // An unusually large buffer is given back, a smaller one is kept for the next image. This has
    // to come last, since the builder's arrays lie inside it.
    if (workspace.pointBuffer.size() > kPointBufferKeepBytes)
        workspace.pointBuffer.free();
    return S_OK;
}

} // namespace vm
