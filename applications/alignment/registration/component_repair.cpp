/*
 * Checks whether the camera pairs that hold a component together are still backed by the tracks
 * their cameras share, and breaks the component up where they are not. A tally writes fresh track
 * counts into the accepted pairs and fills the context's worklist; the revalidation reads that
 * worklist, so a tally has to come right before it. Pairs that no strong walk reaches are demoted,
 * and the split then follows the pairs still flagged and moves cut-off parts into new components.
 * Tracks are rehomed next, then the lists hanging from the old component, because both go by the
 * component each camera ended up in. Visited cameras, pairs and points are marked with stamps
 * drawn from counters, so no marks need clearing between walks.
 */
#include "applications/alignment/registration/component_repair.h"
#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/rig_setup.h"
#include "applications/alignment/registration/camera_clones.h"
#include "applications/alignment/engine/pair_links.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/core/math/heap_sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace vm {
namespace {

// Points that take no part in the tallies.
constexpr std::uint32_t kPointSkipped = kPointOutOfProblems | kPointQueuedForRemoval;
// A pair with any one of these bits is an edge for walkPart. splitPoint is stricter: it does not
// follow pairs that are only chained.
constexpr std::uint32_t kPairWalked = kPairAccepted | kPairChained | kPairMarked;
constexpr std::uint32_t kPairInUse = 0x8 | 0x20 | 0x40;
// The bits a pair loses when it is demoted but kept. Clearing kPairLinkedFromComponent is also
// what later makes redistributeComponentLists give back the pair's link node.
constexpr std::uint32_t kPairDemoted = kPairHasControlMatches | kPairAccepted | kPairLinkedFromComponent | 0x1000;

// Computes -R^T t, the world position that the pose maps to the origin; the sum runs down column i
// of the rotation, which is the transpose. With an identity rotation and t = (1, 2, 3) the centre
// is (-1, -2, -3). The camera must have a saved block, as it is read unchecked.
void centreOf(const SfmCamera& camera, double c[3])
{
    const AdjustedCamera& b = *camera.savedBlock;
    const Vector3& t = b.translation;
    for (int i = 0; i < 3; ++i)
        c[i] = -(b.rotation(0, i) * t.x + b.rotation(1, i) * t.y + b.rotation(2, i) * t.z);
}

// The unit direction from a centre to a point (a point at infinity gives
// its own direction).
void directionTo(const double centre[3], const double position[4], double d[3])
{
    // The position is homogeneous: (2, 0, 4, 2) is the point (1, 0, 2), while w = 0 leaves no
    // finite point to subtract the centre from.
    const double w = position[3];
    double n = 0.0;
    for (int i = 0; i < 3; ++i) {
        d[i] = w == 0.0 ? position[i] : position[i] / w - centre[i];
        n += d[i] * d[i];
    }
    // A point that coincides with the centre has no direction; dividing by 1 leaves (0, 0, 0)
    // instead of NaNs that would spoil the cosine tests.
    n = n == 0.0 ? 1.0 : std::sqrt(n);
    for (int i = 0; i < 3; ++i)
        d[i] /= n;
}

// Features with a depth come first in index order: a depthCount of 3 covers the features 0, 1 and
// 2. A camera without a saved block has none.
bool hasMeasuredDepth(const SfmFeature& f)
{
    return f.camera->savedBlock && f.index < f.camera->savedBlock->depthCount;
}

// The rejected marker is one shared object recognised by its address, so it has to be ruled out
// before a feature's point is treated as a real track.
bool usable(const TrackStore& tracks, const SfmPoint* p)
{
    return p && p != &tracks.rejectedPointMarker && !(p->flags & kPointSkipped);
}

// Leaves the point with null links, so unlinking it a second time changes nothing.
void unlinkPoint(SfmPoint* p)
{
    if (p->previous)
        p->previous->next = p->next;
    if (p->next)
        p->next->previous = p->previous;
    p->next = p->previous = nullptr;
}

// The list is circular around the sentinel, so sentinel.next must not be null and an empty list
// needs no case of its own. The point must already be out of its former list, because its links
// are overwritten here. The old first point is updated before sentinel.next moves on.
void pushFront(SfmComponent* component, SfmPoint* p)
{
    SfmPoint& sentinel = component->pointSentinel;
    p->previous = &sentinel;
    p->next = sentinel.next;
    sentinel.next->previous = p;
    sentinel.next = p;
}

// The counter is read and raised under the component's own lock, so two callers cannot be given
// the same number for one component.
std::int32_t freshWindowNumber(SfmEngine& engine, SfmComponent* component)
{
    std::lock_guard<CriticalSection> stripe(engine.componentSlots.componentLock(component->index));
    return component->windowCounter++;
}

// Demotes a pair no strong walk reached: weak ones are discarded, others
// lose their place in the component. Under the main lock.
void demotePair(PairGraph& pairGraph, SfmCameraPair* pair, bool weak)
{
    if ((pair->flags & kPairStandsFor) && pair->linkedPair) {
        SfmCameraPair* linked = pair->linkedPair;
        linked->flags &= ~kPairKeepOut;
        --linked->refCount;
        if (weak)
            linked->sharedTrackCount = pair->sharedTrackCount;
        pair->linkedPair = nullptr;
        pairGraph.retirePairReference(pair);
        pair = linked;
    }
    if (weak) {
        // The extra reference has to be counted before killPair runs, so that the call sees the
        // raised count.
        if (pair->flags & kPairInUse)
            ++pair->refCount;
        pairGraph.killPair(pair);
    } else {
        pair->flags &= ~kPairDemoted;
    }
}

// Moves the given cameras into a newly taken component. The new component's lists start empty and
// are filled later by rehomeTracks and redistributeComponentLists, once all parts have their
// place. `stamp` is the split's stamp, passed on so that finishSplitComponent can tell former
// members from other cameras.
HRESULT moveImagesToNewComponent(ComponentRepairContext& context, SfmComponent* component, std::uint64_t count,
                                 SfmCamera* const* images, std::int32_t stamp)
{
    SfmEngine& engine = *context.engine;
    SfmComponent* fresh = nullptr;
    VM_RETURN_IF_FAILED(engine.componentSlots.takeFreeComponent(&fresh));
    fresh->firstCamera = nullptr;
    fresh->flags = component->flags;
    fresh->windowCounter = component->windowCounter;
    fresh->intrinsicsGroupCount = component->intrinsicsGroupCount;
    fresh->distortionGroupCount = component->distortionGroupCount;
    fresh->cameraCountInComponent = 0;
    fresh->cloneCount = 0;
    fresh->pendingCameras = nullptr;
    fresh->pendingPairs = fresh->linkPairs = nullptr;
    fresh->adjustedWindows = fresh->refinedWindows = nullptr;
    fresh->passFlags = 0;
    fresh->passMarker = 0;
    // Each camera is unhooked by a search from the list head and pushed to the front of the new
    // list, which reverses the order. From A, B, C, D with images B and D, the old list becomes A,
    // C and the new one D, B. The camera and clone counts of both components move in step.
    for (std::uint64_t k = 0; k < count; ++k) {
        SfmCamera* image = images[k];
        for (SfmCamera** link = &component->firstCamera; *link; link = &(*link)->nextInComponent) {
            if (*link == image) {
                *link = image->nextInComponent;
                break;
            }
        }
        image->nextInComponent = fresh->firstCamera;
        fresh->firstCamera = image;
        image->component = fresh;
        --component->cameraCountInComponent;
        ++fresh->cameraCountInComponent;
        if (image->flags & kCameraClone) {
            --component->cloneCount;
            ++fresh->cloneCount;
        }
    }
    {
        std::lock_guard<CriticalSection> lock(engine.mainLock);
        ++engine.componentCount;
    }
    VM_RETURN_IF_FAILED(finishSplitComponent(engine, fresh, stamp));
    return context.newComponents.push(fresh);
}

// Breadth-first over pairs flagged `mask` from `start`, stamping cameras of
// the component with `stamp`; the part is left in the context's queue.
HRESULT walkPart(ComponentRepairContext& context, SfmComponent* component, SfmCamera* start, std::int32_t stamp)
{
    VM_RETURN_IF_FAILED(context.queue.setSize(0));
    // Cameras are stamped when they are queued, not when they are read, so a camera reachable over
    // several pairs enters the queue once.
    start->visitMark = stamp;
    VM_RETURN_IF_FAILED(context.queue.push(start));
    for (std::uint64_t k = 0; k < context.queue.size(); ++k) {
        SfmCamera* image = context.queue.data()[k];
        for (SfmCameraPair* q = image->pairs; q; q = nextPairOf(q, image)) {
            if (!(q->flags & kPairWalked))
                continue;
            SfmCamera* other = partnerOf(q, image);
            // The component test keeps the walk out of parts already moved away in the same split,
            // even where a flagged pair still leads there.
            if (other->component != component || other->visitMark == stamp)
                continue;
            other->visitMark = stamp;
            VM_RETURN_IF_FAILED(context.queue.push(other));
        }
    }
    return S_OK;
}

// Divides one track so that each resulting point is seen only by cameras joined through accepted
// or marked pairs. The first group kept takes over the existing point; later groups get new points
// with its position, flags and control weight. The link table has one entry per camera index and
// is not cleared between calls: an entry counts only if it carries this call's stamp.
HRESULT splitPoint(ComponentRepairContext& context, SfmPoint* point)
{
    SfmEngine& engine = *context.engine;
    const std::int32_t stamp = ++context.linkStamp;
    ComponentRepairContext::ObservationLink* links = context.observationLinks.data();
    const std::uint64_t cameraCount = context.observationLinks.size();
    // 1. Record every observation by its camera and take the list apart.
    const std::uint32_t n = point->observationCount;
    GrowableArray<PointObservationNode*> originals; // the list is relinked group by group
    for (PointObservationNode* node = point->observations; node; node = node->next) {
        const std::uint32_t c = node->feature->camera->cameraIndex;
        // Failing here leaves the point as it was, since its list is taken apart only after every
        // observation has been recorded.
        if (c >= cameraCount)
            return E_UNEXPECTED;
        links[c] = {node, stamp, false};
        VM_RETURN_IF_FAILED(originals.push(node));
    }
    unlinkPoint(point);
    point->observations = nullptr;
    point->observationCount = 0;
    bool reused = false;

    // 2. Groups of observations whose cameras are joined by accepted pairs.
    for (std::uint64_t o = 0; o < originals.size(); ++o) {
        PointObservationNode* seed = originals.data()[o];
        const std::uint32_t seedCamera = seed->feature->camera->cameraIndex;
        if (links[seedCamera].assigned)
            continue;
        VM_RETURN_IF_FAILED(context.group.setSize(0));
        VM_RETURN_IF_FAILED(context.queue.setSize(0));
        links[seedCamera].assigned = true;
        VM_RETURN_IF_FAILED(context.group.push(seed));
        VM_RETURN_IF_FAILED(context.queue.push(seed->feature->camera));
        // Only cameras that observe the point extend the group. With observers 1, 2 and 5 and
        // pairs 1-2, 2-4 and 4-5 the groups are {1, 2} and {5}, because camera 4 does not see the
        // point and so cannot join 2 to 5.
        for (std::uint64_t k = 0; k < context.queue.size(); ++k) {
            SfmCamera* image = context.queue.data()[k];
            for (SfmCameraPair* q = image->pairs; q; q = nextPairOf(q, image)) {
                if (!(q->flags & (kPairAccepted | kPairMarked)))
                    continue;
                SfmCamera* other = partnerOf(q, image);
                ComponentRepairContext::ObservationLink& l = links[other->cameraIndex];
                if (l.stamp != stamp || l.assigned)
                    continue;
                l.assigned = true;
                VM_RETURN_IF_FAILED(context.group.push(l.node));
                VM_RETURN_IF_FAILED(context.queue.push(other));
            }
        }
        const std::uint64_t size = context.group.size();
        PointObservationNode** nodes = context.group.data();
        // The nodes are chained anew in group order. This overwrites the old `next` links, which
        // is why the seeds are taken from `originals` and not from the list.
        for (std::uint64_t k = 0; k < size; ++k)
            nodes[k]->next = k + 1 < size ? nodes[k + 1] : nullptr;
        SfmCamera* home = nodes[0]->feature->camera;
        std::lock_guard<CriticalSection> lock(engine.mainLock);
        if (size == 1 && !hasMeasuredDepth(*nodes[0]->feature)) {
            // A lone observation without a measured depth is dropped.
            SfmPoint* holder = nullptr;
            // The observation is wrapped in a temporary point of its own, so that dissolvePoint
            // handles this one observation and leaves the remaining groups alone.
            VM_RETURN_IF_FAILED(allocPoint(engine.tracks, &holder));
            *holder = SfmPoint{};
            holder->observations = nodes[0];
            holder->observationCount = 1;
            dissolvePoint(engine.tracks, holder);
        } else {
            SfmPoint* target = point;
            // `reused` turns true with the first group that is kept, not with the first group met:
            // dropped lone observations before it do not use up the original point.
            if (reused) {
                VM_RETURN_IF_FAILED(allocPoint(engine.tracks, &target));
                *target = SfmPoint{};
                std::memcpy(target->position, point->position, sizeof target->position);
                target->flags = point->flags;
                target->controlWeight = point->controlWeight;
            }
            reused = true;
            target->observations = nodes[0];
            target->observationCount = static_cast<std::uint32_t>(size);
            for (std::uint64_t k = 0; k < size; ++k)
                nodes[k]->feature->point = target;
            // A track of 5 observations that falls into groups of 3 and 2 has both points marked;
            // one that stays together as 5 keeps its flags as they were.
            if (size != n) // changed: triangulated again before its flags are read
                target->flags |= kPointChanged;
            if (size == 1)
                target->flags |= kPointFromDepth;
            if (home->component)
                pushFront(home->component, target);
        }
    }
    // 3. A point whose observations all left it goes back to the pool.
    if (!reused) {
        std::lock_guard<CriticalSection> lock(engine.mainLock);
        point->flags = kPointRejected;
        point->next = engine.tracks.freePoints;
        engine.tracks.freePoints = point;
    }
    return S_OK;
}

// The end of a repair whose pairs did not all hold: the split, the tracks
// rehomed when parts moved out, the component's lists redistributed; 0 on
// success.
HRESULT splitAndRedistribute(ComponentRepairContext& context, SfmComponent* component)
{
    const HRESULT split = splitComponent(context, component);
    VM_RETURN_IF_FAILED(split);
    if (split == 0)
        VM_RETURN_IF_FAILED(rehomeTracks(context, component));
    VM_RETURN_IF_FAILED(redistributeComponentLists(context, component));
    return 0;
}

// Tally, revalidation and, if the predicate agrees, the split with its redistribution. The
// predicate sees only successful results: 1 when every listed pair held, 0 when at least one was
// demoted. If it declines, that result is returned and the component is not split.
template <class Revalidate>
HRESULT runRepair(ComponentRepairContext& context, SfmComponent* component, Revalidate revalidate)
{
    if (!context.engine || !component)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(context.newComponents.setSize(0));
    VM_RETURN_IF_FAILED(tallyComponentPairs(context, component));
    const HRESULT confirmed = revalidatePairs(context, component);
    if (FAILED(confirmed) || !revalidate(confirmed))
        return confirmed;
    return splitAndRedistribute(context, component);
}

} // namespace

