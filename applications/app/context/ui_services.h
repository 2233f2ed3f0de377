// What the context needs of the desktop user interface: whether a main
// window exists, its event handler, message boxes and the wait cursor. The
// desktop shell supplies the real one; the batch command line and the tests
// run headless, where messages are recorded and answers are scripted.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/user_prompts.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vm {

struct IStringTable;

// Style of the question boxes of `askQuestion`: Yes and No buttons, the
// question icon, above every other window.
inline constexpr std::uint32_t kQuestionBoxFlags = 0x4 | 0x20 | 0x40000;
// The Yes button's answer.
inline constexpr std::int32_t kQuestionAnswerYes = 6;
// A box shown with this flag offers "Don't show again"; when the user ticks
// it, kDontShowAgainTicked is or'ed into the button's answer.
inline constexpr std::uint32_t kMessageOffersDontShowAgain = 0x80000000u;
inline constexpr std::int32_t kDontShowAgainTicked = 0x10000;

// The application's own message box with up to three buttons: the dialog
// ends with 6 (first button), 7 (second), 2 (third, Escape or closed);
// with a check-box label, kDontShowAgainTicked is or'ed into the answer
// when the user ticked it.
struct ChoiceBox {
    const char16_t* title = nullptr;
    const char16_t* text = nullptr;
    const char16_t* buttons[3] = {nullptr, nullptr, nullptr}; // null: no such button
    std::uint32_t firstButtonColour = 0; // 0xRRGGBB
    std::uint32_t height = 0; // 0: the box sizes itself
    const char16_t* checkLabel = nullptr; // null: no check box
};
inline constexpr std::int32_t kChoiceBoxClosed = 2;

// The questions, the Open dialog (UserPrompts) and the Save dialog may be
// called from any thread: a window implementation hands them to the
// user-interface thread and waits for the answer, and that thread never
// waits for a worker.
class UiServices : public UserPrompts {
public:
    ~UiServices() override = default;

    // A question box of kQuestionBoxFlags through showMessage; Yes is true.
    bool askQuestion(const char16_t* title, const char16_t* text) override
    {
        return showMessage(title, text, kQuestionBoxFlags) == kQuestionAnswerYes;
    }
    // Without a dialog of its own a shell has nothing to choose: cancelled.
    HRESULT chooseOpenFile(const char16_t* /*title*/, const char16_t* /*filterName*/, const char16_t* /*filterPattern*/,
                           const char16_t* /*initialName*/, const char16_t* /*folderValue*/,
                           StringHolder& chosen) override
    {
        chosen.reset();
        return S_FALSE;
    }

    // The Save dialog: its title, one filter (display name and pattern),
    // the initial file name (may be null), the extension a name without
    // one gets and the value of the application's section that remembers
    // the folder last chosen (may be null: none). S_OK with the chosen full
    // path in `chosen`, S_FALSE when cancelled (`chosen` then empty). A
    // shell without a dialog of its own has nothing to choose: cancelled.
    virtual HRESULT chooseSaveFile(const char16_t* /*title*/, const char16_t* /*filterName*/,
                                   const char16_t* /*filterPattern*/, const char16_t* /*initialName*/,
                                   const char16_t* /*defaultExtension*/, const char16_t* /*folderValue*/,
                                   StringHolder& chosen)
    {
        chosen.reset();
        return S_FALSE;
    }

