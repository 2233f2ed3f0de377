// A progress sink for the model operation tests: counts the stages still
// open and cancels from the first stage with the armed code on.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/progress_report.h"

#include <cstdint>

namespace vm::testing {

class StageCancelSink final : public ComObject<StageCancelSink, IProgressReportCallback> {
public:
    std::uint32_t cancelAt = 0;
    bool cancelled = false;
    int open = 0;
    void BeginStage(std::uint32_t code, float) override
    {
        ++open;
        if (code == cancelAt)
            cancelled = true;
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return cancelled ? E_ABORT : S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled; }
    void EndStage(HRESULT, std::int32_t*) override { --open; }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
};

} // namespace vm::testing
