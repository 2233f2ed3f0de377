// The camera windows of one range of a texturing pass and the tasks that
// apply them to the pass's work records.
//
// A range holds, for each of its cameras, the colour window (the pixel
// rectangle of the camera entry's box A) and the reduced window (the
// rectangle of box B at 1 / s, eight bytes a cell) read from the pass's
// window sources. Applying the range to a work record cuts each of the
// record's own camera windows out of the range's windows and hands them to
// the record's add-camera step; a record's window must lie inside the
// range's windows of that camera (E_UNEXPECTED otherwise, nothing read).
//
// Apply tasks run the records of a range on the pass's worker pool, each
// task starting the next one as it begins. The range counts its finished
// records; the task that finishes the last one, whether it succeeded or
// not, hands the range's turn back and gives its place in flight up
// (range_schedule.h), so that nothing waits for a record still being
// applied and a failed task never leaves the pass waiting; a task that
// fails stops the schedule, so that ranges still waiting stand down. A
// task whose submission fails applies the rest of the chain itself; a task
// the pool drops unrun (a failed or cancelled pool runs nothing more)
// finishes its records and its chain's unapplied when it is released.
//
// Threads: apply tasks of one range run at once, on different records,
// each with its own scratch buffers; the windows are only read then.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/pools/worker_pool.h"
#include "applications/texturing/records/layered_work_record.h"
#include "applications/texturing/records/range_schedule.h"
#include "applications/texturing/records/work_record.h"
#include "platform/threading.h"

#include <atomic>
#include <concepts>
#include <cstdint>

namespace vm {

// One camera of a range: windows in image pixels and in reduced cells.
struct CameraWindow {
    PixelRect colour;
    PixelRect reduced;
    std::uint32_t imageWidth;
    std::uint32_t imageHeight;
    std::uint32_t camera;
};

struct CameraWindowArray {
    std::uint64_t count = 0;
    CameraWindow* windows = nullptr;
};

// n uninitialised records in place of the old ones: E_INVALIDARG when their
// byte size would not fit a signed 64-bit value (the array unchanged),
// E_OUTOFMEMORY with the array empty.
HRESULT resizeCameraWindows(CameraWindowArray& array, std::uint64_t n);
void freeCameraWindows(CameraWindowArray& array);

// The reduced rectangle of a pixel rectangle at `scale` image pixels a cell
// in an image of width x height: x0 / s, y0 / s, min((x1 + s - 1) / s,
// W / s - 1) and likewise for y, in unsigned arithmetic. Scale 0 counts as
// 1.
PixelRect reducedRectOf(const PixelRect& r, std::uint32_t scale, std::uint32_t width, std::uint32_t height);

// Where a range reads its windows from: the colour window of a camera
// (bytesPerPixel a pixel) or its reduced window (8 bytes a cell) into
// `bytes` bytes at `data`.
struct ICameraWindowSource : IUnknown {
    static constexpr IID IID_ = makeGuid("6C2E91B4-3F0A-4D78-9B15-E04A7C3D2F68");
    virtual HRESULT readWindow(std::uint32_t camera, const PixelRect& window, std::uint64_t bytes,
                               std::uint8_t* data) = 0;
};

// What the pass shares with its ranges and apply tasks: the group's pool,
// the window sources, the pair counts and the schedule that keeps the
// ranges in flight and their apply order.
struct PassSharedState {
    Holder<IWorkerPool> pool;
    Holder<ICameraWindowSource> imageSource;
    Holder<ICameraWindowSource> reducedSource; // null: no reduced layer
    std::atomic<std::uint32_t> donePairs{0};
    std::atomic<std::uint32_t> totalPairs{0};
    std::atomic<std::int64_t> applyMs{0};
    // Told the pairs done each time a range has been applied; borrowed,
    // may be null.
    IProgressReportCallback* progress = nullptr;
    CameraRangeSchedule schedule;

    // Forgets the progress sink, then releases the reduced source, the
    // image source and the pool.
    void release();
};

// The work records a range can feed: accumulating records through their
// add-camera step, layered records through addCameraToLayeredRecord.
template <class Record>
concept RangeWorkRecord = std::same_as<Record, AccumulatingWorkRecord> || std::same_as<Record, LayeredWorkRecord>;

// What a range is made of.
template <RangeWorkRecord Record>
struct CameraRangeRecord {
    const TexturingCamera* cameras = nullptr;
    std::uint32_t cameraCount = 0;
    Record* const* records = nullptr;
    std::uint32_t recordCount = 0;
    const ImageWindowRecord* entries = nullptr;
    std::uint32_t entryCount = 0;
    std::uint32_t firstEntry = 0;
    std::uint32_t entriesPerTask = 0;
    std::int32_t pixelFormat = 0;
    std::uint32_t bytesPerPixel = 4;
    std::uint32_t scale = 1;
    std::uint32_t rangeIndex = 0; // the range's place in its group's chain
};

struct ICameraRangeWindows : IUnknown {
    static constexpr IID IID_ = makeGuid("1B601B68-4B97-4554-802B-6756AFA3E652");
    // Windows of the range's entries (entries firstEntry .. + entriesPerTask,
    // cut at entryCount) and their buffers. E_INVALIDARG for an entry whose
    // camera is past the cameras or a buffer of impossible size,
    // E_OUTOFMEMORY.
    virtual HRESULT planCameraRangeWindows() = 0;
    // Reads every colour window, then every reduced one; the first
    // failure. E_UNEXPECTED before planning.
    virtual HRESULT readCameraRangeWindows() = 0;
    // Cuts record `index`'s windows of the range's cameras out of the
    // range's windows and applies them in entry order (entries of other
    // cameras are skipped and not counted); the runs are added to the done
    // pairs. The first failing run ends the record. E_INVALIDARG past the
    // records, E_UNEXPECTED for a window outside the range's window.
    virtual HRESULT applyWindowsToWorkRecord(std::uint32_t index, CountedBuffer<std::uint8_t>& levelScratch,
                                             CountedBuffer<std::uint8_t>& cropScratch) = 0;
    virtual PassSharedState* sharedState() = 0;
    virtual std::uint32_t recordCount() = 0;
    // Claims record `index` for the calling task: true for the first claim
    // only, so that a record is applied once even when a task takes over a
    // chain whose submission was reported failed after it was dispatched.
    virtual bool claimRecord(std::uint32_t index) = 0;
    // Counts one finished record; true for the call that finishes the last.
    virtual bool finishRecord() = 0;
};

// E_POINTER for a null out; one reference is handed out.
template <RangeWorkRecord Record>
HRESULT createCameraRangeWindows(ICameraRangeWindows** out, const CameraRangeRecord<Record>& record,
                                 PassSharedState* state);

// A task for records [0, 1) of `windows`; the reference passed in is always
// consumed. E_POINTER for a null out (or null windows), E_OUTOFMEMORY.
HRESULT createWorkRecordApplyTask(IPoolTask** out, ICameraRangeWindows* windows);

// Points the task at records [first, first + count) of `windows` (a new
// reference; the previous windows are released). S_OK.
HRESULT setApplyTaskRange(IPoolTask* task, std::uint32_t first, std::uint32_t count, ICameraRangeWindows* windows);

} // namespace vm
