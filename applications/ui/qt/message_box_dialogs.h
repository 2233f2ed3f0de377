// The program's message boxes, each a modal dialog of the program's own
// (VeldmarkModalDialog), so the application keeps running while one is
// open:
// - the choice box: HTML text, up to three buttons of which the first is
//   coloured (white text on the caller's colour), a fixed height and an
//   optional "Don't show again" check box; it ends with 6 for the first
//   button, 7 for the second and 2 for the third, Escape or closing;
// - the notice box: one button on a coloured ground; it ends with 1, or 2
//   on Escape or closing;
// - the platform box: the buttons and icon of a message box style (the low
//   four bits and the next four), plain text; it ends with the code of the
//   pressed button (1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes,
//   7 No, 10 Try again, 11 Continue), Escape giving the Cancel code where
//   the style has one.
// `showMessageDialog` picks the box a request asks for. User-interface
// thread only.
#pragma once

#include "applications/ui/presenters.h"
#include "applications/ui/qt/modal_dialog.h"

#include <cstdint>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;

namespace vm {

inline constexpr std::uint32_t kChoiceBoxDefaultHeight = 240;
inline constexpr std::uint32_t kChoiceBoxTextColour = 0xFFFFFF;
inline constexpr int kChoiceBoxWidth = 420;

// The end codes of the program's boxes.
enum BoxAnswer : std::int32_t {
    kAnswerOk = 1,
    kAnswerCancel = 2,
    kAnswerAbort = 3,
    kAnswerRetry = 4,
    kAnswerIgnore = 5,
    kAnswerYes = 6,
    kAnswerNo = 7,
    kAnswerTryAgain = 10,
    kAnswerContinue = 11,
};

// Base of the three boxes: a text, a row of buttons each ending the box
// with its code, and the code of Escape and closing.
class MessageBoxDialog : public VeldmarkModalDialog {
    Q_OBJECT

public:
    // The code the box ended with (the Escape code until it has ended).
    std::int32_t answer() const { return answer_; }
    // The box's buttons in order, its text and its check box (null: none).
    const std::vector<QPushButton*>& buttons() const { return buttons_; }
    QLabel* textLabel() const { return text_; }
    QCheckBox* checkBox() const { return check_; }
    bool ticked() const;

    void reject() override;

protected:
    MessageBoxDialog(const MessageRequest& request, Qt::TextFormat format, QWidget* parent, ITimerHost* timers);
    QPushButton* addAnswerButton(const QString& text, std::int32_t code);
    void addCheckBox(const QString& label);
    // Escape and closing end the box with `code`; without one they do nothing.
    void setEscapeAnswer(std::int32_t code, bool allowed = true);

private:
    void finish(std::int32_t code);

    QLabel* text_ = nullptr;
    QCheckBox* check_ = nullptr;
    std::vector<QPushButton*> buttons_;
    std::int32_t answer_ = kAnswerCancel;
    std::int32_t escapeAnswer_ = kAnswerCancel;
    bool escapeAllowed_ = true;
};

class ChoiceBoxDialog final : public MessageBoxDialog {
    Q_OBJECT

public:
    explicit ChoiceBoxDialog(const MessageRequest& request, QWidget* parent = nullptr, ITimerHost* timers = nullptr);
};

class NoticeBoxDialog final : public MessageBoxDialog {
    Q_OBJECT

public:
    explicit NoticeBoxDialog(const MessageRequest& request, QWidget* parent = nullptr, ITimerHost* timers = nullptr);
};

class PlatformBoxDialog final : public MessageBoxDialog {
    Q_OBJECT

public:
    explicit PlatformBoxDialog(const MessageRequest& request, QWidget* parent = nullptr, ITimerHost* timers = nullptr);
};

// The box's widget for a request: a notice box when asked for, the choice
// box when the request names its buttons, else the platform box.
std::unique_ptr<MessageBoxDialog> makeMessageDialog(const MessageRequest& request, QWidget* parent = nullptr,
                                                    ITimerHost* timers = nullptr);

// Shows the box for the request and waits for its answer.
MessageAnswer showMessageDialog(const MessageRequest& request, QWidget* parent = nullptr);

} // namespace vm
