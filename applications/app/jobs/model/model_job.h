// The model calculation job: the three model commands (preview, normal and
// high detail) read their presets from the settings, choose the calculation
// mode, hand the current component, its cameras, tie points and the
// reconstruction region to the model engine and add the model it makes to
// the component on the main queue ("Model N"). The region is the render
// scene's "reconstruction\reconstructionBox" node, whose world matrix rows
// are the box's half-axis vectors and centre.
//
// Threads: the start functions run on any thread and post the job to the
// processing queue; the job runs there and waits for the main queue after
// adding the model, so whatever is queued behind it sees the model.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"
#include "applications/mvs/model/model_calculation.h"
#include "applications/mvs/records/calculation_records.h"

#include <cstdint>

namespace vm {

class UiServices;

// Progress stage codes of the three commands and of the calculation inside.
inline constexpr std::uint32_t kPreviewModelStage = 0x5050;
inline constexpr std::uint32_t kNormalModelStage = 0x5051;
inline constexpr std::uint32_t kHighDetailModelStage = 0x5052;
inline constexpr std::uint32_t kModelCalculationStage = 0x4999;
// No component to calculate.
inline constexpr HRESULT kNoCalculationComponent = static_cast<HRESULT>(0x82000008u);

// The depth-map preset of a command: quality level, depth-map quality and
// downscale from the settings (the high preset always downscales by 1),
// 3800 and 512; the component identifier zero.
DepthMapSettings readDepthMapPreset(ModelCommand command, IPropertySet* settings);

// The geometry record from the defaults and the settings' "MvsGeometry..."
// keys, with the command's vertex limit and decimation factor.
MvsGeometryParams readGeometrySettings(ModelCommand command, IPropertySet* settings);

// v / |v|; the zero vector stays zero, an infinite component gives NaN.
void normalizeVector3f(const float in[3], float out[3]);

// The region of a box node's world matrix (four rows: three half-axis
// vectors, then the centre): the centre, the first two rows normalised and
// their cross product, the row lengths. E_INVALIDARG, `out` untouched, for
// a row that is zero or not finite or two first rows that are parallel.
HRESULT regionBoxFromMatrix(const float matrix[16], MvsRegionBox& out);

// Row-vector product: a (local) times b (parent world).
void multiplyNodeMatrices(const float a[16], const float b[16], float out[16]);

// The region box from the scene: S_FALSE (box absent) without the node,
// E_INVALIDARG for a degenerate node.
HRESULT readSceneRegionBox(IRenderScene* scene, MvsRegionBox& out);

// Asks the availability check; for "no device" (6068) and "no sufficient
// device" (6069) shows the message first. Returns the verdict.
HRESULT checkGpuRequirements(UiServices* ui);

// The job of a command for `entry` (null: the current component).
// E_INVALIDARG when a stored depth-map setting is outside its range.
HRESULT createModelCalculationTask(ITask** out, ModelCommand command, const AppServices& services,
                                   IComponentEntry* entry);
// Runs the job on the calling thread (the processing thread), its report
// included.
HRESULT runModelCalculationTask(ITask* task);

// The commands: the GPU check when the mode needs a device (a failed check
// is returned and nothing is posted), then the job posted to the
// processing queue.
HRESULT startPreviewModel(const AppServices& services);
HRESULT startNormalModel(const AppServices& services);
HRESULT startHighDetailModel(const AppServices& services);
// The check alone, as the commands make it: S_OK when the command's mode
// needs no device.
HRESULT checkModelCommandGpu(ModelCommand command, const AppServices& services);

} // namespace vm
