// The undoable commands that add and remove control points and distance
// constraints in the project's control-point store, and the groups that
// remove a point with the constraints that use it. Each command marks the
// store modified before it changes it (Undo puts the flag back), marks the
// project modified, and broadcasts 0x5801 / 0x5802 (point added / removed,
// with a pointer to the point id) or 0x5811 / 0x5812 (constraint added /
// removed, with a pointer to the constraint record). A command whose
// Execute failed leaves the store alone on Undo and Redo (S_OK).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/command_group.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kAppEventControlPointAdded = 0x5801;
inline constexpr std::uint32_t kAppEventControlPointRemoved = 0x5802;
inline constexpr std::uint32_t kAppEventConstraintAdded = 0x5811;
inline constexpr std::uint32_t kAppEventConstraintRemoved = 0x5812;

// Appends a new tie point and makes it the current selection (the
// SetSelection joins the command in the history); Undo removes it and Redo
// brings it back at its index with its id. E_INVALIDARG without the
// stores, the events or the project.
HRESULT createAddControlPointCommand(IUndoableCommand** out, const AppServices& services);
// Adds a copy of `record` (end points as point indices) and makes it the
// current selection; each Redo gives it a fresh id. E_FAIL from Execute for
// a constraint equal to one there is.
HRESULT createAddConstraintCommand(IUndoableCommand** out, const AppServices& services,
                                   const DistanceConstraint& record);
// Removes the point with that id and all its measurements, keeping them
// for Undo (same ids, same index, same suggestion state), and empties the
// highlight when it is this point or one measurement of it alone. Nothing is read
// until Execute; a point whose measurements cannot all be copied is not
// removed (E_UNEXPECTED).
HRESULT createRemoveControlPointCommand(IUndoableCommand** out, const AppServices& services, std::int32_t pointId);
// Copies the constraint now, its end points as point ids. E_INVALIDARG when
// no constraint has the id, E_UNEXPECTED when an end point names no point.
// Undo re-adds it under its old id and answers S_FALSE.
HRESULT createRemoveConstraintCommand(IUndoableCommand** out, const AppServices& services, std::int32_t constraintId);

// "RemoveControlPoint": with a current selection first a SetSelection of it
// without the point's id, the point's measurements and the constraints
// using the point; then one "RemoveControlPointConstraint" group for every
// constraint using the point, in store order; then the point's removal.
// E_UNEXPECTED when no point has the id.
HRESULT createRemoveControlPointGroup(const AppServices& services, std::int32_t pointId, ICommandGroup** out);
// "RemoveControlPointConstraint": with `pruneSelection` and a current
// selection holding the constraint, a SetSelection of the selection without
// it; then the constraint's removal. The short form prunes nothing.
HRESULT createRemoveConstraintGroup(const AppServices& services, std::int32_t constraintId, bool pruneSelection,
                                    ICommandGroup** out);
HRESULT createRemoveConstraintGroup(const AppServices& services, std::int32_t constraintId, ICommandGroup** out);

// Removes the point with the id; `removed` (may be null) says whether the
// store removed it. E_FAIL without a store, E_UNEXPECTED when no point has
// the id.
HRESULT removeControlPointById(IControlPointStore* store, bool* removed, std::int32_t pointId);

// Build and submit to the main task queue; the factory's or the queue's
// result.
HRESULT postAddControlPoint(const AppServices& services);
HRESULT postAddConstraint(const AppServices& services, const DistanceConstraint& record);
HRESULT postRemoveControlPoint(const AppServices& services, std::int32_t pointId);
HRESULT postRemoveConstraint(const AppServices& services, std::int32_t constraintId);

} // namespace vm
