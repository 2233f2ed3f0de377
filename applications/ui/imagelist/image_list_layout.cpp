/*
 * Computes where everything in the image list lies, from client size, tile size, count and scroll.
 * computeImageListLayout() comes first: it fixes the columns, scroll limit and visible range that
 * the layout's tile, hit-test and footer methods then rely on. Rows start 33 pixels below the
 * unscrolled top, and that offset must stay the same in drawing and hit testing. Products are
 * formed in 64 bits and clamped on the way out, so huge counts do not wrap.
 */
#include "applications/ui/imagelist/image_list_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vm {

namespace {

std::int32_t clampToInt32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace

std::int32_t imageListTileHeight(std::int32_t width)
{
    // The fraction is cut off: 96 gives 72, and 49 gives 36 from 36.75.
    return static_cast<std::int32_t>(static_cast<double>(width) * 0.75);
}

std::int32_t imageListTileWidthForSlider(std::int32_t position)
{
    const std::int32_t index = std::clamp(position, 1, 5);
    return kImageListTileWidths[static_cast<std::size_t>(index - 1)];
}

std::int32_t imageListSliderPosition(std::int32_t width)
{
    // The fifth width is not compared, since it shares the answer 5 with widths that are not in
    // the table.
    for (std::size_t i = 0; i < 4; ++i) {
        if (kImageListTileWidths[i] == width)
            return static_cast<std::int32_t>(i) + 1;
    }
    return 5;
}

ImageListLayout computeImageListLayout(std::int32_t clientWidth, std::int32_t clientHeight, std::int32_t tileWidth,
                                       std::int32_t tileHeight, std::int32_t count, std::int32_t scroll)
{
    ImageListLayout layout;
    // At least 1, so that the steps below are positive and can be divided by.
    layout.tileWidth = std::max(tileWidth, 1);
    layout.tileHeight = std::max(tileHeight, 1);
    layout.count = std::max(count, 0);
    const std::int64_t stepX = std::int64_t{layout.tileWidth} + kImageListSpacing;
    const std::int64_t stepY = std::int64_t{layout.tileHeight} + kImageListSpacing;
    // One column remains however narrow the client is; the layout's methods divide by it. A width
    // of 500 with 96-pixel tiles gives 490 / 106 = 4.
    layout.columns = clampToInt32(std::max<std::int64_t>(1, (std::int64_t{clientWidth} - kImageListSpacing) / stepX));
    const std::int64_t rows = (std::int64_t{layout.count} + layout.columns - 1) / layout.columns;
    // 20 tiles of 96 x 72 in 4 columns make 5 rows of 82; a client height of 400 gives 410 - 400 +
    // 183 = 193. At this limit the footer starts 140 pixels above the client's bottom and the
    // summary line ends 100 above it.
    layout.maxScroll = clampToInt32(std::max<std::int64_t>(0, stepY * rows - clientHeight + 183));
    layout.scroll = std::min(scroll, layout.maxScroll);
    // 23 is the 33-pixel top offset less the gap of 10. With 72-pixel tiles, row 0 ends at 105 -
    // scroll, and at scroll 105 the quotient (105 - 23) / 82 becomes 1, just as that row leaves
    // the view.
    std::int64_t first = std::int64_t{layout.columns} * ((std::int64_t{layout.scroll} - 23) / stepY);
    // A low client can scroll past the last row: at height 100 the example's limit is 493, which
    // gives 4 * 5 = 20 for 20 tiles, so 19 is used. An empty list gives -1, raised to 0 next.
    if (first >= layout.count)
        first = std::int64_t{layout.count} - 1;
    first = std::max<std::int64_t>(first, 0);
    layout.first = clampToInt32(first);
    // The height in rows, rounded up, plus one for a first row that is partly scrolled out: 400
    // gives 563 / 82 = 6.
    const std::int64_t visibleRows = std::max<std::int64_t>(0, (std::int64_t{clientHeight} + 2 * stepY - 1) / stepY);
    layout.end = clampToInt32(std::min<std::int64_t>(layout.count, first + layout.columns * visibleRows));
    return layout;
}

ListRect ImageListLayout::tile(std::int32_t position) const
{
    const std::int64_t column = position % columns;
    const std::int64_t row = position / columns;
    ListRect r;
    // With 4 columns of 96 x 72 tiles and scroll 0, position 5 is column 1, row 1: left 116, top
    // 115.
    r.left = clampToInt32(kImageListSpacing + column * (std::int64_t{tileWidth} + kImageListSpacing));
    r.top = clampToInt32(row * (std::int64_t{tileHeight} + kImageListSpacing) - scroll + 33);
    r.right = r.left + tileWidth;
    r.bottom = r.top + tileHeight;
    return r;
}

std::int32_t ImageListLayout::hitTest(std::int32_t x, std::int32_t y) const
{
    const std::int64_t stepX = std::int64_t{tileWidth} + kImageListSpacing;
    const std::int64_t stepY = std::int64_t{tileHeight} + kImageListSpacing;
    const std::int64_t u = std::int64_t{x} - kImageListSpacing;
    const std::int64_t v = std::int64_t{y} + scroll - 33;
    // Negative offsets are refused first, because division rounds toward zero and would put them
    // in column or row 0. The remainders refuse points in the gaps.
    if (u < 0 || v < 0 || u / stepX >= columns || u % stepX >= tileWidth || v % stepY >= tileHeight)
        return -1;
    // Reverses tile(): point (120, 120) gives u 110 and v 87, so column 1, row 1 and position 5
    // with 4 columns.
    const std::int64_t position = u / stepX + (v / stepY) * columns;
    return position < count ? static_cast<std::int32_t>(position) : -1;
}

ListRect ImageListLayout::footerLine(const ListRect& client) const
{
    // Counts rows up to the last visible position, so the line lies below the list's last row only
    // when showsEnd() holds.
    const std::int64_t rows = end > 0 ? (std::int64_t{end} - 1) / columns + 1 : 0;
    ListRect r;
    r.left = client.left + kImageListSpacing;
    r.top = clampToInt32(rows * (std::int64_t{tileHeight} + kImageListSpacing) + client.top - scroll + 43);
    r.right = client.right;
    r.bottom = r.top + 20;
    return r;
}

ListRect ImageListLayout::summaryLine(const ListRect& client) const
{
    ListRect r = footerLine(client);
    r.top += 20;
    r.bottom += 20;
    return r;
}

bool fitThumbnail(const ListRect& tile, std::int32_t width, std::int32_t height, ListRect* out)
{
    if (!out || width <= 0 || height < 0)
        return false;
    // A height of 0 is treated as square, which avoids dividing by zero.
    const double aspect = height == 0 ? 1.0 : static_cast<double>(width) / height;
    const std::int32_t w = tile.width();
    const std::int32_t h = tile.height();
    ListRect r = tile;
    // The tile is wider than the thumbnail needs, so the height is filled: 100 x 200 in a 96 x 72
    // tile is drawn 36 wide, 30 pixels in from the left.
    if (w > h * aspect) {
        const auto drawn = static_cast<std::int32_t>(h * aspect + 0.5);
        r.left = tile.left + (w - drawn) / 2;
        r.right = r.left + drawn;
    } else {
        const double scaled = w / aspect + 0.5;
        // Otherwise the width is filled: 400 x 200 is drawn 48 high, 12 pixels down. An exact fit
        // gives 72.5 and is held to the tile's height.
        const auto drawn = static_cast<std::int32_t>(std::min<double>(scaled, h));
        r.top = tile.top + (h - drawn) / 2;
        r.bottom = r.top + drawn;
    }
    *out = r;
    return true;
}

std::u16string missingThumbnailText(const std::u16string& path)
{
    const std::size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos)
        return path;
    // "b.jpg" becomes "b.j"; the minimum covers a path that ends in its dot.
    return path.substr(0, std::min(path.size(), dot + 2));
}

