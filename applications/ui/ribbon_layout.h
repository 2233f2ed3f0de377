// The ribbon's layout, free of Qt: the categories with their panels and
// elements, the application menu, the tab row and the keyboard
// accelerators, read from the ribbon document the window carries
// (applications/frame/ribbon/ribbon.xml). The ribbon widget builds itself
// from this; the texts of an element's description and tooltip come from
// its command's string, not from here.
//
// The document:
//   <ribbon>
//     <applicationMenu> ELEMENT... </applicationMenu>
//     <tabRow> ELEMENT... </tabRow>
//     <category id="N" label="WORKFLOW" [contextSlot="0..3" colour="#RRGGBB"]>
//       <panel label="2. Process"> ELEMENT... </panel>
//     </category>
//     <accelerators> <key id="N" keys="Ctrl+N"/>... </accelerators>
//   </ribbon>
// ELEMENT is one of <button size="large|small">, <check>, <combo>,
// <slider>, <menuButton>, <label>, each with id="N" (decimal, 1 to 65535;
// 0 or absent only for a label), name="ID_..." (absent for a label) and
// label="...". A combo or menu button holds <item id="N" name="ID_..."
// label="..."/> children (a combo's items may have no id), a slider has
// min, max and value.
#pragma once

#include "platform/hresult.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

enum class RibbonElementKind : std::uint8_t {
    LargeButton,
    SmallButton,
    Check,
    Combo,
    Slider,
    MenuButton,
    Label,
};

// "largeButton", "smallButton", "check", "combo", "slider", "menuButton",
// "label".
const char* ribbonElementKindName(RibbonElementKind kind);

struct RibbonLayoutElement {
    // 0: an element without a command (a label).
    std::uint32_t id = 0;
    // The command's resource name, "ID_..."; empty for a label.
    std::string name;
    RibbonElementKind kind = RibbonElementKind::SmallButton;
    // The label as written, "&" access-key marks included.
    std::u16string label;
    // A combo's choices or a menu button's entries.
    std::vector<RibbonLayoutElement> items;
    // A slider's range and start value.
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t value = 0;
};

struct RibbonLayoutPanel {
    std::u16string label;
    std::vector<RibbonLayoutElement> elements;
};

struct RibbonLayoutCategory {
    // The category's resource id (0: none).
    std::uint32_t id = 0;
    std::u16string label;
    // -1: a main category, always shown; 0 to 3: a context category shown
    // only while its slot's owner asks for it.
    std::int32_t contextSlot = -1;
    // A context category's tab colour, 0xRRGGBB.
    std::uint32_t colour = 0;
    std::vector<RibbonLayoutPanel> panels;
};

struct RibbonAccelerator {
    std::uint32_t id = 0;
    // One key sequence in Qt's portable text ("Ctrl+Shift+S", "F6").
    std::string keys;
};

struct RibbonLayout {
    std::vector<RibbonLayoutElement> applicationMenu;
    std::vector<RibbonLayoutElement> tabRow;
    std::vector<RibbonLayoutCategory> categories;
    std::vector<RibbonAccelerator> accelerators;
};

// Reads the document. E_INVALIDARG (with nothing kept) for a document that
// is not well formed, an unknown element or attribute value, an id out of
// range, a context slot outside 0 to 3, or nesting deeper than the shape
// above.
HRESULT parseRibbonLayout(std::string_view xml, RibbonLayout& out);

// Every element with a command, in document order: the application menu,
// the tab row, then each category's panels, items after their element.
std::vector<const RibbonLayoutElement*> ribbonCommandElements(const RibbonLayout& layout);

} // namespace vm
