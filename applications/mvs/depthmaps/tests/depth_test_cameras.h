// Cameras for the depth-map tests: a general pose and intrinsics, the
// description of a whole image and its record.
#pragma once

#include "applications/mvs/depthmaps/mvs_camera.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm::testing {

inline CameraDescription makeDescription(std::uint32_t width, std::uint32_t height, double alpha = 0.2,
                                         Vector3 t = {0.3, -0.2, 6.0})
{
    CameraDescription d;
    std::memset(&d, 0, sizeof d);
    // The skew of 0.5 and the off-centre principal point keep terms from cancelling. For 100 x 80
    // the focal length is 110 and the principal point (53.25, 37.5).
    d.undistortedMatrix = {{1.1 * width, 0.5, 0.5 * width + 3.25, 0, 1.1 * width, 0.5 * height - 2.5, 0, 0, 1}};
    eulerToRotation(d.rotation, alpha, -0.4, 1.3);
    d.translation = t;
    d.intrinsics.focal = 1.1 * width;
    d.width = width;
    d.height = height;
    return d;
}

inline MvsCamera makeImageCamera(std::uint32_t width, std::uint32_t height, std::uint32_t imageIndex,
                                 double alpha = 0.2)
{
    MvsCamera record;
    // Filled with a non-zero pattern first, so that a field setupDepthCamera leaves unwritten
    // holds 0xA5 bytes and does not pass for a zero.
    std::memset(&record, 0xA5, sizeof record);
    ImageSelectionRecord selection{1, 1, 0, 2.0f, 0.5f, 3};
    EXPECT_EQ(S_OK, setupDepthCamera(&record, imageIndex, makeDescription(width, height, alpha), selection, 1));
    return record;
}

} // namespace vm::testing
