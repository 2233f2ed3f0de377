/*
 * Answers typed lookups by fetching the held selection or highlight object as a plain IUnknown and
 * then querying it for the interface that the caller's pointer type names. The getters differ in
 * the hot flag and in the type from which lookUp deduces the interface id.
 */
#include "applications/core/selection/selection_lookups.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/query_selection.h"

namespace vm {

namespace {

template <class I>
HRESULT lookUp(bool hot, I** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Keeps the fetched object referenced until the query below has returned.
    Holder<IUnknown> value;
    VM_RETURN_IF_FAILED(getHeldSelectionObject(hot, value.put()));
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
    // The set stays in this local holder until add has succeeded, so a failed add releases it and
    // leaves the caller's pointer null.
    Holder<IConstraintSet> set;
    VM_RETURN_IF_FAILED(createEmptyLike(set.put(), GUID_NULL));
    VM_RETURN_IF_FAILED(set->add(id));
    *out = set.detach();
    return S_OK;
}

} // namespace vm
