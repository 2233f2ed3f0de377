/*
 * Turns selected camera pairs into two-camera components, one registration cycle at a time. The
 * selection moves isolated pairs to the seed list, the attempts run in parallel and write nothing
 * but their own outcome slot here, and the outcomes are then applied one by one in seed order. The
 * pair's reference count and its queued, pending and waiting flags tell which lists hold it, so
 * list entry, reference and flag have to change together. Camera marks carry the cycle stamp and
 * the search stamp, which saves clearing them between runs. The pending-list helpers take no lock
 * themselves and rely on the caller's.
 */
#include "applications/alignment/seeds/seed_pairs.h"
#include "applications/alignment/engine/pair_draws.h"
#include "applications/alignment/engine/pair_links.h"

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/matching/match_collection.h"
#include "applications/alignment/pairs/pair_geometry.h"
#include "applications/alignment/seeds/seed_attempt.h"
#include "applications/alignment/tracks/point_batches.h"
#include "applications/core/tasks/parallel.h"

#include <mutex>
#include <vector>

namespace vm {

namespace {

// Takes no reference and sets no flag; the caller does both, or hands over a reference it already
// holds.
HRESULT appendTo(ChunkedArray<SfmCameraPair*, 4096>& list, SfmCameraPair* pair)
{
    SfmCameraPair** slot = nullptr;
    VM_RETURN_IF_FAILED(list.takeNextSlot(&slot));
    *slot = pair;
    return S_OK;
}

bool hasQueriesLeft(const SfmCamera* camera) { return camera->queryPosition < camera->featureCount; }

// The dense calibration-group count of two cameras' groups (-1 none) and
// each camera's slot among them (-1 for a camera without a group).
std::int32_t groupSlots(std::int32_t a, std::int32_t b, std::int32_t* slotA, std::int32_t* slotB)
{
    *slotA = a == -1 ? -1 : 0;
    *slotB = b == -1 ? -1 : (a == -1 || a == b) ? 0 : 1;
    // Groups 3 and 4 give two dense groups with slots 0 and 1, groups 2 and 2 give one with both
    // slots 0, and -1 and 4 give one with slots -1 and 0.
    if (a == -1 && b == -1)
        return 0;
    return (a == b || a == -1 || b == -1) ? 1 : 2;
}

} // namespace

// The node is taken before the pair changes, so a failed allocation leaves the count, the flags
// and the list as they were. Each node owns one reference: a pair pended in two components holds
// two.
HRESULT addPendingPair(SfmEngine& engine, SfmCameraPair* pair, SfmComponent* component)
{
    if (pair->flags & kPairWaiting)
        return S_OK;
    PairLinkNode* node = nullptr;
    VM_RETURN_IF_FAILED(engine.schedule.takeLinkNode(&node));
    ++pair->refCount;
    pair->flags |= kPairPending;
    node->pair = pair;
    node->next = component->pendingPairs;
    component->pendingPairs = node;
    return S_OK;
}

HRESULT pendInBothComponents(SfmEngine& engine, std::uint64_t count, SfmCameraPair* const* pairs)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        VM_RETURN_IF_FAILED(addPendingPair(engine, pairs[i], pairs[i]->cameras[0]->component));
        VM_RETURN_IF_FAILED(addPendingPair(engine, pairs[i], pairs[i]->cameras[1]->component));
    }
    return S_OK;
}

HRESULT requeuePair(SfmEngine& engine, SfmCameraPair* pair)
{
    // Waiting is pointless once a camera has no queries left, since no new matches can come from
    // it; such a pair is tried again when one of its components changes. A verified pair skips
    // this test.
    if ((!hasQueriesLeft(pair->cameras[0]) || !hasQueriesLeft(pair->cameras[1])) && !(pair->flags & kPairVerified))
        return pendInBothComponents(engine, 1, &pair);
    if (pair->flags & kPairPending)
        return S_OK;
    // Appended first, so that a failure leaves neither a reference nor a flag without a list
    // entry.
    VM_RETURN_IF_FAILED(appendTo(engine.schedule.waitingPairs, pair));
    ++pair->refCount;
    pair->flags |= kPairWaiting | kPairPending;
    return S_OK;
}

