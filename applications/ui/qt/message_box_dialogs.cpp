/*
 * Builds and runs the program's three kinds of message box on one shared base. The base
 * constructor lays out the text and an empty button row; each derived constructor then fills the
 * row from the request and settles what Escape answers. Button presses and an allowed Escape both
 * end in finish(), which stores the code and ends the modal loop. showMessageDialog() picks a box,
 * runs it, and reads the code and the tick back before the box is destroyed.
 */
#include "applications/ui/qt/message_box_dialogs.h"

#include "applications/ui/qt/qt_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace vm {

namespace {

// One button of a platform box: its label, where & marks the keyboard mnemonic, and the code it
// ends the box with.
struct StyleButton {
    const char* text;
    std::int32_t code;
};

// The buttons of a message box style's low four bits.
std::vector<StyleButton> styleButtons(std::uint32_t flags)
{
    // Higher bits are masked off, so 0x24 selects case 4, Yes and No; 0 and the values 7 to 15
    // fall to a lone OK. The first entry of a list becomes the box's default button.
    switch (flags & 0xF) {
    case 1:
        return {{"OK", kAnswerOk}, {"Cancel", kAnswerCancel}};
    case 2:
        return {{"&Abort", kAnswerAbort}, {"&Retry", kAnswerRetry}, {"&Ignore", kAnswerIgnore}};
    case 3:
        return {{"&Yes", kAnswerYes}, {"&No", kAnswerNo}, {"Cancel", kAnswerCancel}};
    case 4:
        return {{"&Yes", kAnswerYes}, {"&No", kAnswerNo}};
    case 5:
        return {{"&Retry", kAnswerRetry}, {"Cancel", kAnswerCancel}};
    case 6:
        return {{"Cancel", kAnswerCancel}, {"&Try Again", kAnswerTryAgain}, {"&Continue", kAnswerContinue}};
    default:
        return {{"OK", kAnswerOk}};
    }
}

// Reads the icon from bits 4 to 7: flags of 0x24 give 0x20, the question icon. The returned value
// means something only when `any` comes back true; otherwise it is a filler.
QStyle::StandardPixmap styleIcon(std::uint32_t flags, bool& any)
{
    any = true;
    switch (flags & 0xF0) {
    case 0x10:
        return QStyle::SP_MessageBoxCritical;
    case 0x20:
        return QStyle::SP_MessageBoxQuestion;
    case 0x30:
        return QStyle::SP_MessageBoxWarning;
    case 0x40:
        return QStyle::SP_MessageBoxInformation;
    default:
        any = false;
        return QStyle::SP_MessageBoxInformation;
    }
}

// Gives the "#rrggbb" form that a style sheet takes, so 0xFF8000 becomes #ff8000; the mask drops
// the top byte.
QString colourName(std::uint32_t rgb) { return QColor(QRgb(rgb & 0xFFFFFF)).name(); }

// Dialog units across to pixels at the box's font: four units a character.
int dialogUnitsToPixels(const QWidget& widget, std::uint32_t units)
{
    const int average = widget.fontMetrics().averageCharWidth();
    // Multiplying before dividing keeps the fraction until the end: 6 units at an average width of
    // 7 give 42 / 4 = 10 pixels.
    return static_cast<int>((static_cast<std::uint64_t>(units) * static_cast<std::uint64_t>(average)) / 4);
}

} // namespace

MessageBoxDialog::MessageBoxDialog(const MessageRequest& request, Qt::TextFormat format, QWidget* parent,
                                   ITimerHost* timers)
    : VeldmarkModalDialog(parent, timers)
{
    setWindowTitle(toQString(request.caption));
    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel(toQString(request.text), this);
    text_->setObjectName(QStringLiteral("BoxText"));
    text_->setTextFormat(format);
    text_->setWordWrap(true);
    text_->setOpenExternalLinks(format == Qt::RichText);
    layout->addWidget(text_, 1);
    auto* row = new QHBoxLayout;
    // addAnswerButton() and addCheckBox() find the row by this object name, so the name must stay
    // the same in all three places. addLayout() below puts the row into the dialog's object tree,
    // which is where findChild() searches.
    row->setObjectName(QStringLiteral("BoxButtons"));
    // The stretch takes the spare width, which pushes the buttons added after it to the right.
    row->addStretch(1);
    layout->addLayout(row);
}

QPushButton* MessageBoxDialog::addAnswerButton(const QString& text, std::int32_t code)
{
    // The dialog owns the button as its Qt parent; buttons_ only borrows the pointer.
    auto* button = new QPushButton(text, this);
    // The name and the default state both depend on how many buttons exist so far, so they are set
    // before the push_back below: the first button is "BoxButton1" and answers Enter.
    button->setObjectName(QStringLiteral("BoxButton%1").arg(buttons_.size() + 1));
    button->setAutoDefault(buttons_.empty());
    button->setDefault(buttons_.empty());
    connect(button, &QPushButton::clicked, this, [this, code] { finish(code); });
    auto* row = findChild<QHBoxLayout*>(QStringLiteral("BoxButtons"));
    if (row)
        row->addWidget(button);
    buttons_.push_back(button);
    return button;
}

void MessageBoxDialog::addCheckBox(const QString& label)
{
    check_ = new QCheckBox(label, this);
    check_->setObjectName(QStringLiteral("BoxCheck"));
    // Index 0 is left of the stretch, so the check box sits at the left edge and the buttons stay
    // at the right.
    if (auto* row = findChild<QHBoxLayout*>(QStringLiteral("BoxButtons")))
        row->insertWidget(0, check_);
}

