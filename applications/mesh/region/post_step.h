// The post-step of a model stored as parts, or of the region a selection
// covers: every part smoothed on its own (its shared seam vertices fixed,
// so the parts stay joined) and, when asked, recoloured from its vertex
// normals under up to four lights.
#pragma once

#include "applications/core/pools/pool_task.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/model_store_types.h"
#include "applications/mesh/processor/model_processor.h"

#include <cstdint>

namespace vm {

struct ModelPostStepParams {
    // 1: recolour the vertices from their normals; 0: keep the colours.
    std::uint8_t shading;
    Float4 lightDirections[4]; // x, y, z used
    Float4 lightColours[4];
    Float4 baseColour;
    // The smoothing: order (0 second, 1 first), vertex filter (0 all, 1
    // inner, 2 border), weight and pass count.
    std::uint32_t order;
    std::uint32_t filter;
    float weight;
    std::uint32_t iterations;
};

// One part: smoothed on `team`, its box recomputed, stored with new shaded
// colours (shading 1) or its own. E_INVALIDARG without processor or
// parameters (the parameters are copied).
HRESULT createPostStepJob(IPoolTask** out, std::uint32_t part, ModelProcessor* processor,
                          const ModelPostStepParams* params, ParallelTeam team);
// One post-step job per part through the processor, each handed its share
// of the calling thread's team (partJobTeam), so that the parts smoothed
// side by side never hold more threads than the team.
HRESULT runPostStepJobs(ModelProcessor& processor, const ModelPostStepParams& params,
                        IProgressReportCallback* progress);
// The post-step of every part into a new model; the source stays as it was.
HRESULT runPostStepOnModel(IReconstruction* model, const ModelPostStepParams* params, IProgressReportCallback* progress,
                           IReconstruction** out);
// The post-step of the selected region only: the region is cut out into a
// working copy (its cut line fixed), post-stepped part by part and merged
// back into the source's parts, into a new model. Vertices outside the
// selection keep their positions bit for bit. E_INVALIDARG without model,
// parameters or a model selection.
HRESULT runPostStepOnSelection(IReconstruction* model, const ModelPostStepParams* params, IUnknown* selection,
                               IProgressReportCallback* progress, IReconstruction** out);

} // namespace vm
