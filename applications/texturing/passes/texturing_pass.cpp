/*
 * Drives a texturing pass from three calls: initTexturingPassTask binds a task to its context,
 * runTexturingPass works through the part batches, and destroyTexturingPassTask lets everything
 * go. Each batch runs through runWaves, which loops over prepare, order, schedule and finish until
 * all its records are done. The steps talk through the task: prepareWave fills the prepared and
 * touched lists, orderWaveCameras rearranges touched, the schedule functions turn touched into
 * camera groups, and finishWave walks prepared. The next wave overwrites both lists, so a wave has
 * to be finished before another one is prepared.
 */
#include "applications/texturing/passes/texturing_pass.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/tasks/parallel.h"
#include "applications/texturing/inputs/camera_model_instances.h"
#include "applications/texturing/passes/block_cache_window_source.h"
#include "applications/texturing/passes/camera_range_tasks.h"
#include "applications/texturing/records/band_accumulation.h"
#include "applications/texturing/records/layered_work_record.h"
#include "applications/texturing/records/second_pass_step.h"
#include "applications/texturing/records/texel_output.h"
#include "applications/texturing/records/texturing_part.h"

#include <algorithm>
#include <climits>
#include <new>

namespace vm {

namespace {

// Asks a COM object for interface I. The result is null both for a null object and for one without
// the interface, since the HRESULT is dropped; callers test the holder instead. QueryInterface
// adds the reference that the holder then owns.
template <class I>
Holder<I> queryHeld(IUnknown* object)
{
    Holder<I> held;
    if (object)
        (void)object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(held.put()));
    return held;
}

// The record kinds of the passes: how a batch's records are made,
// prepared, finished and released.
struct AccumulatingRecords {
    using Record = AccumulatingWorkRecord;
    using Array = AccumulatingWorkRecordArray;

    // The records are given the address of the task's own operations, so initTexturingPassTask
    // must have filled these in for the pass kind before any record is created.
    static Array* create(TexturingPassTask& task, std::uint64_t n)
    {
        return createAccumulatingWorkRecords(n, &task.operations);
    }
    static void destroy(Array* array) { destroyAccumulatingWorkRecords(array); }
    // The accumulators are prepared only after the record itself, and a failure of the first step
    // skips the second.
    static HRESULT prepare(TexturingPassTask& task, Record& record, std::uint32_t index)
    {
        const HRESULT hr = prepareWorkRecord(record, index, task.batch.get(), &task.context->cameras, task.pages.get());
        return FAILED(hr) ? hr : prepareAccumulators(record);
    }
    static std::uint64_t estimate(Record& record) { return record.operations->estimateMemory(record); }
    static HRESULT finish(Record& record) { return record.operations->finish(record); }
    static HRESULT release(Record& record) { return record.operations->release(record); }
};

// Offers the same static members as AccumulatingRecords, so the wave templates take either kind.
// The operations come from layeredRecordOperations() instead of the task, and the camera code is
// handed over with each prepare call; task.operations is not used on this path.
struct LayeredRecords {
    using Record = LayeredWorkRecord;
    using Array = LayeredWorkRecordArray;

