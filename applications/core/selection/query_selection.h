// The current selection as the template language's report functions see it:
// the application context's selection holder asked for its object, which is
// then queried for the document-selection kind.
#pragma once

#include "applications/core/selection/id_set.h"

namespace vm {

// The current selection in its document-set form, with one reference.
// E_POINTER for a null out pointer; E_FAIL when there is no registered
// context, no selection holder, no current selection, or a selection of
// another kind.
HRESULT querySelectionOfKind(IDocumentSet** out);

} // namespace vm
