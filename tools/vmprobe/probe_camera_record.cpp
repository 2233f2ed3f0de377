/*
 * Converts the checked numbers of a camera file into the record that a component stores, dividing
 * pixel lengths by the larger image side, which parseCameraFile has ensured is at least 1.
 */
#include "tools/vmprobe/probe_camera_record.h"

#include "applications/core/math/matrix.h"

#include <algorithm>

namespace vmprobe {

vm::CameraRecord cameraFileRecord(const double (&n)[kCameraNumbers], std::uint32_t inputIndex)
{
    vm::CameraRecord record{};
    const double width = n[24], height = n[25];
    const double side = std::max(width, height);
    record.intrinsics.focal = n[0] / side;
    record.intrinsics.aspect = n[4] / n[0];
    record.intrinsics.skew = n[1] / side;
    // For a 4000 x 3000 image with n[2] = 2100, cx is (2100 - 2000) / 4000 = 0.025; a principal
    // point in the middle of the image gives 0.
    record.intrinsics.cx = (n[2] - width / 2) / side;
    record.intrinsics.cy = (n[5] - height / 2) / side;
    const double* r = n + 12;
    // The swapped indices transpose: rotation(0, 1) takes r[3], the file's row 1, column 0.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            record.rotation(row, col) = r[3 * col + row];
    vm::Vector3 rc;
    // Needs the transposed rotation, so it has to follow the loop above.
    vm::multiplyMatrix3Vector(record.rotation, {n[21], n[22], n[23]}, rc);
    record.translation = {-rc.x, -rc.y, -rc.z};
    record.inputIndex = inputIndex;
    vm::setCalibrationGroup(record, vm::kNoCameraGroup);
    record.distortionGroup = vm::kNoCameraGroup;
    return record;
}

} // namespace vmprobe