    static Array* create(TexturingPassTask&, std::uint64_t n) { return createLayeredWorkRecords(n); }
    static void destroy(Array* array) { destroyLayeredWorkRecords(array); }
    static HRESULT prepare(TexturingPassTask& task, Record& record, std::uint32_t index)
    {
        return prepareLayeredRecord(record, index, task.batch.get(), &task.context->cameras, task.pages.get(),
                                    task.code);
    }
    static std::uint64_t estimate(Record& record) { return layeredRecordOperations().estimateMemory(record); }
    static HRESULT finish(Record& record) { return layeredRecordOperations().finish(record); }
    static HRESULT release(Record& record) { return layeredRecordOperations().release(record); }
};

// Widens the wave's footprint of one camera by another record's footprint. The stamp tells whether
// the slot belongs to the current wave: an older stamp means its content is left over and is
// replaced, not merged. With a windowMin of 10 and a windowMax of 20 in the slot, a footprint of 4
// and 15 leaves 4 and 20.
void mergeFootprint(TexturingPassTask& task, const ImageWindowRecord& f)
{
    // The camera number indexes waveFootprints, so one out of range is dropped here without an
    // error.
    if (f.camera >= task.cameraCount || f.camera >= task.waveFootprints.size())
        return;
    CameraWaveFootprint& wave = task.waveFootprints[f.camera];
    if (wave.stamp != task.waveStamp) {
        wave.footprint = f;
        wave.stamp = task.waveStamp;
        return;
    }
    for (int k = 0; k < 4; ++k) {
        wave.footprint.windowMin[k] = std::min(wave.footprint.windowMin[k], f.windowMin[k]);
        wave.footprint.rectangleMin[k] = std::min(wave.footprint.rectangleMin[k], f.rectangleMin[k]);
        wave.footprint.windowMax[k] = std::max(wave.footprint.windowMax[k], f.windowMax[k]);
        wave.footprint.rectangleMax[k] = std::max(wave.footprint.rectangleMax[k], f.rectangleMax[k]);
    }
}

// Raises the stamp, lists the records in state 1 and merges their
// footprints; then the touched cameras in ascending order.
template <class Get>
void mergeWave(TexturingPassTask& task, std::uint32_t count, Get&& recordAt)
{
    // Raising the stamp outdates every slot at once, which spares clearing the whole array for
    // each wave.
    ++task.waveStamp;
    task.prepared.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const TexturingWorkRecord* record = recordAt(i);
        if (!record || record->state != kWorkRecordPrepared)
            continue;
        // What is stored is the record's position in the caller's sequence; finishWave and
        // runWaves use it again as an index into the record array.
        task.prepared.push_back(i);
        for (std::uint32_t k = 0; k < record->footprintCount && record->footprints; ++k)
            mergeFootprint(task, record->footprints[k]);
    }
    task.touched.clear();
    // Walking the slots by index gives ascending camera numbers without duplicates, however many
    // records saw a camera.
    for (std::uint32_t c = 0; c < task.waveFootprints.size(); ++c)
        if (task.waveFootprints[c].stamp == task.waveStamp)
            task.touched.push_back(c);
}

// Prepares the next wave in two steps, a parallel loop that does most of the work and a serial one
// that fixes which records belong. On return `prepared` holds the wave's size, and the task's
// prepared and touched lists describe it. Released records are finished ones and are passed over
// in both loops.
template <class Kind>
HRESULT prepareWave(TexturingPassTask& task, typename Kind::Array* records, std::uint64_t& prepared)
{
    prepared = 0;
    const auto budget = static_cast<std::int64_t>(task.context->budget.totalBytes);
    // Relaxed order is enough for these counters: they carry plain sums, and no other data is
    // published through them.
    std::atomic<std::int64_t> memory{0};
    std::atomic<std::uint64_t> count{0};
    const HRESULT hr = parallelFor(task.context->team, records->count, 1, [&](std::uint64_t i, int) -> HRESULT {
        // The check comes before the record's own estimate is added, so several workers can pass
        // it together and take the sum over the budget. The serial loop below evens this out.
        if (memory.load(std::memory_order_relaxed) > budget)
            return S_OK;
        typename Kind::Record& record = records->records[i];
        if (record.state == kWorkRecordReleased)
            return S_OK;
        VM_RETURN_IF_FAILED(Kind::prepare(task, record, static_cast<std::uint32_t>(i)));
        count.fetch_add(1, std::memory_order_relaxed);
        task.shared.totalPairs.fetch_add(record.footprintCount, std::memory_order_relaxed);
        memory.fetch_add(static_cast<std::int64_t>(Kind::estimate(record)), std::memory_order_relaxed);
        return S_OK;
    });
    // The wave is the serial loop's: in record order, each record whose
    // predecessors in the wave stay within the budget. The parallel loop
    // may have prepared records past that point (undone here, prepared
    // again in a later wave) or skipped one inside it (prepared here), so
    // which records share a wave does not depend on the timing.
    HRESULT settled = hr;
    // After a failure in the parallel loop nothing is settled: the count stays what that loop
    // reached, and the failure is returned after the merge.
    if (SUCCEEDED(settled)) {
        std::int64_t sum = 0;
        std::uint64_t kept = 0;
        for (std::uint64_t i = 0; i < records->count && SUCCEEDED(settled); ++i) {
            typename Kind::Record& record = records->records[i];
            if (record.state == kWorkRecordReleased)
                continue;
            // The sum is tested before the record is added, so the record that crosses the budget
            // still belongs to the wave. With a budget of 100 and estimates of 60, 50 and 30, the
            // first two are kept (0, then 60, are within 100) and the third is left for later, as
            // the sum is then 110.
            if (sum <= budget) {
                if (record.state != kWorkRecordPrepared) {
                    settled = Kind::prepare(task, record, static_cast<std::uint32_t>(i));
                    if (FAILED(settled))
                        break;
                    task.shared.totalPairs.fetch_add(record.footprintCount, std::memory_order_relaxed);
                }
                sum += static_cast<std::int64_t>(Kind::estimate(record));
                ++kept;
            } else if (record.state == kWorkRecordPrepared) {
                // Takes back the pairs added when the record was prepared; they are counted again
                // when a later wave prepares it. The count is read before the release, while the
                // record is still intact.
                task.shared.totalPairs.fetch_sub(record.footprintCount, std::memory_order_relaxed);
                settled = Kind::release(record);
                // The state must go back to new after the release. A record marked as released
                // would be skipped by every later wave and its block would never be textured.
                record.state = kWorkRecordNew;
            }
        }
        // Replaces the parallel loop's count, which may include undone records or lack ones
        // prepared here. runWaves adds this number to its finished total, so it has to match the
        // wave exactly.
        count.store(kept);
    }
    prepared = count.load();
    // The merge runs whatever the loop's outcome, over what was prepared.
    try {
        mergeWave(task, static_cast<std::uint32_t>(records->count),
                  [&](std::uint32_t i) -> const TexturingWorkRecord* { return &records->records[i]; });
    } catch (const std::bad_alloc&) { // a release failure the loop already met outranks this one
        return FAILED(settled) ? settled : E_OUTOFMEMORY;
    }
    return settled;
}

