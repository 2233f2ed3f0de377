/*
 * Builds a ribbon from a small layout written in code and checks it through its Qt widgets,
 * through keys and clicks, and through its JSON dump. Command ids tie the parts together: the
 * layout's elements, the registered commands, the accelerators, the text table and the dump use
 * the same numbers. The fixture's command rules read its plain members, so a test changes a member
 * and calls updateCommands to carry the new state to the widgets. Until that pass runs, buttons
 * and check marks show the earlier state.
 */
#include "applications/frame/ribbon_bar.h"

#include "applications/core/localisation/testing/localized_string_fixture.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QJsonArray>
#include <QMainWindow>
#include <QPointer>
#include <QShortcut>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <map>

namespace vm {
namespace {

// Sets the four fields that the elements here share; nested items and the rest keep their
// defaults.
RibbonLayoutElement element(std::uint32_t id, const char* name, RibbonElementKind kind, const char16_t* label)
{
    RibbonLayoutElement e;
    e.id = id;
    e.name = name;
    e.kind = kind;
    e.label = label;
    return e;
}

// A small ribbon: Align in two categories, a check box without a command
// yet, the layout drop-down in the tab row and a context category.
RibbonLayout smallRibbon()
{
    RibbonLayout layout;
    layout.applicationMenu.push_back(element(57600, "ID_FILE_NEW", RibbonElementKind::SmallButton, u"&New"));
    // Filled before it is pushed, because push_back stores a copy and items added to this local
    // afterwards would not reach the layout.
    RibbonLayoutElement layouts = element(32922, "ID_VIEW_LAYOUT", RibbonElementKind::MenuButton, u"Layout");
    layouts.items.push_back(element(32890, "ID_LAYOUT_1", RibbonElementKind::SmallButton, u"Single View"));
    layouts.items.push_back(element(32891, "ID_LAYOUT_1_1", RibbonElementKind::SmallButton, u"1+1 Layout"));
    layout.tabRow.push_back(layouts);
    layout.tabRow.push_back(element(57664, "ID_APP_ABOUT", RibbonElementKind::SmallButton, u"About"));

    RibbonLayoutCategory workflow;
    workflow.id = 1;
    workflow.label = u"WORKFLOW";
    // This is panel 0 of category index 0, the path by which the tests below look up Align and the
    // check box in the dump.
    workflow.panels.push_back({u"2. Process",
                               {element(32908, "ID_REGISTER_IMAGES", RibbonElementKind::LargeButton, u"Align Images"),
                                element(32943, "ID_SHOW_TIE_POINTS", RibbonElementKind::Check, u"Tie Points")}});
    RibbonLayoutCategory alignment;
    alignment.id = 2;
    alignment.label = u"ALIGNMENT";
    alignment.panels.push_back(
        {u"Registration", {element(32908, "ID_REGISTER_IMAGES", RibbonElementKind::SmallButton, u"Align Images")}});
    RibbonLayoutCategory tool;
    tool.id = 50;
    tool.label = u"TOOL";
    // A context slot makes this a context category: it gets no tab until showCategory asks for it,
    // so the built ribbon starts with two tabs out of three categories.
    tool.contextSlot = 0;
    // Read as 0xRRGGBB; the tab text is expected in (0x33, 0xAA, 0x55).
    tool.colour = 0x33AA55;
    layout.categories = {workflow, alignment, tool};
    // Keys belong to command ids and not to elements, so the F6 entry serves both places where
    // Align stands.
    layout.accelerators = {{32908, "F6"}, {57600, "Ctrl+N"}};
    return layout;
}

// The commands capture this, so a Fixture must not be copied or moved once built. The tests
// declare it before the window, so the registry outlives the ribbon that refers to it.
struct Fixture {
    CommandRegistry commands;
    int alignAsked = 0;
    int aligned = 0;
    bool alignEnabled = false;
    int layoutNumber = 0;
    int news = 0;

