// The GeoTIFF writer of ortho rasters behind ExportOrthoProjectionToTiff.
#pragma once

#include "libraries/importexport/include/importexport.h"

namespace vm::importexport {

using Orvanta::ImportExport::TiffExportParameterBag;
using Orvanta::ImportExport::TiffExportPointerBag;

// Modes 0 (32-bit BGRA source written as RGBA with associated alpha), 1
// and 2 (float samples through the sampler's matrix of kind 1 or 0).
HRESULT exportOrthoToTiff(TiffExportPointerBag* objects, const TiffExportParameterBag* parameters, const char16_t* path,
                          bool* georeferenced);

} // namespace vm::importexport