// Finishes and releases the wave's records through finishWaveInRecordOrder. The prepared list is
// in ascending record order, so walking it by position p keeps that order.
template <class Kind>
HRESULT finishWave(TexturingPassTask& task, typename Kind::Array* records)
{
    return finishWaveInRecordOrder(static_cast<std::uint32_t>(task.prepared.size()), [&](std::uint32_t p) -> HRESULT {
        const std::uint32_t index = task.prepared[p];
        if (index >= records->count)
            return E_UNEXPECTED;
        typename Kind::Record& record = records->records[index];
        if (record.state != kWorkRecordPrepared)
            return S_OK;
        VM_RETURN_IF_FAILED(Kind::finish(record));
        // The statistics are added to the task's totals after the finish and before the release,
        // while the record still holds them.
        for (int s = 0; s < 8; ++s)
            task.statistics[s].fetch_add(record.statistics[s].load(), std::memory_order_relaxed);
        return Kind::release(record);
    });
}

// Works off one batch: creates its records, runs waves until each record has been finished, then
// destroys the records whatever the result. Errors leave the loop through hr and not by an early
// return, so that Kind::destroy is reached.
template <class Kind>
HRESULT runWaves(TexturingPassTask& task)
{
    const auto count = static_cast<std::uint32_t>(task.recordCount);
    typename Kind::Array* records = Kind::create(task, count);
    if (!records)
        return E_OUTOFMEMORY;
    IProgressReportCallback* progress = task.context->progress.get();
    HRESULT hr = S_OK;
    std::vector<typename Kind::Record*> pointers;
    // Both vectors get room for the largest possible wave up front, so filling them later cannot
    // run out of memory in the middle of a wave.
    hr = answerOutOfMemory([&] {
        task.prepared.reserve(count);
        pointers.reserve(count);
        return hr;
    });
    std::uint64_t finished = 0;
    while (SUCCEEDED(hr) && finished < count) {
        std::uint64_t prepared = 0;
        hr = prepareWave<Kind>(task, records, prepared);
        if (FAILED(hr))
            break;
        // The stage opens only after the preparation succeeded. From here to EndStage the code
        // must not break or return, or the stage would stay open; each step tests hr instead.
        if (progress)
            progress->BeginStage(kTexturingPassStage, waveStageWeight(prepared, task.context->budget.blockCount));
        // A wave that prepares nothing would never end the batch.
        if (prepared == 0)
            hr = E_UNEXPECTED;
        if (SUCCEEDED(hr))
            hr = orderWaveCameras(task);
        // The pointers are rebuilt for each wave, so the schedulers see just the prepared records,
        // in record order. The presence of a depth cache alone decides between grouped and single
        // scheduling.
        if (SUCCEEDED(hr)) {
            pointers.clear();
            for (std::uint32_t index : task.prepared)
                pointers.push_back(&records->records[index]);
            const auto n = static_cast<std::uint32_t>(pointers.size());
            hr = task.depthCache ? scheduleCameraGroups(task, pointers.data(), n)
                                 : scheduleSingleCameraGroup(task, pointers.data(), n);
        }
        if (SUCCEEDED(hr))
            hr = finishWave<Kind>(task, records);
        if (SUCCEEDED(hr))
            finished += prepared;
        // Cancellation is asked for only if the wave succeeded, so E_ABORT never hides an earlier
        // failure.
        if (progress) {
            if (SUCCEEDED(hr) && progress->IsCancelled())
                hr = E_ABORT;
            progress->EndStage(hr, nullptr);
        }
    }
    Kind::destroy(records);
    return hr;
}

