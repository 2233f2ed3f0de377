/*
 * Translates the program's message and file dialog requests into Qt dialogs and their results back
 * into answers. For a file request, pickerRequest first builds the picker's own form of it,
 * QtFilePicker shows that, and chooseAnswer joins the chosen folder and names into full paths. The
 * first path is then remembered under the request's folder value, where a later request without a
 * folder of its own starts.
 */
#include "applications/ui/qt/qt_presenters.h"

#include "applications/ui/dialog_folders.h"
#include "applications/ui/panels/presenter_file_backend.h"
#include "applications/ui/qt/message_box_dialogs.h"
#include "applications/ui/qt/qt_file_picker.h"
#include "applications/ui/qt/qt_text.h"

#include <QApplication>

#include <string>
#include <utility>
#include <vector>

namespace vm {

MessageAnswer QtMessagePresenter::present(const MessageRequest& request)
{
    return showMessageDialog(request, QApplication::activeWindow());
}

namespace {

// The picker's dialog for a presenter's request: the request's own start
// folder, else the one remembered under its value.
FileDialogShow pickerRequest(const FileDialogRequest& request)
{
    FileDialogShow show;
    show.kind = request.kind;
    show.title = request.title;
    show.filters = parsePresenterFilter(request.filter);
    show.defaultExtension = request.defaultExtension;
    // The request counts filters from 0 and the picker from 1, so fileType 0 becomes filterIndex
    // 1; chooseAnswer takes the 1 off again.
    show.filterIndex = request.fileType + 1;
    show.text = request.text;
    show.checkLabel = request.checkLabel;
    show.checked = request.checked;
    if (request.folder.empty()) {
        show.initialName = dialogStartPath(request.folderValue, request.initialName);
    } else {
        show.folder = request.folder;
        show.initialName = request.initialName;
    }
    switch (request.kind) {
    case FileDialogKind::Open:
        show.flags = kOpenDialogFlags | (request.multiple ? kPickerAllowMultiSelect : 0);
        break;
    case FileDialogKind::Save:
        show.flags = kSaveDialogFlags;
        break;
    case FileDialogKind::Folder:
        show.labels = loadFolderDialogTexts();
        // dialogStartPath's result went into initialName, but a folder dialog starts from folder,
        // so the two change places. A folder given by the request stays where it is.
        if (!show.initialName.empty() && show.folder.empty())
            std::swap(show.folder, show.initialName);
        break;
    }
    return show;
}

} // namespace

bool QtFileDialogPresenter::chooseAnswer(const FileDialogRequest& request, FileDialogAnswer& answer)
{
    answer = FileDialogAnswer{};
    // Set before the dialog runs, so a cancelled one still reports the check box as the request
    // had it.
    answer.checked = request.checked;
    const FileDialogShow show = pickerRequest(request);
    QtFilePicker picker;
    FileDialogChoice choice;
    if (!picker.show(show, choice))
        return false;
    std::vector<std::u16string>& chosen = answer.paths;
    if (request.kind == FileDialogKind::Folder) {
        chosen.push_back(choice.folder);
    } else {
        // A folder that already ends in the separator must not get a second one; "/data" and
        // "a.txt" give "/data/a.txt".
        const bool closed = !choice.folder.empty() && choice.folder.back() == kPickerFolderSeparator;
        for (const std::u16string& name : choice.names)
            chosen.push_back(choice.folder + (closed ? u"" : u"/") + name);
        if (!show.filters.empty() && choice.filterIndex >= 1)
            answer.fileType = static_cast<std::int32_t>(choice.filterIndex - 1);
    }
    answer.checked = choice.checked;
    // A folder that cannot be remembered only costs the next dialog its
    // start.
    if (!chosen.empty())
        (void)rememberDialogFolder(request.folderValue, chosen.front(), request.kind == FileDialogKind::Folder);
    return !chosen.empty();
}

} // namespace vm
