// Built with -frounding-math: the level index and the support filter run
// under round-down, which the compiler must not assume away.
#include "applications/mvs/fusion/sample_collector.h"

#include "applications/core/math/round_down_scope.h"
#include "applications/imaging/scans/laser_scan_file.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/fusion/cell_hash_grid.h"
#include "applications/mvs/fusion/parallel_team.h"
#include "applications/mvs/fusion/size_radix_sort.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace vm {

namespace {

constexpr float kFar = 1e38f;
constexpr std::uint32_t kProgressStep = 131072;

bool finitePositive(float v) { return std::isfinite(v) && v > 0.0f; }

// A team no larger than the work: threads without work would only wait.
int teamFor(std::uint32_t threads, std::uint64_t work)
{
    return int(std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, work)));
}

Vector4f laneMin(const Vector4f& a, const Vector4f& b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z), std::min(a.w, b.w)};
}

Vector4f laneMax(const Vector4f& a, const Vector4f& b)
{
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z), std::max(a.w, b.w)};
}

float clampLane(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

template <class T>
HRESULT takeSlot(ChunkedArray<T, kCollectorPage>& array, T** out)
{
    return array.takeNextSlot(out);
}

// floor(v) as an int32, clamped to the int32 range (0 for NaN).
std::int32_t floorClamped(float v)
{
    const double f = std::floor(double(v));
    if (!(f == f))
        return 0;
    if (f <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    if (f >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(f);
}

} // namespace

HRESULT CollectorAccumulator::newObservation(PointObservation** out)
{
    if (spare) {
        *out = spare;
        spare = spare->next;
        return S_OK;
    }
    return takeSlot(observations, out);
}

Vector4f weightedRepresentative(const FusedPoint& point)
{
    const PointObservation* o = point.observations;
    if (!o)
        return point.p;
    if (!o->next)
        return o->mean;
    double sx = 0, sy = 0, sz = 0, sw = 0;
    for (; o; o = o->next) {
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
        if (o->mean.w < best->mean.w)
            best = o;
    }
    return best->mean;
}

SampleCollector::SampleCollector() = default;

SampleCollector::~SampleCollector() { freeAccumulators(); }

void SampleCollector::freeAccumulators()
{
    accumulators_.reset();
    accumulatorCount_ = 0;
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
    hasAnchor_ = anchor != nullptr;
    if (anchor)
        anchor_ = *anchor;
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
        if (camera < accumulators_[a].cameraCounts.size())
            k += accumulators_[a].cameraCounts[camera].observations;
    }
    return k;
}

HRESULT SampleCollector::selectLeavesInBox(IDepthSampleSource* samples, const Vector4f& boxMin,
                                           const Vector4f& boxMax, GrowableArray<std::uint32_t>& out)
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
            VM_RETURN_IF_FAILED(stack.push(node->second));
            VM_RETURN_IF_FAILED(stack.push(node->first));
            continue;
        }
        const std::uint32_t leaf = ~std::uint32_t(i);
        if (leaf >= leafCount)
            return E_INVALIDARG;
        const DepthSampleLeaf* l = samples->getLeaf(leaf);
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
    if (selectedLeaves.empty())
        return S_OK;
    Holder<ILeafLoadScheduler> scheduler;
    VM_RETURN_IF_FAILED(createLeafLoadScheduler(scheduler.put(), selectedLeaves.data(),
                                                std::uint32_t(selectedLeaves.size()), table_, samples_, nullptr, 0));
    return runSampleCollection(scheduler.get());
}

HRESULT SampleCollector::report(std::uint32_t done, std::uint32_t total)
{
    return progress_ ? progress_->ReportProgress(done, total) : S_OK;
}

HRESULT SampleCollector::runStage(std::uint32_t code, float weight, HRESULT (SampleCollector::*stage)())
{
    if (progress_)
        progress_->BeginStage(code, weight * weightBase);
    const HRESULT hr = (this->*stage)();
    if (progress_)
        progress_->EndStage(hr, nullptr);
    return hr;
}

HRESULT SampleCollector::initAccumulators()
{
    const int threads = ompMaxThreads();
    if (threads < 0)
        return E_INVALIDARG;
    const std::uint32_t t = std::uint32_t(std::max(threads, 1));
    freeAccumulators();
    accumulators_.reset(new (std::nothrow) CollectorAccumulator[t]);
    if (!accumulators_)
        return E_OUTOFMEMORY;
    accumulatorCount_ = t;
    for (std::uint32_t a = 0; a < t; ++a) {
        CollectorAccumulator& acc = accumulators_[a];
        VM_RETURN_IF_FAILED(acc.scratch.setSize(cameraCount_));
        VM_RETURN_IF_FAILED(acc.cameraCounts.setSize(cameraCount_));
        for (std::uint32_t c = 0; c < cameraCount_; ++c) {
            acc.scratch[c] = CameraScratch{{0, 0, 0, 0}, nullptr, 0, 0, c, 0, 0};
            acc.cameraCounts[c] = CameraCount{0, 0};
        }
        VM_RETURN_IF_FAILED(acc.fusedBuckets.setSize(std::uint64_t(buckets_.last) + 1));
        for (std::uint64_t b = 0; b <= buckets_.last; ++b)
            acc.fusedBuckets[b] = BucketList{nullptr, nullptr};
        VM_RETURN_IF_FAILED(acc.cellCounts.setSize(grid_.cellCount));
        for (std::uint64_t c = 0; c < grid_.cellCount; ++c)
            acc.cellCounts[c] = CellCount{0, kFar};
    }
    return S_OK;
}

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

    if (progress_)
        progress_->BeginStage(kCollectLeavesStage, 0.5f * weightBase);
    HRESULT hr = collectLeaves(scheduler);
    if (progress_)
        progress_->EndStage(hr, nullptr);
    if (SUCCEEDED(hr))
        hr = runStage(kMergeFusedStage, 0.1f, &SampleCollector::mergeFusedPoints);
    if (SUCCEEDED(hr))
        hr = runStage(kRepresentativesStage, 0.1f, &SampleCollector::resolveRepresentatives);
    if (SUCCEEDED(hr) && supportRadius_ > 1.0f) {
        hr = runStage(kLevelIndexStage, 0.05f, &SampleCollector::buildLevelIndex);
        if (SUCCEEDED(hr))
            hr = runStage(kSupportFilterStage, 0.05f, &SampleCollector::filterBySupport);
    }
    return hr;
}

