// The coordinate-system picker as a widget over a scripted host: its names
// and least size, the list filled as the background reports with row 0
// selected, Enter by the focused control, Select without a row cancelling,
// the database box, the harness's dump, and a stored placement that lies
// off every screen opening on one.
#include "applications/ui/qt/coordinate_system_select_dialog.h"

#include "applications/ui/panels/testing/scripted_picker_host.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/testing/user_registry_test.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace vm {
namespace {

// Sets up a host with two recent systems and two databases, whose queued work runs when a test
// calls runAll.
class CoordinateSystemSelectDialogTest : public testing::UserRegistryTest {
protected:
    CoordinateSystemSelectDialogTest() : UserRegistryTest("cs_select_dialog") {}
    void SetUp() override
    {
        // The base prepares the user registry that the placement test writes to, so it comes
        // first.
        UserRegistryTest::SetUp();
        (void)qtTestApplication();
        host.set(u"CoordinateSystemLruId0", u"epsg:4326");
        host.set(u"CoordinateSystemLruName0", u"GPS (WGS 84)");
        host.set(u"CoordinateSystemLruDesc0", u"+proj=longlat +datum=WGS84 +no_defs");
        host.set(u"CoordinateSystemLruId1", u"local:1");
        host.set(u"CoordinateSystemLruName1", u"Euclidean");
        host.set(u"CoordinateSystemLruDesc1", u"+proj=geocent +ellps=WGS84 +no_defs");
        host.set(u"CoordinateSystemDatabaseLruName0", u"epsg");
        // The setting is a relative path with a backslash, while the scripted file below has an
        // absolute one with slashes; the load has to bring the two together.
        host.set(u"CoordinateSystemDatabaseLruFile0", u".\\epsg.xml");
        host.set(u"CoordinateSystemDatabaseLruName1", u"mine");
        host.set(u"CoordinateSystemDatabaseLruFile1", u"/data/mine.xml");
        host.files[u"/opt/veldmark/epsg.xml"] = testing::fixtureDatabase();
        // A valid database without any system in it: choosing it leaves just the recent entries in
        // the list.
        host.files[u"/data/mine.xml"] = "<CoordinateSystems authority=\"mine\"></CoordinateSystems>";
    }
    // Returns a shown dialog with its load finished: startLoad queues the work and runAll carries
    // it out. The check is an EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::unique_ptr<CoordinateSystemSelectDialog> open(const QString& caption = {})
    {
        auto dialog = std::make_unique<CoordinateSystemSelectDialog>(hostRef, caption);
        EXPECT_EQ(S_OK, dialog->state().startLoad());
        dialog->show();
        host.runAll();
        return dialog;
    }
    // The displayed text of one column, from the top row down.
    static QStringList column(const CoordinateSystemSelectDialog& dialog, int c)
    {
        QStringList out;
        const QAbstractItemModel* model = dialog.list()->model();
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, c).data().toString();
        return out;
    }
    // The first selected row, or -1 when none is selected.
    static int selectedRow(const CoordinateSystemSelectDialog& dialog)
    {
        const QModelIndexList rows = dialog.list()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.front().row();
    }

    // The dialog is given the shared pointer, the tests use the reference. The pointer must be
    // declared first, since the reference is initialised from it.
    std::shared_ptr<testing::ScriptedHost> hostRef = std::make_shared<testing::ScriptedHost>();
    testing::ScriptedHost& host = *hostRef;
};

