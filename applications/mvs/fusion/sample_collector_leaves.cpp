// Stage 0x1031: every worker collects whole leaves, turning their depth-map
// and scan samples into fused points in its own accumulator, and records
// each leaf's run of points at the leaf's place in the selected list.
#include "applications/mvs/fusion/sample_collector.h"

#include "applications/core/math/rounding_mode_scope.h"
#include "applications/core/tasks/parallel.h"
#include "applications/imaging/scans/laser_scan_file.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/fusion/cell_hash_grid.h"
#include "applications/mvs/fusion/sample_collector_steps.h"
#include "applications/mvs/fusion/size_radix_sort.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace vm {

using namespace collector_detail;

namespace {

// The places of the selected leaves grouped by leaf: the k-th hand-out of a
// leaf takes the leaf's k-th place in the list (a list that names a leaf
// twice gets the same points in both places).
class LeafPlaces {
public:
    // Packs each leaf into the high half and its place into the low half of a 64-bit key, so one
    // sort groups equal leaves with their places ascending. The list {7, 3, 7} sorts to (3,1),
    // (7,0), (7,2): leaf 7 first claims place 0, then place 2.
    HRESULT init(const GrowableArray<std::uint32_t>& leaves)
    {
        const std::uint64_t n = leaves.size();
        VM_RETURN_IF_FAILED(sorted_.setSize(n));
        for (std::uint64_t i = 0; i < n; ++i)
            sorted_[i] = std::uint64_t(leaves[i]) << 32 | i;
        std::sort(sorted_.data(), sorted_.data() + n);
        taken_.reset(new (std::nothrow) std::atomic<std::uint32_t>[n ? n : 1]);
        if (!taken_)
            return E_OUTOFMEMORY;
        for (std::uint64_t i = 0; i < n; ++i)
            taken_[i].store(0, std::memory_order_relaxed);
        return S_OK;
    }

    // E_UNEXPECTED for a leaf the list does not name, or names fewer times
    // than it was handed out.
    HRESULT claim(std::uint32_t leaf, std::uint32_t* place)
    {
        const std::uint64_t* begin = sorted_.data();
        const std::uint64_t* end = begin + sorted_.size();
        // A key with place 0 is the smallest possible for this leaf, so the lower bound lands on
        // the start of its group, or on another leaf if the list lacks it.
        const std::uint64_t* at = std::lower_bound(begin, end, std::uint64_t(leaf) << 32);
        if (at == end || (*at >> 32) != leaf)
            return E_UNEXPECTED;
        const std::uint64_t first = std::uint64_t(at - begin);
        // The atomic increment gives concurrent claimants of one leaf different places. Relaxed
        // order suffices because sorted_ no longer changes after init and nothing else is
        // published through the counter.
        const std::uint64_t k = first + taken_[first].fetch_add(1, std::memory_order_relaxed);
        // A k beyond the leaf's group falls on another leaf's key or past the end, which means the
        // leaf was handed out too often.
        if (k >= sorted_.size() || (sorted_[k] >> 32) != leaf)
            return E_UNEXPECTED;
        *place = std::uint32_t(sorted_[k]);
        return S_OK;
    }

private:
    GrowableArray<std::uint64_t> sorted_; // leaf << 32 | place, ascending
    // Only the counter at a group's first sorted index is used; it counts the hand-outs of that
    // leaf.
    std::unique_ptr<std::atomic<std::uint32_t>[]> taken_;
};

} // namespace

