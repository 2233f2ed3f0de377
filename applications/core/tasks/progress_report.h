// The progress and cancellation sink that every long operation receives.
// The application's progress tracker implements it; core code only calls
// it, and treats a null sink as one that reports nothing and is never
// cancelled.
//
// Conventions binding on every caller:
// - once `ReportProgress`, `ReportIntermediateResult` answer E_ABORT (or
//   `IsCancelled` is true) the work stops, releases what it holds and
//   returns E_ABORT, which every layer passes up unchanged;
// - every `BeginStage` is paired with one `EndStage` on the same sink,
//   innermost first, also on the way out after a failure;
// - a receiver that keeps the sink beyond the call takes a reference.
// Any thread may call any operation.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

// A pointer-sized text argument: either a zero-terminated wide text or,
// when the upper 32 bits are all ones, the id of a localised string in the
// lower 32 bits. Zero means no text.
using TextOrStringId = std::uintptr_t;

inline constexpr TextOrStringId kStringIdTag = TextOrStringId(0xFFFFFFFF00000000ull);

inline TextOrStringId textArgument(const char16_t* text)
{
    return reinterpret_cast<TextOrStringId>(text);
}
inline constexpr TextOrStringId stringIdArgument(std::uint32_t id) { return kStringIdTag | id; }
inline constexpr bool isStringIdArgument(TextOrStringId value)
{
    return (value & kStringIdTag) == kStringIdTag;
}

struct IProgressReportCallback : IUnknown {
    static constexpr IID IID_ = makeGuid("AA8527C2-342C-42A5-BB91-3046BAABC9C9");

    // Opens a section nested in the innermost open one; `weight` is its
    // share of the parent (the outermost section of a job uses 1.0). At most
    // 16 sections are open on one sink. May block while processing is paused.
    virtual void BeginStage(std::uint32_t stageCode, float weight) = 0;
    // Progress of the innermost section as done / total (total 0 counts as
    // complete when done is 0). Never goes backwards. E_ABORT once the user
    // asked to cancel, otherwise a non-negative code.
    virtual HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) = 0;
    // Hands an application event (code, borrowed data) to the application;
    // E_ABORT once cancelled.
    virtual HRESULT ReportIntermediateResult(std::uint32_t code, void* data) = 0;
    // One line of the application log: a string id, or a printf-style wide
    // format followed by its arguments. Callers ignore the result.
    virtual HRESULT Log(TextOrStringId format, ...) = 0;
    virtual bool IsCancelled() = 0;
    // Closes the innermost section with the operation's outcome; `count` is
    // read only by the adding-images section (number of images added).
    virtual void EndStage(HRESULT outcome, std::int32_t* count) = 0;
    // Records the running job's error: code, user message, detail (a file
    // name or a location) or null. S_OK or E_OUTOFMEMORY.
    virtual HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t* detail) = 0;
    // A sink for work running on another thread under the current section.
    // A child sink answers E_NOTIMPL.
    virtual HRESULT CreateChildSink(IProgressReportCallback** out) = 0;
};

// Cancellation test that accepts the absent sink.
inline bool isCancelled(IProgressReportCallback* sink) { return sink && sink->IsCancelled(); }

// Progress report that accepts the absent sink (S_OK without one).
inline HRESULT reportProgress(IProgressReportCallback* sink, std::uint32_t done, std::uint32_t total)
{
    return sink ? sink->ReportProgress(done, total) : S_OK;
}

} // namespace vm
