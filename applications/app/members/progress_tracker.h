// The program's progress sink: every long operation reports into it. It
// keeps the stack of open sections (each with the stage code that opened
// it), the cancel request that a new project raises while processing runs,
// the first error reported, and hands intermediate results on to the
// application's event receiver.
//
// Any thread may call it; the section stack is guarded by its own lock and
// the cancel request is atomic.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/progress_report.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vm {

// The tracker's own identity: the processing status the shell reads.
struct IProcessingStatus : IUnknown {
    static constexpr IID IID_ = makeGuid("5DF85079-479D-4F64-8A05-675775201D31");
};

class ProgressTracker final : public ComObject<ProgressTracker, IProcessingStatus, IProgressReportCallback> {
public:
    static constexpr std::uint32_t kMaxOpenSections = 16;

    void BeginStage(std::uint32_t stageCode, float weight) override;
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override;
    HRESULT ReportIntermediateResult(std::uint32_t code, void* data) override;
    HRESULT Log(TextOrStringId format, ...) override;
    bool IsCancelled() override;
    void EndStage(HRESULT outcome, std::int32_t* count) override;
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t* detail) override;
    // Work on other threads reports through the tracker itself for now.
    HRESULT CreateChildSink(IProgressReportCallback** out) override;

    // Borrowed: the owner (the application context) outlives every report
    // and clears it before it goes. Null drops intermediate results.
    void setEventReceiver(IAppEventListener* receiver) { receiver_.store(receiver, std::memory_order_release); }

    // Open sections, the running processing stages a new project must stop.
    std::uint32_t runningStages();
    // The stage code of the section at depth `index` (0 the outermost), or
    // 0 when no section is open there.
    std::uint32_t stageCodeAt(std::uint32_t index);
    // Whether any open section's stage code satisfies `match`, decided under
    // one hold of the lock so a section ending meanwhile cannot be half
    // seen (the render mode is restored only when no GPU-heavy stage runs).
    // False for a null `match`.
    bool hasOpenStage(bool (*match)(std::uint32_t stageCode));
    // Asks the running work to stop: the request stays set until cleared or
    // until the outermost open section ends. With no section open there is
    // nothing to stop and the request is dropped, decided under the lock
    // that the end of a section takes: a request that comes just after the
    // work ended must not cancel the next job. True when it was kept.
    bool requestCancel();
    void clearCancel() { cancel_.store(false, std::memory_order_release); }
    // S_OK until an error is reported; then the first one.
    HRESULT firstError();
    std::int32_t references() const { return referenceCount(); }

private:
    std::mutex lock_;
    // Sections past the limit are counted so that their ends pair up, but
    // their codes are not kept.
    std::uint32_t openSections_ = 0;
    std::uint32_t stageCodes_[kMaxOpenSections] = {};
    HRESULT firstError_ = S_OK;
    std::atomic<bool> cancel_{false};
    std::atomic<IAppEventListener*> receiver_{nullptr};
};

// E_POINTER, E_OUTOFMEMORY.
HRESULT createProgressTracker(IProgressReportCallback** out);

} // namespace vm
