/*
 * Keeps one process-wide set of fonts, cursors, bitmaps, a halftone brush and a marker atlas, and
 * draws the pictures in code with QPainter. createInterfaceResources fills the set from lists of
 * specs: a spec goes through drawBitmapImage or drawCursorImage, which pick a helper by id or
 * shape, and the result is stored under the spec's id. The accessors look in that set and hand out
 * references, or a static fallback when nothing is found. Those references stay good until
 * freeInterfaceResources empties the set, so creation comes after the QGuiApplication is made and
 * release before it goes.
 */
#include "applications/ui/qt/qt_interface_resources.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace vm {

namespace {

// Bitmaps and cursors are lists of id and object searched from the front, so with a repeated id
// the first entry wins. A creation that fails leaves the members it did not reach in their default
// state.
struct Resources {
    std::array<QFont, kInterfaceFontCount> fonts;
    QBitmap pattern;
    QBrush halftone;
    std::vector<std::pair<std::uint32_t, QPixmap>> bitmaps;
    std::vector<std::pair<std::uint32_t, QCursor>> cursors;
    QImage atlas;
};

// One set for the process, used on the window's thread only; a function's
// own static so that it is made on first use and never before the
// QApplication.
std::unique_ptr<Resources>& resources()
{
    // An empty pointer means not created. The slot itself outlives the set, so creation can run
    // again after a release.
    static std::unique_ptr<Resources> slot;
    return slot;
}

QColor grey(int level) { return QColor(level, level, level); }

// Paints over whatever the cursor shape left in the corner from 19.5 to 30.5, so it has to run
// after the shape; the place does not follow the hot spot. The half-pixel edges let the one-pixel
// frame fill whole pixels, and the centre falls on (25, 25), where two-pixel strokes do the same:
// the plus runs from 21.5 to 28.5 both ways.
void drawBadge(QPainter& p, CursorBadge badge)
{
    if (badge == CursorBadge::None)
        return;
    const QRectF box(19.5, 19.5, 11, 11);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(box);
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::FlatCap));
    const QPointF c = box.center();
    switch (badge) {
    case CursorBadge::Plus:
        p.drawLine(QPointF(c.x() - 3.5, c.y()), QPointF(c.x() + 3.5, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - 3.5), QPointF(c.x(), c.y() + 3.5));
        break;
    case CursorBadge::Minus:
        p.drawLine(QPointF(c.x() - 3.5, c.y()), QPointF(c.x() + 3.5, c.y()));
        break;
    case CursorBadge::Toggle:
        p.drawLine(QPointF(c.x() - 3, c.y() - 3), QPointF(c.x() + 3, c.y() + 3));
        p.drawLine(QPointF(c.x() - 3, c.y() + 3), QPointF(c.x() + 3, c.y() - 3));
        break;
    case CursorBadge::Point:
        // Without a pen the dot keeps its diameter of 5; the two-pixel outline set above would
        // widen it to 7.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(c, 2.5, 2.5);
        break;
    case CursorBadge::None:
        break;
    }
}

// The points are offsets from the tip, which is the first of them, so the arrow's point lands on
// the hot spot. The body reaches 12 to the right and 18.5 down from there, and the image edge cuts
// off what does not fit.
void drawArrow(QPainter& p, QPointF tip)
{
    QPolygonF arrow;
    const QPointF points[] = {{0, 0}, {0, 16}, {4, 12}, {7, 18.5}, {9.5, 17.5}, {6.5, 11}, {12, 11}};
    for (const QPointF& point : points)
        arrow << tip + point;
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPolygon(arrow);
}

