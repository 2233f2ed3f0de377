#include "applications/ui/qt/qt_presenters.h"

#include "applications/ui/qt/qt_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace vm {

namespace {

// The buttons of a message box style's low four bits, each with the code
// it answers.
struct StyleButton {
    QMessageBox::StandardButton button;
    std::int32_t code;
};

std::vector<StyleButton> styleButtons(std::uint32_t flags)
{
    switch (flags & 0xF) {
    case 1: // OK, Cancel
        return {{QMessageBox::Ok, 1}, {QMessageBox::Cancel, 2}};
    case 3: // Yes, No, Cancel
        return {{QMessageBox::Yes, 6}, {QMessageBox::No, 7}, {QMessageBox::Cancel, 2}};
    case 4: // Yes, No
        return {{QMessageBox::Yes, 6}, {QMessageBox::No, 7}};
    case 5: // Retry, Cancel
        return {{QMessageBox::Retry, 4}, {QMessageBox::Cancel, 2}};
    default:
        return {{QMessageBox::Ok, 1}};
    }
}

QMessageBox::Icon styleIcon(std::uint32_t flags)
{
    switch (flags & 0xF0) {
    case 0x10:
        return QMessageBox::Critical;
    case 0x20:
        return QMessageBox::Question;
    case 0x30:
        return QMessageBox::Warning;
    case 0x40:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

MessageAnswer QtMessagePresenter::present(const MessageRequest& request)
{
    QMessageBox box(styleIcon(request.flags), toQString(request.caption), toQString(request.text),
                    QMessageBox::NoButton, QApplication::activeWindow());
    std::vector<std::pair<QAbstractButton*, std::int32_t>> codes;
    if (request.buttons.empty()) {
        for (const StyleButton& b : styleButtons(request.flags))
            codes.emplace_back(box.addButton(b.button), b.code);
    } else {
        // The application's own boxes: first, second, third button.
        const std::int32_t answers[] = {6, 7, 2};
        for (std::size_t i = 0; i < request.buttons.size() && i < 3; ++i)
            codes.emplace_back(box.addButton(toQString(request.buttons[i]), QMessageBox::AcceptRole), answers[i]);
    }
    QCheckBox* check = nullptr;
    if (!request.checkLabel.empty()) {
        check = new QCheckBox(toQString(request.checkLabel), &box);
        box.setCheckBox(check);
    }
    box.exec();
    MessageAnswer answer;
    answer.button = 2;
    for (const auto& [button, code] : codes)
        if (box.clickedButton() == button)
            answer.button = code;
    answer.remembered = check && check->isChecked();
    return answer;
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
