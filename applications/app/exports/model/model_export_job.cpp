/*
 * Carries a model export from a stored request to the written files. The request's model name
 * leads to the model and then to the component that owns it; component, settings and user store
 * together yield the output frame. Cameras are gathered next, as parallel arrays of frusta, images
 * and component indices, and serve both the frusta drawn into the model and the separate camera
 * export. The model is finally streamed through a format exporter, whole or part by part, with the
 * frame mapping its points. Failures travel up as HRESULTs, and much of the allocating work runs
 * inside answerOutOfMemory.
 */
#include "applications/app/exports/model/model_export_job.h"

#include "applications/app/context/app_services.h"
#include "applications/app/exports/camera_exporters.h"
#include "applications/app/exports/camera_image_writer.h"
#include "applications/app/exports/model/stored_model_stream.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/document/model/model_document.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace vm {

namespace {

using Orvanta::ImportExport::CreateFormatsProvider;
using Orvanta::ImportExport::IFormatsProvider;
using Orvanta::ImportExport::kExportFormats;

// Keeps its own copies of the model name and the file path, so the caller's buffers may go once
// the request is made. The pointers handed out by modelName() and file() last as long as the
// request. The strings are built straight from the pointers, which is why createModelExportRequest
// rejects null before init runs.
class ModelExportRequest final : public ComObject<ModelExportRequest, IModelExportRequest> {
public:
    HRESULT init(IModelExportSettings* settings, const char16_t* model, const char16_t* file)
    {
        settings_ = Holder<IModelExportSettings>(settings);
        model_ = model;
        file_ = file;
        return S_OK;
    }
    IModelExportSettings* settings() override { return settings_.get(); }
    const char16_t* modelName() override { return model_.c_str(); }
    const char16_t* file() override { return file_.c_str(); }

private:
    Holder<IModelExportSettings> settings_;
    std::u16string model_;
    std::u16string file_;
};

// `textureBase` names the texture files (the name when empty).
HRESULT createExporter(IFormatsProvider* provider, const std::u16string& folder, const std::u16string& name,
                       const XmlModelExportParams& params, IReconstructionExporter** out,
                       const std::u16string& textureBase = std::u16string())
{
    // Exports by parts pass a separate texture base, so that files with different names share one
    // set of textures.
    return provider->CreateExporter(folder.c_str(), name.c_str(),
                                    textureBase.empty() ? name.c_str() : textureBase.c_str(), &params, out);
}

} // namespace

HRESULT createModelExportRequest(IUnknown* settings, const char16_t* modelName, const char16_t* file, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Null is refused here, but an empty name or path passes; exportStoredModel later turns down
    // an empty path.
    if (!settings || !modelName || !file)
        return E_INVALIDARG;
    Holder<IModelExportSettings> typed;
    // The settings arrive as a bare IUnknown, so an object of another kind fails here with the
    // query's own error, and *out stays null.
    VM_RETURN_IF_FAILED(settings->QueryInterface(IModelExportSettings::IID_, reinterpret_cast<void**>(typed.put())));
    Holder<IModelExportRequest> made;
    VM_RETURN_IF_FAILED(
        (createObject<IModelExportRequest, ModelExportRequest>(made.put(), typed.get(), modelName, file)));
    *out = made.detach();
    return S_OK;
}

// Splits at the last slash of either kind and drops the last extension: "C:/out/house.v2.obj"
// gives the folder "C:/out/" and the name "house.v2". The folder keeps its trailing separator and
// is empty for a path without one.
void splitExportPath(const std::u16string& path, std::u16string& folder, std::u16string& name)
{
    const std::size_t slash = path.find_last_of(u"/\\");
    folder = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
    name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of(u'.');
    // A dot in first place belongs to the name: ".obj" stays ".obj" instead of becoming an empty
    // name.
    if (dot != std::u16string::npos && dot > 0)
        name.resize(dot);
}

TransformModelExportFrame::TransformModelExportFrame(IExportTransform* transform,
                                                     const SimilarityTransform* modelToComponent)
    : transform_(transform)
{
    // The similarity is copied, since createModelExportFrame passes the address of a local that is
    // gone when the frame is used.
    if (modelToComponent) {
        const SimilarityTransform& s = *modelToComponent;
        const SimilarityTransform identity = SimilarityTransform::identity();
        // A bytewise test, so a value that is merely numerically equal to the identity, such as
        // one holding -0.0, counts as placed. That costs the longer path in transformPoints but
        // not a different placement.
        placed_ = std::memcmp(&s, &identity, sizeof s) != 0;
        modelToComponent_ = s;
    }
}