// Appends one camera to three arrays that share an index: the entry for the dispatch, and the
// image key and depth window for Hold and ReleaseHolds. All three must grow together. The caller
// has reserved room for every touched camera.
void appendGroupEntry(std::vector<ImageWindowRecord>& entries, std::vector<std::int32_t>& images,
                      std::vector<PixelRect>& rects, const ImageWindowRecord& entry, const CameraWindow& window)
{
    entries.push_back(entry);
    images.push_back(static_cast<std::int32_t>(window.camera));
    rects.push_back(window.reduced);
}

} // namespace

// A count of 0 calls nothing and gives S_OK.
HRESULT finishWaveInRecordOrder(std::uint32_t count, FunctionRef<HRESULT(std::uint32_t)> finish)
{
    for (std::uint32_t p = 0; p < count; ++p)
        VM_RETURN_IF_FAILED(finish(p));
    return S_OK;
}

// Multiplies by the reciprocal instead of dividing, which can round differently in the last bit.
// For 25 of 200 blocks the result is 0.125.
float waveStageWeight(std::uint64_t prepared, std::uint64_t total)
{
    if (total == 0)
        return 0.0f;
    return (1.0f / static_cast<float>(static_cast<std::int64_t>(total))) *
           static_cast<float>(static_cast<std::int64_t>(prepared));
}

// The comparison comes first because the subtraction is unsigned and would wrap below one unit. A
// budget of 25165824 bytes (three units) leaves 16777216, and one of exactly one unit leaves 0.
std::uint64_t cameraGroupBudget(std::uint64_t depthTileBudget)
{
    return depthTileBudget < kDepthTileBytes ? 0 : depthTileBudget - kDepthTileBytes;
}

// Counts the tiles touched, not the area divided by the tile size: the shift by 10 turns a
// coordinate into its tile index, and both end tiles count. Columns 1000 to 2100 lie in tiles 0 to
// 2 and so take 3, although they span little more than one tile's width.
std::uint64_t depthWindowTiles(const PixelRect& window)
{
    // Seen as unsigned, a negative far corner is a huge number and is cut to 99999 as well,
    // whereas a negative near corner is raised to 0.
    const std::uint32_t x1 = std::min(static_cast<std::uint32_t>(window.x1), 99999u);
    const std::uint32_t y1 = std::min(static_cast<std::uint32_t>(window.y1), 99999u);
    const std::uint32_t x0 = static_cast<std::uint32_t>(std::max(window.x0, 0));
    const std::uint32_t y0 = static_cast<std::uint32_t>(std::max(window.y0, 0));
    const std::uint64_t columns = std::uint32_t((x1 >> 10) - (x0 >> 10) + 1);
    const std::uint64_t rows = std::uint32_t((y1 >> 10) - (y0 >> 10) + 1);
    return columns * rows;
}

