// Judging a camera a work item offers, estimating its pose from the item's
// pairs, and adding it (with its clones) to the component of the item.
#include "applications/alignment/engine/pair_links.h"
#include "applications/alignment/growth/growth_cycle.h"

#include "applications/alignment/adjustment/adjustment_problem.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/growth/component_merge.h"
#include "applications/alignment/growth/component_passes.h"
#include "applications/alignment/growth/registration_loop.h"
#include "applications/alignment/matching/match_collection.h"
#include "applications/alignment/matching/matching_pass.h"
#include "applications/alignment/pairs/pair_geometry.h"
#include "applications/alignment/registration/camera_clones.h"
#include "applications/alignment/registration/image_resection.h"
#include "applications/alignment/registration/new_image_refinement.h"
#include "applications/alignment/seeds/seed_attempt.h"
#include "applications/alignment/seeds/seed_pairs.h"
#include "applications/alignment/tracks/point_batches.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

namespace vm {

namespace {

// The counter is shared between threads, so the atomic increment gives each caller its own stamp.
// Adding one to the old value returned by fetch_add makes the result the value now stored.
std::int32_t newVisitStamp(SfmEngine& engine) { return engine.searchStamp.fetch_add(1, std::memory_order_acq_rel) + 1; }

// The camera of the pair that lies in the component.
SfmCamera* cameraIn(const SfmCameraPair* pair, const SfmComponent* component)
{
    // The second camera is returned without a test, even when neither camera lies in the
    // component. Callers that cannot rule this out compare the result's component afterwards.
    return pair->cameras[0]->component == component ? pair->cameras[0] : pair->cameras[1];
}

} // namespace

// Tests run from the broadest count to the narrowest, and the first that fails decides. Callers
// pass weak, marked, untracked, trusted and supporting counts as h, g, u, b and c. A rework
// verdict or a clean pass leaves `reject` untouched; a shortfall is written there even when one
// trusted item still gets the camera accepted.
std::int32_t judgeRegistration(const SfmEngine& engine, const SfmCamera* camera, SfmCameraPair* reject, std::uint32_t h,
                               std::uint32_t g, std::uint32_t u, std::uint32_t b, std::uint32_t c)
{
    const AlignmentSettings& s = engine.settings;
    // Negative settings are clamped to zero before the cast; otherwise they would become huge
    // unsigned thresholds that no count could reach.
    const std::uint64_t d = static_cast<std::uint64_t>(
        std::max(0, (camera->flags & kCameraLaserScan) ? s.requiredInliersScan : s.requiredInliers));
    const std::uint64_t floor = static_cast<std::uint64_t>(std::max(0, s.growthMinimum));
    // Widened to 64 bits before adding, so two large 32-bit counts cannot wrap round and look like
    // a shortfall.
    const std::uint64_t e = std::uint64_t(c) + h;
    std::uint32_t code = 0;
    std::uint64_t value = 0;
    if (e < floor) {
        code = kReasonTooFewCorrespondences;
        value = e;
    } else if (e + u < d) {
        code = kReasonTooFewSupporting;
        value = e + u;
    } else if (double(s.trustedSupportShare) > double(c) / double(e)) {
        // Asks whether the share would suffice without the marked items. With a required share of
        // 0.5, c = 10 and h = 30 give 10/40 = 0.25, too low. If g = 25, 10/15 = 0.67 passes and
        // the window is reworked; if g = 5, 10/35 = 0.29 still fails and the neighbours are
        // reworked. The guard covers g reaching c + h.
        const double denominator = double(c) + double(h) - double(g);
        return denominator > 0.0 && double(s.trustedSupportShare) <= double(c) / denominator ? kGrowthReworkWindow
                                                                                             : kGrowthReworkNeighbours;
    } else if (c < floor) {
        code = kReasonTooFewCorrespondences;
        value = c;
    } else if (std::uint64_t(u) + c < d) {
        code = kReasonTooFewSupporting;
        value = std::uint64_t(u) + c;
    } else {
        return kGrowthAccepted;
    }
    // `reject` may be null when the caller wants only the verdict. The value is the count that
    // fell short, capped because the sums are 64-bit and the field is not.
    if (reject) {
        reject->rejectCode = code;
        reject->rejectValue = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
    }
    // Reached only after a shortfall: a single trusted item is enough to go on in spite of it.
    return b < 1 ? kGrowthTooLittleSupport : kGrowthAccepted;
}

// Accepts only when the component's cameras in all the pairs share one window number and none of
// them has a clone link. An empty list is accepted.
std::int32_t checkWindowNumbers(const SfmComponent* component, std::uint64_t count, SfmCameraPair* const* pairs)
{
    if (count == 0)
        return kGrowthAccepted;
    const std::uint32_t window = cameraIn(pairs[0], component)->windowNumber;
    for (std::uint64_t i = 0; i < count; ++i) {
        const SfmCamera* y = cameraIn(pairs[i], component);
        if (y->windowNumber != window)
            return kGrowthReworkWindow;
        // Walks every pair of the camera, not just the ones offered, since a clone link to any
        // other camera also calls for the window rework.
        for (const SfmCameraPair* p = y->pairs; p; p = nextPairOf(p, y))
            if (p->flags & kPairCloneLink)
                return kGrowthReworkWindow;
    }
    return kGrowthAccepted;
}

namespace {

// Relates the correspondences to the smaller of the two raw match counts, so a pair is rated by
// its yield and not its size: 30 correspondences with counts of 120 and 80 weigh 30/80 = 0.375.
float supportWeight(std::uint32_t correspondences, const SfmCameraPair* pair)
{
    const std::uint32_t m = std::min(pair->forwardCount, pair->reverseCount);
    // Pairs made only of imported or control matches have no raw count.
    const float reciprocal = m == 0 ? 1.0f : 1.0f / float(m);
    return float(correspondences) * reciprocal;
}

} // namespace

// Judges each pair by itself and partitions the item's list: the first posePairCount entries
// remain usable for the pose, the rejected ones end up behind them. Later steps depend on this
// split, passing either posePairCount or the full list size.
HRESULT gatherPoseSupport(SfmEngine& engine, EngineThreadState& thread, SfmCamera* camera, GrowthWorkItem& item,
                          std::int32_t* code)
{
    std::int32_t c = kGrowthAccepted;
    std::uint64_t n = item.posePairCount;
    for (std::uint64_t i = 0; i < n;) {
        SfmCameraPair* p = item.pairs[i];
        TrackTally tally{};
        VM_RETURN_IF_FAILED(countPairTracks(thread, *p, camera, &tally));
        const std::int32_t verdict = judgeRegistration(engine, camera, p, tally.weak, tally.marked, tally.untracked,
                                                       tally.trusted, tally.supporting);
        if (verdict == kGrowthReworkNeighbours || verdict == kGrowthReworkWindow) {
            // Pairs that ask for rework stay among the pose pairs, and the larger code wins when
            // they disagree. One such pair is enough to stop the item from going on to pose
            // estimation.
            c = std::max(c, verdict);
            ++i;
        } else if (verdict != kGrowthAccepted) {
            // A rejected pair still gets a weight, with its support raised to at least half the
            // growth minimum. For a minimum of 10, 2 supporting items and a smaller raw count of
            // 50, that is max(2, 5)/50 = 0.1.
            const float floor = float(std::max(0, engine.settings.growthMinimum)) / 2.0f;
            p->weight = std::max(float(tally.supporting), floor) * supportWeight(1, p);
            // Out of the pose pairs; it stays in the item's list.
            std::swap(item.pairs[i], item.pairs[n - 1]);
            // The index stays put because the swap has just brought an unjudged pair into this
            // position.
            --n;
        } else {
            p->weight = supportWeight(tally.supporting, p);
            ++i;
        }
    }
    item.posePairCount = static_cast<std::uint32_t>(n);
    // Covers both an item that came without pose pairs and one whose pairs were all rejected;
    // rework verdicts cannot be lost here, as their pairs are never removed.
    if (n == 0)
        c = kGrowthTooLittleSupport;
    *code = c;
    return S_OK;
}

// Averages focal length and k1 over partners in the same group, each handled separately because a
// camera may share one group and not the other. A group of -1 means none and never matches. Values
// already flagged as known are left alone, and without a usable partner the prior stays as it came
// in.
void priorFromGroup(const SfmCamera* camera, std::uint64_t count, SfmCameraPair* const* pairs, CameraIntrinsics* prior,
                    std::uint32_t* flags)
{
    double focal = 0.0, k1 = 0.0;
    std::uint32_t nf = 0, nk = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const SfmCamera* y = partnerOf(pairs[i], camera);
        // A partner without a saved block has no intrinsics to contribute.
        if (!y->savedBlock)
            continue;
        if (camera->intrinsicsGroup != -1 && y->intrinsicsGroup == camera->intrinsicsGroup) {
            focal += y->savedBlock->intrinsics.focal;
            ++nf;
        }
        if (camera->distortionGroup != -1 && y->distortionGroup == camera->distortionGroup) {
            k1 += y->savedBlock->intrinsics.k1;
            ++nk;
        }
    }
    if (!(*flags & kResectionFocalKnown) && nf > 0) {
        // Goes halfway from the group's mean towards 1.2, the value this formula leaves unchanged:
        // a mean of 1.0 gives 1.1 and a mean of 1.6 gives 1.4. The nf test also prevents a
        // division by zero.
        prior->focal = 0.5 * (focal / nf) + 0.6;
        *flags |= kResectionFocalEstimated;
    }
    if (!(*flags & kResectionK1Known) && nk > 0) {
        // Only a quarter of the mean is used, which holds the guess close to zero distortion: a
        // mean of -0.08 becomes -0.02.
        prior->k1 = 0.25 * (k1 / nk);
        *flags |= kResectionK1Estimated;
    }
}

