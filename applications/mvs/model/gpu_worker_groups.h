// GPU worker groups: one team of threads (as many as OpenMP's thread count;
// platform threads, so that the kernels they launch do not run in nested
// OpenMP regions) spreads a list of per-entry GPU jobs over the selected
// devices. Item threads (the first workerLimit + 1 of the
// team) take entries through an atomic counter, take a free device from the
// group's queue (last in, first out), run the device call, give the device
// back and commit the result; the threads above them keep the images of
// upcoming entries loaded. A team too small for loaders is fine: the item
// threads load for themselves.
//
// - DepthMapGroup: the depth map of each entry; the map goes into the
//   depth-map store, the depth result into (0x2004, key, entry). Before a
//   recomputed entry is committed, its filter states and any filtered
//   results of it are deleted, so the filters see it as new. The views'
//   prepared images stay on each device while a pending view reads them
//   (uploaded_image_cache.h), within a share of the memory budget that
//   also sizes the resident image cache; every device's are freed before
//   the reset that ends the run.
// - MaskGroup: the image masks of the listed entries, written into the
//   caller's output slots; nothing is committed.
// - FilterGroup: one filter kind (0 the merge pass, 1 the filter pass) over
//   the entries, each against its neighbours whose maps exist; results go
//   under the kind's filter key first, then replace the unfiltered ones, and
//   each entry whose results were both moved gets its state (0x2006,
//   filterKey, entry).
//
// Every run resets every selected device on every way out, failures and
// cancellation included.
//
// Threads: a group is a member of its caller, set up, run and torn down by
// one thread; the team's threads share the device queue and group error
// under the group's lock.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/scans/point_grid.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/depthmaps/depth_map_pipeline.h"
#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/depth_map_work_list.h"
#include "applications/mvs/depthmaps/depth_result_store.h"
#include "applications/mvs/depthmaps/neighbourhood_cache.h"
#include "applications/mvs/depthmaps/point_visibility_lists.h"
#include "applications/mvs/depthmaps/uploaded_image_cache.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vm {

// No usable GPU among the selected devices.
inline constexpr HRESULT kNoSelectedGpu = makeHresult(0x85000002u);

inline constexpr std::uint32_t kDepthMapItemStage = 0x3502;
inline constexpr std::uint32_t kFilterItemStage = 0x3503;
inline constexpr std::uint32_t kMaskItemStage = 0x3500;
inline constexpr std::uint32_t kMaskDeviceStage = 0x3501;
// At most this many devices are used.
inline constexpr std::uint32_t kMaxGroupDevices = 100;

// The device calls of the groups; the defaults are the GPU passes. Tests
// put their own in place.
struct DepthMapDeviceCalls {
    HRESULT (*computeDepthMap)(IDepthMapWorkList* workList, std::int32_t stageType, std::int32_t device,
                               std::uint32_t entry, IImagePriorPipeline* pipeline, IPointCameraLists* tiePoints,
                               IProgressReportCallback* progress, IRasterGrid** map, IPointGrid** result,
                               UploadedImageCache* uploads);
    // Kind 0 and kind 1.
    HRESULT (*filterPass[2])(IDepthMapWorkList* workList, int device, std::uint32_t entry,
                             const std::uint32_t* neighbours, std::uint32_t neighbourCount,
                             IStoredResultPipeline* pipeline, IProgressReportCallback* progress, IRasterGrid** map,
                             IPointGrid** result);
    HRESULT (*resetDevice)(IDepthMapWorkList* workList, int device);
    HRESULT (*initDevice)(IDepthMapWorkList* workList, int device);
    // Makes the device current on the item's thread before its device call,
    // so that the call's checks look at the device it was given.
    HRESULT (*selectDevice)(int device);
    HRESULT (*computeMasks)(IDepthMapWorkList* workList, std::uint8_t emitMasks, int device, std::uint32_t entry,
                            IDepthMapPipeline* pipeline, IProgressReportCallback* progress, DepthSample* samples);
};
const DepthMapDeviceCalls& gpuDeviceCalls();

