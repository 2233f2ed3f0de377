// The window's shared drawing objects as Qt objects: the interface fonts,
// the cursors, the bitmaps (among them the About box's banner), the
// halftone brush and the marker atlas, made once at start-up and read by
// every window instead of each making its own. What they are is described
// Qt-free in applications/ui/interface_resources.h; the pictures are drawn
// here in code.
//
// QFont, QCursor and QPixmap need the QApplication: call
// `createInterfaceResources` after it is made and `freeInterfaceResources`
// before it goes (the application's own clean-up frees them too, so a
// forgotten call does not outlive it).
#pragma once

#include "applications/ui/interface_resources.h"
#include "platform/hresult.h"

#include <QBrush>
#include <QColor>
#include <QCursor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QRectF>

#include <cstdint>
#include <span>

class QPainter;

namespace vm {

// S_OK; S_FALSE when they exist already; E_UNEXPECTED before the
// QApplication; E_FAIL when a bitmap or cursor picture cannot be made
// (what was made before it stays, `freeInterfaceResources` frees it).
HRESULT createInterfaceResources();
// The same from other bitmap and cursor lists (tests give broken ones).
HRESULT createInterfaceResources(std::span<const InterfaceBitmapSpec> bitmaps,
                                 std::span<const InterfaceCursorSpec> cursors);
void freeInterfaceResources();
bool interfaceResourcesCreated();

// The shared objects; before `createInterfaceResources` (or for an unknown
// number) a default font, the arrow cursor, a null pixmap, an empty brush
// or a null image.
const QFont& interfaceFont(InterfaceFont font);
const QCursor& interfaceCursor(std::uint32_t id);
const QPixmap& interfaceBitmap(std::uint32_t id);
const QBrush& halftoneBrush();
const QImage& markerAtlasImage();
// The About box's banner (240 x 84).
QPixmap aboutBannerPixmap();

// The makers behind them, usable on their own.
QFont makeInterfaceFont(const InterfaceFontSpec& spec);
// Null when the description cannot be drawn (no size, hot spot outside).
QImage drawCursorImage(const InterfaceCursorSpec& spec);
QImage drawBitmapImage(const InterfaceBitmapSpec& spec);
QImage markerIconImage(const MarkerBitmap& icon);
void drawSymbolGlyph(QPainter& painter, const QRectF& box, SymbolGlyph glyph, const QColor& colour);
// A glyph alone on a transparent square of `side` pixels.
QImage symbolGlyphImage(SymbolGlyph glyph, int side, const QColor& colour);

} // namespace vm
