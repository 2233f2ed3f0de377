/*
 * Improves one view's stored depth map with those of its neighbours on the GPU, either by merging
 * depths or by dropping those without agreement. The stored samples are first read on the host,
 * then the reference map goes into device slot 2 and the neighbour maps pass in turn through slots
 * 0 and 1, one being uploaded while the previous one is processed. The device results are then
 * written into the host samples, from which the raster and point grids are built. PassContext
 * hides which kind of pass runs. Results must be read back before the context is released, and the
 * maps unbound before that release.
 */
#include "applications/mvs/depthmaps/neighbour_depth_passes.h"

#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/depth_map_merging.h"
#include "applications/mvs/depthmaps/depth_sim_map.h"
#include "applications/mvs/depthmaps/device_leak_check.h"
#include "applications/mvs/depthmaps/image_masks.h"
#include "applications/mvs/gpu/cuda_error_check.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"

#include <algorithm>
#include <cstring>

namespace vm {
namespace {

// The stored grid of the item when it has exactly the item's window size,
// with its samples in memory; null otherwise.
Holder<IRasterGrid> storedGrid(IDepthResultSource* source, const WorkItem& work, const RasterSample** samples)
{
    // The samples are reached through a bare pointer into the grid, so callers keep the returned
    // holder alive for as long as they read them.
    Holder<IRasterGrid> grid;
    if (!source || FAILED(source->getResult(work.index, grid.put())) || !grid)
        return {};
    std::uint32_t width = 0, height = 0;
    RasterSample* cells = nullptr;
    // A first failure is taken to mean that the tiles are not in memory yet: they are loaded and
    // the call is tried once more.
    if (FAILED(grid->getSamples(&width, &height, &cells))) {
        if (FAILED(grid->loadAllTiles()) || FAILED(grid->getSamples(&width, &height, &cells)))
            return {};
    }
    // A grid of another size is a damaged or foreign entry: copying it would
    // overrun the window-sized buffers.
    if (!cells || std::int64_t(width) != work.camera.windowWidth || std::int64_t(height) != work.camera.windowHeight)
        return {};
    *samples = cells;
    return grid;
}

DepthSample sampleOf(const RasterSample& cell)
{
    // Copies the bits instead of casting the pointer, which avoids aliasing trouble between the
    // two types; the assertion stops the build if their sizes drift apart.
    DepthSample s;
    static_assert(sizeof s == sizeof cell);
    std::memcpy(&s, &cell, sizeof s);
    return s;
}

// The later failure wins, while a later success never hides an earlier failure: E_FAIL followed by
// S_OK stays E_FAIL.
HRESULT replaceIfFailed(HRESULT hr, HRESULT next) { return FAILED(next) ? next : hr; }

// The pass context of either kind, with the operations the driver needs.
struct PassContext {
    // Selects which of the two contexts below is in use. It must not change between create and
    // release, or the wrong context would be released.
    NeighbourDepthPass pass;
    FilterPassContext filter;
    MergeAvgContext merge;

    // Either kind of context holds three maps: slots 0 and 1 for neighbours, slot 2 for the
    // reference.
    DeviceArray* maps() { return pass == NeighbourDepthPass::Merge ? merge.maps : filter.maps; }