// Sizes the per-camera tables by the camera capacity, so that camera indexes can address them
// directly. The starting stamps matter: the tally takes its stamp before raising the counter, so
// its first is 0 and the entries start at -1; the links raise first, so theirs is 1 and the
// entries start at 0. No entry therefore looks current before it has been written.
HRESULT initComponentRepairContext(ComponentRepairContext& context, SfmEngine* engine)
{
    if (!engine)
        return E_INVALIDARG;
    context.engine = engine;
    context.settings = &engine->settings;
    VM_RETURN_IF_FAILED(context.tallies.setSize(engine->inputs.cameraCapacity));
    VM_RETURN_IF_FAILED(context.observationLinks.setSize(engine->inputs.cameraCapacity));
    for (std::uint64_t i = 0; i < engine->inputs.cameraCapacity; ++i) {
        context.tallies.data()[i] = {-1, 0, 0};
        context.observationLinks.data()[i] = {nullptr, 0, false};
    }
    context.tallyStamp = 0;
    context.linkStamp = 0;
    return S_OK;
}

namespace {

// The tally over the images `next` walks from `first`; measured depths
// count as wide only when `depths` is set.
template <class Next>
HRESULT tallyImages(ComponentRepairContext& context, SfmCamera* first, Next next, bool depths)
{
    SfmEngine& engine = *context.engine;
    VM_RETURN_IF_FAILED(context.worklist.setSize(0));
    ComponentRepairContext::Tally* tallies = context.tallies.data();
    const std::uint64_t cameraCount = context.tallies.size();
    for (SfmCamera* image = first; image; image = next(image)) {
        // The saved block is needed for the camera centre, and the index for finding the camera's
        // tally; a camera lacking either ends the whole tally with an error.
        if (!image->savedBlock || image->cameraIndex >= cameraCount)
            return E_UNEXPECTED;
        // A new stamp for each image makes the previous image's tallies stale at once, without a
        // pass over the table.
        const std::int32_t stamp = context.tallyStamp++;
        // Only reset here; revalidatePairs does the counting and relies on both starting from
        // zero.
        image->normalPointCount = 0;
        image->trustedPointCount = 0;
        auto count = [&](const SfmCamera* camera, bool wide) {
            if (camera->cameraIndex >= cameraCount)
                return;
            ComponentRepairContext::Tally& t = tallies[camera->cameraIndex];
            // An entry left over from an earlier image starts again from zero the first time this
            // image touches it.
            if (t.stamp != stamp)
                t = {stamp, 0, 0};
            ++t.shared;
            t.wide += wide ? 1 : 0;
        };
        double centre[3];
        centreOf(*image, centre);
        for (SfmFeature* f = image->observations; f; f = f->nextObservation) {
            const SfmPoint* track = f->point;
            if (!usable(engine.tracks, track))
                continue;
            // The position of such a track is not used for an angle, so it counts as shared for
            // its observers but not as wide.
            if (track->flags & kPointPoorlyConditioned) {
                for (const PointObservationNode* node = track->observations; node; node = node->next)
                    count(node->feature->camera, false);
                continue;
            }
            double d1[3];
            directionTo(centre, track->position, d1);
            for (const PointObservationNode* node = track->observations; node; node = node->next) {
                const SfmFeature& g = *node->feature;
                if (&g == f || !g.camera->savedBlock)
                    continue;
                bool wide = depths && hasMeasuredDepth(g);
                if (!wide) {
                    double other[3], d2[3];
                    centreOf(*g.camera, other);
                    directionTo(other, track->position, d2);
                    // Both directions have unit length, so the dot product is the cosine of the
                    // angle between the rays, and a smaller value means a wider angle. Rays (0, 0,
                    // 1) and (0.6, 0, 0.8) give 0.8, about 37 degrees.
                    wide = d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2] < kWideTrackCosine;
                }
                count(g.camera, wide);
            }
        }
        for (SfmCameraPair* p = image->pairs; p; p = nextPairOf(p, image)) {
            // A pair is taken only from its first camera, so it enters the worklist once. The
            // tallies at this moment belong to `image`, so they hold exactly what it shares with
            // the second camera.
            if (p->cameras[0] != image || !(p->flags & kPairAccepted))
                continue;
            const SfmCamera* b = p->cameras[1];
            // A stale stamp means that no track of this image reached the second camera, so both
            // counts become 0 instead of keeping another image's numbers.
            const bool current = b->cameraIndex < cameraCount && tallies[b->cameraIndex].stamp == stamp;
            p->sharedTrackCount = current ? tallies[b->cameraIndex].shared : 0;
            p->wideTrackCount = current ? tallies[b->cameraIndex].wide : 0;
            VM_RETURN_IF_FAILED(context.worklist.push(p));
        }
    }
    return S_OK;
}

} // namespace

