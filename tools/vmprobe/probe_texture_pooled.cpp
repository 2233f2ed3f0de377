/*
 * Runs the texturing passes through their launchers on an already opened pass model, either one
 * single pass or a first and a second with a page recount between them. Each pass gets its own
 * context and its own copies of the budget and parameters, while the caches, the page set and one
 * progress sink are shared. The sink prints the stages and carries a cancellation from one pass
 * into the next.
 */
#include "tools/vmprobe/probe_texture_pooled.h"

#include "applications/texturing/inputs/texture_page_set.h"
#include "applications/texturing/passes/texturing_pass_launchers.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vmprobe {

namespace {

// Prints "stage 0xCODE W" per BeginStage and "end 0xRESULT" per EndStage;
// from its cancelAt-th ReportProgress call on it is cancelled.
class PrintingSink final : public vm::ComObject<PrintingSink, vm::IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float weight) override
    {
        // Callbacks may come from several threads; the lock shared with EndStage keeps their
        // output in turn.
        std::lock_guard<std::mutex> guard(lock_);
        std::printf("stage 0x%04X %.9g\n", code, double(weight));
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override
    {
        // fetch_add returns the old count, so n starts at 1. With cancelAt 3 the first two calls
        // return S_FALSE, and the third and later ones E_ABORT, because the flag is never cleared.
        const std::uint64_t n = reports_.fetch_add(1) + 1;
        if (cancelAt != 0 && n >= cancelAt)
            cancelled_.store(true);
        return cancelled_.load() ? E_ABORT : S_FALSE;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return cancelled_.load() ? E_ABORT : S_OK; }
    HRESULT Log(vm::TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled_.load(); }
    void EndStage(HRESULT outcome, std::int32_t*) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::printf("end 0x%08X\n", static_cast<unsigned>(outcome));
    }
    HRESULT ReportError(HRESULT, vm::TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override
    {
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }

    std::uint64_t cancelAt = 0;

private:
    std::mutex lock_;
    std::atomic<std::uint64_t> reports_{0};
    std::atomic<bool> cancelled_{false};
};

// `inputs` points at the local copies and borrows the model's objects, so it is good only for the
// launcher call. The shared context is const and stays unchanged for the next pass.
HRESULT runPass(const PooledTextureRun& run, vm::TexturingPassKind kind, PrintingSink* sink, std::int64_t statistics[8])
{
    const vm::TexturingPassLauncher launcher = vm::texturingPassLauncher(kind, run.code);
    if (!launcher)
        return E_INVALIDARG;
    const vm::TexturingPassContext& model = *run.model;
    vm::TexturingBudget budget = model.budget;
    budget.blockCount = run.workTotal;
    vm::TexturingParams params = model.params;
    params.texturingStyle = run.style;
    vm::TexturingPassInputs inputs;
    inputs.budget = &budget;
    inputs.params = &params;
    inputs.atlas = model.atlas.get();
    inputs.imageCache = run.imageCache;
    inputs.depthCache = run.depthCache;
    inputs.depthDownscale = run.depthDownscale;
    inputs.partLoader = model.partLoader.get();
    inputs.blockJob = model.blockJob.get();
    inputs.cameraSet = run.cameras;
    inputs.partInput = model.partInput.get();
    inputs.modelData = model.modelData.get();
    inputs.model = model.model.get();
    inputs.progress = sink;
    inputs.observations = model.observations.get();
    inputs.team = vm::ParallelTeam::ofThisThread();
    vm::TexturingPassContext context{};
    const HRESULT hr = launcher(context, inputs);
    // Counts are added even when the pass failed, so the caller must start them at zero. The
    // context's cameras and references are then released on success and failure alike.
    for (int s = 0; s < 8; ++s)
        statistics[s] += context.statistics[s];
    context.cameras.free();
    vm::releasePassContextReferences(context);
    return hr;
}

} // namespace

HRESULT runPooledTexture(const PooledTextureRun& run, std::int64_t statistics[8])
{
    if (!run.model || !run.model->model)
        return E_POINTER;
    vm::Holder<PrintingSink> sink(new (std::nothrow) PrintingSink);
    if (!sink)
        return E_OUTOFMEMORY;
    // Both passes report to this sink and the count runs on: with cancelAt 50 and 40 reports in
    // the first pass, the tenth report of the second cancels.
    sink->cancelAt = run.cancelAt;
    if (run.style != 1)
        return runPass(run, vm::TexturingPassKind::Single, sink.get(), statistics);
    HRESULT hr = runPass(run, vm::TexturingPassKind::First, sink.get(), statistics);
    if (FAILED(hr))
        return hr;
    vm::Holder<vm::ITexturePageSet> pages;
    // The result is ignored because an empty holder, whether from a missing atlas or an
    // unsupported interface, is caught by the test below.
    if (run.model->atlas)
        (void)run.model->atlas->QueryInterface(iidOf<vm::ITexturePageSet>(), reinterpret_cast<void**>(pages.put()));
    if (!pages)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(pages->countPageReferences());
    // Catches a cancellation that came too late to make the first pass fail, so the second does
    // not start.
    if (sink->IsCancelled())
        return E_ABORT;
    return runPass(run, vm::TexturingPassKind::Second, sink.get(), statistics);
}

} // namespace vmprobe
