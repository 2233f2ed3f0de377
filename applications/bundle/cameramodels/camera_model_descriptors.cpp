// The 38 descriptors and the lookup by code. The observation kernels
// (slots 4 to 66) of the fixed full-K pinhole lens are installed where a
// code shares them: all of them in 0x200; the cost kernels in 0x400 and
// 0x01000400; all but the camera-block kernels in 0x01000200. The other
// slots stay null: their kernels are not part of this build, and the
// adjuster refuses a problem that would reach one.

#include "applications/bundle/cameramodels/camera_parameter_blocks.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/projection_basics.h"
#include "applications/bundle/solver/camera_model_type.h"

#include <array>
#include <utility>

namespace vm {
namespace {

template <CameraModelCode Code>
CameraModelCode modelCodeOf()
{
    return Code;
}

template <CameraModelCode Code>
constexpr CameraModelType withBasics(GetModelCode code, ListParameterBlocks list, UpdateFromStep update)
{
    using Basics = ProjectionBasics<basicSetCode(Code)>;
    return CameraModelType{
        .getModelCode = code,
        .getRigLink = getRigLink,
        .listParameterBlocks = list,
        .reserved0 = nullptr,
        .updateFromStep = update,
        .reserved1 = nullptr,
        .backProjectObservation = Basics::backProjectObservation,
        .observationCameraRay = Basics::observationCameraRay,
        .projectPoint = Basics::projectPoint,
        .squaredReprojectionError = Basics::squaredReprojectionError,
        .observationCost = {},
        .observationCostAndError = {},
        .accumulatePointBlock = {},
        .accumulateCameraPointBlocks = {},
        .accumulateCameraBlock = {},
        .observationJacobian = {},
    };
}

// The kernel groups of the fixed full-K lens that a free or rig-mounted
// code takes.
constexpr std::uint32_t fullKGroups(CameraModelCode code, bool rig)
{
    if (code == 0x200)
        return rig ? (kCostKernels | kPointBlockKernels | kJacobianKernels)
                   : (kCostKernels | kPointBlockKernels | kCameraBlockKernels | kJacobianKernels);
    if (code == 0x400)
        return kCostKernels;
    return 0;
}

template <CameraModelCode Code>
constexpr CameraModelType freeDescriptor()
{
    CameraModelType d = withBasics<Code>(modelCodeOf<Code>, listFreeParameterBlocks<Code>, updateFreeCamera<Code>);
    installObservationKernels<FixedFullKLensBinding>(d, fullKGroups(Code, false));
    return d;
}

template <CameraModelCode Code>
constexpr CameraModelType rigDescriptor()
{
    CameraModelType d =
        withBasics<Code>(modelCodeOf<0x01000000u | Code>, listRigParameterBlocks<Code>, updateRigCamera<Code>);
    installObservationKernels<FixedFullKLensBinding>(d, fullKGroups(Code, true));
    return d;
}

constexpr CameraModelType rigBrown3Descriptor()
{
    CameraModelType d = rigDescriptor<0x102>();
    d.backProjectObservation = rigBrown3BackProject;
    d.observationCameraRay = rigBrown3CameraRay;
    d.projectPoint = projectRigBrown3Point;
    d.squaredReprojectionError = rigBrown3SquaredError;
    return d;
}

constexpr CameraModelType depthDescriptor()
{
    CameraModelType d = withBasics<0x300>(modelCodeOf<0x02000300u>, listDepthParameterBlocks<0x300>,
                                          updateFreeCamera<0x300>);
    d.squaredReprojectionError = depthSquaredError;
    return d;
}

constexpr CameraModelType rigDepthDescriptor()
{
    CameraModelType d = depthDescriptor();
    d.getModelCode = modelCodeOf<0x03000300u>;
    d.listParameterBlocks = listRigDepthParameterBlocks<0x300>;
    d.updateFromStep = updateRigCamera<0x300>;
    return d;
}

// Index of a free code among the eighteen, or -1.
constexpr int freeIndex(CameraModelCode low)
{
    for (int i = 0; i < 18; ++i)
        if (kCameraModelCodes[i] == low)
            return i;
    return -1;
}

template <std::size_t... I>
constexpr auto makeFree(std::index_sequence<I...>)
{
    return std::array<CameraModelType, sizeof...(I)>{freeDescriptor<kCameraModelCodes[I]>()...};
}

template <std::size_t... I>
constexpr auto makeRig(std::index_sequence<I...>)
{
    return std::array<CameraModelType, sizeof...(I)>{
        (kCameraModelCodes[I] == 0x102 ? rigBrown3Descriptor() : rigDescriptor<kCameraModelCodes[I]>())...};
}

constexpr std::array<CameraModelType, 18> kFreeDescriptors = makeFree(std::make_index_sequence<18>());
constexpr std::array<CameraModelType, 18> kRigDescriptors = makeRig(std::make_index_sequence<18>());
constexpr CameraModelType kDepthDescriptor = depthDescriptor();
constexpr CameraModelType kRigDepthDescriptor = rigDepthDescriptor();

} // namespace

const CameraModelType* getCameraModelType(CameraModelCode code)
{
    const CameraModelCode low = code & 0x00FFFFFFu;
    switch (cameraModelFamily(code)) {
    case kFamilyRig: {
        const int i = freeIndex(low);
        return i < 0 ? nullptr : &kRigDescriptors[i];
    }
    case kFamilyDepthResidual2:
        return low == 0x300 ? &kDepthDescriptor : nullptr;
    case kFamilyDepthResidual3:
        return low == 0x300 ? &kRigDepthDescriptor : nullptr;
    default: {
        const int i = freeIndex(low);
        return i < 0 ? nullptr : &kFreeDescriptors[i];
    }
    }
}

} // namespace vm
