/*
 * Carries requests from the program's context to the presenters, the main frame and Qt, moving
 * them to the user-interface thread on the way. The methods build their request or preset their
 * result on the calling thread, then pass a lambda to onUiThread, which captures locals by
 * reference because the caller waits for it. The preset result is what the caller gets when there
 * is no frame or the work was not run. The frame pointer and the wait cursor count are used inside
 * those lambdas, so they need no lock there.
 */
#include "applications/frame/window_ui_services.h"

#include "applications/core/base/string_object.h"
#include "applications/frame/main_frame.h"
#include "applications/frame/ribbon_bar.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/ui_thread_calls.h"

#include <QApplication>
#include <QCursor>
#include <QThread>

namespace vm {

// Both presenters are kept by reference and must outlive this object. The thread of calls_, made
// here, is the one onUiThread takes for the user-interface thread.
WindowUiServices::WindowUiServices(IMessagePresenter& messages, IFileDialogPresenter& files)
    : calls_(std::make_unique<UiThreadCalls>()), messages_(messages), files_(files)
{
}

// Defined here because the header only declares UiThreadCalls, and unique_ptr needs the whole type
// to delete it.
WindowUiServices::~WindowUiServices() = default;

void WindowUiServices::onUiThread(const std::function<void()>& work)
{
    // A call already on the user-interface thread runs in place; handing it over and waiting would
    // make the thread wait for itself.
    if (!calls_ || QThread::currentThread() == calls_->thread()) {
        work();
        return;
    }
    (void)calls_->run(work);
}

// Affects calls from other threads only: onUiThread still runs work directly when it is called on
// the user-interface thread.
void WindowUiServices::closeWorkerCalls()
{
    if (calls_)
        calls_->close();
}

void WindowUiServices::deliverToMainWindow(std::uint32_t code, void* data)
{
    // An event from another thread waits for the user-interface thread,
    // so its data stays valid; once the frame has gone (the shutdown has
    // begun) it is dropped.
    if (!eventsOpen_.load())
        return;
    // The frame may go between the check above and this work, so frame_ is tested again on its own
    // thread. The atomic flag is there for the early check, which runs on the caller's thread.
    onUiThread([&] {
        if (frame_)
            frame_->deliverAppEvent(code, data);
    });
}

std::int32_t WindowUiServices::showMessage(const char16_t* title, const char16_t* text, std::uint32_t flags)
{
    MessageRequest request;
    request.caption = title ? title : u"";
    request.text = text ? text : u"";
    // The offer of a check box is no flag for the presenter: it is taken out here and becomes the
    // label below.
    request.flags = flags & ~kMessageOffersDontShowAgain;
    if (flags & kMessageOffersDontShowAgain)
        request.checkLabel = u"Don't show again";
    MessageAnswer answer;
    onUiThread([&] { answer = messages_.present(request); });
    // The tick is an extra bit beside the button, so a caller that offered the check box has to
    // mask it out before comparing buttons. Without the offer the bit is never set.
    return answer.button | (answer.remembered && !request.checkLabel.empty() ? kDontShowAgainTicked : 0);
}

// Unlike showMessage, the flags go through unchanged and the answer is the button alone, since a
// notice gets no check box here.
std::int32_t WindowUiServices::showNoticeBox(const char16_t* title, const char16_t* text, const char16_t* button,
                                             std::uint32_t width, std::uint32_t flags, std::uint32_t colour)
{
    MessageRequest request;
    request.caption = title ? title : u"";
    request.text = text ? text : u"";
    request.flags = flags;
    request.notice = true;
    request.noticeButton = button ? button : u"";
    request.noticeWidth = width;
    request.noticeBackground = colour;
    MessageAnswer answer;
    onUiThread([&] { answer = messages_.present(request); });
    return answer.button;
}

std::int32_t WindowUiServices::showChoiceBox(const ChoiceBox& box)
{
    MessageRequest request;
    request.caption = box.title ? box.title : u"";
    request.text = box.text ? box.text : u"";
    // Null entries are left out and later buttons move up: A, null, B is presented as A, B.
    for (const char16_t* button : box.buttons)
        if (button)
            request.buttons.emplace_back(button);
    if (box.checkLabel)
        request.checkLabel = box.checkLabel;
    request.firstButtonColour = box.firstButtonColour;
    request.height = box.height;
    MessageAnswer answer;
    onUiThread([&] { answer = messages_.present(request); });
    // The tick bit is added only if the box came with a check label.
    return answer.button | (answer.remembered && box.checkLabel ? kDontShowAgainTicked : 0);
}

// Leaves chosen empty unless a file was picked. A cancelled dialog gives S_FALSE, which SUCCEEDED
// accepts, so callers must compare with S_OK or look at chosen.
HRESULT WindowUiServices::chooseFile(FileDialogRequest request, StringHolder& chosen)
{
    chosen.reset();
    std::vector<std::u16string> paths;
    bool taken = false;
    // If the work is not run, taken stays false and the call ends like a cancelled dialog.
    onUiThread([&] { taken = files_.choose(request, paths); });
    if (!taken || paths.empty())
        return S_FALSE;
    // Only the first path is returned, even if the presenter gives several.
    return setString(chosen, paths.front().c_str());
}

namespace {

// A file dialog's request from the context's words: one filter, shown as
// "Name (pattern)".
FileDialogRequest fileRequest(FileDialogKind kind, const char16_t* title, const char16_t* filterName,
                              const char16_t* filterPattern, const char16_t* initialName)
{
    FileDialogRequest request;
    request.kind = kind;
    request.title = title ? title : u"";
    // "Images" with "*.png" becomes "Images (*.png)"; a null pattern becomes "*", which lets all
    // files through.
    request.filter = std::u16string(filterName ? filterName : u"") + u" (" + (filterPattern ? filterPattern : u"*") +
                     u")";
    request.initialName = initialName ? initialName : u"";
    return request;
}

} // namespace

HRESULT WindowUiServices::chooseOpenFile(const char16_t* title, const char16_t* filterName,
                                         const char16_t* filterPattern, const char16_t* initialName,
                                         const char16_t* folderValue, StringHolder& chosen)
{
    FileDialogRequest request = fileRequest(FileDialogKind::Open, title, filterName, filterPattern, initialName);
    request.folderValue = folderValue ? folderValue : u"";
    return chooseFile(std::move(request), chosen);
}

HRESULT WindowUiServices::chooseSaveFile(const char16_t* title, const char16_t* filterName,
                                         const char16_t* filterPattern, const char16_t* initialName,
                                         const char16_t* defaultExtension, const char16_t* folderValue,
                                         StringHolder& chosen)
{
    FileDialogRequest request = fileRequest(FileDialogKind::Save, title, filterName, filterPattern, initialName);
    // Only the save request carries a default extension; the rest is filled in as for opening.
    request.defaultExtension = defaultExtension ? defaultExtension : u"";
    request.folderValue = folderValue ? folderValue : u"";
    return chooseFile(std::move(request), chosen);
}

// Calls nest: on, on, off, off sets the cursor at the first call and restores it at the last.
void WindowUiServices::setWaitCursor(bool on)
{
    onUiThread([&] {
        if (on) {
            // Qt stacks override cursors, so only the step from 0 to 1 may push one; otherwise the
            // single restore below would leave some behind.
            if (waitCursor_++ == 0)
                QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        } else if (waitCursor_ > 0 && --waitCursor_ == 0) {
            // Reached only when the count falls from 1 to 0. A surplus off changes nothing and so
            // cannot pop a cursor that other code has set.
            QApplication::restoreOverrideCursor();
        }
    });
}

void WindowUiServices::closeMainWindow()
{
    onUiThread([&] {
        if (frame_)
            frame_->closeForGood();
        // Runs after the frame has been told to close, and also when there is no frame, so a quit
        // still reaches the handler.
        if (close_)
            close_();
    });
}

HRESULT WindowUiServices::sendMainWindowCommand(std::uint32_t id)
{
    // Stays the answer when there is no frame to run the command.
    HRESULT result = E_UNEXPECTED;
    onUiThread([&] {
        if (frame_)
            result = frame_->runCommand(id);
    });
    return result;
}

void WindowUiServices::askSaveBeforeQuit(std::function<void(bool)> decided)
{
    if (!decided)
        return;
    // The question and its answer stay on the user-interface thread; the
    // quit asks from there.
    onUiThread([&] {
        // The frame takes over the callback and may answer through it later; without a frame it is
        // called at once with true.
        if (frame_)
            frame_->askSaveBeforeQuit(std::move(decided));
        else
            decided(true);
    });
}

void WindowUiServices::setMainWindowTitle(const char16_t* title)
{
    // Converted before the hand-over, so the lambda needs just the finished text.
    const QString text = toQString(title);
    onUiThread([&] {
        if (frame_)
            frame_->setWindowTitle(text);
    });
}

HRESULT WindowUiServices::setProcessingWindowState(bool visible, const char16_t* title, HRESULT status,
                                                   std::uint32_t kind, std::int32_t count, const char16_t* detail)
{
    HRESULT hr = E_UNEXPECTED;
    onUiThread([&] {
        // The two texts are passed on as raw pointers; they stay valid during the call because the
        // caller is waiting.
        if (frame_)
            hr = frame_->setProcessingState(visible, title, status, kind, count, detail);
    });
    return hr;
}

HRESULT WindowUiServices::showScenePane(IUnknown* source)
{
    // A missing frame gives E_FAIL here, where the neighbouring calls give E_UNEXPECTED.
    HRESULT hr = E_FAIL;
    onUiThread([&] {
        if (frame_)
            hr = frame_->showScenePane(source);
    });
    return hr;
}

HRESULT WindowUiServices::showRibbonContext(std::uint32_t context, bool visible)
{
    HRESULT hr = E_UNEXPECTED;
    onUiThread([&] {
        // This return leaves the lambda only; hr keeps E_UNEXPECTED and the method returns that.
        if (!frame_ || !frame_->ribbon())
            return;
        if (visible)
            frame_->ribbon()->showCategory(context);
        else
            frame_->ribbon()->hideCategory(context);
        // Needed after showing as well as hiding, so that the ribbon is worked out again with the
        // changed set of categories.
        frame_->ribbon()->recalculate();
        hr = S_OK;
    });
    return hr;
}

HRESULT WindowUiServices::applyRibbonTexts(IStringTable* language, std::uint32_t* labelCounter)
{
    // Refused before the hand-over, because the lambda dereferences the counter without a test.
    if (!labelCounter)
        return E_POINTER;
    HRESULT hr = E_UNEXPECTED;
    onUiThread([&] {
        if (!frame_ || !frame_->ribbon())
            return;
        frame_->ribbon()->applyTexts(language, *labelCounter);
        hr = S_OK;
    });
    return hr;
}

} // namespace vm
