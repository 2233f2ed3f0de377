/*
 * Turns Qt mouse and paint events into calls on the switch logic and draws the state the logic
 * reports. The logic answers through the private host interface, which resizes, repaints or emits
 * `notified`. The widget keeps no selection of its own, so painting reads the logic afresh each
 * time. The open list is not a separate window: the widget grows past its closed height and paints
 * the rows itself.
 */
#include "applications/ui/qt/view_type_switch_widget.h"

#include "applications/ui/interface_resources.h"
#include "applications/ui/qt/qt_interface_resources.h"

#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace vm::panes {
namespace {

// Where the parts lie in the skin bitmap: the secondary button's images are stacked from column
// 42, and the list's row bands start at 45 (ordinary) and 90 (dark).
constexpr int kSecondaryX = 42;
constexpr int kSecondarySize = 15;
constexpr int kRowBandTop = 45;
constexpr int kDarkRowBandTop = 90;
constexpr int kHotRowOffset = 30;
// The name's box leaves room for the marker when the name fits beside it.
constexpr int kMarkerRoom = 7;
// Widest name, in pixels, that still gets the narrowed box: at 35 the box ends 7 pixels early, at
// 36 it keeps the full width and the marker is painted over its end.
constexpr int kNameWithMarker = 35;

QString typeName(std::uint32_t type)
{
    const std::string_view name = contextViewTypeName(type);
    // The string view carries its own length, so no terminating zero is relied on.
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QColor markerColour(std::uint32_t marker)
{
    return QColor(static_cast<int>(marker & 0xFF), static_cast<int>(marker >> 8 & 0xFF),
                  static_cast<int>(marker >> 16 & 0xFF));
}

} // namespace

ViewTypeSwitch::ViewTypeSwitch(ITimerHost& timers, QWidget* parent) : QWidget(parent), logic_(*this, timers)
{
    setObjectName(QStringLiteral("viewTypeSwitch"));
    // Without tracking, Qt sends moves only while a button is held, and the logic could not follow
    // a hovering pointer.
    setMouseTracking(true);
    setGeometry(kViewTypeSwitchRightOffset, kViewTypeSwitchTop, kViewTypeSwitchWidth, kViewTypeSwitchHeight);
    setFont(interfaceFont(InterfaceFont::SmallText));
    logic_.windowCreated();
}

ViewTypeSwitch::~ViewTypeSwitch() = default;

QJsonObject ViewTypeSwitch::dumpExtra() const
{
    return QJsonObject{{QStringLiteral("shown"), static_cast<qint64>(logic_.shownType())},
                       {QStringLiteral("marker"), static_cast<qint64>(logic_.cursorMarker())},
                       {QStringLiteral("dropped"), logic_.dropped()},
                       {QStringLiteral("hotRow"), logic_.hotRow()}};
}

void ViewTypeSwitch::resizeSwitch(std::int32_t width, std::int32_t height)
{
    resize(width, height);
    // Keeps the grown list above sibling widgets.
    raise();
}

// Asks for the cursor's present position, so it also answers between mouse events; rect() takes in
// the open list.
bool ViewTypeSwitch::pointerInside() const { return rect().contains(mapFromGlobal(QCursor::pos())); }

void ViewTypeSwitch::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // A move event has no button() of its own, so the held buttons are tested.
    logic_.mouseMoved(at.x(), at.y(), (event->buttons() & Qt::LeftButton) != 0);
}

void ViewTypeSwitch::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    logic_.leftPressed(at.x(), at.y());
}

void ViewTypeSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    logic_.leftReleased(at.x(), at.y());
}

void ViewTypeSwitch::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter painter(this);
    const QPixmap& skin = interfaceBitmap(kBitmapViewTypeSkin);
    // The skin stacks one main image per state: state 2 starts at twice the closed height.
    const int mainRow = static_cast<int>(logic_.mainState()) * kViewTypeSwitchHeight;
    if (!skin.isNull())
        painter.drawPixmap(0, 0, skin, 0, mainRow, kViewTypeSwitchWidth, kViewTypeSwitchHeight);
    else
        painter.fillRect(0, 0, kViewTypeSwitchWidth, kViewTypeSwitchHeight, QColor(200, 200, 200));
    // Unlike the main part, this one has no plain-colour fallback when the skin is missing.
    if (logic_.secondaryCommand() != 0 && !skin.isNull()) {
        const int row = static_cast<int>(logic_.secondaryState()) * kSecondarySize;
        painter.drawPixmap(kViewTypeSwitchSplit, 0, skin, kSecondaryX, row, kSecondarySize, kSecondarySize);
    }

    const QString name = typeName(logic_.shownType());
    const std::uint32_t marker = logic_.cursorMarker();
    const QFontMetrics metrics(font());
    const bool roomForMarker = marker != 0 && metrics.horizontalAdvance(name) <= kNameWithMarker;
    const int right = kViewTypeSwitchWidth - (roomForMarker ? kMarkerRoom : 0);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 2, right, kViewTypeSwitchHeight - 2), Qt::AlignCenter | Qt::TextSingleLine, name);
    // Zero means no marker. The bar is four columns wide and leaves two free at the right edge.
    if (marker != 0)
        painter.fillRect(width() - 6, 2, 4, 11, markerColour(marker));
    if (height() > kViewTypeSwitchHeight)
        paintList(painter);
}

void ViewTypeSwitch::paintList(QPainter& painter) const
{
    const QPixmap& skin = interfaceBitmap(kBitmapViewTypeSkin);
    const std::vector<std::uint32_t> offered = logic_.offeredTypes();
    for (std::size_t i = 0; i < offered.size(); ++i) {
        const int row = static_cast<int>(i);
        const int top = viewTypeSwitchRowTop(row);
        const bool dark = viewTypeOnDarkRow(offered[i]);
        // A hot dark row uses 90 + 30 = 120, a hot ordinary one 45 + 30 = 75.
        const int band = (dark ? kDarkRowBandTop : kRowBandTop) + (row == logic_.hotRow() ? kHotRowOffset : 0);
        if (!skin.isNull())
            painter.drawPixmap(0, top, skin, 0, band, kViewTypeSwitchWidth, kViewTypeSwitchHeight);
        else
            painter.fillRect(0, top, kViewTypeSwitchWidth, kViewTypeSwitchHeight,
                             row == logic_.hotRow() ? QColor(90, 90, 90) : QColor(60, 60, 60));
        painter.setPen(dark ? QColor(240, 240, 240) : QColor(Qt::black));
        painter.drawText(QRect(0, top + 2, kViewTypeSwitchWidth, kViewTypeSwitchHeight - 2),
                         Qt::AlignCenter | Qt::TextSingleLine, typeName(offered[i]));
    }
}

} // namespace vm::panes
