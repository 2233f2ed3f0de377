/*
 * Builds a preview of a whole region as one mesh, with a vertex count steered towards a given
 * maximum. meshPreview leads the run: it reads the sample set from the cache or creates it, has
 * buildPreviewMesh load or compute the mesh, and adds the result to the reconstruction. With a
 * limit set, estimateDecimation selects the leaves that overlap the region, counts the vertices
 * left at one or two trial factors and derives the final factor, which must be in the context
 * before sampling and meshing. The counting threads share a leaf scheduler and add their results
 * under a lock.
 */
#include "applications/mvs/model/preview_meshing.h"

#include "applications/core/math/round_down_scope.h"
#include "applications/mvs/fusion/leaf_load_scheduler.h"
#include "applications/mvs/fusion/position_hash.h"
#include "applications/mvs/fusion/sample_collector.h"
#include "applications/mvs/partition/region_partition.h"
#include "applications/mvs/model/meshing_by_parts.h"
#include "applications/mvs/model/part_job.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace vm {

namespace {

// A sample of a leaf in its size level's list.
struct PreviewPoint {
    float x, y, z, size;
    // Index of the next point in the same level, or -1 at the end. An index stays valid when the
    // array moves as it grows, which a pointer would not.
    std::int64_t next;
};

// Working memory of one thread, used again for leaf after leaf. countLeafVertices resets all three
// members before it reads them.
struct CountScratch {
    GrowableArray<PreviewPoint> points;
    GrowableArray<std::int64_t> heads;
    PositionHash hash;
};

// The cap is reached at a size ratio of 2^63; anything larger shares the last level.
constexpr std::uint32_t kMaxSizeLevels = 64;

// Estimates how many vertices a leaf yields at decimation `f`: it samples the leaf's pieces, sorts
// the points into size levels, then keeps a point only if no kept one already covers it. Each leaf
// is counted by itself, so points on both sides of a leaf border are not compared.
HRESULT countLeafVertices(const DepthPieceSampling& sampling, ILeafLoadScheduler* scheduler, std::uint32_t leafIndex,
                          float f, CountScratch& scratch, std::uint64_t* out)
{
    IDepthSampleSource* ds = sampling.samples;
    const DepthSampleLeaf* leaf = ds->getLeaf(leafIndex);
    if (!leaf)
        return E_INVALIDARG;
    *out = 0;
    if (leaf->sampleCount == 0)
        return S_OK;
    // `m` is the smallest sample size expected in the leaf and `t` the largest, both raised to the
    // minimal distance. They set the number of levels and later the hash's first radius and the
    // cap on radii.
    const float m = std::max(sampling.sizeFunction(0.5f, 0.5f, leaf->boxMin.w * f), sampling.minimalDistance);
    const float t = std::max(sampling.sizeFunction(0.5f, 0.5f, leaf->boxMax.w * 2.0f * f), sampling.minimalDistance);
    // The negated comparison also rejects NaN. A zero `m` would divide by zero below, and an
    // infinite size would make the conversion of the logarithm to an integer undefined.
    if (!(m > 0) || !std::isfinite(m) || !std::isfinite(t))
        return E_INVALIDARG;
    // One level for each doubling of size. With m = 1 and t = 5 the ratio is 6 and log2 gives
    // 2.58, hence 3 levels: sizes below 2, from 2 to below 4, and from 4 up. If t is below m the
    // ratio is 1 and one level remains.
    const double ratio = std::max(1.0, std::floor(double(t) / double(m)) + 1.0);
    const std::uint32_t levels =
        std::min<std::uint32_t>(kMaxSizeLevels, static_cast<std::uint32_t>(std::floor(std::log2(ratio))) + 1);
    VM_RETURN_IF_FAILED(scratch.heads.setSize(levels));
    for (std::uint32_t l = 0; l < levels; ++l)
        scratch.heads[l] = -1;
    VM_RETURN_IF_FAILED(scratch.points.setSize(0));

    // Receives each sampled point and puts it at the head of its level's list. Points smaller than
    // `m` are raised to level 0, and those above the range are held in the last level, so the
    // index stays within `heads`.
    const auto visit = [&](const float (&p)[4], float) -> HRESULT {
        const float s = p[3] / 128.0f;
        const double q = std::max(1.0, std::floor(double(s) / double(m)));
        const std::uint32_t level = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::floor(std::log2(q))),
                                                            levels - 1);
        VM_RETURN_IF_FAILED(scratch.points.push({p[0], p[1], p[2], s, scratch.heads[level]}));
        scratch.heads[level] = static_cast<std::int64_t>(scratch.points.size() - 1);
        return S_OK;
    };
    const std::uint32_t blockCount = ds->getBlockCount();
    {
        // The rounding mode applies to the sampling and the visitor only; it ends with this block,
        // before the hash pass.
        RoundDownScope roundDown;
        for (std::uint32_t k = 0; k < leaf->blockCount; ++k) {
            const std::uint32_t b = leaf->firstBlock + k;
            if (b >= blockCount)
                return E_INVALIDARG;
            const DepthSampleBlock* block = ds->getBlock(b);
            Holder<IUnknown> data;
            VM_RETURN_IF_FAILED(scheduler->getLeafData(block->key, data.put()));
            const std::uint32_t camera = ds->getCameraOfKey(block->key);
            if (camera >= ds->getCameraCount())
                return E_INVALIDARG;
            Holder<IRasterGrid> raster;
            Holder<ILaserScan> scan;
            // The type of the data decides the sampler: a raster is tried first, then a laser
            // scan. Data offering neither interface ends the count with E_NOTIMPL.
            if (FAILED(data->QueryInterface(iidOf<IRasterGrid>(), reinterpret_cast<void**>(raster.put()))) &&
                FAILED(data->QueryInterface(iidOf<ILaserScan>(), reinterpret_cast<void**>(scan.put()))))
                return E_NOTIMPL;
            for (std::uint32_t i = 0; i < block->pieceCount; ++i) {
                const std::uint32_t piece = ds->getPieceId(block->firstPiece + i);
                VM_RETURN_IF_FAILED(raster ? samplePhotoPiece(sampling, raster.get(), camera, piece, visit)
                                           : sampleScanPiece(sampling, scan.get(), camera, piece, visit));
            }
        }
    }

    // The decimation acts along a length, so the count over a surface falls with its square: 10000
    // samples at f = 2 give an expected 2500.
    const double expected = double(leaf->sampleCount) / (double(f) * f);
    VM_RETURN_IF_FAILED(scratch.hash.init(static_cast<std::uint64_t>(expected), 2.0f, m));
    // Positions are taken relative to the middle of the leaf, which keeps the numbers small and
    // saves float precision far from the origin.
    const float cx = (leaf->boxMin.x + leaf->boxMax.x) / 2;
    const float cy = (leaf->boxMin.y + leaf->boxMax.y) / 2;
    const float cz = (leaf->boxMin.z + leaf->boxMax.z) / 2;
    std::uint64_t kept = 0;
    // Levels go from fine to coarse, so small samples are placed first and a coarse one is dropped
    // where a finer one already covers it. Within a level the order is last pushed, first tried.
    for (std::uint32_t l = 0; l < levels; ++l) {
        for (std::int64_t at = scratch.heads[l]; at >= 0; at = scratch.points[at].next) {
            PreviewPoint& point = scratch.points[at];
            const float r = std::min(point.size, t);
            const Vector4f q{point.x - cx, point.y - cy, point.z - cz, r};
            if (scratch.hash.findNearest(q))
                continue;
            // The hash must be rebuilt for the larger radius before the insert, so that later
            // searches reach far enough. Levels rising in size keep such rebuilds few.
            if (r > scratch.hash.largestRadius())
                VM_RETURN_IF_FAILED(scratch.hash.rebuild(r));
            // The hash is given the address of the point, so `points` must not grow during this
            // pass.
            VM_RETURN_IF_FAILED(scratch.hash.insert(q, &point));
            ++kept;
        }
    }
    *out = kept;
    return S_OK;
}

} // namespace

