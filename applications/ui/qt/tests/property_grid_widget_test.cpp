// A settings panel in its Qt window, offscreen: the grid placed over the
// panel's grid area, an edit typed and committed with Enter through the
// view, copies through the clipboard, header clicks reaching the panel's
// buttons, clicks on the rows a listener adds reaching those rows, and the
// button rows' editors staying over their own rows.
#include "applications/ui/qt/property_grid_widget.h"

#include "applications/core/properties/property_set.h"
#include "applications/ui/qt/property_row_model.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vm {
namespace {

// Records the header buttons the panel reports as clicked.
class ButtonListener final : public ComObject<ButtonListener, IPanelListener> {
public:
    // Row changes and panel events are accepted and dropped, so a test sees nothing but the button
    // clicks.
    HRESULT onRowChanged(const char16_t*, std::uint32_t) override { return S_OK; }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t, void*, bool*) override { return S_OK; }
    // Answers false after recording the button. With that answer the panel still does its own
    // work: the expand click in the header test is reported here and collapses the panel as well.
    bool onPanelButton(IStackPanel*, std::int32_t button, HRESULT*) override
    {
        clicked.push_back(button);
        return false;
    }
    std::vector<std::int32_t> clicked;
};

// The tests reach these rows by position: 0 is Count, 1 is Secret, 2 is Name. Count starts at 40
// and takes 0 to 100, and Secret's text comes from the store, so a change of order or limits has
// to be carried into the expected values below.
constexpr SettingsRow kRows[] = {
    {u"Count", u"count", 1001, kRowSignedInteger, 0, RowNumber::of(0), RowNumber::of(100), u"40", u"How many"},
    {u"Secret", u"secret", 1002, kRowPassword, 0, {}, {}, u"", {}},
    {u"Name", u"name", 1003, kRowText, 0, {}, {}, u"first", {}},
};
// The 3 is given by hand and has to match the number of entries in kRows.
constexpr SettingsRowTable kTable{GUID{}, 3, kRows};

class PropertyGridWidgetTest : public ::testing::Test {
protected:
    // The order matters: the application comes before any widget, the store and listener before
    // the panel that is given both, and the panel before the widget built on its grid. A failed
    // ASSERT here keeps the test body from running on half a fixture.
    void SetUp() override
    {
        (void)qtTestApplication();
        ASSERT_EQ(createPropertySet(store.put()), S_OK);
        // Stored before the panel is made, so that the password row has a real text which the
        // clipboard test could catch being copied.
        ASSERT_EQ(store->SetString(u"secret", u"hunter22"), S_OK);
        ASSERT_EQ((createObject<IPanelListener, ButtonListener>(listener.put())), S_OK);
        ASSERT_EQ(createSettingsPanelItem(panel.put(), AppServices{}, u"Test panel", kPanelNoNameId,
                                          kPanelStyleExpand | kPanelStyleClose, &kTable, store.get(), listener.get(),
                                          GUID{}),
                  S_OK);
        PropertyGridPanel* grid = propertyGridPanelOf(panel.get());
        ASSERT_NE(grid, nullptr);
        widget = std::make_unique<PropertyGridPanelWidget>(*grid);
        ASSERT_EQ(widget->createResult(), S_OK);
        widget->resize(300, 200);
        widget->show();
        // Cell rectangles and mouse positions mean little until the window is laid out and
        // exposed, so each test starts only after that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    }

    // The widget works on a grid that belongs to the panel, so it is dropped first, while the
    // panel, its listener and the store are still held.
    void TearDown() override { widget.reset(); }

    // The cast holds because SetUp creates the listener as a ButtonListener and nothing replaces
    // it.
    const ButtonListener& buttons() const { return *static_cast<const ButtonListener*>(listener.get()); }

    // Searches all rows, not just the top level, and gives the first with that name or null.
    // Callers use the result unchecked, so the name has to be one from kRows.
    PropertyRow* rowNamed(std::u16string_view name) const
    {
        for (PropertyRow* row : widget->grid().allRows())
            if (row->name() == name)
                return row;
        return nullptr;
    }

    Holder<IPropertySet> store;
    Holder<IPanelListener> listener;
    Holder<IStackPanel> panel;
    std::unique_ptr<PropertyGridPanelWidget> widget;
};

TEST_F(PropertyGridWidgetTest, GridCoversThePanelsGridAreaWithRowsOfTheGridsHeight)
{
    PropertyGridView* view = widget->view();
    ASSERT_TRUE(view->isVisible());
    // The grid area leaves 14 pixels at the left, 15 at the top and 1 at the right and bottom: in
    // a window of 300 by 200 that makes a view of 285 by 184.
    EXPECT_EQ(view->geometry(), QRect(14, 15, 300 - 1 - 14, 200 - 1 - 15));
    EXPECT_TRUE(view->isHeaderHidden());
    ASSERT_EQ(widget->model()->rowCount(), 3);
    const QModelIndex first = widget->model()->index(0, 0);
    EXPECT_EQ(view->visualRect(first).height(), widget->grid().rowHeight());
    EXPECT_EQ(widget->model()->index(0, 1).data().toString(), QStringLiteral("40"));
    const QSize preferred = widget->sizeHint();
    EXPECT_EQ(preferred.width(), 300);
    // The preferred height uses the same margins: 15 above, three rows of the grid's own height,
    // and 1 below.
    EXPECT_EQ(preferred.height(), 15 + 3 * widget->grid().rowHeight() + 1);
}

TEST_F(PropertyGridWidgetTest, ViewFollowsTheRowsWhenThePanelRebuildsThem)
{
    PropertyGridView* view = widget->view();
    view->setCurrentIndex(widget->model()->index(2, 0));
    // Selecting in the view has to reach the grid first, since it is the grid's selection that the
    // view is checked against after the rebuild.
    ASSERT_EQ(widget->grid().selected(), widget->grid().topLevelRows()[2].get());
    ASSERT_EQ(propertyGridPanelOf(panel.get())->rebuildRows(), S_OK);
    (void)widget->grab();
    // The view holds no index of a dropped row: its current row is the
    // grid's (kept) selection among the new rows.
    ASSERT_EQ(widget->model()->rowCount(), 3);
    // The row behind the current index is compared with a row fetched from the grid after the
    // rebuild. A pointer saved before it would name a row that is gone.
    const PropertyRow* current = PropertyRowModel::rowOf(view->currentIndex());
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current, widget->grid().topLevelRows()[2].get());
    EXPECT_EQ(current->name(), u"Name");
    // The values come through the rebuild too: Count still shows its 40.
    EXPECT_EQ(widget->model()->index(0, 1).data().toString(), QStringLiteral("40"));
}

