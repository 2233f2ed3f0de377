/*
 * Drives a splitter widget with simulated mouse input and checks the geometry, the JSON dump and
 * the painted pixels that result. The fixture lays three child widgets into a two by two grid, and
 * every test starts from that shown window. Mouse events go to the widget, its splitter model
 * moves the lines, and the children's rectangles follow, so tests look at both the model and the
 * children. Expected numbers come from bars 4 pixels thick: a window 404 wide leaves 400 for the
 * columns. A drag either commits on release or is rolled back when the mouse grab is lost.
 */
#include "applications/ui/qt/multi_splitter_widget.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace vm {
namespace {

// Three children: one over both columns of the first row, two below it.
// Columns: fixed 100 and weighted; rows: weighted 1 and 1.
class MultiSplitterWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        widget_ = std::make_unique<MultiSplitterWidget>(timers_);
        widget_->setObjectName(QStringLiteral("MainSplitter"));
        // Each entry is a weight and a size. Weight 0 makes the first column fixed at 100; the
        // second takes what is left, so its 50 does not show in the layout.
        const SplitterLineSpec columns[] = {{0.0F, 100}, {1.0F, 50}};
        const SplitterLineSpec rows[] = {{1.0F, 0}, {1.0F, 0}};
        vm::MultiSplitter& s = widget_->splitter();
        ASSERT_EQ(s.setSplitterGrid(2, 2, rows, columns), S_OK);
        // The children start without a parent. Once they are in the grid the splitter widget is
        // their parent and deletes them with itself, so the array holds plain pointers that own
        // nothing.
        for (int i = 0; i < 3; ++i) {
            children_[i] = new QWidget;
            children_[i]->setObjectName(QStringLiteral("child%1").arg(i));
        }
        // The numbers are row, column, row span and column span. Panes are indexed in the order
        // they are added, so pane i holds child i throughout the tests.
        ASSERT_EQ(s.addSplitterPane(widget_->cellFor(children_[0]), 0, 0, 1, 2), S_OK);
        ASSERT_EQ(s.addSplitterPane(widget_->cellFor(children_[1]), 1, 0, 1, 1), S_OK);
        ASSERT_EQ(s.addSplitterPane(widget_->cellFor(children_[2]), 1, 1, 1, 1), S_OK);
        widget_->resize(404, 204);
        widget_->show();
        // Later tests send mouse input and read visibility, so setup waits until the window is
        // really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget_.get()));
    }

    // Includes the closing line at the far edge, so two columns give three positions: 0, 100 and
    // 400 after setup.
    std::vector<std::int32_t> columnPositions() const
    {
        std::vector<std::int32_t> out;
        for (const SplitterLine& line : widget_->splitter().columnLines())
            out.push_back(line.position);
        return out;
    }

    // Declared before the widget that is built on it, so it is destroyed after the widget.
    ManualTimerHost timers_;
    std::unique_ptr<MultiSplitterWidget> widget_;
    QWidget* children_[3] = {};
};

TEST_F(MultiSplitterWidgetTest, PutsTheChildrenInTheirCellsAndFollowsResizes)
{
    EXPECT_EQ(children_[0]->parentWidget(), widget_.get());
    // A cell begins 4 pixels after its line and ends at the next one. The columns' lines are at 0,
    // 100 and 400, so this child spans 4 to 400, 396 wide; the rows share 200, so it is 100 - 4 =
    // 96 high.
    EXPECT_EQ(children_[0]->geometry(), QRect(4, 4, 396, 96));
    EXPECT_EQ(children_[1]->geometry(), QRect(4, 104, 96, 96));
    EXPECT_EQ(children_[2]->geometry(), QRect(104, 104, 296, 96));
    EXPECT_TRUE(children_[2]->isVisible());

    // 300 pixels remain for the columns: the fixed one keeps 100 and the weighted one shrinks from
    // 300 to 200, 196 without its bar. The rows halve to 50 each, 46 without the bar.
    widget_->resize(304, 104);
    EXPECT_EQ(children_[0]->geometry(), QRect(4, 4, 296, 46));
    EXPECT_EQ(children_[2]->geometry(), QRect(104, 54, 196, 46));
    EXPECT_EQ(widget_->paneWidget(1), children_[1]);
    EXPECT_EQ(widget_->cellFor(children_[1]), widget_->splitter().paneCell(1));

    // A pane without a widget dumps a null name.
    ASSERT_EQ(widget_->splitter().addSplitterPane(nullptr, 1, 1, 1, 1), S_OK);
    EXPECT_EQ(widget_->paneWidget(3), nullptr);
    const QJsonArray panes = widget_->dumpExtra().value(QStringLiteral("panes")).toArray();
    ASSERT_EQ(panes.size(), 4);
    EXPECT_EQ(panes[3].toArray(), (QJsonArray{1, 1, 1, 1, QJsonValue()}));
}

