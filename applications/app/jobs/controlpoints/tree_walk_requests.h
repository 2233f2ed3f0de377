// Requests to the project tree to walk its rows (0x6010): actions and
// selectors that the tree recognises by their kind. The expand action opens
// a row and every row above it; the constraints-row selector matches the
// "Constraints" row of the control-point list and stops the walk there; the
// point-row selector does the same for the row of one control point. Every
// tree-item action and selector a walk carries answers ITreeWalkRequest.
// The objects are tasks so that they travel in the walk's record; running
// one does nothing.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kTreeWalkExpandItem = 1;
inline constexpr std::uint32_t kTreeWalkConstraintsRow = 2;
inline constexpr std::uint32_t kTreeWalkPointRow = 3;

struct ITreeWalkRequest : IUnknown {
    static constexpr IID IID_ = makeGuid("F3103C1A-92D7-471F-BE8B-4D7FEE53E4EC");
    virtual std::uint32_t walkKind() = 0;
    // The point-row selector's control-point id; -1 for the others.
    virtual std::int32_t walkValue() = 0;
};

// E_POINTER for a null out, E_OUTOFMEMORY.
HRESULT createExpandItemAction(ITask** out);
HRESULT createConstraintsRowSelector(ITask** out);
// Matches the row of the control point with `pointId`.
HRESULT createPointRowSelector(ITask** out, std::int32_t pointId);
// Submits to the main queue the task that broadcasts the walk {action,
// selector, -2}. E_INVALIDARG without the events, the queues or either
// object.
HRESULT postTreeWalk(const AppServices& services, ITask* action, ITask* selector);
// The walk that opens the constraints row and the rows above it.
HRESULT postRevealConstraintsRow(const AppServices& services);

} // namespace vm
