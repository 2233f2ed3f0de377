#include "applications/ui/qt/qt_presenters.h"

#include "applications/ui/dialog_folders.h"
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

// A presenter's filter text ("A (*.a);;B (*.b *.c)") as the picker's
// display texts and patterns.
std::vector<std::pair<std::u16string, std::u16string>> filterPairs(const std::u16string& filter)
{
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    std::size_t at = 0;
    while (at < filter.size()) {
        std::size_t end = filter.find(u";;", at);
        if (end == std::u16string::npos)
            end = filter.size();
        const std::u16string part = filter.substr(at, end - at);
        const std::size_t open = part.rfind(u" (");
        if (open != std::u16string::npos && part.size() > open + 3 && part.back() == u')')
            pairs.emplace_back(part.substr(0, open), part.substr(open + 2, part.size() - open - 3));
        else if (!part.empty())
            pairs.emplace_back(part, part);
        at = end + 2;
    }
    return pairs;
}

// The picker's dialog for a presenter's request: the request's own start
// folder, else the one remembered under its value.
FileDialogShow pickerRequest(const FileDialogRequest& request)
{
    FileDialogShow show;
    show.kind = request.kind;
    show.title = request.title;
    show.filters = filterPairs(request.filter);
    show.defaultExtension = request.defaultExtension;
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
        if (!show.initialName.empty() && show.folder.empty())
            std::swap(show.folder, show.initialName);
        break;
    }
    return show;
}

} // namespace

bool QtFileDialogPresenter::choose(const FileDialogRequest& request, std::vector<std::u16string>& chosen)
{
    chosen.clear();
    const FileDialogShow show = pickerRequest(request);
    QtFilePicker picker;
    FileDialogChoice choice;
    if (!picker.show(show, choice))
        return false;
    if (request.kind == FileDialogKind::Folder) {
        chosen.push_back(choice.folder);
    } else {
        const bool closed = !choice.folder.empty() && choice.folder.back() == kPickerFolderSeparator;
        for (const std::u16string& name : choice.names)
            chosen.push_back(choice.folder + (closed ? u"" : u"/") + name);
    }
    // A folder that cannot be remembered only costs the next dialog its
    // start.
    if (!chosen.empty())
        (void)rememberDialogFolder(request.folderValue, chosen.front(), request.kind == FileDialogKind::Folder);
    return !chosen.empty();
}

} // namespace vm
