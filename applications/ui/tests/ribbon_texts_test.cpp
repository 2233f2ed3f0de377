/*
 * Checks how one command string becomes a ribbon element's description and tooltip, and how a
 * tooltip request turns those texts into an answer. It then follows the notification button
 * through a tab row, from taking the About element's place to its removal, and ends with the walk
 * that puts a string table's texts into the ribbon's categories, panels and elements. The tests on
 * RibbonElementTextsTest read their strings from the table its SetUp installs, so that step must
 * come before any reload or answer. The others build their rows, bars and tables locally and share
 * no state.
 */
#include "applications/ui/ribbon_texts.h"

#include "applications/core/localisation/testing/localized_string_fixture.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::LocalizedStringTest;

// An ampersand is dropped and the character after it is kept as it stands, so a doubled one leaves
// a single one. In "A&&&B" the first goes, the second stays as text, the third goes and B follows,
// giving "A&B". An ampersand at the end has nothing to keep and vanishes. Blanks and tabs are
// trimmed from both ends.
TEST(RibbonTooltipLine, AmpersandsAndBlanks)
{
    struct Case {
        std::u16string_view line;
        std::u16string_view shown;
    };
    const Case cases[] = {
        {u"&Align", u"Align"},
        {u"Save && Close", u"Save & Close"},
        {u"A&&&B", u"A&B"},
        {u"&&&&", u"&&"},
        {u"Trailing&", u"Trailing"},
        {u"  &Draft Alignment \t", u"Draft Alignment"},
        {u"&", u""},
        {u"", u""},
        // A control character of the text itself is kept.
        {u"a\u0001b", u"a\u0001b"},
    };
    // The message narrows each UTF-16 unit to a char, which stays readable because the lines in
    // the cases are ASCII.
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(c.shown), tooltipLineText(c.line)) << std::string(c.line.begin(), c.line.end());
}

// The first line break divides the two texts, and whatever follows a second one is dropped. The
// ampersand rule applies to the tooltip alone: "Keep & here" comes through unchanged as a
// description, while "Second && more" becomes "Second & more". Without a line break the whole text
// is the description.
TEST(RibbonCommandString, SplitsDescriptionAndTooltip)
{
    struct Case {
        std::u16string_view text;
        std::u16string_view description;
        std::u16string_view tooltip;
    };
    const Case cases[] = {
        {u" Register all inputs \n&Align", u"Register all inputs", u"Align"},
        {u"Only a description", u"Only a description", u""},
        {u"\nTip only", u"", u"Tip only"},
        {u"First\nSecond && more\nThird", u"First", u"Second & more"},
        {u"Keep & here\nx", u"Keep & here", u"x"},
    };
    for (const Case& c : cases) {
        const RibbonElementTexts texts = splitCommandString(c.text);
        EXPECT_EQ(std::u16string(c.description), texts.description);
        EXPECT_EQ(std::u16string(c.tooltip), texts.tooltip);
    }
}

// Installs a small translation table in the localisation fixture, so that element texts are looked
// up by command id. Id 40001 is left out on purpose of the strings below and stands for a command
// without a string.
class RibbonElementTextsTest : public LocalizedStringTest {
protected:
    void SetUp() override
    {
        LocalizedStringTest::SetUp();
        // The body is markup, so &amp; reaches the table as a plain ampersand, and the line break
        // inside a string is what later separates description from tooltip. A fatal failure here
        // makes the framework skip the test body, so no test runs against a missing table.
        ASSERT_EQ(S_OK, testing::globalTableFromText(
                            "<string id=\"32908\">Register all inputs or enhance the existing registration\n"
                            "&amp;Align</string>"
                            "<string id=\"33013\">Quickly estimate poses\n Draft &amp;&amp; Go </string>"
                            "<string id=\"33020\">Description only</string>",
                            ribbon_.put()));
        fake_->translationTable = ribbon_.get();
    }
    Holder<IStringTable> ribbon_;
};