// Sums countLeafVertices over the given leaves on several threads. `count` is 0 after any failure
// past the null test, and no leaves is a valid input that gives 0.
HRESULT countPreviewVertices(const Vector4f* bounds, const MvsGeometryParams& params, IDepthSampleSource* depthSamples,
                             IResidentImageTable* table, const std::uint32_t* leaves, std::uint32_t leafCount,
                             float decimation, IProgressReportCallback* progress, std::uint64_t* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    if (!depthSamples || !table || (leafCount > 0 && !leaves))
        return E_INVALIDARG;
    DepthPieceSampling sampling;
    sampling.sizeFunction = SampleSizeFunction{params.detailMode, params.detailAdaptationStart,
                                               params.detailAdaptationScale};
    sampling.decimation = decimation;
    sampling.minimalDistance = params.minimalSampleDistance;
    sampling.photoQuality = params.photoDepthmapQuality;
    sampling.grouping = params.groupingFactorOfLowTexturedAreas;
    sampling.laserMinimalSize = params.laserScanMinSamplingDistance;
    sampling.laserMaximalDistance = params.laserScanMaxSampleDistance;
    sampling.laserMinimalIntensity = params.laserScanMinIntensity;
    sampling.scanFloorIsLaserMinimum = true;
    // Without bounds the box is opened to plus and minus 1e38, large enough to work as no limit
    // while staying finite in float.
    sampling.boundsMin = bounds ? bounds[0] : Vector4f{-1e38f, -1e38f, -1e38f, -1e38f};
    sampling.boundsMax = bounds ? bounds[1] : Vector4f{1e38f, 1e38f, 1e38f, 1e38f};
    sampling.samples = depthSamples;
    if (leafCount == 0)
        return S_OK;

    Holder<ILeafLoadScheduler> scheduler;
    VM_RETURN_IF_FAILED(createLeafLoadScheduler(scheduler.put(), leaves, leafCount, table, depthSamples, nullptr, 0));
    // More threads than leaves would only allocate scratch that stays idle. The lower limit of 1
    // keeps the team valid.
    const int threads = std::max(1, std::min<int>(ParallelTeam::ofThisThread().size(), static_cast<int>(leafCount)));
    std::vector<std::unique_ptr<CountScratch>> scratch;
    for (int i = 0; i < threads; ++i) {
        scratch.push_back(std::unique_ptr<CountScratch>(new (std::nothrow) CountScratch));
        if (!scratch.back())
            return E_OUTOFMEMORY;
    }
    std::mutex countLock;
    std::uint64_t total = 0;
    std::uint32_t done = 0;
    // The loop index is ignored because the scheduler chooses the next leaf. The loop runs
    // leafCount times and each pass takes one leaf, so the two counts must stay equal.
    const HRESULT hr = parallelFor(ParallelTeam(threads), leafCount, 1, [&](std::uint64_t, int thread) -> HRESULT {
        std::uint32_t leaf = 0;
        VM_RETURN_IF_FAILED(scheduler->nextLeaf(&leaf));
        std::uint64_t kept = 0;
        HRESULT result = countLeafVertices(sampling, scheduler.get(), leaf, decimation, *scratch[thread], &kept);
        if (SUCCEEDED(result)) {
            // Reporting inside the lock keeps the progress values in rising order. A failure from
            // the report becomes the result of this pass.
            std::lock_guard<std::mutex> guard(countLock);
            total += kept;
            ++done;
            result = reportProgress(progress, done, leafCount);
        }
        // A leaf that was taken is given back even when its count failed. The counting error then
        // wins over an error from the release.
        const HRESULT released = scheduler->releaseLeaf(leaf);
        return FAILED(result) ? result : released;
    });
    VM_RETURN_IF_FAILED(hr);
    *count = total;
    return S_OK;
}

