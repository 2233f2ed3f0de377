// The tool-switch handler: the small handler a tool binds to its
// background so that a right click leaves it. When its run ends it asks
// the view's widget manager to activate the widget it names at its level;
// with no name (what every caller uses) that deactivates every widget at
// level 1 and above, through one undoable activation.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/scene/view_input.h"

#include <cstdint>

namespace vm {

// What the handler reacts to and what it activates.
struct ToolSwitchSettings {
    // Exactly these buttons answer 3000, a superset 1000.
    std::uint32_t buttons = ViewInputModifier::RightButton;
    // Event kinds the handler wants.
    std::uint32_t kinds = ViewInputKind::Click;
    std::uint32_t level = 1;
    // Null: deactivate the level. Kept, not copied.
    const char16_t* widgetName = nullptr;
};

// The handler with the defaults above. E_POINTER for a null out.
HRESULT createToolSwitchHandler(IViewInputHandler** out);
// The same handler, by the name the selection tools' builders use.
HRESULT createCursorHandler(IViewInputHandler** out);
// A handler with other settings.
HRESULT createToolSwitchHandlerWith(IViewInputHandler** out, const ToolSwitchSettings& settings);

} // namespace vm
