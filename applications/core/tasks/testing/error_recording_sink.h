// A progress sink for tests that look at the errors reported: each report's
// code, message (as passed, and as text: empty for a string id or none) and
// detail; every other call is answered S_OK and nothing is cancelled.
#pragma once

#include "applications/core/tasks/progress_report.h"

#include <string>
#include <vector>

namespace vm::testing {

class ErrorRecordingSink final : public ComObject<ErrorRecordingSink, IProgressReportCallback> {
public:
    struct Error {
        HRESULT code;
        TextOrStringId message;
        std::u16string text;
        std::u16string detail;
    };

    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t* detail) override
    {
        errors.push_back({code, message,
                          isStringIdArgument(message) || !message ? u""
                                                                  : reinterpret_cast<const char16_t*>(message),
                          detail ? detail : u""});
        return S_OK;
    }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }

    std::vector<Error> errors;
};

} // namespace vm::testing
