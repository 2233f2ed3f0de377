/*
 * Connects the processing window's model to Qt in both directions. QtProcessingWindow owns the
 * model and is its host, so the model asks it to create, move, fade, repaint and destroy the
 * window. ProcessingWindowWidget keeps no page state: it paints through the model and hands it the
 * left button, mouse moves and Escape. The two share the QPointer widget_, which is null while no
 * window exists, and most host calls then do nothing. The button widgets draw nothing themselves,
 * so syncButtons has to run whenever the model's rectangles may have changed.
 */
#include "applications/ui/qt/processing_window_widget.h"

#include "applications/ui/qt/qt_paint_context.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace vm {
namespace {

QRect toQRect(const PaintRect& rect) { return QRect(rect.left, rect.top, rect.width(), rect.height()); }

PaintRect toPaintRect(const QRect& rect)
{
    // QRect::right() is left + width - 1, while PaintRect's right and bottom lie just past the
    // area, so the edges are summed. A QRect at 10, 20 of 100 x 50 becomes {10, 20, 110, 70};
    // right() would have given 109.
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

// Parallel to kButtonNames and buttons_: one index means the same button in all three, so a change
// of order or count has to be made in each.
constexpr ProcessingButton kButtons[] = {ProcessingButton::Pause, ProcessingButton::Abort, ProcessingButton::Minimise,
                                         ProcessingButton::Close};
const char* const kButtonNames[] = {"processingPause", "processingAbort", "processingMinimise", "processingClose"};

QFont verdana(int pixels, int weight, bool antialiased)
{
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setStyleStrategy(antialiased ? QFont::PreferAntialias : QFont::PreferDefault);
    return font;
}

} // namespace

ProcessingWindowWidget::ProcessingWindowWidget(QtProcessingWindow& owner, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), owner_(owner)
{
    setObjectName(QStringLiteral("processingWindow"));
    // Showing the window leaves the keyboard focus where it was.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt does not clear the background first, so the model's paint has to cover the whole area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt reports moves only while a button is held, and the model would see no
    // hovering.
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        auto* button = new QWidget(this);
        button->setObjectName(QString::fromLatin1(kButtonNames[i]));
        button->setMouseTracking(true);
        button->installEventFilter(this);
        button->hide();
        buttons_[i] = button;
    }
}

QJsonObject ProcessingWindowWidget::dumpExtra() const
{
    ProcessingWindow& model = const_cast<QtProcessingWindow&>(owner_).model();
    QJsonObject extra;
    extra.insert(QStringLiteral("state"), model.state());
    extra.insert(QStringLiteral("progress"), static_cast<double>(model.progress()));
    extra.insert(QStringLiteral("title"), QString::fromStdU16String(model.title()));
    extra.insert(QStringLiteral("line"), QString::fromStdU16String(model.lineText()));
    extra.insert(QStringLiteral("detail"), QString::fromStdU16String(model.detail()));
    return extra;
}

// An empty rectangle from the model means the button is not on the current page; its widget is
// hidden so that it takes no clicks.
void ProcessingWindowWidget::syncButtons()
{
    const ProcessingWindow& model = owner_.model();
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const PaintRect area = model.buttonRect(kButtons[i]);
        if (area.empty()) {
            buttons_[i]->hide();
            continue;
        }
        buttons_[i]->setGeometry(toQRect(area));
        buttons_[i]->show();
    }
}

void ProcessingWindowWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QtPaintContext dc(painter);
    owner_.model().paint(dc);
}

void ProcessingWindowWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // A move event's button() is always NoButton; the held state comes from buttons().
    owner_.model().onMouseMove(at.x(), at.y(), event->buttons().testFlag(Qt::LeftButton));
}

void ProcessingWindowWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    owner_.model().onLeftButtonDown(at.x(), at.y());
}

void ProcessingWindowWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    // The model may end or replace the window during this call. destroyWindow only schedules the
    // deletion, but createWindow deletes a previous widget at once, and the members must not be
    // touched after that.
    QPointer<ProcessingWindowWidget> self(this);
    owner_.model().onLeftButtonUp(at.x(), at.y());
    if (self)
        syncButtons();
}

void ProcessingWindowWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        owner_.model().onEscape();
        return;
    }
    QWidget::keyPressEvent(event);
}

// setEnabled sends a second EnabledChange from inside this handler; isEnabled() is true by then,
// so the nesting stops there.
void ProcessingWindowWidget::changeEvent(QEvent* event)
{
    // The owner is disabled while the window is up, and a disabled owner
    // disables its windows too: this one stays usable.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        setEnabled(true);
    QWidget::changeEvent(event);
}

