/*
 * Drives the dialog host through its whole life: a QDialog is wrapped in a QtHostedDialog, handed
 * to a window host, shown as a child of a widget and destroyed again. Both tests watch the raw
 * dialog through a QPointer, which turns null once the dialog is deleted, to prove that the host
 * owns it, whether or not it was ever shown.
 */
#include "applications/ui/qt/qt_hosted_dialog.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <QDialog>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(QtHostedDialogTest, TheDialogLivesAsAVisibleChildUntilTheHostDestroysIt)
{
    (void)qtTestApplication();
    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    auto* dialog = new QDialog;
    QPointer<QDialog> watch(dialog);
    int initialised = 0;
    Holder<IDialogWindowHost> host;
    ASSERT_EQ(
        createChildWindowHost(host.put(), std::make_unique<QtHostedDialog>(dialog, [&](QDialog&) { ++initialised; })),
        S_OK);
    // The rectangle holds edges, not a size: 110 - 10 and 70 - 20 give the 100 by 50 geometry
    // checked below.
    ASSERT_EQ(host->createAsChild(&parent, ScreenRect{10, 20, 110, 70}), S_OK);
    auto* child = parent.findChild<QDialog*>(QStringLiteral("modalchild"));
    ASSERT_EQ(child, dialog);
    EXPECT_TRUE(child->isVisible());
    EXPECT_FALSE(child->isWindow());
    EXPECT_EQ(child->geometry(), QRect(10, 20, 100, 50));
    EXPECT_EQ(child->property("controlId").toUInt(), kHostedDialogId);
    EXPECT_EQ(initialised, 1);
    // A second window for the same dialog is refused.
    EXPECT_EQ(host->createAsChild(&parent, ScreenRect{0, 0, 10, 10}), E_FAIL);

    EXPECT_EQ(host->destroyHosted(), S_OK);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(parent.findChild<QDialog*>(QStringLiteral("modalchild")), nullptr);
    // A repeated destroy is harmless and answers S_FALSE, since nothing is left to delete.
    EXPECT_EQ(host->destroyHosted(), S_FALSE);
}

TEST(QtHostedDialogTest, ReleasingTheHostDeletesADialogNeverShown)
{
    (void)qtTestApplication();
    auto* dialog = new QDialog;
    QPointer<QDialog> watch(dialog);
    {
        Holder<IDialogWindowHost> host;
        ASSERT_EQ(createChildWindowHost(host.put(), std::make_unique<QtHostedDialog>(dialog)), S_OK);
        // Without a parent no window is made, yet the dialog still belongs to the host and goes
        // with it at the end of this block.
        EXPECT_EQ(host->createAsChild(nullptr, ScreenRect{}), E_FAIL);
    }
    EXPECT_TRUE(watch.isNull());
}

} // namespace
} // namespace vm
