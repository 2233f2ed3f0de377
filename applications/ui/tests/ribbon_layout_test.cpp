/*
 * Checks the ribbon parser on small documents held in memory, then compares the window's own
 * ribbon document with tables of expected ids, labels, places, kinds and keys. The parser tests
 * hand text straight to parseRibbonLayout and look at the layout or at the refusal. The window
 * tests share a fixture that parses the document anew for each test and flattens it into a list of
 * placements, which they then search by command id. Those placements point into the parsed layout,
 * so the layout has to stay unchanged once the list is built. The string resources come in by id,
 * to settle which elements have texts.
 */
#include "applications/ui/ribbon_layout.h"

#include "applications/ui/ribbon_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace vm {
namespace {

// Holds at least one element of each of the seven kinds, plus a category with and one without a
// context slot. Two tests rely on its ids and their order, so an element added here changes the
// expected values in both. The XML declaration follows the opening parenthesis directly because
// nothing, not even a line break, may come before it in a document.
constexpr const char* kSmallRibbon = R"(<?xml version="1.0" encoding="utf-8"?>
<ribbon>
  <applicationMenu>
    <button id="57600" name="ID_FILE_NEW" label="&amp;New"/>
  </applicationMenu>
  <tabRow>
    <label id="32994" name="ID_DISABLED" label="Product"/>
    <menuButton id="32922" name="ID_VIEW_LAYOUT" label="Layout">
      <item id="32890" name="ID_LAYOUT_1" label="Single View"/>
    </menuButton>
  </tabRow>
  <category label="WORKFLOW">
    <panel label="2. Process">
      <button id="32908" name="ID_REGISTER_IMAGES" label="Align Images" size="large"/>
      <check id="32995" name="ID_VIEW3D_CAMERA_ENABLE" label="Enabled"/>
      <label label="Sort by"/>
    </panel>
    <panel label="Empty"/>
  </category>
  <category id="32921" label="SCÈNE" contextSlot="2" colour="#1f80C0">
    <panel label="Cameras">
      <slider id="32997" name="ID_VIEW3D_CAMERA_SCALE" label="Camera Scale" min="1" max="11" value="1"/>
      <combo id="32973" name="ID_SCENE_SOURCE" label="Component">
        <item label="First"/>
        <item id="40000" name="ID_CHOICE" label="Second"/>
      </combo>
    </panel>
  </category>
  <accelerators>
    <key id="57600" keys="Ctrl+N"/>
    <key id="32908" keys="F6"/>
  </accelerators>
</ribbon>
)";

TEST(RibbonLayoutParse, ReadsTheWholeShape)
{
    RibbonLayout layout;
    ASSERT_EQ(S_OK, parseRibbonLayout(kSmallRibbon, layout));

    ASSERT_EQ(1u, layout.applicationMenu.size());
    EXPECT_EQ(57600u, layout.applicationMenu[0].id);
    EXPECT_EQ("ID_FILE_NEW", layout.applicationMenu[0].name);
    // The XML entity is decoded, but the ampersand that marks the access key stays in the label.
    // Code that compares visible texts has to strip it, as withoutAccessKeys does below.
    EXPECT_EQ(u"&New", layout.applicationMenu[0].label);
    // The button has no size attribute, and small is what it gets then.
    EXPECT_EQ(RibbonElementKind::SmallButton, layout.applicationMenu[0].kind);

    ASSERT_EQ(2u, layout.tabRow.size());
    EXPECT_EQ(RibbonElementKind::Label, layout.tabRow[0].kind);
    EXPECT_EQ(32994u, layout.tabRow[0].id);
    const RibbonLayoutElement& layouts = layout.tabRow[1];
    EXPECT_EQ(RibbonElementKind::MenuButton, layouts.kind);
    ASSERT_EQ(1u, layouts.items.size());
    EXPECT_EQ(32890u, layouts.items[0].id);
    EXPECT_EQ(u"Single View", layouts.items[0].label);

    ASSERT_EQ(2u, layout.categories.size());
    const RibbonLayoutCategory& workflow = layout.categories[0];
    // This category states neither id nor slot. Zero stands for no id and -1 for no slot; the last
    // test in the file finds the main categories by that negative slot.
    EXPECT_EQ(0u, workflow.id);
    EXPECT_EQ(-1, workflow.contextSlot);
    ASSERT_EQ(2u, workflow.panels.size());
    EXPECT_EQ(u"2. Process", workflow.panels[0].label);
    ASSERT_EQ(3u, workflow.panels[0].elements.size());
    EXPECT_EQ(RibbonElementKind::LargeButton, workflow.panels[0].elements[0].kind);
    EXPECT_EQ(RibbonElementKind::Check, workflow.panels[0].elements[1].kind);
    // A label may be pure text, as "Sort by" is here: its id is zero and its name empty.
    EXPECT_EQ(0u, workflow.panels[0].elements[2].id);
    EXPECT_TRUE(workflow.panels[0].elements[2].name.empty());
    // A panel without elements is kept, so the panel count matches the document.
    EXPECT_TRUE(workflow.panels[1].elements.empty());

    const RibbonLayoutCategory& scene = layout.categories[1];
    EXPECT_EQ(32921u, scene.id);
    // UTF-8 in the document, UTF-16 in the layout.
    EXPECT_EQ(u"SC\u00C8NE", scene.label);
    EXPECT_EQ(2, scene.contextSlot);
    // The colour is read as one hexadecimal number, with small and capital digits mixed: "#1f80C0"
    // becomes 0x1F80C0.
    EXPECT_EQ(0x1F80C0u, scene.colour);
    const RibbonLayoutElement& slider = scene.panels[0].elements[0];
    EXPECT_EQ(RibbonElementKind::Slider, slider.kind);
    EXPECT_EQ(1, slider.minimum);
    EXPECT_EQ(11, slider.maximum);
    EXPECT_EQ(1, slider.value);
    const RibbonLayoutElement& combo = scene.panels[0].elements[1];
    EXPECT_EQ(RibbonElementKind::Combo, combo.kind);
    ASSERT_EQ(2u, combo.items.size());
    // A combo item without id and name is a plain choice and gets id zero. Menu items have no such
    // freedom; the refusals below include one without an id.
    EXPECT_EQ(0u, combo.items[0].id);
    EXPECT_EQ(40000u, combo.items[1].id);

    ASSERT_EQ(2u, layout.accelerators.size());
    EXPECT_EQ(57600u, layout.accelerators[0].id);
    // The key combination is kept as the text in the document and not split into modifiers and
    // key.
    EXPECT_EQ("Ctrl+N", layout.accelerators[0].keys);
    EXPECT_EQ("F6", layout.accelerators[1].keys);
}

