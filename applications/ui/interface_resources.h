// What the window's shared drawing objects are, free of Qt: the fonts (face,
// pixel size, weight) in the order they are made, the symbol glyphs a panel
// window draws, the halftone pattern of the tracking feedback, the bitmaps
// and cursors by resource number with their sizes, and the marker icons with
// the atlas the 3-D scene draws them from. The Qt objects made from these
// descriptions live in applications/ui/qt/qt_interface_resources.h.
#pragma once

#include "applications/render/scene/marker_icons.h"

#include "platform/hresult.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vm {

// Every interface font uses one face that every Debian desktop has
// (fonts-dejavu-core), so the window looks the same everywhere.
inline constexpr std::string_view kInterfaceFontFamily = "DejaVu Sans";

inline constexpr int kFontWeightLight = 300;
inline constexpr int kFontWeightNormal = 400;
inline constexpr int kFontWeightBlack = 900;

// The fonts, in the order they are made.
enum class InterfaceFont : std::uint8_t {
    ViewText, // texts in the 2-D views, thumbnail lists, the map, the 3-D fallback
    SceneGlyphs, // the renderer's glyph atlas for 3-D labels
    LightText, // coordinate-system and model-tool panels
    PanelText, // panel stack headers and panel windows
    PropertyGrid, // the property grid
    TreeText, // the tree control and owner-drawn cell rows
    Symbols, // the size of a panel window's symbol glyphs (drawn, see SymbolGlyph)
    ThumbnailText, // thumbnail captions
    SmallText, // thumbnail details
    NoticeTitle, // notification titles
    NoticeText, // notification messages and their "delete" label
    NoticeButton, // notification action buttons
    TinyText, // small texts of a panel window
};
inline constexpr std::size_t kInterfaceFontCount = 13;

struct InterfaceFontSpec {
    InterfaceFont font;
    std::string_view name;
    // A cell height in pixels (not points), so the size does not follow
    // the screen's dots per inch.
    int pixelSize;
    int weight;
};

std::span<const InterfaceFontSpec> interfaceFontSpecs();
const InterfaceFontSpec& interfaceFontSpec(InterfaceFont font);

// The symbols a panel window shows (arrows, check marks, window buttons).
// They are drawn as shapes rather than taken from a symbol font, so they
// look the same whatever fonts the machine has.
enum class SymbolGlyph : std::uint8_t {
    Minimise,
    Maximise,
    Restore,
    Close,
    ArrowLeft,
    ArrowRight,
    ArrowUp,
    ArrowDown,
    Check,
    Bullet,
    Radio,
    ChevronDown,
};
inline constexpr std::size_t kSymbolGlyphCount = 12;
std::string_view symbolGlyphName(SymbolGlyph glyph);

// The tracking feedback's 2 x 2 halftone: bit rows 10 and 01 (bit 1 of a
// row is its left pixel).
inline constexpr std::array<std::uint8_t, 2> kHalftoneRows = {0b10, 0b01};
bool halftonePixelSet(int x, int y);

// The bitmaps by resource number.
inline constexpr std::uint32_t kBitmapViewTypeSkin = 320;
inline constexpr std::uint32_t kBitmapIconStrip = 326;
inline constexpr std::uint32_t kBitmapRangeHandles = 381;
inline constexpr std::uint32_t kBitmapAboutBanner = 316;
// The drag icons (48 x 48 with alpha): a control point, the default (any
// selection, several points or measurements), several images, an ortho
// projection, one image and an image measurement.
inline constexpr std::uint32_t kBitmapDragControlPoint = 327;
inline constexpr std::uint32_t kBitmapDragDefault = 330;
inline constexpr std::uint32_t kBitmapDragImages = 331;
inline constexpr std::uint32_t kBitmapDragOrtho = 332;
inline constexpr std::uint32_t kBitmapDragImage = 333;
inline constexpr std::uint32_t kBitmapDragMeasurement = 393;
inline constexpr int kDragIconSide = 48;

// The map views' camera markers, odd-sized and symmetric about their
// centre pixel so that a marker centred on a point sits on it exactly: a
// white disc with a dark rim (the position and GPS markers, tinted when
// drawn) and a white ring (the selected, hovered and tool cameras).
inline constexpr std::uint32_t kBitmapMapPositionMarker = 412;
inline constexpr std::uint32_t kBitmapMapCameraMarker = 413;
inline constexpr int kMapPositionMarkerSide = 15;
inline constexpr int kMapCameraMarkerSide = 17;
// A marker's straight 0xAARRGGBB pixel at (x, y); 0 outside the marker or
// for another bitmap.
std::uint32_t mapMarkerPixel(std::uint32_t id, int x, int y);

struct InterfaceBitmapSpec {
    std::uint32_t id;
    int width;
    int height;
    // Side of one cell of a strip (0: not a strip).
    int cellWidth;
    bool alpha;
};

// The view-type switch skin (57 x 135), the icon strip (58 cells of 11 x 11
// with alpha; cell 28 is the delete glyph, 24 a flag), the range handles
// (two 8 x 8 cells over the key colour), the About box's banner (240 x 84)
// the six drag icons and the two map markers.
std::span<const InterfaceBitmapSpec> interfaceBitmapSpecs();
const InterfaceBitmapSpec* findInterfaceBitmapSpec(std::uint32_t id);

inline constexpr std::uint32_t kIconStripDeleteCell = 28;
inline constexpr std::uint32_t kIconStripFlagCell = 24;
// The pixels of the range handles' strip drawn in this colour are left out.
inline constexpr std::uint32_t kRangeHandleKeyRgb = 0xFF6DF0; // 255, 109, 240

// What a cursor shows: a pointer or a cross hair with a small badge beside
// it, the badge telling the modifier state of a selection tool.
enum class CursorShape : std::uint8_t { Arrow, CrossHair, Move, Box };
enum class CursorBadge : std::uint8_t { None, Plus, Minus, Toggle, Point };

inline constexpr int kCursorSize = 32;
// The cursor that marks a suggested control point in the 2-D view.
inline constexpr std::uint32_t kCursorPointSuggestion = 327;
inline constexpr std::uint32_t kCursorClippingBox = 371;

struct InterfaceCursorSpec {
    std::uint32_t id;
    CursorShape shape;
    CursorBadge badge;
    int hotX;
    int hotY;
};

// The 23 cursors in the order they are made: the 2-D view's, five tools'
// sets (four each by the modifier keys, one set of four for the fifth), the
// cursor two tools share and the clipping box's.
std::span<const InterfaceCursorSpec> interfaceCursorSpecs();
const InterfaceCursorSpec* findInterfaceCursorSpec(std::uint32_t id);

// The display class of an item from its state bits, first match of 0x10000
// (4), 0x1 (1), 0x4 (2), 0x40 (3), else 0; cameras and inputs take their
// colour by it.
std::uint32_t viewFlagsToMode(std::uint32_t flags);

} // namespace vm
