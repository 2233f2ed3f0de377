/*
 * Cuts a window of cameras loose from the rest of its component. Window cameras get a common
 * stamp, and those with a marked or accepted pair to a camera without it are border cameras. Each
 * border camera gets a clone in the component that takes over copies of its connecting
 * observations and its accepted outside pairs. After that the points seen by the window are
 * divided between the two sides, and a side left with a single observation is kept as a feature
 * link. The stamps come from counters in the engine, and changes to shared lists are made under
 * its main lock.
 */
#include "applications/alignment/registration/window_detach.h"
#include "applications/alignment/engine/pair_links.h"

#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/registration/camera_clones.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/base/memory.h"

#include <cstring>
#include <mutex>

namespace vm {
namespace {

constexpr std::uint32_t kBorderPairFlags = kPairMarked | kPairAccepted;
// The model of a camera with measured depths, fixed focal and no distortion.
constexpr CameraModelCode kDepthCameraModel = 0x02000300;

// fetch_add returns the old value, so a counter at 41 yields 42 and stays there. A fresh number
// makes older stamps stale without a pass to clear them.
std::int32_t takeStamp(std::atomic<std::int32_t>& counter)
{
    return counter.fetch_add(1, std::memory_order_acq_rel) + 1;
}

// Valid only once the whole window carries `stamp`; a window camera not yet stamped would look
// like an outside one. A pair that is marked but not accepted is enough here, though
// movePairsToClone moves accepted pairs only.
bool isBorder(const SfmCamera* camera, std::int32_t stamp)
{
    for (const SfmCameraPair* p = camera->pairs; p; p = nextPairOf(p, camera)) {
        const SfmCamera* other = partnerOf(p, camera);
        if ((p->flags & kBorderPairFlags) && other && other->windowStamp != stamp)
            return true;
    }
    return false;
}

// The observations that connect to the outside: points with at least two
// observations of the border camera or of cameras outside the window.
// Features and control observations are listed apart.
HRESULT listConnectingObservations(SfmCamera* border, std::int32_t stamp, GrowableArray<SfmFeature*>& listed,
                                   GrowableArray<SfmFeature*>& controls)
{
    for (SfmFeature* f = border->observations; f; f = f->nextObservation) {
        SfmPoint* p = f->point;
        if (!p || (p->flags & kPointRejected))
            continue;
        std::uint32_t n = 0, k = 0;
        for (const PointObservationNode* node = p->observations; node && k < p->observationCount;
             node = node->next, ++k) {
            const SfmCamera* c = node->feature->camera;
            if (c == border || c->windowStamp != stamp)
                ++n;
        }
        // A point seen by the border camera and one inner camera gives n = 1 and is passed over,
        // since it ties nothing to the outside. One outside observer more gives n = 2 and the
        // observation is listed.
        if (n < 2)
            continue;
        VM_RETURN_IF_FAILED(controlObservationOf(f) ? controls.push(f) : listed.push(f));
    }
    return S_OK;
}

// The clone's records: the border camera's, without rig or the held and
// fixed pose bits; measured depths are copied for the listed records.
HRESULT copyBorderRecords(SfmEngine& engine, SfmCamera* border, SfmCamera* clone, GrowableArray<SfmFeature*>& listed,
                          GrowableArray<SfmFeature*>& controls)
{
    AdjustedCamera& block = *clone->workingBlock;
    // The whole block is copied first and then stripped of what must not be shared, so a field
    // added to the block later is inherited unless it is reset below.
    block = *border->workingBlock;
    block.rigLink = nullptr;
    block.fixFlags &= ~std::uint32_t(0x30003);
    // The depth fields are emptied before copyMeasuredDepths runs, so the clone does not go on
    // referring to the border camera's table.
    block.depthCount = 0;
    block.depthTable = nullptr;
    block.depthWeight = 0.0;
    block.modelType = engine.settings.imageModelType;
    if (border->workingBlock->depthTable && border->workingBlock->depthCount) {
        VM_RETURN_IF_FAILED(
            copyMeasuredDepths(border, clone, listed.data(), listed.size(), controls.data(), controls.size()));
        // Replaces the engine-wide model set above, but only for a clone that received measured
        // depths.
        block.modelType = getCameraModelType(kDepthCameraModel);
    }
    *clone->savedBlock = block;
    clone->intrinsicsGroup = border->intrinsicsGroup;
    clone->distortionGroup = border->distortionGroup;
    return S_OK;
}

// The clone takes copies of the listed observations, each observing the
// same point through a fresh observation node (the caller holds the main
// lock). A failure gives the nodes taken so far back.
HRESULT observeThroughClone(SfmEngine& engine, SfmCamera* border, SfmCamera* clone, GrowableArray<SfmFeature*>& listed,
                            GrowableArray<SfmFeature*>& controls)
{
    // All nodes are taken before any point is changed, so running out of them midway leaves the
    // observation lists as they were.
    const std::uint64_t count = listed.size();
    const std::uint64_t controlCount = controls.size();
    GrowableArray<PointObservationNode*> nodes;
    HRESULT hr = S_OK;
    for (std::uint64_t i = 0; i < count + controlCount && SUCCEEDED(hr); ++i) {
        PointObservationNode* node = nullptr;
        hr = takeObservationNode(engine.tracks, &node);
        if (SUCCEEDED(hr))
            hr = nodes.push(node);
        else
            break;
    }
    if (SUCCEEDED(hr))
        hr = giveCloneCopies(engine, border, clone, listed.data(), count, controls.data(), controlCount);
    if (FAILED(hr)) {
        for (std::uint64_t i = 0; i < nodes.size(); ++i)
            returnObservationNode(engine.tracks, nodes.data()[i]);
        return hr;
    }
    // A clone of a clone refers to the first root, so `self` leads to it in one step.
    // movePairsToClone reads this value and must run later.
    clone->self = border->self ? border->self : border;
    clone->matchGroup = border->matchGroup; // after the copies, which reset it
    for (std::uint64_t i = 0; i < count + controlCount; ++i) {
        // Copies are addressed by one running index, the listed features first and the control
        // observations after them, which matches the order in which they were handed to
        // giveCloneCopies.
        SfmFeature& f = *featureAt(*clone, i);
        SfmPoint* p = f.point;
        p->copyIndex = static_cast<std::uint32_t>(i);
        PointObservationNode* node = nodes.data()[i];
        node->feature = &f;
        // The node goes to the head of the list, and the count has to rise with it, because walks
        // over the list stop at whichever ends first.
        node->next = p->observations;
        p->observations = node;
        ++p->observationCount;
        linkToCamera(&f);
    }
    return S_OK;
}

// The clone is chained to the camera it stands for, and the accepted pairs
// of the border camera to cameras outside the window move to the clone: a
// pair that stands for another is relinked, any other gets a stand-in pair
// of the clone and is kept out (the caller holds the main lock).
HRESULT movePairsToClone(SfmEngine& engine, SfmCamera* border, SfmCamera* clone, std::int32_t stamp)
{
    SfmCameraPair* linkPair = nullptr;
    // The link goes to the root in clone->self, which is another camera than `border` when the
    // border camera is itself a clone.
    VM_RETURN_IF_FAILED(makeClonePair(engine.pairGraph, clone->self, clone,
                                      kPairChained | kPairStandsFor | kPairSameComponent, &linkPair));
    // Collected first, because relinking a pair to the clone alters the very list this loop walks.
    GrowableArray<SfmCameraPair*> outside;
    for (SfmCameraPair* p = border->pairs; p; p = nextPairOf(p, border)) {
        const SfmCamera* other = partnerOf(p, border);
        if ((p->flags & kPairAccepted) && other && other != clone && other->windowStamp != stamp &&
            !(p->flags & kPairChained))
            VM_RETURN_IF_FAILED(outside.push(p));
    }
    for (std::uint64_t i = 0; i < outside.size(); ++i) {
        SfmCameraPair* p = outside.data()[i];
        const int side = p->cameras[0] == border ? 0 : 1;
        if (p->flags & kPairStandsFor) {
            // The links of a pair are found through its cameras, so it is unlinked while it still
            // names the border camera and linked again after the change.
            engine.pairGraph.unlinkPairFromCameras(p);
            p->cameras[side] = clone;
            engine.pairGraph.linkPairToCameras(p);
            continue;
        }
        SfmCamera* other = p->cameras[1 - side];
        SfmCameraPair* d = nullptr;
        VM_RETURN_IF_FAILED(makeClonePair(engine.pairGraph, side == 0 ? clone : other, side == 0 ? other : clone,
                                          kPairStandsFor | kPairAccepted | kPairSameComponent, &d));
        d->origin = p;
        d->requiredInliers = p->requiredInliers;
        ++p->refCount;
        p->flags = (p->flags & ~kPairAccepted) | kPairKeepOut;
    }
    return S_OK;
}

HRESULT transferBorderCamera(SfmEngine& engine, SfmCamera* border, SfmCamera* clone, std::int32_t stamp)
{
    GrowableArray<SfmFeature*> listed;
    GrowableArray<SfmFeature*> controls;
    VM_RETURN_IF_FAILED(listConnectingObservations(border, stamp, listed, controls));
    VM_RETURN_IF_FAILED(copyBorderRecords(engine, border, clone, listed, controls));
    // Taken for the rest of the transfer, as both calls below expect the caller to hold it.
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    VM_RETURN_IF_FAILED(observeThroughClone(engine, border, clone, listed, controls));
    return movePairsToClone(engine, border, clone, stamp);
}

// Removes the node of `feature` from its point and the feature from its
// camera's observation list.
void dropObservation(TrackStore& tracks, SfmPoint* point, PointObservationNode* node)
{
    // The feature is reached through the node, so the node is returned last. The point's own list
    // head and count are left to the caller.
    node->feature->point = nullptr;
    unlinkFromCamera(node->feature);
    (void)point;
    returnObservationNode(tracks, node);
}

} // namespace

std::uint32_t countBorderCameras(SfmEngine& engine, SfmCamera* const* cameras, std::uint32_t count)
{
    const std::int32_t stamp = takeStamp(engine.problemCounter);
    // All cameras are stamped before the first is judged. This overwrites the stamps of an earlier
    // window, so a detachment in progress must not be interrupted by this count.
    for (std::uint32_t i = 0; i < count; ++i)
        cameras[i]->windowStamp = stamp;
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        n += isBorder(cameras[i], stamp) ? 1 : 0;
    return n;
}

HRESULT splitPointsAtWindow(SfmEngine& engine, SfmCamera* camera, std::int32_t windowStamp, std::int32_t splitStamp)
{
    if (!camera)
        return E_INVALIDARG;
    // A snapshot is needed because dropping an observation unlinks the feature from the camera's
    // list while the points are being processed.
    GrowableArray<SfmFeature*> observed;
    for (SfmFeature* f = camera->observations; f; f = f->nextObservation)
        VM_RETURN_IF_FAILED(observed.push(f));
    for (std::uint64_t i = 0; i < observed.size(); ++i) {
        SfmPoint* p = observed.data()[i]->point;
        // Several window cameras may see the same point; the split stamp makes sure it is divided
        // once per round.
        if (!p || (p->flags & kPointRejected) || p->windowSplitStamp == splitStamp)
            continue;
        p->windowSplitStamp = splitStamp;
        // Divide the observation list, keeping the order of each side.
        PointObservationNode* inside = nullptr;
        PointObservationNode* outside = nullptr;
        PointObservationNode** insideTail = &inside;
        PointObservationNode** outsideTail = &outside;
        std::uint32_t nIn = 0, nOut = 0;
        // The watched bit is worked out anew for each side and set only if a pending camera
        // observes from that side.
        std::uint32_t flagsIn = p->flags & ~kPointWatched, flagsOut = flagsIn;
        std::uint32_t k = 0;
        for (PointObservationNode* node = p->observations; node && k < p->observationCount; ++k) {
            PointObservationNode* next = node->next;
            node->next = nullptr;
            const SfmCamera* c = node->feature->camera;
            if (c->windowStamp == windowStamp) {
                *insideTail = node;
                insideTail = &node->next;
                ++nIn;
                if (c->flags & kCameraPending)
                    flagsIn |= kPointWatched;
            } else {
                *outsideTail = node;
                outsideTail = &node->next;
                ++nOut;
                if (c->flags & kCameraPending)
                    flagsOut |= kPointWatched;
            }
            node = next;
        }
        // Nobody outside sees the point, so it stays whole with its order unchanged and just its
        // flags are renewed.
        if (nOut == 0) {
            p->observations = inside;
            p->flags = flagsIn;
            continue;
        }
        std::lock_guard<CriticalSection> lock(engine.mainLock);
        // One observation per side leaves no point on either: the two features are joined by a
        // link and the point is released. With 1 inside and 3 outside, the point stays outside
        // with 3 observations and the inner one survives as a link.
        if (nIn == 1 && nOut == 1) {
            VM_RETURN_IF_FAILED(addFeatureLink(engine, inside->feature, outside->feature));
            dropObservation(engine.tracks, p, inside);
            dropObservation(engine.tracks, p, outside);
            p->observations = nullptr;
            p->observationCount = 0;
            unlinkFromComponent(p);
            releasePoint(engine.tracks, p);
        } else if (nIn == 1) {
            VM_RETURN_IF_FAILED(addFeatureLink(engine, inside->feature, outside->feature));
            dropObservation(engine.tracks, p, inside);
            p->observations = outside;
            p->observationCount = nOut;
            p->flags = flagsOut;
        } else if (nOut == 1) {
            VM_RETURN_IF_FAILED(addFeatureLink(engine, inside->feature, outside->feature));
            dropObservation(engine.tracks, p, outside);
            p->observations = inside;
            p->observationCount = nIn;
            p->flags = flagsIn;
        } else {
            SfmPoint* q = nullptr;
            if (HRESULT hr = allocPoint(engine.tracks, &q); FAILED(hr)) {
                // Put the point back together.
                *outsideTail = inside;
                // The outside nodes now come first, so the order may differ from before, but the
                // total still equals observationCount.
                p->observations = outside;
                return hr;
            }
            *q = *p;
            // The copy made above includes the split stamp, so the next window camera that meets q
            // does not divide it again.
            q->observations = inside;
            q->observationCount = nIn;
            q->flags = flagsIn;
            // Only the inside features need a new owner; those outside still refer to p, which
            // also keeps its place in the component.
            for (PointObservationNode* node = inside; node; node = node->next)
                node->feature->point = q;
            p->observations = outside;
            p->observationCount = nOut;
            p->flags = flagsOut;
            appendToComponent(q, camera);
        }
    }
    return S_OK;
}

HRESULT detachWindow(SfmEngine& engine, GrowableArray<SfmCamera*>& window, SfmComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    const std::int32_t stamp = takeStamp(engine.problemCounter);
    const std::uint32_t n = static_cast<std::uint32_t>(window.size());
    for (std::uint32_t i = 0; i < n; ++i)
        window.data()[i]->windowStamp = stamp;
    // Borders are settled for the whole window before the first clone exists, because cloning adds
    // and moves the pairs that isBorder reads.
    GrowableArray<SfmCamera*> borders;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (isBorder(window.data()[i], stamp))
            VM_RETURN_IF_FAILED(borders.push(window.data()[i]));
    }
    for (std::uint64_t i = 0; i < borders.size(); ++i) {
        SfmCamera* border = borders.data()[i];
        SfmCamera* clone = nullptr;
        VM_RETURN_IF_FAILED(cloneCamera(engine, border, &clone));
        {
            // The lock covers just the insertion at the head of the component's list and the two
            // counts. A clone count above zero is what makes adjustComponent run its clones-first
            // stage.
            std::lock_guard<CriticalSection> lock(engine.mainLock);
            clone->component = component;
            clone->nextInComponent = component->firstCamera;
            component->firstCamera = clone;
            ++component->cameraCountInComponent;
            ++component->cloneCount;
        }
        VM_RETURN_IF_FAILED(transferBorderCamera(engine, border, clone, stamp));
    }
    // Splitting waits until all clones hold their observations, so these are counted when a point
    // is divided. One split stamp serves all window cameras.
    const std::int32_t split = takeStamp(engine.splitCounter);
    for (std::uint32_t i = 0; i < n; ++i)
        VM_RETURN_IF_FAILED(splitPointsAtWindow(engine, window.data()[i], stamp, split));
    return S_OK;
}

} // namespace vm
