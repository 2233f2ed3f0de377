// The camera range tasks of a texturing pass: a camera group is cut into
// chunks of the first task's size (the last chunk ends at the group's
// entry count) and run on the pass's worker pool as a chain. Each task
// loads its range's windows, starts the task of the next chunk, and then
// hands the loaded windows to the apply tasks (camera_range_windows.h).
//
// Two events of the shared state keep memory and order bounded: the gate
// lets a task load only while fewer than two ranges are in flight, and the
// token lets one loaded range at a time apply its windows, in chain order
// (a range takes it only after every earlier range of the group has handed
// it back), so that each record adds its cameras in the same order
// whichever range finishes loading first. A task raises
// the ranges in flight after the gate and shuts the gate at two or more;
// the apply tasks give both back once the range is applied. A task that
// ends after the gate without handing its windows to an apply task (a
// failing plan, read, spawn or apply-task creation) lowers the count and
// opens the gate below two itself, and hands the token back when it had
// taken it, so that the tasks still waiting always come through and the
// pool's wait returns.
//
// Threads: the tasks run on the pool's workers; the shared counters change
// atomically.
#pragma once

#include "applications/core/pools/pool_task.h"
#include "applications/texturing/records/camera_range_windows.h"

#include <cstdint>

namespace vm {

// A task for the chunk [firstEntry, firstEntry + entriesPerTask) of the
// record (cut at entryCount), of the pass kind's windows. E_POINTER for a
// null out, E_OUTOFMEMORY; one reference is handed out.
HRESULT createCameraRangeTask(IPoolTask** out, RangePassKind kind, const CameraRangeRecord& record,
                              PassSharedState* state);

// The next chunk's record: first' = first + entries per task, its size
// min(first' + entries per task, entry count) - first'. False when that is
// empty (the record is the last chunk).
bool nextCameraRange(const CameraRangeRecord& record, CameraRangeRecord& next);

} // namespace vm
