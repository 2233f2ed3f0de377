// A settings panel in its Qt window, offscreen: the grid placed over the
// panel's grid area, an edit typed and committed with Enter through the
// view, copies through the clipboard, and header clicks reaching the
// panel's buttons.
#include "applications/ui/qt/property_grid_widget.h"

#include "applications/core/properties/property_set.h"
#include "applications/ui/qt/property_row_model.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vm {
namespace {

// Records the header buttons the panel reports as clicked.
class ButtonListener final : public ComObject<ButtonListener, IPanelListener> {
public:
    HRESULT onRowChanged(const char16_t*, std::uint32_t) override { return S_OK; }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t, void*, bool*) override { return S_OK; }
    bool onPanelButton(IStackPanel*, std::int32_t button, HRESULT*) override
    {
        clicked.push_back(button);
        return false;
    }
    std::vector<std::int32_t> clicked;
};

constexpr SettingsRow kRows[] = {
    {u"Count", u"count", 1001, kRowSignedInteger, 0, RowNumber::of(0), RowNumber::of(100), u"40", u"How many"},
    {u"Secret", u"secret", 1002, kRowPassword, 0, {}, {}, u"", {}},
    {u"Name", u"name", 1003, kRowText, 0, {}, {}, u"first", {}},
};
constexpr SettingsRowTable kTable{GUID{}, 3, kRows};

class PropertyGridWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        ASSERT_EQ(createPropertySet(store.put()), S_OK);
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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    }

    void TearDown() override { widget.reset(); }

    const ButtonListener& buttons() const { return *static_cast<const ButtonListener*>(listener.get()); }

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
    EXPECT_EQ(view->geometry(), QRect(14, 15, 300 - 1 - 14, 200 - 1 - 15));
    EXPECT_TRUE(view->isHeaderHidden());
    ASSERT_EQ(widget->model()->rowCount(), 3);
    const QModelIndex first = widget->model()->index(0, 0);
    EXPECT_EQ(view->visualRect(first).height(), widget->grid().rowHeight());
    EXPECT_EQ(widget->model()->index(0, 1).data().toString(), QStringLiteral("40"));
    const QSize preferred = widget->sizeHint();
    EXPECT_EQ(preferred.width(), 300);
    EXPECT_EQ(preferred.height(), 15 + 3 * widget->grid().rowHeight() + 1);
}

TEST_F(PropertyGridWidgetTest, ViewFollowsTheRowsWhenThePanelRebuildsThem)
{
    PropertyGridView* view = widget->view();
    view->setCurrentIndex(widget->model()->index(2, 0));
    ASSERT_EQ(widget->grid().selected(), widget->grid().topLevelRows()[2].get());
    ASSERT_EQ(propertyGridPanelOf(panel.get())->rebuildRows(), S_OK);
    (void)widget->grab();
    // The view holds no index of a dropped row: its current row is the
    // grid's (kept) selection among the new rows.
    ASSERT_EQ(widget->model()->rowCount(), 3);
    const PropertyRow* current = PropertyRowModel::rowOf(view->currentIndex());
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current, widget->grid().topLevelRows()[2].get());
    EXPECT_EQ(current->name(), u"Name");
    EXPECT_EQ(widget->model()->index(0, 1).data().toString(), QStringLiteral("40"));
}

TEST_F(PropertyGridWidgetTest, OutOfRangeNumberTypedAndEnteredIsClampedIntoTheStore)
{
    PropertyGridView* view = widget->view();
    const QModelIndex value = widget->model()->index(0, 1);
    view->setCurrentIndex(value);
    view->edit(value);
    auto* line = view->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, QStringLiteral("150"));
    QTest::keyClick(line, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(rowNamed(u"Count")->value().i, 100);
    EXPECT_EQ(store->GetInt32(u"count", 0), 100);
    EXPECT_EQ(value.data().toString(), QStringLiteral("100"));

    // Text that is no number never reaches the store.
    view->edit(value);
    line = view->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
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
    clipboard->setText(QStringLiteral("before"));
    view->setCurrentIndex(widget->model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("before")) << "a password row copies nothing";
    view->setCurrentIndex(widget->model()->index(2, 0));
    QTest::keyClick(view, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("first"));
}

TEST_F(PropertyGridWidgetTest, HeaderClickReachesThePanelsButton)
{
    PaintRect close;
    ASSERT_TRUE(panel->getButtonRect(kPanelButtonClose, &close));
    const QPoint centre((close.left + close.right) / 2, (close.top + close.bottom) / 2);
    EXPECT_EQ(panel->hitTestButton(centre.x(), centre.y()), kPanelButtonClose);
    const PropertyGridPanel& grid = *propertyGridPanelOf(panel.get());
    QTest::mouseMove(widget.get(), centre);
    EXPECT_TRUE(grid.stateWord() & headerButtonHotBit(kPanelButtonClose)) << "hovering marks the button hot";
    QTest::mouseMove(widget->view()->viewport(), QPoint(100, 50));
    EXPECT_FALSE(grid.stateWord() & headerButtonMarkBits(kPanelButtonClose)) << "moving onto the grid clears it";
    QTest::mouseMove(widget.get(), centre);
    QTest::mouseClick(widget.get(), Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_EQ(buttons().clicked.size(), 1u);
    EXPECT_EQ(buttons().clicked[0], kPanelButtonClose);

    // The expand button collapses the panel: the grid goes away.
    PaintRect expand;
    ASSERT_TRUE(panel->getButtonRect(kPanelButtonExpand, &expand));
    const QPoint at((expand.left + expand.right) / 2, (expand.top + expand.bottom) / 2);
    QTest::mouseClick(widget.get(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(buttons().clicked.size(), 2u);
    EXPECT_EQ(buttons().clicked[1], kPanelButtonExpand);
    EXPECT_TRUE(panel->getFlags() & kPanelStateCollapsed);
    EXPECT_FALSE(widget->view()->isVisible());
    EXPECT_EQ(widget->sizeHint().height(), kPanelHeaderHeight);

    // A press released elsewhere clicks nothing.
    QTest::mousePress(widget.get(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(widget.get(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    EXPECT_EQ(buttons().clicked.size(), 2u);
    EXPECT_FALSE(panel->isButtonPressed(kPanelButtonExpand));
}

} // namespace
} // namespace vm
