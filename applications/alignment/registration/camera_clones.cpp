/*
 * Gives a camera a second record with its own pose and with copies of some of its features, and
 * later folds that record back into the root camera. Registration collects the camera's matched
 * records, copies them, hangs the clone in the component and queues its matches as correspondences
 * for the thread. On release, feature links are first tried as points; then pairs, observations
 * and remaining links move to the root, where each copy's rootIndex names its record. Camera, pair
 * and link records are recycled through free lists. Several functions lock engine.mainLock and
 * call others that lock it again, so one thread must be able to enter it repeatedly.
 */
#include "applications/alignment/registration/camera_clones.h"

#include "applications/alignment/adjustment/point_passes.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/engine/pair_links.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/core/base/memory.h"
#include "applications/core/containers/growable_array.h"

#include <cstring>
#include <mutex>

namespace vm {
namespace {

// Marks a slot entry whose record is in neither list. collect fills the table with it, and copyOf
// turns it into null.
constexpr std::uint32_t kNotCollected = 0xFFFFFFFFu;

// One step is enough to reach the root, because cloneCamera stores rootOf(source) and not source:
// if C1 is a clone of A and C2 a clone of C1, C2's self is A. A camera with a null self counts as
// its own root.
SfmCamera* rootOf(SfmCamera* camera) { return camera->self ? camera->self : camera; }

// Drops the node of `feature` from the point's observation list.
void removeObservation(TrackStore& tracks, SfmPoint* point, SfmFeature* feature)
{
    // link holds the address of the pointer that leads to the current node, so the head and later
    // nodes are cut out the same way. If no visited node holds the feature, the list and the count
    // stay as they are.
    PointObservationNode** link = &point->observations;
    for (std::uint32_t k = 0; *link && k < point->observationCount; link = &(*link)->next, ++k) {
        if ((*link)->feature != feature)
            continue;
        PointObservationNode* node = *link;
        *link = node->next;
        --point->observationCount;
        returnObservationNode(tracks, node);
        return;
    }
}

// Puts the link at the head of the camera's list. Both neighbour pointers are overwritten, so a
// link straight from takeLink can be passed with old values in them, but a link still hanging in
// another list can't.
void pushLink(SfmCamera* camera, FeatureLink* link)
{
    link->previous = nullptr;
    link->next = camera->featureLinks;
    if (camera->featureLinks)
        camera->featureLinks->previous = link;
    camera->featureLinks = link;
}

// A link without a previous neighbour changes the head only if it is the head. Since both pointers
// are cleared at the end, unlinking an already detached link does nothing.
void unlinkLink(SfmCamera* camera, FeatureLink* link)
{
    if (link->previous)
        link->previous->next = link->next;
    else if (camera->featureLinks == link)
        camera->featureLinks = link->next;
    if (link->next)
        link->next->previous = link->previous;
    link->next = link->previous = nullptr;
}

// The link must be out of its camera's list before this call, because next is reused to chain the
// free list and the old neighbours would still point at it.
void freeLink(TrackStore& tracks, FeatureLink* link)
{
    link->feature = nullptr;
    link->partner = nullptr;
    link->previous = nullptr;
    link->next = tracks.freeLinks;
    tracks.freeLinks = link;
}

// Recycled links come first; the pool grows by a chunk only when all its slots are handed out. The
// caller has to set feature and partner, and pushLink sets the neighbours.
HRESULT takeLink(TrackStore& tracks, FeatureLink** out)
{
    if (FeatureLink* link = tracks.freeLinks) {
        tracks.freeLinks = link->next;
        *out = link;
        return S_OK;
    }
    if (tracks.linkPool.handedOut() == tracks.linkPool.capacity())
        VM_RETURN_IF_FAILED(tracks.linkPool.addChunk());
    return tracks.linkPool.takeNextSlot(out);
}

// Takes the camera out of its component's camera list.
void unlinkFromCameraList(SfmComponent* component, SfmCamera* camera)
{
    // Walks the addresses of the next pointers, so removing the first camera needs no special
    // case. The count drops only if the camera is found.
    for (SfmCamera** link = &component->firstCamera; *link; link = &(*link)->nextInComponent) {
        if (*link == camera) {
            *link = camera->nextInComponent;
            camera->nextInComponent = nullptr;
            --component->cameraCountInComponent;
            return;
        }
    }
}

// The clone's observation of `copy` folds back into the root camera's
// record at its root index.
HRESULT foldObservation(SfmEngine& engine, SfmCamera* root, SfmFeature* copy)
{
    // The point is saved before the copy lets go of it, since the remaining steps work on the
    // point and the root's record. A copy without a point needs only to leave the clone's list.
    SfmPoint* point = copy->point;
    copy->point = nullptr;
    unlinkFromCamera(copy);
    if (!point)
        return S_OK;
    // The copy's node goes first so that observationCount below no longer includes it. A point
    // seen by just the clone and the root then has a count of 1, while one also seen by a third
    // camera has 2 and is kept.
    removeObservation(engine.tracks, point, copy);
    SfmFeature* r = featureAt(*root, copy->rootIndex);
    if (!r)
        return S_OK;
    HRESULT hr = S_OK;
    // Three cases follow: the root's record has no point and joins this one, it has another point
    // and the two are merged, or it is already in this point, which then may have lost its second
    // view.
    if (!r->point) {
        hr = addFeatureToPoint(engine.tracks, point, r);
    } else if (r->point != point) {
        hr = mergePoints(engine, point, r->point);
    } else if (point->observationCount == 1) {
        // Only the root camera's own record is left.
        if (root->savedBlock && r->index < root->savedBlock->depthCount) {
            point->flags |= kPointFromDepth;
        } else {
            // The record, both lists and the component let go of the point before it is released,
            // so that none of them refers to a recycled point.
            r->point = nullptr;
            unlinkFromCamera(r);
            removeObservation(engine.tracks, point, r);
            unlinkFromComponent(point);
            releasePoint(engine.tracks, point);
        }
    }
    // Success codes other than S_OK are folded into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

} // namespace

// Copies the given records into new blocks and hands them to the clone, features first and control
// observations after them in one numbering. With 3 features and 2 controls, the features get
// indices 0 to 2 and the controls 3 and 4. Takes no lock itself.
HRESULT giveCloneCopies(SfmEngine& engine, SfmCamera* source, SfmCamera* clone, SfmFeature* const* features,
                        std::uint64_t featureCount, SfmFeature* const* controls, std::uint64_t controlCount)
{
    // The sum is limited because the copies' indices are stored in 32 bits.
    if (!source || !clone || (featureCount && !features) || (controlCount && !controls) ||
        featureCount + controlCount > 0xFFFFFFFFu)
        return E_INVALIDARG;
    SfmFeature* copies = nullptr;
    if (featureCount) {
        copies = static_cast<SfmFeature*>(allocateBlock(saturatingBytes(featureCount, sizeof(SfmFeature))));
        if (!copies)
            return E_OUTOFMEMORY;
    }
    // Both blocks are allocated before the clone is touched, so running out of memory leaves the
    // clone as it was.
    SfmControlObservation* controlCopies = nullptr;
    if (controlCount) {
        controlCopies = static_cast<SfmControlObservation*>(
            allocateBlock(saturatingBytes(controlCount, sizeof(SfmControlObservation))));
        if (!controlCopies) {
            freeBlock(copies);
            return E_OUTOFMEMORY;
        }
    }
    // rootIndex must name a record of the root, even for a clone of a clone. If root record 57 is
    // copy 4 in the first clone and copy 1 in the second, both copies carry rootIndex 57.
    const bool sourceIsClone = (source->flags & kCameraClone) && source->self && source->self != source;
    auto copyInto = [&](const SfmFeature& from, SfmFeature& f, std::uint64_t index) {
        // The whole record is copied, its point included, although the point's observation list
        // has no node for the copy. registerCameraClone clears the point afterwards; the list
        // pointers are cleared here because they belong to the source's lists.
        f = from;
        f.index = static_cast<std::uint32_t>(index);
        f.camera = clone;
        f.cameraIndex = clone->cameraIndex;
        f.rootIndex = sourceIsClone ? from.rootIndex : from.index;
        f.observationLink = nullptr;
        f.nextObservation = nullptr;
        f.next = nullptr;
    };
    for (std::uint64_t i = 0; i < featureCount; ++i) {
        copyInto(*features[i], copies[i], i);
        // copyInto clears next, so the chain through the block is built after each copy. The last
        // feature ends the chain, and control copies stay outside it.
        copies[i].next = i + 1 < featureCount ? &copies[i + 1] : nullptr;
    }
    for (std::uint64_t k = 0; k < controlCount; ++k) {
        SfmControlObservation& o = controlCopies[k];
        // A record with no control observation behind it still gets one, built from its image
        // position alone.
        const SfmControlObservation* from = controlObservationOf(controls[k]);
        if (from) {
            o = *from;
        } else {
            o = SfmControlObservation{};
            o.x = controls[k]->x;
            o.y = controls[k]->y;
        }
        o.next = nullptr;
        o.camera = clone->cameraIndex;
        o.featureIndex = static_cast<std::uint32_t>(featureCount + k);
        // Comes after the whole observation was assigned, because that also brought in the
        // source's embedded feature with its old index and camera.
        copyInto(*controls[k], o.feature, featureCount + k);
    }
    freeBlock(clone->controlObservations);
    engine.inputs.adoptFeatures(clone->cameraIndex, copies, featureCount);
    clone->controlObservations = controlCopies;
    clone->controlObservationCount = static_cast<std::uint32_t>(controlCount);
    clone->nextQuery = nullptr; // copies are never sent to the matcher
    return S_OK;
}

// Builds the clone's depth table in the order giveCloneCopies numbers the copies. Since controls
// is reordered in place, giveCloneCopies has to get the reordered list, or depths and copies no
// longer match.
HRESULT copyMeasuredDepths(SfmCamera* source, SfmCamera* clone, SfmFeature* const* features, std::uint64_t featureCount,
                           SfmFeature** controls, std::uint64_t controlCount)
{
    if (!source || !clone || (featureCount && !features) || (controlCount && !controls))
        return E_INVALIDARG;
    const AdjustedCamera& from = *source->workingBlock;
    const std::uint64_t available = from.depthTable ? from.depthCount : 0;
    // Control observations with a depth go to the front, in list order.
    std::uint64_t withDepth = 0;
    // Moves entries forward without changing their relative order. With 100 depths available and
    // control indices 120, 40, 130, 60, the list becomes 40, 60, 120, 130 and withDepth is 2.
    for (std::uint64_t k = 0; k < controlCount; ++k) {
        if (controls[k]->index < available) {
            SfmFeature* moved = controls[k];
            for (std::uint64_t j = k; j > withDepth; --j)
                controls[j] = controls[j - 1];
            controls[withDepth++] = moved;
        }
    }
    // Controls without a depth lie at the end of the numbering, so they simply fall beyond
    // depthCount. Features can't be left out this way and get 0.0f instead.
    const std::uint64_t count = featureCount + withDepth;
    float* depths = nullptr;
    if (count) {
        depths = static_cast<float*>(allocateBlock(saturatingBytes(count, sizeof(float))));
        if (!depths)
            return E_OUTOFMEMORY;
    }
    for (std::uint64_t i = 0; i < featureCount; ++i)
        depths[i] = features[i]->index < available ? from.depthTable[features[i]->index] : 0.0f;
    for (std::uint64_t k = 0; k < withDepth; ++k)
        depths[featureCount + k] = from.depthTable[controls[k]->index];
    freeBlock(clone->cloneDepths);
    // cloneDepths owns the table and the block's depthTable only points to it, which is why
    // freeCameraClone clears the block's pointer before freeing.
    clone->cloneDepths = depths;
    AdjustedCamera& block = *clone->workingBlock;
    block.depthTable = depths;
    block.depthCount = static_cast<std::uint32_t>(count);
    block.depthWeight = 1.0;
    return S_OK;
}

// A link is one half of a couple, one half in each camera's list, and both go together so that
// neither keeps a partner that was recycled. The given camera must be the one whose list holds the
// link; the partner's camera is found through its feature.
void dropFeatureLink(SfmEngine& engine, SfmCamera* camera, FeatureLink* link)
{
    if (!link)
        return;
    if (FeatureLink* partner = link->partner) {
        if (partner->feature && partner->feature->camera)
            unlinkLink(partner->feature->camera, partner);
        freeLink(engine.tracks, partner);
    }
    if (camera)
        unlinkLink(camera, link);
    freeLink(engine.tracks, link);
}

// Prefers a recycled pair over a new pool slot. The pair starts with one reference and is linked
// to both cameras on return.
HRESULT makeClonePair(PairGraph& pairGraph, SfmCamera* first, SfmCamera* second, std::uint32_t flags,
                      SfmCameraPair** out)
{
    SfmCameraPair* pair = pairGraph.freePairs;
    if (pair) {
        pairGraph.freePairs = pair->nextFree;
    } else {
        if (pairGraph.pairPool.handedOut() == pairGraph.pairPool.capacity())
            VM_RETURN_IF_FAILED(pairGraph.pairPool.addChunk());
        VM_RETURN_IF_FAILED(pairGraph.pairPool.takeNextSlot(&pair));
    }
    // A recycled pair still holds its former values, so everything is zeroed before the fields are
    // set.
    std::memset(static_cast<void*>(pair), 0, sizeof *pair);
    pair->cameras[0] = first;
    pair->cameras[1] = second;
    pair->refCount = 1;
    pair->flags = flags;
    // A pair that is its own origin stands for no other pair. linkClonePairs replaces this for
    // pairs derived from one of the source camera's, and mergeCloneIntoSource tests for the
    // difference.
    pair->origin = pair;
    pair->expectedFraction = 0.95f;
    pair->keptFraction = 0.95f;
    pair->weight = 1.0f;
    pair->inlierRatio = 100.0f;
    // Needs both camera slots filled in, so it comes after them.
    pairGraph.linkPairToCameras(pair);
    *out = pair;
    return S_OK;
}

// Takes a spare camera record and gives it the source's image data and calibration, but no
// observations, links, component or depths. Fails when no spare record is left, with *out null.
HRESULT cloneCamera(SfmEngine& engine, SfmCamera* source, SfmCamera** out)
{
    if (!source || !out)
        return E_INVALIDARG;
    *out = nullptr;
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    SfmCamera* clone = engine.inputs.freeCameras;
    if (!clone) {
        if (engine.progress)
            (void)engine.progress->ReportError(E_UNEXPECTED, textArgument(kNoFreeCameraMessage), nullptr);
        return E_UNEXPECTED;
    }
    engine.inputs.freeCameras = clone->nextFree;
    clone->nextFree = nullptr;
    clone->width = source->width;
    clone->height = source->height;
    clone->inputId = source->inputId;
    // The new reference is taken before the old one is given up. If both are the same object,
    // releasing first could destroy it while it is still needed.
    if (source->input)
        source->input->AddRef();
    if (clone->input)
        clone->input->Release();
    clone->input = source->input;
    clone->calibration = source->calibration;
    clone->calibrationFlags = source->calibrationFlags;
    clone->windowNumber = source->windowNumber;
    clone->self = rootOf(source);
    // Only the laser scan bit comes from the source; assigning the whole word also drops the
    // free-record bits.
    clone->flags = (source->flags & kCameraLaserScan) | kCameraClone;
    clone->observations = nullptr;
    clone->featureLinks = nullptr;
    clone->component = nullptr;
    clone->nextInComponent = nullptr;
    clone->controlObservations = nullptr;
    clone->controlObservationCount = 0;
    clone->cloneDepths = nullptr;
    *out = clone;
    return S_OK;
}

// Returns the record to the free list without undoing any links: the list heads are just cleared.
// Pairs, observations, feature links and the component entry must be gone before, as they are
// after a merge or when registration fails while copying the records.
void freeCameraClone(SfmEngine& engine, SfmCamera* clone)
{
    if (!clone)
        return;
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    clone->flags = kCameraFreeRecord | kCameraSpare;
    engine.inputs.adoptFeatures(clone->cameraIndex, nullptr, 0);
    freeBlock(clone->controlObservations);
    clone->controlObservations = nullptr;
    clone->controlObservationCount = 0;
    // Both blocks may point to the clone's own depths. The comparison must happen before the table
    // is freed, and a table owned elsewhere is left in place.
    for (AdjustedCamera* block : {clone->workingBlock, clone->savedBlock}) {
        if (block && clone->cloneDepths && block->depthTable == clone->cloneDepths) {
            block->depthTable = nullptr;
            block->depthCount = 0;
        }
    }
    freeBlock(clone->cloneDepths);
    clone->cloneDepths = nullptr;
    if (clone->input)
        clone->input->Release();
    clone->input = nullptr;
    clone->observations = nullptr;
    clone->featureLinks = nullptr;
    clone->component = nullptr;
    clone->nextInComponent = nullptr;
    clone->windowLink = nullptr;
    clone->pendingNext = nullptr;
    // The record becomes its own root again, so rootOf no longer leads to the former source.
    clone->self = clone;
    clone->nextFree = engine.inputs.freeCameras;
    engine.inputs.freeCameras = clone;
}

// Moves what the clone holds to its root and frees the clone. It doesn't take the clone out of the
// component's camera list, so callers do that first. An error while folding observations returns
// early, with the clone not freed.
HRESULT mergeCloneIntoSource(SfmEngine& engine, SfmCamera* clone)
{
    if (!clone || !(clone->flags & kCameraClone))
        return E_INVALIDARG;
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    SfmCamera* root = rootOf(clone);
    if (root == clone)
        return E_UNEXPECTED;
    // Pairs.
    while (SfmCameraPair* pair = clone->pairs) {
        SfmCamera* other = partnerOf(pair, clone);
        // The loop rereads clone->pairs, so each branch has to take the pair off that list. The
        // link between source and clone has no meaning once they are one camera and is dropped.
        if (pair->flags & kPairCloneLink) {
            --pair->refCount;
            engine.pairGraph.freePair(pair);
        } else if (other && (other->flags & kCameraClone) && other != root) {
            // A pair with another clone survives and passes to the root. It leaves the old lists
            // while its slots still name the clone, and is linked again after the slot has
            // changed.
            engine.pairGraph.unlinkPairFromCameras(pair);
            pair->cameras[pair->cameras[0] == clone ? 0 : 1] = root;
            engine.pairGraph.linkPairToCameras(pair);
        } else {
            SfmCameraPair* origin = pair->origin;
            // Reverses linkClonePairs: the source's pair may be used again, and the reference held
            // by this derived pair is given back.
            if (origin && origin != pair) {
                origin->flags = (origin->flags & ~kPairKeepOut) | kPairAccepted;
                if (--origin->refCount == 0)
                    engine.pairGraph.freePair(origin);
            }
            --pair->refCount;
            engine.pairGraph.freePair(pair);
        }
    }
    // Observations.
    while (SfmFeature* copy = clone->observations)
        VM_RETURN_IF_FAILED(foldObservation(engine, root, copy));
    // Feature links.
    while (FeatureLink* link = clone->featureLinks) {
        unlinkLink(clone, link);
        SfmFeature* target = link->feature ? featureAt(*root, link->feature->rootIndex) : nullptr;
        if (!target) {
            // The partner forgets the link as well.
            if (FeatureLink* partner = link->partner) {
                if (partner->feature && partner->feature->camera)
                    unlinkLink(partner->feature->camera, partner);
                freeLink(engine.tracks, partner);
            }
            freeLink(engine.tracks, link);
            continue;
        }
        // The partner needs no update, because it points to this link and not to the camera or the
        // feature's copy.
        link->feature = target;
        pushLink(root, link);
    }
    freeCameraClone(engine, clone);
    return S_OK;
}

// Tries to turn each link whose partner lies in the same window into a point. Links that were
// turned into points disappear together with their partners; the others go back to the camera.
HRESULT resolveFeatureLinks(SfmEngine& engine, SfmCamera* camera)
{
    if (!camera)
        return E_INVALIDARG;
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    // The list is detached first, so links pushed back onto the camera aren't visited again in
    // this pass. Pushing at the head reverses their order: L1, L2 come back as L2, L1.
    FeatureLink* list = camera->featureLinks;
    camera->featureLinks = nullptr;
    while (list) {
        FeatureLink* link = list;
        list = link->next;
        if (list)
            list->previous = nullptr;
        FeatureLink* partner = link->partner;
        SfmFeature* other = partner ? partner->feature : nullptr;
        SfmCamera* partnerCamera = other ? other->camera : nullptr;
        if (!partnerCamera || partnerCamera->windowNumber != camera->windowNumber) {
            pushLink(camera, link);
            continue;
        }
        const HRESULT hr = createPointFromPair(engine, link->feature, camera, other, partnerCamera, 0);
        if (FAILED(hr)) {
            // The link and the rest stay for a later attempt.
            pushLink(camera, link);
            while (list) {
                FeatureLink* rest = list;
                list = rest->next;
                pushLink(camera, rest);
            }
            return hr;
        }
        // The partner still hangs in the other camera's list and must leave it before being freed.
        // This link was already detached with the list.
        unlinkLink(partnerCamera, partner);
        freeLink(engine.tracks, partner);
        freeLink(engine.tracks, link);
    }
    return S_OK;
}

// The first r cameras are clones to be folded back; those from r to n - 1 stay and only get their
// links resolved. With r = 2 and n = 5, cameras 0 and 1 are merged and 2 to 4 remain.
HRESULT releaseWindowClones(SfmEngine& engine, std::uint32_t r, std::uint32_t n, SfmCamera* const* cameras,
                            SfmComponent* component)
{
    if ((n && !cameras) || r > n || !component)
        return E_INVALIDARG;
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    for (std::uint32_t i = 0; i < r; ++i) {
        SfmCamera* clone = cameras[i];
        if (clone->component)
            unlinkFromCameraList(clone->component, clone);
        --component->cloneCount;
        // Runs before the merge, so points made from the links hang on the clone's copies and are
        // folded into the root with its other observations.
        VM_RETURN_IF_FAILED(resolveFeatureLinks(engine, clone));
        VM_RETURN_IF_FAILED(mergeCloneIntoSource(engine, clone));
    }
    for (std::uint32_t i = r; i < n; ++i)
        VM_RETURN_IF_FAILED(resolveFeatureLinks(engine, cameras[i]));
    return S_OK;
}

HRESULT releaseComponentClones(SfmEngine& engine, SfmComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    SfmCamera** link = &component->firstCamera;
    while (SfmCamera* camera = *link) {
        VM_RETURN_IF_FAILED(resolveFeatureLinks(engine, camera));
        // A camera that is its own root stays in the list even with the clone flag, since
        // mergeCloneIntoSource would refuse it.
        if (!(camera->flags & kCameraClone) || rootOf(camera) == camera) {
            link = &camera->nextInComponent;
            continue;
        }
        *link = camera->nextInComponent;
        // The camera leaves the list before the merge recycles its record. link stays where it is,
        // because *link already names the following camera.
        camera->nextInComponent = nullptr;
        --component->cameraCountInComponent;
        VM_RETURN_IF_FAILED(mergeCloneIntoSource(engine, camera));
    }
    component->cloneCount = 0;
    return S_OK;
}

HRESULT addFeatureLink(SfmEngine& engine, SfmFeature* a, SfmFeature* b)
{
    if (!a || !b || !a->camera || !b->camera)
        return E_INVALIDARG;
    // Both halves are obtained before either is hung into a list, so a failure leaves both
    // cameras' lists unchanged.
    FeatureLink* la = nullptr;
    FeatureLink* lb = nullptr;
    VM_RETURN_IF_FAILED(takeLink(engine.tracks, &la));
    if (HRESULT hr = takeLink(engine.tracks, &lb); FAILED(hr)) {
        freeLink(engine.tracks, la);
        return hr;
    }
    la->feature = a;
    la->partner = lb;
    lb->feature = b;
    lb->partner = la;
    pushLink(a->camera, la);
    pushLink(b->camera, lb);
    return S_OK;
}

namespace {

// Which of B's records the pairs supply: control observations through the
// control matches, features through the kept inlier matches, each once (its
// position in its list).
struct CloneRecords {
    // slot is indexed by the record's index in b. An entry is kNotCollected, a position in
    // featureList, or a position in controlList with the top bit set: 0x80000001 means the second
    // control record.
    SfmCamera* b;
    std::uint64_t records;
    GrowableArray<std::uint32_t> slot;
    GrowableArray<SfmFeature*> controlList, featureList;

