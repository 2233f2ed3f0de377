// The crash description offered at the start after a crash: the user's
// name ("crashName") and e-mail address ("crashEmail"), kept per user from
// one report to the next, and a comment ("crashComment", at most 200
// characters, the note "crashLimit" says so). "crashSend" ends it with the
// note to send: name " , " e-mail " , " comment; "crashCancel" declines.
//
// `offerCrashReport` shows it over the main window for one dump and hands
// the answer on: Send uploads the dump on the processing queue, any other
// answer asks whether to save it elsewhere.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/crash_report_offers.h"
#include "applications/ui/qt/modal_dialog.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vm {

struct IPropertySet;

inline constexpr int kCrashNameMaxLength = 97;
inline constexpr int kCrashEmailMaxLength = 97;
inline constexpr int kCrashCommentMaxLength = 200;
// The per-user values that keep the name and e-mail address.
inline constexpr char16_t kCrashNameKey[] = u"UploadCrashDialogName";
inline constexpr char16_t kCrashEmailKey[] = u"UploadCrashDialogEmail";

class UploadCrashDialog final : public VeldmarkModalDialog {
    Q_OBJECT

public:
    // `settings` (may be null) is the per-user store the name and e-mail
    // address are read from and, on Send, stored in.
    explicit UploadCrashDialog(IPropertySet* settings, QWidget* parent = nullptr, ITimerHost* timers = nullptr);
    ~UploadCrashDialog() override;

    // The note of the last Send (UTF-8, at most 799 bytes); empty before.
    const std::string& note() const { return note_; }

    QLineEdit* nameEdit() const { return name_; }
    QLineEdit* emailEdit() const { return email_; }
    QPlainTextEdit* commentEdit() const { return comment_; }
    QLabel* limitLabel() const { return limit_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void placeControls();
    void keepCommentWithinLimit();
    void sendReport();

    IPropertySet* settings_ = nullptr;
    std::string note_;
    QLabel* description_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLabel* emailLabel_ = nullptr;
    QLabel* commentLabel_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* email_ = nullptr;
    QPlainTextEdit* comment_ = nullptr;
    QLabel* limit_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Shows the dialog for the dump at `dumpPath` over `mainWindow` and hands
// its answer to answerCrashReportDialog (Send: the upload task's
// submission; otherwise the save-elsewhere question's result). E_FAIL
// without a main window. The name and e-mail address live in the
// services' per-user store.
HRESULT offerCrashReport(QWidget* mainWindow, ITimerHost* timers, const AppServices& services,
                         const char16_t* dumpPath);

// The window's offering of crash dumps: each through offerCrashReport over
// the window `mainWindow` answers (null: no window yet).
class WindowCrashReportOffer final : public CrashReportOffer {
public:
    WindowCrashReportOffer(std::function<QWidget*()> mainWindow, ITimerHost* timers, AppServices services)
        : mainWindow_(std::move(mainWindow)), timers_(timers), services_(std::move(services))
    {
    }
    HRESULT showUploadCrashDialog(const char16_t* dumpPath) override;

private:
    std::function<QWidget*()> mainWindow_;
    ITimerHost* timers_ = nullptr;
    AppServices services_;
};

} // namespace vm
