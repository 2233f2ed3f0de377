/*
 * Fetches the object that the application context holds as selection or highlight, and narrows the
 * selection to its document set. The context, its provider face and the holder are looked up again
 * on each call, so a result reflects the moment of the call. The second function takes the object
 * from the first and leaves the choice of member to queryHeldObject.
 */
#include "applications/core/selection/query_selection.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/application_context_registry.h"

namespace vm {

HRESULT getHeldSelectionObject(bool hot, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())) || !context)
        return E_FAIL;
    // Borrowed from context, which has to stay in scope while the provider is used.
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
    *out = value.detach();
    return S_OK;
}

HRESULT querySelectionOfKind(IDocumentSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IUnknown> selection;
    if (FAILED(getHeldSelectionObject(false, selection.put())))
        return E_FAIL;
    // The reference received through this raw pointer passes straight to the caller, so it is not
    // released here.
    IDocumentSet* documents = nullptr;
    if (FAILED(queryHeldObject(selection.get(), iidOf<IDocumentSet>(), reinterpret_cast<void**>(&documents))) ||
        !documents)
        return E_FAIL;
    *out = documents;
    return S_OK;
}

} // namespace vm
