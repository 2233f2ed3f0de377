// The ortho export job: for every projection of an export set-up its colour
// layer (orthophoto) or elevation layer (surface model) as one raster file
// (GeoTIFF, another image format, or a KML/KMZ tile pyramid) and, on
// request, a world file and a projection parameters file beside it. Also
// the reconstruction-region file of the scene's region box.
//
// File names: with the base path B and the format's extension E, one
// projection gives "B.E" ("B NAME.E" with the name appended), several give
// "B00001.E" ("B00001 NAME.E"), index from 1; the world file is the same
// stem with the world-file extension, the parameters file the stem with
// "vmortho". Separators and control characters of a name become "_". A
// failure deletes the files this run wrote, and only those.
#pragma once

#include "applications/app/jobs/ortho/ortho_export_settings.h"
#include "applications/core/tasks/task.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "applications/ortho/kml_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kOrthoExportManyStage = 0x5062;
inline constexpr std::uint32_t kOrthoExportOneStage = 0x5063;
inline constexpr std::uint32_t kOrthoExportItemStage = 0x5067;

// The largest side of a plain image export.
inline constexpr std::uint32_t kMaxPlainOrthoImageSide = 40000;

// The name with "/", "\" and control characters replaced by "_".
std::u16string orthoFileNamePart(const char16_t* name);
// The stem of projection `index` of `count`, ending with its full stop.
std::u16string orthoFileStem(const OrthoExportSetup& setup, const char16_t* name, std::uint32_t index,
                             std::uint32_t count);

// The six lines of a world file for getOrthoGeoTransform's numbers (the
// first pixel's corner): x and y per column, per row, and the centre of the
// upper-left pixel, each "%0.10f" and "\r\n".
std::string orthoWorldFileText(const double corner[6]);
HRESULT writeOrthoWorldFile(std::uint32_t centreType, std::uint32_t axesType, const char16_t* path,
                            IOrthoProjection* projection);
// The document's export settings and region, one after the other.
HRESULT writeOrthoParametersFile(const char16_t* path, IOrthoDocument* document);

// The project's control points of kind 1 or 2 in the projection's
// coordinate system, named "point N" (N the store index) when nameless. A
// point without a triangulated position is placed from its own
// coordinates; one that has neither is left out.
struct OrthoPlacemark {
    double position[3];
    std::u16string name;
};
HRESULT collectOrthoPlacemarks(IProjectStores* stores, const OrthoExportItem& item, std::vector<OrthoPlacemark>& out);

// A 32-bit BGRA source (else E_UNEXPECTED) of at most 40,000 pixels a side
// (else kOrthoImageTooLarge, before a file is made) encoded with quality
// 0.9 under a temporary name moved over `path`.
HRESULT writePlainOrthoImage(const GUID& container, const char16_t* path, IWICBitmapSource* source);

// The export loop; `warn` is set when a GeoTIFF went out without its
// coordinate system. The project is marked modified whatever the result.
HRESULT runOrthoExport(const OrthoExportSetup& setup, const AppServices& services, IProgressReportCallback* progress,
                       bool* warn);

// The job as a processing task: its run, and on the main queue the warning
// an interactive run owes about a GeoTIFF without its system.
HRESULT createOrthoExportTask(ITask** out, const AppServices& services, OrthoExportSetup setup);
// From a batch record (never interactive).
HRESULT createOrthoExportTaskFromRecord(ITask** out, const AppServices& services, IOrthoExportRecord* record);

// Writes the region of the scene's box "reconstruction\reconstructionBox"
// for the current component, described in the work coordinate system when
// the component is georeferenced. Failures are reported on the progress
// sink with their code.
HRESULT createRegionExportTask(ITask** out, const AppServices& services, const char16_t* path);

} // namespace vm
