// Small pieces the commands and panels share: a plain function posted to
// the main queue, a task that runs weighted steps inside progress stages,
// and the two triangle-list filters of the model selection operations.
//
// Threads: `postFunctionTask` from any thread; a sequence runs on the queue
// it was posted to; the filters on the caller's thread.
#pragma once

#include "applications/core/tasks/closures.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/task.h"

#include <cstdint>

namespace vm {

// The function in a task, submitted to the main queue of the registered
// application; E_UNEXPECTED without one.
HRESULT postFunctionTask(TaskFunction function);

// The stage around each step of a sequence.
inline constexpr std::uint32_t kSequenceStepStage = 0x4999;

// A sequence of steps, each run inside a stage 0x4999 of its weight, the
// whole inside a stage of `stageCode` (none for 0). The first failing step
// ends the run with its result; an empty sequence answers S_OK.
struct ITaskSequence : ITask {
    static constexpr IID IID_ = makeGuid("5C2E9A41-7B1D-4F6E-8D3A-2E9B4C7A1F05");
    // Appends the step (one reference) and its weight; E_OUTOFMEMORY leaves
    // the sequence as it was.
    virtual HRESULT addStep(ITask* task, double weight) = 0;
    virtual std::uint32_t stepCount() = 0;
};

// `sink` reports the stages (null: the registered application's progress
// sink when the sequence runs).
HRESULT createTaskSequence(ITaskSequence** out, std::uint32_t stageCode, IProgressReportCallback* sink = nullptr);

// The triangles are handled in chunks of this many; the progress hears
// (chunks done, chunks) after each, an empty list counting one chunk.
inline constexpr std::uint64_t kTriangleFilterChunk = 4194304;

// A list of triangles as three vertex indices each, rewritten in place.
struct TriangleIndexList {
    std::uint32_t* indices;
    std::uint64_t indexCount; // three per triangle
    std::uint32_t vertexCount;
};

// Every triangle with at least one kept vertex (`keep` not 0) marks its
// three vertices (`marks` set to 1). E_INVALIDARG for an index count that
// is not a multiple of three or an index past the vertices, before any
// mark is set.
HRESULT markVerticesOfTouchedTriangles(const std::uint8_t* keep, std::uint8_t* marks, const TriangleIndexList& mesh,
                                       IProgressReportCallback* progress);
// The triangles whose three vertices are kept stay, in order, each index
// replaced by `newIndex` of its vertex; `mesh.indexCount` becomes the count
// written. The same checks as above, with nothing changed.
HRESULT compactTriangles(TriangleIndexList& mesh, const std::uint32_t* newIndex, const std::uint8_t* keep,
                         IProgressReportCallback* progress);

} // namespace vm