// Returns the sample total of the leaves that overlap the bounds and, if `leaves` is given,
// appends their indices. A leaf partly inside counts with all its samples. The result -1 means an
// index could not be stored.
double selectPreviewLeaves(IDepthSampleSource* depthSamples, const Vector4f* bounds,
                           GrowableArray<std::uint32_t>* leaves)
{
    const Vector4f lo = bounds ? bounds[0] : Vector4f{-1e38f, -1e38f, -1e38f, -1e38f};
    const Vector4f hi = bounds ? bounds[1] : Vector4f{1e38f, 1e38f, 1e38f, 1e38f};
    double total = 0;
    const std::uint32_t count = depthSamples->getLeafCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        const DepthSampleLeaf* leaf = depthSamples->getLeaf(i);
        if (!leaf)
            continue;
        const Vector4f& a = leaf->boxMin;
        const Vector4f& b = leaf->boxMax;
        // Touching is not overlapping: a leaf from 0 to 1 in x is skipped when the bounds start at
        // 1.
        if (hi.x <= a.x || b.x <= lo.x || hi.y <= a.y || b.y <= lo.y || hi.z <= a.z || b.z <= lo.z)
            continue;
        if (leaves && FAILED(leaves->push(i)))
            return -1;
        total += static_cast<double>(leaf->sampleCount);
    }
    return total;
}

