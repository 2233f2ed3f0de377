/*
 * Shows hint boxes as frameless tool windows and passes their clicks and drags back to the box
 * logic. HintBoxWindow stores the content and rectangle and makes the widget on first need, which
 * may be for measuring, before the window is shown. QtHintHost supplies the main window, desktop
 * and cursor positions in the form the placement needs. The widget can outlive its box for a short
 * time, because it is deleted later from the event loop; detach() therefore clears its box
 * pointer, and the handlers test it before use.
 */
#include "applications/ui/qt/hint_box_window.h"

#include "applications/ui/qt/qt_text.h"

#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vm {
namespace {

// A background of this value means that setContent() leaves the palette's window colour as it
// stands.
constexpr std::uint32_t kPageOwnColour = 0xFFFFFFFFu;
constexpr int kMargin = 8;

// Takes 0xRRGGBB and ignores the top byte: 0x336699 gives 51, 102, 153.
QColor rgb(std::uint32_t colour)
{
    return QColor(static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>(colour & 0xFF));
}

// Shows `text` on `label` in `format`: plain text never becomes markup and
// never loads a resource.
void setLabelText(QLabel* label, const std::optional<std::u16string>& text, HintTextFormat format)
{
    // An absent text hides the label, while a present but empty one leaves it visible. The format
    // is set before the text, so that new plain text is never read under a previous page's rich
    // format.
    label->setVisible(text.has_value());
    label->setTextFormat(format == HintTextFormat::Html ? Qt::RichText : Qt::PlainText);
    label->setText(text ? toQString(*text) : QString());
}

// A template because tool buttons and the check box share these calls; an absent text hides the
// control.
template <class Button>
void setButtonText(Button* button, const std::optional<std::u16string>& text)
{
    button->setVisible(text.has_value());
    button->setText(text ? toQString(*text) : QString());
}

} // namespace

// ---------------------------------------------------------------------------

HintBoxWindow::HintBoxWindow(HintBox& box, QWidget* parent) : box_(box), parent_(parent) {}

// The widget may already have gone with its parent, which the guarded pointer shows as null.
// Otherwise it is detached first, because it must not reach the box after this.
HintBoxWindow::~HintBoxWindow()
{
    if (widget_) {
        widget_->detach();
        widget_->hide();
        widget_->deleteLater();
    }
}

// Measuring needs a real widget with fonts and layout, so one may be made while no window is shown
// yet. The stored content is applied at once, which covers a setContent() call that came before
// the widget.
desktop::HintBox* HintBoxWindow::ensureWidget() const
{
    if (!widget_) {
        widget_ = new desktop::HintBox(box_, parent_.data());
        widget_->setContent(content_);
    }
    return widget_.data();
}

void HintBoxWindow::createWindow()
{
    desktop::HintBox* widget = ensureWidget();
    // The name carries the kind, so kind 3 is "Hint3". A widget made just for measuring has no
    // such name yet.
    widget->setObjectName(QStringLiteral("Hint%1").arg(box_.kind()));
    // Starts fully transparent; the box becomes visible through later setWindowAlpha() calls.
    widget->setWindowOpacity(0.0);
    if (!rect_.empty())
        widget->setGeometry(rect_.left, rect_.top, rect_.width(), rect_.height());
    widget->show();
    shown_ = true;
}

void HintBoxWindow::destroyWindow()
{
    shown_ = false;
    if (widget_) {
        desktop::HintBox* widget = widget_.data();
        // Cleared before the rest, so calls arriving during the teardown find no widget and a
        // later createWindow() makes a new one. Deletion is deferred because this can run inside
        // the widget's own click handler.
        widget_ = nullptr;
        widget->detach();
        // The old widget exists until the event loop deletes it; without its name, a lookup by
        // name cannot find it instead of a successor.
        widget->setObjectName(QString());
        widget->hide();
        widget->deleteLater();
    }
}

void HintBoxWindow::setWindowAlpha(std::uint8_t alpha)
{
    if (widget_)
        widget_->setWindowOpacity(alpha / 255.0);
}

void HintBoxWindow::setContent(const HintBoxContent& content)
{
    // Kept even when no widget exists, so that ensureWidget() can apply it later.
    content_ = content;
    if (widget_)
        widget_->setContent(content);
}

PaintSize HintBoxWindow::measureContent() const
{
    const QSize size = ensureWidget()->contentSize();
    return {size.width(), size.height()};
}

void HintBoxWindow::setWindowRect(const PaintRect& rect)
{
    // Remembered for createWindow(), which applies it if the rectangle was set before the widget
    // was made.
    rect_ = rect;
    if (widget_)
        widget_->setGeometry(rect.left, rect.top, rect.width(), rect.height());
}

