/*
 * Joins two reconstructed components that share camera pairs into one, or ends the work item with
 * a verdict saying why not. mergeComponents drives the steps: it judges the pairs, chooses the
 * component that keeps its frame, gathers point and ray items across the join, finds the
 * similarity for the other component, moves that component, re-examines the pairs and absorbs it.
 * The steps share the per-thread MergeWorker, whose cross list holds the first component's items
 * followed by the second's, while scratch is overwritten by several steps. Pair arrays are
 * partitioned in place, usable pairs in front. Verdict codes travel beside the HRESULT, which
 * reports real failures alone.
 */
#include "applications/alignment/growth/component_merge.h"
#include "applications/alignment/engine/pair_links.h"

#include "applications/alignment/adjustment/adjustment_problem.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/growth/growth_cycle.h"
#include "applications/alignment/growth/registration_loop.h"
#include "applications/alignment/matching/match_collection.h"
#include "applications/alignment/registration/camera_clones.h"
#include "applications/alignment/registration/image_resection.h"
#include "applications/alignment/seeds/seed_pairs.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/core/math/ellipsoid.h"
#include "applications/core/math/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>

namespace vm {

namespace {

// These local names do not line up with the flag names they stand for: kTrackRejected is the
// poorly conditioned bit, while the bit named kPointRejected is kTrackRemoval. Check the
// right-hand side before testing a flag.
constexpr std::uint32_t kTrackRejected = kPointPoorlyConditioned; // 0x2000
constexpr std::uint32_t kTrackWeak = kPointBad; // 0x40000
constexpr std::uint32_t kTrackMarked = kPointNewlyBad; // 0x80000
constexpr std::uint32_t kTrackRemoval = kPointRejected; // 0x20000

// Tests cameras[0] alone, so the pair must have one camera inside the component and one outside.
// For a pair that does not touch the component it would still return cameras[1].
SfmCamera* cameraIn(const SfmCameraPair* pair, const SfmComponent* component)
{
    return pair->cameras[0]->component == component ? pair->cameras[0] : pair->cameras[1];
}

SfmCamera* cameraNotIn(const SfmCameraPair* pair, const SfmComponent* component)
{
    return pair->cameras[0]->component == component ? pair->cameras[1] : pair->cameras[0];
}

// The centre is the point where R x + t is zero, so x = -R^T t. The translation is negated here
// and rotate3ByMatrix is relied on to apply the transpose.
Vector3 centreOf(const AdjustedCamera& c)
{
    Vector3 out;
    rotate3ByMatrix(Vector3{-c.translation.x, -c.translation.y, -c.translation.z}, c.rotation, out);
    return out;
}

// A zero divisor yields the numerator itself, so the result stays finite: 40 over 8 gives 5, and
// 40 over 0 gives 40.
float ratioOf(std::uint32_t a, std::uint32_t b) { return b == 0 ? float(a) : float(a) / float(b); }

// The reason of a reprojection check: 0, 8 or 104.
std::int32_t judgeReprojection(const AlignmentSettings& s, const ReprojectionCheck& c)
{
    const double limit = s.poseAgreementFloor;
    // With fewer tested tracks than growthMinimum the overall share is not used, and the trusted
    // tracks decide alone if there are at least 6. With a minimum of 20, 12 tested and 5 trusted
    // is too little support; 12 tested with 6 of 8 trusted passing gives 0.75 to hold against the
    // limit.
    if (c.tested < static_cast<std::uint32_t>(std::max(0, s.growthMinimum))) {
        if (c.trustedTested < 6)
            return kGrowthTooLittleSupport;
        return double(c.trustedPassed) / double(c.trustedTested) < limit ? kGrowthPend : kGrowthAccepted;
    }
    double share = double(c.passed) / double(c.tested);
    // A poor overall share gets a second chance through the trusted tracks. With a limit of 0.7,
    // 30 of 50 gives 0.6 and would pend, but 9 of 10 trusted replaces it with 0.9 and the check is
    // accepted.
    if (share < limit && c.trustedTested >= 6)
        share = double(c.trustedPassed) / double(c.trustedTested);
    return share < limit ? kGrowthPend : kGrowthAccepted;
}

// Appends one item to worker.cross: the track's position as the point, and the feature's image
// position and viewing ray from its camera's saved block. A feature without a usable camera, or a
// combination already collected, is skipped with S_OK, so callers must count items by the growth
// of the list and not by calls.
HRESULT makeCrossItem(MergeWorker& worker, SfmPoint* track, SfmFeature* feature)
{
    const SfmCamera* k = feature->camera;
    if (!k || !k->savedBlock || !k->savedBlock->modelType)
        return S_OK;
    // The key is the pair of addresses of camera and track. Several matches can lead to the same
    // combination, and without the key that observation would weigh more than once in the
    // estimates.
    const PairKey key{reinterpret_cast<std::uintptr_t>(k), reinterpret_cast<std::uintptr_t>(track)};
    if (worker.keys.contains(key))
        return S_OK;
    VM_RETURN_IF_FAILED(worker.keys.insert(key));
    RayPointCorrespondence item{};
    std::memcpy(item.point, track->position, sizeof item.point);
    item.camera = k->cameraIndex;
    item.secondIndex = feature->index;
    item.imagePoint[0] = feature->x;
    item.imagePoint[1] = feature->y;
    item.callerWord = reinterpret_cast<std::uintptr_t>(track);
    double centre[3], ray[3];
    backProjectObservation(*k->savedBlock, item.imagePoint, centre, ray);
    item.origin = {centre[0], centre[1], centre[2]};
    item.direction = {ray[0], ray[1], ray[2]};
    item.callerData = 0.0;
    const AdjustedCamera& block = *k->savedBlock;
    // Where the camera has a depth for this feature, the ray is scaled by depth over focal and its
    // length stored in callerData; otherwise callerData stays 0. A depth of 500 at focal 1000
    // gives the factor 0.5, so a ray (0, 3, 4) becomes (0, 1.5, 2) with length 2.5. The focal test
    // guards the division.
    if (block.depthTable && feature->index < block.depthCount && block.intrinsics.focal != 0.0) {
        const double f = block.depthTable[feature->index] / block.intrinsics.focal;
        item.direction = {item.direction.x * f, item.direction.y * f, item.direction.z * f};
        item.callerData = std::sqrt(item.direction.x * item.direction.x + item.direction.y * item.direction.y +
                                    item.direction.z * item.direction.z);
    }
    return worker.cross.push(item);
}

// Items from the other track b seen through own feature c.
HRESULT addCrossItems(MergeWorker& worker, SfmPoint* b, SfmFeature* c)
{
    // If the own feature already belongs to a track that is not marked for removal, the features
    // of that whole track are paired with b, so one match yields items from several cameras.
    // Otherwise the feature stands alone and gives at most one item.
    SfmPoint* d = c->point;
    if (!d || (d->flags & kTrackRemoval))
        return makeCrossItem(worker, b, c);
    for (PointObservationNode* e = d->observations; e; e = e->next)
        if (e->feature)
            VM_RETURN_IF_FAILED(makeCrossItem(worker, b, e->feature));
    return S_OK;
}

void toSimilarity3(const SimilarityTransform& t, Similarity3& out)
{
    // The rotation is copied as raw memory, so both types must keep their nine elements as doubles
    // in the same order. fromSimilarity3 relies on the same layout in the other direction.
    std::memcpy(out.rotation, t.rotation.m, sizeof out.rotation);
    out.translation[0] = t.translation.x;
    out.translation[1] = t.translation.y;
    out.translation[2] = t.translation.z;
    out.scale = t.scale;
}

void fromSimilarity3(const Similarity3& t, SimilarityTransform& out)
{
    std::memcpy(out.rotation.m, t.rotation, sizeof t.rotation);
    out.translation = {t.translation[0], t.translation[1], t.translation[2]};
    out.scale = t.scale;
}

// The camera x -> R x + t carried by the transform: R' = R Q^T, t' = s t - R' u.
void carryCamera(AdjustedCamera& c, const SimilarityTransform& t)
{
    // For y = s Q x + u the new camera gives s (R x + t): camera coordinates grow by s, which
    // leaves the projection unchanged. With R = Q = I, t = (0, 0, 5), s = 2 and u = (1, 0, 0), t'
    // is (-1, 0, 10); the origin moves to (1, 0, 0) and is seen at (0, 0, 10), twice its former
    // (0, 0, 5).
    Matrix3 r;
    multiplyMatrix3Transposed(c.rotation, t.rotation, r);
    Vector3 ru;
    multiplyMatrix3Vector(r, t.translation, ru);
    c.translation = {t.scale * c.translation.x - ru.x, t.scale * c.translation.y - ru.y,
                     t.scale * c.translation.z - ru.z};
    c.rotation = r;
}

// Exchanges the two adjacent blocks at the start of worker.cross, keeping the order inside each:
// with k1 = 2 and k2 = 3, a b c d e becomes c d e a b. The earlier content of scratch is lost. The
// middle copy is a memmove because source and destination overlap when k2 is larger than k1.
HRESULT swapItemBlocks(MergeWorker& worker, std::uint32_t k1, std::uint32_t k2)
{
    RayPointCorrespondence* items = worker.cross.data();
    VM_RETURN_IF_FAILED(worker.scratch.setSize(k1));
    std::memcpy(worker.scratch.data(), items, sizeof(RayPointCorrespondence) * k1);
    std::memmove(items, items + k1, sizeof(RayPointCorrespondence) * k2);
    std::memcpy(items + k2, worker.scratch.data(), sizeof(RayPointCorrespondence) * k1);
    return S_OK;
}

// Improves a transform over both item blocks, the first component's total1 items followed by
// total2 of the second's. A known scale selects the rigid refiner. The transform must already hold
// a starting value, and it keeps that value if the refined one is unusable.
HRESULT refineComponentTransform(SfmEngine& engine, MergeWorker& worker, std::uint32_t total1, std::uint32_t total2,
                                 bool scaleKnown, SimilarityTransform& transform)
{
    ConstraintRecord metric{};
    VM_RETURN_IF_FAILED(setupRobustLoss(3, 2.0f * engine.settings.maxError, &metric));
    Holder<IPoseSetRefiner> refiner;
    VM_RETURN_IF_FAILED(scaleKnown ? createRigidPoseSetRefiner(refiner.put(), &metric)
                                   : createSimilarityPoseSetRefiner(refiner.put(), &metric));
    refiner->parameters()->maxIterations = static_cast<std::uint32_t>(
        std::max(1, engine.settings.poseRefineIterations));
    // The refiner normalises the items in place: it works on a copy.
    VM_RETURN_IF_FAILED(worker.scratch.setSize(std::uint64_t(total1) + total2));
    std::memcpy(worker.scratch.data(), worker.cross.data(), sizeof(RayPointCorrespondence) * (total1 + total2));
    Similarity3 t{};
    toSimilarity3(transform, t);
    const double cost = refiner->run(&t, engine.inputs.savedBlocks, worker.scratch.data(), total1,
                                     total2 ? worker.scratch.data() + total1 : nullptr, total2);
    // The result is taken over only if the cost and each element of the transform are finite and
    // the scale is positive. A diverged refinement is therefore no error: S_OK is returned and the
    // caller goes on with its starting transform.
    bool finite = std::isfinite(cost) && std::isfinite(t.scale) && t.scale > 0.0;
    for (double v : t.rotation)
        finite = finite && std::isfinite(v);
    for (double v : t.translation)
        finite = finite && std::isfinite(v);
    if (finite)
        fromSimilarity3(t, transform);
    return S_OK;
}

} // namespace

// Runs at the start of each merge, although the worker is reused. The key set is initialised once,
// guarded by keysReady, while the estimator settings are written again each time.
HRESULT initMergeWorker(MergeWorker& worker)
{
    if (!worker.keysReady) {
        VM_RETURN_IF_FAILED(worker.keys.init());
        worker.keysReady = true;
    }
    // Both estimators first get angular limits as 1 - cos: about 0.00015 for 1 degree and 0.0014
    // for 3 degrees. The scale estimator measures something else, so its limits must be
    // overwritten after this loop, not before it.
    for (RayEstimatorState* s : {&worker.rays.state, &worker.scale.state}) {
        s->hypothesesPerRound = 20;
        s->T1 = 1.0f - std::cos(std::numbers::pi_v<float> / 180.0f);
        s->T2 = 1.0f - std::cos(3.0f * std::numbers::pi_v<float> / 180.0f);
    }
    // The scale estimator scores reprojection errors in pixels.
    worker.scale.state.T1 = 3.0f;
    worker.scale.state.T2 = 24.0f;
    return S_OK;
}

// Appends items that pair rays of this component's cameras with points of the other component. The
// first pass follows matches[2] and gives the trusted items; the second follows the inliers of
// matches[0]. The trusted items thus form a prefix of the block, and the estimators are told its
// length. The two counts concern this call's block, not the whole list.
HRESULT collectCrossCorrespondences(MergeWorker& worker, EngineThreadState& thread, const SfmComponent* component,
                                    std::uint64_t count, SfmCameraPair* const* pairs, std::uint32_t* weak,
                                    std::uint32_t* marked, std::uint32_t* trusted, std::uint32_t* total)
{
    // Clearing the keys limits the duplicate test to this call. Within the call it spans both
    // passes, so a combination found through matches[2] counts as trusted and is not added again
    // by the second pass.
    worker.keys.clear();
    const std::uint64_t start = worker.cross.size();
    *weak = *marked = 0;
    // A pair may list its cameras in either order, so the two features are assigned to own and
    // other by testing which camera belongs to the component.
    auto sides = [&](const SfmCameraPair* p, const FeatureMatch* m, SfmFeature** own, SfmFeature** other) {
        const bool firstOwn = p->cameras[0]->component == component;
        SfmFeature* f0 = featureAt(*p->cameras[0], m->first);
        SfmFeature* f1 = featureAt(*p->cameras[1], m->second);
        *own = firstOwn ? f0 : f1;
        *other = firstOwn ? f1 : f0;
    };
    for (std::uint64_t i = 0; i < count; ++i) {
        const SfmCameraPair* p = pairs[i];
        for (const FeatureMatch* m = p->matches[2]; m; m = m->next) {
            SfmFeature *own = nullptr, *other = nullptr;
            sides(p, m, &own, &other);
            if (!own || !other || !other->point || (other->point->flags & kTrackRejected))
                continue;
            VM_RETURN_IF_FAILED(addCrossItems(worker, other->point, own));
        }
    }
    *trusted = static_cast<std::uint32_t>(worker.cross.size() - start);
    for (std::uint64_t i = 0; i < count; ++i) {
        const SfmCameraPair* p = pairs[i];
        std::uint32_t k = 0;
        // The walk covers the first keptCount matches of the list; k also advances over matches
        // that are skipped for not being inliers.
        for (const FeatureMatch* m = p->matches[0]; m && k < p->keptCount; m = m->next, ++k) {
            if (!(m->flags & kMatchInlier))
                continue;
            SfmFeature *own = nullptr, *other = nullptr;
            sides(p, m, &own, &other);
            if (!own || !other || !other->point)
                continue;
            SfmPoint* b = other->point;
            // A changed track is refreshed before its flags are read below; otherwise the choice
            // would rest on flags set before the change.
            if (b->flags & kPointChanged)
                VM_RETURN_IF_FAILED(refreshTrack(thread, b));
            if (b->flags & (kTrackRejected | kTrackWeak | kTrackRemoval)) {
                *weak += (b->flags & kTrackWeak) ? 1 : 0;
                *marked += (b->flags & kTrackMarked) ? 1 : 0;
                continue;
            }
            VM_RETURN_IF_FAILED(addCrossItems(worker, b, own));
        }
    }
    *total = static_cast<std::uint32_t>(worker.cross.size() - start);
    return S_OK;
}

// Solves y = s R x + u for x, giving scale 1/s, rotation R^T and translation -R^T u / s. The scale
// must not be zero. With R = I, s = 2 and u = (4, 0, 0) the inverse has scale 0.5 and translation
// (-2, 0, 0): 3 goes to 10, and 10 returns to 3.
SimilarityTransform invertSimilarity(const SimilarityTransform& t)
{
    SimilarityTransform out;
    out.rotation = transposed(t.rotation);
    out.scale = 1.0 / t.scale;
    Vector3 rt;
    multiplyMatrix3Vector(out.rotation, t.translation, rt);
    out.translation = {-out.scale * rt.x, -out.scale * rt.y, -out.scale * rt.z};
    return out;
}

namespace {

// The cameras (saved and working poses), points and rig offsets of the
// component carried by the similarity.
void carryComponent(SfmComponent* component, const SimilarityTransform& t)
{
    for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent) {
        if (!c->savedBlock)
            continue;
        carryCamera(*c->savedBlock, t);
        // The working pose is overwritten with the carried saved pose, so an unsaved pose in the
        // working block is lost. Its other parameters are left alone.
        if (c->workingBlock) {
            c->workingBlock->rotation = c->savedBlock->rotation;
            c->workingBlock->translation = c->savedBlock->translation;
        }
    }
    // The points form a ring closed by the sentinel, so reaching the anchor ends the walk. The
    // null test also covers a list whose links were never set.
    const SfmPoint* anchor = &component->pointSentinel;
    for (SfmPoint* p = anchor->next; p && p != anchor; p = p->next) {
        const Vector3 x{p->position[0], p->position[1], p->position[2]};
        Vector3 rx;
        multiplyMatrix3Vector(t.rotation, x, rx);
        // Positions are homogeneous and w itself stays unchanged, so the translation enters
        // multiplied by w. With R = I, s = 2 and a translation of 5 along x, (1, 0, 0, 1) moves to
        // x = 7, while (1, 0, 0, 0), a direction, goes to x = 2.
        const double w = p->position[3];
        p->position[0] = t.scale * rx.x + w * t.translation.x;
        p->position[1] = t.scale * rx.y + w * t.translation.y;
        p->position[2] = t.scale * rx.z + w * t.translation.z;
    }
    // Rig slot translations are offsets within a rig, not places in the component's frame. They
    // change with the scale alone; rotating or shifting them as well would deform the rig.
    for (SfmRig* rig = component->rigs; rig; rig = rig->next) {
        for (std::uint32_t k = 0; rig->slotPoses && k < rig->slotCount; ++k) {
            Vector3& o = rig->slotPoses[k].translation;
            o = {o.x * t.scale, o.y * t.scale, o.z * t.scale};
        }
    }
}

// The copied positions of the items follow their tracks.
void followTracks(PoseCorrespondence* items, std::uint64_t count)
{
    // The items hold copies of positions, so this has to run after the points were carried. An
    // item without a point keeps its old position.
    for (std::uint64_t i = 0; i < count; ++i)
        if (const SfmPoint* p = poseCorrespondencePoint(items[i]))
            std::memcpy(items[i].point, p->position, sizeof items[i].point);
}

} // namespace

