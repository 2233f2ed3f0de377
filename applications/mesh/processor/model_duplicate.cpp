/*
 * Copies a model by opening a processor on it and committing at once with no part changed, so
 * commitAsNewCopy finds empty result parts and fills them from the source.
 */
#include "applications/mesh/processor/model_duplicate.h"

#include "applications/mesh/processor/model_processor.h"

namespace vm {

HRESULT duplicateModelParts(IReconstruction* source, IProgressReportCallback* progress, IReconstruction** out,
                            std::uint32_t* corrupted)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (corrupted)
        *corrupted = 0;
    if (!source)
        return E_INVALIDARG;
    ModelProcessor processor;
    ModelProcessorScope scope;
    HRESULT hr = scope.open(processor, kProcessColours | kProcessTextureMaps, memoryBudget(0.25), source, progress);
    if (SUCCEEDED(hr)) {
        if (corrupted)
            *corrupted = countCorruptedParts(processor);
        if (progress)
            progress->BeginStage(kDuplicateCommitStage, 1.0f);
        hr = commitAsNewCopy(processor, out, progress);
        if (progress)
            progress->EndStage(hr, nullptr);
    } else {
        // An open that failed partway may have filled only some result parts; the null slots are
        // skipped.
        discardResultParts(processor);
    }
    return hr;
}

} // namespace vm
