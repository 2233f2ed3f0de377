// The model document: the project's entity of kind "model", one result of
// the multi-view stereo engine for one component. It wraps a model
// container (IReconstruction) and adds the display name and the unwrap and
// texturing parameters ("sm_" properties), the render sample that draws it
// as a bounded point cloud, per-model display flags and the geometric
// queries the views and tools use.
//
// In the project it is one "model" element (IXmlPersistentEntity) plus data
// files in the data folder: the container's stream, one file per model data
// item and texture page exported from the disk cache, and the render sample
// (the main file's name + "_rnd.dat"). Items are exported at save and bound
// to their files again at load, never copied.
//
// What the document needs of the application (settings, components, the
// disk cache, questions, the rebuild command, the name counter) comes
// through a ModelDocumentHost, which must outlive its documents.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/entities/entity.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/math/matrix.h"
#include "applications/core/math/similarity_transform.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/component/component.h"
#include "applications/document/model/model_scene.h"
#include "applications/document/model/render_sample.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

inline constexpr GUID kModelDocumentTypeId = makeGuid("962219FD-8596-4AC7-A2E6-2798D772CC11");
inline constexpr char kModelDocumentTypeName[] = "model";

// The display limit when the setting is absent.
inline constexpr std::uint32_t kDefaultDisplayLimit = 10000000;
// The value of an unset style key.
inline constexpr std::uint32_t kUnsetModelStyle = 0x7FFFFFFF;
// What "sm_averageEdgeLength" stores for 0.
inline constexpr double kAverageEdgeLengthEpsilon = 2.220446049250313e-16;
// The option bit of a question that offers "Don't show again".
inline constexpr std::uint32_t kQuestionOffersDontShowAgain = 0x80000000u;
inline constexpr std::uint32_t kModelQuestionHeight = 240;
// The component flag of a georeferenced work coordinate system.
inline constexpr std::uint32_t kComponentGeoreferenced = 0x20000;

// A box: min (x, y, z, w) then max (x, y, z, w).
struct ModelBox {
    float min[4];
    float max[4];
};

struct IModelDocument;

class ModelDocumentHost {
public:
    virtual ~ModelDocumentHost() = default;
    // "mvsMaxPointsToDisplay" (kDefaultDisplayLimit when absent).
    virtual std::uint32_t displayLimit() = 0;
    // The component of the component entry that owns `componentId`.
    virtual HRESULT findComponent(const GUID& componentId, IComponent** out) = 0;
    // The project disk cache, or null.
    virtual IFileDiskCache* diskCache() = 0;
    // The application's progress sink, or null.
    virtual IUnknown* progressSink() { return nullptr; }
    // A Yes/No question of the given box height and options; true for Yes.
    virtual bool askQuestion(const char16_t* title, const char16_t* text, std::uint32_t height,
                             std::uint32_t options) = 0;
    // Queues the render-sample rebuild of `document` on the processing
    // thread.
    virtual HRESULT postRenderSampleRebuild(IModelDocument* document) = 0;
    // "CoordinateSystemWork" with its default.
    virtual HRESULT workCoordinateSystem(StringHolder& definition) = 0;
    // The next value of the process-wide model counter (1 after a new
    // project).
    virtual std::uint32_t nextModelNumber() = 0;
    // The 3-D scene and view, or null without one.
    virtual ModelScene* modelScene() { return nullptr; }
};

struct IModelDocument : IUnknown {
    static constexpr IID IID_ = kModelDocumentTypeId;