// Uses the correspondences from the start of growth.items, which fits callers that emptied the
// array before collecting.
HRESULT estimateNewCameraPose(SfmEngine& engine, std::uint32_t thread, GrowthThreadState& growth, SfmCamera* camera,
                              SfmComponent* component, std::uint64_t count, SfmCameraPair* const* pairs,
                              const TrackCollection& collection, std::int32_t* code)
{
    return estimateNewCameraPoseFrom(engine, thread, growth, camera, component, count, pairs, collection, 0, code);
}

// Resection makes the first pose and refinement improves it, both in the working block. The saved
// block is only read, so the caller must afterwards either save the working block or restore it.
// The outcome is in `code`; the return value reports errors alone.
HRESULT estimateNewCameraPoseFrom(SfmEngine& engine, std::uint32_t thread, GrowthThreadState& growth, SfmCamera* camera,
                                  SfmComponent* component, std::uint64_t count, SfmCameraPair* const* pairs,
                                  const TrackCollection& collection, std::uint64_t offset, std::int32_t* code)
{
    if (!growth.resection || !camera->savedBlock || !camera->workingBlock)
        return E_UNEXPECTED;
    CameraIntrinsics intrinsics = camera->savedBlock->intrinsics;
    std::uint32_t flags = kResectionPrincipalPointKnown;
    if (camera->calibrationFlags & kCalibrationFocal)
        flags |= kResectionFocalKnown;
    if (camera->calibrationFlags & kCalibrationDistortion)
        flags |= kResectionK1Known;
    // Group values are looked up only when focal length or distortion is still open; a fully
    // calibrated camera keeps its own.
    if ((flags & (kResectionFocalKnown | kResectionK1Known)) != (kResectionFocalKnown | kResectionK1Known))
        priorFromGroup(camera, count, pairs, &intrinsics, &flags);
    const std::uint32_t trusted = collection.trustedItems;
    const std::uint32_t total = collection.totalItems;
    // Both conditions must hold to give up: with a growth minimum of 15, 4 trusted of 12 items
    // stops here, while 6 trusted of 12, or 4 of 20, goes on to resection. The reason is stored on
    // every pair passed in.
    if (trusted < 6 && std::int64_t(total) < std::int64_t(engine.settings.growthMinimum)) {
        storePairReason(count, pairs, kReasonTooFewCorrespondences, total, 0);
        *code = kGrowthTooLittleSupport;
        return S_OK;
    }
    // The first comparison keeps the subtraction from wrapping below zero, and subtracting instead
    // of adding avoids an overflow of offset + total.
    if (growth.items.size() < offset || growth.items.size() - offset < total)
        return E_UNEXPECTED;
    std::int32_t c = kGrowthPend;
    PoseCorrespondence* items = growth.items.data() + offset;
    HRESULT hr = robustResection(*growth.resection, *camera, intrinsics, flags, count, pairs, trusted, total, items,
                                 camera->workingBlock, &c);
    VM_RETURN_IF_FAILED(hr);
    // Refinement needs a starting pose, so it runs only after an accepted resection, and it can
    // still change the verdict through `c`.
    if (c == kGrowthAccepted) {
        hr = refineNewImagePose(engine.threadStates[thread].workspace, camera, component, camera->workingBlock,
                                collection.untracked, trusted, total, items, count, pairs, &c);
        VM_RETURN_IF_FAILED(hr);
    }
    *code = c;
    return S_OK;
}

