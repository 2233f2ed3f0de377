// The panel dialog offscreen, opened with open(): the first opening fits
// the panel's measured height, the buttons and the stack follow every
// resize down to the smallest size, the rectangle is remembered per panel
// name whatever the answer, and a damaged or stranded remembered rectangle
// is not taken.
#include "applications/ui/qt/panel_dialog.h"

#include "applications/core/properties/property_set.h"
#include "applications/ui/panels/wizard_pages.h"
#include "applications/ui/qt/property_grid_widget.h"
#include "applications/ui/qt/testing/listener_list_events.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/testing/user_registry_test.h"
#include "platform/registry.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vm {
namespace {

// Ten rows make the panel taller than the dialog's smallest height, which the first test asserts
// before it trusts the measured height.
constexpr SettingsRow kRows[] = {
    {u"First", u"first", 1, kRowText, 0, {}, {}, u"a", {}},
    {u"Second", u"second", 2, kRowText, 0, {}, {}, u"b", {}},
    {u"Third", u"third", 3, kRowText, 0, {}, {}, u"c", {}},
    {u"Fourth", u"fourth", 4, kRowText, 0, {}, {}, u"d", {}},
    {u"Fifth", u"fifth", 5, kRowText, 0, {}, {}, u"e", {}},
    {u"Sixth", u"sixth", 6, kRowText, 0, {}, {}, u"f", {}},
    {u"Seventh", u"seventh", 7, kRowText, 0, {}, {}, u"g", {}},
    {u"Eighth", u"eighth", 8, kRowText, 0, {}, {}, u"h", {}},
    {u"Ninth", u"ninth", 9, kRowText, 0, {}, {}, u"i", {}},
    {u"Tenth", u"tenth", 10, kRowText, 0, {}, {}, u"j", {}},
};
// The count is written by hand and has to match the array above.
constexpr SettingsRowTable kTable{GUID{}, 10, kRows};

class PanelDialogTest : public testing::UserRegistryTest {
protected:
    PanelDialogTest() : UserRegistryTest("panel_dialog") {}

    void SetUp() override
    {
        // The base class prepares the registry part of the test, so its setup has to be called
        // explicitly from this override.
        UserRegistryTest::SetUp();
        (void)qtTestApplication();
        ASSERT_EQ(createPropertySet(store.put()), S_OK);
    }

    // Opens a dialog the way most tests need it: texts and panel content first, then open(), since
    // the panel is set up on opening. open() returns at once, unlike exec(), so the test can go on
    // to resize and click. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::unique_ptr<PanelDialog> openDialog(std::int32_t templateId, const QString& name)
    {
        auto dialog = std::make_unique<PanelDialog>(templateId, AppServices{});
        dialog->setPanelDialogTitleText(QStringLiteral("Selected GPU Devices"));
        dialog->setPanelDialogHeadingText(QStringLiteral("Select GPU devices to use."));
        EXPECT_EQ(dialog->setPanelDialogContentText(name, &kTable, store.get(), nullptr, 0), S_OK);
        dialog->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        EXPECT_TRUE(dialog->initialised());
        return dialog;
    }

    // The height the first opening should choose: everything above the stack, the panel's own
    // measured height, and the fixed strip below the stack that holds the buttons.
    static std::int32_t measuredHeight(PanelDialog& dialog)
    {
        PaintSize size;
        EXPECT_EQ(dialog.panel()->getSize(&size), S_OK);
        return dialog.stack()->y() + size.height + kPanelDialogBelowStack;
    }

    // The buttons 33 above the bottom and centred, the stack client wide
    // ending 60 above the bottom.
    static void expectLayout(PanelDialog& dialog)
    {
        const int width = dialog.width();
        const int height = dialog.height();
        const QRect ok = dialog.okButton()->geometry();
        EXPECT_EQ(ok.top(), height - 33);
        // Adds left and width instead of using QRect::right(), which is one less than the real
        // edge.
        int groupRight = ok.left() + ok.width();
        // The template with OK alone has no cancel button, and the group then ends at the right
        // edge of OK.
        if (QPushButton* cancel = dialog.cancelButton()) {
            EXPECT_EQ(cancel->geometry().top(), height - 33);
            groupRight = cancel->geometry().left() + cancel->geometry().width();
        }
        // Compares the left margin with the right one. One pixel of difference is allowed for
        // rounding: a group 160 wide in a dialog 501 wide leaves 341, which splits into 170 and
        // 171.
        EXPECT_LE(std::abs(ok.left() - (width - groupRight)), 1) << "centred at width " << width;
        const QRect stack = dialog.stack()->geometry();
        EXPECT_EQ(stack.top() + stack.height(), height - 60);
        EXPECT_EQ(stack.width(), width);
    }