// The scheduler decides which leaf a worker gets, so the points land in the accumulators in an
// order that varies. The runs, stored by place in the selected list, are what bring back a fixed
// order for the later stages.
HRESULT SampleCollector::collectLeaves(ILeafLoadScheduler* scheduler)
{
    LeafPlaces places;
    VM_RETURN_IF_FAILED(places.init(selectedLeaves));
    VM_RETURN_IF_FAILED(leafRuns_.setSize(leafTotal_));
    VM_RETURN_IF_FAILED(runStart_.setSize(std::uint64_t(leafTotal_) + 1));
    // Leaves that are not reached after a failure keep an empty run, so the sums at the end read
    // defined counts.
    for (std::uint32_t l = 0; l < leafTotal_; ++l)
        leafRuns_[l] = LeafRun{0, 0, 0};
    FirstFailure failure;
    std::atomic<std::uint32_t> finished{0};
    // The chunk index only counts how many leaves are still to be taken; it is not a leaf number,
    // which comes from nextLeaf.
    ParallelChunks chunks(leafTotal_, 1);
    failure.record(parallelRegion(
        teamFor(team_, leafTotal_), [] { return S_OK; },
        [&](int thread) -> HRESULT {
            // A pool worker may have been started under another mode.
            RoundingModeScope nearest(FE_TONEAREST);
            const std::uint32_t self = std::uint32_t(thread);
            CollectorAccumulator& acc = accumulators_[self];
            std::uint64_t begin = 0, end = 0;
            while (chunks.next(begin, end)) {
                for (std::uint64_t i = begin; i < end; ++i) {
                    // After a failure in any worker the remaining indices are drained without
                    // asking the scheduler for more leaves.
                    if (failure.failed())
                        continue;
                    std::uint32_t leaf = 0;
                    HRESULT hr = scheduler->nextLeaf(&leaf);
                    if (SUCCEEDED(hr)) {
                        std::uint32_t place = 0;
                        hr = places.claim(leaf, &place);
                        if (SUCCEEDED(hr)) {
                            // A worker finishes one leaf before it starts the next and alone
                            // appends to its accumulator, so the slots handed out in between are
                            // exactly this leaf's points. With 120 before and 150 after, the run
                            // is first 120, count 30.
                            const std::uint64_t first = acc.fused.handedOut();
                            hr = collectLeaf(acc, scheduler, leaf);
                            // No lock is needed, since claim gives each hand-out its own place.
                            leafRuns_[place] = LeafRun{self, first, acc.fused.handedOut() - first};
                        }
                        // The leaf is released even when the claim or the collection failed, so
                        // that every successful nextLeaf is paired with a release. An earlier
                        // failure takes precedence over one from the release.
                        const HRESULT released = scheduler->releaseLeaf(leaf);
                        if (SUCCEEDED(hr))
                            hr = released;
                    }
                    if (SUCCEEDED(hr))
                        hr = report(finished.fetch_add(1) + 1, leafTotal_);
                    if (FAILED(hr))
                        failure.record(hr);
                }
            }
            // These containers serve one leaf at a time. The fused points and observations stay:
            // they hold copies of the sample values and no pointers into leafSamples, and the
            // recorded runs refer to them.
            acc.leafSamples.free();
            acc.hash.free();
            acc.leafBuckets.free();
            return S_OK;
        }));
    // Running sums over the selected order: counts 5, 0, 3 give starts 0, 5, 5 and the total 8 in
    // the extra last element.
    std::uint64_t start = 0;
    for (std::uint32_t l = 0; l < leafTotal_; ++l) {
        runStart_[l] = start;
        start += leafRuns_[l].count;
    }
    runStart_[leafTotal_] = start;
    return failure.result();
}

