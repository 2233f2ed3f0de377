// What an ortho export writes, set up from the user's settings or from a
// batch settings record: the format list (TIFF first, every other image
// encoder, then the KML and KMZ tile pyramids), the batch record
// "OrthoProjectionExport\" read from an XML file, and the export set-up the
// ortho export job runs.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/component/component.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/imaging/image/imaging_helper.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

inline constexpr GUID kOrthoKmlFormat = makeGuid("5753A033-F722-45DF-8D3E-503C917C072C");
inline constexpr GUID kOrthoKmzFormat = makeGuid("7F8567E3-37CD-4BBF-91BA-7F69FB42ECC7");

// Results of the set-up and the job.
inline constexpr HRESULT kOrthoNotSelected = static_cast<HRESULT>(0x82000000);
inline constexpr HRESULT kOrthoImageTooLarge = static_cast<HRESULT>(0x82000006);
inline constexpr HRESULT kOrthoNotKmlReady = static_cast<HRESULT>(0x82000009);

// The only system a KML or KMZ pyramid is cut from.
inline constexpr char16_t kKmlProjectionDefinition[] = u"+proj=longlat +datum=WGS84 +no_defs";

// The user's settings of the export (defaults in the central table).
inline constexpr char16_t kOrthoWorldFileKey[] = u"exportOrthoWorldFile";
inline constexpr char16_t kOrthoWorldAxesTypeKey[] = u"exportOrthoWorldCoordSystemAxesType";
inline constexpr char16_t kOrthoWorldCentreTypeKey[] = u"exportOrthoWorldCoordSystemCentreType";
inline constexpr char16_t kOrthoInfoFileKey[] = u"exportOrthoInfoFile";
inline constexpr char16_t kOrthoCompressionKey[] = u"exportOrthoCompression";
inline constexpr char16_t kOrthoPixelTypeKey[] = u"exportOrthoPixelType";
inline constexpr char16_t kOrthoAppendNameKey[] = u"exportOrthoAppendNameToFileName";
inline constexpr char16_t kOrthoBigTiffKey[] = u"exportOrthoAsBigTiff";
inline constexpr char16_t kOrthoPyramidTileSizeKey[] = u"exportOrthoPyramidTileSize";
inline constexpr char16_t kOrthoPyramidFormatKey[] = u"exportOrthoPyramidImageFileFormat";
inline constexpr char16_t kOrthoPyramidQualityKey[] = u"exportOrthoPyramidImageQuality";

// Pixel types of the export.
inline constexpr std::uint32_t kOrthoPixelColour = 0;
inline constexpr std::uint32_t kOrthoPixelDepth = 1;
inline constexpr std::uint32_t kOrthoPixelAltitude = 2;

// The tile side and JPEG quality a KML or KMZ export takes when its record
// gives none (the dialog's defaults).
inline constexpr std::uint32_t kDefaultPyramidTileSide = 1024;
inline constexpr std::uint32_t kDefaultPyramidQuality = 80;

bool isKmlFormat(const GUID& format);

// The formats in order: the encoders as listed, the TIFF entry moved to the
// front (appended as "tif" first when no encoder writes TIFF, the entry it
// displaces taking its place), then "kml" and "kmz".
HRESULT buildOrthoExportFormats(const ImageEncoderEntry* encoders, std::size_t count,
                                GrowableArray<ImageEncoderEntry>& out);
// The same over this program's encoders.
HRESULT listOrthoExportFormats(GrowableArray<ImageEncoderEntry>& out);

// The first and the last character of the extension and "w" ("tif" gives
// "tfw"); E_INVALIDARG for an empty extension.
HRESULT worldFileExtensionOf(const char16_t* extension, std::u16string& out);

