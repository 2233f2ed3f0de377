/*
 * Translates between the pickers' dialogs and the presenter's, in both directions.
 * PresenterFileBackend turns a picker's request into a presenter request and splits the answered
 * paths into a folder and names. PickerFilePresenter runs a picker over such a backend and joins
 * the folder and names into full paths again. On the way, filters change between pairs, text
 * joined by ";;" and null-separated text, and the backend maps the picker's 1-based filter index
 * to the presenter's 0-based file type.
 */
#include "applications/ui/panels/presenter_file_backend.h"

namespace vm {

namespace {

// Folds A to Z only; any other letter must match exactly.
char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool endsWithNoCase(const std::u16string& text, const std::u16string& tail)
{
    if (tail.size() > text.size())
        return false;
    const std::size_t start = text.size() - tail.size();
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (lowerAscii(text[start + i]) != lowerAscii(tail[i]))
            return false;
    return true;
}

// Dropping the star but keeping the dot makes "*.jpg" match "a.JPG" but not "ajpg". The rest is
// compared literally, so "*.*" does not match every name. With the patterns "*.a" and "*.b", the
// name "x.b" matches at i = 1 and gives index 2.
std::uint32_t filterOfName(const FileDialogShow& request, const std::u16string& name)
{
    for (std::size_t i = 0; i < request.filters.size(); ++i) {
        const std::u16string& pattern = request.filters[i].second;
        if (pattern.size() > 2 && pattern.compare(0, 2, u"*.") == 0 && endsWithNoCase(name, pattern.substr(1)))
            return static_cast<std::uint32_t>(i + 1);
    }
    return request.filterIndex;
}

// The filter text of a presenter's filters.
std::u16string filterText(const std::vector<std::pair<std::u16string, std::u16string>>& filters)
{
    std::u16string text;
    for (const auto& [name, pattern] : filters) {
        text += name;
        text.push_back(u'\0');
        text += pattern;
        text.push_back(u'\0');
    }
    // Each name and pattern has its own null; this extra one marks the end of the list, and is all
    // that an empty list yields.
    text.push_back(u'\0');
    return text;
}

// The result points into `value`, which must outlive its use; a temporary must not be passed here.
const char16_t* valueOrNull(const std::u16string& value) { return value.empty() ? nullptr : value.c_str(); }

} // namespace

std::vector<std::pair<std::u16string, std::u16string>> parsePresenterFilter(const std::u16string& filter)
{
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    std::size_t at = 0;
    while (at < filter.size()) {
        std::size_t end = filter.find(u";;", at);
        if (end == std::u16string::npos)
            end = filter.size();
        const std::u16string part = filter.substr(at, end - at);
        // The last " (" is searched for, so a name may hold parentheses itself: "Raw (old) (*.a)"
        // gives "Raw (old)" and "*.a".
        const std::size_t open = part.rfind(u" (");
        // At least one character must stand between the parentheses. "A (*.a)" has size 7 and open
        // 1, so the pattern is the 3 characters from 3 on; "A ()" fails the test and is used whole
        // as both name and pattern.
        if (open != std::u16string::npos && part.size() > open + 3 && part.back() == u')')
            pairs.emplace_back(part.substr(0, open), part.substr(open + 2, part.size() - open - 3));
        else if (!part.empty())
            pairs.emplace_back(part, part);
        at = end + 2;
    }
    return pairs;
}

FileDialogRequest presenterRequest(const FileDialogShow& request)
{
    FileDialogRequest out;
    out.kind = request.kind;
    out.title = request.title;
    for (const auto& [name, pattern] : request.filters) {
        if (!out.filter.empty())
            out.filter += u";;";
        out.filter += name + u" (" + pattern + u")";
    }
    out.initialName = request.initialName;
    out.defaultExtension = request.defaultExtension;
    out.folder = request.folder;
    out.multiple = (request.flags & kPickerAllowMultiSelect) != 0;
    out.text = request.text;
    // The guard keeps an index of 0 at 0; subtracting from it would wrap round.
    out.fileType = request.filterIndex > 0 ? request.filterIndex - 1 : 0;
    out.checkLabel = request.checkLabel;
    out.checked = request.checked;
    return out;
}

bool choiceFromPaths(const FileDialogShow& request, const std::vector<std::u16string>& paths, FileDialogChoice& choice)
{
    // The choice is reset before the first check, so a false answer never leaves names from an
    // earlier dialog.
    choice = FileDialogChoice{};
    choice.filterIndex = request.filterIndex;
    choice.checked = request.checked;
    if (paths.empty() || paths.front().empty())
        return false;
    if (request.kind == FileDialogKind::Folder) {
        choice.folder = paths.front();
        return true;
    }
    const std::size_t slash = paths.front().rfind(kPickerFolderSeparator);
    if (slash == std::u16string::npos)
        return false;
    // The folder keeps its closing separator, so that the prefix test below cannot take a sibling
    // whose name merely begins alike, and so that folder and name can later be joined directly.
    choice.folder = paths.front().substr(0, slash + 1);
    for (const std::u16string& path : paths) {
        // Paths outside the first path's folder are skipped, as is the bare folder; the name check
        // after it drops files in subfolders.
        if (path.size() <= choice.folder.size() || path.compare(0, choice.folder.size(), choice.folder) != 0)
            continue;
        std::u16string name = path.substr(choice.folder.size());
        if (name.find(kPickerFolderSeparator) == std::u16string::npos)
            choice.names.push_back(std::move(name));
    }
    if (choice.names.empty())
        return false;
    choice.filterIndex = filterOfName(request, choice.names.front());
    return true;
}

bool PresenterFileBackend::show(const FileDialogShow& request, FileDialogChoice& choice)
{
    FileDialogAnswer answer;
    if (!presenter_.chooseAnswer(presenterRequest(request), answer)) {
        // On a refusal the choice carries nothing but the presenter's error.
        choice = FileDialogChoice{};
        choice.error = answer.error;
        return false;
    }
    if (!choiceFromPaths(request, answer.paths, choice))
        return false;
    choice.checked = answer.checked;
    // This must follow choiceFromPaths, which resets the choice and sets the index by extension. A
    // negative type is ruled out before the cast; type 1 of three filters becomes index 2, while
    // type 3 leaves the extension's index in place.
    if (answer.fileType >= 0 && static_cast<std::size_t>(answer.fileType) < request.filters.size())
        choice.filterIndex = static_cast<std::uint32_t>(answer.fileType) + 1;
    return true;
}

bool PickerFilePresenter::chooseAnswer(const FileDialogRequest& request, FileDialogAnswer& answer)
{
    answer = FileDialogAnswer{};
    answer.checked = request.checked;
    const char16_t* folderValue = valueOrNull(request.folderValue);
    if (request.kind == FileDialogKind::Folder) {
        FolderBrowser browser(backend_);
        browser.setCheckBox(request.checkLabel, request.checked);
        browser.setStartFolder(request.folder);
        if (!browser.browseForFolderWithTexts(request.title.c_str(), request.text.c_str(), folderValue))
            return false;
        std::u16string folder = browser.chosenFolder();
        // Removes the closing separator, but leaves a folder of a single character whole, since
        // removing it would leave an empty path.
        if (folder.size() > 1)
            folder.pop_back();
        answer.paths.push_back(std::move(folder));
        answer.checked = browser.checked();
        return true;
    }
    FilePicker picker(backend_);
    if (request.kind == FileDialogKind::Save)
        picker.setSaveMode();
    picker.setInitialName(request.initialName.c_str());
    picker.setStartFolder(request.folder);
    const std::u16string filter = filterText(parsePresenterFilter(request.filter));
    if (!picker.showOpenFileDialog(request.title.c_str(), filter, folderValue, request.fileType + 1, request.multiple,
                                   valueOrNull(request.defaultExtension))) {
        answer.error = picker.lastDialogError();
        return false;
    }
    // Plain concatenation works because the folder ends with its separator, as choiceFromPaths
    // leaves it.
    for (const std::u16string& name : picker.chosenNames())
        answer.paths.push_back(picker.chosenFolder() + name);
    answer.fileType = static_cast<std::int32_t>(picker.chosenFilterIndex());
    return true;
}

} // namespace vm
