/*
 * Keeps the pair records of a camera graph in step across three structures: a hash map keyed by
 * the two camera numbers, a doubly linked list per camera, and a queue of pairs waiting for work.
 * createPair puts a record into the map only; activatePair then links it into both cameras' lists
 * and may queue it. Reference counts decide when freePair returns a record to the free list for
 * createPair to reuse. freePair does not touch the map, whose entries change through killPair and
 * removePairMapEntry. Nothing here takes a lock.
 */
#include "applications/alignment/engine/pair_graph.h"

#include "applications/core/base/memory.h"

#include <cstring>
#include <utility>

namespace vm {
// Frees just the bucket array; the nodes it points at are slots of pairNodes_.
PairGraph::~PairGraph() { freeBlock(pairBuckets_); }

void PairGraph::linkPairToCameras(SfmCameraPair* pair)
{
    // A pair sits in two lists at once, with one link per side. A neighbour may hold the shared
    // camera on its other side: in camera 5's list, pair (2,5) uses links[1] and pair (5,9) uses
    // links[0].
    for (int side = 0; side < 2; ++side) {
        SfmCamera* camera = pair->cameras[side];
        SfmCameraPair* head = camera->pairs;
        pair->links[side].previous = nullptr;
        pair->links[side].next = head;
        if (head)
            head->links[head->cameras[0] == camera ? 0 : 1].previous = pair;
        camera->pairs = pair;
    }
}

void PairGraph::unlinkPairFromCameras(SfmCameraPair* pair)
{
    for (int side = 0; side < 2; ++side) {
        SfmCamera* camera = pair->cameras[side];
        SfmCameraPair* previous = pair->links[side].previous;
        SfmCameraPair* next = pair->links[side].next;
        // A pair that was never linked has null links and is no list's head, so unlinking it
        // changes nothing.
        if (previous)
            previous->links[previous->cameras[0] == camera ? 0 : 1].next = next;
        else if (camera->pairs == pair)
            camera->pairs = next;
        if (next)
            next->links[next->cameras[0] == camera ? 0 : 1].previous = previous;
        pair->links[side] = PairLink{};
    }
}

HRESULT PairGraph::activatePair(SfmCameraPair* pair)
{
    ++pair->refCount;
    linkPairToCameras(pair);
    // One laser scan among the two cameras is enough to select the scan threshold.
    const bool scan = ((pair->cameras[0]->flags | pair->cameras[1]->flags) & kCameraLaserScan) != 0;
    pair->requiredInliers = scan ? settings_->requiredInliersScan : settings_->requiredInliers;
    if (pair->cameras[0]->component && pair->cameras[0]->component == pair->cameras[1]->component) {
        pair->flags |= kPairSameComponent;
        return S_OK;
    }
    pair->flags |= kPairSameComponent | kPairQueued;
    return queuePair(pair);
}

HRESULT PairGraph::queuePair(SfmCameraPair* pair)
{
    if (pairQueueCount_ == pairQueue_.capacity())
        VM_RETURN_IF_FAILED(pairQueue_.addChunk());
    pairQueue_[pairQueueCount_++] = pair;
    return S_OK;
}

void PairGraph::freePair(SfmCameraPair* pair)
{
    // The reference to each list head leaves it null, so a second call finds no matches to hand
    // back.
    for (FeatureMatch*& list : pair->matches) {
        while (list) {
            FeatureMatch* next = list->next;
            list->next = freeMatches;
            freeMatches = list;
            list = next;
        }
    }
    if (!(pair->flags & kPairRetired))
        unlinkPairFromCameras(pair);
    pair->flags = (pair->flags & kPairKeptOnFree) | kPairRetired;
    // With references left, the record stays out of the free list. If killPair lowers the count
    // from 2 to 1, the last release calls freePair again, which skips the unlinking and recycles
    // the record.
    if (pair->refCount == 0) {
        pair->nextFree = freePairs;
        freePairs = pair;
    }
}

void PairGraph::releasePairReference(SfmCameraPair* pair)
{
    pair->flags &= ~kPairQueued;
    if (pair->refCount-- == 1)
        freePair(pair);
}

// Unlike releasePairReference, leaves kPairQueued set while other references remain.
void PairGraph::retirePairReference(SfmCameraPair* pair)
{
    if (pair->refCount-- == 1)
        freePair(pair);
}

void PairGraph::killPair(SfmCameraPair* pair)
{
    std::uint32_t a = pair->cameras[0]->cameraIndex;
    std::uint32_t b = pair->cameras[1]->cameraIndex;
    const std::uint32_t lo = a < b ? a : b;
    const std::uint32_t hi = a < b ? b : a;
    if (pairBucketCount_) {
        for (PairMapNode* node = pairBuckets_[pairMapHash(lo, hi) % pairBucketCount_]; node; node = node->next) {
            if (node->lo == lo && node->hi == hi) {
                // The entry stays in the map, so findPair returns the marker's address, not null,
                // for these cameras; callers must compare with it before using the result.
                node->pair = &deadPairMarker;
                break;
            }
        }
    }
    --pair->refCount;
    freePair(pair);
}

bool PairGraph::removePairMapEntry(std::uint32_t a, std::uint32_t b, const SfmCameraPair* pair)
{
    if (!pairBucketCount_)
        return false;
    const std::uint32_t lo = a < b ? a : b;
    const std::uint32_t hi = a < b ? b : a;
    for (PairMapNode** link = &pairBuckets_[pairMapHash(lo, hi) % pairBucketCount_]; *link; link = &(*link)->next) {
        PairMapNode* node = *link;
        // Comparing the pair too spares an entry that now holds the dead marker or another record.
        if (node->lo != lo || node->hi != hi || node->pair != pair)
            continue;
        *link = node->next;
        node->pair = nullptr;
        node->next = freePairNodes_;
        freePairNodes_ = node;
        --pairMapCount_;
        return true;
    }
    return false;
}

SfmCameraPair* PairGraph::findPair(std::uint32_t a, std::uint32_t b) const
{
    if (!pairBucketCount_)
        return nullptr;
    const std::uint32_t lo = a < b ? a : b;
    const std::uint32_t hi = a < b ? b : a;
    for (PairMapNode* node = pairBuckets_[pairMapHash(lo, hi) % pairBucketCount_]; node; node = node->next) {
        if (node->lo == lo && node->hi == hi)
            return node->pair;
    }
    return nullptr;
}

HRESULT PairGraph::rehashPairMap(std::uint64_t buckets)
{
    if (buckets == 0)
        buckets = 4;
    // The old table stays in place until the new one is allocated, so a failure changes nothing.
    // Nodes are relinked, not copied.
    PairMapNode** fresh = allocateZeroed<PairMapNode*>(buckets);
    if (!fresh)
        return E_OUTOFMEMORY;
    for (std::uint64_t b = 0; b < pairBucketCount_; ++b) {
        PairMapNode* node = pairBuckets_[b];
        while (node) {
            PairMapNode* next = node->next;
            PairMapNode*& head = fresh[pairMapHash(node->lo, node->hi) % buckets];
            node->next = head;
            head = node;
            node = next;
        }
    }
    freeBlock(pairBuckets_);
    pairBuckets_ = fresh;
    pairBucketCount_ = buckets;
    return S_OK;
}

HRESULT PairGraph::createPair(SfmCamera* a, SfmCamera* b, SfmCameraPair** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!a || !b || a == b)
        return E_INVALIDARG;
    // Grows at an average of four entries per bucket: 4 buckets become 8 once 16 pairs are stored.
    // It also ensures a non-zero divisor for the hash below.
    if (pairBucketCount_ == 0 || pairMapCount_ / 4 >= pairBucketCount_)
        VM_RETURN_IF_FAILED(rehashPairMap(pairBucketCount_ * 2));
    // Take both records before changing anything, so a failure leaves the
    // map and the pools as they were.
    PairMapNode* node = freePairNodes_;
    if (!node && pairNodes_.handedOut() == pairNodes_.capacity())
        VM_RETURN_IF_FAILED(pairNodes_.addChunk());
    SfmCameraPair* pair = freePairs;
    if (!pair && pairPool.handedOut() == pairPool.capacity())
        VM_RETURN_IF_FAILED(pairPool.addChunk());
    if (node)
        freePairNodes_ = node->next;
    else
        (void)pairNodes_.takeNextSlot(&node);
    // nextFree must be read before the record is zeroed below.
    if (pair)
        freePairs = pair->nextFree;
    else
        (void)pairPool.takeNextSlot(&pair);

    std::memset(static_cast<void*>(pair), 0, sizeof *pair);
    // Cameras 7 and 3 are stored as 3 and 7, matching the lo/hi order that look-ups use.
    if (a->cameraIndex > b->cameraIndex)
        std::swap(a, b);
    pair->cameras[0] = a;
    pair->cameras[1] = b;
    pair->refCount = 1;
    pair->flags = 0;
    pair->origin = pair;
    pair->expectedFraction = 0.95f;
    pair->keptFraction = 0.95f;
    pair->weight = 1.0f;
    pair->inlierRatio = 100.0f;
    node->lo = a->cameraIndex;
    node->hi = b->cameraIndex;
    node->pair = pair;
    PairMapNode*& head = pairBuckets_[pairMapHash(node->lo, node->hi) % pairBucketCount_];
    node->next = head;
    head = node;
    ++pairMapCount_;
    *out = pair;
    return S_OK;
}

} // namespace vm
