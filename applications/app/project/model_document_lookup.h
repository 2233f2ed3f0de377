// The model documents of the project's components, found by id or as the
// active item, and the component items found by id and asked for the
// object they stand for.
#pragma once

#include "applications/document/model/model_document.h"
#include "platform/guid.h"
#include "platform/hresult.h"

namespace vm {

struct IComponentStore;

// The model document with `id` in any component; E_FAIL when none has it.
HRESULT findModelDocumentById(IComponentStore* components, const GUID& id, IModelDocument** out);
// The model document of the active item; E_FAIL without one.
HRESULT findActiveModelDocument(IComponentStore* components, IModelDocument** out);

// The item with `id` in any component (the components' own lookup), asked
// for `request` through its object query; its answer, with one reference,
// in *out. E_POINTER for a null out, E_INVALIDARG without components, the
// lookup's failure (E_FAIL when no component holds the id), or the query's
// failure (E_NOINTERFACE); *out stays null on every failure.
HRESULT findItemAndQuery(IComponentStore* components, const GUID& id, void** out, const IID& request);

template <class I>
HRESULT findItemAndQuery(IComponentStore* components, const GUID& id, I** out)
{
    return findItemAndQuery(components, id, reinterpret_cast<void**>(out), iidOf<I>());
}

} // namespace vm
