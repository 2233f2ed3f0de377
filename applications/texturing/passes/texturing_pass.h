// A texturing pass over a model: its parts in batches within the batch
// memory, each batch's texture blocks as work records prepared in waves
// within the wave budget, and per wave the cameras that see the prepared
// records brought to them once through camera range tasks on a worker
// pool; then the wave's records are finished (their texels written) and
// released.
//
// Pass kinds: the first pass of the two-pass mode (layered records, colour
// clusters into the extra page layers), the second (accumulating records
// through the second-pass camera step, no depth cache) and the single pass
// (accumulating records through the multi-band step, with depth).
//
// Waves: the budget check reads the memory sum before each record, so the
// first record of a wave is always prepared; after the parallel loop the
// wave is settled to what the loop in record order would take (records
// past it undone for a later wave, skipped ones inside it prepared), so
// which records share a wave never depends on the timing. The footprints
// of the prepared records are merged per camera into stamped wave
// footprints (never cleared); the cameras touched are listed in ascending
// order and then ordered by what the caches hold: both windows resident,
// then only the depth window, then the rest (by the image window alone
// without a depth cache), each list keeping its order.
//
// Camera groups: with a depth cache, consecutive cameras are grouped so
// that their depth tiles (1024 x 1024 cells counted as 8 MiB each) stay
// within the depth-tile budget less one 8 MiB unit (nothing at all for a
// budget below that unit: the first camera ends the scheduling with
// E_UNEXPECTED); each group's depth windows are held in the depth cache
// while it runs and released after it whatever its outcome. Without a
// depth cache all cameras run as one group. Each group gets a new simple
// worker pool of max(team + 1, 4) workers (the context's team) and is run
// as a chain of ranges of at most three cameras, applied one after the
// other in chain order:
// a record adds its cameras range by range and, within a range, in its own
// footprint order, whatever the team or the timing.
//
// Progress: the pass opens stage 0x4002 with weight 1, each wave one with
// its share prepared / work total (0 for a work total of 0), and each
// camera group reports its pairs. A successful stage that meets a
// cancellation ends with E_ABORT.
//
// Threads: one thread runs the pass on the context's team; the part
// batches and the preparation loop run on that team, the camera ranges on
// the group's pool, and the finish loop on the pass's thread in record
// order, so the texels two records of a wave share come out the same
// whatever the team or load.
#pragma once

#include "applications/core/tasks/parallel.h"
#include "applications/texturing/inputs/texturing_pass_context.h"
#include "applications/texturing/records/camera_range_windows.h"
#include "applications/texturing/records/part_batch.h"
#include "applications/texturing/records/work_record.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace vm {

enum class TexturingPassKind {
    First, // layered records, colour clusters into layers 1 .. K
    Second, // accumulating records through the second-pass step, no depth cache
    Single, // accumulating records through the multi-band step
};

inline constexpr std::uint32_t kTexturingPassStage = 0x4002;
// The cameras of a camera group's range (the last range may hold fewer).
inline constexpr std::uint32_t kCamerasPerRange = 3;
// What a depth tile of 1024 x 1024 cells is counted as.
inline constexpr std::uint64_t kDepthTileBytes = 8388608;

// The union of one camera's footprints over the records of the stamped
// wave.
struct CameraWaveFootprint {
    ImageWindowRecord footprint;
    std::uint32_t stamp = 0;
};

struct TexturingPassTask {
    std::atomic<std::int64_t> statistics[8] = {};
    TexturingPassContext* context = nullptr; // borrowed
    TexturingPassKind kind = TexturingPassKind::Single;
    CameraModelCode code = 0x100;
    TexturingPartIterator iterator;
    Holder<ITexturingPartBatch> batch;
    Holder<ITexturePageSet> pages;
    PassSharedState shared;
    Holder<IBlockCache> imageCache;
    Holder<IBlockCache> depthCache; // null: no depth windows, one camera group
    AccumulatingRecordOperations operations{}; // passes B and C
    std::int32_t recordCount = 0;
    std::vector<std::uint32_t> prepared;
    std::vector<std::uint32_t> touched;
    std::vector<CameraWaveFootprint> waveFootprints;
    std::uint32_t waveStamp = 1;
    const TexturingCamera* cameras = nullptr; // borrowed from the context
    std::uint32_t cameraCount = 0;