    template <class C>
    static void setSizes(C& c, std::int32_t w, std::int32_t h, std::int32_t wm, std::int32_t hm)
    {
        // The reference size is that of the result; the maximum size is what a map slot must hold,
        // so that neighbours larger than the reference fit too.
        c.refWidth = w;
        c.refHeight = h;
        c.maxWidth = wm;
        c.maxHeight = hm;
    }
    HRESULT create(std::int32_t w, std::int32_t h, std::int32_t wm, std::int32_t hm)
    {
        if (pass == NeighbourDepthPass::Merge) {
            setSizes(merge, w, h, wm, hm);
            return createMergeAvgContext(&merge);
        }
        setSizes(filter, w, h, wm, hm);
        return createFilterPassContext(&filter);
    }
    HRESULT release()
    {
        return pass == NeighbourDepthPass::Merge ? releaseMergeAvgContext(&merge) : releaseFilterPassContext(&filter);
    }
    // The two kinds of pass allocate their staging memory differently, yet both give it back
    // through freeStaging.
    HRESULT allocStagingBuffers(MapStaging* staging)
    {
        return pass == NeighbourDepthPass::Merge ? allocStaging(staging) : allocPortableStaging(staging);
    }
    // w and h are the neighbour's own window size, not the padded size of the slot, and range is
    // the span of that neighbour's valid depths.
    void launch(cuda::Float2 range, std::int32_t w, std::int32_t h, cuda::StreamHandle stream)
    {
        // Launch failures come back from the stream's synchronisation.
        if (pass == NeighbourDepthPass::Merge)
            (void)launchMergeAccumulate(range, w, h, stream, merge);
        else
            (void)launchAgreementCount(range, w, h, stream, filter);
    }
};

// Expects `samples` to hold the stored map of the reference, n being its pixel count, and edits it
// in place. Must run after the last step has synchronised and before the context is released.
HRESULT finishPass(PassContext& context, DepthSample* samples, std::uint64_t n)
{
    if (context.pass == NeighbourDepthPass::Merge) {
        CountedBuffer<float> merged;
        VM_RETURN_IF_FAILED(merged.reallocate(n));
        VM_RETURN_IF_FAILED(finishMergeAvg(context.merge, merged.data()));
        for (std::uint64_t i = 0; i < n; ++i) {
            // A negative merged value means no depth and resets the whole sample. Otherwise only
            // the depth changes: a merged 2.5 replaces the stored depth, and the sample keeps its
            // stored codes.
            if (merged[i] < 0.0f)
                samples[i] = DepthSample{-1.0f, 255, 0, 0, 0};
            else
                samples[i].depth = merged[i];
        }
        return S_OK;
    }
    CountedBuffer<AgreementCount> counts;
    VM_RETURN_IF_FAILED(counts.reallocate(n));
    // The counts are read back only once the filter has run on the context.
    VM_RETURN_IF_FAILED(runAgreementFilter(context.filter));
    VM_RETURN_IF_FAILED(readAgreementCounts(context.filter, counts.data()));
    for (std::uint64_t i = 0; i < n; ++i)
        if (counts[i].x == 0.0f) {
            // A count of zero removes the depth and sets the cost to its worst code; the remaining
            // fields stay as stored, unlike in the merge.
            samples[i].depth = -1.0f;
            samples[i].costCode = 255;
        }
    return S_OK;
}

} // namespace

HRESULT readStoredDepthSamples(IDepthMapWorkList* workList, std::uint32_t item, IDepthResultSource* source,
                               CountedBuffer<DepthSample>* samples)
{
    if (!workList || !samples)
        return E_INVALIDARG;
    const WorkItem* work = workList->getItem(item);
    if (!work || work->camera.windowWidth <= 0 || work->camera.windowHeight <= 0)
        return E_INVALIDARG;
    // Widened before multiplying, since 50000 x 50000 pixels would already overflow 32 bits.
    const std::uint64_t n = std::uint64_t(work->camera.windowWidth) * std::uint64_t(work->camera.windowHeight);
    VM_RETURN_IF_FAILED(samples->reallocate(n));
    // Everything starts empty, so a missing, unreadable or wrongly sized grid still ends in S_OK
    // with a full-size map without depth.
    for (DepthSample& s : *samples)
        s = kEmptyDepthSample;
    const RasterSample* cells = nullptr;
    const Holder<IRasterGrid> grid = storedGrid(source, *work, &cells);
    if (grid)
        for (std::uint64_t i = 0; i < n; ++i)
            (*samples)[i] = sampleOf(cells[i]);
    return S_OK;
}

// S_OK means the upload was issued on the stream, which the caller must synchronise before
// touching this staging buffer again. S_FALSE means there was no usable map: nothing is uploaded
// and `range` stays as it was.
HRESULT uploadNeighbourDepthMap(int stagingIndex, int mapIndex, std::uint32_t item, IDepthMapWorkList* workList,
                                const DeviceArray* maps, const MapStaging& staging, IDepthResultSource* source,
                                cuda::StreamHandle stream, cuda::Float2* range)
{
    if (!workList || !maps || !range || stagingIndex < 0 || stagingIndex > 2)
        return E_INVALIDARG;
    const WorkItem* work = workList->getItem(item);
    if (!work)
        return E_INVALIDARG;
    const RasterSample* cells = nullptr;
    const Holder<IRasterGrid> grid = storedGrid(source, *work, &cells);
    if (!grid)
        return S_FALSE;
    const std::int32_t width = work->camera.windowWidth, height = work->camera.windowHeight;
    // A map larger than the staging buffer would be cut off by the loop below, so it counts as
    // unusable.
    if (width > staging.width || height > staging.height)
        return S_FALSE;
    cuda::Float2* buffer = staging.buffers[stagingIndex];
    cuda::Float2 r = kEmptyDepthRange;
    // Walks the whole staging buffer and not just the map, because the buffer still holds whatever
    // was staged in it before.
    for (std::int32_t y = 0; y < staging.height; ++y)
        for (std::int32_t x = 0; x < staging.width; ++x) {
            cuda::Float2& texel = buffer[std::size_t(y) * std::size_t(staging.width) + std::size_t(x)];
            if (x >= width || y >= height) {
                // Outside the map: no depth, so that bilinear reads at its
                // edge do not blend in an earlier map.
                texel = {-1.0f, 0.0f};
                continue;
            }
            // The two sides have different row lengths: with a map 6 wide in a staging buffer 8
            // wide, pixel (2, 3) is read at index 20 and written at 26.
            const DepthSample s = sampleOf(cells[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
            texel = {s.depth, float(s.spreadCode)};
            // Pixels without depth stay out of the range: depths 3.0, -1.0 and 1.5 give 1.5 to
            // 3.0.
            if (s.depth > 0.0f) {
                r.x = s.depth < r.x ? s.depth : r.x;
                r.y = s.depth > r.y ? s.depth : r.y;
            }
        }
    *range = r;
    return uploadStagedMap(stagingIndex, mapIndex, stream, maps, staging);
}

namespace {

// The work items of the neighbours, and the largest window width and
// height among them and the reference (taken separately).
HRESULT collectNeighbourWork(IDepthMapWorkList* workList, const CountedBuffer<std::uint32_t>& neighbours,
                             CountedBuffer<const WorkItem*>& neighbourWork, std::int32_t& Wmax, std::int32_t& Hmax)
{
    // Wmax and Hmax must come in holding the reference's size. A reference of 100 x 80 and a
    // neighbour of 60 x 120 give 100 x 120. An item unknown to the work list fails the whole pass,
    // whereas a neighbour that merely lacks a stored map is skipped later.
    const std::uint64_t n = neighbours.size();
    VM_RETURN_IF_FAILED(neighbourWork.reallocate(n));
    for (std::uint64_t j = 0; j < n; ++j) {
        const WorkItem* other = workList->getItem(neighbours[j]);
        if (!other)
            return E_INVALIDARG;
        neighbourWork[j] = other;
        Wmax = other->camera.windowWidth > Wmax ? other->camera.windowWidth : Wmax;
        Hmax = other->camera.windowHeight > Hmax ? other->camera.windowHeight : Hmax;
    }
    return S_OK;
}

// The device side of one pass: its context, staging buffers and the two
// streams (uploads on A, kernels on B), with the neighbours' state.
struct NeighbourPassRun {
    PassContext context;
    MapStaging staging;
    CudaStream streamA, streamB;
    IDepthMapWorkList* workList;
    IDepthResultSource* source;
    const WorkItem* work;
    // This and the next member refer to the caller's buffers, which must outlive the run.
    const CountedBuffer<std::uint32_t>& neighbours;
    const CountedBuffer<const WorkItem*>& neighbourWork;
    // Set to 1 by the step that uploads the neighbour and read by the following step, which runs
    // its kernels.
    CountedBuffer<std::uint8_t> loaded;
    CountedBuffer<cuda::Float2> ranges;

    // Host-side state of the neighbours: none loaded yet, empty ranges.
    HRESULT prepareNeighbours()
    {
        const std::uint64_t n = neighbours.size();
        VM_RETURN_IF_FAILED(loaded.reallocate(n));
        VM_RETURN_IF_FAILED(ranges.reallocate(n));
        for (std::uint64_t j = 0; j < n; ++j) {
            // Must be cleared up front, because a neighbour without a map never gets its flag
            // written.
            loaded[j] = 0;
            ranges[j] = kEmptyDepthRange;
        }
        return S_OK;
    }

    HRESULT create(std::int32_t W, std::int32_t H, std::int32_t Wmax, std::int32_t Hmax)
    {
        // Stops at the first failure and frees nothing itself; the caller destroys the streams
        // that exist and calls release for the rest.
        HRESULT hr = context.create(W, H, Wmax, Hmax);
        if (SUCCEEDED(hr))
            hr = context.allocStagingBuffers(&staging);
        if (SUCCEEDED(hr))
            hr = createCudaStream(&streamA);
        if (SUCCEEDED(hr))
            hr = createCudaStream(&streamB);
        return hr;
    }

    // The reference's map into slot 2, bound for the kernels. A missing
    // reference map is no failure: the pass runs on an empty one and yields
    // an empty map.
    HRESULT uploadReference(std::uint32_t item, std::int32_t Wmax, std::int32_t Hmax)
    {
        DeviceArray* maps = context.maps();
        // Filled only because the upload demands it; the kernels are given the neighbours' ranges.
        cuda::Float2 referenceRange = kEmptyDepthRange;
        HRESULT hr = uploadNeighbourDepthMap(0, 2, item, workList, maps, staging, source, streamA.stream,
                                             &referenceRange);
        if (hr == S_FALSE) {
            // Wmax x Hmax is the size the staging was set up with, so this clears the entire
            // buffer.
            for (std::int64_t k = 0; k < std::int64_t(Wmax) * Hmax; ++k)
                staging.buffers[0][k] = {-1.0f, 0.0f};
            hr = uploadStagedMap(0, 2, streamA.stream, maps, staging);
        }
        // The first step stages neighbour 0 in the same staging buffer 0, so this copy must have
        // finished before then.
        if (SUCCEEDED(hr))
            hr = synchronizeCudaStream(streamA);
        if (SUCCEEDED(hr))
            hr = bindReferenceMap(maps);
        return hr;
    }

    // Step j: neighbour j's kernels on stream B while neighbour j + 1's map
    // uploads on stream A into the other slot. The first step (j = -1) only
    // uploads neighbour 0.
    HRESULT step(std::int64_t j, NeighbourPassResult* result)
    {
        const std::int64_t n = std::int64_t(neighbours.size());
        DeviceArray* maps = context.maps();
        // Slots alternate: step 0 computes on slot 0 and fills slot 1, step 1 computes on slot 1
        // and fills slot 0. In step -1 only nextSlot, which is 0, is used.
        const int slot = int(j & 1);
        const int nextSlot = int((j + 1) & 1);
        HRESULT hr = S_OK;
        if (j >= 0) {
            // The camera tables and the binding can be changed here because the previous step
            // waited for its kernels to end.
            hr = uploadCameraPairTables(work->camera, neighbourWork[std::uint64_t(j)]->camera);
            if (SUCCEEDED(hr))
                hr = unbindNeighbourMap();
            if (SUCCEEDED(hr))
                hr = bindNeighbourMap(slot, maps);
        }
        // The last step has nothing left to upload. Three neighbours take steps -1 to 2, the first
        // three of which upload.
        if (SUCCEEDED(hr) && j + 1 < n) {
            const std::uint64_t next = std::uint64_t(j + 1);
            // S_FALSE falls through both branches below: the neighbour stays unloaded and
            // uncounted, and the pass goes on without it.
            const HRESULT uploaded = uploadNeighbourDepthMap(nextSlot, nextSlot, neighbours[next], workList, maps,
                                                             staging, source, streamA.stream, &ranges[next]);
            if (uploaded == S_OK) {
                loaded[next] = 1;
                ++result->neighboursUsed;
            } else if (FAILED(uploaded)) {
                hr = uploaded;
            }
        }
        // Without a map of its own, the slot may still hold that of neighbour j - 2, so the
        // kernels must not run on it.
        if (SUCCEEDED(hr) && j >= 0 && loaded[std::uint64_t(j)]) {
            const WorkItem& other = *neighbourWork[std::uint64_t(j)];
            context.launch(ranges[std::uint64_t(j)], other.camera.windowWidth, other.camera.windowHeight,
                           streamB.stream);
        }
        // Both streams are awaited, since the next step overwrites the slot these kernels read and
        // makes the kernels read the slot being filled here. Failed launches also surface at this
        // point.
        if (SUCCEEDED(hr))
            hr = synchronizeCudaStream(streamA);
        if (SUCCEEDED(hr))
            hr = synchronizeCudaStream(streamB);
        return hr;
    }

    // Later releases take precedence: the context's failure over the
    // staging buffers', over the neighbour map's, over the reference map's.
    HRESULT release(HRESULT hr)
    {
        // Textures are unbound first, while the maps they refer to still exist; releasing the
        // context comes last.
        hr = replaceIfFailed(hr, unbindReferenceMap());
        hr = replaceIfFailed(hr, unbindNeighbourMap());
        hr = replaceIfFailed(hr, freeStaging(&staging));
        return replaceIfFailed(hr, context.release());
    }
};

} // namespace

HRESULT runNeighbourDepthPass(NeighbourDepthPass pass, IDepthMapWorkList* workList, int device, std::uint32_t item,
                              const std::uint32_t* neighbourItems, std::uint32_t neighbourCount,
                              IDepthResultSource* source, IProgressReportCallback* progress,
                              NeighbourPassResult* result)
{
    const Holder<IProgressReportCallback> heldProgress(progress);
    if (!result)
        return E_POINTER;
    // Cleared before the other checks, so that a refused call does not leave the outcome of an
    // earlier one behind.
    result->produced = false;
    result->neighboursUsed = 0;
    if (!workList || (neighbourCount > 0 && !neighbourItems))
        return E_INVALIDARG;
    const WorkItem* work = workList->getItem(item);
    if (!work)
        return E_INVALIDARG;
    CountedBuffer<DepthSample>& samples = result->samples;
    // Read even if no pass follows: with no neighbours the call ends in S_OK, `produced` is false
    // and the samples hold the stored map.
    VM_RETURN_IF_FAILED(readStoredDepthSamples(workList, item, source, &samples));
    CountedBuffer<std::uint32_t> neighbours;
    VM_RETURN_IF_FAILED(neighbours.assign(neighbourItems, neighbourCount));
    const std::uint32_t n = neighbourCount;
    if (workList->getPrimaryNeighbourCount(item) == 0 || n == 0)
        return S_OK;

    const std::int32_t W = work->camera.windowWidth, H = work->camera.windowHeight;
    std::int32_t Wmax = W, Hmax = H;
    CountedBuffer<const WorkItem*> neighbourWork;
    VM_RETURN_IF_FAILED(collectNeighbourWork(workList, neighbours, neighbourWork, Wmax, Hmax));
    // CUDA objects belong to the device current at their creation, so this precedes everything
    // that allocates on the device.
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::setDevice(device)));

    NeighbourPassRun run{{pass, {}, {}}, {{}, Wmax, Hmax}, {}, {}, workList, source, work,
                         neighbours,     neighbourWork,    {}, {}};
    // The last point where a plain return is allowed. From create onwards device objects may
    // exist, so failures are carried in hr through to the release.
    VM_RETURN_IF_FAILED(run.prepareNeighbours());
    HRESULT hr = run.create(W, H, Wmax, Hmax);
    if (SUCCEEDED(hr))
        hr = run.uploadReference(item, Wmax, Hmax);
    // Starts at -1 to get neighbour 0 onto the device, so n neighbours take n + 1 steps; the
    // counter is signed for that reason.
    for (std::int64_t j = -1; j < std::int64_t(n) && SUCCEEDED(hr); ++j)
        hr = run.step(j, result);
    // A null handle marks a stream that was never created, which happens when the setup stopped
    // early.
    for (CudaStream* stream : {&run.streamA, &run.streamB})
        if (stream->stream)
            hr = replaceIfFailed(hr, destroyCudaStream(stream));
    if (SUCCEEDED(hr)) {
        // Reads from the context, hence before run.release.
        hr = finishPass(run.context, samples.data(), samples.size());
        result->produced = SUCCEEDED(hr);
    }
    hr = run.release(hr);
    // A failure while releasing also withdraws a result that had been finished.
    if (FAILED(hr))
        result->produced = false;
    // The message's one placeholder takes the image index.
    const auto image = std::int32_t(work->camera.imageIndex);
    // Comes last, when the pass has given back its streams, staging buffers and context, so that
    // they are not counted as leaks.
    return checkDeviceLeak(hr, progress, image, image, kImagePassLeakMessage);
}

namespace {

// Lets a stored-result pipeline serve as the source of depth maps. It holds its own reference to
// the pipeline, and getResult forwards without a null check because init has refused null.
class PipelineResultSource final : public ComObject<PipelineResultSource, IDepthResultSource> {
public:
    HRESULT init(IStoredResultPipeline* pipeline)
    {
        if (!pipeline)
            return E_INVALIDARG;
        pipeline_.retain(pipeline);
        return S_OK;
    }
    HRESULT getResult(std::uint32_t view, IRasterGrid** out) override { return pipeline_->getEntryData(view, out); }

private:
    Holder<IStoredResultPipeline> pipeline_;
};

// Both grids are cleared before anything else can fail. S_OK with both still null means that the
// pass had nothing to do, so callers must test the pointers as well as the result.
HRESULT runPassWithResults(NeighbourDepthPass pass, IDepthMapWorkList* workList, int device, std::uint32_t item,
                           const std::uint32_t* neighbourItems, std::uint32_t neighbourCount,
                           IStoredResultPipeline* pipeline, IProgressReportCallback* progress, IRasterGrid** rasterGrid,
                           IPointGrid** blockGrid)
{
    if (!rasterGrid || !blockGrid)
        return E_POINTER;
    *rasterGrid = nullptr;
    *blockGrid = nullptr;
    if (!workList || !pipeline)
        return E_INVALIDARG;
    Holder<IDepthMapWorkList> holdList(workList);
    Holder<IDepthResultSource> source;
    VM_RETURN_IF_FAILED(createPipelineResultSource(source.put(), pipeline));
    NeighbourPassResult result;
    VM_RETURN_IF_FAILED(runNeighbourDepthPass(pass, workList, device, item, neighbourItems, neighbourCount,
                                              source.get(), progress, &result));
    if (!result.produced)
        return S_OK;
    const WorkItem* work = workList->getItem(item);
    if (!work)
        return E_INVALIDARG;
    // The samples cover exactly the item's window.
    MvsCamera window = work->camera;
    // The item's inner bounds may leave out a margin, but the samples include it. A window of 120
    // x 90 gets inner bounds 0, 0, 119, 89.
    window.inner[0] = 0;
    window.inner[1] = 0;
    window.inner[2] = window.windowWidth - 1;
    window.inner[3] = window.windowHeight - 1;
    // Keeps buildDepthMapResult from being given fewer samples than the window has pixels.
    // Clamping at 0 stops a negative size from turning into a huge unsigned one.
    if (result.samples.size() !=
        std::uint64_t(std::max(window.windowWidth, 0)) * std::uint64_t(std::max(window.windowHeight, 0)))
        return E_FAIL;
    return buildDepthMapResult(workList, result.samples.data(), window, item, rasterGrid, blockGrid);
}

} // namespace

HRESULT createPipelineResultSource(IDepthResultSource** out, IStoredResultPipeline* pipeline)
{
    return createObject<IDepthResultSource, PipelineResultSource>(out, pipeline);
}

HRESULT runDepthMapMergePass(IDepthMapWorkList* workList, int device, std::uint32_t item,
                             const std::uint32_t* neighbourItems, std::uint32_t neighbourCount,
                             IStoredResultPipeline* pipeline, IProgressReportCallback* progress,
                             IRasterGrid** rasterGrid, IPointGrid** blockGrid)
{
    // A merge may change any depth of the map, since each merged value that is not negative
    // replaces the stored one.
    return runPassWithResults(NeighbourDepthPass::Merge, workList, device, item, neighbourItems, neighbourCount,
                              pipeline, progress, rasterGrid, blockGrid);
}

HRESULT runDepthMapFilterPass(IDepthMapWorkList* workList, int device, std::uint32_t item,
                              const std::uint32_t* neighbourItems, std::uint32_t neighbourCount,
                              IStoredResultPipeline* pipeline, IProgressReportCallback* progress,
                              IRasterGrid** rasterGrid, IPointGrid** blockGrid)
{
    // A filter pass never alters a depth that it keeps; it only turns depths without agreement
    // into -1.
    return runPassWithResults(NeighbourDepthPass::Filter, workList, device, item, neighbourItems, neighbourCount,
                              pipeline, progress, rasterGrid, blockGrid);
}

} // namespace vm
