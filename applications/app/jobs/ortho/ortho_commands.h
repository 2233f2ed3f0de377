// The undoable commands of the ortho projection list: the rename of a set
// of projections (the property sheet's one editable row) and the removal
// of several projections as one undo step ("opDelCmdSeq").
//
// Threads: the commands run on the main queue; the look-up helper from any
// thread (it takes the component lock through the component list).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/properties/property_value.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/command_group.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/ortho/ortho_document.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kAppEventOrthoChanged = 0x5097;
// The property of the name row of the ortho projection sheet.
inline constexpr std::int32_t kOrthoNameProperty = 1;
// "Ortho projection $(index)".
inline constexpr std::uint32_t kOrthoDefaultNameText = 8303;

// The ortho projection of that id in any component and its entry; E_FAIL
// when none carries it.
HRESULT findOrthoDocumentById(IComponentStore* components, const GUID& id, IComponentEntry** entry,
                              IOrthoDocument** out);

// "EditOrthoProjectionCommand": property 1 renames every projection of
// `projections`, record k (from 1, in the set's iteration order) to the
// text of `value` when the set holds one projection, to "TEXT k" when it
// holds several, and to "Ortho projection k" when the value is no text or
// an empty one; Undo gives back the names each Redo saved. Any other
// property changes nothing. Redo and Undo broadcast 0x5097 with the set
// and mark the project modified; a projection no longer found fails the
// step with E_FAIL at once (the ones before it keep what was written).
// E_INVALIDARG for a null set or value.
HRESULT createEditOrthoProjectionCommand(IUndoableCommand** out, const AppServices& services, IDocumentSet* projections,
                                         std::int32_t propertyId, const PropertyValue* value);
// Creates the command and submits it to the main queue.
HRESULT postEditOrthoProjectionCommand(const AppServices& services, IDocumentSet* projections, std::int32_t propertyId,
                                       const PropertyValue* value);

// The group "opDelCmdSeq" of one "Delete Ortho Projection" per projection
// of `ids` that is found and holds its projection, in the set's order. A
// failing child does not stop the walk; the last attempt's result is the
// group's (a group without children when nothing was found).
HRESULT buildOrthoRemovalGroup(const AppServices& services, IDocumentSet* ids, ICommandGroup** out);
// Builds the group and submits it to the main queue.
HRESULT postOrthoRemovalGroup(const AppServices& services, IDocumentSet* ids);

} // namespace vm
