/*
 * Moves the export record between memory and keyed XML, using one field table for both directions.
 * Reading starts from the defaults, lays the stored block over them, checks the header and then
 * the number format, and only then hands the record out. The settings object keeps that record
 * together with the camera image settings. A settings file is first copied into memory, because
 * its text is parsed twice with a rewind in between.
 */
#include "applications/app/exports/model/model_export_settings.h"

#include "applications/core/base/object_model.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/xml/keyed_block.h"
#include "applications/core/xml/xml_document.h"

#include <cstddef>
#include <cstring>

namespace vm {

namespace {

using Orvanta::ImportExport::CreateFormatsProvider;
using Orvanta::ImportExport::IFormatsProvider;
using Orvanta::ImportExport::kExportFormats;

// Stored beside the record to identify it; a reader refuses the block unless both values match.
struct ModelExportHeader {
    std::uint32_t magic;
    std::uint32_t version;
};

// One table row: the stored name, its type and element count, and the member's byte offset.
// Nothing checks the type and count against the member, so they must be changed together with it.
#define VM_FIELD(name, type, count, member)                       \
    {                                                             \
        name, type, count, offsetof(XmlModelExportParams, member) \
    }
// The names are the stored format and often differ from the members: "meshColor" fills
// constantColor, "settingsAnchor" fills move. Renaming a member is harmless, but renaming a string
// stops existing files from filling that field. The three scale names address one array, at 0, 8
// and 16 bytes from its start.
const FieldDescriptor kParamFields[] = {
    VM_FIELD("exportBinary", FieldBool, 1, binaryFormat),
    VM_FIELD("exportInfoFile", FieldBool, 1, writeInfoFile),
    VM_FIELD("exportVertices", FieldBool, 1, reservedFlag),
    VM_FIELD("exportVertexColors", FieldUInt32, 1, colorMode),
    VM_FIELD("exportVertexNormals", FieldBool, 1, exportNormals),
    VM_FIELD("exportTriangles", FieldBool, 1, exportTriangles),
    VM_FIELD("exportTexturing", FieldBool, 1, exportTexturing),
    VM_FIELD("meshColor", FieldUInt32, 1, constantColor),
    VM_FIELD("tileType", FieldUInt32, 1, textureTileType),
    VM_FIELD("exportTextureAlpha", FieldBool, 1, textureAlpha),
    VM_FIELD("exportToOneTexture", FieldBool, 1, textureOneFile),
    VM_FIELD("oneTextureMaxSide", FieldUInt32, 1, oneFileMaxResolution),
    VM_FIELD("oneTextureUsePow2TexSide", FieldBool, 1, oneFilePowerOfTwo),
    VM_FIELD("exportCoordinateSystemType", FieldUInt32, 1, coordinateKind),
    VM_FIELD("settingsAnchor", FieldDouble, 3, move),
    {"settingsScalex", FieldDouble, 1, offsetof(XmlModelExportParams, scale)},
    {"settingsScaley", FieldDouble, 1, offsetof(XmlModelExportParams, scale) + sizeof(double)},
    {"settingsScalez", FieldDouble, 1, offsetof(XmlModelExportParams, scale) + 2 * sizeof(double)},
    VM_FIELD("texturesFileType", FieldWideChars, 32, textureFormat),
    VM_FIELD("formatAndVersionUID", FieldWideChars, 128, versionId),
    VM_FIELD("exportModelByParts", FieldBool, 1, exportByParts),
    VM_FIELD("exportRandomPartColor", FieldBool, 1, randomPartColor),
    VM_FIELD("exportCameras", FieldBool, 1, exportCameras),
    VM_FIELD("exportCamerasAsModelPart", FieldBool, 1, camerasAsModelPart),
    VM_FIELD("numberAsciiFormatting", FieldNarrowChars, 16, numberFormat),
};
#undef VM_FIELD
constexpr std::uint32_t kParamFieldCount = sizeof kParamFields / sizeof kParamFields[0];
// Adding or removing a row fails to compile until this number is changed as well.
static_assert(kParamFieldCount == 25);

const FieldDescriptor kHeaderFields[] = {
    {"magic", FieldUInt32, 1, offsetof(ModelExportHeader, magic)},
    {"version", FieldUInt32, 1, offsetof(ModelExportHeader, version)},
};

const char* const kAcceptedNumberFormats[] = {"%.16e", "%.20g", "%.6f", "%.10f", "%f"};

// Copies at most capacity - 1 units and fills the rest with zeros, so the field is terminated and
// holds no remains of earlier text. A null text gives an all-zero field.
void copyWide(char16_t* field, std::size_t capacity, const char16_t* text)
{
    std::size_t n = 0;
    while (text && text[n] && n + 1 < capacity) {
        field[n] = text[n];
        ++n;
    }
    while (n < capacity)
        field[n++] = 0;
}

void setNumberFormat(XmlModelExportParams* params, const char* format)
{
    // The copy below leaves out the terminator; this clearing supplies it. "%.16e" takes 5 bytes
    // and the rest stay zero.
    std::memset(params->numberFormat, 0, sizeof params->numberFormat);
    std::memcpy(params->numberFormat, format, std::strlen(format));
}

// Owns its record and image settings by value. The getters return pointers into the object, so
// they are valid only while a reference to it is held.
class ModelExportSettings final : public ComObject<ModelExportSettings, IModelExportSettings> {
public:
    XmlModelExportParams* getParams() override { return &params_; }
    bool numberFormatReplaced() override { return replaced_; }
    CameraImageSettings* getImageSettings() override { return &images_; }
    HRESULT write(IStream* stream) override
    {
        // The two trees go to the same stream one after the other; if the second fails, the first
        // has already been written.
        VM_RETURN_IF_FAILED(writeModelExportParams(params_, stream));
        return writeCameraImageSettings(images_, stream);
    }