TEST_F(PropertyGridWidgetTest, OutOfRangeNumberTypedAndEnteredIsClampedIntoTheStore)
{
    PropertyGridView* view = widget->view();
    // The index is used again after both commits. That works because a commit changes the row's
    // value and leaves the rows themselves in place, where a rebuild would make the index stale.
    const QModelIndex value = widget->model()->index(0, 1);
    view->setCurrentIndex(value);
    view->edit(value);
    // An item view makes its open editor a child of the viewport, so the search starts there. It
    // is done anew for the second edit, because Enter closed the first editor.
    auto* line = view->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    // Typed keys replace a selection, so the field ends up holding 150 and not the old 40 with
    // more digits around it.
    line->selectAll();
    QTest::keyClicks(line, QStringLiteral("150"));
    QTest::keyClick(line, Qt::Key_Return);
    // Qt's stock item delegates queue the commit that Enter asks for, so events have to run before
    // the result is read.
    QCoreApplication::processEvents();
    // 150 is above the limit of 100, so 100 is kept. It is checked in the row, in the store and in
    // the shown text, since any of the three could be left behind.
    EXPECT_EQ(rowNamed(u"Count")->value().i, 100);
    EXPECT_EQ(store->GetInt32(u"count", 0), 100);
    EXPECT_EQ(value.data().toString(), QStringLiteral("100"));

    // Text that is no number never reaches the store.
    view->edit(value);
    line = view->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    // Set directly because typed letters would be filtered out by the number editor. setText gets
    // past that filter, as a pasted text might, and leaves the refusal to the commit.
    line->setText(QStringLiteral("abc"));
    QTest::keyClick(line, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(store->GetInt32(u"count", 0), 100);
    EXPECT_EQ(value.data().toString(), QStringLiteral("100"));
}

TEST_F(PropertyGridWidgetTest, CtrlCCopiesARowButNeverAPassword)
{
    PropertyGridView* view = widget->view();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A known text goes in first, so that a copy which does nothing can be told from one that
    // copies an empty string.
    clipboard->setText(QStringLiteral("before"));
    view->setCurrentIndex(widget->model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("before")) << "a password row copies nothing";
    view->setCurrentIndex(widget->model()->index(2, 0));
    // Ctrl+Insert is the other copy key. The current cell is in the name column, yet the row's
    // value is what gets copied.
    QTest::keyClick(view, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("first"));
}

TEST_F(PropertyGridWidgetTest, HeaderClickReachesThePanelsButton)
{
    PaintRect close;
    ASSERT_TRUE(panel->getButtonRect(kPanelButtonClose, &close));
    // The panel's button rectangles and the widget's mouse positions share one coordinate system,
    // so the same point serves for the hit test and for the events.
    const QPoint centre((close.left + close.right) / 2, (close.top + close.bottom) / 2);
    EXPECT_EQ(panel->hitTestButton(centre.x(), centre.y()), kPanelButtonClose);
    const PropertyGridPanel& grid = *propertyGridPanelOf(panel.get());
    QTest::mouseMove(widget.get(), centre);
    EXPECT_TRUE(grid.stateWord() & headerButtonHotBit(kPanelButtonClose)) << "hovering marks the button hot";
    // This position is in the viewport's coordinates. The widget itself gets no further move over
    // its header here, so the mark has to be cleared by the pointer arriving on its child.
    QTest::mouseMove(widget->view()->viewport(), QPoint(100, 50));
    EXPECT_FALSE(grid.stateWord() & headerButtonMarkBits(kPanelButtonClose)) << "moving onto the grid clears it";
    QTest::mouseMove(widget.get(), centre);
    QTest::mouseClick(widget.get(), Qt::LeftButton, Qt::NoModifier, centre);
    // Close is reported and nothing more: the panel stays usable, and the second half of the test
    // goes on with it.
    ASSERT_EQ(buttons().clicked.size(), 1u);
    EXPECT_EQ(buttons().clicked[0], kPanelButtonClose);

    // The expand button collapses the panel: the grid goes away.
    PaintRect expand;
    ASSERT_TRUE(panel->getButtonRect(kPanelButtonExpand, &expand));
    const QPoint at((expand.left + expand.right) / 2, (expand.top + expand.bottom) / 2);
    QTest::mouseClick(widget.get(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(buttons().clicked.size(), 2u);
    EXPECT_EQ(buttons().clicked[1], kPanelButtonExpand);
    // The listener answered false, so the panel carried out the collapse itself: the flag is set,
    // the view is hidden, and the preferred height shrinks to the header alone.
    EXPECT_TRUE(panel->getFlags() & kPanelStateCollapsed);
    EXPECT_FALSE(widget->view()->isVisible());
    EXPECT_EQ(widget->sizeHint().height(), kPanelHeaderHeight);

    // A press released elsewhere clicks nothing.
    QTest::mousePress(widget.get(), Qt::LeftButton, Qt::NoModifier, at);
    // A click needs press and release on the same button. The count stays at the 2 from before,
    // and the pressed mark must not be left behind.
    QTest::mouseRelease(widget.get(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    EXPECT_EQ(buttons().clicked.size(), 2u);
    EXPECT_FALSE(panel->isButtonPressed(kPanelButtonExpand));
}

// A row that keeps the parts it was clicked on.
class ClickedRow final : public PropertyRow {
public:
    // The row keeps a reference to a list it does not own, so the owner of that list has to
    // outlive the row.
    ClickedRow(std::vector<RowClickPart>& clicks) : PropertyRow(u"Pose", GridValue::ofText(u"exact")), clicks_(clicks)
    {
        // With editing off and no editor offered, a click on the value cell has nothing to open
        // and can be seen arriving at click().
        setEditable(false);
    }
    RowEditor editor() const override { return RowEditor::None; }
    bool click(RowClickPart part) override
    {
        clicks_.push_back(part);
        return true;
    }

private:
    std::vector<RowClickPart>& clicks_;
};

// Adds one ClickedRow after the table's rows.
class OwnRowsListener final : public ComObject<OwnRowsListener, IPanelListener, IPanelOwnRows> {
public:
    HRESULT onRowChanged(const char16_t*, std::uint32_t) override { return S_OK; }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t, void*, bool*) override { return S_OK; }
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT*) override { return false; }
    // Each call makes a new row and hands it over to the grid. The rows write into this object's
    // list, so the listener has to live at least as long as the grid's rows.
    HRESULT appendPanelRows(PropertyGrid& grid) override
    {
        grid.addRow(std::make_unique<ClickedRow>(clicks));
        return S_OK;
    }
    std::vector<RowClickPart> clicks;
};

TEST(PropertyGridWidget, ClicksOnAListenersOwnRowReachThatRow)
{
    (void)qtTestApplication();
    Holder<IPropertySet> store;
    ASSERT_EQ(createPropertySet(store.put()), S_OK);
    // Held by its own type so that the clicks can be read without a cast, and declared before the
    // panel so that it is destroyed after the panel and the row in it.
    Holder<OwnRowsListener> listener;
    ASSERT_EQ((createObject<OwnRowsListener, OwnRowsListener>(listener.put())), S_OK);
    Holder<IStackPanel> panel;
    ASSERT_EQ(createSettingsPanelItem(panel.put(), AppServices{}, u"Rig", kPanelNoNameId, 0, &kTable, store.get(),
                                      listener.get(), GUID{}),
              S_OK);
    auto widget = std::make_unique<PropertyGridPanelWidget>(*propertyGridPanelOf(panel.get()));
    widget->resize(300, 200);
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    // Three rows from the table and one from the listener, which therefore has index 3. The panel
    // is handed only the listener and finds the row-adding interface on it by itself.
    ASSERT_EQ(widget->model()->rowCount(), 4);
    EXPECT_EQ(widget->model()->index(3, 0).data().toString(), QStringLiteral("Pose"));
    EXPECT_EQ(widget->model()->index(3, 1).data().toString(), QStringLiteral("exact"));

    PropertyGridView* view = widget->view();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(widget->model()->index(3, 0)).center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(widget->model()->index(3, 1)).center());
    // A table row takes the click as before: nothing reaches the own row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(widget->model()->index(2, 0)).center());
    // One entry per click, in click order: column 0 gives Name and column 1 gives Value. A third
    // entry would mean that the click on the table row went to the wrong row.
    const std::vector<RowClickPart> expected = {RowClickPart::Name, RowClickPart::Value};
    EXPECT_EQ(listener->clicks, expected);
    widget.reset();
}

// A panel of `table` over a fresh store, its owner `listener` (may be
// null), shown in its widget.
struct ShownPanel {
    // Members are destroyed from the last to the first, so the widget goes before the panel and
    // the panel before the store.
    Holder<IPropertySet> store;
    Holder<IStackPanel> panel;
    std::unique_ptr<PropertyGridPanelWidget> widget;

    // Uses EXPECT because gtest's ASSERT macros return from the function, which a constructor does
    // not allow. The listener comes as a bare pointer, so the caller keeps its own hold on it for
    // as long as this object lives.
    ShownPanel(const SettingsRowTable* table, IPanelListener* listener)
    {
        (void)qtTestApplication();
        EXPECT_EQ(createPropertySet(store.put()), S_OK);
        EXPECT_EQ(createSettingsPanelItem(panel.put(), AppServices{}, u"Tool", kPanelNoNameId, 0, table, store.get(),
                                          listener, GUID{}),
                  S_OK);
        widget = std::make_unique<PropertyGridPanelWidget>(*propertyGridPanelOf(panel.get()));
        widget->resize(300, 200);
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    }
    ~ShownPanel() { widget.reset(); }
};

// Records the rows whose values or buttons reach the listener.
class RowListener final : public ComObject<RowListener, IPanelListener> {
public:
    // A pressed button row arrives through this same call as a changed value, told apart only by
    // the row's id.
    HRESULT onRowChanged(const char16_t*, std::uint32_t rowId) override
    {
        rows.push_back(rowId);
        return S_OK;
    }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t, void*, bool*) override { return S_OK; }
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT*) override { return false; }
    std::vector<std::uint32_t> rows;
};