// Rounds the near corner down and the far corner up, so that the cells cover the view, then cuts
// the far corner to the last whole cell. With e = 4 and a width of 16, columns 5 to 10 become
// cells 1 to 3, and a far corner of 15 gives 4, cut to 3. An e of 0 counts as 1. The view's
// corners must not be negative, because the division is unsigned: -1 with e = 4 would give
// 1073741823.
PixelRect depthWindowOfView(const PixelRect& view, std::uint32_t e, std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t s = e ? e : 1;
    PixelRect out;
    out.x0 = static_cast<std::int32_t>(static_cast<std::uint32_t>(view.x0) / s);
    out.y0 = static_cast<std::int32_t>(static_cast<std::uint32_t>(view.y0) / s);
    out.x1 = std::min(static_cast<std::int32_t>((static_cast<std::uint32_t>(view.x1) + s - 1) / s),
                      static_cast<std::int32_t>(width / s) - 1);
    out.y1 = std::min(static_cast<std::int32_t>((static_cast<std::uint32_t>(view.y1) + s - 1) / s),
                      static_cast<std::int32_t>(height / s) - 1);
    return out;
}

void mergeWaveFootprints(TexturingPassTask& task, const TexturingWorkRecord* const* records, std::uint32_t count)
{
    mergeWave(task, count, [&](std::uint32_t i) { return records[i]; });
}

// Fills windows[i] for touched[i], so the result fits only as long as the touched list keeps its
// order. The caller frees the array, also after a failure.
HRESULT computeCameraWindows(TexturingPassTask& task, CameraWindowArray& windows)
{
    VM_RETURN_IF_FAILED(resizeCameraWindows(windows, task.touched.size()));
    const std::uint32_t e = task.context ? static_cast<std::uint32_t>(task.context->depthDownscale) : 1;
    for (std::size_t i = 0; i < task.touched.size(); ++i) {
        const ImageWindowRecord& f = task.waveFootprints[task.touched[i]].footprint;
        if (f.camera >= task.cameraCount)
            return E_UNEXPECTED;
        const TexturingCamera& camera = task.cameras[f.camera];
        CameraWindow& w = windows.windows[i];
        // The two windows come from different boxes of the footprint: the colour window from
        // windowMin and windowMax in image pixels, the depth window from rectangleMin and
        // rectangleMax and then reduced to cells.
        w.colour = cameraWindowOfBox(f.windowMin, f.windowMax, camera.width, camera.height);
        const PixelRect view = cameraWindowOfBox(f.rectangleMin, f.rectangleMax, camera.width, camera.height);
        w.reduced = depthWindowOfView(view, e, camera.width, camera.height);
        w.imageWidth = camera.width;
        w.imageHeight = camera.height;
        w.camera = f.camera;
    }
    return S_OK;
}

// Sorts the touched cameras into three lists by cache residency and joins the lists again. The
// order made here is the one in which the schedulers group and dispatch the cameras. Failing to
// compute the windows is an error; failing to allocate the lists is not, since the old order works
// too.
HRESULT orderWaveCameras(TexturingPassTask& task)
{
    CameraWindowArray windows;
    const HRESULT hr = computeCameraWindows(task, windows);
    if (FAILED(hr)) {
        freeCameraWindows(windows);
        return hr;
    }
    // On failure the cameras keep their order.
    (void)answerOutOfMemory([&] {
        std::vector<std::uint32_t> lists[3];
        // Every list can take all cameras, so memory can run out only here, before the touched
        // list has been changed.
        for (auto& list : lists)
            list.reserve(task.touched.size());
        for (std::size_t i = 0; i < task.touched.size(); ++i) {
            const CameraWindow& w = windows.windows[i];
            const auto key = static_cast<std::int32_t>(w.camera);
            // Any answer other than S_OK counts as missing, a failure included, so a cache error
            // only moves the camera to a later place.
            const bool imageMissing = !task.imageCache || task.imageCache->IsResident(key, w.colour) != S_OK;
            int list = imageMissing ? 2 : 0;
            if (task.depthCache) {
                const bool depthMissing = task.depthCache->IsResident(key, w.reduced) != S_OK;
                // A missing depth window outweighs a resident image: such a camera goes to the
                // last list whatever the image cache says. List 1 holds those with depth present
                // and the image missing. Without a depth cache only lists 0 and 2 are used.
                list = depthMissing ? 2 : imageMissing ? 1 : 0;
            }
            lists[list].push_back(task.touched[i]);
        }
        // clear() keeps the capacity and the same number of cameras goes back in, so the inserts
        // need no new memory and no camera is lost halfway.
        task.touched.clear();
        for (const auto& list : lists)
            task.touched.insert(task.touched.end(), list.begin(), list.end());
        return S_OK;
    });
    freeCameraWindows(windows);
    return hr;
}