const char16_t* TransformModelExportFrame::definition() { return transform_->GetDefinition(); }

const char16_t* TransformModelExportFrame::definitionName() { return transform_->GetDefinition2(); }

std::uint32_t TransformModelExportFrame::kind() { return static_cast<std::uint32_t>(transform_->GetKind()); }

void TransformModelExportFrame::matrix(double out[16]) { transform_->GetMatrix(out); }

// Hands the points to the export transform, first taking them from the model into the component
// when the two differ. The offset is passed on unchanged in both cases, so the points given to the
// transform must stay relative to it.
HRESULT TransformModelExportFrame::transformPoints(const double* offset, std::uint32_t count,
                                                   const ModelExportPoint* points, double* out)
{
    if (count && (!points || !out))
        return E_POINTER;
    // The staging array need not have the transform's vector alignment.
    std::vector<Vector4f> aligned(count);
    // With nothing to place, the points go through as they are, w included.
    if (!placed_) {
        for (std::uint32_t i = 0; i < count; ++i)
            aligned[i] = {points[i].x, points[i].y, points[i].z, points[i].w};
        return transform_->TransformPoints(offset, count, aligned.data(), out);
    }
    // Into the component in double precision around the same offset.
    const double o[3] = {offset ? offset[0] : 0.0, offset ? offset[1] : 0.0, offset ? offset[2] : 0.0};
    const SimilarityTransform& s = modelToComponent_;
    for (std::uint32_t i = 0; i < count; ++i) {
        const ModelExportPoint& p = points[i];
        // The placed path divides by w and writes 1 back; a w of 0 is read as 1, which avoids
        // dividing by zero.
        const double w = p.w != 0.0f ? double(p.w) : 1.0;
        const double at[3] = {p.x / w + o[0], p.y / w + o[1], p.z / w + o[2]};
        double q[3];
        // The similarity needs the full position, so the offset is added before it and taken off
        // again afterwards. What is narrowed to float is then small: with offset 1000000, point
        // 0.5 and a translation of 2, the sum 1000002.5 is stored as 2.5, where floats near a
        // million lie 0.0625 apart. The translation is read as an array, so its three components
        // must lie next to each other.
        for (int r = 0; r < 3; ++r)
            q[r] = s.scale * (s.rotation(r, 0) * at[0] + s.rotation(r, 1) * at[1] + s.rotation(r, 2) * at[2]) +
                   (&s.translation.x)[r] - o[r];
        aligned[i] = {float(q[0]), float(q[1]), float(q[2]), 1.0f};
    }
    return transform_->TransformPoints(offset, count, aligned.data(), out);
}

// Gathers what the export transform is made from: the coordinate kind, move and scale of the
// record, the output system from the user store, and, given a placement, the model's similarity
// and the ground plane.
HRESULT modelExportCoordinateSettings(IComponent* component, const XmlModelExportParams& params, IPropertySet* store,
                                      ExportCoordinateSettings& out, const ModelExportPlacement* placement)
{
    if (!component)
        return E_INVALIDARG;
    const bool georeferenced = (component->getFlags() & kExportGeoreferencedFlag) != 0;
    // Any kind but the project frame needs real-world coordinates, so a component without the
    // georeferenced flag is refused rather than exported in a wrong frame.
    if (params.coordinateKind != kExportProjectFrame && !georeferenced)
        return E_INVALIDARG;
    // These two texts stand when there is no store, and are also the fallbacks handed to
    // GetString.
    const char16_t* definition = u"+proj=geocent +ellps=WGS84 +no_defs";
    const char16_t* type = u"local:1 - Euclidean";
    if (store) {
        definition = store->GetString(u"CoordinateSystemOutput", definition);
        type = store->GetString(u"CoordinateSystemOutputType", type);
    }
    double scale[3];
    effectiveExportScale(params, scale);
    VM_RETURN_IF_FAILED(
        exportSettingsFromComponent(component, params.coordinateKind, params.move, scale, definition, type, out));
    // Without a placement the similarity to the component and the ground plane are left as
    // exportSettingsFromComponent set them.
    if (!placement)
        return S_OK;
    // This reads out.similarity, so it has to follow exportSettingsFromComponent.
    if (placement->modelSimilarity)
        VM_RETURN_IF_FAILED(
            modelToComponentSimilarity(out.similarity, placement->modelSimilarity, out.modelToComponent));
    return exportGroundPlane(placement->scene, component->getFlags(), component->getSceneScale(), out.groundPlane);
}

