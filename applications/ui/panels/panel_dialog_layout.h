// The rules of the panel dialog, the modal dialog that asks for an
// operation's settings in one settings panel above OK (and Cancel): its
// two templates, the conversion of their dialog units into pixels, where
// the dialog opens (a remembered rectangle, else the template's place with
// the panel's measured height), how its buttons and panel follow a resize,
// the smallest size, and the remembered rectangle in the registry ("winRect"
// under "D-" + the translated panel name).
//
// A remembered rectangle is outside data: one whose width or height is not
// positive or exceeds the virtual screen counts as not stored, and one
// whose top strip no monitor holds keeps the template's position.
//
// Plain functions over values; the registry helpers touch the per-user
// hive and run on the user-interface thread.
#pragma once

#include "applications/ui/screen_areas.h"
#include "applications/ui/tree/paint_context.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm {

// --- Dialog units ---

// The dialog font's average character width and height in pixels: a
// dialog unit across is a quarter of the first, down an eighth of the
// second.
struct DialogFontMetrics {
    std::int32_t averageCharWidth = 0;
    std::int32_t height = 0;
};

// A control's place in a template, in dialog units.
struct DialogUnitRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Units to pixels, rounded half away from zero.
std::int32_t dialogUnitsToPixelsX(std::int32_t units, const DialogFontMetrics& font);
std::int32_t dialogUnitsToPixelsY(std::int32_t units, const DialogFontMetrics& font);
PaintRect dialogUnitsToPixels(const DialogUnitRect& rect, const DialogFontMetrics& font);

// --- Templates ---

inline constexpr std::int32_t kPanelDialogTemplateOkCancel = 328;
inline constexpr std::int32_t kPanelDialogTemplateOk = 403;

inline constexpr std::int32_t kPanelDialogOkId = 1;
inline constexpr std::int32_t kPanelDialogCancelId = 2;
inline constexpr std::int32_t kPanelDialogHeadingId = 1018;
inline constexpr std::int32_t kPanelDialogPlaceholderId = 1020;
inline constexpr std::int32_t kPanelDialogStackId = 1022;

// The flags every dialog's panel gets on top of the caller's.
inline constexpr std::uint32_t kPanelDialogPanelFlags = 0x1008000;

struct PanelDialogTemplate {
    std::int32_t id = 0;
    DialogUnitRect ok;
    bool hasCancel = false;
    DialogUnitRect cancel;
    DialogUnitRect heading;
    DialogUnitRect panelArea;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The template of that id; null for an unknown id.
const PanelDialogTemplate* findPanelDialogTemplate(std::int32_t id);

// --- Placement and resize ---

// The client height below the stack's top that is not panel.
inline constexpr std::int32_t kPanelDialogBelowStack = 60;
// The buttons' tops above the client bottom.
inline constexpr std::int32_t kPanelDialogButtonsAboveBottom = 33;
inline constexpr std::int32_t kPanelDialogMinWidth = 250;
inline constexpr std::int32_t kPanelDialogMinHeight = 240;
// A position is kept when a monitor holds this strip of the window's top.
inline constexpr std::int32_t kPanelDialogTopStrip = 30;

// The smallest rectangle holding every monitor; all zero without any.
ScreenRect virtualScreenOf(std::span<const ScreenRect> monitors);

// Whether a remembered rectangle may be used: width and height positive
// and neither larger than the virtual screen's (nothing passes without a
// monitor).
bool isUsableStoredRect(const ScreenRect& stored, std::span<const ScreenRect> monitors);

// Whether some monitor overlaps the top strip of `window`.
bool monitorHoldsTopStrip(const ScreenRect& window, std::span<const ScreenRect> monitors);

struct PanelDialogPlacementInput {
    // The window as the template made it, in screen coordinates, and its
    // client height.
    ScreenRect window;
    std::int32_t clientHeight = 0;
    // The stack's top in the client and the first panel's measured height.
    std::int32_t stackTop = 0;
    std::int32_t panelHeight = 0;
    // The remembered rectangle as read (checked here).
    std::optional<ScreenRect> stored;
    bool resizableHorizontally = true;
    bool resizableVertically = true;
    // 0 means automatic.
    std::int32_t initialWidth = 0;
    std::int32_t initialHeight = 0;
    std::vector<ScreenRect> monitors;
};

// The window rectangle the dialog opens at (screen coordinates).
ScreenRect placePanelDialog(const PanelDialogPlacementInput& input);

struct PanelDialogLayout {
    PaintRect ok;
    PaintRect cancel;
    PaintRect stack;
};

// The buttons (sizes kept, OK alone or OK and Cancel as a group centred,
// tops 33 above the bottom) and the stack (left and top kept, client wide,
// ending 60 above the bottom) for a client of that size. `current` gives
// the buttons' sizes, the gap between them and the stack's corner.
PanelDialogLayout layoutPanelDialog(const PanelDialogLayout& current, bool hasCancel, std::int32_t clientWidth,
                                    std::int32_t clientHeight);

// The sizes a drag may give the window: a dimension that may not change
// keeps the current one, else at least the minimum.
struct DialogSizeLimits {
    PaintSize minimum;
    PaintSize maximum;
};
inline constexpr std::int32_t kDialogSizeUnlimited = 16777215;
DialogSizeLimits panelDialogSizeLimits(const PaintSize& current, bool resizableHorizontally, bool resizableVertically);

// --- The remembered rectangle ---

inline constexpr char16_t kPanelDialogRectValue[] = u"winRect";
inline constexpr std::size_t kStoredRectBytes = 16;

// "D-" + the panel name.
std::u16string panelDialogRegistryKey(std::u16string_view panelName);

// Left, top, right, bottom as signed 32-bit little-endian words; anything
// but 16 bytes reads as nothing.
std::array<std::uint8_t, kStoredRectBytes> encodeStoredRect(const ScreenRect& rect);
std::optional<ScreenRect> decodeStoredRect(std::span<const std::uint8_t> bytes);

// The per-user "winRect" of that panel name as stored (unchecked);
// nothing when missing or not 16 bytes.
std::optional<ScreenRect> readPanelDialogRect(std::u16string_view panelName);
// Stores it, creating the key; true when stored.
bool writePanelDialogRect(std::u16string_view panelName, const ScreenRect& rect);

} // namespace vm