// Cuts the touched list into consecutive groups, greedily, and runs them one after the other. With
// room for two tiles and three cameras of one tile each, the groups are the first two cameras and
// then the third. A wave that touches no camera gives S_OK without a dispatch.
template <RangeWorkRecord Record>
HRESULT scheduleCameraGroups(TexturingPassTask& task, Record* const* records, std::uint32_t recordCount)
{
    if (!task.depthCache || !task.context)
        return E_UNEXPECTED;
    CameraWindowArray windows;
    // The windows are computed anew because orderWaveCameras has rearranged the touched list since
    // it made its own.
    HRESULT hr = computeCameraWindows(task, windows);
    std::vector<ImageWindowRecord> entries;
    std::vector<std::int32_t> images;
    std::vector<PixelRect> rects;
    if (SUCCEEDED(hr)) {
        hr = answerOutOfMemory([&] {
            entries.reserve(task.touched.size());
            images.reserve(task.touched.size());
            rects.reserve(task.touched.size());
            return hr;
        });
    }
    const std::uint64_t budget = cameraGroupBudget(task.context->budget.depthCacheBytes);
    IProgressReportCallback* progress = task.context->progress.get();
    const std::size_t n = task.touched.size();
    std::size_t i = 0;
    while (SUCCEEDED(hr) && i < n) {
        entries.clear();
        images.clear();
        rects.clear();
        std::uint64_t sum = 0;
        while (i < n) {
            sum += depthWindowTiles(windows.windows[i].reduced) * kDepthTileBytes;
            // The camera that does not fit is not consumed: i stays on it, and it opens the next
            // group with a fresh sum.
            if (sum > budget)
                break;
            appendGroupEntry(entries, images, rects, task.waveFootprints[task.touched[i]].footprint,
                             windows.windows[i]);
            ++i;
        }
        // One camera alone needs more depth tiles than a group may hold.
        if (entries.empty()) {
            hr = E_UNEXPECTED;
            break;
        }
        const auto size = static_cast<std::uint32_t>(entries.size());
        // The windows are held before the first task runs. If Hold fails, the loop ends without
        // ReleaseHolds, which is called only for a hold that succeeded.
        hr = task.depthCache->Hold(size, images.data(), rects.data());
        if (FAILED(hr))
            break;
        hr = dispatchCameraGroup(task, size, entries.data(), records, recordCount);
        // Held windows are released whatever the dispatch did; its failure
        // stays the result.
        const HRESULT released = task.depthCache->ReleaseHolds(size, images.data(), rects.data());
        if (SUCCEEDED(hr))
            hr = released;
        if (FAILED(hr))
            break;
        // A failure returned by the progress callback ends the scheduling like any other error.
        if (progress)
            hr = progress->ReportProgress(task.shared.donePairs.load() + 1, task.shared.totalPairs.load());
    }
    // Every exit from the loop above is a break, so this is reached after failures too.
    freeCameraWindows(windows);
    // Success codes other than S_OK, such as one from the progress callback, are flattened to
    // S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// Copies the merged footprints in touched order into one group. The local vector backs the range
// tasks, which works because dispatchCameraGroup waits for the pool before it returns.
template <RangeWorkRecord Record>
HRESULT scheduleSingleCameraGroup(TexturingPassTask& task, Record* const* records, std::uint32_t recordCount)
{
    std::vector<ImageWindowRecord> entries;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        entries.reserve(task.touched.size());
        for (std::uint32_t camera : task.touched)
            entries.push_back(task.waveFootprints[camera].footprint);
        return S_OK;
    }));
    return dispatchCameraGroup(task, static_cast<std::uint32_t>(entries.size()), entries.data(), records, recordCount);
}