TEST(RibbonLayoutParse, CommandElementsInDocumentOrderWithItemsAfterTheirElement)
{
    RibbonLayout layout;
    ASSERT_EQ(S_OK, parseRibbonLayout(kSmallRibbon, layout));
    std::vector<std::uint32_t> ids;
    for (const RibbonLayoutElement* element : ribbonCommandElements(layout))
        ids.push_back(element->id);
    // The "Sort by" label and the "First" choice have id zero and are left out. Items come right
    // after their owner, so 32890 follows 32922 and 40000 follows 32973. The category's own id
    // 32921 is absent too, as a category is not an element.
    const std::vector<std::uint32_t> expected{57600, 32994, 32922, 32890, 32908, 32995, 32997, 32973, 40000};
    EXPECT_EQ(expected, ids);
}

TEST(RibbonLayoutParse, KindNames)
{
    // The names follow the kinds, not the XML tags: both button kinds are written as one button
    // tag and differ by its size attribute.
    EXPECT_STREQ("largeButton", ribbonElementKindName(RibbonElementKind::LargeButton));
    EXPECT_STREQ("smallButton", ribbonElementKindName(RibbonElementKind::SmallButton));
    EXPECT_STREQ("check", ribbonElementKindName(RibbonElementKind::Check));
    EXPECT_STREQ("combo", ribbonElementKindName(RibbonElementKind::Combo));
    EXPECT_STREQ("slider", ribbonElementKindName(RibbonElementKind::Slider));
    EXPECT_STREQ("menuButton", ribbonElementKindName(RibbonElementKind::MenuButton));
    EXPECT_STREQ("label", ribbonElementKindName(RibbonElementKind::Label));
}

// Wraps one panel's content in a whole document.
std::string inPanel(const std::string& content)
{
    return "<ribbon><category label=\"C\"><panel label=\"P\">" + content + "</panel></category></ribbon>";
}