// Returns 1 when the pose agrees with all pairs, 0 when at least one was marked inconsistent, or a
// failure code. Both 0 and 1 are success values, so callers must compare with 0 after the usual
// failure check.
HRESULT checkPoseConsistency(SfmEngine& engine, EngineThreadState& thread, SfmCamera* camera, std::uint64_t count,
                             SfmCameraPair* const* pairs)
{
    // With one pair or none there is nothing to compare the pose against.
    if (count <= 1)
        return 1;
    const AlignmentSettings& s = engine.settings;
    HRESULT answer = 1;
    for (std::uint64_t i = 0; i < count; ++i) {
        SfmCameraPair* p = pairs[i];
        const AdjustedCamera* a = p->cameras[0]->savedBlock;
        const AdjustedCamera* b = p->cameras[1]->savedBlock;
        // A pair whose two cameras both carry all the kHeldFully bits is not tested and counts as
        // agreeing.
        if (a && b && (a->fixFlags & kHeldFully) == kHeldFully && (b->fixFlags & kHeldFully) == kHeldFully)
            continue;
        ReprojectionCheck check{};
        VM_RETURN_IF_FAILED(checkPairReprojection(thread, camera, *p, s.squaredDoubleError, &check));
        const double matchRatio = check.tested ? double(check.passed) / double(check.tested) : 1.0;
        double x;
        // Trusted matches decide when there are enough of them, but a poor result is given a
        // second chance on all matches. With a floor of 0.5, 3 of 10 trusted (0.3) is overruled by
        // 40 of 60 overall (0.67), and the pair passes.
        if (check.trustedTested >= static_cast<std::uint32_t>(std::max(0, s.growthMinimum))) {
            x = double(check.trustedPassed) / double(check.trustedTested);
            if (x < s.poseAgreementFloor && check.tested >= 6)
                x = matchRatio;
        } else {
            // Fewer than six tested matches are too few to condemn a pair, so it counts as fully
            // agreeing.
            x = check.tested >= 6 ? matchRatio : 1.0;
        }
        if (x < s.poseAgreementFloor) {
            p->consistency = kPairInconsistent;
            answer = 0;
        }
    }
    return answer;
}

