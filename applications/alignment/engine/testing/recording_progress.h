// A progress sink for alignment tests: records stages, log lines and error
// reports as text lines, and can report a cancel.
#pragma once

#include "applications/core/tasks/progress_report.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace vm::testing {

// Tests read the vectors after a run and set cancelled to make the progress calls answer E_ABORT.
// Progress steps themselves are not recorded.
class RecordingProgress final
    : public ComObject<RecordingProgress, IProgressReportCallback> {
public:
  void BeginStage(std::uint32_t stageCode, float weight) override {
    char line[64];
    // Stage 0x20 with weight 0.5 is recorded as "begin 0x00000020 0.5"; the longest such text fits
    // well within 64 characters.
    std::snprintf(line, sizeof line, "begin 0x%08x %g", stageCode,
                  static_cast<double>(weight));
    lines.push_back(line);
  }
  HRESULT ReportProgress(std::uint32_t, std::uint32_t) override {
    return cancelled ? E_ABORT : S_OK;
  }
  HRESULT ReportIntermediateResult(std::uint32_t, void *) override {
    return cancelled ? E_ABORT : S_OK;
  }
  HRESULT Log(TextOrStringId format, ...) override {
    // One entry is added per call, which lets tests count log lines. An id must be recognised
    // first because it is not a pointer to text. The text is kept unexpanded and the further
    // arguments are ignored.
    logs.push_back(
        isStringIdArgument(format)
            ? std::u16string(u"#id")
            : std::u16string(reinterpret_cast<const char16_t *>(format)));
    return S_OK;
  }
  bool IsCancelled() override { return cancelled; }
  void EndStage(HRESULT outcome, std::int32_t *) override {
    char line[32];
    std::snprintf(line, sizeof line, "end 0x%08x",
                  static_cast<unsigned>(outcome));
    lines.push_back(line);
  }
  HRESULT ReportError(HRESULT code, TextOrStringId message,
                      const char16_t *) override {
    errors.push_back(
        {code,
         isStringIdArgument(message)
             ? std::u16string(u"#id")
             : std::u16string(reinterpret_cast<const char16_t *>(message))});
    return S_OK;
  }
  HRESULT CreateChildSink(IProgressReportCallback **out) override {
    // No child is ever made: the output is nulled before E_NOTIMPL is returned.
    return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
  }

  struct Error {
    HRESULT code;
    std::u16string message;
  };
  std::vector<std::string> lines;
  std::vector<std::u16string> logs;
  std::vector<Error> errors;
  bool cancelled = false;
};

} // namespace vm::testing
