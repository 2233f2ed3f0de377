// The whole-model operations the model tools run, each on a model and
// handing out a new model or a new vertex selection: the post-steps of the
// model or of selected parts, hole closing, the re-cut to the region boxes,
// simplification and the clean into a new model; the selections of the
// model tools and the colouring of connected components. Each routes its
// arguments to the mesh operation that does the work.
//
// Threads: every operation runs on the caller's thread and waits for the
// workers it starts.
#pragma once

#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

struct ModelPostStepParams;

// What a simplification is asked: the fraction of the triangles to keep,
// the lowest target count, the edge length limit (0: every edge) and
// whether the parts are kept.
struct ModelSimplifyParams {
    double relative;
    std::uint64_t absolute;
    double edgeLengthLimit;
    std::uint8_t preserveParts;
};

// The selected-parts post-steps with a selection, the whole-model ones
// without.
HRESULT runModelPostSteps(IReconstruction* model, const ModelPostStepParams* params, IUnknown* selection,
                          IProgressReportCallback* progress, IReconstruction** out);

// The whole model reduced, into a new model; E_INVALIDARG without
// parameters.
HRESULT simplifyWholeModel(IReconstruction* model, const ModelSimplifyParams* params, IProgressReportCallback* progress,
                           IReconstruction** out, std::uint32_t* count);

// Hole closing of the selection, or of the whole model without one.
HRESULT closeModelHoles(std::int32_t holeLimit, IReconstruction* model, IUnknown* selection,
                        IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* count);

// The selections of the model tools that need more than one selection
// job, each a new vertex selection of the model: the largest connected
// component and the whole components of a selection's vertices. Then the
// colouring of every component in place. The marginal and edge-length
// selections are mesh/selection's selectMarginalVertices and
// selectByEdgeLength; the clean into a new model and the re-cut are
// mesh/clean's cleanModelToNew and mesh/recut's recutModel.
HRESULT selectLargestModelComponent(IReconstruction* model, IProgressReportCallback* progress, ISelectionSet** out);
HRESULT growModelSelectionToComponents(IReconstruction* model, IUnknown* selection, IProgressReportCallback* progress,
                                       ISelectionSet** out);
HRESULT colourModelComponents(IReconstruction* model, IProgressReportCallback* progress);

} // namespace vm
