/*
 * Carries one range of cameras from the image source to the work records: the range's windows are
 * planned and sized, read into one buffer per camera, then cropped per record and handed to that
 * record's add-camera step. Planning must come before reading and reading before applying.
 * Applying is spread over pool tasks that submit their successor before they work. A record is
 * claimed by one task and finished once, applied or not, and whoever finishes the last one hands
 * the range's turn and its place in flight back through the shared pass state. A failing task also
 * stops the pass's schedule.
 */
#include "applications/texturing/records/camera_range_windows.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/image/pixel_rectangle.h"
#include "applications/texturing/records/texel_output.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <new>
#include <vector>

namespace vm {

namespace {

// Both corners are inclusive, so x0 = 10 and x1 = 19 give a width of 10. The widening to 64 bits
// comes before the subtraction, which keeps extreme 32-bit corners from overflowing.
std::int64_t rectWidth(const PixelRect& r) { return std::int64_t(r.x1) - r.x0 + 1; }
std::int64_t rectHeight(const PixelRect& r) { return std::int64_t(r.y1) - r.y0 + 1; }

bool contains(const PixelRect& outer, const PixelRect& inner)
{
    return inner.x0 <= inner.x1 && inner.y0 <= inner.y1 && inner.x0 >= outer.x0 && inner.y0 >= outer.y0 &&
           inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

// Bytes of a rectangle at `bytesPerPixel`; -1 for an empty or inverted one
// or one of 2^60 bytes or more.
std::int64_t rectBytes(const PixelRect& r, std::uint32_t bytesPerPixel)
{
    const std::int64_t w = rectWidth(r), h = rectHeight(r);
    if (w <= 0 || h <= 0)
        return -1;
    const std::int64_t limit = std::int64_t{1} << 60;
    // The tests divide by the next factor before it is multiplied in, so no product can overflow
    // unchecked. A 4000 x 3000 window at 4 bytes a pixel passes with 48,000,000 bytes.
    if (w > limit / h || w * h > limit / std::max<std::int64_t>(1, bytesPerPixel))
        return -1;
    const std::int64_t bytes = w * h * bytesPerPixel;
    return bytes >= limit ? -1 : bytes;
}

// Hands a record one camera's windows through its kind's add-camera step.
HRESULT addCameraToRecord(AccumulatingWorkRecord& record, CountedBuffer<std::uint8_t>& levelScratch,
                          std::uint32_t camera, const PixelRect& colour, const std::uint8_t* pixels,
                          std::uint32_t scale, const PixelRect& reduced, const DepthGridCell* cells)
{
    return record.operations && record.operations->addCamera
               ? record.operations->addCamera(record, levelScratch, camera, colour, pixels, scale, reduced, cells)
               : E_POINTER;
}

HRESULT addCameraToRecord(LayeredWorkRecord& record, CountedBuffer<std::uint8_t>&, std::uint32_t camera,
                          const PixelRect& colour, const std::uint8_t* pixels, std::uint32_t scale,
                          const PixelRect& reduced, const DepthGridCell* cells)
{
    return addCameraToLayeredRecord(record, camera, colour, pixels, scale, reduced, cells);
}

template <RangeWorkRecord Record>
class CameraRangeWindows final : public ComObject<CameraRangeWindows<Record>, ICameraRangeWindows> {
public:
    HRESULT init(const CameraRangeRecord<Record>& record, PassSharedState* state)
    {
        record_ = record;
        // Only the pointer is kept, so the pass state must outlive this object and the tasks that
        // hold it.
        state_ = state;
        claimed_.reset(new (std::nothrow) std::atomic<bool>[record.recordCount ? record.recordCount : 1]);
        if (!claimed_)
            return E_OUTOFMEMORY;
        for (std::uint32_t i = 0; i < record.recordCount; ++i)
            claimed_[i].store(false, std::memory_order_relaxed);
        return S_OK;
    }
    ~CameraRangeWindows() override { freeCameraWindows(windows_); }

    HRESULT planCameraRangeWindows() override
    {
        const std::uint32_t first = record_.firstEntry;
        // The last range of a list gets the remainder: 10 entries at 4 a task and a first entry of
        // 8 leave 2. The test on the first entry keeps the unsigned subtraction from wrapping;
        // past the end the range is simply empty.
        const std::uint32_t n = first >= record_.entryCount
                                    ? 0
                                    : std::min(record_.entriesPerTask, record_.entryCount - first);
        if (n && (!record_.entries || !record_.cameras))
            return E_POINTER;
        VM_RETURN_IF_FAILED(resizeCameraWindows(windows_, n));
        slots_ = IdMap<std::uint32_t>{};
        const std::uint32_t scale = std::max(1u, record_.scale);
        for (std::uint32_t i = 0; i < n; ++i) {
            const ImageWindowRecord& entry = record_.entries[first + i];
            if (entry.camera >= record_.cameraCount)
                return E_INVALIDARG;
            const TexturingCamera& camera = record_.cameras[entry.camera];
            if (camera.width == 0 || camera.height == 0)
                return E_INVALIDARG;
            CameraWindow& w = windows_.windows[i];
            w.colour = cameraWindowOfBox(entry.windowMin, entry.windowMax, camera.width, camera.height);
            w.reduced = reducedRectOf(
                cameraWindowOfBox(entry.rectangleMin, entry.rectangleMax, camera.width, camera.height), scale,
                camera.width, camera.height);
            w.imageWidth = camera.width;
            w.imageHeight = camera.height;
            w.camera = entry.camera;
            // Index i ties the camera's window, its colour buffer and its reduced buffer together;
            // applying looks it up by camera.
            VM_RETURN_IF_FAILED(slots_.insert(entry.camera, std::uint32_t{i}));
        }
        const bool reduced = state_ && state_->reducedSource;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            colour_.clear();
            colour_.resize(n);
            reducedBuffers_.clear();
            reducedBuffers_.resize(reduced ? n : 0);
            return S_OK;
        }));
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::int64_t bytes = rectBytes(windows_.windows[i].colour, record_.bytesPerPixel);
            if (bytes < 0)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(colour_[i].reallocate(std::uint64_t(bytes)));
            if (reduced) {
                const std::int64_t cells = rectBytes(windows_.windows[i].reduced, 8);
                if (cells < 0)
                    return E_INVALIDARG;
                VM_RETURN_IF_FAILED(reducedBuffers_[i].reallocate(std::uint64_t(cells)));
            }
        }
        planned_ = true;
        return S_OK;
    }

    HRESULT readCameraRangeWindows() override
    {
        if (!planned_ || !state_ || !state_->imageSource)
            return E_UNEXPECTED;
        HRESULT hr = S_OK;
        for (std::uint64_t i = 0; SUCCEEDED(hr) && i < windows_.count; ++i)
            hr = state_->imageSource->readWindow(windows_.windows[i].camera, windows_.windows[i].colour,
                                                 colour_[i].size(), colour_[i].data());
        if (state_->reducedSource)
            for (std::uint64_t i = 0; SUCCEEDED(hr) && i < windows_.count; ++i)
                hr = state_->reducedSource->readWindow(windows_.windows[i].camera, windows_.windows[i].reduced,
                                                       reducedBuffers_[i].size(), reducedBuffers_[i].data());
        return hr;
    }

    // Crops each of the record's cameras that this range holds out of the range's buffers and
    // passes it on. Different records may be applied at the same time, because the range's windows
    // are only read here and both scratch buffers belong to the caller.
    HRESULT applyWindowsToWorkRecord(std::uint32_t index, CountedBuffer<std::uint8_t>& levelScratch,
                                     CountedBuffer<std::uint8_t>& cropScratch) override
    {
        if (index >= record_.recordCount || !record_.records || !record_.records[index])
            return E_INVALIDARG;
        Record& record = *record_.records[index];
        const TexturingWorkRecord* base = &record;
        const bool reduced = state_ && state_->reducedSource;
        const std::uint32_t scale = std::max(1u, record_.scale);
        const std::uint32_t bpp = record_.bytesPerPixel;
        std::uint32_t runs = 0;
        HRESULT hr = S_OK;
        for (std::uint32_t k = 0; SUCCEEDED(hr) && k < base->footprintCount && slots_.size(); ++k) {
            const ImageWindowRecord& entry = base->footprints[k];
            const auto* node = slots_.find(entry.camera);
            // A record's footprints can name cameras outside this range; these have no slot here
            // and are skipped without an error.
            if (!node || entry.camera >= record_.cameraCount)
                continue;
            const std::uint32_t slot = node->value;
            const CameraWindow& window = windows_.windows[slot];
            const TexturingCamera& camera = record_.cameras[entry.camera];
            const PixelRect r1 = cameraWindowOfBox(entry.windowMin, entry.windowMax, camera.width, camera.height);
            const PixelRect r2 = reducedRectOf(
                cameraWindowOfBox(entry.rectangleMin, entry.rectangleMax, camera.width, camera.height), scale,
                camera.width, camera.height);
            // The block's windows are copied out of the range's: they must
            // lie inside them.
            if (!contains(window.colour, r1) || (reduced && !contains(window.reduced, r2))) {
                hr = E_UNEXPECTED;
                break;
            }
            const std::int64_t colourBytes = rectBytes(r1, bpp);
            const std::int64_t reducedBytes = reduced ? rectBytes(r2, 8) : 0;
            const std::uint64_t need = std::uint64_t(colourBytes) + std::uint64_t(reducedBytes);
            // The buffer only grows and is reused from camera to camera. A colour crop of 100 x 50
            // at 4 bytes and 25 x 13 reduced cells need 20000 + 2600 bytes.
            if (cropScratch.size() < need) {
                hr = cropScratch.reallocate(need);
                if (FAILED(hr))
                    break;
            }
            const PixelRect& c = window.colour;
            // Source corners are relative to the range's window: with a window starting at column
            // 100, block columns 120 to 139 are copied from columns 20 to 39 into rows of 20
            // pixels.
            copyPixelRectangle(bpp, colour_[slot].data(), std::uint32_t(r1.x0 - c.x0), std::uint32_t(r1.y0 - c.y0),
                               std::uint32_t(r1.x1 - c.x0), std::uint32_t(r1.y1 - c.y0), std::uint32_t(rectWidth(c)), 0,
                               0, std::uint32_t(rectWidth(r1)), cropScratch.data());
            const DepthGridCell* cells = nullptr;
            if (reduced) {
                const PixelRect& d = window.reduced;
                std::uint8_t* to = cropScratch.data() + colourBytes;
                copyPixelRectangle(8, reducedBuffers_[slot].data(), std::uint32_t(r2.x0 - d.x0),
                                   std::uint32_t(r2.y0 - d.y0), std::uint32_t(r2.x1 - d.x0),
                                   std::uint32_t(r2.y1 - d.y0), std::uint32_t(rectWidth(d)), 0, 0,
                                   std::uint32_t(rectWidth(r2)), to);
                cells = reinterpret_cast<const DepthGridCell*>(to);
            }
            hr = addCameraToRecord(record, levelScratch, entry.camera, r1, cropScratch.data(), scale, r2, cells);
            ++runs;
        }
        if (state_)
            state_->donePairs.fetch_add(runs);
        return hr;
    }

    PassSharedState* sharedState() override { return state_; }
    std::uint32_t recordCount() override { return record_.recordCount; }
    bool claimRecord(std::uint32_t index) override
    {
        // The exchange lets exactly one caller see false, so a record is not applied twice even
        // when several tasks try for it. An index past the records answers false.
        return index < record_.recordCount && !claimed_[index].exchange(true, std::memory_order_acq_rel);
    }
    bool finishRecord() override
    {
        // Answers true to the one caller whose call completes the count: with 5 records, the
        // fifth. This holds only if finishRecord follows each successful claim once.
        return finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == record_.recordCount;
    }

