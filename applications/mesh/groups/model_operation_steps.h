// What the operations over a model's part groups (closing holes,
// simplification, re-cut, cleaning, the post-step) share around their group
// runs: their common stage codes, an optional progress stage, the removal
// of a committed model's stored records when the model is not handed out,
// and the frame every such operation runs in (open a processor, run the
// steps, commit the new model or leave nothing stored).
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/processor/model_processor.h"

#include <cstdint>

namespace vm {

// The stage codes these operations share: the pass that collects over all
// parts (the holes of closing holes, the parts of the post-step), the group
// set-up and run, and the commit into a new model.
inline constexpr std::uint32_t kStageCollectHoles = 0x2047;
inline constexpr std::uint32_t kStageCommitModel = 0x2046;
inline constexpr std::uint32_t kStageInitGroups = 0x2044;
inline constexpr std::uint32_t kStageRunGroups = 0x2045;

// Opens the stage on `progress` when there is one.
void beginModelStage(IProgressReportCallback* progress, std::uint32_t code, float weight);

// Closes the stage with `hr` (E_ABORT when it succeeded but the user
// cancelled) and answers that outcome; without a sink, `hr` as given.
HRESULT endModelStage(IProgressReportCallback* progress, HRESULT hr);

// Removes the mesh, colours and texture map stored for every part of a
// model that was committed but is not handed out.
void discardCommittedModel(IReconstruction* model);

// What a failed or cancelled operation leaves: the model in `*out` (when
// `out` is given and holds one) loses its stored records and is released,
// `*out` becomes null, and every result part still held by `processor` has
// its stored records deleted.
void discardOperationResult(ModelProcessor& processor, IReconstruction** out);

// The commit stage of an operation: `processor`'s result parts written into
// a new model in `*out`.
HRESULT commitModelStage(ModelProcessor& processor, IProgressReportCallback* progress, float weight,
                         IReconstruction** out);

// The frame of an operation whose steps open the processor themselves:
// `steps(processor)` runs on a fresh processor and answers the outcome; a
// failure discards the result as discardOperationResult does; the
// processor is closed on every way out, after the discard.
template <class Steps>
HRESULT runModelOperation(IReconstruction** out, Steps&& steps)
{
    ModelProcessor processor;
    ModelProcessorScope scope(processor);
    const HRESULT hr = steps(processor);
    if (FAILED(hr))
        discardOperationResult(processor, out);
    return hr;
}

// The same with the processor opened over `model` first; the steps do not
// run when opening fails, the discard does.
template <class Steps>
HRESULT runModelOperation(std::uint32_t mode, std::uint64_t budget, IReconstruction* model,
                          IProgressReportCallback* progress, IReconstruction** out, Steps&& steps)
{
    return runModelOperation(out, [&](ModelProcessor& processor) -> HRESULT {
        VM_RETURN_IF_FAILED(openModelProcessor(processor, mode, budget, model, progress));
        return steps(processor);
    });
}

} // namespace vm