TEST(RibbonLayoutParse, RefusesMalformedDocumentsAndKeepsTheOutput)
{
    // Grouped by rule: broken markup, wrong root or nesting, context categories, ids and names,
    // attributes, items, sliders, labels, accelerators. A context slot runs from 0 to 3 and needs
    // an id and a colour; a colour without a slot is refused as well. Writing -1 is an error
    // although the layout uses -1 for no slot. Command ids are plain digits from 1 to 65535, so
    // "12a", " 12" and a number too large for any integer type fail. A name needs something after
    // "ID_", and tags are case-sensitive.
    const std::string cases[] = {
        "",
        "<ribbon>",
        "<ribbon><tabRow></ribbon>",
        "<ribbon><tabRow/>",
        "<ribbon><category label=\"C\"><panel label=\"P\"/>",
        "<ribbon></tabRow>",
        "<other/>",
        "<ribbon/><ribbon/>",
        "<ribbon version=\"2\"/>",
        "<ribbon><menu/></ribbon>",
        "<ribbon><category label=\"C\"><panel label=\"P\"><panel label=\"Q\"/></panel></category></ribbon>",
        "<ribbon><category label=\"C\"><button id=\"1\" name=\"ID_A\" label=\"A\"/></category></ribbon>",
        "<ribbon><category><panel label=\"P\"/></category></ribbon>",
        "<ribbon><category label=\"C\" contextSlot=\"4\" id=\"5\" colour=\"#000000\"/></ribbon>",
        "<ribbon><category label=\"C\" contextSlot=\"-1\" id=\"5\" colour=\"#000000\"/></ribbon>",
        "<ribbon><category label=\"C\" contextSlot=\"1\" colour=\"#000000\"/></ribbon>",
        "<ribbon><category label=\"C\" contextSlot=\"1\" id=\"5\"/></ribbon>",
        "<ribbon><category label=\"C\" contextSlot=\"1\" id=\"5\" colour=\"#00000G\"/></ribbon>",
        "<ribbon><category label=\"C\" colour=\"#000000\"/></ribbon>",
        inPanel("<button id=\"0\" name=\"ID_A\" label=\"A\"/>"),
        inPanel("<button name=\"ID_A\" label=\"A\"/>"),
        inPanel("<button id=\"65536\" name=\"ID_A\" label=\"A\"/>"),
        inPanel("<button id=\"-1\" name=\"ID_A\" label=\"A\"/>"),
        inPanel("<button id=\"12a\" name=\"ID_A\" label=\"A\"/>"),
        inPanel("<button id=\" 12\" name=\"ID_A\" label=\"A\"/>"),
        inPanel("<button id=\"99999999999999999999\" name=\"ID_A\" label=\"A\"/>"),
        inPanel("<button id=\"1\" name=\"CMD_A\" label=\"A\"/>"),
        inPanel("<button id=\"1\" name=\"ID_\" label=\"A\"/>"),
        inPanel("<button id=\"1\" label=\"A\"/>"),
        inPanel("<button id=\"1\" name=\"ID_A\"/>"),
        inPanel("<button id=\"1\" name=\"ID_A\" label=\"A\" size=\"huge\"/>"),
        inPanel("<button id=\"1\" name=\"ID_A\" label=\"A\" colour=\"red\"/>"),
        inPanel("<button id=\"1\" name=\"ID_A\" label=\"A\" id=\"2\"/>"),
        inPanel("<check id=\"1\" name=\"ID_A\" label=\"A\" size=\"large\"/>"),
        inPanel("<button id=\"1\" name=\"ID_A\" label=\"A\"><item id=\"2\" name=\"ID_B\" label=\"B\"/></button>"),
        inPanel("<menuButton id=\"1\" name=\"ID_A\" label=\"A\"><item label=\"B\"/></menuButton>"),
        inPanel("<menuButton id=\"1\" name=\"ID_A\" label=\"A\"><button id=\"2\" name=\"ID_B\" label=\"B\"/>"
                "</menuButton>"),
        inPanel("<menuButton id=\"1\" name=\"ID_A\" label=\"A\"><item id=\"2\" name=\"ID_B\" label=\"B\">"
                "<item id=\"3\" name=\"ID_C\" label=\"C\"/></item></menuButton>"),
        inPanel("<combo id=\"1\" name=\"ID_A\" label=\"A\"><item name=\"ID_B\" label=\"B\"/></combo>"),
        inPanel("<slider id=\"1\" name=\"ID_A\" label=\"A\" min=\"1\" max=\"11\"/>"),
        inPanel("<slider id=\"1\" name=\"ID_A\" label=\"A\" min=\"11\" max=\"1\" value=\"5\"/>"),
        inPanel("<slider id=\"1\" name=\"ID_A\" label=\"A\" min=\"1\" max=\"11\" value=\"12\"/>"),
        inPanel("<label name=\"ID_A\" label=\"A\"/>"),
        inPanel("<label label=\"A\">text</label>"),
        inPanel("<Button id=\"1\" name=\"ID_A\" label=\"A\"/>"),
        "<ribbon><accelerators><key id=\"1\"/></accelerators></ribbon>",
        "<ribbon><accelerators><key keys=\"F1\"/></accelerators></ribbon>",
        "<ribbon><accelerators><key id=\"70000\" keys=\"F1\"/></accelerators></ribbon>",
        "<ribbon><accelerators><key id=\"1\" keys=\"\"/></accelerators></ribbon>",
        "<ribbon><accelerators><button id=\"1\" name=\"ID_A\" label=\"A\"/></accelerators></ribbon>",
        "<ribbon><tabRow><panel label=\"P\"/></tabRow></ribbon>",
    };
    for (const std::string& text : cases) {
        // The output starts with a recognisable element, id 77, so that a refusal which clears or
        // partly fills it is noticed. A new layout for each text keeps one case from hiding damage
        // done by another.
        RibbonLayout layout;
        layout.tabRow.resize(1);
        layout.tabRow[0].id = 77;
        EXPECT_EQ(E_INVALIDARG, parseRibbonLayout(text, layout)) << text;
        // This has to be an ASSERT, since the next line reads the first element.
        ASSERT_EQ(1u, layout.tabRow.size()) << text;
        EXPECT_EQ(77u, layout.tabRow[0].id) << text;
        EXPECT_TRUE(layout.categories.empty()) << text;
    }
}

TEST(RibbonLayoutParse, RefusesDeepNestingWithoutCrashing)
{
    std::string text;
    // None of these tags is closed, so the text is wrong at any depth. What matters is that the
    // parser returns an error for 2000 levels instead of running out of stack.
    for (int i = 0; i < 2000; ++i)
        text += "<ribbon>";
    RibbonLayout layout;
    EXPECT_EQ(E_INVALIDARG, parseRibbonLayout(text, layout));
}