    // B's record of a match node and the partner's, or null when either
    // index names nothing.
    SfmFeature* recordsOf(const SfmCameraPair* pair, const FeatureMatch* node, SfmFeature** partnerOut) const
    {
        // A match stores its indices in the order of the pair's cameras, so b's side decides which
        // of the two is b's own. The range check keeps own->index usable as an index into slot.
        const bool bFirst = pair->cameras[0] == b;
        const SfmCamera* partner = partnerOf(pair, b);
        SfmFeature* own = featureAt(*b, bFirst ? node->first : node->second);
        SfmFeature* other = partner ? featureAt(*partner, bFirst ? node->second : node->first) : nullptr;
        *partnerOut = other;
        return own && other && own->index < records ? own : nullptr;
    }

    // Within a pair, control matches are read before feature matches, and the first list to claim
    // a record keeps it. A record found again in a later pair isn't added twice.
    HRESULT collect(std::uint32_t count, SfmCameraPair* const* pairs)
    {
        VM_RETURN_IF_FAILED(slot.setSize(records));
        std::fill(slot.data(), slot.data() + slot.size(), kNotCollected);
        for (std::uint32_t j = 0; j < count; ++j) {
            const SfmCameraPair* pair = pairs[j];
            if (!pair || (pair->cameras[0] != b && pair->cameras[1] != b))
                continue;
            SfmFeature* partner = nullptr;
            std::uint32_t c = 0;
            for (const FeatureMatch* node = pair->matches[2]; node && c < pair->controlCount; node = node->next, ++c) {
                SfmFeature* own = recordsOf(pair, node, &partner);
                if (own && slot.data()[own->index] == kNotCollected) {
                    slot.data()[own->index] = static_cast<std::uint32_t>(controlList.size()) | 0x80000000u;
                    VM_RETURN_IF_FAILED(controlList.push(own));
                }
            }
            std::uint32_t k = 0;
            // k also advances past nodes that aren't inliers, so keptCount limits the nodes
            // visited and not the features added.
            for (const FeatureMatch* node = pair->matches[0]; node && k < pair->keptCount; node = node->next, ++k) {
                if (!(node->flags & kMatchInlier))
                    continue;
                SfmFeature* own = recordsOf(pair, node, &partner);
                if (own && slot.data()[own->index] == kNotCollected) {
                    slot.data()[own->index] = static_cast<std::uint32_t>(featureList.size());
                    VM_RETURN_IF_FAILED(featureList.push(own));
                }
            }
        }
        return S_OK;
    }