HRESULT createModelExportFrame(IComponent* component, const XmlModelExportParams& params, IPropertySet* store,
                               IProgressReportCallback* progress, std::unique_ptr<ModelExportFrame>& out,
                               const ModelExportPlacement* placement)
{
    // Cleared first, so that after a failure the caller holds no frame instead of an earlier one.
    out.reset();
    ExportCoordinateSettings settings;
    VM_RETURN_IF_FAILED(modelExportCoordinateSettings(component, params, store, settings, placement));
    Holder<IExportTransform> transform;
    VM_RETURN_IF_FAILED(createExportTransform(transform.put(), settings, progress));
    out = std::make_unique<TransformModelExportFrame>(transform.get(), &settings.modelToComponent);
    return S_OK;
}

// Turns a camera record into a pixel-based camera. The record's focal length and principal point
// are fractions of the longer image side, the point measured from the image centre. For 4000 x
// 3000 pixels, focal 0.8 and cx 0.01 give 3200 and 0.01 * 4000 + 2000 = 2040.
FrustumCamera frustumCameraFromRecord(const CameraRecord& record, std::uint32_t width, std::uint32_t height)
{
    FrustumCamera camera{};
    const CameraIntrinsics& k = record.intrinsics;
    const double m = double(std::max(width, height));
    const double K[9] = {
        k.focal * m, k.skew, k.cx * m + width * 0.5, 0, k.focal * k.aspect * m, k.cy * m + height * 0.5, 0, 0, 1};
    const Matrix3& R = record.rotation;
    const Vector3& t = record.translation;
    for (int j = 0; j < 9; ++j) {
        camera.K[j] = K[j];
        camera.R[j] = R.m[j];
    }
    // The record maps a point X to R * X + t, so the camera centre, which maps to zero, is -R^T *
    // t. Hence the sums run down the columns of R.
    for (int r = 0; r < 3; ++r)
        camera.centre[r] = -(R(0, r) * t.x + R(1, r) * t.y + R(2, r) * t.z);
    return camera;
}

// Gives one frustum, and on request one image entry, for each camera of the component, at the
// camera's own index. runModelExport looks both up by that index, so a camera without an image
// must still take its place. A failing getCamera ends the collection and leaves the arrays partly
// filled.
HRESULT collectComponentFrustumCameras(IComponentCameras* cameras, ISfmPipeline* inputs,
                                       std::vector<FrustumCamera>& out, std::vector<FrustumCameraImage>* images)
{
    out.clear();
    if (images)
        images->clear();
    if (!cameras)
        return E_INVALIDARG;
    // The record on its image's size is what the camera image source
    // describes; that source cannot be made at all while one camera's image
    // is missing, so the sizes are read here.
    const std::uint32_t count = cameras->getCameraCount();
    return answerOutOfMemory([&] {
        out.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            CameraRecord record{};
            VM_RETURN_IF_FAILED(cameras->getCamera(i, &record));
            Holder<ISfmInput> input;
            std::uint32_t width = 0, height = 0;
            // The tests run left to right and each relies on those before it: the index is checked
            // before the input is fetched, and the input before its size is read. A zero width or
            // height counts as no image.
            const bool hasImage = inputs && record.inputIndex != kNoCameraInput &&
                                  SUCCEEDED(inputs->getInput(record.inputIndex, input.put())) && input &&
                                  SUCCEEDED(input->getSize(&width, &height)) && width != 0 && height != 0;
            // Size 1 x 1 stands in for a missing image: the longer side is then 1, so the focal
            // length stays a fraction and the centre sits at 0.5.
            out.push_back(hasImage ? frustumCameraFromRecord(record, width, height)
                                   : frustumCameraFromRecord(record, 1, 1));
            if (images) {
                FrustumCameraImage image;
                if (hasImage) {
                    // Assigning a null pointer to a string is undefined, so an input without a
                    // path leaves the path empty; loadFrustumCameraTiles then skips it.
                    if (input->getPath())
                        image.path = input->getPath();
                    image.width = width;
                    image.height = height;
                }
                images->push_back(image);
            }
        }
        return S_OK;
    });
}