HintBoxWindowFactory makeHintBoxWindowFactory(QWidget* parent)
{
    // A guarded pointer, because the factory may be used after the parent is gone; the box's
    // window then has no parent.
    QPointer<QWidget> owner(parent);
    return [owner](HintBox& box) -> std::unique_ptr<IHintBoxWindow> {
        return std::make_unique<HintBoxWindow>(box, owner.data());
    };
}

// ---------------------------------------------------------------------------

QtHintHost::QtHintHost(QWidget* main, const IInputState* input) : main_(main), input_(input) {}

PaintRect QtHintHost::mainWindowRect() const
{
    if (!main_)
        return {};
    const QPoint corner = main_->mapToGlobal(QPoint(0, 0));
    // Right and bottom are exclusive: a client area of 800 by 600 at (100, 50) gives 100, 50, 900,
    // 650.
    return {corner.x(), corner.y(), corner.x() + main_->width(), corner.y() + main_->height()};
}

PaintRect QtHintHost::desktopRect() const
{
    QScreen* screen = main_ ? main_->screen() : nullptr;
    if (!screen)
        return {};
    // Spans the screens of the virtual desktop, so left and top can be negative. The far edges are
    // computed from the size because QRect::right() is one less: for left 0 and width 1920 it
    // returns 1919.
    const QRect desktop = screen->virtualGeometry();
    return {desktop.left(), desktop.top(), desktop.left() + desktop.width(), desktop.top() + desktop.height()};
}

PaintPoint QtHintHost::cursorInMainClient() const
{
    QPoint global = QCursor::pos();
    // An input state, when given, takes the place of the real cursor. Without a main window the
    // result stays in global coordinates.
    if (input_) {
        const CursorPosition at = input_->cursorPosition();
        global = QPoint(at.x, at.y);
    }
    const QPoint local = main_ ? main_->mapFromGlobal(global) : global;
    return {local.x(), local.y()};
}

// ---------------------------------------------------------------------------

namespace desktop {

HintBox::HintBox(vm::HintBox& box, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), box_(&box)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("idTitle"));
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("idText"));
    text_->setWordWrap(true);
    for (QLabel* label : {title_, text_}) {
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        // The labels cover much of the box, so their mouse events are filtered here to let a drag
        // start on them and to tell title from text.
        label->installEventFilter(this);
    }
    prev_ = new QToolButton(this);
    prev_->setObjectName(QStringLiteral("idPrev"));
    next_ = new QToolButton(this);
    next_->setObjectName(QStringLiteral("idNext"));
    custom_ = new QToolButton(this);
    custom_->setObjectName(QStringLiteral("idCustom"));
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("idClose"));
    check_ = new QCheckBox(this);
    check_->setObjectName(QStringLiteral("idDontShowAgainBox"));

    const std::pair<QToolButton*, HintElement> buttons[] = {{prev_, HintElement::Prev},
                                                            {next_, HintElement::Next},
                                                            {custom_, HintElement::Custom},
                                                            {close_, HintElement::Close}};
    for (const auto& [button, element] : buttons) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(true);
        // A plain copy, since a structured binding cannot be captured by a lambda before C++20.
        const HintElement which = element;
        connect(button, &QToolButton::clicked, this, [this, which] { click(which); });
    }
    check_->setFocusPolicy(Qt::NoFocus);
    connect(check_, &QCheckBox::toggled, this, [this](bool checked) {
        if (box_)
            box_->onDontShowAgainChanged(checked);
    });

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(prev_);
    row->addWidget(next_);
    row->addWidget(custom_);
    row->addWidget(close_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(4);
    column->addWidget(title_);
    column->addWidget(text_);
    column->addLayout(row);
    column->addWidget(check_, 0, Qt::AlignLeft);
}

HintBox::~HintBox() = default;

void HintBox::setContent(const HintBoxContent& content)
{
    tooltip_ = content.tooltip;
    width_ = content.width;
    setLabelText(title_, content.title, content.format);
    setLabelText(text_, content.text, content.format);
    setButtonText(prev_, content.prevButton);
    setButtonText(next_, content.nextButton);
    setButtonText(custom_, content.customButton);
    setButtonText(close_, content.closeButton);
    setButtonText(check_, content.checkBox);
    {
        // Setting the box from content is not the user's choice, so the toggled signal must not
        // report it to onDontShowAgainChanged().
        const QSignalBlocker quiet(check_);
        check_->setChecked(content.checked);
    }
    QPalette colours = palette();
    if (content.backgroundColor != kPageOwnColour)
        colours.setColor(QPalette::Window, rgb(content.backgroundColor));
    colours.setColor(QPalette::WindowText, rgb(content.textColor));
    colours.setColor(QPalette::Button, rgb(content.buttonColor));
    colours.setColor(QPalette::ButtonText, rgb(content.textColor));
    colours.setColor(QPalette::Highlight, rgb(content.activeButtonColor));
    colours.setColor(QPalette::HighlightedText, rgb(content.activeTextColor));
    setPalette(colours);
    // Tooltips let input through to what lies below. The flag is touched just when the mode
    // changes, which spares other updates the hide and show.
    if (windowFlags().testFlag(Qt::WindowTransparentForInput) != tooltip_) {
        // Changing a window flag hides the window.
        const bool wasVisible = isVisible();
        setWindowFlag(Qt::WindowTransparentForInput, tooltip_);
        if (wasVisible)
            show();
    }
    setAttribute(Qt::WA_TransparentForMouseEvents, tooltip_);
    // Texts and visibility may have changed, so the next contentSize() must not use cached layout
    // sizes.
    if (QLayout* column = layout())
        column->invalidate();
}