// --- stage 0x1031 -----------------------------------------------------------

HRESULT SampleCollector::collectLeaves(ILeafLoadScheduler* scheduler)
{
    std::atomic<HRESULT> failure{S_OK};
    std::atomic<std::uint32_t> finished{0};
    const std::int64_t count = leafTotal_;
    [[maybe_unused]] const int team = teamFor(accumulatorCount_, leafTotal_);
#pragma omp parallel num_threads(team)
    {
        CollectorAccumulator& acc = accumulators_[ompThreadIndex()];
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t i = 0; i < count; ++i) {
            if (failure.load() != S_OK)
                continue;
            std::uint32_t leaf = 0;
            HRESULT hr = scheduler->nextLeaf(&leaf);
            if (SUCCEEDED(hr)) {
                hr = collectLeaf(acc, scheduler, leaf);
                const HRESULT released = scheduler->releaseLeaf(leaf);
                if (SUCCEEDED(hr))
                    hr = released;
            }
            if (SUCCEEDED(hr))
                hr = report(finished.fetch_add(1) + 1, leafTotal_);
            if (FAILED(hr))
                recordFailure(failure, hr);
        }
        acc.leafSamples.free();
        acc.hash.free();
        acc.leafBuckets.free();
    }
    return failure.load();
}

HRESULT SampleCollector::addLeafSample(CollectorAccumulator& acc, const Vector4f& p, float rawSize,
                                       float confidence, float factor, std::uint32_t camera)
{
    // Damaged data (a zero footprint, a zero scan divisor or size factor)
    // would give infinite confidences and zero sizes: such samples are left
    // out.
    if (!finitePositive(rawSize) || !finitePositive(p.w) || !finitePositive(confidence))
        return S_OK;
    LeafSample* s = nullptr;
    VM_RETURN_IF_FAILED(takeSlot(acc.leafSamples, &s));
    *s = LeafSample{p, nullptr, nullptr, nullptr, rawSize, factor, confidence, camera};
    float t = (p.w - acc.leafLowest) * acc.leafFactor;
    std::uint32_t b = 0;
    if (t >= float(acc.leafLastBucket))
        b = acc.leafLastBucket;
    else if (t > 0.0f)
        b = std::uint32_t(t);
    s->link = acc.leafBuckets[b];
    acc.leafBuckets[b] = s;
    return S_OK;
}