// Moves the component's own data and nothing else. A caller holding copied point positions has to
// refresh them afterwards, as estimateComponentTransform does for its first anchor.
void applySimilarityToComponent(SfmEngine&, SfmComponent* component, const SimilarityTransform& t)
{
    carryComponent(component, t);
}

// Finds the missing scale once one camera is known in both frames: accepted in its own component,
// resected in the other. Rotation and translation are given, and the estimator varies the scale
// about the camera's centre. The item block of the camera's own component must be the second one
// in worker.cross. An unsolvable case sets *code to pend and records a reason on the pairs, but
// returns S_OK.
HRESULT solveScaleFromResection(SfmEngine& engine, MergeWorker& worker, const AdjustedCamera& resected,
                                const SfmCamera* camera, const Matrix3& rotation, const Vector3& translation,
                                std::uint64_t pairCount, SfmCameraPair* const* pairs, std::uint32_t trusted1,
                                std::uint32_t total1, std::uint32_t trusted2, std::uint32_t total2,
                                SimilarityTransform* out, std::int32_t* code)
{
    const AdjustedCamera& accepted = *camera->savedBlock;
    // The camera's accepted projection must be invertible: a zero focal or
    // aspect leaves no frame to express the route in.
    auto projection = [](const AdjustedCamera& c, Matrix4& p) {
        const CameraIntrinsics& k = c.intrinsics;
        // Builds K [R | t] and completes it with the row 0 0 0 1 to make it invertible. Its
        // determinant is then focal squared times aspect for a proper rotation, which is why a
        // zero in either one is caught below.
        const double K[9] = {k.focal, k.skew, k.cx, 0.0, k.focal * k.aspect, k.cy, 0.0, 0.0, 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                double v = 0.0;
                for (int j = 0; j < 3; ++j)
                    v += K[3 * r + j] * c.rotation(j, col);
                p(r, col) = v;
            }
            const double t[3] = {c.translation.x, c.translation.y, c.translation.z};
            p(r, 3) = K[3 * r] * t[0] + K[3 * r + 1] * t[1] + K[3 * r + 2] * t[2];
        }
        p(3, 0) = p(3, 1) = p(3, 2) = 0.0;
        p(3, 3) = 1.0;
    };
    Matrix4 po{}, pn{}, inverse{};
    projection(accepted, po);
    projection(resected, pn);
    // Both tests are needed: a NaN determinant compares unequal to zero and passes the first, and
    // the finiteness test stops it.
    const double det = invertMatrix4(po, inverse);
    if (!(det != 0.0) || !std::isfinite(det)) {
        storePairReason(pairCount, pairs, kReasonTooFewSupporting, 0, 0);
        *code = kGrowthPend;
        return S_OK;
    }
    Matrix4 m{};
    multiplyMatrix4(inverse, pn, m);
    bool finite = true;
    for (double v : m.m)
        finite = finite && std::isfinite(v);
    if (!finite) {
        storePairReason(pairCount, pairs, kReasonTooFewSupporting, 0, 0);
        *code = kGrowthPend;
        return S_OK;
    }

    // The items the resected camera observes itself are left out of the
    // solve; the whole list is restored afterwards.
    const std::uint32_t all = total1 + total2;
    VM_RETURN_IF_FAILED(worker.scratch.setSize(all));
    std::memcpy(worker.scratch.data(), worker.cross.data(), sizeof(RayPointCorrespondence) * all);
    RayPointCorrespondence* second = worker.cross.data() + total1;
    const std::uint32_t own = camera->cameraIndex;
    std::uint32_t write = 0;
    std::uint32_t keptTrusted = 0;
    // Changing the scale about the camera's centre slides points along that camera's own rays, so
    // its own items would fit any scale and say nothing. Dropping them closes the gaps in order,
    // and the trusted ones that remain are counted anew so that the prefix length passed on stays
    // right.
    for (std::uint32_t i = 0; i < total2; ++i) {
        if (worker.scratch[total1 + i].camera == own)
            continue;
        second[write++] = worker.scratch[total1 + i];
        if (i < trusted2)
            ++keptTrusted;
    }
    const Vector3 centre = centreOf(accepted);
    ScaleAlignmentSetup setup{};
    setup.grouping = RayGrouping{total1, trusted1, keptTrusted, {0, 0, 0}};
    setup.cameras = engine.inputs.savedBlocks;
    setup.cameraCount = engine.inputs.cameraCount;
    setup.rotation = &rotation;
    setup.translation = &translation;
    setup.centre = &centre;
    SimilarityHypothesis result{};
    const HRESULT hr = estimateScaleAboutCamera(worker.scale, setup, worker.cross.data(), total1 + write,
                                                worker.cross.data(), total1 + write, result);
    // The list is restored before the result of the estimator is tested, so worker.cross is whole
    // again on failure too. This also undoes whatever the estimator changed in place.
    std::memcpy(worker.cross.data(), worker.scratch.data(), sizeof(RayPointCorrespondence) * all);
    VM_RETURN_IF_FAILED(hr);
    if (result.transform.scale > 0.0 && std::isfinite(result.transform.scale)) {
        *out = result.transform;
        *code = kGrowthAccepted;
        return S_OK;
    }
    storePairReason(pairCount, pairs, kReasonTooFewSupporting, result.inlierCount, 0);
    *code = kGrowthPend;
    return S_OK;
}

