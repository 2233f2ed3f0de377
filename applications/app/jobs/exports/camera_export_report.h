// The pixel-format report of an interactive export that wrote undistorted
// camera images, shown as the application's message box ("Pixel bit-depth
// has changed", with a "Don't show again" check) when some image changed
// its bit depth on the way out; the batch logs the same report instead.
// The camera export task shows it in its report phase, the model export
// job in its second run; both run it on the user-interface thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/exports/calibration_export_settings.h"
#include "applications/app/exports/camera_point_functions.h"
#include "applications/app/exports/image_layer_options.h"
#include "applications/app/jobs/exports/export_tasks.h"

#include <cstdint>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kPixelReportCaptionText = 6181;
inline constexpr std::uint32_t kPixelReportBoxText = 6182;
inline constexpr std::uint32_t kPixelReportBoxHeight = 320;

// The box over a conversion list: S_FALSE without a box when no pair
// changes the bit depth; a failure while building the text shows nothing
// and comes back.
HRESULT showPixelFormatReportBox(const AppServices& services, const std::vector<PixelFormatConversion>& conversions);

// The conversions of the exported cameras' images as `naming` wrote them,
// then the box (showPixelFormatReportBox).
HRESULT showPixelFormatReport(const AppServices& services, ISfmPipeline* inputs, IComponent* component,
                              const CameraImageNaming& naming, std::uint32_t count, const std::uint32_t* cameras);

// The same for images written as a camera export record says (its pixel
// format and layer suffix); S_FALSE without a box when the record writes
// no undistorted images.
HRESULT showPixelFormatReport(const AppServices& services, ISfmPipeline* inputs, IComponent* component,
                              const CalibrationExportRecord& record, std::uint32_t count, const std::uint32_t* cameras);

// Readies the report phase of an interactive camera export: the settings'
// report byte is 1 when `naming` writes image files (else 0), and `report`
// shows the box over `naming` for the exported cameras. E_OUTOFMEMORY.
HRESULT setCameraExportReport(const AppServices& services, const CameraImageNaming& naming,
                              CameraExportSettings& settings, CameraExportReport& report);

} // namespace vm