    // The clone's copy of one of B's records, or null when not collected.
    SfmFeature* copyOf(SfmCamera& clone, const SfmFeature* own) const
    {
        const std::uint32_t s = slot.data()[own->index];
        if (s == kNotCollected)
            return nullptr;
        // Mirrors the numbering of giveCloneCopies: with 3 features, slot value 0x80000001 gives
        // copy 3 + 1 = 4. collect must be complete, since the offset is the final number of
        // features.
        return featureAt(clone, (s & 0x80000000u) ? featureList.size() + (s & 0x7FFFFFFFu) : s);
    }
};

// The clone's blocks: the registered pose, B's carried words and scale, no
// depths, rig or groups.
void setUpCloneBlocks(const SfmEngine& engine, const SfmCamera* b, SfmCamera* clone, const ClonePose& pose)
{
    // Zeroing the block leaves it without a depth table. The saved block is copied from the
    // finished working block, so both start from the same pose.
    AdjustedCamera& block = *clone->workingBlock;
    std::memset(static_cast<void*>(&block), 0, sizeof block);
    block.rotation = pose.rotation;
    block.translation = pose.translation;
    block.intrinsics = pose.intrinsics;
    block.carried[0] = b->workingBlock->carried[0];
    block.carried[1] = b->workingBlock->carried[1];
    block.residualScale = b->workingBlock->residualScale;
    block.modelType = engine.settings.imageModelType;
    // No parameter block is shared with another camera, so the clone's intrinsics from the pose
    // stand on their own.
    block.focalBlockId = block.principalPointBlockId = block.aspectBlockId = block.skewBlockId =
        block.distortionBlockId = kUnsharedBlock;
    *clone->savedBlock = block;
    clone->intrinsicsGroup = -1;
    clone->distortionGroup = -1;
    clone->flags &= ~kCameraLaserScan;
    clone->windowNumber = b->windowNumber;
}

// The link pair between B and the clone, and for each registering pair a
// pair of the clone with the same partner.
HRESULT linkClonePairs(SfmEngine& engine, SfmCamera* b, SfmCamera* clone, std::uint32_t registering,
                       SfmCameraPair* const* pairs)
{
    // Only the first registering pairs get a counterpart on the clone, whereas feedCloneMatches
    // goes through all count pairs.
    SfmCameraPair* linkPair = nullptr;
    VM_RETURN_IF_FAILED(
        makeClonePair(engine.pairGraph, b, clone, kPairCloneLink | kPairMadeForClone | kPairSameComponent, &linkPair));
    for (std::uint32_t j = 0; j < registering; ++j) {
        SfmCameraPair* q = pairs[j];
        if (!q || (q->cameras[0] != b && q->cameras[1] != b))
            continue;
        const int side = q->cameras[0] == b ? 0 : 1;
        SfmCamera* other = q->cameras[1 - side];
        clone->matchGroup = other->matchGroup;
        SfmCameraPair* d = nullptr;
        // The clone takes the same side that b has in q, so first and second keep their meaning in
        // the derived pair.
        VM_RETURN_IF_FAILED(makeClonePair(engine.pairGraph, side == 0 ? clone : other, side == 0 ? other : clone,
                                          kPairMadeForClone | kPairAccepted | kPairSameComponent, &d));
        // The derived pair holds a reference on q, which keeps q alive until the merge gives it
        // back. kPairKeepOut stays set on q for that time.
        d->origin = q;
        d->requiredInliers = q->requiredInliers;
        ++q->refCount;
        q->flags |= kPairKeepOut;
    }
    return S_OK;
}

// The pairs' matches, moved onto the clone's copies, go to the thread's
// correspondence list.
HRESULT feedCloneMatches(EngineThreadState& thread, const CloneRecords& records, SfmCamera* clone, std::uint32_t count,
                         SfmCameraPair* const* pairs)
{
    const SfmCamera* b = records.b;
    ChunkedArray<FeatureCorrespondence, 65536>& list = thread.correspondences;
    auto append = [&](SfmFeature* a, SfmFeature* c, std::uint32_t flags) -> HRESULT {
        // The list grows only when full; entries appended before a failure remain in it.
        if (list.handedOut() == list.capacity())
            VM_RETURN_IF_FAILED(list.addChunk());
        FeatureCorrespondence* entry = nullptr;
        VM_RETURN_IF_FAILED(list.takeNextSlot(&entry));
        entry->a = a;
        entry->b = c;
        entry->distance = 0;
        entry->flags = flags;
        return S_OK;
    };
    for (std::uint32_t j = 0; j < count; ++j) {
        SfmCameraPair* pair = pairs[j];
        if (!pair || (pair->cameras[0] != b && pair->cameras[1] != b))
            continue;
        pair->flags |= kPairFedClone;
        const bool bFirst = pair->cameras[0] == b;
        auto visit = [&](const FeatureMatch* node, std::uint32_t flags) -> HRESULT {
            SfmFeature* partner = nullptr;
            const SfmFeature* own = records.recordsOf(pair, node, &partner);
            SfmFeature* copy = own ? records.copyOf(*clone, own) : nullptr;
            if (!copy)
                return S_OK;
            // Keeps the pair's camera order: for cameras {b, P} the copy becomes a, for {P, b} it
            // becomes b in the correspondence.
            return bFirst ? append(copy, partner, flags) : append(partner, copy, flags);
        };
        std::uint32_t c = 0;
        for (const FeatureMatch* node = pair->matches[2]; node && c < pair->controlCount; node = node->next, ++c)
            VM_RETURN_IF_FAILED(visit(node, kCloneControlMatchFlags));
        std::uint32_t k = 0;
        for (const FeatureMatch* node = pair->matches[0]; node && k < pair->keptCount; node = node->next, ++k) {
            if (node->flags & kMatchInlier)
                VM_RETURN_IF_FAILED(visit(node, kCloneMatchFlags));
        }
    }
    return S_OK;
}

} // namespace

// The first registering entries of pairs also become pairs of the clone, and all count entries
// supply its records and matches. Pairs that are null or don't contain b are skipped.
HRESULT registerCameraClone(SfmEngine& engine, EngineThreadState& thread, SfmComponent* component, SfmCamera* b,
                            const ClonePose& pose, std::uint32_t registering, std::uint32_t count,
                            SfmCameraPair* const* pairs, SfmCamera** out)
{
    if (!component || !b || !out || (count && !pairs) || registering > count)
        return E_INVALIDARG;
    *out = nullptr;
    CloneRecords records{b, b->featureCount + b->controlObservationCount, {}, {}, {}};
    VM_RETURN_IF_FAILED(records.collect(count, pairs));
    const GrowableArray<SfmFeature*>& featureList = records.featureList;
    const GrowableArray<SfmFeature*>& controlList = records.controlList;

    SfmCamera* clone = nullptr;
    VM_RETURN_IF_FAILED(cloneCamera(engine, b, &clone));
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    // The clone's records: kept-match features first, then its control
    // observations, none in a point yet.
    if (HRESULT hr = giveCloneCopies(engine, b, clone, featureList.data(), featureList.size(), controlList.data(),
                                     controlList.size());
        FAILED(hr)) {
        freeCameraClone(engine, clone);
        return hr;
    }
    // Clears the points that came along with the copied records. The clone isn't in those points'
    // observation lists yet, and the index runs on from the features into the control copies.
    for (std::uint64_t i = 0; i < featureList.size() + controlList.size(); ++i)
        featureAt(*clone, i)->point = nullptr;
    clone->self = rootOf(b);
    setUpCloneBlocks(engine, b, clone, pose);

    // Into the component.
    clone->component = component;
    clone->nextInComponent = component->firstCamera;
    component->firstCamera = clone;
    ++component->cameraCountInComponent;
    ++component->cloneCount;
    *out = clone;

    // From here a failure leaves the clone in the component and in *out, so the caller still has
    // it to release.
    VM_RETURN_IF_FAILED(linkClonePairs(engine, b, clone, registering, pairs));
    return feedCloneMatches(thread, records, clone, count, pairs);
}

} // namespace vm