namespace {

// The working block holds a pose on trial, the saved block the last one accepted. These two copies
// are how a trial is undone or made permanent.
void restoreCurrent(SfmCamera* camera) { *camera->workingBlock = *camera->savedBlock; }
void saveCurrent(SfmCamera* camera) { *camera->savedBlock = *camera->workingBlock; }

// Poses from each inconsistent pair alone: a pair whose own pose fails
// leaves the pose pairs; the first pose is kept when no pose pair agreed,
// later ones become clones of the camera.
HRESULT addCameraWithClones(SfmEngine& engine, std::uint32_t thread, GrowthThreadState& growth, SfmCamera* camera,
                            SfmComponent* component, GrowthWorkItem& item)
{
    std::uint64_t n = item.posePairCount;
    bool allInconsistent = true;
    for (std::uint64_t i = 0; i < n; ++i)
        if (item.pairs[i]->consistency != kPairInconsistent)
            allInconsistent = false;
    // If some pair agreed, the pose already saved from all pairs together stands, and every pose
    // found below becomes a clone. Otherwise the first successful pose takes its place.
    bool kept = !allInconsistent;
    EngineThreadState& state = engine.threadStates[thread];
    for (std::uint64_t i = 0; i < n;) {
        SfmCameraPair* p = item.pairs[i];
        if (p->consistency != kPairInconsistent) {
            ++i;
            continue;
        }
        // The shared array is emptied for each pair, so the estimate, which reads from the start,
        // sees this pair's correspondences alone.
        VM_RETURN_IF_FAILED(growth.items.setSize(0));
        TrackCollection collection{};
        VM_RETURN_IF_FAILED(collectPairTracks(state, *p, camera, growth.items, &collection));
        std::int32_t c = kGrowthPend;
        VM_RETURN_IF_FAILED(estimateNewCameraPose(engine, thread, growth, camera, component, 1, &p, collection, &c));
        if (c != kGrowthAccepted) {
            // The flag outlives this function: emitPairLinks skips the pair because of it and
            // clears it.
            p->flags |= kPairOwnPoseFailed;
            std::swap(item.pairs[i], item.pairs[n - 1]);
            --n;
            restoreCurrent(camera);
            continue;
        }
        if (!kept) {
            saveCurrent(camera);
            kept = true;
        } else {
            // The pose has to be copied out before restoreCurrent, which overwrites the working
            // block with the camera's own saved pose.
            ClonePose pose{camera->workingBlock->rotation, camera->workingBlock->translation,
                           camera->workingBlock->intrinsics};
            SfmCamera* clone = nullptr;
            restoreCurrent(camera);
            VM_RETURN_IF_FAILED(registerCameraClone(engine, state, component, camera, pose, 1, 1, &p, &clone));
        }
        ++i;
    }
    item.posePairCount = static_cast<std::uint32_t>(n);
    return S_OK;
}

} // namespace

// A passMarker of -1 means the component is not in the work list. The first request replaces the
// old pass flags and adds it; later ones merely add their bits, so it is never listed twice.
// Callers here hold the main lock, which keeps the test and the insertion together.
HRESULT queueComponent(SfmEngine& engine, SfmComponent* component, std::uint32_t bits)
{
    if (component->passMarker == -1) {
        component->passFlags = bits;
        // The marker is the index of the slot about to be taken, so it has to be read before
        // takeNextSlot advances the list.
        component->passMarker = static_cast<std::int32_t>(engine.schedule.workList.handedOut());
        SfmComponent** slot = nullptr;
        VM_RETURN_IF_FAILED(engine.schedule.workList.takeNextSlot(&slot));
        *slot = component;
        return S_OK;
    }
    component->passFlags |= bits;
    return S_OK;
}

