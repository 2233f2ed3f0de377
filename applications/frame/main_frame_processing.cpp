// The main window's processing window: its state, the window made over the
// progress tracker, whether it blocks the window, and its questions.
#include "applications/frame/main_frame.h"

#include "applications/app/context/application_context.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/ui/notices/processing_window.h"
#include "applications/ui/qt/processing_window_widget.h"
#include "applications/ui/qt/qt_input_state.h"

namespace vm {

// Forwards to the processing window's model, and needs createProcessingWindow to have run first;
// until then, or without a context, it answers E_UNEXPECTED.
HRESULT MainFrame::setProcessingState(bool shown, const char16_t* title, HRESULT status, std::uint32_t kind,
                                      std::int32_t count, const char16_t* detail)
{
    if (!setup_.context || !processingWindow_)
        return E_UNEXPECTED;
    return processingWindow_->model().setProcessingWindowState(shown, title, status, static_cast<std::int32_t>(kind),
                                                               count, detail);
}

// Needs the context in place, since the tracker is taken from it. The source is made before the
// window, which reads its status through it.
void MainFrame::createProcessingWindow()
{
    processingSource_ = std::make_unique<TrackerProcessingSource>(
        static_cast<ProgressTracker*>(setup_.context->progressTracker()));
    QtProcessingWindow::Setup window;
    window.timers = setup_.timers;
    // Only a plain pointer is passed; processingSource_ keeps the ownership and has to live as
    // long as the window uses it.
    window.status = processingSource_.get();
    window.owner = this;
    window.ask = [this](const std::u16string& text, const std::u16string& caption) {
        return askProcessingQuestion(text, caption);
    };
    window.nudge = [this] {
        inputState_->nudge();
        nudgeCursor();
    };
    window.enableOwner = [this](bool enabled) {
        setEnabled(enabled);
        // Only enabling the owner again tells the block rule that the covering window has closed;
        // disabling leaves the rule alone.
        if (enabled)
            blockRule_.coveringWindowClosed();
    };
    processingWindow_ = std::make_unique<QtProcessingWindow>(std::move(window));
}

// Answers false while no processing window has been made.
bool MainFrame::processingWindowBlocks() const
{
    return processingWindow_ && processingWindow_->model().processingWindowBlocks();
}

std::int32_t MainFrame::askProcessingQuestion(const std::u16string& text, const std::u16string& caption)
{
    // A warning with Yes and No.
    constexpr std::uint32_t kWarningYesNo = 0x34;
    UiServices* ui = setup_.context ? setup_.context->uiServices() : nullptr;
    // With no user interface to ask, nothing is shown and the fixed answer 7 is returned.
    if (!ui)
        return 7;
    // Only the low 16 bits are the answer; a result of 0x10006, for example, comes back as 6.
    return ui->showMessage(caption.c_str(), text.c_str(), kWarningYesNo) & 0xFFFF;
}

} // namespace vm