// Judges each pair from both ends and partitions the array: pairs with too little support at both
// ends move behind *active, the rest stay in front. Order is not kept. codeA collects verdicts on
// cameras outside a, codeB those on cameras inside it; with no pair left, both report too little
// support.
HRESULT evaluateMergePairs(SfmEngine& engine, EngineThreadState& thread, const SfmComponent* a, std::uint64_t* active,
                           SfmCameraPair** pairs, std::int32_t* codeA, std::int32_t* codeB)
{
    std::int32_t worstA = 0, worstB = 0;
    std::uint64_t n = *active;
    const float half = float(std::max(0, engine.settings.growthMinimum)) / 2.0f;
    for (std::uint64_t i = 0; i < n;) {
        SfmCameraPair* pair = pairs[i];
        SfmCamera* p = cameraIn(pair, a);
        SfmCamera* q = cameraNotIn(pair, a);
        TrackTally tq{}, tp{};
        VM_RETURN_IF_FAILED(countPairTracks(thread, *pair, q, &tq));
        const std::int32_t jq = judgeRegistration(engine, q, pair, tq.weak, tq.marked, tq.untracked, tq.trusted,
                                                  tq.supporting);
        VM_RETURN_IF_FAILED(countPairTracks(thread, *pair, p, &tp));
        const std::int32_t jp = judgeRegistration(engine, p, pair, tp.weak, tp.marked, tp.untracked, tp.trusted,
                                                  tp.supporting);
        const std::uint32_t hi = std::max(tq.supporting, tp.supporting);
        const std::uint32_t lo = std::min(pair->forwardCount, pair->reverseCount);
        if (jq == kGrowthTooLittleSupport && jp == kGrowthTooLittleSupport) {
            // A dropped pair still gets a weight, with its support raised to at least half of
            // growthMinimum. For a minimum of 20, support 4 and a smaller match count of 50, that
            // is 10 / 50 = 0.2. The index is not advanced after the swap, because the pair moved
            // into this place has not been judged yet.
            pair->weight = std::max(float(hi), half) * (lo == 0 ? 1.0f : 1.0f / float(lo));
            std::swap(pairs[i], pairs[n - 1]);
            --n;
            continue;
        }
        pair->weight = ratioOf(hi, lo);
        // Only the two rework verdicts are passed on to the components. A pair that pends, or
        // lacks support at one end alone, stays active and adds nothing to the codes.
        if (jq == kGrowthReworkNeighbours || jq == kGrowthReworkWindow)
            worstA = std::max(worstA, jq);
        if (jp == kGrowthReworkNeighbours || jp == kGrowthReworkWindow)
            worstB = std::max(worstB, jp);
        ++i;
    }
    *active = n;
    *codeA = n == 0 ? kGrowthTooLittleSupport : worstA;
    *codeB = n == 0 ? kGrowthTooLittleSupport : worstB;
    return S_OK;
}

