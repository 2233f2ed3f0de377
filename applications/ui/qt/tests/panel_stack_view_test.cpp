// The settings stack in its Qt window, offscreen: each panel's widget
// placed where the stack's packing puts it, the close button of a panel's
// header removing that panel (its widget closing it once), and the wheel
// scrolling the panels within the range.
#include "applications/ui/qt/panel_stack_view.h"

#include "applications/core/properties/property_set.h"
#include "applications/ui/qt/property_grid_widget.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vm {
namespace {

constexpr SettingsRow kRows[] = {
    {u"Count", u"count", 1001, kRowSignedInteger, 0, RowNumber::of(0), RowNumber::of(100), u"40", u"How many"},
    {u"Name", u"name", 1003, kRowText, 0, {}, {}, u"first", {}},
};
// The count 2 is written by hand and has to match the number of entries in kRows.
constexpr SettingsRowTable kTable{GUID{}, 2, kRows};

// Each test gets a shown view with an empty stack. The view takes the timers and its panels take
// the store, so the view is declared last and reset in TearDown, before either of them goes.
class PanelStackViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        ASSERT_EQ(createPropertySet(store.put()), S_OK);
        view = std::make_unique<PanelStackView>(timers);
        // The width fits exactly two columns: 148 + 2 + 148 = 298. The expected rectangles below
        // depend on it.
        view->resize(298, 400);
        view->show();
        // Showing a window takes effect through events, so wait until it is exposed. A fatal
        // failure in SetUp also keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override { view.reset(); }

    // Adds a closable panel over the shared table and store, and returns it as a raw pointer. A
    // caller that uses the panel after it has been closed needs a Holder of its own. The check is
    // EXPECT because gtest's ASSERT macros only work in functions returning void.
    IStackPanel* open(const char16_t* name)
    {
        IStackPanel* panel = nullptr;
        EXPECT_EQ(view->stack().createAndAddSettingsPanel(AppServices{}, name, kPanelNoNameId, kPanelStyleClose,
                                                          &kTable, store.get(), nullptr, GUID{}, false, &panel),
                  S_OK);
        return panel;
    }
    // Built from width and height, not from the corners, because QRect::right() is left + width -
    // 1 while PaintRect has its own width().
    QRect placeOf(std::int32_t index) const
    {
        const PaintRect r = view->stack().panelRect(index);
        return QRect(r.left, r.top, r.width(), r.height());
    }
    // Sends one wheel event straight to the viewport and returns once it has been handled. Qt
    // counts the angle in eighths of a degree, so 120 is one notch of a usual wheel, and a
    // negative angle scrolls down.
    void turn(int angle)
    {
        const QPointF at(5, 5);
        QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    }

    ManualTimerHost timers;
    Holder<IPropertySet> store;
    std::unique_ptr<PanelStackView> view;
};

TEST_F(PanelStackViewTest, PlacesEachPanelsWidgetByThePacking)
{
    EXPECT_EQ(view->objectName(), QStringLiteral("PanelStackView"));
    IStackPanel* first = open(u"First");
    IStackPanel* second = open(u"Second");
    view->stack().layoutPanelStack();
    PropertyGridPanelWidget* a = view->widgetOf(first);
    PropertyGridPanelWidget* b = view->widgetOf(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->parentWidget(), view->viewport());
    // The height comes from the panel, not from a constant. One size serves both panels because
    // they show the same table.
    PaintSize size;
    ASSERT_EQ(first->getSize(&size), S_OK);
    EXPECT_EQ(a->geometry(), QRect(0, 0, 148, size.height));
    // The second column starts at 148 + 2 = 150.
    EXPECT_EQ(b->geometry(), QRect(150, 0, 148, size.height));
    EXPECT_EQ(a->geometry(), placeOf(0));
    EXPECT_TRUE(a->isVisible());
}

TEST_F(PanelStackViewTest, TheHeadersCloseButtonRemovesItsPanel)
{
    IStackPanel* first = open(u"First");
    IStackPanel* second = open(u"Second");
    // Closing drops the panel from the stack, and hasWindow() is still called on it at the end.
    const Holder<IStackPanel> keep(second);
    view->stack().layoutPanelStack();
    PropertyGridPanelWidget* b = view->widgetOf(second);
    ASSERT_NE(b, nullptr);
    int closedNotices = 0;
    // The lambda writes to a local by reference, so the widget must not signal after the test body
    // has ended.
    QObject::connect(b, &PropertyGridPanelWidget::panelNotified, [&](unsigned code) {
        if (code == kPanelNotifyClosed)
            ++closedNotices;
    });
    PaintRect close;
    ASSERT_TRUE(second->getButtonRect(kPanelButtonClose, &close));
    // The centre is passed on as a position within b. Since b starts at x = 150, a rectangle in
    // the stack's coordinates would make the click miss.
    const QPoint at((close.left + close.right) / 2, (close.top + close.bottom) / 2);
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(view->stack().panelCount(), 1);
    EXPECT_EQ(view->stack().getPanelAt(0), first);
    EXPECT_EQ(view->widgetOf(second), nullptr);
    EXPECT_EQ(closedNotices, 1);
    EXPECT_EQ(view->closedTitles(), (std::vector<std::u16string>{u"Second"}));
    EXPECT_FALSE(second->hasWindow());
    // The panel left alone takes the full width.
    EXPECT_EQ(view->widgetOf(first)->geometry().width(), 298);
    // Objects given to deleteLater() wait for an event loop. Asking for DeferredDelete by name
    // deletes them now, while closedNotices still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(PanelStackViewTest, TheWindowsEndClosesEveryPanelOnce)
{
    IStackPanel* panel = open(u"First");
    const Holder<IStackPanel> keep(panel);
    view->stack().layoutPanelStack();
    int closedNotices = 0;
    QObject::connect(view->widgetOf(panel), &PropertyGridPanelWidget::panelNotified, [&](unsigned code) {
        if (code == kPanelNotifyClosed)
            ++closedNotices;
    });
    // The view is destroyed here, not in TearDown, so that the counter is alive to see the notice.
    // The later reset() of an empty pointer does nothing.
    view.reset();
    EXPECT_EQ(closedNotices, 1);
    EXPECT_FALSE(panel->hasWindow());
}

TEST_F(PanelStackViewTest, TheWheelScrollsThePanelsWithinTheRange)
{
    // One column wide and 40 high, so the second panel goes below the first and the stack
    // overflows.
    view->resize(148, 40);
    IStackPanel* first = open(u"First");
    open(u"Second");
    view->stack().layoutPanelStack();
    const std::int32_t range = view->scrolling().maximumY();
    // One notch moves 36, so a shorter range would cut the first step short and the exact checks
    // would fail.
    ASSERT_GT(range, 36);
    turn(-120);
    EXPECT_EQ(view->scrolling().y(), 36);
    EXPECT_EQ(view->widgetOf(first)->y(), -36);
    // A hundred notches would be 3600 at 36 each. The position stops at the range, and on the way
    // back at 0.
    turn(-12000);
    EXPECT_EQ(view->scrolling().y(), range);
    turn(12000);
    EXPECT_EQ(view->scrolling().y(), 0);
    EXPECT_EQ(view->widgetOf(first)->y(), 0);
}

} // namespace
} // namespace vm