HRESULT tallyComponentPairs(ComponentRepairContext& context, SfmComponent* component)
{
    if (!context.engine || !component)
        return E_INVALIDARG;
    return tallyImages(
        context, component->firstCamera, [](SfmCamera* c) { return c->nextInComponent; }, true);
}

// Walks the windowLink chain instead of the component's list, and a measured depth alone does not
// make a track wide here. The second camera of a listed pair may lie outside the chain.
HRESULT tallyImageChainPairs(ComponentRepairContext& context, SfmCamera* first)
{
    if (!context.engine)
        return E_INVALIDARG;
    return tallyImages(
        context, first, [](SfmCamera* c) { return c->windowLink; }, false);
}

// Grows regions from the strongest pairs of the worklist and demotes every listed pair that no
// region reached. Returns 1 when all were reached and 0 when at least one was demoted. Besides the
// pair flags it leaves new window numbers on the cameras it reached.
HRESULT revalidatePairs(ComponentRepairContext& context, SfmComponent* component)
{
    if (!context.engine || !component)
        return E_INVALIDARG;
    SfmEngine& engine = *context.engine;
    // A negative setting is raised to 0 before the cast, which would otherwise turn it into a huge
    // minimum. At 0 the test on normal points further down lets every neighbour pass.
    const std::uint32_t minPoints = static_cast<std::uint32_t>(std::max(context.settings->growthMinimum, 0));
    const std::int32_t v = engine.searchStamp.fetch_add(1, std::memory_order_acq_rel) + 1;
    SfmCameraPair** pairs = context.worklist.data();
    const std::uint64_t count = context.worklist.size();
    // Most wide tracks first.
    heapSortBy(pairs, count,
               [](const SfmCameraPair* a, const SfmCameraPair* b) { return a->wideTrackCount < b->wideTrackCount; });
    // A pair is weak only if it fails on both counts: 20 tracks against 30 required inliers is
    // weak, unless its control count reaches kMinTrustedCount. The 64-bit cast keeps the track
    // count from pulling the comparison into unsigned arithmetic.
    auto weak = [](const SfmCameraPair* p, std::uint32_t tracks) {
        return std::int64_t(tracks) < p->requiredInliers && p->controlCount < kMinTrustedCount;
    };
    for (std::uint64_t k = 0; k < count; ++k) {
        SfmCameraPair* p = pairs[k];
        SfmCamera* a = p->cameras[0];
        SfmCamera* b = p->cameras[1];
        // A seed needs both cameras untouched; a pair with one end in a region can only be reached
        // by that region's own walk.
        if (a->visitMark == v || b->visitMark == v)
            continue;
        // Seeds are judged by wide tracks, the pairs followed later by shared ones. The first
        // untouched pair too weak to be a seed ends the seeding; the pairs after it hold only if a
        // walk already reached them.
        if (weak(p, p->wideTrackCount))
            break;
        const std::uint32_t g = static_cast<std::uint32_t>(freshWindowNumber(engine, component));
        // One mark per region: a track is counted once within a region, though another region may
        // count it again.
        const std::int32_t mark = engine.passStamp.fetch_add(1, std::memory_order_acq_rel) + 1;
        a->windowNumber = b->windowNumber = g;
        a->visitMark = b->visitMark = v;
        p->visitStamp = v;
        VM_RETURN_IF_FAILED(context.queue.setSize(0));
        VM_RETURN_IF_FAILED(context.queue.push(a));
        VM_RETURN_IF_FAILED(context.queue.push(b));
        for (std::uint64_t q = 0; q < context.queue.size(); ++q) {
            SfmCamera* image = context.queue.data()[q];
            double centre[3];
            centreOf(*image, centre);
            for (SfmFeature* f = image->observations; f; f = f->nextObservation) {
                SfmPoint* track = f->point;
                if (!usable(engine.tracks, track) || (track->flags & kPointPoorlyConditioned) || track->passStamp == mark)
                    continue;
                bool qualifies = hasMeasuredDepth(*f);
                if (!qualifies) {
                    double d1[3];
                    directionTo(centre, track->position, d1);
                    for (const PointObservationNode* node = track->observations; node && !qualifies;
                         node = node->next) {
                        const SfmCamera* other = node->feature->camera;
                        // The second ray must come from a camera already in this region: the
                        // window number names the region, and the visit mark rules out numbers
                        // left from earlier runs.
                        if (node->feature == f || other->windowNumber != g || other->visitMark != v ||
                            !other->savedBlock)
                            continue;
                        double c2[3], d2[3];
                        centreOf(*other, c2);
                        directionTo(c2, track->position, d2);
                        qualifies = d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2] < kQualifyingCosine;
                    }
                }
                // The track stays unmarked, so it gets another chance when a later camera of the
                // region that also sees it is taken from the queue.
                if (!qualifies)
                    continue;
                track->passStamp = mark;
                // Every observer is credited, including cameras not reached yet. These credits are
                // what lets a neighbour into the region below, so the tracks have to be handled
                // before the pairs.
                for (const PointObservationNode* node = track->observations; node; node = node->next) {
                    SfmCamera* observer = node->feature->camera;
                    if (track->flags & kPointControl)
                        ++observer->trustedPointCount;
                    else
                        ++observer->normalPointCount;
                }
            }
            for (SfmCameraPair* pq = image->pairs; pq; pq = nextPairOf(pq, image)) {
                if (!(pq->flags & kPairAccepted))
                    continue;
                SfmCamera* other = partnerOf(pq, image);
                // With a growthMinimum of 10, a neighbour credited with 9 normal points and too
                // few trusted ones is passed over for now. It may still be reached through a later
                // camera, after more tracks have qualified.
                if (other->normalPointCount < minPoints && other->trustedPointCount < kMinTrustedCount)
                    continue;
                if (weak(pq, pq->sharedTrackCount))
                    continue;
                // The pair is stamped even if the other camera is already in the region; otherwise
                // pairs that close a loop would be demoted although they hold.
                pq->visitStamp = v;
                if (other->visitMark != v) {
                    other->windowNumber = g;
                    other->visitMark = v;
                    VM_RETURN_IF_FAILED(context.queue.push(other));
                }
            }
        }
    }
    HRESULT result = 1;
    for (std::uint64_t k = 0; k < count; ++k) {
        SfmCameraPair* p = pairs[k];
        if (p->visitStamp == v)
            continue;
        std::lock_guard<CriticalSection> lock(engine.mainLock);
        // Here the shared count decides: a pair with enough shared tracks that was not reached
        // only loses its place, while one short of them is discarded.
        demotePair(engine.pairGraph, p, weak(p, p->sharedTrackCount));
        result = 0;
    }
    return result;
}

