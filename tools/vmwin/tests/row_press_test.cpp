// The `row-press` step's look-up and press over a settings panel in its Qt
// window, offscreen: a button row found by its id is pressed through its
// button as a click does; a row under a collapsed group is hidden, a
// disabled one refused, an unknown id absent, and only the pressed row's
// command reaches the panel's listener.
#include "tools/vmwin/panel_steps.h"

#include "applications/core/properties/property_set.h"
#include "applications/ui/qt/property_grid_widget.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/settings/property_grid_panel.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vm::vmwin {
namespace {

class RowListener final : public ComObject<RowListener, IPanelListener> {
public:
    HRESULT onRowChanged(const char16_t*, std::uint32_t rowId) override
    {
        changed.push_back(rowId);
        return S_OK;
    }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t, void*, bool*) override { return S_OK; }
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT*) override { return false; }
    std::vector<std::uint32_t> changed;
};

// A collapsed group (no default) holding one button, then two buttons at
// the top level; the last is disabled by its stored state word.
constexpr SettingsRow kGrouped[] = {
    {u"Inner", u"inner", 0x3061, kRowCommandButton, 0, RowNumber::of(1), RowNumber::of(1), u"Inner", {}},
};
constexpr SettingsRowTable kGroupedTable{GUID{}, 1, kGrouped};
constexpr SettingsRow kRows[] = {
    {u"More", nullptr, 0x3050, kRowGroup, 0, {}, {}, {}, {}, &kGroupedTable},
    {u"Render", u"render", 0x3060, kRowCommandButton, 0, RowNumber::of(2), RowNumber::of(2), u"Render", {}},
    {u"Later", u"later", 0x306A, kRowCommandButton, 0, RowNumber::of(3), RowNumber::of(3), u"Later", {}},
    {u"Count", u"count", 0x3070, kRowSignedInteger, 0, RowNumber::of(0), RowNumber::of(9), u"4", {}},
};
constexpr SettingsRowTable kTable{GUID{}, 4, kRows};

class RowPressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        ASSERT_EQ(createPropertySet(store.put()), S_OK);
        ASSERT_EQ(store->SetBool(u"later#State", false), S_OK);
        ASSERT_EQ((createObject<IPanelListener, RowListener>(listener.put())), S_OK);
        ASSERT_EQ(createSettingsPanelItem(panel.put(), AppServices{}, u"Buttons", kPanelNoNameId, kPanelStyleExpand,
                                          &kTable, store.get(), listener.get(), GUID{}),
                  S_OK);
        PropertyGridPanel* grid = propertyGridPanelOf(panel.get());
        ASSERT_NE(grid, nullptr);
        widget = std::make_unique<PropertyGridPanelWidget>(*grid);
        ASSERT_EQ(widget->createResult(), S_OK);
        widget->resize(320, 240);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    }
    void TearDown() override { widget.reset(); }

    const std::vector<std::uint32_t>& changed() const
    {
        return static_cast<const RowListener*>(listener.get())->changed;
    }
    static void settle() { QApplication::processEvents(); }

    Holder<IPropertySet> store;
    Holder<IPanelListener> listener;
    Holder<IStackPanel> panel;
    std::unique_ptr<PropertyGridPanelWidget> widget;
};

TEST_F(RowPressTest, AShownButtonRowIsPressedThroughItsButton)
{
    const RowById found = findRowById(widget.get(), 0x3060);
    ASSERT_EQ(found.state, RowById::State::Shown);
    EXPECT_EQ(found.widget, widget.get());
    std::string reason;
    ASSERT_TRUE(runRowPress(found, settle, reason)) << reason;
    EXPECT_EQ(changed(), (std::vector<std::uint32_t>{0x3060}));
    ASSERT_TRUE(runRowPress(findRowById(widget.get(), 0x3060), settle, reason)) << reason;
    EXPECT_EQ(changed(), (std::vector<std::uint32_t>{0x3060, 0x3060}));
}

TEST_F(RowPressTest, HiddenDisabledAbsentAndOtherRowsAreRefused)
{
    struct Case {
        std::uint32_t id;
        RowById::State state;
        const char* reason; // "" when the look-up already refuses
    };
    const Case cases[] = {
        {0x3061, RowById::State::Hidden, ""},
        {0x3099, RowById::State::Absent, ""},
        {0x306A, RowById::State::Shown, "disabled"},
        {0x3070, RowById::State::Shown, "the row is not a button"},
    };
    for (const Case& c : cases) {
        const RowById found = findRowById(widget.get(), c.id);
        EXPECT_EQ(found.state, c.state) << c.id;
        if (found.state != RowById::State::Shown)
            continue;
        std::string reason;
        EXPECT_FALSE(runRowPress(found, settle, reason)) << c.id;
        EXPECT_EQ(reason, c.reason) << c.id;
    }
    EXPECT_TRUE(changed().empty()) << "nothing was pressed";

    // Opening the group shows its row; a hidden panel hides every row.
    PropertyRow* group = nullptr;
    for (PropertyRow* row : widget->grid().allRows())
        if (row->row() && row->row()->rowId == 0x3050)
            group = row;
    ASSERT_NE(group, nullptr);
    widget->grid().setExpanded(*group, true);
    widget->syncRows();
    settle();
    EXPECT_EQ(findRowById(widget.get(), 0x3061).state, RowById::State::Shown);
    widget->hide();
    EXPECT_EQ(findRowById(widget.get(), 0x3060).state, RowById::State::Hidden);
    EXPECT_EQ(findRowById(nullptr, 0x3060).state, RowById::State::Absent);
}

} // namespace
} // namespace vm::vmwin