// The text row between the buttons matters: it shows no button, so the checks below use rows 0, 2
// and 3. Large and Small are neighbours, so a button one row out of place gives id 2004 where 2003
// is expected.
constexpr SettingsRow kButtonRows[] = {
    {u"First", u"first", 2001, kRowCommandButton, 0, {}, {}, u"Go", {}},
    {u"Length", u"length", 2002, kRowText, 0, {}, {}, u"", {}},
    {u"Large", u"large", 2003, kRowCommandButton, 0, {}, {}, u"Go", {}},
    {u"Small", u"small", 2004, kRowCommandButton, 0, {}, {}, u"Go", {}},
};
constexpr SettingsRowTable kButtonTable{GUID{}, 4, kButtonRows};

// A push button is taller than a grid row. Measured by its editor, a row
// grew once the buttons were shown, and the rows below moved down while
// their editors stayed where they were: a click on "Large" pressed "Small".
TEST(PropertyGridWidget, ButtonEditorsStayOverTheirRowsAfterTheViewLaysOutAgain)
{
    Holder<RowListener> listener;
    ASSERT_EQ((createObject<RowListener, RowListener>(listener.put())), S_OK);
    ShownPanel shown(&kButtonTable, listener.get());
    PropertyGridPanelWidget* widget = shown.widget.get();
    ASSERT_EQ(widget->model()->rowCount(), 4);
    // A row's value changes (the tool's buttons are enabled again after a
    // job), and the view measures its rows anew.
    widget->rowChanged(widget->grid().topLevelRows()[0].get());
    // Forces the measuring at once. The events run after it let any postponed placing of the
    // editors finish before the rectangles are compared.
    widget->view()->doItemsLayout();
    QCoreApplication::processEvents();

    PropertyGridView* view = widget->view();
    for (int row : {0, 2, 3}) {
        const QRect cell = view->visualRect(widget->model()->index(row, PropertyRowModel::ValueColumn));
        EXPECT_EQ(cell.height(), widget->grid().rowHeight()) << "row " << row;
        // Looks up whatever widget lies over the middle of the cell. A bare cell gives null, and
        // the cast passes null on, so one check covers both a missing and a wrong widget.
        QWidget* editor = view->viewport()->childAt(cell.center());
        ASSERT_NE(qobject_cast<QPushButton*>(editor), nullptr) << "row " << row;
        // Both rectangles are in the viewport's coordinates and can be compared directly.
        EXPECT_EQ(editor->geometry(), cell) << "row " << row;
    }
    // The button a person sees over "Large" presses "Large".
    const QRect large = view->visualRect(widget->model()->index(2, PropertyRowModel::ValueColumn));
    QWidget* button = view->viewport()->childAt(large.center());
    ASSERT_NE(button, nullptr);
    // The click takes a position in the button's own coordinates, so the cell's centre is mapped
    // from the viewport first.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->mapFrom(view->viewport(), large.center()));
    const std::vector<std::uint32_t> pressed = {2003};
    EXPECT_EQ(listener->rows, pressed);
}