// Moves every part that flagged pairs no longer connect to the rest into a component of its own.
// Returns 0 when something moved out and 1 when the component kept all its cameras. Of several
// anchored cameras the last in list order is the anchor, and the part holding it stays.
HRESULT splitComponent(ComponentRepairContext& context, SfmComponent* component)
{
    if (!context.engine || !component)
        return E_INVALIDARG;
    SfmEngine& engine = *context.engine;
    const std::int32_t s = engine.splitCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
    SfmCamera* previous = nullptr;
    SfmCamera* anchor = nullptr;
    std::uint64_t remaining = 0;
    for (SfmCamera* image = component->firstCamera; image; image = image->nextInComponent) {
        // The walk below runs backwards over this link because moving a part rewrites
        // nextInComponent. The split stamp on every member lets finishSplitComponent recognise
        // former companions after the move.
        image->scratchLink = previous;
        image->splitStamp = s;
        if ((image->flags & kCameraAnchored) == kCameraAnchored)
            anchor = image;
        previous = image;
        ++remaining;
    }
    const std::int32_t v = engine.searchStamp.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (!previous)
        return 1;
    bool split = false;
    GrowableArray<SfmCamera*> part;
    for (SfmCamera* image = previous; image;) {
        SfmCamera* before = image->scratchLink;
        if (image->visitMark == v || image->component != component) {
            image = before;
            continue;
        }
        VM_RETURN_IF_FAILED(walkPart(context, component, image, v));
        const std::uint64_t size = context.queue.size();
        // A part as large as what is left means there is nothing more to separate. Without an
        // anchor, 10 cameras in parts of 7 and 3 lose whichever part is walked first, and the
        // other then equals the remainder and stays, so the component is not emptied.
        if (size >= remaining)
            break;
        bool holdsAnchor = false;
        SfmCamera* partAnchor = nullptr;
        for (std::uint64_t k = 0; k < size; ++k) {
            SfmCamera* c = context.queue.data()[k];
            holdsAnchor = holdsAnchor || c == anchor;
            if ((c->flags & kCameraAnchored) == kCameraAnchored)
                partAnchor = c;
        }
        if (!holdsAnchor) {
            // A part with an anchored camera of its own is not moved out; it is tied to the
            // component's anchor by a link between the two cameras.
            if (partAnchor && anchor) {
                VM_RETURN_IF_FAILED(linkRigCameras(engine, partAnchor, anchor));
            } else {
                VM_RETURN_IF_FAILED(part.setSize(0));
                VM_RETURN_IF_FAILED(part.append(context.queue.data(), size));
                VM_RETURN_IF_FAILED(moveImagesToNewComponent(context, component, size, part.data(), s));
                remaining -= size;
                split = true;
            }
        }
        image = before;
    }
    if (!split)
        return 1;
    // The moved parts were finished one by one; the old component is finished last, when its
    // camera list is final.
    VM_RETURN_IF_FAILED(finishSplitComponent(engine, component, s));
    return 0;
}

