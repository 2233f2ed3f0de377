// The ortho projection task: a new orthographic projection calculated from
// a model on the processing queue. Set up on the calling thread, it finds
// the model ("selected": the active item, whose name and id are written
// back into the parameters; otherwise by the parameters' model id, then by
// their model name), rebases the region onto the model's component, takes
// the view frame of the region's box from the parameters' box side with
// their raster size and builds the calculation input (georeferenced in the
// region's system when the region is; vertex colours when the colour source
// is "coloring"; the parameters' back-face type and colour). Its run
// calculates the projection from the whole model inside stages 0x5054 and
// 0x3200 and adds an ortho document of the parameters, the region and the
// projection to the model's component through the main queue; a failure
// adds nothing. The project is marked modified after every run.
#pragma once

#include "applications/core/tasks/task.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/reconstruction_region.h"

namespace vm {

class ApplicationContext;

inline constexpr std::uint32_t kOrthoProjectionJobStage = 0x5054;
inline constexpr std::uint32_t kOrthoCalculationStage = 0x3200;

// E_UNEXPECTED without parameters or region; the model look-up's failure;
// the frame's and the input's failures.
HRESULT createOrthoProjectionTask(ITask** out, ApplicationContext* context, IOrthoParameters* parameters,
                                  IReconstructionRegion* region);
// Creates the task and posts it to the processing queue.
HRESULT postOrthoProjectionTask(ApplicationContext* context, IOrthoParameters* parameters,
                                IReconstructionRegion* region);
// The task's run on the calling thread.
HRESULT runOrthoProjectionTask(ITask* task);

} // namespace vm
