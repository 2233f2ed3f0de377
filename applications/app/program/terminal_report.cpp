/*
 * Writes the run's messages, stage starts and ends, and a redrawn progress line to one stream. The
 * listener turns application events into stageBegan and stageEnded calls, while the pump loop
 * calls refresh. These share the list of open stages, the time of the last draw and whether a
 * progress line is on screen, all guarded by one mutex. Whatever prints a full line first clears
 * the progress line.
 */
#include "applications/app/program/terminal_report.h"

#include "applications/app/members/job_texts.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/processing_notifications.h"
#include "platform/wide_text.h"

#include <cmath>

namespace vm {

namespace {

// Nanoseconds between two draws of the progress line.
constexpr std::int64_t kRedrawInterval = 250'000'000;

// Falls back from the job's title to its short text. An empty result means the code has neither,
// and the listener then reports nothing for that stage. Begin and end both use this lookup, so
// their titles match in stageEnded.
std::string stageTitle(std::uint32_t code)
{
    char16_t buffer[1024];
    const char16_t* title = jobTitleText(code, buffer, std::size(buffer));
    if (!title)
        title = jobShortText(code, buffer, std::size(buffer));
    return title && *title ? utf16ToUtf8(title) : std::string();
}

class TerminalStageListener final : public ComObject<TerminalStageListener, IAppEventListener> {
public:
    HRESULT init(TerminalReport* report, IProcessingStatus* status)
    {
        report_ = report;
        status_ = status;
        return report ? S_OK : E_INVALIDARG;
    }
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // The type behind data depends on the event code, so it is cast only inside the branch for
        // that code.
        if (!data)
            return S_OK;
        if (code == kAppEventProcessingBegins) {
            const std::string title = stageTitle(static_cast<const ProcessingBeginRecord*>(data)->values[0]);
            if (!title.empty())
                report_->stageBegan(title);
        } else if (code == kAppEventProcessingEnds) {
            const auto* result = static_cast<const SectionResult*>(data);
            const std::string title = stageTitle(result->stageCode);
            if (!title.empty())
                report_->stageEnded(title, result->result, result->elapsedSeconds, reasonOf(result->result));
        }
        return S_OK;
    }

private:
    friend class ComObject<TerminalStageListener, IAppEventListener>;
    ~TerminalStageListener() override = default;

    // The message the failing job reported, when it is this failure's.
    std::string reasonOf(HRESULT result)
    {
        // The status may still hold the error of another job, so its text is used only when its
        // code equals this result. Successes and cancellations carry no reason.
        Holder<IString> text;
        if (SUCCEEDED(result) || result == E_ABORT || !status_ || status_->GetErrorCode() != result ||
            FAILED(status_->GetErrorText(text.put())) || !text || !stringText(text.get()))
            return std::string();
        std::string reason = utf16ToUtf8(stringText(text.get()));
        // Line breaks and tabs become blanks, so the failure stays on one line.
        for (char& c : reason)
            if (c == '\n' || c == '\r' || c == '\t')
                c = ' ';
        return reason;
    }

    // Both are plain pointers that the listener does not own, so their objects must outlive it. A
    // null status is allowed and only means that no reason is given.
    TerminalReport* report_ = nullptr;
    IProcessingStatus* status_ = nullptr;
};

} // namespace

// Rounds to whole seconds before splitting, so 59.6 gives 1:00 and not 0:60; 3725 gives 1:02:05.
// Negative, infinite and NaN values give 0:00.
std::string formatDuration(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    const auto total = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

TerminalReport::TerminalReport(std::FILE* stream, bool interactive) : stream_(stream), interactive_(interactive) {}

// The caller must already hold mutex_; it is not recursive, so locking it here would deadlock.
void TerminalReport::clearProgressLine()
{
    if (progressShown_) {
        std::fputs("\r\033[K", stream_);
        progressShown_ = false;
    }
}

void TerminalReport::printLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clearProgressLine();
    std::fprintf(stream_, "Veldmark: %s\n", line.c_str());
    std::fflush(stream_);
}