TEST_F(CoordinateSystemSelectDialogTest, TheListFollowsTheBackgroundWithRowZeroSelected)
{
    auto dialog = open();
    EXPECT_EQ(QStringLiteral("CsPickerDialog"), dialog->objectName());
    EXPECT_EQ(QStringLiteral("Pick Coordinate System"), dialog->windowTitle());
    for (const char* name : {"csFilter", "csList", "csDatabase", "csImport", "csSelect", "csCancel"})
        EXPECT_NE(nullptr, dialog->findChild<QWidget*>(QString::fromLatin1(name))) << name;
    EXPECT_EQ(QSize(450, 400), dialog->minimumSize());
    // Asks for less than the minimum to see that the size is held at 450 by 400.
    dialog->resize(100, 100);
    EXPECT_GE(dialog->width(), 450);
    EXPECT_GE(dialog->height(), 400);

    // The two recent systems come first, under their full ids, followed by the five of the
    // database: seven rows in all.
    EXPECT_EQ((QStringList{"epsg:4326", "local:1", "32633", "4326", "32733", "32634", "3857"}), column(*dialog, 0));
    EXPECT_EQ(QStringLiteral("m"), column(*dialog, 2).at(2));
    EXPECT_EQ(0, selectedRow(*dialog));
    // The first name was stored as "epsg" but reads "tst" once its file is loaded; the second file
    // has not been loaded and keeps its stored name.
    EXPECT_EQ(QStringList({"tst", "mine"}), [&] {
        QStringList names;
        for (int i = 0; i < dialog->databaseBox()->count(); ++i)
            names << dialog->databaseBox()->itemText(i);
        return names;
    }());

    const QJsonObject dump = dialog->dumpExtra().value(QStringLiteral("CsPickerDialog")).toObject();
    EXPECT_EQ(7, dump.value(QStringLiteral("entries")).toInt());
    EXPECT_EQ(2, dump.value(QStringLiteral("recent")).toInt());
    const QJsonArray rows = dump.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(7, rows.size());
    EXPECT_EQ((QJsonArray{"epsg:4326", "GPS (WGS 84)", "deg"}), rows.at(0).toArray());
    EXPECT_EQ((QJsonArray{"tst", "mine"}), dump.value(QStringLiteral("database")).toArray());

    // Typing filters; row 0 of the new list is selected.
    dialog->filterBox()->setFocus();
    // Both words must match: zone 33 north and south stay, while 32634, the neighbouring zone, and
    // the recent entries go. The filter runs in the background, so the list is read after runAll.
    QTest::keyClicks(dialog->filterBox(), QStringLiteral("utm 33"));
    host.runAll();
    EXPECT_EQ((QStringList{"32633", "32733"}), column(*dialog, 0));
    EXPECT_EQ(0, selectedRow(*dialog));
}

