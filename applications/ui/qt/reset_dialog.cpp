/*
 * Builds the start-up reset dialog from resetDialogTexts() and turns its outcome into one number
 * for the caller. Reset runs keepChoice, which stores the list's index and accepts; Cancel only
 * rejects, so chooseResetOption tells the two apart by the result of exec().
 */
#include "applications/ui/qt/reset_dialog.h"

#include "applications/ui/qt/qt_text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace vm {

namespace {

// QColor made from a QRgb ignores the alpha byte, so this value without 0xFF on top is still
// opaque.
constexpr QRgb kLabelText = 0x535353;
constexpr int kMinimumWidth = 420;

} // namespace

CResetDialog::CResetDialog(QWidget* parent) : QDialog(parent)
{
    const ResetDialogTexts texts = resetDialogTexts();
    setObjectName(QStringLiteral("ResetDialog"));
    setWindowTitle(toQString(texts.caption));
    setModal(true);

    QPalette page = palette();
    page.setColor(QPalette::Window, Qt::white);
    page.setColor(QPalette::WindowText, Qt::black);
    setPalette(page);
    setAutoFillBackground(true);

    explanation_ = new QLabel(toQString(texts.explanation), this);
    explanation_->setObjectName(QStringLiteral("resetExplanation"));
    explanation_->setWordWrap(true);
    explanation_->setTextFormat(Qt::PlainText);
    QPalette label = explanation_->palette();
    label.setColor(QPalette::WindowText, QColor(kLabelText));
    label.setColor(QPalette::Window, Qt::white);
    explanation_->setPalette(label);

    options_ = new QComboBox(this);
    options_->setObjectName(QStringLiteral("resetOptions"));
    options_->clear();
    // The rows keep the order of texts.options: the row number is the answer the caller gets, so
    // reordering the texts changes its meaning.
    for (const std::u16string& option : texts.options)
        options_->addItem(toQString(option));
    options_->setCurrentIndex(0);

    ok_ = new QPushButton(toQString(texts.ok), this);
    ok_->setObjectName(QStringLiteral("resetOk"));
    ok_->setDefault(true);
    cancel_ = new QPushButton(toQString(texts.cancel), this);
    cancel_->setObjectName(QStringLiteral("resetCancel"));
    connect(ok_, &QPushButton::clicked, this, &CResetDialog::keepChoice);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation_);
    layout->addWidget(options_);
    layout->addLayout(buttons);
    setMinimumWidth(kMinimumWidth);
    options_->setFocus();
}

void CResetDialog::keepChoice()
{
    // Stored before accept(), so a slot on accepted() already reads the new index.
    index_ = options_->currentIndex();
    accept();
}

// Reports the live list, not the kept choice: with the third row picked but Reset not yet pressed,
// "index" is 2 while chosenIndex() is still -1.
QJsonObject CResetDialog::dumpExtra() const
{
    QJsonArray options;
    for (int i = 0; i < options_->count(); ++i)
        options.append(options_->itemText(i));
    return QJsonObject{
        {QStringLiteral("ResetDialog"),
         QJsonObject{{QStringLiteral("options"), options}, {QStringLiteral("index"), options_->currentIndex()}}}};
}

// Blocks until the dialog closes. Reset on the second row gives 1; Cancel, Escape and closing the
// window give -1.
std::int32_t QtStartupResetDialog::chooseResetOption()
{
    CResetDialog dialog(parent_);
    return dialog.exec() == QDialog::Accepted ? dialog.chosenIndex() : -1;
}

} // namespace vm