// Puts each pair on the component's link list at most once, guarded by kPairLinkedFromComponent.
// The list owns a reference, hence the raised refCount. Pairs with a camera lacking descriptors
// are not listed, yet they still get the verified and control-match flags below.
HRESULT linkJoinPairs(SfmEngine& engine, SfmComponent* component, std::uint64_t count, SfmCameraPair* const* pairs)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        SfmCameraPair* p = pairs[i];
        if (!((p->cameras[0]->flags | p->cameras[1]->flags) & kCameraNoDescriptors) &&
            !(p->flags & kPairLinkedFromComponent)) {
            PairLinkNode* node = nullptr;
            VM_RETURN_IF_FAILED(engine.schedule.takeLinkNode(&node));
            p->cameras[0]->flags |= kCameraInPairGraph;
            p->cameras[1]->flags |= kCameraInPairGraph;
            node->pair = p;
            node->next = component->linkPairs;
            component->linkPairs = node;
            ++p->refCount;
            p->flags |= kPairLinkedFromComponent;
        }
        if (!(p->flags & kPairKeepOut))
            p->flags |= kPairVerified;
        if (p->controlCount > 0 || p->matches[2])
            p->flags |= kPairHasControlMatches;
    }
    return S_OK;
}

HRESULT attachCameraToComponent(SfmEngine& engine, SfmCameraPair* mainPair, SfmCamera* camera, SfmComponent* component,
                                std::uint64_t count, SfmCameraPair* const* pairs)
{
    // Callers may already hold the component's stripe lock, as addCameraToComponent does. The
    // order is stripe first, main lock second; taking them the other way round elsewhere could
    // deadlock.
    std::lock_guard<CriticalSection> guard(engine.mainLock);
    SfmComponent* single = camera->component;
    // The camera must still be alone in its own component; anything else means it has already
    // joined one.
    if (!single || single == component || single->state != kSlotSingleCamera)
        return E_UNEXPECTED;
    mainPair->flags &= ~kPairQueued;
    VM_RETURN_IF_FAILED(linkJoinPairs(engine, component, count, pairs));
    // The camera joins at the head of the component's list.
    camera->nextInComponent = component->firstCamera;
    component->firstCamera = camera;
    camera->component = component;
    splicePoints(component, single);
    VM_RETURN_IF_FAILED(releasePendingPairs(engine, component));
    VM_RETURN_IF_FAILED(releasePendingPairs(engine, single));
    // Slots are handed out in joining order: with a count of 3 the camera gets slot 3 and the
    // count becomes 4. A camera outside any group gets -1 and uses up no slot.
    camera->focalGroupSlot = camera->intrinsicsGroup == -1 ? -1 : component->intrinsicsGroupCount++;
    camera->distortionGroupSlot = camera->distortionGroup == -1 ? -1 : component->distortionGroupCount++;
    component->state = kSlotComponent;
    // A recorded count of zero still stands for the one camera that is joining.
    component->cameraCountInComponent += single->cameraCountInComponent > 0 ? single->cameraCountInComponent : 1;
    // A flag survives the join only if both components had it.
    component->flags &= single->flags;
    component->givenFlags &= single->givenFlags;
    // The camera and points now belong to the larger component, so the old one's list heads are
    // cleared before its slot is given back.
    single->firstCamera = nullptr;
    single->pendingPairs = nullptr;
    single->linkPairs = nullptr;
    engine.componentSlots.releaseComponent(single);
    // Clones do not count towards size: 12 cameras of which 3 are clones compare as 9 against the
    // limit.
    if (component->cameraCountInComponent - component->cloneCount < engine.settings.smallComponentCameras)
        VM_RETURN_IF_FAILED(queueComponent(engine, component, kComponentPassFullAdjustment));
    --engine.componentCount;
    engine.schedule.registrationDone += 4;
    // The work item's reference of the main pair; the map keeps it alive.
    engine.pairGraph.retirePairReference(mainPair);
    return S_OK;
}

HRESULT emitAcceptedPairLinks(EngineThreadState& thread, std::uint64_t count, SfmCameraPair* const* pairs)
{
    return emitPairLinks(thread, count, pairs, true);
}

