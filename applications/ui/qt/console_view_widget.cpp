/*
 * Shows the console's log lines and its current job in a scrollable Qt view. The log, positions
 * and ranges live in console_; each paint asks it for a frame, sets the scroll bars from that
 * frame and then draws it. User scrolling takes the opposite way, through onScrollChanged into
 * console_, and ends in a repaint. console_ asks for repaints through a callback that is in place
 * before windowCreated and gone before windowDestroyed.
 */
#include "applications/ui/qt/console_view_widget.h"

#include "applications/ui/interface_resources.h"
#include "applications/ui/qt/qt_interface_resources.h"

#include <QFontMetrics>
#include <QJsonArray>
#include <QPainter>

#include <algorithm>
#include <limits>
#include <optional>

namespace vm {

namespace {

QColor colour(const StyleRgb& rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

QString qtText(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Client coordinates come as 64-bit values; far outside the window they
// are held where Qt's 32-bit ones still work.
int pixel(std::int64_t value)
{
    // A quarter of the 32-bit maximum leaves room for sums: drawLine's largest left edge plus its
    // width is 536870911 + 536870911 = 1073741822, which still fits an int.
    constexpr std::int64_t kFar = std::numeric_limits<std::int32_t>::max() / 4;
    return static_cast<int>(std::clamp<std::int64_t>(value, -kFar, kFar));
}

QRect consoleRect(const ConsoleRect& r)
{
    // A QRect made from two points includes both, while right and bottom here lie one past the
    // end. Left 10 and right 20 give pixels 10 to 19, a width of 10.
    return QRect(QPoint(pixel(r.left), pixel(r.top)), QPoint(pixel(r.right) - 1, pixel(r.bottom) - 1));
}

void drawLine(QPainter& painter, std::int64_t left, std::int64_t top, const QString& text)
{
    // The width is practically unlimited, so a long line is cut by the painter's clip and not by
    // its own rectangle.
    painter.drawText(QRect(pixel(left), pixel(top), std::numeric_limits<std::int32_t>::max() / 4, kConsoleLineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

} // namespace

ConsoleViewWidget::ConsoleViewWidget(ILogFile* log, ProgressTracker* tracker, ITimerHost& timers, QWidget* parent)
    : ScrollableViewWidget(timers, parent), console_(log, tracker), font_(interfaceFont(InterfaceFont::TreeText))
{
    setObjectName(QStringLiteral("ConsoleView"));
    // Grey on black: no coloured fringes on the glyphs.
    font_.setStyleStrategy(QFont::NoSubpixelAntialias);
    // The view paints every pixel itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // The flag is ignored and the whole viewport updated; update() only schedules a paint, so
    // several changes can share one.
    console_.setInvalidate([this](bool) { viewport()->update(); });
    console_.windowCreated();
}

ConsoleViewWidget::~ConsoleViewWidget()
{
    // Removed first, so nothing windowDestroyed sets off can schedule a repaint of a view being
    // torn down.
    console_.setInvalidate({});
    console_.windowDestroyed();
}

void ConsoleViewWidget::paintContent(QPainter& painter)
{
    const QRect area = viewport()->rect();
    const QFontMetrics metrics(font_);
    // Lines are measured in the font they are drawn with below, so the frame's widths agree with
    // the text on screen.
    const ConsoleFrame frame = console_.paint(area.width(), area.height(), [&](std::u16string_view line) {
        return metrics.horizontalAdvance(QString::fromUtf16(line.data(), static_cast<qsizetype>(line.size())));
    });
    // The bars show the view's ranges at what the view shows.
    ScrollableView& bars = scrolling();
    bars.setMaximumY(frame.vRange);
    bars.setY(frame.visiblePosition);
    bars.setMaximumX(frame.hRange);
    bars.setX(frame.hPosition);

    // Fills the whole viewport before the clip is set. Qt does not clear an opaque widget, so the
    // strips outside the text area would otherwise keep old pixels.
    painter.fillRect(area, colour(kConsoleBackground));
    painter.save();
    painter.setClipRect(QRect(0, 0, frame.textWidth, frame.textHeight));
    painter.setFont(font_);
    painter.setPen(colour(kConsoleTextColour));
    for (std::size_t i = 0; i < frame.lines.size(); ++i)
        drawLine(painter, frame.textLeft(), frame.lineTop(i), qtText(frame.lines[i]));
    // Drawn after the log lines, so the job's background covers anything already in its row.
    if (frame.job)
        paintJob(painter, frame);
    painter.restore();
}

// Reads frame.job without testing it; call it only while the frame has a job, as paintContent
// does.
void ConsoleViewWidget::paintJob(QPainter& painter, const ConsoleFrame& frame) const
{
    const std::int64_t top = frame.jobTop();
    const std::int64_t left = frame.textLeft();
    const QFontMetrics metrics(font_);
    const QString name = qtText(frame.job->name);
    painter.fillRect(QRect(0, pixel(top), frame.textWidth, kConsoleLineHeight), colour(kConsoleJobBackground));
    drawLine(painter, left, top, QStringLiteral(">>"));
    // The layout depends on the name's width in pixels, so the name is measured first.
    const ConsoleJobLayout layout = consoleJobLayout(left, top, metrics.horizontalAdvance(name), frame.job->progress);
    drawLine(painter, layout.nameLeft, top, name);
    // The box's one-pixel outline, then the bar inside it.
    const QRect box = consoleRect(layout.outline);
    const QColor grey = colour(kConsoleTextColour);
    painter.fillRect(QRect(box.left(), box.top(), box.width(), 1), grey);
    painter.fillRect(QRect(box.left(), box.bottom(), box.width(), 1), grey);
    painter.fillRect(QRect(box.left(), box.top(), 1, box.height()), grey);
    // QRect's right() is the last column inside the box (19 for 10 to 19), so this edge stays
    // within the outline.
    painter.fillRect(QRect(box.right(), box.top(), 1, box.height()), grey);
    // With no progress to show the bar has no width and is left out.
    if (layout.bar.right > layout.bar.left)
        painter.fillRect(consoleRect(layout.bar), colour(kConsoleProgressColour));
    drawLine(painter, layout.textLeft, top, qtText(frame.jobText));
}

// vPos may lie outside the range the bar can show: at vPos 120 and vRange 100 the bar stands at
// 100, and comparing with the clamped value keeps that from passing for a user's scroll.
void ConsoleViewWidget::onScrollChanged(std::int32_t x, std::int32_t y)
{
    // The bars stand at what the view shows; only a move of the user's
    // reaches the view.
    if (y != std::clamp(console_.vPos(), 0, console_.vRange()))
        console_.userScrolledVertically(y);
    if (x != console_.hPos())
        console_.userScrolledHorizontally(x);
    viewport()->update();
}

QJsonObject ConsoleViewWidget::dumpExtra() const
{
    QJsonArray lines;
    for (const std::u16string& line : console_.logLines())
        lines.append(qtText(line));
    // Stays null when there is no job, so the key is present in every dump.
    QJsonValue job = QJsonValue::Null;
    if (const std::optional<ConsoleJob>& shown = console_.job()) {
        job = QJsonObject{{QStringLiteral("kind"), static_cast<qint64>(shown->kind)},
                          {QStringLiteral("name"), qtText(shown->name)},
                          {QStringLiteral("progress"), shown->progress},
                          {QStringLiteral("remaining"), static_cast<double>(shown->remaining)}};
    }
    return QJsonObject{{QStringLiteral("lines"), lines},
                       {QStringLiteral("first"), console_.first()},
                       {QStringLiteral("vPos"), console_.vPos()},
                       {QStringLiteral("vRange"), console_.vRange()},
                       {QStringLiteral("hRange"), console_.hRange()},
                       {QStringLiteral("atBottom"), console_.atBottom()},
                       {QStringLiteral("job"), job}};
}

} // namespace vm