void killSeedPair(PairGraph& pairGraph, SfmCameraPair* pair)
{
    // killPair drops a reference; this kill keeps them all.
    ++pair->refCount;
    pairGraph.killPair(pair);
}

HRESULT releasePendingPairs(SfmEngine& engine, SfmComponent* component)
{
    // A pair pended in two components is met twice. The first release clears its pending flag and
    // puts it back to work; the second then finds the flag gone and just gives up its node's
    // reference.
    while (PairLinkNode* node = component->pendingPairs) {
        SfmCameraPair* pair = node->pair;
        const bool exactlyPending = (pair->flags & (kPairPending | kPairWaiting)) == kPairPending;
        if (exactlyPending)
            pair->flags &= ~kPairPending;
        if ((pair->flags & (kPairRetired | kPairQueued)) || !exactlyPending) {
            engine.pairGraph.retirePairReference(pair);
        } else if (pair->cameras[0]->component != pair->cameras[1]->component) {
            // With floors of 40 inliers and ratio 0.5, an evaluated pair with 50 and 0.8 goes
            // straight to the selected list. One whose geometry was not evaluated goes to the
            // candidate queue whatever its counts.
            const bool selected = (pair->flags & kPairGeometryEvaluated) &&
                                  pair->inlierCount >= engine.schedule.lastInlierFloor &&
                                  pair->inlierRatio >= engine.schedule.lastRatioFloor;
            VM_RETURN_IF_FAILED(selected ? appendTo(engine.schedule.selectedPairs, pair)
                                         : engine.pairGraph.queuePair(pair));
            pair->flags |= kPairQueued;
        }
        // The next pointer has to be read before the node goes back to the pool, where it can be
        // reused.
        component->pendingPairs = node->next;
        engine.schedule.giveBackLinkNode(node);
    }
    return S_OK;
}

// Locks by itself, so callers must not hold the main lock. Both cameras have to sit in two
// different single-camera components; missing or equal components are refused before anything
// changes.
HRESULT createTwoCameraComponent(SfmEngine& engine, SfmCameraPair* pair)
{
    std::lock_guard<CriticalSection> guard(engine.mainLock);
    SfmCamera* a = pair->cameras[0];
    SfmCamera* b = pair->cameras[1];
    SfmComponent* ka = a->component;
    SfmComponent* kb = b->component;
    if (!ka || !kb || ka == kb)
        return E_UNEXPECTED;
    pair->flags &= ~kPairQueued;
    pair->flags |= kPairVerified;
    if (pair->controlCount > 0 || pair->matches[2])
        pair->flags |= kPairHasControlMatches;
    if (!((a->flags | b->flags) & kCameraNoDescriptors)) {
        PairLinkNode* node = nullptr;
        VM_RETURN_IF_FAILED(engine.schedule.takeLinkNode(&node));
        a->flags |= kCameraInPairGraph;
        b->flags |= kCameraInPairGraph;
        node->pair = pair;
        node->next = ka->linkPairs;
        ka->linkPairs = node;
        ++pair->refCount;
        pair->flags |= kPairLinkedFromComponent;
    }
    // Both lists are emptied before the second component is cleared below; otherwise its nodes and
    // their pair references would be lost.
    VM_RETURN_IF_FAILED(releasePendingPairs(engine, ka));
    VM_RETURN_IF_FAILED(releasePendingPairs(engine, kb));

    // The second camera goes in front, so the list reads second camera, then first. This is a
    // complete merge only because the second component held a single camera.
    b->nextInComponent = ka->firstCamera;
    ka->firstCamera = b;
    b->component = ka;
    ka->intrinsicsGroupCount = groupSlots(a->intrinsicsGroup, b->intrinsicsGroup, &a->focalGroupSlot,
                                          &b->focalGroupSlot);
    ka->distortionGroupCount = groupSlots(a->distortionGroup, b->distortionGroup, &a->distortionGroupSlot,
                                          &b->distortionGroupSlot);
    a->windowNumber = b->windowNumber = 0;
    ka->state = kSlotComponent;
    ka->cameraCountInComponent = 2;
    ka->windowCounter = 1;
    // The merged component keeps just the bits both components had: 0x300 and 0x100 leave 0x100.
    ka->flags &= kb->flags;
    ka->givenFlags &= kb->givenFlags;
    kb->firstCamera = nullptr;
    kb->pendingPairs = nullptr;
    kb->linkPairs = nullptr;
    engine.componentSlots.releaseComponent(kb);
    --engine.componentCount;
    engine.schedule.registrationDone += 4;
    return S_OK;
}