constexpr SettingsRow kGroupChildren[] = {
    {u"Inner", u"inner", 3002, kRowText, 0, {}, {}, u"", {}},
};
constexpr SettingsRowTable kGroupChildTable{GUID{}, 1, kGroupChildren};
// The group has no store key, and its last field points to the table of its children.
constexpr SettingsRow kGroupRows[] = {
    {u"Group", nullptr, 3001, kRowGroup, 0, {}, {}, {}, {}, &kGroupChildTable},
};
constexpr SettingsRowTable kGroupTable{GUID{}, 1, kGroupRows};

// A group the grid opens itself (a script or a search reaching a row inside
// it) opens in the view too, without the rows being built again.
TEST(PropertyGridWidget, AGroupTheGridOpensOpensInTheView)
{
    ShownPanel shown(&kGroupTable, nullptr);
    PropertyGridPanelWidget* widget = shown.widget.get();
    PropertyRow* group = widget->grid().topLevelRows()[0].get();
    // Taken once and used through all three rounds, which works only as long as opening and
    // closing leave the rows in place.
    const QModelIndex index = widget->model()->indexOf(group);
    // Opens, closes and opens again, so that the second opening is seen to work from a state the
    // view has already followed.
    for (const bool open : {true, false, true}) {
        SCOPED_TRACE(open);
        widget->grid().setExpanded(*group, open);
        // setExpanded changes the grid, and this call brings the view into line with it.
        widget->syncRows();
        EXPECT_EQ(open, widget->view()->isExpanded(index));
        // A tree view gives an empty rectangle for a row inside a closed group, so this checks
        // that the child is really laid out and not just that the group is marked open.
        EXPECT_EQ(open, !widget->view()->visualRect(widget->model()->indexOf(group->child(0))).isEmpty());
    }
}

} // namespace
} // namespace vm