TEST(RibbonLayoutParse, AcceptsTheEdgesOfTheRanges)
{
    RibbonLayout layout;
    // The accepted side of the refusals above: the lowest and highest command id, a label that is
    // present but empty, the size written out as small, and a slider whose minimum, maximum and
    // value are all -5. A label element may also write its id as 0, which a button may not.
    ASSERT_EQ(S_OK, parseRibbonLayout(inPanel("<button id=\"65535\" name=\"ID_A\" label=\"\"/>"
                                              "<button id=\"1\" name=\"ID_B\" label=\"B\" size=\"small\"/>"
                                              "<label id=\"0\" label=\"L\"/>"
                                              "<slider id=\"2\" name=\"ID_S\" label=\"S\" min=\"-5\" max=\"-5\" "
                                              "value=\"-5\"/>"),
                                      layout));
    const std::vector<RibbonLayoutElement>& elements = layout.categories[0].panels[0].elements;
    ASSERT_EQ(4u, elements.size());
    EXPECT_EQ(65535u, elements[0].id);
    EXPECT_TRUE(elements[0].label.empty());
    EXPECT_EQ(RibbonElementKind::SmallButton, elements[1].kind);
    EXPECT_EQ(-5, elements[3].value);
}

// ---------------------------------------------------------------------------
// The window's own ribbon document against the command tables.

std::string readWholeFile(const char* path)
{
    // Binary mode hands the bytes over unchanged, without newline translation. A file that cannot
    // be opened gives an empty string; the parser refuses that, so a wrong ribbon path shows up as
    // a failure in SetUp.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::u16string withoutAccessKeys(std::u16string_view label)
{
    std::u16string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        // A doubled ampersand stands for a literal one, and the extra step past it keeps the
        // second from being taken for a marker: "Import && Metadata" gives "Import & Metadata",
        // while "&New" gives "New". The length check keeps the look ahead inside the label, and a
        // single ampersand at the very end is dropped.
        if (label[i] == u'&' && i + 1 < label.size() && label[i + 1] == u'&')
            out += label[++i];
        else if (label[i] != u'&')
            out += label[i];
    }
    return out;
}

// The ids of the string resources.
std::set<std::uint32_t> stringResourceIds()
{
    std::set<std::uint32_t> ids;
    std::istringstream lines(readWholeFile(VM_STRINGS_TXT_PATH));
    std::string line;
    while (std::getline(lines, line)) {
        // Empty lines and lines starting with # carry no id. They have to go before the
        // conversion, which throws when a line does not begin with a number.
        if (line.empty() || line[0] == '#')
            continue;
        // The conversion reads the leading digits and stops at the first other character, so the
        // text after the id plays no part.
        ids.insert(static_cast<std::uint32_t>(std::stoul(line)));
    }
    return ids;
}

// One appearance of an element in the ribbon. A command placed in two panels gives two of these
// with the same id. The element is borrowed from the fixture's layout, while the two texts are
// copies.
struct Placed {
    const RibbonLayoutElement* element;
    // "applicationMenu", "tabRow" or the category's label.
    std::u16string where;
    // Empty for the application menu and the tab row, which have no panels.
    std::u16string panel;
};

class WindowRibbon : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failure here is fatal, and the framework then skips the test body, so no test runs on
        // a half-filled layout. The parsing has to be complete before the first add, because the
        // placements keep addresses inside the layout's vectors.
        ASSERT_EQ(S_OK, parseRibbonLayout(readWholeFile(VM_RIBBON_XML_PATH), layout_));
        // The order of these calls becomes the order of the placements: application menu, tab row,
        // then the categories as in the document. The check of the two Align buttons depends on
        // it.
        add(layout_.applicationMenu, u"applicationMenu", u"");
        add(layout_.tabRow, u"tabRow", u"");
        for (const RibbonLayoutCategory& category : layout_.categories) {
            for (const RibbonLayoutPanel& panel : category.panels)
                add(panel.elements, category.label, panel.label);
        }
    }

    // Gives the placements in document order, or an empty list for an unknown id. The pointers
    // lead into placed_ and hold as long as nothing more is added to it, which happens only in
    // SetUp.
    std::vector<const Placed*> placesOf(std::uint32_t id) const
    {
        std::vector<const Placed*> out;
        for (const Placed& placed : placed_) {
            if (placed.element->id == id)
                out.push_back(&placed);
        }
        return out;
    }

    // Keeps the document's order, so a command with two keys has to list them the same way in the
    // tables: Undo expects Ctrl+Z before Alt+Backspace.
    std::vector<std::string> keysOf(std::uint32_t id) const
    {
        std::vector<std::string> out;
        for (const RibbonAccelerator& key : layout_.accelerators) {
            if (key.id == id)
                out.push_back(key.keys);
        }
        return out;
    }

    // Owns the elements that placed_ points to. Resizing or parsing into it again after SetUp
    // would leave those pointers dangling.
    RibbonLayout layout_;
    std::vector<Placed> placed_;