    virtual bool hasMainWindow() = 0;
    // The main window's handler, then the status window's event slot; only
    // called while a main window exists.
    virtual void deliverToMainWindow(std::uint32_t code, void* data) = 0;
    // Shows a message box and answers the button pressed (an IDOK-style code).
    virtual std::int32_t showMessage(const char16_t* title, const char16_t* text, std::uint32_t flags) = 0;
    // The application's own notice box: one button with `button` on it,
    // `width` in dialog units, style `flags` and a background `colour`
    // (0xBBGGRR). Without a box of its own a shell shows a message box.
    virtual std::int32_t showNoticeBox(const char16_t* title, const char16_t* text, const char16_t* /*button*/,
                                       std::uint32_t /*width*/, std::uint32_t flags, std::uint32_t /*colour*/)
    {
        return showMessage(title, text, flags);
    }
    // Shows the choice box and answers its end value. A shell without a box
    // of its own has no one to choose: closed.
    virtual std::int32_t showChoiceBox(const ChoiceBox& /*box*/) { return kChoiceBoxClosed; }
    virtual void setWaitCursor(bool on) = 0;
    // Closes the main window (the end of a quit); a shell without a window
    // ends its run.
    virtual void closeMainWindow() {}
    // A failed job asked to quit without asking (the quit-on-error rule).
    virtual void quitWithoutAsking() {}
    // The main window's title bar; only called while a main window exists.
    virtual void setMainWindowTitle(const char16_t* /*title*/) {}
    // The hints-reset event takes its own way through the main window:
    // its hint boxes of the kind in `data` go, then its panels and the
    // status window hear it.
    virtual void deliverHintsReset(std::uint32_t code, void* data) { deliverToMainWindow(code, data); }
    // The processing window: shown or hidden with its title, the job's
    // status and kind, the error code and the error message. Only called
    // while a main window exists.
    virtual HRESULT setProcessingWindowState(bool /*visible*/, const char16_t* /*title*/, HRESULT /*status*/,
                                             std::uint32_t /*kind*/, std::int32_t /*count*/, const char16_t* /*detail*/)
    {
        return S_OK;
    }
    // Shows or hides a context category of the ribbon and lays it out
    // again. Only called while a main window exists.
    virtual HRESULT showRibbonContext(std::uint32_t /*context*/, bool /*visible*/) { return S_OK; }
    // Re-labels the ribbon from the language's "ribbon" node; elements
    // without a command id are numbered by `labelCounter`, which runs on
    // across the whole ribbon. Only called while a main window exists;
    // without a ribbon there is nothing to re-label.
    virtual HRESULT applyRibbonTexts(IStringTable* /*language*/, std::uint32_t* /*labelCounter*/) { return S_OK; }
    // The main frame's working mode (the model tools ask for 10).
    virtual HRESULT setMainFrameMode(std::int32_t /*mode*/) { return E_NOTIMPL; }
    // Switches the first view pane to the 3-D scene and gives it `source`
    // (null: the pane reads its source again, as after a change of the
    // editor cursor it follows); applies layout 1 when the window has
    // none applied. E_FAIL without a main window.
    virtual HRESULT showScenePane(IUnknown* /*source*/) { return E_FAIL; }
    // Sends the main window the command `id` as its ribbon would. Only
    // called while a main window exists.
    virtual HRESULT sendMainWindowCommand(std::uint32_t /*id*/) { return E_NOTIMPL; }
    // Before a quit: the main window asks whether to save the modified
    // project (Yes saves, No discards, Cancel stops) and tells `decided`
    // whether the quit may go on: true when there is nothing to save, after
    // No, or once the save has succeeded; false after Cancel, or when the
    // save is cancelled or fails. `decided` runs on the user-interface
    // thread, inside this call or later, at most once. A shell without a
    // project question goes on at once.
    virtual void askSaveBeforeQuit(std::function<void(bool)> decided)
    {
        if (decided)
            decided(true);
    }
};

// No window: events stop at the listeners, messages (questions included)
// are kept in order and answered from a script (then with `defaultAnswer`,
// which answers a question No); Open and Save dialogs are kept and
// answered from their own scripts (then cancelled).
class HeadlessUiServices final : public UiServices {
public:
    struct OpenDialog {
        std::u16string title;
        std::u16string filterName;
        std::u16string filterPattern;
        std::u16string initialName;
        std::u16string folderValue;
    };

    struct SaveDialog {
        std::u16string title;
        std::u16string filterName;
        std::u16string filterPattern;
        std::u16string initialName;
        std::u16string defaultExtension;
        std::u16string folderValue;
    };

    struct Message {
        std::u16string title;
        std::u16string text;
        std::uint32_t flags = 0;
        // Notice boxes only.
        std::u16string button = {};
        std::uint32_t width = 0;
        std::uint32_t colour = 0;
        // Choice boxes only: the button texts (empty: none), the height and
        // the check-box label.
        std::u16string buttons[3] = {};
        std::uint32_t height = 0;
        std::u16string checkLabel = {};
        bool choice = false;
    };

    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t* title, const char16_t* text, std::uint32_t flags) override;
    std::int32_t showNoticeBox(const char16_t* title, const char16_t* text, const char16_t* button, std::uint32_t width,
                               std::uint32_t flags, std::uint32_t colour) override;
    // Recorded; the scripted answer, else closed.
    std::int32_t showChoiceBox(const ChoiceBox& box) override;
    void setWaitCursor(bool on) override;
    HRESULT chooseOpenFile(const char16_t* title, const char16_t* filterName, const char16_t* filterPattern,
                           const char16_t* initialName, const char16_t* folderValue, StringHolder& chosen) override;
    // Recorded; the scripted choice, else cancelled.
    HRESULT chooseSaveFile(const char16_t* title, const char16_t* filterName, const char16_t* filterPattern,
                           const char16_t* initialName, const char16_t* defaultExtension, const char16_t* folderValue,
                           StringHolder& chosen) override;

    void scriptAnswer(std::int32_t answer);
    // The next Open dialog's choice; an empty path cancels it.
    void scriptOpenFile(std::u16string path);
    // The next Save dialog's choice; an empty path cancels it.
    void scriptSaveFile(std::u16string path);
    std::vector<Message> messages();
    std::vector<OpenDialog> openDialogs();
    std::vector<SaveDialog> saveDialogs();

    std::int32_t defaultAnswer = 1;

private:
    std::int32_t record(Message message, std::int32_t fallback);

    std::mutex mutex_;
    std::vector<Message> messages_;
    std::vector<std::int32_t> answers_;
    std::vector<OpenDialog> dialogs_;
    std::vector<std::u16string> chosenFiles_;
    std::vector<SaveDialog> saveDialogs_;
    std::vector<std::u16string> savedFiles_;
    std::int32_t waitCursor_ = 0;
};

} // namespace vm