TEST_F(RibbonElementTextsTest, ReloadTakesTheCurrentTranslation)
{
    // Both texts start out stale, so a match below can come only from the reload. The true lets
    // the reload replace them; the next test shows false keeping them.
    RibbonTooltipElement element{32908, true, {u"old", u"old"}};
    reloadRibbonElementTexts(element);
    EXPECT_EQ(u"Register all inputs or enhance the existing registration", element.texts.description);
    EXPECT_EQ(u"Align", element.texts.tooltip);

    // Translator mode shows the id after the text: on the second line here.
    translatorMode(true);
    reloadRibbonElementTexts(element);
    EXPECT_EQ(u"Align [32908]", element.texts.tooltip);
}

TEST_F(RibbonElementTextsTest, ElementsThatKeepTheirTextsOrHaveNoCommand)
{
    // 0 and 0xFFFFFFFF both count as having no command, so the texts survive the reload. That
    // differs from 40001 further down, a real command whose missing string clears them.
    const std::uint32_t ids[] = {0u, 0xFFFFFFFFu};
    for (std::uint32_t id : ids) {
        RibbonTooltipElement element{id, true, {u"mine", u"tip"}};
        reloadRibbonElementTexts(element);
        EXPECT_EQ(u"mine", element.texts.description);
        EXPECT_EQ(u"tip", element.texts.tooltip);
    }
    // This id does have a string in the table, so it is the false flag that protects the element's
    // own text.
    RibbonTooltipElement own{32908, false, {u"mine", u"tip"}};
    reloadRibbonElementTexts(own);
    EXPECT_EQ(u"mine", own.texts.description);

    // A command without any string empties both texts.
    RibbonTooltipElement unknown{40001, true, {u"stale", u"stale"}};
    reloadRibbonElementTexts(unknown);
    EXPECT_TRUE(unknown.texts.description.empty());
    EXPECT_TRUE(unknown.texts.tooltip.empty());
}

TEST_F(RibbonElementTextsTest, TooltipAnswers)
{
    // The elements start with empty texts, so the answers below must fetch theirs from the table
    // when asked.
    RibbonTooltipElement align{32908, true, {}};
    RibbonTooltipElement draft{33013, true, {}};
    RibbonTooltipElement described{33020, true, {}};
    RibbonTooltipElement silent{40001, true, {}};

    // A default request passes the handling checks and asks for descriptions, so the first case
    // needs nothing but a hit element.
    RibbonTooltipRequest request;
    request.hit = &align;
    RibbonTooltipAnswer answer = answerRibbonTooltip(request);
    EXPECT_TRUE(answer.handled);
    EXPECT_TRUE(answer.show);
    EXPECT_EQ(u"Align", answer.text);
    EXPECT_EQ(u"Register all inputs or enhance the existing registration", answer.description);

    request.hit = &draft;
    // String 33013 has a description, "Quickly estimate poses", so its absence from the answer
    // comes from this flag. The blanks around the tooltip line are trimmed here too.
    request.showsDescriptions = false;
    answer = answerRibbonTooltip(request);
    EXPECT_EQ(u"Draft & Go", answer.text);
    EXPECT_TRUE(answer.description.empty());

    // Without a tooltip line the description is the text, shown once.
    request.hit = &described;
    // Descriptions are switched on again, so the empty description below shows that the text was
    // moved and not merely suppressed.
    request.showsDescriptions = true;
    answer = answerRibbonTooltip(request);
    EXPECT_TRUE(answer.show);
    EXPECT_EQ(u"Description only", answer.text);
    EXPECT_TRUE(answer.description.empty());

    // An element without texts is still handled, but there is nothing to show.
    request.hit = &silent;
    answer = answerRibbonTooltip(request);
    EXPECT_TRUE(answer.handled);
    EXPECT_FALSE(answer.show);
}