void drawCrossHair(QPainter& p, QPointF centre)
{
    // Black lines on a white halo, so the cross shows over dark and light
    // images alike; the centre is left open.
    for (int pass = 0; pass < 2; ++pass) {
        // The wide white pass has to come first, or it would cover the thin black one. Flat caps
        // end each arm exactly 3 from the centre: with a hot spot of (15, 15) the left arm runs
        // from 3.5 to 12.5 and the right one from 18.5 to 27.5.
        p.setPen(QPen(pass == 0 ? Qt::white : Qt::black, pass == 0 ? 3 : 1, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(centre.x() - 12, centre.y()), QPointF(centre.x() - 3, centre.y()));
        p.drawLine(QPointF(centre.x() + 3, centre.y()), QPointF(centre.x() + 12, centre.y()));
        p.drawLine(QPointF(centre.x(), centre.y() - 12), QPointF(centre.x(), centre.y() - 3));
        p.drawLine(QPointF(centre.x(), centre.y() + 3), QPointF(centre.x(), centre.y() + 12));
    }
}

void drawMove(QPainter& p, QPointF centre)
{
    QPainterPath path;
    const double r = 11;
    const double w = 1.5;
    const double head = 4;
    // Four arrow heads on a cross.
    path.addRect(QRectF(centre.x() - r + head, centre.y() - w, 2 * (r - head), 2 * w));
    path.addRect(QRectF(centre.x() - w, centre.y() - r + head, 2 * w, 2 * (r - head)));
    const QPointF dirs[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const QPointF& d : dirs) {
        // For the direction (1, 0) the tip lies 11 right of the centre, the back 7 right, and side
        // is (0, 4), the direction turned by a quarter: a head 4 long and 8 wide.
        const QPointF tip = centre + d * r;
        const QPointF back = centre + d * (r - head);
        const QPointF side(-d.y() * head, d.x() * head);
        path.addPolygon(QPolygonF({tip, back + side, back - side, tip}));
    }
    // Winding fill counts the square where the two bars cross as inside; the odd-even rule would
    // leave a hole there. simplified() then merges bars and heads into one outline, so the white
    // pen draws no seams within the shape.
    path.setFillRule(Qt::WindingFill);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::black);
    p.drawPath(path.simplified());
    // The second fill, without a pen, puts black over the inner half of the white line and leaves
    // a white rim one pixel wide around the shape.
    p.setPen(Qt::NoPen);
    p.drawPath(path.simplified());
}

// Gives the largest square that fits, centred, so that glyphs keep their proportions: a 40 by 20
// box at the origin yields a square of 20 at (10, 0).
QRectF glyphBox(const QRectF& box)
{
    const double side = std::min(box.width(), box.height());
    return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
}

// The memory of a new QImage is not initialised, so it is cleared before anything is drawn. A
// failed allocation gives a null image, which the callers test for.
QImage transparentImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull())
        image.fill(Qt::transparent);
    return image;
}

// Everything sits at fixed coordinates on a sheet 57 wide and 135 high; an image of another size
// crops it or leaves space, as nothing is scaled.
void drawSkin(QImage& image)
{
    QPainter p(&image);
    // Three states of the main area and its drop button: normal, hot,
    // pressed.
    const int tops[] = {62, 83, 32};
    const int bottoms[] = {47, 62, 21};
    for (int state = 0; state < 3; ++state) {
        // The gradient is given in image coordinates, so it has to move down with the state: state
        // 1 runs from y 15 to y 30.
        QLinearGradient fill(0, state * 15, 0, state * 15 + 15);
        fill.setColorAt(0, grey(tops[state]));
        fill.setColorAt(1, grey(bottoms[state]));
        p.fillRect(QRect(0, state * 15, 57, 15), fill);
        p.setPen(grey(21));
        // A one-pixel outline covers one pixel more than the rectangle's size, so these two frames
        // take columns 0 to 41 and 42 to 56, and a height of 14 fills the 15 rows of a state.
        p.drawRect(QRect(0, state * 15, 41, 14));
        p.drawRect(QRect(42, state * 15, 14, 14));
        drawSymbolGlyph(p, QRectF(45, state * 15 + 3, 9, 9), SymbolGlyph::ChevronDown, grey(230));
    }
    // The list rows, plain and hot, for the two groups of view types.
    p.fillRect(QRect(0, 45, 57, 90), grey(47));
    // Rows are 15 high: those at 45 and 90 come out grey, those at 75 and 120 blue. The bands at
    // 60 and 105 and the 15 columns on the right keep the background.
    const int rows[] = {45, 75, 90, 120};
    for (int i = 0; i < 4; ++i)
        p.fillRect(QRect(0, rows[i], 42, 15), i % 2 ? QColor(85, 161, 255) : grey(62));
}