    virtual GUID* getId(GUID* out) = 0;
    virtual GUID* getComponentId(GUID* out) = 0;
    virtual const char16_t* getName() = 0;
    virtual HRESULT setName(const char16_t* name) = 0;
    virtual std::uint32_t getModelCount() = 0;
    virtual bool isInScene() = 0;
    virtual std::uint32_t isModelShown(std::uint32_t index) = 0;
    virtual bool hasDisplayPoints(std::uint32_t index) = 0;
    virtual HRESULT setInScene(bool inScene) = 0;
    virtual void setModelShown(std::uint32_t index, bool shown) = 0;
    virtual HRESULT updateScene(const Matrix4f* clip) = 0;
    virtual HRESULT updateModel(std::uint32_t index, bool shown, const Matrix4f* clip) = 0;
    virtual HRESULT getModel(std::uint32_t index, IModelObject** out) = 0;
    virtual HRESULT getReconstruction(IReconstruction** out) = 0;
    virtual const ReconstructionHeader* getReconstructionHeader() = 0;
    virtual const ModelPartInfo* getModelInfo(std::uint32_t index) = 0;
    // Every model textured / every model coloured.
    virtual bool isCompleteA() = 0;
    virtual bool isCompleteB() = 0;
    virtual HRESULT runModelOperation(std::uint32_t operation, IModelDocument** out) = 0;
    virtual HRESULT reserved() = 0;
    virtual HRESULT updateRenderSample(std::uint32_t argument) = 0;
    virtual HRESULT rebuildRenderSample() = 0;
    virtual bool checkDisplayLimit(bool* changed) = 0;
    virtual double getUnwrappedArea() = 0;
    virtual HRESULT setUnwrappedArea(double value) = 0;
    virtual float getUnwrapLargeTriangleRemovalThr() = 0;
    virtual HRESULT setUnwrapLargeTriangleRemovalThr(float value) = 0;
    virtual double getMinimalTexelSize() = 0;
    virtual HRESULT setMinimalTexelSize(double value) = 0;
    virtual double getTexturesUtilization() = 0;
    virtual HRESULT setTexturesUtilization(double value) = 0;
    virtual double getTexelSize() = 0;
    virtual HRESULT setTexelSize(double value) = 0;
    virtual double getMinimalAdaptiveTexelSize() = 0;
    virtual HRESULT setMinimalAdaptiveTexelSize(double value) = 0;
    virtual double getMaximalAdaptiveTexelSize() = 0;
    virtual HRESULT setMaximalAdaptiveTexelSize(double value) = 0;
    virtual std::uint32_t getChartsGutterSize() = 0;
    virtual HRESULT setChartsGutterSize(std::uint32_t value) = 0;
    virtual double getAverageEdgeLength() = 0;
    // 0 is stored as kAverageEdgeLengthEpsilon.
    virtual HRESULT setAverageEdgeLength(double value) = 0;
    virtual std::uint32_t getCleanMark() = 0;
    virtual HRESULT setCleanMark(std::uint32_t value) = 0;
    virtual std::uint32_t getTexturingStyle() = 0;
    virtual HRESULT setTexturingStyle(std::uint32_t value) = 0;
    virtual std::uint32_t getUnwrappingStyle() = 0;
    virtual HRESULT setUnwrappingStyle(std::uint32_t value) = 0;
    virtual HRESULT getProperties(IPropertySet** out) = 0;
    virtual HRESULT setProperties(IPropertySet* properties) = 0;
    virtual HRESULT getComponentObject(IComponent** out) = 0;
    virtual HRESULT getModelBox(std::uint32_t index, ModelBox* out) = 0;
    virtual HRESULT getBox(ModelBox* out) = 0;
    // The unit's name into `unitName` (the slot is replaced) and the factor
    // to metres into `factor`.
    virtual HRESULT getUnitScale(IString** unitName, double* factor) = 0;
    // The container's texture page table: its layers are the images of a
    // page, a page's image q of page p is cache tag q + p × 256.
    virtual HRESULT getTextureSet(ITexturePageTable** out) = 0;
    // 0 unless every model is textured; then the sum of the first 64-bit
    // word of each textured model's texture-map header.
    virtual std::uint64_t getTotalItemCount() = 0;
    // E_ACCESSDENIED once an attachment is set.
    virtual HRESULT setAttachment(IUnknown* object) = 0;
    virtual HRESULT getAttachment(IUnknown** out) = 0;
    virtual HRESULT getRenderSample(IRenderSample** out) = 0;
    virtual bool confirmTopology() = 0;
    virtual HRESULT getGeometryMatrix(Matrix4* out) = 0;
    // E_FAIL, `out` unwritten, for a singular geometry matrix.
    virtual HRESULT getInverseGeometryMatrix(Matrix4* out) = 0;
    virtual HRESULT scaleLengthInverse(double length, double* out) = 0;
    virtual HRESULT scaleLength(double length, double* out) = 0;
};

// Sets up a document the factory made: the load marker, an empty property
// set, the lock. E_UNEXPECTED when the lock exists already.
HRESULT initModelDocument(IModelDocument* document);
// Attaches the container to a new document, names it "Model %d" and, with
// `buildSample`, builds its render sample. Never for a document that the
// "model" factory made (initModelDocument then fails).
HRESULT attachReconstruction(IModelDocument* document, IReconstruction* reconstruction, bool buildSample);
// A new document around the container with its render sample; the half
// made document is released on failure.
HRESULT createModelDocument(ModelDocumentHost* host, IModelDocument** out, IReconstruction* reconstruction);
// The container's placement (its stored transform: rotation row-major,
// translation, scale).
void reconstructionSimilarity(IReconstruction* reconstruction, SimilarityTransform& out);
// The "model" kind's factory: each entity is a new document, initialised.
HRESULT createModelEntityFactory(ModelDocumentHost* host, IEntityFactory** out);

// The document's group node: "reconstruction\\models\\" and the id as
// upper-case hexadecimal with dashes, no braces (`path` false: the name
// alone).
HRESULT modelSceneNodeName(const GUID& documentId, bool path, StringHolder& out);

// File names in `dataFolder`: "<folder>\model<G><code>.dat" and
// "<folder>\model<G>_tex<p>_<q>.dat", G the 32 upper-case hexadecimal
// digits of the id.
HRESULT modelItemFileName(std::uint32_t code, const GUID& modelId, const char16_t* dataFolder, StringHolder& out);
HRESULT modelTextureFileName(std::uint32_t page, std::uint32_t image, const GUID& reconstructionId,
                             const char16_t* dataFolder, StringHolder& out);

} // namespace vm