// Finds the factor at which about maxVertexCount vertices remain, using at most two counts. Work
// is done in d, the square of the decimation, because the vertex count falls roughly with 1/d.
// Neither d nor the result goes below 1, so samples are never refined.
HRESULT estimateDecimationFromCounts(double sampleTotal, std::uint32_t maxVertexCount, PreviewVertexCounter count,
                                     IProgressReportCallback* progress, float* decimation)
{
    if (!decimation)
        return E_POINTER;
    if (maxVertexCount == 0)
        return E_INVALIDARG;
    const double V = static_cast<double>(maxVertexCount);
    // The first guess takes a quarter of the samples as the count at d = 1. With 16000 samples and
    // V = 1000, d0 is 4 and the trial factor 2.
    const double d0 = std::max(1.0, sampleTotal * 0.25 / V);
    const float f0 = static_cast<float>(std::sqrt(d0));
    beginCalculationStage(progress, 0x1021, 0.5f);
    std::uint64_t n0 = 0;
    HRESULT hr = count(f0, &n0);
    // The stage is closed before the error is returned, so that begin and close stay paired.
    closeCalculationStage(progress, hr);
    VM_RETURN_IF_FAILED(hr);
    const double N0 = static_cast<double>(n0);
    // Within 20 percent of the target the first trial is good enough, and the second count is
    // saved.
    if (0.8 * V < N0 && N0 < 1.2 * V) {
        *decimation = std::max(1.0f, f0);
        return S_OK;
    }
    // Second guess by plain proportion: if d0 = 4 left 2000 vertices for a target of 1000, d1
    // becomes 8.
    const double d1 = std::max(1.0, N0 * d0 / V);
    const float f1 = static_cast<float>(std::sqrt(d1));
    beginCalculationStage(progress, 0x1022, 0.5f);
    std::uint64_t n1 = 0;
    hr = count(f1, &n1);
    closeCalculationStage(progress, hr);
    VM_RETURN_IF_FAILED(hr);
    const double N1 = static_cast<double>(n1);
    float result = f1;
    // Fits N = K / (d + c) through both trials and solves it for N = V. With counts 2000 at d = 4
    // and 1200 at d = 8, c is 2 and `best` is 6 * 2000 / 1000 - 2 = 10, a factor of about 3.16. If
    // the second count is not smaller, or `best` is not positive, f1 stands.
    if (N0 - N1 > 0) {
        const double c = (N1 * d1 - N0 * d0) / (N0 - N1);
        const double best = (c + d0) * N0 / V - c;
        if (best > 0)
            result = static_cast<float>(std::sqrt(best));
    }
    *decimation = std::max(1.0f, result);
    return S_OK;
}

HRESULT estimateDecimation(const Vector4f* regionBounds, const MvsGeometryParams* params,
                           std::uint32_t maxVertexCount, IDepthSampleSource* depthSamples,
                           IResidentImageTable* table, IProgressReportCallback* progress, float* decimation)
{
    if (!params || !depthSamples || !table)
        return E_INVALIDARG;
    if (!decimation)
        return E_POINTER;
    GrowableArray<std::uint32_t> leaves;
    // The leaves are selected once and serve both trial counts, so the two numbers compare the
    // same region. A negative total can only come from a failed push, hence the memory error.
    const double total = selectPreviewLeaves(depthSamples, regionBounds, &leaves);
    if (total < 0)
        return E_OUTOFMEMORY;
    const std::uint32_t leafCount = static_cast<std::uint32_t>(leaves.size());
    return estimateDecimationFromCounts(
        total, maxVertexCount,
        [&](float factor, std::uint64_t* count) -> HRESULT {
            return countPreviewVertices(regionBounds, *params, depthSamples, table, leaves.data(), leafCount, factor,
                                        progress, count);
        },
        progress, decimation);
}

// Loads the region's preview mesh from the cache, or computes it from `samples` and stores it.
// Only a failed open leads to the computation; an entry that opens but cannot be loaded fails the
// call.
HRESULT buildPreviewMesh(CalculationContext& context, const RegionInFrame* meshingBounds, ISampleSet* samples,
                         IProgressReportCallback* progress, IPartMesh** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPartMesh> mesh;
    Holder<IStream> entry;
    HRESULT hr = context.cache->openEntryStream(kMvsPreviewMeshCode, context.regionKey.get(), 0, entry.put());
    if (SUCCEEDED(hr)) {
        hr = loadPartMesh(mesh.put(), entry.get(), false);
    } else {
        Holder<IDepthSampleSource> depthSamples;
        hr = depthSamplesOf(context, depthSamples.put());
        if (SUCCEEDED(hr))
            hr = computePreviewPartGeometry(meshingBounds, &context.parameters.geometry, samples, depthSamples.get(),
                                            progress, mesh.put());
        Holder<IStream> created;
        // Being unable to create the cache entry is tolerated and the mesh is still returned,
        // whereas a failed write into a created entry fails the call.
        if (SUCCEEDED(hr) &&
            SUCCEEDED(context.cache->createEntryStream(kMvsPreviewMeshCode, context.regionKey.get(), 0, created.put())))
            hr = mesh->writePartMesh(created.get());
    }
    // Cancellation is checked on both ways, after loading as well as after meshing, and then no
    // mesh is handed out.
    if (progress)
        hr = withCalculationCancel(progress, hr);
    if (SUCCEEDED(hr))
        *out = mesh.detach();
    return hr;
}

