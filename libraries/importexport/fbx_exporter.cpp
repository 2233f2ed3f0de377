// The FBX exporter: the model as one mesh node of an FBX scene (control
// points, polygons, texture coordinates by polygon vertex, one Phong
// material with a diffuse file texture per texture, vertex colours and
// normals by control point) and a camera node per registered photograph
// with the photograph as its foreground image, written by the scene
// layer's binary or text writer named by the version identifier.
#include "libraries/importexport/fbx/fbx_scene.h"
#include "libraries/importexport/texture_exporter_base.h"
#include "platform/wide_text.h"

#include <cmath>
#include <memory>

#ifndef VELDMARK_MAKER_WEB_ADDRESS
// A build can define this and the name below beforehand. They go into the document information:
// the address as subject and comment, the name as author.
#define VELDMARK_MAKER_WEB_ADDRESS ""
#endif
#ifndef VELDMARK_MAKER_NAME
#define VELDMARK_MAKER_NAME ""
#endif

namespace vm::importexport {

using Orvanta::ImportExport::kFbxSceneFailure;
using Orvanta::ImportExport::kFbxWriteFailure;
using Orvanta::ModelExport::CameraExportRecord;
using Orvanta::ModelExport::kCameraExportRecordKind;

namespace {

constexpr const char* kKeywords = "photogrammetry laser-scanning 3D scanning";
// 180 / pi, for the node rotation, which is given in degrees.
constexpr double kDegreesPerRadian = 57.29577951308232;
// The width of a 36 mm film frame in inches, about 1.417. Principal points are scaled by it so
// that they are in the same unit as the camera apertures.
constexpr double kFilmInches = 36.0 / 25.4;

// The scene thumbnail: a fixed 64 x 64 picture (a blue-grey ramp with a
// light diagonal band), 24-bit RGB.
std::vector<std::uint8_t> thumbnailPicture()
{
    // The buffer must hold side * side * 3 bytes: with side 64 the last pixel starts at (63 * 64 +
    // 63) * 3 = 12285 and ends at byte 12287 of 12288.
    std::vector<std::uint8_t> pixels(fbx::kThumbnailBytes);
    for (std::uint32_t y = 0; y < fbx::kThumbnailSide; ++y)
        for (std::uint32_t x = 0; x < fbx::kThumbnailSide; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * fbx::kThumbnailSide + x) * 3];
            // Integer division groups x + y into steps of eight and every fourth step is light:
            // sums 8 to 15, 40 to 47, 72 to 79 and 104 to 111. The ramp colours stay below 256,
            // the largest being 120 + 126 / 2 = 183.
            const bool band = (x + y) / 8 % 4 == 1;
            p[0] = static_cast<std::uint8_t>(band ? 220 : 40 + x);
            p[1] = static_cast<std::uint8_t>(band ? 220 : 60 + y);
            p[2] = static_cast<std::uint8_t>(band ? 230 : 120 + (x + y) / 2);
        }
    return pixels;
}

// What a version identifier settles about the output: the extension without its dot, the version
// name for the file, which may be empty, and the number handed to the scene layer's exporter.
struct WriterChoice {
    std::u16string extension;
    std::u16string versionName;
    std::int32_t writer = 0;
};

// The format and writer a version identifier names, from a new export list.
HRESULT chooseWriter(const char16_t* versionId, WriterChoice* choice)
{
    Holder<IFormatsProvider> provider;
    VM_RETURN_IF_FAILED(createFormatsProvider(0, provider.put()));
    std::uint32_t format = 0;
    std::uint32_t version = 0;
    VM_RETURN_IF_FAILED(provider->ParseVersionId(versionId, &format, &version));
    // One buffer serves both names, so the version name is copied into the choice before the
    // extension overwrites it. On a failure the choice may be partly filled, and the callers here
    // drop it.
    char16_t text[128];
    VM_RETURN_IF_FAILED(provider->GetVersionName(format, version, text, 128));
    choice->versionName = text;
    VM_RETURN_IF_FAILED(provider->GetVersionNumber(format, version, &choice->writer));
    VM_RETURN_IF_FAILED(provider->GetFormatExtension(format, text, 128));
    choice->extension = text;
    return S_OK;
}