    // Shared by all dialogs of a test and held by the fixture, so it remains alive while they are
    // open.
    Holder<IPropertySet> store;
};

TEST_F(PanelDialogTest, FirstOpeningFitsThePanelAndTheLayoutFollowsEveryResize)
{
    auto dialog = openDialog(kPanelDialogTemplateOkCancel, QStringLiteral("GPU Devices:"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Selected GPU Devices"));
    EXPECT_EQ(dialog->heading()->text(), QStringLiteral("Select GPU devices to use."));
    EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("SettingsStack")), dialog->stack());
    EXPECT_EQ(dialog->stack()->property("controlId").toInt(), kPanelDialogStackId);
    ASSERT_NE(dialog->panelWidget(), nullptr);
    EXPECT_TRUE(dialog->stack()->isAncestorOf(dialog->panelWidget())) << "the panel lies in the stack";
    // The mask checks that the required flags are all set and lets others be present.
    EXPECT_EQ(dialog->panel()->getFlags() & kPanelDialogPanelFlags, kPanelDialogPanelFlags);

    const std::int32_t measured = measuredHeight(*dialog);
    // Were the panel shorter, the minimum height would decide the size and the next check would
    // say nothing about measuring.
    ASSERT_GT(measured, kPanelDialogMinHeight) << "the table must be taller than the smallest dialog";
    EXPECT_EQ(dialog->height(), measured);
    expectLayout(*dialog);

    dialog->resize(640, 480);
    EXPECT_EQ(dialog->size(), QSize(640, 480));
    expectLayout(*dialog);
    // A request below the minimum is raised to it in both directions, and the layout must still
    // hold at that size.
    dialog->resize(100, 100);
    EXPECT_EQ(dialog->size(), QSize(kPanelDialogMinWidth, kPanelDialogMinHeight));
    expectLayout(*dialog);

    // A size unlike the fitted one, so the stored rectangle can only match if it was taken at
    // closing.
    dialog->resize(500, 420);
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    const auto stored = readPanelDialogRect(u"GPU Devices:");
    ASSERT_TRUE(stored);
    // The stored rectangle is that of the whole frame, with right and bottom just outside it, so
    // plain differences give width and height.
    EXPECT_EQ(stored->right - stored->left, dialog->frameGeometry().width());
    EXPECT_EQ(stored->bottom - stored->top, dialog->frameGeometry().height());
    EXPECT_EQ(stored->left, dialog->frameGeometry().left());
}

TEST_F(PanelDialogTest, TheRectangleIsRememberedPerPanelNameWhateverTheAnswer)
{
    QRect closedAt;
    {
        // The inner scope destroys the first dialog before the second opens, so the position can
        // come only from the stored rectangle.
        auto dialog = openDialog(kPanelDialogTemplateOkCancel, QStringLiteral("GPU Devices:"));
        dialog->move(40, 30);
        dialog->resize(520, 410);
        // Taken before the click, as the place the next dialog of this name must return to.
        closedAt = dialog->frameGeometry();
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        // Cancel ends the dialog with its button's id.
        EXPECT_EQ(dialog->result(), kPanelDialogCancelId);
    }
    auto again = openDialog(kPanelDialogTemplateOkCancel, QStringLiteral("GPU Devices:"));
    EXPECT_EQ(again->frameGeometry(), closedAt);
    expectLayout(*again);

    // Another name (another language's translation) starts afresh.
    auto other = openDialog(kPanelDialogTemplateOkCancel, QStringLiteral("GPU-Geräte:"));
    // Nothing is stored under this name, so the dialog falls back to the measured height although
    // the other name has a rectangle.
    EXPECT_EQ(other->height(), measuredHeight(*other));
}

TEST_F(PanelDialogTest, ADamagedOrStrandedRectangleIsNotTaken)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The flag separates two kinds of bad rectangle. One with an impossible or oversized extent is
    // dropped, and the dialog is fitted to its panel. One with a good size in an unreachable place
    // keeps the size, 500 by 400 here, and only moves back to the screen.
    const struct {
        const char* what;
        ScreenRect stored;
        bool keepsSize;
    } cases[] = {
        {"negative size", {100, 100, 90, 50}, false},
        {"zero width", {100, 100, 100, 400}, false},
        {"larger than the screen", {0, 0, screen.width() + 1, 300}, false},
        {"huge", {-1000000, -1000000, 1000000, 1000000}, false},
        {"off every monitor", {screen.right() + 1000, 10, screen.right() + 1500, 410}, true},
    };
    for (const auto& entry : cases) {
        // Every case overwrites the value under the same name, so the dialog opened next reads
        // this rectangle and not the one left by the case before.
        ASSERT_TRUE(writePanelDialogRect(u"GPU Devices:", entry.stored));
        auto dialog = openDialog(kPanelDialogTemplateOkCancel, QStringLiteral("GPU Devices:"));
        // Holds for all cases: wherever the rectangle pointed, some part of the frame must be on
        // the primary screen.
        EXPECT_TRUE(screen.intersects(dialog->frameGeometry())) << entry.what;
        if (entry.keepsSize)
            EXPECT_EQ(dialog->frameGeometry().size(), QSize(500, 400)) << entry.what;
        else
            EXPECT_EQ(dialog->height(), measuredHeight(*dialog)) << entry.what;
        expectLayout(*dialog);
    }
    // A value of another length is no rectangle.
    const std::uint8_t shortValue[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Writes past the normal function, straight to where the dialog looks: a subkey made of \"D-\"
    // and the panel name. The value exists but is too short, so the dialog must open as if nothing
    // were stored.
    ASSERT_TRUE(writeAppRegistrySubkeyBinary(u"D-GPU Devices:", u"winRect", shortValue, sizeof shortValue));
    auto dialog = openDialog(kPanelDialogTemplateOkCancel, QStringLiteral("GPU Devices:"));
    EXPECT_EQ(dialog->height(), measuredHeight(*dialog));
}

TEST_F(PanelDialogTest, TheOkTemplateCentresOkAlone)
{
    auto dialog = openDialog(kPanelDialogTemplateOk, QStringLiteral("Map Credentials Settings"));
    EXPECT_EQ(dialog->cancelButton(), nullptr);
    // Searches by object name as well, so a cancel button that is created but merely not returned
    // would be noticed.
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("cancel")), nullptr);
    EXPECT_EQ(dialog->okButton()->text(), QStringLiteral("OK"));
    expectLayout(*dialog);
    dialog->resize(700, 500);
    expectLayout(*dialog);
    // There is no cancel button to click here, so the dialog is rejected directly; the rectangle
    // is stored on this path too.
    dialog->reject();
    EXPECT_TRUE(readPanelDialogRect(u"Map Credentials Settings"));
}

