/*
 * Decides which widget or object gets the main frame's keys, wheel turns and mouse drags, and when
 * the frame stays disabled under a cover. Keys and modal blocking are handled in event filters,
 * while wheel and drag events are passed in by the caller. Drag targets are found through a
 * property set on widgets, searched from the widget under the cursor up through its parents. A
 * drag is running exactly while the session holds its object, and calls to targets can re-enter
 * the session, so its state is checked again after them.
 */
#include "applications/frame/frame_input.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVariant>
#include <QWheelEvent>

#include <utility>

namespace vm {

namespace {

// Holds a bare pointer with no ownership, so the mark must be cleared before its target is
// destroyed.
constexpr char kDragTargetProperty[] = "dragTarget";

// Marks a frame while it routes a wheel: a target that refuses it passes
// it up its parents to the frame again, which must not route it once more.
constexpr const char* kRoutingWheel = "vmRoutingWheel";

// The walk stops before `frame`, so the frame's own object name is not tested; a null widget gives
// false.
bool insideRibbon(const QWidget* widget, const QWidget* frame)
{
    for (const QWidget* w = widget; w && w != frame; w = w->parentWidget()) {
        if (w->objectName() == QLatin1String("Ribbon"))
            return true;
    }
    return false;
}

// The window that shows the drag image: on top, never active, and
// transparent to the mouse so that the window below it is the one found
// under the cursor.
class DragImageWindow final : public QWidget {
public:
    DragImageWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput)
    {
        setObjectName(QStringLiteral("DragImage"));
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

    void setImage(const QImage& image)
    {
        image_ = image;
        setFixedSize(image.size());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Source mode writes the image's alpha into the window instead of blending, so its
        // transparent pixels stay transparent.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, image_);
    }

private:
    QImage image_;
};

} // namespace

EditorKeyFilter* EditorKeyFilter::install(QApplication& application)
{
    auto* filter = new EditorKeyFilter(&application);
    application.installEventFilter(filter);
    return filter;
}

bool EditorKeyFilter::isEditor(const QWidget* focus)
{
    return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus) ||
           qobject_cast<const QTextEdit*>(focus) || qobject_cast<const QPlainTextEdit*>(focus);
}

bool EditorKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    // The override goes to the focus widget first and then up its
    // parents; the window need not be the active one.
    if (!isEditor(qobject_cast<const QWidget*>(watched)))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Both branches return true, which keeps the editor's own override handling from running; the
    // accepted flag alone carries the decision. Accepted, the key skips the shortcuts and arrives
    // as a key press; ignored, shortcut matching goes on.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
        // Not offered to the editor: the shortcuts come first, and the key
        // reaches the editor as a key press when none takes it.
        key->ignore();
        return true;
    }
    key->accept();
    return true;
}

void setWidgetDragTarget(QWidget* widget, DragTarget* target)
{
    if (!widget)
        return;
    // The cast starts from DragTarget*, the same type widgetDragTarget() casts back to; a pointer
    // to a derived class stored directly could come back wrong. An invalid QVariant removes the
    // property, so a cleared widget no longer stops the search and its parents are looked at.
    widget->setProperty(kDragTargetProperty, target ? QVariant::fromValue(static_cast<void*>(target)) : QVariant());
}

DragTarget* widgetDragTarget(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant mark = w->property(kDragTargetProperty);
        if (mark.isValid())
            return static_cast<DragTarget*>(mark.value<void*>());
    }
    return nullptr;
}

bool routeFrameWheel(QWidget* frame, QWheelEvent* event)
{
    if (!frame || !event || frame->property(kRoutingWheel).toBool())
        return false;
    const QPointF global = event->globalPosition();
    QWidget* target = QWidget::mouseGrabber();
    if (!target)
        target = QApplication::widgetAt(global.toPoint());
    if (!target || target == frame || insideRibbon(target, frame))
        return false;

    // A new event is needed because the local position has to be in the target's coordinates; the
    // global position and the scroll data stay as they were.
    QWheelEvent routed(target->mapFromGlobal(global), global, event->pixelDelta(), event->angleDelta(),
                       event->buttons(), event->modifiers(), event->phase(), event->inverted(), event->source());
    routed.setTimestamp(event->timestamp());
    frame->setProperty(kRoutingWheel, true);
    // The target's handler may destroy the frame, so the mark is cleared through a guarded
    // pointer.
    const QPointer<QWidget> routing(frame);
    QCoreApplication::sendEvent(target, &routed);
    if (routing)
        routing->setProperty(kRoutingWheel, QVariant());
    if (!routed.isAccepted())
        return false;
    event->accept();
    return true;
}

