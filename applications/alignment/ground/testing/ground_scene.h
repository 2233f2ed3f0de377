// An in-memory component with cameras and tie points, and a front end whose
// inputs report an image orientation, for the tests and probes of the
// ground frame.
#pragma once

#include "applications/document/component/component.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "applications/imaging/input/image_input.h"

#include <cstdint>
#include <vector>

namespace vm::testing {

// An image input that answers the metadata interface with a set orientation
// (or a set failure); every other operation answers a harmless constant.
class OrientedImageInput final : public ComObject<OrientedImageInput, IImageInput, IImageMetadata> {
public:
    // Takes the answer and its result code separately, so an input can be made that reports a
    // failure instead of an orientation.
    HRESULT init(std::int32_t orientationValue, HRESULT result)
    {
        orientation = orientationValue;
        orientationResult = result;
        return S_OK;
    }

    // IImageMetadata
    GUID getPixelFormat() override { return GUID{}; }
    float getFocalLengthMm() override { return 0.0f; }
    const char16_t* getCameraName() override { return u""; }
    const char16_t* getSerialNumber() override { return u""; }
    const char16_t* getLensName() override { return u""; }
    const char16_t* getLensSerialNumber() override { return u""; }
    // The estimator gets here by querying the input for IImageMetadata. A failing result leaves
    // `out` untouched, and the estimator then treats the image as upright.
    HRESULT getOrientation(std::int32_t* out) override
    {
        if (!out)
            return E_POINTER;
        if (FAILED(orientationResult))
            return orientationResult;
        *out = orientation;
        return S_OK;
    }
    HRESULT getCaptureTime(FILETIME*) override { return E_FAIL; }