// Two cell indexes have a picture of their own; the others take the six glyphs in turn, so cell 8,
// unless it is one of the two, shows cycle[2], the right arrow. The box is inset by a pixel on
// each side to keep neighbours apart.
void drawIconStrip(QImage& image, int cell, int count)
{
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const SymbolGlyph cycle[] = {SymbolGlyph::Bullet, SymbolGlyph::Check,     SymbolGlyph::ArrowRight,
                                 SymbolGlyph::Radio,  SymbolGlyph::ArrowDown, SymbolGlyph::Maximise};
    for (int i = 0; i < count; ++i) {
        const QRectF box(i * cell + 1, 1, cell - 2, cell - 2);
        if (i == static_cast<int>(kIconStripDeleteCell)) {
            drawSymbolGlyph(p, box, SymbolGlyph::Close, QColor(102, 113, 123));
        } else if (i == static_cast<int>(kIconStripFlagCell)) {
            // A small flag on a pole.
            p.setPen(QPen(grey(230), 1));
            p.drawLine(QPointF(box.left() + 1.5, box.top()), QPointF(box.left() + 1.5, box.bottom()));
            p.fillRect(QRectF(box.left() + 2, box.top(), box.width() - 3, box.height() / 2), QColor(255, 85, 161));
        } else {
            drawSymbolGlyph(p, box, cycle[i % std::size(cycle)], grey(220));
        }
    }
}

void drawRangeHandles(QImage& image, int cell)
{
    // The whole image takes the key colour first and the painter stays without antialiasing, so
    // pixels outside a handle keep exactly that colour instead of a blend.
    image.fill(QColor::fromRgb(kRangeHandleKeyRgb));
    QPainter p(&image);
    // Cell 0 the handle at rest, cell 1 while dragged.
    const QColor fills[] = {grey(200), QColor(85, 161, 255)};
    for (int i = 0; i < image.width() / cell; ++i) {
        const double x = i * cell;
        // A pentagon pointing down: in a cell of 9 the sides drop from y 0 to 6 and meet at (4,
        // 8). The largest coordinate used is cell - 1, which keeps the outline out of the next
        // cell.
        QPolygonF handle({QPointF(x, 0), QPointF(x + cell - 1, 0), QPointF(x + cell - 1, cell - 3),
                          QPointF(x + cell / 2.0 - 0.5, cell - 1), QPointF(x, cell - 3)});
        p.setPen(grey(21));
        p.setBrush(fills[i % 2]);
        p.drawPolygon(handle);
    }
}

void drawBanner(QImage& image)
{
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient fill(0, 0, image.width(), image.height());
    fill.setColorAt(0, grey(62));
    fill.setColorAt(1, grey(21));
    p.fillRect(image.rect(), fill);
    // A marker ring as the mark, then the name.
    MarkerBitmap icon;
    (void)makeMarkerBitmap(1, icon);
    // Nearest-pixel scaling keeps the mark's edges hard. Proportions are kept too, so the height
    // may come out below 39 and the centring reads it from the scaled image.
    const QImage mark = markerIconImage(icon).scaled(39, 39, Qt::KeepAspectRatio, Qt::FastTransformation);
    p.drawImage(QPointF(16, (image.height() - mark.height()) / 2.0), mark);
    QFont font(QString::fromUtf8(kInterfaceFontFamily.data(), static_cast<qsizetype>(kInterfaceFontFamily.size())));
    font.setPixelSize(30);
    font.setWeight(QFont::Black);
    p.setFont(font);
    p.setPen(grey(250));
    // The text area starts right of the mark and ends 4 short of the right edge: at a width of
    // 240, 68 + 168 = 236. It stops 6 above the bottom, clear of the strip of 4 painted next.
    p.drawText(QRectF(68, 0, image.width() - 72, image.height() - 6), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Veldmark"));
    p.fillRect(QRectF(0, image.height() - 4, image.width(), 4), QColor(85, 161, 255));
}

// Stops at the first spec that gives no picture; the entries added before it stay in the set.
HRESULT makeBitmaps(Resources& set, std::span<const InterfaceBitmapSpec> bitmaps)
{
    for (const InterfaceBitmapSpec& spec : bitmaps) {
        const QImage image = drawBitmapImage(spec);
        if (image.isNull())
            return E_FAIL;
        QPixmap pixmap = QPixmap::fromImage(image);
        if (pixmap.isNull())
            return E_FAIL;
        set.bitmaps.emplace_back(spec.id, std::move(pixmap));
    }
    return S_OK;
}

// The hot spot needs no test here, because drawCursorImage answers one outside the picture with a
// null image.
HRESULT makeCursors(Resources& set, std::span<const InterfaceCursorSpec> cursors)
{
    for (const InterfaceCursorSpec& spec : cursors) {
        const QImage image = drawCursorImage(spec);
        if (image.isNull())
            return E_FAIL;
        set.cursors.emplace_back(spec.id, QCursor(QPixmap::fromImage(image), spec.hotX, spec.hotY));
    }
    return S_OK;
}

} // namespace