// Loads the camera images as tiles of one common size, in the order of the images, so tile j
// belongs to camera j.
HRESULT loadFrustumCameraTiles(const std::vector<FrustumCameraImage>& images, std::uint32_t textureSide,
                               CameraAtlasTiles& out)
{
    out = CameraAtlasTiles{};
    return answerOutOfMemory([&] {
        std::vector<std::uint32_t> sizes;
        // The sizes lie flat as width, height, width, height, the same layout
        // collectModelExportCameras builds.
        for (const FrustumCameraImage& image : images)
            sizes.insert(sizes.end(), {image.width, image.height});
        VM_RETURN_IF_FAILED(cameraTileSize(sizes, true, textureSide, &out.tileWidth, &out.tileHeight));
        out.tiles.resize(images.size());
        // An image that cannot be loaded does not stop the export. Its tile is emptied, since a
        // failed load may have left something in it, and looks the same as that of a camera
        // without a path.
        for (std::size_t j = 0; j < images.size(); ++j)
            if (!images[j].path.empty() &&
                FAILED(loadCameraTile(images[j].path.c_str(), out.tileWidth, out.tileHeight, out.tiles[j])))
                out.tiles[j].clear();
        return S_OK;
    });
}

// Builds frusta and thumbnail sizes from a camera image source, in export order. The first
// description that fails ends it with that error, unlike collectComponentFrustumCameras, which
// carries on without an image.
HRESULT collectModelExportCameras(ISfmPipeline* pipeline, IComponent* component, ICameraImageSource* source,
                                  bool includeDisabled, std::uint32_t textureSide, ModelExportCameras& out)
{
    out = ModelExportCameras{};
    if (!component || !source)
        return E_INVALIDARG;
    GrowableArray<std::uint32_t> order;
    VM_RETURN_IF_FAILED(orderExportCameras(nullptr, pipeline, component, includeDisabled, order));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        out.frusta.reserve(order.size());
        // Two numbers, width and height, go in for each camera.
        out.imageSizes.reserve(2 * order.size());
        for (std::uint64_t i = 0; i < order.size(); ++i) {
            CameraDescription d{};
            VM_RETURN_IF_FAILED(source->GetCameraDescription(static_cast<std::int32_t>(order[i]), nullptr, 1, &d));
            FrustumCamera camera{};
            const CameraIntrinsics& k = d.intrinsics;
            // The description's intrinsics go in unscaled, with no factor for the image side and
            // no half-size shift as in frustumCameraFromRecord.
            const double K[9] = {k.focal, k.skew, k.cx, 0, k.focal * k.aspect, k.cy, 0, 0, 1};
            for (int j = 0; j < 9; ++j) {
                camera.K[j] = K[j];
                camera.R[j] = d.rotation.m[j];
            }
            const double t[3] = {d.translation.x, d.translation.y, d.translation.z};
            for (int r = 0; r < 3; ++r)
                camera.centre[r] = -(d.rotation(0, r) * t[0] + d.rotation(1, r) * t[1] + d.rotation(2, r) * t[2]);
            out.frusta.push_back(camera);
            out.imageSizes.push_back(d.width);
            out.imageSizes.push_back(d.height);
        }
        return S_OK;
    }));
    // With no cameras there are no sizes to derive a thumbnail from, so this succeeds with the
    // freshly reset values.
    if (out.frusta.empty())
        return S_OK;
    // A texture side of 0 also switches off the flag that goes with it.
    return cameraTileSize(out.imageSizes, textureSide > 0, textureSide, &out.thumbnailWidth, &out.thumbnailHeight);
}

