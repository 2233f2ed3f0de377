// The 38 descriptors and the lookup by code. Slots 4 to 66 belong to the
// observation kernels, which are not part of this build: they stay null.

#include "applications/bundle/cameramodels/camera_parameter_blocks.h"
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

template <CameraModelCode Code>
constexpr CameraModelType freeDescriptor()
{
    return withBasics<Code>(modelCodeOf<Code>, listFreeParameterBlocks<Code>, updateFreeCamera<Code>);
}

template <CameraModelCode Code>
constexpr CameraModelType rigDescriptor()
{
    return withBasics<Code>(modelCodeOf<0x01000000u | Code>, listRigParameterBlocks<Code>, updateRigCamera<Code>);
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
