/*
 * Turns stored export settings into the parameter record of a model export. Values are looked up
 * in the format's settings, then in the central defaults, and several are switched off where the
 * chosen format or the model does not support them. The other functions open the settings of one
 * format, copy a setting to the user store under a prefixed key, and find the id of the format
 * version to write.
 */
#include "applications/app/exports/model/model_export_choices.h"

#include "applications/app/settings/settings_defaults.h"
#include "applications/core/base/out_of_memory.h"
#include "libraries/importexport/include/importexport.h"

#include <cstring>
#include <string>

namespace vm {

namespace {

// The stored value, else the key's central default, else `fallback`.
PropertyValue settingOf(IPropertySet* settings, const char16_t* key)
{
    PropertyValue value;
    if (settings) {
        if (const PropertyValue* stored = settings->FindValue(key)) {
            value.type = stored->type;
            value.payload = stored->payload;
            value.text = stored->text;
            return value;
        }
    }
    // Null settings also end up here and so yield the defaults. Without a default the value goes
    // back cleared, and the variantTo conversion decides the result.
    if (FAILED(getSettingDefault(key, settings, &value)))
        (void)value.clear();
    return value;
}

bool boolOf(IPropertySet* settings, const char16_t* key) { return variantToBool(settingOf(settings, key)); }

std::uint32_t uint32Of(IPropertySet* settings, const char16_t* key)
{
    return variantToUInt32(settingOf(settings, key));
}

float floatOf(IPropertySet* settings, const char16_t* key) { return variantToFloat(settingOf(settings, key)); }

void copyWide(char16_t* field, std::size_t capacity, const char16_t* text)
{
    std::size_t n = 0;
    // One place is kept for the terminator: a capacity of 32 takes at most 31 characters and cuts
    // the rest.
    while (text && text[n] && n + 1 < capacity) {
        field[n] = text[n];
        ++n;
    }
    while (n < capacity)
        field[n++] = 0;
}

// Indexed by the stored MvsMeshExportNumberFormat value, so 2 means "%.6f". Reordering would
// change what saved settings mean, and the bound of 5 in readModelExportParams must match the
// length.
const char* const kNumberFormats[] = {"%.16e", "%.20g", "%.6f", "%.10f", "%f"};

} // namespace

HRESULT modelExportFormatSettings(IPropertySet* userStore, const char16_t* extension, IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!userStore || !extension || !extension[0])
        return E_INVALIDARG;
    return userStore->GetChild(extension, false, out);
}

HRESULT rememberModelExportSetting(IPropertySet* formatSettings, IPropertySet* userStore, const char16_t* extension,
                                   const char16_t* key)
{
    if (!formatSettings || !userStore || !extension || !key)
        return E_INVALIDARG;
    // Looks only at what is stored, not at the defaults. With extension "obj" the key
    // "MvsMeshExportColors" is saved as "objMvsMeshExportColors".
    const PropertyValue* value = formatSettings->FindValue(key);
    if (!value)
        return S_FALSE;
    std::u16string prefixed;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        prefixed = std::u16string(extension) + key;
        return S_OK;
    }));
    return userStore->SetValue(prefixed.c_str(), *value);
}