// Length of the diagonal of the box around the stream's vertices, border vertices included;
// exportStoredModel sizes the camera frusta by it. Parts that fail or have no vertices are passed
// over, and a stream without vertices gives 0.
double modelStreamDiagonal(ModelStreamSource& source)
{
    double low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    bool any = false;
    const std::uint32_t parts = source.partCount();
    for (std::uint32_t i = 0; i < parts; ++i) {
        ModelStreamPart part{};
        if (FAILED(source.part(i, &part)) || !part.vertices)
            continue;
        // Widened before adding, so that two large 32-bit counts cannot wrap.
        const std::uint64_t n = std::uint64_t(part.ownVertexCount) + part.borderVertexCount;
        for (std::uint64_t v = 0; v < n; ++v) {
            const ModelExportPoint& p = part.vertices[v];
            // Vertices are stored relative to their part's origin and are comparable between parts
            // only after it is added.
            const double at[3] = {p.x + part.origin[0], p.y + part.origin[1], p.z + part.origin[2]};
            for (int k = 0; k < 3; ++k) {
                // The first vertex sets the box instead of widening the zeros: x values 100 and
                // 103 give an extent of 3, not 103.
                low[k] = any ? std::fmin(low[k], at[k]) : at[k];
                high[k] = any ? std::fmax(high[k], at[k]) : at[k];
            }
            any = true;
        }
    }
    return std::sqrt((high[0] - low[0]) * (high[0] - low[0]) + (high[1] - low[1]) * (high[1] - low[1]) +
                     (high[2] - low[2]) * (high[2] - low[2]));
}

// Makes an opaque, light colour from three draws of 0 to 32767. A draw of 0 gives 255 and one of
// 32767 gives 127.5, cut to 127, so channels stay within 127 to 255. The first draw fills the
// lowest byte: 0, 32767, 0 gives 0xFFFF7FFF.
std::uint32_t partColourFromDraws(const std::uint32_t draws[3])
{
    std::uint32_t colour = 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        // Larger draws are capped, which keeps the channel from falling below 127 or turning
        // negative before the cast to unsigned.
        const float r = static_cast<float>(draws[k] > 32767u ? 32767u : draws[k]);
        const float channel = 255.0f - r / 32767.0f * 0.5f * 255.0f;
        colour |= static_cast<std::uint32_t>(channel) << (8 * k);
    }
    return colour;
}

std::uint32_t randomPartColour()
{
    std::uint32_t draws[3];
    // The remainder brings std::rand into the expected range on platforms where RAND_MAX is
    // larger. The sequence is the process-wide one, so it depends on the seed and on other
    // callers.
    for (std::uint32_t& d : draws)
        d = static_cast<std::uint32_t>(std::rand() % 32768);
    return partColourFromDraws(draws);
}

// Writes a model to one file, or to one file per part when exportByParts is set. The requested
// record is adjusted in a copy first, and the exporters and the frustum model go by that copy.
// Frusta are added only to a whole-model export.
HRESULT exportStoredModel(IReconstruction* model, const XmlModelExportParams& requested, const char16_t* file,
                          ModelExportFrame& frame, IProgressReportCallback* progress,
                          const std::vector<FrustumCamera>* cameras, const CameraAtlasTiles* tiles,
                          const CameraImageSettings* images, CameraExportSource* cameraSource)
{
    if (!model || !file || !file[0])
        return E_INVALIDARG;
    // The exporters expect what the settings promise: a model without
    // texture pages is written untextured, one whose parts do not all carry
    // colours without colours.
    XmlModelExportParams params = requested;
    if (!storedModelHasTextures(model))
        params.exportTexturing = 0;
    if (params.colorMode == 0 && !allStoredPartsColoured(model))
        params.colorMode = 2;
    std::u16string folder, name;
    splitExportPath(file, folder, name);
    Holder<IFormatsProvider> provider;
    VM_RETURN_IF_FAILED(CreateFormatsProvider(kExportFormats, provider.put()));
    StoredModelStreamSource source(model);
    ModelStreamExtras extras;
    extras.cameras = params.exportCameras ? cameraSource : nullptr;
    CameraImageSettings imageSettings;
    if (images)
        imageSettings = *images;
    else
        setDefaultCameraImageSettings(&imageSettings);
    // Captures the local settings by reference, so the extras must not be used after this function
    // returns.
    extras.imageSettings = [&imageSettings](IStream* stream) {
        return writeCameraImageSettings(imageSettings, stream);
    };
    if (!params.exportByParts) {
        // The exporter reports progress itself for a whole model; for parts the loop below does,
        // counting finished parts.
        extras.progress = progress;
        Holder<IReconstructionExporter> exporter;
        VM_RETURN_IF_FAILED(createExporter(provider.get(), folder, name, params, exporter.put()));
        // Camera frusta wrap the stored stream as a further source. Tiles go along only if
        // texturing survived the check above, since an untextured file has no use for them.
        if (params.camerasAsModelPart && cameras && !cameras->empty()) {
            CameraFrustumModel withCameras;
            VM_RETURN_IF_FAILED(withCameras.init(source, *cameras, modelStreamDiagonal(source),
                                                 params.exportTexturing ? tiles : nullptr));
            return exportModelToExporter(exporter.get(), withCameras, frame, extras);
        }
        return exportModelToExporter(exporter.get(), source, frame, extras);
    }
    const std::uint32_t parts = source.partCount();
    for (std::uint32_t i = 0; i < parts; ++i) {
        char digits[16];
        // Part 12 of "house" becomes "house_0000012". Seven digits are a minimum; the largest
        // index takes ten, which with the underscore and terminator still fits the 16 characters.
        std::snprintf(digits, sizeof digits, "_%07u", i);
        std::u16string partName = name;
        for (const char* c = digits; *c; ++c)
            partName.push_back(char16_t(*c));
        // A fresh copy for each part, so a random colour stays with its part and also overrides
        // the colour mode settled above.
        XmlModelExportParams partParams = params;
        if (params.randomPartColor) {
            partParams.colorMode = 1;
            partParams.constantColor = randomPartColour();
        }
        Holder<IReconstructionExporter> exporter;
        // Part 0 writes the textures; every part's materials name those files.
        VM_RETURN_IF_FAILED(createExporter(provider.get(), folder, partName, partParams, exporter.put(), name));
        VM_RETURN_IF_FAILED(exportModelPartToExporter(exporter.get(), i, source, frame, extras));
        // Progress is told as finished parts out of the total, and its result is ignored.
        // Cancelling is noticed between parts, so the files of finished parts stay on disk.
        if (progress) {
            (void)progress->ReportProgress(i + 1, parts);
            if (progress->IsCancelled())
                return E_ABORT;
        }
    }
    return S_OK;
}