QFont makeInterfaceFont(const InterfaceFontSpec& spec)
{
    // The family name is passed with its length, so it needs no terminating zero.
    QFont font(QString::fromUtf8(kInterfaceFontFamily.data(), static_cast<qsizetype>(kInterfaceFontFamily.size())));
    font.setPixelSize(spec.pixelSize);
    // The weight is cast unchecked, so the spec has to hold a value on QFont's own scale.
    font.setWeight(static_cast<QFont::Weight>(spec.weight));
    // Only the face, size and weight are chosen; no other face is taken
    // when this one is there.
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QImage drawCursorImage(const InterfaceCursorSpec& spec)
{
    if (spec.hotX < 0 || spec.hotY < 0 || spec.hotX >= kCursorSize || spec.hotY >= kCursorSize)
        return QImage();
    QImage image = transparentImage(kCursorSize, kCursorSize);
    if (image.isNull())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel is added to aim at the middle of the hot pixel: 0 becomes 0.5. With
    // antialiasing on, one-pixel lines through that point stay sharp.
    const QPointF hot(spec.hotX + 0.5, spec.hotY + 0.5);
    switch (spec.shape) {
    case CursorShape::Arrow:
        drawArrow(p, hot);
        break;
    case CursorShape::CrossHair:
        drawCrossHair(p, hot);
        break;
    case CursorShape::Move:
        drawMove(p, hot);
        break;
    case CursorShape::Box:
        drawArrow(p, hot);
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        // A dashed frame beside the arrow: with the hot spot at (0, 0) it spans 9.5 to 18.5 across
        // and 3.5 to 12.5 down.
        p.drawRect(QRectF(hot.x() + 9, hot.y() + 3, 9, 9));
        break;
    }
    drawBadge(p, spec.badge);
    return image;
}

// A photograph: a framed picture of a hill under the sun.
void drawPhoto(QPainter& p, const QRectF& frame)
{
    p.setPen(QPen(grey(235), 2));
    p.setBrush(QColor(70, 120, 170));
    p.drawRect(frame);
    // Hill and sun are placed by fractions of this inner area, so they scale with the frame. A
    // frame of 38 by 28 at (5, 10) gives an area of 32 by 22 at (8, 13), with the sun at about
    // (33, 19).
    const QRectF inner = frame.adjusted(3, 3, -3, -3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 150, 80));
    const QPointF hill[] = {inner.bottomLeft(),
                            {inner.left() + inner.width() * 0.4, inner.top() + inner.height() * 0.45},
                            {inner.left() + inner.width() * 0.7, inner.top() + inner.height() * 0.7},
                            inner.bottomRight()};
    p.drawPolygon(hill, 4);
    p.setBrush(QColor(250, 210, 80));
    p.drawEllipse(QPointF(inner.right() - inner.width() * 0.22, inner.top() + inner.height() * 0.28),
                  inner.height() * 0.13, inner.height() * 0.13);
}

// A target: a ring with a cross through its centre.
void drawTarget(QPainter& p, QPointF centre, qreal radius, const QColor& colour)
{
    // Without a fill the ring leaves the picture beneath it visible, which the measurement icon
    // needs, as it puts a target on a photo.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, 3));
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(colour, 2));
    p.drawLine(QPointF(centre.x() - radius - 4, centre.y()), QPointF(centre.x() + radius + 4, centre.y()));
    p.drawLine(QPointF(centre.x(), centre.y() - radius - 4), QPointF(centre.x(), centre.y() + radius + 4));
}

