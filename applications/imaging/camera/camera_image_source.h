// The camera image source: the registered cameras of one component
// described in pixels for the stages that work with images after alignment
// (depth maps, meshing, texturing, orthophotos, thumbnails, exports). Per
// camera it gives the pose (optionally re-expressed for another placement
// of the component and measured from another origin), the intrinsics in
// pixels of the image at a chosen downscale, the window matrix of the
// undistorted image of that size, and a usage record (meshing, texturing,
// weights) computed once at creation. A camera's image is found through its
// record's input index in the front end's input list.
//
// Threads: nothing but the reference count changes after creation; every
// slot may run on several threads at once.
#pragma once

#include "applications/core/math/similarity_transform.h"
#include "applications/imaging/camera/component_cameras.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

// The kind (getClassId) of a laser-scan input.
inline constexpr GUID kLaserScanInputKind = makeGuid("41320D78-E976-46E2-8215-731F5F2F0DCE");

struct CameraDescription {
    // The undistorted image's window matrix: ideal normalised coordinates
    // to pixels of the described size.
    Matrix3 undistortedMatrix;
    // Camera point = R X + t.
    Matrix3 rotation;
    Vector3 translation;
    // Focal length and principal point in pixels of the described image,
    // the principal point from its top-left corner; the rest as recorded.
    CameraIntrinsics intrinsics;
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(CameraDescription) == 264);

struct CameraUsage {
    std::uint8_t imageMeshing; // meshing from the image (not a laser scan)
    std::uint8_t texturing;
    std::uint8_t scanMeshing;  // meshing from a laser scan
    float colorsWeight;
    float depthsWeight;
    std::uint32_t depthMapDownscale;
};
static_assert(sizeof(CameraUsage) == 16);

// Camera indices: a negative index means camera 0 (GetInputIndex excepted);
// an index at or beyond the count gives the component's E_INVALIDARG.
struct ICameraImageSource : IUnknown {
    static constexpr IID IID_ = makeGuid("4804E82C-BF1C-4963-8569-52C668471775");

    virtual std::uint32_t GetCount() = 0;
    // The camera at an image size of W / downscale x H / downscale (integer
    // division), with the pose moved to measure from `originOffset` when one
    // is given (t + R p). Downscale 0 gives E_INVALIDARG. A camera whose
    // undistorted geometry is unusable (focal 0, an image smaller than the
    // downscale) gets a zero window matrix. Failures of the component, the
    // input list and the undistorted source's creation are returned.
    virtual HRESULT GetCameraDescription(std::int32_t cameraIndex, const Vector3* originOffset,
                                         std::uint32_t downscale, CameraDescription* out) = 0;
    virtual HRESULT GetCameraUsage(std::int32_t cameraIndex, CameraUsage* out) = 0;
    // The component's camera-model code with the intrinsic form turned into
    // the one of a pixel description: forms 0, 1 and 3 become 1 (focal and
    // principal point), every other form 4.
    virtual CameraModelCode GetPixelModelCode() = 0;
};

// The second interface of the camera image source.
struct ICameraInputMap : IUnknown {
    static constexpr IID IID_ = makeGuid("8F5AC159-6AF3-4117-A204-94A51DF048EC");
    // E_POINTER for a null out pointer, E_FAIL when there is none.
    virtual HRESULT GetInputList(ISfmPipeline** out) = 0;
    // The input index of the camera's record; the index goes to the
    // component unchanged (as unsigned).
    virtual HRESULT GetInputIndex(std::int32_t cameraIndex, std::uint32_t* out) = 0;
};

// The pixel description's model code of a component's code.
CameraModelCode pixelModelCode(CameraModelCode code);

// `transform` (null: none) is where the component is to be placed: poses
// are re-expressed for it relative to the component's own similarity.
// Computes every camera's usage record; the first camera that fails stops
// the creation with its result. E_POINTER for a null out pointer,
// E_INVALIDARG for a null input list or component.
HRESULT createCameraImageSource(ICameraImageSource** out, const SimilarityTransform* transform,
                                ISfmPipeline* inputList, IComponentCameras* component);

} // namespace vm
