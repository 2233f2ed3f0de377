// The geometry of the image list: the grid of thumbnail tiles, its scroll
// range, the visible positions, hit testing, the thumbnail's fit inside its
// tile, the badges and the footer lines. Pure arithmetic, free of any
// window, so the view and its tests share one rule.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vm {

// A rectangle of the list's client area: left and top included, right and
// bottom excluded.
struct ListRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool operator==(const ListRect&) const = default;
};

// The gap between tiles and around the grid.
inline constexpr std::int32_t kImageListSpacing = 10;
// The tile widths the size slider chooses from (positions 1 to 5).
inline constexpr std::array<std::int32_t, 5> kImageListTileWidths{48, 64, 96, 128, 160};
inline constexpr std::int32_t kImageListInitialTileWidth = 96;
// Badges need room: narrower tiles show none.
inline constexpr std::int32_t kImageListBadgeMinimumWidth = 64;

// Colours as 0x00BBGGRR.
inline constexpr std::uint32_t kImageListBackground = 0x202020;
inline constexpr std::uint32_t kImageListFrameGrey = 0xA0A0A0;
inline constexpr std::uint32_t kImageListFooterText = 0x404040;
inline constexpr std::uint32_t kImageListSelectedFrame = 0x55A1FF;
inline constexpr std::array<std::uint32_t, 4> kImageListCursorStrong{0xFFA155, 0x55FFA1, 0xFF55A1, 0xA155FF};
inline constexpr std::array<std::uint32_t, 4> kImageListCursorLight{0xFFD185, 0x85FFD1, 0xFF85D1, 0xD185FF};
inline constexpr std::uint32_t kImageListDotFill = 0x55FFA1;
inline constexpr std::uint32_t kImageListDotOutline = 0x153F28;
inline constexpr std::uint32_t kImageListPairBadge = 0xFFFFFF;
inline constexpr std::uint32_t kImageListSharedBadge = 0x55FFA1;

// A COLORREF (0x00BBGGRR) as 0xRRGGBB.
constexpr std::uint32_t colourRefToRgb(std::uint32_t colour)
{
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// The tile height of a width: trunc(0.75 × width).
std::int32_t imageListTileHeight(std::int32_t width);
// The width that slider position `position` selects: held to 1 .. 5.
std::int32_t imageListTileWidthForSlider(std::int32_t position);
// The slider position of a width: 1 + its index among the first four
// entries, 5 for any other width.
std::int32_t imageListSliderPosition(std::int32_t width);

// The grid for one paint.
struct ImageListLayout {
    std::int32_t columns = 1;
    std::int32_t maxScroll = 0;
    std::int32_t scroll = 0; // lowered to maxScroll
    std::int32_t first = 0; // first visible position
    std::int32_t end = 0; // end of the visible positions (exclusive)
    std::int32_t tileWidth = 0;
    std::int32_t tileHeight = 0;
    std::int32_t count = 0; // displayed positions

    // The tile of position p (client coordinates, client top at 0).
    ListRect tile(std::int32_t position) const;
    // The position under a client point, or -1.
    std::int32_t hitTest(std::int32_t x, std::int32_t y) const;
    // Whether a position lies in first .. end (the end counts as inside).
    bool isNearVisible(std::int32_t position) const { return position >= first && position <= end; }
    // Whether the list's end is in sight (the footer is drawn).
    bool showsEnd() const { return end == count; }
    // The footer's line and the summary's line below it (20 pixels each),
    // for a client rectangle `client`.
    ListRect footerLine(const ListRect& client) const;
    ListRect summaryLine(const ListRect& client) const;
};

// The layout of `count` positions of width × height tiles in a client area
// of clientWidth × clientHeight scrolled to `scroll`.
ImageListLayout computeImageListLayout(std::int32_t clientWidth, std::int32_t clientHeight, std::int32_t tileWidth,
                                       std::int32_t tileHeight, std::int32_t count, std::int32_t scroll);

// Where a w × h thumbnail is drawn in `tile`: kept in proportion, centred,
// rounded to whole pixels. False (and `out` untouched) for a thumbnail
// without pixels.
bool fitThumbnail(const ListRect& tile, std::int32_t width, std::int32_t height, ListRect* out);

// The text of a tile whose thumbnail has not arrived: the path up to one
// character after its last dot (the whole path without a dot).
std::u16string missingThumbnailText(const std::u16string& path);

// The registration dot of a tile.
ListRect registrationDot(const ListRect& tile);

// One badge: its rectangle, fill and value.
struct ImageListBadge {
    ListRect area;
    std::uint32_t fill = 0;
    std::uint32_t value = 0;
};
// The text size of a badge's number.
struct BadgeTextSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
// The badges of a tile: the pair value (white), then the shared-point count
// above it; none on tiles narrower than 64, none for a value of 0.
// `sizes` are the measured text sizes of pair and shared.
std::vector<ImageListBadge> imageListBadges(const ListRect& tile, std::uint32_t pair, std::uint32_t shared,
                                            const BadgeTextSize& pairSize, const BadgeTextSize& sharedSize);

// The position of an image in the displayed list, searched from its end;
// the image index itself when it is not displayed.
std::int32_t imageListPositionOf(const std::vector<std::int32_t>& order, std::int32_t image);

// The scroll that brings a position into sight: min(maxScroll,
// (max(position, 0) / columns) × (height + 10) + 10).
std::int32_t imageListScrollTo(const ImageListLayout& layout, std::int32_t position);

} // namespace vm
