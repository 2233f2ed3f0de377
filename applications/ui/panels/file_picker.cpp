/*
 * Runs the modal file and folder dialogs and turns their answers into checked results. A request
 * is filled from the caller's texts and the remembered or start folder, handed to the backend, and
 * the answer is moved into the picker only after it passes its checks. The export dialog builds on
 * the file picker: it picks a name and a first filter, shows the dialog, and with the name check
 * on repeats it until the name needs no replacement. Folders are closed with a separator before
 * they are stored or written to the registry, so both hold the same form.
 */
#include "applications/ui/panels/file_picker.h"

#include "applications/app/context/message_boxes.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "platform/registry.h"

namespace vm {

namespace {

constexpr std::uint64_t kTitleCapacity = 1024;
constexpr std::uint64_t kFolderTextCapacity = 4096;
constexpr std::uint32_t kNameMessageHeight = 240;

std::u16string textOrEmpty(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// A null or empty value name means that nothing is remembered; callers then see an empty folder
// and fall back to their start folder.
std::u16string rememberedFolder(const char16_t* valueName)
{
    if (!valueName || !*valueName)
        return {};
    return readAppRegistryString(valueName, u"", RegistryHive::CurrentUser);
}

void rememberFolder(const char16_t* valueName, const std::u16string& folder)
{
    // A folder that cannot be remembered only costs the next dialog its
    // start.
    if (valueName && *valueName)
        (void)writeAppRegistryString(valueName, folder.c_str(), RegistryHive::CurrentUser);
}

void closeWithSeparator(std::u16string& folder)
{
    // An empty folder becomes "/", so callers for whom empty means no choice must test for it
    // first. Only "/" counts as closed: "a\" becomes "a\/".
    if (folder.empty() || folder.back() != kPickerFolderSeparator)
        folder.push_back(kPickerFolderSeparator);
}

std::u16string localised(std::uint32_t id, std::uint64_t capacity)
{
    // The buffer lives only inside this function, and the loaded text may lie in it, so the result
    // is returned as a copy.
    std::u16string buffer(capacity, u'\0');
    const char16_t* text = loadLocalizedStringBuffer(id, buffer.data(), capacity, nullptr);
    return text ? std::u16string(text) : std::u16string();
}

} // namespace

FolderDialogTexts loadFolderDialogTexts()
{
    FolderDialogTexts texts;
    texts.ok = localised(kFolderDialogOk, kTitleCapacity);
    texts.cancel = localised(kFolderDialogCancel, kTitleCapacity);
    texts.newFolder = localised(kFolderDialogNewFolder, kTitleCapacity);
    texts.folderLabel = localised(kFolderDialogFolderLabel, kTitleCapacity);
    texts.hint = localised(kFolderDialogHint, kTitleCapacity);
    // One missing text discards all five, which is why loaded() can judge the whole set by `ok`
    // alone.
    if (texts.ok.empty() || texts.cancel.empty() || texts.newFolder.empty() || texts.folderLabel.empty() ||
        texts.hint.empty())
        return {};
    return texts;
}

// For "XML", zero, "*.xml", zero, zero the first round finds zeros at 3 and 9, stores the pair and
// moves to 10. There the zero stands at the start position itself, which is the closing zero, and
// the walk ends.
std::vector<std::pair<std::u16string, std::u16string>> parseFilterText(std::u16string_view filter)
{
    std::vector<std::pair<std::u16string, std::u16string>> out;
    std::size_t at = 0;
    while (at < filter.size()) {
        const std::size_t nameEnd = filter.find(u'\0', at);
        // Testing for npos here also keeps nameEnd + 1 below from wrapping round to 0.
        if (nameEnd == at || nameEnd == std::u16string_view::npos)
            break;
        const std::size_t patternEnd = filter.find(u'\0', nameEnd + 1);
        if (patternEnd == std::u16string_view::npos || patternEnd == nameEnd + 1)
            break;
        out.emplace_back(filter.substr(at, nameEnd - at), filter.substr(nameEnd + 1, patternEnd - nameEnd - 1));
        at = patternEnd + 1;
    }
    return out;
}

// "a b" becomes "a_b" and returns true. A second pass over the result changes nothing, since "_"
// is itself accepted; the export dialog's retry relies on this.
bool makeSafeFileName(std::u16string& name)
{
    std::u16string safe;
    safe.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c >= 1 && c <= 127 && c != u' ') {
            safe.push_back(c);
            continue;
        }
        safe.push_back(u'_');
        // A high surrogate followed by a low one is consumed together, giving one "_"; a lone
        // surrogate gives one of its own. The bound on i + 1 guards a high surrogate at the very
        // end.
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
                          name[i + 1] <= 0xDFFF;
        if (pair)
            ++i;
    }
    // The comparison has to come before the move, which empties `safe`.
    const bool changed = safe != name;
    name = std::move(safe);
    return changed;
}

// --- FilePicker ---

void FilePicker::setInitialName(const char16_t* text) { initialName_ = textOrEmpty(text); }

