// The model exchange library Orvanta.ImportExport: what crosses its
// boundary. The program reaches everything through the nine exported
// factories below (C linkage, the library's only visible symbols); the
// records are plain data copied whole, the interfaces are reference counted.
//
// Reference counting: every object starts with one reference for the
// receiver; QueryInterface answers IUnknown and the object's own interface,
// and a null out pointer gives E_POINTER without adding a reference.
#pragma once

#include "applications/core/image/image_source.h"
#include "applications/core/tasks/progress_report.h"
#include "platform/unknown.h"

#include <cstddef>
#include <cstdint>

namespace Orvanta {

using vm::IProgressReportCallback;

namespace ModelExport {

// Model-export settings: filled by the program, copied whole by every
// exporter at creation and handed back byte for byte by GetParams.
struct XmlModelExportParams {
    std::uint8_t binaryFormat; // PLY: 1 binary little endian, 0 text
    std::uint8_t writeInfoFile; // carried
    std::uint8_t reservedFlag; // carried (the program writes 1)
    std::int32_t colorMode; // 0 per vertex, 1 constantColor, 2 none
    std::uint8_t exportNormals;
    std::uint8_t exportTriangles; // carried
    std::uint8_t exportTexturing;
    std::uint32_t constantColor; // red in the lowest byte
    std::int32_t textureTileType; // 0 "_uC_vR", 1 "_uC_vR" untiled coordinates, 2 ".10NN"
    std::uint8_t textureAlpha;
    std::uint8_t textureOneFile;
    std::int32_t oneFileMaxResolution;
    std::uint8_t oneFilePowerOfTwo;
    std::int32_t coordinateKind; // carried
    double move[3]; // carried
    double scale[3]; // carried
    char16_t textureFormat[32]; // texture file extension without the dot
    char16_t versionId[128]; // "EXT NNN NAME"
    std::uint8_t exportByParts; // carried
    std::uint8_t randomPartColor; // carried
    std::uint8_t exportCameras; // carried
    std::uint8_t camerasAsModelPart; // carried
    char numberFormat[16]; // printf format of one coordinate
};

static_assert(offsetof(XmlModelExportParams, colorMode) == 4);
static_assert(offsetof(XmlModelExportParams, exportNormals) == 8);
static_assert(offsetof(XmlModelExportParams, constantColor) == 12);
static_assert(offsetof(XmlModelExportParams, textureTileType) == 16);
static_assert(offsetof(XmlModelExportParams, textureAlpha) == 20);
static_assert(offsetof(XmlModelExportParams, oneFileMaxResolution) == 24);
static_assert(offsetof(XmlModelExportParams, oneFilePowerOfTwo) == 28);
static_assert(offsetof(XmlModelExportParams, coordinateKind) == 32);
static_assert(offsetof(XmlModelExportParams, move) == 40);
static_assert(offsetof(XmlModelExportParams, scale) == 64);
static_assert(offsetof(XmlModelExportParams, textureFormat) == 88);
static_assert(offsetof(XmlModelExportParams, versionId) == 152);
static_assert(offsetof(XmlModelExportParams, exportByParts) == 408);
static_assert(offsetof(XmlModelExportParams, numberFormat) == 412);
static_assert(sizeof(XmlModelExportParams) == 432);

// The sizes announced before any data.
struct ExportBeginRecord {
    std::uint32_t reserved; // the program writes 1
    std::uint32_t vertexCount;
    std::uint32_t triangleCount;
    std::uint32_t textureCount;
    std::uint32_t textureSize; // edge of the square textures
    std::uint32_t texCoordCount;
    std::uint32_t flags; // byte 1: the model carries texture coordinates
};
static_assert(sizeof(ExportBeginRecord) == 28);

inline bool hasTexCoords(const ExportBeginRecord& record) { return ((record.flags >> 8) & 0xFFu) != 0; }

// Texture coordinates of one model part.
struct ITexCoordSource : IUnknown {
    static constexpr IID IID_ = makeGuid("72700301-5A9F-4750-BF58-75585A47589C");
    // Number of textures the part's triangles use and the first of them.
    virtual std::uint32_t GetTextureCount() = 0;
    virtual std::uint32_t GetFirstTexture() = 0;
    // Pairs of floats u, v.
    virtual HRESULT GetTexCoords(std::uint32_t* count, const float** coordinates) = 0;
    // Records of four int32: texture index or -1, three coordinate indices
    // within the part.
    virtual HRESULT GetTexCoordTriangles(std::uint32_t* count, const std::int32_t** triangles) = 0;
};

// The model's texture images.
struct ITextureSource : IUnknown {
    static constexpr IID IID_ = makeGuid("3BA25D13-D815-4062-A5C3-5C96603F7E8D");
    virtual std::uint32_t GetTextureCount() = 0;
    // Kind 0: the texture of that index as 32-bit BGRA pixels, one reference
    // for the caller. A success without an image counts as E_FAIL.
    virtual HRESULT GetTexture(std::uint32_t kind, std::uint32_t index, vm::IRasterImage** out) = 0;
};

// One camera of a model export, as the camera source hands it out for
// record kind 5. Focal length and principal point are divided by the
// normalising size; the rotation is rows first.
inline constexpr std::uint32_t kCameraExportRecordKind = 5;
struct CameraExportRecord {
    const char16_t* imageName;
    const char16_t* imageFolder;
    const char16_t* imageExtension;
    std::uint32_t imageWidth;
    std::uint32_t imageHeight;
    std::uint32_t normalisingSize;
    double position[3];
    double focalLength;
    double principalPointX;
    double principalPointY;
    double rotation[9];
};

// Cameras of a model export; used by the FBX exporter.
struct CameraExportSource : IUnknown {
    static constexpr IID IID_ = makeGuid("061AE9AE-83DC-4FEB-88C6-5ED96CE01402");
    virtual HRESULT GetCameraCount(std::uint32_t* count, void** cameras) = 0;
    virtual HRESULT GetCamera(std::uint32_t kind, std::uint32_t index, void* record) = 0;
    virtual HRESULT GetWriterValues(std::uint32_t* value32, std::uint64_t* value64) = 0;
};

struct CameraImageWriter : IUnknown {
    static constexpr IID IID_ = makeGuid("BD0DFB05-0F40-4068-BA9D-E8ADC437D14C");
    virtual HRESULT WriteImages(std::uint32_t count, void* cameras, std::uint32_t value32, std::uint64_t value64,
                                IProgressReportCallback* progress) = 0;
};

// One model (or model part) streamed into a file. Calling order: GetParams,
// GetState, Begin, ReservedCall, WriteVertices, WriteTriangles per part,
// EndGeometry, WriteMaterials and WriteTextures, WriteCameras, Finish
// (also after a failure), GetFileName. Finish moves the files into place
// only when everything before it succeeded.
struct IReconstructionExporter : IUnknown {
    static constexpr IID IID_ = makeGuid("39623CD6-6E46-4943-88AF-A38CA8AD7E48");
    virtual HRESULT GetFileName(char16_t* buffer, std::uint32_t capacity) = 0;
    virtual HRESULT GetParams(XmlModelExportParams* out) = 0;
    virtual HRESULT GetState(std::int32_t* out) = 0;
    virtual HRESULT Begin(const ExportBeginRecord* record) = 0;
    virtual HRESULT ReservedCall(float* value) = 0;
    // Positions: three doubles per vertex; colours: one word per vertex, red
    // lowest; normals: four floats per vertex.
    virtual HRESULT WriteVertices(std::uint32_t count, const double* positions, const std::uint32_t* colours,
                                  const float* normals) = 0;
    // Three global vertex indices per triangle.
    virtual HRESULT WriteTriangles(std::uint32_t count, const std::int32_t* indices, ITexCoordSource* source) = 0;
    virtual HRESULT EndGeometry() = 0;
    virtual HRESULT WriteMaterials(ITextureSource* textures, IProgressReportCallback* progress) = 0;
    virtual HRESULT WriteTextures(ITextureSource* textures, IProgressReportCallback* progress) = 0;
    virtual HRESULT WriteCameras(CameraExportSource* cameras, CameraImageWriter* writer,
                                 IProgressReportCallback* progress) = 0;
    virtual HRESULT Finish() = 0;
};

} // namespace ModelExport

namespace ModelImport {

struct IReconstructionImporter : IUnknown {
    static constexpr IID IID_ = makeGuid("DA041019-5F9D-495D-8F4A-CD46102E2626");
};

} // namespace ModelImport

namespace ImportExport {

using ModelExport::IReconstructionExporter;
using ModelExport::XmlModelExportParams;

enum FormatsProviderType : std::int32_t {
    kExportFormats = 0,
    kImportFormats = 1,
};

// The five capability flags of a format, in this order.
struct FormatCaps {
    std::uint8_t fileTypeChoice;
    std::uint8_t texturingAllowed;
    std::uint8_t normalsAllowed;
    std::uint8_t camerasAllowed;
    std::uint8_t numberFormatAllowed;
};

// The formats the library writes or reads; version identifiers are
// "EXT NNN NAME" (extension, three-digit version number, version name).
struct IFormatsProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("44B5CE9D-70FC-45D3-A3D3-EC0616F7044F");
    virtual FormatsProviderType GetType() = 0;
    virtual std::uint32_t GetFormatCount() = 0;
    virtual HRESULT FindFormat(const char16_t* extension, std::uint32_t* index) = 0;
    virtual HRESULT GetFormatCaps(std::uint32_t index, FormatCaps* caps) = 0;
    virtual HRESULT GetFormatExtension(std::uint32_t index, char16_t* buffer, std::uint32_t capacity) = 0;
    virtual HRESULT GetFormatDescription(std::uint32_t index, char16_t* buffer, std::uint32_t capacity) = 0;
    virtual HRESULT GetVersionCount(std::uint32_t index, std::uint32_t* count) = 0;
    virtual HRESULT GetVersionName(std::uint32_t index, std::uint32_t version, char16_t* buffer,
                                   std::uint32_t capacity) = 0;
    virtual HRESULT GetVersionDescription(std::uint32_t index, std::uint32_t version, char16_t* buffer,
                                          std::uint32_t capacity) = 0;
    virtual HRESULT GetVersionNumber(std::uint32_t index, std::uint32_t version, std::int32_t* number) = 0;
    virtual HRESULT GetVersionId(std::uint32_t index, std::uint32_t version, char16_t* buffer,
                                 std::uint32_t capacity) = 0;
    // `id` is read within its 128 units: one without a terminator there, or
    // with a field that does not fit, gives E_INVALIDARG.
    virtual HRESULT ParseVersionId(const char16_t* id, std::uint32_t* formatIndex, std::uint32_t* versionIndex) = 0;
    virtual HRESULT GetDefaultVersionId(char16_t* buffer, std::uint32_t capacity) = 0;
    virtual HRESULT CreateExporter(const char16_t* folder, const char16_t* name, const char16_t* textureBaseName,
                                   const XmlModelExportParams* params, IReconstructionExporter** out) = 0;
};

// Library result codes.
inline constexpr HRESULT kFbxSceneFailure = makeHresult(0x84000000u);
inline constexpr HRESULT kFbxWriteFailure = makeHresult(0x8400000Fu);
inline constexpr HRESULT kObjFaceVertexOutOfRange = makeHresult(0x84000011u);
inline constexpr HRESULT kObjFaceTexCoordOutOfRange = makeHresult(0x84000012u);
inline constexpr HRESULT kObjFaceNormalOutOfRange = makeHresult(0x84000013u);
inline constexpr HRESULT kObjFaceMalformed = makeHresult(0x84000014u);

struct TiffExportPointerBag;
struct TiffExportParameterBag {
    std::int32_t reserved;
    std::int32_t layerIndex;
    std::int32_t mode;
    std::int32_t compression;
    std::uint8_t bigTiff;
    std::int32_t width;
    std::int32_t height;
    std::int32_t rowsPerStrip;
    double geoTransform[6];
};

extern "C" {
HRESULT CreateFormatsProvider(FormatsProviderType type, IFormatsProvider** out);
HRESULT CreateReconstructionExporterObj(const char16_t* folder, const char16_t* name, const char16_t* textureBaseName,
                                        const XmlModelExportParams* params, IReconstructionExporter** out);
HRESULT CreateReconstructionExporterPly(const char16_t* folder, const char16_t* name,
                                        const XmlModelExportParams* params, IReconstructionExporter** out);
HRESULT CreateReconstructionExporterXyz(const char16_t* folder, const char16_t* name,
                                        const XmlModelExportParams* params, IReconstructionExporter** out);
HRESULT CreateReconstructionExporterTxt(const char16_t* folder, const char16_t* name, const char16_t* textureBaseName,
                                        const XmlModelExportParams* params, IReconstructionExporter** out);
HRESULT CreateReconstructionExporterFbx(const char16_t* folder, const char16_t* name, const char16_t* textureBaseName,
                                        const XmlModelExportParams* params, IReconstructionExporter** out);
HRESULT CreateReconstructionImporterObj(const char16_t* path, IProgressReportCallback* progress,
                                        ModelImport::IReconstructionImporter** out);
HRESULT CreateReconstructionImporterFbx(const char16_t* path, IProgressReportCallback* progress,
                                        ModelImport::IReconstructionImporter** out);
HRESULT ExportOrthoProjectionToTiff(TiffExportPointerBag* objects, const TiffExportParameterBag* parameters,
                                    const char16_t* path, bool* georeferenced);
}

} // namespace ImportExport

} // namespace Orvanta