// Picks, among the outside cameras of the pairs, the one with the largest support in this
// component's tracks. If none qualifies, *image is null and *code reports too little support.
HRESULT pickAnchorImage(SfmEngine& engine, EngineThreadState& thread, const SfmComponent* component,
                        std::uint64_t count, SfmCameraPair* const* pairs, SfmCamera** image, std::int32_t* code)
{
    // A fresh stamp replaces clearing the marks: a camera whose visitMark equals it was already
    // examined in this call. fetch_add returns the old value, hence the added 1.
    const std::int32_t visit = engine.searchStamp.fetch_add(1, std::memory_order_acq_rel) + 1;
    *image = nullptr;
    *code = kGrowthTooLittleSupport;
    std::uint32_t best = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        SfmCamera* x = cameraNotIn(pairs[i], component);
        if (x->visitMark == visit)
            continue;
        x->visitMark = visit;
        const std::int32_t stamp = engine.passStamp.fetch_add(1, std::memory_order_acq_rel) + 1;
        TrackTally tally{};
        VM_RETURN_IF_FAILED(stampImageTracks(engine, thread, x, component, stamp, count, pairs, &tally));
        const std::int32_t judged = judgeRegistration(engine, x, pairs[i], tally.weak, tally.marked, tally.untracked,
                                                      tally.trusted, tally.supporting);
        // The comparison is strict, so a tie keeps the camera met first, and a camera with no
        // support is not chosen even if its verdict would allow it.
        if (judged != kGrowthTooLittleSupport && tally.supporting > best) {
            best = tally.supporting;
            *image = x;
            *code = judged;
        }
    }
    return S_OK;
}

