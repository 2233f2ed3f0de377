// The model selection inside the current selection: the member of the
// selection holder's value that answers the vertex-selection kind (or, for
// a triangle selection, the triangle kind).
#pragma once

#include "applications/core/selection/id_set.h"

namespace vm {

// The model selection of the current selection with one reference.
// E_POINTER for a null out; E_FAIL without a registered context, a
// selection holder, a current selection or a model member.
HRESULT getSelectedModelSelection(ISelectionSet** out);

// The current model selection when its scope is `modelId`: S_OK with it in
// `*out`; S_OK with `*out` untouched when there is none or it belongs to
// another model (callers set it to null first). E_POINTER for a null out
// when a matching selection was found.
HRESULT getModelSelectionIfFor(const GUID& modelId, ISelectionSet** out);

} // namespace vm
