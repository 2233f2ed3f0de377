// The current selection (or highlight) as the process's application context
// holds it, and the document-selection kind of it that the template
// language's report functions see.
#pragma once

#include "applications/core/selection/id_set.h"

namespace vm {

// The object the registered context's selection holder (with `hot`, its
// highlight holder) holds now, with one reference. E_POINTER for a null out
// pointer; E_FAIL when there is no registered context, no holder or nothing
// held; the holder's own failure as it comes.
HRESULT getHeldSelectionObject(bool hot, IUnknown** out);

// The current selection in its document-set form, with one reference.
// E_POINTER for a null out pointer; E_FAIL when there is no registered
// context, no selection holder, no current selection, or a selection of
// another kind.
HRESULT querySelectionOfKind(IDocumentSet** out);

} // namespace vm
