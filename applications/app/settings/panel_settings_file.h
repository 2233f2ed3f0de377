// The settings files of a settings panel: "Save settings" writes the values
// of the panel's keys to a Configuration file carrying the row table's
// identity, "Load settings" reads one back into the stores the keys
// address. A file from another panel is refused, and the values of
// password rows and of keys naming service endpoints or credentials never
// go into a file nor come out of one.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/settings/panel_key_sets.h"
#include "applications/core/properties/property_set.h"

namespace vm {

// What the two buttons hand over: the panel's store, its rows and its
// listener (may be null). Borrowed for the call; a task that runs later
// keeps `owner` (the object holding the rows and the listener) and the
// store with a reference. Without an owner the caller keeps them alive
// until such a task has run.
struct PanelSettingsContext {
    IPropertySet* store = nullptr;
    PanelRows* rows = nullptr;
    PanelRowListener* listener = nullptr;
    IUnknown* owner = nullptr;
};

// Message boxes of the load (string ids).
inline constexpr std::uint32_t kWrongConfigurationFileCaption = 6259;
inline constexpr std::uint32_t kWrongConfigurationFileText = 6260;
inline constexpr std::uint32_t kSettingsSyntaxErrorCaption = 6261;
inline constexpr std::uint32_t kSettingsSyntaxErrorText = 6262;

// Writes the snapshot of the panel's rows, limited to its key set and
// without secrets, to `path` (a temporary file moved over it).
HRESULT savePanelSettingsFile(const AppServices& services, const PanelSettingsContext& context, const char16_t* path);

// Reads `path`: a file that does not parse shows "Syntax error" and its
// failure comes back; a file of another table (when the panel's table has
// an identity) shows "Wrong Configuration File" and gives E_FAIL; nothing
// is written before both checks pass. Otherwise applyLoadedSettings.
HRESULT loadPanelSettingsFile(const AppServices& services, const PanelSettingsContext& context, const char16_t* path);

// Writes every loaded value whose key is in the panel's key set and is no
// secret into the store the key addresses, typed as its row, when that
// store lacks it or holds another value; each such key is told to the
// listener and announced. The first failure ends the loop.
HRESULT applyLoadedSettings(const AppServices& services, const PanelSettingsContext& context, IPropertySet* loaded);

// The buttons' dialogs and tasks are in settings_file_commands.h.

} // namespace vm