// Writes the undistorted images of the given cameras beside the model, named after it. S_FALSE
// means that the settings ask for none; runModelExport tells this from S_OK to know whether images
// exist. The cameras are indices in the component.
HRESULT writeModelExportCameraImages(IComponent* component, ISfmPipeline* pipeline,
                                     const std::vector<std::uint32_t>& cameras, const CameraImageSettings& settings,
                                     const char16_t* file, IProgressReportCallback* progress, CameraExportTable& table,
                                     std::vector<std::u16string>& written)
{
    if (!component || !pipeline || !file || !file[0])
        return E_INVALIDARG;
    if (!settings.exportUndistorted)
        return S_FALSE;
    std::u16string folder, name;
    CameraImageNaming naming;
    // Splitting the path allocates strings, so running out of memory is turned into an HRESULT
    // here.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        splitExportPath(file, folder, name);
        return S_OK;
    }));
    VM_RETURN_IF_FAILED(cameraImageNamingFromRecord(settings, name, naming, progress));
    return writeComponentCameraImages(component, pipeline, static_cast<std::uint32_t>(cameras.size()), cameras.data(),
                                      folder.c_str(), naming, table, written, progress);
}

// Makes the source that describes the exported cameras. With written images each camera is
// described by its written file and table slot; without them, by its original image. The arrays
// run in parallel, entry i of each being the same camera.
HRESULT createExportedCameraSource(const std::vector<FrustumCamera>& cameras,
                                   const std::vector<FrustumCameraImage>& images,
                                   const std::vector<std::uint32_t>& exported, const CameraExportTable& table,
                                   const std::vector<std::u16string>& written, ModelExportFrame& frame,
                                   CameraExportSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // An empty list of written files is valid and means no images were exported; the indices are
    // then not looked at, so their count is not checked.
    if (images.size() != cameras.size() ||
        (!written.empty() && (written.size() != cameras.size() || exported.size() != cameras.size())))
        return E_INVALIDARG;
    std::vector<FrustumCamera> sourceCameras;
    std::vector<ModelExportCameraImage> sourceImages;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            if (written.empty()) {
                sourceCameras.push_back(cameras[i]);
                sourceImages.push_back({images[i].path, images[i].width, images[i].height});
                continue;
            }
            // Slots are found by the camera's index in the component, not by its position in the
            // export list, hence the bounds check.
            if (exported[i] >= table.slots.size())
                return E_INVALIDARG;
            const CameraExportSlot& slot = table.slots[exported[i]];
            // The camera is rebuilt from the slot so that its pixel intrinsics fit the size of the
            // written image, not that of the input.
            sourceCameras.push_back(frustumCameraFromRecord(slot.camera, slot.width, slot.height));
            sourceImages.push_back({written[i], slot.width, slot.height});
        }
        return S_OK;
    }));
    return createModelExportCameraSource(sourceCameras, sourceImages, frame, out);
}

