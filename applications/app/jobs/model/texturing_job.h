// The texturing job: a model is given texture coordinates when it has none
// (or when the caller forces a new unwrap), textured from the photographs
// of its component and, when the settings ask, its vertices recoloured from
// the new texture. Afterwards the model's component hears 0x5092 {entry,
// model}, the sparse points are hidden, the model is shown and the project
// is marked modified.
//
// Everything runs in progress stage 7 ("Texturing Model"): the unwrap, the
// texturing and the recolouring each in an inner stage 7 of their weight
// (see texturingJobWeights); the unwrap job's own stages nest inside its
// share.
//
// The commands: `textureModel` takes the given or the current model, reads
// the texturing parameters and posts the job. A failed GPU check ends the
// interactive command with S_OK (the check showed its message); the
// batch's call answers the check's verdict instead and gets the job back to
// run in its own step.
//
// Threads: the start functions run on any thread; the job on the
// processing thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"
#include "applications/document/model/model_document.h"
#include "applications/texturing/inputs/texturing_pass_context.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kTexturingJobStage = 7;

// The shares of the job's three steps (0 for a step that does not run).
struct TexturingJobWeights {
    float unwrap;
    float texturing;
    float recolour;
};

// With texture coordinates and no forced unwrap: texturing 0.9 and
// recolouring 0.1, or texturing alone 1.0. Otherwise unwrap 0.2, texturing
// 0.7 and recolouring 0.1, or unwrap 0.2 and texturing 0.8.
TexturingJobWeights texturingJobWeights(bool hasTextureCoordinates, bool forceUnwrap, bool recolour);

// Whether some part of the model has a texture map.
bool modelHasTextureCoordinates(IModelDocument* model);

// The texturing parameters of `model` from the settings: the texture export
// record over the model's component (its colouring record, atlas
// downscale, memory budget and the fill-in and recolour flags), the
// texturing type ("MvsColoringTexturingType", 1) and style
// ("MvsColoringTexturingStyle", 2). E_INVALIDARG for a null argument; the
// component lookup's and the colouring reader's failures are returned.
HRESULT readTexturingParams(const AppServices& services, IPropertySet* settings, IModelDocument* model,
                            TexturingParams& out);

// The job over `model` with the settings set and the parameters (copied).
// E_INVALIDARG when one of the services it uses (the queues, the
// broadcast, the settings stores, the project state, the stores and the
// component list), the scene target, the settings or the model is missing.
HRESULT createTexturingJobTask(ITask** out, const AppServices& services, IUnknown* sceneTarget, IPropertySet* settings,
                               IModelDocument* model, const TexturingParams& params, bool forceUnwrap);
// The three starts: the batch command (no forced unwrap), the unwrap panel
// (always a new unwrap) and the model panel (the caller's choice); each
// with the application's settings store and render scene.
HRESULT createBatchTexturingJob(ITask** out, const AppServices& services, IModelDocument* model,
                                const TexturingParams& params);
HRESULT createUnwrapPanelTexturingJob(ITask** out, const AppServices& services, IModelDocument* model,
                                      const TexturingParams& params);
HRESULT createModelPanelTexturingJob(ITask** out, const AppServices& services, IModelDocument* model,
                                     const TexturingParams& params, bool forceUnwrap);

// The settings of a texturing run within limits: a private copy of `store`
// with "unwrapMaxTexResolution" and "unwrapMaximalTexCount" set to `side`
// and `count` (at most the largest 32-bit signed value). The store itself
// is never written: the window reads it meanwhile, and a crash would leave
// the limits stored as the user's choice.
HRESULT createTexturingLimitSettings(IPropertySet* store, std::uint32_t count, std::uint32_t side, IPropertySet** out);
// Textures `model` anew (a new unwrap) with at most `count` textures of
// `side` texels on the calling thread, reading the application's settings
// through such a private copy. E_INVALIDARG without the settings stores or
// the model; else the parameters' or the job's result.
HRESULT retextureWithinLimits(const AppServices& services, std::uint32_t count, std::uint32_t side,
                              IModelDocument* model, IProgressReportCallback* sink);

// The GPU check as the texturing commands make it: the verdict, with the
// message for a missing or weak device.
HRESULT checkTexturingGpu(IAppShell* shell);

// The texturing command. `ask`: a textured model whose texturing style is
// neither 3 nor 4 asks whether to unwrap again (Yes unwraps, No keeps the
// unwrap, any other answer stops with S_OK). Without a model and without a
// current one, "Model not selected" is shown and the failure returned.
// With `batchJob` the GPU check's failure is the answer and the job is
// handed back instead of posted.
HRESULT textureModel(bool ask, const AppServices& services, IModelDocument* model, ITask** batchJob = nullptr);
HRESULT textureModelAsking(const AppServices& services);
HRESULT startTexturing(const AppServices& services, IModelDocument* model);
// The batch's texturing: `model`, or the current model when the step runs
// (null), the job run on the calling thread; the GPU check's verdict fails
// it.
HRESULT runBatchTexturing(const AppServices& services, IModelDocument* model = nullptr);

} // namespace vm
