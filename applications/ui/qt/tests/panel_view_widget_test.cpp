// The panel view in its Qt window, offscreen: the client the registry
// makes for both of its view types, a content's settings panel shown on
// the stack, objects that empty it, a failing fill, and keys the content
// does not handle passing on.
#include "applications/ui/qt/panel_view_widget.h"

#include "applications/core/properties/property_set.h"
#include "applications/ui/context_view.h"
#include "applications/ui/panels/testing/scripted_panel_content.h"
#include "applications/ui/qt/property_grid_widget.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace vm {
namespace {

using testing::PanelContentScript;
using testing::ScriptedViewContext;

constexpr SettingsRow kRows[] = {
    {u"Count", u"count", 1001, kRowSignedInteger, 0, RowNumber::of(0), RowNumber::of(100), u"40", {}},
    {u"Name", u"name", 1003, kRowText, 0, {}, {}, u"first", {}},
};
// As the row count, 2 must follow the length of kRows.
constexpr SettingsRowTable kTable{GUID{}, 2, kRows};

// The fixture shows an empty panel view. Contents reach the widget through setSource(), and their
// fill callback uses the fixture's store, so objects made by settingsObject() must not be filled
// after the fixture has gone.
class PanelViewWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        ASSERT_EQ(createPropertySet(store.put()), S_OK);
        widget = std::make_unique<PanelViewWidget>(timers);
        widget->resize(298, 400);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    }
    void TearDown() override { widget.reset(); }

    // A content that fills the stack with one settings panel, failing
    // afterwards with `fillResult`.
    Holder<ScriptedViewContext> settingsObject(std::uint32_t capabilities, HRESULT fillResult = S_OK)
    {
        PanelContentScript script;
        script.fillResult = fillResult;
        // The only key the content claims. The key test shows that Qt::Key_Down reaches the
        // content under this code.
        script.handledKeys = {0x28};
        // The fill may run again on a stack that already has its panel. The count check then
        // returns without adding a second one, which keeps the panel counts in the tests at 1.
        script.fill = [this](PanelView& view) {
            if (view.stack().panelCount() > 0)
                return S_OK;
            return view.stack().createAndAddSettingsPanel(AppServices{}, u"Shown", kPanelNoNameId, kPanelStyleClose,
                                                          &kTable, store.get(), nullptr, GUID{}, false);
        };
        return Holder<ScriptedViewContext>(new ScriptedViewContext(capabilities, std::move(script)));
    }
    // A QKeyEvent starts out accepted, so false means that the widget ignored it. The widget has
    // no parent, so no other widget can accept the key in its place.
    bool keyAccepted(int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(widget.get(), &press);
        return press.isAccepted();
    }

    ManualTimerHost timers;
    Holder<IPropertySet> store;
    std::unique_ptr<PanelViewWidget> widget;
};

TEST_F(PanelViewWidgetTest, TheRegistryMakesOneClientForBothViewTypes)
{
    ContextViewClientRegistry registry;
    registerPanelViewClient(registry, timers);
    const std::int32_t slot = registry.slotOf(kPanelViewType);
    // A negative slot would turn into a huge index in the cast to size_t below, so the test stops
    // here.
    ASSERT_GE(slot, 0);
    EXPECT_EQ(slot, registry.slotOf(kPanelViewTypeAlternate));

    // The parent for the made widget. As in any Qt parent and child pair, it deletes the child
    // with itself.
    QWidget paneWindow;
    // A pane without a window, size or visibility, giving ContextView just enough to be
    // constructed.
    class NoWindow final : public ContextViewWindow {
    public:
        void* paneWindow() override { return nullptr; }
        bool paneVisible() const override { return false; }
        std::int32_t paneWidth() const override { return 0; }
        void showClientWindow(void*, bool) override {}
        void placeSwitch(const SwitchRect&) override {}
        void repaintPane() override {}
    } window;
    ContextViewHost host;
    ContextView pane(0, &registry, window, host);
    const ContextViewClient client = registry.make(static_cast<std::size_t>(slot), pane, &paneWindow);
    auto* made = static_cast<QWidget*>(client.window);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->parentWidget(), &paneWindow);
    // isVisible() would be false anyway, because paneWindow is never shown. isVisibleTo() tells
    // whether the client itself is hidden.
    EXPECT_FALSE(made->isVisibleTo(&paneWindow));
    EXPECT_NE(qobject_cast<PanelStackView*>(made), nullptr);
    // The object is a PanelViewWidget, yet its meta object names the base class. Code that finds
    // widgets by class name sees vm::PanelStackView, and a Q_OBJECT macro in the derived class
    // would change that.
    EXPECT_EQ(QString::fromLatin1(made->metaObject()->className()), QStringLiteral("vm::PanelStackView"));
    // The registry's client is the PanelView inside the widget, not the widget.
    EXPECT_EQ(client.client, &static_cast<PanelViewWidget*>(made)->view());
    EXPECT_EQ(client.client->ribbonContextId(), kRibbonView1dDefault);
}

