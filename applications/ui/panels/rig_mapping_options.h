// The "Rig mapping options" rows of the rig creation wizard: where the rig
// images come from (all inputs, the selection, a folder, an image list) and
// how they are grouped (n-tuples of a size, or a naming pattern with its
// camera grouping), kept in the per-user settings that the wizard's view
// reads.
#pragma once

#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

inline constexpr GUID kRigMappingOptionsTableId = makeGuid("40101FC9-E4E8-4FF9-A354-E25DFD61546D");
// The group row's id; the value rows follow it.
inline constexpr std::uint32_t kRigMappingOptionsGroupRow = 0x5760;

// One group "Rig mapping options" over the rows below; never freed. With
// "Edit format" off the "Format" row is a list of the remembered patterns,
// with it on a free text.
const SettingsRowTable* rigMappingOptionsRowTable();

// The rows' owner: each new pattern set through the "Format" row that
// compiles is remembered (newest first, kept in the application's
// registry section), and the row's list offers the remembered ones. The
// patterns are read once, here. E_POINTER for a null out, E_INVALIDARG
// without the rows' store.
HRESULT createRigMappingOptionsListener(IPanelListener** out, IPropertySet* store);

} // namespace vm