    // IImageInput
    HRESULT getCacheKey(char16_t*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT getSize(std::uint32_t* w, std::uint32_t* h) override
    {
        if (!w || !h)
            return E_POINTER;
        *w = 4000;
        *h = 3000;
        return S_OK;
    }
    float getScale() override { return 1.0f; }
    HRESULT getFeatureArray(std::uint32_t, IFeatureArray** out) override
    {
        // The comma expression clears the output before yielding E_FAIL, so a caller never reads
        // an old pointer.
        return out ? (*out = nullptr, E_FAIL) : E_POINTER;
    }
    HRESULT setFeatureArray(IFeatureArray*) override { return E_NOTIMPL; }
    HRESULT setContentTag(std::uint32_t) override { return S_OK; }
    std::uint32_t getFeatureMask() override { return 0; }
    std::uint32_t getFeatureCount() override { return 0; }
    HRESULT setContentTagOnly(std::uint32_t) override { return S_OK; }
    std::uint32_t getInputFlags() override { return 0; }
    // The same index for every instance, whatever its place in a scene; the link from a camera to
    // its input is the record's inputIndex.
    std::int32_t getInputIndex() override { return 0; }
    float getTexturingWeight() override { return 1.0f; }
    HRESULT setTexturingWeight(float) override { return S_OK; }
    float getMeshingWeight() override { return 1.0f; }
    HRESULT setMeshingWeight(float) override { return S_OK; }
    std::int32_t getDepthMapDownscale() override { return 1; }
    HRESULT setDepthMapDownscale(std::int32_t) override { return S_OK; }
    HRESULT setInputFlags(std::uint32_t) override { return S_OK; }
    HRESULT dropFeatureArrays(std::uint32_t) override { return S_OK; }
    HRESULT writeFeatureArrays(IStream*) override { return E_NOTIMPL; }
    HRESULT readFeatureArrays(IStream*) override { return E_NOTIMPL; }
    const char16_t* getPath() override { return u""; }
    HRESULT getClassId(GUID* id) override
    {
        if (!id)
            return E_POINTER;
        *id = GUID{};
        return S_OK;
    }
    HRESULT getRig(GUID*, GUID*, std::int32_t*) override { return E_FAIL; }
    HRESULT setRig(const GUID&, const GUID&, std::int32_t) override { return E_NOTIMPL; }
    HRESULT getCalibrationPrior(double*, std::uint32_t*, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT setPosePrior(const double*, std::uint32_t, ICoordinateSystem*) override { return E_NOTIMPL; }
    HRESULT getPosePrior(double*, std::uint32_t*, ICoordinateSystem**) override { return E_FAIL; }
    HRESULT setSidecarPoseFlags(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT getSidecarPose(double*, std::uint32_t*, GUID*, std::uint64_t*) override { return E_FAIL; }
    HRESULT setLabel(const char16_t*) override { return S_OK; }
    const char16_t* getLabel() override { return nullptr; }

    // Both fields are public, so a test can change what an input reports after it has been
    // created.
    std::int32_t orientation = 1;
    HRESULT orientationResult = S_OK;
};

// The rows of `rotation` are the camera's axes in world coordinates, and the third is the viewing
// direction. Rows (1, 0, 0), (0, -1, 0), (0, 0, -1) make a camera that looks straight down the z
// axis.
struct SceneCamera {
    double rotation[9]; // world to camera, row-major
    double translation[3];
    std::int32_t orientation;
};

// The coordinates are homogeneous, so a plain point needs w = 1. More than 2 observations give a
// point full weight in the estimator's principal axes, and over 100 valid points are needed before
// it computes a ground offset.
struct ScenePoint {
    double x, y, z, w;
    std::uint32_t observations;
    std::uint32_t flags;
};

// Camera i uses input i; each input reports the camera's orientation.
inline HRESULT makeGroundScene(const std::vector<SceneCamera>& cameras, const std::vector<ScenePoint>& points,
                               IComponent** component, ISfmPipeline** frontEnd)
{
    Holder<IInputRecordTable> table;
    VM_RETURN_IF_FAILED(createInputRecordTable(table.put()));
    Holder<IComponent> made;
    // The numbers of cameras and points are fixed here; the loops below fill in the entries.
    VM_RETURN_IF_FAILED(createComponent(GUID{}, 0x101, cameras.size(), points.size(), 0, 0, table.get(), made.put()));
    Holder<FakeSfmPipeline> inputs;
    // The extra parentheses keep the comma between the template arguments from being read as a
    // separator of macro arguments.
    VM_RETURN_IF_FAILED((createObject<FakeSfmPipeline, FakeSfmPipeline>(inputs.put())));
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        CameraRecord record{};
        for (int k = 0; k < 9; ++k)
            record.rotation.m[k] = cameras[i].rotation[k];
        record.translation = {cameras[i].translation[0], cameras[i].translation[1], cameras[i].translation[2]};
        record.intrinsics = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        // Must equal the position at which this camera's input is appended below, because the
        // estimator looks the input up by this index.
        record.inputIndex = static_cast<std::uint32_t>(i);
        setCalibrationGroup(record, kNoCameraGroup);
        record.distortionGroup = kNoCameraGroup;
        VM_RETURN_IF_FAILED(made->setCamera(static_cast<std::uint32_t>(i), record));
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(
            (createObject<ISfmInput, OrientedImageInput>(input.put(), cameras[i].orientation, S_OK)));
        inputs->inputs.push_back(input);
    }
    TrackPoint* stored = nullptr;
    std::int32_t count = 0;
    // The points are written straight into the component's own array. An estimator made from the
    // component takes this array when it is created.
    VM_RETURN_IF_FAILED(made->getPoints(&stored, &count));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ScenePoint& p = points[i];
        // The order differs from ScenePoint: here the flags come before the observation count, so
        // swapping them would compile but alter which points count.
        stored[i] = TrackPoint{{p.x, p.y, p.z, p.w}, 0, p.flags, p.observations, -1, nullptr};
    }
    *component = made.detach();
    *frontEnd = inputs.detach();
    // Both outputs are set only once everything has succeeded, and each hands its reference to the
    // caller. An earlier failure leaves them as they were.
    return S_OK;
}

} // namespace vm::testing