// Gives each point of the component's list to the component that now holds its cameras. A point
// whose observers share one component moves or stays whole; one spread over several is divided by
// splitPoint, which goes by pairs, so even observers within one component may end up with separate
// points.
HRESULT rehomeTracks(ComponentRepairContext& context, SfmComponent* component)
{
    if (!context.engine || !component)
        return E_INVALIDARG;
    SfmPoint* sentinel = &component->pointSentinel;
    // Points moved or split go to the front of other lists (or of this one):
    // collect first, then handle each once.
    GrowableArray<SfmPoint*> points;
    for (SfmPoint* p = sentinel->next; p && p != sentinel; p = p->next)
        VM_RETURN_IF_FAILED(points.push(p));
    for (std::uint64_t k = 0; k < points.size(); ++k) {
        SfmPoint* p = points.data()[k];
        if (!p->observations)
            continue;
        SfmComponent* home = p->observations->feature->camera->component;
        bool spread = false;
        for (const PointObservationNode* node = p->observations->next; node && !spread; node = node->next)
            spread = node->feature->camera->component != home;
        if (spread) {
            VM_RETURN_IF_FAILED(splitPoint(context, p));
        } else if (home && home != component) {
            unlinkPoint(p);
            pushFront(home, p);
        }
    }
    return S_OK;
}

