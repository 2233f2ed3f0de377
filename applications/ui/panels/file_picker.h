// The file and folder pickers every import, export and settings command
// asks through, free of any toolkit:
//
// - `FilePicker` keeps a list of file-type filters, shows an Open or Save
//   dialog through a `FileDialogBackend` and remembers the folder of the
//   choice in a string value of the application's registry section.
// - `ExportFileDialog` proposes a name from the current project, remembers
//   the last file type and can insist on a plain ASCII name without blanks.
// - `FolderBrowser` shows the folder dialog with the program's own texts
//   and remembers its folder too.
//
// Folders handed out end with the separator "/". Each picker lives for one
// command on the caller's stack; user-interface thread only (the backend
// shows a modal dialog).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/presenters.h"
#include "platform/hresult.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm {

// The dialog flags a picker asks for: what the name must satisfy and how
// the dialog behaves.
inline constexpr std::uint32_t kPickerOverwritePrompt = 0x2;
inline constexpr std::uint32_t kPickerNoChangeDir = 0x8;
inline constexpr std::uint32_t kPickerAllowMultiSelect = 0x200;
inline constexpr std::uint32_t kPickerPathMustExist = 0x800;
inline constexpr std::uint32_t kPickerFileMustExist = 0x1000;
inline constexpr std::uint32_t kPickerExplorer = 0x80000;
inline constexpr std::uint32_t kPickerEnableSizing = 0x800000;
inline constexpr std::uint32_t kSaveDialogFlags = kPickerExplorer | kPickerEnableSizing | kPickerPathMustExist |
                                                  kPickerNoChangeDir | kPickerOverwritePrompt;
inline constexpr std::uint32_t kOpenDialogFlags = kPickerExplorer | kPickerEnableSizing | kPickerFileMustExist |
                                                  kPickerPathMustExist | kPickerNoChangeDir;
static_assert(kSaveDialogFlags == 0x88080A && kOpenDialogFlags == 0x881808);

// The characters a dialog's answer may take: the folder and every name
// with its terminator. More names than that fail the dialog with
// kPickerBufferTooSmall (the command adding images then asks for fewer).
inline constexpr std::uint64_t kPickerNameCapacity = 5200260;
inline constexpr std::uint32_t kPickerBufferTooSmall = kFileDialogBufferTooSmall;

// The separator of the folders a picker hands out and remembers.
inline constexpr char16_t kPickerFolderSeparator = u'/';

// Both texts of one filter with their terminators must fit in this many
// bytes.
inline constexpr std::uint64_t kFilterTextBytes = 4096;

// Texts of the picker's message and of the folder dialog's controls.
inline constexpr std::uint32_t kPickerNameCaption = 6002; // "Processing..."
inline constexpr std::uint32_t kPickerNameRefused = 6062;
inline constexpr std::uint32_t kFolderDialogOk = 10115;
inline constexpr std::uint32_t kFolderDialogCancel = 10116;
inline constexpr std::uint32_t kFolderDialogFolderLabel = 10117;
inline constexpr std::uint32_t kFolderDialogNewFolder = 10118;
inline constexpr std::uint32_t kFolderDialogHint = 10119;

// One entry of a picker's filter list. The extension is kept without any
// leading "*" and "."; searches by extension compare `key()`, which is the
// extension.
struct FileTypeFilter {
    std::u16string extension;
    std::u16string description;
    const std::u16string& key() const { return extension; }
};

// The texts of a folder dialog's controls; all empty unless every one of
// them could be loaded.
struct FolderDialogTexts {
    std::u16string ok;
    std::u16string cancel;
    std::u16string newFolder;
    std::u16string folderLabel;
    std::u16string hint;
    bool loaded() const { return !ok.empty(); }
};

// The localised folder-dialog texts, or none when one of them is missing.
FolderDialogTexts loadFolderDialogTexts();

// Lets a command add controls of its own to the folder dialog (a check box
// such as "Include Subfolders") and follow its selection.
class FolderDialogHook {
public:
    virtual ~FolderDialogHook() = default;
    // The dialog's window, once it exists; the backend says what it is.
    virtual void attach(void* dialogWindow) = 0;
    virtual void selectionChanged(const std::u16string& folder) = 0;
};