    Fixture()
    {
        EXPECT_EQ(commands.add({32908, "ID_REGISTER_IMAGES",
                                [this] {
                                    ++aligned;
                                    return S_OK;
                                },
                                [this] {
                                    // Counts how often the rule is asked, which is how a test sees
                                    // that two buttons for one command cost a single question per
                                    // pass.
                                    ++alignAsked;
                                    // The second value is the check state: the layout rules give 1
                                    // or 0, and a command that is not checked or unchecked here
                                    // gives -1.
                                    return CommandState{alignEnabled, -1};
                                }}),
                  S_OK);
        for (int n = 0; n < 2; ++n)
            EXPECT_EQ(commands.add({32890u + static_cast<std::uint32_t>(n), n == 0 ? "ID_LAYOUT_1" : "ID_LAYOUT_1_1",
                                    [this, n] {
                                        // n is captured by value because the command outlives the
                                        // loop. Command 32890 stores 0 and 32891 stores 1.
                                        layoutNumber = n;
                                        return S_OK;
                                    },
                                    [this, n] {
                                        // Both rules compare against the one shared number, so
                                        // choosing an entry unchecks the other without further
                                        // code.
                                        return CommandState{true, layoutNumber == n};
                                    }}),
                      S_OK);
        // Registered with an empty rule: a command may come without one.
        EXPECT_EQ(commands.add({57600,
                                "ID_FILE_NEW",
                                [this] {
                                    ++news;
                                    return S_OK;
                                },
                                {}}),
                  S_OK);
    }
};

// Searches depth first and returns the first element with the id, or an empty object when there is
// none. Looking for 32891 in the tab row passes the drop-down 32922, which does not match, and
// finds it among that element's items.
QJsonObject findElement(const QJsonArray& elements, std::uint32_t id)
{
    for (const QJsonValue& value : elements) {
        const QJsonObject e = value.toObject();
        if (e.value(QStringLiteral("id")).toInteger() == id)
            return e;
        // A missing "items" value becomes an empty array, which ends the recursion. An empty
        // result can stand for "not found" because a matching element holds at least its id.
        const QJsonObject inner = findElement(e.value(QStringLiteral("items")).toArray(), id);
        if (!inner.isEmpty())
            return inner;
    }
    return {};
}

TEST(RibbonBar, AsksEachCommandOnceAndKeysFollowTheRule)
{
    qtTestApplication();
    Fixture f;
    QMainWindow window;
    auto* ribbon = new RibbonBar(f.commands, &window);
    window.setMenuWidget(ribbon);
    ASSERT_EQ(ribbon->build(smallRibbon(), &window), S_OK);
    // A ribbon is built once; a second call answers S_FALSE and not an error.
    EXPECT_EQ(ribbon->build(smallRibbon(), &window), S_FALSE);
    // Gives the elements that have no command yet an entry in the registry marked pending.
    // Commands registered beforehand, such as Align, keep their own.
    ribbon->registerPendingCommands();
    window.show();
    // Qt matches shortcuts against the window on screen, so the simulated keys have to wait until
    // it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Elements without a command of their own are pending.
    ASSERT_NE(f.commands.find(32943), nullptr);
    EXPECT_TRUE(f.commands.find(32943)->pending);
    EXPECT_FALSE(f.commands.find(32908)->pending);

    // Align sits in two categories; one pass asks its rule once.
    f.alignAsked = 0;
    ribbon->updateCommands(true);
    EXPECT_EQ(f.alignAsked, 1);
    // Buttons carry their command's name as object name. Align has two under that name, and either
    // will do, since both follow the same command.
    auto* button = ribbon->findChild<QToolButton*>(QStringLiteral("ID_REGISTER_IMAGES"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled());

    // A disabled command's key does nothing, even when the rule changed
    // since the last pass; after the next pass it chooses the command.
    QTest::keyClick(&window, Qt::Key_F6);
    EXPECT_EQ(f.aligned, 0);
    f.alignEnabled = true;
    // The rule has just begun to say yes, but the button and the key follow only from this pass
    // on.
    ribbon->updateCommands();
    EXPECT_TRUE(button->isEnabled());
    QTest::keyClick(&window, Qt::Key_F6);
    EXPECT_EQ(f.aligned, 1);
    f.alignEnabled = false;
    // No pass runs between the change and the key press. The button still has its enabled look
    // from the last pass, so the key itself must heed the rule's new answer.
    QTest::keyClick(&window, Qt::Key_F6);
    EXPECT_EQ(f.aligned, 1);
    f.alignEnabled = true;
    // click() does nothing on a disabled button, so reaching 2 also shows that the refused key
    // press did not disable it.
    button->click();
    EXPECT_EQ(f.aligned, 2);

    // The layout entries: the current one checked, choosing one moves it.
    QAction* second = ribbon->action(32891);
    ASSERT_NE(second, nullptr);
    second->trigger();
    EXPECT_EQ(f.layoutNumber, 1);
    // Choosing the entry changed only the fixture's number; the check marks move with this pass.
    ribbon->updateCommands();
    EXPECT_TRUE(second->isChecked());
    EXPECT_FALSE(ribbon->action(32890)->isChecked());

    const QJsonObject dump = ribbon->dump();
    // The search is limited to the first category's first panel, because the same id also stands
    // in the second category as a small button. The kind "largeButton" below confirms that the
    // right one was found.
    const QJsonObject align = findElement(dump.value(QStringLiteral("categories"))
                                              .toArray()
                                              .at(0)
                                              .toObject()
                                              .value(QStringLiteral("panels"))
                                              .toArray()
                                              .at(0)
                                              .toObject()
                                              .value(QStringLiteral("elements"))
                                              .toArray(),
                                          32908);
    EXPECT_EQ(align.value(QStringLiteral("name")).toString(), "ID_REGISTER_IMAGES");
    EXPECT_EQ(align.value(QStringLiteral("kind")).toString(), "largeButton");
    EXPECT_EQ(align.value(QStringLiteral("shortcut")).toString(), "F6");
    EXPECT_TRUE(align.value(QStringLiteral("enabled")).toBool());
    EXPECT_FALSE(align.value(QStringLiteral("pending")).toBool());
    // 32891 is not in the tab row itself but among the items of the layout drop-down, so this
    // relies on findElement going down a level.
    const QJsonObject single = findElement(dump.value(QStringLiteral("tabRow")).toArray(), 32891);
    EXPECT_TRUE(single.value(QStringLiteral("checked")).toBool());
    const QJsonObject newFile = findElement(dump.value(QStringLiteral("applicationMenu")).toArray(), 57600);
    EXPECT_EQ(newFile.value(QStringLiteral("shortcut")).toString(), "Ctrl+N");
    // About was given no command by the fixture, so it is dumped as pending, like the check box
    // below.
    EXPECT_TRUE(
        findElement(dump.value(QStringLiteral("tabRow")).toArray(), 57664).value(QStringLiteral("pending")).toBool());
    EXPECT_TRUE(findElement(dump.value(QStringLiteral("categories"))
                                .toArray()
                                .at(0)
                                .toObject()
                                .value(QStringLiteral("panels"))
                                .toArray()
                                .at(0)
                                .toObject()
                                .value(QStringLiteral("elements"))
                                .toArray(),
                            32943)
                    .value(QStringLiteral("pending"))
                    .toBool());
}

// A combo box without items in the document is filled at run time: the
// fill chooses quietly, the person's choice runs the command, which reads
// the chosen item.
TEST(RibbonBar, ACombosItemsAreFilledQuietlyAndAChoiceRunsItsCommand)
{
    qtTestApplication();
    Fixture f;
    std::vector<int> chosen;
    QPointer<RibbonBar> shown;
    // The command is registered before the ribbon exists, so it captures the QPointer by reference
    // and looks through it only when run. A ribbon that is gone would record -2, which cannot be
    // mistaken for the -1 of a combo with nothing chosen.
    ASSERT_EQ(f.commands.add({33401, "ID_MAP_PROVIDER",
                              [&] {
                                  chosen.push_back(shown ? shown->comboIndex(33401) : -2);
                                  return S_OK;
                              },
                              [] {
                                  return CommandState{true, -1};
                              }}),
              S_OK);
    RibbonLayout layout = smallRibbon();
    // Added as the second panel of the first category, hence index 1 in the dump lookup below.
    layout.categories[0].panels.push_back(
        {u"Map", {element(33401, "ID_MAP_PROVIDER", RibbonElementKind::Combo, u"Map Provider")}});
    QMainWindow window;
    auto* ribbon = new RibbonBar(f.commands, &window);
    shown = ribbon;
    window.setMenuWidget(ribbon);
    ASSERT_EQ(ribbon->build(layout, &window), S_OK);
    auto* combo = ribbon->findChild<QComboBox*>(QStringLiteral("ID_MAP_PROVIDER"));
    ASSERT_NE(combo, nullptr);
    EXPECT_TRUE(ribbon->comboItems(33401).empty());
    EXPECT_EQ(ribbon->comboIndex(33401), -1);

    // No combo has the id 33402, so there is nothing to fill and the call says so.
    EXPECT_FALSE(ribbon->setComboItems(33402, {QStringLiteral("One")}, 0));
    ASSERT_TRUE(ribbon->setComboItems(33401, {QStringLiteral("One"), QStringLiteral("Two")}, 1));
    EXPECT_EQ(ribbon->comboItems(33401), (std::vector<QString>{QStringLiteral("One"), QStringLiteral("Two")}));
    EXPECT_EQ(ribbon->comboIndex(33401), 1);
    // The fill moved the selection to entry 1, yet the command did not run: filling must not look
    // like a choice made by the person.
    EXPECT_TRUE(chosen.empty());
    // A new fill replaces the items; a selection outside them is none.
    ASSERT_TRUE(ribbon->setComboItems(33401, {QStringLiteral("Three")}, 4));
    EXPECT_EQ(ribbon->comboItems(33401), std::vector<QString>{QStringLiteral("Three")});
    // Index 4 lies outside a list of one item and gives -1; it is not clamped to the last entry.
    EXPECT_EQ(ribbon->comboIndex(33401), -1);
    // Filled again with entry 0 chosen, so that picking entry 1 below is a real change.
    ASSERT_TRUE(ribbon->setComboItems(33401, {QStringLiteral("One"), QStringLiteral("Two")}, 0));

    // QComboBox emits activated only for a choice made by the person, so the test emits it by
    // hand. The index is set first because the command reads the combo's current entry.
    combo->setCurrentIndex(1);
    Q_EMIT combo->activated(1);
    // One entry exactly: changing the index from code did not run the command, the activated
    // signal did.
    EXPECT_EQ(chosen, std::vector<int>{1});
    const QJsonObject dumped = findElement(ribbon->dump()
                                               .value(QStringLiteral("categories"))
                                               .toArray()
                                               .at(0)
                                               .toObject()
                                               .value(QStringLiteral("panels"))
                                               .toArray()
                                               .at(1)
                                               .toObject()
                                               .value(QStringLiteral("elements"))
                                               .toArray(),
                                           33401);
    EXPECT_EQ(dumped.value(QStringLiteral("choices")).toArray(), (QJsonArray{"One", "Two"}));
    EXPECT_EQ(dumped.value(QStringLiteral("chosen")).toInt(), 1);
}

TEST(RibbonBar, ContextCategoriesComeAndGoAndADoubleClickMinimises)
{
    qtTestApplication();
    Fixture f;
    QMainWindow window;
    auto* ribbon = new RibbonBar(f.commands, &window);
    window.setMenuWidget(ribbon);
    ASSERT_EQ(ribbon->build(smallRibbon(), &window), S_OK);
    window.show();
    auto* tabs = ribbon->findChild<QTabBar*>(QStringLiteral("RibbonTabs"));
    ASSERT_NE(tabs, nullptr);

    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(ribbon->activeCategory(), 1u);
    // A category that is not shown has no position among the tabs.
    EXPECT_EQ(ribbon->categoryPosition(50), -1);
    ribbon->showCategory(50);
    EXPECT_EQ(tabs->count(), 3);
    // The context tab goes behind the two ordinary ones, so it stands at position 2.
    EXPECT_EQ(ribbon->categoryPosition(50), 2);
    EXPECT_EQ(ribbon->categoryAt(2), 50u);
    EXPECT_EQ(tabs->tabTextColor(2), QColor(0x33, 0xAA, 0x55));
    ribbon->activate(50);
    EXPECT_EQ(ribbon->activeCategory(), 50u);
    // The dump lists categories in layout order, hidden ones included or not as their "visible"
    // value tells; here index 2 is the tool category.
    QJsonArray categories = ribbon->dump().value(QStringLiteral("categories")).toArray();
    EXPECT_TRUE(categories.at(2).toObject().value(QStringLiteral("visible")).toBool());
    EXPECT_TRUE(categories.at(2).toObject().value(QStringLiteral("active")).toBool());
    EXPECT_EQ(categories.at(2).toObject().value(QStringLiteral("contextSlot")).toInt(), 0);

    // Hiding the active context category falls back to the first tab.
    ribbon->hideCategory(50);
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(ribbon->activeCategory(), 1u);
    // A position past the last tab gives 0, the answer for no category.
    EXPECT_EQ(ribbon->categoryAt(5), 0u);

    EXPECT_FALSE(ribbon->minimised());
    QTest::mouseDClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_TRUE(ribbon->minimised());
    EXPECT_TRUE(ribbon->dump().value(QStringLiteral("minimised")).toBool());
    // The same double click a second time brings the panels back, so the gesture is a toggle.
    QTest::mouseDClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_FALSE(ribbon->minimised());
}

TEST(RibbonBar, TheNotificationButtonStandsInTheAboutPlaceWithItsIconAndTooltip)
{
    qtTestApplication();
    Fixture f;
    int opened = 0;
    ASSERT_EQ(f.commands.add({33186, "ID_NOTIFICATIONS",
                              [&opened] {
                                  ++opened;
                                  return S_OK;
                              },
                              [&opened] {
                                  // Reports itself checked once it has been run, which lets the
                                  // update pass at the end show a visible change.
                                  return CommandState{true, opened > 0 ? 1 : 0};
                              }}),
              S_OK);
    QMainWindow window;
    auto* ribbon = new RibbonBar(f.commands, &window);
    window.setMenuWidget(ribbon);
    ASSERT_EQ(ribbon->build(smallRibbon(), &window), S_OK);
    window.show();

    // With false the call only looks for the button; with true it makes it when there is none yet.
    EXPECT_EQ(ribbon->notificationButton(false), nullptr);
    EXPECT_TRUE(ribbon->notificationButtonRect(&window).isEmpty());
    QToolButton* button = ribbon->notificationButton(true);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(ribbon->notificationButton(true), button) << "made once";
    EXPECT_EQ(button->objectName(), QStringLiteral("NotificationButton"));
    auto* about = ribbon->findChild<QToolButton*>(QStringLiteral("ID_APP_ABOUT"));
    ASSERT_NE(about, nullptr);
    // Placed at once, before About.
    const QRect placed = ribbon->notificationButtonRect(&window);
    EXPECT_FALSE(placed.isEmpty());
    // The rectangle is in the window's coordinates, so About's left edge is mapped to the window
    // before the two are compared.
    EXPECT_LT(placed.right(), about->mapTo(&window, QPoint(0, 0)).x());
    // The button shows image 80 until setNotificationButton names another one.
    EXPECT_EQ(button->property("dumpExtra").toJsonObject().value(QStringLiteral("image")).toInt(), 80);

    ribbon->setNotificationButton(QStringLiteral("Free some space"), 76);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Free some space"));
    const QJsonObject extra = button->property("dumpExtra").toJsonObject();
    EXPECT_EQ(extra.value(QStringLiteral("image")).toInt(), 76);
    EXPECT_EQ(extra.value(QStringLiteral("tooltip")).toString(), QStringLiteral("Free some space"));

    // It runs its command, and the update pass checks it.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    // The click ran the command but did not settle the check mark; that comes from the rule, asked
    // in this pass.
    ribbon->updateCommands();
    EXPECT_TRUE(button->isChecked());

    ribbon->removeNotificationButton();
    EXPECT_EQ(ribbon->notificationButton(false), nullptr);
    // Nothing is there to remove the second time. This call and the full pass after it have to
    // cope with a button that is gone; no check follows because coming through is the result.
    ribbon->removeNotificationButton();
    ribbon->updateCommands(true);
}

TEST(RibbonBar, ALanguageRelabelsTabsPanelsAndElementsByTheirKeys)
{
    qtTestApplication();
    Fixture f;
    QMainWindow window;
    auto* ribbon = new RibbonBar(f.commands, &window);
    ASSERT_EQ(ribbon->build(smallRibbon(), &window), S_OK);
    Holder<IStringTable> table;
    // The keys form a path: category id, then "panel" with its index, then element id. This table
    // has texts for category 2 alone: its tab, its panel 0 and Align inside that panel.
    ASSERT_EQ(testing::namedTableFromText(u"ribbon",
                                          "<string id=\"2\">AUSRICHTUNG</string>"
                                          "<stringtable id=\"2\"><string id=\"panel0\">Registrierung</string>"
                                          "  <stringtable id=\"panel0\"><string id=\"32908\">Ausrichten</string>"
                                          "  </stringtable></stringtable>",
                                          table.put()),
              S_OK);
    std::uint32_t counter = 0;
    ribbon->applyTexts(table.get(), counter);

    auto* tabs = ribbon->findChild<QTabBar*>(QStringLiteral("RibbonTabs"));
    ASSERT_NE(tabs, nullptr);
    // The table holds nothing for category 1, so its tab keeps the label from the layout.
    EXPECT_EQ(tabs->tabText(0), "WORKFLOW");
    EXPECT_EQ(tabs->tabText(1), "AUSRICHTUNG");
    // Only the element under the translated panel takes the new label.
    const QJsonArray categories = ribbon->dump().value(QStringLiteral("categories")).toArray();
    // Index 1 is the ALIGNMENT category, the one with id 2 in the table.
    const QJsonObject panel = categories.at(1).toObject().value(QStringLiteral("panels")).toArray().at(0).toObject();
    EXPECT_EQ(panel.value(QStringLiteral("label")).toString(), "Registrierung");
    EXPECT_EQ(
        findElement(panel.value(QStringLiteral("elements")).toArray(), 32908).value(QStringLiteral("label")).toString(),
        "Ausrichten");
    const QJsonObject first = categories.at(0).toObject().value(QStringLiteral("panels")).toArray().at(0).toObject();
    // The same command in the first category keeps its label. The text is found by the element's
    // place in the ribbon, so a translation has to be given for each place where a command stands.
    EXPECT_EQ(
        findElement(first.value(QStringLiteral("elements")).toArray(), 32908).value(QStringLiteral("label")).toString(),
        "Align Images");
}

} // namespace
} // namespace vm
