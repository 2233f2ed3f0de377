// The pickers' dialogs on the desktop: a non-native QFileDialog (the same
// look on every desktop, labels in the program's own texts) for opening one
// or several files, saving with the overwrite question, and folders.
// User-interface thread only.
#pragma once

#include "applications/ui/panels/file_picker.h"

class QFileDialog;
class QWidget;

namespace vm {

// A dialog set up for the request, not yet shown; the caller owns it.
QFileDialog* createPickerDialog(const FileDialogShow& request, QWidget* parent);
// Opens the dialog window-modal with open() and waits in a local loop
// until it ends; true when it was accepted.
bool runPickerDialog(QFileDialog& dialog);
// What an accepted dialog chose: the folder, the names inside it, the
// 1-based filter selected and the state of the folder dialog's check box
// (the object "pickerCheckBox" below the folders). False when nothing was
// chosen.
bool readPickerChoice(const QFileDialog& dialog, const FileDialogShow& request, FileDialogChoice& choice);

class QtFilePicker final : public FileDialogBackend {
public:
    // Dialogs open over `parent`; null: over the active window.
    explicit QtFilePicker(QWidget* parent = nullptr) : parent_(parent) {}
    bool show(const FileDialogShow& request, FileDialogChoice& choice) override;

private:
    QWidget* parent_;
};

} // namespace vm
