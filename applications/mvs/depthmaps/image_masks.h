// The per-image masks that colouring and texturing rate pixels by: how
// photo-consistent a pixel is with the neighbour images, how far it lies
// from a depth discontinuity and how sharp the image is there. They are
// computed on one device from the image's depth samples (mask_kernels.h) and
// written into bytes 4 (photo-consistency), 5 (distance) and 6 (focus) of
// the samples, each clamped to 0..255 and truncated; depths and byte 7 stay.
//
// Threads: one call per image and worker, each worker on its own device.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/depth_map_pipeline.h"
#include "applications/mvs/depthmaps/depth_map_work_list.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kMaskUploadStage = 0x2100;
inline constexpr std::uint32_t kMaskComputeStage = 0x2101;
// The intermediate result of one mask: ImageMaskResult.
inline constexpr std::uint32_t kImageMaskResult = 0x20000010u;

// The passes' leak report; its one placeholder takes the image index.
inline constexpr char16_t kImagePassLeakMessage[] =
    u"GPU memory leak detected when processing image $componenImageName#%i$.\n";

struct ImageMaskResult {
    std::uint64_t itemIndex;
    IString* name;       // "photoConsistencyMask", "depthDiscontinuityMask", "focusMask", "mixedMask"
    IRasterImage* image; // RGBA8, W x H
    std::uint64_t extraCount; // always empty
    void* extra;
};

// Sizes `image` to width x height RGBA8 and colours pixel i by the ramp of
// values[i] between low and high.
HRESULT makeColourRampImage(const float* values, std::uint32_t width, std::uint32_t height, float low, float high,
                            IRasterImage* image);

// The focus response after the sigmoid: about 2.7 for 0, 128 for 0.1.
float focusMaskValue(float focus);
// The mixed mask of a pixel (x, y) of a window at (x0, y0) in a full image
// of fullWidth x fullHeight: the focus damped near discontinuities and
// toward the image corners.
float mixedMaskValue(float distance, float focus, std::int32_t x, std::int32_t y, std::int32_t x0, std::int32_t y0,
                     std::int32_t fullWidth, std::int32_t fullHeight);
// Clamped to 0..255 and truncated; NaN gives 0.
std::uint8_t maskByte(float value);

// `samples` holds the item's window, width x height of its WorkItem, and is
// updated in place. `emitMasks` 1 reports the four masks through the sink
// (when there is one). Stage 0x2100 uploads the images through `pipeline`,
// stage 0x2101 computes the masks; a cancelled sink turns a success into
// E_ABORT. The uploaded images are released on every path; then the leak
// check runs after a success or E_ABORT.
HRESULT computeImageMasks(IDepthMapWorkList* workList, std::uint8_t emitMasks, int device, std::uint32_t item,
                          IDepthMapPipeline* pipeline, IProgressReportCallback* progress, DepthSample* samples);

} // namespace vm