// What a dialog is asked to show.
struct FileDialogShow {
    FileDialogKind kind = FileDialogKind::Open;
    std::u16string title;
    // Display text and pattern ("*.xml") of each filter, in order.
    std::vector<std::pair<std::u16string, std::u16string>> filters;
    // 1-based index into `filters` of the filter selected first.
    std::uint32_t filterIndex = 1;
    std::u16string initialName;
    // Where the dialog starts; empty: wherever the dialog likes.
    std::u16string folder;
    std::u16string defaultExtension;
    // kPicker* flags: kPickerAllowMultiSelect, kPickerOverwritePrompt, ...
    std::uint32_t flags = 0;
    // Folder dialogs: the instruction above the folders, the controls'
    // texts and a caller's hook (may be null).
    std::u16string text;
    FolderDialogTexts labels;
    FolderDialogHook* hook = nullptr;
    // Non-empty: the dialog shows this check box, set to `checked`.
    std::u16string checkLabel;
    bool checked = false;
};

// What the user chose.
struct FileDialogChoice {
    // The folder of the names (the chosen folder for a folder dialog), with
    // or without a closing separator.
    std::u16string folder;
    // The chosen names inside `folder`; none for a folder dialog.
    std::vector<std::u16string> names;
    // 1-based index of the filter selected when the dialog closed.
    std::uint32_t filterIndex = 1;
    // Non-zero when the dialog failed rather than being cancelled.
    std::uint32_t error = 0;
    // The check box's state when the dialog closed (the state it was
    // offered with when it shows none).
    bool checked = false;
};

// The seam to the platform's dialogs: a Qt dialog in the window, a
// scripted answer in the harness, a fake in tests.
class FileDialogBackend {
public:
    virtual ~FileDialogBackend() = default;
    // Shows the dialog and waits for it: true when the user confirmed,
    // false for a cancel or a failure (then `choice.error` may say which).
    virtual bool show(const FileDialogShow& request, FileDialogChoice& choice) = 0;
};

// Splits a filter text (display text, zero, pattern, zero per filter, a
// final zero) into its pairs. The walk stops at the end of the view, at
// the closing zero or at a display text without a pattern.
std::vector<std::pair<std::u16string, std::u16string>> parseFilterText(std::u16string_view filter);

// Replaces every blank and every character outside 1..127 (a surrogate
// pair counting as one) by "_"; true when anything was replaced.
bool makeSafeFileName(std::u16string& name);

class FilePicker {
public:
    explicit FilePicker(FileDialogBackend& backend) : backend_(backend) {}
    virtual ~FilePicker() = default;
    FilePicker(const FilePicker&) = delete;
    FilePicker& operator=(const FilePicker&) = delete;

    // The dialog flags of the current mode.
    virtual std::uint32_t dialogFlags() const { return saveMode_ ? kSaveDialogFlags : kOpenDialogFlags; }
    void setSaveMode() { saveMode_ = true; }
    bool saveMode() const { return saveMode_; }
    // The name placed in the dialog's name field (null: empty).
    void setInitialName(const char16_t* text);

    // Appends a filter, its extension without leading "*" and ".".
    // E_UNEXPECTED when both texts with their terminators exceed
    // kFilterTextBytes, E_POINTER for a null text, E_OUTOFMEMORY; the list
    // then stays as it was.
    HRESULT addFileTypeFilter(const char16_t* extension, const char16_t* description);
    // Index of the first filter whose key equals `extension` exactly, or -1.
    std::int32_t findFilterIndex(const char16_t* extension) const;
    std::size_t filterCount() const { return filters_.size(); }
    const FileTypeFilter& filter(std::size_t index) const { return filters_[index]; }
    // The filter text of the list: description, zero, "*." + extension,
    // zero per filter and a final zero.
    HRESULT buildFilterString(std::u16string& out) const;

    // Shows the Open dialog (the Save dialog in save mode) with a filter
    // text and its 1-based `filterIndex`. With `folderValueName` the dialog
    // starts in the folder remembered there and the choice's folder is
    // remembered. True when the user confirmed; a cancel or any failure is
    // false.
    bool showOpenFileDialog(const char16_t* title, std::u16string_view filter, const char16_t* folderValueName,
                            std::uint32_t filterIndex, bool multiSelect, const char16_t* defaultExtension);
    // Where the dialog starts when `folderValueName` remembers no folder
    // (or none is named); empty: wherever the dialog likes.
    void setStartFolder(std::u16string folder) { startFolder_ = std::move(folder); }
    // The same with a localised title (none when the id has no text).
    bool showOpenFileDialogById(std::uint32_t titleId, std::u16string_view filter, const char16_t* folderValueName,
                                std::uint32_t filterIndex, bool multiSelect, const char16_t* defaultExtension);

