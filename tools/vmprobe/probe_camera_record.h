// The component camera record of a camera file's numbers (see
// probe_camera_file.h).
#pragma once

#include "applications/document/component/component.h"
#include "tools/vmprobe/probe_camera_file.h"

#include <cstdint>

namespace vmprobe {

// Intrinsics normalised by the larger image side (aspect fy / fx kept),
// R = R_file^T, t = -R_file^T C, no calibration or distortion group.
vm::CameraRecord cameraFileRecord(const double (&numbers)[kCameraNumbers], std::uint32_t inputIndex);

} // namespace vmprobe