private:
    CameraRangeRecord<Record> record_;
    PassSharedState* state_ = nullptr;
    std::vector<CountedBuffer<std::uint8_t>> colour_;
    std::vector<CountedBuffer<std::uint8_t>> reducedBuffers_;
    CameraWindowArray windows_;
    IdMap<std::uint32_t> slots_;
    std::unique_ptr<std::atomic<bool>[]> claimed_;
    std::atomic<std::uint32_t> finished_{0};
    bool planned_ = false;
};

// Hands the range's turn back and gives its place in flight up.
void finishRange(PassSharedState* state)
{
    if (!state)
        return;
    state->schedule.handBackTurn();
    state->schedule.leaveFlight();
}

// Applies a stretch of a range's records and starts the task for the next stretch. It holds a
// reference to the windows, so they live until the last task is gone.
class WorkRecordApplyTask final : public ComObject<WorkRecordApplyTask, IPoolTask> {
public:
    // A task the pool drops unrun (a failed or cancelled pool runs nothing)
    // still finishes the records it and its chain would have applied,
    // unapplied, so that the range is handed back.
    ~WorkRecordApplyTask() override
    {
        if (invoked_ || !armed_ || !windows_)
            return;
        bool finishedRange = false;
        // The loop runs to the end of the range, not just over count_ records, because a successor
        // is only submitted from Invoke and an unrun task has none.
        for (std::uint32_t r = first_; r < windows_->recordCount(); ++r)
            if (windows_->claimRecord(r))
                finishedRange = windows_->finishRecord() || finishedRange;
        if (finishedRange)
            finishRange(windows_->sharedState());
    }
    // The submitter takes the records over itself.
    void disarm() { armed_ = false; }

