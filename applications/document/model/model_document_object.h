// The class behind IModelDocument, shared by the document's operations and
// its files, and open to variants that add interfaces of their own (they
// override QueryInterface and fall back to this one).
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/document/model/model_document.h"

#include <mutex>

namespace vm {

class ModelDocument : public ComObject<ModelDocument, IModelDocument, IEntity, IXmlPersistentEntity> {
public:
    HRESULT init(ModelDocumentHost* host)
    {
        host_ = host;
        return S_OK;
    }

    // The object behind a document of this class (or a variant), or null.
    static ModelDocument* of(IUnknown* object);

    HRESULT QueryInterface(const IID& iid, void** out) override;

    // IEntity.
    const GUID* GetTypeId() override { return &kModelDocumentTypeId; }
    const char* GetTypeName() override { return kModelDocumentTypeName; }

    // IXmlPersistentEntity (model_document_files.cpp).
    const char16_t* GetFileName() override { return stringText(dataFileName_); }
    HRESULT SetFileName(const char16_t* name) override;
    HRESULT WriteElement(const char* elementName, XmlTextWriter* writer, IProjectSaveContext* context) override;
    HRESULT ReadElement(IXmlPullReader* reader, IProjectLoadContext* context, IString** name) override;

    // IModelDocument.
    GUID* getId(GUID* out) override;
    GUID* getComponentId(GUID* out) override;
    const char16_t* getName() override;
    HRESULT setName(const char16_t* name) override;
    std::uint32_t getModelCount() override;
    bool isInScene() override;
    std::uint32_t isModelShown(std::uint32_t index) override;
    bool hasDisplayPoints(std::uint32_t index) override;
    HRESULT setInScene(bool inScene) override;
    void setModelShown(std::uint32_t index, bool shown) override;
    HRESULT updateScene(const Matrix4f* clip) override;
    HRESULT updateModel(std::uint32_t index, bool shown, const Matrix4f* clip) override;
    HRESULT getModel(std::uint32_t index, IModelObject** out) override;
    HRESULT getReconstruction(IReconstruction** out) override;
    const ReconstructionHeader* getReconstructionHeader() override;
    const ModelPartInfo* getModelInfo(std::uint32_t index) override;
    bool isCompleteA() override { return reconstruction_ && reconstruction_->allModelsTextured(); }
    bool isCompleteB() override { return reconstruction_ && reconstruction_->allModelsColoured(); }
    HRESULT runModelOperation(std::uint32_t operation, IModelDocument** out) override;
    HRESULT reserved() override { return E_NOTIMPL; }
    HRESULT updateRenderSample(std::uint32_t argument) override;
    HRESULT rebuildRenderSample() override;
    bool checkDisplayLimit(bool* changed) override;
    double getUnwrappedArea() override;
    HRESULT setUnwrappedArea(double value) override;
    float getUnwrapLargeTriangleRemovalThr() override;
    HRESULT setUnwrapLargeTriangleRemovalThr(float value) override;
    double getMinimalTexelSize() override;
    HRESULT setMinimalTexelSize(double value) override;
    double getTexturesUtilization() override;
    HRESULT setTexturesUtilization(double value) override;
    double getTexelSize() override;
    HRESULT setTexelSize(double value) override;
    double getMinimalAdaptiveTexelSize() override;
    HRESULT setMinimalAdaptiveTexelSize(double value) override;
    double getMaximalAdaptiveTexelSize() override;
    HRESULT setMaximalAdaptiveTexelSize(double value) override;
    std::uint32_t getChartsGutterSize() override;
    HRESULT setChartsGutterSize(std::uint32_t value) override;
    double getAverageEdgeLength() override;
    HRESULT setAverageEdgeLength(double value) override;
    std::uint32_t getCleanMark() override;
    HRESULT setCleanMark(std::uint32_t value) override;
    std::uint32_t getTexturingStyle() override;
    HRESULT setTexturingStyle(std::uint32_t value) override;
    std::uint32_t getUnwrappingStyle() override;
    HRESULT setUnwrappingStyle(std::uint32_t value) override;
    HRESULT getProperties(IPropertySet** out) override;
    HRESULT setProperties(IPropertySet* properties) override;
    HRESULT getComponentObject(IComponent** out) override;
    HRESULT getModelBox(std::uint32_t index, ModelBox* out) override;
    HRESULT getBox(ModelBox* out) override;
    HRESULT getUnitScale(IString** unitName, double* factor) override;
    HRESULT getTextureSet(ITexturePageTable** out) override;
    std::uint64_t getTotalItemCount() override;
    HRESULT setAttachment(IUnknown* object) override;
    HRESULT getAttachment(IUnknown** out) override;
    HRESULT getRenderSample(IRenderSample** out) override;
    bool confirmTopology() override;
    HRESULT getGeometryMatrix(Matrix4* out) override;
    HRESULT getInverseGeometryMatrix(Matrix4* out) override;
    HRESULT scaleLengthInverse(double length, double* out) override;
    HRESULT scaleLength(double length, double* out) override;

    // Creation steps.
    HRESULT initialise();
    HRESULT attach(IReconstruction* reconstruction, bool buildSample);
    HRESULT assignModelDefaultName();

    // The file work of the element (model_document_files.cpp).
    HRESULT saveData(const char16_t* path, IProjectSaveContext* context);
    HRESULT loadData(const char16_t* path, IProjectLoadContext* context);

    ModelDocumentHost* host() const { return host_; }

    // The scene content (model_document_scene.cpp).
    HRESULT updateModelPart(std::uint32_t index, bool shown, std::uint32_t mode, const Matrix4f* clip);

private:
    HRESULT renderSampleFor(Holder<IRenderSample>& out);
    ModelScene* scene() const { return host_ ? host_->modelScene() : nullptr; }
    HRESULT buildPointNodes(const Matrix4f* clip);
    HRESULT makePointNode(const char16_t* groupPath, std::uint32_t index, const Matrix4f* clip);

    ModelDocumentHost* host_ = nullptr;
    Holder<IReconstruction> reconstruction_;
    std::mutex lock_;
    bool lockCreated_ = false;
    Holder<IRenderSample> renderSample_;
    StringHolder dataFileName_;
    Holder<IUnknown> attachment_;
    GrowableArray<std::uint32_t> modelFlags_;
    Matrix4f sceneMatrix_ = Matrix4f::identity();
    std::int32_t loadMarker_ = 0x7FFFFFFF;
    Holder<IPropertySet> properties_;
};

} // namespace vm
