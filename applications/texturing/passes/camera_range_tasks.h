// The camera range tasks of a texturing pass: a camera group is cut into
// chunks of the first task's size (the last chunk ends at the group's
// entry count) and run on the pass's worker pool as a chain. Each task
// loads its range's windows, starts the task of the next chunk, and then
// hands the loaded windows to the apply tasks (camera_range_windows.h).
//
// The shared state's schedule (range_schedule.h) keeps memory and order
// bounded: a task loads only once it has a place in flight (two at most),
// and a loaded range applies its windows only in its turn, in chain order,
// so that each record adds its cameras in the same order whichever range
// finishes loading first. The apply tasks give the turn and the place back
// once the range is applied. A task that ends after entering without
// handing its windows to an apply task (a failing plan, read, spawn or
// apply-task creation, or nothing to apply) gives its place back itself,
// and its turn when it had taken it; a task that fails also stops the
// schedule, so that the ranges still waiting stand down and the pool's
// wait returns.
//
// Threads: the tasks run on the pool's workers.
#pragma once

#include "applications/core/pools/pool_task.h"
#include "applications/texturing/records/camera_range_windows.h"

#include <cstdint>

namespace vm {

// A task for the chunk [firstEntry, firstEntry + entriesPerTask) of the
// record (cut at entryCount), of the pass kind's windows. E_POINTER for a
// null out, E_OUTOFMEMORY; one reference is handed out.
template <RangeWorkRecord Record>
HRESULT createCameraRangeTask(IPoolTask** out, const CameraRangeRecord<Record>& record, PassSharedState* state);

// The next chunk's record: first' = first + entries per task, its size
// min(first' + entries per task, entry count) - first'. False when that is
// empty (the record is the last chunk).
template <RangeWorkRecord Record>
bool nextCameraRange(const CameraRangeRecord<Record>& record, CameraRangeRecord<Record>& next);

} // namespace vm