// Turns the matches of joined pairs into feature correspondences in the thread's own list. Pairs
// whose cameras ended up in different components contribute nothing, nor do those with differing
// window numbers when sameWindowOnly is set.
HRESULT emitPairLinks(EngineThreadState& thread, std::uint64_t count, SfmCameraPair* const* pairs, bool sameWindowOnly)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        SfmCameraPair* p = pairs[i];
        if (p->flags & kPairOwnPoseFailed) {
            p->flags &= ~kPairOwnPoseFailed;
            continue;
        }
        SfmCamera* a = p->cameras[0];
        SfmCamera* b = p->cameras[1];
        if (a->component != b->component || (sameWindowOnly && a->windowNumber != b->windowNumber))
            continue;
        auto emit = [&](std::uint32_t fa, std::uint32_t fb, std::uint32_t flags) -> HRESULT {
            SfmFeature* x = featureAt(*a, fa);
            SfmFeature* y = featureAt(*b, fb);
            // A match whose feature cannot be found is skipped quietly instead of failing the
            // whole pair.
            if (!x || !y)
                return S_OK;
            FeatureCorrespondence* c = nullptr;
            VM_RETURN_IF_FAILED(thread.correspondences.takeNextSlot(&c));
            *c = FeatureCorrespondence{x, y, 0, flags};
            return S_OK;
        };
        // These matches are all emitted without an inlier test, unlike the ones in the next loop.
        for (const FeatureMatch* m = p->matches[2]; m; m = m->next)
            VM_RETURN_IF_FAILED(emit(m->first, m->second, kSeedControlLinkFlags));
        std::uint32_t k = 0;
        // Here k counts outliers too, so keptCount limits the matches looked at, not those
        // emitted: with keptCount 3 and inlier, outlier, inlier, inlier, the first and third are
        // emitted.
        for (const FeatureMatch* m = p->matches[0]; m && k < p->keptCount; m = m->next, ++k)
            if (m->flags & kMatchInlier)
                VM_RETURN_IF_FAILED(emit(m->first, m->second, kSeedLinkFlags | (m->flags & kMatchCarriedIntoPoint)));
    }
    return S_OK;
}

// Breadth-first search over pairs flagged as reachable. Entries stay in the queue while an index
// moves along it, and searchParent leaves a shortest path back to the start, which
// markCamerasForRework follows.
HRESULT markReachableCameras(SfmEngine& engine, SfmCamera* camera, std::int32_t stamp)
{
    (void)engine;
    GrowableArray<SfmCamera*> queue;
    camera->visitMark = stamp;
    camera->searchParent = nullptr;
    VM_RETURN_IF_FAILED(queue.push(camera));
    for (std::uint64_t i = 0; i < queue.size(); ++i) {
        SfmCamera* c = queue[i];
        for (SfmCameraPair* p = c->pairs; p; p = nextPairOf(p, c)) {
            if (!(p->flags & kPairReachable))
                continue;
            SfmCamera* other = partnerOf(p, c);
            if (other->visitMark == stamp)
                continue;
            // Marked when queued, not when visited, so a camera reached by several pairs is queued
            // once and keeps its first parent.
            other->visitMark = stamp;
            other->searchParent = c;
            VM_RETURN_IF_FAILED(queue.push(other));
        }
    }
    return S_OK;
}

// The pending flag mirrors membership of the component's list. A second request must only add
// bits, because linking the camera again would corrupt the chain.
void addPendingCamera(SfmCamera* camera, std::uint32_t bits)
{
    if (camera->flags & kCameraPending) {
        camera->requestBits |= bits;
        return;
    }
    SfmComponent* component = camera->component;
    camera->requestBits = bits;
    camera->flags |= kCameraPending;
    camera->pendingNext = component->pendingCameras;
    component->pendingCameras = camera;
}

// Marks the component's camera of each pair, and also the cameras on the search path between it
// and the first pair's camera. Stamp s means reached, s - 1 means already handled.
HRESULT markCamerasForRework(SfmEngine& engine, SfmComponent* component, std::uint32_t bits, std::uint64_t count,
                             SfmCameraPair* const* pairs)
{
    if (count == 0)
        return S_OK;
    const std::int32_t s = newVisitStamp(engine);
    SfmCamera* root = cameraIn(pairs[0], component);
    VM_RETURN_IF_FAILED(markReachableCameras(engine, root, s));
    // Closing the root in advance ends every walk just before it; it receives its own bits as the
    // first pair's camera in the loop.
    root->visitMark = s - 1;
    for (std::uint64_t i = 0; i < count; ++i) {
        SfmCamera* y = cameraIn(pairs[i], component);
        if (y->component != component)
            continue;
        addPendingCamera(y, bits);
        // Stops at the first handled camera, as the rest of the path was done earlier. If C and D
        // both have parent B below root A, C's walk marks B and D's walk ends there at once.
        // Cameras in between get only the low three bits.
        for (SfmCamera* c = y->searchParent; c && c->visitMark != s - 1; c = c->searchParent) {
            c->visitMark = s - 1;
            addPendingCamera(c, bits & 7);
        }
        y->visitMark = s - 1;
    }
    return S_OK;
}

