// The main frame's recording toggle (ID_TOGGLE_RECORDING): the window
// recorder over this frame's pixels, the processing window's state and the
// application's queues, message boxes and sounds.
#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/frame/main_frame.h"
#include "applications/ui/application_commands.h"
#include "applications/ui/qt/recording_window.h"
#include "applications/ui/window_recorder.h"

#include <QApplication>
#include <QPointer>

namespace vm {

namespace {

constexpr std::uint32_t kRecorderMessageHeight = 240;

} // namespace

HRESULT MainFrame::registerRecordingCommand()
{
    // The callbacks below capture this raw pointer instead of the frame, so the context has to
    // outlive the recording window and the environment that hold them.
    ApplicationContext* context = setup_.context;
    if (!context)
        return E_UNEXPECTED;
    recordingWindow_ = std::make_unique<QtRecordingWindow>(this);
    recordingWindow_->processingState = [context] {
        // A missing tracker counts as idle here and as progress 0.0 below, so the window can ask
        // at any time.
        auto* tracker = static_cast<ProgressTracker*>(context->progressTracker());
        return tracker && tracker->runningStages() > 0;
    };
    recordingWindow_->progressState = [context] {
        auto* tracker = static_cast<ProgressTracker*>(context->progressTracker());
        return tracker ? tracker->combinedProgress() : 0.0;
    };
    auto environment = std::make_shared<RecorderEnvironment>();
    environment->settings = context->userSettings();
    environment->events = context;
    environment->postMain = [context](ITask* task) { return context->postMainTask(task); };
    environment->message = [context](std::uint32_t text, std::uint32_t caption) {
        (void)showMessageBoxKind(AppServices(context), text, caption, kBoxClose, kRecorderMessageHeight);
    };
    environment->timers = setup_.timers;
    environment->sounds = context->soundPlayer();
    // A borrowed pointer: recordingWindow_ keeps the ownership, which is why releaseRecording
    // clears this field before it destroys the window.
    environment->window = recordingWindow_.get();
    // Takes the message callback, so it has to come after the assignment of environment->message;
    // earlier it would pass an empty function.
    environment->sinks = defaultRecorderSinks(environment->message);
    // Qt keeps override cursors on a stack, so each call with true needs one with false, or the
    // wait cursor stays.
    environment->waitCursor = [](bool on) {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    recording_ = environment;

    QPointer<MainFrame> frame(this);
    Command toggle;
    toggle.id = kCommandToggleRecording;
    toggle.name = "ID_TOGGLE_RECORDING";
    // The weak pointer covers a destroyed frame, the second test a frame whose releaseRecording
    // has already run.
    toggle.handler = [frame] {
        if (!frame || !frame->recording_)
            return E_UNEXPECTED;
        return toggleRecording(frame->recording_);
    };
    // Pressed while a recorder records.
    toggle.update = [context] {
        // The pressed state is looked up among the event listeners at each query, so no separate
        // flag has to follow the recorder's start and end.
        Holder<IScreenGrabber> recorder;
        (void)context->findAppEventListener(IScreenGrabber::IID_, reinterpret_cast<void**>(recorder.put()));
        return CommandState{true, recorder ? 1 : 0};
    };
    return commands_.addOrFulfil(std::move(toggle));
}

void MainFrame::releaseRecording()
{
    if (!recording_)
        return;
    // A recording still running ends with the window: its file is finished
    // now, while the frame's pixels are still there to have been written.
    Holder<ITask> stop;
    if (SUCCEEDED(createStopRecordingTask(recording_, stop.put())))
        (void)stop->Invoke(0, nullptr);
    // The environment is shared and may outlive this frame's reference, so its window pointer is
    // cleared before the window goes.
    recording_->window = nullptr;
    recording_.reset();
    recordingWindow_.reset();
}

} // namespace vm
