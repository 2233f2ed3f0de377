// A picker's dialogs through the window's file-dialog presenter, so that
// the pickers work wherever a presenter answers: Qt's dialogs on the
// desktop, the script in the harness. The picker remembers its folders
// itself, so the presenter is given the start folder and no value to
// remember.
#pragma once

#include "applications/ui/panels/file_picker.h"
#include "applications/ui/presenters.h"

#include <string>
#include <utility>
#include <vector>

namespace vm {

// The presenter's request for a picker's dialog: the filters as
// "Name (pattern)" joined by ";;", the start folder in `folder`, the
// 1-based filter index as the 0-based file type, the check box.
FileDialogRequest presenterRequest(const FileDialogShow& request);

// The choice from the presenter's paths: the first path's folder and every
// name inside it (a folder dialog's path is the folder). The filter is the
// first whose "*.ext" pattern the first name ends with (letters compared
// without case), else the one the dialog was asked to select. False when
// there is no path, or no file path with a folder and a name. The check
// box keeps the state the dialog was offered.
bool choiceFromPaths(const FileDialogShow& request, const std::vector<std::u16string>& paths, FileDialogChoice& choice);

// A presenter's filter text ("A (*.a);;B (*.b *.c)") as display texts and
// patterns; a part without a pattern in parentheses is both.
std::vector<std::pair<std::u16string, std::u16string>> parsePresenterFilter(const std::u16string& filter);

// The dialog through the presenter's `chooseAnswer`: a file type the
// presenter names (within the filters) takes the place of the extension
// rule, and the check box's state and a failure come back in the choice.
class PresenterFileBackend final : public FileDialogBackend {
public:
    explicit PresenterFileBackend(IFileDialogPresenter& presenter) : presenter_(presenter) {}
    bool show(const FileDialogShow& request, FileDialogChoice& choice) override;

private:
    IFileDialogPresenter& presenter_;
};

// A presenter that answers every request through the pickers, over the
// presenter that shows the dialogs: a request with a folder value starts
// in the folder remembered there and remembers the chosen one with its
// closing separator; the inner presenter gets the start in `folder` and no
// value of its own. The answer keeps the presenter's contract: full paths,
// a folder without its closing separator.
class PickerFilePresenter final : public FullAnswerFilePresenter {
public:
    explicit PickerFilePresenter(IFileDialogPresenter& inner) : backend_(inner) {}
    // The request's file type and check box go to the dialog and come
    // back with the answer, as does a picker's failure (0x3003).
    bool chooseAnswer(const FileDialogRequest& request, FileDialogAnswer& answer) override;

private:
    PresenterFileBackend backend_;
};

} // namespace vm
