/*
 * Builds the dialog that describes a crash, then passes the user's answer on for one dump. The
 * constructor creates the controls from localized texts, fills name and e-mail address from the
 * settings store and fixes the window size. Send stores both values again, composes the note and
 * accepts; Cancel rejects and stores nothing. offerCrashReport runs the dialog modally, copies the
 * result and the note out of it, and calls answerCrashReportDialog for either answer.
 * WindowCrashReportOffer supplies the main window at the moment of the call.
 */
#include "applications/ui/qt/upload_crash_dialog.h"

#include "applications/app/crash/crash_reports.h"
#include "applications/app/crash/crash_upload.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/properties/property_set.h"
#include "applications/ui/qt/qt_text.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>

namespace vm {

namespace {

constexpr std::uint32_t kCrashTitleId = 10083;
constexpr std::uint32_t kCrashDescriptionId = 10084;
constexpr std::uint32_t kCrashNameLabelId = 10085;
constexpr std::uint32_t kCrashEmailLabelId = 10086;
constexpr std::uint32_t kCrashCommentLabelId = 10087;
constexpr std::uint32_t kCrashSendId = 10088;
constexpr std::uint32_t kCrashCancelId = 10089;
constexpr std::uint32_t kCharactersId = 10082;

constexpr int kMargin = 11;
constexpr int kClientWidth = 410;
constexpr int kDescriptionHeight = 96;
constexpr int kLabelWidth = 80;
constexpr int kLineHeight = 22;
constexpr int kCommentHeight = 96;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 26;

// The fallback serves twice: it is offered to the loader, and used again here if the loader still
// answers null.
QString localized(std::uint32_t id, const char16_t* fallback)
{
    StringHolder text;
    const char16_t* loaded = loadLocalizedString(id, text, fallback);
    return toQString(loaded ? loaded : fallback);
}

// A missing store and a null string both become an empty text, so the edits can be filled without
// further checks.
QString storedText(IPropertySet* settings, const char16_t* key)
{
    const char16_t* text = settings ? settings->GetString(key, u"") : nullptr;
    return text ? toQString(text) : QString();
}

} // namespace

UploadCrashDialog::UploadCrashDialog(IPropertySet* settings, QWidget* parent, ITimerHost* timers)
    : VeldmarkModalDialog(parent, timers), settings_(settings)
{
    // The dialog holds its own reference, which the destructor releases, so the store outlives the
    // controls that are saved into it.
    if (settings_)
        settings_->AddRef();
    setObjectName(QStringLiteral("UploadCrashDialog"));
    setWindowTitle(localized(kCrashTitleId, u"Crash Description"));
    setWindowIcon(QApplication::windowIcon());

    description_ = new QLabel(localized(kCrashDescriptionId, u""), this);
    description_->setWordWrap(true);
    description_->setTextFormat(Qt::PlainText);
    nameLabel_ = new QLabel(localized(kCrashNameLabelId, u"Name:"), this);
    emailLabel_ = new QLabel(localized(kCrashEmailLabelId, u"Email:"), this);
    commentLabel_ = new QLabel(localized(kCrashCommentLabelId, u"Additional comment (reproduction steps):"), this);

    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("crashName"));
    // The limit is set before the stored text, so a stored name longer than 97 characters is cut
    // when it is filled in. The e-mail address follows the same order.
    name_->setMaxLength(kCrashNameMaxLength);
    name_->setText(storedText(settings_, kCrashNameKey));
    email_ = new QLineEdit(this);
    email_->setObjectName(QStringLiteral("crashEmail"));
    email_->setMaxLength(kCrashEmailMaxLength);
    email_->setText(storedText(settings_, kCrashEmailKey));
    comment_ = new QPlainTextEdit(this);
    comment_->setObjectName(QStringLiteral("crashComment"));
    comment_->setTabChangesFocus(true);
    // Qt's plain text edit has no maximum length of its own, so the limit is enforced after each
    // change.
    connect(comment_, &QPlainTextEdit::textChanged, this, &UploadCrashDialog::keepCommentWithinLimit);

    limit_ = new QLabel(
        QStringLiteral("(Max. %1 %2)").arg(kCrashCommentMaxLength).arg(localized(kCharactersId, u"characters")), this);
    limit_->setObjectName(QStringLiteral("crashLimit"));

    send_ = new QPushButton(localized(kCrashSendId, u"Send"), this);
    send_->setObjectName(QStringLiteral("crashSend"));
    send_->setDefault(true);
    cancel_ = new QPushButton(localized(kCrashCancelId, u"Cancel"), this);
    cancel_->setObjectName(QStringLiteral("crashCancel"));
    connect(send_, &QPushButton::clicked, this, &UploadCrashDialog::sendReport);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    // The height repeats the steps of placeControls: 11 + 96 + 11 + 2 * 33 + 22 + 96 + 22 + 11 +
    // 26 + 11 = 372. A row added or resized there must be changed here too, or the buttons leave
    // the window.
    setFixedSize(kClientWidth, kMargin + kDescriptionHeight + kMargin + 2 * (kLineHeight + kMargin) + kLineHeight +
                                   kCommentHeight + kLineHeight + kMargin + kButtonHeight + kMargin);
    placeControls();
}

