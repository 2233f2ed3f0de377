// The wizard offscreen, opened with open(): which buttons each page shows
// and where they stand, a page refusing Next, Back making the page's window
// anew, the smallest size, Finish ending with 1054, and application events
// reaching only the current page while the dialog is open.
#include "applications/ui/qt/wizard_dialog.h"

#include "applications/ui/panels/testing/scripted_wizard_page.h"
#include "applications/ui/qt/qt_hosted_dialog.h"
#include "applications/ui/qt/testing/listener_list_events.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vm {
namespace {

using testing::ScriptedWizardPage;

// Passed to each scripted page as the maker of its window. The label needs no owner here because
// its Qt parent deletes it.
std::unique_ptr<HostedDialog> labelWindow()
{
    auto* page = new QDialog;
    new QLabel(QStringLiteral("page"), page);
    return std::make_unique<QtHostedDialog>(page);
}

// Edges here are exclusive, x plus width, unlike QRect::right(), which is one less: a widget at x
// 300 and 80 wide ends at 380. Gaps between buttons then come out as plain differences.
int rightOf(const QWidget* widget) { return widget->x() + widget->width(); }
int bottomOf(const QWidget* widget) { return widget->y() + widget->height(); }

// Keeps a wizard with scripted pages and its event source. A test adds its pages first, then calls
// open(), then drives the buttons and checks the geometry with expectLayout().
class WizardDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        // The inner parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ((createObject<IAppEvents, testing::ListenerListEvents>(events.put())), S_OK);
        AppServices services;
        services.events = events;
        dialog = std::make_unique<WizardDialog>(services);
    }

    // The holder ends with this method, so the raw pointer kept in `pages` relies on the dialog
    // holding the page. The cast fits because the factory makes that type. A failing ASSERT leaves
    // only this helper, not the calling test.
    void addPage(testing::ScriptedPageScript script)
    {
        Holder<IWizardPage> page;
        ASSERT_EQ(testing::createScriptedWizardPage(page.put(), std::move(script), labelWindow), S_OK);
        ASSERT_EQ(dialog->addWizardPage(page.get()), S_OK);
        pages.push_back(static_cast<ScriptedWizardPage*>(page.get()));
    }

    // QDialog::open() returns at once, so the test can go on clicking. Waiting for the exposed
    // window matters because visibility and geometry are read straight afterwards.
    void open()
    {
        dialog->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Finish's corner 10 from the client's, the shown buttons 10 apart,
    // the page window over the page area, ending 24 above the buttons.
    void expectLayout() const
    {
        // Walks from right to left. `edge` is where the next shown button must end: in a 400 wide
        // dialog Finish ends at 390, and if it is hidden, Next must end at 390 instead. Finish's
        // own place is checked even while it is hidden.
        const int right = dialog->width() - 10;
        EXPECT_EQ(rightOf(dialog->finishButton()), right);
        EXPECT_EQ(bottomOf(dialog->finishButton()), dialog->height() - 10);
        const bool back = dialog->backButton()->isVisible();
        const bool next = dialog->nextButton()->isVisible();
        const bool finish = dialog->finishButton()->isVisible();
        int edge = finish ? dialog->finishButton()->x() - 10 : right;
        if (next) {
            EXPECT_EQ(rightOf(dialog->nextButton()), edge);
            edge = dialog->nextButton()->x() - 10;
        }
        if (back) {
            EXPECT_EQ(rightOf(dialog->backButton()), edge);
        }
        EXPECT_EQ(dialog->backButton()->y(), dialog->finishButton()->y());
        // QRect::bottom() is the last row inside the area, so one is added to get the exclusive
        // edge.
        EXPECT_EQ(dialog->pageArea().bottom() + 1, dialog->backButton()->y() - 24);
        EXPECT_EQ(dialog->pageArea().width(), dialog->width());
        QWidget* page = dialog->findChild<QWidget*>(QStringLiteral("WizardPage"));
        // ASSERT rather than EXPECT, as the lines below dereference the pointer.
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->geometry(), dialog->pageArea());
        EXPECT_EQ(page->property("controlId").toInt(), kWizardPageId);
        EXPECT_TRUE(page->isVisible());
    }

    // Members are destroyed in reverse order, so the dialog goes before this reference to the
    // event source.
    Holder<IAppEvents> events;
    std::unique_ptr<WizardDialog> dialog;
    // Borrowed pointers in the order added, so an index here matches the dialog's pageIndex().
    std::vector<ScriptedWizardPage*> pages;
};

