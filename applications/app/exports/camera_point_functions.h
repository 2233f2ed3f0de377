// The camera and point data of camera exports: the camera table of one
// component (a slot per camera, the exported ones with their position in
// the export), the per-camera record the templates read, the names of
// written camera images, and the template functions "ExportCameras",
// "ExportPoints" and, inside an ExportPoints body, "ExportTrack".
//
// Paths: folders carry their trailing separator; a name is joined to a
// folder with one separator between (joinExportPath), and a text that does
// not fit its field is refused, never cut.
#pragma once

#include "applications/app/exports/export_transform.h"
#include "applications/core/templates/template_data_provider.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kExportFolderCapacity = 1024; // characters with the terminator
inline constexpr std::uint32_t kExportFileNameCapacity = 260;
// Tie points with this flag bit are left out of exports.
inline constexpr std::uint32_t kExportSkippedPointFlag = 0x2;

struct CameraExportSlot {
    std::uint32_t exportPosition = 0;
    std::uint32_t observationCount = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    CameraRecord camera{};
    CameraIntrinsics initialIntrinsics{};
    std::uint8_t exported = 0;
};

struct CameraExportTable {
    std::vector<CameraExportSlot> slots; // one per camera of the component
    std::vector<std::uint32_t> order; // camera indices in export order
    std::uint32_t pointsCount = 0; // points seen by an exported camera
    std::uint32_t measurementsCount = 0; // their observations in exported cameras
};

// The table of `count` cameras (`cameras` in export order) of the
// component; image sizes from the inputs. Points with flag bit 1 are not
// counted. E_INVALIDARG for a null component or pipeline, a camera index
// at or beyond the camera count or listed twice, or a missing input.
HRESULT buildExportCameraTable(IComponent* component, ISfmPipeline* pipeline, std::uint32_t count,
                               const std::uint32_t* cameras, CameraExportTable& out);

// How written camera images are named: mode 2 "%05d" from 1, 3 and 4 the
// prefix, "_" and "%05d" from 0 and from 1, 5 the source file's name, any
// other "%05d" from 0; each with "." and the extension, inside `folder`.
struct CameraImageNaming {
    std::uint32_t mode = 0;
    std::u16string folder; // with its trailing separator (one is added when missing)
    std::u16string prefix;
    std::u16string extension; // without its dot
    // The container and pixel format the images are encoded in (PNG and
    // 32-bit BGRA unless the settings chose others).
    GUID container = makeGuid("1B7CFAF4-713F-473C-BBCD-6137425FAEAF");
    GUID pixelFormat = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC90F");
    // Written from "<image path without extension><suffix>" when that file
    // exists, else from the image itself (empty: always the image).
    std::u16string layerSuffix;
    // The size of written images: fixedWidth x fixedHeight when both are
    // set, else the image's size divided by `downscale` when above 1.
    std::uint32_t downscale = 0;
    std::uint32_t fixedWidth = 0;
    std::uint32_t fixedHeight = 0;
    // False: no file is written, the camera records only describe the
    // undistorted images.
    bool writeFiles = true;
};

// `folder` and `name` with one separator between (none added to an empty
// folder or one that ends in a separator). E_INVALIDARG when the result
// does not fit `capacity` characters with the terminator (0: no limit).
HRESULT joinExportPath(std::u16string_view folder, std::u16string_view name, std::uint32_t capacity,
                       std::u16string& out);

// The output path of the image of the camera at export position
// `position` whose input file is named `sourceName` (no folder).
// E_INVALIDARG when the path does not fit 1,024 characters.
HRESULT makeImageFileName(const CameraImageNaming& naming, std::u16string_view sourceName, std::uint32_t position,
                          std::u16string& out);

// The output paths of all cameras, in export order; E_INVALIDARG when two
// cameras would write one file (only the source-name mode can), with a
// message naming the file to `progress` when one is given.
HRESULT makeImageFileNames(const CameraImageNaming& naming, const std::vector<std::u16string>& sourcePaths,
                           std::vector<std::u16string>& out, IProgressReportCallback* progress);

// A path split into its folder (up to and including the last "\" or "/"),
// its name without the extension and the extension with its dot (empty
// without one). E_INVALIDARG when the folder does not fit 1,023 characters
// or the file name 259.
struct SplitImagePath {
    char16_t folder[kExportFolderCapacity];
    char16_t name[kExportFileNameCapacity];
    char16_t extension[kExportFileNameCapacity];
};
HRESULT splitExportImagePath(const char16_t* path, SplitImagePath& out);

// The 49 camera variables of ExportCameras.
struct ExportCameraRecord {
    std::uint32_t index, width, height, scale;
    char16_t imagePath[kExportFolderCapacity];
    char16_t imageName[kExportFileNameCapacity];
    char16_t imageExt[kExportFileNameCapacity];
    char16_t originalFile[kExportFolderCapacity];
    CameraPoseRecord pose; // lat and lon in degrees here
};

// The record of the camera at export position `position`: its pose
// through the transform, lat and lon in degrees, sizes, the input's path
// as originalFile and the split of `writtenPath` (when given: the image the
// export wrote) or of the input's path. E_INVALIDARG for a position at or
// beyond the export count or a path that does not fit.
HRESULT fillExportCameraRecord(const CameraExportTable& table, IExportTransform* transform, ISfmPipeline* pipeline,
                               std::uint32_t eulerOrder, std::uint32_t position, const char16_t* writtenPath,
                               ExportCameraRecord& out);

// The provider of "ExportCameras" and "ExportPoints" and the run variables
// cameraCount, pointsCount, measurementsCount, commonWidth, commonHeight,
// isGeoreferenced, isCoordSystemLatLon, units, unitsShort and
// coordSystemName. `writtenPaths` (empty, or one per exported camera):
// the images the export wrote, which the camera records then describe.
// E_INVALIDARG for a missing transform, pipeline or component, or cameras
// without indices; the table's failures are returned.
HRESULT createCameraPointTemplateFunctions(ITemplateDataProvider** out, IExportTransform* transform,
                                           ISfmPipeline* pipeline, IComponent* component, std::uint32_t count,
                                           const std::uint32_t* cameras,
                                           const std::vector<std::u16string>* writtenPaths = nullptr,
                                           std::uint32_t commonWidth = 0, std::uint32_t commonHeight = 0);
// The same over a table built (and changed by written images) before.
HRESULT createCameraPointTemplateFunctionsFromTable(ITemplateDataProvider** out, IExportTransform* transform,
                                                    ISfmPipeline* pipeline, IComponent* component,
                                                    const CameraExportTable& table,
                                                    const std::vector<std::u16string>& writtenPaths);

} // namespace vm
