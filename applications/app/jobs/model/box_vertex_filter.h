// Selecting the active model's vertices by the reconstruction box: the
// vertices inside the box ("reconstruction\reconstructionBox" of the render
// scene, the cube from -1 to 1 of its world transform), or those outside
// it, combined with the current model selection by a mode of
// `applyModelSelection` (1 union, 3 difference for the box selection
// panel's buttons). The change is the undoable "Set Vertex Selection".
//
// Threads: the command and the task run on the main thread; the batch
// posts the task from its step and waits for the main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/task.h"

#include <cstdint>

namespace vm {

struct IReconstruction;
struct IRenderScene;

inline constexpr std::uint32_t kReconstructionMissingTitle = 6173;
inline constexpr std::uint32_t kReconstructionMissingText = 6174;
inline constexpr std::uint32_t kFilterModelNotSelectedTitle = 6171;
inline constexpr std::uint32_t kFilterModelNotSelectedText = 6172;
inline constexpr std::uint32_t kRegionMissingTitle = 6622;
inline constexpr std::uint32_t kRegionMissingText = 6623;

// The box's frame (the cube from -1 to 1) in the local frame of the node
// at `modelPath`: the box's world transform times the inverse of the
// model node's. E_FAIL for a missing node (the model's first, then the
// box), the inversion's failure for a singular model transform.
HRESULT boxInModelFrame(IRenderScene* scene, const char16_t* modelPath, float out[16]);

// The vertices of `model` inside the box (a point p belongs when every
// coordinate of p times the inverse of `box` lies in [-1, 1]); with
// `outside` the complement view of that selection. E_INVALIDARG without a
// model or for a singular box.
HRESULT selectVerticesInBox(IReconstruction* model, const float box[16], bool outside, ISelectionSet** out);

// The task: with `box` and `model` null they are read when it runs (the
// active model and the box of that moment); E_INVALIDARG without the
// queues, the components or the views.
HRESULT createBoxVertexFilterTask(ITask** out, const AppServices& services, std::int32_t mode, std::uint32_t outside,
                                  const float* box, const GUID* model);

// The handler of the box selection panel's four buttons (outside 0 or 1,
// mode 1 or 3): checks the current component and its reconstruction
// ("Reconstruction Missing"), the active model's node ("Model Not
// Selected"), and the box (without one, the "Reconstruction Region
// Missing" notification and the region step for the component instead,
// with no selection change); then posts the task with the box in the
// model's frame. The first failure, else the submission's result.
HRESULT filterModelByBox(const AppServices& services, std::uint32_t outside, std::int32_t mode);

// The task with neither box nor model, submitted to the main queue (the
// batch keywords, mode 1).
HRESULT postBoxVertexFilter(const AppServices& services, std::uint32_t outside, std::int32_t mode);

} // namespace vm