bool ProcessingWindowWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The buttons are drawn by the window; their widgets pass the mouse on
    // in the window's coordinates.
    auto* button = qobject_cast<QWidget*>(watched);
    if (button && button->parentWidget() == this) {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // With a button placed at 200, 10, a press at 3, 4 inside it reaches the model as 203,
            // 14.
            const QPointF at = button->mapToParent(mouse->position());
            QMouseEvent forwarded(mouse->type(), at, mouse->scenePosition(), mouse->globalPosition(), mouse->button(),
                                  mouse->buttons(), mouse->modifiers());
            if (event->type() == QEvent::MouseMove)
                mouseMoveEvent(&forwarded);
            else if (event->type() == QEvent::MouseButtonPress)
                mousePressEvent(&forwarded);
            else
                mouseReleaseEvent(&forwarded);
            // Consumed here: an unhandled mouse event would go on to the parent widget, and the
            // model would get it twice.
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The fonts stand in the order of ProcessingFont's values, since useFont indexes the array with
// them.
QtProcessingWindow::QtProcessingWindow(Setup setup)
    : setup_(std::move(setup)), fonts_{verdana(36, 500, true), verdana(18, 400, true), verdana(18, 400, true),
                                       verdana(24, 400, true), verdana(11, 400, false)},
      model_(setup_.timers, setup_.status, this)
{
}

QtProcessingWindow::~QtProcessingWindow()
{
    // Deleted now, not later, because the widget holds a reference to this object. If the owner
    // has already deleted it as its child, the QPointer is null.
    if (widget_)
        delete widget_.data();
}

OverlayOwnerGeometry QtProcessingWindow::ownerGeometry() const
{
    OverlayOwnerGeometry geometry;
    QWidget* owner = setup_.owner;
    if (!owner)
        return geometry;
    geometry.frame = toPaintRect(owner->frameGeometry());
    geometry.maximised = owner->isMaximized();
    if (QScreen* screen = owner->screen())
        geometry.workArea = toPaintRect(screen->availableGeometry());
    // The height of everything above the client area: a frame top at 100 and a client top at 131
    // give 31.
    geometry.captionHeight = owner->geometry().top() - owner->frameGeometry().top();
    return geometry;
}

void QtProcessingWindow::setOwnerEnabled(bool enabled)
{
    if (setup_.enableOwner)
        setup_.enableOwner(enabled);
    else if (setup_.owner)
        setup_.owner->setEnabled(enabled);
    if (widget_)
        widget_->setEnabled(true);
}

bool QtProcessingWindow::createWindow(const PaintRect& rect, const std::u16string& title)
{
    if (creationFails_)
        return false;
    if (widget_)
        delete widget_.data();
    widget_ = new ProcessingWindowWidget(*this, setup_.owner);
    widget_->setWindowTitle(QString::fromStdU16String(title));
    // Fully transparent before the first show, so nothing appears until setWindowAlpha raises the
    // opacity.
    widget_->setWindowOpacity(0.0);
    widget_->setGeometry(toQRect(rect));
    widget_->setEnabled(true);
    widget_->show();
    widget_->syncButtons();
    return true;
}

void QtProcessingWindow::destroyWindow()
{
    if (!widget_)
        return;
    // The window may be inside one of its own handlers.
    ProcessingWindowWidget* widget = widget_.data();
    // Cleared first, so later host calls skip the dying window and a createWindow before its
    // deletion makes a new one instead of deleting this one inside its handler.
    widget_ = nullptr;
    widget->hide();
    // Out of the owner's children at once: it is gone for everyone who
    // looks before the deletion comes round.
    widget->setParent(nullptr);
    widget->deleteLater();
}

void QtProcessingWindow::moveWindow(const PaintRect& rect)
{
    if (!widget_)
        return;
    widget_->setGeometry(toQRect(rect));
    widget_->syncButtons();
}

void QtProcessingWindow::setWindowText(const std::u16string& title)
{
    if (widget_)
        widget_->setWindowTitle(QString::fromStdU16String(title));
}

void QtProcessingWindow::setWindowAlpha(std::uint8_t alpha)
{
    if (widget_)
        widget_->setWindowOpacity(alpha / 255.0);
}

void QtProcessingWindow::invalidate(const PaintRect* area)
{
    if (!widget_)
        return;
    // Done for a partial repaint too, as the buttons shown may have changed along with the
    // drawing.
    widget_->syncButtons();
    if (area)
        widget_->update(toQRect(*area));
    else
        widget_->update();
}

void QtProcessingWindow::useFont(IPaintContext& dc, ProcessingFont font)
{
    // Any other kind of paint context keeps the font it has.
    if (auto* qt = dynamic_cast<QtPaintContext*>(&dc))
        qt->setFont(fonts_[static_cast<std::size_t>(font)]);
}

void QtProcessingWindow::nudgeOwnerInput()
{
    if (setup_.nudge)
        setup_.nudge();
}

std::int32_t QtProcessingWindow::askQuestion(const std::u16string& text, const std::u16string& caption)
{
    // 7 is the No answer (6 is Yes), so nothing is confirmed when there is no one to ask.
    return setup_.ask ? setup_.ask(text, caption) : 7;
}

} // namespace vm