TEST_F(PanelViewWidgetTest, AContentsSettingsPanelShowsOnTheStack)
{
    Holder<ScriptedViewContext> object = settingsObject(kViewContextHasViewContent);
    ASSERT_EQ(widget->view().setSource(object.get(), false), S_OK);
    ASSERT_EQ(widget->stack().panelCount(), 1);
    IStackPanel* panel = widget->stack().getPanelAt(0);
    PropertyGridPanelWidget* shown = widget->widgetOf(panel);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->parentWidget(), widget->viewport());
    // Panels start below a top margin here, unlike in the plain stack view, where the first one
    // sits at y = 0.
    EXPECT_EQ(shown->y(), kPanelViewTopMargin);
    // Painting asks the content to paint with the stack's client area.
    widget->viewport()->repaint();
    // At least one, because showing the window may have painted already. repaint() paints before
    // it returns, so no event loop is needed.
    EXPECT_GE(object->lastContent->paints, 1);
    EXPECT_EQ(object->lastContent->paintedClient.right, widget->viewport()->width());
}

TEST_F(PanelViewWidgetTest, AnObjectWithoutAViewContentEmptiesTheStack)
{
    Holder<ScriptedViewContext> object = settingsObject(kViewContextHasViewContent);
    ASSERT_EQ(widget->view().setSource(object.get(), false), S_OK);
    ASSERT_EQ(widget->stack().panelCount(), 1);
    // Without the capability flag the object offers no view content, although its script could
    // fill a stack.
    Holder<ScriptedViewContext> other = settingsObject(0);
    // The error does not keep the old content: the call fails, and still the earlier panel is
    // closed and content() becomes null.
    EXPECT_EQ(widget->view().setSource(other.get(), false), E_INVALIDARG);
    EXPECT_EQ(widget->stack().panelCount(), 0);
    EXPECT_EQ(widget->closedTitles(), std::vector<std::u16string>{u"Shown"});
    EXPECT_EQ(widget->view().content(), nullptr);
}

TEST_F(PanelViewWidgetTest, AFailingFillLeavesAnEmptyStack)
{
    Holder<ScriptedViewContext> object = settingsObject(kViewContextHasViewContent, E_FAIL);
    // The fill's E_FAIL is not passed on. setSource() reports success and the failure shows only
    // in the empty stack.
    EXPECT_EQ(widget->view().setSource(object.get(), false), S_OK);
    EXPECT_EQ(widget->stack().panelCount(), 0);
    // One closed title proves that the panel was added and then removed. An empty stack alone
    // would also fit a fill that never ran.
    EXPECT_EQ(widget->closedTitles().size(), 1u);
}

TEST_F(PanelViewWidgetTest, KeysTheContentDoesNotHandleGoOn)
{
    Holder<ScriptedViewContext> object = settingsObject(kViewContextHasViewContent);
    ASSERT_EQ(widget->view().setSource(object.get(), false), S_OK);
    EXPECT_FALSE(keyAccepted(Qt::Key_A));
    EXPECT_TRUE(keyAccepted(Qt::Key_Down));
    // Both keys were offered to the content, so Key_A went on because the content declined it, not
    // because it was never asked.
    EXPECT_EQ(object->lastContent->keyCursors.size(), 2u);
}

} // namespace
} // namespace vm