// Searches the models of each component entry for the id and returns the component of the first
// match.
HRESULT findModelComponent(IComponentStore* components, const GUID& id, IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!components)
        return E_INVALIDARG;
    const std::int32_t count = components->getComponentCount();
    for (std::int32_t c = 0; c < count; ++c) {
        Holder<IComponentEntry> entry;
        // An entry or model that cannot be read is passed over, so it does not hide a match
        // further on. If nothing matches, the answer is E_INVALIDARG.
        if (FAILED(components->getComponent(c, entry.put())) || !entry)
            continue;
        const std::uint32_t models = entry->getModelCount();
        for (std::uint32_t m = 0; m < models; ++m) {
            Holder<IComponentItem> item;
            GUID itemId{};
            if (FAILED(entry->getModel(m, item.put())) || !item || FAILED(item->getItemId(&itemId)) || itemId != id)
                continue;
            return entry->getComponent(out);
        }
    }
    return E_INVALIDARG;
}

// Resolves a model name to its id and its stored reconstruction. The id is set before the document
// is looked up, so it may be filled even when the call fails.
HRESULT findNamedModel(IComponentStore* components, const char16_t* modelName, GUID& id, IReconstruction** out)
{
    if (!components || !out)
        return E_POINTER;
    *out = nullptr;
    Holder<IComponentItem> item;
    VM_RETURN_IF_FAILED(components->findModelByName(modelName, item.put()));
    // The lookup can succeed without an item, which is taken as an unknown name.
    if (!item)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(item->getItemId(&id));
    Holder<IModelDocument> document;
    VM_RETURN_IF_FAILED(findModelDocumentById(components, id, document.put()));
    return document->getReconstruction(out);
}

namespace {

HRESULT runModelExport(const AppServices& services, IModelExportRequest* typed, IProgressReportCallback* progress,
                       ModelExportImages* told);

} // namespace

// Checks the services and the request's type, then runs the export. The caller's image record is
// replaced only when the export succeeded and images were written; otherwise it keeps its
// contents.
HRESULT runModelExportRequest(const AppServices& services, IUnknown* request, IProgressReportCallback* progress,
                              ModelExportImages* images)
{
    if (!services.components || !services.settings || !services.views || !services.stores || !request)
        return E_INVALIDARG;
    Holder<IModelExportRequest> typed;
    VM_RETURN_IF_FAILED(request->QueryInterface(IModelExportRequest::IID_, reinterpret_cast<void**>(typed.put())));
    ModelExportImages told;
    // Null tells runModelExport to skip the bookkeeping when the caller wants no image record.
    const HRESULT hr = runModelExport(services, typed.get(), progress, images ? &told : nullptr);
    if (SUCCEEDED(hr) && images && told.written)
        *images = std::move(told);
    return hr;
}