// The coordinates are fixed and reach to about 45 in both directions, so a smaller image cuts the
// shapes off.
void drawDragIcon(QImage& image, std::uint32_t id)
{
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent(0, 120, 215);
    switch (id) {
    case kBitmapDragImage:
        drawPhoto(p, QRectF(5, 10, 38, 28));
        break;
    case kBitmapDragImages:
        drawPhoto(p, QRectF(12, 4, 32, 24));
        // Drawn second, so that this photo covers part of the first and the two read as a stack.
        drawPhoto(p, QRectF(4, 18, 32, 24));
        break;
    case kBitmapDragOrtho: {
        p.setPen(QPen(grey(235), 2));
        p.setBrush(QColor(120, 110, 90));
        p.drawRect(QRectF(6, 6, 36, 36));
        p.setPen(QPen(grey(200), 1));
        // Three lines each way, at 15, 24 and 33, split the square of 36 into cells of 9.
        for (int i = 1; i < 4; ++i) {
            p.drawLine(QPointF(6 + 9 * i, 6), QPointF(6 + 9 * i, 42));
            p.drawLine(QPointF(6, 6 + 9 * i), QPointF(42, 6 + 9 * i));
        }
        break;
    }
    case kBitmapDragControlPoint:
        drawTarget(p, QPointF(24, 24), 12, QColor(230, 60, 50));
        break;
    case kBitmapDragMeasurement:
        drawPhoto(p, QRectF(4, 10, 40, 30));
        drawTarget(p, QPointF(24, 25), 7, QColor(230, 60, 50));
        break;
    default: // several points, or anything else
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        for (const QPointF at : {QPointF(14, 16), QPointF(30, 12), QPointF(22, 28), QPointF(36, 32), QPointF(12, 36)})
            p.drawEllipse(at, 5, 5);
        break;
    }
}

// Checks the size, makes the canvas, then lets one branch paint on it by id. The canvas starts
// transparent for specs with alpha and black for the others. A cell width of 0 is accepted: the
// strip and the handles then come back blank but not null, which counts as success.
QImage drawBitmapImage(const InterfaceBitmapSpec& spec)
{
    if (spec.width <= 0 || spec.height <= 0 || spec.cellWidth < 0)
        return QImage();
    QImage image = spec.alpha ? transparentImage(spec.width, spec.height)
                              : QImage(spec.width, spec.height, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    if (!spec.alpha)
        image.fill(Qt::black);
    switch (spec.id) {
    case kBitmapViewTypeSkin:
        drawSkin(image);
        break;
    case kBitmapIconStrip:
        // Whole cells are counted: a width of 100 with cells of 16 gives 6, and the last 4 columns
        // stay as cleared.
        if (spec.cellWidth > 0)
            drawIconStrip(image, spec.cellWidth, spec.width / spec.cellWidth);
        break;
    case kBitmapRangeHandles:
        if (spec.cellWidth > 0)
            drawRangeHandles(image, spec.cellWidth);
        break;
    case kBitmapAboutBanner:
        drawBanner(image);
        break;
    case kBitmapDragControlPoint:
    case kBitmapDragDefault:
    case kBitmapDragImages:
    case kBitmapDragOrtho:
    case kBitmapDragImage:
    case kBitmapDragMeasurement:
        drawDragIcon(image, spec.id);
        break;
    case kBitmapMapPositionMarker:
    case kBitmapMapCameraMarker:
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x)
                image.setPixel(x, y, mapMarkerPixel(spec.id, x, y));
        break;
    default:
        // The null image makes makeBitmaps fail and with it the whole creation, so a new id in the
        // spec list needs a case here too.
        return QImage(); // a bitmap nothing here draws
    }
    return image;
}

// Copies pixel by pixel into straight, not premultiplied, ARGB. An icon with a width or height of
// 0 gives a null image.
QImage markerIconImage(const MarkerBitmap& icon)
{
    QImage image(static_cast<int>(icon.width), static_cast<int>(icon.height), QImage::Format_ARGB32);
    if (image.isNull())
        return image;
    for (std::uint32_t y = 0; y < icon.height; ++y)
        for (std::uint32_t x = 0; x < icon.width; ++x)
            image.setPixel(static_cast<int>(x), static_cast<int>(y), icon.at(x, y));
    return image;
}

