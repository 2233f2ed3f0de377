#include "applications/mesh/selection/selection_combinations.h"

namespace vm {

namespace {

HRESULT notBuilt(ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
}

} // namespace

HRESULT combineSelectionsXor(IUnknown*, IUnknown*, ISelectionSet** out) { return notBuilt(out); }
HRESULT combineSelectionsAnd(IUnknown*, IUnknown*, ISelectionSet** out) { return notBuilt(out); }
HRESULT combineSelectionsAndNot(IUnknown*, IUnknown*, ISelectionSet** out) { return notBuilt(out); }
HRESULT combineSelectionsOr(IUnknown*, IUnknown*, ISelectionSet** out) { return notBuilt(out); }

} // namespace vm
