// Standard error as the program's processing window. Every titled stage
// of the progress tracker gets a line when it begins and one when it ends;
// on a terminal the open stage also shows one line that is redrawn in
// place with its percentage, the time spent and the time still to go.
// Failure lines go through the same object, so they never land in the
// middle of a progress line.
//
// Threads: lines may come from any thread (under the report's lock); the
// stage notices and the refresh come from the user-interface thread.
#pragma once

#include "applications/core/tasks/app_event_listener.h"
#include "platform/hresult.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace vm {

class ProgressTracker;
struct IProcessingStatus;

class TerminalReport {
public:
    // `interactive`: the stream is a terminal, so a line may be redrawn.
    TerminalReport(std::FILE* stream, bool interactive);

    // A line of its own, "Veldmark: " before it.
    void printLine(const std::string& line);

    void stageBegan(const std::string& title);
    // `reason`: what went wrong, in words, for a failed stage (may be empty).
    void stageEnded(const std::string& title, HRESULT result, double seconds, const std::string& reason = {});

    // On a terminal, while a stage is open: draws its progress line again
    // (at most four times a second). Otherwise nothing.
    void refresh(ProgressTracker* tracker);

    bool interactive() const { return interactive_; }
    // Whether a stage has ended in failure.
    bool failureShown() const { return failureShown_.load(); }

private:
    void clearProgressLine();

    std::mutex mutex_;
    std::FILE* stream_;
    bool interactive_;
    struct OpenStage {
        std::string title;
        // False for a stage inside one of the same title: its lines would
        // only repeat the outer stage's.
        bool echoed;
    };
    std::vector<OpenStage> openStages_;
    bool progressShown_ = false;
    std::atomic<bool> failureShown_{false};
    std::int64_t lastDrawTick_ = 0;
};

// "m:ss", or "h:mm:ss" from an hour.
std::string formatDuration(double seconds);

// The listener that hands the tracker's stage notices (processing begins
// and ends) of titled stages to `report`; a failed stage's reason comes
// from `status` (may be null). Both must outlive the listener.
HRESULT createTerminalStageListener(IAppEventListener** out, TerminalReport* report, IProcessingStatus* status);

} // namespace vm