// Hands the lists of the repaired component to the components its cameras now belong to. Each list
// is detached before it is walked, so nodes pushed back onto this same component are not met
// again.
HRESULT redistributeComponentLists(ComponentRepairContext& context, SfmComponent* component)
{
    if (!context.engine || !component)
        return E_INVALIDARG;
    SfmEngine& engine = *context.engine;
    // Whether a component took part in this repair: the repaired one or a
    // part moved out of it.
    auto fromRepair = [&](const SfmComponent* k) {
        if (k == component)
            return true;
        for (std::uint64_t i = 0; i < context.newComponents.size(); ++i)
            if (context.newComponents.data()[i] == k)
                return true;
        return false;
    };
    // 1. Accepted pairs still linked from a component follow their first
    // camera; the node of a demoted pair gives back its reference.
    PairLinkNode* links = component->linkPairs;
    component->linkPairs = nullptr;
    while (PairLinkNode* node = links) {
        links = node->next;
        SfmCameraPair* pair = node->pair;
        SfmComponent* home = pair->cameras[0]->component;
        // The node itself changes lists, so the reference it holds on the pair stays as it is.
        if ((pair->flags & kPairLinkedFromComponent) && home) {
            node->next = home->linkPairs;
            home->linkPairs = node;
            continue;
        }
        std::lock_guard<CriticalSection> lock(engine.mainLock);
        engine.pairGraph.retirePairReference(pair);
        engine.schedule.giveBackLinkNode(node);
    }
    // 2. Deferred pairs wait with the component that now holds the camera
    // through which they were deferred here (the first camera when both
    // were).
    PairLinkNode* pending = component->pendingPairs;
    component->pendingPairs = nullptr;
    while (PairLinkNode* node = pending) {
        pending = node->next;
        SfmCamera* const* cameras = node->pair->cameras;
        // The second camera decides only when its component took part in the repair and the first
        // one's did not. If the first camera sits in an outside component and the second in a part
        // just split off, the pair waits with that part.
        SfmComponent* home = fromRepair(cameras[0]->component) || !fromRepair(cameras[1]->component)
                                 ? cameras[0]->component
                                 : cameras[1]->component;
        if (!home)
            home = component;
        node->next = home->pendingPairs;
        home->pendingPairs = node;
    }
    // 3. Cameras waiting for an adjustment follow their cameras.
    SfmCamera* waiting = component->pendingCameras;
    component->pendingCameras = nullptr;
    while (SfmCamera* c = waiting) {
        waiting = c->pendingNext;
        SfmComponent* home = c->component;
        // A camera without a component has no list to wait in; its pending flag goes too, so that
        // flag and list agree.
        if (!home) {
            c->pendingNext = nullptr;
            c->flags &= ~kCameraPending;
            continue;
        }
        c->pendingNext = home->pendingCameras;
        home->pendingCameras = c;
    }
    return 0;
}

