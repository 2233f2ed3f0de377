// The undoable edits of one property of many control points, distance
// constraints or cameras at once, as the property panels post them. Each
// takes the previous values anew on every Redo and puts them back on Undo;
// an item that has gone stops the loop with E_UNEXPECTED, the items before
// it staying edited. Events: 0x5803 (points), 0x5813 (constraints), 0x5100
// (cameras), each with the command's id set.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/properties/property_value.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/undoable_command.h"

#include <cstdint>
#include <vector>

namespace vm {

struct IComponentEntry;

inline constexpr std::uint32_t kAppEventConstraintsChanged = 0x5813;
inline constexpr std::uint32_t kAppEventCamerasChanged = 0x5100;

// Control-point properties.
inline constexpr std::int32_t kPointPropertyName = 1;
inline constexpr std::int32_t kPointPropertyEnabled = 3;
inline constexpr std::int32_t kPointPropertyWeight = 4;
inline constexpr std::int32_t kPointPropertyType = 6;
inline constexpr std::int32_t kPointPropertySystem = 13;
inline constexpr std::int32_t kPointPropertyP1 = 20; // to P6 = 25
// Constraint properties: 1 name, 3 enabled, 10 to 13 end points, 20 and 21
// the values.
inline constexpr std::int32_t kConstraintPropertyEndpoint = 10;
inline constexpr std::int32_t kConstraintPropertyValueA = 20;
inline constexpr std::int32_t kConstraintPropertyValueB = 21;
// Camera properties: enabled in the component (bit 2 set: disabled) and
// fixed (bit 6).
inline constexpr std::int32_t kCameraPropertyEnabled = 202;
inline constexpr std::int32_t kCameraPropertyFixed = 203;
inline constexpr std::uint32_t kCameraFlagDisabled = 0x4;
inline constexpr std::uint32_t kCameraFlagFixed = 0x40;

// `ids` is a control-point id set; `system` the system a type or system
// edit assigns (may be null).
HRESULT createEditControlPointCommand(IUndoableCommand** out, const AppServices& services, ISelectionSet* ids,
                                      std::int32_t property, const PropertyValue& value, ICoordinateSystem* system);
HRESULT postEditControlPoint(const AppServices& services, ISelectionSet* ids, std::int32_t property,
                             const PropertyValue& value, ICoordinateSystem* system);
// `ids` is a distance-constraint id set.
HRESULT createEditConstraintCommand(IUndoableCommand** out, const AppServices& services, ISelectionSet* ids,
                                    std::int32_t property, const PropertyValue& value);
HRESULT postEditConstraint(const AppServices& services, ISelectionSet* ids, std::int32_t property,
                           const PropertyValue& value);
// `ids` is a set of camera indices of the entry's component.
HRESULT createEditCameraPropertiesCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* entry,
                                          ISelectionSet* ids, std::int32_t property, const PropertyValue& value);
HRESULT postEditCameraProperties(const AppServices& services, IComponentEntry* entry, ISelectionSet* ids,
                                 std::int32_t property, const PropertyValue& value);

// The ids of a control-point, constraint, camera or tie-point set in its
// iteration order. E_INVALIDARG for another kind of set.
HRESULT idsOfSet(ISelectionSet* set, std::vector<std::uint32_t>& out);

} // namespace vm
