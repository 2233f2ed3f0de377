// The 38 descriptors and the lookup by code. The observation kernels
// (slots 4 to 66) come from the kernel tables of their lens: every group in
// the eighteen free codes (0x401's cost, point and export kernels are
// 0x201's; 0x400's cost kernels are 0x200's); all but the camera blocks in
// their rig-mounted codes, which take their camera blocks from their lens's
// rig table. 0x01000102 has its own lens and takes every slot from its own
// table.
//
// The tables are built on first use, after the kernel tables' constant
// initialisation.

#include "applications/bundle/cameramodels/camera_parameter_blocks.h"
#include "applications/bundle/cameramodels/depth_observation_kernels.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/projection_basics.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"
#include "applications/bundle/records/camera_model_type.h"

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
CameraModelType withBasics(GetModelCode code, ListParameterBlocks list, UpdateFromStep update)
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

// The kernel table a code takes its observation kernels from, and which of
// its groups: every group for a free code, all but the camera blocks for a
// rig-mounted one (every group of its own table for the rig-mounted 0x102).
struct KernelSource {
    const CameraModelType* table;
    std::uint32_t groups;
};

KernelSource kernelSource(CameraModelCode code, bool rig)
{
    const std::uint32_t own = rig ? kSharedKernels : kAllKernels;
    switch (code) {
    case 0x000: return {&kFocalPinholeKernels, own};
    case 0x300: return {&kHeldFocalPinholeKernels, own};
    case 0x001: return {&kDivisionFocalKernels, own};
    case 0x301: return {&kHeldDivisionFocalKernels, own};
    case 0x200: return {&kFullKPinholeKernels, own};
    case 0x201: return {&kDivisionFullKKernels, own};
    case 0x100: return {&kFocalCentrePinholeKernels, own};
    case 0x101: return {&kDivisionFocalCentreKernels, own};
    case 0x102: return rig ? KernelSource{&kRigBrownFocalCentreKernels, kAllKernels}
                           : KernelSource{&kBrownFocalCentreKernels, own};
    case 0x103: return {&kBrown4FocalCentreKernels, own};
    case 0x104: return {&kBrownTangentialFocalCentreKernels, own};
    case 0x105: return {&kBrown4TangentialFocalCentreKernels, own};
    case 0x400: return {&kPinholeFreeFullKKernels, own};
    case 0x401: return {&kDivisionFreeFullKKernels, own};
    case 0x402: return {&kBrownFullKKernels, own};
    case 0x403: return {&kBrown4FullKKernels, own};
    case 0x404: return {&kBrownTangentialFullKKernels, own};
    case 0x405: return {&kBrown4TangentialFullKKernels, own};
    default: return {nullptr, 0};
    }
}

void installKernels(CameraModelType& d, CameraModelCode code, bool rig)
{
    const KernelSource source = kernelSource(code, rig);
    if (source.table)
        copyObservationKernels(d, *source.table, source.groups);
}

// The rig table of a lens code's camera blocks, or null (0x102's rig code
// has them in its own table).
const CameraModelType* rigCameraBlocks(CameraModelCode code)
{
    switch (code) {
    case 0x000: return &kRigFocalPinholeKernels;
    case 0x300: return &kRigHeldFocalPinholeKernels;
    case 0x200: return &kRigFullKPinholeKernels;
    case 0x001: return &kRigDivisionFocalKernels;
    case 0x301: return &kRigHeldDivisionFocalKernels;
    case 0x201: return &kRigDivisionFullKKernels;
    case 0x100: return &kRigFocalCentrePinholeKernels;
    case 0x101: return &kRigDivisionFocalCentreKernels;
    case 0x401: return &kRigDivisionFreeFullKKernels;
    case 0x103: return &kRigBrown4FocalCentreKernels;
    case 0x104: return &kRigBrownTangentialFocalCentreKernels;
    case 0x105: return &kRigBrown4TangentialFocalCentreKernels;
    case 0x400: return &kRigPinholeFreeFullKKernels;
    case 0x402: return &kRigBrownFullKKernels;
    case 0x403: return &kRigBrown4FullKKernels;
    case 0x404: return &kRigBrownTangentialFullKKernels;
    case 0x405: return &kRigBrown4TangentialFullKKernels;
    default: return nullptr;
    }
}