// Breadth-first search over the cycle's pairs. The answers 0 and 1 are both success codes, so
// callers must compare with S_OK and not merely test for failure.
HRESULT isSeedPairIsolated(SfmEngine& engine, SfmCameraPair* pair, std::int32_t cycle, std::uint32_t stamp,
                           std::int32_t visit)
{
    SfmCamera* a = pair->cameras[0];
    SfmCamera* b = pair->cameras[1];
    // An earlier search of this selection already reached the camera, so the pair does not stand
    // apart. Marking the partner as well makes later pairs on it end here too.
    if (a->visitMark == visit) {
        b->visitMark = visit;
        return 1;
    }
    a->visitMark = visit;
    if (b->visitMark == visit)
        return 1;
    b->visitMark = visit;
    GrowableArray<SfmCamera*>& queue = engine.schedule.searchCameras;
    VM_RETURN_IF_FAILED(queue.setSize(0));
    VM_RETURN_IF_FAILED(queue.push(a));
    VM_RETURN_IF_FAILED(queue.push(b));
    // The array grows during the walk, so the size is read again on each pass and cameras are
    // fetched by index.
    for (std::uint64_t i = 0; i < queue.size(); ++i) {
        SfmCamera* camera = queue[i];
        for (SfmCameraPair* p = camera->pairs; p; p = nextPairOf(p, camera)) {
            if (p->cycle != cycle)
                continue;
            SfmCamera* other = partnerOf(p, camera);
            if (other->cycleMark == stamp || (other->component && other->component->state == kSlotComponent))
                return 1;
            if (other->visitMark == visit)
                continue;
            other->visitMark = visit;
            VM_RETURN_IF_FAILED(queue.push(other));
        }
    }
    return 0;
}

HRESULT selectSeedPairs(SfmEngine& engine, std::int32_t cycle, std::uint32_t stamp)
{
    // One fresh stamp serves the whole selection, so the searches share their visit marks while
    // marks of earlier selections no longer count.
    const std::int32_t visit = engine.searchStamp.fetch_add(1, std::memory_order_acq_rel) + 1;
    engine.schedule.seedPairs.rewind();
    ChunkedArray<SfmCameraPair*, 4096>& selected = engine.schedule.selectedPairs;
    const std::uint64_t n = selected.handedOut();
    std::uint64_t kept = 0;
    HRESULT hr = S_OK;
    std::uint64_t i = 0;
    for (; i < n; ++i) {
        SfmCameraPair* pair = selected[i];
        SfmCamera* a = pair->cameras[0];
        SfmCamera* b = pair->cameras[1];
        if (a->component == b->component) {
            engine.pairGraph.releasePairReference(pair);
            continue;
        }
        // The stamp test keeps two seeds from sharing a camera, which the parallel attempts depend
        // on.
        if (a->component->state == kSlotSingleCamera && b->component->state == kSlotSingleCamera &&
            a->cycleMark != stamp && b->cycleMark != stamp) {
            hr = isSeedPairIsolated(engine, pair, cycle, stamp, visit);
            if (FAILED(hr))
                break;
            if (hr == S_OK) {
                hr = appendTo(engine.schedule.seedPairs, pair);
                if (FAILED(hr))
                    break;
                // The pair's list reference moves along with it to the seed list; the count stays
                // unchanged.
                a->cycleMark = b->cycleMark = stamp;
                continue;
            }
        }
        // The list is compacted in place. The write position never passes the read position, so no
        // unread entry is overwritten.
        selected[kept++] = pair;
    }
    // On a failure the unexamined pairs stay selected.
    for (; i < n; ++i)
        selected[kept++] = selected[i];
    selected.rewind();
    for (std::uint64_t k = 0; k < kept; ++k) {
        SfmCameraPair** slot = nullptr;
        (void)selected.takeNextSlot(&slot); // within the storage already held
    }
    // The last search may have left the success value 1 behind; callers get plain S_OK instead.
    return FAILED(hr) ? hr : S_OK;
}

