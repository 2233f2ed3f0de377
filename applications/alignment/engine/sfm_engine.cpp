/*
 * Sets up the engine of one alignment run, starts the write-back of its results, passes progress
 * on and tears the run's state down. `createSfmEngine` hands its arguments to `init`, which checks
 * the stored settings, builds one state per thread and sizes the input tables. `finishRun` later
 * asks the front end for its output interface and passes it to `writeRunComponents`. The
 * destructor also copes with an `init` that stopped halfway, since it tests the pointers it frees
 * through.
 */
#include "applications/alignment/engine/sfm_engine.h"

#include "applications/core/base/memory.h"
#include "applications/core/tasks/parallel.h"
#include "platform/wide_text.h"

#include <cstring>
#include <new>
#include <string>

namespace vm {
SfmEngine::~SfmEngine()
{
    matching.setMatcher(nullptr);
    progress.reset();
    // The type is only forward declared here, so destruction goes through the function left by
    // whoever made the object.
    if (groundControl && groundControlDestroyer)
        groundControlDestroyer(groundControl);
    groundControl = nullptr;
    if (rigPools && rigPoolsDestroyer)
        rigPoolsDestroyer(rigPools);
    rigPools = nullptr;
    inputs.release();
    if (threadStates) {
        // The states were built by placement new in a raw block, so their destructors must run by
        // hand before the block is freed.
        for (std::uint32_t t = 0; t < threadCount; ++t)
            threadStates[t].~EngineThreadState();
    }
    freeBlock(threadStates);
    if (pairContexts && pairContextsDestroyer)
        pairContextsDestroyer(pairContexts, threadCount);
}

HRESULT SfmEngine::init(std::uint32_t inputCount, ISfmPipeline* frontEndIn, IPropertySet* store,
                        IProgressReportCallback* progressIn)
{
    if (initialised_)
        return E_UNEXPECTED;
    if (!frontEndIn || !store)
        return E_INVALIDARG;
    // Set before anything below can fail: a failed `init` cannot be repeated on the same object.
    initialised_ = true;
    frontEnd = frontEndIn;
    {
        // Optional: without this interface `stageTimes` stays null and the run goes untimed.
        Holder<IStageTimesHolder> holder;
        if (SUCCEEDED(frontEnd->QueryInterface(iidOf<IStageTimesHolder>(), reinterpret_cast<void**>(holder.put()))) &&
            holder)
            stageTimes = holder->getStageTimes();
    }
    mergeFirst = 0;
    progress.retain(progressIn);
    componentSlots.setReport(progressIn);

    runStamp.store(1);
    passStamp.store(1);
    searchStamp.store(1);

    std::string fault;
    if (FAILED(checkAlignmentSettings(store, &fault))) {
        if (progressIn)
            (void)progressIn->Log(textArgument(utf8ToUtf16(fault).c_str()));
        return E_INVALIDARG;
    }
    VM_RETURN_IF_FAILED(readAlignmentSettings(store, progressIn, &settings, &detector));

    const int threads = parallelMaxThreads();
    if (threads < 0)
        return E_INVALIDARG;
    threadStates = allocateZeroed<EngineThreadState>(static_cast<std::uint64_t>(threads));
    if (!threadStates)
        return E_OUTOFMEMORY;
    threadCount = static_cast<std::uint32_t>(threads);
    for (std::uint32_t t = 0; t < threadCount; ++t) {
        new (&threadStates[t]) EngineThreadState{};
        threadStates[t].triangulator.threshold = settings.squaredError;
    }

    // Computed in 64 bits so the limit test sees the true value: 100 inputs give 310, and
    // 1431655762 inputs give 4294967296, one past the limit.
    const std::uint64_t capacity = 3ull * inputCount + 10;
    if (capacity > 0xFFFFFFFFull)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(inputs.allocate(capacity));
    // A second pass, because the working blocks exist only once `inputs.allocate` has succeeded.
    for (std::uint32_t t = 0; t < threadCount; ++t)
        threadStates[t].triangulator.cameras = inputs.workingBlocks;

    return inputs.inputIdMap.presize(inputCount > 4 ? inputCount : 4);
}

HRESULT SfmEngine::finishRun(const AlignmentRunRecord* record)
{
    Holder<ISfmRunOutput> output;
    if (!frontEnd)
        return E_UNEXPECTED;
    // Unlike the stage times in `init`, this interface is required; its absence ends the run with
    // the query's failure.
    VM_RETURN_IF_FAILED(frontEnd->QueryInterface(iidOf<ISfmRunOutput>(), reinterpret_cast<void**>(output.put())));
    return writeRunComponents(frontEnd, record, output.get());
}

HRESULT createSfmEngine(ISfmEngine** out, std::uint32_t inputCount, ISfmPipeline* frontEnd, IPropertySet* settings,
                        IProgressReportCallback* progress)
{
    return createObject<ISfmEngine, SfmEngine>(out, inputCount, frontEnd, settings, progress);
}

HRESULT reportEngineProgress(SfmEngine& engine, std::uint64_t done, std::uint64_t total)
{
    if (!engine.progress)
        return S_OK;
    const HRESULT hr = engine.progress->ReportProgress(static_cast<std::uint32_t>(done),
                                                       static_cast<std::uint32_t>(total));
    // Success codes other than S_OK, such as S_FALSE, are flattened to S_OK.
    return FAILED(hr) ? hr : S_OK;
}

} // namespace vm
