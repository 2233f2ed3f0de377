// Host access to the slices of a tile context for the estimation tests.
#pragma once

#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/hypothesis_volumes.h"
#include "applications/mvs/depthmaps/tests/depth_test_scene.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm::testing {

// Slices are stacked along the rows of one pitched allocation, so a slice begins slice * height
// rows down. The pitch is in bytes, hence the arithmetic on a byte pointer: with height 4 and
// pitch 512, slice 2 starts at byte 4096. The slice index is not range-checked here.
template <class T>
void* sliceRows(const DevicePitchedVolume& volume, int slice, int height)
{
    return static_cast<std::uint8_t*>(volume.pointer.ptr) + std::size_t(slice) * height * volume.pointer.pitch;
}

// Returns the slice tightly packed, with cell (x, y) at index y * width + x; the 2D copy drops the
// padding that the device pitch adds to each row.
inline std::vector<cuda::Float4> readSlice(const HypothesisTileContext& c, int slice)
{
    std::vector<cuda::Float4> cells(std::size_t(c.width) * c.height);
    // The fatal ASSERT macros need a void function, so a failed copy here marks the test as failed
    // but still returns the vector.
    EXPECT_EQ(cuda::kSuccess,
              cuda::memcpy2D(cells.data(), c.width * sizeof(cuda::Float4),
                             sliceRows<cuda::Float4>(c.hypothesisVolume, slice, c.height),
                             c.hypothesisVolume.pointer.pitch, c.width * sizeof(cuda::Float4), c.height,
                             cuda::CopyKind::DeviceToHost));
    return cells;
}

// A failed assertion leaves only this function; the calling test runs on unless it checks for
// fatal failures.
inline void writeSlice(const HypothesisTileContext& c, int slice, const std::vector<cuda::Float4>& cells)
{
    // The copy reads width * height cells from the host, so a shorter vector would be read past
    // its end.
    ASSERT_EQ(cells.size(), std::size_t(c.width) * c.height);
    ASSERT_EQ(cuda::kSuccess,
              cuda::memcpy2D(sliceRows<cuda::Float4>(c.hypothesisVolume, slice, c.height),
                             c.hypothesisVolume.pointer.pitch, cells.data(), c.width * sizeof(cuda::Float4),
                             c.width * sizeof(cuda::Float4), c.height, cuda::CopyKind::HostToDevice));
}

inline std::vector<float> readScoreSlice(const HypothesisTileContext& c, int slice)
{
    std::vector<float> cells(std::size_t(c.width) * c.height);
    EXPECT_EQ(cuda::kSuccess,
              cuda::memcpy2D(cells.data(), c.width * sizeof(float), sliceRows<float>(c.scoreVolume, slice, c.height),
                             c.scoreVolume.pointer.pitch, c.width * sizeof(float), c.height,
                             cuda::CopyKind::DeviceToHost));
    return cells;
}

inline std::vector<cuda::Float4> filledSlice(const HypothesisTileContext& c, cuda::Float4 value)
{
    return std::vector<cuda::Float4>(std::size_t(c.width) * c.height, value);
}

// Uploads `scene` and allocates a tile over its whole reference image with
// depths in [1, 100]; the similarity settings take the full scale and a
// 1-degree apical angle.
inline void uploadSceneTile(const DepthTestScene& scene, GpuUploadContext& upload, HypothesisTileContext& context,
                            SimilarityParamsData& params)
{
    ASSERT_EQ(S_OK, uploadDepthTestScene(scene, upload));
    // The slice helpers derive buffer sizes and row offsets from this width and height.
    context.width = scene.width;
    context.height = scene.height;
    context.depthMin = 1.0f;
    context.depthMax = 100.0f;
    ASSERT_EQ(S_OK, allocHypothesisTile(upload, &context));
    params.fullScale = 1;
    params.minApicalAngleDeg = 1.0f;
}

} // namespace vm::testing