private:
    void add(const std::vector<RibbonLayoutElement>& elements, std::u16string_view where, std::u16string_view panel)
    {
        for (const RibbonLayoutElement& element : elements) {
            // Plain texts and choices without a command have no id to search for, so they are left
            // out of the list.
            if (element.id != 0)
                placed_.push_back({&element, std::u16string(where), std::u16string(panel)});
            // Items are visited even if their owner was left out, and they take over its place:
            // Single View inside the Layout menu is reported in the tab row. The recursion ends at
            // an item, as the parser refuses items within items.
            add(element.items, where, panel);
        }
    }
};

TEST_F(WindowRibbon, CommandsSitWhereTheTablesPlaceThem)
{
    struct Case {
        std::uint32_t id;
        const char* name;
        std::u16string_view label;
        std::u16string_view where;
        std::u16string_view panel;
        std::vector<std::string> keys;
    };
    // Rows are matched by id, because labels are not unique: "Reconstruction Region" is both an
    // import and an export. Labels are written without access key marks, and an empty key list
    // states that the command has no accelerator. Commands placed twice do not belong here, since
    // each row expects exactly one place.
    const Case cases[] = {
        {57600, "ID_FILE_NEW", u"New", u"applicationMenu", u"", {"Ctrl+N"}},
        {57601, "ID_FILE_OPEN", u"Open...", u"applicationMenu", u"", {"Ctrl+O"}},
        {57603, "ID_FILE_SAVE", u"Save", u"applicationMenu", u"", {"Ctrl+S"}},
        {57604, "ID_FILE_SAVE_AS", u"Save As...", u"applicationMenu", u"", {"Ctrl+Shift+S"}},
        {57665, "ID_APP_EXIT", u"Exit", u"applicationMenu", u"", {}},
        {57643, "ID_EDIT_UNDO", u"Undo Edit", u"tabRow", u"", {"Ctrl+Z", "Alt+Backspace"}},
        {57644, "ID_EDIT_REDO", u"Redo Edit", u"tabRow", u"", {"Ctrl+Y", "Ctrl+Shift+Z"}},
        {57670, "ID_HELP", u"Help", u"tabRow", u"", {"F1"}},
        {32922, "ID_VIEW_LAYOUT", u"Layout", u"tabRow", u"", {}},
        {32890, "ID_LAYOUT_1", u"Single View", u"tabRow", u"", {}},
        {32891, "ID_LAYOUT_1_1", u"1+1 Layout", u"tabRow", u"", {}},
        {32892, "ID_LAYOUT_1_2", u"1+2 Layout", u"tabRow", u"", {}},
        {32893, "ID_LAYOUT_1_1_1", u"1+1+1 Layout", u"tabRow", u"", {}},
        {32894, "ID_LAYOUT_1_2_1", u"1+2+1 Layout", u"tabRow", u"", {}},
        {32895, "ID_LAYOUT_1_2_2", u"1+2+2 Layout", u"tabRow", u"", {}},
        {32896, "ID_LAYOUT_1_1_1c", u"1+1+1 Layout with Console", u"tabRow", u"", {}},
        {32897, "ID_LAYOUT_1_2_2_2", u"1+2+2+2 Layout", u"tabRow", u"", {}},
        {33014, "ID_LAYOUT_RESET", u"Reset", u"tabRow", u"", {}},
        {33013, "ID_REGISTER_DRAFT", u"Draft", u"ALIGNMENT", u"Registration", {"Ctrl+F6"}},
        {33125, "ID_START", u"Start", u"WORKFLOW", u"2. Process", {"F5"}},
        {32777, "ID_APP_SETTINGS", u"Settings", u"WORKFLOW", u"Application", {}},
        {32979, "ID_PROGRESS_PAUSE", u"Pause", u"WORKFLOW", u"Progress", {}},
        {32980, "ID_PROCESS_ABORT", u"Abort", u"WORKFLOW", u"Progress", {"Shift+F5"}},
        {32981, "ID_OPEN_CONSOLE", u"Show Progress", u"WORKFLOW", u"Progress", {}},
        {33059, "ID_BATCH_PROCESS_BUTTON", u"Batch", u"WORKFLOW", u"2. Process", {}},
        {33127, "ID_TOGGLE_RECORDING", u"Toggle Recording", u"WORKFLOW", u"Application", {"Ctrl+Shift+`"}},
        {32901, "ID_ADD_IMAGES", u"Inputs", u"WORKFLOW", u"1. Add imagery", {"Ctrl+Return"}},
        {32902, "ID_ADD_FOLDER", u"Folder", u"WORKFLOW", u"1. Add imagery", {"Ctrl+Shift+Return"}},
        {32991, "ID_LOAD_LASER_SCAN", u"Laser Scan", u"WORKFLOW", u"Import & Metadata", {}},
        {33185, "ID_IMPORT_360_IMAGES", u"360\u00B0 Images", u"WORKFLOW", u"Import & Metadata", {}},
        {33093, "ID_IMPORT_MODEL", u"Import Model", u"RECONSTRUCTION", u"Import", {}},
        {32936, "ID_MANAGE_MATCHES", u"Control Points", u"ALIGNMENT", u"Constraints", {"F3"}},
        {32939, "ID_CONSTRAIN_DISTANCE", u"Define Distance", u"ALIGNMENT", u"Constraints", {"F4"}},
        {33415, "ID_FIND_CONTROL_POINTS", u"Find CPs", u"ALIGNMENT", u"Analyze", {}},
        {32949, "ID_VIEW_EPIPOLAR_GEOMETRY", u"Ray of Sight", u"IMAGE", u"Display", {"Ctrl+5"}},
        {33050, "ID_BUTTON_ORTHO_PROJECTION_DISTANCE_TOOL", u"Distance", u"ORTHO", u"Tools", {}},
        {33117, "ID_SELECTION_SELECT_ALL", u"Select All", u"ALIGNMENT", u"Selection", {"Ctrl+A"}},
        {33115, "ID_SELECTION_DESELECT", u"Deselect", u"ALIGNMENT", u"Selection", {"Ctrl+D"}},
        {33116, "ID_SELECTION_INVERT", u"Invert", u"ALIGNMENT", u"Selection", {"Ctrl+I"}},
        {33468, "ID_CAMERAS_HIDE", u"Hide", u"SCENE", u"Alignment Cameras", {}},
        {32772, "ID_CALCULATE_MODEL_PREVIEW", u"Preview", u"RECONSTRUCTION", u"Process", {"Ctrl+F7"}},
        {33002, "ID_MVS_COLOR_MODEL", u"Colorize", u"RECONSTRUCTION", u"Process", {"F8"}},
        {32993, "ID_GENERATE_TEXTURE", u"Texture", u"RECONSTRUCTION", u"Process", {"F9"}},
        {33048, "ID_MVS_ORTHO_PROJECTION", u"Ortho Projection", u"RECONSTRUCTION", u"Tools", {"F11"}},
        {32951, "ID_MODEL_SET_REGION", u"Set Reconstruction Region", u"RECONSTRUCTION", u"Model Alignment", {}},
        {33123,
         "ID_MODEL_SET_REGION_AUTOMATIC",
         u"Set Region Automatically",
         u"RECONSTRUCTION",
         u"Model Alignment",
         {"Ctrl+Shift+U"}},
        {33179, "ID_EXPORT_RECONSTRUCTION_REGION", u"Reconstruction Region", u"RECONSTRUCTION", u"Export", {}},
        {33178, "ID_IMPORT_RECONSTRUCTION_REGION", u"Reconstruction Region", u"RECONSTRUCTION", u"Import", {}},
        {32913, "ID_EXPORT_POINTCLOUD", u"Point Cloud", u"ALIGNMENT", u"Export", {}},
        {32912, "ID_EXPORT_DEM", u"Digital Surface Model", u"ORTHO", u"Export", {}},
        {32995, "ID_VIEW3D_CAMERA_ENABLE", u"Enabled", u"SCENE", u"Alignment Cameras", {}},
        {33099, "ID_VIEW3D_SFMPOINTS_ENABLE", u"Tie Points", u"SCENE", u"Alignment Points", {}},
        {33046, "ID_VIEW3D_POINT_CLOUD_TRACK_LENGTH", u"Track Length", u"SCENE", u"Alignment Points", {}},
        {32973, "ID_SCENE_SOURCE", u"Component", u"SCENE", u"Component", {}},
        {33421, "ID_SELECT_VERTICES_RECTANGLE", u"Rect", u"SELECTION", u"Triangles", {}},
        {32916, "ID_EXPORT_REPORT", u"Report", u"ALIGNMENT", u"Export", {}},
        {32945, "ID_VIEW_DISTORTION", u"Lens Distortion", u"IMAGE", u"Display", {}},
        {33021, "ID_INPUT_LAYER_IMAGE", u"Image Map", u"IMAGE", u"Layers", {}},
        {33165, "ID_VIEW_2D_DEM_LAYER_ALTITUDE", u"Altitude", u"ORTHO", u"Layers", {}},
        {33432, "ID_BUTTON_SAMPLED_PROJECTION_EXPORT", u"Sampled Projection", u"ORTHO", u"Export", {}},
        {33401, "ID_MAP_PROVIDER", u"Map Provider", u"MAP", u"Map", {}},
        {33441, "ID_SHOW_CAMERAS_IN_MAPS", u"Cameras", u"MAP", u"Cameras", {}},
        {33005, "ID_INPUTS_CATEGORIZE", u"Show Categories", u"INPUTS", u"Display", {}},
        {32985, "ID_IMAGELIST_SORT_SIMILARITY", u"Similarity", u"IMAGES", u"Sort by", {}},
        {32885, "ID_SCENE_GRID", u"Show Grid", u"VIEW", u"Scene", {}},
    };
    for (const Case& c : cases) {
        // Adds the id to any failure below; the comparisons do not print it themselves.
        SCOPED_TRACE(c.id);
        const std::vector<const Placed*> places = placesOf(c.id);
        // Stops before places[0] is read if the command is missing, and also rejects a second
        // copy.
        ASSERT_EQ(1u, places.size());
        EXPECT_EQ(c.name, places[0]->element->name);
        EXPECT_EQ(std::u16string(c.label), withoutAccessKeys(places[0]->element->label));
        EXPECT_EQ(std::u16string(c.where), places[0]->where);
        EXPECT_EQ(std::u16string(c.panel), places[0]->panel);
        EXPECT_EQ(c.keys, keysOf(c.id));
    }
    // Align sits in both of its panels, with its key once.
    const std::vector<const Placed*> align = placesOf(32908);
    // Both copies are listed in document order, so the WORKFLOW one comes first. They are separate
    // elements, which is why label and kind are checked on each.
    ASSERT_EQ(2u, align.size());
    EXPECT_EQ(u"WORKFLOW", align[0]->where);
    EXPECT_EQ(u"2. Process", align[0]->panel);
    EXPECT_EQ(u"ALIGNMENT", align[1]->where);
    EXPECT_EQ(u"Registration", align[1]->panel);
    for (const Placed* placed : align) {
        EXPECT_EQ(u"Align Images", placed->element->label);
        EXPECT_EQ(RibbonElementKind::LargeButton, placed->element->kind);
    }
    // Accelerators sit in a section of their own and are found by id, so a second button does not
    // bring a second key.
    EXPECT_EQ(std::vector<std::string>{"F6"}, keysOf(32908));
}