    void setRange(std::uint32_t first, std::uint32_t count, ICameraRangeWindows* windows)
    {
        // The new reference is taken before the old one is dropped, as submitNext sets the same
        // windows a second time.
        Holder<ICameraRangeWindows> held(windows);
        windows_ = std::move(held);
        first_ = first;
        count_ = count;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        invoked_ = true;
        if (!windows_)
            return E_UNEXPECTED;
        const auto started = std::chrono::steady_clock::now();
        ICameraRangeWindows* windows = windows_.get();
        PassSharedState* state = windows->sharedState();
        const std::uint32_t n = windows->recordCount();
        // The sums are 64-bit so that first_ + count_ cannot wrap. With 7 records, first_ 4 and
        // count_ 2, this task takes records 4 and 5 and the next one gets record 6 alone.
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(first_) + count_, n);
        // The next task starts before this one works, so that records are
        // applied side by side.
        std::uint64_t last = end;
        const std::uint64_t chainEnd = std::min<std::uint64_t>(end + count_, n);
        if (chainEnd > end) {
            const HRESULT chained = submitNext(std::uint32_t(end), std::uint32_t(chainEnd - end));
            // Without the chain this task applies the rest itself: every
            // record must still be finished.
            if (FAILED(chained))
                last = n;
        }
        CountedBuffer<std::uint8_t> levelScratch, cropScratch;
        HRESULT hr = S_OK;
        bool finishedRange = false;
        for (std::uint64_t r = first_; r < last; ++r) {
            if (!windows->claimRecord(std::uint32_t(r)))
                continue;
            // A failure ends this task's own records; the rest of a chain it
            // had to take over still runs.
            if (SUCCEEDED(hr) || r >= end) {
                const HRESULT applied = windows->applyWindowsToWorkRecord(std::uint32_t(r), levelScratch, cropScratch);
                if (SUCCEEDED(hr))
                    hr = applied;
            }
            // finishRecord stands on the left so that it is called even when finishedRange is
            // already true. It also runs for records skipped after a failure, since otherwise the
            // count would not be reached and the turn not handed back.
            finishedRange = windows->finishRecord() || finishedRange;
        }
        if (SUCCEEDED(hr) && state) {
            const auto elapsed = std::chrono::steady_clock::now() - started;
            state->applyMs.fetch_add(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        }
        if (finishedRange) {
            // The turn goes back before progress is reported, so the next range need not wait for
            // the callback. This happens after a failure too, while the report is made only on
            // success.
            finishRange(state);
            // A failed report (a cancellation) fails the range's pool.
            if (SUCCEEDED(hr) && state && state->progress) {
                const HRESULT reported = state->progress->ReportProgress(state->donePairs.load() + 1,
                                                                         state->totalPairs.load());
                hr = FAILED(reported) ? reported : S_OK;
            }
        }
        // The pool runs nothing more after a failed task: ranges waiting
        // for a place or their turn stand down instead.
        if (FAILED(hr) && state)
            state->schedule.stop();
        return hr;
    }

private:
    HRESULT submitNext(std::uint32_t first, std::uint32_t count)
    {
        PassSharedState* state = windows_->sharedState();
        if (!state || !state->pool)
            return E_UNEXPECTED;
        Holder<IPoolTask> next;
        // The call consumes a reference, so it is given an extra one and windows_ keeps its own.
        VM_RETURN_IF_FAILED(createWorkRecordApplyTask(next.put(), Holder<ICameraRangeWindows>(windows_).detach()));
        VM_RETURN_IF_FAILED(setApplyTaskRange(next.get(), first, count, windows_.get()));
        const HRESULT hr = state->pool->Submit(1, next.get());
        // A refused task would claim the rest of the range in its destructor, before the caller
        // could apply it; disarming prevents that.
        if (FAILED(hr))
            static_cast<WorkRecordApplyTask*>(next.get())->disarm();
        return hr;
    }

