// The camera raster provider: an ICameraImageProvider that hands out the
// images of a component's cameras, as decoded (not undistorted), copied into
// in-memory RGBA rasters, for the texturing, ortho and depth-map code that
// works per camera. A camera's image is found through its front-end input.
// GetImageSize writes the input's size once the file opens; CreateImage and
// CreateImageScaled answer E_NOTIMPL for a non-zero format before reading
// anything, and hand out an IRasterImage of pixel type 0.
#pragma once

#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/image/image_file_access.h"

#include <cstdint>

namespace vm {

// Holds one reference to each of the three. E_POINTER for a null out
// pointer, E_INVALIDARG when any of them is null.
HRESULT createCameraRasterProvider(ICameraImageProvider** out, ISfmPipeline* frontEnd, IComponentCameras* component,
                                   IImageFileAccess* imageFiles);

} // namespace vm
