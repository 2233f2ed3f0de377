#include "applications/ui/ribbon_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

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
    EXPECT_EQ(u"&New", layout.applicationMenu[0].label);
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
    EXPECT_EQ(0u, workflow.id);
    EXPECT_EQ(-1, workflow.contextSlot);
    ASSERT_EQ(2u, workflow.panels.size());
    EXPECT_EQ(u"2. Process", workflow.panels[0].label);
    ASSERT_EQ(3u, workflow.panels[0].elements.size());
    EXPECT_EQ(RibbonElementKind::LargeButton, workflow.panels[0].elements[0].kind);
    EXPECT_EQ(RibbonElementKind::Check, workflow.panels[0].elements[1].kind);
    EXPECT_EQ(0u, workflow.panels[0].elements[2].id);
    EXPECT_TRUE(workflow.panels[0].elements[2].name.empty());
    EXPECT_TRUE(workflow.panels[1].elements.empty());

    const RibbonLayoutCategory& scene = layout.categories[1];
    EXPECT_EQ(32921u, scene.id);
    // UTF-8 in the document, UTF-16 in the layout.
    EXPECT_EQ(u"SC\u00C8NE", scene.label);
    EXPECT_EQ(2, scene.contextSlot);
    EXPECT_EQ(0x1F80C0u, scene.colour);
    const RibbonLayoutElement& slider = scene.panels[0].elements[0];
    EXPECT_EQ(RibbonElementKind::Slider, slider.kind);
    EXPECT_EQ(1, slider.minimum);
    EXPECT_EQ(11, slider.maximum);
    EXPECT_EQ(1, slider.value);
    const RibbonLayoutElement& combo = scene.panels[0].elements[1];
    EXPECT_EQ(RibbonElementKind::Combo, combo.kind);
    ASSERT_EQ(2u, combo.items.size());
    EXPECT_EQ(0u, combo.items[0].id);
    EXPECT_EQ(40000u, combo.items[1].id);

    ASSERT_EQ(2u, layout.accelerators.size());
    EXPECT_EQ(57600u, layout.accelerators[0].id);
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
    const std::vector<std::uint32_t> expected{57600, 32994, 32922, 32890, 32908, 32995, 32997, 32973, 40000};
    EXPECT_EQ(expected, ids);
}

TEST(RibbonLayoutParse, KindNames)
{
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
        RibbonLayout layout;
        layout.tabRow.resize(1);
        layout.tabRow[0].id = 77;
        EXPECT_EQ(E_INVALIDARG, parseRibbonLayout(text, layout)) << text;
        ASSERT_EQ(1u, layout.tabRow.size()) << text;
        EXPECT_EQ(77u, layout.tabRow[0].id) << text;
        EXPECT_TRUE(layout.categories.empty()) << text;
    }
}

TEST(RibbonLayoutParse, RefusesDeepNestingWithoutCrashing)
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "<ribbon>";
    RibbonLayout layout;
    EXPECT_EQ(E_INVALIDARG, parseRibbonLayout(text, layout));
}

TEST(RibbonLayoutParse, AcceptsTheEdgesOfTheRanges)
{
    RibbonLayout layout;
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

} // namespace
} // namespace vm