// Shapes are laid out in fractions of the centred square, so one description serves every size.
// The painter's state is saved and restored around the work, because callers such as drawSkin go
// on painting with the same painter.
void drawSymbolGlyph(QPainter& painter, const QRectF& area, SymbolGlyph glyph, const QColor& colour)
{
    const QRectF box = glyphBox(area);
    const double s = box.width();
    // An eighth of the side, but at least 1, so that small glyphs do not fade: a side of 16 gives
    // 2, a side of 6 gives 1.
    const double stroke = std::max(1.0, s / 8.0);
    const double l = box.left();
    const double t = box.top();
    auto at = [&](double fx, double fy) { return QPointF(l + fx * s, t + fy * s); };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen pen(colour, stroke, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    auto triangle = [&](QPointF a, QPointF b, QPointF c) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPolygon(QPolygonF({a, b, c}));
    };
    switch (glyph) {
    case SymbolGlyph::Minimise:
        // stroke / s turns the thickness back into a fraction for at(): with a side of 16 the bar
        // lies from y 11.2 to 13.2.
        painter.fillRect(QRectF(at(0.2, 0.7), at(0.8, 0.7 + stroke / s)), colour);
        break;
    case SymbolGlyph::Maximise:
        painter.drawRect(QRectF(at(0.2, 0.2), at(0.8, 0.8)));
        painter.fillRect(QRectF(at(0.2, 0.2), at(0.8, 0.2 + stroke / s)), colour);
        break;
    case SymbolGlyph::Restore:
        painter.drawRect(QRectF(at(0.35, 0.15), at(0.85, 0.6)));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(at(0.15, 0.4), at(0.65, 0.85)));
        break;
    case SymbolGlyph::Close:
        painter.setPen(QPen(colour, stroke * 1.2, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(at(0.2, 0.2), at(0.8, 0.8));
        painter.drawLine(at(0.2, 0.8), at(0.8, 0.2));
        break;
    case SymbolGlyph::ArrowLeft:
        triangle(at(0.25, 0.5), at(0.7, 0.15), at(0.7, 0.85));
        break;
    case SymbolGlyph::ArrowRight:
        triangle(at(0.75, 0.5), at(0.3, 0.15), at(0.3, 0.85));
        break;
    case SymbolGlyph::ArrowUp:
        triangle(at(0.5, 0.25), at(0.15, 0.7), at(0.85, 0.7));
        break;
    case SymbolGlyph::ArrowDown:
        triangle(at(0.5, 0.75), at(0.15, 0.3), at(0.85, 0.3));
        break;
    case SymbolGlyph::Check:
        painter.setPen(QPen(colour, stroke * 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({at(0.15, 0.55), at(0.4, 0.8), at(0.85, 0.2)}));
        break;
    case SymbolGlyph::Bullet:
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(box.center(), s * 0.2, s * 0.2);
        break;
    case SymbolGlyph::Radio:
        // The ring uses the pen set at the start; the pen is then dropped so that the dot inside
        // keeps its size.
        painter.drawEllipse(box.center(), s * 0.38, s * 0.38);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(box.center(), s * 0.17, s * 0.17);
        break;
    case SymbolGlyph::ChevronDown:
        painter.setPen(QPen(colour, stroke * 1.2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.drawPolyline(QPolygonF({at(0.2, 0.35), at(0.5, 0.65), at(0.8, 0.35)}));
        break;
    }
    painter.restore();
}

QImage symbolGlyphImage(SymbolGlyph glyph, int side, const QColor& colour)
{
    if (side <= 0)
        return QImage();
    QImage image = transparentImage(side, side);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    drawSymbolGlyph(painter, QRectF(0, 0, side, side), glyph, colour);
    return image;
}

HRESULT createInterfaceResources() { return createInterfaceResources(interfaceBitmapSpecs(), interfaceCursorSpecs()); }

// Builds fonts, halftone, bitmaps, cursors and atlas in that order and ends at the first failure.
// The unfinished set stays in the slot, so another call answers S_FALSE; to try again after
// E_FAIL, call freeInterfaceResources first.
HRESULT createInterfaceResources(std::span<const InterfaceBitmapSpec> bitmaps,
                                 std::span<const InterfaceCursorSpec> cursors)
{
    // The cast also refuses a plain QCoreApplication, which cannot carry pixmaps or cursors; with
    // no application at all it gives null and ends here too.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return E_UNEXPECTED;
    std::unique_ptr<Resources>& slot = resources();
    if (slot)
        return S_FALSE;
    slot = std::make_unique<Resources>();
    // Freed with the application at the latest: the objects must not
    // outlive it.
    qAddPostRoutine(freeInterfaceResources);
    // The font number of a spec becomes the array index unchecked, so it has to be below
    // kInterfaceFontCount.
    Resources& set = *slot;
    // The fonts, in their order.
    for (const InterfaceFontSpec& spec : interfaceFontSpecs())
        set.fonts[static_cast<std::size_t>(spec.font)] = makeInterfaceFont(spec);
    // The halftone pattern and its brush.
    QImage pattern(2, 2, QImage::Format_Mono);
    if (pattern.isNull())
        return E_FAIL;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            pattern.setPixel(x, y, halftonePixelSet(x, y) ? 1 : 0);
    // The colour table gives the bits their meaning: black pixels become the set ones of the
    // QBitmap, so a 1, written where halftonePixelSet is true, is a dot the brush paints.
    pattern.setColor(0, QColor(Qt::white).rgb());
    pattern.setColor(1, QColor(Qt::black).rgb());
    set.pattern = QBitmap::fromImage(pattern);
    if (set.pattern.isNull())
        return E_FAIL;
    set.halftone = QBrush(set.pattern);
    // The || stops at the first failure, so no cursor is made after a bad bitmap.
    if (FAILED(makeBitmaps(set, bitmaps)) || FAILED(makeCursors(set, cursors)))
        return E_FAIL;
    // The marker atlas last.
    MarkerAtlas atlas;
    buildMarkerAtlas(atlas);
    set.atlas = QImage(static_cast<int>(kMarkerAtlasSide), static_cast<int>(kMarkerAtlasSide), QImage::Format_ARGB32);
    if (set.atlas.isNull())
        return E_FAIL;
    for (std::uint32_t y = 0; y < kMarkerAtlasSide; ++y)
        for (std::uint32_t x = 0; x < kMarkerAtlasSide; ++x)
            set.atlas.setPixel(static_cast<int>(x), static_cast<int>(y), atlas.at(x, y));
    return S_OK;
}

// Destroys the objects the accessors returned by reference, so no caller may hold such a reference
// past this call. Taking the routine off the list keeps a later creation from registering it
// twice. Calling it with no set is allowed.
void freeInterfaceResources()
{
    resources().reset();
    qRemovePostRoutine(freeInterfaceResources);
}

bool interfaceResourcesCreated() { return resources() != nullptr; }

// The index is tested because the array access itself is unchecked; a negative number turns into a
// huge index and fails the same test.
const QFont& interfaceFont(InterfaceFont font)
{
    static const QFont fallback;
    const auto index = static_cast<std::size_t>(font);
    const std::unique_ptr<Resources>& set = resources();
    return set && index < kInterfaceFontCount ? set->fonts[index] : fallback;
}

// The fallback is made on the first call and then kept, so both ways out return a reference to an
// object that outlives the call.
const QCursor& interfaceCursor(std::uint32_t id)
{
    static const QCursor fallback(Qt::ArrowCursor);
    if (const std::unique_ptr<Resources>& set = resources())
        for (const auto& [key, cursor] : set->cursors)
            if (key == id)
                return cursor;
    return fallback;
}

// A null pixmap stands both for an unknown id and for a set not yet made, so callers can test
// isNull() alone, as aboutBannerPixmap does.
const QPixmap& interfaceBitmap(std::uint32_t id)
{
    static const QPixmap fallback;
    if (const std::unique_ptr<Resources>& set = resources())
        for (const auto& [key, pixmap] : set->bitmaps)
            if (key == id)
                return pixmap;
    return fallback;
}

const QBrush& halftoneBrush()
{
    static const QBrush fallback;
    const std::unique_ptr<Resources>& set = resources();
    return set ? set->halftone : fallback;
}

// The image is also null when creation failed before its last step, so an existing set does not
// prove that the atlas is there.
const QImage& markerAtlasImage()
{
    static const QImage fallback;
    const std::unique_ptr<Resources>& set = resources();
    return set ? set->atlas : fallback;
}

// Prefers the stored banner; without it the picture is drawn afresh on each call and not kept. The
// result is returned by value because that second pixmap has no lasting owner.
QPixmap aboutBannerPixmap()
{
    const QPixmap& made = interfaceBitmap(kBitmapAboutBanner);
    if (!made.isNull())
        return made;
    if (const InterfaceBitmapSpec* spec = findInterfaceBitmapSpec(kBitmapAboutBanner))
        return QPixmap::fromImage(drawBitmapImage(*spec));
    return QPixmap();
}

} // namespace vm
