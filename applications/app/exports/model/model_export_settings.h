// The model export settings record as the program fills, stores and reads
// it: the "ModelExport\\" block (25 fields by name) with its header, the
// table defaults, the accepted number formats and the scales a job takes
// from the record.
#pragma once

#include "applications/app/exports/model/model_camera_settings.h"
#include "libraries/importexport/include/importexport.h"
#include "platform/stream.h"

#include <cstdint>
#include <string>

namespace vm {

using Orvanta::ModelExport::XmlModelExportParams;

inline constexpr std::uint32_t kModelExportMagic = 0x00584D45; // "EMX"
inline constexpr std::uint32_t kModelExportVersion = 1;

// The table defaults; "formatAndVersionUID" is `defaultVersionId` when
// given (cut at 127 units), else left empty.
void setModelExportDefaults(XmlModelExportParams* params, const char16_t* defaultVersionId);

// The table defaults with the export formats provider's default version.
// The provider's failure is returned; the other defaults are written anyway.
HRESULT setDefaultModelExportParams(XmlModelExportParams* params);

// The number formats a settings file may name.
bool isAcceptedNumberFormat(const char* format, std::size_t capacity);

// The string that warns of a replaced number format.
inline constexpr std::uint32_t kNumberFormatReplacedString = 7160;

// Replaces a number format that is not one of the accepted five by
// "%.16e"; true when it was replaced (the caller warns).
bool sanitiseNumberFormat(XmlModelExportParams* params);

// Defaults (without the provider's version when `defaultVersionId` is
// null), then the "ModelExport\\" block and its header from the stream.
// A missing header, another magic or version: E_INVALIDARG. The number
// format is sanitised; `numberFormatReplaced` (may be null) says so.
HRESULT readModelExportParams(IStream* stream, const char16_t* defaultVersionId, XmlModelExportParams* params,
                              bool* numberFormatReplaced);

// Writes the block and its header as one XML document.
HRESULT writeModelExportParams(const XmlModelExportParams& params, IStream* stream);

// The settings of one model export: the record, the image settings of its
// cameras, and whether reading replaced its number format (the caller
// warns once).
struct IModelExportSettings : IUnknown {
    static constexpr IID IID_ = makeGuid("D923DC5E-8C2B-4769-9EB1-FA80BBF70047");
    // The held record; the caller may change it in place.
    virtual XmlModelExportParams* getParams() = 0;
    virtual bool numberFormatReplaced() = 0;
    // The held image settings; the caller may change them in place.
    virtual CameraImageSettings* getImageSettings() = 0;
    // The "ModelExport\\" tree, then the "CalibrationExportSettings\\" one.
    virtual HRESULT write(IStream* stream) = 0;
};

// A copy of the record and of the image settings (the defaults when
// `images` is null). E_POINTER without `params` or `out`.
HRESULT createModelExportSettings(const XmlModelExportParams* params, IModelExportSettings** out,
                                  const CameraImageSettings* images = nullptr);
// Defaults with the export formats provider's version, then the block;
// the image settings from the same text (defaults when it has none).
HRESULT createModelExportSettingsFromXml(IStream* stream, IModelExportSettings** out);
// The file read whole, then as above; open and read failures unchanged.
HRESULT readModelExportSettingsFile(const char16_t* path, IModelExportSettings** out);

// The scales an export job applies: a stored scale of 0 means "not given"
// and counts as 1. The record keeps what it read.
void effectiveExportScale(const XmlModelExportParams& params, double scale[3]);

} // namespace vm
