// The launchers of the texturing passes: one per pass kind and
// camera-model instance. A launcher fills the pass context with the pass's
// inputs (copies of the parameter and budget records, a reference to each
// shared object and to the observations, one camera record per camera of
// the camera set, described at scale 1 with its colour weight) and
// executes the pass: the parts the pass opens score their blocks' cameras
// with those records and observations, so the camera set must describe
// the cameras in the frame the observed points are in. The pass task is
// built, run and destroyed, and its statistics are copied into the
// context whatever the outcome.
//
// A model without parts returns S_OK before anything is stored. The
// second pass never stores a depth cache. References stored before a
// failure stay in the context for the driver to release.
//
// Threads: the driver's thread.
#pragma once

#include "applications/texturing/inputs/texturing_pass_context.h"
#include "applications/texturing/passes/texturing_pass.h"

#include <cstdint>

namespace vm {

// What the driver hands a launcher.
struct TexturingPassInputs {
    const TexturingBudget* budget = nullptr;
    const TexturingParams* params = nullptr;
    IUnknown* atlas = nullptr; // the page writer
    IBlockCache* imageCache = nullptr;
    IBlockCache* depthCache = nullptr; // ignored by the second pass
    std::int32_t depthDownscale = 2;
    IUnknown* partLoader = nullptr;
    IUnknown* blockJob = nullptr;
    IImageDepthRanges* cameraSet = nullptr;
    IUnknown* partInput = nullptr;
    IModelData* modelData = nullptr;
    IReconstruction* model = nullptr;
    IProgressReportCallback* progress = nullptr;
    // The set-up's observations (an ICameraObservationSource over the
    // same cameras as the camera set), which rank the cameras of every
    // block the pass prepares; null: none.
    IUnknown* observations = nullptr;
    // The team the pass runs on.
    ParallelTeam team = ParallelTeam::one();
};

using TexturingPassLauncher = HRESULT (*)(TexturingPassContext& context, const TexturingPassInputs& inputs);

// The launcher of the pass kind for the code's camera-model instance; null
// for a code no pass serves. E_POINTER from a launcher without a model,
// budget or params; the camera set's failures unchanged.
TexturingPassLauncher texturingPassLauncher(TexturingPassKind kind, CameraModelCode code);

// Runs the pass on a filled context for the code's instance: the task's
// initialiser's failure, else the run's.
HRESULT executeTexturingPass(TexturingPassContext& context, TexturingPassKind kind, CameraModelCode code);

} // namespace vm