// Partitions the pairs by how well their tracks reproject from both cameras: the first *kept
// passed, the failing ones lie behind them. Cameras of failing pairs are appended to
// worker.revisit, which is not emptied here.
HRESULT dropFailingPairs(SfmEngine& engine, EngineThreadState& thread, MergeWorker& worker, std::uint64_t count,
                         SfmCameraPair** pairs, std::uint64_t* kept)
{
    const std::int32_t visit = engine.searchStamp.fetch_add(1, std::memory_order_acq_rel) + 1;
    std::uint64_t n = count;
    for (std::uint64_t i = 0; i < n;) {
        SfmCameraPair* p = pairs[i];
        const AdjustedCamera* a = p->cameras[0]->savedBlock;
        const AdjustedCamera* b = p->cameras[1]->savedBlock;
        // The held state is a mask, so the masked value is compared with the whole of it: a camera
        // with some of the bits set does not count as held. Pairs of two held cameras stay without
        // a check.
        if (a && b && (a->fixFlags & kHeldFully) == kHeldFully && (b->fixFlags & kHeldFully) == kHeldFully) {
            ++i;
            continue;
        }
        ReprojectionCheck ca{}, cb{};
        VM_RETURN_IF_FAILED(checkPairReprojection(thread, p->cameras[0], *p, engine.settings.squaredDoubleError, &ca));
        VM_RETURN_IF_FAILED(checkPairReprojection(thread, p->cameras[1], *p, engine.settings.squaredDoubleError, &cb));
        const std::int32_t ja = judgeReprojection(engine.settings, ca);
        const std::int32_t jb = judgeReprojection(engine.settings, cb);
        // Pending on either side fails the pair, whereas too little support does not. Below, a
        // side with too little support is not queued for a revisit, and visitMark keeps a camera
        // shared by several failing pairs from being queued twice.
        if (ja != kGrowthPend && jb != kGrowthPend) {
            ++i;
            continue;
        }
        for (int side = 0; side < 2; ++side) {
            SfmCamera* c = p->cameras[side];
            if ((side == 0 ? ja : jb) == kGrowthTooLittleSupport || c->visitMark == visit)
                continue;
            c->visitMark = visit;
            VM_RETURN_IF_FAILED(worker.revisit.push(c));
        }
        std::swap(pairs[i], pairs[n - 1]);
        --n;
    }
    *kept = n;
    return S_OK;
}

// Moves the second component from the local frame at its origin to the one at the first's origin.
// With L1, o1 for the second and L2, o2 for the first, a point is x' = L2 L1^T x + L2 (o1 - o2),
// with scale 1. Equal origins give the identity. The numbering runs against the parameter names:
// o1 belongs to second. items may be null when there are no copied positions to refresh.
void transferGeoreferencedComponent(SfmComponent* second, const double firstOrigin[3], std::uint64_t count,
                                    PoseCorrespondence* items)
{
    const Ellipsoid grs80;
    const Vector3 o1{second->origin[0], second->origin[1], second->origin[2]};
    const Vector3 o2{firstOrigin[0], firstOrigin[1], firstOrigin[2]};
    const Matrix3 l1 = grs80.localFrameAtEcef(o1);
    const Matrix3 l2 = grs80.localFrameAtEcef(o2);
    SimilarityTransform carry{Matrix3{}, Vector3{}, 1.0};
    multiplyMatrix3Transposed(l2, l1, carry.rotation);
    multiplyMatrix3Vector(l2, Vector3{o1.x - o2.x, o1.y - o2.y, o1.z - o2.z}, carry.translation);
    carryComponent(second, carry);
    if (items)
        followTracks(items, count);
}

// Moves the whole ring of points to the end of the other ring in constant time, without visiting
// the points. The target's sentinel must already be linked, even when its list is empty. The
// source ends as an empty ring, so it no longer leads to the moved points.
void splicePoints(SfmComponent* to, SfmComponent* from)
{
    SfmPoint* fromAnchor = &from->pointSentinel;
    if (fromAnchor->next == fromAnchor || fromAnchor->next == nullptr)
        return;
    SfmPoint* anchor = &to->pointSentinel;
    SfmPoint* first = fromAnchor->next;
    SfmPoint* last = fromAnchor->previous;
    // The old last point of the target is reached through anchor->previous, so both uses of it
    // must come before anchor->previous is set to the new last point.
    first->previous = anchor->previous;
    anchor->previous->next = first;
    last->next = anchor;
    anchor->previous = last;
    fromAnchor->next = fromAnchor->previous = fromAnchor;
}

namespace {

// Removes a component by moving the last entry into its place. passMarker is the component's index
// in the list, or -1 when it is not listed, and an index that does not lead back to the component
// is ignored.
void takeOffWorkList(SfmEngine& engine, SfmComponent* component)
{
    const std::int32_t index = component->passMarker;
    const std::uint64_t n = engine.schedule.workList.handedOut();
    if (index < 0 || std::uint64_t(index) >= n || engine.schedule.workList[std::uint64_t(index)] != component)
        return;
    SfmComponent* last = engine.schedule.workList[n - 1];
    engine.schedule.workList[std::uint64_t(index)] = last;
    last->passMarker = index;
    // The list is shortened by rewinding it and taking n - 1 slots again, which relies on the
    // stored pointers surviving the rewind. With n = 5 and index 1, entry 4 moves to place 1 and
    // four slots are taken.
    engine.schedule.workList.rewind();
    for (std::uint64_t k = 0; k + 1 < n; ++k) {
        SfmComponent** slot = nullptr;
        (void)engine.schedule.workList.takeNextSlot(&slot); // within the storage already held
    }
    // This must come last: if the component was itself the final entry, its marker was just set to
    // index above.
    component->passMarker = -1;
}

} // namespace

// Hands everything second owns to first and releases second's slot, all under mainLock. The
// coordinates must already be in first's frame, since nothing is transformed here. After success
// the pointer to second must not be used.
HRESULT absorbComponent(SfmEngine& engine, SfmCameraPair* mainPair, SfmComponent* first, SfmComponent* second,
                        std::uint64_t count, SfmCameraPair* const* pairs)
{
    std::lock_guard<CriticalSection> guard(engine.mainLock);
    mainPair->flags &= ~kPairQueued;
    VM_RETURN_IF_FAILED(linkJoinPairs(engine, first, count, pairs));
    SfmCamera* head = second->firstCamera;
    SfmCamera* tail = nullptr;
    // Group slots of the second component are shifted past those of the first; -1 means no group
    // and stays. With 3 groups in first, slots 0 and 1 become 3 and 4. The counts are added
    // further down, and adding them before this loop would shift the slots too far.
    for (SfmCamera* c = head; c; c = c->nextInComponent) {
        if (c->focalGroupSlot != -1)
            c->focalGroupSlot += first->intrinsicsGroupCount;
        if (c->distortionGroupSlot != -1)
            c->distortionGroupSlot += first->distortionGroupCount;
        c->component = first;
        tail = c;
    }
    // Pending cameras join the first component's pending list.
    SfmCamera* pendingTail = second->pendingCameras;
    while (pendingTail && pendingTail->pendingNext)
        pendingTail = pendingTail->pendingNext;
    if (pendingTail) {
        pendingTail->pendingNext = first->pendingCameras;
        first->pendingCameras = second->pendingCameras;
    }
    if (tail) {
        tail->nextInComponent = first->firstCamera;
        first->firstCamera = head;
    }
    PairLinkNode* linkTail = second->linkPairs;
    while (linkTail && linkTail->next)
        linkTail = linkTail->next;
    if (linkTail) {
        linkTail->next = first->linkPairs;
        first->linkPairs = second->linkPairs;
    }
    splicePoints(first, second);
    // Rigs are moved one by one because each has to point to its new component; their order is
    // reversed on the way.
    while (SfmRig* rig = second->rigs) {
        second->rigs = rig->next;
        rig->component = first;
        rig->next = first->rigs;
        first->rigs = rig;
    }
    VM_RETURN_IF_FAILED(releasePendingPairs(engine, first));
    VM_RETURN_IF_FAILED(releasePendingPairs(engine, second));
    first->intrinsicsGroupCount += second->intrinsicsGroupCount;
    first->distortionGroupCount += second->distortionGroupCount;
    first->cameraCountInComponent += second->cameraCountInComponent;
    first->cloneCount += second->cloneCount;
    first->windowCounter += second->windowCounter;
    first->state = kSlotComponent;
    // The flags are intersected, so the merged component keeps a property only if both had it.
    first->flags &= second->flags;
    first->givenFlags &= second->givenFlags;
    --engine.componentCount;
    engine.schedule.registrationDone += 4;
    ++engine.mergeCount;
    const std::uint32_t secondFlags = second->passFlags;
    // If second was waiting on the work list, its turn must not be lost: first is queued with
    // second's flags unless it is already listed, in which case the flags are merged into its own
    // below.
    if (second->passMarker != -1) {
        takeOffWorkList(engine, second);
        if (first->passMarker == -1)
            VM_RETURN_IF_FAILED(queueComponent(engine, first, secondFlags));
    }
    first->passFlags |= secondFlags;
    // Clones do not count towards the size: 12 cameras with 4 clones are compared as 8. A merged
    // component under the limit is queued for a full adjustment.
    if (first->cameraCountInComponent - first->cloneCount < engine.settings.smallComponentCameras)
        VM_RETURN_IF_FAILED(queueComponent(engine, first, kComponentPassFullAdjustment));
    // These lists now belong to first, so second's pointers are cleared before its slot is
    // released.
    second->passFlags = 0;
    second->firstCamera = nullptr;
    second->pendingPairs = nullptr;
    second->linkPairs = nullptr;
    second->pendingCameras = nullptr;
    engine.componentSlots.releaseComponent(second);
    return S_OK;
}