// Collects the whole model in an in-memory FBX scene and writes it in Finish. Begin creates the
// scene and sizes the arrays from the announced counts; WriteVertices and WriteTriangles may then
// be called several times, each call filling the next part. Cameras can be added once the scene
// exists. Results pass through fail(), and Finish writes no file when failure_ holds an error.
class FbxExporter final : public TextureExporterBase<FbxExporter> {
public:
    HRESULT GetFileName(char16_t* buffer, std::uint32_t capacity) override
    {
        WriterChoice choice;
        VM_RETURN_IF_FAILED(chooseWriter(params_.versionId, &choice));
        // writeFile puts its path together in the same way, so the two expressions must stay equal
        // for the reported name to match the file. No separator is added after the folder, which
        // has to bring its own.
        return copyText(folder_ + name_ + u"." + choice.extension, buffer, capacity);
    }

    HRESULT Begin(const ExportBeginRecord* record) override
    {
        VM_RETURN_IF_FAILED(fail(beginBase(record)));
        // A second Begin while a scene is still open is refused, as it would replace the manager
        // that the plain pointers depend on. Finish clears all three.
        if (manager_ || scene_ || mesh_)
            return fail(E_UNEXPECTED);
        manager_ = std::make_unique<fbx::Manager>();
        auto io = std::make_unique<fbx::IOSettings>();
        io->name = "IOSRoot";
        manager_->setIOSettings(std::move(io));
        // No plug-ins are loaded: nothing from the program's folder runs.
        scene_ = manager_->createScene("My Scene");
        const std::string material = narrowAscii(material_);

        auto info = std::make_unique<fbx::DocumentInfo>();
        info->name = "SceneInfo";
        info->title = material;
        info->subject = VELDMARK_MAKER_WEB_ADDRESS;
        info->author = VELDMARK_MAKER_NAME;
        info->keywords = kKeywords;
        info->revision = "rev. 1.0";
        info->comment = VELDMARK_MAKER_WEB_ADDRESS;
        info->thumbnail = thumbnailPicture();
        scene_->documentInfo = std::move(info);
        scene_->globalSettings = fbx::GlobalSettings{};

        node_ = scene_->createNode("meshNode");
        mesh_ = scene_->createMesh(material);
        node_->mesh = mesh_;
        scene_->rootNode()->addChild(node_);
        // The arrays here and below get their full size at once, so that later parts can be stored
        // by index. The count checks in the Write methods keep those indices within them.
        mesh_->initControlPoints(begin_.vertexCount);
        if (params_.exportTexturing == 1) {
            auto uv = std::make_unique<fbx::LayerElement<fbx::Vector2>>();
            uv->name = "UvCoordinatesAndMapping";
            uv->mapping = fbx::Mapping::ByPolygonVertex;
            uv->reference = fbx::Reference::IndexToDirect;
            uv->direct.assign(begin_.texCoordCount, fbx::Vector2{0, 0});
            // Three entries per triangle, one for each corner. The zeros are valid placeholders
            // until WriteTriangles fills the rows.
            uv->index.assign(std::size_t(begin_.triangleCount) * 3, 0);
            mesh_->textureCoordinates = std::move(uv);
            auto materials = std::make_unique<fbx::MaterialElement>();
            materials->index.assign(begin_.triangleCount, 0);
            mesh_->materials = std::move(materials);
        }
        // Mode 2 means no vertex colours, so the mesh gets no such element. Otherwise the points
        // start as opaque black.
        if (params_.colorMode != 2) {
            auto colours = std::make_unique<fbx::LayerElement<fbx::Colour>>();
            colours->direct.assign(begin_.vertexCount, fbx::Colour{0, 0, 0, 1});
            mesh_->colours = std::move(colours);
        }
        if (params_.exportNormals == 1) {
            auto normals = std::make_unique<fbx::LayerElement<fbx::Vector4>>();
            normals->direct.assign(begin_.vertexCount, fbx::Vector4{0, 0, 0, 1});
            mesh_->normals = std::move(normals);
        }
        if (params_.exportTexturing == 1 && begin_.textureCount != 0) {
            // With one texture file all triangles share material 0, so a single material is made.
            // Otherwise there is one per texture, added in texture order because triangles refer
            // to a material by its position.
            const std::uint32_t materials = params_.textureOneFile ? 1 : begin_.textureCount;
            for (std::uint32_t t = 0; t < materials; ++t)
                addMaterial(t);
        }
        return S_OK;
    }

