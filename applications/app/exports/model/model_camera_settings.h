// The image settings of the cameras a model export writes with it (the
// "CalibrationExportSettings\\" block): image container and pixel format,
// undistortion options, and whether undistorted images and disabled
// cameras are exported. A model export's settings carry one record, and
// the ".vmInfo" sidecar stores it as its third tree.
#pragma once

#include "applications/app/exports/calibration_export_settings.h"
#include "platform/stream.h"
#include "platform/unknown.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// The model export's camera image settings are the camera exports' record
// itself, so one export's settings pass to the other unchanged.
using CameraImageSettings = CalibrationExportRecord;
static_assert(offsetof(CameraImageSettings, cutOut) == 52 && offsetof(CameraImageSettings, undistort) == 72);
static_assert(offsetof(CameraImageSettings, extension) == 74 && offsetof(CameraImageSettings, suffix) == 106);
static_assert(offsetof(CameraImageSettings, exportUndistorted) == 2410);

// PNG, 32-bit BGRA, "png", everything else zero.
void setDefaultCameraImageSettings(CameraImageSettings* settings);

// The "CalibrationExportSettings\\" tree as one XML document.
HRESULT writeCameraImageSettings(const CameraImageSettings& settings, IStream* stream);

// Defaults, then the block from the stream (missing keys keep their
// defaults; a stream without the block gives the defaults). Reader
// failures come back unchanged and leave `settings` as it was.
HRESULT readCameraImageSettings(IStream* stream, CameraImageSettings* settings);

} // namespace vm