    Holder<ICameraRangeWindows> windows_;
    bool invoked_ = false;
    bool armed_ = true;
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
};

} // namespace

// Replaces the array; old windows are not kept. The size test comes before the old array is freed,
// so a refused n changes nothing, while a failed allocation leaves the array empty.
HRESULT resizeCameraWindows(CameraWindowArray& array, std::uint64_t n)
{
    if (n > std::uint64_t(INT64_MAX) / sizeof(CameraWindow))
        return E_INVALIDARG;
    freeCameraWindows(array);
    if (n == 0)
        return S_OK;
    array.windows = new (std::nothrow) CameraWindow[n];
    if (!array.windows)
        return E_OUTOFMEMORY;
    array.count = n;
    return S_OK;
}

void freeCameraWindows(CameraWindowArray& array)
{
    // Clearing the pointer and count lets this run again on the same array, as it does when a plan
    // resizes and the destructor follows.
    delete[] array.windows;
    array.windows = nullptr;
    array.count = 0;
}

// Rounds the first corner down and the last one up, then clamps to the last whole cell. With scale
// 4 and width 640, columns 10 to 21 become cells 2 to 6, and a last column of 639 gives 160,
// clamped to 159. The corners must not be negative, as they are divided as unsigned numbers.
PixelRect reducedRectOf(const PixelRect& r, std::uint32_t scale, std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t s = scale ? scale : 1;
    PixelRect out;
    out.x0 = static_cast<std::int32_t>(std::uint32_t(r.x0) / s);
    out.y0 = static_cast<std::int32_t>(std::uint32_t(r.y0) / s);
    out.x1 = static_cast<std::int32_t>(std::min((std::uint32_t(r.x1) + s - 1) / s, width / s - 1));
    out.y1 = static_cast<std::int32_t>(std::min((std::uint32_t(r.y1) + s - 1) / s, height / s - 1));
    return out;
}