// Records the events its panel passes on.
class EventListener final : public ComObject<EventListener, IPanelListener> {
public:
    HRESULT onRowChanged(const char16_t*, std::uint32_t) override { return S_OK; }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t code, void*, bool*) override
    {
        // Keeps the codes in order of arrival and leaves the handled flag alone.
        codes.push_back(code);
        return S_OK;
    }
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT*) override { return false; }
    std::vector<std::uint32_t> codes;
};

TEST_F(PanelDialogTest, ThePanelHearsApplicationEventsWhileTheDialogIsOpen)
{
    Holder<IAppEvents> events;
    ASSERT_EQ((createObject<IAppEvents, testing::ListenerListEvents>(events.put())), S_OK);
    Holder<IPanelListener> listener;
    ASSERT_EQ((createObject<IPanelListener, EventListener>(listener.put())), S_OK);
    // The holders expose interfaces only, so the tests cast back to the concrete classes to read
    // their records. Both references look at live data and stay valid as long as the holders keep
    // the objects.
    const auto& list = *static_cast<testing::ListenerListEvents*>(events.get());
    const auto& heard = static_cast<EventListener*>(listener.get())->codes;

    AppServices services;
    services.events = events;
    PanelDialog dialog(kPanelDialogTemplateOkCancel, services);
    ASSERT_EQ(dialog.setPanelDialogContentText(QStringLiteral("Events"), &kTable, store.get(), listener.get(), 0),
              S_OK);
    // Setting the content does not subscribe the panel yet. This event goes out before opening,
    // and the last check makes sure that it never reached the listener.
    events->broadcastAppEvent(0x7001, nullptr);
    EXPECT_TRUE(list.listeners.empty());
    dialog.open();
    ASSERT_TRUE(dialog.initialised());
    EXPECT_EQ(list.listeners.size(), 1u);
    events->broadcastAppEvent(0x7002, nullptr);
    // Searches for the code instead of comparing the whole list, since opening may pass on other
    // events too.
    EXPECT_NE(std::find(heard.begin(), heard.end(), 0x7002u), heard.end());
    dialog.reject();
    // Closing has to remove the listener; otherwise the next broadcast would reach a panel whose
    // dialog is gone.
    EXPECT_TRUE(list.listeners.empty());
    EXPECT_EQ(std::find(heard.begin(), heard.end(), 0x7001u), heard.end());
}

