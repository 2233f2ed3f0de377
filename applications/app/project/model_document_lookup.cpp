/*
 * Resolves ids to model documents or to other objects behind component items. Model documents are
 * found by walking each component's models, with the active item's id feeding the same walk, while
 * the general query relies on the component store's own item lookup.
 */
#include "applications/app/project/model_document_lookup.h"

#include "applications/app/context/app_services.h"
#include "applications/app/project/component_entry.h"

#include <cstring>

namespace vm {

HRESULT findModelDocumentById(IComponentStore* components, const GUID& id, IModelDocument** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!components)
        return E_FAIL;
    for (std::int32_t c = 0; c < components->getComponentCount(); ++c) {
        Holder<IComponentEntry> entry;
        if (FAILED(components->getComponent(c, entry.put())) || !entry)
            continue;
        // Models are listed only by the concrete entry class; for another implementation the cast
        // gives null and the loop condition skips the entry.
        auto* known = dynamic_cast<ComponentEntry*>(entry.get());
        for (std::uint32_t m = 0; known && m < known->getModelCount(); ++m) {
            Holder<IModelDocument> model;
            GUID modelId{};
            // A model that can't be obtained or gives no id is passed over, so one bad model
            // doesn't end the search.
            if (SUCCEEDED(known->getModelDocument(m, model.put())) && model && model->getId(&modelId) &&
                std::memcmp(&modelId, &id, sizeof id) == 0) {
                *out = model.detach();
                // The first match wins, and `detach` passes its reference to the caller, who must
                // release it.
                return S_OK;
            }
        }
    }
    return E_FAIL;
}

HRESULT findItemAndQuery(IComponentStore* components, const GUID& id, void** out, const IID& request)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!components)
        return E_INVALIDARG;
    Holder<IComponentItem> item;
    VM_RETURN_IF_FAILED(components->findComponentItemById(id, item.put()));
    if (!item)
        return E_FAIL;
    const HRESULT hr = item->queryItemObject(request, out);
    // Cleared again because the query may have written to `out` before failing.
    if (FAILED(hr))
        *out = nullptr;
    return hr;
}

HRESULT findActiveModelDocument(IComponentStore* components, IModelDocument** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    GUID id{};
    // A missing component store and a missing active item give the same E_FAIL as an active item
    // that isn't a model.
    if (!components || FAILED(components->getActiveItemId(&id)))
        return E_FAIL;
    return findModelDocumentById(components, id, out);
}

} // namespace vm
