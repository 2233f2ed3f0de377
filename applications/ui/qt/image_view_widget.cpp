/*
 * Paints a 2-D view in one of two ways and passes it Tab keys and other key presses. Each paint
 * first asks the view to paint; the outcome it returns decides whether the picture goes straight
 * to the widget or through the render target, and which texts are added. Both ways share one
 * drawing routine, so the layers keep the same order: background, picture, failure text, overlays.
 * The way through the target needs the GL device current first, then fills the pixel surface,
 * renders the scene and reads the colour back, in that order.
 */
#include "applications/ui/qt/image_view_widget.h"

#include "applications/ui/input_image_page.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/qt_virtual_keys.h"

#include <QFont>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

namespace vm {
namespace {

// QColor::fromRgb ignores the top byte and gives an opaque colour: 0x00102030 becomes red 16,
// green 32, blue 48, not a transparent one.
QColor colourOf(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

} // namespace

ImageViewWidget::ImageViewWidget(ImageView2D& view, IUnknown* windowObject, QWidget* parent)
    : View2DWidget(view, windowObject, parent), view_(view)
{
}

bool ImageViewWidget::viewKeyDown(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags)
{
    return view_.onKeyDown(key, repeat, flags);
}

void ImageViewWidget::paintEvent(QPaintEvent* /*event*/)
{
    // The view paints first because the flags tested below, and the canvases paintContent() reads,
    // are its results.
    const ImageViewPaint outcome = view_.paint();
    QPainter painter(this);
    if (outcome.throughTarget) {
        // A target that gives no surface ends the paint without drawing.
        (void)paintThroughTarget(painter, outcome);
        return;
    }
    paintContent(painter, outcome);
    if (outcome.showRendererFailedText) {
        painter.setFont(makeInterfaceFont(interfaceFontSpec(InterfaceFont::ViewText)));
        painter.setPen(colourOf(kRendererFailedTextColour));
        const QString text = QString::fromStdU16String(rendererFailedText());
        const int right = width() - kRendererFailedTextRightGap;
        // The width is held at 0 so that a very narrow window gives no negative box; the height
        // only bounds the measurement below, which finds how tall the wrapped text is.
        const QRect box(kRendererFailedTextInset, kRendererFailedTextInset,
                        std::max(0, right - kRendererFailedTextInset), height());
        const QRect measured = painter.boundingRect(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        painter.drawText(QRect(box.left(), box.top(), box.width(), measured.height()),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    }
}

void ImageViewWidget::paintContent(QPainter& painter, const ImageViewPaint& outcome)
{
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(rect(), colourOf(kImageViewBackground));
    if (outcome.showHint) {
        // The hint stands in for the picture, the failure text and the overlays. With no hint
        // painter set, only the background shows.
        if (hintPainter_)
            hintPainter_(painter, rect());
        return;
    }
    const QImage image = canvasImage(view_.imageCanvas());
    if (!image.isNull())
        painter.drawImage(0, 0, image);
    if (outcome.showFailedText) {
        painter.setFont(makeInterfaceFont(interfaceFontSpec(InterfaceFont::ViewText)));
        painter.setPen(colourOf(kImageViewFailureTextColour));
        painter.drawText(rect(), Qt::AlignCenter, failureText_);
    }
    // The overlays come last so that they lie over the failure text as well as the picture.
    const QImage overlay = canvasImage(view_.overlayCanvas());
    if (!overlay.isNull())
        painter.drawImage(0, 0, overlay);
}

bool ImageViewWidget::paintThroughTarget(QPainter& painter, const ImageViewPaint& outcome)
{
    render_gl::IWindowRenderTarget* target = view_.renderTarget();
    // A missing make-current function counts as a failure: without a current device the target
    // must not be touched.
    if (!target || !deviceCurrent_ || !deviceCurrent_())
        return false;
    // A side of 0 becomes 1, so the target and the read-back buffers below hold at least one
    // pixel.
    const int w = std::max(1, width());
    const int h = std::max(1, height());
    if (FAILED(target->resize({0, 0, w, h})))
        return false;
    render_gl::PixelSurface* surface = nullptr;
    if (FAILED(target->getDC(&surface)) || !surface || !surface->pixels)
        return false;
    {
        // The surface's bytes are blue, green, red, alpha, top row first:
        // a 32-bit image in the machine's order.
        QImage dc(surface->pixels, static_cast<int>(surface->width), static_cast<int>(surface->height),
                  static_cast<qsizetype>(surface->stride), QImage::Format_ARGB32_Premultiplied);
        // The image only borrows the surface's memory, so this draws straight into the target. The
        // block ends the painter and the image before releaseDC() hands that memory back.
        QPainter gdi(&dc);
        paintContent(gdi, outcome);
    }
    if (FAILED(target->releaseDC()))
        return false;
    // The scene goes over the picture: a flat view's target keeps its
    // colour and only clears depth.
    (void)target->render();
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // Four bytes a pixel: a 640 by 480 widget needs 1,228,800. The buffer is a member, so paints
    // of the same size reuse its memory.
    frame_.resize(pixels * 4);
    if (FAILED(target->readColor(frame_.data(), frame_.size())))
        return false;
    // Red, green, blue bytes become opaque 32-bit pixels here, so that the
    // painter draws them as they are instead of converting them on Qt's
    // thread pool.
    shown_.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* rgba = frame_.data() + i * 4;
        // Bytes 0x12, 0x34, 0x56 become 0xFF123456; the fourth byte read back is dropped.
        shown_[i] = 0xFF000000u | (static_cast<std::uint32_t>(rgba[0]) << 16) |
                    (static_cast<std::uint32_t>(rgba[1]) << 8) | rgba[2];
    }
    painter.drawImage(0, 0,
                      QImage(reinterpret_cast<const uchar*>(shown_.data()), w, h, static_cast<qsizetype>(w) * 4,
                             QImage::Format_RGB32));
    return true;
}

bool ImageViewWidget::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Tab has to be caught here because QWidget::event() uses it to move the focus before
        // keyPressEvent() would see it. With Ctrl or Alt held it takes the usual way.
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            const std::uint32_t code = virtualKeyOf(key->key(), key->modifiers());
            const std::uint32_t flags = (key->modifiers() & Qt::ShiftModifier) ? ImagePageKey::Shift : 0u;
            // A code of 0 means the key has no virtual key. Returning true only when the view took
            // the key leaves the focus where it is.
            if (code != 0 && view_.onKeyDown(code, 1, flags)) {
                event->accept();
                return true;
            }
        }
    }
    return QWidget::event(event);
}

void ImageViewWidget::enterEvent(QEnterEvent* event)
{
    if (crossing_)
        crossing_(true);
    View2DWidget::enterEvent(event);
}

void ImageViewWidget::leaveEvent(QEvent* event)
{
    if (crossing_)
        crossing_(false);
    View2DWidget::leaveEvent(event);
}

} // namespace vm