namespace {

HRESULT runModelExport(const AppServices& services, IModelExportRequest* typed, IProgressReportCallback* progress,
                       ModelExportImages* told)
{
    GUID id{};
    Holder<IReconstruction> model;
    VM_RETURN_IF_FAILED(findNamedModel(services.components.get(), typed->modelName(), id, model.put()));
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(findModelComponent(services.components.get(), id, component.put()));
    Holder<IPropertySet> store(services.settings->userSettings());
    // A reference into the settings object, not a copy, so the request has to keep those settings
    // for the whole export.
    const XmlModelExportParams& params = *typed->settings()->getParams();
    double modelSimilarity[13];
    model->getSimilarityTransform(modelSimilarity);
    ModelExportPlacement placement;
    // The placement points at a local array, which stays in scope while createModelExportFrame
    // reads it.
    placement.modelSimilarity = modelSimilarity;
    placement.scene = services.views->renderScene();
    std::unique_ptr<ModelExportFrame> frame;
    VM_RETURN_IF_FAILED(createModelExportFrame(component.get(), params, store.get(), progress, frame, &placement));
    const CameraImageSettings* images = typed->settings()->getImageSettings();
    std::vector<FrustumCamera> cameras;
    std::vector<FrustumCameraImage> cameraImages;
    std::vector<std::uint32_t> exported; // the cameras' indices in the component
    // Exports by parts carry no frusta, as exportStoredModel adds them only to a whole model. The
    // cameras may still be needed for the camera export.
    const bool framesWanted = params.camerasAsModelPart && !params.exportByParts;
    if (framesWanted || params.exportCameras) {
        Holder<IComponentCameras> componentCameras;
        VM_RETURN_IF_FAILED(component.queryTo(componentCameras));
        std::vector<FrustumCamera> all;
        std::vector<FrustumCameraImage> allImages;
        VM_RETURN_IF_FAILED(
            collectComponentFrustumCameras(componentCameras.get(), services.stores->sfmPipeline(), all, &allImages));
        // Every camera in input order; disabled ones (by their input's or
        // their own flags) only when the image settings export them. A
        // camera whose input is not in the project keeps its frustum.
        GrowableArray<std::uint32_t> order;
        // Disabled cameras are requested as well, because the loop below filters them by the image
        // settings.
        VM_RETURN_IF_FAILED(orderExportCameras(nullptr, services.stores->sfmPipeline(), component.get(), true, order));
        const bool includeDisabled = images && images->exportDisabled != 0;
        ISfmPipeline* pipeline = services.stores->sfmPipeline();
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            for (std::uint64_t i = 0; i < order.size(); ++i) {
                const std::uint32_t j = order[i];
                // The order comes from a different call than the frusta, so its indices are
                // checked before they are used.
                if (j >= all.size())
                    return E_UNEXPECTED;
                if (!includeDisabled) {
                    CameraRecord record{};
                    VM_RETURN_IF_FAILED(componentCameras->getCamera(j, &record));
                    Holder<ISfmInput> input;
                    // An input that is absent or cannot be fetched counts as not disabled; the
                    // camera is then judged by its own flags alone.
                    const bool inputDisabled = pipeline && record.inputIndex != kNoCameraInput &&
                                               SUCCEEDED(pipeline->getInput(record.inputIndex, input.put())) && input &&
                                               (input->getInputFlags() & kExportSkipMask);
                    if (inputDisabled || (record.cameraFlags & kExportSkipMask))
                        continue;
                }
                // The three arrays grow together, which keeps entry i the same camera in each, as
                // createExportedCameraSource requires.
                cameras.push_back(all[j]);
                cameraImages.push_back(allImages[j]);
                exported.push_back(j);
            }
            return S_OK;
        }));
    }
    Holder<CameraExportSource> cameraSource;
    if (params.exportCameras) {
        // The undistorted images come before the model, so an image that
        // cannot be written leaves no model behind; the exported cameras
        // then describe the written images.
        CameraExportTable table;
        std::vector<std::u16string> written;
        // Without image settings nothing is written and the list stays empty, so the camera source
        // falls back to the original images.
        if (images) {
            const HRESULT wrote = writeModelExportCameraImages(component.get(), services.stores->sfmPipeline(),
                                                               exported, *images, typed->file(), progress, table,
                                                               written);
            VM_RETURN_IF_FAILED(wrote);
            // S_FALSE also passes the check above, so only S_OK marks images as written.
            if (told && wrote == S_OK)
                VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                    told->component = component;
                    told->settings = *images;
                    told->cameras = exported;
                    told->written = true;
                    return S_OK;
                }));
        }
        VM_RETURN_IF_FAILED(
            createExportedCameraSource(cameras, cameraImages, exported, table, written, *frame, cameraSource.put()));
    }
    // The camera images go onto the frusta only of a textured export.
    if (framesWanted && params.exportTexturing && !cameras.empty() && storedModelHasTextures(model.get())) {
        Holder<ITexturePageTable> table;
        VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
        CameraAtlasTiles tiles;
        // The tiles are fitted to the model's texture page size, since they are to sit among its
        // textures.
        VM_RETURN_IF_FAILED(loadFrustumCameraTiles(cameraImages, table->getPageSize(), tiles));
        return exportStoredModel(model.get(), params, typed->file(), *frame, progress, &cameras, &tiles, images,
                                 cameraSource.get());
    }
    // Here frusta, if wanted, go in without images, and a null camera list leaves them out.
    return exportStoredModel(model.get(), params, typed->file(), *frame, progress, framesWanted ? &cameras : nullptr,
                             nullptr, images, cameraSource.get());
}

} // namespace

} // namespace vm
