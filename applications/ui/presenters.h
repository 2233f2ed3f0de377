// How the window's boxes and file dialogs reach the user: the desktop
// shows Qt's message boxes and file dialogs, vmwin answers them from its
// script and records them. The window's UiServices only speak to these.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vm {

struct MessageRequest {
    std::u16string caption;
    std::u16string text;
    // The message box style (buttons in the low four bits, the icon in the
    // next four), as the context's callers pass it.
    std::uint32_t flags = 0;
    // The application's own boxes name their buttons; empty otherwise.
    std::vector<std::u16string> buttons;
    // Non-empty: the box offers this check box ("Don't show again").
    std::u16string checkLabel;
    // The application's own boxes: the first button's colour (0xRRGGBB)
    // and the box's height in pixels (0: the usual 240).
    std::uint32_t firstButtonColour = 0;
    std::uint32_t height = 0;
    // A notice box: one button with this text (the style's buttons are
    // what a box without a look of its own shows), its width in dialog
    // units and its background (0xBBGGRR).
    bool notice = false;
    std::u16string noticeButton;
    std::uint32_t noticeWidth = 0;
    std::uint32_t noticeBackground = 0;
};

struct MessageAnswer {
    // An IDOK-style code: 1 OK, 2 Cancel or closed, 6 Yes, 7 No.
    std::int32_t button = 2;
    bool remembered = false;
};

class IMessagePresenter {
public:
    virtual ~IMessagePresenter() = default;
    virtual MessageAnswer present(const MessageRequest& request) = 0;
};

enum class FileDialogKind : std::uint32_t { Open = 0, Save = 1, Folder = 2 };

// The failure of a dialog whose answer would hold more names than it can
// take.
inline constexpr std::uint32_t kFileDialogBufferTooSmall = 0x3003;

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    std::u16string title;
    // "Name (*.a *.b)", empty for folders.
    std::u16string filter;
    std::u16string initialName;
    std::u16string defaultExtension;
    // The value of the application's section that remembers the folder
    // last chosen in this kind of dialog; empty: none.
    std::u16string folderValue;
    // Where the dialog starts when it says so itself (a picker that
    // remembers its folder); empty: from `folderValue`.
    std::u16string folder;
    bool multiple = false;
    // A folder dialog's instruction above the folders; empty: none.
    std::u16string text;
    // 0-based index of the filter selected first.
    std::uint32_t fileType = 0;
    // Non-empty: the dialog offers this check box (a folder dialog's
    // "Include Subfolders"), set to `checked` when it opens.
    std::u16string checkLabel;
    bool checked = false;
};

struct FileDialogAnswer {
    // As `choose` gives them: full paths, a folder without its closing
    // separator.
    std::vector<std::u16string> paths;
    // The check box's state when the dialog closed (the state offered
    // when the dialog has none).
    bool checked = false;
    // 0-based index of the filter selected when the dialog closed; -1 when
    // the presenter cannot say.
    std::int32_t fileType = -1;
    // Non-zero when the dialog failed rather than being cancelled
    // (kFileDialogBufferTooSmall).
    std::uint32_t error = 0;
};

class IFileDialogPresenter {
public:
    virtual ~IFileDialogPresenter() = default;
    // True with the chosen paths, false when cancelled.
    virtual bool choose(const FileDialogRequest& request, std::vector<std::u16string>& chosen) = 0;
    // The same with the check box's state, the chosen file type and the
    // failure. A presenter that shows neither answers the state offered
    // and no type.
    virtual bool chooseAnswer(const FileDialogRequest& request, FileDialogAnswer& answer)
    {
        answer = FileDialogAnswer{};
        answer.checked = request.checked;
        return choose(request, answer.paths);
    }
};

// A presenter that answers in full: `choose` gives the paths of its
// `chooseAnswer`.
class FullAnswerFilePresenter : public IFileDialogPresenter {
public:
    bool choose(const FileDialogRequest& request, std::vector<std::u16string>& chosen) final
    {
        FileDialogAnswer answer;
        const bool taken = chooseAnswer(request, answer);
        chosen = std::move(answer.paths);
        return taken;
    }
    bool chooseAnswer(const FileDialogRequest& request, FileDialogAnswer& answer) override = 0;
};

} // namespace vm