// The batch settings record.
struct OrthoProjectionExportRecord {
    StringHolder orthoProjectionName;
    StringHolder folder;
    StringHolder fileNameWithoutExt;
    StringHolder extension;
    StringHolder worldFileCoordinateSystemType;
    StringHolder compression;
    StringHolder pixelType;
    bool exportWorldFile;
    bool exportProjectionParametersFile;
    bool appendNameToFileName;
    bool exportAsBigTiff;
    StringHolder pyramidFileExtension;
    std::uint32_t pyramidJpegQuality;
    std::uint32_t pyramidTileSide;
};

// "NONE", "", "orthoProjection", "tif", "projected", "none", "color", true,
// true, false, false, no pyramid extension, 80, 1024.
HRESULT resetOrthoExportRecord(OrthoProjectionExportRecord& record);
// The defaults, then the block "OrthoProjectionExport\" of the stream.
HRESULT readOrthoExportRecord(IStream* stream, OrthoProjectionExportRecord& record);
HRESULT readOrthoExportRecordFile(const char16_t* path, OrthoProjectionExportRecord& record);

// The record as the batch hands it around.
struct IOrthoExportRecord : IUnknown {
    static constexpr IID IID_ = makeGuid("B7E51C2A-3D84-4F6E-9A1B-2C5D8E7F4A63");
    virtual OrthoProjectionExportRecord* record() = 0;
};
HRESULT createOrthoExportRecordFromFile(const char16_t* path, IOrthoExportRecord** out);
// Replaces the projection name, the folder and the file name.
HRESULT setOrthoExportRecordFields(IOrthoExportRecord* record, const char16_t* name, const char16_t* folder,
                                   const char16_t* file);

// One projection of an export: its document and the component it is in.
struct OrthoExportItem {
    Holder<IOrthoDocument> document;
    Holder<IComponent> component;
};

// What the ortho export job runs.
struct OrthoExportSetup {
    bool worldFile = true;
    bool infoFile = false;
    bool appendName = false;
    bool bigTiff = false;
    std::int32_t interactive = 0;
    std::int32_t kind = 0; // 0 orthophoto, 1 surface model
    std::uint32_t compression = 0; // 0 none, 1 LZW
    std::uint32_t worldCentreType = 0;
    std::uint32_t worldAxesType = 1; // 0 global, 1 projected, 2 image
    std::uint32_t pixelType = kOrthoPixelColour;
    ImageEncoderEntry format{};
    std::vector<OrthoExportItem> projections;
    std::u16string basePath;
    std::u16string worldFileExtension;
    std::u16string folder;
    ImageEncoderEntry tileFormat{};
    std::int32_t tileQuality = 0;
    std::uint32_t tileSide = 0;
};

// Every projection in the WGS 84 geographic system without rotation, else
// kOrthoNotKmlReady.
HRESULT checkKmlProjections(const OrthoExportSetup& setup);

// From a batch record: the projection of that name in any component, the
// texts compared exactly (case included); E_INVALIDARG for a text, an
// extension or a tile extension it does not know, E_FAIL when no
// projection has the name.
HRESULT setUpOrthoExportFromRecord(OrthoExportSetup& setup, const OrthoProjectionExportRecord& record, bool interactive,
                                   IComponentStore* components);
// Everything of the record but the projection, for the projections already
// in the set-up.
HRESULT applyOrthoExportRecord(OrthoExportSetup& setup, const OrthoProjectionExportRecord& record);

// From the user's settings for the selected projections (an empty
// selection is kOrthoNotSelected); `folder` ends with its separator.
HRESULT setUpOrthoExportFromSettings(OrthoExportSetup& setup, IPropertySet* settings, const char16_t* folder,
                                     const char16_t* name, const ImageEncoderEntry& format, bool surfaceModel,
                                     std::vector<OrthoExportItem> selected);

// For a KML or KMZ format: 1 after telling the user that the current
// component is not georeferenced, else 0.
std::int32_t checkSceneGeoreferenced(const AppServices& services, const ImageEncoderEntry& format);

// The projection of that id with its component, found through the
// component list.
HRESULT findOrthoExportItem(IComponentStore* components, const GUID& id, OrthoExportItem& out);

} // namespace vm