TEST_F(CoordinateSystemSelectDialogTest, EnterActsByTheFocusedControl)
{
    auto dialog = open(QStringLiteral("Ground points"));
    EXPECT_EQ(QStringLiteral("Ground points"), dialog->windowTitle());
    QTest::keyClicks(dialog->filterBox(), QStringLiteral("utm 33"));
    host.runAll();
    QTest::keyClick(dialog->filterBox(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    // The dialog's own focus widget is asked, as this works even when the window is not the active
    // one.
    EXPECT_EQ(dialog->list(), dialog->focusWidget());

    QTest::keyClick(dialog->databaseBox(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->filterBox(), dialog->focusWidget());

    // Key_Enter is the keypad's key, Key_Return the main one; the test uses both.
    QTest::keyClick(dialog->list(), Qt::Key_Enter);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(QDialog::Accepted, dialog->result());
    // The choice is an index into the unfiltered entries, not the visible row: 32633 is row 0 of
    // the filtered list but comes after the two recent systems, hence 2.
    EXPECT_EQ(2, dialog->chosen());

    auto second = open();
    QTest::keyClick(second->cancelButton(), Qt::Key_Return);
    EXPECT_EQ(QDialog::Rejected, second->result());
    EXPECT_EQ(-1, second->chosen());
}

TEST_F(CoordinateSystemSelectDialogTest, SelectWithNoRowCancels)
{
    auto dialog = open();
    QTest::keyClicks(dialog->filterBox(), QStringLiteral("nothing matches this"));
    host.runAll();
    EXPECT_EQ(0, dialog->list()->model()->rowCount());
    // The button still works with an empty list, but the result is that of Cancel, with -1 as the
    // choice.
    dialog->selectButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(QDialog::Rejected, dialog->result());
    EXPECT_EQ(-1, dialog->chosen());
}

TEST_F(CoordinateSystemSelectDialogTest, ADatabaseChoiceLoadsItFirst)
{
    auto dialog = open();
    QComboBox* box = dialog->databaseBox();
    box->setCurrentIndex(1);
    // Setting the index in code does not emit activated, which Qt keeps for a user's choice, so
    // the test emits it itself.
    Q_EMIT box->activated(1);
    host.runAll();
    // The chosen database moves to the first place in both the settings and the box, which is why
    // its index goes from 1 to 0.
    EXPECT_EQ(u"/data/mine.xml", host.get(u"CoordinateSystemDatabaseLruFile0"));
    EXPECT_EQ(QStringLiteral("mine"), box->itemText(0));
    EXPECT_EQ(0, box->currentIndex());
    EXPECT_EQ((QStringList{"epsg:4326", "local:1"}), column(*dialog, 0));
    EXPECT_EQ(dialog->filterBox(), dialog->focusWidget());
}

TEST_F(CoordinateSystemSelectDialogTest, AnOffScreenPlacementOpensOnScreenAndTheDialogKeepsItsOwn)
{
    // The window is 600 by 500 but far to the left of any usual screen. Of the column widths, 0
    // and 5000 are not taken over and come out as 125 and 360, while 60 is kept. It must be stored
    // before the dialog opens.
    CsDialogPlacement planted{{-20000, 50, -19400, 550}, {0, 5000, 60}};
    ASSERT_TRUE(writeCsDialogPlacement(planted));
    auto dialog = open();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.intersects(dialog->geometry())) << dialog->x() << "," << dialog->y();
    EXPECT_EQ(600, dialog->width());
    EXPECT_EQ(500, dialog->height());
    EXPECT_EQ(125, dialog->list()->columnWidth(0));
    EXPECT_EQ(360, dialog->list()->columnWidth(1));
    EXPECT_EQ(60, dialog->list()->columnWidth(2));

    dialog->list()->setColumnWidth(1, 222);
    // Cancelling stores the placement as well, so the changed column width is found afterwards.
    dialog->cancelButton()->click();
    const auto saved = readCsDialogPlacement();
    ASSERT_TRUE(saved);
    EXPECT_EQ(222, saved->columns[1]);
    EXPECT_EQ(600, saved->window.right - saved->window.left);
}

TEST_F(CoordinateSystemSelectDialogTest, ClosingWhileTheBackgroundIsBusyReturnsAndLeavesItsWorkIdle)
{
    // The load and a filter pass wait behind other work on the background
    // queue when the dialog closes and goes.
    auto dialog = std::make_unique<CoordinateSystemSelectDialog>(hostRef, QString());
    // Started by hand instead of through open, which would run the queue; here the work has to be
    // still waiting when the dialog closes.
    ASSERT_EQ(S_OK, dialog->state().startLoad());
    dialog->show();
    QTest::keyClicks(dialog->filterBox(), QStringLiteral("utm"));
    // The load and two passes: the third edit is left to a queued pass.
    EXPECT_EQ(3u, host.background.size());
    dialog->cancelButton()->click();
    EXPECT_EQ(QDialog::Rejected, dialog->result());
    // Taken before the dialog is deleted, so that the counters can still be read when the queue
    // has run.
    const std::shared_ptr<CoordinateSystemPickerShared> shared = dialog->state().shared();
    dialog.reset();
    host.runAll();
    // The queued load ran after the close and opened no file. The equal counters below show that
    // it and the filter passes still came to their end, so nothing is left counted as running.
    EXPECT_TRUE(host.opened.empty());
    EXPECT_EQ(shared->loadGeneration.load(), shared->loadsFinished.load());
    EXPECT_EQ(shared->filterPassesStarted.load(), shared->filterPassesFinished.load());
}

} // namespace
} // namespace vm