HRESULT FilePicker::addFileTypeFilter(const char16_t* extension, const char16_t* description)
{
    if (!extension || !description)
        return E_POINTER;
    // Strips the whole leading run, so "*.xml" and "xml" are stored alike. buildFilterString puts
    // "*." back.
    while (*extension == u'*' || *extension == u'.')
        ++extension;
    const std::u16string_view ext(extension);
    const std::u16string_view text(description);
    // Sizes are counted in characters and doubled to bytes: 2045 characters in both texts give
    // 4096 and pass, 2046 give 4098 and are refused.
    if ((ext.size() + text.size()) * 2 + 6 > kFilterTextBytes)
        return E_UNEXPECTED;
    return answerOutOfMemory([&] {
        FileTypeFilter entry{std::u16string(ext), std::u16string(text)};
        filters_.push_back(std::move(entry));
        return S_OK;
    });
}

// The comparison is case-sensitive and strips nothing from the argument: with "xml" stored,
// neither "XML" nor "*.xml" is found.
std::int32_t FilePicker::findFilterIndex(const char16_t* extension) const
{
    if (!extension)
        return -1;
    for (std::size_t i = 0; i < filters_.size(); ++i)
        if (filters_[i].key() == extension)
            return static_cast<std::int32_t>(i);
    return -1;
}

HRESULT FilePicker::buildFilterString(std::u16string& out) const
{
    return answerOutOfMemory([&] {
        // Two characters per filter for "*." and one for the final zero; the loop adds the texts
        // and their two terminators. "XML files" with "xml" gives 3 + 3 + 9 + 2 = 17.
        std::size_t length = 2 * filters_.size() + 1;
        for (const FileTypeFilter& entry : filters_)
            length += entry.extension.size() + entry.description.size() + 2;
        std::u16string text;
        text.reserve(length);
        for (const FileTypeFilter& entry : filters_) {
            text += entry.description;
            text.push_back(u'\0');
            text += u"*.";
            text += entry.extension;
            text.push_back(u'\0');
        }
        text.push_back(u'\0');
        // `out` is assigned last, so running out of memory leaves the caller's string as it was.
        out = std::move(text);
        return S_OK;
    });
}

void FilePicker::clearChoice()
{
    names_.clear();
    namesLength_ = 0;
    dialogError_ = 0;
}

bool FilePicker::showOpenFileDialog(const char16_t* title, std::u16string_view filter, const char16_t* folderValueName,
                                    std::uint32_t filterIndex, bool multiSelect, const char16_t* defaultExtension)
{
    // Drops the names and error of an earlier dialog. The folder and filter index are not reset,
    // so they describe this dialog only after a true return.
    clearChoice();
    FileDialogChoice choice;
    const HRESULT hr = answerOutOfMemory([&] {
        FileDialogShow request;
        request.kind = saveMode_ ? FileDialogKind::Save : FileDialogKind::Open;
        request.title = textOrEmpty(title);
        request.filters = parseFilterText(filter);
        request.filterIndex = filterIndex;
        request.initialName = initialName_;
        request.folder = rememberedFolder(folderValueName);
        if (request.folder.empty())
            request.folder = startFolder_;
        request.defaultExtension = textOrEmpty(defaultExtension);
        request.flags = dialogFlags() | (multiSelect ? kPickerAllowMultiSelect : 0);
        // S_FALSE stands for a cancel or a backend failure, which leaves S_OK to mean confirmed
        // and nothing else.
        return backend_.show(request, choice) ? S_OK : S_FALSE;
    });
    if (hr != S_OK) {
        dialogError_ = choice.error;
        return false;
    }
    // A confirmed answer without names, or with several when one was asked for, is refused without
    // setting an error code.
    if (choice.names.empty() || (!multiSelect && choice.names.size() > 1))
        return false;
    // Starts at 1 for the list's closing terminator: "a.xml" and "b.xml" give 1 + 6 + 6 = 13.
    std::uint64_t length = 1;
    for (const std::u16string& name : choice.names) {
        if (name.empty())
            return false;
        length += name.size() + 1;
    }
    if (length + choice.folder.size() + 1 > kPickerNameCapacity) {
        dialogError_ = kPickerBufferTooSmall;
        return false;
    }
    // From here on nothing is refused, so a rejected answer changes neither the stored folder nor
    // the registry.
    folder_ = std::move(choice.folder);
    closeWithSeparator(folder_);
    rememberFolder(folderValueName, folder_);
    names_ = std::move(choice.names);
    namesLength_ = length;
    // The dialog counts filters from 1 and the picker from 0: 3 becomes 2, and an answer of 0 is
    // also taken as the first filter.
    filterIndex_ = choice.filterIndex > 0 ? choice.filterIndex - 1 : 0;
    return true;
}

bool FilePicker::showOpenFileDialogById(std::uint32_t titleId, std::u16string_view filter,
                                        const char16_t* folderValueName, std::uint32_t filterIndex, bool multiSelect,
                                        const char16_t* defaultExtension)
{
    // Must outlive the call below, because `title` may point into it.
    std::u16string buffer(kTitleCapacity, u'\0');
    const char16_t* title = loadLocalizedStringBuffer(titleId, buffer.data(), kTitleCapacity, nullptr);
    return showOpenFileDialog(title, filter, folderValueName, filterIndex, multiSelect, defaultExtension);
}

