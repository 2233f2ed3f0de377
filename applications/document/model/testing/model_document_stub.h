// A model document for tests that answers every operation with nothing:
// empty queries (null, zero, false) and E_NOTIMPL for changes. A test's
// fake derives from it and overrides only what it records or answers.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/document/model/model_document.h"

#include <cstdint>

namespace vm::testing {

// Derived is the test's own fake, passed on to ComObject as the final type. A fake is declared as
// class Fake : public ModelDocumentStub<Fake>.
template <class Derived>
class ModelDocumentStub : public ComObject<Derived, IModelDocument> {
public:
    // The caller's buffer stays unwritten, so only the null result tells that there is no id.
    GUID* getId(GUID*) override { return nullptr; }
    GUID* getComponentId(GUID*) override { return nullptr; }
    // Null, not an empty string: code that builds a string from the name needs an override.
    const char16_t* getName() override { return nullptr; }
    HRESULT setName(const char16_t*) override { return E_NOTIMPL; }
    // With zero models a loop over the models does nothing, so the per-model answers below matter
    // only once a fake overrides this count.
    std::uint32_t getModelCount() override { return {}; }
    bool isInScene() override { return false; }
    std::uint32_t isModelShown(std::uint32_t) override { return {}; }
    bool hasDisplayPoints(std::uint32_t) override { return false; }
    HRESULT setInScene(bool) override { return E_NOTIMPL; }
    // Having no result, it cannot report E_NOTIMPL; a call vanishes silently unless the fake
    // records it.
    void setModelShown(std::uint32_t, bool) override {}
    HRESULT updateScene(const Matrix4f*) override { return E_NOTIMPL; }
    HRESULT updateModel(std::uint32_t, bool, const Matrix4f*) override { return E_NOTIMPL; }
    // None of the E_NOTIMPL getters here writes its out argument. A caller must look at the code
    // before using the pointer or value.
    HRESULT getModel(std::uint32_t, IModelObject**) override { return E_NOTIMPL; }
    HRESULT getReconstruction(IReconstruction**) override { return E_NOTIMPL; }
    // Still null in a fake that raises only getModelCount; code reading the header or the part
    // infos needs these two overridden as well.
    const ReconstructionHeader* getReconstructionHeader() override { return nullptr; }
    const ModelPartInfo* getModelInfo(std::uint32_t) override { return nullptr; }
    bool isCompleteA() override { return false; }
    bool isCompleteB() override { return false; }
    HRESULT runModelOperation(std::uint32_t, IModelDocument**) override { return E_NOTIMPL; }
    HRESULT reserved() override { return E_NOTIMPL; }
    HRESULT updateRenderSample(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT rebuildRenderSample() override { return E_NOTIMPL; }
    // The flag is not written either, so it keeps the value the caller gave it.
    bool checkDisplayLimit(bool*) override { return false; }
    // From here on the getters give zero and the setters refuse and store nothing. A fake that has
    // to return what was set must override both halves of the pair.
    double getUnwrappedArea() override { return {}; }
    HRESULT setUnwrappedArea(double) override { return E_NOTIMPL; }
    float getUnwrapLargeTriangleRemovalThr() override { return {}; }
    HRESULT setUnwrapLargeTriangleRemovalThr(float) override { return E_NOTIMPL; }
    double getMinimalTexelSize() override { return {}; }
    HRESULT setMinimalTexelSize(double) override { return E_NOTIMPL; }
    double getTexturesUtilization() override { return {}; }
    HRESULT setTexturesUtilization(double) override { return E_NOTIMPL; }
    double getTexelSize() override { return {}; }
    HRESULT setTexelSize(double) override { return E_NOTIMPL; }
    double getMinimalAdaptiveTexelSize() override { return {}; }
    HRESULT setMinimalAdaptiveTexelSize(double) override { return E_NOTIMPL; }
    double getMaximalAdaptiveTexelSize() override { return {}; }
    HRESULT setMaximalAdaptiveTexelSize(double) override { return E_NOTIMPL; }
    std::uint32_t getChartsGutterSize() override { return {}; }
    HRESULT setChartsGutterSize(std::uint32_t) override { return E_NOTIMPL; }
    double getAverageEdgeLength() override { return {}; }
    HRESULT setAverageEdgeLength(double) override { return E_NOTIMPL; }
    std::uint32_t getCleanMark() override { return {}; }
    HRESULT setCleanMark(std::uint32_t) override { return E_NOTIMPL; }
    // Zero is not kUnsetModelStyle, the value a real document gives when no style was set, so here
    // the style looks like a chosen one.
    std::uint32_t getTexturingStyle() override { return {}; }
    HRESULT setTexturingStyle(std::uint32_t) override { return E_NOTIMPL; }
    std::uint32_t getUnwrappingStyle() override { return {}; }
    HRESULT setUnwrappingStyle(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT getProperties(IPropertySet**) override { return E_NOTIMPL; }
    HRESULT setProperties(IPropertySet*) override { return E_NOTIMPL; }
    HRESULT getComponentObject(IComponent**) override { return E_NOTIMPL; }
    HRESULT getModelBox(std::uint32_t, ModelBox*) override { return E_NOTIMPL; }
    HRESULT getBox(ModelBox*) override { return E_NOTIMPL; }
    HRESULT getUnitScale(IString**, double*) override { return E_NOTIMPL; }
    HRESULT getTextureSet(ITexturePageTable**) override { return E_NOTIMPL; }
    std::uint64_t getTotalItemCount() override { return {}; }
    HRESULT setAttachment(IUnknown*) override { return E_NOTIMPL; }
    HRESULT getAttachment(IUnknown**) override { return E_NOTIMPL; }
    // A real document without a sample answers E_FAIL here; a test of that case must override
    // this.
    HRESULT getRenderSample(IRenderSample**) override { return E_NOTIMPL; }
    bool confirmTopology() override { return false; }
    // No identity matrix is filled in; the caller's matrix stays as it was.
    HRESULT getGeometryMatrix(Matrix4*) override { return E_NOTIMPL; }
    HRESULT getInverseGeometryMatrix(Matrix4*) override { return E_NOTIMPL; }
    // The length is not passed through unscaled: the output keeps its old value.
    HRESULT scaleLengthInverse(double, double*) override { return E_NOTIMPL; }
    HRESULT scaleLength(double, double*) override { return E_NOTIMPL; }
};

} // namespace vm::testing
