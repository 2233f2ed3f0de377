// The images of a per-image pass on the device: the windows of the
// reference camera (slot 0) and of its neighbours (slots 1 and up) are read
// from the pipeline, staged in one host block, converted to luma and chroma,
// smoothed, given a per-pixel colour scale in their fourth channel, and
// uploaded with the camera tables to every device of the pass as one layered
// uchar4 array bound to Stor01 (layer i = slot i, all layers the size of the
// largest window, smaller windows at the top-left of theirs). The fourth
// channel of the reference can be read back, and the images are released
// per device.
//
// Texel channels after the upload: Y, Cb, Cr, colourScale (255 = do not use
// the pixel; otherwise 10 without the texture-scale pass, 10 to 48 with it).
//
// With a cache of prepared images (uploaded_image_cache.h) and one listed
// device, a slot whose prepared layer the device keeps is neither read nor
// prepared again, and a prepared layer that a pending view still reads is
// handed to the cache; the layers are the same texels either way.
//
// Threads: a context belongs to the stage driver's thread, which selects
// each listed device in turn; two passes must not upload to one device at
// the same time.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/gpu/device_memory.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/depth_map_pipeline.h"
#include "applications/mvs/depthmaps/depth_map_work_list.h"
#include "applications/mvs/depthmaps/image_upload_kernels.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "applications/mvs/depthmaps/uploaded_image_cache.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Device numbers with an image slot and an image description.
inline constexpr std::uint32_t kUploadDeviceSlots = 64;

// Progress stage codes of the upload.
inline constexpr std::uint32_t kGatherImagesStage = 0x2202;
inline constexpr std::uint32_t kUploadImagesStage = 0x2203;

// The upload's report when a device upload fails without a pending runtime
// error: the reference camera's image index fills the placeholder.
inline constexpr char16_t kImageUploadFailedMessage[] =
    u"Error detected when uploading image $componenImageName#%i$  to GPU.\n";

// What a device holds for the current reference image: each slot's window
// width and height (slot 0 the reference) and the number of slots, which
// the hypothesis volumes take as their depth.
struct DeviceImageInfo {
    std::int32_t widths[kCameraSlots];
    std::int32_t heights[kCameraSlots];
    std::int32_t slotCount;
};
static_assert(sizeof(DeviceImageInfo) == 164);

// Which preparation passes run on each image. All runs every pass (the
// texture-scale pass only when the caller asks for it); the others stop
// early, for diagnostics.
enum class UploadPasses : std::uint8_t {
    Conversion = 1, // the luma/chroma conversion alone
    Smoothing = 2,  // conversion and smoothing
    All = 3,
};

// Made empty by the stage driver for one pass; the driver releases the
// uploaded images (releaseUploadedImagesOnAllDevices) before it goes.
struct GpuUploadContext {
    GrowableArray<std::uint32_t> devices; // ascending, from the mask bits
    DeviceLayeredArray* images[kUploadDeviceSlots] = {};
    DeviceImageInfo imageInfo[kUploadDeviceSlots] = {};
    std::uint8_t validAlpha = 0;   // set by every upload: kValidAlpha
    std::uint8_t textureScale = 0; // the caller's texture-scale pass flag
    UploadPasses passes = UploadPasses::All;
    const MvsCamera* reference = nullptr; // not owned
    const MvsCamera* neighbours = nullptr;
    std::uint32_t neighbourCount = 0;
    Holder<IDepthMapPipeline> source;
    const DepthMapParams* params = nullptr;
    UploadedImageCache* cache = nullptr; // not owned; used with one listed device
};

// Uploads the reference and its neighbours to every device whose bit (0 to
// 31) is set in `deviceMask`, in ascending order: stage 0x2202 gathers the
// windows (E_INVALIDARG for an entry kind other than 0 or 2, or a record
// whose window does not match its size), E_FAIL when an inner window side
// exceeds params.maxWindowSide + 2; stage 0x2203 writes the camera tables
// and uploads the images (more than 19 neighbours: kGpuError; float images:
// E_NOTIMPL). A cancelled sink turns a success into E_ABORT at the end of
// either stage. After a failed device upload the failure is reported
// (unless a pending runtime error was reported already) and every listed
// device's images are released.
HRESULT uploadImagesToGpu(GpuUploadContext* context, std::uint64_t deviceMask, std::uint8_t textureScalePass,
                          const DepthMapParams& params, const MvsCamera& reference, const MvsCamera* neighbours,
                          std::uint32_t neighbourCount, IDepthMapPipeline* source, IProgressReportCallback* progress);

// Copies the fourth channel of the reference image (layer 0) of the current
// device into `buffer`, width x height bytes, row after row. E_UNEXPECTED
// when the device holds no images; runtime failures 0x83330000 | error.
// The images are bound to Stor01 again afterwards.
HRESULT readAlphaPlane(GpuUploadContext* context, std::uint8_t* buffer, std::uint32_t width,
                       std::uint32_t height);

// Unbinds Stor01 (a failure releases nothing) and frees the current
// device's images; the slot is cleared either way.
HRESULT releaseUploadedImages(GpuUploadContext* context);
// Selects each listed device and releases its images; a failure replaces
// the result and the loop goes on.
HRESULT releaseUploadedImagesOnAllDevices(GpuUploadContext* context);

} // namespace vm