TEST_F(WindowRibbon, KindsFollowTheTables)
{
    const std::pair<std::uint32_t, RibbonElementKind> cases[] = {
        {32922, RibbonElementKind::MenuButton},  {32995, RibbonElementKind::Check},
        {33099, RibbonElementKind::Check},       {32784, RibbonElementKind::Check},
        {32997, RibbonElementKind::Slider},      {33046, RibbonElementKind::Slider},
        {33474, RibbonElementKind::Slider},      {32973, RibbonElementKind::Combo},
        {33401, RibbonElementKind::Combo},       {33125, RibbonElementKind::LargeButton},
        {33013, RibbonElementKind::LargeButton}, {32994, RibbonElementKind::Label},
    };
    for (const auto& [id, kind] : cases) {
        const std::vector<const Placed*> places = placesOf(id);
        ASSERT_FALSE(places.empty()) << id;
        // Looks at the first placement only; an id that may occur more than once, such as the
        // product label 32994, is judged by that one.
        EXPECT_EQ(kind, places[0]->element->kind) << id;
    }
    struct Range {
        std::uint32_t id;
        // Signed, as the parser accepts negative slider bounds.
        std::int32_t minimum, maximum, value;
    };
    // Each entry spells out Range because the loop has to deduce the element type, which bare
    // braces would not allow.
    for (const Range& r : {Range{32997, 1, 11, 1}, Range{33046, 1, 15, 1}, Range{33474, 0, 100, 50}}) {
        const RibbonLayoutElement* slider = placesOf(r.id)[0]->element;
        EXPECT_EQ(r.minimum, slider->minimum) << r.id;
        EXPECT_EQ(r.maximum, slider->maximum) << r.id;
        EXPECT_EQ(r.value, slider->value) << r.id;
    }
    // The choices the views fill themselves are in the document in order.
    const RibbonLayoutElement* rotation = placesOf(33420)[0]->element;
    // The count has to hold before items[3] is read. First and last label together show that the
    // choices run in the expected direction.
    ASSERT_EQ(4u, rotation->items.size());
    EXPECT_EQ(u"Normal", rotation->items[0].label);
    EXPECT_EQ(u"Right", rotation->items[3].label);
    const RibbonLayoutElement* projection = placesOf(33070)[0]->element;
    ASSERT_EQ(8u, projection->items.size());
    EXPECT_EQ(u"Perspective", projection->items[0].label);
    EXPECT_EQ(u"Back", projection->items[7].label);
    // About closes the tab row.
    ASSERT_FALSE(layout_.tabRow.empty());
    EXPECT_EQ(57664u, layout_.tabRow.back().id);
}

