// Job commands: a long operation packed as an ordered list of weighted
// steps. The job runs on the thread of the queue that runs it (normally
// the processing thread) and runs each step there in turn, or hands it to
// the main or background queue; after each step that did not fail it waits
// until the queues have run everything the step posted, so the next step
// sees a consistent project. Each step opens a section (stage 0x4999) of
// the program's progress sink; a job with a process code opens one of its
// own around them. The first failing step (E_ABORT included) ends the job.
//
// A job has nothing to undo: Undo and Redo answer S_FALSE. The wait after
// a step ends with E_ABORT when the application begins to shut down, so a
// quit confirmed while a job waits never hangs the shutdown.
#pragma once

#include "applications/core/tasks/undoable_command.h"

#include <cstdint>

namespace vm {

// The untitled stage of one job step.
inline constexpr std::uint32_t kJobStepStage = 0x4999;

// How a step runs: handed to the main queue, run inline on the job's
// thread, or handed to the background queue.
inline constexpr std::int32_t kJobStepOnMainQueue = 0;
inline constexpr std::int32_t kJobStepInline = 1;
inline constexpr std::int32_t kJobStepOnBackgroundQueue = 2;

// `processCode` 0 makes a job without a section of its own.
HRESULT createJobCommand(IUndoableCommand** out, std::uint32_t processCode);

// Appends a step run inline (the usual kind), or in the given mode; adds a
// reference to the task. E_INVALIDARG for a null task or a job that is not
// a JobCommand; E_OUTOFMEMORY leaves the job unchanged.
HRESULT addJobStep(IUndoableCommand* job, ITask* task, float weight);
HRESULT addJobStepWithMode(IUndoableCommand* job, ITask* task, float weight, std::int32_t queueMode);

// How a job was put together, for code that checks it: its process code
// and step count, and step `index`'s task (one reference added) and
// weight. E_INVALIDARG for a job that is not a JobCommand or an index past
// the last step.
HRESULT describeJob(IUndoableCommand* job, std::uint32_t* processCode, std::uint32_t* stepCount);
HRESULT readJobStep(IUndoableCommand* job, std::uint32_t index, ITask** task, float* weight);

} // namespace vm