HRESULT SampleCollector::extractDepthMapSamples(CollectorAccumulator& acc, IUnknown* data,
                                                const DepthSampleBlock& block, std::uint32_t camera,
                                                const DepthSampleLeaf&)
{
    Holder<IRasterGrid> map;
    VM_RETURN_IF_FAILED(data->QueryInterface(iidOf<IRasterGrid>(), reinterpret_cast<void**>(map.put())));
    const DepthSampleCamera& v = *samples_->getCamera(camera);
    const float* c0 = v.rows;
    const float* c1 = v.rows + 4;
    const float* c2 = v.rows + 8;
    const float* c3 = v.rows + 12;
    const float gx = c0[0] + c1[0], gy = c0[1] + c1[1], gz = c0[2] + c1[2];
    const float g = std::sqrt(gx * gx + gy * gy + gz * gz) * decimation_;
    const std::uint32_t width = map->getWidth();
    const std::uint32_t height = map->getHeight();
    if (width == 0 || height == 0)
        return E_INVALIDARG;
    const float du = v.window[2] / float(width);
    const float dv = v.window[3] / float(height);
    const float o4 = grid_.cellSize.x / 4.0f;
    std::uint32_t tilesX = 0, tilesY = 0;
    map->getTileCounts(&tilesX, &tilesY);
    const std::uint64_t tileCount = std::uint64_t(tilesX) * tilesY;
    std::uint32_t fullWidth = 0, fullHeight = 0;
    RasterSample* all = nullptr;
    const bool inMemory = SUCCEEDED(map->getSamples(&fullWidth, &fullHeight, &all)) && all;
    for (std::uint32_t k = 0; k < block.pieceCount; ++k) {
        const std::uint32_t piece = samples_->getPieceId(block.firstPiece + k);
        if (piece >= tileCount)
            return E_INVALIDARG;
        RasterTileRect rect{};
        const RasterSample* pixels = nullptr;
        if (inMemory) {
            VM_RETURN_IF_FAILED(map->getTileRect(piece, &rect));
        } else {
            Holder<IRasterGridTile> tile;
            VM_RETURN_IF_FAILED(map->readTile(piece, tile.put()));
            VM_RETURN_IF_FAILED(tile->getRect(&rect));
            const std::uint64_t bytes = std::uint64_t(rect.sampleCount) * sizeof(RasterSample);
            if (acc.readBuffer.size() < bytes)
                VM_RETURN_IF_FAILED(acc.readBuffer.setSize(bytes));
            VM_RETURN_IF_FAILED(tile->copySamples(rect.sampleCount,
                                                  reinterpret_cast<RasterSample*>(acc.readBuffer.data())));
            pixels = reinterpret_cast<const RasterSample*>(acc.readBuffer.data());
        }
        if (rect.x1 < rect.x0 || rect.y1 < rect.y0 || rect.x1 > width || rect.y1 > height ||
            std::uint64_t(rect.x1 - rect.x0) * (rect.y1 - rect.y0) != rect.sampleCount)
            return E_INVALIDARG;
        const std::uint32_t w = rect.x1 - rect.x0;
        for (std::uint32_t i = rect.y0; i < rect.y1; ++i) {
            for (std::uint32_t j = rect.x0; j < rect.x1; ++j) {
                const RasterSample& px = inMemory ? all[std::uint64_t(i) * width + j]
                                                  : pixels[std::uint64_t(i - rect.y0) * w + (j - rect.x0)];
                const float d = px.depth;
                if (!(d > 0.0f))
                    continue;
                const float fj = float(j) + 0.5f, fi = float(i) + 0.5f;
                const Vector4f p{(fj * c0[0] + fi * c1[0] + c2[0]) * d + c3[0],
                                 (fj * c0[1] + fi * c1[1] + c2[1]) * d + c3[1],
                                 (fj * c0[2] + fi * c1[2] + c2[2]) * d + c3[2], 0.0f};
                if (!(boxMin.x <= p.x && p.x < boxMax.x && boxMin.y <= p.y && p.y < boxMax.y && boxMin.z <= p.z &&
                      p.z < boxMax.z))
                    continue;
                const std::uint8_t t = std::uint8_t((px.value >> 8) & 0xFF);
                const std::uint8_t f = std::uint8_t((px.value >> 16) & 0xFF);
                const float footprint = d * g * float(f) * 0.0625f;
                if (footprint > o4)
                    continue;
                const float tau = float(std::min<std::uint8_t>(std::max<std::uint8_t>(t, 10), 50) - 10) / 40.0f;
                const float m = (tau * tau * params_.groupingFactorOfLowTexturedAreas + 1.0f) *
                                params_.photoDepthmapQuality * footprint;
                const float s = sizeFunction_(float(j) * du + v.window[0], float(i) * dv + v.window[1], m);
                const float c = 1.0f / ((tau * tau * params_.noiseFactorOfLowTexturedAreas + 1.0f) *
                                        params_.photoDepthmapNoise * footprint);
                VM_RETURN_IF_FAILED(addLeafSample(acc, {p.x, p.y, p.z, s}, m, c, v.weight, camera));
            }
        }
    }
    return S_OK;
}

HRESULT SampleCollector::extractScanSamples(CollectorAccumulator& acc, IUnknown* data, const DepthSampleBlock& block,
                                            std::uint32_t camera)
{
    Holder<ILaserScan> scan;
    VM_RETURN_IF_FAILED(data->QueryInterface(iidOf<ILaserScan>(), reinterpret_cast<void**>(scan.put())));
    const DepthSampleCamera& v = *samples_->getCamera(camera);
    const float* c0 = v.rows;
    const float* c1 = v.rows + 4;
    const float* c2 = v.rows + 8;
    const float* c3 = v.rows + 12;
    const float maxDistance = params_.laserScanMaxSampleDistance;
    for (std::uint32_t k = 0; k < block.pieceCount; ++k) {
        const std::uint32_t piece = samples_->getPieceId(block.firstPiece + k);
        Holder<ILaserScanPointBlock> points;
        VM_RETURN_IF_FAILED(scan->readPointBlock(piece, points.put()));
        const std::uint32_t n = points->getPointCount();
        const std::uint64_t bytes = std::uint64_t(n) * sizeof(ScanPoint);
        if (acc.readBuffer.size() < bytes)
            VM_RETURN_IF_FAILED(acc.readBuffer.setSize(bytes));
        float alpha = 0.0f;
        auto* buffer = reinterpret_cast<ScanPoint*>(acc.readBuffer.data());
        VM_RETURN_IF_FAILED(points->copyPoints(n, buffer, &alpha));
        for (std::uint32_t i = 0; i < n; ++i) {
            const ScanPoint& q = buffer[i];
            if (params_.laserScanMinIntensity > float(q.attributes[0]) / 255.0f)
                continue;
            const float ox = q.x * c0[0] + q.y * c1[0] + q.z * c2[0];
            const float oy = q.x * c0[1] + q.y * c1[1] + q.z * c2[1];
            const float oz = q.x * c0[2] + q.y * c1[2] + q.z * c2[2];
            if (ox * ox + oy * oy + oz * oz > maxDistance * maxDistance)
                continue;
            const Vector4f p{ox + c3[0], oy + c3[1], oz + c3[2], 0.0f};
            if (!(boxMin.x <= p.x && p.x < boxMax.x && boxMin.y <= p.y && p.y < boxMax.y && boxMin.z <= p.z &&
                  p.z < boxMax.z))
                continue;
            const float m = q.z * alpha * decimation_;
            const float s = std::max(sizeFunction_(0.5f, 0.5f, m), params_.laserScanMinSamplingDistance);
            std::uint16_t kappa = 0;
            std::memcpy(&kappa, q.attributes + 2, sizeof kappa);
            const float c = 16384.0f / float(kappa);
            const float a = v.weight * float(q.attributes[1]) / 255.0f;
            VM_RETURN_IF_FAILED(addLeafSample(acc, {p.x, p.y, p.z, s}, m, c, a, camera));
        }
    }
    return S_OK;
}