TEST_F(WindowRibbon, IdsAppearOnceUnlessPlacedTwiceAndCommandsWithoutElementsStayOut)
{
    // Placed twice by the tables: Align in two panels, and the commands
    // whose tables give a second label for their copy.
    const std::set<std::uint32_t> twice{32908, 32909, 33018, 32915};
    // The product label also heads the input list's sort buttons.
    const std::uint32_t productLabel = 32994;
    std::map<std::uint32_t, int> counts;
    // Counts appearances per id, menu and combo items included, since the fixture has already
    // flattened them.
    for (const Placed& placed : placed_)
        ++counts[placed.element->id];
    for (const auto& [id, count] : counts) {
        // The label may appear any number of times, so no count is asked of it.
        if (id == productLabel)
            continue;
        // Two for the ids in the set above and one for all others, so an accidental second copy
        // fails here.
        EXPECT_EQ(twice.count(id) ? 2 : 1, count) << id;
    }
    // The loop above sees only ids that are in the document, so a missing one would pass
    // unnoticed. Here the lookup creates a zero for it, and the comparison with two fails.
    for (const std::uint32_t id : twice)
        EXPECT_EQ(2, counts[id]) << id;
    const std::uint32_t noElement[] = {32982, 33015, 33016, 33122, 33143, 33403, 57671, 32978,
                                       33000, 33001, 33086, 33189, 32987, 57602, 33186};
    // Uses count and not the index operator, which would insert the id and make the accelerator
    // check below accept it as placed.
    for (const std::uint32_t id : noElement)
        EXPECT_EQ(0u, counts.count(id)) << id;
    // Keys of commands without an element: lock and disable images.
    const std::set<std::uint32_t> keyOnly{33118, 33120};
    // A key has to lead to a placed command or be one of the two listed exceptions, so a mistyped
    // id in the accelerators is caught.
    for (const RibbonAccelerator& key : layout_.accelerators)
        EXPECT_TRUE(counts.count(key.id) || keyOnly.count(key.id)) << key.id << " " << key.keys;
    EXPECT_EQ(std::vector<std::string>{"Ctrl+L"}, keysOf(33118));
    EXPECT_EQ(std::vector<std::string>{"Ctrl+R"}, keysOf(33120));
}

