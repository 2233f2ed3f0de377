// The program's progress sink: every long operation reports into it. It
// keeps the stack of open, weighted sections (at most 16 stored; deeper
// ones are counted so their ends pair up), from which it derives the
// combined progress and the remaining-time estimate; holds the pause and
// abort requests; records the error of a failing job; writes the timing
// and failure lines of the log; announces the beginning and end of
// sections to the user interface through tasks on the main queue; runs the
// post-process action after a job; and makes the child sinks that worker
// threads use.
//
// Threads: any thread may report. Pushing and popping sections, the parent
// credit and the announced flag are under the stack lock; the section
// fields, the depth and the flags are relaxed atomics, so ReportProgress
// reads them without a lock and allocates nothing. The error code, message
// and detail change together under the error lock and are copied out.
// The pause gate blocks reporting threads while a pause is requested.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/task.h"
#include "applications/core/templates/message_template.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vm {

// Application events of the tracker.
inline constexpr std::uint32_t kAppEventProgress = 0x5001;
inline constexpr std::uint32_t kAppEventLogLineAdded = 0x5020;
inline constexpr std::uint32_t kAppEventLogCleared = 0x5021;
inline constexpr std::uint32_t kAppEventInputFinished = 0x10001;
inline constexpr std::uint32_t kAppEventFeaturesDetected = 0x10004;

// Stage codes the tracker treats apart.
inline constexpr std::uint32_t kStageAddingImages = 0x10000;
inline constexpr std::uint32_t kStageAligning = 0x10001;
inline constexpr std::uint32_t kStageDraftAligning = 0x10002;
inline constexpr std::uint32_t kStageFeatureDetection = 0x10003;

// The ribbon context that shows progress.
inline constexpr std::uint32_t kProgressRibbonContext = 32844;

// What a section hands to the user interface when it ends, and to the
// post-process action.
struct SectionResult {
    HRESULT result;
    std::uint32_t stageCode;
    std::int64_t startTick;
    std::int32_t depthIndex;
    void* reserved;
    double elapsedSeconds;
};

class ProgressTracker final : public ComObject<ProgressTracker, IProcessingStatus, IProgressReportCallback> {
public:
    static constexpr std::uint32_t kMaxOpenSections = 16;
    // The section path of an error detail, with its terminator.
    static constexpr std::uint32_t kSectionPathChars = 176;

    ~ProgressTracker() override;

    // IProgressReportCallback
    void BeginStage(std::uint32_t stageCode, float weight) override;
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override;
    HRESULT ReportIntermediateResult(std::uint32_t code, void* data) override;
    HRESULT Log(TextOrStringId format, ...) override;
    bool IsCancelled() override;
    void EndStage(HRESULT outcome, std::int32_t* count) override;
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t* detail) override;
    HRESULT CreateChildSink(IProgressReportCallback** out) override;

    // IProcessingStatus
    HRESULT GetErrorText(IString** out) override;
    HRESULT GetErrorDetail(IString** out) override;
    HRESULT GetErrorCode() override { return errorCode_.load(std::memory_order_acquire); }
    double GetElapsedSeconds() override;

    // Borrowed: the owner outlives every report and clears it before it
    // goes. Without a host nothing is announced, logged or dispatched.
    void setHost(ProgressHost* host) { host_.store(host, std::memory_order_release); }

    // The section-begun notice, on the user-interface thread: marks the
    // section announced when the index is still open.
    void markSectionBegun(std::uint32_t index);

    // Open sections (deeper ones included).
    std::uint32_t runningStages();
    // The stage code at depth `index` (0 the outermost), or 0.
    std::uint32_t stageCodeAt(std::uint32_t index);
    // Whether an open section's code satisfies `match`, under one hold of
    // the stack lock. False for a null `match`.
    bool hasOpenStage(bool (*match)(std::uint32_t stageCode));
    // The abort request: kept only while a section is open (decided under
    // the stack lock), cleared when a job begins and when it ends. True
    // when it was kept.
    bool requestCancel();
    void clearCancel() { abortRequested_.store(false, std::memory_order_release); }
    void setPauseRequested(bool paused);
    bool pauseRequested() { return pauseRequested_.load(std::memory_order_acquire); }
    // Lets a paused run pass its next progress report, then pause again.
    void requestSingleStep();
    // min(sum over open sections of the product of the weights down to it
    // times its progress, 1).
    double combinedProgress();
    // Seconds still to go for section `index`, and its progress with the
    // inner sections credited.
    float estimateRemainingTime(std::uint32_t index, double* progress);
    std::int32_t references() const { return referenceCount(); }

    // Shared with the child sinks.
    void waitWhilePaused();
    bool abortRequested() { return abortRequested_.load(std::memory_order_acquire); }
    ProgressHost* host() { return host_.load(std::memory_order_acquire); }

private:
    struct Section {
        std::atomic<std::int64_t> startTick{0};
        std::atomic<float> progress{0};
        std::atomic<float> weight{0};
        std::atomic<std::uint32_t> code{0};
        std::atomic<std::uint32_t> flags{0};
    };

    void postNotice(ITask* task);
    void postWindowNotice(bool begin, const SectionResult& result);
    void postRibbonNotice(bool visible);
    void endJob(const SectionResult& result);
    void writeTimingLine(const SectionResult& result, std::int32_t* count);
    void runPostProcessAction(const SectionResult& result, IPropertySet* settings);
    HRESULT storeError(HRESULT code, StringHolder& message, StringHolder& detail);

    std::mutex stackLock_;
    std::mutex pauseLock_;
    std::condition_variable pauseChanged_;
    std::mutex errorLock_;
    std::atomic<HRESULT> errorCode_{0};
    std::atomic<std::int32_t> childCounter_{0};
    StringHolder errorMessage_;
    StringHolder errorDetail_;
    std::atomic<bool> running_{true};
    std::atomic<bool> pauseRequested_{false};
    std::atomic<bool> abortRequested_{false};
    std::atomic<double> lastSectionSeconds_{0};
    std::atomic<std::int32_t> depth_{0};
    Section sections_[kMaxOpenSections];
    std::atomic<ProgressHost*> host_{nullptr};
};

// A new tracker with no open section. E_POINTER, E_OUTOFMEMORY.
HRESULT createProgressTracker(IProgressReportCallback** out);

// "0x" and the lower-case hexadecimal code of each section, innermost
// (the last) first, separated by "\": false when it does not fit
// `capacity` characters with the terminator (fewer than 3 left after a
// code), `out` then unchanged.
bool formatSectionPath(const std::uint32_t* codes, std::uint32_t count, char16_t* out, std::uint32_t capacity);

// The message with "$componenImageName#N$" (N decimal digits) replaced by
// `name(N)`; false, and `out` unchanged, when there is no such placeholder
// or the name cannot be had.
bool expandComponentImageName(const char16_t* message, HRESULT (*name)(void* context, std::int32_t camera, IString**),
                              void* context, StringHolder& out);

// Now, in the tracker's ticks (nanoseconds), and the seconds since `tick`.
std::int64_t progressTick();
double secondsSince(std::int64_t tick);

} // namespace vm
