#include "applications/app/program/model_operations.h"

#include "applications/mesh/clean/clean_model.h"
#include "applications/mesh/holes/close_holes.h"
#include "applications/mesh/recut/recut_model.h"
#include "applications/mesh/simplify/simplify_model.h"
#include "applications/mvs/model/model_entry_points.h"

namespace vm {
namespace {

HRESULT simplifyInstalled(IReconstruction* model, const ModelSimplifyParams* params, IProgressReportCallback*,
                          IReconstruction** out, std::uint32_t* count)
{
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

} // namespace

void installModelOperations()
{
    static const ModelOperationCalls calls = [] {
        ModelOperationCalls c = builtInModelOperationCalls();
        c.closeHolesInModel = closeHolesInModel;
        c.recutModel = recutModel;
        c.simplifyModel = simplifyInstalled;
        c.cleanModelInPlace = cleanInPlaceInstalled;
        c.cleanModelToNew = cleanModelToNew;
        return c;
    }();
    installModelOperationCalls(&calls);
}

} // namespace vm
