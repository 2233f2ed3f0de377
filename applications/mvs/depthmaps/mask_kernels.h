// The device half of the image masks: with a view's images uploaded
// (image_upload.h: Stor01 layer 0 the reference, layer i neighbour slot i)
// and its depth, three per-pixel maps on the current device:
//  - photo-consistency: the smallest over the neighbours of an
//    adaptive-weight NCC cost (0 best .. 255) between the reference and the
//    neighbour warped onto it through the depth; 255 where never rated;
//  - distance, in pixels, to the nearest depth discontinuity (pixels without
//    depth, the image border and depth jumps of more than `tolerance`
//    footprints are the seeds), by jump flooding;
//  - focus: a band-pass response of the reference luma, 0 where the
//    texture code is 50 or more, at least 0.1 elsewhere.
//
// Threads: the texture Stor01 is per device; one mask computation (or other
// stage binding it) per device at a time. The masks keep their planes in
// device buffers of their own.
#pragma once

#include "applications/mvs/gpu/device_memory.h"
#include "applications/mvs/depthmaps/image_upload.h"
#include "platform/hresult.h"

#include <cmath>
#include <cstdint>

namespace vm {

// The depth tolerance of the masks, in reference footprints.
inline constexpr float kMaskDepthTolerance = 20.0f;

// depth, photo, distance and focus are host buffers of width x height
// floats. Every runtime failure e ends it as 0x83330000 | e, with every
// device object freed.
HRESULT computeMasksOnDevice(int device, const GpuUploadContext& context, std::int32_t width, std::int32_t height,
                             const float* depth, float tolerance, float* photo, float* distance, float* focus);

// `depthBuffer` is a float buffer of width x height holding the depth; it is
// used for the read-backs and holds the depth again at the end.
HRESULT computePhotoConsistencyAndFocus(DevicePitchedBuffer& depthBuffer, int device, const GpuUploadContext& context,
                                        std::int32_t width, std::int32_t height, float tolerance, float* photo,
                                        float* focus);

// The weight of the focus kernel at squared radius r2.
inline float focusKernelWeight(float r2)
{
    return (r2 - 800.0f) * 5.2954e-8f * std::exp(-0.0013f * r2) + 4.0299e-5f;
}

} // namespace vm