UploadCrashDialog::~UploadCrashDialog()
{
    if (settings_)
        settings_->Release();
}

void UploadCrashDialog::placeControls()
{
    const int width = kClientWidth - 2 * kMargin;
    int top = kMargin;
    description_->setGeometry(kMargin, top, width, kDescriptionHeight);
    top += kDescriptionHeight + kMargin;
    nameLabel_->setGeometry(kMargin, top, kLabelWidth, kLineHeight);
    name_->setGeometry(kMargin + kLabelWidth, top, width - kLabelWidth, kLineHeight);
    top += kLineHeight + kMargin;
    emailLabel_->setGeometry(kMargin, top, kLabelWidth, kLineHeight);
    email_->setGeometry(kMargin + kLabelWidth, top, width - kLabelWidth, kLineHeight);
    top += kLineHeight + kMargin;
    commentLabel_->setGeometry(kMargin, top, width, kLineHeight);
    // No margin follows the label or the comment box, so label, box and limit note read as one
    // block.
    top += kLineHeight;
    comment_->setGeometry(kMargin, top, width, kCommentHeight);
    top += kCommentHeight;
    limit_->setGeometry(kMargin, top, width, kLineHeight);
    top += kLineHeight + kMargin;
    cancel_->setGeometry(kClientWidth - kMargin - kButtonWidth, top, kButtonWidth, kButtonHeight);
    // Send stands left of Cancel with one margin between them: Send covers 188 to 288, Cancel
    // starts at 299 and ends 11 short of the width of 410.
    send_->setGeometry(kClientWidth - 2 * kMargin - 2 * kButtonWidth, top, kButtonWidth, kButtonHeight);
}

void UploadCrashDialog::keepCommentWithinLimit()
{
    const QString text = comment_->toPlainText();
    if (text.size() <= kCrashCommentMaxLength)
        return;
    // Typed or pasted past the limit: the first 200 characters stay, and a
    // surrogate pair is not split.
    int keep = kCrashCommentMaxLength;
    // If unit 199 is the first half of a pair, its second half falls outside the limit, so 199
    // units are kept instead of 200.
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    // Setting the text emits textChanged again; blocking it keeps this method from being entered a
    // second time.
    const QSignalBlocker blocker(comment_);
    comment_->setPlainText(text.left(keep));
    // Replacing the text puts the cursor at the start, so it is moved to the end for typing to go
    // on.
    comment_->moveCursor(QTextCursor::End);
}

void UploadCrashDialog::sendReport()
{
    const std::u16string name = toU16String(name_->text().left(kCrashNameMaxLength));
    const std::u16string email = toU16String(email_->text().left(kCrashEmailMaxLength));
    const std::u16string comment = toU16String(comment_->toPlainText().left(kCrashCommentMaxLength));
    // The results are dropped on purpose of the flow: a store that refuses the values does not
    // keep the report from being sent.
    if (settings_) {
        (void)settings_->SetString(kCrashNameKey, name.c_str());
        (void)settings_->SetString(kCrashEmailKey, email.c_str());
    }
    // The note is complete before accept ends the dialog, because offerCrashReport reads it as
    // soon as exec returns.
    note_ = crashReportNote(name, email, comment);
    accept();
}

HRESULT offerCrashReport(QWidget* mainWindow, ITimerHost* timers, const AppServices& services, const char16_t* dumpPath)
{
    if (!mainWindow)
        return E_FAIL;
    if (!dumpPath)
        return E_INVALIDARG;
    IPropertySet* settings = services.settings ? services.settings->userSettings() : nullptr;
    bool send = false;
    std::string note;
    {
        // The inner block destroys the dialog before the answer is handled, so it is gone before
        // any further question appears. The note is copied because note() returns a reference into
        // the dialog.
        UploadCrashDialog dialog(settings, mainWindow, timers);
        send = dialog.exec() == QDialog::Accepted;
        note = dialog.note();
    }
    // This is called after a refusal as well, with send false and an empty note.
    return answerCrashReportDialog(services, dumpPath, send, note.c_str());
}

HRESULT WindowCrashReportOffer::showUploadCrashDialog(const char16_t* dumpPath)
{
    // The window is asked for on each call rather than kept; without one, offerCrashReport answers
    // E_FAIL.
    return offerCrashReport(mainWindow_ ? mainWindow_() : nullptr, timers_, services_, dumpPath);
}

} // namespace vm