void TerminalReport::stageBegan(const std::string& title)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A stage opened directly inside one of the same title is recorded but not announced. Its
    // entry is still pushed, so that its end is paired with it and not with the outer stage.
    const bool echoed = openStages_.empty() || openStages_.back().title != title;
    openStages_.push_back({title, echoed});
    // On a terminal the progress line stands for the start.
    if (echoed && !interactive_) {
        std::fprintf(stream_, "Veldmark: %s: started\n", title.c_str());
        std::fflush(stream_);
    }
    // Zero lets the next refresh draw at once instead of waiting out the interval.
    lastDrawTick_ = 0;
}

void TerminalReport::stageEnded(const std::string& title, HRESULT result, double seconds, const std::string& reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bool echoed = true;
    // Searches from the innermost stage outwards, so of two open stages with one title the inner
    // one is closed first. If no entry matches, echoed stays true and the end is still printed.
    for (auto it = openStages_.rbegin(); it != openStages_.rend(); ++it) {
        if (it->title == title) {
            echoed = it->echoed;
            // erase needs a forward iterator, and the base of a reverse iterator points one
            // element further on; stepping once before taking the base gives the matched element
            // itself.
            openStages_.erase(std::next(it).base());
            break;
        }
    }
    if (!echoed)
        return;
    clearProgressLine();
    const std::string time = formatDuration(seconds);
    if (SUCCEEDED(result))
        std::fprintf(stream_, "Veldmark: %s: done in %s\n", title.c_str(), time.c_str());
    else if (result == E_ABORT)
        std::fprintf(stream_, "Veldmark: %s: cancelled after %s\n", title.c_str(), time.c_str());
    else
        std::fprintf(stream_, "Veldmark: %s: failed after %s%s%s (0x%08X)\n", title.c_str(), time.c_str(),
                     reason.empty() ? "" : ": ", reason.c_str(), static_cast<unsigned>(result));
    // Lets pumpBatch leave out its general line about a failed step. A cancellation does not count
    // as a shown failure.
    if (FAILED(result) && result != E_ABORT)
        failureShown_.store(true);
    std::fflush(stream_);
    lastDrawTick_ = 0;
}

void TerminalReport::refresh(ProgressTracker* tracker)
{
    if (!interactive_ || !tracker)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (openStages_.empty() || tracker->runningStages() == 0)
        return;
    const std::int64_t now = progressTick();
    // The pump calls this about every 10 ms, so roughly one call in 25 gets past this test.
    if (lastDrawTick_ != 0 && now - lastDrawTick_ < kRedrawInterval)
        return;
    lastDrawTick_ = now;
    double progress = 0;
    const double remaining = tracker->estimateRemainingTime(0, &progress);
    const double elapsed = tracker->GetElapsedSeconds();
    // The job's share done, under its title and the step it is in.
    std::string line = openStages_.front().title;
    // The outermost stage names the job and the innermost names the step; with equal titles the
    // name appears once.
    if (openStages_.size() > 1 && openStages_.back().title != line)
        line += ": " + openStages_.back().title;
    // The cast cuts off the fraction, so 0.427 shows as 42% and 100% appears only when progress
    // reaches 1.
    line += "  " + std::to_string(static_cast<int>(progress * 100)) + "%  " + formatDuration(elapsed) + " elapsed";
    // Too early for an estimate until a little of the work is done.
    if (progress >= 0.01 && std::isfinite(remaining))
        line += ", about " + formatDuration(remaining) + " left";
    // No newline is written, so the next draw or clearProgressLine can overwrite the same line.
    std::fprintf(stream_, "\r\033[K%s", line.c_str());
    std::fflush(stream_);
    progressShown_ = true;
}

// The caller keeps report and status alive while the listener is registered; runHeadlessProgram
// removes it before shutting the context down.
HRESULT createTerminalStageListener(IAppEventListener** out, TerminalReport* report, IProcessingStatus* status)
{
    return createObject<IAppEventListener, TerminalStageListener>(out, report, status);
}

} // namespace vm
