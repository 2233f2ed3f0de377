/*
 * Reads the selection or highlighted object in two steps, provider to holder and holder to object,
 * then asks the object for the wanted interface. It also builds control-point sets from id lists.
 */
#include "applications/ui/view_selection_2d.h"

#include "applications/core/selection/selection_holder.h"

namespace vm {
namespace {

template <class I>
HRESULT queryHeld(ISelectionHolder* holder, I** out)
{
    Holder<IUnknown> object;
    HRESULT hr = holder->Get(object.put());
    if (FAILED(hr))
        return hr;
    // A holder may succeed yet hold nothing, so success alone does not prove there is an object to
    // query.
    if (!object)
        return E_FAIL;
    return object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out));
}

} // namespace

HRESULT getCurrentSelectionSet(ISelectionProvider* provider, ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    if (!provider)
        return E_FAIL;
    Holder<ISelectionHolder> holder;
    // Whatever error the provider gives becomes E_FAIL, whereas errors from the holder itself pass
    // through unchanged.
    if (FAILED(provider->GetSelectionHolder(holder.put())) || !holder)
        return E_FAIL;
    return queryHeld(holder.get(), out);
}

HRESULT getHighlightToolObject(ISelectionProvider* provider, IDocumentSet** out)
{
    if (!out)
        return E_POINTER;
    if (!provider)
        return E_FAIL;
    Holder<IHighlightHolder> holder;
    if (FAILED(provider->GetHighlightHolder(holder.put())) || !holder)
        return E_FAIL;
    return queryHeld(static_cast<ISelectionHolder*>(holder.get()), out);
}

HRESULT createControlPointIdSet(IControlPointSet** out, std::uint32_t count, const std::uint32_t* ids)
{
    if (!out || (count > 0 && !ids))
        return E_POINTER;
    Holder<IControlPointSet> set;
    HRESULT hr = createEmptyLike(set.put(), GUID{});
    if (FAILED(hr))
        return hr;
    // Ids are added in list order, and the first failure releases the partial set with `out`
    // untouched. A count of 0 yields an empty set.
    for (std::uint32_t i = 0; i < count; ++i) {
        hr = set->add(ids[i]);
        if (FAILED(hr))
            return hr;
    }
    *out = set.detach();
    return S_OK;
}

} // namespace vm