// Runs the preview in stages: sample set, mesh, model. `maxVertexCount` may be null, which keeps
// the decimation factor of the settings. Each stage passes its result through the cancel check
// before it closes, so a cancelled stage also closes as a failure.
HRESULT meshPreview(CalculationContext& context, const std::uint32_t* maxVertexCount,
                    const RegionInFrame* meshingBounds, IReconstruction* reconstruction)
{
    if (!reconstruction)
        return E_INVALIDARG;
    IProgressReportCallback* progress = context.progress.get();
    Holder<IDepthSampleSource> depthSamples;
    VM_RETURN_IF_FAILED(depthSamplesOf(context, depthSamples.put()));

    Holder<ISampleSet> samples;
    Holder<IStream> entry;
    HRESULT hr = context.cache->openEntryStream(kMvsPreviewSampleSetCode, context.regionKey.get(),
                                                kMvsWholeCalculationItem, entry.put());
    // Any failed open counts as a missing entry, and the sample set is then built from the depth
    // maps.
    if (FAILED(hr)) {
        Holder<IResidentImageLoader> loader;
        Holder<IResidentImageTable> table;
        hr = createDepthMapLoader(loader.put(), context.depthMaps.get());
        if (SUCCEEDED(hr))
            hr = createResidentImageTable(table.put(), kNodeImageLimit, loader.get());
        float decimation = context.parameters.geometry.decimationFactor;
        // A limit of 0 is a setting like no limit: no estimate.
        if (SUCCEEDED(hr) && maxVertexCount && *maxVertexCount > 0) {
            beginCalculationStage(progress, 0x1020, 0.1f);
            // The estimate counts within the region bounds, while the sample set below is limited
            // by the visibility bounds. Either may be null.
            hr = estimateDecimation(reinterpret_cast<const Vector4f*>(context.regionBoundsIn),
                                    &context.parameters.geometry, *maxVertexCount, depthSamples.get(), table.get(),
                                    progress, &decimation);
            hr = withCalculationCancel(progress, hr);
            closeCalculationStage(progress, hr);
        }
        if (SUCCEEDED(hr)) {
            // Must precede createSampleSet, which reads the factor from these settings, as does
            // the meshing in buildPreviewMesh later.
            context.parameters.geometry.decimationFactor = decimation;
            beginCalculationStage(progress, 0x1030, 0.1f);
            const Vector4f* bounds = reinterpret_cast<const Vector4f*>(context.visibilityBoundsIn);
            hr = createSampleSet(samples.put(), bounds ? &bounds[0] : nullptr, bounds ? &bounds[1] : nullptr,
                                 context.parameters.geometry, depthSamples.get(), table.get(), progress);
            Holder<IStream> created;
            if (SUCCEEDED(hr) && SUCCEEDED(context.cache->createEntryStream(kMvsPreviewSampleSetCode,
                                                                            context.regionKey.get(),
                                                                            kMvsWholeCalculationItem, created.put())))
                hr = samples->writeSampleSet(created.get());
            hr = withCalculationCancel(progress, hr);
            closeCalculationStage(progress, hr);
        }
    } else {
        beginCalculationStage(progress, 0x1030, 0.2f);
        hr = withCalculationCancel(progress, readSampleSet(samples.put(), entry.get()));
        closeCalculationStage(progress, hr);
    }
    // Releases the sample set's stream before the mesh stage opens its own cache entry.
    entry = nullptr;
    VM_RETURN_IF_FAILED(hr);

    beginCalculationStage(progress, 0x1040, 0.7f);
    Holder<IPartMesh> mesh;
    hr = withCalculationCancel(progress, buildPreviewMesh(context, meshingBounds, samples.get(), progress, mesh.put()));
    closeCalculationStage(progress, hr);
    VM_RETURN_IF_FAILED(hr);

    // The colours are made only if the mesh has interior triangles. The lambda captures by
    // reference, which holds because addPreviewModel calls it before returning.
    return addPreviewModel(
        reconstruction, context.modelStorage.get(), mesh.get(),
        [&](IPartVertexColours** colours) {
            return createPartVertexColours(mesh.get(), context.colouringSettings, colours);
        },
        progress);
}

} // namespace vm
