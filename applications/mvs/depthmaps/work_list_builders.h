// The two builders of a depth-map work list from a component's sparse
// reconstruction. The tiled builder serves the depth-map stage: it cuts
// every depth-map image into tiles whose surface a small, stable set of
// neighbour images sees well (visibility grids, then split-and-merge
// tiling), one work item per tile. The per-camera builder serves the
// colouring: the caller gives the reference cameras and the greedy view
// selection picks the neighbours of each. Both first make the whole-image
// camera of every image and end by indexing the items by image; the
// per-image steps run on all cores (OpenMP).
//
// Threads: a build touches nothing shared but the sources it is given,
// which it only reads.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/mvs/depthmaps/depth_map_work_list.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"
#include "applications/mvs/depthmaps/visibility_grid.h"

#include <cstdint>

namespace vm {

// The reference cameras of the colouring: one work item each.
struct MvsCameraList {
    std::uint64_t reserved = 0;
    std::uint64_t count = 0;
    const MvsCamera* cameras = nullptr;
};

// The tiled work list of the depth-map stage. E_INVALIDARG for a missing
// source or a maxWindowSide below one 64-pixel cell;
// E_ABORT once the sink is cancelled (polled after each image); failures of
// the sources and the per-image steps unchanged. `out` is set only on
// success.
HRESULT createDepthMapWorkList(const DepthMapParamsInput& input, IPointCameraLists* tiePoints,
                               ICameraImageSource* images, IFileDiskCache* diskCache,
                               IProgressReportCallback* progress, IDepthMapWorkList** out);

// The per-camera work list of the colouring: every item's primary count is
// its neighbour count. Errors as above; cancellation is not polled.
HRESULT createCameraWorkList(const MvsCameraList& cameras, const DepthMapParamsInput& input,
                             IPointCameraLists* tiePoints, ICameraImageSource* images, IFileDiskCache* diskCache,
                             IProgressReportCallback* progress, IDepthMapWorkList** out);

} // namespace vm