ListRect registrationDot(const ListRect& tile)
{
    return ListRect{tile.right - 9, tile.top + 3, tile.right - 3, tile.top + 9};
}

std::vector<ImageListBadge> imageListBadges(const ListRect& tile, std::uint32_t pair, std::uint32_t shared,
                                            const BadgeTextSize& pairSize, const BadgeTextSize& sharedSize)
{
    std::vector<ImageListBadge> badges;
    if (tile.width() < kImageListBadgeMinimumWidth)
        return badges;
    std::int32_t right = tile.right - 2;
    std::int32_t bottom = tile.bottom - 2;
    // Badges stack upward from the tile's bottom-right corner, 2 pixels apart. A value of 0
    // returns before `bottom` moves, so without a pair badge the shared count takes the lowest
    // place.
    const auto add = [&](std::uint32_t value, std::uint32_t fill, const BadgeTextSize& size) {
        if (value == 0)
            return;
        ImageListBadge badge;
        badge.area = ListRect{right - size.width - 5, bottom - size.height - 6, right, bottom};
        badge.fill = fill;
        badge.value = value;
        badges.push_back(badge);
        bottom = badge.area.top - 2;
    };
    add(pair, kImageListPairBadge, pairSize);
    add(shared, kImageListSharedBadge, sharedSize);
    return badges;
}

std::int32_t imageListPositionOf(const std::vector<std::int32_t>& order, std::int32_t image)
{
    // Testing before decrementing keeps the unsigned index from wrapping and covers an empty list.
    for (std::size_t i = order.size(); i-- > 0;) {
        if (order[i] == image)
            return static_cast<std::int32_t>(i);
    }
    return image;
}

std::int32_t imageListScrollTo(const ImageListLayout& layout, std::int32_t position)
{
    // Needs columns of at least 1, as computeImageListLayout() ensures. Position 5 in 4 columns of
    // 72-pixel tiles gives 82 + 10 = 92, which puts the tile's top at 23 unless maxScroll is
    // lower.
    const std::int64_t row = std::max(position, 0) / layout.columns;
    return clampToInt32(
        std::min<std::int64_t>(layout.maxScroll, row * (std::int64_t{layout.tileHeight} + kImageListSpacing) + 10));
}

} // namespace vm