namespace {

// The copied positions of an anchor's items follow their tracks.
void refreshAnchorItems(GrowthThreadState& growth, const MergeAnchor& a)
{
    // An anchor without items may have an offset at the end of the list, and the count is cut to
    // what the list still holds.
    if (a.offset < growth.items.size())
        followTracks(growth.items.data() + a.offset,
                     std::min<std::uint64_t>(a.counts.totalItems, growth.items.size() - a.offset));
}

// Resects one anchor against the other component's tracks; the result
// parameters go to `out`, the working camera is restored.
HRESULT resectAnchor(GrowthThreadState& growth, MergeAnchor& a, std::uint64_t count, SfmCameraPair* const* pairs,
                     AdjustedCamera* out)
{
    std::int32_t code = kGrowthPend;
    const HRESULT hr = resectImageGated(*growth.resection, *a.camera, count, pairs, a.counts.trustedItems,
                                        a.counts.totalItems, growth.items.data() + a.offset, a.camera->workingBlock,
                                        &code);
    VM_RETURN_IF_FAILED(hr);
    // The verdict is kept in the anchor even when it is a refusal, as the caller reads it from
    // there. The parameters are written to out on acceptance alone, so a refused attempt leaves
    // out untouched.
    a.code = code;
    if (code == kGrowthAccepted)
        *out = *a.camera->workingBlock;
    *a.camera->workingBlock = *a.camera->savedBlock;
    return S_OK;
}

// Finds the transform in one of two ways and carries the second component by it. With at least 3
// trusted items on each side the rays of many cameras are solved together, and *resectedAnchor
// stays null. If that is not possible or finds nothing, one anchor camera is resected in the other
// component and the transform follows from its two poses. c1 and c2 count trusted items, m1 and m2
// the whole blocks.
HRESULT estimateComponentTransform(SfmEngine& engine, GrowthThreadState& growth, MergeWorker& worker,
                                   SfmComponent* second, MergeAnchor& a1, MergeAnchor& a2, std::uint32_t c1,
                                   std::uint32_t m1, std::uint32_t c2, std::uint32_t m2, std::uint64_t active,
                                   SfmCameraPair** pairs, MergeAnchor** resectedAnchor,
                                   AdjustedCamera* resectedParameters, std::int32_t* code)
{
    *resectedAnchor = nullptr;
    const bool scaleKnown = (second->flags & kComponentGeoScaled) != 0;
    if (c1 >= 3 && c2 >= 3) {
        RayGrouping grouping{m1, c1, c2, {c1, c2, 0}};
        // The estimator normalises its lists: it works on a copy.
        VM_RETURN_IF_FAILED(worker.scratch.setSize(std::uint64_t(m1) + m2));
        std::memcpy(worker.scratch.data(), worker.cross.data(), sizeof(RayPointCorrespondence) * (m1 + m2));
        SimilarityHypothesis result{};
        const HRESULT hr = scaleKnown ? estimateRigidFromRays(worker.rays, grouping, worker.scratch.data(), m1 + m2,
                                                              worker.scratch.data(), m1 + m2, result)
                                      : estimateSimilarityFromRays(worker.rays, grouping, worker.scratch.data(),
                                                                   m1 + m2, worker.scratch.data(), m1 + m2, result);
        VM_RETURN_IF_FAILED(hr);
        if (result.inlierCount > 0 && result.transform.scale > 0.0) {
            SimilarityTransform t = result.transform;
            VM_RETURN_IF_FAILED(refineComponentTransform(engine, worker, m1, m2, scaleKnown, t));
            applySimilarityToComponent(engine, second, t);
            // Only the first anchor's items need this: they copy points of the second component,
            // which just moved. The second anchor's items refer to points of the first component,
            // which stayed.
            refreshAnchorItems(growth, a1);
            *code = kGrowthAccepted;
            return S_OK;
        }
        storePairReason(active, pairs, kReasonMultiCameraSolve, c1, c2);
    }
    const bool d1 = a1.camera->savedBlock->depthCount > 0;
    const bool d2 = a2.camera->savedBlock->depthCount > 0;
    const bool more = a1.counts.totalItems > a2.counts.totalItems;
    // The second anchor is tried first unless only its camera has depth, or the two are alike in
    // depth and the first anchor has more items. Without depth, 80 items against 50 put the first
    // anchor in front; equal numbers leave the second there.
    MergeAnchor* order[2] = {&a2, &a1};
    if ((!d1 && d2) || (d1 == d2 && more))
        std::swap(order[0], order[1]);
    AdjustedCamera resected{};
    MergeAnchor* r = nullptr;
    std::int32_t last = kGrowthPend;
    // The other anchor is a fallback, tried only after a refusal. If both are refused, the verdict
    // of the last attempt is returned.
    for (MergeAnchor* a : order) {
        VM_RETURN_IF_FAILED(resectAnchor(growth, *a, active, pairs, &resected));
        last = a->code;
        if (a->code == kGrowthAccepted) {
            r = a;
            break;
        }
    }
    if (!r) {
        *code = last;
        return S_OK;
    }
    // When the first anchor was resected, the roles of the components are exchanged: its own block
    // must come second for the scale solve, and the transform found below leads from the first
    // component into the second.
    if (r == &a1) {
        VM_RETURN_IF_FAILED(swapItemBlocks(worker, m1, m2));
        std::swap(c1, c2);
        std::swap(m1, m2);
    }
    const AdjustedCamera& accepted = *r->camera->savedBlock;
    // Both poses must give the same camera coordinates: Rr y + tr = Ra x + ta, with r for resected
    // and a for accepted. Hence y = Rr^T Ra x + Rr^T (ta - tr), and these two terms are k and u.
    // The scale of 1 holds only if the components already share their scale.
    const Matrix3 k = transposedProduct(resected.rotation, accepted.rotation);
    const Vector3 shift{accepted.translation.x - resected.translation.x,
                        accepted.translation.y - resected.translation.y,
                        accepted.translation.z - resected.translation.z};
    Vector3 u;
    rotate3ByMatrix(shift, resected.rotation, u);
    SimilarityTransform t{k, u, 1.0};
    if (!scaleKnown) {
        std::int32_t solved = kGrowthPend;
        VM_RETURN_IF_FAILED(solveScaleFromResection(engine, worker, resected, r->camera, k, u, active, pairs, c1, m1,
                                                    c2, m2, &t, &solved));
        if (solved != kGrowthAccepted) {
            *code = solved;
            return S_OK;
        }
    }
    VM_RETURN_IF_FAILED(refineComponentTransform(engine, worker, m1, m2, scaleKnown, t));
    if (r == &a1) {
        // The first anchor was resected in the second component's frame: its
        // new parameters follow the second component into the first frame.
        const SimilarityTransform inverse = invertSimilarity(t);
        // The components are not exchanged back; inverting the transform makes it lead from second
        // to first again, so that first stays in place in this case too.
        applySimilarityToComponent(engine, second, inverse);
        carryCamera(resected, inverse);
    } else {
        applySimilarityToComponent(engine, second, t);
    }
    refreshAnchorItems(growth, a1);
    *resectedAnchor = r;
    *resectedParameters = resected;
    *code = kGrowthAccepted;
    return S_OK;
}

// The first judgement of a merge: the pairs between the two components are
// evaluated (*n of them kept for the pose), each side's anchor image picked
// from them when both sides pass, and the window numbers of the pairs
// checked; *codeA and *codeB are the two sides' verdicts.
HRESULT judgeMergePairs(SfmEngine& engine, EngineThreadState& state, SfmCameraPair* main, SfmComponent* a,
                        SfmComponent* b, std::uint64_t total, SfmCameraPair** pairs, std::uint64_t* n,
                        MergeAnchor& anchorA, MergeAnchor& anchorB, std::int32_t* codeA, std::int32_t* codeB)
{
    VM_RETURN_IF_FAILED(evaluateMergePairs(engine, state, a, n, pairs, codeA, codeB));
    anchorA.camera = cameraIn(main, a);
    anchorB.camera = cameraIn(main, b);
    // With several pairs the anchors are chosen by support instead of being taken from the main
    // pair. The results cross over: judging against a yields a camera in b, and the reverse. Both
    // anchors are replaced together or not at all.
    if (*codeA == 0 && *codeB == 0 && *n > 1) {
        SfmCamera* inB = nullptr;
        SfmCamera* inA = nullptr;
        VM_RETURN_IF_FAILED(pickAnchorImage(engine, state, a, *n, pairs, &inB, codeA));
        VM_RETURN_IF_FAILED(pickAnchorImage(engine, state, b, *n, pairs, &inA, codeB));
        if (inA && inB) {
            anchorA.camera = inA;
            anchorB.camera = inB;
        }
    }
    // The window check covers the whole list, including pairs that evaluateMergePairs moved behind
    // the active ones, and its verdicts replace the earlier codes.
    if (*codeA == 0 && *codeB == 0 && total > 1) {
        *codeA = checkWindowNumbers(a, total, pairs);
        *codeB = checkWindowNumbers(b, total, pairs);
    }
    return S_OK;
}

// The tracks of both anchors through the kept pairs, the second's after the
// first's in the growth items; with a single pair each anchor is judged
// again as a new image of the other side.
HRESULT collectAnchorTracks(SfmEngine& engine, EngineThreadState& state, GrowthThreadState& growth, MergeAnchor& a1,
                            MergeAnchor& a2, std::uint64_t n, SfmCameraPair** pairs, std::int32_t* codeFirst,
                            std::int32_t* codeSecond, std::int32_t* code)
{
    const std::int32_t stamp = engine.passStamp.fetch_add(1, std::memory_order_acq_rel) + 1;
    VM_RETURN_IF_FAILED(growth.items.setSize(0));
    VM_RETURN_IF_FAILED(collectImageTracks(state, a1.camera, stamp, n, pairs, growth.items, &a1.counts));
    // The offset has to be read between the two calls, when the list holds exactly the first
    // anchor's items.
    a2.offset = static_cast<std::uint32_t>(growth.items.size());
    VM_RETURN_IF_FAILED(collectImageTracks(state, a2.camera, stamp, n, pairs, growth.items, &a2.counts));
    // A single pair did not go through pickAnchorImage, so its anchors are judged here. The second
    // anchor's camera sees the first component's tracks and so decides codeFirst, and the reverse.
    // The larger code wins, so one refusal is enough to stop the merge.
    if (n == 1) {
        *codeFirst = judgeRegistration(engine, a2.camera, pairs[0], a2.counts.weak, a2.counts.marked,
                                       a2.counts.untracked, a2.counts.trustedItems, a2.counts.totalItems);
        *codeSecond = judgeRegistration(engine, a1.camera, pairs[0], a1.counts.weak, a1.counts.marked,
                                        a1.counts.untracked, a1.counts.trustedItems, a1.counts.totalItems);
        *code = std::max(*codeFirst, *codeSecond);
    }
    return S_OK;
}

// The transform that carries the second component into the first one's
// frame, from the cross correspondences of both (known outright when both
// are georeferenced); a failure to find it becomes both sides' verdict.
HRESULT placeSecondComponent(SfmEngine& engine, EngineThreadState& state, GrowthThreadState& growth,
                             MergeWorker& worker, SfmComponent* first, SfmComponent* second, MergeAnchor& a1,
                             MergeAnchor& a2, std::uint64_t n, SfmCameraPair** pairs, MergeAnchor** resected,
                             AdjustedCamera* resectedParameters, std::int32_t* code, std::int32_t* codeFirst,
                             std::int32_t* codeSecond)
{
    // The list is emptied once, and the two calls that follow append to it. Their order fixes the
    // layout on which the estimators depend: m1 items of the first component, then m2 of the
    // second.
    VM_RETURN_IF_FAILED(worker.cross.setSize(0));
    std::uint32_t weak = 0, marked = 0, c1 = 0, m1 = 0, c2 = 0, m2 = 0;
    VM_RETURN_IF_FAILED(collectCrossCorrespondences(worker, state, first, n, pairs, &weak, &marked, &c1, &m1));
    VM_RETURN_IF_FAILED(collectCrossCorrespondences(worker, state, second, n, pairs, &weak, &marked, &c2, &m2));
    // Testing second is enough, because mergeComponents puts an oriented component first whenever
    // there is one; an oriented second means that both are. The first anchor is then reported with
    // its saved parameters, as its component did not move.
    if (second->flags & kComponentGeoOriented) {
        // Both components are georeferenced: their frames are known.
        transferGeoreferencedComponent(second, first->origin, a1.counts.totalItems, growth.items.data() + a1.offset);
        *resected = &a1;
        *resectedParameters = *a1.camera->savedBlock;
        *code = kGrowthAccepted;
    } else {
        VM_RETURN_IF_FAILED(estimateComponentTransform(engine, growth, worker, second, a1, a2, c1, m1, c2, m2, n, pairs,
                                                       resected, resectedParameters, code));
    }
    // Here the failure belongs to both sides, and endUnmergedItem reads the side codes to decide
    // whom to rework, so they must agree with the overall verdict.
    if (*code != kGrowthAccepted)
        *codeFirst = *codeSecond = *code;
    return S_OK;
}

// A work item whose merge was not made ends by its verdict: pending in
// both components, its components' cameras marked for rework (the main
// pair selected again), or the item finished with a retry of the sides
// that had too little support.
HRESULT endUnmergedItem(SfmEngine& engine, SfmCameraPair* main, SfmComponent* first, SfmComponent* second,
                        std::int32_t code, std::int32_t codeFirst, std::int32_t codeSecond, std::uint64_t total,
                        SfmCameraPair** pairs)
{
    switch (code) {
    case kGrowthPend: {
        std::lock_guard<CriticalSection> guard(engine.mainLock);
        VM_RETURN_IF_FAILED(pendInBothComponents(engine, total, pairs));
        main->flags &= ~kPairQueued;
        engine.pairGraph.retirePairReference(main);
        return S_OK;
    }
    case kGrowthReworkNeighbours:
    case kGrowthReworkWindow: {
        for (int side = 0; side < 2; ++side) {
            SfmComponent* k = side == 0 ? first : second;
            const std::int32_t c = side == 0 ? codeFirst : codeSecond;
            if (c != kGrowthReworkNeighbours && c != kGrowthReworkWindow)
                continue;
            const std::uint32_t bits = c == kGrowthReworkNeighbours ? kPassNeighbours : kPassLinkMismatch;
            {
                // The component's lock covers the marking and is released at the closing brace
                // before mainLock is taken, so this function does not hold the two together.
                std::lock_guard<CriticalSection> stripe(engine.componentSlots.componentLock(k->index));
                VM_RETURN_IF_FAILED(markCamerasForRework(engine, k, bits, total, pairs));
            }
            std::lock_guard<CriticalSection> guard(engine.mainLock);
            VM_RETURN_IF_FAILED(queueComponent(engine, k, bits));
        }
        // The main pair goes back among the selected pairs to be tried again after the rework. Its
        // queued flag and its reference are therefore left in place, unlike in the pending case.
        std::lock_guard<CriticalSection> guard(engine.mainLock);
        return appendPair(engine.schedule.selectedPairs, main);
    }
    case kGrowthTooLittleSupport: {
        bool retry = false;
        for (int side = 0; side < 2; ++side) {
            SfmComponent* k = side == 0 ? first : second;
            if ((side == 0 ? codeFirst : codeSecond) != kGrowthTooLittleSupport)
                continue;
            // One component asking for a retry is enough, but both are still processed, so that
            // neither misses its rework.
            bool r = false;
            VM_RETURN_IF_FAILED(reworkComponentCameras(engine, k, total, pairs, &r));
            retry = retry || r;
        }
        return finishWorkItem(engine, main, total, pairs, retry);
    }
    default:
        return S_OK; // 7 and 103 end the item as they stand
    }
}

} // namespace