    XmlModelExportParams params_{};
    CameraImageSettings images_{};
    // Set only when the object is filled from XML; one built from a record reports false even if
    // its number format is not an accepted one.
    bool replaced_ = false;
};

} // namespace

void setModelExportDefaults(XmlModelExportParams* params, const char16_t* defaultVersionId)
{
    // Whatever is not set below stays 0. That includes the scales, which effectiveExportScale
    // later turns into 1.
    std::memset(params, 0, sizeof *params);
    params->reservedFlag = 1;
    params->exportTriangles = 1;
    params->exportTexturing = 1;
    params->constantColor = 0xFFFFFFFFu;
    params->oneFileMaxResolution = 32768;
    params->oneFilePowerOfTwo = 1;
    copyWide(params->textureFormat, 32, u"png");
    copyWide(params->versionId, 128, defaultVersionId);
    setNumberFormat(params, "%.16e");
}

HRESULT setDefaultModelExportParams(XmlModelExportParams* params)
{
    if (!params)
        return E_POINTER;
    setModelExportDefaults(params, nullptr);
    Holder<IFormatsProvider> provider;
    VM_RETURN_IF_FAILED(CreateFormatsProvider(kExportFormats, provider.put()));
    char16_t id[128] = {};
    VM_RETURN_IF_FAILED(provider->GetDefaultVersionId(id, 128));
    // Reached only when the provider answered; until then versionId is all zeros.
    copyWide(params->versionId, 128, id);
    return S_OK;
}

bool isAcceptedNumberFormat(const char* format, std::size_t capacity)
{
    std::size_t n = 0;
    while (n < capacity && format[n])
        ++n;
    // No terminator within the field, so it is not a string that can be compared.
    if (n == capacity)
        return false;
    // Length and bytes must both match: "%.6f" passes, while "%.7f", "%.6f" with a trailing space
    // and an empty text do not.
    for (const char* accepted : kAcceptedNumberFormats)
        if (std::strlen(accepted) == n && std::memcmp(accepted, format, n) == 0)
            return true;
    return false;
}

bool sanitiseNumberFormat(XmlModelExportParams* params)
{
    if (isAcceptedNumberFormat(params->numberFormat, sizeof params->numberFormat))
        return false;
    setNumberFormat(params, "%.16e");
    return true;
}

HRESULT readModelExportParams(IStream* stream, const char16_t* defaultVersionId, XmlModelExportParams* params,
                              bool* numberFormatReplaced)
{
    if (!stream || !params)
        return E_POINTER;
    // Cleared before anything can fail, so the caller never sees an old value after an error.
    if (numberFormatReplaced)
        *numberFormatReplaced = false;
    // Filled locally and copied out at the end, so a failed read leaves the caller's record
    // untouched.
    XmlModelExportParams read;
    setModelExportDefaults(&read, defaultVersionId);
    // Starts as zeros, so a stream without a header fails the magic comparison below.
    ModelExportHeader header{};
    KeyedBlockReader reader;
    VM_RETURN_IF_FAILED(reader.addKeyDescriptor("ModelExport\\", &read, kParamFields, kParamFieldCount));
    VM_RETURN_IF_FAILED(reader.addKeyDescriptor("ModelExport\\Header", &header, kHeaderFields, 2));
    VM_RETURN_IF_FAILED(reader.readKeyedBlock(stream));
    if (header.magic != kModelExportMagic || header.version != kModelExportVersion)
        return E_INVALIDARG;
    const bool replaced = sanitiseNumberFormat(&read);
    if (numberFormatReplaced)
        *numberFormatReplaced = replaced;
    *params = read;
    return S_OK;
}

HRESULT writeModelExportParams(const XmlModelExportParams& params, IStream* stream)
{
    // The record is written as it stands: a number format that is not accepted is stored too, and
    // replaced only when it is read back.
    if (!stream)
        return E_POINTER;
    const ModelExportHeader header{kModelExportMagic, kModelExportVersion};
    XmlDocument document;
    VM_RETURN_IF_FAILED(document.resetXmlDocumentRoot());
    VM_RETURN_IF_FAILED(
        setKeyedBlock(document, u"ModelExport\\", &params, kParamFields, kParamFieldCount, KeyedWriteMode::AddFields));
    VM_RETURN_IF_FAILED(
        setKeyedBlock(document, u"ModelExport\\Header\\", &header, kHeaderFields, 2, KeyedWriteMode::AddFields));
    return document.writeXmlDocument(stream);
}

HRESULT createModelExportSettings(const XmlModelExportParams* params, IModelExportSettings** out,
                                  const CameraImageSettings* images)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!params)
        return E_POINTER;
    Holder<IModelExportSettings> made;
    VM_RETURN_IF_FAILED((createObject<IModelExportSettings, ModelExportSettings>(made.put())));
    // The cast is valid because createObject was just asked for this very class; it gives access
    // to the members behind the interface.
    auto* settings = static_cast<ModelExportSettings*>(made.get());
    settings->params_ = *params;
    if (images)
        settings->images_ = *images;
    else
        setDefaultCameraImageSettings(&settings->images_);
    *out = made.detach();
    return S_OK;
}

