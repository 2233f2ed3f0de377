/*
 * Adjusts, splits and relinks components that changed, and decides which camera pairs go to guided
 * matching. Pairs accepted by joinCameraSets gather in schedule.guidedPairs, which
 * matchChosenPairs works through and empties. The camera checks put links that need another look
 * on shared lists under mainLock, and runGrowthCycle picks these up later in the cycle.
 * processWorkList serves one cycle and adjustAndSplitWorkList the closing pass of
 * finishRegistration; both work on components queued beforehand.
 */
#include "applications/alignment/growth/component_passes.h"
#include "applications/alignment/engine/pair_links.h"

#include "applications/alignment/constraints/component_placement.h"
#include "applications/alignment/constraints/observation_frames.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/growth/growth_cycle.h"
#include "applications/alignment/guided/guided_matching.h"
#include "applications/alignment/guided/projection_matching.h"
#include "applications/alignment/matching/match_collection.h"
#include "applications/alignment/registration/work_list_passes.h"
#include "applications/alignment/seeds/seed_pairs.h"
#include "applications/alignment/tracks/point_batches.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace vm {

namespace {

// The forests are started anew only when the first covers fewer cameras than the inputs hold.
// Joins made so far are lost then, so this has to run before any root is looked up.
HRESULT ensureCameraSets(SfmEngine& engine)
{
    if (engine.schedule.cameraSets[0].count >= engine.inputs.cameraCount)
        return S_OK;
    return resetCameraSets(engine);
}

// The cameras of each window of a list, as point windows.
struct WindowCameras {
    std::vector<std::vector<SfmCamera*>> cameras;
    std::vector<PointWindow> windows;