HRESULT SampleCollector::collectLeaf(CollectorAccumulator& acc, ILeafLoadScheduler* scheduler, std::uint32_t leafIndex)
{
    const DepthSampleLeaf& leaf = *samples_->getLeaf(leafIndex);
    const float smin = sizeFunction_(0.5f, 0.5f, leaf.boxMin.w * decimation_);
    const float smax = sizeFunction_(0.5f, 0.5f, leaf.boxMax.w * decimation_);
    const std::uint32_t last = (leaf.sampleCount >> 15) + 1;
    VM_RETURN_IF_FAILED(acc.leafBuckets.setSize(std::uint64_t(last) + 1));
    for (std::uint64_t b = 0; b <= last; ++b)
        acc.leafBuckets[b] = nullptr;
    acc.leafLowest = smin;
    acc.leafLastBucket = last;
    acc.leafFactor = float(last) / (smax - smin + 0.000001f);
    acc.leafSamples.rewind();

    const std::uint32_t blockCount = samples_->getBlockCount();
    for (std::uint32_t k = 0; k < leaf.blockCount; ++k) {
        const std::uint32_t b = leaf.firstBlock + k;
        if (b >= blockCount)
            return E_INVALIDARG;
        if (mask && (b >= maskLength || mask[b] == 0))
            continue;
        const DepthSampleBlock& block = *samples_->getBlock(b);
        Holder<IUnknown> data;
        VM_RETURN_IF_FAILED(scheduler->getLeafData(block.key, data.put()));
        const std::uint32_t camera = samples_->getCameraOfKey(block.key);
        if (camera >= cameraCount_)
            return E_INVALIDARG;
        Holder<IUnknown> probe;
        if (SUCCEEDED(data->QueryInterface(iidOf<IRasterGrid>(), reinterpret_cast<void**>(probe.put())))) {
            VM_RETURN_IF_FAILED(extractDepthMapSamples(acc, data.get(), block, camera, leaf));
        } else if (SUCCEEDED(data->QueryInterface(iidOf<ILaserScan>(), reinterpret_cast<void**>(probe.put())))) {
            VM_RETURN_IF_FAILED(extractScanSamples(acc, data.get(), block, camera));
        } else {
            return E_NOTIMPL;
        }
    }
    const std::uint64_t produced = acc.leafSamples.handedOut();
    if (produced == 0)
        return S_OK;

    const Vector4f centre{(leaf.boxMin.x + leaf.boxMax.x) / 2.0f, (leaf.boxMin.y + leaf.boxMax.y) / 2.0f,
                          (leaf.boxMin.z + leaf.boxMax.z) / 2.0f, 0.0f};
    const double expected = std::trunc(double(leaf.sampleCount) / (double(decimation_) * decimation_));
    const std::uint64_t capacity = expected >= 0.0 && expected < 1e12 ? std::uint64_t(expected) : produced;
    VM_RETURN_IF_FAILED(acc.hash.init(capacity, 2.0f, std::max(params_.minimalSampleDistance, smin)));

    LeafSample* chain = nullptr;
    for (std::uint64_t b = 0; b <= last; ++b) {
        LeafSample* list = sortBySize(
            acc.leafBuckets[b], [](LeafSample* s) -> LeafSample*& { return s->link; },
            [](LeafSample* s) { return sizeBitsOf(s->p.w); });
        acc.leafBuckets[b] = nullptr;
        for (LeafSample* s = list; s;) {
            LeafSample* following = s->link;
            s->link = nullptr;
            const float r = std::max(s->p.w, params_.minimalSampleDistance) * 1.1f;
            const Vector4f query{s->p.x - centre.x, s->p.y - centre.y, s->p.z - centre.z, r};
            auto* rep = static_cast<LeafSample*>(acc.hash.findNearest(query));
            if (rep) {
                if (mergeRatio_ * rep->rawSize > s->rawSize) {
                    s->link = rep->attached;
                    rep->attached = s;
                    rep->rawSize = std::min(rep->rawSize, s->rawSize);
                }
            } else {
                if (r > acc.hash.largestRadius())
                    VM_RETURN_IF_FAILED(acc.hash.rebuild(r));
                VM_RETURN_IF_FAILED(acc.hash.insert(query, s));
                s->previous = chain;
                s->attached = nullptr;
                chain = s;
            }
            s = following;
        }
    }
    const HRESULT hr = emitFusedPoints(acc, chain);
    acc.leafSamples.rewind();
    return hr;
}