FrameBlockRule::FrameBlockRule(QWidget* frame, std::function<bool()> mustStayBlocked,
                               std::function<void(int opacity)> fade)
    : frame_(frame), mustStayBlocked_(std::move(mustStayBlocked)), fade_(std::move(fade))
{
    if (frame)
        frame->installEventFilter(this);
}

FrameBlockRule::~FrameBlockRule()
{
    if (frame_)
        frame_->removeEventFilter(this);
}

bool FrameBlockRule::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != frame_)
        return false;
    if (event->type() == QEvent::WindowBlocked) {
        fadeTo(kBlockedOpacity);
    } else if (event->type() == QEvent::WindowUnblocked) {
        // While a cover remains, no fade is requested here, so the overlay keeps the opacity of
        // 120 it was given when the frame was blocked.
        if (mustStayBlocked_ && mustStayBlocked_())
            holdDisabled();
        else
            fadeTo(kUnblockedOpacity);
    }
    return false;
}

void FrameBlockRule::holdDisabled()
{
    if (!frame_)
        return;
    // Records that this rule did the disabling; coveringWindowClosed() enables the frame only when
    // this is set.
    heldDisabled_ = true;
    frame_->setEnabled(false);
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == frame_ || frame_->isAncestorOf(focus)))
        focus->clearFocus();
}

void FrameBlockRule::coveringWindowClosed()
{
    // With two covers, closing the first changes nothing and leaves the flag set, so the call
    // after the second one enables the frame.
    if (!heldDisabled_ || (mustStayBlocked_ && mustStayBlocked_()))
        return;
    heldDisabled_ = false;
    if (frame_)
        frame_->setEnabled(true);
    fadeTo(kUnblockedOpacity);
}

void FrameBlockRule::fadeTo(int opacity) const
{
    if (fade_)
        fade_(opacity);
}

QImage makeDragImage(const QImage* bitmap, const QImage* resourceStrip)
{
    // A bitmap that is given but null ends here with a null image; the strip is not used as a
    // fallback.
    if (bitmap)
        return bitmap->isNull() ? QImage() : bitmap->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!resourceStrip || resourceStrip->width() < ViewDragSession::kStripCell ||
        resourceStrip->height() < ViewDragSession::kStripCell)
        return QImage();
    // RGB32 makes the pixels opaque, so the comparison with the opaque mask colour depends on red,
    // green and blue alone. The match is exact: FB00FF becomes transparent, FB00FE stays.
    const QImage cell = resourceStrip->copy(0, 0, ViewDragSession::kStripCell, ViewDragSession::kStripCell)
                            .convertToFormat(QImage::Format_RGB32);
    const QImage mask = cell.createMaskFromColor(ViewDragSession::kMaskColour, Qt::MaskInColor);
    // The cell needs an alpha channel before the loop, or writing 0 would give black instead of
    // transparent.
    QImage image = cell.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (mask.pixelIndex(x, y))
                image.setPixel(x, y, 0);
        }
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

ViewDragSession::ViewDragSession(QWidget* frame) : frame_(frame) {}

ViewDragSession::~ViewDragSession()
{
    endViewDrag();
    delete imageWindow_.data();
}

HRESULT ViewDragSession::beginViewDrag(QWidget* sourceWindow, DragTarget* source, IUnknown* object,
                                       const QImage* bitmap, const QImage* resourceStrip)
{
    // Comes before the checks, so even a call that fails has ended the earlier drag and reset its
    // drop answer.
    endViewDrag();
    lastDrop_ = -1;
    if (!frame_)
        return E_UNEXPECTED;
    if (!object)
        return E_POINTER;
    QImage image = makeDragImage(bitmap, resourceStrip);
    if (image.isNull())
        return E_FAIL;

    image_ = std::move(image);
    // A 48 x 48 image gives (24, 24): with the cursor at (500, 300) the window's corner goes to
    // (476, 276).
    hotSpot_ = QPoint(image_.width() / 2, image_.height() / 2);
    sourceWindow_ = sourceWindow;
    source_ = source ? source : widgetDragTarget(sourceWindow);
    current_ = nullptr;
    object_ = Holder<IUnknown>(object);
    if (!imageWindow_)
        imageWindow_ = new DragImageWindow;
    static_cast<DragImageWindow*>(imageWindow_.data())->setImage(image_);
    showImageAt(QCursor::pos());
    // The grab brings mouse events to the frame wherever the cursor is; mouseMoved() takes its
    // loss as the end of the drag.
    frame_->grabMouse();
    return S_OK;
}

