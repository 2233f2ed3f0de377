// The row table of the ground points panel: a control point's name,
// enabled flag, type and weight; for ground control and ground test points
// the coordinate system and the defined position (x, y, z, or latitude,
// longitude and altitude for a geographic system) with the position
// converted into the project's system; the actual position; and the
// alignment report over the shown ground points.
#pragma once

#include "applications/ui/settings/settings_row_table.h"

namespace vm {

inline constexpr GUID kGroundPointsRowTableId = makeGuid("8C5D5C80-494C-42FA-926D-6D77B0062D0B");

// The row ids (the edit command's properties for the editable ones).
inline constexpr std::uint32_t kGroundRowName = 1;
inline constexpr std::uint32_t kGroundRowEnabled = 3;
inline constexpr std::uint32_t kGroundRowWeight = 4;
inline constexpr std::uint32_t kGroundRowType = 6;
inline constexpr std::uint32_t kGroundRowSystem = 13;
inline constexpr std::uint32_t kGroundRowP1 = 20;
inline constexpr std::uint32_t kGroundRowP2 = 21;
inline constexpr std::uint32_t kGroundRowP3 = 22;

const SettingsRowTable* groundPointsRowTable();

} // namespace vm