template <CameraModelCode Code>
CameraModelType freeDescriptor()
{
    CameraModelType d = withBasics<Code>(modelCodeOf<Code>, listFreeParameterBlocks<Code>, updateFreeCamera<Code>);
    installKernels(d, Code, false);
    return d;
}

template <CameraModelCode Code>
CameraModelType rigDescriptor()
{
    CameraModelType d =
        withBasics<Code>(modelCodeOf<0x01000000u | Code>, listRigParameterBlocks<Code>, updateRigCamera<Code>);
    installKernels(d, Code, true);
    if (const CameraModelType* blocks = rigCameraBlocks(Code))
        copyObservationKernels(d, *blocks, kCameraBlockKernels);
    return d;
}

CameraModelType rigBrown3Descriptor()
{
    CameraModelType d = rigDescriptor<0x102>();
    d.backProjectObservation = rigBrown3BackProject;
    d.observationCameraRay = rigBrown3CameraRay;
    d.projectPoint = projectRigBrown3Point;
    d.squaredReprojectionError = rigBrown3SquaredError;
    return d;
}

CameraModelType depthDescriptor()
{
    CameraModelType d = withBasics<0x300>(modelCodeOf<0x02000300u>, listDepthParameterBlocks<0x300>,
                                          updateFreeCamera<0x300>);
    d.squaredReprojectionError = depthSquaredError;
    copyObservationKernels(d, kDepthKernels, kAllKernels);
    return d;
}

CameraModelType rigDepthDescriptor()
{
    CameraModelType d = depthDescriptor();
    d.getModelCode = modelCodeOf<0x03000300u>;
    d.listParameterBlocks = listRigDepthParameterBlocks<0x300>;
    d.updateFromStep = updateRigCamera<0x300>;
    copyObservationKernels(d, kRigDepthCameraBlockKernels, kCameraBlockKernels);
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
auto makeFree(std::index_sequence<I...>)
{
    return std::array<CameraModelType, sizeof...(I)>{freeDescriptor<kCameraModelCodes[I]>()...};
}

template <std::size_t... I>
auto makeRig(std::index_sequence<I...>)
{
    return std::array<CameraModelType, sizeof...(I)>{
        (kCameraModelCodes[I] == 0x102 ? rigBrown3Descriptor() : rigDescriptor<kCameraModelCodes[I]>())...};
}

struct Descriptors {
    std::array<CameraModelType, 18> free = makeFree(std::make_index_sequence<18>());
    std::array<CameraModelType, 18> rig = makeRig(std::make_index_sequence<18>());
    CameraModelType depth = depthDescriptor();
    CameraModelType rigDepth = rigDepthDescriptor();
};

const Descriptors& descriptors()
{
    static const Descriptors table;
    return table;
}

} // namespace

const CameraModelType* getCameraModelType(CameraModelCode code)
{
    const CameraModelCode low = code & 0x00FFFFFFu;
    const Descriptors& all = descriptors();
    switch (cameraModelFamily(code)) {
    case kFamilyRig: {
        const int i = freeIndex(low);
        return i < 0 ? nullptr : &all.rig[i];
    }
    case kFamilyDepthResidual2:
        return low == 0x300 ? &all.depth : nullptr;
    case kFamilyDepthResidual3:
        return low == 0x300 ? &all.rigDepth : nullptr;
    default: {
        const int i = freeIndex(low);
        return i < 0 ? nullptr : &all.free[i];
    }
    }
}

} // namespace vm