    // Appends one part behind the vertices already written. A missing colour array or an unknown
    // colour mode is reported at the end, after the positions and normals have been stored and the
    // counter moved on.
    HRESULT WriteVertices(std::uint32_t count, const double* positions, const std::uint32_t* colours,
                          const float* normals) override
    {
        if (!mesh_)
            return fail(E_UNEXPECTED);
        // The sum is formed in 64 bits: in 32 bits, 10 written plus a count of 4294967295 would
        // wrap to 9 and pass. The check comes before the first store, so a refused part changes
        // nothing.
        if ((count && !positions) || std::uint64_t(verticesWritten_) + count > begin_.vertexCount)
            return fail(E_INVALIDARG);
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < count; ++i) {
            const double* p = positions + std::size_t(i) * 3;
            mesh_->controlPoints[verticesWritten_ + i] = {p[0], p[1], p[2], 1.0};
        }
        // Without a normals array the prefilled zero normals stay. The input has four floats per
        // normal; the fourth is skipped and 1.0 stored in its place.
        if (params_.exportNormals && normals && mesh_->normals)
            for (std::uint32_t i = 0; i < count; ++i) {
                const float* n = normals + std::size_t(i) * 4;
                mesh_->normals->direct[verticesWritten_ + i] = {n[0], n[1], n[2], 1.0};
            }
        if (params_.colorMode == 0 || params_.colorMode == 1) {
            // Mode 0 takes one colour per vertex and cannot do without the array, even for a count
            // of zero. Mode 1 gives every vertex the constant colour and ignores the array.
            if (params_.colorMode == 0 && !colours) {
                hr = E_UNEXPECTED;
            } else if (mesh_->colours) {
                for (std::uint32_t i = 0; i < count; ++i) {
                    // The lowest byte becomes the first component and the top byte is dropped:
                    // 0x00FF8000 gives (0, 0.502, 1), with alpha fixed at 1.
                    const std::uint32_t c = params_.colorMode == 1 ? params_.constantColor : colours[i];
                    mesh_->colours->direct[verticesWritten_ + i] = {double((c & 0xFF) / 255.0f),
                                                                    double(((c >> 8) & 0xFF) / 255.0f),
                                                                    double(((c >> 16) & 0xFF) / 255.0f), 1.0};
                }
            }
        } else if (params_.colorMode != 2) {
            hr = E_UNEXPECTED;
        }
        verticesWritten_ += count;
        return fail(hr);
    }

    HRESULT WriteTriangles(std::uint32_t count, const std::int32_t* indices, ITexCoordSource* source) override
    {
        if (!mesh_)
            return fail(E_UNEXPECTED);
        if (std::uint64_t(trianglesWritten_) + count > begin_.triangleCount)
            return fail(E_INVALIDARG);
        VM_RETURN_IF_FAILED(fail(checkTriangleIndices(count, indices, begin_.vertexCount)));
        HRESULT hr = S_OK;
        // Coordinates go first, while trianglesWritten_ still points at this part's first row.
        // Polygons follow only if that succeeded, so a refused coordinate delivery leaves no
        // polygons behind. The counter moves last, since both steps depend on its old value or on
        // the order it stands for.
        if (params_.exportTexturing)
            hr = writeTextureCoordinates(count, source);
        if (SUCCEEDED(hr))
            addPolygons(count, indices);
        trianglesWritten_ += count;
        return fail(hr);
    }

    // Nothing is left to do here: Begin has already made the materials, and they refer to their
    // textures by file name.
    HRESULT WriteMaterials(ITextureSource*, IProgressReportCallback*) override { return S_OK; }

    HRESULT WriteCameras(CameraExportSource* cameras, CameraImageWriter* imageWriter,
                         IProgressReportCallback* progress) override
    {
        // No camera source means there are no cameras to export, which is a success even without a
        // scene.
        if (!cameras)
            return S_OK;
        if (!scene_)
            return fail(E_UNEXPECTED);
        std::uint32_t count = 0;
        // The list is not looked at here; it comes from the camera source and goes on to the image
        // writer as it is.
        void* list = nullptr;
        VM_RETURN_IF_FAILED(fail(cameras->GetCameraCount(&count, &list)));
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            CameraExportRecord record{};
            hr = cameras->GetCamera(kCameraExportRecordKind, i, &record);
            if (SUCCEEDED(hr))
                hr = addCamera(record);
        }
        if (imageWriter) {
            std::uint32_t writerTag = 0;
            std::uint64_t writerContext = 0;
            VM_RETURN_IF_FAILED(fail(cameras->GetWriterValues(&writerTag, &writerContext)));
            return fail(imageWriter->WriteImages(count, list, writerTag, writerContext, progress));
        }
        return fail(hr);
    }

    HRESULT Finish() override
    {
        // An earlier failure is returned as it stands and the file is not written. Finish without
        // an open scene, which includes a second call, gives the write failure code.
        HRESULT hr = failure_;
        if (!scene_) {
            hr = SUCCEEDED(hr) ? kFbxWriteFailure : hr;
        } else if (SUCCEEDED(hr)) {
            hr = writeFile();
        }
        // Ends the manager and everything it made, also after a failure.
        manager_.reset();
        // These pointed into the manager just destroyed. Cleared, they also make later vertex and
        // triangle calls return E_UNEXPECTED instead of using freed objects.
        scene_ = nullptr;
        node_ = nullptr;
        mesh_ = nullptr;
        return hr;
    }

