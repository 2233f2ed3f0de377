// The model calculation in its four modes, as the model job calls it:
//   0 calculateModelNormal: depth maps, depth samples, meshing by parts,
//     then the model clean-up;
//   1 calculatePreviewMesh: depth maps, depth samples, one preview mesh of
//     the whole region within a vertex limit;
//   2 calculatePreviewFromSparsePoints: a preview from the component's tie
//     points without a GPU, then the clean-up;
//   3 precomputeDepthMaps: the depth maps only, kept in the disk cache.
// Each model entry makes a model (a Reconstruction) and runs calculateModel,
// which runs the stages in order under weighted progress phases, measures
// them into the calculation record (seconds at offsets 24, 32 and 40) and
// checks for a cancel after each. Every phase begun is ended, also after a
// failure. The model is handed out only on success.
//
// Threads: the entries run on the job's processing thread; the stages open
// their own teams and pools and wait for them.
#pragma once

#include "applications/core/properties/property_set.h"
#include "applications/document/component/component.h"
#include "applications/mvs/records/calculation_context.h"

#include <cstdint>

namespace vm {

enum class CalculationType : std::uint32_t { Full = 0, PreviewMesh = 1, SparsePreview = 2 };

// The success status of a model whose clean-up failed: the model exists
// but its topology is defective.
inline constexpr HRESULT kModelTopologyDefective = static_cast<HRESULT>(0x05000000);

inline constexpr std::uint32_t kModelJobPhaseCode = 0x3704;
inline constexpr std::uint32_t kCalculationPhaseCode = 0x2000;
inline constexpr std::uint32_t kMeshingPhaseCode = 0x2030;

HRESULT calculateModelNormal(const ModelCalculationInputs& inputs, IPropertySet* settings, IReconstruction** out,
                             std::uint32_t* failedPartCount);
HRESULT calculatePreviewMesh(const std::uint32_t* maxVertexCount, const ModelCalculationInputs& inputs,
                             IPropertySet* settings, IReconstruction** out);
HRESULT calculatePreviewFromSparsePoints(IComponent* component, const ModelCalculationInputs& inputs,
                                         IPropertySet* settings, IReconstruction** out);
HRESULT precomputeDepthMaps(const ModelCalculationInputs& inputs, IPropertySet* settings);

// The driver. E_INVALIDARG, nothing begun, when a required input or the
// model storage is null. `component` is read by type 2, `maxVertexCount`
// by type 1, `failedPartCount` (set to 0 first) by type 0.
HRESULT calculateModel(CalculationContext& context, CalculationType type, const ModelCalculationInputs& inputs,
                       IFileDiskCache* modelStorage, IPropertySet* settings, IComponent* component,
                       const std::uint32_t* maxVertexCount, IReconstruction* reconstruction,
                       std::uint32_t* failedPartCount);

// Mode 3's driver: the depth-map stage with weight 1.0, no 0x2000 phase.
HRESULT calculateDepthMapsOnly(CalculationContext& context, const ModelCalculationInputs& inputs,
                               IPropertySet* settings, IReconstruction* reconstruction);

// The commands that start a calculation, and the mode each runs under the
// settings "MvsPreviewUseSfm" (true), "PrecomputeDepthmaps" (false) and
// "MvsNormalDoPreviewMode" (false).
// With `limits`, also the vertex limit and the decimation factor the mode
// runs with: preview "MvsPreviewMaxVetrexCountInModel" (10000000) and
// "MvsPreviewDecimationFactor" (2); normal in preview mode
// "MvsNormalMaxVetrexCountInModel" (10000000), else
// "MvsNormalMaxVetrexCountInPart" (5000000), and
// "MvsNormalDecimationFactor" (1); high 5000000 and
// "MvsHighDecimationFactor" (1).
enum class ModelCommand { Preview, NormalDetail, HighDetail };
struct CalculationLimits {
    std::uint32_t maxVertexCount;
    float decimationFactor;
};
std::uint32_t chooseCalculationMode(ModelCommand command, IPropertySet* settings, CalculationLimits* limits = nullptr);

namespace testing {
// The device calls the entries give their contexts (null: the GPU passes).
void setCalculationDeviceCalls(const DepthMapDeviceCalls* calls);
} // namespace testing

} // namespace vm
