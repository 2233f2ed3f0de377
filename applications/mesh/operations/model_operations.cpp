/*
 * Chooses the mesh job for each request and prepares what that job needs. Hole closing and the
 * post-steps only branch on the selection: null means the whole model. The component operations
 * share a first step, a part key map computed from the model, which the following job then reads
 * to tell the components apart. Growing a selection also needs a model processor for a while, to
 * turn the selection into vertices.
 */
#include "applications/mesh/operations/model_operations.h"

#include "applications/mesh/clean/clean_model.h"
#include "applications/mesh/holes/close_holes.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/region/post_step.h"
#include "applications/mesh/selection/part_key_map.h"
#include "applications/mesh/selection/selection_jobs.h"
#include "applications/mesh/simplify/simplify_model.h"

namespace vm {

HRESULT runModelPostSteps(IReconstruction* model, const ModelPostStepParams* params, IUnknown* selection,
                          IProgressReportCallback* progress, IReconstruction** out)
{
    if (selection)
        return runPostStepOnSelection(model, params, selection, progress, out);
    return runPostStepOnModel(model, params, progress, out);
}

HRESULT simplifyWholeModel(IReconstruction* model, const ModelSimplifyParams* params, IProgressReportCallback*,
                           IReconstruction** out, std::uint32_t* count)
{
    // Checked here because the fields are copied one by one below; `out` is nulled too, since
    // simplifyModel is not reached on this path.
    if (!params) {
        if (out)
            *out = nullptr;
        return E_INVALIDARG;
    }
    SimplificationParams p;
    p.relative = params->relative;
    p.absolute = params->absolute;
    p.edgeLengthLimit = params->edgeLengthLimit;
    p.preserveParts = params->preserveParts;
    return simplifyModel(model, p, out, count);
}

HRESULT closeModelHoles(std::int32_t holeLimit, IReconstruction* model, IUnknown* selection,
                        IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* count)
{
    if (selection)
        return closeHolesInSelection(holeLimit, model, selection, progress, out, count);
    return closeHolesInModel(holeLimit, model, progress, out, count);
}

HRESULT selectLargestModelComponent(IReconstruction* model, IProgressReportCallback* progress, ISelectionSet** out)
{
    // Cleared before the key map is computed, because a failure there returns before
    // selectMaximalComponent gets to see `out`.
    if (out)
        *out = nullptr;
    Holder<IPartKeyMap> map;
    VM_RETURN_IF_FAILED(computePartKeyMap(map.put(), model, progress));
    return selectMaximalComponent(model, map.get(), progress, out);
}

// The selection is first turned into vertex rows of the model.
HRESULT growModelSelectionToComponents(IReconstruction* model, IUnknown* selection, IProgressReportCallback* progress,
                                       ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model || !selection)
        return E_INVALIDARG;
    Holder<ISelectionRows> rows;
    {
        // The inner block ends the processor's work before the key map is computed, so its budget
        // of half the physical memory is not held during the later steps. Only the rows outlive
        // it.
        ModelProcessor processor;
        ModelProcessorScope scope;
        VM_RETURN_IF_FAILED(scope.open(processor, kProcessColours, memoryBudget(0.5), model, progress));
        VM_RETURN_IF_FAILED(toVertexSelectionRows(processor, selection, progress, rows.put()));
    }
    // The vertex rows are asked for their selection set interface, the form
    // selectConnectedComponents takes.
    Holder<ISelectionSet> vertices;
    VM_RETURN_IF_FAILED(rows.queryTo(vertices));
    Holder<IPartKeyMap> map;
    VM_RETURN_IF_FAILED(computePartKeyMap(map.put(), model, progress));
    return selectConnectedComponents(model, map.get(), vertices.get(), progress, out);
}

HRESULT colourModelComponents(IReconstruction* model, IProgressReportCallback* progress)
{
    Holder<IPartKeyMap> map;
    VM_RETURN_IF_FAILED(computePartKeyMap(map.put(), model, progress));
    return colourConnectedComponents(model, map.get(), progress, 0);
}

} // namespace vm