// Separates requests that are answered with no tooltip from those left unhandled. Switched-off
// tooltips and an empty hit are handled, while a missing tooltip window, a foreign sender or an
// open popup menu is not.
TEST(RibbonTooltipRequest, WhoHandlesIt)
{
    struct Case {
        const char* name;
        RibbonTooltipRequest request;
        bool handled;
    };
    // Each request below changes one field of the default, so its result can be put down to that
    // field.
    RibbonTooltipRequest off;
    off.tooltipsEnabled = false;
    RibbonTooltipRequest noWindow;
    noWindow.hasTooltipWindow = false;
    RibbonTooltipRequest foreign;
    foreign.fromTooltipWindow = false;
    RibbonTooltipRequest popup;
    popup.popupMenuActive = true;
    const Case cases[] = {
        {"switched off", off, true},  {"no tooltip window", noWindow, false},        {"another window", foreign, false},
        {"popup menu", popup, false}, {"nothing hit", RibbonTooltipRequest{}, true},
    };
    for (const Case& c : cases) {
        const RibbonTooltipAnswer answer = answerRibbonTooltip(c.request);
        EXPECT_EQ(c.handled, answer.handled) << c.name;
        EXPECT_FALSE(answer.show) << c.name;
    }
}

// Builds a row from command ids alone; the other fields keep their defaults.
TabRowGroup tabRow(std::initializer_list<std::uint32_t> ids)
{
    TabRowGroup group;
    for (std::uint32_t id : ids) {
        TabRowElement e;
        e.commandId = id;
        group.elements.push_back(e);
    }
    return group;
}

// Reads the row back as ids in order, so that positions can be compared in one expression.
std::vector<std::uint32_t> ids(const TabRowGroup& group)
{
    std::vector<std::uint32_t> out;
    for (const TabRowElement& e : group.elements)
        out.push_back(e.commandId);
    return out;
}

TEST(NotificationButton, TakesTheAboutPlaceOnceAndLeavesCleanly)
{
    TabRowGroup group = tabRow({57670, kAboutCommandId, 57671});
    // The button ends up at About's index and About goes to the end, as if the button had been
    // appended and the two then swapped.
    TabRowElement* button = ensureNotificationButton(group);
    ASSERT_NE(nullptr, button);
    EXPECT_EQ(kNotificationButtonId, button->commandId);
    EXPECT_TRUE(button->text.empty());
    EXPECT_TRUE(button->visible);
    EXPECT_EQ(std::optional<std::int32_t>(kNotificationStartIcon), button->ownedIcon);
    EXPECT_EQ(-1, button->imageIndex);
    EXPECT_EQ((std::vector<std::uint32_t>{57670, kNotificationButtonId, 57671, kAboutCommandId}), ids(group));

    // Asking again gives the same button and moves nothing.
    EXPECT_EQ(button, ensureNotificationButton(group));
    EXPECT_EQ(4u, group.elements.size());

    // The result tells whether the button has an icon afterwards: 12 is stored and gives true, -1
    // clears the icon and gives false.
    EXPECT_TRUE(setNotificationIcon(*button, 12));
    EXPECT_EQ(std::optional<std::int32_t>(12), button->ownedIcon);
    EXPECT_FALSE(setNotificationIcon(*button, -1));
    EXPECT_FALSE(button->ownedIcon.has_value());

    // The bar forgets the button it tracked; the elements after it move up.
    TabRowTracking tracking{1, 3};
    // The button sits at index 1, so the highlight on it becomes -1, and the pressed index 3,
    // which is About, drops to 2. About stays at the end and does not return to its earlier place.
    // The button pointer is not used after this call.
    EXPECT_TRUE(removeNotificationButton(group, tracking));
    EXPECT_EQ((std::vector<std::uint32_t>{57670, 57671, kAboutCommandId}), ids(group));
    EXPECT_EQ(-1, tracking.highlighted);
    EXPECT_EQ(2, tracking.pressed);

    // With no button left, a second removal reports false and must leave valid indices alone.
    TabRowTracking untouched{0, 2};
    EXPECT_FALSE(removeNotificationButton(group, untouched));
    EXPECT_EQ(3u, group.elements.size());
    EXPECT_EQ(0, untouched.highlighted);
    EXPECT_EQ(2, untouched.pressed);
}

