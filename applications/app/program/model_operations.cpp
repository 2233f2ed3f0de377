#include "applications/app/program/model_operations.h"

#include "applications/mesh/holes/close_holes.h"
#include "applications/mesh/recut/recut_model.h"
#include "applications/mvs/model/model_entry_points.h"

namespace vm {

void installModelOperations()
{
    static const ModelOperationCalls calls = [] {
        ModelOperationCalls c = builtInModelOperationCalls();
        c.closeHolesInModel = closeHolesInModel;
        c.recutModel = recutModel;
        return c;
    }();
    installModelOperationCalls(&calls);
}

} // namespace vm