HRESULT createModelExportSettingsFromXml(IStream* stream, IModelExportSettings** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_POINTER;
    XmlModelExportParams defaults;
    VM_RETURN_IF_FAILED(setDefaultModelExportParams(&defaults));
    // The provider's version is passed on separately because readModelExportParams builds its own
    // defaults and takes only this text from outside.
    char16_t version[128];
    std::memcpy(version, defaults.versionId, sizeof version);
    version[127] = 0;
    Holder<IModelExportSettings> made;
    VM_RETURN_IF_FAILED((createObject<IModelExportSettings, ModelExportSettings>(made.put())));
    auto* settings = static_cast<ModelExportSettings*>(made.get());
    // Reads straight into the new object; on failure the holder releases it and `out` stays null.
    VM_RETURN_IF_FAILED(readModelExportParams(stream, version, &settings->params_, &settings->replaced_));
    // The first read has moved the stream on, and the image settings are in the same text. The
    // seek is absolute, so the text must begin at the start of the stream.
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    VM_RETURN_IF_FAILED(readCameraImageSettings(stream, &settings->images_));
    *out = made.detach();
    return S_OK;
}

HRESULT readModelExportSettingsFile(const char16_t* path, IModelExportSettings** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(openFileStream(path, 0, file.put()));
    Holder<IStream> memory;
    VM_RETURN_IF_FAILED(createPagedMemoryStream(memory.put()));
    std::uint8_t buffer[65536];
    // A short block counts as the end of the file. 70000 bytes arrive as 65536 and 4464, and the
    // loop stops there; exactly 65536 bytes need a second read that returns 0.
    for (;;) {
        std::uint32_t read = 0;
        const HRESULT hr = file->Read(buffer, sizeof buffer, &read);
        if (FAILED(hr))
            return hr;
        if (read == 0)
            break;
        VM_RETURN_IF_FAILED(memory->Write(buffer, read, nullptr));
        if (read < sizeof buffer)
            break;
    }
    // Writing left the position at the end, where the parser would find nothing.
    VM_RETURN_IF_FAILED(memory->Seek(0, STREAM_SEEK_SET, nullptr));
    return createModelExportSettingsFromXml(memory.get(), out);
}

void effectiveExportScale(const XmlModelExportParams& params, double scale[3])
{
    // Each axis is decided on its own: stored scales of 0, 2 and -1 give 1, 2 and -1.
    for (int k = 0; k < 3; ++k)
        scale[k] = params.scale[k] == 0.0 ? 1.0 : params.scale[k];
}

} // namespace vm