TEST_F(MultiSplitterWidgetTest, DragsTheInnerColumnLineAndCapturesTheFraction)
{
    // The inner bar covers x 100 to 103. The point has to be in the second row, because in the
    // first one child 0 spans both columns and covers that line.
    QTest::mouseMove(widget_.get(), QPoint(102, 150));
    EXPECT_EQ(widget_->cursor().shape(), Qt::SizeHorCursor);
    QTest::mousePress(widget_.get(), Qt::LeftButton, {}, QPoint(102, 150));
    ASSERT_TRUE(widget_->splitter().isDragging());
    // The line moves by the distance the mouse moved, not to the mouse itself: 102 to 202 is 100
    // pixels, which takes the line from 100 to 200.
    QTest::mouseMove(widget_.get(), QPoint(202, 150));
    EXPECT_EQ(children_[1]->geometry(), QRect(4, 104, 196, 96));
    EXPECT_EQ(children_[2]->geometry(), QRect(204, 104, 196, 96));
    QTest::mouseRelease(widget_.get(), Qt::LeftButton, {}, QPoint(202, 150));
    EXPECT_FALSE(widget_->splitter().isDragging());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

    // The fixed column keeps its new width; the weighted one its share of
    // the whole width, 200 / 400.
    const auto& columns = widget_->splitter().columnLines();
    EXPECT_EQ(columns[0].size, 200);
    // An exact comparison works because 0.5 has an exact float form.
    EXPECT_EQ(columns[1].weight, 0.5F);
    EXPECT_EQ(columnPositions(), (std::vector<std::int32_t>{0, 200, 400}));

    const QJsonObject dump = widget_->dumpExtra();
    EXPECT_EQ(dump.value(QStringLiteral("outerBorder")), QJsonValue(true));
    // Each entry is weight, set size, position and current extent. The second column still reports
    // its set size 50 next to the 200 it really has, and the closing line is dumped as a third
    // entry without extent.
    EXPECT_EQ(dump.value(QStringLiteral("columns")).toArray(),
              (QJsonArray{QJsonArray{0.0, 200, 0, 200}, QJsonArray{0.5, 50, 200, 200}, QJsonArray{0.0, 0, 400, 0}}));
    EXPECT_EQ(dump.value(QStringLiteral("rows")).toArray().size(), 3);
    EXPECT_EQ(
        dump.value(QStringLiteral("panes")).toArray(),
        (QJsonArray{QJsonArray{0, 0, 1, 2, QStringLiteral("child0")}, QJsonArray{1, 0, 1, 1, QStringLiteral("child1")},
                    QJsonArray{1, 1, 1, 1, QStringLiteral("child2")}}));
    EXPECT_EQ(dump.value(QStringLiteral("active")), QJsonValue(-1));
}

TEST_F(MultiSplitterWidgetTest, MovesNothingFromTheOutermostLine)
{
    // x 402 lies in the closing bar, 400 to 403. The arrow cursor tells the user that this line
    // cannot be taken, and the press must not start a drag either.
    QTest::mouseMove(widget_.get(), QPoint(402, 150));
    EXPECT_EQ(widget_->cursor().shape(), Qt::ArrowCursor);
    QTest::mousePress(widget_.get(), Qt::LeftButton, {}, QPoint(402, 150));
    EXPECT_FALSE(widget_->splitter().isDragging());
    QTest::mouseMove(widget_.get(), QPoint(300, 150));
    QTest::mouseRelease(widget_.get(), Qt::LeftButton, {}, QPoint(300, 150));
    EXPECT_EQ(columnPositions(), (std::vector<std::int32_t>{0, 100, 400}));
    EXPECT_EQ(widget_->splitter().columnLines()[0].size, 100);
    EXPECT_EQ(children_[2]->geometry(), QRect(104, 104, 296, 96));
}