// Runs one merge work item on the given thread. The HRESULT reports failures of the machinery; a
// merge that is refused returns through endUnmergedItem with its verdict. pairs is reordered along
// the way, with the first n entries being those still in use.
HRESULT mergeComponents(SfmEngine& engine, std::uint32_t thread, GrowthThreadState& growth, GrowthWorkItem& item)
{
    EngineThreadState& state = engine.threadStates[thread];
    SfmCameraPair* main = item.mainPair;
    SfmComponent* a = main->cameras[0]->component;
    SfmComponent* b = main->cameras[1]->component;
    const std::uint64_t total = item.pairs.size();
    SfmCameraPair** pairs = item.pairs.data();
    std::uint64_t n = std::min<std::uint64_t>(item.posePairCount, total);
    // The worker is created at this thread state's first merge and kept in it, so later merges
    // reuse its buffers.
    if (!growth.merge) {
        growth.merge.reset(new (std::nothrow) MergeWorker);
        if (!growth.merge)
            return E_OUTOFMEMORY;
    }
    MergeWorker& worker = *growth.merge;
    VM_RETURN_IF_FAILED(initMergeWorker(worker));

    std::int32_t codeA = 0, codeB = 0;
    MergeAnchor anchorA, anchorB;
    VM_RETURN_IF_FAILED(judgeMergePairs(engine, state, main, a, b, total, pairs, &n, anchorA, anchorB, &codeA, &codeB));
    // The accepted verdict is 0 and the refusals are positive, so the maximum is accepted only if
    // both sides are.
    std::int32_t code = std::max(codeA, codeB);
    // The first component stays where it is.
    const bool bFirst = (b->flags & kComponentGeoOriented) ||
                        (!(a->flags & (kComponentGeoOriented | kComponentGeoScaled)) &&
                         (b->flags & kComponentGeoScaled));
    // An oriented component takes precedence, then a scaled one, and otherwise a stays first. As a
    // result, a second component with a known scale always meets a first one that is scaled or
    // oriented, which is what allows the rigid solve without a scale.
    SfmComponent* first = bFirst ? b : a;
    SfmComponent* second = bFirst ? a : b;
    MergeAnchor& a1 = bFirst ? anchorB : anchorA;
    MergeAnchor& a2 = bFirst ? anchorA : anchorB;
    std::int32_t codeFirst = bFirst ? codeB : codeA;
    std::int32_t codeSecond = bFirst ? codeA : codeB;

    if (code == kGrowthAccepted)
        VM_RETURN_IF_FAILED(
            collectAnchorTracks(engine, state, growth, a1, a2, n, pairs, &codeFirst, &codeSecond, &code));
    MergeAnchor* resected = nullptr;
    AdjustedCamera resectedParameters{};
    if (code == kGrowthAccepted)
        VM_RETURN_IF_FAILED(placeSecondComponent(engine, state, growth, worker, first, second, a1, a2, n, pairs,
                                                 &resected, &resectedParameters, &code, &codeFirst, &codeSecond));
    // Window numbers count within a component. Shifting the second's by the first's counter keeps
    // them distinct: with a counter of 5, number 2 becomes 7. The re-examination then already sees
    // the shifted numbers.
    if (code == kGrowthAccepted) {
        // Window numbers of the second component move past the first's.
        for (SfmCamera* c = second->firstCamera; c; c = c->nextInComponent)
            c->windowNumber += static_cast<std::uint32_t>(first->windowCounter);
        VM_RETURN_IF_FAILED(reexamineMergePairs(engine, thread, growth, a1, a2, resected,
                                                resected ? &resectedParameters : nullptr, &n, pairs));
        // If no pair survives the re-examination, the merge is dropped and the item ends as
        // pending for both sides.
        if (n == 0)
            code = codeFirst = codeSecond = kGrowthPend;
    }
    if (code != kGrowthAccepted)
        return endUnmergedItem(engine, main, first, second, code, codeFirst, codeSecond, total, pairs);
    // The second component's slot is released in here, so neither second nor whichever of a and b
    // it was may be used below. The link steps that follow work from the pairs alone.
    VM_RETURN_IF_FAILED(absorbComponent(engine, main, first, second, n, pairs));
    // The joining pairs become tracks now: their two sides carry
    // different window numbers until the merged component is adjusted,
    // and without tracks across the join its repair would cut it again.
    VM_RETURN_IF_FAILED(emitPairLinks(state, n, pairs, false));
    // The pairs behind n did not support the pose, but they now lie inside one component, so they
    // go through the separate routine for accepted links.
    VM_RETURN_IF_FAILED(emitAcceptedPairLinks(state, total - n, pairs + n));
    std::lock_guard<CriticalSection> guard(engine.mainLock);
    engine.pairGraph.retirePairReference(main); // the work item's reference
    return S_OK;
}

} // namespace vm