// Without an About element there is no place to take, so the button stays where it was added, at
// the end.
TEST(NotificationButton, WithoutAboutNothingMoves)
{
    TabRowGroup group = tabRow({57670, 57671});
    ASSERT_NE(nullptr, ensureNotificationButton(group));
    EXPECT_EQ((std::vector<std::uint32_t>{57670, 57671, kNotificationButtonId}), ids(group));
    EXPECT_FALSE(moveToAboutPlace(group));
}

TEST(NotificationButton, FollowsTheNewestNotification)
{
    TabRowGroup group = tabRow({kAboutCommandId, 57670});
    TabRowTracking tracking;
    const NewestNotification saved{u"Project saved", 7};
    ASSERT_TRUE(showNewestNotification(group, tracking, &saved));
    EXPECT_EQ((std::vector<std::uint32_t>{kNotificationButtonId, 57670, kAboutCommandId}), ids(group));
    EXPECT_EQ(u"Project saved", group.elements[0].text);
    EXPECT_EQ(std::optional<std::int32_t>(7), group.elements[0].ownedIcon);

    // A newer one reuses the button in its place.
    const NewestNotification failed{u"Alignment failed", 9};
    ASSERT_TRUE(showNewestNotification(group, tracking, &failed));
    EXPECT_EQ(3u, group.elements.size());
    EXPECT_EQ(u"Alignment failed", group.elements[0].text);
    EXPECT_EQ(std::optional<std::int32_t>(9), group.elements[0].ownedIcon);

    // The button is at index 0 and is marked as pressed, so a null notification must both remove
    // it and clear that index.
    tracking.pressed = 0;
    ASSERT_TRUE(showNewestNotification(group, tracking, nullptr));
    EXPECT_EQ((std::vector<std::uint32_t>{57670, kAboutCommandId}), ids(group));
    EXPECT_EQ(-1, tracking.pressed);
}

HRESULT tableFromText(const std::string& body, IStringTable** out)
{
    return testing::namedTableFromText(u"ribbon", body, out);
}

// An id of 0 means no resource id, and the walk then looks the element up by a numbered label key.
RibbonTextElement element(std::uint32_t id, std::u16string label, std::vector<RibbonTextElement> sub = {})
{
    return RibbonTextElement{id, std::move(label), std::move(sub)};
}

