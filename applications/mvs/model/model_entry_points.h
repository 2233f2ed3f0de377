// The model-level entries other subsystems call: the clean-up that follows
// a calculation, the post-steps of a model or of selected parts, hole
// closing, and the import of a model file into a component's frame. They
// only route their arguments to the whole-model mesh operations and the
// model import, which are reached through `modelOperationCalls()`. Until
// those are linked in, the built-in clean-up succeeds without changing the
// model and every other operation answers E_NOTIMPL.
//
// Threads: the entries run on the caller's thread; set the calls only while
// no entry runs.
#pragma once

#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/component/component.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

// Parameters of the post-steps and of an import; the engine only passes
// them on.
struct ModelPostStepParams;
struct ModelImportOptions;

// What a simplification is asked: the fraction of the triangles to keep,
// the lowest target count, the edge length limit (0: every edge) and
// whether the parts are kept.
struct ModelSimplifyParams {
    double relative;
    std::uint64_t absolute;
    double edgeLengthLimit;
    std::uint8_t preserveParts;
};

struct ModelOperationCalls {
    HRESULT (*cleanModelInPlace)(IReconstruction* model, IProgressReportCallback* progress);
    HRESULT (*runPostStepOnModel)(IReconstruction* model, const ModelPostStepParams* params,
                                  IProgressReportCallback* progress, IReconstruction** out);
    HRESULT (*runPostStepOnSelection)(IReconstruction* model, const ModelPostStepParams* params, IUnknown* selection,
                                      IProgressReportCallback* progress, IReconstruction** out);
    HRESULT (*closeHolesInModel)(std::int32_t holeLimit, IReconstruction* model, IProgressReportCallback* progress,
                                 IReconstruction** out, std::uint32_t* count);
    HRESULT (*closeHolesInSelection)(std::int32_t holeLimit, IReconstruction* model, IUnknown* selection,
                                     IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* count);
    // The model file read into the frame of the similarity transform
    // (13 doubles) of the component with the identifier.
    HRESULT (*importModelFile)(const char16_t* path, const double transform[13], const ModelImportOptions* options,
                               std::int32_t flags, const GUID& componentId, IProgressReportCallback* progress,
                               IUnknown* cameraImages, IReconstruction** out);
    // Every part cut to its region box, into a new model.
    HRESULT (*recutModel)(IReconstruction* model, IProgressReportCallback* progress, IReconstruction** out,
                          std::uint32_t* count);
    // The whole model reduced, into a new model.
    HRESULT (*simplifyModel)(IReconstruction* model, const ModelSimplifyParams* params,
                             IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* count);
    // The selections of the model tools, each a new vertex selection of
    // the model: the vertices outside its box shrunk by a thousandth, the
    // largest connected component, the vertices of triangles with an edge
    // longer (mode 0) or shorter (mode 1) than the threshold, and the
    // whole components of a selection's vertices. Then the colouring of
    // every component in place.
    HRESULT (*selectMarginalVertices)(IReconstruction* model, IProgressReportCallback* progress,
                                      ISelectionSet** out) = nullptr;
    HRESULT (*selectMaximalComponent)(IReconstruction* model, IProgressReportCallback* progress,
                                      ISelectionSet** out) = nullptr;
    HRESULT (*selectByEdgeLength)(double threshold, std::uint32_t mode, IReconstruction* model,
                                  IProgressReportCallback* progress, ISelectionSet** out) = nullptr;
    HRESULT (*selectConnectedComponents)(IReconstruction* model, IUnknown* selection, IProgressReportCallback* progress,
                                         ISelectionSet** out) = nullptr;
    HRESULT (*colourConnectedComponents)(IReconstruction* model, IProgressReportCallback* progress) = nullptr;
    // The model cleaned (keys renumbered, non-manifold places split, small
    // holes closed), into a new model.
    HRESULT (*cleanModelToNew)(IReconstruction* model, IProgressReportCallback* progress, IReconstruction** out,
                               std::uint32_t* count) = nullptr;
};

const ModelOperationCalls& modelOperationCalls();
// The calls answered before anything is installed.
const ModelOperationCalls& builtInModelOperationCalls();
// The programs' start-up installation (null restores the built-in calls).
void installModelOperationCalls(const ModelOperationCalls* calls);

namespace testing {
// Replaces the calls (null restores the built-in ones).
void setModelOperationCalls(const ModelOperationCalls* calls);
} // namespace testing

// The clean-up after a calculation.
HRESULT cleanCalculatedModel(IReconstruction* model, IProgressReportCallback* progress);

// The selected-parts post-steps with a selection, the whole-model ones
// without; their result unchanged.
HRESULT runModelPostSteps(IReconstruction* model, const ModelPostStepParams* params, IUnknown* selection,
                          IProgressReportCallback* progress, IReconstruction** out);

// The simplification of the whole model; its result unchanged.
HRESULT simplifyWholeModel(IReconstruction* model, const ModelSimplifyParams* params,
                           IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* count);

// The re-cut of every part to its region box; its result unchanged.
// The clean of the whole model into a new one; its result unchanged.
HRESULT cleanModelAsNew(IReconstruction* model, IProgressReportCallback* progress, IReconstruction** out,
                        std::uint32_t* count);

HRESULT undercutModelParts(IReconstruction* model, IProgressReportCallback* progress, IReconstruction** out,
                           std::uint32_t* count);

// Hole closing of the selection, or of the whole model without one; its
// result unchanged.
HRESULT closeModelHoles(std::int32_t holeLimit, IReconstruction* model, IUnknown* selection,
                        IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* count);

// The model tools' selections and the component colouring; E_NOTIMPL (no
// selection) until they are installed.
HRESULT selectMarginalModelVertices(IReconstruction* model, IProgressReportCallback* progress, ISelectionSet** out);
HRESULT selectLargestModelComponent(IReconstruction* model, IProgressReportCallback* progress, ISelectionSet** out);
HRESULT selectModelVerticesByEdgeLength(double threshold, std::uint32_t mode, IReconstruction* model,
                                        IProgressReportCallback* progress, ISelectionSet** out);
HRESULT growModelSelectionToComponents(IReconstruction* model, IUnknown* selection, IProgressReportCallback* progress,
                                       ISelectionSet** out);
HRESULT colourModelComponents(IReconstruction* model, IProgressReportCallback* progress);

// The model file imported into the component's frame: its identifier (a
// failure to read it is returned) and similarity go to the import with the
// other arguments. `cameraImages` is the component's camera image source,
// or null when it could not be made (the import then refuses).
HRESULT importModelForComponent(const char16_t* path, IComponent* component, const ModelImportOptions* options,
                                std::int32_t flags, IUnknown* cameraImages, IProgressReportCallback* progress,
                                IReconstruction** out);

} // namespace vm
