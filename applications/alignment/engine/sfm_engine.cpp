#include "applications/alignment/engine/sfm_engine.h"

#include "applications/alignment/engine/engine_parallel.h"
#include "applications/core/base/memory.h"

#include <cstring>
#include <new>

namespace vm {
namespace {

template <class T>
T* allocateZeroed(std::uint64_t count)
{
    const std::size_t bytes = saturatingBytes(count, sizeof(T));
    T* block = static_cast<T*>(allocateBlock(bytes));
    if (block && count)
        std::memset(static_cast<void*>(block), 0, bytes);
    return block;
}

} // namespace

SfmEngine::~SfmEngine()
{
    matching.setMatcher(nullptr);
    progress.reset();
    if (groundControl && groundControlDestroyer)
        groundControlDestroyer(groundControl);
    groundControl = nullptr;
    if (rigPools && rigPoolsDestroyer)
        rigPoolsDestroyer(rigPools);
    rigPools = nullptr;
    if (cameras) {
        for (std::uint32_t i = 0; i < cameraCapacity; ++i) {
            if (cameras[i].input)
                cameras[i].input->Release();
            if (cameras[i].runComponent)
                cameras[i].runComponent->Release();
            for (IUnknown* array : cameras[i].featureArrays)
                if (array)
                    array->Release();
        }
    }
    if (featureBlocks_) {
        for (std::uint32_t i = 0; i < cameraCapacity; ++i)
            freeBlock(featureBlocks_[i]);
    }
    freeBlock(featureBlocks_);
    freeBlock(cameras);
    freeBlock(savedBlocks);
    freeBlock(workingBlocks);
    if (threadStates) {
        for (std::uint32_t t = 0; t < threadCount; ++t)
            threadStates[t].~EngineThreadState();
    }
    freeBlock(threadStates);
    if (pairContexts && pairContextsDestroyer)
        pairContextsDestroyer(pairContexts, threadCount);
    freeBlock(pairBuckets_);
}

HRESULT SfmEngine::init(std::uint32_t inputCount, ISfmPipeline* frontEndIn, IPropertySet* store,
                        IProgressReportCallback* progressIn)
{
    if (initialised_)
        return E_UNEXPECTED;
    if (!frontEndIn || !store)
        return E_INVALIDARG;
    initialised_ = true;
    enableNestedParallelism();
    frontEnd = frontEndIn;
    {
        Holder<IStageTimesHolder> holder;
        if (SUCCEEDED(frontEnd->QueryInterface(iidOf<IStageTimesHolder>(), reinterpret_cast<void**>(holder.put()))) &&
            holder)
            stageTimes = holder->getStageTimes();
    }
    mergeFirst = 0;
    progress.retain(progressIn);
    componentSlots.setReport(progressIn);

    runStamp.store(1);
    passStamp.store(1);
    searchStamp.store(1);
    deadPairMarker.flags = kPairRetired;
    rejectedPointMarker.flags = kPointRejected;
    cameraCount = 0;

    VM_RETURN_IF_FAILED(readAlignmentSettings(store, progressIn, &settings, &detector));

    const int threads = parallelMaxThreads();
    if (threads < 0)
        return E_INVALIDARG;
    threadStates = allocateZeroed<EngineThreadState>(static_cast<std::uint64_t>(threads));
    if (!threadStates)
        return E_OUTOFMEMORY;
    threadCount = static_cast<std::uint32_t>(threads);
    for (std::uint32_t t = 0; t < threadCount; ++t) {
        new (&threadStates[t]) EngineThreadState{};
        threadStates[t].triangulator.threshold = settings.squaredError;
    }

    const std::uint64_t capacity = 3ull * inputCount + 10;
    if (capacity > 0xFFFFFFFFull)
        return E_OUTOFMEMORY;
    cameras = allocateZeroed<SfmCamera>(capacity);
    savedBlocks = allocateZeroed<AdjustedCamera>(capacity);
    workingBlocks = allocateZeroed<AdjustedCamera>(capacity);
    featureBlocks_ = allocateZeroed<SfmFeature*>(capacity);
    if (!cameras || !savedBlocks || !workingBlocks || !featureBlocks_)
        return E_OUTOFMEMORY;
    cameraCapacity = static_cast<std::uint32_t>(capacity);
    for (std::uint32_t j = 0; j < cameraCapacity; ++j) {
        SfmCamera& c = cameras[j];
        c.rigPoseIndex = -1;
        c.indexInRunComponent = -1;
        c.runComponentIndex = -1;
        c.self = &c;
        c.cameraIndex = j;
        c.workingBlock = &workingBlocks[j];
        c.savedBlock = &savedBlocks[j];
    }
    for (std::uint32_t t = 0; t < threadCount; ++t)
        threadStates[t].triangulator.cameras = workingBlocks;

    return inputIdMap.presize(inputCount > 4 ? inputCount : 4);
}

HRESULT SfmEngine::finishRun(const AlignmentRunRecord* record)
{
    Holder<ISfmRunOutput> output;
    if (!frontEnd)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(frontEnd->QueryInterface(iidOf<ISfmRunOutput>(), reinterpret_cast<void**>(output.put())));
    return writeRunComponents(frontEnd, record, output.get());
}

// ---------------------------------------------------------------------------
// Pairs.

void SfmEngine::linkPairToCameras(SfmCameraPair* pair)
{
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

void SfmEngine::unlinkPairFromCameras(SfmCameraPair* pair)
{
    for (int side = 0; side < 2; ++side) {
        SfmCamera* camera = pair->cameras[side];
        SfmCameraPair* previous = pair->links[side].previous;
        SfmCameraPair* next = pair->links[side].next;
        if (previous)
            previous->links[previous->cameras[0] == camera ? 0 : 1].next = next;
        else if (camera->pairs == pair)
            camera->pairs = next;
        if (next)
            next->links[next->cameras[0] == camera ? 0 : 1].previous = previous;
        pair->links[side] = PairLink{};
    }
}

HRESULT SfmEngine::activatePair(SfmCameraPair* pair)
{
    ++pair->refCount;
    linkPairToCameras(pair);
    const bool scan = ((pair->cameras[0]->flags | pair->cameras[1]->flags) & kCameraLaserScan) != 0;
    pair->requiredInliers = scan ? settings.requiredInliersScan : settings.requiredInliers;
    if (pair->cameras[0]->component && pair->cameras[0]->component == pair->cameras[1]->component) {
        pair->flags |= kPairSameComponent;
        return S_OK;
    }
    pair->flags |= kPairSameComponent | kPairQueued;
    return queuePair(pair);
}

HRESULT SfmEngine::queuePair(SfmCameraPair* pair)
{
    if (pairQueueCount_ == pairQueue_.capacity())
        VM_RETURN_IF_FAILED(pairQueue_.addChunk());
    pairQueue_[pairQueueCount_++] = pair;
    return S_OK;
}

void SfmEngine::freePair(SfmCameraPair* pair)
{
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
    if (pair->refCount == 0) {
        pair->nextFree = freePairs;
        freePairs = pair;
    }
}

void SfmEngine::releasePairReference(SfmCameraPair* pair)
{
    pair->flags &= ~kPairQueued;
    if (pair->refCount-- == 1)
        freePair(pair);
}

void SfmEngine::retirePairReference(SfmCameraPair* pair)
{
    if (pair->refCount-- == 1)
        freePair(pair);
}

void SfmEngine::killPair(SfmCameraPair* pair)
{
    std::uint32_t a = pair->cameras[0]->cameraIndex;
    std::uint32_t b = pair->cameras[1]->cameraIndex;
    const std::uint32_t lo = a < b ? a : b;
    const std::uint32_t hi = a < b ? b : a;
    if (pairBucketCount_) {
        for (PairMapNode* node = pairBuckets_[pairMapHash(lo, hi) % pairBucketCount_]; node; node = node->next) {
            if (node->lo == lo && node->hi == hi) {
                node->pair = &deadPairMarker;
                break;
            }
        }
    }
    --pair->refCount;
    freePair(pair);
}

bool SfmEngine::removePairMapEntry(std::uint32_t a, std::uint32_t b, const SfmCameraPair* pair)
{
    if (!pairBucketCount_)
        return false;
    const std::uint32_t lo = a < b ? a : b;
    const std::uint32_t hi = a < b ? b : a;
    for (PairMapNode** link = &pairBuckets_[pairMapHash(lo, hi) % pairBucketCount_]; *link; link = &(*link)->next) {
        PairMapNode* node = *link;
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

SfmCameraPair* SfmEngine::findPair(std::uint32_t a, std::uint32_t b) const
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

HRESULT SfmEngine::rehashPairMap(std::uint64_t buckets)
{
    if (buckets == 0)
        buckets = 4;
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

HRESULT SfmEngine::createPair(SfmCamera* a, SfmCamera* b, SfmCameraPair** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!a || !b || a == b)
        return E_INVALIDARG;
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
    if (pair)
        freePairs = pair->nextFree;
    else
        (void)pairPool.takeNextSlot(&pair);

    std::memset(static_cast<void*>(pair), 0, sizeof *pair);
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

HRESULT createSfmEngine(ISfmEngine** out, std::uint32_t inputCount, ISfmPipeline* frontEnd, IPropertySet* settings,
                        IProgressReportCallback* progress)
{
    return createObject<ISfmEngine, SfmEngine>(out, inputCount, frontEnd, settings, progress);
}

HRESULT reportEngineProgress(SfmEngine& engine, std::uint64_t done, std::uint64_t total)
{
    if (!engine.progress)
        return S_OK;
    const HRESULT hr = engine.progress->ReportProgress(static_cast<std::uint32_t>(done),
                                                       static_cast<std::uint32_t>(total));
    return FAILED(hr) ? hr : S_OK;
}

} // namespace vm