TEST_F(MultiSplitterWidgetTest, LosingTheMouseGrabCancelsTheDrag)
{
    const auto startDrag = [this] {
        // Moving from 102 to 252 takes the line from 100 to 250. A failed ASSERT in a lambda
        // leaves only the lambda, so the test body would carry on.
        QTest::mousePress(widget_.get(), Qt::LeftButton, {}, QPoint(102, 150));
        ASSERT_TRUE(widget_->splitter().isDragging());
        EXPECT_EQ(QWidget::mouseGrabber(), widget_.get());
        QTest::mouseMove(widget_.get(), QPoint(252, 150));
        ASSERT_EQ(columnPositions()[1], 250);
    };
    // Cancelling restores the position, the stored size and the child's rectangle; a position
    // alone could look right while the size had already been committed.
    const auto expectCancelled = [this] {
        EXPECT_FALSE(widget_->splitter().isDragging());
        EXPECT_EQ(columnPositions(), (std::vector<std::int32_t>{0, 100, 400}));
        EXPECT_EQ(widget_->splitter().columnLines()[0].size, 100);
        EXPECT_EQ(children_[2]->geometry(), QRect(104, 104, 296, 96));
    };

    startDrag();
    QEvent ungrab(QEvent::UngrabMouse);
    QCoreApplication::sendEvent(widget_.get(), &ungrab);
    expectCancelled();
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    // The button release arrives after the cancelled drag and must not commit the abandoned
    // position 250.
    QTest::mouseRelease(widget_.get(), Qt::LeftButton, {}, QPoint(252, 150));
    expectCancelled();

    // Another widget takes the mouse: the next move it gets ends the drag.
    startDrag();
    children_[0]->grabMouse();
    QTest::mouseMove(children_[0], QPoint(300, 50));
    expectCancelled();
    children_[0]->releaseMouse();
}

TEST_F(MultiSplitterWidgetTest, AClickInAChildActivatesItsPane)
{
    QSignalSpy spy(widget_.get(), &MultiSplitterWidget::paneActiveChanged);
    QTest::mouseClick(children_[2], Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(widget_->splitter().activePane(), 2);
    QTest::mouseClick(children_[0], Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(widget_->splitter().activePane(), 0);
    // Two clicks give three signals, because changing the active pane first reports the old one as
    // inactive and then the new one as active. The first click has no old pane to report.
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0), (QList<QVariant>{2, true}));
    EXPECT_EQ(spy.at(1), (QList<QVariant>{2, false}));
    EXPECT_EQ(spy.at(2), (QList<QVariant>{0, true}));
    EXPECT_EQ(widget_->dumpExtra().value(QStringLiteral("active")), QJsonValue(0));
}

TEST_F(MultiSplitterWidgetTest, PaintsTheBarsTheHotLineTheActiveFrameAndTheTracker)
{
    // Small enough that Qt converts the grabbed image on this thread.
    widget_->resize(304, 104);
    // Renders the widget anew on each call, so a reading shows the state at that moment. The mask
    // drops the alpha byte.
    const auto pixel = [this](int x, int y) { return widget_->grab().toImage().pixel(x, y) & 0xFFFFFFU; };
    EXPECT_EQ(pixel(101, 75), 0x000000U);
    EXPECT_EQ(pixel(302, 75), 0x000000U);
    QTest::mouseMove(widget_.get(), QPoint(102, 75));
    EXPECT_EQ(pixel(101, 75), 0x606060U);

    // Inverting a halftone over the grey line leaves its pixels grey or not.
    QTest::mousePress(widget_.get(), Qt::LeftButton, {}, QPoint(102, 75));
    QTest::mouseMove(widget_.get(), QPoint(152, 75));
    const QImage dragged = widget_->grab().toImage();
    // The line has moved by 50, so its bar covers x 150 to 153. The sample is 4 by 4, 16 pixels,
    // of which a halftone inverts every other one: 8. Inverted, 0x606060 becomes 0xFFFFFF -
    // 0x606060 = 0x9F9F9F.
    int inverted = 0;
    for (int y = 75; y < 79; ++y) {
        for (int x = 150; x < 154; ++x)
            inverted += (dragged.pixel(x, y) & 0xFFFFFFU) == 0x9F9F9FU ? 1 : 0;
    }
    EXPECT_EQ(inverted, 8);
    QTest::mouseRelease(widget_.get(), Qt::LeftButton, {}, QPoint(152, 75));
    EXPECT_EQ(pixel(151, 75), 0x606060U);

    QTest::mouseClick(children_[2], Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(widget_->splitter().activePane(), 2);
    // The three points lie on the bars left of, right of and below pane 2, so the frame is drawn
    // on the lines around the active pane.
    EXPECT_EQ(pixel(151, 75), 0x55A1FFU);
    EXPECT_EQ(pixel(302, 75), 0x55A1FFU);
    EXPECT_EQ(pixel(200, 102), 0x55A1FFU);
}

} // namespace
} // namespace vm
