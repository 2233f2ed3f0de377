// The undistorted camera images of a camera export, written beside the
// output: each exported camera's image resampled without distortion at its
// own size, written in the chosen image and pixel format under the names
// of its naming mode. Names are
// checked before anything is written, so two cameras never write one file.
//
// Threads: the images are written on the parallel layer, one camera per
// item of a dynamic schedule; the first failure is returned and the cameras
// not yet started are skipped. Progress is reported from the workers.
#pragma once

#include "applications/app/exports/camera_point_functions.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/codecs/wic_interfaces.h"

#include <string>
#include <vector>

namespace vm {

// The stage of the image writing.
inline constexpr std::uint32_t kCameraImagesStage = 20580;
// Fields of the image settings: the extension and the name prefix, with
// their terminators.
inline constexpr std::uint32_t kImageExtensionCapacity = 16;
inline constexpr std::uint32_t kImageNamePrefixCapacity = 128;
// The largest side (and downscale factor) of written images.
inline constexpr std::uint32_t kMaxCameraImageSide = 65535;

// The size of a camera's written image (at least 1 x 1).
void cameraImageSize(const CameraImageNaming& naming, std::uint32_t width, std::uint32_t height,
                     std::uint32_t* outWidth, std::uint32_t* outHeight);

// The intrinsics of a w x h camera image resampled to W x H (pixel
// coordinates scaled by W / w and H / h), normalised by the new larger
// side, without distortion.
CameraIntrinsics resampledIntrinsics(const CameraIntrinsics& k, std::uint32_t w, std::uint32_t h, std::uint32_t W,
                                     std::uint32_t H);

// The slots of the exported cameras made to describe their undistorted
// images (sizes and intrinsics as writeCameraImages leaves them) without
// writing any file.
void describeUndistortedImages(const CameraImageNaming& naming, CameraExportTable& table);

// The image an export reads for a camera whose input is `path`: with a
// layer suffix, the path without its extension followed by the suffix when
// that file exists, else `path` itself.
std::u16string layerImagePath(std::u16string_view path, std::u16string_view suffix);

// Encodes `source` converted to `pixelFormat` in `container` into
// "<path>.new" and moves it over `path` (removed again on failure). The
// converter's or encoder's failure is returned (E_NOTIMPL for a pixel
// format the encoder cannot take).
HRESULT writeImageThroughTemporary(const char16_t* path, const GUID& container, const GUID& pixelFormat,
                                   IWICBitmapSource* source);

// Writes the images of the table's exported cameras (export order) in the
// naming's container and pixel format and gives their paths in `written`.
// With a layer suffix and `cameras` (the component's camera models), a
// camera's layer file is undistorted in place of its image where it exists.
// The slots then describe the written images (sizes and intrinsics, no
// distortion). The naming failures of makeImageFileNames; the encoder's
// failure for a format it cannot write.
HRESULT writeCameraImages(ICameraImageProvider* provider, ISfmPipeline* pipeline, const CameraImageNaming& naming,
                          CameraExportTable& table, std::vector<std::u16string>& written,
                          IProgressReportCallback* progress, IComponentCameras* cameras = nullptr);

// The undistorted images of `count` cameras of `component` (`cameras`, in
// export order) written into `folder` as `naming` says, inside their own
// progress stage, from the component's camera image provider (image layers
// included); `table` is built for those cameras and then describes the
// written images, `written` holds their paths. With writeFiles off the
// table only describes them and nothing is written. The table's, the
// provider's and writeCameraImages' failures come back unchanged (an image
// file that cannot be read fails the export; an image already written
// stays, a half-written one never does).
HRESULT writeComponentCameraImages(IComponent* component, ISfmPipeline* pipeline, std::uint32_t count,
                                   const std::uint32_t* cameras, const char16_t* folder, CameraImageNaming& naming,
                                   CameraExportTable& table, std::vector<std::u16string>& written,
                                   IProgressReportCallback* progress);

} // namespace vm
