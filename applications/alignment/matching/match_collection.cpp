#include "applications/alignment/matching/match_collection.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vm {

namespace {

// The bounds are read by matcher threads without the lock.
std::uint32_t loadBound(SfmFeature* f)
{
    return std::atomic_ref<std::uint32_t>(f->minDistance).load(std::memory_order_relaxed);
}

HRESULT queueForQuery(MatcherState& matching, SfmFeature* feature)
{
    if (feature->flags & kFeatureQueued)
        return S_OK;
    SfmFeature** slot = nullptr;
    VM_RETURN_IF_FAILED(matching.filling().takeNextSlot(&slot));
    *slot = feature;
    feature->flags |= kFeatureQueued;
    return S_OK;
}

HRESULT recordMatch(PairGraph& pairGraph, SfmCameraPair* pair, SfmFeature* query, SfmFeature* found,
                    std::uint32_t distance)
{
    FeatureMatch* node = pairGraph.freeMatches;
    if (node != nullptr)
        pairGraph.freeMatches = node->next;
    else
        VM_RETURN_IF_FAILED(pairGraph.matchPool.takeNextSlot(&node));
    node->first = query->index;
    node->second = found->index;
    node->distance = distance;
    node->flags = 0;
    const int list = query->cameraIndex < found->cameraIndex ? 0 : 1;
    node->next = pair->matches[list];
    pair->matches[list] = node;
    if (list == 0)
        ++pair->forwardCount;
    else
        ++pair->reverseCount;
    return S_OK;
}

} // namespace

HRESULT collectDescriptorMatches(SfmEngine& engine, SfmFeature* query, ImageMatchCandidate* touched)
{
    if (touched == nullptr)
        return S_OK;
    // The bounds are atomic words every matcher thread lowers, and the
    // settings and the camera count are fixed before matching starts: the
    // tightening and the ratio test need no lock. The match groups (which
    // registration rewrites for its clones), the pair graph, the query queue
    // and the features' flags are the main lock's, so it is taken at the
    // first candidate that passes the ratio test and held to the end; a
    // query whose candidates all fail it never waits for the lock.
    std::unique_lock<CriticalSection> guard(engine.mainLock, std::defer_lock);

    std::uint32_t a = loadBound(query);
    for (ImageMatchCandidate* c = touched; c != nullptr; c = c->next)
        a = std::min({a, c->secondDistance, std::max(c->bestDistance, loadBound(c->best))});
    lowerDescriptorBound(query, a);

    const std::uint32_t ratio = static_cast<std::uint32_t>(engine.settings.ratioFactor);
    const std::uint32_t minimum = static_cast<std::uint32_t>(std::max(0, engine.settings.minInliers));
    if (query->cameraIndex >= engine.inputs.cameraCount)
        return E_INVALIDARG;
    SfmCamera* queryCamera = &engine.inputs.cameras[query->cameraIndex];
    for (ImageMatchCandidate* c = touched; c != nullptr; c = c->next) {
        SfmFeature* found = c->best;
        const std::uint32_t b = c->bestDistance;
        lowerDescriptorBound(found, std::max(a, b));
        if (!ratioTestAccepts(b, ratio, a))
            continue;
        if (!guard.owns_lock())
            guard.lock();
        if (found->cameraIndex >= engine.inputs.cameraCount)
            return E_INVALIDARG;
        SfmCamera* foundCamera = &engine.inputs.cameras[found->cameraIndex];
        if (queryCamera->matchGroup == foundCamera->matchGroup)
            continue;
        SfmCameraPair* pair = engine.pairGraph.findPair(query->cameraIndex, found->cameraIndex);
        if (pair == nullptr)
            VM_RETURN_IF_FAILED(engine.pairGraph.createPair(queryCamera, foundCamera, &pair));
        if (pair == &engine.pairGraph.deadPairMarker)
            continue;
        VM_RETURN_IF_FAILED(recordMatch(engine.pairGraph, pair, query, found, b));
        VM_RETURN_IF_FAILED(queueForQuery(engine.matching, found));
        pair->flags &= ~kPairStaleOnNewMatch;
        if (!(pair->flags & kPairSameComponent) && pair->forwardCount >= minimum && pair->reverseCount >= minimum)
            VM_RETURN_IF_FAILED(engine.pairGraph.activatePair(pair));
        SfmComponent* component = pair->cameras[0]->component;
        if (component != nullptr && component == pair->cameras[1]->component) {
            if (engine.registrationPhase) {
                pair->inlierCount = std::min(pair->forwardCount, pair->reverseCount);
                if (!(pair->flags & kPairRefilter)) {
                    VM_RETURN_IF_FAILED(engine.matching.refilterPairs.push(pair));
                    pair->flags |= kPairRefilter;
                }
            } else if ((pair->flags & kPairVerified) && !(pair->flags & (kPairRefilterExempt | kPairRefilter))) {
                pair->flags |= kPairRefilter;
            }
        }
    }
    return S_OK;
}

HRESULT SfmEngine::onDescriptorMatches(SfmFeature* query, ImageMatchCandidate* touched)
{
    return collectDescriptorMatches(*this, query, touched);
}

} // namespace vm
