/*
 * Turns a picker request into a configured QFileDialog, runs it in a local event loop and
 * translates the selection back into the program's folder, names and filter number. show() ties
 * the three steps together and owns the dialog. The parent window can destroy the dialog while the
 * loop runs, so the code holds it through QPointer and checks that before reading any result.
 */
#include "applications/ui/qt/qt_file_picker.h"

#include "applications/ui/qt/qt_text.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QToolButton>

namespace vm {

namespace {

QStringList nameFilters(const FileDialogShow& request)
{
    QStringList filters;
    // Qt expects the pattern in brackets after the name: "Images" with "*.png" becomes "Images
    // (*.png)".
    for (const auto& [name, pattern] : request.filters)
        filters << toQString(name) + QStringLiteral(" (") + toQString(pattern) + QStringLiteral(")");
    return filters;
}

void setFileMode(QFileDialog& dialog, const FileDialogShow& request)
{
    switch (request.kind) {
    case FileDialogKind::Open:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // Multiple selection takes precedence over the must-exist flag, and its mode accepts
        // existing files only.
        if (request.flags & kPickerAllowMultiSelect)
            dialog.setFileMode(QFileDialog::ExistingFiles);
        else
            dialog.setFileMode(request.flags & kPickerFileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        break;
    case FileDialogKind::Save:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // Qt's option is the negative of the request's flag: it is switched on when the prompt was
        // not asked for.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, (request.flags & kPickerOverwritePrompt) == 0);
        break;
    case FileDialogKind::Folder:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    }
}

// The folder dialog's own texts: the buttons, the name field's label, the
// new-folder button's tip and the hint on the folder list; the instruction
// below the controls.
void labelFolderDialog(QFileDialog& dialog, const FileDialogShow& request)
{
    if (request.labels.loaded()) {
        dialog.setLabelText(QFileDialog::Accept, toQString(request.labels.ok));
        dialog.setLabelText(QFileDialog::Reject, toQString(request.labels.cancel));
        dialog.setLabelText(QFileDialog::FileName, toQString(request.labels.folderLabel));
        // The label may carry a mnemonic ampersand, which a tooltip would show literally, so it is
        // stripped.
        if (auto* newFolder = dialog.findChild<QToolButton*>(QStringLiteral("newFolderButton")))
            newFolder->setToolTip(toQString(request.labels.newFolder).remove(QLatin1Char('&')));
        for (auto* view : dialog.findChildren<QAbstractItemView*>())
            view->setToolTip(toQString(request.labels.hint));
    }
    // Qt's own dialog lays its controls out in a grid; with any other layout the cast gives null
    // and the instruction and check box are left out.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!request.text.empty() && grid) {
        auto* instruction = new QLabel(toQString(request.text), &dialog);
        instruction->setObjectName(QStringLiteral("pickerInstruction"));
        instruction->setWordWrap(true);
        // The row index equals the current row count, so the label opens a new row at the bottom
        // and spans the full width. The check box does the same afterwards and so lands beneath
        // it.
        grid->addWidget(instruction, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (!request.checkLabel.empty() && grid) {
        auto* box = new QCheckBox(toQString(request.checkLabel), &dialog);
        box->setObjectName(QStringLiteral("pickerCheckBox"));
        box->setChecked(request.checked);
        grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
    }
}

} // namespace

QFileDialog* createPickerDialog(const FileDialogShow& request, QWidget* parent)
{
    auto* dialog = new QFileDialog(parent, toQString(request.title));
    // Set before the rest because the folder labelling looks up child widgets and the layout,
    // which exist only in Qt's own dialog and not in a native one.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(*dialog, request);
    const QStringList filters = nameFilters(request);
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
        // The request counts filters from 1, so 2 selects filters[1]; 0 or a number past the end
        // keeps the dialog's default.
        if (request.filterIndex >= 1 && request.filterIndex <= static_cast<std::uint32_t>(filters.size()))
            dialog->selectNameFilter(filters[static_cast<qsizetype>(request.filterIndex - 1)]);
    }
    if (!request.folder.empty())
        dialog->setDirectory(toQString(request.folder));
    if (!request.defaultExtension.empty())
        dialog->setDefaultSuffix(toQString(request.defaultExtension));
    if (!request.initialName.empty())
        dialog->selectFile(toQString(request.initialName));
    if (request.kind == FileDialogKind::Folder)
        labelFolderDialog(*dialog, request);
    else if (request.labels.loaded())
        dialog->setLabelText(QFileDialog::Reject, toQString(request.labels.cancel));
    if (request.hook) {
        FolderDialogHook* hook = request.hook;
        // The connection is made before attach(), so a selection change during attaching already
        // reaches the hook. The lambda keeps the bare pointer, so the hook must live as long as
        // the dialog.
        QObject::connect(dialog, &QFileDialog::currentChanged, dialog,
                         [hook](const QString& path) { hook->selectionChanged(toU16String(path)); });
        hook->attach(dialog);
    }
    return dialog;
}

bool runPickerDialog(QFileDialog& dialog)
{
    QPointer<QFileDialog> alive(&dialog);
    QEventLoop loop;
    // Connected before open(), so an early finish is not missed; quitting a loop that has not
    // started has no effect, hence the visibility check below.
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.setWindowModality(dialog.parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    dialog.open();
    // A dialog ended before the loop starts (by a handler of its showing)
    // must not leave the loop waiting.
    if (alive && dialog.isVisible())
        loop.exec();
    return alive && dialog.result() == QDialog::Accepted;
}

bool readPickerChoice(const QFileDialog& dialog, const FileDialogShow& request, FileDialogChoice& choice)
{
    choice = FileDialogChoice{};
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return false;
    const auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("pickerCheckBox"));
    // Without the box, as for opening and saving, the request's own state is handed back.
    choice.checked = box ? box->isChecked() : request.checked;
    if (request.kind == FileDialogKind::Folder) {
        choice.folder = toU16String(files.front());
        return true;
    }
    // The first file decides the folder, and files from elsewhere are dropped: /a/x.png with
    // /b/y.png gives folder /a and the single name x.png.
    const QString folder = QFileInfo(files.front()).absolutePath();
    choice.folder = toU16String(folder);
    for (const QString& path : files) {
        const QFileInfo info(path);
        if (info.absolutePath() == folder && !info.fileName().isEmpty())
            choice.names.push_back(toU16String(info.fileName()));
    }
    const qsizetype selected = dialog.nameFilters().indexOf(dialog.selectedNameFilter());
    // Back to counting from 1; when the selected filter is not in the list, the request's number
    // is kept.
    choice.filterIndex = selected >= 0 ? static_cast<std::uint32_t>(selected + 1) : request.filterIndex;
    return !choice.names.empty();
}

bool QtFilePicker::show(const FileDialogShow& request, FileDialogChoice& choice)
{
    QWidget* parent = parent_ ? parent_ : QApplication::activeWindow();
    // The parent may take the dialog with it while the loop runs.
    QPointer<QFileDialog> dialog(createPickerDialog(request, parent));
    // The order matters: the dialog may be gone once the loop returns, so the pointer is tested
    // again before the choice is read.
    const bool chosen = runPickerDialog(*dialog) && dialog && readPickerChoice(*dialog, request, choice);
    // When the parent has already deleted the dialog, this pointer is null and the delete does
    // nothing.
    delete dialog.data();
    return chosen;
}

} // namespace vm
