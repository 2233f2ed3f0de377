#include "applications/ui/qt/qt_presenters.h"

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
    QStringList paths;
    switch (request.kind) {
    case FileDialogKind::Open:
        if (request.multiple)
            paths = QFileDialog::getOpenFileNames(parent, title, toQString(request.initialName), filter);
        else
            paths << QFileDialog::getOpenFileName(parent, title, toQString(request.initialName), filter);
        break;
    case FileDialogKind::Save: {
        QString path = QFileDialog::getSaveFileName(parent, title, toQString(request.initialName), filter);
        if (!path.isEmpty() && !request.defaultExtension.empty() && QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".") + toQString(request.defaultExtension);
        paths << path;
        break;
    }
    case FileDialogKind::Folder:
        paths << QFileDialog::getExistingDirectory(parent, title, toQString(request.initialName));
        break;
    }
    for (const QString& path : paths)
        if (!path.isEmpty())
            chosen.push_back(toU16String(path));
    return !chosen.empty();
}

} // namespace vm
