// The selection the 2-D views draw and act on, read from the holders of
// the application's selection provider (handed in by the view), and the
// control-point set the views hand on for a list of ids.
//
// Each answers E_POINTER for a null out, E_FAIL when there is no provider,
// holder or object, the object's E_NOINTERFACE when it is not of the kind,
// and hands out nothing on failure. User-interface thread only.
#pragma once

#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/application_context_interface.h"

#include <cstdint>

namespace vm {

// The current selection as a selection set.
HRESULT getCurrentSelectionSet(ISelectionProvider* provider, ISelectionSet** out);
// The highlighted object as a document set (the highlight tools' object).
HRESULT getHighlightToolObject(ISelectionProvider* provider, IDocumentSet** out);
// A new control-point set holding the ids; E_POINTER also for a null id
// list with a count above 0.
HRESULT createControlPointIdSet(IControlPointSet** out, std::uint32_t count, const std::uint32_t* ids);

} // namespace vm
