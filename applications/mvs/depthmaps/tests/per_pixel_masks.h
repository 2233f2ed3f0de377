// The image masks of computeMasksOnDevice computed pixel by pixel through
// the texture and surface accessors, for the tests to compare with.
#pragma once

#include "applications/mvs/depthmaps/image_upload.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm::testing {

// computeMasksOnDevice's contract and outputs.
HRESULT perPixelMasksOnDevice(int device, const GpuUploadContext& context, std::int32_t width, std::int32_t height,
                              const float* depth, float tolerance, float* photo, float* distance, float* focus);

} // namespace vm::testing
