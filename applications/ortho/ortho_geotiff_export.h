// GeoTIFF export of one layer of an ortho projection: gathers what the
// model exchange library's TIFF writer needs (the projection, the layer as
// an image source, a sampler and the caller's progress) and hands it over.
// Colour (mode 0) is written as 8-bit RGBA from a colour source; elevation
// along the projection's axes (mode 1) or in world axes (mode 2) as 32-bit
// floats from a depth source.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/ortho/ortho_raster_source.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kTiffModeColour = 0;
inline constexpr std::uint32_t kTiffModeProjectionElevation = 1;
inline constexpr std::uint32_t kTiffModeWorldElevation = 2;

inline constexpr std::uint32_t kTiffCompressionNone = 0;
inline constexpr std::uint32_t kTiffCompressionLzw = 1;
inline constexpr std::uint32_t kTiffCompressionDeflate = 2;

// The writer's geotransform: getOrthoGeoTransform's six numbers with the
// origin moved from the first pixel's corner to its centre (pixel i covers
// [i, i + 1), and the writer ties raster (0.5, 0.5) to the origin).
void orthoGeoTransformAtPixelCentre(const double corner[6], double out[6]);

// `source` is an ortho raster source (createOrthoColorSource for mode 0,
// createOrthoDepthSource for modes 1 and 2; another pixel format than the
// mode's is E_INVALIDARG). `georeferenced` (may be null) is what the writer
// answers: true when the projection is not georeferenced or its system was
// turned into GeoTIFF keys. Failures before the writer is called leave no
// file; the writer's result is returned as it comes.
HRESULT exportOrthoToGeoTiff(std::uint32_t mode, std::uint32_t compression, IWICBitmapSource* source,
                             const char16_t* path, bool bigTiff, IProgressReportCallback* progress,
                             bool* georeferenced);

} // namespace vm