// Runs one camera group to its end on a pool of its own. Only the first range task is created and
// submitted here; the rest of the chain follows from it. The records and entries are borrowed and
// must stay in place until the wait is over.
template <RangeWorkRecord Record>
HRESULT dispatchCameraGroup(TexturingPassTask& task, std::uint32_t entryCount, const ImageWindowRecord* entries,
                            Record* const* records, std::uint32_t recordCount)
{
    if (!task.context)
        return E_UNEXPECTED;
    // A team of 2 gives 3, raised to 4 workers; a team of 7 gives 8.
    const std::uint32_t workers = static_cast<std::uint32_t>(std::max(task.context->team.size() + 1, 4));
    task.shared.pool.reset();
    VM_RETURN_IF_FAILED(createSimpleWorkerPool(task.shared.pool.put(), workers, workers, task.context->progress.get()));
    const std::uint32_t pixelKind = task.context->pixelKind;
    if (pixelKind > 5)
        return E_INVALIDARG;
    CameraRangeRecord<Record> range;
    range.cameras = task.cameras;
    range.cameraCount = task.cameraCount;
    range.records = records;
    range.recordCount = recordCount;
    range.entries = entries;
    range.entryCount = entryCount;
    range.firstEntry = 0;
    range.entriesPerTask = std::min(entryCount, kCamerasPerRange);
    range.pixelFormat = static_cast<std::int32_t>(pixelKind);
    range.bytesPerPixel = blockCachePixelBytes(pixelKind);
    range.scale = static_cast<std::uint32_t>(task.context->depthDownscale);
    // The shared schedule is started afresh for each group, before the first task that uses it
    // exists.
    task.shared.schedule.startGroup();
    Holder<IPoolTask> first;
    VM_RETURN_IF_FAILED(createCameraRangeTask(first.put(), range, &task.shared));
    // The result is kept and not returned at once, so that the wait below also happens after a
    // failed submission. `first` holds its reference until the wait is done.
    const HRESULT submitted = task.shared.pool->Submit(1, first.get());
    // The group's entries live on the caller's stack: nothing may run on
    // after this returns.
    const HRESULT waited = task.shared.pool->WaitAll();
    return FAILED(submitted) ? submitted : waited;
}

// Sets the task up in steps and returns at the first failure, leaving what is already bound for
// destroyTexturingPassTask. The task keeps the context pointer and a pointer into its camera
// array, so the context must outlive the task and its cameras must not be reallocated meanwhile.
HRESULT initTexturingPassTask(TexturingPassTask& task, TexturingPassContext* context, TexturingPassKind kind,
                              CameraModelCode code)
{
    if (!context)
        return E_POINTER;
    task.context = context;
    task.kind = kind;
    task.code = code;
    task.shared.donePairs = 0;
    task.shared.totalPairs = 0;
    task.shared.schedule.startGroup();
    task.shared.progress = context->progress.get();
    if (cameraModelInstance(code) == 0)
        return E_INVALIDARG;
    task.imageCache = context->imageCache;
    // Cleared first so that the second pass ends up with null, even on a task that was bound
    // before. That null is what later sends runWaves to the single camera group.
    task.depthCache.reset();
    if (kind != TexturingPassKind::Second)
        task.depthCache = context->depthCache;
    task.pages = queryHeld<ITexturePageSet>(context->atlas.get());
    if (!context->model || !task.pages || !task.imageCache)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(createBlockCacheWindowSource(task.shared.imageSource.put(), task.imageCache.get(),
                                                     blockCachePixelBytes(context->pixelKind)));
    task.shared.reducedSource.reset();
    if (task.depthCache)
        VM_RETURN_IF_FAILED(createBlockCacheWindowSource(task.shared.reducedSource.put(), task.depthCache.get(),
                                                         sizeof(DepthGridCell)));
    // The first pass sets no operations, as its layered records bring their own.
    if (kind == TexturingPassKind::Single)
        task.operations = accumulatingRecordOperations(bandAccumulationStep(code));
    else if (kind == TexturingPassKind::Second)
        task.operations = accumulatingRecordOperations(secondPassStep(code));
    task.cameraCount = static_cast<std::uint32_t>(context->cameras.size());
    task.cameras = context->cameras.data();
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // The slots start with stamp 0 while the wave stamp starts at 1 and is raised before use,
        // so no slot passes for current before a wave has written it.
        task.waveFootprints.assign(task.cameraCount, CameraWaveFootprint{});
        task.touched.reserve(task.cameraCount);
        return S_OK;
    }));
    task.waveStamp = 1;

    // The opener captures the raw context pointer and is called whenever the iterator needs a
    // part, so it must not be used once the context is gone; destroyTexturingPassTask sets it to
    // null.
    task.iterator.open = [context](std::uint32_t index, ITexturingPart** out) {
        return openTexturingPart(out, index, *context);
    };
    task.iterator.nextIndex = 0;
    task.iterator.partCount = context->model->getModelCount();
    task.iterator.memoryLimit = context->budget.reservedBytes;
    return startTexturingPartIterator(task.iterator);
}