HRESULT repairComponent(ComponentRepairContext& context, SfmComponent* component)
{
    return runRepair(context, component, [](HRESULT confirmed) { return confirmed == 0; });
}

// Repairs by adjusted window instead of by whole component. Each chain is tallied and revalidated
// before the next, because both steps share the worklist. All windows are worked through even
// after one loses a pair, and the split follows once at the end. Returns 0 straight away when
// there are no adjusted windows, and 1 when every chain held.
HRESULT repairComponentChains(ComponentRepairContext& context, SfmComponent* component)
{
    if (!context.engine || !component)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(context.newComponents.setSize(0));
    if (!component->adjustedWindows)
        return 0;
    bool confirmed = true;
    for (AdjustmentWindow* w = component->adjustedWindows; w; w = w->next) {
        VM_RETURN_IF_FAILED(tallyImageChainPairs(context, w->cameras));
        const HRESULT chain = revalidatePairs(context, component);
        VM_RETURN_IF_FAILED(chain);
        confirmed = confirmed && chain == 1;
    }
    if (confirmed)
        return 1;
    return splitAndRedistribute(context, component);
}

// The split and the redistribution run even if every pair held, so cameras that no flagged pair
// connects are separated as well. A failed revalidation still ends the repair first.
HRESULT repairComponentForced(ComponentRepairContext& context, SfmComponent* component)
{
    return runRepair(context, component, [](HRESULT) { return true; });
}

