#include "applications/ui/qt/qt_presenters.h"

#include "applications/ui/dialog_folders.h"
#include "applications/ui/qt/message_box_dialogs.h"
#include "applications/ui/qt/qt_text.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace vm {

MessageAnswer QtMessagePresenter::present(const MessageRequest& request)
{
    return showMessageDialog(request, QApplication::activeWindow());
}

bool QtFileDialogPresenter::choose(const FileDialogRequest& request, std::vector<std::u16string>& chosen)
{
    chosen.clear();
    QWidget* parent = QApplication::activeWindow();
    const QString title = toQString(request.title);
    const QString filter = toQString(request.filter);
    const QString start = toQString(dialogStartPath(request.folderValue, request.initialName).c_str());
    QStringList paths;
    switch (request.kind) {
    case FileDialogKind::Open:
        if (request.multiple)
            paths = QFileDialog::getOpenFileNames(parent, title, start, filter);
        else
            paths << QFileDialog::getOpenFileName(parent, title, start, filter);
        break;
    case FileDialogKind::Save: {
        QString path = QFileDialog::getSaveFileName(parent, title, start, filter);
        if (!path.isEmpty() && !request.defaultExtension.empty() && QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".") + toQString(request.defaultExtension);
        paths << path;
        break;
    }
    case FileDialogKind::Folder:
        paths << QFileDialog::getExistingDirectory(parent, title, start);
        break;
    }
    for (const QString& path : paths)
        if (!path.isEmpty())
            chosen.push_back(toU16String(path));
    // A folder that cannot be remembered only costs the next dialog its
    // start.
    if (!chosen.empty())
        (void)rememberDialogFolder(request.folderValue, chosen.front(), request.kind == FileDialogKind::Folder);
    return !chosen.empty();
}

} // namespace vm