// A content object handing out a store and a sink, or failing to.
class ContentSource final : public ComObject<ContentSource, IPanelContentSource> {
public:
    HRESULT getPanelSettings(IPropertySet** out) override
    {
        // An empty store stands for a content object that cannot deliver, which lets the test
        // follow the error through the dialog.
        if (!store)
            return E_FAIL;
        return store.copyTo(out);
    }
    HRESULT getPanelSink(IPanelListener** out) override
    {
        ++sinkCalls;
        *out = nullptr;
        // With S_OK and a null pointer it reports that there is no sink, which is not an error;
        // another result makes the call itself fail.
        return sinkResult;
    }
    const SettingsRowTable* getPanelRowTable() override { return &kTable; }

    Holder<IPropertySet> store;
    HRESULT sinkResult = S_OK;
    int sinkCalls = 0;
};

TEST_F(PanelDialogTest, AContentObjectGivesThePanel)
{
    Holder<IPanelContentSource> source;
    ASSERT_EQ((createObject<IPanelContentSource, ContentSource>(source.put())), S_OK);
    auto& content = *static_cast<ContentSource*>(source.get());
    PanelDialog dialog(kPanelDialogTemplateOkCancel, AppServices{});
    // The failures come in the order of the steps: no object gives E_POINTER, a missing store
    // passes on its E_FAIL, and a failing sink its E_ACCESSDENIED. The same dialog is used
    // throughout, so a failed attempt must not spoil a later one.
    EXPECT_EQ(dialog.setPanelDialogContentText(QStringLiteral("Content"), nullptr, 0), E_POINTER);
    EXPECT_EQ(dialog.setPanelDialogContentText(QStringLiteral("Content"), source.get(), 0), E_FAIL) << "no store";
    content.store = store;
    content.sinkResult = E_ACCESSDENIED;
    EXPECT_EQ(dialog.setPanelDialogContentText(QStringLiteral("Content"), source.get(), 0), E_ACCESSDENIED);
    content.sinkResult = S_OK;
    // Here the name is given as a text id. It resolves to the text \"Next\", which then also names
    // the stored rectangle.
    ASSERT_EQ(dialog.setPanelDialogContent(kWizardNextTextId, source.get(), 0), S_OK);
    EXPECT_EQ(dialog.panelName(), QStringLiteral("Next"));
    dialog.open();
    ASSERT_TRUE(dialog.initialised());
    // The pointers are compared, so the panel has to work on the very store and table the content
    // object handed out, not on copies.
    EXPECT_EQ(dialog.panel()->getStore(), store.get());
    EXPECT_EQ(dialog.panel()->getRowTable(), &kTable);
    EXPECT_EQ(dialog.panel()->getNameId(), kWizardNextTextId);
    dialog.accept();
    EXPECT_TRUE(readPanelDialogRect(u"Next"));
}

TEST_F(PanelDialogTest, WithoutContentThereIsNoPanel)
{
    PanelDialog dialog(kPanelDialogTemplateOkCancel, AppServices{});
    // The null argument is the row table, without which no panel can be built.
    EXPECT_EQ(dialog.setPanelDialogContentText(QStringLiteral("x"), nullptr, store.get(), nullptr, 0), E_INVALIDARG);
    // The dialog can still be opened and rejected after the refused content; it just stays
    // uninitialised and has no panel widget, so callers have to check for that.
    dialog.open();
    EXPECT_FALSE(dialog.initialised());
    EXPECT_EQ(dialog.panelWidget(), nullptr);
    dialog.reject();
}

} // namespace
} // namespace vm