// --- ExportFileDialog ---

std::u16string ExportFileDialog::proposedName() const
{
    StringHolder path;
    if (services_.project && SUCCEEDED(services_.project->getProjectPath(path.put())) && path && *stringText(path)) {
        const std::u16string_view text(stringText(path));
        // Either separator ends the folder part: "C:\jobs/part.abc" proposes "part.abc", extension
        // included.
        const std::size_t cut = text.find_last_of(u"\\/");
        return std::u16string(cut == std::u16string_view::npos ? text : text.substr(cut + 1));
    }
    return defaultName;
}

// Needs at least one filter, which showFileDialog checks before calling. The first filter's
// extension is the registry default, and a remembered extension that is no longer in the list also
// falls back to index 0.
std::size_t ExportFileDialog::initialFilter() const
{
    if (extensionValueName.empty())
        return 0;
    const std::u16string remembered = readAppRegistryString(extensionValueName.c_str(), filter(0).extension.c_str(),
                                                            RegistryHive::CurrentUser);
    const std::int32_t found = findFilterIndex(remembered.c_str());
    return found < 0 ? 0 : static_cast<std::size_t>(found);
}

bool ExportFileDialog::showFileDialog(bool checkName)
{
    if (filterCount() == 0)
        return false;
    std::u16string name = proposedName();
    if (checkName)
        (void)makeSafeFileName(name);
    const std::size_t first = initialFilter();
    std::u16string filterText;
    if (FAILED(buildFilterString(filterText)))
        return false;
    const char16_t* folderValue = folderValueName.empty() ? nullptr : folderValueName.c_str();
    for (;;) {
        setInitialName(name.c_str());
        if (!showOpenFileDialog(title.c_str(), filterText, folderValue, static_cast<std::uint32_t>(first + 1), false,
                                filter(first).extension.c_str()))
            return false;
        chosenName_ = firstChosenName();
        // Only the last extension goes: "part.v2.abc" becomes "part.v2". The name check below
        // therefore never looks at the extension.
        const std::size_t dot = chosenName_.rfind(u'.');
        if (dot != std::u16string::npos)
            chosenName_.resize(dot);
        if (!checkName)
            return true;
        // "my part" is rewritten to "my_part" and reported as changed, so the user gets the
        // message and the dialog returns with "my_part" proposed. Only a name that needed no
        // change leaves the loop this way.
        if (!makeSafeFileName(chosenName_))
            break;
        (void)showMessageBoxKind(services_, kPickerNameRefused, kPickerNameCaption, kBoxClose, kNameMessageHeight);
        name = chosenName_;
    }
    // The index comes from the backend, and filter() does no range check of its own.
    if (chosenFilterIndex() >= filterCount())
        return false;
    if (!extensionValueName.empty())
        (void)writeAppRegistryString(extensionValueName.c_str(), filter(chosenFilterIndex()).extension.c_str(),
                                     RegistryHive::CurrentUser);
    return true;
}

// --- FolderBrowser ---

bool FolderBrowser::browseForFolder(std::uint32_t titleId, std::uint32_t textId, const char16_t* folderValueName)
{
    const std::u16string title = localised(titleId, kTitleCapacity);
    const std::u16string text = localised(textId, kFolderTextCapacity);
    return browseForFolderWithTexts(title.c_str(), text.c_str(), folderValueName);
}

bool FolderBrowser::browseForFolderWithTexts(const char16_t* title, const char16_t* text,
                                             const char16_t* folderValueName)
{
    // Cleared first, so chosenFolder() is empty after a cancel or failure, whereas checked_ keeps
    // its value until a dialog is confirmed.
    folder_.clear();
    FileDialogChoice choice;
    const HRESULT hr = answerOutOfMemory([&] {
        FileDialogShow request;
        request.kind = FileDialogKind::Folder;
        request.title = textOrEmpty(title);
        request.text = textOrEmpty(text);
        request.folder = rememberedFolder(folderValueName);
        if (request.folder.empty())
            request.folder = startFolder_;
        // Remembered folders carry the closing separator, which is taken off for the dialog:
        // "/a/b/" starts it in "/a/b".
        while (!request.folder.empty() && (request.folder.back() == u'\\' || request.folder.back() == u'/'))
            request.folder.pop_back();
        request.labels = loadFolderDialogTexts();
        request.hook = hook_;
        request.checkLabel = checkLabel_;
        request.checked = checked_;
        return backend_.show(request, choice) ? S_OK : S_FALSE;
    });
    // The empty test must precede closeWithSeparator, which would turn an empty folder into "/".
    if (hr != S_OK || choice.folder.empty())
        return false;
    folder_ = std::move(choice.folder);
    closeWithSeparator(folder_);
    rememberFolder(folderValueName, folder_);
    checked_ = choice.checked;
    return true;
}

} // namespace vm