QSize HintBox::contentSize() const
{
    QLayout* column = layout();
    column->activate();
    // At least as wide as the page's buttons need.
    int width = std::max({width_, column->minimumSize().width(), 1});
    if (tooltip_) {
        // A tooltip shrinks to its text, up to the page's width.
        const int natural = text_->fontMetrics().horizontalAdvance(text_->text()) + 2 * kMargin + 2;
        width = std::min(width, std::max(natural, 1));
    }
    // The wrapped text makes the height depend on the width, so it is asked for after the width is
    // settled.
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(width)
                                                   : column->totalSizeHint().height();
    return {width, height};
}

QJsonObject HintBox::dumpExtra() const
{
    QJsonObject extra;
    if (!box_)
        return extra;
    const FadingPopup& fade = box_->fade();
    extra.insert(QStringLiteral("kind"), static_cast<qint64>(box_->kind()));
    extra.insert(QStringLiteral("anchor"), static_cast<qint64>(box_->anchor().flags));
    extra.insert(QStringLiteral("offset"), QJsonArray{box_->anchor().x, box_->anchor().y});
    extra.insert(QStringLiteral("page"), box_->page());
    extra.insert(QStringLiteral("pages"), box_->pageCount());
    extra.insert(QStringLiteral("state"), fade.state());
    extra.insert(QStringLiteral("time"), static_cast<double>(fade.fadeTime()));
    extra.insert(QStringLiteral("alpha"), fade.alpha());
    extra.insert(QStringLiteral("closed"), box_->closed());
    return extra;
}

void HintBox::click(HintElement element)
{
    // The box may go away in here; the widget stays until later.
    if (box_)
        box_->onElementClicked(element);
}

// The box decides whether the press starts a drag; its answer is kept in dragging_, which drag()
// and release() then depend on.
bool HintBox::press(HintBoxPart part, QPoint inBox)
{
    if (!box_)
        return false;
    dragging_ = box_->onMouseDown(part, inBox.x(), inBox.y());
    return dragging_;
}

// Global coordinates are used because the window itself moves during the drag, which would shift
// local ones under a still cursor.
void HintBox::drag(QPoint global)
{
    if (dragging_ && box_)
        box_->onDragMove({global.x(), global.y()});
}

void HintBox::release()
{
    if (!dragging_)
        return;
    // Cleared before the call, so that a release arriving from within onDragEnd() does not end the
    // drag twice.
    dragging_ = false;
    if (box_)
        box_->onDragEnd();
}

void HintBox::mousePressEvent(QMouseEvent* event)
{
    // Presses on the labels are consumed by eventFilter(), so what arrives here is reported as the
    // margin.
    if (event->button() == Qt::LeftButton && press(HintBoxPart::Margin, event->position().toPoint()))
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void HintBox::mouseMoveEvent(QMouseEvent* event) { drag(event->globalPosition().toPoint()); }

void HintBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        release();
}

// Qt sends the moves and the release to the label that took the press, so the whole drag is
// followed here. Other watched objects and event types go to the base class.
bool HintBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != title_ && watched != text_)
        return QWidget::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (type == QEvent::MouseMove) {
        drag(mouse->globalPosition().toPoint());
        return dragging_;
    }
    if (mouse->button() != Qt::LeftButton)
        return QWidget::eventFilter(watched, event);
    if (type == QEvent::MouseButtonPress) {
        // The box expects its own coordinates: a press at (5, 4) in a label placed at (8, 30)
        // becomes (13, 34).
        const QPoint inBox = static_cast<QWidget*>(watched)->mapTo(this, mouse->position().toPoint());
        press(watched == title_ ? HintBoxPart::Title : HintBoxPart::Text, inBox);
        // Consumed even when no drag starts; otherwise the press would pass on to the box and be
        // reported again as the margin.
        return true;
    }
    if (!dragging_)
        return QWidget::eventFilter(watched, event);
    release();
    return true;
}

} // namespace desktop
} // namespace vm
