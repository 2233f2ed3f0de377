// The runner's wait for a running job: `wait-progress` lets the work run,
// with the harness clock following real time, until the job's progress
// reaches a mark.
#include "tools/vmwin/runner.h"

#include "applications/app/context/application_context.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/frame/desktop_shell.h"
#include "applications/frame/main_frame.h"
#include "applications/ui/qt/processing_window_widget.h"
#include "platform/ui/timer_host.h"
#include "tools/vmwin/step_words.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdint>
#include <string>
#include <vector>

namespace vm::vmwin {

namespace {

// How long the wait may take before the step fails.
constexpr std::int64_t kProgressLimitSeconds = 120;

} // namespace

bool Runner::waitProgress(const std::vector<std::string>& args, std::string& reason)
{
    double target = 0;
    (void)parseFraction(args[0], target);
    ApplicationContext* context = setup_.shell->context();
    auto* tracker = context ? static_cast<ProgressTracker*>(context->progressTracker()) : nullptr;
    ITaskExecutor* processing = context ? context->processingQueue() : nullptr;
    QElapsedTimer clock;
    clock.start();
    // The window's clock follows real time while the work runs, so that
    // what animates does so as a person sees it. One round of work at a
    // time: a settle could let the whole job pass before the clock moves.
    std::int64_t followed = 0;
    const int chain = chain_;
    for (;;) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (chain != chain_ || finished_)
            return true;
        const bool worked = setup_.shell->pump();
        (void)setup_.timers->runZeroTimers();
        const bool open = tracker && tracker->runningStages() > 0;
        // Reached: once the processing window has come up, since a person
        // sees the progress only then (work on cached features can pass
        // the mark before the window's fade-in ends).
        if (open && tracker->combinedProgress() >= target && !processingWindowAppearing())
            break;
        // No phase open: done once the work that would open one is over
        // (a job just asked for may not have begun yet).
        if (!open && !worked && (!processing || (!processing->HasPending() && !processing->IsBusy(false))))
            break;
        const std::int64_t now = clock.elapsed();
        for (; followed < now && !finished_; ++followed)
            if (setup_.timers->advance(1) > 0) {
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            }
        if (now >= kProgressLimitSeconds * 1000) {
            reason = "not reached after " + std::to_string(kProgressLimitSeconds) + " s";
            return false;
        }
        if (!worked)
            QThread::msleep(1);
    }
    return true;
}

bool Runner::processingWindowAppearing() const
{
    MainFrame* frame = gallery() ? nullptr : setup_.shell->frame();
    const QtProcessingWindow* window = frame ? frame->processingWindow() : nullptr;
    return window && window->model().windowExists() && window->model().state() == 0;
}

bool Runner::processingWindowUp() const
{
    MainFrame* frame = gallery() ? nullptr : setup_.shell->frame();
    const QtProcessingWindow* window = frame ? frame->processingWindow() : nullptr;
    return window && window->model().windowExists();
}

} // namespace vm::vmwin
