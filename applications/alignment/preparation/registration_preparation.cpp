/*
 * Brings imported components into the state that registration starts from. registerImages links
 * the control observations, then gives each used component slot its depth points, the chain in
 * prepareImportedComponent and a place in the work list; after that it marks the given pairs and
 * has the listed components repaired in parallel. The pairs' inlier counts carry the result from
 * step to step: countStoredSupport raises them and selectImportedLinks ranks by them. A failure
 * skips the remaining steps, but the lists are still reset and the stage is still ended.
 */
#include "applications/alignment/preparation/registration_preparation.h"
#include "applications/alignment/engine/pair_links.h"

#include "applications/alignment/constraints/constraint_setup.h"
#include "applications/alignment/constraints/control_links.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/growth/component_passes.h"
#include "applications/alignment/growth/registration_loop.h"
#include "applications/alignment/registration/component_repair.h"
#include "applications/alignment/registration/work_list_passes.h"
#include "applications/alignment/seeds/seed_pairs.h"
#include "applications/alignment/tracks/point_batches.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/geometry/union_find.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/component/component.h"

#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace vm {

namespace {

// The value of an entry whose bytes are all 0xFF, which is how the index tables below are filled
// before use.
constexpr std::uint32_t kNoCamera = 0xFFFFFFFFu;

// The support of the pairs of the component's cameras from the run
// component's stored points.
HRESULT countStoredSupport(SfmEngine& engine, SfmComponent& component)
{
    // The first camera that has a run component speaks for the whole component; the cameras after
    // it are not asked.
    SfmCamera* holder = nullptr;
    for (SfmCamera* c = component.firstCamera; c && !holder; c = c->nextInComponent)
        if (c->runComponent)
            holder = c;
    if (!holder)
        return S_OK;
    Holder<IComponent> run;
    // Missing support is no error: without the interface, the points or the map the function
    // returns S_OK, the pairs keep their counts and the preparation goes on.
    if (FAILED(holder->runComponent->QueryInterface(iidOf<IComponent>(), reinterpret_cast<void**>(run.put()))) || !run)
        return S_OK;
    const std::uint32_t n = run->getCameraCount();
    TrackPoint* points = nullptr;
    std::int32_t pointCount = 0;
    if (FAILED(run->getPoints(&points, &pointCount)) || pointCount <= 0 || !points)
        return S_OK;
    CountedBuffer<std::uint32_t> map;
    if (FAILED(map.reallocateFilled(n, 0xFF)))
        return S_OK;
    // A new stamp marks this component's cameras, so membership is one comparison below and old
    // marks need no clearing.
    const std::uint32_t stamp = engine.firstStamp++;
    for (SfmCamera* c = component.firstCamera; c; c = c->nextInComponent)
        c->cycleMark = stamp;
    for (std::uint32_t i = 0; i < n; ++i) {
        CameraRecord record{};
        if (FAILED(run->getCamera(i, &record)) || (record.cameraFlags & kRunRecordNotUsingInput))
            continue;
        // Translates the run component's camera index into the engine's by way of the input id.
        // The entry stays kNoCamera when the id is unknown or the camera belongs to another
        // component, and the point loop then skips its observations.
        const auto* node = engine.inputs.inputIdMap.find(record.inputIndex);
        if (node && node->value < engine.inputs.cameraCount && engine.inputs.cameras[node->value].cycleMark == stamp)
            map[i] = node->value;
    }
    const std::uint32_t needed = std::uint32_t(engine.settings.minInliers);
    for (std::int32_t p = 0; p < pointCount; ++p) {
        const TrackPoint& point = points[p];
        if (point.observationCount < 2 || !point.observations)
            continue;
        // Each point adds one to every pair of its mapped cameras: seen by 0, 1 and 2, it supports
        // 0-1, 0-2 and 1-2. Two observations by the same camera form no pair.
        for (std::uint32_t k = 0; k + 1 < point.observationCount; ++k) {
            const std::uint32_t ck = point.observations[k].cameraIndex;
            if (ck >= n || map[ck] == kNoCamera)
                continue; // a camera the run component does not have
            for (std::uint32_t l = k + 1; l < point.observationCount; ++l) {
                const std::uint32_t cl = point.observations[l].cameraIndex;
                if (cl >= n || map[cl] == kNoCamera)
                    continue;
                SfmCamera* a = &engine.inputs.cameras[map[ck]];
                SfmCamera* b = &engine.inputs.cameras[map[cl]];
                if (a == b || a->component != b->component)
                    continue;
                // There are three answers: a pair, null for one that has yet to be created, or the
                // shared marker, which stands for no single pair and must not be counted into.
                SfmCameraPair* pair = engine.pairGraph.findPair(a->cameraIndex, b->cameraIndex);
                if (pair == &engine.pairGraph.deadPairMarker)
                    continue;
                if (!pair)
                    VM_RETURN_IF_FAILED(engine.pairGraph.createPair(a, b, &pair));
                ++pair->inlierCount;
                // The count stays at or above the minimum for all later points, so the flag is
                // what keeps the pair from being activated again.
                if (!(pair->flags & kPairSameComponent) && pair->inlierCount >= needed)
                    VM_RETURN_IF_FAILED(engine.pairGraph.activatePair(pair));
            }
        }
    }
    return S_OK;
}

} // namespace

