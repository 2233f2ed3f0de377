/*
 * Runs one growth cycle: selected pairs become work items that each attach a single camera to a
 * component or merge two components. assignCameraClaims has to come first, because buildWorkItems
 * reads its claims and scheduleComponentMerges its component stamps. growthCycleBody then narrows
 * the pairs of each item in parallel phases and carries out the items, with ItemTurns ordering
 * those that touch the same components. Links and pairs put aside meanwhile are handled serially
 * at the end of runGrowthCycle. Stamps on cameras, pairs and components replace the clearing of
 * marks between passes.
 */
#include "applications/alignment/growth/growth_cycle.h"
#include "applications/alignment/engine/pair_draws.h"
#include "applications/alignment/engine/pair_links.h"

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
#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/union_find.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace vm {

namespace {

// Computes in double and clamps before the cast, because converting a value outside the 32-bit
// range would be undefined. 25 scaled by 0.5 gives 12.5 and so 12; a negative product gives 0.
std::uint32_t truncScaled(std::uint32_t value, float factor)
{
    const double v = std::trunc(double(value) * double(factor));
    return v <= 0.0 ? 0u : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// A negative setting counts as 0. Cast directly, -1 would become 4294967295 and no pair could
// reach the minimum.
std::uint32_t minimumInliers(const SfmEngine& engine)
{
    return static_cast<std::uint32_t>(std::max(0, engine.settings.minInliers));
}

std::uint32_t required(const SfmCameraPair* pair)
{
    return static_cast<std::uint32_t>(std::max(0, pair->requiredInliers));
}

std::int32_t newVisitStamp(SfmEngine& engine) { return engine.searchStamp.fetch_add(1, std::memory_order_acq_rel) + 1; }

bool isGiven(const SfmCameraPair* pair) { return (pair->flags & kPairGiven) != 0; }

// Fills the gap with the last entry, so the order is not kept and the caller must look at index i
// again instead of moving on. The list must not be empty.
void removeAt(GrowableArray<SfmCameraPair*>& list, std::uint64_t i)
{
    list[i] = list[list.size() - 1];
    (void)list.setSize(list.size() - 1);
}

} // namespace

GrowthThreadState::GrowthThreadState() = default;
GrowthThreadState::~GrowthThreadState() = default;

// With both stamps at 0, all cameras would read as depth 0. computeHopDepths raises the state's
// stamp before it sets any depth, so it has to run before depths are used.
HRESULT initPairSelectionState(PairSelectionState& state, const AlignmentSettings& settings, std::uint32_t cameraCount)
{
    state.settings = &settings;
    state.mainPair = nullptr;
    VM_RETURN_IF_FAILED(state.hops.setSize(cameraCount));
    for (std::uint32_t i = 0; i < cameraCount; ++i)
        state.hops[i] = PairSelectionState::Hop{0, 0};
    state.stamp = 0;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Claims and work items.

HRESULT claimCamerasFrom(SfmEngine& engine, SfmCamera* start, SfmCamera* single, std::int32_t cycle)
{
    SfmComponent* component = start->component;
    const std::uint32_t base = static_cast<std::uint32_t>(component->cameraCountInComponent);
    const std::int32_t visit = newVisitStamp(engine);
    GrowableArray<SfmCamera*>& queue = engine.schedule.searchCameras;
    VM_RETURN_IF_FAILED(queue.setSize(0));
    single->visitMark = visit;
    VM_RETURN_IF_FAILED(queue.push(single));
    // Breadth-first over this cycle's pairs, starting at the single camera. The offer grows with
    // the position in the queue, not with the distance: a component of 10 cameras offers 10 to the
    // first camera, then 11, then 12. A lower offer wins, which favours small components and near
    // cameras, and on a tie the earlier claim stays. The queue is shared through the schedule, so
    // two searches must not run at once.
    for (std::uint64_t i = 0; i < queue.size(); ++i) {
        SfmCamera* camera = queue[i];
        const std::uint32_t offer = base + static_cast<std::uint32_t>(i);
        if (offer < camera->claimValue) {
            camera->claimValue = offer;
            camera->claimedComponent = component;
        }
        for (SfmCameraPair* p = camera->pairs; p; p = nextPairOf(p, camera)) {
            if (p->cycle != cycle)
                continue;
            SfmCamera* other = partnerOf(p, camera);
            // Only single cameras are entered, each at most once, and only where the claim could
            // still be improved. A neighbour holding 12 is skipped from a camera holding 11, since
            // 12 > 11 + 1 is false.
            if (other->visitMark == visit || other->component->state != kSlotSingleCamera ||
                !(other->claimValue > camera->claimValue + 1u))
                continue;
            other->visitMark = visit;
            VM_RETURN_IF_FAILED(queue.push(other));
        }
    }
    return S_OK;
}

// All claims are reset before the first search, since a search spreads to cameras of other pairs
// and a later reset would wipe its claims. Then each pair between a component and a single camera
// starts a search, unless the component is too large to beat the claim already there or holds it
// itself. If the camera is claimed at 10, a component of 12 is skipped and one of 6 takes over.
HRESULT assignCameraClaims(SfmEngine& engine, std::int32_t cycle, std::uint32_t stamp)
{
    ChunkedArray<SfmCameraPair*, 4096>& selected = engine.schedule.selectedPairs;
    const std::uint64_t n = selected.handedOut();
    for (std::uint64_t i = 0; i < n; ++i) {
        for (SfmCamera* c : selected[i]->cameras) {
            c->claimValue = kNoClaim;
            c->claimedComponent = nullptr;
        }
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        SfmCameraPair* pair = selected[i];
        SfmComponent* ka = pair->cameras[0]->component;
        SfmComponent* kb = pair->cameras[1]->component;
        if (ka->state == kb->state)
            continue;
        // Stamping both sides keeps a component that may gain cameras this cycle out of
        // scheduleComponentMerges, even if its claim fails below.
        ka->cycleStamp = kb->cycleStamp = stamp;
        const bool firstIsComponent = ka->state == kSlotComponent;
        SfmCamera* side = firstIsComponent ? pair->cameras[0] : pair->cameras[1];
        SfmCamera* single = firstIsComponent ? pair->cameras[1] : pair->cameras[0];
        SfmComponent* c = side->component;
        if (static_cast<std::uint32_t>(c->cameraCountInComponent) >= single->claimValue ||
            single->claimedComponent == c)
            continue;
        VM_RETURN_IF_FAILED(claimCamerasFrom(engine, side, single, cycle));
    }
    return S_OK;
}

// Holds back neighbours of the camera being attached that the same component has claimed, so that
// they get no attaching item of their own in this cycle. The test scales the neighbour's weaker
// match count: with a ratio of 0.5, a minimum of 20 and m = 60, a neighbour with 100 matches needs
// 50 and is blocked, while one with 140 needs 70 and stays free. Only cameras carrying the visit
// stamp from buildWorkItems are considered.
void blockNeighbourCameras(SfmEngine& engine, SfmCameraPair* pair, SfmCamera* camera, std::uint32_t stamp,
                           std::int32_t visit)
{
    const std::uint32_t m = std::min(pair->forwardCount, pair->reverseCount);
    for (SfmCameraPair* q = camera->pairs; q; q = nextPairOf(q, camera)) {
        if (q == pair || !(q->flags & kPairQueued))
            continue;
        SfmCamera* y = partnerOf(q, camera);
        if (y->visitMark != visit || y->claimedComponent != camera->claimedComponent)
            continue;
        const std::uint32_t need = std::max(
            truncScaled(std::min(q->forwardCount, q->reverseCount), engine.settings.itemScoreRatio),
            minimumInliers(engine));
        if (need <= m)
            y->cycleMark = stamp;
    }
}

namespace {

HRESULT appendWorkItem(SfmEngine& engine, SfmCameraPair* mainPair)
{
    GrowthWorkItem* item = nullptr;
    VM_RETURN_IF_FAILED(engine.schedule.workItems.takeNextSlot(&item));
    item->mainPair = mainPair;
    item->posePairCount = 0;
    item->scoreThreshold = 0;
    return item->pairs.setSize(0);
}

// Rewinding and taking the slots again only sets the count; the entries keep their values. The
// pairs to keep must already stand at the front, and kept must not exceed the former count.
void compactSelected(SfmEngine& engine, std::uint64_t kept)
{
    engine.schedule.selectedPairs.rewind();
    for (std::uint64_t k = 0; k < kept; ++k) {
        SfmCameraPair** slot = nullptr;
        (void)engine.schedule.selectedPairs.takeNextSlot(&slot); // within the storage already held
    }
}

} // namespace

// Takes pairs in list order and makes an item of each whose single camera is claimed by the
// component on the other side and not yet marked this cycle. Other pairs stay on the list, among
// them pairs between two components, for scheduleComponentMerges. Writing in place works because
// kept never passes i.
HRESULT buildWorkItems(SfmEngine& engine, std::uint32_t stamp)
{
    ChunkedArray<SfmCameraPair*, 4096>& selected = engine.schedule.selectedPairs;
    const std::uint64_t n = selected.handedOut();
    const std::int32_t visit = newVisitStamp(engine);
    for (std::uint64_t i = 0; i < n; ++i)
        for (SfmCamera* c : selected[i]->cameras)
            c->visitMark = visit;
    std::uint64_t kept = 0;
    HRESULT hr = S_OK;
    std::uint64_t i = 0;
    for (; i < n; ++i) {
        SfmCameraPair* pair = selected[i];
        SfmCamera* a = pair->cameras[0];
        SfmCamera* b = pair->cameras[1];
        SfmCamera* x = nullptr;
        if (a->component->state != b->component->state) {
            if (b->claimedComponent == a->component && b->cycleMark != stamp)
                x = b;
            else if (a->claimedComponent == b->component && a->cycleMark != stamp)
                x = a;
        }
        if (!x) {
            selected[kept++] = pair;
            continue;
        }
        blockNeighbourCameras(engine, pair, x, stamp, visit);
        a->cycleMark = b->cycleMark = stamp;
        hr = appendWorkItem(engine, pair);
        if (FAILED(hr))
            break;
    }
    // After a failure i still points at the pair whose item could not be made, so that pair and
    // all those after it stay on the list.
    for (; i < n; ++i)
        selected[kept++] = selected[i];
    compactSelected(engine, kept);
    return hr;
}

// Chooses merges greedily, the smallest combined camera count first, then the most inliers, then
// list order. Stamping both components allows each one merge per cycle. With components of 5, 8
// and 20 cameras all paired, the sizes are 13, 25 and 28: the merge of 13 is taken, and the other
// two pairs are passed over and stay on the list.
HRESULT scheduleComponentMerges(SfmEngine& engine, std::uint32_t stamp)
{
    ChunkedArray<SfmCameraPair*, 4096>& selected = engine.schedule.selectedPairs;
    const std::uint64_t n = selected.handedOut();
    auto mergeable = [&](const SfmCameraPair* p) {
        const SfmComponent* ka = p->cameras[0]->component;
        const SfmComponent* kb = p->cameras[1]->component;
        return ka != kb && ka->state == kSlotComponent && kb->state == kSlotComponent && ka->cycleStamp != stamp &&
               kb->cycleStamp != stamp;
    };
    // Candidates to the front, in list order.
    std::uint64_t front = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        SfmCameraPair* p = selected[i];
        if (!mergeable(p))
            continue;
        p->mergeSize = static_cast<std::uint32_t>(p->cameras[0]->component->cameraCountInComponent +
                                                  p->cameras[1]->component->cameraCountInComponent);
        // Shifts the entries between up by one instead of swapping, so candidates and the rest
        // both keep their order, which decides ties below.
        for (std::uint64_t k = i; k > front; --k)
            selected[k] = selected[k - 1];
        selected[front++] = p;
    }
    std::vector<bool> taken;
    try {
        taken.assign(front, false);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    for (;;) {
        std::uint64_t best = front;
        for (std::uint64_t i = 0; i < front; ++i) {
            if (taken[i])
                continue;
            const SfmCameraPair* p = selected[i];
            if (p->cameras[0]->component->cycleStamp == stamp || p->cameras[1]->component->cycleStamp == stamp) {
                taken[i] = true; // passed over
                continue;
            }
            if (best == front || p->mergeSize < selected[best]->mergeSize ||
                (p->mergeSize == selected[best]->mergeSize && p->inlierCount > selected[best]->inlierCount))
                best = i;
        }
        if (best == front)
            break;
        taken[best] = true;
        SfmCameraPair* p = selected[best];
        p->cameras[0]->component->cycleStamp = p->cameras[1]->component->cycleStamp = stamp;
        hr = appendWorkItem(engine, p);
        if (FAILED(hr))
            break;
        selected[best] = nullptr; // leaves the list below
    }
    std::uint64_t kept = 0;
    for (std::uint64_t i = 0; i < n; ++i)
        if (selected[i])
            selected[kept++] = selected[i];
    compactSelected(engine, kept);
    return hr;
}

// ---------------------------------------------------------------------------
// Pairs of a work item.

HRESULT collectItemPairs(SfmEngine& engine, GrowthWorkItem& item)
{
    SfmCameraPair* main = item.mainPair;
    VM_RETURN_IF_FAILED(item.pairs.setSize(0));
    VM_RETURN_IF_FAILED(item.pairs.push(main));
    SfmComponent* first = main->cameras[0]->component;
    SfmComponent* second = main->cameras[1]->component;
    const float minInliers = float(minimumInliers(engine));
    // Starting from the cameras of one side meets each connecting pair once, as its other end lies
    // in the other component. The main pair is already in the list and is kept without a support
    // test.
    for (SfmCamera* c = second->firstCamera; c; c = c->nextInComponent) {
        for (SfmCameraPair* p = c->pairs; p; p = nextPairOf(p, c)) {
            if (p == main || (p->flags & kPairRetired) || partnerOf(p, c)->component != first)
                continue;
            const float m = float(std::min(p->forwardCount, p->reverseCount));
            // The weaker match direction is scaled by the expected fraction, and control points
            // count in full. Matches of 40 and 60 with a fraction of 0.5 and 3 control points give
            // 40 * 0.5 + 3 = 23, plus the bonus once the control threshold is met.
            float support = m * p->expectedFraction + float(p->controlCount);
            if (p->controlCount >= controlThreshold(engine, *p))
                support += float(engine.settings.controlBonus);
            if (isGiven(p) || support >= minInliers)
                VM_RETURN_IF_FAILED(item.pairs.push(p));
        }
    }
    return S_OK;
}

namespace {

// Small enough that the sum of two such depths still fits in 32 bits, so depthSum cannot wrap.
constexpr std::uint32_t kFarDepth = 0x3FFFFFFF;

// A hop with an older stamp reads as far away. Raising the stamp therefore discards all depths at
// once, without touching the array.
std::uint32_t depthOf(const PairSelectionState& state, const SfmCamera* camera)
{
    if (camera->cameraIndex >= state.hops.size())
        return kFarDepth;
    const PairSelectionState::Hop& h = state.hops[camera->cameraIndex];
    return h.stamp == state.stamp ? h.depth : kFarDepth;
}

std::uint32_t depthSum(const PairSelectionState& state, const SfmCameraPair* pair)
{
    return depthOf(state, pair->cameras[0]) + depthOf(state, pair->cameras[1]);
}

// Relaxes depths outward from the queued cameras: rig and clone pairs keep
// the depth, verified pairs add one; a camera's depth only decreases.
HRESULT relaxDepths(PairSelectionState& state)
{
    // The queue grows while it is walked, and a camera can enter again when a shorter way to it
    // turns up. This ends because an entry requires a strictly smaller depth. From a camera at 0,
    // a verified pair gives its partner 1, and a rig pair from there gives 1 again.
    for (std::uint64_t i = 0; i < state.queue.size(); ++i) {
        SfmCamera* camera = state.queue[i];
        const std::uint32_t d = depthOf(state, camera);
        for (SfmCameraPair* p = camera->pairs; p; p = nextPairOf(p, camera)) {
            std::uint32_t next;
            if (p->flags & kPairRigOrClone)
                next = d;
            else if (p->flags & kPairVerified)
                next = d + 1;
            else
                continue;
            SfmCamera* other = partnerOf(p, camera);
            if (other->cameraIndex >= state.hops.size() || depthOf(state, other) <= next)
                continue;
            state.hops[other->cameraIndex] = PairSelectionState::Hop{state.stamp, next};
            VM_RETURN_IF_FAILED(state.queue.push(other));
        }
    }
    return S_OK;
}

} // namespace

HRESULT computeHopDepths(PairSelectionState& state, SfmCameraPair* mainPair)
{
    ++state.stamp;
    state.mainPair = mainPair;
    VM_RETURN_IF_FAILED(state.queue.setSize(0));
    for (SfmCamera* c : mainPair->cameras) {
        if (c->cameraIndex >= state.hops.size())
            continue;
        state.hops[c->cameraIndex] = PairSelectionState::Hop{state.stamp, 0};
        VM_RETURN_IF_FAILED(state.queue.push(c));
    }
    return relaxDepths(state);
}

// Makes the camera a further starting point at depth 0 and spreads only from it. The stamp stays,
// so other depths are kept unless the new start is nearer; a camera already at 0 cannot improve
// anything.
HRESULT lowerHopDepths(PairSelectionState& state, SfmCamera* camera)
{
    if (camera->cameraIndex >= state.hops.size() || depthOf(state, camera) == 0)
        return S_OK;
    state.hops[camera->cameraIndex] = PairSelectionState::Hop{state.stamp, 0};
    VM_RETURN_IF_FAILED(state.queue.setSize(0));
    VM_RETURN_IF_FAILED(state.queue.push(camera));
    return relaxDepths(state);
}

// Derives the item's thresholds from its best score, capped by the schedule's minimum score so
// that one very strong pair cannot push out the others. With a best score of 200, a cap of 100,
// ratios of 0.5 and 0.25 and a minimum of 20 inliers, t is 50 and t2 is 25. selectPosePairs uses t
// again through scoreThreshold.
HRESULT prepareItemPairs(SfmEngine& engine, PairSelectionState& state, GrowthWorkItem& item)
{
    const AlignmentSettings& s = engine.settings;
    VM_RETURN_IF_FAILED(computeHopDepths(state, item.mainPair));
    std::uint32_t a = 0;
    for (SfmCameraPair* p : item.pairs)
        a = std::max(a, p->score);
    const std::uint32_t a1 = std::min(a, engine.schedule.minimumScore);
    const std::uint32_t t = std::max(truncScaled(a1, s.itemScoreRatio), minimumInliers(engine));
    const std::uint32_t t2 = truncScaled(a1, s.itemWeakScoreRatio);
    item.scoreThreshold = t;
    const std::uint32_t far = static_cast<std::uint32_t>(std::max(0, s.coveringDepthSum));
    for (std::uint64_t i = 0; i < item.pairs.size();) {
        SfmCameraPair* p = item.pairs[i];
        // A pair below t survives when it connects cameras far from the main pair and meets the
        // lower limit t2 and its own requirement. Cameras no depth has reached count as far, so
        // such pairs get this chance too.
        const bool keep = p == item.mainPair ||
                          (depthSum(state, p) > far && p->score >= t2 && p->score >= required(p)) || isGiven(p) ||
                          p->score >= t;
        if (keep)
            ++i;
        else
            removeAt(item.pairs, i);
    }
    return S_OK;
}

// Moves a covering set to the front: each round takes the eligible pair with the largest depth
// sum, with more inliers deciding ties, and then sets both its cameras to depth 0. With a limit of
// 3, a pair of depths 2 and 2 is taken; a pair whose ends are each one verified hop from those
// cameras then sums to at most 2 and is not. The depths in state are changed for later callers.
HRESULT chooseCoveringPairs(PairSelectionState& state, std::uint64_t count, SfmCameraPair** pairs,
                            std::uint64_t* chosen)
{
    const std::uint32_t far = static_cast<std::uint32_t>(
        std::max(0, state.settings ? state.settings->coveringDepthSum : 3));
    std::uint64_t i = 0;
    for (; i < count; ++i) {
        std::uint64_t best = count;
        std::uint32_t bestSum = 0;
        for (std::uint64_t j = i; j < count; ++j) {
            const SfmCameraPair* p = pairs[j];
            if (p->inlierCount < required(p))
                continue;
            const std::uint32_t sum = depthSum(state, p);
            if (best == count || sum > bestSum || (sum == bestSum && p->inlierCount > pairs[best]->inlierCount)) {
                best = j;
                bestSum = sum;
            }
        }
        if (best == count || bestSum < far)
            break;
        VM_RETURN_IF_FAILED(lowerHopDepths(state, pairs[best]->cameras[0]));
        VM_RETURN_IF_FAILED(lowerHopDepths(state, pairs[best]->cameras[1]));
        std::swap(pairs[i], pairs[best]);
    }
    *chosen = i;
    return S_OK;
}

HRESULT selectPosePairs(SfmEngine& engine, PairSelectionState& state, GrowthWorkItem& item)
{
    const AlignmentSettings& s = engine.settings;
    SfmCameraPair* main = item.mainPair;
    // prepareItemPairs may have run on another thread, or this state may have served another item
    // since, so the depths are computed again unless they belong to this main pair.
    if (state.mainPair != main)
        VM_RETURN_IF_FAILED(computeHopDepths(state, main));
    const std::uint32_t t = item.scoreThreshold;
    float b = 0.0f;
    // The best ratio is taken before pairs are removed, and only from pairs scoring above t. If
    // there is none, b stays 0 and the ratio test for pose pairs below lets all through.
    for (SfmCameraPair* p : item.pairs)
        if (p->score > t)
            b = std::max(b, p->inlierRatio);
    for (std::uint64_t i = 0; i < item.pairs.size();) {
        SfmCameraPair* p = item.pairs[i];
        if (!isGiven(p) && (p->inlierRatio < s.minInlierRatio || p->inlierCount < minimumInliers(engine)))
            removeAt(item.pairs, i);
        else
            ++i;
    }
    std::uint64_t k = 0;
    VM_RETURN_IF_FAILED(chooseCoveringPairs(state, item.pairs.size(), item.pairs.data(), &k));
    // Starts behind the k covering pairs, which stay whatever their score. Since removeAt only
    // touches entries from i on, they also keep their places at the front.
    for (std::uint64_t i = k; i < item.pairs.size();) {
        SfmCameraPair* p = item.pairs[i];
        if (isGiven(p) || p->score >= t)
            ++i;
        else
            removeAt(item.pairs, i);
    }
    // Partitions the list: pose pairs stand in front of end, the rest behind it but still in the
    // item. With b at 0.8 and a share of 0.5, a pair needs a ratio of 0.4 as well as its required
    // inliers. The covering pairs, the main pair and pairs with control points skip this test. A
    // pair swapped in is examined at the same index.
    std::uint64_t end = item.pairs.size();
    for (std::uint64_t i = k; i < end;) {
        SfmCameraPair* p = item.pairs[i];
        const bool strong = p->inlierCount >= required(p) && p->inlierRatio >= b * s.posePairRatioShare;
        if (p != main && p->controlCount < 1 && !strong) {
            std::swap(item.pairs[i], item.pairs[end - 1]);
            --end;
        } else {
            ++i;
        }
    }
    item.posePairCount = static_cast<std::uint32_t>(end);
    return S_OK;
}

// ---------------------------------------------------------------------------
// The cycle.

HRESULT collectRoundPairs(SfmEngine& engine, std::uint32_t exclusionFlag)
{
    const std::int32_t stamp = newVisitStamp(engine);
    VM_RETURN_IF_FAILED(engine.schedule.cyclePairs.setSize(0));
    const std::uint64_t n = engine.schedule.workItems.handedOut();
    for (std::uint64_t i = 0; i < n; ++i) {
        GrowthWorkItem& item = engine.schedule.workItems[i];
        for (SfmCameraPair* p : item.pairs) {
            // A pair can stand in several items. The stamp lets it into the round once, so the
            // parallel loops over cyclePairs never have two threads working on the same pair; the
            // flag leaves out pairs already done.
            if ((p->flags & exclusionFlag) || p->roundStamp == stamp)
                continue;
            p->roundStamp = stamp;
            VM_RETURN_IF_FAILED(engine.schedule.cyclePairs.push(p));
        }
    }
    return S_OK;
}

namespace {

// The work items of a cycle change the components they work on as they go
// (tracks are collected, cameras attached, components merged), so what an
// item sees depends on which items of its component ran before it. Items
// that share a component, directly or through a merge earlier in the cycle,
// therefore run one after the other in item order, while items of unrelated
// components run side by side: every item then sees the same component on
// every team and with every timing. The loop hands its items out in index
// order, so the items waited for have always been started.
HRESULT growItem(SfmEngine& engine, GrowthThreadState& g, std::uint32_t thread, std::uint32_t cycle,
                 GrowthWorkItem& item)
{
    VM_RETURN_IF_FAILED(selectPosePairs(engine, g.selection, item));
    SfmCameraPair* main = item.mainPair;
    // The seed depends on the step, the cycle and the pair, not on the thread, so random draws
    // repeat from run to run however the items are spread.
    const RuntimeRandScope random(pairDrawSeed(PairDrawStep::Growth, cycle, *main));
    if (main->cameras[0]->component->state == main->cameras[1]->component->state) {
        StageScope merging(engine.stageTimes, AlignmentStage::Merging);
        return mergeComponents(engine, thread, g, item);
    }
    StageScope resection(engine.stageTimes, AlignmentStage::Resection);
    return addCameraToComponent(engine, thread, g, item);
}

// Planned serially before the loop, then used by all its threads. Each item waits for the last
// item of each group of components it touches. For items on A-B, C-D, B-C and A-E, the third waits
// for the first two, and the fourth for the third, because A to D are one group by then. An item
// whose wait gave true must call finish, or its followers would block.
class ItemTurns {
public:
    template <class Items>
    HRESULT plan(const Items& items, std::uint64_t n)
    {
        // The groups of components the items join so far, each with the
        // last item that touched it.
        UnionFind groups;
        std::map<const SfmComponent*, std::uint32_t> element;
        std::vector<std::uint64_t> last;
        const HRESULT planned = answerOutOfMemory([&]() -> HRESULT {
            waitFor_.assign(n, {kNone, kNone});
            done_.assign(n, 0);
            const auto elementOf = [&](const SfmComponent* c, std::uint32_t& out) -> HRESULT {
                const auto [at, added] = element.emplace(c, groups.count);
                if (added) {
                    VM_RETURN_IF_FAILED(unionFindAppend(groups));
                    last.push_back(kNone);
                }
                out = at->second;
                return S_OK;
            };
            for (std::uint64_t i = 0; i < n; ++i) {
                const SfmCameraPair* main = items[i].mainPair;
                std::uint32_t ea = 0, eb = 0;
                VM_RETURN_IF_FAILED(elementOf(main->cameras[0]->component, ea));
                VM_RETURN_IF_FAILED(elementOf(main->cameras[1]->component, eb));
                const std::uint32_t a = unionFindRoot(groups, ea);
                const std::uint32_t b = unionFindRoot(groups, eb);
                // Two entries are enough, because the last item of a group has itself waited for
                // those before it. The roots are read before the link, which may change them, and
                // once more after it to record this item.
                waitFor_[i] = {last[a], a == b ? kNone : last[b]};
                VM_RETURN_IF_FAILED(unionFindLink(groups, ea, eb));
                last[unionFindRoot(groups, ea)] = i;
            }
            return S_OK;
        });
        VM_RETURN_IF_FAILED(planned);
        abandoned_ = false;
        return S_OK;
    }

    // Waits until the items item i follows have finished; false when the
    // loop is being abandoned.
    bool wait(std::uint64_t i)
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return abandoned_ || (finished(waitFor_[i][0]) && finished(waitFor_[i][1])); });
        return !abandoned_;
    }