private:
    void addMaterial(std::uint32_t t)
    {
        fbx::SurfacePhong* material = scene_->createPhong("Material" + suffix(t));
        material->emissive = {0, 0, 0};
        material->ambient = {1, 1, 1};
        material->diffuse = {1, 1, 1};
        material->transparencyFactor = 0.0;
        material->shadingModel = "Phong";
        material->shininess = 0.5;
        // The position in this list is the material index that triangles store, so the calls must
        // come in rising order of t.
        node_->materials.push_back(material);
        fbx::FileTexture* texture = scene_->createFileTexture("Diffuse Texture");
        // Both names hold the relative one, so the file does not record the export folder for its
        // textures.
        texture->fileName = relativeTextureName(t);
        texture->relativeFileName = texture->fileName;
        material->diffuseTexture = texture;
    }

    // The part's coordinates into the direct array at the running base,
    // and each triangle's coordinate indices and material, once the
    // delivery has been checked whole.
    HRESULT writeTextureCoordinates(std::uint32_t count, ITexCoordSource* source)
    {
        TexCoordDelivery delivery;
        // The delivery is checked against the coordinates already written before the mesh is
        // touched, so a refusal leaves the arrays as they were.
        VM_RETURN_IF_FAILED(readTexCoordDelivery(count, source, texCoordsWritten_, &delivery));
        const std::uint32_t coordCount = delivery.coordCount;
        const float* coords = delivery.coords;
        const std::int32_t* tc = delivery.triangles;
        const std::vector<std::int32_t> textureOf = gathered() ? textureOfCoordinates(delivery, count)
                                                               : std::vector<std::int32_t>();
        // Kept apart from the counter, which moves on before the triangles are handled: their
        // indices count from the start of this part and need the old value.
        const std::uint32_t base = texCoordsWritten_;
        auto& uv = *mesh_->textureCoordinates;
        for (std::uint32_t i = 0; i < coordCount; ++i) {
            const float u = coords[std::size_t(i) * 2];
            const float v = coords[std::size_t(i) * 2 + 1];
            if (gathered()) {
                double x = 0;
                double y = 0;
                gatheredCoordinate(u, v, textureOf[i], &x, &y);
                uv.direct[base + i] = {x, y};
            } else {
                uv.direct[base + i] = {double(u), double(v)};
            }
        }
        texCoordsWritten_ += coordCount;
        auto& materials = mesh_->materials->index;
        for (std::uint32_t i = 0; i < count; ++i) {
            // A row has four integers: the texture, then three coordinate indices within this
            // part. With base 10, five triangles written and i = 1, the row (2, 0, 3, 4) fills
            // index entries 18 to 20 with 10, 13, 14 and sets material 6 to 2, unless the textures
            // are gathered, which makes it 0.
            const std::int32_t* r = tc + std::size_t(i) * 4;
            const std::size_t row = std::size_t(trianglesWritten_) + i;
            // An untextured triangle points at coordinate 0, as the OBJ
            // writer's "/1" does; its material is 0.
            for (int k = 0; k < 3; ++k)
                uv.index[row * 3 + k] = r[0] < 0 ? 0 : r[k + 1] + std::int32_t(base);
            materials[row] = gathered() || r[0] < 0 ? 0 : r[0];
        }
        return S_OK;
    }

    void addPolygons(std::uint32_t count, const std::int32_t* indices)
    {
        // Polygons are appended in input order without an index of their own. Their order must
        // match the rows of the coordinate index and material arrays, which are filled by
        // position.
        for (std::uint32_t i = 0; i < count; ++i) {
            mesh_->beginPolygon();
            for (int k = 0; k < 3; ++k)
                mesh_->addPolygonVertex(indices[std::size_t(i) * 3 + k]);
            mesh_->endPolygon();
        }
    }

    HRESULT addCamera(const CameraExportRecord& record)
    {
        // Checked before anything is created, so a bad record leaves no half-made camera in the
        // scene. The width and the normalising size are divisors below. The image folder is not
        // required and may be null.
        if (!record.imageName || !record.imageExtension || record.imageWidth == 0 || record.imageHeight == 0 ||
            record.normalisingSize == 0)
            return E_INVALIDARG;
        const std::string name = utf16ToUtf8(record.imageName);
        // The node carries the file name with its extension, such as IMG_0001.JPG, and the camera
        // object the name without it.
        fbx::Node* node = scene_->createNode(name + utf16ToUtf8(record.imageExtension));
        node->translation = {record.position[0], record.position[1], record.position[2]};
        // These angles make F, up to rounding, the matrix with rows (0, 0, 1), (0, -1, 0), (1, 0,
        // 0). It changes between axis conventions: an FBX camera looks along its +X with +Y up,
        // and F takes these to +Z and -Y, forward and up in a frame whose y points down the image.
        const double a = M_PI;
        const double b = M_PI / 2;
        const double c = 0;
        const double f[3][3] = {
            {std::cos(c) * std::cos(b), -std::sin(c) * std::cos(b), std::sin(b)},
            {std::sin(b) * std::sin(a) * std::cos(c) + std::sin(c) * std::cos(a),
             std::cos(c) * std::cos(a) - std::sin(b) * std::sin(a) * std::sin(c), -std::cos(b) * std::sin(a)},
            {std::sin(c) * std::sin(a) - std::sin(b) * std::cos(a) * std::cos(c),
             std::sin(b) * std::cos(a) * std::sin(c) + std::cos(c) * std::sin(a), std::cos(b) * std::cos(a)}};
        // P = R^T F, R rows first.
        double p[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double sum = 0;
                for (int k = 0; k < 3; ++k)
                    sum += record.rotation[k * 3 + i] * f[k][j];
                p[i][j] = sum;
            }
        // Takes P apart as a turn about X, then Y, then Z. For R with rows (0, -1, 0), (0, 0, -1),
        // (1, 0, 0), P has rows (1, 0, 0), (0, 0, -1), (0, 1, 0) and the angles are (90, 0, 0).
        // The formulas hold for this order alone, so they and rotationOrder must change together.
        node->rotation = {std::atan2(p[2][1], p[2][2]) * kDegreesPerRadian, std::asin(-p[2][0]) * kDegreesPerRadian,
                          std::atan2(p[1][0], p[0][0]) * kDegreesPerRadian};
        node->rotationOrder = 0;

        fbx::Camera* camera = scene_->createCamera(name);
        node->camera = camera;
        scene_->rootNode()->addChild(node);
        const double width = record.imageWidth;
        const double height = record.imageHeight;
        const double norm = record.normalisingSize;
        camera->formatPreset = 0;
        camera->aspectRatioMode = 2;
        camera->aspectWidth = width;
        camera->aspectHeight = height;
        camera->apertureFormat = 0;
        camera->filmAspectRatio = height / width;
        // The image is scaled to a 36 mm frame along the normalising size and given in inches. For
        // 4000 x 3000 pixels normalised by 4000, the aperture is 1.417 wide and 1.063 high.
        camera->apertureHeight = height / norm * 36 / 25.4;
        camera->apertureWidth = width / norm * 36 / 25.4;
        camera->apertureMode = 3;
        // The focal length is relative to the normalising size, so the same 36 mm frame turns it
        // into millimetres: 0.9722 becomes 35. Unlike the apertures it is not converted to inches.
        camera->focalLength = record.focalLength * 36;

        fbx::FileTexture* image = scene_->createFileTexture("Diffuse Texture");
        // A null folder leaves just the file name. As with the export path, no separator is put in
        // between.
        std::u16string path = record.imageFolder ? std::u16string(record.imageFolder) : std::u16string();
        path += record.imageName;
        path += record.imageExtension;
        image->fileName = utf16ToUtf8(path);
        camera->frontPlateFitImage = true;
        camera->frontPlateKeepRatio = true;
        camera->gateFit = 4;
        // The offsets are in inches and the two signs differ: a principal point of (0.01, 0.01)
        // gives about (-0.0142, 0.0142).
        camera->frontPlaneOffsetX = record.principalPointX * -kFilmInches;
        camera->frontPlaneOffsetY = record.principalPointY * kFilmInches;
        camera->foregroundTexture = image;
        return S_OK;
    }

    HRESULT writeFile()
    {
        WriterChoice choice;
        VM_RETURN_IF_FAILED(chooseWriter(params_.versionId, &choice));
        // A texturing export without a single coordinate has no
        // texture-coordinate element.
        if (mesh_->textureCoordinates && texCoordsWritten_ == 0)
            mesh_->textureCoordinates.reset();
        fbx::IOSettings* io = manager_->ioSettings();
        // Without texturing, materials and their textures stay out of the file. The settings are
        // complete before the exporter receives them.
        io->setBool(fbx::kExportMaterials, params_.exportTexturing != 0);
        io->setBool(fbx::kExportTextures, params_.exportTexturing != 0);
        // Images are referred to by file name and not packed into the file.
        io->setBool(fbx::kExportEmbedded, false);
        fbx::Exporter exporter(*manager_);
        if (FAILED(exporter.initialize(folder_ + name_ + u"." + choice.extension, choice.writer, io)))
            return kFbxWriteFailure;
        // The version can be set only after initialize has succeeded. An empty version name skips
        // the step and leaves the exporter's own choice. Failures of the scene layer all become
        // the one write failure code, while an error from chooseWriter is passed on unchanged.
        if (!choice.versionName.empty() && FAILED(exporter.setFileExportVersion(utf16ToUtf8(choice.versionName))))
            return kFbxWriteFailure;
        if (FAILED(exporter.exportScene(*scene_)))
            return kFbxWriteFailure;
        return S_OK;
    }

    // Owns the scene and all that was made through it; the three pointers below are valid as long
    // as it lives.
    std::unique_ptr<fbx::Manager> manager_;
    fbx::Scene* scene_ = nullptr;
    fbx::Node* node_ = nullptr;
    fbx::Mesh* mesh_ = nullptr;
    // The three counters are where the next part starts in the mesh arrays, and they are compared
    // with the counts announced in Begin.
    std::uint32_t verticesWritten_ = 0;
    std::uint32_t trianglesWritten_ = 0;
    std::uint32_t texCoordsWritten_ = 0;
};

} // namespace

HRESULT createFbxExporter(const char16_t* folder, const char16_t* name, const char16_t* textureBase,
                          const XmlModelExportParams* params, IReconstructionExporter** out)
{
    return createObject<IReconstructionExporter, FbxExporter>(out, folder, name, textureBase, params);
}

} // namespace vm::importexport