// The key of a filter kind's results and states: the depth-map key's text
// followed by "filter_K". E_INVALIDARG beyond 260 characters.
HRESULT createFilterKey(IGuidValue** out, IGuidValue* depthMapKey, std::int32_t kind);

// Images kept resident: max(20, trunc(budget / m)) with m the largest
// image of the work list at `bytesPerPixel`, in MiB; at most 2^31.
std::uint32_t residentImageCount(IDepthMapWorkList* workList, double budgetMiB, std::uint32_t bytesPerPixel);

// The device queue, group error, lock and thread team shared by the groups.
class GpuWorkerGroup {
public:
    GpuWorkerGroup() = default;
    GpuWorkerGroup(const GpuWorkerGroup&) = delete;
    GpuWorkerGroup& operator=(const GpuWorkerGroup&) = delete;

    // The usable devices of the mask (at most 100) join the queue; the
    // group error is kNoSelectedGpu until one did. The selection's failure.
    HRESULT addSelectedDevices(std::uint32_t gpuMask);
    // Adds devices directly (tests).
    HRESULT addDevices(const std::uint32_t* devices, std::uint32_t count);
    // Waits for a free device, looking at the queue after every wake
    // (at most 100 ms apart). The group error once it is a failure; E_ABORT
    // once the progress reports a cancel.
    HRESULT acquireDevice(int* device);
    // Returns the device and wakes a waiting thread; a failing item result
    // becomes the group error and is answered.
    HRESULT releaseDevice(int device, HRESULT itemResult);
    // The selected devices in queue order, whichever are in the queue now.
    const std::vector<int>& selectedDevices() const { return selected_; }
    std::uint32_t freeDeviceCount();
    HRESULT groupError();
    std::int32_t workerLimit() const { return workerLimit_; }

protected:
    HRESULT initialise();
    // Resets, then prepares every selected device; the first failure.
    HRESULT prepareDevices();
    // Resets every selected device; the first failure.
    HRESULT resetDevices();
    // Runs `item` for `count` items on the team (loaders run `loader`), with
    // the child stage `stageCode` around each item. The first failure.
    HRESULT runTeam(std::uint32_t count, std::uint32_t stageCode,
                    const std::function<HRESULT(IProgressReportCallback*)>& item,
                    const std::function<HRESULT(IProgressReportCallback*)>& loader,
                    const std::function<void()>& abort);

    Holder<IProgressReportCallback> progress_;
    Holder<IDepthMapWorkList> cameraSet_;
    const DepthMapDeviceCalls* calls_ = &gpuDeviceCalls();

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool initialised_ = false;
    GrowableArray<std::uint32_t> devices_;
    std::vector<int> selected_;
    std::int32_t workerLimit_ = 2;
    HRESULT groupError_ = kNoSelectedGpu;
};

class DepthMapGroup final : public GpuWorkerGroup {
public:
    // E_UNEXPECTED when already set up; E_INVALIDARG for a missing input.
    HRESULT setUp(std::uint32_t gpuMask, IDepthResultStoreView* depthMaps, IDepthMapWorkList* cameraSet,
                  ICameraImageProvider* imageProvider, IPointCameraLists* tiePoints, IFileDiskCache* cache,
                  IGuidValue* depthMapKey, IProgressReportCallback* progress,
                  const DepthMapDeviceCalls* calls = nullptr);
    // Computes and commits the entries; 0 at once for none.
    HRESULT run(std::uint32_t count, const std::uint32_t* entries);
    void tearDown();

private:
    HRESULT processItem(IProgressReportCallback* sink);
    HRESULT commit(std::uint32_t entry, IRasterGrid* map, IPointGrid* result);
    // The prepared-image cache of a run over the entries, and its release
    // on every device.
    HRESULT setUpUploads(std::uint32_t count, const std::uint32_t* entries);
    HRESULT releaseUploads();

