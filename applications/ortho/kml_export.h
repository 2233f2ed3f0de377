// KML and KMZ export of an ortho raster as a tile pyramid for globe
// viewers: one image per tile and level and one KML document nesting them
// with regions and levels of detail, either side by side in the output's
// folder (KML) or in one ZIP archive (KMZ) written under a temporary name
// and moved over the output. Tile bounds are the tile corners taken
// through the common frame into WGS 84 longitude and latitude (degrees), so
// a projection that is not georeferenced is refused before any file is
// made.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/ortho/kml_writer.h"

#include <cstdint>

namespace vm {

struct KmlExportSettings {
    std::int32_t quality = -1; // JPEG quality in percent; negative: the encoder's default
    const char16_t* outputPath = nullptr; // the .kml or .kmz to write
    std::uint32_t tileSize = 256;
    GUID containerFormat = GUID_ContainerFormatJpeg; // of the tile images
    const char16_t* extension = u"jpg"; // of the tile images, without the dot
    bool kmz = false;
    const KmlGroundControlPoint* gcps = nullptr; // may be null
    std::uint32_t gcpCount = 0;
};

// The output path up to the extension of its file-name part (a dot in a
// folder name does not count), and that file-name part of it.
HRESULT kmlBasePath(const char16_t* outputPath, StringHolder& base, StringHolder& baseName);

// The sizes of a tile of the pyramid over a width x height image.
void computeKmlTileSize(std::uint32_t width, std::uint32_t height, std::uint32_t tileSize, std::uint32_t level,
                        std::uint32_t column, std::uint32_t row, KmlTileRecord& record);

// `rasterSource` is an ortho raster source (it gives the projection and its
// geometry); the pixels come from `bitmapSource` when given (a coloured
// depth layer), else from the raster source. Failures end the export and
// are returned; a cancel through `progress` comes back as it was reported.
HRESULT exportOrthoToKml(const KmlExportSettings& settings, IWICBitmapSource* rasterSource,
                         IWICBitmapSource* bitmapSource, IProgressReportCallback* progress);

} // namespace vm
