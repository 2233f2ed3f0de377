// A progress sink for the depth-map tests: records the stages begun, the
// outcomes ended, the errors reported and the lines logged, and reports a
// cancel on request.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "platform/wide_format.h"

#include <cstdarg>
#include <string>
#include <vector>

namespace vm::testing {

// Results are read straight from the public vectors. BeginStage and EndStage each append one
// entry, so a balanced run leaves stages and ends equally long, and entry i of codes belongs to
// entry i of texts.
class RecordingSink final : public ComObject<RecordingSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float) override { stages.push_back(int(code)); }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId format, ...) override
    {
        // Only literal format texts are recorded; string ids and null formats succeed without
        // leaving a line.
        if (isStringIdArgument(format) || !format)
            return S_OK;
        // The stack buffer can be reused on each call because the finished line is copied into
        // logs.
        char16_t line[1025] = {};
        va_list args;
        va_start(args, format);
        formatTextV(line, 1025, reinterpret_cast<const char16_t*>(format), args);
        va_end(args);
        logs.emplace_back(line);
        return S_OK;
    }
    bool IsCancelled() override { return cancelled; }
    void EndStage(HRESULT outcome, std::int32_t*) override { ends.push_back(outcome); }
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t*) override
    {
        codes.push_back(code);
        texts.push_back(reinterpret_cast<const char16_t*>(message));
        return S_OK;
    }
    // The comma expression clears the output before the failure is returned, so the caller never
    // sees a stale pointer.
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }

    std::vector<int> stages;
    std::vector<HRESULT> ends;
    std::vector<HRESULT> codes;
    std::vector<std::u16string> texts;
    std::vector<std::u16string> logs;
    // Set by the test to make later IsCancelled calls answer true; nothing here resets it.
    bool cancelled = false;
};

} // namespace vm::testing