// Acceptance returns early because the merge takes the main lock itself, and it leaves the seed
// list's reference in place. The other outcomes drop that reference at the end.
HRESULT applySeedOutcome(SfmEngine& engine, SfmCameraPair* pair, std::int32_t outcome)
{
    if (outcome == kSeedAccepted)
        return createTwoCameraComponent(engine, pair);
    std::lock_guard<CriticalSection> guard(engine.mainLock);
    HRESULT hr = S_OK;
    switch (outcome) {
    case kSeedKill:
        killSeedPair(engine.pairGraph, pair);
        break;
    case kSeedPend:
    case kSeedPendFocal:
        hr = addPendingPair(engine, pair, pair->cameras[0]->component);
        if (SUCCEEDED(hr))
            hr = addPendingPair(engine, pair, pair->cameras[1]->component);
        break;
    case kSeedRequeueOrPend:
        // As many components as cameras means that each camera still stands alone, so the pair
        // waits for matches. Once a merge has happened it is pended instead.
        hr = static_cast<std::uint32_t>(engine.componentCount) == engine.inputs.cameraCount
                 ? requeuePair(engine, pair)
                 : pendInBothComponents(engine, 1, &pair);
        break;
    case kSeedRequeue:
        hr = requeuePair(engine, pair);
        break;
    default:
        hr = E_UNEXPECTED;
        break;
    }
    // Dropped last: pending or requeuing has by then taken its own references, so the pair cannot
    // be freed in between.
    engine.pairGraph.releasePairReference(pair);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT tryInitialPair(SfmEngine& engine, std::uint32_t thread, SfmCameraPair* pair, float seedRatioLimit)
{
    std::int32_t outcome = kSeedRequeue;
    VM_RETURN_IF_FAILED(attemptSeedPair(engine, thread, *pair, seedRatioLimit, &outcome));
    return applySeedOutcome(engine, pair, outcome);
}

HRESULT runSeedPairs(SfmEngine& engine, std::int32_t cycle, std::uint32_t stamp, float seedRatioLimit)
{
    StageScope timing(engine.stageTimes, AlignmentStage::Seeds);
    VM_RETURN_IF_FAILED(selectSeedPairs(engine, cycle, stamp));
    const std::uint64_t n = engine.schedule.seedPairs.handedOut();
    if (n > 0) {
        // The attempts run side by side (their pairs share no camera); their
        // outcomes change the components, the pair lists and the free slots,
        // and are applied in seed order afterwards, so those lists come out
        // the same whichever attempt finished first.
        std::vector<std::int32_t> outcomes;
        // The vector may throw, while callers expect an HRESULT.
        try {
            outcomes.assign(n, kSeedRequeue);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // A failure here returns before a single outcome has been applied.
        VM_RETURN_IF_FAILED(
            parallelFor(ParallelTeam(engine.threadCount), n, 1, [&](std::uint64_t i, int thread) -> HRESULT {
                // The random seed comes from the cycle and the pair, not from the thread, so the
                // draws do not depend on how the work is shared out.
                const RuntimeRandScope random(
                    pairDrawSeed(PairDrawStep::Seed, static_cast<std::uint32_t>(cycle), *engine.schedule.seedPairs[i]));
                return attemptSeedPair(engine, static_cast<std::uint32_t>(thread), *engine.schedule.seedPairs[i],
                                       seedRatioLimit, &outcomes[i]);
            }));
        for (std::uint64_t i = 0; i < n; ++i)
            VM_RETURN_IF_FAILED(applySeedOutcome(engine, engine.schedule.seedPairs[i], outcomes[i]));
    }
    // Runs in a cycle without seeds as well.
    return rebuildPoints(engine, engine.settings.squaredError);
}

} // namespace vm
