// The camera image settings of camera exports: the fixed record that says
// how undistorted camera images are written (container and pixel format,
// size, naming, layer suffix, folder and the two switches), kept in a
// settings object that reads and writes the keyed block
// "CalibrationExportSettings\\", and filled for one export from the
// "calex..." keys of a settings store.
//
// Texts never get cut: a stored text that does not fit its field fails
// the read with E_INVALIDARG and a message.
#pragma once

#include "applications/app/exports/camera_point_functions.h"
#include "applications/app/exports/export_format_list.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"
#include "applications/imaging/image/imaging_helper.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

inline constexpr GUID kPngContainerFormat = makeGuid("1B7CFAF4-713F-473C-BBCD-6137425FAEAF");
inline constexpr GUID kBgra32PixelFormat = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC90F");

// Resolution modes.
inline constexpr std::uint32_t kImageSizePreserve = 0;
inline constexpr std::uint32_t kImageSizeCustom = 1;
inline constexpr std::uint32_t kImageSizeFit = 2;

// The record; its layout is the block's field table (the folder between
// the suffix and the switches is copied with the record, never stored).
struct CalibrationExportRecord {
    GUID container;
    GUID pixelFormat;
    std::uint32_t downscale;
    std::uint32_t naming;
    std::uint32_t fit;
    std::uint32_t resolution;
    std::uint32_t principal;
    float cutOut;
    std::uint32_t maxPixels;
    std::uint32_t background; // a plain number, not a colour
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t undistort;
    char16_t extension[16];
    char16_t suffix[128];
    char16_t folder[1024];
    std::uint8_t exportUndistorted;
    std::uint8_t exportDisabled;
};

// PNG, 32-bit BGRA, "png", every number 0, both switches off.
CalibrationExportRecord defaultCalibrationExportRecord();

struct ICalibrationExportSettings : IUnknown {
    static constexpr IID IID_ = makeGuid("3FF65336-8443-4C66-994F-9FEA1DEE8DE7");
    // The held record (borrowed; valid while the object lives).
    virtual CalibrationExportRecord* GetSettings() = 0;
    // The block "CalibrationExportSettings\\" (17 fields) as one document.
    virtual HRESULT Save(IStream* stream) = 0;
};

// A copy of `record`.
HRESULT createCalibrationExportSettings(ICalibrationExportSettings** out, const CalibrationExportRecord& record);
// The defaults, then the block read from the stream (missing fields keep
// their defaults, an absent block leaves all of them); the reader's
// failure is returned.
HRESULT createCalibrationExportSettingsFromStream(ICalibrationExportSettings** out, IStream* stream);

// The chosen image format of written camera images.
struct ImageFormatSelection {
    GUID container{};
    GUID pixelFormat{};
    std::u16string extension; // without its dot
};

// Whether two image extensions (without their dots) name one format: the
// same text but for case, as "JPG" and "jpg".
bool sameImageExtension(std::u16string_view a, std::u16string_view b);

// The image format from "calexUndistortImageFormat" (an index into the
// platform's encoder list, or an extension text such as "jpg") and the
// pixel format from "calexUndistortPixelFormat" (an index into that
// encoder's pixel formats). Without a stored image format: "png"; without a
// stored pixel format: the encoder's 32-bit BGRA, else its first. E_FAIL for
// an index outside its list or an unknown extension.
HRESULT readImageFormatSelection(IPropertySet* store, ImageFormatSelection& out);

// 0: `buffer` holds the folder with "/" added (an empty folder becomes
// "/"); 1: the folder already ends in "\" or "/" (buffer untouched);
// E_FAIL: the result would not fit 1,024 characters.
HRESULT appendFolderSeparator(const char16_t* folder, char16_t (&buffer)[kExportFolderCapacity]);

// The record of one export from the store and the format's flags: without
// undistortImages only "calexExportDisabled"; else the image format
// (readImageFormatSelection; its failure gives E_FAIL), "calexDownscale"
// (1), "calexUndistortNaming" (1), "calexUndistFitMode" (2),
// "calexUndistResMode" (2; 1 when the format requires equal resolution),
// "calexUndistPrincipal" (false; principal mode 0 when set or required,
// else 1), "calexUndistCutOut" (1.0), "calexUndistMaxPixels",
// "calexUndistBackColor", "calexUndistResWidth" (640),
// "calexUndistResHeight" (480), "calexImageLayerSuffix", "calexFolder"
// (given its separator, written back when one was added; absent:
// exportUndistorted false) and "calexExportUndistoted" (true). A text that
// does not fit its field: E_INVALIDARG, reported to `progress`. Nothing is
// copied out on failure.
HRESULT readCalibrationExportSettings(IPropertySet* store, const ExportFormat& format, CalibrationExportRecord& out,
                                      IProgressReportCallback* progress);

// Writes "calexFolder", "calexUndistResWidth", "calexUndistResHeight",
// "calexRequiresUndistortPrincipal" and "calexRequiresEqualResolution" in
// this order; the last write's result.
HRESULT storeExportFolderAndSize(IPropertySet* store, const char16_t* folder, std::uint32_t width, std::uint32_t height,
                                 bool requiresPrincipal, bool requiresEqualResolution);

// The naming of the written images of a record: its mode, extension and
// suffix, the size (custom resolution: width x height; else the downscale
// factor) and `prefix` (the output file's name without its extension).
// E_INVALIDARG, reported to `progress`, for a prefix that does not fit 127
// characters or a size beyond the largest image side.
HRESULT cameraImageNamingFromRecord(const CalibrationExportRecord& record, std::u16string_view prefix,
                                    CameraImageNaming& out, IProgressReportCallback* progress);

} // namespace vm
