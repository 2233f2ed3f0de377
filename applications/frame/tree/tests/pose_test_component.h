// A component of a few cameras and their observations for the project
// tree's tests: camera i has input key `keys[i]`, identity rotation and
// the centre (i, 2i, 3i); nothing else is stored.
#pragma once

#include "applications/app/project/component_entry.h"
#include "applications/document/component/component.h"

#include <vector>

namespace vm::testing {

// Serves cameras and observations from two public vectors through the component interface, so a
// test can edit them directly and the next call sees the change. Camera access is range-checked,
// and observations are lent as a pointer. Other calls mostly answer with fixed values, ignore
// their input or return E_NOTIMPL. makePoseTestEntry wraps a new component in a ComponentEntry and
// hands back both, so a test can still reach the vectors behind the entry.
class PoseTestComponent final : public ComObject<PoseTestComponent, IComponent> {
public:
    PoseTestComponent(GUID id, const std::vector<std::uint32_t>& keys) : id_(id)
    {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // An identity rotation needs zeros off the diagonal, which the empty braces give; only
            // the three diagonal entries are then set.
            CameraRecord camera{};
            camera.rotation.m[0] = camera.rotation.m[4] = camera.rotation.m[8] = 1.0;
            const double c = static_cast<double>(i);
            // With an identity rotation the translation is the negated centre, t = -R * C: camera
            // 2 gets (-2, -4, -6) for the centre (2, 4, 6).
            camera.translation = {-c, -2 * c, -3 * c};
            camera.inputIndex = keys[i];
            cameras.push_back(camera);
        }
    }
    bool setModified(bool) override { return false; }
    HRESULT getId(GUID* out) override { return *out = id_, S_OK; }
    HRESULT getRunId(GUID* out) override { return *out = GUID{}, S_OK; }
    const double* getOrigin() override { return nullptr; }
    void setOrigin(const double[3]) override {}
    float getSceneScale() override { return 1; }
    void setSceneScale(float) override {}
    const double* getGeoRotation() override { return nullptr; }
    const SimilarityTransform* getSimilarity() override { return &similarity_; }
    void setSimilarity(const SimilarityTransform&) override {}
    void setGeoRotation(const double[9]) override {}
    std::uint32_t getCameraCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    std::uint32_t getFlags() override { return 0; }
    void setFlags(std::uint32_t) override {}
    HRESULT getCamera(std::uint32_t index, CameraRecord* out) override
    {
        // Counted before the range check, so a refused index adds to cameraReads too.
        ++cameraReads;
        return index < cameras.size() ? (*out = cameras[index], S_OK) : E_INVALIDARG;
    }
    HRESULT setCamera(std::uint32_t index, const CameraRecord& camera) override
    {
        // Replaces the whole record, inputIndex included. The list never grows here: index 3 of 3
        // cameras gives E_INVALIDARG.
        return index < cameras.size() ? (cameras[index] = camera, S_OK) : E_INVALIDARG;
    }
    HRESULT getCameras(CameraRecord**, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT getInputTags(InputTag**, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT getPointCount(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT getPoints(TrackPoint**, std::int32_t*) override { return E_NOTIMPL; }
    // The array stays owned by this component, so the caller must not free it, and a later observe
    // may reallocate it and leave the pointer dangling.
    HRESULT getObservations(PointObservation** out, std::int32_t* count) override
    {
        *out = observations.empty() ? nullptr : observations.data();
        *count = static_cast<std::int32_t>(observations.size());
        return S_OK;
    }
    HRESULT getReferencePoints(TrackPoint**, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT saveToStream(IStream*) override { return E_NOTIMPL; }
    ICameraModelProjector* getCameraModelObject() override { return nullptr; }
    CameraModelCode getCameraModelCode() override { return CameraModelCode{}; }
    HRESULT setCameraModelCode(CameraModelCode) override { return E_NOTIMPL; }
    HRESULT getInputRecordTable(IInputRecordTable**) override { return E_FAIL; }
    void applyComponentSimilarity(double, const double[9], const double[3]) override {}
    const CLSID* getClassId() override { return &kComponentClassId; }
    HRESULT writeExtension(IStream*) override { return E_NOTIMPL; }
    HRESULT readExtension(IStream*) override { return E_NOTIMPL; }

    // Gives camera `camera` `count` more observations.
    void observe(std::uint32_t camera, std::uint32_t count)
    {
        // The second field restarts at 0 on each call: observe(1, 2) made twice stores 0, 1, 0, 1
        // for camera 1.
        for (std::uint32_t i = 0; i < count; ++i)
            observations.push_back({camera, i, 0.0f, 0.0f});
    }

    std::vector<CameraRecord> cameras;
    std::vector<PointObservation> observations;
    int cameraReads = 0;

private:
    GUID id_;
    SimilarityTransform similarity_ = SimilarityTransform::identity();
};

// An entry over a new component with those keys.
inline HRESULT makePoseTestEntry(const GUID& id, const std::vector<std::uint32_t>& keys,
                                 Holder<PoseTestComponent>& component, Holder<ComponentEntry>& entry)
{
    component.attach(new PoseTestComponent(id, keys));
    component->AddRef();
    // component is already filled here, so it stays set on failure; only the returned result tells
    // whether entry is usable.
    VM_RETURN_IF_FAILED(createComponentEntry(entry.put()));
    return entry->initComponentEntry(component.get(), 0, {});
}

} // namespace vm::testing
