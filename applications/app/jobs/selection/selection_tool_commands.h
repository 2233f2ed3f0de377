// What the camera and tie-point tool commands share: the tracker over a
// tool's selection operation, the tool they put on the widget manager's
// stack and the display name they answer.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/selection_trackers.h"
#include "applications/render/tools/widget_manager.h"

#include <cstdint>

namespace vm {

// The tracker over `operation` and the operation as the tool's operation,
// each with a reference. The tracker's failure leaves `toolOperation`
// untouched.
HRESULT trackSelectionOperation(IFreeformSelectionOperation* operation, IToolOperation** toolOperation,
                                IViewInputHandler** tracker);
HRESULT trackSelectionOperation(IRectSelectionOperation* operation, IToolOperation** toolOperation,
                                IViewInputHandler** tracker);

// A tool named `toolName` (kept, not copied) with `operation` answering its
// cursor and keys, its background carrying `tracker` and then the
// tool-switch handler, activated at `level` of `manager`. The first
// failure is answered and nothing is activated then.
HRESULT activateSelectionTool(IWidgetManager* manager, std::uint32_t level, const char16_t* toolName,
                              IToolOperation* operation, IViewInputHandler* tracker);

// A copy of `text` as a command's name. E_POINTER for a null out; *out is
// null on a failure.
HRESULT copyCommandName(const char16_t* text, IString** out);

} // namespace vm
