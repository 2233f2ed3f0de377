// The row tables of the three settings panels, defined in
// settings_panel_rows.cpp; the rest of the program reaches them through
// settings_panel_tables.h.
#pragma once

#include "applications/ui/settings/settings_row_table.h"

namespace vm {

extern const SettingsRowTable kApplicationSettingsRows;
extern const SettingsRowTable kReconstructionSettingsRows;
extern const SettingsRowTable kAlignmentSettingsRows;

} // namespace vm