    // A failed item counts as done too, and abandoned_ releases all waiting threads at once.
    // Everyone is notified because the waiters wait for different items.
    void finish(std::uint64_t i, HRESULT hr)
    {
        {
            const std::lock_guard<std::mutex> guard(lock_);
            done_[i] = 1;
            if (FAILED(hr))
                abandoned_ = true;
        }
        changed_.notify_all();
    }

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    bool finished(std::uint64_t j) const { return j == kNone || done_[j]; }

    std::vector<std::array<std::uint64_t, 2>> waitFor_;
    std::vector<char> done_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool abandoned_ = false;
};

// Each phase finishes before the next starts, because it reads what the one before wrote into the
// shared pairs. Matches are filtered first, then prepareItemPairs drops weak pairs, so that
// geometry is refreshed only for pairs still in some item. Per-thread contexts and selection
// states are indexed by the thread number.
HRESULT growthCycleBody(SfmEngine& engine, GrowthThreadState* growth)
{
    const int threads = static_cast<int>(std::max<std::uint32_t>(1, engine.threadCount));
    const std::uint64_t n = engine.schedule.workItems.handedOut();
    const AlignmentSettings& s = engine.settings;
    const std::uint32_t cycle = engine.schedule.cycleCounter;
    StageScope pairTiming(engine.stageTimes, AlignmentStage::PairGeometry);
    VM_RETURN_IF_FAILED(parallelFor(ParallelTeam(threads), n, 1, [&](std::uint64_t i, int) -> HRESULT {
        return collectItemPairs(engine, engine.schedule.workItems[i]);
    }));
    VM_RETURN_IF_FAILED(collectRoundPairs(engine, kPairFiltered));
    VM_RETURN_IF_FAILED(parallelFor(
        ParallelTeam(threads), engine.schedule.cyclePairs.size(), 1, [&](std::uint64_t i, int t) -> HRESULT {
            SfmCameraPair& p = *engine.schedule.cyclePairs[i];
            const RuntimeRandScope random(pairDrawSeed(PairDrawStep::MatchFilter, cycle, p));
            filterPairMatches(engine.pairContexts[t], p);
            return S_OK;
        }));
    VM_RETURN_IF_FAILED(parallelFor(ParallelTeam(threads), n, 1, [&](std::uint64_t i, int t) -> HRESULT {
        return prepareItemPairs(engine, growth[static_cast<std::size_t>(t)].selection, engine.schedule.workItems[i]);
    }));
    VM_RETURN_IF_FAILED(collectRoundPairs(engine, kPairInliersMarked));
    VM_RETURN_IF_FAILED(parallelFor(
        ParallelTeam(threads), engine.schedule.cyclePairs.size(), 1, [&](std::uint64_t i, int t) -> HRESULT {
            SfmCameraPair& p = *engine.schedule.cyclePairs[i];
            const RuntimeRandScope random(pairDrawSeed(PairDrawStep::GeometryRefresh, cycle, p));
            VM_RETURN_IF_FAILED(refreshPairGeometry(engine.pairContexts[t], p));
            // Pairs that miss the ratio or inlier minimum get no inlier marks unless they have
            // control points. Their flag then stays unset here, so a later cycle refreshes them
            // again.
            if ((p.inlierRatio >= s.minInlierRatio && p.inlierCount >= minimumInliers(engine)) || p.controlCount > 0)
                markPairInliers(engine.pairContexts[t], p);
            return S_OK;
        }));
    pairTiming.close();
    // Merges and joins run side by side; each item times its own kind.
    StageScope timing(engine.stageTimes, AlignmentStage::Resection);
    ItemTurns turns;
    VM_RETURN_IF_FAILED(turns.plan(engine.schedule.workItems, n));
    return parallelFor(ParallelTeam(threads), n, 1, [&](std::uint64_t i, int t) -> HRESULT {
        if (!turns.wait(i))
            return S_OK; // an earlier item failed; the loop reports it
        const HRESULT hr = growItem(engine, growth[static_cast<std::size_t>(t)], static_cast<std::uint32_t>(t), cycle,
                                    engine.schedule.workItems[i]);
        turns.finish(i, hr);
        return hr;
    });
}

} // namespace