HRESULT SampleCollector::emitFusedPoints(CollectorAccumulator& acc, LeafSample* chain)
{
    for (LeafSample* rep = chain; rep; rep = rep->previous) {
        const std::uint32_t stamp = ++acc.stamp;
        CameraScratch* cameras = nullptr;
        const float limit = mergeRatio_ * rep->rawSize;
        for (LeafSample* s = rep; s; s = (s == rep ? rep->attached : s->link)) {
            if (!(s->rawSize < limit))
                continue;
            CameraScratch& e = acc.scratch[s->camera];
            if (e.stamp != stamp) {
                e.stamp = stamp;
                e.count = 1;
                e.sum = {s->p.x, s->p.y, s->p.z, s->rawSize};
                e.confidenceSum = s->confidence;
                e.factorSum = s->factor;
                e.link = cameras;
                cameras = &e;
            } else {
                ++e.count;
                e.sum = {e.sum.x + s->p.x, e.sum.y + s->p.y, e.sum.z + s->p.z, e.sum.w + s->rawSize};
                e.confidenceSum += s->confidence;
                e.factorSum += s->factor;
            }
        }
        FusedPoint* f = nullptr;
        VM_RETURN_IF_FAILED(takeSlot(acc.fused, &f));
        *f = FusedPoint{rep->p, nullptr, nullptr, nullptr, nullptr, rep->rawSize, 0};
        std::uint32_t index[3];
        grid_.cellOf(rep->p, index);
        CellCount& cell = acc.cellCounts[grid_.cellNumber(index)];
        ++cell.count;
        cell.smallest = std::min(cell.smallest, rep->p.w);
        pointCount_.fetch_add(1);
        BucketList& bucket = acc.fusedBuckets[buckets_.bucketOf(rep->p.w)];
        if (bucket.tail)
            bucket.tail->link = f;
        else
            bucket.head = f;
        bucket.tail = f;
        for (CameraScratch* e = cameras; e; e = e->link) {
            PointObservation* o = nullptr;
            VM_RETURN_IF_FAILED(acc.newObservation(&o));
            const float n = float(e->count);
            *o = PointObservation{{e->sum.x / n, e->sum.y / n, e->sum.z / n, e->sum.w / n}, f->observations,
                                  e->confidenceSum, e->factorSum / n, e->camera, e->count};
            f->observations = o;
        }
    }
    return S_OK;
}

// --- stage 0x1032 -----------------------------------------------------------