// Takes pairs in descending order of inliers and accepts one whenever its cameras lie in different
// trees. What the first pass leaves over feeds a second pass on a reset union-find, so the two
// forests share no pair. With A-B 50, B-C 40, A-C 30 and C-D 20, the first pass accepts A-B, B-C
// and C-D; A-C closes a loop and is accepted in the second.
HRESULT selectImportedLinks(SfmEngine& engine, SfmComponent& component)
{
    GrowableArray<SfmCameraPair*> list;
    for (SfmCamera* x = component.firstCamera; x; x = x->nextInComponent) {
        for (SfmCameraPair* p = x->pairs; p; p = nextPairOf(p, x)) {
            // A pair hangs in the lists of both its cameras; taking it from its first camera alone
            // enters it once.
            if (p->cameras[0] != x || (p->flags & kPairRigLink) || p->cameras[1]->component != &component)
                continue;
            if (p->cameras[0]->matchGroup != p->cameras[1]->matchGroup)
                p->flags |= kPairAcrossMatchGroups;
            VM_RETURN_IF_FAILED(list.push(p));
        }
    }
    // Has to come before the sort, which takes the address of element 0.
    if (list.size() == 0)
        return S_OK;
    sortPairsByInliers(&list[0], list.size());

    // Numbers the component's cameras from 0 without gaps, so the union-find needs just their
    // count. The filter above admits pairs with both cameras in this component, which is why the
    // lookups below find a number.
    CountedBuffer<std::uint32_t> number;
    VM_RETURN_IF_FAILED(number.reallocateFilled(engine.inputs.cameraCapacity, 0xFF));
    std::uint32_t cameras = 0;
    for (SfmCamera* c = component.firstCamera; c; c = c->nextInComponent)
        if (c->cameraIndex < engine.inputs.cameraCapacity)
            number[c->cameraIndex] = cameras++;
    UnionFind joined;
    std::uint64_t remaining = list.size();
    for (int pass = 0; pass < 2 && remaining > 0; ++pass) {
        VM_RETURN_IF_FAILED(resetUnionFind(joined, cameras));
        std::uint64_t stay = 0;
        for (std::uint64_t i = 0; i < remaining; ++i) {
            SfmCameraPair* p = list[i];
            const std::uint32_t a = number[p->cameras[0]->cameraIndex];
            const std::uint32_t b = number[p->cameras[1]->cameraIndex];
            // Keeps the pair for the next pass by moving it to the front of the same list. stay
            // never exceeds i, so no unread entry is overwritten, and the descending order
            // survives.
            if (unionFindRoot(joined, a) == unionFindRoot(joined, b)) {
                list[stay++] = p;
                continue;
            }
            VM_RETURN_IF_FAILED(unionFindLink(joined, a, b));
            if (p->flags & kPairSameMatchGroupKept)
                p->flags &= ~kPairAcrossMatchGroups;
            p->flags |= kPairAccepted;
            if ((p->flags & kPairAcrossMatchGroups) && !(p->cameras[0]->flags & kCameraNoDescriptors) &&
                !(p->cameras[1]->flags & kCameraNoDescriptors)) {
                // The node is taken before the link flags and the reference count change, so a
                // failure here leaves no pair marked as linked without a node.
                PairLinkNode* node = nullptr;
                VM_RETURN_IF_FAILED(engine.schedule.takeLinkNode(&node));
                p->cameras[0]->flags |= kCameraInPairGraph;
                p->cameras[1]->flags |= kCameraInPairGraph;
                p->flags |= kPairLinkedFromComponent;
                node->pair = p;
                node->next = component.linkPairs;
                component.linkPairs = node;
                // The reference held by the link node, on top of those the pair already has.
                ++p->refCount;
            }
        }
        remaining = stay;
    }
    return S_OK;
}

HRESULT prepareImportedComponent(SfmEngine& engine, SfmComponent& component)
{
    // The order matters: counting creates the pairs and their support, the selection sorts by that
    // support and fills component.linkPairs, and the last call works through that list.
    VM_RETURN_IF_FAILED(retriangulateComponentPoints(engine, &component));
    VM_RETURN_IF_FAILED(countStoredSupport(engine, component));
    VM_RETURN_IF_FAILED(selectImportedLinks(engine, component));
    return linkComponentLinkPairs(engine, &component);
}