    Holder<ICameraImageProvider> imageProvider_;
    Holder<IPointCameraLists> tiePoints_;
    Holder<IFileDiskCache> cache_;
    Holder<IGuidValue> depthMapKey_;
    Holder<IDepthResultStoreView> depthMaps_;
    Holder<IGuidValue> filterKeys_[2];
    Holder<IImageNeighbourhoodCache> imageSource_;
    Holder<IImagePriorPipeline> workList_;
    Holder<IDepthMapPipeline> loaderSide_;
    // The prepared images of the run's views on each device.
    std::unique_ptr<UploadedImageCache> uploads_;
    std::uint64_t uploadBudgetBytes_ = 0;
};

class FilterGroup final : public GpuWorkerGroup {
public:
    // `imageCapacity` 0 sizes the resident image table from the memory
    // budget.
    HRESULT setUp(std::uint32_t gpuMask, std::int32_t filterKind, ICameraImageSource* cameraTable,
                  IDepthMapWorkList* cameraSet, IFileDiskCache* cache, IGuidValue* depthMapKey,
                  IProgressReportCallback* progress, const DepthMapDeviceCalls* calls = nullptr,
                  std::uint32_t imageCapacity = 0);
    // Filters the entries without a filtered result, then moves every
    // filtered result over its unfiltered one and records the entry's state.
    HRESULT computeDepthMapPasses(std::uint32_t count, const std::uint32_t* entries);
    // The filtered depth map of one entry, handed to the caller and not
    // stored; the filtered depth result is dropped.
    HRESULT filterEntry(std::uint32_t entry, IRasterGrid** out);
    void tearDown();
    IGuidValue* filterKey() { return filterKey_.get(); }

private:
    HRESULT processItem(IProgressReportCallback* sink);
    HRESULT commit(std::uint32_t entry, IRasterGrid* map, IPointGrid* result);
    HRESULT moveResults(std::uint32_t count, const std::uint32_t* entries);

    std::int32_t filterKind_ = 0;
    Holder<IFileDiskCache> cache_;
    Holder<IGuidValue> depthMapKey_;
    Holder<IDepthResultStoreView> depthMaps_;
    Holder<IGuidValue> filterKey_;
    Holder<IDepthResultStoreView> filtered_;
    Holder<IStoredResultCache> imageSource_;
    Holder<IStoredResultPipeline> workList_;
    IRasterGrid** keptMap_ = nullptr; // set while filterEntry runs
};

// One image of a mask request: its samples (the entry's window) updated in
// place.
struct MaskOutputSlot {
    DepthSample* samples;
    std::uint64_t count;
};
static_assert(sizeof(MaskOutputSlot) == 16);

struct MaskRequest {
    std::uint64_t pending; // 0: nothing to do
    std::uint32_t count;
    const std::uint32_t* entries;
    MaskOutputSlot* slots; // one per entry
};

class MaskGroup final : public GpuWorkerGroup {
public:
    // Images kept: max(20, trunc(budget / m)), m the largest image at 4
    // bytes a pixel. The images come from `images`.
    HRESULT setUp(std::uint32_t gpuMask, float budgetMiB, IDepthMapWorkList* cameraSet, ICameraImageProvider* images,
                  IProgressReportCallback* progress, const DepthMapDeviceCalls* calls = nullptr);
    // The masks of the request's entries; may run again. An entry that is
    // not in the request fails with E_FAIL.
    HRESULT run(std::uint8_t emitMasks, const MaskRequest& request);
    void tearDown();

private:
    HRESULT processItem(IProgressReportCallback* sink, std::uint8_t emitMasks, const MaskRequest& request);

    Holder<IImageNeighbourhoodCache> imageSource_;
    Holder<IDepthMapPipeline> workList_;
};

} // namespace vm
