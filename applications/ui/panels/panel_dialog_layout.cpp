/*
 * Turns dialog templates into pixels, decides where a panel dialog opens and how it follows a
 * resize, and stores its rectangle in the registry. A rectangle read back is only decoded;
 * placePanelDialog later checks its size against the joined monitors and the resulting position
 * against each single monitor. Placement arithmetic runs in 64 bits and is clamped at the end,
 * because remembered edges can hold any 32-bit value. No state is kept between calls apart from
 * the registry value.
 */
#include "applications/ui/panels/panel_dialog_layout.h"

#include "platform/registry.h"

#include <algorithm>
#include <cstdlib>

namespace vm {

namespace {

// units × base ÷ divisor, rounded half away from zero, in 64 bits so no
// template value overflows.
std::int32_t scaleUnits(std::int32_t units, std::int32_t base, std::int64_t divisor)
{
    // Negative products are negated before half is added, since integer division truncates toward
    // zero. With base 7 and divisor 4, 81 units give 567, then 569 / 4 = 142, and -81 units give
    // -142.
    const std::int64_t product = std::int64_t{units} * base;
    const std::int64_t half = divisor / 2;
    const std::int64_t scaled = product >= 0 ? (product + half) / divisor : -((-product + half) / divisor);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(scaled, INT32_MIN, INT32_MAX));
}

// Widened before subtracting: two arbitrary 32-bit edges can lie further apart than 32 signed bits
// can hold.
std::int64_t extent(std::int32_t low, std::int32_t high) { return std::int64_t{high} - low; }

std::int32_t clampToInt(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// The single-button entry leaves its Cancel rectangle zero, so hasCancel must be tested before
// that rectangle is used.
constexpr PanelDialogTemplate kTemplates[] = {
    {kPanelDialogTemplateOkCancel,
     {81, 129, 50, 14},
     true,
     {135, 129, 50, 14},
     {7, 7, 253, 17},
     {0, 30, 267, 85},
     267,
     150},
    {kPanelDialogTemplateOk, {108, 135, 82, 14}, false, {}, {7, 7, 279, 35}, {7, 44, 267, 85}, 293, 156},
};

PaintRect moved(const PaintRect& rect, std::int32_t left, std::int32_t top)
{
    return {left, top, left + rect.width(), top + rect.height()};
}

} // namespace

std::int32_t dialogUnitsToPixelsX(std::int32_t units, const DialogFontMetrics& font)
{
    return scaleUnits(units, font.averageCharWidth, 4);
}

std::int32_t dialogUnitsToPixelsY(std::int32_t units, const DialogFontMetrics& font)
{
    return scaleUnits(units, font.height, 8);
}

PaintRect dialogUnitsToPixels(const DialogUnitRect& rect, const DialogFontMetrics& font)
{
    const std::int32_t left = dialogUnitsToPixelsX(rect.x, font);
    const std::int32_t top = dialogUnitsToPixelsY(rect.y, font);
    // The size is converted apart from the position, so equal controls stay equal wherever they
    // stand. With a character width of 7, x 81 and width 50 give 142 + 88 = 230, while converting
    // the right edge 131 directly would give 229.
    return {left, top, left + dialogUnitsToPixelsX(rect.width, font), top + dialogUnitsToPixelsY(rect.height, font)};
}

const PanelDialogTemplate* findPanelDialogTemplate(std::int32_t id)
{
    for (const PanelDialogTemplate& entry : kTemplates)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

ScreenRect virtualScreenOf(std::span<const ScreenRect> monitors)
{
    if (monitors.empty())
        return {};
    // Starting from a real monitor rather than from zeros keeps the origin out of the union when
    // no monitor touches it.
    ScreenRect all = monitors.front();
    for (const ScreenRect& monitor : monitors) {
        all.left = std::min(all.left, monitor.left);
        all.top = std::min(all.top, monitor.top);
        all.right = std::max(all.right, monitor.right);
        all.bottom = std::max(all.bottom, monitor.bottom);
    }
    return all;
}

// Judges the size alone; whether the position can be reached is left to monitorHoldsTopStrip.
// Without monitors the screen extents are 0, which no positive width can satisfy.
bool isUsableStoredRect(const ScreenRect& stored, std::span<const ScreenRect> monitors)
{
    const ScreenRect screen = virtualScreenOf(monitors);
    const std::int64_t width = extent(stored.left, stored.right);
    const std::int64_t height = extent(stored.top, stored.bottom);
    return width > 0 && height > 0 && width <= extent(screen.left, screen.right) &&
           height <= extent(screen.top, screen.bottom);
}

bool monitorHoldsTopStrip(const ScreenRect& window, std::span<const ScreenRect> monitors)
{
    const std::int64_t stripBottom = std::int64_t{window.top} + kPanelDialogTopStrip;
    for (const ScreenRect& monitor : monitors) {
        // The strict comparison means that touching edges do not count, while a single shared
        // pixel column does. A window without width never passes.
        const bool across = std::max(window.left, monitor.left) < std::min(window.right, monitor.right);
        const bool down = std::max<std::int64_t>(window.top, monitor.top) <
                          std::min<std::int64_t>(stripBottom, monitor.bottom);
        if (across && down)
            return true;
    }
    return false;
}

ScreenRect placePanelDialog(const PanelDialogPlacementInput& input)
{
    std::optional<ScreenRect> stored = input.stored;
    if (stored && !isUsableStoredRect(*stored, input.monitors))
        stored.reset();

    std::int64_t left = input.window.left;
    std::int64_t top = input.window.top;
    std::int64_t width = extent(input.window.left, input.window.right);
    std::int64_t height = extent(input.window.top, input.window.bottom);
    // The remembered position applies even in a dimension that cannot be resized; only the
    // remembered size depends on the resizable flags below.
    if (stored) {
        left = stored->left;
        top = stored->top;
    }
    if (stored && input.resizableHorizontally)
        width = extent(stored->left, stored->right);
    else if (input.initialWidth > 0)
        width = input.initialWidth;
    // Automatic height is the frame (window minus client) plus the stack's top, the panel and the
    // fixed part below. A window of 300 with client 270, stack top 70 and panel 200 gives 30 + 70
    // + 200 + 60 = 360.
    if (stored && input.resizableVertically)
        height = extent(stored->top, stored->bottom);
    else if (input.initialHeight >= 1)
        height = input.initialHeight;
    else
        height = height - input.clientHeight + std::int64_t{input.stackTop} + input.panelHeight +
                 kPanelDialogBelowStack;

    ScreenRect placed{clampToInt(left), clampToInt(top), clampToInt(left + width), clampToInt(top + height)};
    // Only the position falls back to the template's; the width and height chosen above are kept.
    // With no monitors this branch is always taken.
    if (!monitorHoldsTopStrip(placed, input.monitors))
        placed = {input.window.left, input.window.top, clampToInt(input.window.left + width),
                  clampToInt(input.window.top + height)};
    return placed;
}

PanelDialogLayout layoutPanelDialog(const PanelDialogLayout& current, bool hasCancel, std::int32_t clientWidth,
                                    std::int32_t clientHeight)
{
    PanelDialogLayout layout;
    const std::int32_t top = clientHeight - kPanelDialogButtonsAboveBottom;
    // The group runs from OK's left to Cancel's right, so it includes the gap. With OK at 100 to
    // 175, Cancel at 181 to 256 and a client of 400, the group is 156 wide, OK moves to 122 and
    // Cancel to 122 + 81 = 203.
    const std::int32_t groupWidth = hasCancel ? current.cancel.right - current.ok.left : current.ok.width();
    const std::int32_t left = (clientWidth - groupWidth) / 2;
    layout.ok = moved(current.ok, left, top);
    if (hasCancel)
        layout.cancel = moved(current.cancel, left + (current.cancel.left - current.ok.left), top);
    // The maximum keeps the bottom from rising above the top in a very low client: with top 44 and
    // height 90 the bottom is 44, not 30.
    layout.stack = {current.stack.left, current.stack.top, current.stack.left + clientWidth,
                    std::max(current.stack.top, clientHeight - kPanelDialogBelowStack)};
    return layout;
}

DialogSizeLimits panelDialogSizeLimits(const PaintSize& current, bool resizableHorizontally, bool resizableVertically)
{
    DialogSizeLimits limits;
    // A fixed dimension gets the same value as minimum and maximum, which leaves a drag no room in
    // it.
    limits.minimum = {resizableHorizontally ? kPanelDialogMinWidth : current.width,
                      resizableVertically ? kPanelDialogMinHeight : current.height};
    limits.maximum = {resizableHorizontally ? kDialogSizeUnlimited : current.width,
                      resizableVertically ? kDialogSizeUnlimited : current.height};
    return limits;
}

std::u16string panelDialogRegistryKey(std::u16string_view panelName)
{
    std::u16string key = u"D-";
    key.append(panelName);
    return key;
}

std::array<std::uint8_t, kStoredRectBytes> encodeStoredRect(const ScreenRect& rect)
{
    std::array<std::uint8_t, kStoredRectBytes> bytes{};
    const std::int32_t words[] = {rect.left, rect.top, rect.right, rect.bottom};
    for (std::size_t i = 0; i < 4; ++i) {
        // The unsigned copy keeps the bit pattern of negative edges, and shifting makes the byte
        // order independent of the machine: 300 is stored as 2C 01 00 00 and -8 as F8 FF FF FF.
        const auto word = static_cast<std::uint32_t>(words[i]);
        for (std::size_t b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return bytes;
}

std::optional<ScreenRect> decodeStoredRect(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != kStoredRectBytes)
        return std::nullopt;
    std::int32_t words[4];
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t word = 0;
        // Each byte is widened to unsigned 32 bits before the shift; a promoted signed int could
        // overflow when the top byte moves up by 24.
        for (std::size_t b = 0; b < 4; ++b)
            word |= std::uint32_t{bytes[i * 4 + b]} << (8 * b);
        words[i] = static_cast<std::int32_t>(word);
    }
    return ScreenRect{words[0], words[1], words[2], words[3]};
}

std::optional<ScreenRect> readPanelDialogRect(std::u16string_view panelName)
{
    std::vector<std::uint8_t> bytes;
    // The temporary key string lives until the end of the full expression, so its c_str() stays
    // valid during the call.
    if (!readAppRegistrySubkeyBinary(panelDialogRegistryKey(panelName).c_str(), kPanelDialogRectValue, &bytes))
        return std::nullopt;
    return decodeStoredRect(bytes);
}

bool writePanelDialogRect(std::u16string_view panelName, const ScreenRect& rect)
{
    const auto bytes = encodeStoredRect(rect);
    return writeAppRegistrySubkeyBinary(panelDialogRegistryKey(panelName).c_str(), kPanelDialogRectValue, bytes.data(),
                                        bytes.size());
}

} // namespace vm