HRESULT readModelExportParams(IPropertySet* formatSettings, const ModelExportChoice& choice,
                              XmlModelExportParams* params)
{
    if (!params)
        return E_POINTER;
    IPropertySet* s = formatSettings;
    XmlModelExportParams read;
    // Several fields below are assigned only under a condition and otherwise keep these defaults,
    // for example numberFormat when the stored index is 5 or more.
    VM_RETURN_IF_FAILED(setDefaultModelExportParams(&read));
    const ModelFormatCapabilities& can = choice.capabilities;

    read.binaryFormat = can.fileTypeChoice && uint32Of(s, u"MvsExportFileType") == 1 ? 0 : 1;
    read.writeInfoFile = boolOf(s, u"MvsMeshExportInfoFile");
    read.reservedFlag = 1;
    read.colorMode = boolOf(s, u"MvsMeshExportColors") ? 0 : 2;
    read.exportNormals = can.normals && boolOf(s, u"MvsMeshExportNormals");
    // Geometry that was not queried counts as having triangles, geometry known to have none
    // switches them off, and geometry known to have some leaves the default.
    if (!choice.geometryQueried)
        read.exportTriangles = 1;
    else if (!choice.geometryHasTriangles)
        read.exportTriangles = 0;
    const bool texturing = can.texturing && choice.modelTextured;
    read.exportTexturing = texturing && boolOf(s, u"MvsMeshExportTexturing");
    read.textureTileType = texturing ? static_cast<std::int32_t>(uint32Of(s, u"MvsMeshExportTileType")) : 0;
    read.textureAlpha = texturing && boolOf(s, u"MvsMeshExportTexAlpha");
    read.textureOneFile = texturing && boolOf(s, u"MvsMeshExportTexOneFile");
    read.oneFileMaxResolution = texturing
                                    ? static_cast<std::int32_t>(uint32Of(s, u"MvsMeshExportTexOneFileMaxResolution"))
                                    : 0;
    read.oneFilePowerOfTwo = texturing && boolOf(s, u"MvsMeshExportOneFileUsePow2TexSize");

    // The stored flag can turn georeferencing on but cannot override a choice that already has it.
    // The kind is then 1 if modelCoordinateSystem is set, else the stored type; without
    // georeferencing it stays 0.
    const bool georeferenced = choice.georeferenced || uint32Of(s, u"MvsExportIsGeoreferenced") != 0;
    std::int32_t kind = 0;
    if (georeferenced)
        kind = choice.modelCoordinateSystem ? 1
                                            : static_cast<std::int32_t>(uint32Of(s, u"MvsExportcoordinatesystemtype"));
    read.coordinateKind = kind;
    static const char16_t* const kMove[3] = {u"MvsExportMoveX", u"MvsExportMoveY", u"MvsExportMoveZ"};
    static const char16_t* const kScale[3] = {u"MvsExportScaleX", u"MvsExportScaleY", u"MvsExportScaleZ"};
    for (int k = 0; k < 3; ++k) {
        read.move[k] = static_cast<double>(floatOf(s, kMove[k]));
        read.scale[k] = static_cast<double>(floatOf(s, kScale[k]));
    }
    if (choice.textureExtension)
        copyWide(read.textureFormat, 32, choice.textureExtension);
    if (choice.versionId && choice.geometryQueried)
        copyWide(read.versionId, 128, choice.versionId);
    read.exportByParts = boolOf(s, u"MvsMeshExportByParts");
    read.randomPartColor = boolOf(s, u"MvsExportRandomPartColor");
    read.exportCameras = can.cameras && boolOf(s, u"MvsMeshExportCameras");
    read.camerasAsModelPart = boolOf(s, u"MvsMeshExportCamerasAsModelPart");
    const std::uint32_t format = uint32Of(s, u"MvsMeshExportNumberFormat");
    if (format < 5) {
        // Clearing first drops the default text and supplies the terminator, which strlen leaves
        // out of the copy.
        std::memset(read.numberFormat, 0, sizeof read.numberFormat);
        std::memcpy(read.numberFormat, kNumberFormats[format], std::strlen(kNumberFormats[format]));
    }
    *params = read;
    return S_OK;
}

HRESULT storedFormatVersionId(Orvanta::ImportExport::IFormatsProvider* provider, std::uint32_t format,
                              IPropertySet* settings, char16_t (&id)[kFormatVersionIdCapacity])
{
    if (!provider)
        return E_POINTER;
    std::uint32_t count = 0;
    VM_RETURN_IF_FAILED(provider->GetVersionCount(format, &count));
    if (count == 0)
        return S_FALSE;
    // Without a stored choice the last version is taken: of 3 versions, index 2. The signed 64-bit
    // type lets a negative stored value be compared with any count; a stored 3 or -1 gives S_FALSE
    // and leaves id unwritten. S_FALSE passes SUCCEEDED, so a caller must test for it.
    std::int64_t version = static_cast<std::int64_t>(count) - 1;
    if (const PropertyValue* stored = settings ? settings->FindValue(u"ModelExportFormatVersion") : nullptr)
        version = variantToInt32(*stored);
    if (version < 0 || version >= static_cast<std::int64_t>(count))
        return S_FALSE;
    VM_RETURN_IF_FAILED(
        provider->GetVersionId(format, static_cast<std::uint32_t>(version), id, kFormatVersionIdCapacity));
    id[kFormatVersionIdCapacity - 1] = 0;
    return S_OK;
}

} // namespace vm