// Once released, reading answers E_UNEXPECTED and a task can no longer submit its successor, so
// this belongs after the pass's last range. The schedule and the counters are left alone.
void PassSharedState::release()
{
    progress = nullptr;
    reducedSource.reset();
    imageSource.reset();
    pool.reset();
}

template <RangeWorkRecord Record>
HRESULT createCameraRangeWindows(ICameraRangeWindows** out, const CameraRangeRecord<Record>& record,
                                 PassSharedState* state)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* windows = new (std::nothrow) CameraRangeWindows<Record>;
    if (!windows)
        return E_OUTOFMEMORY;
    Holder<CameraRangeWindows<Record>> held(windows);
    VM_RETURN_IF_FAILED(windows->init(record, state));
    *out = held.detach();
    return S_OK;
}

// The template's body is only in this source, so other sources can link just the record kinds
// instantiated here.
template HRESULT createCameraRangeWindows(ICameraRangeWindows**, const CameraRangeRecord<AccumulatingWorkRecord>&,
                                          PassSharedState*);
template HRESULT createCameraRangeWindows(ICameraRangeWindows**, const CameraRangeRecord<LayeredWorkRecord>&,
                                          PassSharedState*);

HRESULT createWorkRecordApplyTask(IPoolTask** out, ICameraRangeWindows* windows)
{
    // Takes over the caller's reference at once, so it is given back on every path, failures
    // included; the task takes its own in setRange.
    Holder<ICameraRangeWindows> consumed;
    consumed.attach(windows);
    if (!out || !windows)
        return E_POINTER;
    *out = nullptr;
    auto* task = new (std::nothrow) WorkRecordApplyTask;
    if (!task)
        return E_OUTOFMEMORY;
    Holder<WorkRecordApplyTask> held(task);
    task->setRange(0, 1, windows);
    *out = held.detach();
    return S_OK;
}

HRESULT setApplyTaskRange(IPoolTask* task, std::uint32_t first, std::uint32_t count, ICameraRangeWindows* windows)
{
    if (!task)
        return E_POINTER;
    // The cast is unchecked, so the task must come from createWorkRecordApplyTask.
    static_cast<WorkRecordApplyTask*>(task)->setRange(first, count, windows);
    return S_OK;
}

} // namespace vm
