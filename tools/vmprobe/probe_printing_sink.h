// A progress sink for probe commands that prints every message reported to
// it as "message TEXT" on standard output and ignores everything else.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "platform/wide_text.h"

#include <cstdio>

namespace vmprobe {

class PrintingSink final : public vm::ComObject<PrintingSink, vm::IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(vm::TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, vm::TextOrStringId message, const char16_t*) override
    {
        if (message && !vm::isStringIdArgument(message))
            std::printf("message %s\n", vm::utf16ToUtf8(reinterpret_cast<const char16_t*>(message)).c_str());
        ++messages;
        return S_OK;
    }
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override
    {
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }
    int messages = 0;
};

} // namespace vmprobe