HRESULT SampleCollector::addLeafSample(CollectorAccumulator& acc, const Vector4f& p, float rawSize, float confidence,
                                       float factor, std::uint32_t camera)
{
    // Damaged data (a zero footprint, a zero scan divisor or size factor)
    // would give infinite confidences and zero sizes: such samples are left
    // out.
    if (!finitePositive(rawSize) || !finitePositive(p.w) || !finitePositive(confidence))
        return S_OK;
    LeafSample* s = nullptr;
    VM_RETURN_IF_FAILED(takeSlot(acc.leafSamples, &s));
    *s = LeafSample{p, nullptr, nullptr, nullptr, rawSize, factor, confidence, camera};
    // Maps the size linearly to a bucket, so that a larger size lands in the same or a later
    // bucket and collectLeaf can sort each bucket on its own. With lowest 1, highest 3 and last
    // bucket 4 the factor is about 2, and size 2.25 goes to bucket 2. Sizes outside the range go
    // to the end buckets; comparing before the cast keeps the conversion to an integer in range.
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

// Reads the pixels of the block's tiles either from the whole image in memory or tile by tile
// through readBuffer, and turns each usable depth into a position, a size, a raw size and a
// confidence for addLeafSample.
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
    // In the position formula below, one step in both j and i moves the point by (c0 + c1) * d.
    // The length of c0 + c1 is therefore the diagonal pixel step at depth 1, here widened by the
    // decimation.
    const float gx = c0[0] + c1[0], gy = c0[1] + c1[1], gz = c0[2] + c1[2];
    const float g = std::sqrt(gx * gx + gy * gy + gz * gz) * decimation_;
    const std::uint32_t width = map->getWidth();
    const std::uint32_t height = map->getHeight();
    if (width == 0 || height == 0)
        return E_INVALIDARG;
    // Scale from pixels to the camera's window: with a window from 0 of width 1 and 2000 pixels,
    // pixel 500 maps to 0.25.
    const float du = v.window[2] / float(width);
    const float dv = v.window[3] / float(height);
    // Samples whose footprint exceeds a quarter of the grid cell are dropped below.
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
            // The buffer only grows and is shared by tiles and scan blocks, so its content is
            // valid only until the next read.
            if (acc.readBuffer.size() < bytes)
                VM_RETURN_IF_FAILED(acc.readBuffer.setSize(bytes));
            VM_RETURN_IF_FAILED(
                tile->copySamples(rect.sampleCount, reinterpret_cast<RasterSample*>(acc.readBuffer.data())));
            pixels = reinterpret_cast<const RasterSample*>(acc.readBuffer.data());
        }
        // The order tests come first so that the unsigned differences cannot wrap. The area must
        // equal the sample count, because the loops index the tile's pixels by the rectangle
        // alone.
        if (rect.x1 < rect.x0 || rect.y1 < rect.y0 || rect.x1 > width || rect.y1 > height ||
            std::uint64_t(rect.x1 - rect.x0) * (rect.y1 - rect.y0) != rect.sampleCount)
            return E_INVALIDARG;
        const std::uint32_t w = rect.x1 - rect.x0;
        for (std::uint32_t i = rect.y0; i < rect.y1; ++i) {
            for (std::uint32_t j = rect.x0; j < rect.x1; ++j) {
                // The full image is indexed by image row, a tile by its own row. For a tile
                // starting at x 64, y 0 and 64 wide in an image 1000 wide, pixel i 2, j 70 is
                // element 2070 of the image and 134 of the tile.
                const RasterSample& px = inMemory ? all[std::uint64_t(i) * width + j]
                                                  : pixels[std::uint64_t(i - rect.y0) * w + (j - rect.x0)];
                const float d = px.depth;
                // Written as a negation so that a NaN depth is skipped along with zero and
                // negative ones.
                if (!(d > 0.0f))
                    continue;
                const float fj = float(j) + 0.5f, fi = float(i) + 0.5f;
                const Vector4f p{(fj * c0[0] + fi * c1[0] + c2[0]) * d + c3[0],
                                 (fj * c0[1] + fi * c1[1] + c2[1]) * d + c3[1],
                                 (fj * c0[2] + fi * c1[2] + c2[2]) * d + c3[2], 0.0f};
                // The box is half open: a point on a face shared by two adjacent boxes belongs to
                // one of them only. A NaN coordinate fails the test and is skipped.
                if (!(boxMin.x <= p.x && p.x < boxMax.x && boxMin.y <= p.y && p.y < boxMax.y && boxMin.z <= p.z &&
                      p.z < boxMax.z))
                    continue;
                const std::uint8_t t = std::uint8_t((px.value >> 8) & 0xFF);
                const std::uint8_t f = std::uint8_t((px.value >> 16) & 0xFF);
                // The byte f scales the footprint in sixteenths: 16 leaves it as it is, 40
                // multiplies it by 2.5.
                const float footprint = d * g * float(f) * 0.0625f;
                if (footprint > o4)
                    continue;
                // Clamps t to 10..50 before subtracting, giving tau from 0 to 1. For t = 30 tau is
                // 0.5, so a quarter of each low-texture factor applies: it raises the raw size m
                // and lowers the confidence c.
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

// Works like the depth-map path, but the points come in camera coordinates and the size follows
// from the distance along the third axis.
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
            // Compares the first attribute byte scaled to 0..1: a minimum of 0.1 drops 25 (0.098)
            // and keeps 26 (0.102).
            if (params_.laserScanMinIntensity > float(q.attributes[0]) / 255.0f)
                continue;
            const float ox = q.x * c0[0] + q.y * c1[0] + q.z * c2[0];
            const float oy = q.x * c0[1] + q.y * c1[1] + q.z * c2[1];
            const float oz = q.x * c0[2] + q.y * c1[2] + q.z * c2[2];
            // The offset does not yet include the translation c3, so this is the distance from the
            // camera's origin; comparing squares avoids a root.
            if (ox * ox + oy * oy + oz * oz > maxDistance * maxDistance)
                continue;
            const Vector4f p{ox + c3[0], oy + c3[1], oz + c3[2], 0.0f};
            if (!(boxMin.x <= p.x && p.x < boxMax.x && boxMin.y <= p.y && p.y < boxMax.y && boxMin.z <= p.z &&
                  p.z < boxMax.z))
                continue;
            const float m = q.z * alpha * decimation_;
            // The minimum distance raises only the size s, which sets the merge radius and the
            // bucket. The raw size m stays unraised and is what the merge ratio compares.
            const float s = std::max(sizeFunction_(0.5f, 0.5f, m), params_.laserScanMinSamplingDistance);
            std::uint16_t kappa = 0;
            // The two bytes are copied because they need not be aligned for a 16-bit read. A value
            // of 16384 gives confidence 1, 32768 gives 0.5.
            std::memcpy(&kappa, q.attributes + 2, sizeof kappa);
            const float c = 16384.0f / float(kappa);
            const float a = v.weight * float(q.attributes[1]) / 255.0f;
            VM_RETURN_IF_FAILED(addLeafSample(acc, {p.x, p.y, p.z, s}, m, c, a, camera));
        }
    }
    return S_OK;
}

