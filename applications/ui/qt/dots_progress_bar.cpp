/*
 * Runs a strip of moving dots along the top of a parent widget. DotsProgress keeps the phase and
 * calls back into this class to create, repaint and destroy the strip, while the strip reads style
 * and phase from it on each paint. Both widgets are held by guarded pointers, because Qt may
 * delete the strip together with the parent while the progress still counts it as present.
 */
#include "applications/ui/qt/dots_progress_bar.h"

#include <QEvent>
#include <QPainter>

namespace vm {

namespace {

// Reads 0xRRGGBB; the top byte is ignored and the colour comes out opaque.
QColor colourOf(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

} // namespace

// The painted strip; it reads the phase from the bar that owns it.
class DotsStripWidget final : public QWidget {
public:
    DotsStripWidget(QWidget* parent, const DotsProgress& progress) : QWidget(parent), progress_(progress)
    {
        setObjectName(QStringLiteral("DotsProgressBar"));
        // paintEvent fills the whole rectangle first, so Qt need not erase the background before
        // it.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const DotsStyle& style = progress_.style();
        painter.fillRect(rect(), colourOf(style.background));
        const QColor dot = colourOf(style.dot);
        for (const DotRect& r : dotRects(style, progress_.phase(), width(), height()))
            painter.fillRect(QRect(r.x, r.y, r.width, r.height), dot);
    }

private:
    const DotsProgress& progress_;
};

DotsProgressBar::DotsProgressBar(ITimerHost& timers, QWidget* parent, DotsStyle style)
    : parent_(parent), progress_(timers, *this, style)
{
    if (parent)
        parent->installEventFilter(this);
}

DotsProgressBar::~DotsProgressBar()
{
    // Stops while the strip and the callbacks still exist, since the strip holds a reference to
    // progress_.
    progress_.stop();
    if (parent_)
        parent_->removeEventFilter(this);
}

HRESULT DotsProgressBar::startBar()
{
    // The strip went with its parent but the progress still believes in it; without this stop,
    // start() would see a window already shown.
    if (progress_.hasWindow() && !strip_)
        progress_.stop();
    return progress_.start();
}

QWidget* DotsProgressBar::window() const { return strip_.data(); }

void DotsProgressBar::fitWindowWidthToParent()
{
    if (strip_ && parent_)
        strip_->setGeometry(0, 0, parent_->width(), progress_.style().barHeight);
}

bool DotsProgressBar::eventFilter(QObject* watched, QEvent* event)
{
    // Returns the base's answer afterwards, so the parent still handles its own resize.
    if (watched == parent_ && event->type() == QEvent::Resize)
        fitWindowWidthToParent();
    return QObject::eventFilter(watched, event);
}

bool DotsProgressBar::createBarWindow()
{
    if (!parent_)
        return false;
    strip_ = new DotsStripWidget(parent_, progress_);
    fitWindowWidthToParent();
    strip_->raise();
    strip_->show();
    return true;
}

void DotsProgressBar::destroyBarWindow()
{
    // Never called from the strip's own events: the timer host fires it.
    delete strip_.data();
    strip_ = nullptr;
}

void DotsProgressBar::repaintBarWindow()
{
    if (strip_)
        strip_->update();
    else
        progress_.stop(); // the window went with its parent: no more ticks
}

} // namespace vm
