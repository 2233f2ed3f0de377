/*
 * Finds the vertex or triangle selection held in the current selection and hands it out as an
 * ISelectionSet, on request only when it belongs to a given model.
 */
#include "applications/mesh/selection/selected_model_selection.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/query_selection.h"
#include "applications/mesh/selection/model_selection.h"

#include <cstring>

namespace vm {

HRESULT getSelectedModelSelection(ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IUnknown> selection;
    if (FAILED(getHeldSelectionObject(false, selection.put())))
        return E_FAIL;
    Holder<IUnknown> member;
    HRESULT hr = queryHeldObject(selection.get(), kVertexSelectionKind, reinterpret_cast<void**>(member.put()));
    // The triangle kind is asked for only when the vertex kind fails.
    if (FAILED(hr))
        hr = queryHeldObject(selection.get(), kTriangleSelectionKind, reinterpret_cast<void**>(member.put()));
    VM_RETURN_IF_FAILED(hr);
    if (!member)
        return E_FAIL;
    return member->QueryInterface(iidOf<ISelectionSet>(), reinterpret_cast<void**>(out));
}

HRESULT getModelSelectionIfFor(const GUID& modelId, ISelectionSet** out)
{
    Holder<ISelectionSet> found;
    if (FAILED(getSelectedModelSelection(found.put())) || !found)
        return S_OK;
    // No match is not an error, so out is checked only after this point.
    if (std::memcmp(&found->scope(), &modelId, sizeof(GUID)) != 0)
        return S_OK;
    if (!out)
        return E_POINTER;
    *out = found.detach();
    // Detaching passes the reference held by found to the caller.
    return S_OK;
}

} // namespace vm