// Checks each component camera's links, then, if the search for matches is exhausted or relaxed,
// its camera sets as well. `retry` tells the caller that some check wants the work item run again.
// The stripe lock is taken here and held throughout.
HRESULT reworkComponentCameras(SfmEngine& engine, SfmComponent* component, std::uint64_t count,
                               SfmCameraPair* const* pairs, bool* retry)
{
    std::lock_guard<CriticalSection> stripe(engine.componentSlots.componentLock(component->index));
    const std::uint32_t stamp = std::atomic_ref<std::uint32_t>(engine.firstStamp).fetch_add(1) + 1;
    bool anyQueries = false;
    bool again = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        SfmCameraPair* p = pairs[i];
        if (hasQueriesLeft(p->cameras[0]) && hasQueriesLeft(p->cameras[1]))
            anyQueries = true;
        SfmCamera* y = cameraIn(p, component);
        if (y->component != component || y->cycleMark == stamp)
            continue;
        y->cycleMark = stamp;
        std::uint8_t r = 0, inconsistent = 0;
        VM_RETURN_IF_FAILED(checkCameraLinks(engine, y, &r, &inconsistent));
        // The check has already run by this point, so the short circuit skips no camera; it only
        // accumulates the answers.
        again = again || r;
    }
    bool found = false;
    // The set check waits while some pair has queries left on both sides, unless the schedule is
    // already relaxed to its floor.
    if (engine.schedule.relaxedToFloor || !anyQueries) {
        // Flipping the top bit gives a second mark distinct from the first, 5 becoming 0x80000005,
        // so cameras stamped in the first loop are still visited once in this one.
        const std::uint32_t once = stamp + 0x80000000u;
        for (std::uint64_t i = 0; i < count; ++i) {
            SfmCamera* y = cameraIn(pairs[i], component);
            if (y->component != component || y->cycleMark == once || !(y->flags & kCameraInPairGraph))
                continue;
            y->cycleMark = once;
            std::uint8_t r = 0;
            const HRESULT hr = checkCameraSets(engine, y, &r);
            VM_RETURN_IF_FAILED(hr);
            again = again || r;
            // Success code 1 is the positive finding, while 0 means nothing was found, so testing
            // for success alone would not do.
            if (hr == 1) {
                found = true;
                VM_RETURN_IF_FAILED(markInconsistentNeighbours(engine, y));
                std::lock_guard<CriticalSection> guard(engine.mainLock);
                VM_RETURN_IF_FAILED(queueComponent(engine, component, 9));
            }
        }
    }
    if (found)
        VM_RETURN_IF_FAILED(markCamerasForRework(engine, component, kMarkReworked, count, pairs));
    *retry = again;
    return S_OK;
}

// Settles an item that did not lead to a join. On retry the main pair goes back to the selected
// list with its queued flag and reference intact; otherwise all pairs are parked and the item
// gives up both.
HRESULT finishWorkItem(SfmEngine& engine, SfmCameraPair* mainPair, std::uint64_t count, SfmCameraPair* const* pairs,
                       bool retry)
{
    std::lock_guard<CriticalSection> guard(engine.mainLock);
    if (retry)
        return appendPair(engine.schedule.selectedPairs, mainPair);
    for (std::uint64_t i = 0; i < count; ++i) {
        SfmCameraPair* p = pairs[i];
        if (p->flags & kPairPending)
            continue;
        // A pair waits for more matching if both cameras have queries left or it is already
        // verified; any other is left pending in its components. The waiting list takes its own
        // reference.
        if ((hasQueriesLeft(p->cameras[0]) && hasQueriesLeft(p->cameras[1])) || (p->flags & kPairVerified)) {
            VM_RETURN_IF_FAILED(appendPair(engine.schedule.waitingPairs, p));
            ++p->refCount;
            p->flags |= kPairWaiting | kPairPending;
        } else {
            VM_RETURN_IF_FAILED(pendInBothComponents(engine, 1, &p));
        }
    }
    mainPair->flags &= ~kPairQueued;
    engine.pairGraph.retirePairReference(mainPair);
    return S_OK;
}

