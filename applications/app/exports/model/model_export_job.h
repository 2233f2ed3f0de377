// The model export of the batch keyword "exportModel": a request naming the
// model, the target file and the settings, run as a step once the steps
// before it (a load) have run. The output frame is the export transform
// of the record's coordinate kind, move and scale around the model's
// component.
#pragma once

#include "applications/app/exports/camera_point_functions.h"
#include "applications/app/exports/export_transform.h"
#include "applications/app/exports/model/camera_atlas_textures.h"
#include "applications/app/exports/model/camera_frustum.h"
#include "applications/app/exports/model/model_export_cameras.h"
#include "applications/app/exports/model/model_export_frame.h"
#include "applications/app/exports/model/model_export_placement.h"
#include "applications/app/exports/model/model_export_settings.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/camera/camera_image_source.h"

#include <memory>
#include <string>

namespace vm {

struct AppServices;
struct IComponentStore;

struct IModelExportRequest : IUnknown {
    static constexpr IID IID_ = makeGuid("5B0F7C2E-3D61-4A8E-9F1B-7C04D2A6E913");
    virtual IModelExportSettings* settings() = 0;
    virtual const char16_t* modelName() = 0;
    virtual const char16_t* file() = 0;
};

// `settings` must answer IModelExportSettings (E_NOINTERFACE).
HRESULT createModelExportRequest(IUnknown* settings, const char16_t* modelName, const char16_t* file, IUnknown** out);

// The folder (with its last separator) and the name without extension.
void splitExportPath(const std::u16string& path, std::u16string& folder, std::u16string& name);

// An export transform as the frame a model export writes in: its texts,
// kind and out matrix go into the sidecar.
// With `modelToComponent` every vertex passes first through it (in double
// precision).
class TransformModelExportFrame final : public ModelExportFrame {
public:
    explicit TransformModelExportFrame(IExportTransform* transform,
                                       const SimilarityTransform* modelToComponent = nullptr);
    const char16_t* definition() override;
    const char16_t* definitionName() override;
    std::uint32_t kind() override;
    void matrix(double out[16]) override;
    HRESULT transformPoints(const double* offset, std::uint32_t count, const ModelExportPoint* points,
                            double* out) override;

private:
    Holder<IExportTransform> transform_;
    bool placed_ = false;
    SimilarityTransform modelToComponent_ = SimilarityTransform::identity();
};

// Where the model stands before the frame: its own similarity (13 values;
// null: the component's, so nothing moves) and the scene whose ground
// plane the project frame applies (null: none).
struct ModelExportPlacement {
    const double* modelSimilarity = nullptr;
    IRenderScene* scene = nullptr;
};

// The export coordinate settings of a model of `component`: the record's
// kind and move, the scales a job takes from it (a stored 0 counts as 1),
// and the output system the store names ("CoordinateSystemOutput",
// "CoordinateSystemOutputType"; without a store their defaults). A
// component that is not georeferenced refuses kinds 1 and 2 with
// E_INVALIDARG. With a placement: the ground plane of its scene and the
// similarity from the model into the component (a model whose similarity
// has a zero scale: E_INVALIDARG).
HRESULT modelExportCoordinateSettings(IComponent* component, const XmlModelExportParams& params, IPropertySet* store,
                                      ExportCoordinateSettings& out, const ModelExportPlacement* placement = nullptr);

// The frame of those settings, the model's vertices carried into the
// component first; the transform's failures come back unchanged (reported
// to `progress`).
HRESULT createModelExportFrame(IComponent* component, const XmlModelExportParams& params, IPropertySet* store,
                               IProgressReportCallback* progress, std::unique_ptr<ModelExportFrame>& out,
                               const ModelExportPlacement* placement = nullptr);

// A camera record as a frustum camera on an image of w x h pixels: the
// normalised intrinsics times the larger side, the principal point moved
// to the top-left corner, the centre -R^T t.
FrustumCamera frustumCameraFromRecord(const CameraRecord& record, std::uint32_t width, std::uint32_t height);

// The cameras of a component as frusta, each its record on the size of its
// image in `inputs` (as the camera image source describes it). A camera
// whose image is not there (no input, an input index past the list, an
// input without a size; every camera when `inputs` is null) takes a square
// image of side 1 instead of failing the export.
// `images` (may be null) gets each camera's image file and size (empty and
// 1 x 1 for a camera without an image).
struct FrustumCameraImage {
    std::u16string path;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
};
HRESULT collectComponentFrustumCameras(IComponentCameras* cameras, ISfmPipeline* inputs,
                                       std::vector<FrustumCamera>& out,
                                       std::vector<FrustumCameraImage>* images = nullptr);

// The camera tiles of a textured export: the tile size from the images'
// mean aspect and the texture side, each camera's image scaled to it (a
// camera without an image, or one that cannot be read, stays blank).
HRESULT loadFrustumCameraTiles(const std::vector<FrustumCameraImage>& images, std::uint32_t textureSide,
                               CameraAtlasTiles& out);

// The cameras a model export adds as a model part: their frusta in list
// order, their image sizes (width, height each) and the size of their
// thumbnails.
struct ModelExportCameras {
    std::vector<FrustumCamera> frusta;
    std::vector<std::uint32_t> imageSizes;
    std::uint32_t thumbnailWidth = 0;
    std::uint32_t thumbnailHeight = 0;
};

// The cameras of `component` in the order of their inputs, those of
// disabled inputs or cameras only with `includeDisabled`, read through
// `source` (the component's camera image source) as frusta with their
// image sizes; then the thumbnail size: from the mean aspect at height
// 180, or, for a textured export (`textureSide` above 0), from the texture
// side shared among the cameras and clamped to 8 ... 180. No camera left:
// an empty list without a thumbnail size.
HRESULT collectModelExportCameras(ISfmPipeline* pipeline, IComponent* component, ICameraImageSource* source,
                                  bool includeDisabled, std::uint32_t textureSide, ModelExportCameras& out);

// The diagonal of the bounding box of every vertex of the source (0 for
// none).
double modelStreamDiagonal(ModelStreamSource& source);

// The single colour of one part from three draws in 0 ... 32767: each
// channel 255 - r / 32767 * 0.5 * 255 in single precision, truncated (127
// ... 255), the first draw in the lowest byte, alpha 255 on top.
std::uint32_t partColourFromDraws(const std::uint32_t draws[3]);
// Three draws of the process-wide generator (never seeded here).
std::uint32_t randomPartColour();

// The stored model into `file` in `frame` as the record says: whole, or
// part by part into "NAME_%07i" files, each with its sidecar when asked for
// (the textures written once, with part 0, as "NAME_uC_vR" files that
// every part's materials name) and, with "exportRandomPartColor", its own
// random single colour.
// With "exportCamerasAsModelPart" and cameras the whole model gets their
// frusta as one more part (an empty list adds none; part files are the
// model's own parts only), textured with `tiles` when the model is.
// Sidecars get `images` as their camera image settings (the defaults when
// it is null). `cameraSource` (may be null) goes to the exporters that
// write cameras ("exportCameras"; by parts, every part file gets them).
HRESULT exportStoredModel(IReconstruction* model, const XmlModelExportParams& requested, const char16_t* file,
                          ModelExportFrame& frame, IProgressReportCallback* progress,
                          const std::vector<FrustumCamera>* cameras = nullptr, const CameraAtlasTiles* tiles = nullptr,
                          const CameraImageSettings* images = nullptr, CameraExportSource* cameraSource = nullptr);

// The undistorted images of a model export's cameras (`cameras`: camera
// indices of `component` in export order) beside `file`: in its folder,
// named as `settings` says with the file's name without its extension as
// the prefix (writeComponentCameraImages). Only when the settings ask for
// undistorted images; otherwise nothing is written and S_FALSE comes back.
// `table` then describes the written images (their sizes, intrinsics
// without distortion) and `written` holds their paths in export order.
// The naming's and the writer's failures come back unchanged: a camera
// whose image file cannot be read fails the export.
HRESULT writeModelExportCameraImages(IComponent* component, ISfmPipeline* pipeline,
                                     const std::vector<std::uint32_t>& cameras, const CameraImageSettings& settings,
                                     const char16_t* file, IProgressReportCallback* progress, CameraExportTable& table,
                                     std::vector<std::u16string>& written);

// The exporters' camera source of a model export's cameras (`cameras` with
// their `images`; `exported`: their indices in the component). Without
// `written` every camera is described by its own image; with it (the
// undistorted images in export order, `table` describing them) each
// camera by its written image: that path and size, the camera's
// intrinsics on it without distortion. E_INVALIDARG when the lists differ
// in length or an index is outside the table; createModelExportCameraSource's
// failures come back unchanged.
HRESULT createExportedCameraSource(const std::vector<FrustumCamera>& cameras,
                                   const std::vector<FrustumCameraImage>& images,
                                   const std::vector<std::uint32_t>& exported, const CameraExportTable& table,
                                   const std::vector<std::u16string>& written, ModelExportFrame& frame,
                                   CameraExportSource** out);

// The component that holds the model with `id`; E_INVALIDARG when none does.
HRESULT findModelComponent(IComponentStore* components, const GUID& id, IComponent** out);

// The model named `modelName`: its item's id and its stored
// reconstruction; E_INVALIDARG when there is no such model.
HRESULT findNamedModel(IComponentStore* components, const char16_t* modelName, GUID& id, IReconstruction** out);

// Finds the model by name (E_INVALIDARG when there is none) and exports it
// in the frame of its component with the application's settings; the
// cameras of a camera part leave out disabled ones unless the request's
// image settings export them, and its sidecars hold those image settings.
// With "exportCameras" the same cameras go to the exporter as its camera
// source, carried into the export's frame; when the image settings also
// ask for undistorted images, those are written first beside the file
// (once, also by parts) and the camera source describes them.
//
// `images`, when given, is told what was written of the cameras' images
// for the window's report after the export: the model's component, the
// image settings and the exported cameras, `written` only when the
// undistorted images were written and the export succeeded.
struct ModelExportImages {
    Holder<IComponent> component;
    CameraImageSettings settings{};
    std::vector<std::uint32_t> cameras;
    bool written = false;
};
HRESULT runModelExportRequest(const AppServices& services, IUnknown* request, IProgressReportCallback* progress,
                              ModelExportImages* images = nullptr);

} // namespace vm
