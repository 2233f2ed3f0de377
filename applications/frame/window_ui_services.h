// The window's UiServices: boxes and file dialogs through the presenters,
// events to the main frame, the title, the wait cursor and the close. A
// call from a worker thread is handed to the user-interface thread, which
// answers it while the worker waits.
#pragma once

#include "applications/app/context/ui_services.h"
#include "applications/ui/presenters.h"

#include <atomic>
#include <functional>
#include <memory>

namespace vm {

class MainFrame;
class UiThreadCalls;

class WindowUiServices final : public UiServices {
public:
    // Made on the user-interface thread.
    WindowUiServices(IMessagePresenter& messages, IFileDialogPresenter& files);
    ~WindowUiServices() override;

    // The frame once it exists (null again when it goes). Without a frame,
    // events from other threads are dropped at once.
    void setFrame(MainFrame* frame)
    {
        frame_ = frame;
        eventsOpen_.store(frame != nullptr);
    }
    // The start of the shutdown: the user-interface thread is about to wait
    // for the workers, so a worker's box, dialog or title from now on is
    // answered at once as if cancelled instead of waiting for it.
    void closeWorkerCalls();
    // What the end of a quit does (the desktop ends its loop).
    void setCloseHandler(std::function<void()> close) { close_ = std::move(close); }

    bool hasMainWindow() override { return frame_ != nullptr; }
    void deliverToMainWindow(std::uint32_t code, void* data) override;
    std::int32_t showMessage(const char16_t* title, const char16_t* text, std::uint32_t flags) override;
    std::int32_t showNoticeBox(const char16_t* title, const char16_t* text, const char16_t* button, std::uint32_t width,
                               std::uint32_t flags, std::uint32_t colour) override;
    std::int32_t showChoiceBox(const ChoiceBox& box) override;
    HRESULT chooseOpenFile(const char16_t* title, const char16_t* filterName, const char16_t* filterPattern,
                           const char16_t* initialName, const char16_t* folderValue, StringHolder& chosen) override;
    HRESULT chooseSaveFile(const char16_t* title, const char16_t* filterName, const char16_t* filterPattern,
                           const char16_t* initialName, const char16_t* defaultExtension, const char16_t* folderValue,
                           StringHolder& chosen) override;
    void setWaitCursor(bool on) override;
    void closeMainWindow() override;
    void quitWithoutAsking() override { closeMainWindow(); }
    HRESULT sendMainWindowCommand(std::uint32_t id) override;
    // The frame's save question; without a frame there is nothing to ask.
    void askSaveBeforeQuit(std::function<void(bool)> decided) override;
    void setMainWindowTitle(const char16_t* title) override;
    HRESULT setProcessingWindowState(bool visible, const char16_t* title, HRESULT status, std::uint32_t kind,
                                     std::int32_t count, const char16_t* detail) override;
    HRESULT showRibbonContext(std::uint32_t context, bool visible) override;
    HRESULT showScenePane(IUnknown* source) override;
    HRESULT applyRibbonTexts(IStringTable* language, std::uint32_t* labelCounter) override;

private:
    // Runs `work` on the user-interface thread and waits for it.
    void onUiThread(const std::function<void()>& work);
    HRESULT chooseFile(FileDialogRequest request, StringHolder& chosen);

    std::unique_ptr<UiThreadCalls> calls_;
    IMessagePresenter& messages_;
    IFileDialogPresenter& files_;
    MainFrame* frame_ = nullptr;
    std::atomic<bool> eventsOpen_{false};
    std::function<void()> close_;
    int waitCursor_ = 0;
};

} // namespace vm
