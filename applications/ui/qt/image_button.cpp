/*
 * Provides a picture button that runs an action object when clicked, and a dialog that uses one as
 * its close button. The picture is a strip of equally wide cells, one per button state; mouse
 * handlers update the state flags and ask for a repaint, and paintEvent copies the matching cell.
 * The dialog lays the button over its page and places it again after each resize.
 */
#include "applications/ui/qt/image_button.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>

namespace vm {
namespace {

constexpr int kStripSide = 25;

// Watches the dialog without owning it: the QPointer turns null when the dialog is destroyed, and
// invoke then does nothing and still succeeds.
class CancelAction final : public ComObject<CancelAction, IImageButtonAction> {
public:
    HRESULT init(QDialog* dialog)
    {
        if (!dialog)
            return E_INVALIDARG;
        dialog_ = dialog;
        return S_OK;
    }
    HRESULT invoke() override
    {
        if (dialog_)
            dialog_->done(kPageAnswerCancel);
        return S_OK;
    }

private:
    QPointer<QDialog> dialog_;
};

// One state of the close strip: a disc (none for the normal state) and a
// cross.
void drawCloseState(QPainter& painter, int index, const QColor& disc, const QColor& cross)
{
    // Cell 1 covers x from 25 to 50. The disc is inset by 2 and so 21 across, and the cross by 8,
    // leaving arms in a square of 9.
    const QRectF cell(index * kStripSide, 0, kStripSide, kStripSide);
    if (disc.alpha() != 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(cell.adjusted(2, 2, -2, -2));
    }
    QPen pen(cross, 2.0);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF arms = cell.adjusted(8, 8, -8, -8);
    painter.drawLine(arms.topLeft(), arms.bottomRight());
    painter.drawLine(arms.topRight(), arms.bottomLeft());
}

} // namespace

QPixmap closeButtonStrip()
{
    QImage strip(3 * kStripSide, kStripSide, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::Antialiasing);
    drawCloseState(painter, 0, QColor(0, 0, 0, 0), QColor(160, 160, 160));
    drawCloseState(painter, 1, QColor(85, 162, 255, 200), QColor(255, 255, 255));
    drawCloseState(painter, 2, QColor(40, 100, 180, 230), QColor(230, 230, 230));
    // Painting has to be finished before the image is converted.
    painter.end();
    return QPixmap::fromImage(strip);
}

HRESULT createCancelAction(QDialog* dialog, IImageButtonAction** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IImageButtonAction, CancelAction>(out, dialog);
}

ImageButton::ImageButton(QWidget* parent) : QAbstractButton(parent)
{
    // Without tracking, Qt would send move events only while a button is held down.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

ImageButton::~ImageButton() = default;

HRESULT ImageButton::setupImageButton(std::int32_t width, IImageButtonAction* action)
{
    return setupImageButton(width, action, closeButtonStrip());
}

// `width` is both the button's width and the step between cells, so the strip must be drawn with
// cells that wide. A null strip is reported only after the action and sizes are stored; the
// earlier picture stays.
HRESULT ImageButton::setupImageButton(std::int32_t width, IImageButtonAction* action, const QPixmap& strip)
{
    if (!action)
        return E_INVALIDARG;
    width_ = width;
    height_ = kImageButtonHeight;
    action_.retain(action);
    if (strip.isNull())
        return E_FAIL;
    strip_ = strip;
    setFixedSize(width_, height_);
    return S_OK;
}

void ImageButton::paintEvent(QPaintEvent*)
{
    if (strip_.isNull())
        return;
    QPainter painter(this);
    // At a width of 25, state 2 copies the cell that starts at x = 50.
    painter.drawPixmap(QPoint(0, 0), strip_, QRect(stateIndex() * width_, 0, width_, height_));
}

void ImageButton::enterEvent(QEnterEvent* event)
{
    hot_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ImageButton::leaveEvent(QEvent* event)
{
    hot_ = false;
    tracking_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ImageButton::mouseMoveEvent(QMouseEvent* event)
{
    // Enter and leave come from Qt once the pointer is followed.
    tracking_ = true;
    event->accept();
}

// The press and release handlers do not call QAbstractButton's, so a mouse click emits no clicked
// signal; the action is what runs.
void ImageButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    pressed_ = true;
    update();
    event->accept();
}

void ImageButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    event->accept();
    // A release counts only after a left press on this button.
    if (!action_ || !pressed_)
        return;
    // The flag and the repaint come before the action, because no member may be touched once it
    // has run.
    pressed_ = false;
    update();
    // The action may end the dialog that holds this button: keep the
    // action for the call.
    const Holder<IImageButtonAction> action = action_;
    (void)action->invoke();
}

CloseButtonDHTMLDialog::CloseButtonDHTMLDialog(PageEventListener* listener, QWidget* parent)
    : TBEventPassingDHTMLDialog(listener, parent)
{
    closeButton_ = new ImageButton(this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setProperty("controlId", kCloseButtonControlId);
    Holder<IImageButtonAction> action;
    if (SUCCEEDED(createCancelAction(this, action.put())))
        (void)closeButton_->setupImageButton(kImageButtonHeight, action.get());
    placeCloseButton();
}

void CloseButtonDHTMLDialog::resizeEvent(QResizeEvent* event)
{
    // The base handles the resize first, then the button is placed from the new width.
    TBEventPassingDHTMLDialog::resizeEvent(event);
    placeCloseButton();
}

void CloseButtonDHTMLDialog::placeCloseButton()
{
    if (!closeButton_)
        return;
    closeButton_->move(width() - closeButton_->width() - kCloseButtonRightGap, kCloseButtonTop);
    closeButton_->show();
    // The browser fills the whole dialog and the button is outside the layout, so it must be
    // raised to stay on top of the page.
    closeButton_->raise();
    closeButton_->update();
}

} // namespace vm
