// The camera images and cameras of a texturing run at per-image reduced
// sizes: each image has an integer downscale factor (at least 1). The
// downscaled image set reports and loads every image at its size divided by
// its factor; the scaled camera set multiplies the scale of its camera
// query by the same factor, so that the cameras describe the reduced
// images. Everything else is forwarded unchanged.
//
// Immutable after creation.
#pragma once

#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/mvs/colour/image_depth_ranges.h"

#include <cstdint>

namespace vm {

// E_POINTER for a null out; E_INVALIDARG unless the set and the factors
// are given and `count` equals the set's count; E_OUTOFMEMORY.
HRESULT createDownscaledImageSet(ICameraImageProvider** out, ICameraImageProvider* images, std::uint32_t count,
                                 const std::uint32_t* factors);
HRESULT createScaledCameraSet(IImageDepthRanges** out, IImageDepthRanges* cameras, std::uint32_t count,
                              const std::uint32_t* factors);

} // namespace vm
