// The depth and similarity map of one work item, computed on one device:
// the item's window enlarged by a margin, a depth range from the tie points
// its image observes, the prior depth of the window from the image cache,
// the upload of the reference and neighbour images, the tiled hypothesis
// estimation, and the result cut back to the item's own window as a raster
// grid of depth samples with a coarse block grid of depth bounds that
// carries the camera transform. Diagnostics on request; a leak check of the
// device after every view.
//
// Threads: one call per GPU worker thread, each with its own device.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/scans/point_grid.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/depth_map_pipeline.h"
#include "applications/mvs/depthmaps/depth_map_work_list.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"
#include "applications/mvs/depthmaps/uploaded_image_cache.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kPriorDepthStage = 0x2021;
inline constexpr std::uint32_t kDepthUploadStage = 0x2201;
inline constexpr std::uint32_t kDepthEstimationStage = 0x2023;
// Pixels added on every side of an item's window.
inline constexpr std::int32_t kDepthWindowMargin = 32;
// The stage type of the standard estimation, the only one there is.
inline constexpr std::int32_t kStandardDepthStage = 1;
inline constexpr char16_t kDepthMapGpuErrorMessage[] =
    u"Error detected when processing image $componenImageName#%i$ on GPU.\n";

// Stored with the result grid: what the map was computed from.
struct DepthMapIdentity {
    std::int32_t identity;
    std::uint32_t ownHash;       // the item's window record and image index
    std::uint32_t neighbourHash; // those of its primary neighbours, in order
    std::uint32_t zero0;
    std::int32_t x0;
    std::int32_t y0;
    std::int32_t imageWidth;
    std::int32_t imageHeight;
    std::uint32_t zero1;
};
static_assert(sizeof(DepthMapIdentity) == 36);

// The depth range of the item from its image's last observation record:
// over the tie points in front of the item's camera and strictly inside its
// window, min = max(0.5 min, max / 10000) and max = 2 max (max stays
// negative when no point qualifies). E_FAIL without a record for the image
// or with indices outside the arrays; the source's failures unchanged.
HRESULT estimateDepthRangeFromTiePoints(const WorkItem& item, IPointCameraLists* tiePoints, float* depthMin,
                                        float* depthMax);

// The prior of the depth camera's window from the pipeline's prior raster:
// depth and cost code 0 where the prior is above 0, else the empty sample
// with cost code 255.
HRESULT readPriorDepthMap(const MvsCamera& depthCamera, IImagePriorPipeline* pipeline,
                          CountedBuffer<DepthSample>& samples);

DepthEstimationParams makeDepthEstimationParams(const DepthMapParams& params, float depthMin, float depthMax);

DepthMapIdentity computeDepthMapIdentity(IDepthMapWorkList* workList, std::uint32_t item);

// Upload, estimation and download of the depth camera's window on `device`;
// `samples` holds the prior and receives the result. kGpuNoDevice when the
// upload used more than one device, E_NOTIMPL for none or for a stage type
// other than 1 (the device data is released all the same). With `uploads`
// the upload takes and keeps prepared images there.
HRESULT runGpuDepthSimMap(IDepthMapWorkList* workList, std::uint32_t item, float depthMin, float depthMax,
                          std::int32_t stageType, std::int32_t device, const MvsCamera& depthCamera,
                          IImagePriorPipeline* pipeline, IProgressReportCallback* progress, DepthSample* samples,
                          UploadedImageCache* uploads = nullptr);

// The raster grid of the item's window (depth -1 and cost code 255 where
// nothing was estimated) and its block grid.
HRESULT buildDepthMapResult(IDepthMapWorkList* workList, const DepthSample* samples, const MvsCamera& depthCamera,
                            std::uint32_t item, IRasterGrid** rasterGrid, IPointGrid** blockGrid);

// The whole per-item entry. S_OK with no outputs when the item has no
// primary neighbours or no tie point in its window; E_FAIL when its image
// has no observation record; E_ABORT when cancelled; kGpuMemoryLeak when
// device memory is left behind (the layers `uploads` keeps on the device
// are not counted).
HRESULT computeDepthSimMap(IDepthMapWorkList* workList, std::int32_t stageType, std::int32_t device,
                           std::uint32_t item, IImagePriorPipeline* pipeline, IPointCameraLists* tiePoints,
                           IProgressReportCallback* progress, IRasterGrid** rasterGrid, IPointGrid** blockGrid,
                           UploadedImageCache* uploads = nullptr);

} // namespace vm
