/*
 * Answers questions about fonts, glyph names, bitmaps and cursors from constant tables. Fonts and
 * glyph names are found by using the enum value as the index, bitmaps and cursors by a linear
 * search on their number. The halftone, display class and marker pixel functions compute their
 * answers instead. The tables are static constants, so the spans, references and pointers handed
 * out stay valid for the whole run.
 */
#include "applications/ui/interface_resources.h"

#include <cmath>

namespace vm {

namespace {

// The rows must stand in the order of InterfaceFont, because interfaceFontSpec uses the enum value
// as the index.
constexpr InterfaceFontSpec kFonts[] = {
    {InterfaceFont::ViewText, "fontViewText", 15, kFontWeightNormal},
    {InterfaceFont::SceneGlyphs, "fontSceneGlyphs", 22, kFontWeightBlack},
    {InterfaceFont::LightText, "fontLightText", 13, kFontWeightLight},
    {InterfaceFont::PanelText, "fontPanelText", 13, kFontWeightNormal},
    {InterfaceFont::PropertyGrid, "fontPropertyGrid", 12, kFontWeightNormal},
    {InterfaceFont::TreeText, "fontTreeText", 13, kFontWeightNormal},
    {InterfaceFont::Symbols, "fontSymbols", 12, kFontWeightNormal},
    {InterfaceFont::ThumbnailText, "fontThumbnailText", 12, kFontWeightNormal},
    {InterfaceFont::SmallText, "fontSmallText", 9, kFontWeightNormal},
    {InterfaceFont::NoticeTitle, "fontNoticeTitle", 13, kFontWeightBlack},
    {InterfaceFont::NoticeText, "fontNoticeText", 13, kFontWeightNormal},
    {InterfaceFont::NoticeButton, "fontNoticeButton", 12, kFontWeightNormal},
    {InterfaceFont::TinyText, "fontTinyText", 11, kFontWeightNormal},
};
// This catches a missing or extra row but not two rows in the wrong order, which would compile and
// hand out the wrong font.
static_assert(std::size(kFonts) == kInterfaceFontCount);

// Same order as SymbolGlyph; the check below compares the count alone.
constexpr std::string_view kGlyphNames[] = {
    "minimise", "maximise",   "restore", "close",  "arrow-left", "arrow-right",
    "arrow-up", "arrow-down", "check",   "bullet", "radio",      "chevron-down",
};
static_assert(std::size(kGlyphNames) == kSymbolGlyphCount);

// A strip's width is a whole multiple of its cell side: 638 = 58 x 11 for the icons, 16 = 2 x 8
// for the handles.
constexpr InterfaceBitmapSpec kBitmaps[] = {
    {kBitmapViewTypeSkin, 57, 135, 0, false},
    {kBitmapIconStrip, 638, 11, 11, true},
    {kBitmapRangeHandles, 16, 8, 8, false},
    {kBitmapAboutBanner, 240, 84, 0, false},
    {kBitmapDragControlPoint, kDragIconSide, kDragIconSide, 0, true},
    {kBitmapDragDefault, kDragIconSide, kDragIconSide, 0, true},
    {kBitmapDragImages, kDragIconSide, kDragIconSide, 0, true},
    {kBitmapDragOrtho, kDragIconSide, kDragIconSide, 0, true},
    {kBitmapDragImage, kDragIconSide, kDragIconSide, 0, true},
    {kBitmapDragMeasurement, kDragIconSide, kDragIconSide, 0, true},
    {kBitmapMapPositionMarker, kMapPositionMarkerSide, kMapPositionMarkerSide, 0, true},
    {kBitmapMapCameraMarker, kMapCameraMarkerSide, kMapCameraMarkerSide, 0, true},
};

// The selection tools' cursors go by the modifier keys: none, add, take
// away, toggle.
constexpr InterfaceCursorSpec kCursors[] = {
    {kCursorPointSuggestion, CursorShape::CrossHair, CursorBadge::Point, 15, 15},
    {349, CursorShape::Arrow, CursorBadge::None, 1, 1},
    {364, CursorShape::Arrow, CursorBadge::Plus, 1, 1},
    {366, CursorShape::Arrow, CursorBadge::Minus, 1, 1},
    {365, CursorShape::Arrow, CursorBadge::Toggle, 1, 1},
    {348, CursorShape::CrossHair, CursorBadge::None, 15, 15},
    {359, CursorShape::CrossHair, CursorBadge::Plus, 15, 15},
    {361, CursorShape::CrossHair, CursorBadge::Minus, 15, 15},
    {360, CursorShape::CrossHair, CursorBadge::Toggle, 15, 15},
    {354, CursorShape::Box, CursorBadge::None, 1, 1},
    {355, CursorShape::Box, CursorBadge::Plus, 1, 1},
    {357, CursorShape::Box, CursorBadge::Minus, 1, 1},
    {356, CursorShape::Box, CursorBadge::Toggle, 1, 1},
    {350, CursorShape::Arrow, CursorBadge::Point, 1, 1},
    {351, CursorShape::Arrow, CursorBadge::Plus, 1, 1},
    {353, CursorShape::Arrow, CursorBadge::Minus, 1, 1},
    {352, CursorShape::Arrow, CursorBadge::Toggle, 1, 1},
    {367, CursorShape::CrossHair, CursorBadge::Point, 15, 15},
    {368, CursorShape::CrossHair, CursorBadge::Plus, 15, 15},
    {370, CursorShape::CrossHair, CursorBadge::Minus, 15, 15},
    {369, CursorShape::CrossHair, CursorBadge::Toggle, 15, 15},
    {372, CursorShape::Move, CursorBadge::None, 15, 15},
    {kCursorClippingBox, CursorShape::Box, CursorBadge::Point, 1, 1},
};
static_assert(std::size(kCursors) == 23);

} // namespace

std::span<const InterfaceFontSpec> interfaceFontSpecs() { return kFonts; }

// The value goes straight in as the index, so it must be one of the enumerators.
const InterfaceFontSpec& interfaceFontSpec(InterfaceFont font) { return kFonts[static_cast<std::size_t>(font)]; }

std::string_view symbolGlyphName(SymbolGlyph glyph)
{
    const auto index = static_cast<std::size_t>(glyph);
    // A value past the last glyph gives an empty name rather than a read beyond the table.
    return index < kSymbolGlyphCount ? kGlyphNames[index] : std::string_view();
}

bool halftonePixelSet(int x, int y)
{
    // Only the lowest bits of x and y count, so the 2 x 2 pattern repeats over the plane. (0, 0)
    // shifts row 10 by one and is set, (1, 0) shifts it by none and is clear, (1, 1) takes row 01
    // and is set.
    const std::uint8_t row = kHalftoneRows[static_cast<std::size_t>(y & 1)];
    return ((row >> (1 - (x & 1))) & 1) != 0;
}

std::span<const InterfaceBitmapSpec> interfaceBitmapSpecs() { return kBitmaps; }

const InterfaceBitmapSpec* findInterfaceBitmapSpec(std::uint32_t id)
{
    for (const InterfaceBitmapSpec& spec : kBitmaps)
        if (spec.id == id)
            return &spec;
    return nullptr;
}

std::span<const InterfaceCursorSpec> interfaceCursorSpecs() { return kCursors; }

// Cursor and bitmap numbers are separate: 327 is a cursor here and a drag icon in
// findInterfaceBitmapSpec. The first match wins, so a number must not appear twice in one table.
const InterfaceCursorSpec* findInterfaceCursorSpec(std::uint32_t id)
{
    for (const InterfaceCursorSpec& spec : kCursors)
        if (spec.id == id)
            return &spec;
    return nullptr;
}

std::uint32_t viewFlagsToMode(std::uint32_t flags)
{
    // The order of the tests is the priority: 0x10001 gives 4, and 0x5 gives 1 although 0x4 is set
    // too.
    if (flags & 0x10000u)
        return 4;
    if (flags & 0x1u)
        return 1;
    if (flags & 0x4u)
        return 2;
    if (flags & 0x40u)
        return 3;
    return 0;
}

std::uint32_t mapMarkerPixel(std::uint32_t id, int x, int y)
{
    // Another bitmap gets side 0, so the range test below turns down every x and y and the answer
    // is 0.
    const int side = id == kBitmapMapPositionMarker ? kMapPositionMarkerSide
                     : id == kBitmapMapCameraMarker ? kMapCameraMarkerSide
                                                    : 0;
    if (x < 0 || y < 0 || x >= side || y >= side)
        return 0;
    // Squared distances from the centre pixel, in whole pixels, so the
    // picture is the same under every mirror of the square.
    const int dx = x - side / 2;
    const int dy = y - side / 2;
    const int d2 = dx * dx + dy * dy;
    // The side is 15 and the centre 7. (3, 7) has distance 16 and is white, (1, 7) has 36 and is
    // rim, (0, 7) has 49 and is transparent, so the outermost rows and columns stay empty.
    if (id == kBitmapMapPositionMarker)
        return d2 <= 20 ? 0xFFFFFFFFu : d2 <= 42 ? 0xFF3C3C3Cu : 0u;
    // The side is 17 and the centre 8. (0, 8) has distance 64 and is still white, (2, 8) has 36
    // and is clear, so the ring touches the edge and leaves its middle open.
    return d2 >= 40 && d2 <= 64 ? 0xFFFFFFFFu : 0u;
}

} // namespace vm