// Runs one work item: judge the pairs singly, then jointly, estimate a pose, compare it with each
// pair, and attach. Each outcome must also settle the main pair's queued flag and reference,
// either giving them up or passing them on with the pair.
HRESULT addCameraToComponent(SfmEngine& engine, std::uint32_t thread, GrowthThreadState& growth, GrowthWorkItem& item)
{
    SfmCameraPair* main = item.mainPair;
    // If both cameras are still single, the first is treated as the new one and the second's
    // component as the target.
    const bool firstSingle = main->cameras[0]->component->state == kSlotSingleCamera;
    SfmCamera* x = firstSingle ? main->cameras[0] : main->cameras[1];
    SfmCamera* a = firstSingle ? main->cameras[1] : main->cameras[0];
    SfmComponent* k = a->component;
    EngineThreadState& state = engine.threadStates[thread];
    CriticalSection& stripe = engine.componentSlots.componentLock(k->index);

    std::int32_t c = kGrowthAccepted;
    VM_RETURN_IF_FAILED(gatherPoseSupport(engine, state, x, item, &c));
    if (c == kGrowthAccepted) {
        const std::int32_t stamp = engine.passStamp.fetch_add(1, std::memory_order_acq_rel) + 1;
        VM_RETURN_IF_FAILED(growth.items.setSize(0));
        TrackCollection collection{};
        {
            std::lock_guard<CriticalSection> guard(stripe);
            VM_RETURN_IF_FAILED(
                collectImageTracks(state, x, stamp, item.posePairCount, item.pairs.data(), growth.items, &collection));
        }
        // Passing pair by pair is not enough; the same rules are applied again to the tracks
        // collected from all pose pairs together, with any shortfall recorded on the main pair.
        c = judgeRegistration(engine, x, main, collection.weak, collection.marked, collection.untracked,
                              collection.trustedItems, collection.totalItems);
        if (c == kGrowthAccepted)
            c = checkWindowNumbers(k, item.pairs.size(), item.pairs.data());
        if (c == kGrowthAccepted) {
            VM_RETURN_IF_FAILED(estimateNewCameraPose(engine, thread, growth, x, k, item.posePairCount,
                                                      item.pairs.data(), collection, &c));
            // Only an accepted pose reaches the saved block.
            if (c == kGrowthAccepted)
                saveCurrent(x);
            else
                restoreCurrent(x);
        }
    }
    if (c == kGrowthAccepted) {
        // The links emitted after joining are restricted to pairs with equal window numbers, so
        // the new camera has to take over its neighbour's first.
        x->windowNumber = a->windowNumber;
        const HRESULT consistent = checkPoseConsistency(engine, state, x, item.posePairCount, item.pairs.data());
        VM_RETURN_IF_FAILED(consistent);
        {
            std::lock_guard<CriticalSection> guard(stripe);
            if (consistent == 0) {
                VM_RETURN_IF_FAILED(addCameraWithClones(engine, thread, growth, x, k, item));
                // Every pair failed to give a pose of its own, so nothing supports the camera and
                // the item is put aside instead of attached.
                if (item.posePairCount == 0)
                    c = kGrowthPend;
            }
            if (c == kGrowthAccepted)
                VM_RETURN_IF_FAILED(attachCameraToComponent(engine, main, x, k, item.posePairCount, item.pairs.data()));
        }
        // Covers the whole list, not only the pose pairs, so pairs dropped for a failed own pose
        // are visited too and lose their flag.
        if (c == kGrowthAccepted)
            VM_RETURN_IF_FAILED(emitAcceptedPairLinks(state, item.pairs.size(), item.pairs.data()));
    }
    switch (c) {
    case kGrowthAccepted:
        return S_OK;
    case kGrowthPend: {
        std::lock_guard<CriticalSection> guard(engine.mainLock);
        VM_RETURN_IF_FAILED(pendInBothComponents(engine, item.pairs.size(), item.pairs.data()));
        main->flags &= ~kPairQueued;
        engine.pairGraph.retirePairReference(main);
        return S_OK;
    }
    case kGrowthReworkNeighbours:
    case kGrowthReworkWindow: {
        const std::uint32_t bits = c == kGrowthReworkNeighbours ? kPassNeighbours : kPassLinkMismatch;
        {
            // The stripe lock is released before the main lock is taken for queueing. The main
            // pair then returns to the selected list still queued, to be tried again.
            std::lock_guard<CriticalSection> guard(stripe);
            VM_RETURN_IF_FAILED(markCamerasForRework(engine, k, bits, item.pairs.size(), item.pairs.data()));
        }
        std::lock_guard<CriticalSection> guard(engine.mainLock);
        VM_RETURN_IF_FAILED(queueComponent(engine, k, bits));
        return appendPair(engine.schedule.selectedPairs, main);
    }
    case kGrowthTooLittleSupport: {
        bool retry = false;
        VM_RETURN_IF_FAILED(reworkComponentCameras(engine, k, item.pairs.size(), item.pairs.data(), &retry));
        return finishWorkItem(engine, main, item.pairs.size(), item.pairs.data(), retry);
    }
    default:
        return E_UNEXPECTED;
    }
}

} // namespace vm