// The shared state is released before the caches, since its window sources were created over them.
// The context is only borrowed and is left alone.
void destroyTexturingPassTask(TexturingPassTask& task)
{
    task.waveFootprints = {};
    task.touched = {};
    task.prepared = {};
    task.shared.release();
    task.batch.reset();
    task.iterator.pending.reset();
    task.iterator.open = nullptr;
    task.depthCache.reset();
    task.imageCache.reset();
    task.pages.reset();
}

// An empty batch returns S_OK before it is acquired; runTexturingPass takes it as the end of the
// pass. The task keeps its reference to the batch after the return, until the next batch replaces
// it or the task is destroyed.
HRESULT texturePartBatch(TexturingPassTask& task, ITexturingPartBatch* batch)
{
    if (!batch || !task.context)
        return E_POINTER;
    Holder<ITexturingPartBatch> held(batch);
    if (batch->vertexCount() == 0)
        return S_OK;
    VM_RETURN_IF_FAILED(batch->acquireBatch());
    // Must be set before runWaves, because the prepare steps of both record kinds read the batch
    // from the task.
    task.batch = held;
    const std::uint32_t blocks = batch->blockCount();
    // recordCount is signed, so a larger block count would turn negative.
    if (blocks > std::uint32_t(INT32_MAX))
        return E_INVALIDARG;
    task.recordCount = static_cast<std::int32_t>(blocks);
    const HRESULT hr = task.kind == TexturingPassKind::First ? runWaves<LayeredRecords>(task)
                                                             : runWaves<AccumulatingRecords>(task);
    VM_RETURN_IF_FAILED(hr);
    return batch->releaseBatch();
}

// The header only declares these templates, so other source files link against the instantiations
// made here. A new record kind needs its own line for each of the three.
template HRESULT scheduleCameraGroups(TexturingPassTask&, AccumulatingWorkRecord* const*, std::uint32_t);
template HRESULT scheduleCameraGroups(TexturingPassTask&, LayeredWorkRecord* const*, std::uint32_t);
template HRESULT scheduleSingleCameraGroup(TexturingPassTask&, AccumulatingWorkRecord* const*, std::uint32_t);
template HRESULT scheduleSingleCameraGroup(TexturingPassTask&, LayeredWorkRecord* const*, std::uint32_t);
template HRESULT dispatchCameraGroup(TexturingPassTask&, std::uint32_t, const ImageWindowRecord*,
                                     AccumulatingWorkRecord* const*, std::uint32_t);
template HRESULT dispatchCameraGroup(TexturingPassTask&, std::uint32_t, const ImageWindowRecord*,
                                     LayeredWorkRecord* const*, std::uint32_t);

// Needs a task that initTexturingPassTask has bound successfully. A model without parts skips the
// loop and ends with S_OK, unless the pass is cancelled.
HRESULT runTexturingPass(TexturingPassTask& task)
{
    if (!task.context)
        return E_POINTER;
    IProgressReportCallback* progress = task.context->progress.get();
    if (progress)
        progress->BeginStage(kTexturingPassStage, 1.0f);
    HRESULT r = S_OK;
    while (task.iterator.nextIndex < task.iterator.partCount) {
        Holder<ITexturingPartBatch> batch;
        r = fillNextPartBatch(task.iterator, task.pages.get(), false, task.context->team, batch.put());
        if (FAILED(r))
            break;
        r = texturePartBatch(task, batch.get());
        // The failure test must stand first, so that the error is kept and the vertex count is
        // asked only of a batch that went through.
        if (FAILED(r) || batch->vertexCount() == 0)
            break;
    }
    if (progress) {
        // A cancellation replaces only a success; a real failure is reported as it is, to the
        // stage and to the caller alike.
        if (SUCCEEDED(r) && progress->IsCancelled())
            r = E_ABORT;
        progress->EndStage(r, nullptr);
    }
    return r;
}

} // namespace vm
