// "Reset settings" of a settings panel: the confirmation the Reset button's
// task asks, and the undoable command that puts the panel's keys back to
// their defaults. The command keeps a snapshot of the values it replaced,
// so Undo restores exactly those (keys that were absent stay absent) and
// Redo resets them again.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/containers/string_set.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/undoable_command.h"

#include <cstdint>

namespace vm {

inline constexpr char16_t kResetSettingsCommandName[] = u"Reset Settings";
// The confirmation's caption and message template (string ids); the
// template takes the text argument "panelName".
inline constexpr std::uint32_t kResetPanelCaption = 6292;
inline constexpr std::uint32_t kResetPanelText = 6293;
// The name a panel without one is called by.
inline constexpr char16_t kDefaultResetPanelName[] = u"panel settings";

// The command over the panel's key set and its store; E_INVALIDARG when
// either is null. Execute copies the store's entries whose keys are in the
// set into a snapshot, drops the set and resets: each key takes its
// default (asked of the context with kAppEventDefaultValueAsked, so that
// listeners may adjust it) or is removed when it has none, and is
// announced. Undo writes the snapshot back, announcing each key. A failure
// stops the walk; keys already done stay done.
HRESULT createResetSettingsCommand(IUndoableCommand** out, const AppServices& services, IStringSet* keys,
                                   IPropertySet* store);

// Asks "Reset Panel Settings" with Yes and No; on Yes submits the command
// for the keys and the store to the main queue. S_FALSE when the answer
// was not Yes (nothing is submitted).
HRESULT confirmPanelReset(const AppServices& services, IStringSet* keys, IPropertySet* store,
                          const char16_t* panelName);

// The Reset button's task: it holds the key set, the store and a copy of
// the name, and asks confirmPanelReset when it runs.
HRESULT createPanelResetTask(ITask** out, const AppServices& services, IStringSet* keys, IPropertySet* store,
                             const char16_t* panelName);

} // namespace vm
