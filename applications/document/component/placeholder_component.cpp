#include "applications/document/component/placeholder_component.h"

namespace vm {

namespace {

constexpr GUID kNoClassId{};

// Starts from an all-zero record, so the fields where zero would mean something else are set: a
// zero matrix is no rotation, and group 0 would name a real camera group.
CameraRecord defaultCamera()
{
    CameraRecord camera{};
    camera.rotation = Matrix3::identity();
    camera.inputIndex = kNoCameraInput;
    setCalibrationGroup(camera, kNoCameraGroup);
    camera.distortionGroup = kNoCameraGroup;
    return camera;
}

class PlaceholderComponent final : public ComObject<PlaceholderComponent, IComponent> {
public:
    // Has to succeed before the object is used, because getCameraModelObject hands out whatever
    // `projector_` holds.
    HRESULT init()
    {
        return createCameraModelObject(projector_.put(), makeCameraModelCode(kFamilyFree, kFormFocal, kDistortionNone));
    }

    bool setModified(bool) override { return false; }
    HRESULT getId(GUID* out) override { return zeroId(out); }
    HRESULT getRunId(GUID* out) override { return zeroId(out); }
    const double* getOrigin() override { return origin_; }
    void setOrigin(const double[3]) override {}
    float getSceneScale() override { return 1.0f; }
    void setSceneScale(float) override {}
    const double* getGeoRotation() override { return geoRotation_; }
    const SimilarityTransform* getSimilarity() override { return &similarity_; }
    void setSimilarity(const SimilarityTransform&) override {}
    void setGeoRotation(const double[9]) override {}
    std::uint32_t getCameraCount() override { return 1; }
    std::uint32_t getFlags() override { return 0; }
    void setFlags(std::uint32_t) override {}
    // The index is checked before the pointer, so index 1 with a null `out` gives E_INVALIDARG.
    // The record is copied, unlike those of getCameras.
    HRESULT getCamera(std::uint32_t index, CameraRecord* out) override
    {
        if (index != 0)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = camera_;
        return S_FALSE;
    }
    HRESULT setCamera(std::uint32_t, const CameraRecord&) override { return E_NOTIMPL; }
    HRESULT getCameras(CameraRecord** out, std::int32_t* count) override { return hand(&camera_, 1, out, count); }
    HRESULT getInputTags(InputTag** out, std::int32_t* count) override { return hand(&header_, 1, out, count); }
    HRESULT getPointCount(std::int32_t* out) override
    {
        if (!out)
            return E_POINTER;
        *out = 1;
        return S_OK;
    }
    HRESULT getPoints(TrackPoint** out, std::int32_t* count) override { return hand(&point_, 1, out, count); }
    HRESULT getObservations(PointObservation** out, std::int32_t* count) override
    {
        return hand(&observation_, 1, out, count);
    }
    HRESULT getReferencePoints(TrackPoint** out, std::int32_t* count) override
    {
        // The type is spelled out because a plain nullptr gives the template nothing to deduce it
        // from.
        return hand<TrackPoint>(nullptr, 0, out, count);
    }
    HRESULT saveToStream(IStream*) override { return E_NOTIMPL; }
    ICameraModelProjector* getCameraModelObject() override { return projector_.get(); }
    CameraModelCode getCameraModelCode() override { return kPlaceholderCameraModelCode; }
    // Reports success but drops the code; getCameraModelCode goes on answering the placeholder's
    // constant.
    HRESULT setCameraModelCode(CameraModelCode) override { return S_OK; }
    HRESULT getInputRecordTable(IInputRecordTable** out) override
    {
        // Clears the pointer even though the call fails, so the caller is not left with an old
        // one.
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    void applyComponentSimilarity(double, const double[9], const double[3]) override {}
    const CLSID* getClassId() override { return &kNoClassId; }
    // Both extension calls succeed without touching the stream, so the placeholder adds no bytes
    // and consumes none.
    HRESULT writeExtension(IStream*) override { return S_OK; }
    HRESULT readExtension(IStream*) override { return S_OK; }

private:
    static HRESULT zeroId(GUID* out)
    {
        if (!out)
            return E_POINTER;
        *out = GUID{};
        return S_FALSE;
    }
    template <class T>
    static HRESULT hand(T* records, std::int32_t n, T** out, std::int32_t* count)
    {
        if (!out || !count)
            return E_POINTER;
        *out = records;
        *count = n;
        return S_FALSE;
    }

    // The input tag slot holds the header record {1, 1000, 1, 0}.
    InputTag header_ = {{1, 0, 0, 0, 0xE8, 0x03, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}};
    CameraRecord camera_ = defaultCamera();
    TrackPoint point_{};
    PointObservation observation_{};
    double origin_[3] = {0, 0, 0};
    double geoRotation_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    SimilarityTransform similarity_ = SimilarityTransform::identity();
    Holder<ICameraModelProjector> projector_;
};

} // namespace

HRESULT createPlaceholderComponent(IComponent** out)
{
    if (out)
        *out = nullptr;
    return createObject<IComponent, PlaceholderComponent>(out);
}

} // namespace vm