// A key can name both a string, the item's own text, and a child table, where its children are
// looked up. Elements without a resource id draw label numbers from one counter in walk order:
// "recent" takes label0, "camera" label1, "one" in the menu label2 and "group" label3. A menu's
// entries thus take their numbers before the element that follows the menu.
TEST(RibbonTextWalk, KeysOfCategoriesPanelsAndElements)
{
    Holder<IStringTable> table;
    ASSERT_EQ(S_OK,
              tableFromText("<string id=\"main\">File</string>"
                            "<stringtable id=\"main\"><string id=\"panel0\">Recent</string>"
                            "  <stringtable id=\"panel0\"><string id=\"label0\">Recent files</string></stringtable>"
                            "</stringtable>"
                            // By resource id: 32921.
                            "<string id=\"32921\">Szene</string>"
                            "<stringtable id=\"32921\"><string id=\"panel1\">Ansicht</string>"
                            "  <stringtable id=\"panel1\">"
                            "    <string id=\"32908\">Ausrichten</string>"
                            "    <string id=\"label1\">Kamera</string>"
                            "    <string id=\"label3\">Gruppe</string>"
                            "    <stringtable id=\"33100\"><string id=\"label2\">Erster</string></stringtable>"
                            "    <string id=\"33101\">Zweiter</string>"
                            "  </stringtable>"
                            "</stringtable>"
                            // Without a resource id: by position (the third category).
                            "<string id=\"category2\">Werkzeuge</string>"
                            "<stringtable id=\"category2\"><string id=\"panel0\">Messen</string></stringtable>"
                            // A text without a child table is not taken.
                            "<string id=\"category1\">Unused</string>",
                            table.put()));

    RibbonTextBar bar;
    bar.mainCategory = {0, u"Main", {{u"p", u"p", {element(0, u"recent")}}}};
    bar.categories.push_back({32921,
                              u"Scene",
                              {{u"First", u"First", {}},
                               {u"View",
                                u"View",
                                {element(32908, u"Align"), element(0, u"camera"),
                                 // A menu button: its entries from the child of its key.
                                 element(33100, u"menu", {element(0, u"one"), element(33101, u"two")}),
                                 // A group without a child of its own: its entries from the same table.
                                 element(0, u"group", {element(33101, u"x")})}}}});
    // Its key is category1, which has a string but no child table, so the category is skipped
    // whole. Its element draws no number, which is why the counter ends at 4 and not 5.
    bar.categories.push_back({0, u"Second", {{u"P", u"P", {element(0, u"kept")}}}});
    // Position counts the categories with a resource id too, so this third entry is category2.
    bar.categories.push_back({0, u"Tools", {{u"Measure", u"Measure", {}}}});

    std::uint32_t counter = 0;
    applyRibbonTexts(table.get(), bar, counter);

    EXPECT_EQ(u"File", bar.mainCategory.text);
    EXPECT_EQ(u"Recent", bar.mainCategory.panels[0].name);
    EXPECT_EQ(u"Recent files", bar.mainCategory.panels[0].elements[0].label);

    const RibbonTextCategory& scene = bar.categories[0];
    EXPECT_EQ(u"Szene", scene.text);
    // Panel0 has no string under 32921, so it keeps its name and the walk goes on to panel1.
    EXPECT_EQ(u"First", scene.panels[0].name);
    EXPECT_EQ(u"Ansicht", scene.panels[1].name);
    EXPECT_EQ(u"Ansicht", scene.panels[1].collapsedText);
    const auto& view = scene.panels[1].elements;
    EXPECT_EQ(u"Ausrichten", view[0].label);
    EXPECT_EQ(u"Kamera", view[1].label);
    // Key 33100 has a child table but no string, so the label stays while the entries are still
    // looked up.
    EXPECT_EQ(u"menu", view[2].label);
    EXPECT_EQ(u"Erster", view[2].subElements[0].label);
    // Not in the menu's child table: unchanged.
    EXPECT_EQ(u"two", view[2].subElements[1].label);
    EXPECT_EQ(u"Gruppe", view[3].label);
    // The same id 33101 stays "two" inside the menu, so a menu with a child table of its own does
    // not fall back to the panel's table.
    EXPECT_EQ(u"Zweiter", view[3].subElements[0].label);

    EXPECT_EQ(u"Second", bar.categories[1].text);
    EXPECT_EQ(u"kept", bar.categories[1].panels[0].elements[0].label);
    EXPECT_EQ(u"Werkzeuge", bar.categories[2].text);
    EXPECT_EQ(u"Messen", bar.categories[2].panels[0].name);

    // label0 (main), label1, label2, label3 were handed out.
    EXPECT_EQ(4u, counter);
}

// A null table leaves the counter alone as well, although the element here has no id and would
// otherwise draw a number.
TEST(RibbonTextWalk, NoTableChangesNothing)
{
    RibbonTextBar bar;
    bar.categories.push_back({0, u"Scene", {{u"P", u"P", {element(0, u"a")}}}});
    std::uint32_t counter = 7;
    applyRibbonTexts(nullptr, bar, counter);
    EXPECT_EQ(u"Scene", bar.categories[0].text);
    EXPECT_EQ(7u, counter);
}

} // namespace
} // namespace vm
