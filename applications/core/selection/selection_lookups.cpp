#include "applications/core/selection/selection_lookups.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/application_context_registry.h"

namespace vm {

namespace {

template <class I>
HRESULT lookUp(bool hot, I** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())) || !context)
        return E_FAIL;
    ISelectionProvider* provider = borrowInterface<ISelectionProvider>(context.get());
    if (!provider)
        return E_FAIL;
    Holder<IUnknown> value;
    if (hot) {
        Holder<IHighlightHolder> holder;
        if (FAILED(provider->GetHighlightHolder(holder.put())) || !holder)
            return E_FAIL;
        VM_RETURN_IF_FAILED(holder->Get(value.put()));
    } else {
        Holder<ISelectionHolder> holder;
        if (FAILED(provider->GetSelectionHolder(holder.put())) || !holder)
            return E_FAIL;
        VM_RETURN_IF_FAILED(holder->Get(value.put()));
    }
    if (!value)
        return E_FAIL;
    return queryHeldObject(value.get(), iidOf<I>(), reinterpret_cast<void**>(out));
}

} // namespace

HRESULT getSelectedControlPoints(IControlPointSet** out) { return lookUp(false, out); }
HRESULT getSelectedMeasurements(IMeasurementSet** out) { return lookUp(false, out); }
HRESULT getSelectedDistanceConstraints(IConstraintSet** out) { return lookUp(false, out); }
HRESULT getHotControlPoints(IControlPointSet** out) { return lookUp(true, out); }
HRESULT getHotMeasurements(IMeasurementSet** out) { return lookUp(true, out); }
HRESULT getHotDistanceConstraints(IConstraintSet** out) { return lookUp(true, out); }

HRESULT createSingleDistanceConstraintSet(IConstraintSet** out, std::uint32_t id)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IConstraintSet> set;
    VM_RETURN_IF_FAILED(createEmptyLike(set.put(), GUID_NULL));
    VM_RETURN_IF_FAILED(set->add(id));
    *out = set.detach();
    return S_OK;
}

} // namespace vm
