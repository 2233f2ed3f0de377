#include "applications/alignment/registration/camera_clones.h"

#include "applications/alignment/adjustment/point_passes.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/core/base/memory.h"
#include "applications/core/containers/growable_array.h"

#include <cstring>
#include <mutex>

namespace vm {
namespace {

constexpr std::uint32_t kNotCollected = 0xFFFFFFFFu;

SfmCamera* rootOf(SfmCamera* camera) { return camera->self ? camera->self : camera; }

SfmCamera* otherCamera(const SfmCameraPair* pair, const SfmCamera* camera)
{
    return pair->cameras[0] == camera ? pair->cameras[1] : pair->cameras[0];
}

// Drops the node of `feature` from the point's observation list.
void removeObservation(SfmEngine& engine, SfmPoint* point, SfmFeature* feature)
{
    PointObservationNode** link = &point->observations;
    for (std::uint32_t k = 0; *link && k < point->observationCount; link = &(*link)->next, ++k) {
        if ((*link)->feature != feature)
            continue;
        PointObservationNode* node = *link;
        *link = node->next;
        --point->observationCount;
        returnObservationNode(engine, node);
        return;
    }
}

void pushLink(SfmCamera* camera, FeatureLink* link)
{
    link->previous = nullptr;
    link->next = camera->featureLinks;
    if (camera->featureLinks)
        camera->featureLinks->previous = link;
    camera->featureLinks = link;
}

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

void freeLink(SfmEngine& engine, FeatureLink* link)
{
    link->feature = nullptr;
    link->partner = nullptr;
    link->previous = nullptr;
    link->next = engine.freeLinks;
    engine.freeLinks = link;
}

HRESULT takeLink(SfmEngine& engine, FeatureLink** out)
{
    if (FeatureLink* link = engine.freeLinks) {
        engine.freeLinks = link->next;
        *out = link;
        return S_OK;
    }
    if (engine.linkPool.handedOut() == engine.linkPool.capacity())
        VM_RETURN_IF_FAILED(engine.linkPool.addChunk());
    return engine.linkPool.takeNextSlot(out);
}

// Takes the camera out of its component's camera list.
void unlinkFromCameraList(SfmComponent* component, SfmCamera* camera)
{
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
    SfmPoint* point = copy->point;
    copy->point = nullptr;
    unlinkFromCamera(copy);
    if (!point)
        return S_OK;
    removeObservation(engine, point, copy);
    if (copy->rootIndex >= root->featureCount || !root->features)
        return S_OK;
    SfmFeature* r = &root->features[copy->rootIndex];
    HRESULT hr = S_OK;
    if (!r->point) {
        hr = addFeatureToPoint(engine, point, r);
    } else if (r->point != point) {
        hr = mergePoints(engine, point, r->point);
    } else if (point->observationCount == 1) {
        // Only the root camera's own record is left.
        if (root->savedBlock && r->index < root->savedBlock->depthCount) {
            point->flags |= kPointFromDepth;
        } else {
            r->point = nullptr;
            unlinkFromCamera(r);
            removeObservation(engine, point, r);
            unlinkFromComponent(point);
            releasePoint(engine, point);
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

} // namespace

void dropFeatureLink(SfmEngine& engine, SfmCamera* camera, FeatureLink* link)
{
    if (!link)
        return;
    if (FeatureLink* partner = link->partner) {
        if (partner->feature && partner->feature->camera)
            unlinkLink(partner->feature->camera, partner);
        freeLink(engine, partner);
    }
    if (camera)
        unlinkLink(camera, link);
    freeLink(engine, link);
}

HRESULT makeClonePair(SfmEngine& engine, SfmCamera* first, SfmCamera* second, std::uint32_t flags,
                      SfmCameraPair** out)
{
    SfmCameraPair* pair = engine.freePairs;
    if (pair) {
        engine.freePairs = pair->nextFree;
    } else {
        if (engine.pairPool.handedOut() == engine.pairPool.capacity())
            VM_RETURN_IF_FAILED(engine.pairPool.addChunk());
        VM_RETURN_IF_FAILED(engine.pairPool.takeNextSlot(&pair));
    }
    std::memset(static_cast<void*>(pair), 0, sizeof *pair);
    pair->cameras[0] = first;
    pair->cameras[1] = second;
    pair->refCount = 1;
    pair->flags = flags;
    pair->origin = pair;
    pair->expectedFraction = 0.95f;
    pair->keptFraction = 0.95f;
    pair->weight = 1.0f;
    pair->inlierRatio = 100.0f;
    engine.linkPairToCameras(pair);
    *out = pair;
    return S_OK;
}

HRESULT cloneCamera(SfmEngine& engine, SfmCamera* source, SfmCamera** out)
{
    if (!source || !out)
        return E_INVALIDARG;
    *out = nullptr;
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    SfmCamera* clone = engine.freeCameras;
    if (!clone) {
        if (engine.progress)
            (void)engine.progress->ReportError(E_UNEXPECTED, textArgument(kNoFreeCameraMessage), nullptr);
        return E_UNEXPECTED;
    }
    engine.freeCameras = clone->nextFree;
    clone->nextFree = nullptr;
    clone->width = source->width;
    clone->height = source->height;
    clone->inputId = source->inputId;
    if (source->input)
        source->input->AddRef();
    if (clone->input)
        clone->input->Release();
    clone->input = source->input;
    clone->calibration = source->calibration;
    clone->calibrationFlags = source->calibrationFlags;
    clone->windowNumber = source->windowNumber;
    clone->self = rootOf(source);
    clone->flags = (source->flags & kCameraLaserScan) | kCameraClone;
    clone->observations = nullptr;
    clone->featureLinks = nullptr;
    clone->component = nullptr;
    clone->nextInComponent = nullptr;
    *out = clone;
    return S_OK;
}

void freeCameraClone(SfmEngine& engine, SfmCamera* clone)
{
    if (!clone)
        return;
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    clone->flags = kCameraFreeRecord | kCameraSpare;
    engine.adoptFeatures(clone->cameraIndex, nullptr, 0);
    if (clone->input)
        clone->input->Release();
    clone->input = nullptr;
    clone->observations = nullptr;
    clone->featureLinks = nullptr;
    clone->component = nullptr;
    clone->nextInComponent = nullptr;
    clone->windowLink = nullptr;
    clone->pendingNext = nullptr;
    clone->self = clone;
    clone->nextFree = engine.freeCameras;
    engine.freeCameras = clone;
}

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
        SfmCamera* other = otherCamera(pair, clone);
        if (pair->flags & kPairCloneLink) {
            --pair->refCount;
            engine.freePair(pair);
        } else if (other && (other->flags & kCameraClone) && other != root) {
            engine.unlinkPairFromCameras(pair);
            pair->cameras[pair->cameras[0] == clone ? 0 : 1] = root;
            engine.linkPairToCameras(pair);
        } else {
            SfmCameraPair* origin = pair->origin;
            if (origin && origin != pair) {
                origin->flags = (origin->flags & ~kPairKeepOut) | kPairAccepted;
                if (--origin->refCount == 0)
                    engine.freePair(origin);
            }
            --pair->refCount;
            engine.freePair(pair);
        }
    }
    // Observations.
    while (SfmFeature* copy = clone->observations)
        VM_RETURN_IF_FAILED(foldObservation(engine, root, copy));
    // Feature links.
    while (FeatureLink* link = clone->featureLinks) {
        unlinkLink(clone, link);
        const std::uint32_t index = link->feature ? link->feature->rootIndex : kNotCollected;
        if (index >= root->featureCount || !root->features) {
            // The partner forgets the link as well.
            if (FeatureLink* partner = link->partner) {
                if (partner->feature && partner->feature->camera)
                    unlinkLink(partner->feature->camera, partner);
                freeLink(engine, partner);
            }
            freeLink(engine, link);
            continue;
        }
        link->feature = &root->features[index];
        pushLink(root, link);
    }
    freeCameraClone(engine, clone);
    return S_OK;
}

HRESULT resolveFeatureLinks(SfmEngine& engine, SfmCamera* camera)
{
    if (!camera)
        return E_INVALIDARG;
    std::lock_guard<CriticalSection> lock(engine.mainLock);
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
        unlinkLink(partnerCamera, partner);
        freeLink(engine, partner);
        freeLink(engine, link);
    }
    return S_OK;
}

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
        if (!(camera->flags & kCameraClone) || rootOf(camera) == camera) {
            link = &camera->nextInComponent;
            continue;
        }
        *link = camera->nextInComponent;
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
    FeatureLink* la = nullptr;
    FeatureLink* lb = nullptr;
    VM_RETURN_IF_FAILED(takeLink(engine, &la));
    if (HRESULT hr = takeLink(engine, &lb); FAILED(hr)) {
        freeLink(engine, la);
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

HRESULT registerCameraClone(SfmEngine& engine, EngineThreadState& thread, SfmComponent* component, SfmCamera* b,
                            const ClonePose& pose, std::uint32_t registering, std::uint32_t count,
                            SfmCameraPair* const* pairs, SfmCamera** out)
{
    if (!component || !b || !out || (count && !pairs) || registering > count)
        return E_INVALIDARG;
    *out = nullptr;
    // Which of B's features the pairs supply: control matches, then kept
    // inlier matches, each feature once (its position in the copy order).
    GrowableArray<std::uint32_t> slot;
    GrowableArray<std::uint32_t> controlList, featureList;
    VM_RETURN_IF_FAILED(slot.setSize(b->featureCount));
    std::fill(slot.data(), slot.data() + slot.size(), kNotCollected);
    auto ownIndex = [&](const SfmCameraPair* pair, const FeatureMatch* node) -> std::uint32_t {
        const std::uint32_t own = pair->cameras[0] == b ? node->first : node->second;
        const std::uint32_t other = pair->cameras[0] == b ? node->second : node->first;
        const SfmCamera* partner = otherCamera(pair, b);
        if (own >= b->featureCount || !partner || other >= partner->featureCount)
            return kNotCollected;
        return own;
    };
    for (std::uint32_t j = 0; j < count; ++j) {
        const SfmCameraPair* pair = pairs[j];
        if (!pair || (pair->cameras[0] != b && pair->cameras[1] != b))
            continue;
        std::uint32_t c = 0;
        for (const FeatureMatch* node = pair->matches[2]; node && c < pair->controlCount; node = node->next, ++c) {
            const std::uint32_t i = ownIndex(pair, node);
            if (i != kNotCollected && slot.data()[i] == kNotCollected) {
                slot.data()[i] = static_cast<std::uint32_t>(controlList.size()) | 0x80000000u;
                VM_RETURN_IF_FAILED(controlList.push(i));
            }
        }
        std::uint32_t k = 0;
        for (const FeatureMatch* node = pair->matches[0]; node && k < pair->keptCount; node = node->next, ++k) {
            if (!(node->flags & kMatchInlier))
                continue;
            const std::uint32_t i = ownIndex(pair, node);
            if (i != kNotCollected && slot.data()[i] == kNotCollected) {
                slot.data()[i] = static_cast<std::uint32_t>(featureList.size());
                VM_RETURN_IF_FAILED(featureList.push(i));
            }
        }
    }
    const std::uint64_t copies = featureList.size() + controlList.size();
    SfmFeature* features = nullptr;
    if (copies) {
        features = static_cast<SfmFeature*>(allocateBlock(saturatingBytes(copies, sizeof(SfmFeature))));
        if (!features)
            return E_OUTOFMEMORY;
    }

    SfmCamera* clone = nullptr;
    if (HRESULT hr = cloneCamera(engine, b, &clone); FAILED(hr)) {
        freeBlock(features);
        return hr;
    }
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    // The clone's feature array: kept matches first, control matches after.
    for (std::uint64_t i = 0; i < copies; ++i) {
        const bool control = i >= featureList.size();
        const std::uint32_t from =
            control ? controlList.data()[i - featureList.size()] : featureList.data()[i];
        SfmFeature& f = features[i];
        f = b->features[from];
        f.index = static_cast<std::uint32_t>(i);
        f.camera = clone;
        f.cameraIndex = clone->cameraIndex;
        f.point = nullptr;
        f.observationLink = nullptr;
        f.nextObservation = nullptr;
        f.next = i + 1 < copies ? &features[i + 1] : nullptr;
        f.rootIndex = (b->flags & kCameraClone) && b->self != b ? b->features[from].rootIndex : from;
    }
    engine.adoptFeatures(clone->cameraIndex, features, copies);
    clone->nextQuery = nullptr; // copies are never sent to the matcher
    clone->self = rootOf(b);

    // The clone's blocks: the registered pose, B's carried words and scale,
    // no depths, rig or groups.
    AdjustedCamera& block = *clone->workingBlock;
    std::memset(static_cast<void*>(&block), 0, sizeof block);
    block.rotation = pose.rotation;
    block.translation = pose.translation;
    block.intrinsics = pose.intrinsics;
    block.carried[0] = b->workingBlock->carried[0];
    block.carried[1] = b->workingBlock->carried[1];
    block.residualScale = b->workingBlock->residualScale;
    block.modelType = engine.settings.modelTypeA;
    block.focalBlockId = block.principalPointBlockId = block.aspectBlockId = block.skewBlockId =
        block.distortionBlockId = kUnsharedBlock;
    *clone->savedBlock = block;
    clone->intrinsicsGroup = -1;
    clone->distortionGroup = -1;
    clone->flags &= ~kCameraLaserScan;
    clone->windowNumber = b->windowNumber;

    // Into the component.
    clone->component = component;
    clone->nextInComponent = component->firstCamera;
    component->firstCamera = clone;
    ++component->cameraCountInComponent;
    ++component->cloneCount;
    *out = clone;

    SfmCameraPair* linkPair = nullptr;
    VM_RETURN_IF_FAILED(makeClonePair(engine, b, clone, kPairCloneLink | kPairMadeForClone | kPairSameComponent,
                                      &linkPair));
    for (std::uint32_t j = 0; j < registering; ++j) {
        SfmCameraPair* q = pairs[j];
        if (!q || (q->cameras[0] != b && q->cameras[1] != b))
            continue;
        const int side = q->cameras[0] == b ? 0 : 1;
        SfmCamera* other = q->cameras[1 - side];
        clone->matchGroup = other->matchGroup;
        SfmCameraPair* d = nullptr;
        VM_RETURN_IF_FAILED(makeClonePair(engine, side == 0 ? clone : other, side == 0 ? other : clone,
                                          kPairMadeForClone | kPairAccepted | kPairSameComponent, &d));
        d->origin = q;
        d->requiredInliers = q->requiredInliers;
        ++q->refCount;
        q->flags |= kPairKeepOut;
    }
    ChunkedArray<FeatureCorrespondence, 65536>& list = thread.correspondences;
    auto append = [&](SfmFeature* a, SfmFeature* c, std::uint32_t flags) -> HRESULT {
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
    auto copyOf = [&](std::uint32_t own) -> SfmFeature* {
        const std::uint32_t s = slot.data()[own];
        if (s == kNotCollected)
            return nullptr;
        return (s & 0x80000000u) ? &features[featureList.size() + (s & 0x7FFFFFFFu)] : &features[s];
    };
    for (std::uint32_t j = 0; j < count; ++j) {
        SfmCameraPair* pair = pairs[j];
        if (!pair || (pair->cameras[0] != b && pair->cameras[1] != b))
            continue;
        pair->flags |= kPairFedClone;
        const bool bFirst = pair->cameras[0] == b;
        SfmCamera* other = pair->cameras[bFirst ? 1 : 0];
        auto visit = [&](const FeatureMatch* node, std::uint32_t flags) -> HRESULT {
            const std::uint32_t own = ownIndex(pair, node);
            if (own == kNotCollected)
                return S_OK;
            SfmFeature* copy = copyOf(own);
            SfmFeature* partner = &other->features[bFirst ? node->second : node->first];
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

} // namespace vm
