// The ribbon's texts, free of Qt: an element's description and tooltip
// taken from the localised string of its command (description on the first
// line, tooltip on the second), the answer to a tooltip request, the steps
// that place, show and remove the notification button in the tab row, and
// the re-labelling of a whole ribbon from a language's "ribbon" table.
//
// The ribbon widget keeps its own elements; it mirrors the parts these rules
// read and write in the plain structs below and copies the results back.
// User-interface thread only.
#pragma once

#include "applications/core/localisation/string_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kAboutCommandId = 57664;
inline constexpr std::uint32_t kNotificationButtonId = 33186;
// The tab row's small-button image list (16 x 16 images) and the icon the
// notification button starts with.
inline constexpr std::uint32_t kSmallButtonImageList = 319;
inline constexpr std::int32_t kNotificationStartIcon = 80;

struct RibbonElementTexts {
    std::u16string description;
    std::u16string tooltip;
};

// A tooltip line as shown: "&&" stands for one "&", a single "&" (an
// access-key mark) disappears; blanks trimmed at both ends.
std::u16string tooltipLineText(std::u16string_view line);

// Splits a command string: the trimmed first line is the description, the
// second line through tooltipLineText the tooltip. Without a line break the
// tooltip is empty.
RibbonElementTexts splitCommandString(std::u16string_view text);

// The element texts of a command id: its localised string (translation
// table first, then the string resources, decorated in translator mode).
// Ids 0 and 0xFFFFFFFF, and ids without a string, give empty texts.
RibbonElementTexts loadRibbonElementTexts(std::uint32_t commandId);

// What a ribbon element carries for its tooltip.
struct RibbonTooltipElement {
    std::uint32_t commandId = 0;
    // Whether the element takes its texts from its command's string.
    bool textsFromCommand = true;
    RibbonElementTexts texts;
};

// Refreshes the element's texts from its command id; elements that keep
// their own texts, and ids 0 and 0xFFFFFFFF, are left as they are.
void reloadRibbonElementTexts(RibbonTooltipElement& element);

// The state of the bar when its tooltip control asks for a text.
struct RibbonTooltipRequest {
    bool tooltipsEnabled = true;
    bool hasTooltipWindow = true;
    // The request comes from the bar's own tooltip window.
    bool fromTooltipWindow = true;
    bool popupMenuActive = false;
    // Whether the bar shows descriptions below the tooltip line.
    bool showsDescriptions = true;
    // The element under the cursor, or null.
    RibbonTooltipElement* hit = nullptr;
};

struct RibbonTooltipAnswer {
    // False: the platform's own handling goes on.
    bool handled = false;
    // False: nothing is shown.
    bool show = false;
    std::u16string text;
    std::u16string description;
};

// Reloads the hit element's texts and answers the request. An element
// without a tooltip line shows its description as the text (and then no
// separate description).
RibbonTooltipAnswer answerRibbonTooltip(const RibbonTooltipRequest& request);

// --- The notification button in the tab row ---

struct TabRowElement {
    std::uint32_t commandId = 0;
    std::u16string text;
    bool visible = true;
    // An icon of the small-button image list the element owns, or none.
    std::optional<std::int32_t> ownedIcon;
    // The image-list image shown instead (-1: none).
    std::int32_t imageIndex = -1;
};

struct TabRowGroup {
    std::vector<TabRowElement> elements;
};

// The bar's element under the cursor and the one held pressed, as indices
// into the tab row (-1: none).
struct TabRowTracking {
    std::int32_t highlighted = -1;
    std::int32_t pressed = -1;
};

// The notification button: the existing one, else a new one (no text, no
// image, visible, icon kNotificationStartIcon) moved to the About button's
// place. Null when the icon cannot be had.
TabRowElement* ensureNotificationButton(TabRowGroup& group);

// Gives the button the icon at `index` of the small-button image list,
// letting go of the one it owned; a negative index leaves it without an
// icon and answers false.
bool setNotificationIcon(TabRowElement& button, std::int32_t index);

// Swaps the notification button with the About button; when either is
// missing nothing moves. Returns whether they swapped.
bool moveToAboutPlace(TabRowGroup& group);

// Removes the first notification button: the bar forgets it as its
// highlighted and pressed element (later indices shift down). A group
// without one is left unchanged; returns whether one was removed.
bool removeNotificationButton(TabRowGroup& group, TabRowTracking& tracking);

// Shows the newest notification on the button (made when missing), its
// text and icon; with none the button goes. False when the button could
// not be made or given the icon.
struct NewestNotification {
    std::u16string text;
    std::int32_t iconIndex = kNotificationStartIcon;
};
bool showNewestNotification(TabRowGroup& group, TabRowTracking& tracking, const NewestNotification* newest);

// --- Re-labelling from a language's "ribbon" table ---

struct RibbonTextElement {
    // 0: the element has no command id.
    std::uint32_t commandId = 0;
    std::u16string label;
    // The entries of a button group or of a button's menu.
    std::vector<RibbonTextElement> subElements;
};

struct RibbonTextPanel {
    std::u16string name;
    // The text of the panel's button while the panel is collapsed.
    std::u16string collapsedText;
    std::vector<RibbonTextElement> elements;
};

struct RibbonTextCategory {
    // 0: the category has no resource id.
    std::uint32_t resourceId = 0;
    std::u16string text;
    std::vector<RibbonTextPanel> panels;
};

struct RibbonTextBar {
    // The application button's category.
    RibbonTextCategory mainCategory;
    std::vector<RibbonTextCategory> categories;
};

// Re-labels the bar from the table (a language's "ribbon" child). Category
// keys are the resource id in decimal, else "category%d" by position;
// panels are "panel%d"; elements take their command id in decimal, else
// "label%d" numbered by `labelCounter` across the whole ribbon. A missing
// text leaves the old one. Nothing happens for a null table.
void applyRibbonTexts(IStringTable* ribbonTable, RibbonTextBar& bar, std::uint32_t& labelCounter);

} // namespace vm