void markGivenPairs(SfmEngine& engine)
{
    const std::uint64_t n = engine.pairGraph.pairPool.handedOut();
    for (std::uint64_t i = 0; i < n; ++i) {
        SfmCameraPair* p = &engine.pairGraph.pairPool[i];
        // The pool may hold pairs that the graph no longer returns for their two cameras; those
        // are passed over, as are pairs without both cameras.
        if (!(p->flags & kPairImportedMatches) || !p->cameras[0] || !p->cameras[1] ||
            engine.pairGraph.findPair(p->cameras[0]->cameraIndex, p->cameras[1]->cameraIndex) != p)
            continue;
        p->flags |= kPairGivenGeometry;
        p->expectedFraction = p->keptFraction = p->weight = p->inlierRatio = 1.0f;
        const SfmComponent* ca = p->cameras[0]->component;
        const SfmComponent* cb = p->cameras[1]->component;
        // A camera without a component counts as state 0.
        const std::int32_t sa = ca ? ca->state : 0, sb = cb ? cb->state : 0;
        // The number of control matches needed before the pair's own required inliers are used as
        // the bonus: 10 between two single cameras, 1 between components of another equal state, 6
        // between unequal states. Below it, the engine's minimum is added instead.
        const std::uint32_t threshold = sa == sb ? (sa == kSlotSingleCamera ? 10u : 1u) : 6u;
        const std::uint32_t bonus = p->controlCount < threshold ? std::uint32_t(engine.settings.minInliers)
                                                                : std::uint32_t(p->requiredInliers);
        p->keptCount = p->forwardCount;
        p->inlierCount = p->presetScore = p->score = p->controlCount + p->forwardCount + bonus;
        for (FeatureMatch* list : p->matches)
            for (FeatureMatch* m = list; m; m = m->next)
                m->flags |= kMatchInlier;
    }
}

HRESULT checkRegisteredComponents(SfmEngine& engine)
{
    const std::uint32_t threads = engine.threadCount ? engine.threadCount : 1;
    // One context for each thread, picked by thread number, so repairs running side by side do not
    // share one.
    std::unique_ptr<ComponentRepairContext[]> contexts(new (std::nothrow) ComponentRepairContext[threads]);
    if (!contexts)
        return E_OUTOFMEMORY;
    for (std::uint32_t t = 0; t < threads; ++t)
        VM_RETURN_IF_FAILED(initComponentRepairContext(contexts[t], &engine));
    // Read once before the loop starts, so entries appended while it runs are not visited by it.
    const std::uint64_t n = engine.schedule.workList.handedOut();
    return parallelFor(ParallelTeam(threads), n, 1, [&](std::uint64_t i, int thread) -> HRESULT {
        SfmComponent* component = nullptr;
        {
            // Held just while the entry is read; keeping it during the repair would make the
            // threads wait for each other.
            std::lock_guard<CriticalSection> lock(engine.mainLock);
            component = engine.schedule.workList[i];
        }
        const HRESULT hr = repairComponentForced(contexts[thread], component);
        // Reduces positive success codes to S_OK, so only failures are told apart.
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT SfmEngine::registerImages()
{
    StageScope timing(stageTimes, AlignmentStage::Preparation);
    if (progress)
        progress->BeginStage(kStageRegistrationPreparation, 0.05f);
    progressTotal.store(7u * inputs.cameraCount);
    schedule.registrationDone = 0;
    HRESULT hr = S_OK;
    GroundControlSet* control = nullptr;
    hr = engineGroundControl(*this, &control);
    if (SUCCEEDED(hr))
        hr = linkControlPointObservations(*this, *control);
    if (SUCCEEDED(hr)) {
        schedule.workList.rewind();
        for (std::uint32_t i = 0; i < componentSlots.count() && SUCCEEDED(hr); ++i) {
            SfmComponent& c = componentSlots[i];
            if (c.state != kSlotComponent)
                continue;
            // Stays true if every camera is both a laser scan and a rig member. Such a component
            // skips the preparation but still joins the work list.
            bool onlyScans = true;
            for (SfmCamera* x = c.firstCamera; x && SUCCEEDED(hr); x = x->nextInComponent) {
                if ((x->flags & (kCameraLaserScan | kCameraRigMember)) != (kCameraLaserScan | kCameraRigMember))
                    onlyScans = false;
                if (!x->featureArrays[2] || (x->flags & kCameraNoDepthPoints))
                    continue;
                hr = createPointsFromControlDepths(*this, *x);
                if (SUCCEEDED(hr))
                    hr = createPointsFromFeatureDepths(*this, *x);
            }
            if (SUCCEEDED(hr) && !onlyScans)
                hr = prepareImportedComponent(*this, c);
            if (SUCCEEDED(hr))
                hr = appendToWorkList(*this, &c);
        }
    }
    if (SUCCEEDED(hr)) {
        // Must follow the counting of stored support: it assigns the inlier counts, and counting
        // afterwards would add to the given values.
        markGivenPairs(*this);
        hr = checkRegisteredComponents(*this);
    }
    (void)matching.refilterPairs.setSize(0);
    // Reached after a failure as well, so the work list is left empty and a stage that was begun
    // is ended with the failing code.
    schedule.workList.rewind();
    if (progress)
        progress->EndStage(hr, nullptr);
    return hr;
}

} // namespace vm
