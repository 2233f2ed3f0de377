// The collector's set-up and its stage sequence; the stages live in
// sample_collector_leaves.cpp (0x1031), sample_collector_merging.cpp (0x1032,
// 0x1033), sample_collector_support.cpp (0x1034, 0x1035) and
// sample_collector_output.cpp (0x1036).
#include "applications/mvs/fusion/sample_collector.h"

#include "applications/core/tasks/parallel.h"
#include "applications/mvs/fusion/sample_collector_steps.h"

#include <algorithm>
#include <new>

namespace vm {

using namespace collector_detail;

// Spare observations are used before a new slot is taken. A reused one still carries its old
// fields, including next, so the caller must overwrite them.
HRESULT CollectorAccumulator::newObservation(PointObservation** out)
{
    if (spare) {
        *out = spare;
        spare = spare->next;
        return S_OK;
    }
    return takeSlot(observations, out);
}

// Averages the observation means, giving little weight to those whose mean.w is well above
// rawSize. The average carries the point's own p.w, whereas a lone observation is returned whole
// with its own mean.w.
Vector4f weightedRepresentative(const FusedPoint& point)
{
    const PointObservation* o = point.observations;
    if (!o)
        return point.p;
    if (!o->next)
        return o->mean;
    double sx = 0, sy = 0, sz = 0, sw = 0;
    for (; o; o = o->next) {
        // The divisor is the series of e^c up to its square term and never falls below one half,
        // so the weight keeps its sign. For a multiplicity of 1, mean.w equal to rawSize gives c =
        // 0.001 and a weight near 1; twice rawSize gives c = 10.001 and a weight of about 1/61.
        const float c = 10.0f * (o->mean.w / point.rawSize - 0.9999f);
        const float w = float(o->multiplicity) / (1.0f + c + c * c / 2.0f);
        sx += double(w) * o->mean.x;
        sy += double(w) * o->mean.y;
        sz += double(w) * o->mean.z;
        sw += w;
    }
    return {float(sx / sw), float(sy / sw), float(sz / sw), point.p.w};
}

Vector4f smallestRepresentative(const FusedPoint& point)
{
    const PointObservation* best = point.observations;
    if (!best)
        return point.p;
    for (const PointObservation* o = best->next; o; o = o->next) {
        // The comparison is strict, so equal sizes keep the observation that comes first in the
        // list.
        if (o->mean.w < best->mean.w)
            best = o;
    }
    return best->mean;
}

SampleCollector::SampleCollector() = default;

SampleCollector::~SampleCollector() { freeAccumulators(); }

// The leaf runs go too, because they refer to accumulators by index and would be stale without
// them.
void SampleCollector::freeAccumulators()
{
    accumulators_.reset();
    accumulatorCount_ = 0;
    leafRuns_.free();
    runStart_.free();
}

void SampleCollector::prepare(const MvsGeometryParams& params, IDepthSampleSource* depthSamples,
                              ILeafDataTable* residentImages, const GridAnchor* anchor,
                              IProgressReportCallback* progress)
{
    params_ = params;
    sizeFunction_ = {params.detailMode, params.detailAdaptationStart, params.detailAdaptationScale};
    representative_ = params.leadingOne ? weightedRepresentative : smallestRepresentative;
    decimation_ = params.decimationFactor;
    mergeRatio_ = params.mergeRatio;
    samples_ = depthSamples;
    table_ = residentImages;
    progress_ = progress;
    cameraCount_ = depthSamples ? depthSamples->getCameraCount() : 0;
    pointCount_ = 0;
    // The anchor is copied, so the caller's object need not outlive this call; anchor_ has meaning
    // only while hasAnchor_ is set.
    hasAnchor_ = anchor != nullptr;
    if (anchor)
        anchor_ = *anchor;
    // runSampleCollection skips both support stages unless this exceeds 1: a filteringRadius of 2
    // with a decimationFactor of 4 gives 0.5 and skips them.
    supportRadius_ = params.filteringRadius / params.decimationFactor;
}

std::uint64_t SampleCollector::acceptedCount() const
{
    std::uint64_t k = 0;
    for (std::uint32_t a = 0; a < accumulatorCount_; ++a)
        k += accumulators_[a].acceptedCount;
    return k;
}

std::uint64_t SampleCollector::cameraObservationCount(std::uint32_t camera) const
{
    std::uint64_t k = 0;
    for (std::uint32_t a = 0; a < accumulatorCount_; ++a) {
        // A camera index beyond the array adds nothing, so an unknown camera yields 0.
        if (camera < accumulators_[a].cameraCounts.size())
            k += accumulators_[a].cameraCounts[camera].observations;
    }
    return k;
}

// Leaves are appended to out, whose earlier contents stay; after a failure it may hold part of the
// selection.
HRESULT SampleCollector::selectLeavesInBox(IDepthSampleSource* samples, const Vector4f& boxMin, const Vector4f& boxMax,
                                           GrowableArray<std::uint32_t>& out)
{
    if (!samples)
        return E_INVALIDARG;
    // An explicit stack in the order of the recursive walk (first child,
    // then second); the stored object's children come after their parents,
    // so the walk ends.
    GrowableArray<std::int32_t> stack;
    VM_RETURN_IF_FAILED(stack.push(samples->getRoot()));
    const std::uint32_t nodeCount = samples->getNodeCount();
    const std::uint32_t leafCount = samples->getLeafCount();
    while (!stack.empty()) {
        const std::int32_t i = stack[stack.size() - 1];
        (void)stack.setSize(stack.size() - 1);
        if (i >= 0) {
            if (std::uint32_t(i) >= nodeCount)
                return E_INVALIDARG;
            const DepthSampleNode* node = samples->getNode(std::uint32_t(i));
            // The stack is last in, first out, so second is pushed ahead of first to have first
            // visited earlier.
            VM_RETURN_IF_FAILED(stack.push(node->second));
            VM_RETURN_IF_FAILED(stack.push(node->first));
            continue;
        }
        // Negative references are leaves, stored as the complement of their index: -1 is leaf 0
        // and -3 is leaf 2.
        const std::uint32_t leaf = ~std::uint32_t(i);
        if (leaf >= leafCount)
            return E_INVALIDARG;
        const DepthSampleLeaf* l = samples->getLeaf(leaf);
        // Boxes that only share a face count as apart: a leaf ending at x = 1 is not taken for a
        // box starting there.
        const bool apart = l->boxMax.x <= boxMin.x || boxMax.x <= l->boxMin.x || l->boxMax.y <= boxMin.y ||
                           boxMax.y <= l->boxMin.y || l->boxMax.z <= boxMin.z || boxMax.z <= l->boxMin.z;
        if (!apart)
            VM_RETURN_IF_FAILED(out.push(leaf));
    }
    return S_OK;
}

HRESULT SampleCollector::collectSamplesInBox(const Vector4f* inMin, const Vector4f* inMax)
{
    if (!samples_ || !table_)
        return E_INVALIDARG;
    weightBase = 1.0f;
    // Both corners are needed to fix the box; with just one given, the collection runs unbounded.
    if (inMin && inMax) {
        boxMin = *inMin;
        boxMax = *inMax;
        boxFixed = true;
    } else {
        boxMin = {-kFar, -kFar, -kFar, -kFar};
        boxMax = {kFar, kFar, kFar, kFar};
        boxFixed = false;
    }
    VM_RETURN_IF_FAILED(selectLeavesInBox(samples_, boxMin, boxMax, selectedLeaves));
    // Selecting no leaf is a success, not an error: the collection ends before a stage begins or
    // an accumulator is allocated.
    if (selectedLeaves.empty())
        return S_OK;
    Holder<ILeafLoadScheduler> scheduler;
    VM_RETURN_IF_FAILED(createLeafLoadScheduler(scheduler.put(), selectedLeaves.data(),
                                                std::uint32_t(selectedLeaves.size()), table_, samples_, nullptr, 0));
    return runSampleCollection(scheduler.get());
}

// Neither index is checked here: run must exist in leafRuns_ and offset must lie inside that run,
// or the element is not part of it.
FusedPoint* SampleCollector::fusedAt(std::uint64_t run, std::uint64_t offset)
{
    const LeafRun& r = leafRuns_[run];
    return &accumulators_[r.accumulator].fused[r.first + offset];
}

HRESULT SampleCollector::report(std::uint32_t done, std::uint32_t total)
{
    return progress_ ? progress_->ReportProgress(done, total) : S_OK;
}

// EndStage is reached on failure as well, so BeginStage stays paired and the callback learns the
// stage's result.
HRESULT SampleCollector::runStage(std::uint32_t code, float weight, HRESULT (SampleCollector::*stage)())
{
    if (progress_)
        progress_->BeginStage(code, weight * weightBase);
    const HRESULT hr = (this->*stage)();
    if (progress_)
        progress_->EndStage(hr, nullptr);
    return hr;
}

// Creates one accumulator per member of the thread team. The grid must be built beforehand,
// because its cell count sizes cellCounts.
HRESULT SampleCollector::initAccumulators()
{
    team_ = ParallelTeam::ofThisThread();
    const std::uint32_t t = std::uint32_t(team_.size());
    freeAccumulators();
    accumulators_.reset(new (std::nothrow) CollectorAccumulator[t]);
    if (!accumulators_)
        return E_OUTOFMEMORY;
    // Set only once the array exists, since the counting loops index accumulators_ up to this
    // number.
    accumulatorCount_ = t;
    for (std::uint32_t a = 0; a < t; ++a) {
        CollectorAccumulator& acc = accumulators_[a];
        VM_RETURN_IF_FAILED(acc.scratch.setSize(cameraCount_));
        VM_RETURN_IF_FAILED(acc.cameraCounts.setSize(cameraCount_));
        for (std::uint32_t c = 0; c < cameraCount_; ++c) {
            acc.scratch[c] = CameraScratch{{0, 0, 0, 0}, nullptr, 0, 0, c, 0, 0};
            acc.cameraCounts[c] = CameraCount{0, 0};
        }
        VM_RETURN_IF_FAILED(acc.cellCounts.setSize(grid_.cellCount));
        for (std::uint64_t c = 0; c < grid_.cellCount; ++c)
            acc.cellCounts[c] = CellCount{0, kFar};
    }
    return S_OK;
}

// The set-up order matters: the grid is built from the bounds, and the accumulators are sized by
// the grid. After that a failing stage keeps the later ones from running, and its result is
// returned.
HRESULT SampleCollector::runSampleCollection(ILeafLoadScheduler* scheduler)
{
    if (!samples_ || !scheduler)
        return E_INVALIDARG;
    const std::uint32_t leafCount = samples_->getLeafCount();
    GrowableArray<const DepthSampleLeaf*> leaves;
    VM_RETURN_IF_FAILED(leaves.setSize(selectedLeaves.size()));
    for (std::uint64_t i = 0; i < selectedLeaves.size(); ++i) {
        if (selectedLeaves[i] >= leafCount)
            return E_INVALIDARG;
        leaves[i] = samples_->getLeaf(selectedLeaves[i]);
    }
    CollectorBoundsInput in;
    in.leaves = leaves.data();
    in.leafCount = std::uint32_t(leaves.size());
    in.sizeFunction = sizeFunction_;
    in.decimation = decimation_;
    in.minimalSampleDistance = params_.minimalSampleDistance;
    in.boxMin = boxMin;
    in.boxMax = boxMax;
    in.boxFixed = boxFixed;
    in.anchor = hasAnchor_ ? &anchor_ : nullptr;
    VM_RETURN_IF_FAILED(computeCollectorBounds(in, bounds_));
    VM_RETURN_IF_FAILED(buildCollectorGrid(bounds_, decimation_, grid_));
    buckets_ = makeScaleBuckets(bounds_, decimation_);
    VM_RETURN_IF_FAILED(initAccumulators());
    leafTotal_ = std::uint32_t(selectedLeaves.size());

    // Written out instead of going through runStage because collectLeaves takes the scheduler,
    // which the stage pointer type has no parameter for.
    if (progress_)
        progress_->BeginStage(kCollectLeavesStage, 0.5f * weightBase);
    HRESULT hr = collectLeaves(scheduler);
    if (progress_)
        progress_->EndStage(hr, nullptr);
    if (SUCCEEDED(hr))
        hr = runStage(kMergeFusedStage, 0.1f, &SampleCollector::mergeFusedPoints);
    if (SUCCEEDED(hr))
        hr = runStage(kRepresentativesStage, 0.1f, &SampleCollector::resolveRepresentatives);
    // With weightBase at 1, the stages claim 0.5 + 0.1 + 0.1 = 0.7 of the progress, or 0.8 when
    // the two support stages run as well.
    if (SUCCEEDED(hr) && supportRadius_ > 1.0f) {
        hr = runStage(kLevelIndexStage, 0.05f, &SampleCollector::buildLevelIndex);
        if (SUCCEEDED(hr))
            hr = runStage(kSupportFilterStage, 0.05f, &SampleCollector::filterBySupport);
    }
    return hr;
}

HRESULT createSampleSet(ISampleSet** out, const Vector4f* boxMin, const Vector4f* boxMax,
                        const MvsGeometryParams& params, IDepthSampleSource* depthSamples,
                        ILeafDataTable* residentImages, IProgressReportCallback* progress)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!depthSamples || !residentImages)
        return E_INVALIDARG;
    SampleCollector collector;
    collector.prepare(params, depthSamples, residentImages, nullptr, progress);
    VM_RETURN_IF_FAILED(collector.collectSamplesInBox(boxMin, boxMax));
    SampleSetData data;
    data.partIndex = kNoPartIndex;
    VM_RETURN_IF_FAILED(collector.fillSampleSet(data));
    // The accumulators are dropped once the data is filled, so that they do not take up memory
    // while the set is created.
    collector.freeAccumulators();
    return createSampleSetFromData(out, std::move(data));
}

} // namespace vm
