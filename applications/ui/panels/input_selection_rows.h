// The row groups of the property panels of selected inputs, in display
// order: "Input" (what the file is), "Editor" (what the input takes part
// in), "Priors" (what the user knows of pose, calibration and lens) and
// "Registration" (what the alignment computed; every value read-only).
// Keys and row ids are those of the input-properties binding; captions
// and help texts are string-table ids.
#pragma once

#include "applications/ui/panels/selection_tool_base.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>

namespace vm {

enum class InputPanel : std::uint32_t { Input, Editor, Priors, Registration };
inline constexpr std::uint32_t kInputPanelCount = 4;

struct InputPanelInfo {
    const char16_t* name;
    // The title's string id, by which the settings stack finds the panel.
    std::uint32_t titleId;
    std::uint32_t flags;
    const SettingsRowTable* rows;
};

const InputPanelInfo& inputPanelInfo(InputPanel panel);

// The four tables of the input properties panel (all of one identity), by
// the kind of the selected inputs: the images' full table, the laser
// scans', any other single kind's, and the mixed one, which the
// selections that cannot be classed also get.
SelectionRowGroups inputPropertiesRowGroups();

} // namespace vm