HRESULT SampleCollector::mergeFusedPoints()
{
    CollectorAccumulator& first = accumulators_[0];
    for (std::uint32_t a = 1; a < accumulatorCount_; ++a) {
        for (std::uint64_t c = 0; c < grid_.cellCount; ++c) {
            first.cellCounts[c].count += accumulators_[a].cellCounts[c].count;
            first.cellCounts[c].smallest =
                std::min(first.cellCounts[c].smallest, accumulators_[a].cellCounts[c].smallest);
        }
    }
    GrowableArray<CellHashSize> sizes;
    VM_RETURN_IF_FAILED(sizes.setSize(grid_.cellCount));
    for (std::uint64_t c = 0; c < grid_.cellCount; ++c) {
        const std::uint32_t m = first.cellCounts[c].count;
        if (m == 0) {
            sizes[c] = CellHashSize{0, 0.0f};
            continue;
        }
        std::uint32_t buckets = 1;
        while (buckets <= m / 4)
            buckets <<= 1;
        sizes[c] = CellHashSize{buckets, std::max(first.cellCounts[c].smallest, params_.minimalSampleDistance)};
    }
    for (std::uint32_t a = 0; a < accumulatorCount_; ++a)
        accumulators_[a].cellCounts.free();
    CellHashGrid hashGrid;
    VM_RETURN_IF_FAILED(hashGrid.init(grid_, sizes.data()));
    sizes.free();

    const std::uint64_t total = pointCount_.load();
    const std::uint32_t reportTotal = std::uint32_t(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
    std::uint64_t handled = 0;
    std::uint64_t representatives = 0;
    for (std::uint64_t j = 0; j <= buckets_.last; ++j) {
        FusedPoint* list = nullptr;
        for (std::uint32_t a = accumulatorCount_; a-- > 0;) {
            BucketList& b = accumulators_[a].fusedBuckets[j];
            if (!b.head)
                continue;
            b.tail->link = list;
            list = b.head;
            b.head = b.tail = nullptr;
        }
        list = sortBySize(
            list, [](FusedPoint* p) -> FusedPoint*& { return p->link; },
            [](FusedPoint* p) { return sizeBitsOf(p->p.w); });
        for (FusedPoint* p = list; p;) {
            FusedPoint* following = p->link;
            if (handled % kProgressStep == 0)
                VM_RETURN_IF_FAILED(report(std::uint32_t(std::min<std::uint64_t>(handled, 0xFFFFFFFFu)), reportTotal));
            ++handled;
            const float r = std::max(p->p.w, params_.minimalSampleDistance);
            const Vector4f q{p->p.x, p->p.y, p->p.z, r};
            auto* rep = static_cast<FusedPoint*>(hashGrid.findNearest(q));
            p->link = nullptr;
            p->attached = nullptr;
            if (rep) {
                p->flags = kAbsorbed;
                if (p->rawSize < mergeRatio_ * rep->rawSize) {
                    p->link = rep->attached;
                    rep->attached = p;
                    rep->rawSize = std::min(rep->rawSize, p->rawSize);
                }
            } else {
                p->flags = 0;
                p->levelLink = nullptr;
                VM_RETURN_IF_FAILED(hashGrid.insert(q, p));
                ++representatives;
            }
            p = following;
        }
    }
    pointCount_ = representatives;
    return S_OK;
}

// --- stage 0x1033 -----------------------------------------------------------

void SampleCollector::accept(CollectorAccumulator& acc, FusedPoint* point)
{
    point->flags |= kAccepted;
    for (PointObservation* o = point->observations; o; o = o->next)
        ++acc.cameraCounts[o->camera].observations;
    point->link = nullptr;
    if (acc.acceptedTail)
        acc.acceptedTail->link = point;
    else
        acc.acceptedHead = point;
    acc.acceptedTail = point;
    ++acc.acceptedCount;
    acc.boundsMin = laneMin(acc.boundsMin, point->p);
    acc.boundsMax = laneMax(acc.boundsMax, point->p);
}

HRESULT SampleCollector::resolveRepresentatives()
{
    std::atomic<HRESULT> failure{S_OK};
    const std::uint64_t n = pointCount_.load();
    std::atomic<std::uint64_t> counter{2 * n};
    const std::uint32_t reportTotal = std::uint32_t(std::min<std::uint64_t>(3 * n, 0xFFFFFFFFu));
    const std::int64_t count = accumulatorCount_;
    const float strength = params_.filteringStrength;
    std::uint64_t busy = 0;
    for (std::uint32_t a = 0; a < accumulatorCount_; ++a)
        busy += accumulators_[a].fused.handedOut() ? 1 : 0;
    [[maybe_unused]] const int team = teamFor(accumulatorCount_, busy);
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (std::int64_t a = 0; a < count; ++a) {
        CollectorAccumulator& acc = accumulators_[a];
        const std::uint64_t fusedCount = acc.fused.handedOut();
        for (std::uint64_t i = 0; i < fusedCount && failure.load() == S_OK; ++i) {
            FusedPoint* p = &acc.fused[i];
            if (p->flags & kAbsorbed)
                continue;
            float support = 0.0f;
            if (p->attached) {
                const std::uint32_t stamp = ++acc.stamp;
                CameraScratch* cameras = nullptr;
                const float limit = p->rawSize * mergeRatio_;
                for (FusedPoint* q = p; q; q = (q == p ? p->attached : q->link)) {
                    for (PointObservation* o = q->observations; o;) {
                        PointObservation* next = o->next;
                        if (o->mean.w < limit) {
                            CameraScratch& e = acc.scratch[o->camera];
                            const float m = float(o->multiplicity);
                            if (e.stamp != stamp) {
                                e.stamp = stamp;
                                e.count = 0;
                                e.sum = {0, 0, 0, 0};
                                e.confidenceSum = 0;
                                e.factorSum = 0;
                                e.link = cameras;
                                cameras = &e;
                            }
                            e.count += o->multiplicity;
                            e.confidenceSum += o->confidenceSum;
                            e.factorSum += m * o->meanFactor;
                            e.sum = {e.sum.x + m * o->mean.x, e.sum.y + m * o->mean.y, e.sum.z + m * o->mean.z,
                                     e.sum.w + m * o->mean.w};
                        }
                        o->next = acc.spare;
                        acc.spare = o;
                        o = next;
                    }
                    q->observations = nullptr;
                }
                for (CameraScratch* e = cameras; e; e = e->link) {
                    PointObservation* o = nullptr;
                    const HRESULT hr = acc.newObservation(&o);
                    if (FAILED(hr)) {
                        recordFailure(failure, hr);
                        break;
                    }
                    const float c = float(e->count);
                    *o = PointObservation{{e->sum.x / c, e->sum.y / c, e->sum.z / c, e->sum.w / c}, p->observations,
                                          e->confidenceSum, e->factorSum / c, e->camera, e->count};
                    p->observations = o;
                    support += o->meanFactor;
                }
            } else {
                for (PointObservation* o = p->observations; o; o = o->next)
                    support += o->meanFactor;
            }
            const Vector4f r = representative_(*p);
            p->p = {clampLane(r.x, boxMin.x, boxMax.x), clampLane(r.y, boxMin.y, boxMax.y),
                    clampLane(r.z, boxMin.z, boxMax.z), p->p.w};
            if (support >= strength) {
                accept(acc, p);
            } else {
                const HRESULT hr = acc.pending.push(p);
                if (FAILED(hr))
                    recordFailure(failure, hr);
            }
            const std::uint64_t v = counter.fetch_add(1) + 1;
            if (v % kProgressStep == 0) {
                const HRESULT hr = report(std::uint32_t(std::min<std::uint64_t>(v, 0xFFFFFFFFu)), reportTotal);
                if (FAILED(hr))
                    recordFailure(failure, hr);
            }
        }
    }
    return failure.load();
}

// --- stages 0x1034 and 0x1035 ----------------------------------------------

std::uint32_t SampleCollector::levelOf(float rawSize) const
{
    const float c = bounds_.finestCell;
    if (!(rawSize > c))
        return 0;
    const float ratio = rawSize / c;
    const std::uint64_t k = ratio >= 1.8e19f ? ~std::uint64_t(0) : std::uint64_t(ratio);
    std::uint32_t bit = 63;
    while (bit > 0 && !(k >> bit))
        --bit;
    return bit >> 1;
}

float SampleCollector::levelCell(std::uint32_t level) const
{
    return std::ldexp(1.0f, int(2 * level)) * bounds_.finestCell * 20.0f;
}

HRESULT SampleCollector::buildLevelIndex()
{
    RoundDownScope roundDown;
    if (!roundDown.active())
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(levelIndex_.init(acceptedCount()));
    const Vector4f& origin = grid_.origin;
    auto add = [&](FusedPoint* p) -> HRESULT {
        const std::uint32_t level = levelOf(p->rawSize);
        const float s = levelCell(level);
        const LevelKey key{floorClamped((p->p.x - origin.x) / s), floorClamped((p->p.y - origin.y) / s),
                           floorClamped((p->p.z - origin.z) / s), std::int32_t(level)};
        void** slot = levelIndex_.find(key);
        p->levelLink = nullptr;
        if (!slot)
            return levelIndex_.insert(key, p);
        auto* head = static_cast<FusedPoint*>(*slot);
        p->levelLink = head->levelLink;
        head->levelLink = p;
        return S_OK;
    };
    for (std::uint32_t a = 0; a < accumulatorCount_; ++a) {
        CollectorAccumulator& acc = accumulators_[a];
        for (FusedPoint* p = acc.acceptedHead; p; p = p->link)
            VM_RETURN_IF_FAILED(add(p));
        for (std::uint64_t i = 0; i < acc.pending.size(); ++i)
            VM_RETURN_IF_FAILED(add(acc.pending[i]));
    }
    return S_OK;
}

HRESULT SampleCollector::filterBySupport()
{
    std::atomic<HRESULT> failure{S_OK};
    std::uint64_t totalPending = 0;
    for (std::uint32_t a = 0; a < accumulatorCount_; ++a)
        totalPending += accumulators_[a].pending.size();
    const std::uint32_t reportTotal = std::uint32_t(std::min<std::uint64_t>(totalPending, 0xFFFFFFFFu));
    std::atomic<std::uint64_t> counter{0};
    const Vector4f origin = grid_.origin;
    const Vector4f extent = grid_.extent;
    const float strength = params_.filteringStrength;
    const float minimal = params_.minimalSampleDistance;
    for (std::uint32_t a = 0; a < accumulatorCount_ && failure.load() == S_OK; ++a) {
        CollectorAccumulator& owner = accumulators_[a];
        const std::int64_t count = std::int64_t(owner.pending.size());
        [[maybe_unused]] const int team = teamFor(accumulatorCount_, (std::uint64_t(count) + 1023) / 1024);
#pragma omp parallel num_threads(team)
        {
            RoundDownScope roundDown;
            if (!roundDown.active())
                recordFailure(failure, E_UNEXPECTED);
            CollectorAccumulator& acc = accumulators_[ompThreadIndex()];
#pragma omp for schedule(dynamic, 1024)
            for (std::int64_t i = 0; i < count; ++i) {
                if (failure.load() != S_OK)
                    continue;
                FusedPoint* p = owner.pending[std::uint64_t(i)];
                const std::uint32_t stamp = ++acc.stamp;
                float budget = strength;
                const float lower = p->rawSize / mergeRatio_;
                const float upper = mergeRatio_ * p->rawSize;
                const std::uint32_t l0 = levelOf(std::max(minimal, lower));
                const std::uint32_t l1 = levelOf(std::max(minimal, upper));
                const float rho = p->p.w * supportRadius_;
                const float rho2 = rho * rho;
                bool done = false;
                for (std::uint32_t l = l0; l <= l1 && !done; ++l) {
                    const float s = levelCell(l);
                    const float px = p->p.x - origin.x, py = p->p.y - origin.y, pz = p->p.z - origin.z;
                    const std::int32_t x0 = floorClamped(std::max(px - rho, 0.0f) / s);
                    const std::int32_t y0 = floorClamped(std::max(py - rho, 0.0f) / s);
                    const std::int32_t z0 = floorClamped(std::max(pz - rho, 0.0f) / s);
                    const std::int32_t x1 = floorClamped(std::min(px + rho, extent.x) / s);
                    const std::int32_t y1 = floorClamped(std::min(py + rho, extent.y) / s);
                    const std::int32_t z1 = floorClamped(std::min(pz + rho, extent.z) / s);
                    for (std::int64_t z = z0; z <= z1 && !done; ++z) {
                        for (std::int64_t y = y0; y <= y1 && !done; ++y) {
                            for (std::int64_t x = x0; x <= x1 && !done; ++x) {
                                void** slot = levelIndex_.find(
                                    LevelKey{std::int32_t(x), std::int32_t(y), std::int32_t(z), std::int32_t(l)});
                                if (!slot)
                                    continue;
                                for (auto* q = static_cast<FusedPoint*>(*slot); q && !done; q = q->levelLink) {
                                    if (!(lower < q->rawSize && q->rawSize < upper))
                                        continue;
                                    const float dx = q->p.x - p->p.x, dy = q->p.y - p->p.y, dz = q->p.z - p->p.z;
                                    if (!(dx * dx + dy * dy + dz * dz < rho2))
                                        continue;
                                    for (PointObservation* o = q->observations; o; o = o->next) {
                                        CameraScratch& e = acc.scratch[o->camera];
                                        if (e.stamp == stamp)
                                            continue;
                                        e.stamp = stamp;
                                        budget -= o->meanFactor;
                                        if (budget <= 0.0f) {
                                            accept(acc, p);
                                            done = true;
                                            break;
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
                const std::uint64_t v = counter.fetch_add(1) + 1;
                if (v % kProgressStep == 0) {
                    const HRESULT hr = report(std::uint32_t(std::min<std::uint64_t>(v, 0xFFFFFFFFu)), reportTotal);
                    if (FAILED(hr))
                        recordFailure(failure, hr);
                }
            }
        }
        owner.pending.free();
    }
    return failure.load();
}

// --- stage 0x1036 -----------------------------------------------------------

HRESULT SampleCollector::fillSampleSet(SampleSetData& out)
{
    if (progress_)
        progress_->BeginStage(kFillSampleSetStage, 0.2f * weightBase);
    const HRESULT hr = [&]() -> HRESULT {
        const std::uint64_t k = acceptedCount();
        if (k > 0xFFFFFFFFull)
            return E_OUTOFMEMORY;
        Vector4f lo, hi;
        if (k > 0) {
            lo = {kFar, kFar, kFar, kFar};
            hi = {-kFar, -kFar, -kFar, -kFar};
            for (std::uint32_t a = 0; a < accumulatorCount_; ++a) {
                lo = laneMin(lo, accumulators_[a].boundsMin);
                hi = laneMax(hi, accumulators_[a].boundsMax);
            }
            if (!boxFixed) {
                boxMin = lo;
                boxMax = hi;
            }
        } else {
            if (!boxFixed) {
                boxMin = {-1, -1, -1, -1};
                boxMax = {1, 1, 1, 1};
            }
            lo = boxMin;
            hi = boxMax;
        }
        const double wanted = std::trunc(double(k) * double(params_.occupancyFactor));
        const float per = float(std::max(wanted, 1.0));
        const float w =
            std::pow((hi.x - lo.x + 0.0001f) * (hi.y - lo.y + 0.0001f) * (hi.z - lo.z + 0.0001f) / per, 0.333333f);
        if (hasAnchor_) {
            const float g = anchor_.baseCell.x;
            const float levels = std::log(g / w) / std::log(2.0f) + 1.0f;
            float t = std::isfinite(levels) ? std::trunc(levels) : 0.0f;
            if (t < 0.0f)
                t = 0.0f;
            const float cell = std::ldexp(g, -int(std::min(t, 300.0f)));
            out.cellSize = {cell, cell, cell, cell};
            out.origin = anchor_.origin;
        } else {
            out.cellSize = {w, w, w, w};
            out.origin = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2, (lo.w + hi.w) / 2};
        }
        out.min = lo;
        out.max = hi;
        if (k == 0)
            return S_OK;

        std::uint64_t running = 0;
        std::uint64_t listCount = 0;
        for (std::uint32_t c = 0; c < cameraCount_; ++c) {
            const std::uint64_t start = running;
            for (std::uint32_t a = 0; a < accumulatorCount_; ++a) {
                CameraCount& cc = accumulators_[a].cameraCounts[c];
                cc.running = std::uint32_t(running);
                running += cc.observations;
            }
            if (running > 0xFFFFFFFFull)
                return E_OUTOFMEMORY;
            if (running > start)
                ++listCount;
        }
        if (FAILED(out.points.reallocate(k)) || FAILED(out.radii.reallocate(k)) ||
            FAILED(out.pairs.reallocate(running)) || FAILED(out.lists.reallocate(listCount)))
            return E_OUTOFMEMORY;
        std::uint64_t list = 0;
        for (std::uint32_t c = 0; c < cameraCount_; ++c) {
            const std::uint32_t start = accumulators_[0].cameraCounts[c].running;
            const std::uint64_t total = cameraObservationCount(c);
            if (total == 0)
                continue;
            const DepthSampleCamera& v = *samples_->getCamera(c);
            out.lists.data()[list++] = ImageList{v.key, v.cameraIndex, start, std::uint32_t(total)};
        }
        std::uint32_t first = 0;
        for (std::uint32_t a = 0; a < accumulatorCount_; ++a) {
            accumulators_[a].firstOutput = first;
            first += accumulators_[a].acceptedCount;
        }
        const std::int64_t count = accumulatorCount_;
        const float minimal = params_.minimalSampleDistance;
        std::uint64_t busy = 0;
        for (std::uint32_t a = 0; a < accumulatorCount_; ++a)
            busy += accumulators_[a].acceptedCount ? 1 : 0;
        [[maybe_unused]] const int team = teamFor(accumulatorCount_, busy);
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
        for (std::int64_t a = 0; a < count; ++a) {
            CollectorAccumulator& acc = accumulators_[a];
            std::uint32_t index = acc.firstOutput;
            for (const FusedPoint* p = acc.acceptedHead; p; p = p->link, ++index) {
                out.points.data()[index] = {p->p.x, p->p.y, p->p.z, std::max(p->p.w, minimal)};
                float confidence = 0.0f;
                for (const PointObservation* o = p->observations; o; o = o->next) {
                    CameraCount& cc = acc.cameraCounts[o->camera];
                    out.pairs.data()[cc.running++] = ObservationPair{index, float(o->multiplicity) * o->meanFactor};
                    confidence += o->confidenceSum;
                }
                out.radii.data()[index] = std::max(1.0f / confidence, p->p.w / 2.0f);
            }
        }
        return S_OK;
    }();
    if (progress_)
        progress_->EndStage(hr, nullptr);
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
    collector.freeAccumulators();
    return createSampleSetFromData(out, std::move(data));
}

} // namespace vm