    // All camera vectors are filled before any address is taken, because a later push_back could
    // move a vector's storage under its PointWindow. The windows borrow from this object, so it
    // must outlive the batch calls that read them.
    HRESULT collect(const AdjustmentWindow* list)
    {
        try {
            for (const AdjustmentWindow* w = list; w; w = w->next) {
                cameras.emplace_back();
                for (SfmCamera* c = w->cameras; c; c = c->windowLink)
                    cameras.back().push_back(c);
            }
            for (const auto& c : cameras)
                windows.push_back(PointWindow{c.data(), static_cast<std::uint32_t>(c.size())});
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
};

void emptyWorkList(SfmEngine& engine)
{
    std::lock_guard<CriticalSection> guard(engine.mainLock);
    engine.schedule.workList.rewind();
}

} // namespace

HRESULT resetCameraSets(SfmEngine& engine)
{
    for (UnionFind& forest : engine.schedule.cameraSets)
        VM_RETURN_IF_FAILED(resetUnionFind(forest, engine.inputs.cameraCount));
    return S_OK;
}

std::uint32_t findCameraSet(SfmEngine& engine, int forest, std::uint32_t camera)
{
    const UnionFind& sets = engine.schedule.cameraSets[forest];
    if (camera >= sets.count)
        return camera;
    return unionFindRoot(sets, camera);
}

// The flag is set before the outcome is known, so a pair turned down once stays turned down. With
// cameras 0, 1 and 2, the pairs 0-1 and 1-2 join sets in the first forest; 0-2 finds a common root
// there and joins in the second; a further pair of 0 and 2 finds common roots in both and gives
// false.
bool joinCameraSets(SfmEngine& engine, SfmCameraPair* pair)
{
    if (pair->flags & kPairOfferedToForests)
        return false;
    pair->flags |= kPairOfferedToForests;
    if (FAILED(ensureCameraSets(engine)))
        return false;
    const std::uint32_t a = pair->cameras[0]->cameraIndex;
    const std::uint32_t b = pair->cameras[1]->cameraIndex;
    for (int f = 0; f < 2; ++f) {
        const std::uint32_t r1 = findCameraSet(engine, f, a);
        const std::uint32_t r2 = findCameraSet(engine, f, b);
        if (r1 != r2 && SUCCEEDED(unionFindLink(engine.schedule.cameraSets[f], a, b)))
            return true;
    }
    return false;
}

// A radix sort from the lowest digit up: passes at shifts 0, 11 and 22 cover the 32-bit count.
// Appending at each bucket's tail keeps the order of the pass before, without which later passes
// would undo earlier ones. The nodes are relinked in place, so callers must go on with the
// returned head.
PairLinkNode* sortPairLinksByInliers(PairLinkNode* first)
{
    constexpr int kBuckets = 2048;
    PairLinkNode* heads[kBuckets];
    PairLinkNode* tails[kBuckets];
    for (int shift = 0; shift < 32; shift += 11) {
        for (int b = 0; b < kBuckets; ++b)
            heads[b] = tails[b] = nullptr;
        for (PairLinkNode* n = first; n;) {
            PairLinkNode* following = n->next;
            // The complement turns ascending buckets into descending counts. A count of 5 has the
            // low digit 2047 - 5 = 2042 and a count of 3 has 2044, so the 5 ends up ahead of the
            // 3.
            const std::uint32_t b = (~n->pair->inlierCount >> shift) & (kBuckets - 1);
            n->next = nullptr;
            if (tails[b])
                tails[b]->next = n;
            else
                heads[b] = n;
            tails[b] = n;
            n = following;
        }
        first = nullptr;
        PairLinkNode* last = nullptr;
        for (int b = 0; b < kBuckets; ++b) {
            if (!heads[b])
                continue;
            if (last)
                last->next = heads[b];
            else
                first = heads[b];
            last = tails[b];
        }
    }
    return first;
}

// Callers push to guidedPairs and then call this once; the list is emptied whether or not the
// matching succeeds. changedPoints is cleared first because triangulatePointBatch takes its points
// from there, and older entries would be processed again.
HRESULT matchChosenPairs(SfmEngine& engine)
{
    StageScope timing(engine.stageTimes, AlignmentStage::GuidedMatching);
    const std::int32_t stamp = static_cast<std::int32_t>(
        std::atomic_ref<std::uint32_t>(engine.firstStamp).fetch_add(1));
    engine.tracks.changedPoints.rewind();
    HRESULT hr = matchPosedPairs(engine, engine.schedule.guidedPairs.data(), engine.schedule.guidedPairs.size(), stamp);
    if (SUCCEEDED(hr)) {
        hr = triangulatePointBatch(engine, engine.settings.squaredDoubleError);
        if (SUCCEEDED(hr))
            dissolveFailedPoints(engine);
    }
    (void)engine.schedule.guidedPairs.setSize(0);
    return FAILED(hr) ? hr : S_OK;
}

// Takes over the list and its nodes. Going from the most inliers down makes the choice greedy:
// when several pairs of the list would join the same two sets, the one with the most inliers gets
// the place.
HRESULT linkSpanningPairs(SfmEngine& engine, PairLinkNode* list)
{
    list = sortPairLinksByInliers(list);
    HRESULT hr = S_OK;
    while (PairLinkNode* node = list) {
        list = node->next;
        SfmCameraPair* pair = node->pair;
        // After a failure no further pair is offered, but the loop runs on, since each remaining
        // node still has to retire its pair reference and be given back.
        if (SUCCEEDED(hr) && joinCameraSets(engine, pair))
            hr = engine.schedule.guidedPairs.push(pair);
        engine.pairGraph.retirePairReference(pair);
        engine.schedule.giveBackLinkNode(node);
    }
    VM_RETURN_IF_FAILED(hr);
    return matchChosenPairs(engine);
}

// Detaches the whole link list and clears kPairLinkedFromComponent on each pair, because a pair
// with that flag is expected to have a node on the list. Pairs the forests turn down lose their
// node too. Without link pairs the component is not matched against points either.
HRESULT linkComponentLinkPairs(SfmEngine& engine, SfmComponent* component)
{
    if (!component->linkPairs)
        return S_OK;
    PairLinkNode* list = sortPairLinksByInliers(component->linkPairs);
    component->linkPairs = nullptr;
    HRESULT hr = S_OK;
    while (PairLinkNode* node = list) {
        list = node->next;
        SfmCameraPair* pair = node->pair;
        pair->flags &= ~kPairLinkedFromComponent;
        if (SUCCEEDED(hr) && joinCameraSets(engine, pair))
            hr = engine.schedule.guidedPairs.push(pair);
        engine.pairGraph.retirePairReference(pair);
        engine.schedule.giveBackLinkNode(node);
    }
    VM_RETURN_IF_FAILED(hr);
    VM_RETURN_IF_FAILED(matchChosenPairs(engine));
    StageScope timing(engine.stageTimes, AlignmentStage::GuidedMatching);
    return matchComponentAgainstPoints(engine, component);
}

HRESULT relinkReworkedCameraPairs(SfmEngine& engine, SfmComponent* component)
{
    // The guided list holds no references: a pair taken out of the link
    // list keeps the reference of its node until the list is rebuilt, and
    // the node gives it back then, once.
    for (SfmCamera* x = component->pendingCameras; x; x = x->pendingNext) {
        if (!(x->requestBits & kMarkReworked))
            continue;
        x->flags &= ~kCameraInPairGraph;
        for (SfmCameraPair* p = x->pairs; p; p = nextPairOf(p, x)) {
            if ((p->flags & (kPairVerified | kPairLinkedFromComponent)) != (kPairVerified | kPairLinkedFromComponent))
                continue;
            p->weight = 1.0f;
            // Clearing the flag does two jobs: the pair is not pushed again when its other camera
            // is pending too, and the loop below recognises its node as one to release. These
            // pairs bypass the forests.
            p->flags &= ~kPairLinkedFromComponent;
            VM_RETURN_IF_FAILED(engine.schedule.guidedPairs.push(p));
        }
    }
    // Splits the list by the flag. Inserting at the head reverses both halves, which matters only
    // among equal inlier counts, since linkComponentLinkPairs sorts the list before using it.
    PairLinkNode* kept = nullptr;
    PairLinkNode* released = nullptr;
    for (PairLinkNode* node = component->linkPairs; node;) {
        PairLinkNode* next = node->next;
        if (node->pair->flags & kPairLinkedFromComponent) {
            node->next = kept;
            kept = node;
        } else {
            node->next = released;
            released = node;
        }
        node = next;
    }
    component->linkPairs = kept;
    // The released nodes' pairs stay alive through their cameras' map
    // entries while guided matching runs; their references go afterwards.
    const HRESULT hr = matchChosenPairs(engine);
    while (PairLinkNode* node = released) {
        released = node->next;
        engine.pairGraph.retirePairReference(node->pair);
        engine.schedule.giveBackLinkNode(node);
    }
    return hr;
}

// A partner counts as outside when its root differs in either forest, which is when joinCameraSets
// could still find a join between the two cameras. retry is set but not cleared here, so the
// caller has to initialise it.
HRESULT checkCameraSets(SfmEngine& engine, SfmCamera* camera, std::uint8_t* retry)
{
    std::lock_guard<CriticalSection> guard(engine.mainLock);
    VM_RETURN_IF_FAILED(ensureCameraSets(engine));
    const std::uint32_t c = findCameraSet(engine, 0, camera->cameraIndex);
    const std::uint32_t f = findCameraSet(engine, 1, camera->cameraIndex);
    auto inSets = [&](const SfmCamera* y) {
        return findCameraSet(engine, 0, y->cameraIndex) == c && findCameraSet(engine, 1, y->cameraIndex) == f;
    };
    // This pass changes nothing: the result 1 has to be settled before any link is queued, so that
    // a camera given that result leaves no nodes on recheckLinks.
    for (SfmCameraPair* p = camera->pairs; p; p = nextPairOf(p, camera)) {
        if (!(p->flags & kPairLinkedFromComponent))
            continue;
        const SfmCamera* y = partnerOf(p, camera);
        if (inSets(y))
            continue;
        if (!(p->flags & kPairVerified) || y->windowNumber != camera->windowNumber)
            return 1;
    }
    for (SfmCameraPair* p = camera->pairs; p; p = nextPairOf(p, camera)) {
        if (!(p->flags & kPairLinkedFromComponent) || inSets(partnerOf(p, camera)))
            continue;
        PairLinkNode* node = nullptr;
        VM_RETURN_IF_FAILED(engine.schedule.takeLinkNode(&node));
        // Each node needs its own reference, because linkSpanningPairs retires one per node when
        // runGrowthCycle hands it this list.
        ++p->refCount;
        node->pair = p;
        node->next = engine.schedule.recheckLinks;
        engine.schedule.recheckLinks = node;
        *retry = 1;
    }
    camera->flags &= ~kCameraInPairGraph;
    return S_OK;
}

namespace {

// From the camera up its search parents until a camera marked `mark`:
// each gets the mark and joins its component's pending cameras (bit 0x1).
void markParentChain(SfmCamera* start, std::int32_t mark)
{
    for (SfmCamera* c = start; c && c->visitMark != mark; c = c->searchParent) {
        c->visitMark = mark;
        addPendingCamera(c, kPassLinkMismatch);
    }
}

} // namespace

// Sorts the camera's kPairRefilter pairs into one of two lists. If all their partners share its
// window number, they go to refilterPairs, which runGrowthCycle links before the work list is
// processed. If one differs, the component is queued and all of them go to refilterPairsLater,
// linked after that. The flag is cleared as a pair is queued, so the check of its other camera
// does not queue it again.
HRESULT checkCameraLinks(SfmEngine& engine, SfmCamera* camera, std::uint8_t* retry, std::uint8_t* inconsistent)
{
    bool flagged = false;
    bool mismatch = false;
    for (SfmCameraPair* p = camera->pairs; p; p = nextPairOf(p, camera)) {
        if (!(p->flags & kPairRefilter))
            continue;
        flagged = true;
        if (partnerOf(p, camera)->windowNumber != camera->windowNumber) {
            mismatch = true;
            break;
        }
    }
    if (flagged)
        *retry = 1;
    if (!flagged)
        return S_OK;
    if (!mismatch) {
        std::lock_guard<CriticalSection> guard(engine.mainLock);
        for (SfmCameraPair* p = camera->pairs; p; p = nextPairOf(p, camera)) {
            if (!(p->flags & kPairRefilter))
                continue;
            p->flags &= ~kPairRefilter;
            VM_RETURN_IF_FAILED(engine.matching.refilterPairs.push(p));
        }
        return S_OK;
    }
    *inconsistent = 1;
    {
        std::lock_guard<CriticalSection> guard(engine.mainLock);
        VM_RETURN_IF_FAILED(queueComponent(engine, camera->component, kPassLinkMismatch));
    }
    // The search gets the mark v and the chains get v - 1, so a walk can tell a camera already
    // added from one merely reached. Giving this camera v - 1 after the search makes a chain that
    // arrives here stop without adding it.
    const std::int32_t v = engine.searchStamp.fetch_add(1, std::memory_order_acq_rel);
    VM_RETURN_IF_FAILED(markReachableCameras(engine, camera, v));
    camera->visitMark = v - 1;
    for (SfmCameraPair* p = camera->pairs; p; p = nextPairOf(p, camera)) {
        if (!(p->flags & kPairRefilter))
            continue;
        p->flags &= ~kPairRefilter;
        markParentChain(partnerOf(p, camera), v - 1);
        std::lock_guard<CriticalSection> guard(engine.mainLock);
        VM_RETURN_IF_FAILED(engine.schedule.refilterPairsLater.push(p));
    }
    return S_OK;
}

// While all linked partners share the camera's window number, just the partners become pending.
// Once one differs, the search-parent chains of all linked partners do. Around a camera numbered
// 4, partners 4 and 4 are added alone; with 4 and 7, both chains are walked.
HRESULT markInconsistentNeighbours(SfmEngine& engine, SfmCamera* camera)
{
    const std::uint32_t w = camera->windowNumber;
    bool differs = false;
    for (SfmCameraPair* p = camera->pairs; p; p = nextPairOf(p, camera))
        if ((p->flags & kPairLinkedFromComponent) && partnerOf(p, camera)->windowNumber != w)
            differs = true;
    if (!differs) {
        for (SfmCameraPair* p = camera->pairs; p; p = nextPairOf(p, camera))
            if (p->flags & kPairLinkedFromComponent)
                addPendingCamera(partnerOf(p, camera), kPassLinkMismatch);
        return S_OK;
    }
    const std::int32_t v = engine.searchStamp.fetch_add(1, std::memory_order_acq_rel);
    const HRESULT hr = markReachableCameras(engine, camera, v);
    camera->visitMark = v - 1;
    for (SfmCameraPair* p = camera->pairs; p; p = nextPairOf(p, camera)) {
        SfmCamera* y = partnerOf(p, camera);
        if ((p->flags & kPairLinkedFromComponent) && y->visitMark != v - 1)
            markParentChain(y, v - 1);
    }
    return hr;
}

// Points are batched after the cameras are adjusted, components are split on that result, and
// normalising and relinking come last so that they work on the parts that remain.
HRESULT processWorkList(SfmEngine& engine)
{
    if (engine.schedule.workList.handedOut() == 0)
        return S_OK;
    StageScope timing(engine.stageTimes, AlignmentStage::Adjustment);
    HRESULT hr = adjustPendingCameras(engine);
    for (std::uint64_t i = 0; SUCCEEDED(hr) && i < engine.schedule.workList.handedOut(); ++i) {
        SfmComponent* c = engine.schedule.workList[i];
        if (c->passFlags & kComponentPassFullAdjustment) {
            hr = batchComponentPoints(engine, c);
            continue;
        }
        WindowCameras adjusted, refined;
        hr = adjusted.collect(c->adjustedWindows);
        if (SUCCEEDED(hr))
            hr = refined.collect(c->refinedWindows);
        if (SUCCEEDED(hr))
            hr = batchWindowPointsAndRefine(engine, adjusted.windows.data(),
                                            static_cast<std::uint32_t>(adjusted.windows.size()));
        if (SUCCEEDED(hr))
            hr = batchWindowPoints(engine, refined.windows.data(), static_cast<std::uint32_t>(refined.windows.size()));
    }
    if (SUCCEEDED(hr)) {
        hr = splitAdjustedComponents(engine);
        if (SUCCEEDED(hr)) {
            dissolveFailedPoints(engine);
            hr = normaliseFullyAdjustedComponents(engine);
        }
        for (std::uint64_t i = 0; SUCCEEDED(hr) && i < engine.schedule.workList.handedOut(); ++i) {
            SfmComponent* c = engine.schedule.workList[i];
            // passFlags still selects the kind of relinking here, so it is cleared only
            // afterwards. A fully adjusted component offers all its link pairs to the forests; one
            // adjusted in windows sends just the linked, verified pairs of its reworked cameras.
            if (c->passFlags & kPassRelink)
                hr = (c->passFlags & kComponentPassFullAdjustment) ? linkComponentLinkPairs(engine, c)
                                                                   : relinkReworkedCameraPairs(engine, c);
            if (FAILED(hr))
                break;
            c->passFlags = 0;
            c->passMarker = -1;
        }
    }
    emptyWorkList(engine);
    return hr;
}

// Here components are adjusted whole and all their points go on changedPoints, to be triangulated
// with squaredError where matchChosenPairs uses squaredDoubleError. The link pairs of each
// component are offered afterwards, whether or not kPassRelink is set.
HRESULT adjustAndSplitWorkList(SfmEngine& engine)
{
    if (engine.schedule.workList.handedOut() == 0)
        return S_OK;
    HRESULT hr = adjustWorkListComponents(engine);
    if (SUCCEEDED(hr)) {
        engine.tracks.changedPoints.rewind();
        for (std::uint64_t i = 0; i < engine.schedule.workList.handedOut(); ++i) {
            SfmComponent* c = engine.schedule.workList[i];
            // The points form a ring closed by pointSentinel, which is not a point itself, so
            // reaching its address ends the walk; an empty ring ends it at once.
            for (SfmPoint* p = c->pointSentinel.next; p && p != &c->pointSentinel; p = p->next) {
                SfmPoint** slot = nullptr;
                VM_RETURN_IF_FAILED(engine.tracks.changedPoints.takeNextSlot(&slot));
                *slot = p;
            }
        }
        hr = triangulatePointBatch(engine, engine.settings.squaredError);
        if (SUCCEEDED(hr))
            hr = splitComponentsLoop(engine);
        if (SUCCEEDED(hr)) {
            dissolveFailedPoints(engine);
            hr = normaliseWorkListComponents(engine);
        }
        for (std::uint64_t i = 0; SUCCEEDED(hr) && i < engine.schedule.workList.handedOut(); ++i)
            hr = linkComponentLinkPairs(engine, engine.schedule.workList[i]);
    }
    for (std::uint64_t i = 0; i < engine.schedule.workList.handedOut(); ++i) {
        engine.schedule.workList[i]->passMarker = -1;
        engine.schedule.workList[i]->passFlags = 0;
    }
    emptyWorkList(engine);
    return hr;
}

namespace {

HRESULT orientComponents(SfmEngine& engine)
{
    if (!engine.groundControl)
        return S_OK; // no component is oriented without priors or control
    std::vector<SfmComponent*> list;
    try {
        for (std::uint32_t i = 0; i < engine.componentSlots.count(); ++i) {
            SfmComponent* c = &engine.componentSlots[i];
            if (c->state != kSlotComponent)
                continue;
            bool absolute = false;
            // One camera with one of these flag bits qualifies the component, so the scan stops at
            // the first. A component without such a camera is left as it is.
            for (SfmCamera* cam = c->firstCamera; cam && !absolute; cam = cam->nextInComponent)
                absolute = (cam->flags & (0x20 | 0x400 | 0x800)) != 0;
            if (absolute)
                list.push_back(c);
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (list.empty())
        return S_OK;
    return orientComponentsParallel(engine, *engine.groundControl, list.data(), list.size());
}

} // namespace

// Components with neither link pairs nor clones are not queued, and with none queued the
// adjustment step does nothing. Orientation comes after splitting and after weak points are
// dissolved, so it sees the components in the shape they keep.
HRESULT finishRegistration(SfmEngine& engine)
{
    for (std::uint32_t i = 0; i < engine.componentSlots.count(); ++i) {
        SfmComponent* c = &engine.componentSlots[i];
        if (c->state == kSlotComponent && (c->linkPairs || c->cloneCount != 0))
            VM_RETURN_IF_FAILED(queueComponent(engine, c, kPassFinish));
    }
    VM_RETURN_IF_FAILED(adjustAndSplitWorkList(engine));
    VM_RETURN_IF_FAILED(dissolveWeakPoints(engine));
    VM_RETURN_IF_FAILED(orientComponents(engine));
    return restoreObservations(engine.inputs);
}

} // namespace vm
