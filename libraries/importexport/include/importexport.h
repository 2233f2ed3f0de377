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

namespace vm {
struct IOrthoProjection;
struct IOrthoSampler;
} // namespace vm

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
    // Two values the exporter hands on unread to the camera image writer's
    // WriteImages: a 32-bit tag and a pointer-wide context. The model export's
    // own sources answer zero for both.
    virtual HRESULT GetWriterValues(std::uint32_t* writerTag, std::uint64_t* writerContext) = 0;
};

struct CameraImageWriter : IUnknown {
    static constexpr IID IID_ = makeGuid("BD0DFB05-0F40-4068-BA9D-E8ADC437D14C");
    virtual HRESULT WriteImages(std::uint32_t count, void* cameras, std::uint32_t writerTag,
                                std::uint64_t writerContext, IProgressReportCallback* progress) = 0;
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

// A whole imported model as flat arrays; every pointer stays valid while
// the object lives and every getter answers S_OK. Counts are elements:
// vertices three doubles (x, y, z); vertex colours four floats (blue, green,
// red, alpha: 0..255 from OBJ files, 0..1 from FBX files), either empty or
// one per vertex; normals four floats (x, y, z, 1); texture coordinates two
// doubles (u, v); triangles three vertex indices; texture-coordinate
// triangles four int32 (material, three coordinate indices); normal
// triangles three normal indices. Indices count from 0.
struct IReconstructionImporter : IUnknown {
    static constexpr IID IID_ = makeGuid("DA041019-5F9D-495D-8F4A-CD46102E2626");
    virtual std::uint32_t GetTextureCount() = 0;
    // The texture file name of a material; null for an index not below the
    // count.
    virtual const char16_t* GetTextureName(std::uint32_t index) = 0;
    virtual HRESULT GetVertices(std::uint64_t* count, const double** vertices) = 0;
    virtual HRESULT GetVertexColors(std::uint64_t* count, const float** colours) = 0;
    virtual HRESULT GetTriangles(std::uint64_t* count, const std::int32_t** triangles) = 0;
    virtual HRESULT GetTexCoords(std::uint64_t* count, const double** coordinates) = 0;
    virtual HRESULT GetTexCoordTriangles(std::uint64_t* count, const std::int32_t** triangles) = 0;
    virtual HRESULT GetNormals(std::uint64_t* count, const float** normals) = 0;
    virtual HRESULT GetNormalTriangles(std::uint64_t* count, const std::int32_t** triangles) = 0;
};

// The program reads ".obj" and ".OBJ" files with the OBJ importer and
// hands every other file to the FBX importer.
inline bool isObjImportPath(const char16_t* path)
{
    std::size_t n = 0;
    while (path && path[n])
        ++n;
    if (n < 4 || path[n - 4] != u'.')
        return false;
    const char16_t* e = path + n - 3;
    return (e[0] == u'o' && e[1] == u'b' && e[2] == u'j') || (e[0] == u'O' && e[1] == u'B' && e[2] == u'J');
}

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
inline constexpr HRESULT kFbxTexCoordSets = makeHresult(0x84000001u);
inline constexpr HRESULT kFbxMaterialElements = makeHresult(0x84000002u);
inline constexpr HRESULT kFbxUnsupportedMapping = makeHresult(0x84000003u);
inline constexpr HRESULT kFbxLayeredTexture = makeHresult(0x84000004u);
inline constexpr HRESULT kFbxTextureCount = makeHresult(0x84000005u);
inline constexpr HRESULT kFbxTextureMapping = makeHresult(0x84000006u);
inline constexpr HRESULT kFbxTextureUse = makeHresult(0x84000007u);
inline constexpr HRESULT kFbxNotFileTexture = makeHresult(0x84000008u);
inline constexpr HRESULT kFbxMaterialBeyondTextures = makeHresult(0x84000009u);
inline constexpr HRESULT kFbxColourElements = makeHresult(0x8400000Bu);
inline constexpr HRESULT kFbxColourMapping = makeHresult(0x8400000Cu);
inline constexpr HRESULT kFbxWriteFailure = makeHresult(0x8400000Fu);
inline constexpr HRESULT kObjFaceVertexOutOfRange = makeHresult(0x84000011u);
inline constexpr HRESULT kObjFaceTexCoordOutOfRange = makeHresult(0x84000012u);
inline constexpr HRESULT kObjFaceNormalOutOfRange = makeHresult(0x84000013u);
inline constexpr HRESULT kObjFaceMalformed = makeHresult(0x84000014u);

inline constexpr HRESULT kTiffStripWriteFailed = makeHresult(0x8C000001u);

// What ExportOrthoProjectionToTiff works on; borrowed for the call, no
// references taken. The projection gives the georeferenced flag, the
// coordinate system's Proj4 definition and the frame depth; the raster is
// 32-bit BGRA (mode 0) or 32-bit float (modes 1 and 2); the sampler gives
// the depth-to-height matrix of the float modes; progress may be null.
struct TiffExportPointerBag {
    vm::IOrthoProjection* projection;
    vm::IImageSource* raster;
    vm::IOrthoSampler* sampler;
    IProgressReportCallback* progress;
};

struct TiffExportParameterBag {
    std::int32_t reserved; // not read
    std::int32_t layerIndex; // first argument of the sampler's matrix query
    std::int32_t mode; // 0 RGBA colour, 1 float with matrix kind 1, 2 float with matrix kind 0
    std::int32_t compression; // 0 none, 1 LZW, 2 Deflate, others: no Compression tag
    std::uint8_t bigTiff;
    std::int32_t width;
    std::int32_t height;
    std::int32_t rowsPerStrip;
    // World x and y per column, x and y per row, x and y of the first
    // pixel's centre.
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
// Reads an OBJ file with its MTL materials; the progress sink is held and
// not called. Failures: the file's open error, E_INVALIDARG (a token or line
// of 4096 characters or more, an exponent beyond 32 bits), E_FAIL (a face
// corner in no known form), kObjFace* codes, E_OUTOFMEMORY.
HRESULT CreateReconstructionImporterObj(const char16_t* path, IProgressReportCallback* progress,
                                        ModelImport::IReconstructionImporter** out);
// Not available in this build: E_NOTIMPL.
HRESULT CreateReconstructionImporterFbx(const char16_t* path, IProgressReportCallback* progress,
                                        ModelImport::IReconstructionImporter** out);
// Writes the raster as a striped TIFF (BigTIFF on request) under a temporary
// name moved over `path` only on success, georeferenced with GeoTIFF tags
// and keys when the projection is. `georeferenced` answers false when the
// projection's Proj4 text was refused (the call still succeeds). Bad sizes,
// rows per strip or mode: E_INVALIDARG before anything is opened.
HRESULT ExportOrthoProjectionToTiff(TiffExportPointerBag* objects, const TiffExportParameterBag* parameters,
                                    const char16_t* path, bool* georeferenced);
}

} // namespace ImportExport

} // namespace Orvanta
