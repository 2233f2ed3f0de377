// The model export settings a user chooses per format: every format keeps
// its own choices in the per-user store under keys prefixed by its
// extension ("objMvsMeshExportTexturing"), a format's settings are the
// store's entries under that prefix with the prefix removed, and the
// export record is filled from them. Keys a format's settings lack take
// their central defaults.
#pragma once

#include "applications/app/exports/model/model_export_settings.h"
#include "applications/core/properties/property_set.h"

#include <cstdint>

namespace Orvanta::ImportExport {
struct IFormatsProvider;
}

namespace vm {

// Room for a format version's identifier, its terminator included.
inline constexpr std::uint32_t kFormatVersionIdCapacity = 128;

// The format's version the user stored ("ModelExportFormatVersion"), else
// its last one; S_FALSE when the format has none or the stored one is out
// of range (the provider's default then).
HRESULT storedFormatVersionId(Orvanta::ImportExport::IFormatsProvider* provider, std::uint32_t format,
                              IPropertySet* settings, char16_t (&id)[kFormatVersionIdCapacity]);

// What a format can store (the formats provider's capabilities).
struct ModelFormatCapabilities {
    bool fileTypeChoice = false; // binary or text
    bool texturing = false;
    bool normals = false;
    bool cameras = false;
    bool numberFormat = false; // numbers written as text
};

// The rest of what the record depends on besides the settings.
struct ModelExportChoice {
    ModelFormatCapabilities capabilities;
    // The chosen version's identifier; null keeps the provider's default.
    const char16_t* versionId = nullptr;
    // The chosen texture image format's extension; null when none is given.
    const char16_t* textureExtension = nullptr;
    bool modelTextured = false;
    // The model carries its own coordinate system (kind 1 then).
    bool modelCoordinateSystem = false;
    // The component is georeferenced (flag 0x20000).
    bool georeferenced = false;
    // Whether the model's geometry could be queried, and its triangles.
    bool geometryQueried = true;
    bool geometryHasTriangles = true;
};

// The settings of one format: a new set of the store's entries whose keys
// start with `extension`, the prefix removed; other entries are not taken.
HRESULT modelExportFormatSettings(IPropertySet* userStore, const char16_t* extension, IPropertySet** out);

// A setting of the format changed: its value (when the format's settings
// hold one) copied into the user's store under extension + key. S_FALSE
// when there was nothing to copy.
HRESULT rememberModelExportSetting(IPropertySet* formatSettings, IPropertySet* userStore, const char16_t* extension,
                                   const char16_t* key);

// The record from a format's settings: the library defaults with the
// provider's version (its failure is returned, the record untouched),
// then every field from its key, the capabilities and the choice. Texture
// fields stay 0 unless the format textures and the model is textured; a
// number format index outside 0 ... 4 keeps "%.16e"; the kind is that of
// "MvsExportcoordinatesystemtype" only for a georeferenced component (or
// when "MvsExportIsGeoreferenced" says so), 1 for a model with its own
// coordinate system, else 0; move and scale are single-precision values.
HRESULT readModelExportParams(IPropertySet* formatSettings, const ModelExportChoice& choice,
                              XmlModelExportParams* params);

} // namespace vm