    TexturingPassTask() = default;
    TexturingPassTask(const TexturingPassTask&) = delete;
    TexturingPassTask& operator=(const TexturingPassTask&) = delete;
};

// Binds the task to the context for a pass of `kind` over cameras of
// `code`: the caches (pass B takes no depth cache) and their window
// sources, the cameras, the wave footprints and the part iterator, whose
// part 0 is opened when the model has parts. E_POINTER for a null context;
// E_INVALIDARG without a model, a page set or an image cache, or for a
// code no pass serves; the part failures unchanged. What was made stays for the destruction.
HRESULT initTexturingPassTask(TexturingPassTask& task, TexturingPassContext* context, TexturingPassKind kind,
                              CameraModelCode code);

// Releases everything the task holds; for any state init left it in.
void destroyTexturingPassTask(TexturingPassTask& task);

// Batch after batch until the parts are done, a batch has no vertices or
// something fails.
HRESULT runTexturingPass(TexturingPassTask& task);

// One batch in waves; its pages are closed only when everything succeeded.
HRESULT texturePartBatch(TexturingPassTask& task, ITexturingPartBatch* batch);

// The steps of a wave, for the pass and its tests.

// Finishes the prepared records 0 .. count - 1 of a wave one after the
// other in record order on the calling thread. Records of one wave may
// write the same texels (blocks meet at their edges); finishing them in
// order lets such a texel keep the write of the later record, as a wave of
// one record at a time would, whatever the team or the load. The first
// failure ends the loop.
HRESULT finishWaveInRecordOrder(std::uint32_t count, FunctionRef<HRESULT(std::uint32_t)> finish);
// The wave's share of the pass: prepared / total in single precision, 0
// for a total of 0.
float waveStageWeight(std::uint64_t prepared, std::uint64_t total);
// What a camera group's depth windows may take: the budget less one 8 MiB
// unit, 0 below it.
std::uint64_t cameraGroupBudget(std::uint64_t depthTileBudget);
// The 8 MiB depth tiles of a depth window, its far corner counted as if
// it ended at column and row 99999.
std::uint64_t depthWindowTiles(const PixelRect& window);
// The depth window of a view rectangle in cells of e pixels: x0 / e,
// min((x1 + e - 1) / e, width / e - 1), likewise for y.
PixelRect depthWindowOfView(const PixelRect& view, std::uint32_t e, std::uint32_t width, std::uint32_t height);

// Merges the footprints of the records of `records` in state 1 (listed in
// the prepared list) into the stamped wave footprints after raising the
// stamp, and lists the touched cameras in ascending order. Footprints of
// cameras past the pass's cameras are left out.
void mergeWaveFootprints(TexturingPassTask& task, const TexturingWorkRecord* const* records, std::uint32_t count);

// The colour and depth windows of every touched camera, in list order.
HRESULT computeCameraWindows(TexturingPassTask& task, CameraWindowArray& windows);
// Orders the touched cameras by residency; a failed reservation keeps the
// order.
HRESULT orderWaveCameras(TexturingPassTask& task);
// The touched cameras in depth-tile groups, each dispatched with its depth
// windows held; `records` are the prepared records of the pass kind
// (layered for the first pass, accumulating for the others).
template <RangeWorkRecord Record>
HRESULT scheduleCameraGroups(TexturingPassTask& task, Record* const* records, std::uint32_t recordCount);
// Every touched camera in one group, without windows held or progress.
template <RangeWorkRecord Record>
HRESULT scheduleSingleCameraGroup(TexturingPassTask& task, Record* const* records, std::uint32_t recordCount);
// A new pool and the group's chain of range tasks on it; the first failure
// of the submission or the wait. E_INVALIDARG for a pixel kind above 5.
template <RangeWorkRecord Record>
HRESULT dispatchCameraGroup(TexturingPassTask& task, std::uint32_t entryCount, const ImageWindowRecord* entries,
                            Record* const* records, std::uint32_t recordCount);

} // namespace vm