std::int32_t ViewDragSession::ask(DragTarget* target, std::uint32_t code) const
{
    IUnknown* object = object_.get();
    // The target may end the drag while it answers, which drops the session's reference; this
    // extra one keeps the object alive until the call returns.
    if (object)
        object->AddRef();
    const std::int32_t answer = target->dragQuery(code, object);
    if (object)
        object->Release();
    return answer;
}

DragTarget* ViewDragSession::targetAt(QPoint global)
{
    QWidget* under = QApplication::widgetAt(global);
    const bool overImage = under
                               ? imageWindow_ && (under == imageWindow_ || imageWindow_->isAncestorOf(under))
                               : imageWindow_ && imageWindow_->isVisible() && imageWindow_->geometry().contains(global);
    if (overImage) {
        // A platform that cannot see through the image (it finds the image,
        // or nothing where the image covers the point) is asked again with
        // the image out of the way.
        imageWindow_->hide();
        under = QApplication::widgetAt(global);
        imageWindow_->show();
    }
    return findDragTarget(widgetDragTarget(under), source_, object_.get());
}

void ViewDragSession::showImageAt(QPoint global)
{
    if (!imageWindow_)
        return;
    imageWindow_->move(global - hotSpot_);
    if (!imageWindow_->isVisible())
        imageWindow_->show();
}

void ViewDragSession::mouseMoved(QPoint global)
{
    if (!dragging())
        return;
    if (QWidget::mouseGrabber() != frame_) {
        ungrabbed();
        return;
    }
    DragTarget* target = targetAt(global);
    if (!dragging())
        return; // a question ended the drag
    showImageAt(global);
    if (target == current_)
        return;
    // The new target is stored before the old one is told, so a nested end of the drag does not
    // tell the old one twice. Going from A to B, A gets kDragLeft, then B gets kDragEntered,
    // unless A's answer ended the drag.
    DragTarget* old = std::exchange(current_, target);
    if (old)
        ask(old, kDragLeft);
    if (target && dragging())
        ask(target, kDragEntered);
}

void ViewDragSession::mouseReleased(QPoint global)
{
    if (!dragging())
        return;
    // After kDragDrop, endViewDrag() still sends kDragLeft to the current target, so a target can
    // hear both.
    if (DragTarget* target = targetAt(global); target && dragging())
        lastDrop_ = ask(target, kDragDrop);
    endViewDrag();
}

void ViewDragSession::ungrabbed() { endViewDrag(); }

void ViewDragSession::endViewDrag()
{
    if (!dragging())
        return;
    // The state goes first: a target told of the end may start a new drag
    // or end this one again.
    Holder<IUnknown> object = std::move(object_);
    DragTarget* target = std::exchange(current_, nullptr);
    source_ = nullptr;
    sourceWindow_ = nullptr;
    if (target) {
        // ask() cannot be used here: it reads object_, which has already been moved out.
        object->AddRef();
        target->dragQuery(kDragLeft, object.get());
        object->Release();
    }
    object = nullptr;
    // If the target began a new drag during the call, the image and the mouse grab belong to that
    // drag and are left alone.
    if (imageWindow_ && !dragging())
        imageWindow_->hide();
    if (frame_ && QWidget::mouseGrabber() == frame_ && !dragging())
        frame_->releaseMouse();
}

// Sends the target nothing and lets the drag go on. The widget's mark is not touched, so it has to
// be cleared with setWidgetDragTarget(), or the next move could find the target again.
void ViewDragSession::targetGone(const DragTarget* target)
{
    if (!target)
        return;
    if (current_ == target)
        current_ = nullptr;
    if (source_ == target)
        source_ = nullptr;
}

} // namespace vm