TEST_F(WizardDialogTest, ThreePagesWithARefusingOne)
{
    // As the checks below show, a script gives the caption, the heading, whether the page offers
    // Finish, and how many times it refuses Next.
    addPage({u"One", u"First page.", false, 0});
    addPage({u"Two", u"Refuses once.", false, 1});
    addPage({u"Three", u"Last page.", true, 0});
    open();
    EXPECT_EQ(dialog->size(), QSize(kWizardMinWidth, kWizardMinHeight)) << "300 high is below the smallest";

    EXPECT_FALSE(dialog->backButton()->isVisible());
    EXPECT_TRUE(dialog->nextButton()->isVisible());
    EXPECT_FALSE(dialog->finishButton()->isVisible());
    EXPECT_EQ(rightOf(dialog->nextButton()), dialog->width() - 10);
    EXPECT_EQ(dialog->nextButton()->text(), QStringLiteral("Next >"));
    EXPECT_EQ(dialog->backButton()->text(), QStringLiteral("< Back"));
    EXPECT_EQ(dialog->caption(), QStringLiteral("One"));
    EXPECT_EQ(dialog->headingText(), QStringLiteral("First page."));
    expectLayout();

    QTest::mouseClick(dialog->nextButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->pageIndex(), 1u);
    EXPECT_TRUE(dialog->backButton()->isVisible());
    EXPECT_TRUE(dialog->nextButton()->isVisible());
    expectLayout();
    QTest::mouseClick(dialog->nextButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->pageIndex(), 1u) << "a refusing page stays";
    EXPECT_EQ(dialog->headingText(), QStringLiteral("Refuses once."));
    // The single refusal is used up, so the second click moves on.
    QTest::mouseClick(dialog->nextButton(), Qt::LeftButton);
    ASSERT_EQ(dialog->pageIndex(), 2u);
    EXPECT_EQ(dialog->caption(), QStringLiteral("Three"));
    EXPECT_TRUE(dialog->backButton()->isVisible());
    EXPECT_FALSE(dialog->nextButton()->isVisible());
    EXPECT_TRUE(dialog->finishButton()->isVisible());
    EXPECT_EQ(dialog->finishButton()->text(), QStringLiteral("Finish"));
    EXPECT_EQ(rightOf(dialog->backButton()) + 10, dialog->finishButton()->x());
    expectLayout();

    // 300 is raised to the smallest size, 400 each way; the layout must hold there and after
    // growing again.
    dialog->resize(300, 300);
    EXPECT_EQ(dialog->size(), QSize(400, 400));
    expectLayout();
    dialog->resize(700, 500);
    expectLayout();

    // Back makes the earlier page's window anew.
    QTest::mouseClick(dialog->backButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->pageIndex(), 1u);
    EXPECT_EQ(dialog->lastShowResult(), S_OK);
    expectLayout();
    // An earlier window left behind would make this two, and findChild in expectLayout() could
    // then pick the wrong one.
    EXPECT_EQ(dialog->findChildren<QWidget*>(QStringLiteral("WizardPage")).size(), 1);
    // One click is enough this time: the refusal was counted in the page, which lives on, not in
    // the window made anew.
    QTest::mouseClick(dialog->nextButton(), Qt::LeftButton);
    ASSERT_EQ(dialog->pageIndex(), 2u);

    // The spy has to be connected before the click, which emits the signal.
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    QTest::mouseClick(dialog->finishButton(), Qt::LeftButton);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.front().front().toInt(), kWizardFinishId);
    EXPECT_EQ(dialog->result(), kWizardFinishId);
    // Only the page on which Finish was pressed is asked to finish.
    EXPECT_EQ(pages[2]->finishCalls, 1);
    EXPECT_EQ(pages[1]->finishCalls, 0);
    EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("WizardPage")), nullptr) << "the page window goes at close";
}

TEST_F(WizardDialogTest, ASingleFinishPageShowsOnlyFinishAtTheInitialSize)
{
    // 700 by 500 lies above the smallest size, so it is kept as given.
    addPage({u"Only", u"Done.", true, 0});
    dialog->setInitialSize(700, 500);
    open();
    EXPECT_EQ(dialog->size(), QSize(700, 500));
    EXPECT_FALSE(dialog->backButton()->isVisible());
    EXPECT_FALSE(dialog->nextButton()->isVisible());
    EXPECT_TRUE(dialog->finishButton()->isVisible());
    expectLayout();
    dialog->reject();
}

TEST_F(WizardDialogTest, EventsReachOnlyTheCurrentPageWhileOpen)
{
    addPage({u"One", u"", false, 0});
    addPage({u"Two", u"", true, 0});
    // SetUp made the object as this type, so the cast is valid; it opens the listener list to the
    // test. The list is empty until open(), so making the dialog and adding pages registers
    // nothing.
    auto& list = *static_cast<testing::ListenerListEvents*>(events.get());
    EXPECT_TRUE(list.listeners.empty());
    open();
    events->broadcastAppEvent(0x5500, nullptr);
    ASSERT_EQ(dialog->pressNext(), S_OK);
    events->broadcastAppEvent(0x5501, nullptr);
    // Each page saw exactly the one event sent while it was current.
    EXPECT_EQ(pages[0]->events, std::vector<std::uint32_t>{0x5500});
    EXPECT_EQ(pages[1]->events, std::vector<std::uint32_t>{0x5501});
    dialog->reject();
    // Closing takes the listener off, so the third event leaves the last page's count at one
    // although the dialog object still exists.
    EXPECT_TRUE(list.listeners.empty());
    events->broadcastAppEvent(0x5502, nullptr);
    EXPECT_EQ(pages[1]->events.size(), 1u);
}

} // namespace
} // namespace vm