    // After a confirmed dialog: the folder of the names, ending with "/".
    const std::u16string& chosenFolder() const { return folder_; }
    // The first chosen name (empty text when none).
    const char16_t* firstChosenName() const { return names_.empty() ? u"" : names_.front().c_str(); }
    const std::vector<std::u16string>& chosenNames() const { return names_; }
    // Every name's length plus its terminator, plus one for the closing
    // terminator of the list.
    std::uint64_t chosenNamesLength() const { return namesLength_; }
    // 0-based index of the filter selected when the dialog closed.
    std::uint32_t chosenFilterIndex() const { return filterIndex_; }
    // The last dialog's failure (kPickerBufferTooSmall), 0 otherwise.
    std::uint32_t lastDialogError() const { return dialogError_; }

protected:
    FileDialogBackend& backend() { return backend_; }

private:
    void clearChoice();

    FileDialogBackend& backend_;
    // A deque keeps every entry where it was added.
    std::deque<FileTypeFilter> filters_;
    std::u16string folder_;
    std::u16string initialName_;
    std::vector<std::u16string> names_;
    std::uint64_t namesLength_ = 0;
    std::uint32_t filterIndex_ = 0;
    std::uint32_t dialogError_ = 0;
    std::u16string startFolder_;
    bool saveMode_ = false;
};

// A picker for an export: proposes a name, remembers the folder and the
// last file type, and with the name check refuses names with blanks or
// characters beyond ASCII, telling the user and proposing a safe name.
class ExportFileDialog : public FilePicker {
public:
    // `services` gives the project's path and the message box; either may
    // be missing (no project name, no message).
    ExportFileDialog(FileDialogBackend& backend, AppServices services)
        : FilePicker(backend), services_(std::move(services))
    {
    }

    // Proposed when no project is open ("mesh").
    std::u16string defaultName;
    std::u16string title;
    // Registry values remembering the folder and the last extension; empty:
    // not remembered.
    std::u16string folderValueName;
    std::u16string extensionValueName;

    // True when a file was chosen: its folder, name and filter are then in
    // the picker's results and `chosenName` holds the name without its
    // last extension.
    bool showFileDialog(bool checkName);
    const std::u16string& chosenName() const { return chosenName_; }

private:
    std::u16string proposedName() const;
    std::size_t initialFilter() const;

    AppServices services_;
    std::u16string chosenName_;
};

// The folder dialog. The chosen folder ends with "/".
class FolderBrowser {
public:
    explicit FolderBrowser(FileDialogBackend& backend) : backend_(backend) {}

    // The window title and the instruction text by string id (loaded into
    // 1024 and 4096 characters).
    bool browseForFolder(std::uint32_t titleId, std::uint32_t textId, const char16_t* folderValueName);
    // With ready texts. The dialog starts in the folder remembered under
    // `folderValueName` (trailing "\" and "/" stripped); the choice is
    // remembered there.
    bool browseForFolderWithTexts(const char16_t* title, const char16_t* text, const char16_t* folderValueName);

    const std::u16string& chosenFolder() const { return folder_; }
    // One the browser does not own; null: none.
    void setHook(FolderDialogHook* hook) { hook_ = hook; }
    // Offers a check box labelled `label` set to `checked`; after a
    // confirmed dialog `checked()` is its state.
    void setCheckBox(std::u16string label, bool checked)
    {
        checkLabel_ = std::move(label);
        checked_ = checked;
    }
    bool checked() const { return checked_; }
    // Where the dialog starts when `folderValueName` remembers no folder.
    void setStartFolder(std::u16string folder) { startFolder_ = std::move(folder); }

private:
    FileDialogBackend& backend_;
    FolderDialogHook* hook_ = nullptr;
    std::u16string folder_;
    std::u16string checkLabel_;
    std::u16string startFolder_;
    bool checked_ = false;
};

} // namespace vm
