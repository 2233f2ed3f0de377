// The program's own settings panels: "Application Settings",
// "Reconstruction Settings" and "Alignment Settings", each a row table over
// the per-user store with its title and panel flags.
//
// Their rows are the settings the batch's "set" knows: one row per public
// name of the settings name table, labelled by that name, on its stored
// key; then one row per key of the value table that has no public name,
// labelled by its key. Names starting "sfm" are alignment settings, names
// starting "app", "sg" or "start" application settings, all others
// reconstruction settings. A row's type is its key's central default's
// type, else the type the program reads the key as, else text; a key with
// value names is a choice of those names (a floating-point choice for a
// floating-point key, an integer choice otherwise). The defaults are the
// central defaults as text; no row has limits or help text. The panels'
// command buttons follow their settings.
//
// All of it is constant data, shared by every panel that shows it.
#pragma once

#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace vm {

struct SettingsPanelTable {
    // The panel's title, and the id of its string.
    const char16_t* title;
    std::uint32_t titleId;
    // The flags a panel is created with: the style in the low 24 bits.
    std::uint32_t flags;
    // The rows; their identity names the panel.
    const SettingsRowTable* rows;
};

enum class SettingsPanelKind : std::uint8_t { Application, Reconstruction, Alignment };

// The three panels in SettingsPanelKind order.
std::span<const SettingsPanelTable> settingsPanelTables();
const SettingsPanelTable& settingsPanelTable(SettingsPanelKind kind);

// The panel titled exactly `title`; null when none is.
const SettingsPanelTable* findSettingsPanelTable(std::u16string_view title);

} // namespace vm
