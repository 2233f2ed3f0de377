/*
 * Fills the table of mesh operations that the model calculation calls through. Some slots take a
 * mesh function as it is; the others take a small adapter that reshapes the arguments or first
 * computes the part key map the mesh function needs. The adapters keep no state between calls and
 * hand a failing HRESULT straight back to their caller.
 */
#include "applications/app/program/model_operations.h"

#include "applications/mesh/clean/clean_model.h"
#include "applications/mesh/holes/close_holes.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/recut/recut_model.h"
#include "applications/mesh/region/post_step.h"
#include "applications/mesh/selection/part_key_map.h"
#include "applications/mesh/selection/selection_jobs.h"
#include "applications/mesh/simplify/simplify_model.h"
#include "applications/mvs/model/model_entry_points.h"

namespace vm {
namespace {

HRESULT simplifyInstalled(IReconstruction* model, const ModelSimplifyParams* params, IProgressReportCallback*,
                          IReconstruction** out, std::uint32_t* count)
{
    // simplifyModel is not reached without parameters, so the result pointer is cleared here;
    // otherwise a caller could read a stale model after the failure.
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

// The calculation's clean-up: the corrupted parts are counted, not failed.
HRESULT cleanInPlaceInstalled(IReconstruction* model, IProgressReportCallback* progress)
{
    return cleanModelInPlace(model, progress, nullptr);
}

HRESULT largestComponentInstalled(IReconstruction* model, IProgressReportCallback* progress, ISelectionSet** out)
{
    // Cleared before the key map is computed: that step can fail and return before
    // selectMaximalComponent is ever given the pointer.
    if (out)
        *out = nullptr;
    Holder<IPartKeyMap> map;
    VM_RETURN_IF_FAILED(computePartKeyMap(map.put(), model, progress));
    return selectMaximalComponent(model, map.get(), progress, out);
}

// The selection is first turned into vertex rows of the model.
HRESULT growInstalled(IReconstruction* model, IUnknown* selection, IProgressReportCallback* progress,
                      ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Checked after the result pointer is cleared, so a refused call still leaves null behind.
    if (!model || !selection)
        return E_INVALIDARG;
    Holder<ISelectionRows> rows;
    ModelProcessor processor;
    HRESULT hr = openModelProcessor(processor, kProcessColours, memoryBudget(0.5), model, progress);
    if (SUCCEEDED(hr))
        hr = toVertexSelectionRows(processor, selection, progress, rows.put());
    // Closed before hr is tested, so the processor is closed whether opening it failed, the
    // conversion failed or both succeeded. A return placed above this line would skip the close.
    closeModelProcessor(processor);
    VM_RETURN_IF_FAILED(hr);
    // The same rows, asked for their ISelectionSet interface, which is the form
    // selectConnectedComponents is given.
    Holder<ISelectionSet> vertices;
    VM_RETURN_IF_FAILED(rows.queryTo(vertices));
    Holder<IPartKeyMap> map;
    VM_RETURN_IF_FAILED(computePartKeyMap(map.put(), model, progress));
    return selectConnectedComponents(model, map.get(), vertices.get(), progress, out);
}

HRESULT colourInstalled(IReconstruction* model, IProgressReportCallback* progress)
{
    Holder<IPartKeyMap> map;
    VM_RETURN_IF_FAILED(computePartKeyMap(map.put(), model, progress));
    return colourConnectedComponents(model, map.get(), progress, 0);
}

} // namespace

void installModelOperations()
{
    // Built once, on the first call. The address is handed out below, so the table has static
    // storage and stays valid after this function returns; a repeated call installs the same
    // address again.
    static const ModelOperationCalls calls = [] {
        // The copy has to come first: made later, it would overwrite the slots set below.
        ModelOperationCalls c = builtInModelOperationCalls();
        c.closeHolesInModel = closeHolesInModel;
        c.recutModel = recutModel;
        c.runPostStepOnModel = runPostStepOnModel;
        c.runPostStepOnSelection = runPostStepOnSelection;
        c.closeHolesInSelection = closeHolesInSelection;
        c.simplifyModel = simplifyInstalled;
        c.selectMarginalVertices = selectMarginalVertices;
        c.selectMaximalComponent = largestComponentInstalled;
        c.selectByEdgeLength = selectByEdgeLength;
        c.selectConnectedComponents = growInstalled;
        c.colourConnectedComponents = colourInstalled;
        c.cleanModelInPlace = cleanInPlaceInstalled;
        c.cleanModelToNew = cleanModelToNew;
        return c;
    }();
    installModelOperationCalls(&calls);
}

} // namespace vm