// Also presets answer_, so answer() gives this code until finish() runs, even when `allowed` is
// false and Escape itself is ignored.
void MessageBoxDialog::setEscapeAnswer(std::int32_t code, bool allowed)
{
    escapeAnswer_ = code;
    escapeAllowed_ = allowed;
    answer_ = code;
}

bool MessageBoxDialog::ticked() const { return check_ && check_->isChecked(); }

void MessageBoxDialog::finish(std::int32_t code)
{
    // Stored before done(), which hides the dialog and emits its signals: whoever reacts to them
    // already reads the final answer.
    answer_ = code;
    done(code);
}

// QDialog sends both the Escape key and closing the window here. When Escape is not allowed
// nothing is called, so the dialog stays open.
void MessageBoxDialog::reject()
{
    if (escapeAllowed_)
        finish(escapeAnswer_);
}

ChoiceBoxDialog::ChoiceBoxDialog(const MessageRequest& request, QWidget* parent, ITimerHost* timers)
    : MessageBoxDialog(request, Qt::RichText, parent, timers)
{
    setObjectName(QStringLiteral("ChoiceBox"));
    const std::int32_t codes[] = {kAnswerYes, kAnswerNo, kAnswerCancel};
    // The position decides the code whatever the label says: one button can only answer Yes, and
    // labels after the third are not shown.
    for (std::size_t i = 0; i < request.buttons.size() && i < 3; ++i) {
        QPushButton* button = addAnswerButton(toQString(request.buttons[i]), codes[i]);
        if (i == 0) {
            const QString ground = colourName(request.firstButtonColour);
            button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid "
                                                 "%1; padding: 4px 16px; }")
                                      .arg(ground, colourName(kChoiceBoxTextColour)));
        }
    }
    if (!request.checkLabel.empty())
        addCheckBox(toQString(request.checkLabel));
    setEscapeAnswer(kAnswerCancel);
    // A height of 0 means the default of 240; larger requests are capped, so 10000 becomes 4096.
    const std::uint32_t height = request.height ? request.height : kChoiceBoxDefaultHeight;
    setFixedSize(kChoiceBoxWidth, static_cast<int>(std::min<std::uint32_t>(height, 4096)));
}

NoticeBoxDialog::NoticeBoxDialog(const MessageRequest& request, QWidget* parent, ITimerHost* timers)
    : MessageBoxDialog(request, Qt::RichText, parent, timers)
{
    setObjectName(QStringLiteral("NoticeBox"));
    const QString label = request.noticeButton.empty() ? QStringLiteral("OK") : toQString(request.noticeButton);
    addAnswerButton(label, kAnswerOk);
    // Escape gives Cancel although the box has no such button, which lets the caller tell a
    // dismissed notice from a pressed one.
    setEscapeAnswer(kAnswerCancel);
    // 0xBBGGRR: the ground in the platform's byte order.
    const std::uint32_t bgr = request.noticeBackground;
    // The lowest byte is red: 0x112233 gives red 0x33, green 0x22 and blue 0x11.
    const QColor ground(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ground);
    setPalette(palette);
    setAutoFillBackground(true);
    // A width of 0 leaves the size to the layout; other widths are in dialog units and depend on
    // this dialog's font.
    if (request.noticeWidth)
        setFixedWidth(std::min(dialogUnitsToPixels(*this, request.noticeWidth), 4096));
}

PlatformBoxDialog::PlatformBoxDialog(const MessageRequest& request, QWidget* parent, ITimerHost* timers)
    : MessageBoxDialog(request, Qt::PlainText, parent, timers)
{
    setObjectName(QStringLiteral("PlatformBox"));
    bool hasIcon = false;
    const QStyle::StandardPixmap icon = styleIcon(request.flags, hasIcon);
    if (hasIcon)
        setWindowIcon(style()->standardIcon(icon));
    const std::vector<StyleButton> buttons = styleButtons(request.flags);
    bool hasCancel = false;
    // Notes on the way whether a Cancel button exists, because that settles the Escape answer
    // below. Flags of 0x21 give OK and Cancel, so Escape answers 2; flags of 0x24 give Yes and No,
    // so Escape does nothing.
    for (const StyleButton& b : buttons) {
        addAnswerButton(QString::fromUtf8(b.text), b.code);
        hasCancel = hasCancel || b.code == kAnswerCancel;
    }
    // A lone OK answers Escape with itself; Yes/No and Abort/Retry/Ignore
    // must be answered with a button.
    if (hasCancel)
        setEscapeAnswer(kAnswerCancel);
    else if (buttons.size() == 1)
        setEscapeAnswer(buttons.front().code);
    else
        setEscapeAnswer(buttons.front().code, false);
}

// The order of the tests matters: a request marked as a notice gets the notice box even if it also
// names buttons.
std::unique_ptr<MessageBoxDialog> makeMessageDialog(const MessageRequest& request, QWidget* parent, ITimerHost* timers)
{
    if (request.notice)
        return std::make_unique<NoticeBoxDialog>(request, parent, timers);
    if (!request.buttons.empty())
        return std::make_unique<ChoiceBoxDialog>(request, parent, timers);
    return std::make_unique<PlatformBoxDialog>(request, parent, timers);
}

MessageAnswer showMessageDialog(const MessageRequest& request, QWidget* parent)
{
    std::unique_ptr<MessageBoxDialog> box = makeMessageDialog(request, parent);
    // exec() returns only once the box has ended; its result is not used, since answer() holds the
    // same code.
    box->exec();
    MessageAnswer answer;
    answer.button = box->answer();
    answer.remembered = box->ticked();
    return answer;
}

} // namespace vm