// Extracts all samples of the leaf into size buckets, then walks them from smallest to largest. A
// sample with no representative in reach becomes one itself; otherwise it is attached to the
// nearest or dropped. Going upwards in size lets the finest samples set the positions.
HRESULT SampleCollector::collectLeaf(CollectorAccumulator& acc, ILeafLoadScheduler* scheduler, std::uint32_t leafIndex)
{
    const DepthSampleLeaf& leaf = *samples_->getLeaf(leafIndex);
    const float smin = sizeFunction_(0.5f, 0.5f, leaf.boxMin.w * decimation_);
    const float smax = sizeFunction_(0.5f, 0.5f, leaf.boxMax.w * decimation_);
    // About one bucket per 32768 samples: 100000 samples give last = 4, that is five lists, 0 to
    // 4.
    const std::uint32_t last = (leaf.sampleCount >> 15) + 1;
    VM_RETURN_IF_FAILED(acc.leafBuckets.setSize(std::uint64_t(last) + 1));
    for (std::uint64_t b = 0; b <= last; ++b)
        acc.leafBuckets[b] = nullptr;
    acc.leafLowest = smin;
    acc.leafLastBucket = last;
    // The small term keeps the division defined when all samples of the leaf have the same size.
    acc.leafFactor = float(last) / (smax - smin + 0.000001f);
    // The slots of the previous leaf are reused from here on; the bucket heads were cleared above,
    // so no list still reaches into them.
    acc.leafSamples.rewind();

    const std::uint32_t blockCount = samples_->getBlockCount();
    for (std::uint32_t k = 0; k < leaf.blockCount; ++k) {
        const std::uint32_t b = leaf.firstBlock + k;
        if (b >= blockCount)
            return E_INVALIDARG;
        // Blocks beyond the end of the mask count as masked out.
        if (mask && (b >= maskLength || mask[b] == 0))
            continue;
        const DepthSampleBlock& block = *samples_->getBlock(b);
        Holder<IUnknown> data;
        VM_RETURN_IF_FAILED(scheduler->getLeafData(block.key, data.put()));
        const std::uint32_t camera = samples_->getCameraOfKey(block.key);
        // The camera number later indexes acc.scratch in emitFusedPoints, so it is checked before
        // a sample can carry it.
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
    // Expects one fused point per decimation squared samples: 1000000 samples at decimation 2 give
    // 250000. A quotient that is negative, huge or NaN falls back to the number of samples
    // extracted.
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
            // Taken before link is cleared, because attaching the sample reuses link for the
            // representative's list.
            LeafSample* following = s->link;
            s->link = nullptr;
            const float r = std::max(s->p.w, params_.minimalSampleDistance) * 1.1f;
            // The hash works in coordinates relative to the leaf's centre; the samples keep their
            // own positions.
            const Vector4f query{s->p.x - centre.x, s->p.y - centre.y, s->p.z - centre.z, r};
            auto* rep = static_cast<LeafSample*>(acc.hash.findNearest(query));
            if (rep) {
                // With ratio 2 and a representative of raw size 1.0, a sample of 1.8 is attached,
                // while one of 2.5 is dropped and does not become a representative either.
                if (mergeRatio_ * rep->rawSize > s->rawSize) {
                    s->link = rep->attached;
                    rep->attached = s;
                    // Lowering the raw size tightens the limit for later samples: from 1.0 to 0.8
                    // it falls from 2.0 to 1.6. Samples attached earlier may now exceed it, which
                    // is why emitFusedPoints tests each one again.
                    rep->rawSize = std::min(rep->rawSize, s->rawSize);
                }
            } else {
                // The hash must cover the new radius before the insertion.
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
    // Only after the emission, since the chain and the attached lists live in these slots.
    acc.leafSamples.rewind();
    return hr;
}

HRESULT SampleCollector::emitFusedPoints(CollectorAccumulator& acc, LeafSample* chain)
{
    for (LeafSample* rep = chain; rep; rep = rep->previous) {
        // A new stamp makes every camera's scratch entry stale at once, so the table need not be
        // cleared for each representative.
        const std::uint32_t stamp = ++acc.stamp;
        CameraScratch* cameras = nullptr;
        const float limit = mergeRatio_ * rep->rawSize;
        // Visits the representative first, then its attached samples through their links.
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
                // Chains the cameras met for this representative, so that the loop below touches
                // only those and not the whole table.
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
        // The cell counts belong to the accumulator and need no lock, whereas pointCount_ is
        // shared by all workers and is atomic.
        CellCount& cell = acc.cellCounts[grid_.cellNumber(index)];
        ++cell.count;
        cell.smallest = std::min(cell.smallest, rep->p.w);
        pointCount_.fetch_add(1);
        for (CameraScratch* e = cameras; e; e = e->link) {
            PointObservation* o = nullptr;
            VM_RETURN_IF_FAILED(acc.newObservation(&o));
            // Position, raw size and factor become means, while the confidence stays a sum and so
            // grows with the number of samples.
            const float n = float(e->count);
            *o = PointObservation{{e->sum.x / n, e->sum.y / n, e->sum.z / n, e->sum.w / n},
                                  f->observations,
                                  e->confidenceSum,
                                  e->factorSum / n,
                                  e->camera,
                                  e->count};
            // The camera chain is newest first and prepending reverses it again, so the
            // observations end up in the order the cameras were first met. This order decides ties
            // in smallestRepresentative.
            f->observations = o;
        }
    }
    return S_OK;
}

} // namespace vm
