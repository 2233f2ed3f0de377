// "Creates Distance Constraint from 3d.": a distance constraint between two
// points picked in the 3-D view, creating a control point with its
// suggested measurements for an end that is not one. The command is
// submitted to the background queue, where its first run computes the
// suggested measurements of both ends; it then queues itself on the main
// queue, whose run (on the UI thread) creates the points and the
// constraint and enters the history. Undo removes the constraint and the
// points the command created; Redo creates them again (a re-created point
// gets a new id) and touches only those created ends.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/undoable_command.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// An id below 0 makes that end a new point; otherwise the point must exist
// (E_FAIL). `componentId` may be null (zero).
HRESULT createDistanceConstraintFrom3DCommand(IUndoableCommand** out, const AppServices& services, std::int32_t idA,
                                              std::int32_t idB, const float positionA[4], const float positionB[4],
                                              const GUID* componentId);
// The distance tool's submission: only when both w are non-zero, with the
// current component's id, to the background queue.
HRESULT postDistanceConstraintFrom3D(const AppServices& services, std::int32_t idA, std::int32_t idB,
                                     const float positionA[4], const float positionB[4]);

} // namespace vm
