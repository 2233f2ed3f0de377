// The model documents of the project's components, found by id or as the
// active item.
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

} // namespace vm