// Attachments are scheduled before merges, and both draw on what is left in selectedPairs. items
// receives the number of work items before any runs. With none, the serial steps after the block
// still run, since lists and queued components may hold work from elsewhere.
HRESULT runGrowthCycle(SfmEngine& engine, std::uint32_t stamp, std::uint64_t* items)
{
    engine.schedule.workItems.rewind();
    VM_RETURN_IF_FAILED(buildWorkItems(engine, stamp));
    VM_RETURN_IF_FAILED(scheduleComponentMerges(engine, stamp));
    const std::uint64_t n = engine.schedule.workItems.handedOut();
    *items = n;
    HRESULT hr = S_OK;
    if (n > 0) {
        if (!engine.pairContexts || !engine.threadStates)
            return E_UNEXPECTED;
        const std::uint32_t threads = std::max<std::uint32_t>(1, engine.threadCount);
        std::unique_ptr<GrowthThreadState[]> growth(new (std::nothrow) GrowthThreadState[threads]);
        if (!growth)
            return E_OUTOFMEMORY;
        for (std::uint32_t t = 0; t < threads; ++t) {
            GrowthThreadState& g = growth[t];
            VM_RETURN_IF_FAILED(initPairSelectionState(g.selection, engine.settings, engine.inputs.cameraCount));
            g.resection.reset(new (std::nothrow) ResectionWorker);
            if (!g.resection)
                return E_OUTOFMEMORY;
            VM_RETURN_IF_FAILED(initResectionWorker(*g.resection, engine.settings));
        }
        hr = growthCycleBody(engine, growth.get());
        VM_RETURN_IF_FAILED(hr);
    }
    // These pairs come from cameras whose flagged partners agreed on the window number, so they
    // need not wait for the adjustment. The list is emptied before a failure is returned.
    if (!engine.matching.refilterPairs.empty()) {
        hr = linkRefilteredPairs(engine, engine.matching.refilterPairs.size(), engine.matching.refilterPairs.data());
        (void)engine.matching.refilterPairs.setSize(0);
        VM_RETURN_IF_FAILED(hr);
    }
    // The list is detached first, because linkSpanningPairs takes over its nodes and gives each
    // one back.
    if (engine.schedule.recheckLinks) {
        PairLinkNode* list = engine.schedule.recheckLinks;
        engine.schedule.recheckLinks = nullptr;
        VM_RETURN_IF_FAILED(linkSpanningPairs(engine, list));
    }
    VM_RETURN_IF_FAILED(rebuildPoints(engine, FLT_MAX));
    VM_RETURN_IF_FAILED(processWorkList(engine));
    // These pairs crossed window numbers or belonged to a camera with such a pair, so they wait
    // until processWorkList has adjusted the queued components. Linking them comes after the
    // rebuild above, hence a second one.
    if (!engine.schedule.refilterPairsLater.empty()) {
        hr = linkRefilteredPairs(engine, engine.schedule.refilterPairsLater.size(),
                                 engine.schedule.refilterPairsLater.data());
        (void)engine.schedule.refilterPairsLater.setSize(0);
        VM_RETURN_IF_FAILED(hr);
        VM_RETURN_IF_FAILED(rebuildPoints(engine, FLT_MAX));
    }
    return S_OK;
}

} // namespace vm
