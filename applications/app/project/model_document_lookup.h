// The model documents of the context's components, found by id or as the
// active item.
#pragma once

#include "applications/document/model/model_document.h"
#include "platform/guid.h"
#include "platform/hresult.h"

namespace vm {

class ApplicationContext;

// The model document with `id` in any component; E_FAIL when none has it.
HRESULT findModelDocumentById(ApplicationContext* context, const GUID& id, IModelDocument** out);
// The model document of the context's active item; E_FAIL without one.
HRESULT findActiveModelDocument(ApplicationContext* context, IModelDocument** out);

} // namespace vm