// Rebuilds what a component derives from its cameras after its camera list has changed: flags,
// camera count, state and links across. Pairs that the split cut are queued for another look.
HRESULT finishSplitComponent(SfmEngine& engine, SfmComponent* component, std::int32_t stamp)
{
    if (!component)
        return E_INVALIDARG;
    engine.componentsSplit = 1;
    // The prior words start again from the cameras the component now holds;
    // only the oriented bit of the old OR stays.
    component->flags &= kComponentOriented;
    // All bits start set because the cameras' words are ANDed in: 0x6 and 0x3 leave 0x2, the bits
    // every camera that is not spare has. The flags are ORed instead, so one camera is enough to
    // set a bit.
    component->givenFlags = 0xFFFFFFFFu;
    std::uint32_t cameras = 0;
    bool depths = false;
    for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent) {
        ++cameras;
        depths = depths || (c->savedBlock && c->savedBlock->depthCount > 0);
        if (!(c->flags & kCameraSpare)) {
            c->flags &= ~kCameraLinkedAcross;
            component->givenFlags &= c->givenComponentFlags;
            component->flags |= c->componentFlagsAtSetUp;
        }
        // Each camera gets a match group of its own, since the camera index is part of the number.
        c->matchGroup = c->cameraIndex | kSplitMatchGroup;
    }
    // This needs a second pass: a pair sets the linked flag on both its cameras, and clearing
    // within the same loop would wipe flags already set on cameras further down the list.
    for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent) {
        for (SfmCameraPair* p = c->pairs; p; p = nextPairOf(p, c)) {
            SfmCamera* other = partnerOf(p, c);
            if (other->component == component) {
                if (p->flags & kPairLinkedFromComponent) {
                    c->flags |= kCameraLinkedAcross;
                    other->flags |= kCameraLinkedAcross;
                }
            } else if (other->splitStamp == stamp && (p->flags & kPairReexamineMask) == kPairSameComponent) {
                // Only pairs to cameras that carried this split's stamp get here, so pairs to
                // components that were separate before are not queued.
                std::lock_guard<CriticalSection> lock(engine.mainLock);
                p->flags |= kPairReexamine;
                VM_RETURN_IF_FAILED(engine.schedule.reexaminePairs.push(p));
            }
        }
        // Remembered correspondences with cameras of other components can
        // no longer become points.
        std::lock_guard<CriticalSection> lock(engine.mainLock);
        // The next link is read before the drop. If it is the partner of the link being dropped,
        // the walk steps past it, so that it does not go on from a link that goes with the drop.
        for (FeatureLink* link = c->featureLinks; link;) {
            FeatureLink* next = link->next;
            const FeatureLink* partner = link->partner;
            const SfmCamera* other = partner && partner->feature ? partner->feature->camera : nullptr;
            if (other && other->component != component) {
                if (next == partner)
                    next = partner->next;
                dropFeatureLink(engine, c, link);
            }
            link = next;
        }
    }
    component->cameraCountInComponent = static_cast<std::int32_t>(cameras);
    // A single camera still counts as a full component when it has measured depths.
    component->state = cameras > 1 || depths ? kSlotComponent : kSlotSingleCamera;
    engine.progressTotal.fetch_add(4, std::memory_order_relaxed);
    return S_OK;
}

// Renumbers cameras from the second window number of the first pair to the first one, so that two
// joined windows carry one number. It spreads from the cameras of the accepted pairs given;
// cameras with the old number that neither tracks nor pairs connect to them keep it. An empty
// list, or a first pair without both cameras, changes nothing and succeeds.
HRESULT relabelWindowNumbers(BundleAdjustmentWorkspace& workspace, SfmComponent* component, std::uint32_t pairCount,
                             SfmCameraPair* const* pairs)
{
    if (!workspace.engine || !component || (pairCount && !pairs))
        return E_INVALIDARG;
    if (pairCount == 0 || !pairs[0] || !pairs[0]->cameras[0] || !pairs[0]->cameras[1])
        return S_OK;
    SfmEngine& engine = *workspace.engine;
    const std::uint32_t stamp =
        static_cast<std::uint32_t>(engine.problemCounter.fetch_add(1, std::memory_order_acq_rel) + 1);
    const std::uint32_t a = pairs[0]->cameras[0]->windowNumber;
    const std::uint32_t b = pairs[0]->cameras[1]->windowNumber;
    if (a == b)
        return S_OK;
    GrowableArray<SfmCamera*> queue;
    // The number itself serves as the visited mark: when 7 becomes 4, a renumbered camera no
    // longer carries 7 and cannot be queued twice. A camera numbered 9 is left alone and the
    // spread does not pass through it.
    auto relabel = [&](SfmCamera* c) -> HRESULT {
        if (!c || c->windowNumber != b)
            return S_OK;
        c->windowNumber = a;
        return queue.push(c);
    };
    for (std::uint32_t i = 0; i < pairCount; ++i) {
        SfmCameraPair* pair = pairs[i];
        if (!pair || !(pair->flags & kPairAccepted))
            continue;
        VM_RETURN_IF_FAILED(relabel(pair->cameras[0]));
        VM_RETURN_IF_FAILED(relabel(pair->cameras[1]));
    }
    for (std::uint64_t q = 0; q < queue.size(); ++q) {
        SfmCamera* c = queue.data()[q];
        for (SfmFeature* f = c->observations; f; f = f->nextObservation) {
            SfmPoint* p = f->point;
            // The stamp lets each point's observers be scanned once, however many of the queued
            // cameras see it.
            if (!p || p == &engine.tracks.rejectedPointMarker || p->stamp == stamp)
                continue;
            p->stamp = stamp;
            std::uint32_t k = 0;
            for (const PointObservationNode* node = p->observations; node && k < p->observationCount;
                 node = node->next, ++k)
                VM_RETURN_IF_FAILED(relabel(node->feature->camera));
        }
        // Pairs are followed besides tracks, so a camera that shares no usable point with the
        // queue is still renumbered if a marked or accepted pair joins it.
        for (SfmCameraPair* pair = c->pairs; pair; pair = nextPairOf(pair, c)) {
            if (pair->flags & (kPairMarked | kPairAccepted))
                VM_RETURN_IF_FAILED(relabel(partnerOf(pair, c)));
        }
    }
    return S_OK;
}

} // namespace vm