TEST_F(WindowRibbon, ElementsWithAQuotedStringHaveItAndNoOthers)
{
    const std::set<std::uint32_t> quoted{32771, 32885, 32901, 32908, 32911, 32983, 32984, 32985, 32986, 32988,
                                         32991, 33004, 33005, 33006, 33007, 33008, 33013, 33017, 33018, 33050,
                                         33069, 33089, 33090, 33112, 33113, 33125, 33145, 33154, 33156, 33157,
                                         33162, 33163, 33185, 33412, 33413, 33414, 33420, 33440, 33471, 33474};
    const std::set<std::uint32_t> strings = stringResourceIds();
    std::set<std::uint32_t> elementIds;
    // A set, so that a command placed twice is compared once.
    for (const Placed& placed : placed_)
        elementIds.insert(placed.element->id);
    // Works both ways: a placed element from the table must have a string resource, and one
    // outside it must have none. Adding a string for a placed command therefore means adding its
    // id to the table too.
    for (const std::uint32_t id : elementIds)
        EXPECT_EQ(quoted.count(id) != 0, strings.count(id) != 0) << id;
    // Catches ids in the table that no longer have an element; the loop above never reaches those.
    for (const std::uint32_t id : quoted)
        EXPECT_TRUE(elementIds.count(id)) << id;
}

TEST(WindowRibbonTexts, AlignAndDraftReadTheirDescriptionAndTooltip)
{
    // One string resource supplies both texts, fetched by command id alone. That is why this test
    // needs no parsed ribbon and does not use the fixture.
    const RibbonElementTexts align = loadRibbonElementTexts(32908);
    EXPECT_EQ(u"Register all inputs or enhance the existing registration", align.description);
    EXPECT_EQ(u"Align", align.tooltip);
    const RibbonElementTexts draft = loadRibbonElementTexts(33013);
    EXPECT_EQ(u"Quickly estimate poses for all inputs for on-site analysis", draft.description);
    EXPECT_EQ(u"Draft Alignment", draft.tooltip);
    // A string without a tooltip line gives the description alone.
    const RibbonElementTexts grid = loadRibbonElementTexts(32885);
    EXPECT_EQ(u"Toggle the grid plane", grid.description);
    EXPECT_TRUE(grid.tooltip.empty());
}

TEST_F(WindowRibbon, ContextCategoriesFillTheFourSlots)
{
    struct Case {
        std::uint32_t id;
        std::u16string_view label;
        std::int32_t slot;
    };
    // Several categories can share a slot: slot 0 has five here and slot 2 has three. Two of them
    // are both labelled ORTHO, with ids 32834 and 32863, so the search has to go by id.
    const Case cases[] = {
        {32921, u"VIEW", 0},  {33094, u"1D", 0},    {33020, u"2D", 0},    {32918, u"INPUTS", 0}, {33464, u"IMAGES", 0},
        {32920, u"IMAGE", 1}, {32834, u"ORTHO", 2}, {32863, u"ORTHO", 2}, {33200, u"MAP", 2},    {32844, u"SCENE", 3},
    };
    std::set<std::int32_t> slots;
    for (const Case& c : cases) {
        const RibbonLayoutCategory* found = nullptr;
        for (const RibbonLayoutCategory& category : layout_.categories) {
            if (category.id == c.id)
                found = &category;
        }
        // Has to be fatal, because the lines below read through the pointer.
        ASSERT_NE(nullptr, found) << c.id;
        EXPECT_EQ(std::u16string(c.label), found->label) << c.id;
        EXPECT_EQ(c.slot, found->contextSlot) << c.id;
        // The parser only demands that a context category states a colour; the window's document
        // must also use one other than black.
        EXPECT_NE(0u, found->colour) << c.id;
        slots.insert(found->contextSlot);
    }
    // Taken together the rows must reach every slot. The extra parentheses keep the macro from
    // splitting its arguments at the commas inside the braces.
    EXPECT_EQ((std::set<std::int32_t>{0, 1, 2, 3}), slots);
    std::vector<std::u16string> main;
    for (const RibbonLayoutCategory& category : layout_.categories) {
        // A negative slot means the category named none, which marks it as a main one.
        if (category.contextSlot < 0)
            main.push_back(category.label);
    }
    // Compares the whole list, so a new main category or a changed order fails as well as a
    // missing one.
    EXPECT_EQ((std::vector<std::u16string>{u"WORKFLOW", u"ALIGNMENT", u"RECONSTRUCTION", u"SELECTION"}), main);
}

} // namespace
} // namespace vm
